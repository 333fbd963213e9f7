#include "binding/names.hpp"

namespace velmora::py {
namespace {

// The cached objects live for the rest of the process, like the types.
PyObject* intern_once(PyObject*& slot, const char* text) {
  if (slot == nullptr) slot = PyUnicode_InternFromString(text);
  return slot;
}

PyObject* g_name = nullptr;
PyObject* g_qualname = nullptr;
PyObject* g_all = nullptr;
PyObject* g_add_note = nullptr;

}  // namespace

PyObject* name_dunder_name() { return intern_once(g_name, "__name__"); }
PyObject* name_dunder_qualname() {
  return intern_once(g_qualname, "__qualname__");
}
PyObject* name_dunder_all() { return intern_once(g_all, "__all__"); }
PyObject* name_add_note() { return intern_once(g_add_note, "add_note"); }

}  // namespace velmora::py
