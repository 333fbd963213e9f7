// libFuzzer target: TermSetIndex::from_bytes, the reader of pickled states.
//
// The seeds are real states (fuzz/corpus/state), so mutations stay close to
// what the writer makes.  Every input must either be refused with
// InvalidInput or give an index that writes the input back byte for byte and
// that every ranker can use: a few profiles are ranked by a set-level and a
// term-pair measure, with a heap-sized top and with all sets, and the heap
// must give the head of the full ranking.  Any other exception, any
// difference, or any sanitizer report stops the fuzzer.
#include "batch/term_set_index.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state_fuzzer: %s\n", what);
  std::abort();
}

bool same(const ScoredSet& a, const ScoredSet& b) {
  return a.set == b.set && std::bit_cast<std::uint64_t>(a.score) ==
                               std::bit_cast<std::uint64_t>(b.score);
}

// Profiles of terms the index knows, taken from the ends of its closure.
std::vector<std::vector<TermId>> profiles_of(const TermSetIndex& index) {
  std::vector<TermId> terms;
  for (TermId id = 0; id < index.texts().size() && terms.size() < 6; ++id) {
    if (index.find_term(index.term_text(id)) == id) terms.push_back(id);
  }
  std::vector<std::vector<TermId>> profiles{{}};
  if (!terms.empty()) {
    profiles.push_back({terms.front()});
    profiles.push_back(terms);
    profiles.push_back({terms.back(), terms.front(), terms.back()});
  }
  return profiles;
}

void rank_all(const TermSetIndex& index) {
  const MeasureChoice measures[] = {{Measure::kJaccard, Combine::kNone, ""},
                                  {Measure::kResnik, Combine::kFunSimAvg, ""}};
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  TermSetIndex::Ranker ranker(index);
  for (const auto& profile : profiles_of(index)) {
    for (const MeasureChoice& measure : measures) {
      const auto full = index.rank(profile, all, ranker, measure);
      if (full.size() != index.size()) fail("a full ranking misses sets");
      for (std::size_t top : {std::size_t{0}, std::size_t{1}, index.size() / 17}) {
        const auto head = index.rank(profile, top, ranker, measure);
        if (head.size() != std::min(top, full.size())) fail("top's size");
        for (std::size_t i = 0; i < head.size(); ++i) {
          if (!same(head[i], full[i])) fail("top is not the head of the ranking");
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const TermSetIndex> index;
  try {
    index = TermSetIndex::from_bytes(bytes);
  } catch (const InvalidInput&) {
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "state_fuzzer: from_bytes threw %s\n", error.what());
    std::abort();
  }
  if (index->to_bytes() != bytes) fail("an accepted state writes back otherwise");
  rank_all(*index);
  return 0;
}
