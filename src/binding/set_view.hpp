// Questions answered straight from the caller's sets of str.
//
// When every member of both sets is an exact str, distinct members are
// distinct texts and the sets' own look-ups compare texts byte for byte
// without running Python code, so nothing has to be copied or hashed again.
#pragma once

#include "binding/convert.hpp"

namespace velmora::py {

// Checks `second` as a set of str (`first` has been checked already and
// `first_exact` says whether it holds only exact strs) and, while doing so,
// calls on_common(member) for each member of `second` that `first` holds.
// Returns false, having stopped calling on_common, when either set holds a
// str subclass: the caller must then compare texts itself.
template <typename OnCommon>
bool check_and_intersect(bool first_exact, PyObject* first, PyObject* second,
                         OnCommon&& on_common) {
  bool exact = first_exact;
  read_str_set(second, [&](StrMember member) {
    exact = exact && member.exact();
    if (!exact) return;
    int found = PySet_Contains(first, member.obj);
    if (found < 0) throw_error_set();
    if (found) on_common(member.obj);
  });
  return exact;
}

// check_and_intersect over the bound `set1` and `set2` arguments, with each
// argument's errors prefixed by its name.
template <typename Bound, typename OnCommon>
bool convert_arguments_and_intersect(const Bound& bound, OnCommon&& on_common) {
  bool first_exact =
      convert_argument("set1", [&] { return check_term_set(bound[0]); });
  return convert_argument("set2", [&] {
    return check_and_intersect(first_exact, bound[0], bound[1], on_common);
  });
}

}  // namespace velmora::py
