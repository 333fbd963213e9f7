// A pairwise score table read in place from the caller's dict of dicts.
//
// Usable only after is_plain_pair_score_map() found every key an exact str
// and every score an exact float, int or bool that converts without error:
// then look-ups match texts byte for byte and reading the table runs no
// Python code and cannot fail, which is what a full copy would give.
#pragma once

#include "binding/errors.hpp"
#include "utils/fault.hpp"

#include <vector>

namespace velmora::py {

bool is_plain_pair_score_map(PyObject* obj);

class PairScoreView {
 public:
  explicit PairScoreView(PyObject* map) : map_(map) {}

  // Keys are exact strs.  The row is held while its scores are read.
  Ref find_row(PyObject* term) const { return Ref::borrow(lookup(map_, term)); }
  double score(const Ref& row, PyObject* term) const {
    PyObject* value = lookup(row.get(), term);
    return PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value)
                                     : PyFloat_AsDouble(value);
  }

 private:
  static PyObject* lookup(PyObject* dict, PyObject* key) {
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (found == nullptr) {
      if (PyErr_Occurred()) throw_error_set();
      raise_missing_value();
    }
    return found;
  }

  PyObject* map_;
};

}  // namespace velmora::py
