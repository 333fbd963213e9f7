// Attribute names the binding layer looks up again and again, interned once.
#pragma once

#include "binding/ref.hpp"

namespace velmora::py {

// Borrowed, interned str for `__name__`, `__qualname__` or `__all__`;
// nullptr with an exception set when it cannot be created.
PyObject* name_dunder_name();
PyObject* name_dunder_qualname();
PyObject* name_dunder_all();

}  // namespace velmora::py
