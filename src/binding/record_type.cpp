/*
 * Defines the Python class that wraps one TermSetPairwiseSimilarity inside the Python object
 * itself. Every instance is made by new_record_object, which creates the type on first use,
 * allocates the object and moves the record in; record_dealloc destroys it again. The getters read
 * the record and build new Python objects, with guarded turning C++ exceptions into Python ones.
 * All of this touches Python objects and the shared type pointer, so it needs the interpreter
 * lock.
 */
#include "binding/record_type.hpp"

#include "binding/convert.hpp"
#include "binding/errors.hpp"

#include <new>
#include <utility>

namespace velmora::py {
namespace {

// The object header must come first, since the casts between PyObject* and RecordObject* rely on
// it. The record is a C++ object in memory Python allocates, so its constructor and destructor are
// run by hand.
struct RecordObject {
  PyObject_HEAD
  TermSetPairwiseSimilarity record;
};

const TermSetPairwiseSimilarity& record_of(PyObject* self) {
  return reinterpret_cast<RecordObject*>(self)->record;
}

// PySet_Add takes its own reference, so `text` can let go of its own after each round. A throw
// part-way releases the set with what it holds.
Ref new_term_set(const TermSetPairwiseSimilarity& record,
                 const TermSetView& view) {
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set) raise_binding_fault("failed to build a result set");
  for (TermId id : view.members()) {
    Ref text = new_str(record.term_text(id));
    if (PySet_Add(set.get(), text.get()) < 0) {
      raise_binding_fault("failed to build a result set");
    }
  }
  return set;
}

// Unlike the set, the list keeps the order of `ids` and any repeats.
Ref new_term_list(const TermSetPairwiseSimilarity& record,
                  std::span<const TermId> ids) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) raise_binding_fault("failed to build a result list");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // PyList_SET_ITEM takes over the reference, hence release(). If new_str throws midway, the
    // slots not yet filled are null, which list deallocation accepts.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    new_str(record.term_text(ids[i])).release());
  }
  return list;
}

// Reaches new_record_object directly and so bypasses the tp_new slot, which refuses every call.
PyObject* record_new(PyObject*, PyObject*) {
  return guarded(
      [] { return new_record_object(TermSetPairwiseSimilarity::new_()).release(); });
}

PyObject* get_set_id(PyObject* self, PyObject*) {
  return guarded([&] { return new_str(record_of(self).set_id()).release(); });
}

// Each call builds a fresh set, so a caller that changes it does not alter the record.
PyObject* get_subject_termset(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto& record = record_of(self);
    return new_term_set(record, record.subject_termset()).release();
  });
}

PyObject* get_object_termset(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto& record = record_of(self);
    return new_term_set(record, record.object_termset()).release();
  });
}

PyObject* get_subject_best_matches(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto& record = record_of(self);
    return new_term_list(record, record.subject_best_matches()).release();
  });
}

PyObject* get_object_best_matches(PyObject* self, PyObject*) {
  return guarded([&] {
    const auto& record = record_of(self);
    return new_term_list(record, record.object_best_matches()).release();
  });
}

PyObject* get_average_score(PyObject* self, PyObject*) {
  return guarded(
      [&] { return new_float(record_of(self).average_score).release(); });
}

PyObject* get_best_score(PyObject* self, PyObject*) {
  return guarded([&] { return new_float(record_of(self).best_score).release(); });
}

PyObject* get_metric(PyObject* self, PyObject*) {
  return guarded([&] { return new_str(record_of(self).metric()).release(); });
}

// Without this slot the type would inherit object's tp_new, which would hand out instances whose
// record was never constructed, and record_dealloc would then run a destructor on them.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

// The order matters: the type is read while `self` still exists, the record is destroyed before
// its memory is freed, and the type's reference is dropped last because tp_free is read from it.
void record_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<RecordObject*>(self)->record.~TermSetPairwiseSimilarity();
  type->tp_free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// Python parses text of the form "name($self)\n--\n\n" as the method's signature, so these strings
// supply __text_signature__ and no further documentation. The null row ends the table.
PyMethodDef g_methods[] = {
    {"new", record_new, METH_NOARGS | METH_STATIC, "new()\n--\n\n"},
    {"get_set_id", get_set_id, METH_NOARGS, "get_set_id($self)\n--\n\n"},
    {"get_subject_termset", get_subject_termset, METH_NOARGS,
     "get_subject_termset($self)\n--\n\n"},
    {"get_object_termset", get_object_termset, METH_NOARGS,
     "get_object_termset($self)\n--\n\n"},
    {"get_subject_best_matches", get_subject_best_matches, METH_NOARGS,
     "get_subject_best_matches($self)\n--\n\n"},
    {"get_object_best_matches", get_object_best_matches, METH_NOARGS,
     "get_object_best_matches($self)\n--\n\n"},
    {"get_average_score", get_average_score, METH_NOARGS,
     "get_average_score($self)\n--\n\n"},
    {"get_best_score", get_best_score, METH_NOARGS,
     "get_best_score($self)\n--\n\n"},
    {"get_metric", get_metric, METH_NOARGS, "get_metric($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_methods, g_methods},
    {0, nullptr},
};

// The part before the last dot becomes __module__, here "builtins". Leaving out
// Py_TPFLAGS_BASETYPE forbids subclassing, and the immutable flag forbids setting attributes on
// the class. The size covers the embedded record as well as the header.
PyType_Spec g_spec = {
    "builtins.TermSetPairwiseSimilarity",
    static_cast<int>(sizeof(RecordObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

// Created on first need, kept for the life of the process.
PyTypeObject* g_type = nullptr;

// Returns a borrowed pointer; g_type keeps the one reference from PyType_FromSpec. A failed
// creation leaves g_type null, so the next call tries again.
PyTypeObject* record_type() {
  if (g_type == nullptr) {
    PyObject* type = PyType_FromSpec(&g_spec);
    if (type == nullptr) {
      raise_binding_fault(
          "failed to create the TermSetPairwiseSimilarity type");
    }
    g_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return g_type;
}

}  // namespace

// The record is moved from only after the allocation has succeeded, so a failure there leaves the
// caller's record intact.
Ref new_record_object(TermSetPairwiseSimilarity&& record) {
  PyTypeObject* type = record_type();
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) {
    raise_binding_fault("failed to build a TermSetPairwiseSimilarity instance");
  }
  // tp_alloc only zeroes the memory, so the record is constructed in place. This must come before
  // a Ref owns the object, because releasing it runs the record's destructor.
  new (&reinterpret_cast<RecordObject*>(obj)->record)
      TermSetPairwiseSimilarity(std::move(record));
  return Ref::steal(obj);
}

// Hands the header's template a maker that moves record i out, so afterwards the vector keeps its
// length but holds moved-from records.
Ref records_to_list(std::vector<TermSetPairwiseSimilarity>&& records) {
  return records_to_list(records.size(),
                         [&](std::size_t i) { return std::move(records[i]); });
}

}  // namespace velmora::py
