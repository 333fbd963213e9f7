#include "binding/convert.hpp"

#include "binding/dict_walk.hpp"

#include <cstring>

namespace velmora::py {

std::string_view utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw_error_set();
  return {data, static_cast<std::size_t>(size)};
}

std::size_t text_hash_of(PyObject* str) {
  // An exact str caches its hash; for a subclass call str's own hash so an
  // overridden __hash__ cannot split equal texts.
  Py_hash_t hash = PyUnicode_CheckExact(str) ? PyObject_Hash(str)
                                             : PyUnicode_Type.tp_hash(str);
  if (hash == -1) throw_error_set();
  return static_cast<std::size_t>(hash);
}

Term term_of_member(PyObject* key, Py_hash_t hash) {
  // A set already holds an exact str's own hash: no need to ask again.
  if (PyUnicode_CheckExact(key)) {
    return {utf8_of(key), static_cast<std::size_t>(hash)};
  }
  return to_term(key);
}

Term to_term(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_conversion_error(obj, "PyString");
  std::string_view text = utf8_of(obj);
  return {text, text_hash_of(obj)};
}

std::vector<Term> to_term_list(PyObject* obj) {
  if (!PySet_Check(obj)) raise_conversion_error(obj, "PySet");
  std::vector<Term> terms;
  terms.reserve(static_cast<std::size_t>(PySet_GET_SIZE(obj)));
  for_each_set_member(obj, [&](PyObject* key, Py_hash_t hash) {
    terms.push_back(term_of_member(key, hash));
  });
  return terms;
}

bool check_str(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_conversion_error(obj, "PyString");
  if (!PyUnicode_IS_READY(obj) || !PyUnicode_IS_ASCII(obj)) utf8_of(obj);
  return PyUnicode_CheckExact(obj);
}

bool check_term_set(PyObject* obj) {
  if (!PySet_Check(obj)) raise_conversion_error(obj, "PySet");
  bool exact = true;
  for_each_set_member(obj, [&](PyObject* member, Py_hash_t) {
    exact &= check_str(member);
  });
  return exact;
}

Ref copy_str(PyObject* str) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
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
