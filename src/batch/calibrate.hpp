// Scoring random profiles against every set of an index, for the null
// distributions of NullModel, on native worker threads.
//
// Sample i of profile size k under seed s is always the same profile
// (draw_profile), so a calibration is a function of the index, the measure,
// the sizes, the sample count and the seed alone: neither the number of
// threads nor a split of the samples over processes changes a bit of it.
#pragma once

#include "batch/null_model.hpp"
#include "batch/term_set_index.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// One thread's scorer: the score of every set (by slot, file order) against
// a profile; the view is valid until the next call.
using SetScorer = std::function<std::span<const double>(std::span<const TermId>)>;
using ScorerFactory = std::function<SetScorer()>;
// One thread's scorer of the one-term profile {term} against sets
// first .. last - 1 alone, into out[set - first]: what its SetScorer gives
// those sets, without the work for the others.
using TermScorer = std::function<void(TermId term, std::size_t first,
                                      std::size_t last, std::span<double> out)>;
using TermScorerFactory = std::function<TermScorer()>;

// The distinct terms that some set holds as its own, by id: the pool that
// random profiles are drawn from.
std::vector<TermId> annotating_terms(const TermSetIndex& index);

// A hash of what the index holds (set ids, their terms, the closure rows, as
// texts), to tell the index a calibration was made for.  With
// `with_frequencies`, the sets' frequencies too (unknown ones alike, given
// or not): what lr and the weighted combinations score by besides.
std::uint64_t fingerprint(const TermSetIndex& index,
                          bool with_frequencies = false);

// The most memory calibrate() gives to the term table of an additive
// measure (see NullRun::additive): the sets are taken in blocks that fit.
// With a TermScorer a block costs little more than its own sets' share:
// on all HPO diseases 9 blocks of 128 MiB took 6 s of CPU, 3 of 512 MiB
// 9 s (the smaller table is written with fewer cache misses).
inline constexpr std::size_t kTermTableBytes = std::size_t{128} << 20;

struct NullRun {
  const TermSetIndex& index;
  ScorerFactory scorers;
  std::span<const TermId> pool;
  std::uint64_t seed;
  unsigned threads;
  std::function<bool()> poll;             // see run_workers
  std::atomic<std::uint64_t>* done = nullptr;  // samples scored, if wanted
  // Whether a profile of distinct terms scores, against every set, exactly
  // 0.0 + v(t1) + v(t2) + ... in profile order, v(t) being the score of the
  // profile {t} alone (the likelihood ratio without excluded terms).  Then
  // calibrate() scores each pool term once and each sample by adding up
  // table entries, which gives the same bits as scoring it.
  bool additive = false;
  std::size_t table_bytes = kTermTableBytes;
  // With an additive measure, scores a block's table (else `scorers` does,
  // scoring every set for each term).
  TermScorerFactory term_scorers = {};
};

// Scores samples first .. first + count - 1 of profile size `size`: sample
// first + i against set s lands at out[i * sample_stride + s * set_stride].
// False (out half written) when `poll` asked to stop.
bool null_scores(const NullRun& run, std::uint32_t size, std::uint64_t first,
                 std::uint64_t count, std::span<float> out,
                 std::size_t sample_stride, std::size_t set_stride);

// null_scores for every size into `model`, or the same scores by the term
// table when run.additive; false when stopped.
bool calibrate(const NullRun& run, NullModel& model);
// calibrate() for an additive measure: the sets in blocks whose table
// (pool x block doubles) fits run.table_bytes, each block's table built from
// one scoring of every pool term, then every set's samples summed from its
// table row, one size at a time, straight into `model` (no samples x sets
// buffer).
bool calibrate_additive(const NullRun& run, NullModel& model);

// `rows`: samples() rows of one float per set for size sizes()[z] (what
// null_scores gives with sample_stride = set count and set_stride = 1, the
// samples in order), added to `model` as size z.
void add_sample_rows(std::span<const float> rows, NullModel& model,
                     std::size_t z);

}  // namespace velmora
