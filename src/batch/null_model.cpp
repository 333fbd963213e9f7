#include "batch/null_model.hpp"

#include "utils/byte_io.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace velmora {
namespace {

// Ranks 1 .. kExactTop, then geometric steps down to `samples`: dense where
// p-values are small, a bounded number of knots whatever the sample count.
std::vector<std::size_t> make_tail_ranks(std::uint64_t samples) {
  std::vector<std::size_t> ranks;
  if (samples <= NullModel::kMaxKnots) {  // all of them: exact
    for (std::size_t r = 1; r <= samples; ++r) ranks.push_back(r);
    return ranks;
  }
  const std::size_t top = std::min<std::uint64_t>(NullModel::kExactTop, samples);
  for (std::size_t r = 1; r <= top; ++r) ranks.push_back(r);
  const std::size_t steps = NullModel::kMaxKnots - NullModel::kExactTop;
  const double ratio = std::pow(static_cast<double>(samples) / static_cast<double>(top),
                                1.0 / static_cast<double>(steps));
  double rank = static_cast<double>(top);
  for (std::size_t i = 1; i < steps; ++i) {
    rank *= ratio;
    const auto r = static_cast<std::size_t>(std::llround(rank));
    if (r > ranks.back() && r < samples) ranks.push_back(r);
  }
  if (ranks.back() != samples) ranks.push_back(samples);
  return ranks;
}

// splitmix64: a well-mixed 64-bit function, used as a counter-based
// generator so that a draw depends on (seed, size, sample) alone.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A uniform integer in [0, bound) from a stream of 64-bit words (Lemire's
// multiply-and-reject: no modulo bias).
template <typename Next>
std::uint64_t below(std::uint64_t bound, Next& next) {
  for (;;) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(next()) * bound;
    const auto low = static_cast<std::uint64_t>(product);
    if (low >= bound || low >= (0 - bound) % bound) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

constexpr std::string_view kMagic = "velmora.NullModel/1";
constexpr std::uint32_t kByteOrderMarker = 0x01020304;

[[noreturn]] void not_a_model() {
  throw InvalidInput("not a calibration made by TermSetIndex.calibration()");
}

// Scalars are stored as arrays of one, as calibrations saved earlier hold
// them.
template <typename T>
void put_one(ByteWriter& out, T value) {
  out.put_array(std::span<const T>(&value, 1));
}

template <typename T>
T get_one(ByteReader& in) {
  const std::vector<T> one = in.get_array<T>();
  if (one.size() != 1) not_a_model();
  return one[0];
}

}  // namespace

NullModel::NullModel(std::string measure, std::uint64_t fingerprint,
                     std::size_t set_count, std::vector<std::uint32_t> sizes,
                     std::uint64_t samples, std::uint64_t seed)
    : measure_(std::move(measure)),
      fingerprint_(fingerprint),
      set_count_(set_count),
      sizes_(std::move(sizes)),
      samples_(samples),
      seed_(seed),
      tail_ranks_(make_tail_ranks(samples)) {
  offsets_.reserve(sizes_.size() * set_count_ + 1);
  offsets_.push_back(0);
}

void NullModel::add_size(std::size_t z, std::span<float> scores) {
  if (z * set_count_ + 1 != offsets_.size() ||
      scores.size() != set_count_ * samples_) {
    raise_fault("calibration: sizes added out of order");
  }
  knots_.reserve(knots_.size() + set_count_ * tail_ranks_.size());
  for (std::size_t set = 0; set < set_count_; ++set) {
    const std::span<float> row = scores.subspan(set * samples_, samples_);
    for (float& value : row) {
      if (std::isnan(value)) value = -std::numeric_limits<float>::infinity();
    }
    std::sort(row.begin(), row.end(), std::greater<>());
    for (std::size_t rank : tail_ranks_) {
      const float value = row[rank - 1];
      if (offsets_.back() != knots_.size() && knots_.back().value == value) {
        continue;  // a tie already kept
      }
      const auto above = std::partition_point(
          row.begin(), row.end(), [value](float v) { return v > value; });
      const auto at_least = std::partition_point(
          above, row.end(), [value](float v) { return v >= value; });
      knots_.push_back({value, static_cast<std::uint32_t>(at_least - row.begin()),
                        static_cast<std::uint32_t>(above - row.begin())});
    }
    offsets_.push_back(knots_.size());
  }
}

double NullModel::tail_count(std::span<const Knot> knots, float score) const {
  const auto it = std::partition_point(
      knots.begin(), knots.end(), [score](const Knot& k) { return k.value > score; });
  if (it == knots.end()) return static_cast<double>(samples_);
  if (it->value == score) return it->at_least;
  if (it == knots.begin()) return 0.0;
  const Knot& high = it[-1];
  const Knot& low = *it;
  // Between two knots: from high.at_least (at high's value) to low.above
  // (just above low's value), linearly in the score.
  const double share = (static_cast<double>(high.value) - score) /
                       (static_cast<double>(high.value) - low.value);
  return high.at_least + share * (static_cast<double>(low.above) - high.at_least);
}

double NullModel::p_value(std::size_t set, std::size_t profile_size,
                          double score) const {
  if (profile_size == 0 || std::isnan(score)) return 1.0;
  const auto after = std::upper_bound(sizes_.begin(), sizes_.end(), profile_size);
  const std::size_t z = after == sizes_.begin() ? 0 : after - sizes_.begin() - 1;
  const double count = tail_count(knots(z, set), static_cast<float>(score));
  return (count + 1.0) / (static_cast<double>(samples_) + 1.0);
}

std::size_t NullModel::memory_bytes() const noexcept {
  return offsets_.size() * sizeof offsets_[0] + knots_.size() * sizeof(Knot);
}

std::string NullModel::to_bytes() const {
  ByteWriter out;
  out.put_text(kMagic);
  put_one(out, kByteOrderMarker);
  out.put_text(measure_);
  put_one(out, fingerprint_);
  put_one<std::uint64_t>(out, set_count_);
  out.put_array(std::span<const std::uint32_t>(sizes_));
  put_one(out, samples_);
  put_one(out, seed_);
  out.put_array(std::span<const std::uint64_t>(offsets_));
  out.put_array(std::span<const Knot>(knots_));
  return std::move(out).take();
}

NullModel NullModel::from_bytes(std::string_view data) {
  ByteReader in(data, [](std::string_view) { not_a_model(); });
  if (in.get_text() != kMagic ||
      get_one<std::uint32_t>(in) != kByteOrderMarker) {
    not_a_model();
  }
  const std::string_view measure = in.get_text();
  const auto fingerprint = get_one<std::uint64_t>(in);
  const auto set_count = get_one<std::uint64_t>(in);
  std::vector<std::uint32_t> sizes = in.get_array<std::uint32_t>();
  const auto samples = get_one<std::uint64_t>(in);
  const auto seed = get_one<std::uint64_t>(in);
  if (sizes.empty() || !std::is_sorted(sizes.begin(), sizes.end()) ||
      std::adjacent_find(sizes.begin(), sizes.end()) != sizes.end() ||
      samples == 0 || samples > std::numeric_limits<std::uint32_t>::max() ||
      set_count > data.size()) {
    not_a_model();
  }
  NullModel model(std::string(measure), fingerprint,
                  set_count, std::move(sizes), samples, seed);
  model.offsets_ = in.get_array<std::uint64_t>();
  model.knots_ = in.get_array<Knot>();
  const auto& offsets = model.offsets_;
  if (!in.at_end() ||
      offsets.size() != model.sizes_.size() * set_count + 1 ||
      offsets.front() != 0 || offsets.back() != model.knots_.size() ||
      !std::is_sorted(offsets.begin(), offsets.end())) {
    not_a_model();
  }
  for (std::size_t row = 0; row + 1 < offsets.size(); ++row) {
    // Every row is non-empty, by falling value, with counts in range.
    if (offsets[row] == offsets[row + 1]) not_a_model();
    for (std::size_t k = offsets[row]; k < offsets[row + 1]; ++k) {
      const Knot& knot = model.knots_[k];
      if (std::isnan(knot.value) || knot.above > knot.at_least ||
          knot.at_least > samples ||
          (k > offsets[row] && !(model.knots_[k - 1].value > knot.value))) {
        not_a_model();
      }
    }
  }
  return model;
}

void draw_profile(std::span<const TermId> pool, std::uint64_t seed,
                  std::uint32_t size, std::uint64_t sample,
                  std::vector<TermId>& out) {
  std::uint64_t state = mix(mix(mix(seed) ^ size) ^ sample);
  auto next = [&state] { return mix(state++); };
  // Floyd's algorithm: `size` distinct positions in as many draws.
  out.clear();
  const std::uint64_t n = pool.size();
  for (std::uint64_t j = n - size; j < n; ++j) {
    const std::uint64_t t = below(j + 1, next);
    const TermId pick = pool[t];
    if (std::find(out.begin(), out.end(), pick) != out.end()) {
      out.push_back(pool[j]);
    } else {
      out.push_back(pick);
    }
  }
}

}  // namespace velmora
