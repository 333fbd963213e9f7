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

// Calls visit(member, hash) for every member of a set (or subclass), in the
// set's order, stopping with a fault if the set changes size meanwhile.
template <typename Visit>
void for_each_set_member(PyObject* set, Visit&& visit) {
  const Py_ssize_t size = PySet_GET_SIZE(set);
#if PY_VERSION_HEX < 0x030E0000
  // The set's own table, read inline: an active slot has a key and a hash
  // other than -1 (free slots have no key, deleted ones hash to -1).
  auto* object = reinterpret_cast<PySetObject*>(set);
  for (Py_ssize_t i = 0; i <= object->mask; ++i) {
    if (PySet_GET_SIZE(set) != size) {
      raise_binding_fault("set changed size during iteration");
    }
    const setentry& entry = object->table[i];
    if (entry.key != nullptr && entry.hash != -1) visit(entry.key, entry.hash);
  }
#else
  Ref iterator = check(PyObject_GetIter(set));
  while (Ref member = Ref::steal(PyIter_Next(iterator.get()))) {
    if (PySet_GET_SIZE(set) != size) {
      raise_binding_fault("set changed size during iteration");
    }
    Py_hash_t hash = PyObject_Hash(member.get());
    if (hash == -1) throw_error_set();
    visit(member.get(), hash);
  }
  if (PyErr_Occurred()) throw_error_set();
#endif
}

}  // namespace velmora::py
