#include "closures/expand_terms.hpp"

#include "utils/fault.hpp"

#include <algorithm>

namespace velmora {

void ClosureExpander::missing(TermId term) const {
  if (on_missing_) on_missing_(term);
  raise_missing_value();
}

std::span<const TermId> ClosureExpander::expand_in_place(
    std::span<const TermId> terms) {
  // Every term is looked up before any bit is set, so a fault leaves the
  // bitmap clear; the total bounds the output.
  // The member lists are fetched ahead, so their cache misses overlap.
  std::size_t total = 0;
  lists_.clear();
  for (TermId term : terms) {
    const std::size_t slot = closure_.find(term);
    if (slot == AssociationMap::npos) missing(term);
    const std::span<const TermId> members = closure_.values(slot);
    __builtin_prefetch(members.data());
    if (members.size() > 8) __builtin_prefetch(members.data() + members.size() - 1);
    lists_.push_back(members);
    total += members.size();
  }
  if (total > scratch_.size()) {
    scratch_.resize(std::max(total, 2 * scratch_.size()));
  }
  TermId* const out = scratch_.data();
  std::uint8_t* const taken = taken_.data();
  std::size_t count = 0;
  for (const std::span<const TermId> members : lists_) {
    for (TermId member : members) {
      // Written unconditionally, kept only when new: no branch to mispredict.
      out[count] = member;
      count += taken[member] ^ 1;
      taken[member] = 1;
    }
  }
  for (std::size_t i = 0; i < count; ++i) taken[out[i]] = 0;
  return {out, count};
}

TermIdList expand_terms_using_closure(std::span<const TermId> terms,
                                      const AssociationMap& closure,
                                      std::size_t id_count) {
  return ClosureExpander(closure, id_count).expand(terms);
}

}  // namespace velmora
