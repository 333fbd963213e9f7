// An association file and a closure file loaded once, to rank many profiles
// against every set of the association file.
//
// Two measures score a set.  Jaccard: the Jaccard similarity of the
// profile's expansion and the set's expansion, computed exactly as run()
// computes it for the "set1" set, so the two agree bit for bit.  Phenomizer:
// the best-match average of Resnik similarities of the profile's terms and
// the set's own terms (batch/resnik_rank.hpp), with information content
// counted over the index's sets.  Everything is in dense TermIds: per set its
// own terms and its expansion, per closure key its row, each as one array of
// ids with an offset per entry.  The index is immutable after loading (the
// Resnik model is built once, on the first phenomizer ranking) and may be
// read by any number of threads at once.
#pragma once

#include "batch/batch_files.hpp"
#include "batch/resnik_rank.hpp"
#include "structs/term_set_pairwise_similarity.hpp"
#include "utils/stop_token.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class Measure : std::uint8_t { kJaccard, kPhenomizer };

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
  static std::shared_ptr<const TermSetIndex> load(
      std::string_view association_file, std::string_view closure_file,
      const StopToken* stop = nullptr);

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
  // The closure row of `term`; empty when it is not a key of the closure.
  std::span<const TermId> closure_row(TermId term) const;
  std::string_view term_text(TermId term) const {
    return files_.texts.text(term);
  }
  const TermTexts& texts() const noexcept { return files_.texts; }
  // The id of a key of the closure file, or kNoTerm.
  TermId find_term(std::string_view text) const;

  // Per-thread working memory of rank().
  class Ranker {
   public:
    explicit Ranker(const TermSetIndex& index);

   private:
    friend class TermSetIndex;
    ClosureExpander expander_;
    std::vector<std::uint8_t> in_profile_;  // by TermId
    std::vector<std::uint32_t> shared_;     // by position
    std::vector<ScoredSet> scored_;         // by position, then by rank
    std::vector<ScoredSet> sorting_;        // radix sort scratch
    std::unique_ptr<ResnikScorer> resnik_;  // made on the first use
    std::vector<TermId> distinct_;          // the profile without repeats
  };

  // Every set (or the best `top`; none for 0) scored against `profile`
  // (ids from find_term; repeats count once), best first, equal scores by
  // set id in ascending byte order.  An empty profile scores 0.0 with every set by
  // Jaccard, NaN by Phenomizer (as calculate_phenomizer_score gives).  The
  // Phenomizer sums take the profile's terms in the given order, a set's
  // own terms in the order of the association file.
  std::vector<ScoredSet> rank(std::span<const TermId> profile,
                              std::size_t top, Ranker& ranker,
                              Measure measure = Measure::kJaccard) const;

  // The score rank() gives each set against `profile`, by set (file
  // order), into `by_set` (size() entries).
  void score_sets(std::span<const TermId> profile, Ranker& ranker,
                  Measure measure, std::span<double> by_set) const;

  // rank() for each profile on `threads` threads; false (and `out` cleared)
  // when `poll` asked to stop, see run_workers.
  bool rank_many(std::span<const std::vector<TermId>> profiles,
                 std::size_t top, unsigned threads,
                 std::vector<std::vector<ScoredSet>>& out,
                 const std::function<bool()>& poll = {},
                 Measure measure = Measure::kJaccard) const;

  // The information content and ancestor lists behind the Phenomizer
  // measure, built on the first call (by one thread; others wait).
  const ResnikModel& resnik_model() const;

  // The records run() would give for `profile` as "set1", in file order.
  // `self` is this index, which the records keep alive.
  static std::vector<TermSetPairwiseSimilarity> records(
      const std::shared_ptr<const TermSetIndex>& self,
      std::span<const TermId> profile);

  explicit TermSetIndex(BatchFiles files, const StopToken* stop);

 private:
  void build_postings();
  // Adds up, per position, the terms the profile's expansion shares with
  // that set's expansion (into ranker.shared_); the expansion's size.
  std::size_t count_shared(std::span<const TermId> profile,
                           Ranker& ranker) const;
  // The profile's Phenomizer scores, by set.
  std::span<const double> phenomizer_scores(std::span<const TermId> profile,
                                            Ranker& ranker) const;
  // rank() by one measure, the sets still named by position.
  std::vector<ScoredSet> rank_jaccard(std::span<const TermId> profile,
                                      std::size_t top, Ranker& ranker) const;
  std::vector<ScoredSet> rank_phenomizer(std::span<const TermId> profile,
                                         std::size_t top, Ranker& ranker) const;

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

  mutable std::once_flag resnik_once_;
  mutable std::unique_ptr<const ResnikModel> resnik_;
};

}  // namespace velmora
