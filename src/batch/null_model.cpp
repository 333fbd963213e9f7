#include "batch/null_model.hpp"

#include "batch/workers.hpp"
#include "utils/byte_io.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <utility>

namespace velmora {
namespace {

// The steps in arcsin(sqrt(p)) between the knots below the top: a step of
// d = (pi / 2) / steps in the angle is 2 d sqrt(N) standard errors of a
// count of N samples, so pi sqrt(N) steps keep it at one.  At least those
// of kMaxKnots knots (all that layout 2 keeps, whatever the samples: with
// 10,000 samples its steps were 2.8 standard errors, and p-values stood
// out above an independent null's).  At most 1,000 steps (one standard
// error up to about 100,000 samples), so that a set and size never takes
// more than 4 KiB: 3.2 at 1,000,000 samples.
std::size_t arcsine_steps(std::uint64_t samples) {
  constexpr double kMostSteps = 1000.0;
  const double steps = std::min(
      kMostSteps, std::ceil(std::numbers::pi * std::sqrt(static_cast<double>(samples))));
  return std::max(NullModel::kMaxKnots - NullModel::kExactTop,
                  static_cast<std::size_t>(steps));
}

// Ranks 1 .. kExactTop, then ranks spaced evenly in arcsin(sqrt(p)), down to
// `samples`: steps in p that grow as the sampling error sqrt(p (1 - p) / N)
// does, so that the step a count between knots is rounded up by stays
// near one standard error everywhere.  Every rank when there are no more
// samples than kMaxKnots.
template <typename Visit>
void visit_tail_ranks(std::uint64_t samples, std::size_t step_count,
                      Visit visit) {
  const std::size_t top = std::min<std::uint64_t>(
      samples <= NullModel::kMaxKnots ? samples : NullModel::kExactTop, samples);
  for (std::size_t r = 1; r <= top; ++r) visit(r);
  std::size_t last = top;
  const double n = static_cast<double>(samples);
  const auto steps = static_cast<double>(step_count);
  for (std::size_t i = 1; i < step_count && top < samples; ++i) {
    const double angle = std::numbers::pi / 2.0 * static_cast<double>(i) / steps;
    const auto r = static_cast<std::size_t>(
        std::llround(n * std::sin(angle) * std::sin(angle)));
    if (r > last && r < samples) visit(last = r);
  }
  if (last != samples) visit(samples);
}

std::vector<std::size_t> make_tail_ranks(std::uint64_t samples,
                                         std::size_t step_count) {
  std::vector<std::size_t> ranks;
  visit_tail_ranks(samples, step_count, [&ranks](std::size_t r) { ranks.push_back(r); });
  return ranks;
}

// How many make_tail_ranks() gives, without a vector that bytes claiming
// billions of samples could make large.
std::size_t count_tail_ranks(std::uint64_t samples, std::size_t step_count) {
  std::size_t count = 0;
  visit_tail_ranks(samples, step_count, [&count](std::size_t) { ++count; });
  return count;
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

constexpr std::string_view kMagic = "velmora.NullModel/3";
// Knots at kMaxKnots ranks at most, whatever the samples: still read, and
// written back as they were.
constexpr std::string_view kMagic2 = "velmora.NullModel/2";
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

// A float as an integer that orders as the floats do: the bits with the
// sign bit set for a positive value, all bits flipped for a negative one
// (-0.0 just below 0.0, -inf lowest).  No NaN comes here.
std::uint32_t float_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  constexpr std::uint32_t kSign = std::uint32_t{1} << 31;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

float key_float(std::uint32_t key) {
  constexpr std::uint32_t kSign = std::uint32_t{1} << 31;
  return std::bit_cast<float>((key & kSign) != 0 ? key & ~kSign : ~key);
}

// Sorts `values` by falling value: a radix sort of the flipped keys, a byte
// a pass, skipping a byte that every key shares.  Linear in the samples
// (a comparison sort of 10,000 samples per set and size took most of a
// calibration's time).
void sort_falling(std::span<float> values) {
  std::vector<std::uint32_t> keys(values.size()), scratch(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = ~float_key(values[i]);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    std::size_t counts[257] = {};
    for (std::uint32_t key : keys) ++counts[((key >> shift) & 255) + 1];
    if (std::find(counts + 1, counts + 257, keys.size()) != counts + 257) {
      continue;
    }
    for (unsigned b = 1; b <= 256; ++b) counts[b] += counts[b - 1];
    for (std::uint32_t key : keys) scratch[counts[(key >> shift) & 255]++] = key;
    keys.swap(scratch);
  }
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = key_float(~keys[i]);
}

}  // namespace

NullModel::NullModel(std::string measure, std::uint64_t fingerprint,
                     std::size_t set_count, std::vector<std::uint32_t> sizes,
                     std::uint64_t samples, std::uint64_t seed)
    : NullModel(std::move(measure), fingerprint, set_count, std::move(sizes),
                samples, seed, arcsine_steps(samples)) {}

NullModel::NullModel(std::string measure, std::uint64_t fingerprint,
                     std::size_t set_count, std::vector<std::uint32_t> sizes,
                     std::uint64_t samples, std::uint64_t seed,
                     std::size_t steps)
    : measure_(std::move(measure)),
      fingerprint_(fingerprint),
      set_count_(set_count),
      sizes_(std::move(sizes)),
      samples_(samples),
      seed_(seed),
      tail_ranks_(make_tail_ranks(samples, steps)) {}

void NullModel::add_size(std::size_t z, std::span<const float> rows,
                         unsigned threads) {
  if (z * set_count_ != tails_.size() || rows.size() != set_count_ * samples_) {
    raise_fault("calibration: sizes added out of order");
  }
  if (z == 0) {
    knots_.reserve(sizes_.size() * set_count_ * tail_ranks_.size());
    tails_.reserve(sizes_.size() * set_count_);
  }
  const std::size_t first_row = tails_.size();
  knots_.resize(knots_.size() + set_count_ * tail_ranks_.size());
  tails_.resize(tails_.size() + set_count_);
  // Each set's samples are gathered, sorted and fitted on their own, so the
  // sets share out over the threads and no transposed copy of all the
  // scores is needed.
  for_each_index(
      0, set_count_, threads, {}, [] { return std::vector<float>(); },
      [&](std::size_t set, std::vector<float>& row, const StopToken&) {
        row.resize(samples_);
        for (std::size_t i = 0; i < samples_; ++i) {
          row[i] = rows[i * set_count_ + set];
        }
        keep_row(first_row + set, row);
      });
}

void NullModel::make_rows() {
  if (!tails_.empty()) raise_fault("calibration: rows made twice");
  knots_.assign(sizes_.size() * set_count_ * tail_ranks_.size(), 0.0f);
  tails_.assign(sizes_.size() * set_count_, TailFit{});
}

void NullModel::add_set(std::size_t z, std::size_t set,
                        std::span<float> scores) {
  if (tails_.size() != sizes_.size() * set_count_ || z >= sizes_.size() ||
      set >= set_count_ || scores.size() != samples_) {
    raise_fault("calibration: a set's scores out of place");
  }
  keep_row(z * set_count_ + set, scores);
}

void NullModel::keep_row(std::size_t row, std::span<float> scores) {
  for (float& value : scores) {
    if (std::isnan(value)) value = -std::numeric_limits<float>::infinity();
  }
  sort_falling(scores);
  float* kept = knots_.data() + row * tail_ranks_.size();
  for (std::size_t rank : tail_ranks_) *kept++ = scores[rank - 1];
  tails_[row] = fit_tail(scores);
}

double NullModel::tail_count(std::span<const float> knots, float score) const {
  // The first knot below `score`: no sample from its rank on reaches it.
  const auto below = std::partition_point(
      knots.begin(), knots.end(), [score](float v) { return v >= score; });
  if (below == knots.end()) return static_cast<double>(samples_);
  return static_cast<double>(tail_ranks_[below - knots.begin()] - 1);
}

std::size_t NullModel::size_slot(std::size_t profile_size) const {
  const auto after = std::upper_bound(sizes_.begin(), sizes_.end(), profile_size);
  return after == sizes_.begin() ? 0 : after - sizes_.begin() - 1;
}

double NullModel::p_value(std::size_t z, std::size_t set, double score) const {
  if (std::isnan(score)) return 1.0;
  const auto value = static_cast<float>(score);
  const double count = tail_count(knots(z * set_count_ + set), value);
  const double p = (count + 1.0) / (static_cast<double>(samples_) + 1.0);
  const TailFit& tail = tails_[z * set_count_ + set];
  if (count >= kTailFrom || !tail.fitted() || !(value > tail.threshold)) return p;
  // A tail far beyond its samples can underflow: a p is never 0.
  return std::clamp(tail.p_value(value, samples_),
                    std::numeric_limits<double>::min(), p);
}

std::size_t NullModel::fitted_tails() const {
  return static_cast<std::size_t>(std::count_if(
      tails_.begin(), tails_.end(), [](const TailFit& t) { return t.fitted(); }));
}

std::size_t NullModel::memory_bytes() const noexcept {
  return knots_.size() * sizeof(float) + tails_.size() * sizeof(TailFit);
}

std::string NullModel::to_bytes() const {
  ByteWriter out;
  out.put_text(layout_ == 2 ? kMagic2 : kMagic);
  put_one(out, kByteOrderMarker);
  out.put_text(measure_);
  put_one(out, fingerprint_);
  put_one<std::uint64_t>(out, set_count_);
  out.put_array(std::span<const std::uint32_t>(sizes_));
  put_one(out, samples_);
  put_one(out, seed_);
  out.put_array(std::span<const float>(knots_));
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
  if ((magic != kMagic && magic != kMagic2) ||
      get_one<std::uint32_t>(in) != kByteOrderMarker) {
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
  // by the bytes left before anything is sized by them; so are the knots.
  if (set_count > in.rest().size() / sizes.size() / sizeof(float)) {
    not_a_model("more sets than the bytes left can hold");
  }
  const std::size_t steps = magic == kMagic2 ? kMaxKnots - kExactTop : arcsine_steps(samples);
  const std::size_t row_count = set_count * sizes.size();
  if (row_count > 0 && count_tail_ranks(samples, steps) >
                           in.rest().size() / sizeof(float) / row_count) {
    not_a_model("more knots than the bytes left can hold");
  }
  NullModel model(std::string(measure), fingerprint, set_count,
                  std::move(sizes), samples, seed, steps);
  if (magic == kMagic2) model.layout_ = 2;
  model.knots_ = in.get_array<float>();
  model.tails_ = in.get_array<TailFit>();
  const std::size_t rows = model.sizes_.size() * set_count;
  if (!in.at_end()) not_a_model("bytes after the end");
  if (model.knots_.size() != rows * model.tail_ranks_.size() ||
      model.tails_.size() != rows) {
    not_a_model("the rows do not match the sizes, sets and samples");
  }
  for (std::size_t row = 0; row < rows; ++row) {
    model.check_row(row);
  }
  return model;
}

NullModel NullModel::merge_sizes(std::span<const NullModel> parts) {
  if (parts.empty()) throw InvalidInput("no calibrations to merge");
  const NullModel& first = parts.front();
  struct Source {
    std::uint32_t size;
    const NullModel* part;  // the part holding it,
    std::size_t z;          // at this position of its sizes
  };
  std::vector<Source> sizes;
  for (const NullModel& part : parts) {
    if (part.measure_ != first.measure_ || part.fingerprint_ != first.fingerprint_ ||
        part.set_count_ != first.set_count_) {
      throw InvalidInput("calibrations of different measures or indexes: '" +
                         first.measure_ + "' and '" + part.measure_ + "'");
    }
    if (part.samples_ != first.samples_ || part.seed_ != first.seed_ ||
        part.layout_ != first.layout_) {
      throw InvalidInput(
          "calibrations of different sample counts or seeds (" +
          std::to_string(first.samples_) + " samples, seed " +
          std::to_string(first.seed_) + " and " + std::to_string(part.samples_) +
          " samples, seed " + std::to_string(part.seed_) + ")");
    }
    for (std::size_t z = 0; z < part.sizes_.size(); ++z) {
      sizes.push_back({part.sizes_[z], &part, z});
    }
  }
  std::sort(sizes.begin(), sizes.end(),
            [](const Source& a, const Source& b) { return a.size < b.size; });
  std::vector<std::uint32_t> merged_sizes;
  for (const Source& source : sizes) {
    if (!merged_sizes.empty() && merged_sizes.back() == source.size) {
      throw InvalidInput("profile size " + std::to_string(source.size) +
                         " is in more than one calibration");
    }
    merged_sizes.push_back(source.size);
  }
  const std::size_t steps = first.layout_ == 2 ? kMaxKnots - kExactTop
                                               : arcsine_steps(first.samples_);
  NullModel merged(first.measure_, first.fingerprint_, first.set_count_,
                   std::move(merged_sizes), first.samples_, first.seed_, steps);
  merged.layout_ = first.layout_;
  const std::size_t knots_per_size = first.set_count_ * first.tail_ranks_.size();
  merged.knots_.reserve(sizes.size() * knots_per_size);
  merged.tails_.reserve(sizes.size() * first.set_count_);
  for (const auto& [size, part, z] : sizes) {
    const auto knots = part->knots_.begin() +
                       static_cast<std::ptrdiff_t>(z * knots_per_size);
    merged.knots_.insert(merged.knots_.end(), knots,
                         knots + static_cast<std::ptrdiff_t>(knots_per_size));
    const auto tails = part->tails_.begin() +
                       static_cast<std::ptrdiff_t>(z * first.set_count_);
    merged.tails_.insert(merged.tails_.end(), tails,
                         tails + static_cast<std::ptrdiff_t>(first.set_count_));
  }
  return merged;
}

// A row as add_size() makes it: sample scores by falling value (ties
// repeat), none +inf or NaN; and a tail that is absent or a finite fit
// within the samples.
void NullModel::check_row(std::size_t row) const {
  const std::span<const float> values = knots(row);
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::isnan(values[k]) ||
        values[k] == std::numeric_limits<float>::infinity()) {
      not_a_model("a knot that is not a score");
    }
    if (k > 0 && values[k] > values[k - 1]) {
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
