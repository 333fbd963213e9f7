// The likelihood-ratio measure ("lr"): how much more likely a patient's
// observed and excluded features are if the patient has a given set (a
// disease) than if the patient has any of the sets.
//
// P(a | D), the probability of term a in a patient with set D, is
//   g(D, a) = the largest frequency f(s) over D's own terms s whose closure
//             row holds a (s itself or a descendant of a), a term without a
//             known frequency counting as settings.unknown_frequency;
// defined for the terms of D's expansion.  The background
//   bg(a) = the mean of g(D, a) over the counted sets (those whose id starts
//           with ic_source; a set whose expansion lacks a counts 0),
// raised to kMinBackgroundSets / N (N counted sets) where it is smaller, so
// that no ratio divides by 0.
//
// An observed term t, with L the settings' floor, has the ratio
//   t in E(D) (D holds t, or a descendant of t: "exact" when t is one of D's
//     own terms, else "ancestor")         LR = g(D, t) / bg(t)
//   else m, t's most informative ancestor in E(D) with 0 < IC(m) < inf (IC
//     from the counted sets, as the term-pair measures count it), exists:
//     "descendant" when m is one of D's own terms (the patient's term is
//     more specific), else "relative" (a common ancestor only)
//                                         LR = g(D, m) / bg(m) * factor
//     factor = descendant_factor or relative_factor
//   else ("unexplained")                  LR = L
// and LR is raised to L where it is smaller.  An excluded term t has
//   t in E(D) ("excluded")     LR = max(X, (1 - g(D, t)) / (1 - bg(t)))
//   else ("absent")            LR = 1 / (1 - bg(t))
// except that a term with bg(t) = 1 (every set holds it always) is left
// out; X is the settings' excluded_floor.  A set's score is the sum of log10 LR over the distinct observed
// terms in profile order, then the distinct excluded ones in their order.
// The post-test probability of D under an equal prior over the ranked sets
// is 10^score(D) / sum over the sets of 10^score.
#pragma once

#include "batch/measure_choice.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// The lower bound of bg(a), in sets: half a set.
inline constexpr double kMinBackgroundSets = 0.5;

enum class LrCategory : std::uint8_t {
  kExact, kAncestor, kDescendant, kRelative, kUnexplained,  // observed
  kExcluded, kAbsent, kUninformative,                        // excluded
};

std::string_view category_name(LrCategory category);

// g(D, a) for every term a of every set's expansion, laid out like the
// index's postings (entry i of term a's posting list belongs to the set
// at that posting), whether a is one of that set's own terms, and bg(a).
// Built once per index, ic_source and unknown_frequency; read-only after.
struct LrTables {
  std::vector<double> posting_frequency;   // g, by posting
  std::vector<std::uint8_t> posting_own;   // a is an own term, by posting
  std::vector<double> background;          // bg, by term id
};

// One term's ratio against one set, and how it was reached.
struct LrTerm {
  double ratio = 1.0;
  LrCategory category = LrCategory::kUnexplained;
  TermId via = kNoTerm;  // t, or m for descendant and relative
};

// The ratio of an observed term found in E(D) through `via` (t itself, or
// m), before the floor: the rules above.
inline double observed_ratio(bool is_term, bool own, double frequency,
                             double background, const LrSettings& settings) {
  const double ratio = frequency / background;
  if (is_term) return ratio;
  return ratio * (own ? settings.descendant_factor : settings.relative_factor);
}

inline double excluded_ratio(double frequency, double background) {
  return (1.0 - frequency) / (1.0 - background);
}

}  // namespace velmora
