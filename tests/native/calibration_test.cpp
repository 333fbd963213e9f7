// The null model and p-values: samples that depend on (seed, size, i) alone
// whichever thread draws them, tail counts never below the true count,
// Benjamini-Hochberg q-values, fitted tails, and a reader that refuses what
// to_bytes() does not make without allocating more than the bytes describe.
#include "batch/calibrate.hpp"
#include "batch/pvalues.hpp"
#include "batch/tail_fit.hpp"
#include "native_test.hpp"
#include "watched_reads.hpp"
#include "utils/byte_io.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;
using native_test::load_index;

using native_test::Outcome;
using native_test::watched_read;

namespace {

// Scorers whose first call waits (up to 10 s) until every thread of the
// run has made one, so that with two threads both score samples; a set's
// score is a hash of the profile and the set.
struct Rendezvous {
  int threads;
  std::atomic<int> arrived{0};

  ScorerFactory scorers(std::size_t sets) {
    return [this, sets]() -> SetScorer {
      auto scores = std::make_shared<std::vector<double>>(sets);
      auto first = std::make_shared<bool>(true);
      return [this, scores, first](std::span<const TermId> profile) {
        if (*first) {
          *first = false;
          ++arrived;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        }
        for (std::size_t set = 0; set < scores->size(); ++set) {
          std::uint64_t h = set * 0x9e3779b97f4a7c15ULL;
          for (TermId t : profile) h = (h ^ t) * 0x100000001b3ULL;
          (*scores)[set] = static_cast<double>(h % 1000);
        }
        return std::span<const double>(*scores);
      };
    };
  }
};

std::vector<float> scores_of(const TermSetIndex& index, std::span<const TermId> pool,
                             unsigned threads, std::uint64_t first,
                             std::uint64_t count) {
  Rendezvous meet{static_cast<int>(threads)};
  const NullRun run{index, meet.scorers(index.size()), pool, 7, threads, {}, nullptr};
  std::vector<float> out(count * index.size());
  null_scores(run, 3, first, count, out, index.size(), 1);
  return out;
}

void samples_depend_on_position_alone(const TermSetIndex& index) {
  const std::vector<TermId> pool = annotating_terms(index);
  const std::size_t sets = index.size();
  const std::vector<float> one = scores_of(index, pool, 1, 0, 16);
  expect(scores_of(index, pool, 2, 0, 16) == one, "two threads draw what one does");
  for (std::uint64_t i = 0; i < 16; ++i) {
    const std::vector<float> alone = scores_of(index, pool, 1, i, 1);
    expect(std::equal(alone.begin(), alone.end(), one.begin() + i * sets),
           "sample i alone is row i of the block");
  }
}

// A model of one size over `sets` sets from scores[set][sample].
NullModel model_of(const std::vector<std::vector<float>>& scores) {
  NullModel model("m", 1, scores.size(), {2}, scores[0].size(), 0);
  std::vector<float> flat;  // a row per sample
  for (std::size_t i = 0; i < scores[0].size(); ++i) {
    for (const auto& row : scores) flat.push_back(row[i]);
  }
  model.add_size(0, flat, 2);
  return model;
}

void tail_counts_never_below_the_count() {
  std::mt19937_64 rng(3);
  for (std::size_t samples : {std::size_t{20}, std::size_t{500}}) {
    std::vector<std::vector<float>> scores(2, std::vector<float>(samples));
    for (auto& row : scores) {
      // Ties, and both signs: the likelihood ratio's scores are often below 0.
      for (float& v : row) v = static_cast<float>(static_cast<int>(rng() % 50) - 25) / 7.0f;
    }
    const NullModel model = model_of(scores);
    for (int q = -190; q <= 180; ++q) {
      const float x = static_cast<float>(q) / 50.0f;
      for (std::size_t set = 0; set < 2; ++set) {
        std::size_t at_least = 0;
        for (float v : scores[set]) at_least += v >= x;
        const double plain = (at_least + 1.0) / (samples + 1.0);
        const double p = model.p_value(0, set, x);
        if (at_least >= NullModel::kTailFrom) {
          expect(p >= plain, "a p never below the plain count's");
        }
        if (samples <= NullModel::kMaxKnots) expect(p == plain, "every rank kept: exact");
      }
    }
  }
}

// The likelihood ratio's calibration from its term table, in blocks of a
// few sets and on two threads, gives the bytes that scoring every sample
// gives, and reports every sample done.
void additive_calibration_is_the_plain_one() {
  std::mt19937 rng(8);
  const auto index = native_test::random_index(rng);
  const std::vector<TermId> pool = annotating_terms(*index);
  MeasureChoice lr;
  lr.measure = Measure::kLikelihoodRatio;
  const ScorerFactory scorers = [&]() -> SetScorer {
    auto ranker = std::make_shared<TermSetIndex::Ranker>(*index);
    return [&, ranker](std::span<const TermId> profile) {
      return index->score_all(profile, lr, *ranker);
    };
  };
  auto model = [&] { return NullModel("lr", 1, index->size(), {1, 3, 5}, 400, 9); };
  NullModel plain = model();
  expect(calibrate(NullRun{*index, scorers, pool, 9, 1, {}, nullptr}, plain),
         "the plain calibration runs");
  // The blocks' tables from whole rows of scores, then from the scorer of
  // one term against a block.
  const TermScorerFactory term_scorers = [&]() -> TermScorer {
    auto ranker = std::make_shared<TermSetIndex::Ranker>(*index);
    return [&, ranker](TermId term, std::size_t first, std::size_t last,
                       std::span<double> out) {
      index->score_lr_term(term, lr, *ranker, first, last, out);
    };
  };
  for (const TermScorerFactory& by_term : {TermScorerFactory{}, term_scorers}) {
    std::atomic<std::uint64_t> done{0};
    NullRun run{*index, scorers, pool, 9, 2, {}, &done};
    run.additive = true;
    run.table_bytes = pool.size() * sizeof(double) * 7;  // 7 sets a block
    run.term_scorers = by_term;
    NullModel fast = model();
    expect(calibrate(run, fast), "the additive calibration runs");
    expect(fast.to_bytes() == plain.to_bytes(), "the same calibration, bit for bit");
    expect(fast.fitted_tails() > 0, "with fitted tails to compare");
    expect(done.load() == 3 * 400, "every sample reported");
  }
}

// With many samples the knots stay about one standard error of the count
// apart: a counted p is never below the plain count's, nor above it by more
// than about one standard error (layout 2's 120 knots were 4 apart at
// 20,000 samples).
void knots_follow_the_sampling_error() {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
  const std::size_t samples = 20000;
  std::vector<std::vector<float>> scores(1, std::vector<float>(samples));
  for (float& v : scores[0]) v = uniform(rng);
  const NullModel model = model_of(scores);
  std::vector<float> sorted = scores[0];
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  double worst = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {  // just at each sample
    const double plain = (i + 2.0) / (samples + 1.0);  // ties have no weight
    const double p = model.p_value(0, 0, sorted[i]);
    if (i + 1 < NullModel::kTailFrom) continue;
    expect(p >= plain, "a p never below the plain count's");
    worst = std::max(worst, (p - plain) / std::sqrt(plain * (1 - plain) / samples));
  }
  expect(worst <= 1.1, "rounded up by at most about one standard error");
}

// A calibration of layout 2 (at most 120 knots, whatever the samples) is
// still read, gives p-values from its knots, and is written back as it was;
// of the knot counts up to 120 exactly one, its own, is read.
std::string layout_two(std::uint64_t samples, std::size_t knot_count) {
  std::vector<float> knots(knot_count);
  for (std::size_t k = 0; k < knots.size(); ++k) knots[k] = 100.0f - static_cast<float>(k);
  ByteWriter out;
  auto one = [&out]<typename T>(T value) { out.put_array(std::span<const T>(&value, 1)); };
  out.put_text("velmora.NullModel/2");
  one(std::uint32_t{0x01020304});
  out.put_text("lr");
  one(std::uint64_t{1});  // fingerprint
  one(std::uint64_t{1});  // sets
  out.put_array(std::span<const std::uint32_t>(std::vector<std::uint32_t>{3}));
  one(samples);
  one(std::uint64_t{0});  // seed
  out.put_array(std::span<const float>(knots));
  out.put_array(std::span<const TailFit>(std::vector<TailFit>(1)));
  return std::move(out).take();
}

void layout_two_still_reads() {
  const std::uint64_t samples = 2000;  // 149 knots in layout 3
  int read = 0;
  for (std::size_t count = 1; count <= NullModel::kMaxKnots; ++count) {
    const std::string bytes = layout_two(samples, count);
    try {
      const NullModel model = NullModel::from_bytes(bytes);
      ++read;
      expect(model.to_bytes() == bytes, "written back as it was read");
      expect(model.p_value(0, 0, 100.0f) == 2.0 / (samples + 1.0), "the top rank counted");
      expect(model.p_value(0, 0, 1000.0f) == 1.0 / (samples + 1.0), "beyond every sample");
    } catch (const InvalidInput&) {
    }
  }
  expect(read == 1, "one knot count of layout 2 is read");
}

void q_values_step_up() {
  // Sets 0 and 1 tie at the smallest p: the step-up gives q_1 = p * n / 2.
  std::vector<std::vector<float>> scores(4, std::vector<float>(9));
  for (auto& row : scores) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i);
  }
  const NullModel model = model_of(scores);
  const std::vector<ScoredSet> ranked{{20, 0}, {20, 1}, {7.5, 2}, {0.5, 3}};
  std::vector<double> by_set(4);
  for (const ScoredSet& s : ranked) by_set[s.set] = s.score;
  const auto tested = test_sets(ranked, by_set, 0, model, 4);
  expect(tested[0].p_value == 0.1 && tested[1].p_value == 0.1, "the floor p");
  expect(tested[0].q_value == 0.1 * 4 / 2, "the step-up minimum");
  for (const TestedSet& t : tested) expect(t.q_value >= t.p_value, "q >= p");
  for (std::size_t i = 1; i < tested.size(); ++i) {
    expect(tested[i].q_value >= tested[i - 1].q_value, "q rises with p");
  }
}

void tails_fit_what_they_should() {
  std::mt19937_64 rng(5);
  std::exponential_distribution<float> exponential(2.0f);
  std::vector<float> row(5000);
  for (float& v : row) v = exponential(rng);
  std::sort(row.begin(), row.end(), std::greater<>());
  const TailFit fit = fit_tail(row);
  expect(fit.fitted(), "an exponential sample fits");
  expect(std::fabs(fit.shape) < 0.2 && std::fabs(fit.scale - 0.5) < 0.15,
         "an exponential's shape and scale");
  // P(X >= 4) = exp(-8) for rate 2: within a factor of 3.
  const double p = fit.p_value(4.0, row.size());
  expect(p > std::exp(-8.0) / 3 && p < std::exp(-8.0) * 3, "the tail's p");
  std::vector<float> few(100, 1.0f);
  expect(!fit_tail(few).fitted(), "too few samples: no tail");
  std::vector<float> ties(5000, 1.0f);
  expect(!fit_tail(ties).fitted(), "all tied: no tail");
}

Outcome read(const std::string& bytes, std::size_t& largest) {
  return watched_read(bytes, largest, [](const std::string& given) {
    const NullModel model = NullModel::from_bytes(given);
    expect(model.to_bytes() == given,
           "an accepted calibration writes back as read");
  });
}

void reader_refuses_damage() {
  std::mt19937_64 rng(11);
  std::vector<std::vector<float>> scores(3, std::vector<float>(400));
  for (auto& row : scores) {
    for (float& v : row) v = static_cast<float>(rng() % 1000) / 100.0f;
  }
  const std::string bytes = model_of(scores).to_bytes();
  std::size_t largest = 0;
  expect(read(bytes, largest) == Outcome::kRebuilt, "a real calibration reads");
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    expect(read(bytes.substr(0, cut), largest) == Outcome::kRefused, "a cut one is refused");
  }
  for (int round = 0; round < 20000; ++round) {
    std::string changed = bytes;
    const std::size_t at = rng() % changed.size();
    if (round % 2 == 0) {
      changed[at] = static_cast<char>(rng());
    } else {
      const std::uint64_t value = rng() % 3 == 0 ? ~0ull >> (rng() % 64) : rng() % 4096;
      std::memcpy(changed.data() + at, &value,
                  std::min<std::size_t>(8, changed.size() - at));
    }
    expect(read(changed, largest) != Outcome::kOther, "a changed one is read or refused");
    expect(largest <= 4096 + 4 * changed.size(), "allocations bounded by the bytes");
  }
}

}  // namespace

int main() {
  const auto index = load_index(
      "s1,a\ns1,b\ns2,b\ns2,c\ns3,d\ns4,e\ns4,a\ns5,f\ns6,g\ns6,h\n",
      "a,a\nb,b\nb,a\nc,c\nc,b\nc,a\nd,d\ne,e\nf,f\ng,g\nh,h\nh,g\n");
  samples_depend_on_position_alone(*index);
  tail_counts_never_below_the_count();
  additive_calibration_is_the_plain_one();
  knots_follow_the_sampling_error();
  layout_two_still_reads();
  q_values_step_up();
  tails_fit_what_they_should();
  reader_refuses_damage();
  return finish();
}
