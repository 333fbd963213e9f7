// Score matrices: every profile against every set, and every set against
// every other set, written straight into a caller's buffer of doubles or
// floats, on native threads.
//
// A profile row holds one score per set, in set order (the order of the
// association file), each exactly the score rank() gives that set.  The
// all-by-all table is the condensed upper triangle: the pairs (i, j), i < j,
// row by row, the layout of scipy's squareform and linkage.  A set against a
// set takes the first set's own terms as the profile.  Rows may be computed
// in blocks: rows [first, last) fill the part of the condensed vector from
// condensed_offset(n, first) to condensed_offset(n, last), so consecutive
// blocks concatenate into the whole.
#pragma once

#include "batch/term_set_index.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// The number of pairs (i, j), i < j < n, with i below `row`.
constexpr std::size_t condensed_offset(std::size_t n, std::size_t row) {
  return row * n - row * (row + 1) / 2;
}

// Where the output goes: `data` holds doubles, or floats when `single`.
struct MatrixOut {
  void* data;
  bool single;
};

// Row i of the output is the scores of profiles[i] (with excluded[i], when
// `excluded` is not empty) against every set.  False when `poll` asked to
// stop (the output is then partly written).
bool score_matrix(const TermSetIndex& index,
                  std::span<const std::vector<TermId>> profiles,
                  const MeasureChoice& choice, unsigned threads, MatrixOut out,
                  const std::function<bool()>& poll = {},
                  std::span<const std::vector<TermId>> excluded = {});

// Whether score(a, b) == score(b, a) up to the order of a sum, so that
// all-by-all may compute each unordered pair once.
bool is_symmetric(const MeasureChoice& choice) noexcept;

// Rows [first, last) of the condensed all-by-all table of a symmetric
// measure: condensed_offset(n, last) - condensed_offset(n, first) entries.
bool pairwise_matrix(const TermSetIndex& index, const MeasureChoice& choice,
                     std::size_t first, std::size_t last, unsigned threads,
                     MatrixOut out, const std::function<bool()>& poll = {});

}  // namespace velmora
