// A pairwise score table read in place from the caller's dict of dicts.
//
// Usable only after is_plain_pair_score_map() found every key an exact str
// and every score an exact float, int or bool that converts without error:
// then look-ups match texts byte for byte and reading the table runs no
// Python code and cannot fail, which is what a full copy would give.
#pragma once

#include "binding/errors.hpp"
#include "similarity/phenomizer.hpp"
#include "utils/fault.hpp"

#include <string_view>

#include <vector>

namespace velmora::py {

bool is_plain_pair_score_map(PyObject* obj);

class PairScoreView {
 public:
  explicit PairScoreView(PyObject* map) : map_(map) {}

  // Keys are exact strs.  The row is held while its scores are read.
  Ref find_row(PyObject* term) const {
    PyObject* row = lookup(map_, term);
    if (row == nullptr) raise_missing_row(text(term));
    return Ref::borrow(row);
  }
  double score(const Ref& row, PyObject* row_term, PyObject* term) const {
    PyObject* value = lookup(row.get(), term);
    if (value == nullptr) raise_missing_column(text(row_term), text(term));
    return PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value)
                                     : PyFloat_AsDouble(value);
  }

 private:
  // The value of `key`, or nullptr when there is none.
  static PyObject* lookup(PyObject* dict, PyObject* key) {
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (found == nullptr && PyErr_Occurred()) throw_error_set();
    return found;
  }
  // The text of a key, for a fault's note.
  static std::string_view text(PyObject* term) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(term, &size);
    if (data == nullptr) {
      PyErr_Clear();
      return "<not UTF-8>";
    }
    return {data, static_cast<std::size_t>(size)};
  }

  PyObject* map_;
};

}  // namespace velmora::py
