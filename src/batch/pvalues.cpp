/*
 * Ranks every set against a profile and attaches a p-value and a q-value to each. test_profile
 * makes the full ranking, picks the null size to test at and gathers one score per set. test_sets
 * looks the p-values up, sorts by them, derives the q-values and only then cuts the list to `top`.
 * The score reported always comes from the ranking, even where the p-value rests on a prefix of
 * the profile.
 */
#include "batch/pvalues.hpp"

#include <algorithm>

namespace velmora {
namespace {

// The profile's distinct terms, each where it first appears.
std::vector<TermId> distinct_in_order(std::span<const TermId> profile) {
  // Order matters to the caller, which may test only a prefix of this list.
  std::vector<TermId> distinct;
  distinct.reserve(profile.size());
  for (TermId term : profile) {
    if (std::find(distinct.begin(), distinct.end(), term) == distinct.end()) {
      distinct.push_back(term);
    }
  }
  return distinct;
}

}  // namespace

std::vector<TestedSet> test_sets(std::span<const ScoredSet> ranked,
                                 std::span<const double> tested_scores,
                                 std::size_t z, const NullModel& model,
                                 std::size_t top) {
  std::vector<TestedSet> tested;
  tested.reserve(ranked.size());
  for (const ScoredSet& entry : ranked) {
    // With kNoSize, `tested_scores` is empty, so it must not be indexed.
    const double p = z == kNoSize
                         ? 1.0
                         : model.p_value(z, entry.set, tested_scores[entry.set]);
    tested.push_back({entry.score, p, 1.0, entry.set});
  }
  std::stable_sort(tested.begin(), tested.end(),
                   [](const TestedSet& a, const TestedSet& b) {
                     return a.p_value < b.p_value;
                   });
  const double n = static_cast<double>(tested.size());
  double running = 1.0;
  // Walks from the largest p-value down, carrying the minimum. For p = 0.01, 0.03, 0.035, 0.5 the
  // ratios are 0.04, 0.06, 0.0467, 0.5, so the second q-value drops to 0.0467.
  for (std::size_t i = tested.size(); i-- > 0;) {
    running = std::min(running, tested[i].p_value * n / static_cast<double>(i + 1));
    tested[i].q_value = std::max(running, tested[i].p_value);
  }
  // Cut last: an earlier cut would shrink n and lose later ratios.
  tested.resize(std::min(top, tested.size()));
  return tested;
}

std::vector<TestedSet> test_profile(const TermSetIndex& index,
                                    const NullModel& model,
                                    const MeasureChoice& choice,
                                    std::span<const TermId> profile,
                                    std::size_t top,
                                    TermSetIndex::Ranker& ranker,
                                    const StopToken* stop) {
  const std::vector<TermId> distinct = distinct_in_order(profile);
  const std::vector<ScoredSet> ranked =
      index.rank(profile, index.size(), ranker, choice, stop);
  if (distinct.empty()) return test_sets(ranked, {}, kNoSize, model, top);
  const std::size_t z = model.size_slot(distinct.size());
  const std::size_t tested_size = model.sizes()[z];
  std::vector<double> scores(index.size());
  if (tested_size < distinct.size()) {
    const std::span<const double> part = index.score_all(
        std::span(distinct).first(tested_size), choice, ranker, stop);
    scores.assign(part.begin(), part.end());
  } else {
    // `ranked` is in rank order, while test_sets looks scores up by set id.
    for (const ScoredSet& entry : ranked) scores[entry.set] = entry.score;
  }
  return test_sets(ranked, scores, z, model, top);
}

}  // namespace velmora
