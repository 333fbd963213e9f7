// rank(..., candidates=) and rank_many(..., candidates=): a ranking of some
// sets only (a lab's candidate genes).  The index ranks every set as usual
// and the lists keep the candidates' entries, so a kept set's score, rank
// order, p-value and q-value are those of the whole ranking.
#include "lib/index_object.hpp"

#include <cstddef>

namespace velmora::py {

Ref to_candidates(PyObject* candidates) {
  if (candidates == nullptr || candidates == Py_None) return Ref();
  if (PyUnicode_Check(candidates)) {
    raise_type("candidates must be an iterable of set ids, not a %.200s",
               candidates);
  }
  Ref ids = Ref::steal(PyFrozenSet_New(candidates));
  if (!ids) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_type("candidates must be an iterable of set ids, not %.200s",
                 candidates);
    }
    throw PyErrorSet{};
  }
  Ref iterator = check(PyObject_GetIter(ids.get()));
  while (Ref id = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(id.get())) {
      raise_type("candidates must hold str set ids, not %.200s", id.get());
    }
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  return ids;
}

Ref keep_candidates(PyObject* ranked, PyObject* candidates, std::size_t limit) {
  const Py_ssize_t count = PyList_GET_SIZE(ranked);
  Ref kept = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (static_cast<std::size_t>(PyList_GET_SIZE(kept.get())) >= limit) break;
    PyObject* entry = PyList_GET_ITEM(ranked, i);
    const int held = PySet_Contains(candidates, PyTuple_GET_ITEM(entry, 0));
    if (held < 0) throw PyErrorSet{};
    if (held && PyList_Append(kept.get(), entry) < 0) throw PyErrorSet{};
  }
  return kept;
}

Ref keep_candidates_each(Ref lists, PyObject* candidates, std::size_t limit) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    Ref kept =
        keep_candidates(PyList_GET_ITEM(lists.get(), i), candidates, limit);
    if (PyList_SetItem(lists.get(), i, kept.release()) < 0) throw PyErrorSet{};
  }
  return lists;
}

}  // namespace velmora::py
