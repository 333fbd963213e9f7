// Module entry: creates `velmora` once per process and registers the
// functions in a fixed order, which is also the order of `__all__`, and the
// TermSetIndex class, which `__all__` does not list.
#include "binding/errors.hpp"
#include "binding/measure_args.hpp"
#include "binding/names.hpp"
#include "binding/score_array.hpp"
#include "lib/functions.hpp"
#include "lib/index_dir.hpp"
#include "lib/index_type.hpp"

#include <atomic>

namespace velmora::py {
namespace {

#define VELMORA_ENTRY(name, doc) \
  {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(name)), \
   METH_FASTCALL | METH_KEYWORDS, doc}

PyMethodDef g_functions[] = {
    VELMORA_ENTRY(run, "run(input_file, closure_file)\n--\n\n"),
    VELMORA_ENTRY(jaccard_similarity, "jaccard_similarity(set1, set2)\n--\n\n"),
    VELMORA_ENTRY(mrca_and_score, "mrca_and_score(map)\n--\n\n"),
    VELMORA_ENTRY(get_intersection, "get_intersection(set1, set2)\n--\n\n"),
    VELMORA_ENTRY(semantic_jaccard_similarity,
                  "semantic_jaccard_similarity(closure_table, entity1, "
                  "entity2, predicates=...)\n--\n\n"),
    VELMORA_ENTRY(relationships_to_closure_table,
                  "relationships_to_closure_table(list_of_tuples)\n--\n\n"),
    VELMORA_ENTRY(phenomizer_score,
                  "phenomizer_score(map, entity1, entity2)\n--\n\n"),
    VELMORA_ENTRY(max_information_content,
                  "max_information_content(closure_table, entity1, entity2, "
                  "predicates=...)\n--\n\n"),
};

#undef VELMORA_ENTRY

// How the package's Python part hands its functions to the core (see
// python/velmora/__init__.py, which removes it again once called).
PyMethodDef g_install_helpers = {
    "_install_helpers", install_helpers, METH_O,
    "_install_helpers(helpers, /)\n--\n\n"
    "Keeps {name: function} for the index methods written in Python."};

// Beside the eight functions and, like TermSetIndex, not in __all__.
PyMethodDef g_read_phenopackets = {
    "read_phenopackets",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_phenopackets)),
    METH_VARARGS | METH_KEYWORDS,
    "read_phenopackets(paths, /, *, excluded=False)\n--\n\n"
    "{phenopacket id: observed term ids} of GA4GH Phenopacket v2 JSON files:\n"
    "a file, a directory of *.json files, or an iterable of either.  The\n"
    "observed phenotypicFeatures form a profile; with excluded=True the\n"
    "result is a pair (observed, excluded), the second {phenopacket id:\n"
    "excluded term ids}, as TermSetIndex.rank_many(observed,\n"
    "excluded=excluded) takes them.  A file that is not a phenopacket\n"
    "raises ValueError naming it.\n"
    "Needs the phenopackets package (pip install 'velmora[phenopackets]')."};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "velmora", "", 0, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

std::atomic<bool> g_initialised{false};

// Creates the function, lists its name in __all__ and binds it.
void register_function(PyObject* module, PyObject* module_name,
                       PyMethodDef* def) {
  Ref function = check(PyCFunction_NewEx(def, module, module_name));
  Ref name = check(PyObject_GetAttr(function.get(), name_dunder_name()));
  PyObject* all_name = name_dunder_all();
  if (all_name == nullptr) throw_error_set();
  Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
    PyErr_Clear();
    all = check(PyList_New(0));
    if (PyObject_SetAttr(module, all_name, all.get()) < 0) throw_error_set();
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "velmora.__all__ must be a list");
    throw_error_set();
  }
  if (PyList_Append(all.get(), name.get()) < 0) throw_error_set();
  if (PyObject_SetAttr(module, name.get(), function.get()) < 0) {
    throw_error_set();
  }
}

PyObject* initialise() {
  Ref module = Ref::steal(PyModule_Create2(&g_module, 1013));
  if (!module) throw_error_set();
  if (g_initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError,
                    "velmora may be initialised only once per interpreter "
                    "process");
    throw PyErrorSet{};
  }
  Ref module_name = check(PyModule_GetNameObject(module.get()));
  for (PyMethodDef& def : g_functions) {
    register_function(module.get(), module_name.get(), &def);
  }
  // The version of the package that built this module (pyproject.toml's).
  if (PyModule_AddStringConstant(module.get(), "__version__",
                                 VELMORA_VERSION) < 0) {
    throw_error_set();
  }
  // The measure TermSetIndex ranks by when none is named, which the command
  // reads too, so that both rank alike.
  if (PyModule_AddStringConstant(module.get(), "DEFAULT_MEASURE",
                                 kDefaultMeasure) < 0) {
    throw_error_set();
  }
  Ref reader = check(
      PyCFunction_NewEx(&g_read_phenopackets, module.get(), module_name.get()));
  if (PyObject_SetAttrString(module.get(), "read_phenopackets", reader.get()) <
      0) {
    throw_error_set();
  }
  Ref install = check(
      PyCFunction_NewEx(&g_install_helpers, module.get(), module_name.get()));
  if (PyObject_SetAttrString(module.get(), "_install_helpers", install.get()) <
      0) {
    throw_error_set();
  }
  // A class beside the functions, deliberately left out of __all__.
  Ref index_type = term_set_index_type();
  if (PyObject_SetAttrString(module.get(), "TermSetIndex", index_type.get()) <
      0) {
    throw_error_set();
  }
  Ref array_type = score_array_type();
  if (PyObject_SetAttrString(module.get(), "ScoreArray", array_type.get()) <
      0) {
    throw_error_set();
  }
  return module.release();
}

}  // namespace
}  // namespace velmora::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_velmora() {
  return velmora::py::guarded([] { return velmora::py::initialise(); });
}
