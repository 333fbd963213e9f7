// Placeholder until the batch comparison lands.
#include "lib/functions.hpp"
namespace velmora::py {
PyObject* run(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "run");
  return nullptr;
}
}  // namespace velmora::py
