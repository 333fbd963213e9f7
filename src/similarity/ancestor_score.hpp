// The most recent common ancestor: the candidate whose score has the
// greatest magnitude.
#pragma once

#include "utils/term_pool.hpp"

#include <utility>
#include <vector>

namespace velmora {

// term -> score, one entry per distinct term, in the order they were met.
using AncestorScoreMap = std::vector<std::pair<Term, double>>;

// Ranks by |score| with NaN above every number; ties go to the entry visited
// last.  Returns the winner with its score as stored.  An empty map is a
// missing-value fault.
std::pair<Term, double> get_most_recent_common_ancestor_with_score(
    const AncestorScoreMap& map);

}  // namespace velmora
