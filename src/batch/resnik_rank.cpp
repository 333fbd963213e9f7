/*
 * Scores a profile against every set by the average of best matches in both directions. The model
 * prepares, for each term, its useful ancestors sorted by falling information content, and numbers
 * the terms that sets hold themselves. The scorer then works in passes: fill_table finds the
 * similarities between the pass's terms and all held terms, and score_sets gathers them per set.
 * Sums and best matches carry over between passes, and averages are taken only on the last one.
 */
#include "batch/resnik_rank.hpp"

#include "similarity/information_content.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora {
namespace {

// Marks a term that has no position among the held terms yet.
constexpr std::uint32_t kNotHeld = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();
// How many sets a pass scores between two checks of its stop token.
constexpr std::size_t kSetsPerCheck = 4096;

// Only such a term can be the largest-IC common ancestor that makes R > 0:
// one that every set holds has IC 0, one that none holds is in no set
// term's closure row.
bool is_informative(double ic) {
  return ic > 0.0 && ic < std::numeric_limits<double>::infinity();
}

}  // namespace

ResnikModel::ResnikModel(std::size_t term_count,
                         std::span<const TermId> closure_keys, CsrView closure,
                         CsrView own_terms, CsrView expansions) {
  if (expansions.rows() != own_terms.rows() ||
      closure.rows() != closure_keys.size()) {
    raise_fault("Resnik model: the rows given do not match");
  }
  // Must come first: the next two steps take the term count from `ic_`, and order_ancestors also
  // filters and sorts by its values.
  count_information_content(term_count, expansions);
  order_ancestors(closure_keys, closure);
  index_own_terms(own_terms);
}

void ResnikModel::count_information_content(std::size_t term_count,
                                            CsrView expansions) {
  std::vector<std::uint64_t> counts(term_count, 0);
  for (std::size_t set = 0; set < expansions.rows(); ++set) {
    // Rows repeat no id, so this counts sets, not occurrences. A term in 2 of 8 sets gets an IC of
    // 2 bits.
    for (TermId term : expansions.row(set)) ++counts[term];
  }
  ic_.resize(term_count);
  for (std::size_t term = 0; term < term_count; ++term) {
    ic_[term] = velmora::information_content(counts[term], expansions.rows());
  }
}

void ResnikModel::order_ancestors(std::span<const TermId> closure_keys,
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
    // The tie on id makes the order, and so the lists, the same on every build.
    return ic_[a] != ic_[b] ? ic_[a] > ic_[b] : a < b;
  };
  for (std::size_t term = 0; term < term_count; ++term) {
    const std::size_t begin = ancestors_.size();
    if (row_of[term] != kNoRow) {
      for (TermId ancestor : closure.row(row_of[term])) {
        if (is_informative(ic_[ancestor])) ancestors_.push_back(ancestor);
      }
    }
    // Sorts only this term's slice; the slices before it are already final.
    std::sort(ancestors_.begin() + begin, ancestors_.end(), by_decreasing_ic);
    // Pushed even when nothing was added, so a term without a closure row gets an empty range.
    ancestor_offsets_.push_back(ancestors_.size());
  }
}

void ResnikModel::index_own_terms(CsrView own_terms) {
  std::vector<std::uint32_t> position(ic_.size(), kNotHeld);
  own_offsets_.reserve(own_terms.rows() + 1);
  own_offsets_.push_back(0);
  own_positions_.reserve(own_terms.ids.size());
  for (std::size_t set = 0; set < own_terms.rows(); ++set) {
    for (TermId term : own_terms.row(set)) {
      // Positions follow first appearance: own terms {7, 3} and {3, 9} give held terms 7, 3, 9,
      // positions 0, 1, 1, 2 and offsets 0, 2, 4.
      if (position[term] == kNotHeld) {
        position[term] = static_cast<std::uint32_t>(held_terms_.size());
        held_terms_.push_back(term);
      }
      own_positions_.push_back(position[term]);
    }
    own_offsets_.push_back(own_positions_.size());
  }
}

// Keeps a reference, so the model must outlive the scorer.
ResnikScorer::ResnikScorer(const ResnikModel& model)
    : model_(model), holders_(model.term_count(), 0) {}

std::span<const double> ResnikScorer::score(std::span<const TermId> profile,
                                            const StopToken* stop) {
  // Checked before anything is written, since the ids index arrays without further checks.
  for (TermId term : profile) {
    if (term >= model_.term_count()) raise_missing_value();
  }
  held_best_.assign(model_.held_terms_.size(), 0.0);
  scores_.assign(model_.set_count(), 0.0);
  std::size_t first = 0;
  do {  // an empty profile still makes the scores (NaN)
    // A profile of 150 terms is taken as 64, 64 and 22.
    const std::size_t width = std::min(kPass, profile.size() - first);
    // Stops are checked only outside fill_table, so a cancelled call cannot leave bits behind in
    // `holders_`.
    check_stop(stop);
    fill_table(profile.subspan(first, width));
    first += width;
    score_sets(width, profile.size(), first == profile.size(), stop);
  } while (first < profile.size());
  return scores_;
}

void ResnikScorer::fill_table(std::span<const TermId> pass) {
  const std::size_t width = pass.size();
  for (std::size_t i = 0; i < width; ++i) {
    for (TermId ancestor : model_.informative_ancestors(pass[i])) {
      holders_[ancestor] |= 1ULL << i;
    }
  }
  // Shifting a 64-bit word by 64 is undefined, so a full pass needs its own case; a width of 3
  // gives binary 111.
  const std::uint64_t all = width == 64 ? ~0ULL : (1ULL << width) - 1;
  // One walk down each held term's ancestors serves the whole pass: the
  // first ancestor that a profile term shares is, for that profile term,
  // the one of largest IC.  Profile terms that share none keep R = 0.
  const std::vector<TermId>& held = model_.held_terms_;
  table_.assign(held.size() * width, 0.0);
  for (std::size_t h = 0; h < held.size(); ++h) {
    double* row = table_.data() + h * width;
    // The profile terms that have not yet met a shared ancestor. Once matched, a term is closed so
    // that a later ancestor of lower IC cannot overwrite its value.
    std::uint64_t open = all;
    for (TermId ancestor : model_.informative_ancestors(held[h])) {
      std::uint64_t hit = holders_[ancestor] & open;
      if (hit == 0) continue;
      open &= ~hit;
      const double ic = model_.ic_[ancestor];
      // Visits the set bits from lowest to highest: a hit of binary 101 fills columns 0 and 2.
      for (; hit != 0; hit &= hit - 1) row[std::countr_zero(hit)] = ic;
      if (open == 0) break;
    }
    // A held term's best match is the same in every set.
    for (std::size_t i = 0; i < width; ++i) {
      if (row[i] > held_best_[h]) held_best_[h] = row[i];
    }
  }
  // Clears just the entries this pass touched, which saves sweeping all terms and leaves the array
  // zero for the next pass.
  for (TermId term : pass) {
    for (TermId ancestor : model_.informative_ancestors(term)) {
      holders_[ancestor] = 0;
    }
  }
}

void ResnikScorer::score_sets(std::size_t pass_width,
                              std::size_t profile_width, bool last,
                              const StopToken* stop) {
  double best[kPass];
  // Told apart for the compiler, so that the loop runs in vector registers.
  const double* __restrict table = table_.data();
  const std::vector<std::size_t>& offsets = model_.own_offsets_;
  const std::vector<std::uint32_t>& positions = model_.own_positions_;
  for (std::size_t set = 0; set < scores_.size(); ++set) {
    if (set % kSetsPerCheck == 0) check_stop(stop);
    std::fill(best, best + pass_width, 0.0);
    double backward = 0.0;  // wanted on the last pass only
    for (std::size_t k = offsets[set]; k < offsets[set + 1]; ++k) {
      const std::size_t h = positions[k];
      const double* __restrict row = table + h * pass_width;
      for (std::size_t i = 0; i < pass_width; ++i) {
        best[i] = row[i] > best[i] ? row[i] : best[i];
      }
      // Complete only once all passes have updated `held_best_`, so earlier passes discard this
      // sum.
      backward += held_best_[h];
    }
    double forward = scores_[set];
    // Added one by one onto the carried sum; subtotalling the pass first could change the
    // rounding.
    for (std::size_t i = 0; i < pass_width; ++i) forward += best[i];
    scores_[set] = forward;
    if (!last) continue;
    // An empty profile divides 0 by 0 here, and an empty set does so on the next line; either NaN
    // carries into the score.
    forward /= static_cast<double>(profile_width);
    backward /= static_cast<double>(offsets[set + 1] - offsets[set]);
    // If two profile terms have best matches 3 and 1 in a set whose single term has best match 3,
    // the averages are 2 and 3 and the score is 2.5.
    scores_[set] = (forward + backward) * 0.5;
  }
}

}  // namespace velmora
