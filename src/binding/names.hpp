// Attribute names the binding layer looks up again and again, interned once.
#pragma once

#include "binding/ref.hpp"

namespace velmora::py {

// Borrowed, interned str for `__name__`, `__qualname__`, `__all__` or
// `add_note`; nullptr with an exception set when it cannot be created.
// Interned names matter beyond speed: the interpreter's method cache keeps
// a reference to the name of every look-up, so a fresh str per call would
// stay alive until its cache slot is reused.
PyObject* name_dunder_name();
PyObject* name_dunder_qualname();
PyObject* name_dunder_all();
PyObject* name_add_note();

}  // namespace velmora::py
