/*
 * Turns Python strs, sets of str and native results into the other side's form. Reading goes
 * through utf8_of, whose views borrow the str's cached buffer, while the builders return owned
 * references. Bad input leaves a Python error set, but a failed build raises a binding fault
 * instead.
 */
#include "binding/convert.hpp"

#include <cstring>

namespace velmora::py {

std::string_view utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw_error_set();
  return {data, static_cast<std::size_t>(size)};
}

Term to_term(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_conversion_error(obj, "PyString");
  std::string_view text = utf8_of(obj);
  return {text, text_hash_of(obj)};
}

bool check_str(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_conversion_error(obj, "PyString");
  // ASCII text is already valid UTF-8, so the encoding is tried just for other strs, for the error
  // it may throw.
  if (!PyUnicode_IS_READY(obj) || !PyUnicode_IS_ASCII(obj)) utf8_of(obj);
  return PyUnicode_CheckExact(obj);
}

std::vector<Term> to_term_list(PyObject* obj) {
  std::vector<Term> terms;
  // The size macro is valid on sets alone; read_str_set refuses anything else.
  if (PySet_Check(obj)) terms.reserve(static_cast<std::size_t>(PySet_GET_SIZE(obj)));
  read_str_set(obj, [&](StrMember member) { terms.push_back(member.term()); });
  return terms;
}

bool check_term_set(PyObject* obj) {
  return read_str_set(obj, [](StrMember) {});
}

Ref copy_str(PyObject* str) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  // The same maximum character gives the copy the same storage width, so the raw copy fits: 5
  // characters of kind 2 take 10 bytes.
  PyObject* copy = PyUnicode_New(length, PyUnicode_MAX_CHAR_VALUE(str));
  if (copy == nullptr) raise_binding_fault("failed to build a result str");
  std::memcpy(PyUnicode_DATA(copy), PyUnicode_DATA(str),
              static_cast<std::size_t>(length) * PyUnicode_KIND(str));
#if PY_VERSION_HEX < 0x030E0000
  // Equal texts hash alike: hand the copy the hash the original has already
  // paid for, so putting it in a set costs no second pass over its bytes.
  reinterpret_cast<PyASCIIObject*>(copy)->hash =
      reinterpret_cast<PyASCIIObject*>(str)->hash;
#endif
  return Ref::steal(copy);
}

Ref new_str(std::string_view text) {
  // Null selects strict decoding, so malformed UTF-8 fails here too.
  PyObject* str = PyUnicode_DecodeUTF8(
      text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (str == nullptr) raise_binding_fault("failed to build a result str");
  return Ref::steal(str);
}

Ref new_float(double value) {
  PyObject* number = PyFloat_FromDouble(value);
  if (number == nullptr) raise_binding_fault("failed to build a result float");
  return Ref::steal(number);
}

}  // namespace velmora::py
