// Error plumbing between the native core and Python.
//
// Inside the binding layer a Python exception that is already set travels to
// the entry point's boundary as a PyErrorSet C++ exception; a core Fault (or
// any other C++ exception) becomes FaultException there.
#pragma once

#include "binding/ref.hpp"

#include <source_location>
#include <string_view>

namespace velmora::py {

// Thrown after a Python exception has been set; carries nothing itself.
struct PyErrorSet {};

// Throws PyErrorSet, first making sure an exception is actually set.
[[noreturn]] void throw_error_set();

// Checks the result of an API call that returns a new reference.
inline Ref check(PyObject* obj) {
  if (obj == nullptr) throw_error_set();
  return Ref::steal(obj);
}

// Fault raised by the binding layer itself (a container changed while it was
// converted, a result object that could not be built).
[[noreturn]] void raise_binding_fault(
    std::string_view message,
    std::source_location where = std::source_location::current());

// "'<qualname>' object cannot be converted to '<label>'", as a TypeError.
[[noreturn]] void raise_conversion_error(PyObject* obj, const char* label);

// Sets a TypeError with a fixed text and throws PyErrorSet.
[[noreturn]] void raise_type_error(const char* message);

// Turns the pending exception of a failed argument conversion into what the
// caller sees: an exact TypeError gets the "argument 'NAME': " prefix.
void prefix_argument_error(const char* parameter);

// Converts whatever C++ exception is in flight into a Python exception.
// Call only from a catch block at an entry point's boundary.
void translate_current_exception() noexcept;
// The same, with guarded_api's conventions.
void translate_api_exception() noexcept;

// Runs `body` with every C++ exception turned into a Python exception;
// returns its result, or nullptr with the exception set.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

// guarded() for the APIs beyond the eight functions, which follow Python's
// conventions: refused input (InvalidInput) is a ValueError and a failed
// allocation a MemoryError; every other fault stays a FaultException.
template <typename Body>
PyObject* guarded_api(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    translate_api_exception();
    return nullptr;
  }
}

}  // namespace velmora::py
