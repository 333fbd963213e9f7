#include "batch/pvalues.hpp"

#include <algorithm>

namespace velmora {

std::vector<TestedSet> test_sets(std::span<const ScoredSet> ranked,
                                 std::size_t profile_size,
                                 const NullModel& model, std::size_t top) {
  std::vector<TestedSet> tested;
  tested.reserve(ranked.size());
  for (const ScoredSet& entry : ranked) {
    tested.push_back({entry.score,
                      model.p_value(entry.set, profile_size, entry.score), 1.0,
                      entry.set});
  }
  std::stable_sort(tested.begin(), tested.end(),
                   [](const TestedSet& a, const TestedSet& b) {
                     return a.p_value < b.p_value;
                   });
  const double n = static_cast<double>(tested.size());
  double running = 1.0;
  for (std::size_t i = tested.size(); i-- > 0;) {
    running = std::min(running, tested[i].p_value * n / static_cast<double>(i + 1));
    tested[i].q_value = running;
  }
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
  std::vector<TermId> distinct(profile.begin(), profile.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::vector<ScoredSet> ranked =
      index.rank(profile, index.size(), ranker, choice, stop);
  return test_sets(ranked, distinct.size(), model, top);
}

}  // namespace velmora
