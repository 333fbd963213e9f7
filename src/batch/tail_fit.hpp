// A generalized Pareto tail fitted to the largest null scores, for p-values
// below 1 / samples (Knijnenburg et al., Bioinformatics 2009, "Fewer
// permutations, more accurate P-values").
//
// The top n sample scores exceed a threshold t, the midpoint between the
// n-th and (n + 1)-th largest; their excesses y = x - t are fitted by
// probability-weighted moments (Hosking & Wallis 1987) to a GPD with
// survival S(y) = (1 + shape * y / scale)^(-1 / shape).  A fitted shape
// below 0 (a bounded tail) is replaced by the exponential tail (shape 0,
// scale = mean excess): a p beyond the samples is then never 0, and errs
// high rather than low where the true tail ends.  The fit is kept when an
// Anderson-Darling test accepts it; otherwise n shrinks and the fit is
// tried again, and when no n down to kMinExceed is accepted there is no
// tail and p-values stop at 1 / (samples + 1).
#pragma once

#include <cstdint>
#include <span>

namespace velmora {

struct TailFit {
  float threshold = 0.0f;
  float shape = 0.0f;
  float scale = 0.0f;
  std::uint32_t exceed = 0;  // n; 0: no tail was accepted

  bool fitted() const noexcept { return exceed != 0; }
  // (n / samples) * S(score - threshold), for a score above the threshold.
  double p_value(double score, std::uint64_t samples) const;
};

inline constexpr std::uint32_t kMinExceed = 30;
inline constexpr std::uint32_t kMaxExceed = 250;
// Anderson-Darling A^2 above which a fit is refused.  Of the two levels
// tried on published patients (OMIM, 1,000 samples), 1.0 put more diagnoses
// in the top 10 at q <= 0.05 than the laxer 2.5 did (rel/funSimAvg 92.9%
// against 92.1%, phenomizer 47.1% against 44.3%), though 2.5 accepted more
// fits (99% and 83% of sets x sizes against 95% and 74%).
inline constexpr double kTailCritical = 1.0;

// The tail of `sorted`: one set's sample scores by falling value (NaN
// already made -inf).  No tail for fewer than 10 * kMinExceed samples.
TailFit fit_tail(std::span<const float> sorted);

// Anderson-Darling A^2 of the excesses `ascending` (rising, all > 0) under
// the GPD (shape, scale); +inf when a value falls where the GPD has no mass.
double anderson_darling(std::span<const double> ascending, double shape,
                        double scale);

}  // namespace velmora
