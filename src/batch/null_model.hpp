// The null distribution of every set's score against random profiles, kept
// compactly, and the p-values it gives.
//
// For each calibrated profile size and each set, `samples` random profiles
// of that size were scored.  Of the sorted sample scores only a few knots
// are kept: the values at a fixed list of tail ranks (every rank of the top
// kExactTop, then ranks spaced geometrically down to the lowest score), each
// with the number of samples at or above it and strictly above it.  So a
// score that equals a knot gets its exact tail count, ties included; one
// between two knots gets the count interpolated linearly in the score
// between the two knots' (exact) bounds.  Scores are kept as floats: the
// observed score is rounded the same way before it is compared, which keeps
// ties and order.  A p-value is (count + 1) / (samples + 1): never 0, and
// under the null P(p <= a) <= a up to the interpolation.
#pragma once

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
  static constexpr std::size_t kMaxKnots = 40;

  // `sizes`: distinct profile sizes, ascending; `fingerprint` names the
  // index, `measure` the measure (any text: compared, never parsed).
  NullModel(std::string measure, std::uint64_t fingerprint,
            std::size_t set_count, std::vector<std::uint32_t> sizes,
            std::uint64_t samples, std::uint64_t seed);

  // Keeps the knots of size `sizes()[z]` from `scores`: one row of
  // samples() floats per set, sorted here in place.
  void add_size(std::size_t z, std::span<float> scores);

  // The p-value of `score` for `set` against a profile of `profile_size`
  // distinct terms: by the largest calibrated size not above it (the
  // smallest calibrated size for smaller profiles).  1 for an empty profile
  // or a NaN score.
  double p_value(std::size_t set, std::size_t profile_size, double score) const;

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

 private:
  struct Knot {
    float value;
    std::uint32_t at_least;  // samples scoring >= value
    std::uint32_t above;     // samples scoring > value
  };
  std::span<const Knot> knots(std::size_t z, std::size_t set) const {
    const std::size_t row = z * set_count_ + set;
    return {knots_.data() + offsets_[row], knots_.data() + offsets_[row + 1]};
  }
  // The number of samples scoring at least `score`, interpolated between knots.
  double tail_count(std::span<const Knot> knots, float score) const;

  std::string measure_;
  std::uint64_t fingerprint_;
  std::size_t set_count_;
  std::vector<std::uint32_t> sizes_;
  std::uint64_t samples_;
  std::uint64_t seed_;
  std::vector<std::size_t> tail_ranks_;  // 1-based ranks from the top
  // Row z * set_count + set: knots of that size and set, by falling value.
  std::vector<std::uint64_t> offsets_;
  std::vector<Knot> knots_;
};

// Draws `size` distinct members of `pool` for sample `sample` of profile size
// `size` under `seed`: a function of these four alone (a counter-based
// generator), whatever the thread or process that draws it.
void draw_profile(std::span<const TermId> pool, std::uint64_t seed,
                  std::uint32_t size, std::uint64_t sample,
                  std::vector<TermId>& out);

}  // namespace velmora
