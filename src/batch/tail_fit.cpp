/*
 * Turns the largest scores of a falling list into a tail model, and a score into a probability
 * under it. fit_tail() walks n downwards, gives the excesses to fit_moments() in rising order and
 * returns the first fit that anderson_darling() accepts. That test and p_value() share survival(),
 * so a fit is judged by the curve later used.
 */
#include "batch/tail_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// GPD survival of an excess y >= 0; shape >= 0 here (see fit_tail).
double survival(double y, double shape, double scale) {
  // The limit of the power form below, which would divide by a zero shape.
  if (shape == 0.0) return std::exp(-y / scale);
  return std::pow(1.0 + shape * y / scale, -1.0 / shape);
}

struct Gpd {
  double shape, scale;
};

// Probability-weighted moments of the rising excesses; the exponential when
// the moments give a bounded tail, none (scale 0) when they give no finite
// mean.
Gpd fit_moments(std::span<const double> ascending) {
  const auto n = static_cast<double>(ascending.size());
  double a0 = 0.0, a1 = 0.0;
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    a0 += ascending[i];
    // The weight falls from 1 at the smallest excess to 0 at the largest, so n must exceed 1.
    a1 += ascending[i] * (n - 1.0 - static_cast<double>(i)) / (n - 1.0);
  }
  a0 /= n;
  a1 /= n;
  const double denominator = a0 - 2.0 * a1;
  if (!(denominator > 0.0) || !(a0 > 0.0)) return {0.0, 0.0};
  // For a0 = 4 and a1 = 1 the denominator is 2, giving shape 0 and scale 4, an exponential of mean
  // 4.
  const double shape = 2.0 - a0 / denominator;
  if (shape < 0.0) return {0.0, a0};
  if (shape >= 1.0) return {0.0, 0.0};
  return {shape, 2.0 * a0 * a1 / denominator};
}

}  // namespace

double TailFit::p_value(double score, std::uint64_t samples) const {
  // A score at or below the threshold gets exceed / samples. Needs a fitted tail, as survival()
  // divides by scale.
  const double y = std::max(score - static_cast<double>(threshold), 0.0);
  return static_cast<double>(exceed) / static_cast<double>(samples) *
         survival(y, shape, scale);
}

double anderson_darling(std::span<const double> ascending, double shape,
                        double scale) {
  const std::size_t n = ascending.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double low = 1.0 - survival(ascending[i], shape, scale);  // F(y_i)
    const double high = survival(ascending[n - 1 - i], shape, scale);
    // Keeps log() from a zero or NaN; the infinity makes fit_tail() refuse the fit.
    if (!(low > 0.0) || !(high > 0.0)) return kInfinity;
    sum += (2.0 * static_cast<double>(i) + 1.0) * (std::log(low) + std::log(high));
  }
  return -static_cast<double>(n) - sum / static_cast<double>(n);
}

TailFit fit_tail(std::span<const float> sorted) {
  if (sorted.size() < 10 * std::size_t{kMinExceed}) return {};
  // 1,000 samples give n = 100, 90, ... 30; sorted[n] stays in range.
  const auto most = static_cast<std::uint32_t>(
      std::min<std::size_t>(kMaxExceed, sorted.size() / 10));
  const std::uint32_t step = std::max<std::uint32_t>(most / 10, 1);
  std::vector<double> excess;
  for (std::uint32_t n = most; n >= kMinExceed; n -= step) {
    const float above = sorted[n - 1], below = sorted[n];
    // The threshold must part the n largest from the rest, and be finite.
    if (!(above > below) || !std::isfinite(below)) continue;
    const double threshold = (static_cast<double>(above) + below) / 2.0;
    const auto t = static_cast<float>(threshold);
    // Rounding to float may reach `above`, which would leave an excess of 0.
    if (!(t < above) || !(t >= below)) continue;  // no float strictly between
    excess.clear();
    for (std::uint32_t i = n; i-- > 0;) {
      // Subtracts the rounded t, the same threshold p_value() will use.
      excess.push_back(static_cast<double>(sorted[i]) - t);
    }
    const Gpd gpd = fit_moments(excess);
    if (gpd.scale > 0.0 && std::isfinite(gpd.scale) &&
        anderson_darling(excess, gpd.shape, gpd.scale) <= kTailCritical) {
      return {t, static_cast<float>(gpd.shape), static_cast<float>(gpd.scale), n};
    }
    if (n < kMinExceed + step) break;
  }
  return {};
}

}  // namespace velmora
