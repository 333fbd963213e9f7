// libFuzzer target: NullModel::from_bytes, the reader of calibrations.
//
// The seeds are real calibrations (fuzz/corpus/calibration), with and
// without fitted tails, so mutations stay close to what the writer makes.
// Every input must either be refused with InvalidInput or give a model that
// writes the input back byte for byte and whose p-values are sound: in
// (0, 1], never rising as the score rises, and q-values over its sets never
// below their p and never falling as p rises.  Any other exception, any
// breach, or any sanitizer report stops the fuzzer.
#include "batch/null_model.hpp"
#include "batch/pvalues.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "calibration_fuzzer: %s\n", what);
  std::abort();
}

// Scores from below every kept value to above every one, rising.
std::vector<double> probes() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> scores{-kInf, -1e30, -1.0, 0.0};
  for (int i = 1; i <= 64; ++i) scores.push_back(i / 16.0);
  for (double big : {10.0, 100.0, 1e30, kInf}) scores.push_back(big);
  return scores;
}

void check_p_values(const NullModel& model) {
  static const std::vector<double> scores = probes();
  const std::size_t sets = std::min<std::size_t>(model.set_count(), 64);
  for (std::size_t z = 0; z < model.sizes().size(); ++z) {
    for (std::size_t set = 0; set < sets; ++set) {
      double previous = 1.0;
      for (double score : scores) {
        const double p = model.p_value(z, set, score);
        if (!(p > 0.0 && p <= 1.0)) fail("a p-value outside (0, 1]");
        if (p > previous) fail("a p-value that rises with the score");
        previous = p;
      }
      if (model.p_value(z, set, std::nan("")) != 1.0) fail("NaN's p is not 1");
    }
    if (sets == 0) continue;
    std::vector<ScoredSet> ranked;
    std::vector<double> by_set(model.set_count(), 0.0);
    for (std::size_t set = 0; set < sets; ++set) {
      by_set[set] = scores[(set * 7) % scores.size()];
      ranked.push_back({by_set[set], static_cast<std::uint32_t>(set)});
    }
    const auto tested = test_sets(ranked, by_set, z, model, ranked.size());
    for (std::size_t i = 0; i < tested.size(); ++i) {
      if (tested[i].q_value < tested[i].p_value) fail("q below p");
      if (tested[i].q_value > 1.0) fail("q above 1");
      if (i > 0 && tested[i].q_value < tested[i - 1].q_value) fail("q falls as p rises");
    }
  }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const NullModel model = NullModel::from_bytes(bytes);
    if (model.to_bytes() != bytes) fail("an accepted calibration writes back otherwise");
    check_p_values(model);
  } catch (const InvalidInput&) {
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "calibration_fuzzer: from_bytes threw %s\n", error.what());
    std::abort();
  }
  return 0;
}
