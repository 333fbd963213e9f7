// Conversions between Python values and the core's types.
//
// Term views point into the UTF-8 buffers that the str objects themselves
// cache, so a conversion copies no bytes.  That is sound only while the str
// objects live: callers whose later conversions may run Python code (float
// hooks, custom sequences) hold references in a KeepAlive for the call.
#pragma once

#include "binding/errors.hpp"
#include "binding/set_walk.hpp"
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

// str's own hash of the text (PyUnicode_Type's, never a subclass's
// __hash__), so equal texts always hash alike.  Runs no Python code.
inline std::size_t text_hash_of(PyObject* str) {
  return static_cast<std::size_t>(PyUnicode_Type.tp_hash(str));
}

// A str or str subclass as a Term; anything else is the "PyString" TypeError.
Term to_term(PyObject* obj);

// Checks what to_term would check, copying nothing; true for an exact str.
bool check_str(PyObject* obj);

// A checked member of a set of str.
struct StrMember {
  PyObject* obj;
  bool exact() const { return PyUnicode_CheckExact(obj); }
  Term term() const { return {utf8_of(obj), text_hash_of(obj)}; }
};

// The one reader of "a set of str".  Checks that `obj` is a set or set
// subclass ("PySet"), then visits its members in the set's own order, each
// checked first (a str or subclass, "PyString", with a UTF-8 form, else the
// interpreter's UnicodeEncodeError), as visit(StrMember).  Returns true when
// every member is an exact str: then no two members share a text, and the
// set's own look-ups compare texts byte for byte without running Python code.
// Otherwise str subclasses may repeat a text, and each caller settles that by
// its own policy:
//   to_term_list      (copies for jaccard_similarity, get_intersection and
//                      predicate filters) keeps every member; numericize_sets
//                      and the filter's own set count a text once.
//   intern_set        (closure table and pair score copies) one id per text.
//   lookup_keys       (phenomizer_score on a table read in place) the first
//                      member of each text, subclass members copied to
//                      exact strs for the dict's look-ups.
//   check_and_intersect (jaccard_similarity, get_intersection read in place)
//                      answers only while both sets are exact, and leaves
//                      any other case to the copies.
//   check_term_set    (closure tables read in place) only checks.
// Visitors run no Python code (see for_each_set_member).
template <typename Visit>
bool read_str_set(PyObject* obj, Visit&& visit) {
  if (!PySet_Check(obj)) raise_conversion_error(obj, "PySet");
  bool exact = true;
  for_each_set_member(obj, [&](PyObject* member) {
    exact &= check_str(member);
    visit(StrMember{member});
  });
  return exact;
}

// The members of a set of str, in the set's order.  Two members with equal
// text (str subclasses) both appear.
std::vector<Term> to_term_list(PyObject* obj);

// Checks a set of str without copying; whether every member is an exact str.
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
