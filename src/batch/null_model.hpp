// The null distribution of every set's score against random profiles, kept
// compactly, and the p-values it gives.
//
// For each calibrated profile size and each set, `samples` random profiles
// of that size were scored.  Of the sorted sample scores only the values at
// a fixed list of ranks from the top are kept (every rank of the top
// kExactTop, then ranks spaced evenly in arcsin(sqrt(p)): kMaxKnots in all
// up to 1,270 samples, about pi sqrt(samples) for more; every rank when
// there are at most kMaxKnots samples).  A score's tail count is the rank of
// the first kept value below it, less one: the most samples that can score
// at least as high, exact where every rank is kept and never below the
// true count.  Scores are kept as floats: the observed score is rounded
// the same way before it is compared, which keeps ties and order.  A
// p-value is (count + 1) / (samples + 1): never 0, and under the null
// P(p <= a) <= a.
//
// Where fewer than kTailFrom samples score at least as high, a generalized
// Pareto tail fitted to the set's largest scores (batch/tail_fit.hpp), when
// one was accepted, gives a p below that, down past 1 / (samples + 1).
#pragma once

#include "batch/tail_fit.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class NullModel {
 public:
  static constexpr std::size_t kExactTop = 8;
  // The knots of up to 1,270 samples (more samples keep more, see
  // make_tail_ranks), and the samples up to which every rank is kept.
  static constexpr std::size_t kMaxKnots = 120;
  // The tail count below which a fitted tail gives the p-value.
  static constexpr double kTailFrom = 10.0;

  // `sizes`: distinct profile sizes, ascending; `fingerprint` names the
  // index, `measure` the measure (any text: compared, never parsed).
  NullModel(std::string measure, std::uint64_t fingerprint,
            std::size_t set_count, std::vector<std::uint32_t> sizes,
            std::uint64_t samples, std::uint64_t seed);

  // Keeps the knots and tails of size `sizes()[z]` from `rows`: samples()
  // rows of one float per set (sample i's score for set s at
  // rows[i * set_count() + s]), the sets shared out over `threads` threads.
  void add_size(std::size_t z, std::span<const float> rows, unsigned threads = 1);
  // Room for every size and set at once, for add_set() in any order (from
  // any thread, each (size, set) once) instead of add_size().
  void make_rows();
  // Keeps the knots and tail of `set` at size sizes()[z] from its samples()
  // sample scores, in sample order or any other: `scores` is reordered.
  void add_set(std::size_t z, std::size_t set, std::span<float> scores);

  // The position in sizes() of the null a profile of `profile_size`
  // distinct terms is tested against: the largest calibrated size not above
  // it, the smallest for smaller profiles.  A larger profile is tested by
  // the score of its first sizes()[z] distinct terms (batch/pvalues.hpp).
  std::size_t size_slot(std::size_t profile_size) const;

  // The p-value of `score` for `set` under the null of sizes()[z].  1 for a
  // NaN score.
  double p_value(std::size_t z, std::size_t set, double score) const;
  // Whether `set` has a fitted tail at sizes()[z]: without one, no p falls
  // below 1 / (samples + 1).
  bool has_tail(std::size_t z, std::size_t set) const {
    return tails_[z * set_count_ + set].fitted();
  }
  // The rows (size, set) with a fitted tail.
  std::size_t fitted_tails() const;

  const std::string& measure() const noexcept { return measure_; }
  std::uint64_t fingerprint() const noexcept { return fingerprint_; }
  std::size_t set_count() const noexcept { return set_count_; }
  std::span<const std::uint32_t> sizes() const noexcept { return sizes_; }
  std::uint64_t samples() const noexcept { return samples_; }
  std::uint64_t seed() const noexcept { return seed_; }
  std::size_t memory_bytes() const noexcept;

  std::string to_bytes() const;
  // InvalidInput if `bytes` are not what to_bytes() makes.
  static NullModel from_bytes(std::string_view bytes);

  // One model of every size of `parts`: models of one measure, index,
  // sample count, seed and layout whose sizes do not overlap, as one
  // calibration split by size gives them (a size's samples do not depend
  // on the other sizes, so the result is the calibration of all the sizes
  // at once, bit for bit).  InvalidInput naming what does not fit.
  static NullModel merge_sizes(std::span<const NullModel> parts);

 private:
  // The kept values of row z * set_count + set, by falling value.
  std::span<const float> knots(std::size_t row) const {
    return std::span<const float>(knots_).subspan(row * tail_ranks_.size(),
                                                  tail_ranks_.size());
  }
  // With `steps` arcsine steps between the knots below the top.
  NullModel(std::string measure, std::uint64_t fingerprint,
            std::size_t set_count, std::vector<std::uint32_t> sizes,
            std::uint64_t samples, std::uint64_t seed, std::size_t steps);
  // Sorts `scores` (one row's samples) and keeps their knots and tail.
  void keep_row(std::size_t row, std::span<float> scores);
  // InvalidInput unless row `row` is one that add_size() could make.
  void check_row(std::size_t row) const;
  // The most samples that can score at least `score`, as the knots tell.
  double tail_count(std::span<const float> knots, float score) const;

  std::string measure_;
  std::uint64_t fingerprint_;
  std::size_t set_count_;
  std::vector<std::uint32_t> sizes_;
  std::uint64_t samples_;
  std::uint64_t seed_;
  int layout_ = 3;  // of the bytes: 2 kept at most kMaxKnots knots
  std::vector<std::size_t> tail_ranks_;  // 1-based ranks from the top
  // Row z * set_count + set: its values at tail_ranks_, by falling value.
  std::vector<float> knots_;
  std::vector<TailFit> tails_;  // by row, as knots
};

// Draws `size` distinct members of `pool` for sample `sample` of profile size
// `size` under `seed`: a function of these four alone (a counter-based
// generator), whatever the thread or process that draws it.
void draw_profile(std::span<const TermId> pool, std::uint64_t seed,
                  std::uint32_t size, std::uint64_t sample,
                  std::vector<TermId>& out);

}  // namespace velmora
