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

constexpr std::string_view kMagic = "velmora.NullModel/2";
// Calibrations before fitted tails: read no more, since their p-values
// could fall below what their samples support between knots.
constexpr std::string_view kOldMagic = "velmora.NullModel/1";
constexpr std::uint32_t kByteOrderMarker = 0x01020304;

[[noreturn]] void not_a_model(std::string_view why) {
  throw InvalidInput("not a calibration made by TermSetIndex.calibration(): " +
                     std::string(why));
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
  if (one.size() != 1) not_a_model("a scalar is not one value");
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
  offsets_.push_back(0);
}

void NullModel::add_size(std::size_t z, std::span<float> scores) {
  if (z * set_count_ + 1 != offsets_.size() ||
      scores.size() != set_count_ * samples_) {
    raise_fault("calibration: sizes added out of order");
  }
  if (z == 0) {
    offsets_.reserve(sizes_.size() * set_count_ + 1);
    tails_.reserve(sizes_.size() * set_count_);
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
    tails_.push_back(fit_tail(row));
  }
}

double NullModel::tail_count(std::span<const Knot> knots, float score) const {
  const auto it = std::partition_point(
      knots.begin(), knots.end(), [score](const Knot& k) { return k.value > score; });
  if (it == knots.end()) return static_cast<double>(samples_);
  if (it->value == score) return it->at_least;
  // Between two knots (or above the highest, whose `above` is 0): every
  // sample that scores at least `score` scores above the lower knot.
  return it->above;
}

std::size_t NullModel::size_slot(std::size_t profile_size) const {
  const auto after = std::upper_bound(sizes_.begin(), sizes_.end(), profile_size);
  return after == sizes_.begin() ? 0 : after - sizes_.begin() - 1;
}

double NullModel::p_value(std::size_t z, std::size_t set, double score) const {
  if (std::isnan(score)) return 1.0;
  const auto value = static_cast<float>(score);
  const double count = tail_count(knots(z, set), value);
  const double p = (count + 1.0) / (static_cast<double>(samples_) + 1.0);
  const TailFit& tail = tails_[z * set_count_ + set];
  if (count >= kTailFrom || !tail.fitted() || !(value > tail.threshold)) return p;
  return std::min(p, tail.p_value(value, samples_));
}

std::size_t NullModel::fitted_tails() const {
  return static_cast<std::size_t>(std::count_if(
      tails_.begin(), tails_.end(), [](const TailFit& t) { return t.fitted(); }));
}

std::size_t NullModel::memory_bytes() const noexcept {
  return offsets_.size() * sizeof offsets_[0] + knots_.size() * sizeof(Knot) +
         tails_.size() * sizeof(TailFit);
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
  out.put_array(std::span<const TailFit>(tails_));
  return std::move(out).take();
}

NullModel NullModel::from_bytes(std::string_view data) {
  ByteReader in(data, [](std::string_view why) { not_a_model(why); });
  const std::string_view magic = in.get_text();
  if (magic == kOldMagic) {
    throw InvalidInput("a calibration of an earlier version, without fitted "
                       "tails: calibrate again (velmora calibrate)");
  }
  if (magic != kMagic || get_one<std::uint32_t>(in) != kByteOrderMarker) {
    not_a_model("no calibration header");
  }
  const std::string_view measure = in.get_text();
  const auto fingerprint = get_one<std::uint64_t>(in);
  const auto set_count = get_one<std::uint64_t>(in);
  std::vector<std::uint32_t> sizes = in.get_array<std::uint32_t>();
  const auto samples = get_one<std::uint64_t>(in);
  const auto seed = get_one<std::uint64_t>(in);
  if (sizes.empty() || !std::is_sorted(sizes.begin(), sizes.end()) ||
      std::adjacent_find(sizes.begin(), sizes.end()) != sizes.end() ||
      sizes.front() == 0) {
    not_a_model("the profile sizes are not distinct and rising");
  }
  if (samples == 0 || samples > std::numeric_limits<std::uint32_t>::max()) {
    not_a_model("a sample count out of range");
  }
  // Every row (size, set) holds at least one knot, so the rows are bounded
  // by the bytes left before anything is sized by them.
  if (set_count > in.rest().size() / sizes.size() / sizeof(Knot)) {
    not_a_model("more sets than the bytes left can hold");
  }
  NullModel model(std::string(measure), fingerprint,
                  set_count, std::move(sizes), samples, seed);
  model.offsets_ = in.get_array<std::uint64_t>();
  model.knots_ = in.get_array<Knot>();
  model.tails_ = in.get_array<TailFit>();
  const std::size_t rows = model.sizes_.size() * set_count;
  const auto& offsets = model.offsets_;
  if (!in.at_end()) not_a_model("bytes after the end");
  if (offsets.size() != rows + 1 || model.tails_.size() != rows ||
      offsets.front() != 0 || offsets.back() != model.knots_.size() ||
      !std::is_sorted(offsets.begin(), offsets.end())) {
    not_a_model("the rows do not match the sizes and sets");
  }
  for (std::size_t row = 0; row < rows; ++row) {
    model.check_row(row);
  }
  return model;
}

// A row as add_size() makes it: knots by falling value, none at +inf or
// NaN, each a sample value (at least one sample equals it), counts that
// grow as values fall, the highest knot the largest sample and the lowest
// the smallest; and a tail that is absent or a finite fit within the samples.
void NullModel::check_row(std::size_t row) const {
  const std::span<const Knot> row_knots(knots_.data() + offsets_[row],
                                        knots_.data() + offsets_[row + 1]);
  if (row_knots.empty()) not_a_model("a row without knots");
  if (row_knots.front().above != 0 || row_knots.back().at_least != samples_) {
    not_a_model("a row that does not span its samples");
  }
  for (std::size_t k = 0; k < row_knots.size(); ++k) {
    const Knot& knot = row_knots[k];
    if (std::isnan(knot.value) ||
        knot.value == std::numeric_limits<float>::infinity()) {
      not_a_model("a knot that is not a score");
    }
    if (knot.above >= knot.at_least || knot.at_least > samples_) {
      not_a_model("a knot's counts out of range");
    }
    if (k > 0 && (!(row_knots[k - 1].value > knot.value) ||
                  knot.above < row_knots[k - 1].at_least)) {
      not_a_model("counts that fall as scores rise");
    }
  }
  const TailFit& tail = tails_[row];
  if (!tail.fitted()) {
    if (tail.threshold != 0.0f || tail.shape != 0.0f || tail.scale != 0.0f) {
      not_a_model("an absent tail with parameters");
    }
    return;
  }
  if (!std::isfinite(tail.threshold) || !(tail.shape >= 0.0f) ||
      !(tail.shape < 1.0f) || !(tail.scale > 0.0f) ||
      !std::isfinite(tail.scale) || tail.exceed > samples_) {
    not_a_model("a tail that no fit makes");
  }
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
