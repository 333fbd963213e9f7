// Ranking term sets against a profile by the best-match average of Resnik
// similarities, over every set of an index at once.
//
// The information content of a term counts the sets whose expansion holds
// it: IC(t) = -log2(n(t) / N) bits, N the number of sets.  The Resnik
// similarity R(a, b) of two terms is the largest IC(t) over the terms t in
// both closure rows, 0 when they share none.  A set S scores against a
// profile P what calculate_phenomizer_score gives for the table R over P and
// S's own (unexpanded) terms: the mean of the average best match of P's terms
// in S and of S's terms in P, each best never below 0.
//
// Summation order, fixed so that scores are reproducible to the last bit:
// the forward average sums P's terms in the order given, the backward one
// S's own terms in the order of their row in the index.
//
// ResnikModel is built once per index and only read afterwards, so any
// number of threads may share it; each thread scores with a ResnikScorer of
// its own.
#pragma once

#include "utils/stop_token.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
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

class ResnikModel {
 public:
  // `closure`: row i lists the terms that term closure_keys[i] expands to
  // (itself only where its row says so); a term that is no key has an empty
  // closure.  `own_terms`: one row per set, its own terms; sets are numbered
  // by these rows.  `expansions`: every set's expansion, one row each, in any
  // order of the sets (they are only counted).  No row repeats an id, and
  // every id is below `term_count`.  The views are only read here.
  ResnikModel(std::size_t term_count, std::span<const TermId> closure_keys,
              CsrView closure, CsrView own_terms, CsrView expansions);

  std::size_t set_count() const noexcept { return own_offsets_.size() - 1; }
  std::size_t term_count() const noexcept { return ic_.size(); }

  // +inf for a term that no set's expansion holds.
  double information_content(TermId term) const { return ic_[term]; }

  // The terms of `term`'s closure row that can make a Resnik similarity
  // positive (0 < IC < inf), by decreasing IC, equal ones by increasing id:
  // the first one shared with another term's list is their common ancestor
  // of largest IC.
  std::span<const TermId> informative_ancestors(TermId term) const {
    return {ancestors_.data() + ancestor_offsets_[term],
            ancestors_.data() + ancestor_offsets_[term + 1]};
  }

 private:
  friend class ResnikScorer;

  void count_information_content(std::size_t term_count, CsrView expansions);
  void order_ancestors(std::span<const TermId> closure_keys, CsrView closure);
  void index_own_terms(CsrView own_terms);

  std::vector<double> ic_;  // by term id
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
// A profile is taken in passes of at most 64 terms, so the table of R(a, b)
// never holds more than 64 columns whatever the profile's width; each pass
// adds its terms' best matches to every set's forward sum, in profile order,
// which are the very additions one pass over the whole profile would make.
class ResnikScorer {
 public:
  explicit ResnikScorer(const ResnikModel& model);

  // The score of every set (by the model's set numbering) against
  // `profile`: distinct term ids below the model's term_count.  NaN where
  // the profile or the set is empty, as for calculate_phenomizer_score.
  // The view is valid until the next call.  With `stop`, checked before
  // each pass and every few thousand sets, scoring ends with Cancelled
  // soon after a stop (and the scorer stays usable).
  std::span<const double> score(std::span<const TermId> profile,
                                const StopToken* stop = nullptr);

 private:
  static constexpr std::size_t kPass = 64;  // profile terms per pass: a word

  // R(a, b) for the pass's profile terms a and every held term b.
  void fill_table(std::span<const TermId> pass);
  // Adds the pass's best matches to every set's forward sum; on the last
  // pass also makes each set's score.
  void score_sets(std::size_t pass_width, std::size_t profile_width,
                  bool last, const StopToken* stop);

  const ResnikModel& model_;
  // By term id: bit i set when the pass's term i has the term among its
  // informative ancestors; all zero between calls.
  std::vector<std::uint64_t> holders_;
  // One row of the pass's width for each held term, in held-term order.
  std::vector<double> table_;
  // Per held term: its best R in the profile so far (the backward side).
  std::vector<double> held_best_;
  std::vector<double> scores_;  // per set: the forward sum, then the score
};

}  // namespace velmora
