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

// 24 terms, each under one or two earlier ones; 640 sets of one to three
// of the first 12 terms, so that many sets score alike, named in an order
// unrelated to the file's.
std::shared_ptr<const TermSetIndex> make_index(std::mt19937& rng) {
  constexpr int kTerms = 24;
  std::vector<std::vector<int>> ancestors(kTerms);
  std::ostringstream closure;
  for (int t = 0; t < kTerms; ++t) {
    ancestors[t] = {t};
    for (int k = 0; t > 0 && k < 1 + t % 2; ++k) {
      const auto& parent = ancestors[rng() % t];
      ancestors[t].insert(ancestors[t].end(), parent.begin(), parent.end());
    }
    std::sort(ancestors[t].begin(), ancestors[t].end());
    ancestors[t].erase(std::unique(ancestors[t].begin(), ancestors[t].end()),
                       ancestors[t].end());
    for (int a : ancestors[t]) closure << 'T' << t << ",T" << a << '\n';
  }
  std::ostringstream sets;
  for (int s = 0; s < 640; ++s) {
    const std::string id = std::to_string(rng() % 100000) + "-" + std::to_string(s);
    const int first = static_cast<int>(rng() % 12);
    for (int k = 0; k < 1 + s % 3; ++k) sets << id << ",T" << (first + 5 * k) % 12 << '\n';
  }
  return native_test::load_index(sets.str(), closure.str());
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  const auto index = make_index(rng);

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
