// An association file and a closure file loaded once, to rank many profiles
// against every set of the association file.
//
// A MeasureChoice (batch/measure_choice.hpp, which gives every formula) says
// how a set is scored.  score_all() scores every set against one profile;
// rank() and rank_many() order those scores.  Jaccard is computed exactly
// as run() computes it for the "set1" set, so the two agree bit for bit;
// simgic and the term-pair measures (batch/term_pair_rank.hpp) take the
// information content counted over the index's sets, or over those whose id
// starts with the choice's ic_source.  Everything is in dense TermIds: per set
// its own terms and its expansion, per closure key its row, each as one
// array of ids with an offset per entry.  The index is immutable after
// loading (the information content of a source is counted once, on its
// first use) and may be read by any number of threads at once.
#pragma once

#include "batch/batch_files.hpp"
#include "batch/likelihood_ratio.hpp"
#include "batch/measure_choice.hpp"
#include "batch/term_pair_rank.hpp"
#include "structs/term_set_pairwise_similarity.hpp"
#include "utils/stop_token.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// One ranked set: its slot (position in the association file) and score.
struct ScoredSet {
  double score;
  std::uint32_t set;
};

class TermSetIndex {
 public:
  // Reads both files as run() does, with the same faults in the same order
  // (a term of any set without a closure row included), and expands every
  // set.  With a `stop` token, loading ends with Cancelled soon after a stop.
  // A `frequency_file` (see read_frequencies) gives the sets' frequencies;
  // without one, every frequency is unknown.
  static std::shared_ptr<const TermSetIndex> load(
      std::string_view association_file, std::string_view closure_file,
      const StopToken* stop = nullptr, std::string_view frequency_file = {});

  // The loaded data as bytes (no file path among them), and an index
  // rebuilt from them: InvalidInput, saying why, for bytes that are not
  // what to_bytes() of this version makes, or that break what the rankers
  // assume of loaded files (a set with no terms, a repeated term, ...).
  // The expansions are recomputed, so a rebuilt index ranks exactly as its
  // source does.
  std::string to_bytes() const;
  static std::shared_ptr<const TermSetIndex> from_bytes(std::string_view bytes);

  std::size_t size() const noexcept { return files_.sets.size(); }  // sets
  std::size_t term_count() const noexcept { return files_.closure.size(); }
  std::string_view set_id(std::size_t set) const {
    return files_.texts.text(files_.sets.key(set));
  }
  std::span<const TermId> set_terms(std::size_t set) const {
    return files_.sets.values(set);
  }
  std::span<const TermId> set_expansion(std::size_t set) const;
  // The frequency of each of set_terms(set), NaN where unknown; empty when
  // the index holds no frequencies.
  std::span<const double> set_frequencies(std::size_t set) const;
  bool has_frequencies() const noexcept {
    return !files_.frequencies.empty();
  }
  // The closure row of `term`; empty when it is not a key of the closure.
  std::span<const TermId> closure_row(TermId term) const;
  std::string_view term_text(TermId term) const {
    return files_.texts.text(term);
  }
  const TermTexts& texts() const noexcept { return files_.texts; }
  // The id of a key of the closure file, or kNoTerm.
  TermId find_term(std::string_view text) const;
  // The keys of the closure file, in the order they first appear.
  std::span<const TermId> terms() const noexcept {
    return files_.closure.keys();
  }
  // The number of distinct terms in the expansion of `profile` (ids from
  // find_term), as rank() expands it.
  std::size_t expansion_size(std::span<const TermId> profile) const;

  // The number of sets whose expansion holds `term` (a TermId of the
  // closure), the count its information content is made of.
  std::size_t sets_holding(TermId term) const {
    return posting_offsets_[term + 1] - posting_offsets_[term];
  }
  // |E(profile) ∩ E(s)| for every set s, indexed by set (file order): the
  // shared terms a hypergeometric test of the profile against s counts.
  std::vector<std::uint32_t> shared_counts(
      std::span<const TermId> profile, const StopToken* stop = nullptr) const;

  // The number of sets whose id starts with `prefix`.
  std::size_t count_sets_with_prefix(std::string_view prefix) const;

  // Per-thread working memory of score_all() and rank().
  class Ranker {
   public:
    explicit Ranker(const TermSetIndex& index);

   private:
    friend class TermSetIndex;
    ClosureExpander expander_;
    std::vector<std::uint8_t> in_profile_;  // by TermId
    std::vector<std::uint32_t> shared_;     // by position
    std::vector<double> shared_weight_;     // by position
    std::vector<double> scores_;            // by set
    std::vector<ScoredSet> scored_;         // by position, then by rank
    std::vector<ScoredSet> sorting_;        // radix sort scratch
    std::unique_ptr<TermPairScorer> pairs_;  // for the model last used
    std::vector<TermId> distinct_;           // the profile without repeats
    std::vector<TermId> distinct_excluded_;  // the excluded terms, likewise
    // The likelihood ratio's: per set, the log10 of the term's ratio where
    // lr_stamp_ equals lr_now_ (the set explains the term).
    std::vector<double> lr_ratio_;
    std::vector<std::uint32_t> lr_stamp_;
    std::uint32_t lr_now_ = 0;
  };

  // The score of every set against `profile` (ids from find_term; repeats
  // count once) by `choice`, indexed by set (file order, as set_id()).  The
  // view is valid until the next use of `ranker`.  An empty profile scores
  // 0.0 with every set by the set-level measures, NaN by the term-pair
  // ones.  The term-pair sums take the profile's terms in the given order, a
  // set's own terms in the order of the association file.  A choice whose
  // ic_source matches no set id, or with a combination that does not fit
  // its measure, is a fault (bindings check both first).  With `stop`,
  // checked every few thousand sets of each pass, a long scoring (a profile
  // of thousands of terms against many sets) ends with Cancelled soon after
  // a stop; `ranker` stays usable.  When only the sets from `first_set` on
  // are wanted, the term-pair measures skip the others (which then hold 0);
  // the set-level ones score every set anyway.
  std::span<const double> score_all(std::span<const TermId> profile,
                                    const MeasureChoice& choice, Ranker& ranker,
                                    const StopToken* stop = nullptr,
                                    std::size_t first_set = 0) const;
  // The same with the terms the profile is known not to have; only the
  // likelihood ratio uses them (the other measures score `profile` alone).
  std::span<const double> score_all(std::span<const TermId> profile,
                                    std::span<const TermId> excluded,
                                    const MeasureChoice& choice, Ranker& ranker,
                                    const StopToken* stop = nullptr,
                                    std::size_t first_set = 0) const;

  // The likelihood ratio of each distinct observed term of `profile`, then
  // of each distinct excluded one, against `set`, as score_all() sums them.
  std::vector<LrTerm> explain_likelihood_ratio(
      std::span<const TermId> profile, std::span<const TermId> excluded,
      std::size_t set, const MeasureChoice& choice) const;

  // The likelihood ratio of the one-term profile {term} against sets
  // first .. last - 1 alone, into out[set - first]: what score_all() gives
  // those sets, bit for bit, without the logs of the others.  For tables of
  // single-term scores (calibration).
  void score_lr_term(TermId term, const MeasureChoice& choice, Ranker& ranker,
                     std::size_t first, std::size_t last,
                     std::span<double> out) const;

  // Every set (or the best `top`; none for 0) scored by score_all(), best
  // first, equal scores by set id in ascending byte order, NaN before all.
  std::vector<ScoredSet> rank(std::span<const TermId> profile,
                              std::size_t top, Ranker& ranker,
                              const MeasureChoice& choice = {},
                              const StopToken* stop = nullptr,
                              std::span<const TermId> excluded = {}) const;

  // rank() for each profile on `threads` threads; false (and `out` cleared)
  // when `poll` asked to stop, see run_workers: each worker's ranking stops
  // then too, not only between profiles.
  bool rank_many(std::span<const std::vector<TermId>> profiles,
                 std::size_t top, unsigned threads,
                 std::vector<std::vector<ScoredSet>>& out,
                 const std::function<bool()>& poll = {},
                 const MeasureChoice& choice = {},
                 std::span<const std::vector<TermId>> excluded = {}) const;

  // The information content and ancestor lists of the sets whose id starts
  // with `ic_source` (every set for ""), built on the first call for that
  // source (by one thread; others wait).  Its sets are numbered in file
  // order; its expansion rows are in set id order (position order).
  const TermPairModel& term_pair_model(std::string_view ic_source) const;
  // The likelihood ratio's tables for sets counted by `ic_source`, terms
  // without a known frequency taken as `unknown_frequency`; built on first
  // use, as term_pair_model().
  const LrTables& lr_tables(std::string_view ic_source,
                            double unknown_frequency) const;

  // The records run() would give for `profile` as "set1", in file order.
  // `self` is this index, which the records keep alive.
  static std::vector<TermSetPairwiseSimilarity> records(
      const std::shared_ptr<const TermSetIndex>& self,
      std::span<const TermId> profile);

  explicit TermSetIndex(BatchFiles files, const StopToken* stop);

 private:
  void build_postings();
  // score_all() for one kind of measure.
  std::span<const double> score_jaccard(std::span<const TermId> profile,
                                        Ranker& ranker,
                                        const StopToken* stop) const;
  std::span<const double> score_simgic(std::span<const TermId> profile,
                                       const TermPairModel& model,
                                       Ranker& ranker,
                                       const StopToken* stop) const;
  std::span<const double> score_term_pairs(std::span<const TermId> profile,
                                           const MeasureChoice& choice,
                                           const TermPairModel& model,
                                           Ranker& ranker,
                                           const StopToken* stop,
                                           std::size_t first_set) const;
  std::span<const double> score_likelihood_ratio(
      std::span<const TermId> profile, std::span<const TermId> excluded,
      const MeasureChoice& choice, Ranker& ranker,
      const StopToken* stop) const;
  // Sizes the ranker's stamps, and clears them before `terms` more could
  // wrap them.
  void prepare_lr(Ranker& ranker, std::size_t terms) const;
  // Adds one term's log10 ratio to the score of every set in
  // first .. last - 1 (slots), the others left alone.
  void add_observed(TermId term, const LrTables& tables,
                    const TermPairModel& model, const LrSettings& settings,
                    Ranker& ranker, std::size_t first = 0,
                    std::size_t last = SIZE_MAX) const;
  void add_excluded(TermId term, const LrTables& tables,
                    const LrSettings& settings, Ranker& ranker) const;
  // Adds to every set's score its log10 ratio where its stamp is `now`,
  // `otherwise` elsewhere.
  void add_logs(std::uint32_t now, double otherwise, Ranker& ranker,
                std::size_t first = 0, std::size_t last = SIZE_MAX) const;
  // g(D, a) of every term a of `set`'s expansion, and whether a is one of
  // its own terms.
  using SetFrequencies =
      boost::unordered_flat_map<TermId, std::pair<double, bool>>;
  SetFrequencies set_frequencies_of(std::size_t set,
                                    double unknown_frequency) const;

  BatchFiles files_;
  // Expansions in set id order: entry p belongs to set by_id_[p].
  std::vector<std::uint32_t> by_id_;
  std::vector<std::uint32_t> position_;  // by set: its entry
  std::vector<std::size_t> expansion_offsets_;
  std::vector<TermId> expansions_;
  std::vector<std::uint32_t> expansion_sizes_;  // by entry, for ranking
  // Inverted expansions: per TermId, the positions of the sets whose
  // expansion holds it, so a profile visits only the sets it shares with.
  std::vector<std::size_t> posting_offsets_;
  std::vector<std::uint32_t> postings_;

  // By ic_source; an entry, once made, stays where it is.
  mutable std::mutex models_mutex_;
  mutable std::map<std::string, std::unique_ptr<const TermPairModel>,
                   std::less<>>
      models_;
  mutable std::mutex lr_mutex_;
  mutable std::map<std::pair<std::string, double>,
                   std::unique_ptr<const LrTables>>
      lr_tables_;
};

}  // namespace velmora
