// Best-match average of two term sets over a table of pairwise scores, and
// its symmetric form.
#pragma once

#include "utils/term_pool.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <vector>

namespace velmora {

// row term -> (column term -> score), all terms interned in `terms`.
struct PairScoreMap {
  TermPool terms;
  boost::unordered_flat_map<TermId, boost::unordered_flat_map<TermId, double>>
      rows;
};

// Mean over `set1` of each term's best score against `set2` (never below
// 0.0, NaN never a best); a missing row or column is a missing-value fault.
// The sets hold distinct ids of map.terms.
double pairwise_entity_resnik_score(const PairScoreMap& map,
                                    const std::vector<TermId>& set1,
                                    const std::vector<TermId>& set2);

// Mean of the forward and the backward best-match averages.
double calculate_phenomizer_score(const PairScoreMap& map,
                                  const std::vector<TermId>& set1,
                                  const std::vector<TermId>& set2);

}  // namespace velmora
