// Best-match average of two term sets over a table of pairwise scores, and
// its symmetric form.
#pragma once

#include "utils/fault.hpp"
#include "utils/term_pool.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <source_location>
#include <string_view>
#include <vector>

namespace velmora {

// Missing-value faults whose note names the missing row, or the row and
// its missing column.
[[noreturn]] void raise_missing_row(
    std::string_view row,
    std::source_location where = std::source_location::current());
[[noreturn]] void raise_missing_column(
    std::string_view row, std::string_view column,
    std::source_location where = std::source_location::current());

// row term -> (column term -> score), all terms interned in `terms`.
struct PairScoreMap {
  using Row = boost::unordered_flat_map<TermId, double>;

  TermPool terms;
  boost::unordered_flat_map<TermId, Row> rows;

  // The row of `term`; a missing row is a missing-value fault.
  const Row& find_row(TermId term) const {
    auto row = rows.find(term);
    if (row == rows.end()) raise_missing_row(terms.text(term));
    return row->second;
  }
  // The score in `row` (that of `row_term`) for column `term`; a missing
  // column likewise.
  double score(const Row& row, TermId row_term, TermId term) const {
    auto cell = row.find(term);
    if (cell == row.end()) {
      raise_missing_column(terms.text(row_term), terms.text(term));
    }
    return cell->second;
  }
};

// Mean over `set1` of each term's best score against `set2`: never below
// 0.0, and NaN never becomes a best.  `Map` offers find_row and score like
// PairScoreMap; the sets hold distinct terms in the map's key type.
template <typename Map, typename Set>
double pairwise_entity_resnik_score(const Map& map, const Set& set1,
                                    const Set& set2) {
  double sum = 0.0;
  for (const auto& a : set1) {
    double best = 0.0;
    if (!set2.empty()) {  // with no columns, no row is looked up
      // The row is the same for every column, so it is looked up once.
      const auto& row = map.find_row(a);
      for (const auto& b : set2) {
        double value = map.score(row, a, b);
        if (value > best) best = value;
      }
    }
    sum += best;
  }
  return sum / static_cast<double>(set1.size());
}

// Mean of the forward and the backward best-match averages; the forward
// pass runs first, so its missing key is the one reported.
template <typename Map, typename Set>
double calculate_phenomizer_score(const Map& map, const Set& set1,
                                  const Set& set2) {
  double forward = pairwise_entity_resnik_score(map, set1, set2);
  double backward = pairwise_entity_resnik_score(map, set2, set1);
  return (forward + backward) * 0.5;
}

}  // namespace velmora
