#include "binding/score_view.hpp"

#include "binding/dict_walk.hpp"

namespace velmora::py {
namespace {

bool plain_key(PyObject* key) {
  if (!PyUnicode_CheckExact(key)) return false;
  if (PyUnicode_IS_READY(key) && PyUnicode_IS_ASCII(key)) return true;
  if (PyUnicode_AsUTF8AndSize(key, nullptr) != nullptr) return true;
  PyErr_Clear();  // the full conversion will raise it in its turn
  return false;
}

bool plain_score(PyObject* value) {
  if (PyFloat_CheckExact(value)) return true;
  if (!PyLong_CheckExact(value) && !PyBool_Check(value)) return false;
  if (PyLong_AsDouble(value) == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // too large: left to the full conversion
    return false;
  }
  return true;
}

}  // namespace

bool is_plain_pair_score_map(PyObject* obj) {
  if (!PyDict_Check(obj)) return false;
  bool plain = true;
  try {
    for_each_dict_item(obj, [&](PyObject* key, PyObject* row) {
      if (!plain || !plain_key(key) || !PyDict_Check(row)) {
        plain = false;
        return;
      }
      for_each_dict_item(row, [&](PyObject* column, PyObject* value) {
        plain = plain && plain_key(column) && plain_score(value);
      });
    });
  } catch (const Fault&) {
    return false;  // cannot happen without Python code; settle it the long way
  }
  return plain;
}

}  // namespace velmora::py
