// Visiting a dict's own storage (never a subclass's overridden methods),
// with the checks that stop a conversion when the dict changes under it.
#pragma once

#include "binding/errors.hpp"

namespace velmora::py {

// Calls visit(key, value) for every entry, in the dict's order.  When
// `hold` is set both objects are kept alive for the visit, which matters when
// the visit may run Python code (a float hook can delete the very entry).
template <bool hold = false, typename Visit>
void for_each_dict_item(PyObject* dict, Visit&& visit) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t pos = 0;
  Py_ssize_t visited = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (true) {
    if (PyDict_GET_SIZE(dict) != size) {
      raise_binding_fault("dictionary changed size during iteration");
    }
    if (!PyDict_Next(dict, &pos, &key, &value)) break;
    if (++visited > size) {
      raise_binding_fault("dictionary keys changed during iteration");
    }
    if constexpr (hold) {
      Ref key_ref = Ref::borrow(key), value_ref = Ref::borrow(value);
      visit(key, value);
    } else {
      visit(key, value);
    }
  }
}

}  // namespace velmora::py
