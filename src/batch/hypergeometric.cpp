#include "batch/hypergeometric.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// lgamma_r: std::lgamma may write the global signgam, a race between
// threads; the arguments here are positive, so the sign is never needed.
double log_factorial(double n) {
  int sign = 0;
  return lgamma_r(n + 1.0, &sign);
}

double log_choose(double n, double r) {
  return log_factorial(n) - log_factorial(r) - log_factorial(n - r);
}

double log_pmf(double i, double population, double successes, double draws) {
  return log_choose(successes, i) + log_choose(population - successes, draws - i) -
         log_choose(population, draws);
}

}  // namespace

double hypergeometric_tail(std::uint64_t k, std::uint64_t population,
                           std::uint64_t successes, std::uint64_t draws) {
  const std::uint64_t failures = population - successes;
  const std::uint64_t low = draws > failures ? draws - failures : 0;
  const std::uint64_t high = std::min(successes, draws);
  if (k <= low) return 1.0;
  if (k > high) return 0.0;
  const double m = static_cast<double>(population);
  const double s = static_cast<double>(successes);
  const double n = static_cast<double>(draws);
  const std::uint64_t mode = (draws + 1) * (successes + 1) / (population + 2);
  if (k > mode) {  // the upper tail is the short, small side: sum it
    double term = std::exp(log_pmf(static_cast<double>(k), m, s, n));
    double total = term;
    for (std::uint64_t i = k; i < high; ++i) {
      const double x = static_cast<double>(i);
      term *= (s - x) * (n - x) / ((x + 1.0) * (m - s - n + x + 1.0));
      total += term;
      if (term < total * 1e-17) break;
    }
    return std::min(1.0, total);
  }
  // k at or below the mode: 1 - P(X <= k - 1), the lower tail summed down.
  double term = std::exp(log_pmf(static_cast<double>(k - 1), m, s, n));
  double total = term;
  for (std::uint64_t i = k - 1; i > low; --i) {
    const double x = static_cast<double>(i);
    term *= x * (m - s - n + x) / ((s - x + 1.0) * (n - x + 1.0));
    total += term;
    if (term < total * 1e-17) break;
  }
  return std::max(0.0, 1.0 - total);
}

}  // namespace velmora
