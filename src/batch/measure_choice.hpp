// What a TermSetIndex scores sets by: a measure, for a term-pair measure the
// way its term similarities combine over two sets, and the sets whose
// annotations count for the information content.
//
// Term-pair measures score two terms a and b from the information content
// IC(t) = -log2(n(t) / N) (n(t) of the N counted sets hold t in their
// expansion; +inf when none does) and r = IC of their most informative
// common ancestor (0 when they share no ancestor of positive, finite IC):
//   resnik  r
//   lin     2 r / (IC(a) + IC(b)), 0 when the denominator is 0
//   jc      1 / (1 + max(0, IC(a) + IC(b) - 2 r))
//   rel     lin * (1 - n(m) / N), m the common ancestor that gives r (0 when
//           there is none)
// A profile P and a set S (its own terms) combine the table sim(p, s):
//   funSimAvg  (F / |P| + B / |S|) / 2
//   funSimMax  max(F / |P|, B / |S|)
//   bma        (F + B) / (|P| + |S|)
// F the sum over P (in profile order) of each term's best match in S, B the
// sum over S (in row order) of each term's best match in P, a best never
// below 0.  An empty profile scores NaN with every combination.  The
// "-weighted" combinations (funSimAvg-weighted, ...) take B as the sum of
// f(s) * best(s) and |S| as the sum of f(s), f(s) the frequency of the set's
// term s (1 when unknown); a sum of 0 leaves B / |S| at 0.
//
// lr, the likelihood ratio, ranks by the sum of log10 likelihood ratios of
// the profile's observed and excluded terms (batch/likelihood_ratio.hpp
// gives every rule); its constants are LrSettings.
//
// Set-level measures compare the expansions E(P) and E(S):
//   jaccard  |E(P) & E(S)| / |E(P) | E(S)|
//   simgic   sum of IC over E(P) & E(S) / sum of IC over E(P) | E(S), terms
//            of infinite IC left out of both sums, 0 when the union's sum
//            is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class Measure : std::uint8_t {
  kJaccard, kSimGic, kResnik, kLin, kJc, kRel, kLikelihoodRatio
};
enum class Combine : std::uint8_t { kNone, kFunSimAvg, kFunSimMax, kBma };

// The constants of the likelihood-ratio measure (batch/likelihood_ratio.hpp
// says where each one enters); the defaults are those chosen on published
// patients (docs/diagnosis.md).
struct LrSettings {
  // P(term | set) for a term the set holds with no known frequency.
  double unknown_frequency = 0.5;
  // The smallest likelihood ratio of an observed term, and that of one the
  // set does not explain at all.
  double floor = 0.02;
  // Scales the ratio of an observed term explained through an ancestor of
  // it that the set holds as its own term (the term is more specific).
  double descendant_factor = 0.5;
  // Scales the ratio of an observed term explained only through a common
  // ancestor with the set's terms (a relative).
  double relative_factor = 0.1;
  // The smallest likelihood ratio of an excluded term that the set holds.
  // 1: an excluded term never counts against a set, only for the sets
  // that hold it more rarely than the background; on published patients
  // any penalty cost the diagnosis first places, as case reports list as
  // excluded the features of the diagnosis they checked.
  double excluded_floor = 1.0;

  friend bool operator==(const LrSettings&, const LrSettings&) = default;
};

struct MeasureChoice {
  Measure measure = Measure::kJaccard;
  Combine combine = Combine::kNone;  // kNone exactly for set-level measures
  // Only sets whose id starts with this count for the information content;
  // empty: every set.  Not used by jaccard.
  std::string ic_source;
  LrSettings lr;  // used by kLikelihoodRatio only
  // Term-pair measures: each set term's best match weighs its frequency
  // (unknown: 1), the combination's "-weighted" form.
  bool frequency_weighted = false;

  friend bool operator==(const MeasureChoice&, const MeasureChoice&) = default;
};

struct MeasureName {
  std::string_view name;
  Measure measure;
};
struct CombineName {
  std::string_view name;
  Combine combine;
};

// The names the bindings accept, in the order error messages list them.
// "phenomizer" is resnik combined by funSimAvg, the measure's first name.
inline constexpr std::string_view kPhenomizer = "phenomizer";
inline constexpr std::array<MeasureName, 7> kMeasureNames{{
    {"jaccard", Measure::kJaccard},
    {"simgic", Measure::kSimGic},
    {"resnik", Measure::kResnik},
    {"lin", Measure::kLin},
    {"jc", Measure::kJc},
    {"rel", Measure::kRel},
    {"lr", Measure::kLikelihoodRatio},
}};
inline constexpr std::array<CombineName, 3> kCombineNames{{
    {"funSimAvg", Combine::kFunSimAvg},
    {"funSimMax", Combine::kFunSimMax},
    {"bma", Combine::kBma},
}};

constexpr bool is_term_pair(Measure measure) {
  return measure != Measure::kJaccard && measure != Measure::kSimGic &&
         measure != Measure::kLikelihoodRatio;
}

constexpr bool uses_information_content(Measure measure) {
  return measure != Measure::kJaccard;
}

inline std::optional<Measure> find_measure(std::string_view name) {
  for (const MeasureName& entry : kMeasureNames) {
    if (entry.name == name) return entry.measure;
  }
  return std::nullopt;
}

inline std::optional<Combine> find_combine(std::string_view name) {
  for (const CombineName& entry : kCombineNames) {
    if (entry.name == name) return entry.combine;
  }
  return std::nullopt;
}

inline std::string_view measure_name(Measure measure) {
  for (const MeasureName& entry : kMeasureNames) {
    if (entry.measure == measure) return entry.name;
  }
  return {};
}

// The suffix of a combination's frequency-weighted form.
inline constexpr std::string_view kWeightedSuffix = "-weighted";

inline std::string_view combine_name(Combine combine) {
  for (const CombineName& entry : kCombineNames) {
    if (entry.combine == combine) return entry.name;
  }
  return {};
}

}  // namespace velmora
