// TermSetIndex::rank: the best `top` sets are the head of the full ranking,
// score bits and order of ties included, for every kind of top (0, the heap
// below a sixteenth of the sets, the sort above), set-level and term-pair
// measures, one ranker reused throughout (top 0, and a ranking stopped
// part-way, must leave it as it was).
#include "native_test.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

bool is_head(const std::vector<ScoredSet>& head,
             const std::vector<ScoredSet>& full, std::size_t top) {
  if (head.size() != std::min(top, full.size())) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i].set != full[i].set ||
        std::bit_cast<std::uint64_t>(head[i].score) !=
            std::bit_cast<std::uint64_t>(full[i].score)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  const auto index = native_test::random_index(rng);

  const std::size_t all = std::numeric_limits<std::size_t>::max();
  const std::size_t tops[] = {0, 1, 2, 3, 7, 39, 40, 41, 100, 639, 640, 641};
  TermSetIndex::Ranker ranker(*index);
  const MeasureChoice measures[] = {{Measure::kJaccard, Combine::kNone, ""},
                                  {Measure::kSimGic, Combine::kNone, ""},
                                  {Measure::kResnik, Combine::kFunSimAvg, ""},
                                  {Measure::kLin, Combine::kBma, ""}};
  for (const MeasureChoice& measure : measures) {
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<TermId> profile;
      for (int k = trial % 6; k > 0; --k) {
        const std::string term = 'T' + std::to_string(rng() % 24);
        profile.push_back(index->find_term(term));
      }
      const auto full = index->rank(profile, all, ranker, measure);
      expect(full.size() == index->size(), "the full ranking has every set");
      for (int at = 1; at <= 4; ++at) {  // stopped at its at-th check
        int checks = 0;
        const StopToken stop([&] { return ++checks == at; },
                             std::chrono::milliseconds(0));
        try {
          index->rank(profile, all, ranker, measure, &stop);
        } catch (const Cancelled&) {
        }
      }
      expect(is_head(index->rank(profile, all, ranker, measure), full, all),
             "a stopped ranking leaves the ranker as it was");
      for (std::size_t top : tops) {
        expect(is_head(index->rank(profile, top, ranker, measure), full, top),
               "top " + std::to_string(top) + " of trial " +
                   std::to_string(trial) + " is the head of the full ranking");
      }
    }
  }
  return finish();
}
