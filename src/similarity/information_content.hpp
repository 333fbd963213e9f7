// Largest information content among the common ancestors of two terms, with
// the content counted over the closure table itself.
#pragma once

#include "utils/closure_table.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kRootTerm = "owl:Thing";

// Members of the first expansion that the second one also holds.
std::vector<TermId> common_ancestors(const std::vector<TermId>& first,
                                     const std::vector<TermId>& second,
                                     std::size_t id_count);

// -log2(count / total); a term that is the object of every counted triple
// gets -0.0.
inline double information_content(std::uint64_t count, std::uint64_t total) {
  return -std::log2(static_cast<double>(count) / static_cast<double>(total));
}

template <typename Table>
double calculate_max_information_content(const Table& closure_table,
                                         const Term& entity1,
                                         const Term& entity2,
                                         const PredicateFilter& predicates) {
  // An absent filter selects every predicate, the same as listing every
  // predicate the table holds, so it is passed on as it is.
  ExpandedPair expanded =
      expand_pair(closure_table, entity1, entity2, predicates);
  const TermPool& pool = expanded.pool;
  std::vector<TermId> candidates =
      common_ancestors(expanded.first, expanded.second, pool.size());
  std::erase_if(candidates,
                [&](TermId id) { return pool.text(id) == kRootTerm; });

  // Every counted (subject, predicate) entry adds one to each of its objects
  // and its size to the total; only candidates need their counts kept.
  std::vector<std::uint64_t> counts(pool.size());
  std::uint64_t total = 0;
  closure_table.for_each_counted_entry(
      predicates, [&](const auto& objects, std::size_t size) {
        total += size;
        if (candidates.empty()) return;
        objects.for_each([&](const Term& object) {
          TermId id = pool.find(object);
          if (id != kNoTerm) ++counts[id];
        });
      });

  double best = +0.0;
  if (total == 0) return best;
  for (TermId id : candidates) {
    double ic = information_content(counts[id], total);
    if (ic > best) best = ic;
  }
  return best;
}

}  // namespace velmora
