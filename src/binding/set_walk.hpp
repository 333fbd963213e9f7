// Visiting the members of a set (or set subclass) in the base set type's own
// order and storage: a subclass's __iter__ is never called, so no Python code
// runs during the walk, on every interpreter version.
//
// Two builds of the same walk:
// - the set's hash table read inline, on the versions whose layout has been
//   checked (3.11 to 3.13) and only with the GIL (a free-threaded build
//   changes sets under a per-object lock the inline read would not take);
// - otherwise, or with VELMORA_INLINE_SET_WALK=OFF, the base type's own
//   iterator (PySet_Type.tp_iter), which yields the same members in the same
//   order and holds each one for its visit.
#pragma once

#include "binding/errors.hpp"

#include <cstddef>
#include <type_traits>

#ifndef VELMORA_INLINE_SET_WALK
#define VELMORA_INLINE_SET_WALK 1
#endif

#if VELMORA_INLINE_SET_WALK && PY_VERSION_HEX >= 0x030B0000 && \
    PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define VELMORA_SET_TABLE_READ 1
#else
#define VELMORA_SET_TABLE_READ 0
#endif

namespace velmora::py {

#if VELMORA_SET_TABLE_READ
// What the inline read relies on: a table of (key, hash) entries behind
// `table`, `mask + 1` of them; a free slot has no key, a deleted one the
// hash -1 (the layout of setobject.h from 3.11 to 3.13).
static_assert(std::is_same_v<decltype(PySetObject::table), setentry*>);
static_assert(std::is_same_v<decltype(PySetObject::mask), Py_ssize_t>);
static_assert(std::is_same_v<decltype(setentry::key), PyObject*>);
static_assert(std::is_same_v<decltype(setentry::hash), Py_hash_t>);
static_assert(sizeof(setentry) == sizeof(PyObject*) + sizeof(Py_hash_t));
#endif

// Calls visit(member) for every member of a set (or subclass), in the set's
// order, stopping with a fault if the set changes size meanwhile.  `visit`
// must not run Python code: nothing holds the set's table for it.
template <typename Visit>
void for_each_set_member(PyObject* set, Visit&& visit) {
  const Py_ssize_t size = PySet_GET_SIZE(set);
  auto check_size = [&] {
    if (PySet_GET_SIZE(set) != size) {
      raise_binding_fault("set changed size during iteration");
    }
  };
#if VELMORA_SET_TABLE_READ
  auto* object = reinterpret_cast<PySetObject*>(set);
  for (Py_ssize_t i = 0; i <= object->mask; ++i) {
    check_size();
    const setentry& entry = object->table[i];
    if (entry.key != nullptr && entry.hash != -1) visit(entry.key);
  }
#else
  Ref iterator = check(PySet_Type.tp_iter(set));
  const iternextfunc next = Py_TYPE(iterator.get())->tp_iternext;
  for (;;) {
    check_size();  // before the iterator reports it in its own words
    Ref member = Ref::steal(next(iterator.get()));
    if (!member) break;
    visit(member.get());
  }
  if (PyErr_Occurred()) throw_error_set();
#endif
}

}  // namespace velmora::py
