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
// then set id).  The sets by rising p-value (equal p-values keeping that
// order), at most `top` of them; the q-values are over all sets:
// q_(i) = min over j >= i of p_(j) * n / j, at most 1.
std::vector<TestedSet> test_sets(std::span<const ScoredSet> ranked,
                                 std::size_t profile_size,
                                 const NullModel& model, std::size_t top);

// test_sets() over the ranking of every set against `profile` (ids from
// find_term; its distinct terms are its size) by `choice`.
std::vector<TestedSet> test_profile(const TermSetIndex& index,
                                    const NullModel& model,
                                    const MeasureChoice& choice,
                                    std::span<const TermId> profile,
                                    std::size_t top,
                                    TermSetIndex::Ranker& ranker,
                                    const StopToken* stop = nullptr);

}  // namespace velmora
