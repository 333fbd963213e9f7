// Scores turned into p-values against a NullModel, with Benjamini-Hochberg
// q-values over all sets.
#pragma once

#include "batch/null_model.hpp"
#include "batch/term_set_index.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

struct TestedSet {
  double score;
  double p_value;
  double q_value;
  std::uint32_t set;
};

// `ranked`: every set, as TermSetIndex::rank gives them (by falling score,
// then set id).  Each set's p-value is that of its score in `tested_scores`
// (by set) under the null of sizes()[z], or 1 for an empty profile (`z`
// kNoSize).  The sets by rising p-value (equal p-values keeping that order),
// at most `top` of them; the q-values are over all sets: q_(i) = min over
// j >= i of p_(j) * n / j, at most 1 and never below p_(i) (which the
// rounding of p * n / j could otherwise give).
inline constexpr std::size_t kNoSize = static_cast<std::size_t>(-1);
std::vector<TestedSet> test_sets(std::span<const ScoredSet> ranked,
                                 std::span<const double> tested_scores,
                                 std::size_t z, const NullModel& model,
                                 std::size_t top);

// test_sets() over the ranking of every set against `profile` (ids from
// find_term) by `choice`.  A profile of k distinct terms, k calibrated or
// below every calibrated size, is tested by its own scores; above a
// calibrated size K that is the largest not above k, by the scores of its
// first K distinct terms in the order given: under the null those are
// themselves a random profile of K terms, so the p-value stays valid.
std::vector<TestedSet> test_profile(const TermSetIndex& index,
                                    const NullModel& model,
                                    const MeasureChoice& choice,
                                    std::span<const TermId> profile,
                                    std::size_t top,
                                    TermSetIndex::Ranker& ranker,
                                    const StopToken* stop = nullptr);

}  // namespace velmora
