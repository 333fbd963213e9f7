// Scoring every set of an index at once against a profile by a term-pair
// measure (resnik, lin, jc, rel) and a combination (funSimAvg, funSimMax,
// bma), the formulas in batch/measure_choice.hpp.
//
// The information content of a term counts the counted sets whose
// expansion holds it: IC(t) = -log2(n(t) / N) bits, N the number of counted
// sets, +inf for a term that none holds.  r(a, b), the Resnik similarity, is
// the largest IC(t) over the terms t in both closure rows with 0 < IC(t) <
// inf, 0 when they share none; lin, jc and rel are made from r and the two
// terms' own IC.  A set is scored by its own (unexpanded) terms.
//
// Summation order, fixed so that scores are reproducible to the last bit:
// the forward sum takes P's terms in the order given, the backward one S's
// own terms in the order of their row.  resnik with funSimAvg is what
// calculate_phenomizer_score gives for the table r over P and S.
//
// TermPairModel is built once per index and counted sets, and only read
// afterwards, so any number of threads may share it; each thread scores
// with a TermPairScorer of its own.
#pragma once

#include "batch/measure_choice.hpp"
#include "utils/stop_token.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora {

// Rows of term ids packed in one array: row i is ids[offsets[i], offsets[i+1]).
struct CsrView {
  std::span<const std::size_t> offsets;  // rows() + 1 entries (or none)
  std::span<const TermId> ids;

  std::size_t rows() const noexcept {
    return offsets.empty() ? 0 : offsets.size() - 1;
  }
  std::span<const TermId> row(std::size_t i) const {
    return ids.subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

class TermPairModel {
 public:
  // `closure`: row i lists the terms that term closure_keys[i] expands to
  // (itself only where its row says so); a term that is no key has an empty
  // closure.  `own_terms`: one row per set, its own terms; sets are numbered
  // by these rows.  `expansions`: every set's expansion, one row each, in
  // an order of the sets of the caller's choice (expansion_weight() is by
  // these rows).  `counted`, by expansion row, marks the rows that count for
  // the information content (nonzero; empty: all rows; at least one row
  // must count).  No row repeats an id, and every id is below `term_count`.
  // The views are only read here.
  TermPairModel(std::size_t term_count, std::span<const TermId> closure_keys,
                CsrView closure, CsrView own_terms, CsrView expansions,
                std::span<const std::uint8_t> counted = {});

  std::size_t set_count() const noexcept { return own_offsets_.size() - 1; }
  std::size_t term_count() const noexcept { return ic_.size(); }

  // +inf for a term that no counted set's expansion holds.
  double information_content(TermId term) const { return ic_[term]; }
  // n(t) / N.
  double share(TermId term) const { return share_[term]; }
  // The sum of the finite IC over expansion row `row` (simgic's weight).
  double expansion_weight(std::size_t row) const {
    return expansion_weights_[row];
  }

  // The terms of `term`'s closure row that can make a Resnik similarity
  // positive (0 < IC < inf), by decreasing IC, equal ones by increasing id:
  // the first one shared with another term's list is their common ancestor
  // of largest IC.
  std::span<const TermId> informative_ancestors(TermId term) const {
    return {ancestors_.data() + ancestor_offsets_[term],
            ancestors_.data() + ancestor_offsets_[term + 1]};
  }

  // sim(a, b) by a term-pair `measure`, as the scorer's table holds it, and
  // the common ancestor it is made from (kNoTerm when none): for
  // explanations, one pair at a time.
  std::pair<double, TermId> similarity_of(Measure measure, TermId a,
                                          TermId b) const;

 private:
  friend class TermPairScorer;

  void count_information_content(std::size_t term_count, CsrView expansions,
                                  std::span<const std::uint8_t> counted);
  void order_ancestors(std::span<const TermId> closure_keys, CsrView closure);
  void index_own_terms(CsrView own_terms);

  std::vector<double> ic_;     // by term id
  std::vector<double> share_;  // by term id
  std::vector<double> expansion_weights_;  // by expansion row
  std::vector<std::size_t> ancestor_offsets_;
  std::vector<TermId> ancestors_;
  // The distinct terms that some set holds as its own, and every set's own
  // terms as positions in that list (in the order of the set's row), so a
  // profile's similarity table need only cover those terms.
  std::vector<TermId> held_terms_;
  std::vector<std::size_t> own_offsets_;
  std::vector<std::uint32_t> own_positions_;
};

// One thread's scratch for scoring profiles against every set of a model.
//
// A profile is taken in passes of at most 64 terms, so the table of
// sim(a, b) never holds more than 64 columns whatever the profile's width;
// each pass adds its terms' best matches to every set's forward sum, in
// profile order, which are the very additions one pass over the whole
// profile would make.
class TermPairScorer {
 public:
  explicit TermPairScorer(const TermPairModel& model);

  const TermPairModel& model() const noexcept { return model_; }

  // The score of every set (by the model's set numbering) against
  // `profile`: distinct term ids below the model's term_count.  NaN where
  // the profile or the set is empty.  `measure` must be a term-pair measure
  // and `combine` not kNone.  The view is valid until the next call.  With
  // `stop`, checked before each pass and every few thousand sets, scoring
  // ends with Cancelled soon after a stop (and the scorer stays usable).
  // Only the sets from `first_set` on are scored (the others hold 0), for
  // an all-by-all that needs each pair once.  `weights`, one per set term
  // (by the own-terms rows the model was made from; NaN weighs 1), weigh
  // each set term's best match on the set's side, B = sum of w * best over
  // sum of w (a sum of 0 leaves that side at 0): the frequency-weighted
  // combinations.
  std::span<const double> score(std::span<const TermId> profile,
                                Measure measure = Measure::kResnik,
                                Combine combine = Combine::kFunSimAvg,
                                const StopToken* stop = nullptr,
                                std::size_t first_set = 0,
                                std::span<const double> weights = {});

 private:
  static constexpr std::size_t kPass = 64;  // profile terms per pass: a word

  // sim(a, b) for the pass's profile terms a and every held term b.
  template <Measure kMeasure>
  void fill_table(std::span<const TermId> pass);
  void fill_table(std::span<const TermId> pass, Measure measure);
  // Adds the pass's best matches to every set's forward sum; on the last
  // pass also makes each set's score.
  void score_sets(std::size_t pass_width, std::size_t profile_width,
                  bool last, Combine combine, const StopToken* stop,
                  std::size_t first_set);

  const TermPairModel& model_;
  // By term id: bit i set when the pass's term i has the term among its
  // informative ancestors; all zero between calls.
  std::vector<std::uint64_t> holders_;
  // One row of the pass's width for each held term, in held-term order.
  std::vector<double> table_;
  // Per held term: its best sim in the profile so far (the backward side).
  std::vector<double> held_best_;
  std::vector<double> scores_;  // per set: the forward sum, then the score
  std::span<const double> weights_;  // of the call under way
};

}  // namespace velmora
