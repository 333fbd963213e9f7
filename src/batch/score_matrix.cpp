#include "batch/score_matrix.hpp"

#include "batch/workers.hpp"
#include "similarity/jaccard.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora {
namespace {

// Copies a row of doubles to the output at `at` (in entries), as doubles or
// rounded to floats.
void put_row(MatrixOut out, std::size_t at, std::span<const double> row) {
  if (out.single) {
    float* to = static_cast<float*>(out.data) + at;
    for (double score : row) *to++ = static_cast<float>(score);
  } else {
    std::copy(row.begin(), row.end(), static_cast<double*>(out.data) + at);
  }
}

// Per set (file order) its expansion's sets with a larger number: the
// inverted expansions, each list ascending, so that row i of the Jaccard
// triangle visits only the sets after i.
class LaterSets {
 public:
  explicit LaterSets(const TermSetIndex& index)
      : offsets_(index.texts().size() + 1, 0) {
    const std::size_t n = index.size();
    for (std::size_t set = 0; set < n; ++set) {
      for (TermId id : index.set_expansion(set)) ++offsets_[id + 1];
    }
    for (std::size_t id = 1; id < offsets_.size(); ++id) {
      offsets_[id] += offsets_[id - 1];
    }
    sets_.resize(offsets_.back());
    std::vector<std::size_t> cursor(offsets_.begin(), offsets_.end() - 1);
    for (std::uint32_t set = 0; set < n; ++set) {
      for (TermId id : index.set_expansion(set)) sets_[cursor[id]++] = set;
    }
  }
  // Adds `weight` to shared[j] for each set j > i whose expansion holds
  // `id`.
  template <typename Weight>
  void add_after(TermId id, std::size_t i, Weight weight,
                 Weight* shared) const {
    const std::uint32_t* const begin = sets_.data() + offsets_[id];
    for (const std::uint32_t* p = sets_.data() + offsets_[id + 1];
         p != begin && *(p - 1) > i;) {
      shared[*--p] += weight;
    }
  }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<std::uint32_t> sets_;
};

// Rows of the Jaccard triangle: per row one pass over the later sets that
// share a term, then the same counts and division as rank() makes.
bool jaccard_triangle(const TermSetIndex& index, std::size_t first,
                      std::size_t last, unsigned threads, MatrixOut out,
                      const std::function<bool()>& poll) {
  const LaterSets later(index);
  const std::size_t n = index.size();
  const std::size_t base = condensed_offset(n, first);
  struct Scratch {
    std::vector<std::uint32_t> shared;
    std::vector<double> row;
  };
  return for_each_index(
      first, last, threads, poll,
      [n] { return Scratch{std::vector<std::uint32_t>(n, 0), {}}; },
      [&](std::size_t i, Scratch& scratch, const StopToken&) {
        const std::span<const TermId> terms = index.set_expansion(i);
        std::uint32_t* const shared = scratch.shared.data();
        for (TermId id : terms) later.add_after(id, i, 1u, shared);
        scratch.row.resize(n - i - 1);
        for (std::size_t j = i + 1; j < n; ++j) {
          const std::uint64_t both = shared[j];
          shared[j] = 0;
          scratch.row[j - i - 1] = jaccard_from_counts(
              both, terms.size() + index.set_expansion(j).size() - both);
        }
        put_row(out, condensed_offset(n, i) - base, scratch.row);
      });
}

bool informative(double ic) {
  return ic > 0.0 && ic < std::numeric_limits<double>::infinity();
}

// Rows of the simGIC triangle: Jaccard's passes with each shared term
// weighing its information content, and the sums that rank() makes (terms
// of IC 0 or +inf weigh nothing, and are skipped).
bool simgic_triangle(const TermSetIndex& index, const MeasureChoice& choice,
                     std::size_t first, std::size_t last, unsigned threads,
                     MatrixOut out, const std::function<bool()>& poll) {
  const TermPairModel& model = index.term_pair_model(choice.ic_source);
  const LaterSets later(index);
  const std::size_t n = index.size();
  std::vector<double> weights(n, 0.0);
  for (std::size_t set = 0; set < n; ++set) {
    for (TermId id : index.set_expansion(set)) {
      const double ic = model.information_content(id);
      if (informative(ic)) weights[set] += ic;
    }
  }
  const std::size_t base = condensed_offset(n, first);
  struct Scratch {
    std::vector<double> shared;
    std::vector<double> row;
  };
  return for_each_index(
      first, last, threads, poll,
      [n] { return Scratch{std::vector<double>(n, 0.0), {}}; },
      [&](std::size_t i, Scratch& scratch, const StopToken&) {
        double* const shared = scratch.shared.data();
        for (TermId id : index.set_expansion(i)) {
          const double ic = model.information_content(id);
          if (informative(ic)) later.add_after(id, i, ic, shared);
        }
        scratch.row.resize(n - i - 1);
        for (std::size_t j = i + 1; j < n; ++j) {
          const double both = shared[j];
          shared[j] = 0.0;
          const double either = weights[j] + (weights[i] - both);
          scratch.row[j - i - 1] = either > 0.0 ? both / either : 0.0;
        }
        put_row(out, condensed_offset(n, i) - base, scratch.row);
      });
}

// Rows of the triangle of any measure: a set's own terms scored against
// the sets after it (a term-pair measure skips the others).
bool measure_triangle(const TermSetIndex& index, const MeasureChoice& choice,
                      std::size_t first, std::size_t last, unsigned threads,
                      MatrixOut out, const std::function<bool()>& poll) {
  const std::size_t n = index.size();
  const std::size_t base = condensed_offset(n, first);
  return for_each_index(
      first, last, threads, poll, [&] { return TermSetIndex::Ranker(index); },
      [&](std::size_t i, TermSetIndex::Ranker& ranker, const StopToken& stop) {
        put_row(out, condensed_offset(n, i) - base,
                index.score_all(index.set_terms(i), choice, ranker, &stop, i + 1)
                    .subspan(i + 1));
      });
}

}  // namespace

bool score_matrix(const TermSetIndex& index,
                  std::span<const std::vector<TermId>> profiles,
                  const MeasureChoice& choice, unsigned threads, MatrixOut out,
                  const std::function<bool()>& poll,
                  std::span<const std::vector<TermId>> excluded) {
  const std::size_t n = index.size();
  return for_each_index(
      0, profiles.size(), threads, poll,
      [&] { return TermSetIndex::Ranker(index); },
      [&](std::size_t i, TermSetIndex::Ranker& ranker, const StopToken& stop) {
        const std::span<const TermId> none;
        put_row(out, i * n,
                index.score_all(profiles[i],
                                excluded.empty() ? none : excluded[i], choice,
                                ranker, &stop));
      });
}

bool is_symmetric(const MeasureChoice& choice) noexcept {
  // Every measure but the likelihood ratio is: the set-level ones by their
  // formulas, the term-pair ones as sim(a, b) = sim(b, a) and every
  // combination treats the two sides alike.  The likelihood ratio and the
  // frequency-weighted combinations weigh by the set's frequencies.
  return choice.measure != Measure::kLikelihoodRatio &&
         !choice.frequency_weighted;
}

bool pairwise_matrix(const TermSetIndex& index, const MeasureChoice& choice,
                     std::size_t first, std::size_t last, unsigned threads,
                     MatrixOut out, const std::function<bool()>& poll) {
  if (choice.measure == Measure::kJaccard) {
    return jaccard_triangle(index, first, last, threads, out, poll);
  }
  if (choice.measure == Measure::kSimGic) {
    return simgic_triangle(index, choice, first, last, threads, out, poll);
  }
  return measure_triangle(index, choice, first, last, threads, out, poll);
}

}  // namespace velmora
