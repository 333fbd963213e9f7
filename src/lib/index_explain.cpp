// TermSetIndex._explain: the term by term workings of one profile's score
// against chosen sets, for velmora._explain (which names, sums and
// shares them).
#include "lib/index_object.hpp"

#include "binding/convert.hpp"
#include "binding/measure_args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora::py {
namespace {

// Both branches hand back an owned reference, None included, so callers can release() the result
// straight into an "N" slot of Py_BuildValue.
Ref term_or_none(const TermSetIndex& index, TermId term) {
  return term == kNoTerm ? Ref::borrow(Py_None) : new_str(index.term_text(term));
}

// The sets by slot: ints below the index's size.
std::vector<std::size_t> to_slots(PyObject* slots, const TermSetIndex& index) {
  // PySequence_Fast returns a list or tuple as it is and copies other iterables into a new list;
  // the Ref keeps the borrowed items below alive.
  Ref sequence = check(PySequence_Fast(slots, "sets must be a sequence of ints"));
  std::vector<std::size_t> out;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    const Py_ssize_t slot =
        PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(sequence.get(), i));
    // -1 is both a possible value and the conversion's error mark, so only a pending exception
    // means failure. A real -1 goes on to the range check and becomes an IndexError; negative
    // slots do not count from the end.
    if (slot == -1 && PyErr_Occurred()) throw PyErrorSet{};
    if (slot < 0 || static_cast<std::size_t>(slot) >= index.size()) {
      PyErr_SetString(PyExc_IndexError, "set slot out of range");
      throw PyErrorSet{};
    }
    out.push_back(static_cast<std::size_t>(slot));
  }
  return out;
}

// (term, kind, category, via, ratio) per distinct observed, then excluded,
// term.
Ref lr_rows(const TermSetIndex& index, std::span<const TermId> observed,
            std::span<const TermId> excluded, std::size_t set,
            const MeasureChoice& how) {
  const std::vector<LrTerm> terms =
      index.explain_likelihood_ratio(observed, excluded, set, how);
  // The distinct terms in the order explain_likelihood_ratio() took them.
  std::vector<TermId> order;
  // Duplicates are dropped within each part only, because the search begins at `start`, where the
  // current part begins. Observed A, B, A and excluded C, A give A, B, C, A: a term in both parts
  // keeps a row for each.
  for (std::span<const TermId> part : {observed, excluded}) {
    const std::size_t start = order.size();
    for (TermId id : part) {
      if (std::find(order.begin() + static_cast<std::ptrdiff_t>(start),
                    order.end(), id) == order.end()) {
        order.push_back(id);
      }
    }
  }
  Ref rows = check(PyList_New(0));
  // order[i] names the term of terms[i], so the deduplication above must stay in step with
  // explain_likelihood_ratio(); otherwise ratios appear beside the wrong terms.
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // This relies on the declaration order of LrCategory: values before kExcluded count as
    // observed, kExcluded and later ones as excluded.
    const bool is_observed = terms[i].category < LrCategory::kExcluded;
    Ref row = check(Py_BuildValue(
        "(NsNNd)", new_str(index.term_text(order[i])).release(),
        is_observed ? "observed" : "excluded",
        new_str(category_name(terms[i].category)).release(),
        term_or_none(index, terms[i].via).release(), terms[i].ratio));
    if (PyList_Append(rows.get(), row.get()) < 0) throw PyErrorSet{};
  }
  return rows;
}

// (term, best set term, their common ancestor, similarity) per distinct
// profile term; the best is the first of the set's own terms (row order)
// with the largest similarity.
Ref term_pair_rows(const TermSetIndex& index, std::span<const TermId> profile,
                   std::size_t set, const MeasureChoice& how) {
  const TermPairModel& model = index.term_pair_model(how.ic_source);
  std::vector<TermId> distinct;
  for (TermId id : profile) {
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) {
      distinct.push_back(id);
    }
  }
  Ref rows = check(PyList_New(0));
  for (TermId term : distinct) {
    double best = -std::numeric_limits<double>::infinity();
    TermId match = kNoTerm;
    TermId common = kNoTerm;
    for (TermId own : index.set_terms(set)) {
      const auto [value, ancestor] = model.similarity_of(how.measure, term, own);
      // The strict comparison keeps the earlier term on a tie: 0.4, 0.7, 0.7 selects the second.
      // Starting from minus infinity lets a similarity of 0 still name a match.
      if (value > best) {
        best = value;
        match = own;
        common = ancestor;
      }
    }
    // For a set without terms, best is still minus infinity: the row then holds None for match and
    // ancestor, and the similarity is written as 0.0.
    Ref row = check(Py_BuildValue(
        "(NNNd)", new_str(index.term_text(term)).release(),
        term_or_none(index, match).release(),
        term_or_none(index, common).release(), best > 0.0 ? best : 0.0));
    if (PyList_Append(rows.get(), row.get()) < 0) throw PyErrorSet{};
  }
  return rows;
}

}  // namespace

PyObject* index_explain_rows(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"terms", "sets", "measure", "combine",
                                     "ic_source", "excluded", "lr_settings",
                                     nullptr};
    PyObject *terms = nullptr, *slots = nullptr, *measure = nullptr,
             *combine = nullptr, *ic_source = nullptr, *excluded_arg = nullptr,
             *lr_settings = nullptr;
    // Only terms and sets may be positional; arguments after the $ are keyword-only and stay
    // nullptr when omitted.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOOOO:_explain",
                                     const_cast<char**>(keywords), &terms,
                                     &slots, &measure, &combine, &ic_source,
                                     &excluded_arg, &lr_settings)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, lr_settings, index);
    if (how.measure == Measure::kJaccard || how.measure == Measure::kSimGic) {
      PyErr_SetString(PyExc_ValueError,
                      "explain covers measure 'lr' and the term-pair measures "
                      "(resnik, lin, jc, rel, phenomizer), not the set-level "
                      "ones");
      throw PyErrorSet{};
    }
    Ref keys;
    // profiles_argument() reads a sequence of profiles, so the single one is wrapped in a 1-tuple
    // and read back as profile[0].
    Ref one = check(PyTuple_Pack(1, terms));
    const std::vector<std::vector<TermId>> profile =
        profiles_argument(self, one.get(), nullptr, keys);
    const std::vector<TermId> excluded =
        excluded_argument(self, excluded_arg, nullptr, profile[0]);
    // Slots are checked before the scoring of the whole index, so a bad one fails early. Order and
    // repeats are kept, giving one output entry per requested slot.
    const std::vector<std::size_t> wanted = to_slots(slots, index);
    // Every set's score: the wanted ones' own, and for lr the sum over all
    // that the post-test probability divides by.
    std::vector<double> scores;
    double top = -std::numeric_limits<double>::infinity();
    double total = 0.0;
    interruptible([&](const StopToken& stop) {
      TermSetIndex::Ranker ranker(index);
      const auto all = index.score_all(profile[0], excluded, how, ranker, &stop);
      // The scores are copied out because the ranker lives only until this lambda ends, while they
      // are read afterwards.
      scores.assign(all.begin(), all.end());
    });
    const bool lr = how.measure == Measure::kLikelihoodRatio;
    // Scores are treated as base-10 logarithms. Subtracting the largest first keeps finite scores
    // from overflowing pow(), as each exponent is at most 0, and makes the total at least 1.
    // Scores 3, 2, 2 add 1 + 0.1 + 0.1 = 1.2, so the first set's probability is 1 / 1.2, about
    // 0.83. The maximum needs its own pass, since it must be final before the sum starts.
    if (lr) {
      for (double score : scores) top = std::max(top, score);
      for (double score : scores) total += std::pow(10.0, score - top);
    }
    Ref out = check(PyList_New(0));
    for (std::size_t set : wanted) {
      Ref rows = lr ? lr_rows(index, profile[0], excluded, set, how)
                    : term_pair_rows(index, profile[0], set, how);
      // Each entry is (score, post-test probability, rows); the probability is None for the
      // term-pair measures, whose scores are not summed here.
      Ref entry = check(Py_BuildValue(
          "(dNN)", scores[set],
          lr ? check(PyFloat_FromDouble(std::pow(10.0, scores[set] - top) / total))
                   .release()
             : Ref::borrow(Py_None).release(),
          rows.release()));
      if (PyList_Append(out.get(), entry.get()) < 0) throw PyErrorSet{};
    }
    return out.release();
  });
}

}  // namespace velmora::py
