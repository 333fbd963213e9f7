/*
 * Matches a call's positional and keyword values to parameter slots, or throws PyErrorSet with a
 * TypeError set. Positional values fill slots from the front, then each keyword is matched by text
 * and fills its own slot. Until the final step a null slot means "not given", which is how
 * repeated and missing arguments are found.
 */
#include "binding/args.hpp"

#include "binding/errors.hpp"

#include <cstring>
#include <string>

namespace velmora::py {
namespace {

[[noreturn]] void too_many(const Signature& sig, Py_ssize_t given) {
  if (sig.required == sig.count) {
    PyErr_Format(PyExc_TypeError,
                 "%s() takes %zu positional arguments but %zd were given",
                 sig.name, sig.count, given);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "%s() takes from %zu to %zu positional arguments but %zd "
                 "were given",
                 sig.name, sig.required, sig.count, given);
  }
  throw PyErrorSet{};
}

// Index of the parameter the keyword names, or sig.count when none does.
std::size_t match_keyword(const Signature& sig, PyObject* keyword) {
  if (!PyUnicode_Check(keyword)) return sig.count;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(keyword, &size);
  if (text == nullptr) {
    PyErr_Clear();  // not valid UTF-8: names no parameter
    return sig.count;
  }
  for (std::size_t i = 0; i < sig.count; ++i) {
    const char* name = sig.parameters[i];
    // Comparing lengths first keeps memcmp inside both buffers and stops a prefix from matching.
    if (std::strlen(name) == static_cast<std::size_t>(size) &&
        std::memcmp(name, text, static_cast<std::size_t>(size)) == 0) {
      return i;
    }
  }
  return sig.count;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string quote_names(const Signature& sig, const BoundArguments& bound) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < sig.required; ++i) missing += !bound[i];
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (bound[i]) continue;
    if (written > 0) {
      // With three missing names the second is preceded by ", " and the third by ", and "; with
      // two, the comma is left out.
      if (missing > 2) out += ",";
      out += written + 1 == missing ? " and " : " ";
    }
    out += '\'';
    out += sig.parameters[i];
    out += '\'';
    ++written;
  }
  return out;
}

[[noreturn]] void missing(const Signature& sig, const BoundArguments& bound,
                          std::size_t count) {
  std::string names = quote_names(sig, bound);
  PyErr_Format(PyExc_TypeError,
               "%s() missing %zu required positional %s: %s", sig.name, count,
               count == 1 ? "argument" : "arguments", names.c_str());
  throw PyErrorSet{};
}

}  // namespace

// sig.count must not exceed kMaxParameters, because the slots are indexed without a bounds check.
BoundArguments bind_arguments(const Signature& sig, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
  BoundArguments bound{};
  if (nargs > static_cast<Py_ssize_t>(sig.count)) too_many(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];

  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    std::size_t index = match_keyword(sig, keyword);
    if (index == sig.count) {
      PyErr_Format(PyExc_TypeError,
                   "%s() got an unexpected keyword argument '%S'", sig.name,
                   keyword);
      throw PyErrorSet{};
    }
    if (bound[index]) {
      PyErr_Format(PyExc_TypeError,
                   "%s() got multiple values for argument '%s'", sig.name,
                   sig.parameters[index]);
      throw PyErrorSet{};
    }
    // Keyword values follow the positional ones in args: with nargs 2, the first keyword's value
    // is args[2].
    bound[index] = args[nargs + k];
  }

  std::size_t absent = 0;
  // The first nargs slots are already filled, so counting starts after them; with required 2 and
  // nargs 1, just slot 1 is checked.
  for (std::size_t i = static_cast<std::size_t>(nargs); i < sig.required; ++i) {
    absent += !bound[i];
  }
  if (absent > 0) missing(sig, bound, absent);
  // None goes in last, since a non-null slot would have made a keyword look like a duplicate.
  for (std::size_t i = sig.required; i < sig.count; ++i) {
    if (!bound[i]) bound[i] = Py_None;
  }
  return bound;
}

}  // namespace velmora::py
