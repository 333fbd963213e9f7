#include "binding/score_array.hpp"

#include "binding/errors.hpp"

#include <algorithm>
#include <limits>

namespace velmora::py {
namespace {

struct ArrayObject {
  PyObject_HEAD
  void* data;              // PyMem_RawMalloc'd, owned
  int ndim;                // 1 or 2
  bool single;             // float32 entries, else float64
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

ArrayObject* as_array(PyObject* self) {
  return reinterpret_cast<ArrayObject*>(self);
}

Py_ssize_t item_size(const ArrayObject* array) {
  return array->single ? sizeof(float) : sizeof(double);
}

Py_ssize_t entry_count(const ArrayObject* array) {
  return array->ndim == 1 ? array->shape[0]
                          : array->shape[0] * array->shape[1];
}

PyObject* g_type = nullptr;

int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  ArrayObject* array = as_array(self);
  // Always C-contiguous, so any request can be met; the shape and strides
  // go out whatever the flags ask, as consumers may ignore the flags.
  view->buf = array->data;
  view->obj = Py_NewRef(self);
  view->len = entry_count(array) * item_size(array);
  view->itemsize = item_size(array);
  view->readonly = 0;
  view->ndim = array->ndim;
  view->format = (flags & PyBUF_FORMAT) != 0
                     ? const_cast<char*>(array->single ? "f" : "d")
                     : nullptr;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? array->shape : nullptr;
  view->strides =
      (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? array->strides : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

void array_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyMem_RawFree(as_array(self)->data);
  type->tp_free(self);
  Py_DECREF(type);
}

const char* dtype_name(const ArrayObject* array) {
  return array->single ? "float32" : "float64";
}

PyObject* array_repr(PyObject* self) {
  const ArrayObject* array = as_array(self);
  if (array->ndim == 1) {
    return PyUnicode_FromFormat("<velmora.ScoreArray %s (%zd,)>",
                                dtype_name(array), array->shape[0]);
  }
  return PyUnicode_FromFormat("<velmora.ScoreArray %s (%zd, %zd)>",
                              dtype_name(array), array->shape[0],
                              array->shape[1]);
}

Py_ssize_t array_length(PyObject* self) { return as_array(self)->shape[0]; }

PyObject* array_shape(PyObject* self, void*) {
  const ArrayObject* array = as_array(self);
  return array->ndim == 1 ? Py_BuildValue("(n)", array->shape[0])
                          : Py_BuildValue("(nn)", array->shape[0],
                                          array->shape[1]);
}

PyObject* array_dtype(PyObject* self, void*) {
  return PyUnicode_FromString(dtype_name(as_array(self)));
}

PyObject* array_ndim(PyObject* self, void*) {
  return PyLong_FromLong(as_array(self)->ndim);
}

PyObject* array_nbytes(PyObject* self, void*) {
  const ArrayObject* array = as_array(self);
  return PyLong_FromSsize_t(entry_count(array) * item_size(array));
}

PyGetSetDef g_getset[] = {
    {"shape", array_shape, nullptr,
     "(rows,) or (rows, columns), as numpy gives it.", nullptr},
    {"dtype", array_dtype, nullptr, "'float64' or 'float32'.", nullptr},
    {"ndim", array_ndim, nullptr, "1 or 2.", nullptr},
    {"nbytes", array_nbytes, nullptr, "The size of the entries in bytes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyBufferProcs g_buffer = {array_getbuffer, nullptr};

PyObject* array_new_refused(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError,
                  "cannot create 'velmora.ScoreArray' instances; "
                  "TermSetIndex.scores() and pairwise() make them");
  return nullptr;
}

constexpr const char* kDoc =
    "A table of scores made by TermSetIndex.scores() (2-D: profiles x sets)\n"
    "or TermSetIndex.pairwise() (1-D: the condensed upper triangle).\n"
    "\n"
    "It holds the scores in native memory and exposes them through the\n"
    "buffer protocol: numpy.asarray(a) is a view of the same memory (no\n"
    "copy), and memoryview(a) works without numpy.  The array is C-ordered,\n"
    "of float64 ('d') or float32 ('f') entries.";

PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(array_new_refused)},
    {Py_tp_dealloc, reinterpret_cast<void*>(array_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(array_repr)},
    {Py_sq_length, reinterpret_cast<void*>(array_length)},
    {Py_tp_getset, g_getset},
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec g_spec = {
    "velmora.ScoreArray",
    static_cast<int>(sizeof(ArrayObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

}  // namespace

Ref score_array_type() {
  if (g_type == nullptr) g_type = check(PyType_FromSpec(&g_spec)).release();
  return Ref::borrow(g_type);
}

namespace {

Ref new_score_array(int ndim, std::size_t rows, std::size_t columns,
                    bool single) {
  const std::size_t item = single ? sizeof(float) : sizeof(double);
  const std::size_t width = std::max<std::size_t>(columns, 1);
  const auto most =
      static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max());
  if (rows > most / width / item) {
    PyErr_SetString(PyExc_MemoryError, "the score array would be too large");
    throw PyErrorSet{};
  }
  Ref type = score_array_type();
  PyTypeObject* array_type = reinterpret_cast<PyTypeObject*>(type.get());
  Ref self = check(array_type->tp_alloc(array_type, 0));
  ArrayObject* array = as_array(self.get());
  // A zero-size array still gets a valid, distinct pointer.
  array->data = PyMem_RawMalloc(std::max<std::size_t>(rows * width * item, 1));
  if (array->data == nullptr) {
    PyErr_NoMemory();
    throw PyErrorSet{};
  }
  array->single = single;
  array->ndim = ndim;
  array->shape[0] = static_cast<Py_ssize_t>(rows);
  array->shape[1] = static_cast<Py_ssize_t>(columns);
  array->strides[0] = static_cast<Py_ssize_t>(ndim == 1 ? item : columns * item);
  array->strides[1] = static_cast<Py_ssize_t>(item);
  return self;
}

}  // namespace

Ref new_score_matrix(std::size_t rows, std::size_t columns, bool single) {
  return new_score_array(2, rows, columns, single);
}

Ref new_score_vector(std::size_t size, bool single) {
  return new_score_array(1, size, 0, single);
}

void* score_array_data(PyObject* array) noexcept {
  return as_array(array)->data;
}

}  // namespace velmora::py
