#include "batch/term_pair_rank.hpp"

#include "similarity/information_content.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora {
namespace {

constexpr std::uint32_t kNotHeld = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How many sets a pass scores between two checks of its stop token.
constexpr std::size_t kSetsPerCheck = 4096;

// Only such a term can be the largest-IC common ancestor that makes r > 0:
// one that every counted set holds has IC 0, one that none holds is in no
// counted set's expansion.
bool is_informative(double ic) { return ic > 0.0 && ic < kInfinity; }

// sim(a, b) from r = IC(m) and share = n(m) / N of their most informative
// common ancestor m (r = 0, share = 1 when there is none) and their own IC.
// A term no counted set holds has IC +inf: lin, jc and rel then give 0,
// their limit.  jc's distance is never below 0 for a closure in which every
// term is its own ancestor; the clamp keeps scores in [0, 1] for one that
// is not.
template <Measure kMeasure>
double similarity(double r, double share, double ic_a, double ic_b) {
  if constexpr (kMeasure == Measure::kResnik) {
    return r;
  } else if constexpr (kMeasure == Measure::kJc) {
    const double distance = ic_a + ic_b - 2.0 * r;
    return 1.0 / (1.0 + (distance > 0.0 ? distance : 0.0));
  } else {
    const double sum = ic_a + ic_b;
    const double lin = sum > 0.0 ? 2.0 * r / sum : 0.0;
    if constexpr (kMeasure == Measure::kLin) return lin;
    return lin * (1.0 - share);
  }
}

}  // namespace

TermPairModel::TermPairModel(std::size_t term_count,
                             std::span<const TermId> closure_keys,
                             CsrView closure, CsrView own_terms,
                             CsrView expansions,
                             std::span<const std::uint8_t> counted) {
  if (expansions.rows() != own_terms.rows() ||
      closure.rows() != closure_keys.size() ||
      (!counted.empty() && counted.size() != expansions.rows())) {
    raise_fault("term-pair model: the rows given do not match");
  }
  count_information_content(term_count, expansions, counted);
  order_ancestors(closure_keys, closure);
  index_own_terms(own_terms);
}

void TermPairModel::count_information_content(
    std::size_t term_count, CsrView expansions,
    std::span<const std::uint8_t> counted) {
  std::vector<std::uint64_t> counts(term_count, 0);
  std::uint64_t total = 0;
  for (std::size_t row = 0; row < expansions.rows(); ++row) {
    if (!counted.empty() && counted[row] == 0) continue;
    ++total;
    for (TermId term : expansions.row(row)) ++counts[term];
  }
  if (total == 0 && expansions.rows() != 0) {
    raise_fault("term-pair model: no set counts for the information content");
  }
  ic_.resize(term_count);
  share_.resize(term_count);
  for (std::size_t term = 0; term < term_count; ++term) {
    ic_[term] = velmora::information_content(counts[term], total);
    share_[term] = static_cast<double>(counts[term]) / static_cast<double>(total);
  }
  expansion_weights_.reserve(expansions.rows());
  for (std::size_t row = 0; row < expansions.rows(); ++row) {
    double weight = 0.0;
    for (TermId term : expansions.row(row)) {
      if (ic_[term] < kInfinity) weight += ic_[term];
    }
    expansion_weights_.push_back(weight);
  }
}

void TermPairModel::order_ancestors(std::span<const TermId> closure_keys,
                                    CsrView closure) {
  const std::size_t term_count = ic_.size();
  std::vector<std::size_t> row_of(term_count, kNoRow);
  for (std::size_t row = 0; row < closure_keys.size(); ++row) {
    row_of[closure_keys[row]] = row;
  }
  ancestor_offsets_.reserve(term_count + 1);
  ancestor_offsets_.push_back(0);
  ancestors_.reserve(closure.ids.size());
  const auto by_decreasing_ic = [&](TermId a, TermId b) {
    return ic_[a] != ic_[b] ? ic_[a] > ic_[b] : a < b;
  };
  for (std::size_t term = 0; term < term_count; ++term) {
    const std::size_t begin = ancestors_.size();
    if (row_of[term] != kNoRow) {
      for (TermId ancestor : closure.row(row_of[term])) {
        if (is_informative(ic_[ancestor])) ancestors_.push_back(ancestor);
      }
    }
    std::sort(ancestors_.begin() + begin, ancestors_.end(), by_decreasing_ic);
    ancestor_offsets_.push_back(ancestors_.size());
  }
}

void TermPairModel::index_own_terms(CsrView own_terms) {
  std::vector<std::uint32_t> position(ic_.size(), kNotHeld);
  own_offsets_.reserve(own_terms.rows() + 1);
  own_offsets_.push_back(0);
  own_positions_.reserve(own_terms.ids.size());
  for (std::size_t set = 0; set < own_terms.rows(); ++set) {
    for (TermId term : own_terms.row(set)) {
      if (position[term] == kNotHeld) {
        position[term] = static_cast<std::uint32_t>(held_terms_.size());
        held_terms_.push_back(term);
      }
      own_positions_.push_back(position[term]);
    }
    own_offsets_.push_back(own_positions_.size());
  }
}

TermPairScorer::TermPairScorer(const TermPairModel& model)
    : model_(model), holders_(model.term_count(), 0) {}

std::span<const double> TermPairScorer::score(std::span<const TermId> profile,
                                              Measure measure,
                                              Combine combine,
                                              const StopToken* stop,
                                              std::size_t first_set,
                                              std::span<const double> weights) {
  if (!is_term_pair(measure) || combine == Combine::kNone) {
    raise_fault("term-pair scorer: not a term-pair measure and combination");
  }
  if (!weights.empty() && weights.size() != model_.own_positions_.size()) {
    raise_fault("term-pair scorer: one weight per set term");
  }
  weights_ = weights;
  for (TermId term : profile) {
    if (term >= model_.term_count()) raise_missing_value();
  }
  held_best_.assign(model_.held_terms_.size(), 0.0);
  scores_.assign(model_.set_count(), 0.0);
  std::size_t first = 0;
  do {  // an empty profile still makes the scores (NaN)
    const std::size_t width = std::min(kPass, profile.size() - first);
    check_stop(stop);  // holders_ is all zero between passes
    fill_table(profile.subspan(first, width), measure);
    first += width;
    score_sets(width, profile.size(), first == profile.size(), combine, stop,
               first_set);
  } while (first < profile.size());
  return scores_;
}

void TermPairScorer::fill_table(std::span<const TermId> pass,
                                Measure measure) {
  switch (measure) {
    case Measure::kLin: return fill_table<Measure::kLin>(pass);
    case Measure::kJc: return fill_table<Measure::kJc>(pass);
    case Measure::kRel: return fill_table<Measure::kRel>(pass);
    default: return fill_table<Measure::kResnik>(pass);
  }
}

template <Measure kMeasure>
void TermPairScorer::fill_table(std::span<const TermId> pass) {
  const std::size_t width = pass.size();
  double ic_a[kPass];
  for (std::size_t i = 0; i < width; ++i) {
    ic_a[i] = model_.ic_[pass[i]];
    for (TermId ancestor : model_.informative_ancestors(pass[i])) {
      holders_[ancestor] |= 1ULL << i;
    }
  }
  const std::uint64_t all = width == 64 ? ~0ULL : (1ULL << width) - 1;
  // One walk down each held term's ancestors serves the whole pass: the
  // first ancestor that a profile term shares is, for that profile term,
  // the one of largest IC.  Profile terms that share none keep r = 0.
  const std::vector<TermId>& held = model_.held_terms_;
  table_.resize(held.size() * width);
  for (std::size_t h = 0; h < held.size(); ++h) {
    double* row = table_.data() + h * width;
    const double ic_b = model_.ic_[held[h]];
    for (std::size_t i = 0; i < width; ++i) {
      row[i] = similarity<kMeasure>(0.0, 1.0, ic_a[i], ic_b);
    }
    std::uint64_t open = all;
    for (TermId ancestor : model_.informative_ancestors(held[h])) {
      std::uint64_t hit = holders_[ancestor] & open;
      if (hit == 0) continue;
      open &= ~hit;
      const double ic = model_.ic_[ancestor];
      const double share = model_.share_[ancestor];
      for (; hit != 0; hit &= hit - 1) {
        const int i = std::countr_zero(hit);
        row[i] = similarity<kMeasure>(ic, share, ic_a[i], ic_b);
      }
      if (open == 0) break;
    }
    // A held term's best match is the same in every set.
    for (std::size_t i = 0; i < width; ++i) {
      if (row[i] > held_best_[h]) held_best_[h] = row[i];
    }
  }
  for (TermId term : pass) {
    for (TermId ancestor : model_.informative_ancestors(term)) {
      holders_[ancestor] = 0;
    }
  }
}

std::pair<double, TermId> TermPairModel::similarity_of(Measure measure,
                                                     TermId a,
                                                     TermId b) const {
  // The first of b's informative ancestors that a holds too: the common
  // ancestor of largest IC, ties by id, as fill_table() finds it.
  const auto of_a = informative_ancestors(a);
  TermId common = kNoTerm;
  for (TermId ancestor : informative_ancestors(b)) {
    if (std::find(of_a.begin(), of_a.end(), ancestor) != of_a.end()) {
      common = ancestor;
      break;
    }
  }
  const double r = common == kNoTerm ? 0.0 : ic_[common];
  const double share = common == kNoTerm ? 1.0 : share_[common];
  const double ic_a = ic_[a];
  const double ic_b = ic_[b];
  double value = 0.0;
  switch (measure) {
    case Measure::kResnik: value = velmora::similarity<Measure::kResnik>(r, share, ic_a, ic_b); break;
    case Measure::kLin: value = velmora::similarity<Measure::kLin>(r, share, ic_a, ic_b); break;
    case Measure::kJc: value = velmora::similarity<Measure::kJc>(r, share, ic_a, ic_b); break;
    case Measure::kRel: value = velmora::similarity<Measure::kRel>(r, share, ic_a, ic_b); break;
    default: raise_fault("similarity_of needs a term-pair measure");
  }
  return {value, common};
}

namespace {

// A set's score from its forward sum F over the profile's `m` terms and its
// backward sum B over its own `n` terms; NaN when either is empty.
// funSimAvg computes exactly as the phenomizer measure always has.
// With weights, `own` is the sum of the set's term weights (then a sum of 0
// leaves the backward side out).
double combine_sums(Combine combine, double forward, double backward,
                    std::size_t m, double own, bool weighted) {
  const double width = static_cast<double>(m);
  if (weighted && own == 0.0 && m != 0) {
    backward = 0.0;
    own = 1.0;
  }
  if (combine == Combine::kFunSimAvg) {
    return (forward / width + backward / own) * 0.5;
  }
  if (m == 0 || own == 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (combine == Combine::kBma) return (forward + backward) / (width + own);
  const double f = forward / width;
  const double b = backward / own;
  return f < b ? b : f;  // funSimMax
}

}  // namespace

void TermPairScorer::score_sets(std::size_t pass_width,
                                std::size_t profile_width, bool last,
                                Combine combine, const StopToken* stop,
                                std::size_t first_set) {
  double best[kPass];
  // Told apart for the compiler, so that the loop runs in vector registers.
  const double* __restrict table = table_.data();
  const std::vector<std::size_t>& offsets = model_.own_offsets_;
  const std::vector<std::uint32_t>& positions = model_.own_positions_;
  for (std::size_t set = first_set; set < scores_.size(); ++set) {
    if (set % kSetsPerCheck == 0) check_stop(stop);
    std::fill(best, best + pass_width, 0.0);
    double backward = 0.0;  // wanted on the last pass only
    double own = 0.0;       // the weights' sum, when weighted
    for (std::size_t k = offsets[set]; k < offsets[set + 1]; ++k) {
      const std::size_t h = positions[k];
      const double* __restrict row = table + h * pass_width;
      for (std::size_t i = 0; i < pass_width; ++i) {
        best[i] = row[i] > best[i] ? row[i] : best[i];
      }
      if (weights_.empty()) {
        backward += held_best_[h];
      } else {
        const double weight = std::isnan(weights_[k]) ? 1.0 : weights_[k];
        backward += weight * held_best_[h];
        own += weight;
      }
    }
    double forward = scores_[set];
    for (std::size_t i = 0; i < pass_width; ++i) forward += best[i];
    scores_[set] = forward;
    if (!last) continue;
    if (weights_.empty()) own = static_cast<double>(offsets[set + 1] - offsets[set]);
    scores_[set] = combine_sums(combine, forward, backward, profile_width, own,
                                !weights_.empty());
  }
}

}  // namespace velmora
