// Binding of fast-call arguments (positional array plus keyword names) to a
// function's parameters, with the interpreter's own TypeError texts.
#pragma once

#include "binding/ref.hpp"

#include <array>
#include <cstddef>

namespace velmora::py {

struct Signature {
  const char* name;
  const char* const* parameters;
  std::size_t count;     // number of parameters
  std::size_t required;  // the leading `required` parameters must be given
};

inline constexpr std::size_t kMaxParameters = 4;

// Borrowed references to the bound values, in parameter order; an optional
// parameter that was not given is Py_None.
using BoundArguments = std::array<PyObject*, kMaxParameters>;

// Binds or throws PyErrorSet with the TypeError set.
BoundArguments bind_arguments(const Signature& signature,
                              PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);

}  // namespace velmora::py
