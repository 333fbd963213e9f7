// Conversions between Python values and the core's types.
//
// Term views point into the UTF-8 buffers that the str objects themselves
// cache, so a conversion copies no bytes.  That is sound only while the str
// objects live: callers whose later conversions may run Python code (float
// hooks, custom sequences) hold references in a KeepAlive for the call.
#pragma once

#include "binding/errors.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::py {

// References held until the end of a call.
class KeepAlive {
 public:
  void reserve(std::size_t count) { refs_.reserve(count); }
  void hold(PyObject* obj) { refs_.push_back(Ref::borrow(obj)); }

 private:
  std::vector<Ref> refs_;
};

// The UTF-8 text of a str; a lone surrogate raises UnicodeEncodeError.
std::string_view utf8_of(PyObject* str);

// The interpreter's str hash of the text: equal texts always hash alike,
// whatever a str subclass does to __hash__.
std::size_t text_hash_of(PyObject* str);

// A str or str subclass as a Term; anything else is the "PyString" TypeError.
Term to_term(PyObject* obj);

// A set member with the hash the set stored for it, as a Term.
Term term_of_member(PyObject* key, Py_hash_t hash);

// The members of a set or set subclass of str, in the set's order (label
// "PySet").  Two members with equal text (str subclasses) both appear.
std::vector<Term> to_term_list(PyObject* obj);

// Checks what to_term / to_term_list would check, copying nothing; true
// when the str (or every member) is an exact str.  Members of a set of exact
// strs all differ in text, and the set's own look-ups then compare texts
// byte for byte without running Python code.
bool check_str(PyObject* obj);
bool check_term_set(PyObject* obj);

// Runs one argument's conversion and, on failure, gives an exact TypeError
// the argument prefix before passing the error on.
template <typename Convert>
auto convert_argument(const char* parameter, Convert&& convert) {
  try {
    return convert();
  } catch (const PyErrorSet&) {
    prefix_argument_error(parameter);
    throw;
  }
}

// New Python objects from native results.
Ref new_str(std::string_view text);
// A new exact str with the same text as the exact str `str`.
Ref copy_str(PyObject* str);
Ref new_float(double value);

}  // namespace velmora::py
