// The TermSetIndex object and the argument helpers its methods share
// (lib/index_type.cpp: loading and ranking; lib/index_calibration.cpp:
// null distributions and p-values).
#pragma once

#include "batch/measure_choice.hpp"
#include "batch/null_model.hpp"
#include "batch/term_set_index.hpp"
#include "binding/errors.hpp"
#include "binding/interruptible.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::py {

struct IndexObject {
  PyObject_HEAD
  std::shared_ptr<const TermSetIndex> index;
  PyObject* set_ids;  // tuple of str, in file order
  // What velmora._index_dir keeps of the directory the index came from
  // (names, retired ids, versions), or nullptr; set once, by _attach.
  PyObject* dir;
  // At most one per measure; replaced whole, never changed in place, so a
  // method may hold one without the lock.
  std::vector<std::shared_ptr<const NullModel>> calibrations;
};

inline IndexObject* as_index(PyObject* self) {
  return reinterpret_cast<IndexObject*>(self);
}

// --- running native work without the interpreter lock ----------------------

// without_lock(work) (binding/interruptible.hpp), and after each poll's
// signal check `between()`, run with the lock held, which returns false
// once it raised: then `work` must stop too.
template <typename Work, typename Between>
void without_lock(Work&& work, Between&& between) {
  without_lock([&](const std::function<bool()>& poll) {
    return work(std::function<bool()>([&poll, &between] {
      if (poll()) return true;
      // poll() has given the lock back: take it for `between` alone.
      PyGILState_STATE held = PyGILState_Ensure();
      const bool raised = !between();
      PyGILState_Release(held);
      return raised;
    }));
  });
}

// --- arguments ---------------------------------------------------------------

[[noreturn]] void raise_type(const char* format, PyObject* obj);
// An int argument or None (`fallback`); an int below `least` is a
// ValueError, one too large for a long long counts as `most`.
long long to_count(PyObject* obj, const char* name, long long least,
                   const char* rule, long long fallback, long long most);
std::size_t to_top(PyObject* top);  // SIZE_MAX for all
unsigned to_threads(PyObject* threads);
// rank_many's profiles= (with its on_unknown=) as ids; for a mapping, `keys`
// gets its keys (in iteration order) and the profiles are its values.
std::vector<std::vector<TermId>> profiles_argument(PyObject* self,
                                                   PyObject* profiles,
                                                   PyObject* on_unknown,
                                                   Ref& keys);

// One profile's terms as ids; an unknown term raises KeyError as rank() does.
std::vector<TermId> profile_argument(PyObject* self, PyObject* terms);

// --- candidates= (lib/index_candidates.cpp) ----------------------------------

// The set ids of `candidates=` as a frozenset, or a null Ref for None.
Ref to_candidates(PyObject* candidates);
// The entries of the ranking `ranked` (tuples that start with a set id)
// whose set is a candidate, at most `limit`, in their order.
Ref keep_candidates(PyObject* ranked, PyObject* candidates, std::size_t limit);
// keep_candidates() for each ranking of a list of them, in place.
Ref keep_candidates_each(Ref lists, PyObject* candidates, std::size_t limit);

// --- the sets' terms, for enrichment and the ontology (lib/index_terms.cpp) ---

PyObject* index_set_terms(PyObject* self, PyObject*);
PyObject* index_term_counts(PyObject* self, PyObject*);
PyObject* index_shared_counts(PyObject* self, PyObject* terms);
PyObject* index_expand(PyObject* self, PyObject* terms);
PyObject* index_set_pvalues(PyObject* self, PyObject* terms);
extern const char* const kSetTermsDoc;
extern const char* const kTermCountsDoc;
extern const char* const kSharedCountsDoc;
extern const char* const kExpandDoc;
extern const char* const kSetPvaluesDoc;

// rank()'s excluded= (None: none): ids read as the observed `profile`'s,
// a term of both a ValueError naming it.
std::vector<TermId> excluded_argument(PyObject* self, PyObject* excluded,
                                      PyObject* on_unknown,
                                      std::span<const TermId> observed);
// rank_many()'s excluded=: None (empty: none), one profile's excluded terms
// per profile in their order, or, when `keys` came from a mapping of
// profiles, a mapping by the same profile ids (a missing id: none).
std::vector<std::vector<TermId>> excluded_arguments(
    PyObject* self, PyObject* excluded, PyObject* on_unknown, const Ref& keys,
    std::span<const std::vector<TermId>> profiles);

// --- p-values (lib/index_calibration.cpp) --------------------------------------

// The calibration `pvalues=True` ranks by: a ValueError naming the
// calibrated measures when there is none for `measure`.
std::shared_ptr<const NullModel> calibration_for(PyObject* self,
                                                 const MeasureChoice& choice);
// [(set_id, score, p_value, q_value), ...] for every profile, by p-value.
Ref ranked_by_pvalue(PyObject* self, const NullModel& model,
                     const MeasureChoice& choice,
                     std::span<const std::vector<TermId>> profiles,
                     std::size_t top, unsigned threads);

// --- rows of text (lib/index_rows.cpp) ------------------------------------------

PyObject* index_ranked_rows(PyObject* self, PyObject* args, PyObject* kwargs);
// _explain(terms, sets, *, measure, ...) (lib/index_explain.cpp).
PyObject* index_explain_rows(PyObject* self, PyObject* args, PyObject* kwargs);
extern const char* const kRankedRowsDoc;

PyObject* index_calibrate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* index_null_scores(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* index_calibrate_from(PyObject* self, PyObject* args,
                               PyObject* kwargs);
PyObject* index_calibration(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* index_add_calibration(PyObject* self, PyObject* data);
PyObject* index_merge_calibrations(PyObject* self, PyObject* parts);
PyObject* index_calibrations(PyObject* self, PyObject*);
// The calibrations as a tuple of bytes, for pickling.
PyObject* index_calibrations_state(PyObject* self);

extern const char* const kCalibrateDoc;
extern const char* const kNullScoresDoc;
extern const char* const kCalibrateFromDoc;
extern const char* const kCalibrationDoc;
extern const char* const kAddCalibrationDoc;
extern const char* const kMergeCalibrationsDoc;
extern const char* const kCalibrationsDoc;

}  // namespace velmora::py
