// TermSetIndex's methods that forward to the pure-Python part of the
// package, and read_phenopackets.  The core imports none of it: the package
// hands its functions over once, at import (install_helpers), and each
// method calls the one of its name.
#include "lib/index_dir.hpp"

#include "binding/errors.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velmora::py {
namespace {

// {name: callable}, as the package installed it; kept for the process.
PyObject* g_helpers = nullptr;

// The str `name`, made once per process and kept (never released), or
// nullptr with the exception set.  Looking an attribute up by a fresh str on
// every call would take a new slot of CPython's type attribute cache, keyed
// by the name's address, whenever the allocator hands out a new address (a
// sanitizer's always does): bounded, but memory that grows call by call.
PyObject* kept_name(const char* name) {
  static std::vector<std::pair<std::string, PyObject*>> names;
  for (const auto& [text, object] : names) {
    if (text == name) return object;
  }
  PyObject* object = PyUnicode_InternFromString(name);
  if (object != nullptr) names.emplace_back(name, object);
  return object;
}

// The installed helper `function`, or a null Ref with the exception set: an
// ImportError when the package has not installed it (only the compiled core
// was imported).
Ref helper_function(const char* function) {
  PyObject* name = kept_name(function);
  if (name == nullptr) return Ref();
  PyObject* found = g_helpers == nullptr
                       ? nullptr
                       : PyDict_GetItemWithError(g_helpers, name);
  if (found == nullptr) {
    if (PyErr_Occurred()) return Ref();
    PyErr_Format(PyExc_ImportError,
                 "%s() is in the velmora package: import velmora, not only "
                 "its compiled core", function);
    return Ref();
  }
  return Ref::borrow(found);
}

// helper function(first, *rest) as a new reference, or nullptr with the
// exception set.
PyObject* call(const char* function, PyObject* first, PyObject* rest,
               PyObject* kwargs) {
  Ref callable = helper_function(function);
  if (!callable) return nullptr;
  const Py_ssize_t count = rest == nullptr ? 0 : PyTuple_GET_SIZE(rest);
  Ref args = Ref::steal(PyTuple_New(count + 1));
  if (!args) return nullptr;
  PyTuple_SET_ITEM(args.get(), 0, Ref::borrow(first).release());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyTuple_SET_ITEM(args.get(), i + 1,
                     Ref::borrow(PyTuple_GET_ITEM(rest, i)).release());
  }
  return PyObject_Call(callable.get(), args.get(), kwargs);
}

PyObject* call_one(const char* function, PyObject* self, PyObject* arg) {
  Ref rest = Ref::steal(PyTuple_Pack(1, arg));
  if (!rest) return nullptr;
  return call(function, self, rest.get(), nullptr);
}

}  // namespace

PyObject* install_helpers(PyObject*, PyObject* helpers) {
  if (!PyDict_Check(helpers)) {
    PyErr_Format(PyExc_TypeError, "helpers must be a dict, not %.200s",
                 Py_TYPE(helpers)->tp_name);
    return nullptr;
  }
  PyObject* copy = PyDict_Copy(helpers);
  if (copy == nullptr) return nullptr;
  Py_XSETREF(g_helpers, copy);
  Py_RETURN_NONE;
}

PyObject* index_from_dir(PyObject* type, PyObject* directory) {
  return call_one("from_dir", type, directory);
}

PyObject* index_name(PyObject* self, PyObject* set_id) {
  return call_one("name", self, set_id);
}

PyObject* index_term_name(PyObject* self, PyObject* term) {
  return call_one("term_name", self, term);
}

PyObject* index_ontology(PyObject* self, PyObject*) {
  return call("ontology", self, nullptr, nullptr);
}

PyObject* index_prepare(PyObject* type, PyObject* args, PyObject* kwargs) {
  return call("prepare", type, args, kwargs);
}

PyObject* index_set_terms_public(PyObject* self, PyObject* args,
                                 PyObject* kwargs) {
  return call("set_terms", self, args, kwargs);
}

PyObject* index_sets_with(PyObject* self, PyObject* term) {
  Ref rest = Ref::steal(PyTuple_Pack(1, term));
  if (!rest) return nullptr;
  return call("sets_with", self, rest.get(), nullptr);
}

PyObject* index_enriched_terms(PyObject* self, PyObject* args,
                               PyObject* kwargs) {
  return call("enriched_terms", self, args, kwargs);
}

PyObject* index_enriched_sets(PyObject* self, PyObject* args,
                              PyObject* kwargs) {
  return call("enriched_sets", self, args, kwargs);
}

PyObject* index_normalize(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call("normalize", self, args, kwargs);
}

PyObject* index_explain(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call("explain", self, args, kwargs);
}

Ref dir_repr(PyObject* self, PyObject* dir) {
  if (dir == nullptr || dir == Py_None) return Ref();
  return check(call("index_repr", self, nullptr, nullptr));
}

PyObject* read_phenopackets(PyObject*, PyObject* args, PyObject* kwargs) {
  Ref reader = helper_function("read_phenopackets");
  if (!reader) return nullptr;
  return PyObject_Call(reader.get(), args, kwargs);
}

Ref normalized_term(PyObject* self, PyObject* term) {
  Ref found = Ref::steal(call_one("resolve_term", self, term));
  if (!found) {
    // Only the compiled module is installed: ids are read as written.
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw PyErrorSet{};
    PyErr_Clear();
    return Ref();
  }
  if (found.get() == Py_None) return Ref();
  return found;
}

void set_unknown_term(PyObject* self, PyObject* term, Py_ssize_t position,
                      PyObject* profile_id, bool excluded) {
  Ref where = Ref::steal(position < 0 ? Ref::borrow(Py_None).release()
                                      : PyLong_FromSsize_t(position));
  if (!where) return;
  Ref args = Ref::steal(PyTuple_Pack(4, term, where.get(),
                                     profile_id ? profile_id : Py_None,
                                     excluded ? Py_True : Py_False));
  if (!args) return;
  // The helper builds the KeyError; calling it raises nothing else.
  Ref error = Ref::steal(call("unknown_term", self, args.get(), nullptr));
  if (error) {
    PyErr_SetObject(PyExc_KeyError, error.get());
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) return;
  // Only the compiled module is installed: the term and the profile alone.
  PyErr_Clear();
  if (position < 0) {
    PyErr_SetObject(PyExc_KeyError, term);
  } else if (profile_id != nullptr) {
    PyErr_Format(PyExc_KeyError, "%R in the %sprofile at position %zd (%R)",
                 term, excluded ? "excluded terms of the " : "", position,
                 profile_id);
  } else {
    PyErr_Format(PyExc_KeyError, "%R in the %sprofile at position %zd", term,
                 excluded ? "excluded terms of the " : "", position);
  }
}

}  // namespace velmora::py
