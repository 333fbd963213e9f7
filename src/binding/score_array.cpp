/*
 * Gives Python an object that owns one raw block of float or double entries and lends it out
 * through the buffer protocol. The C++ entry points create the type on first use, allocate an
 * array with its shape and strides, and return its pointer so that the caller can fill it. Python
 * code cannot construct one; it reads the entries through buffer views or pickles the object as a
 * shape, a dtype name and the entries. Restoring uses the same allocation function as fresh arrays
 * and then copies the entries in. Failures set a Python exception and throw PyErrorSet.
 */
#include "binding/score_array.hpp"

#include "binding/errors.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace velmora::py {
namespace {

// tp_alloc hands this out zero-filled and no C++ constructor runs, so data is null until
// new_score_array stores the block. Shape and strides stay fixed afterwards, which lets buffer
// views point straight at them.
struct ArrayObject {
  PyObject_HEAD
  void* data;              // PyMem_RawMalloc'd, owned
  int ndim;                // 1 or 2
  bool single;             // float32 entries, else float64
  // A 1-D array has 0 in shape[1], so check ndim before using it. Strides are in bytes.
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

ArrayObject* as_array(PyObject* self) {
  return reinterpret_cast<ArrayObject*>(self);
}

Py_ssize_t item_size(const ArrayObject* array) {
  return array->single ? sizeof(float) : sizeof(double);
}

// The 1-D case must not multiply, since shape[1] is 0 there. The product cannot overflow because
// new_score_array has bounded it.
Py_ssize_t entry_count(const ArrayObject* array) {
  return array->ndim == 1 ? array->shape[0]
                          : array->shape[0] * array->shape[1];
}

// Owned reference, set by the first successful score_array_type() call and kept from then on.
PyObject* g_type = nullptr;

// Fills a view of the array's own memory. The reference put in view->obj keeps the data, shape and
// strides alive until the consumer releases the view; nothing else is allocated per view, so the
// type has no release slot.
int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  ArrayObject* array = as_array(self);
  // C-contiguous: a request for Fortran order can be met only where the two
  // agree (a single row or column).
  if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS &&
      array->ndim == 2 && array->shape[0] > 1 && array->shape[1] > 1) {
    PyErr_SetString(PyExc_BufferError,
                    "a ScoreArray is C-contiguous, not Fortran-contiguous");
    // The buffer protocol wants obj null whenever a request fails.
    view->obj = nullptr;
    return -1;
  }
  view->buf = array->data;
  view->obj = Py_NewRef(self);
  // Counted in bytes whatever the consumer asked for: 3 x 4 floats give a len of 48 and an
  // itemsize of 4.
  view->len = entry_count(array) * item_size(array);
  view->itemsize = item_size(array);
  // Views are writable, so a PyBUF_WRITABLE request needs no check of its own.
  view->readonly = 0;
  // Without PyBUF_ND the consumer gets no shape and reads the entries as
  // one run of bytes: ndim 1, as CPython's own exporters answer (hashlib
  // refuses a buffer that claims two dimensions without a shape).
  const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
  view->ndim = shaped ? array->ndim : 1;
  view->format = (flags & PyBUF_FORMAT) != 0
                     ? const_cast<char*>(array->single ? "f" : "d")
                     : nullptr;
  view->shape = shaped ? array->shape : nullptr;
  // PyBUF_STRIDES includes the PyBUF_ND bit, so strides never come without a shape. A consumer
  // that takes a shape without strides assumes C order, which holds here.
  view->strides =
      (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? array->strides : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// An instance of a heap type holds a reference to its type, so the type is read first and released
// last, after tp_free. The data may be null when allocation failed halfway; PyMem_RawFree accepts
// that.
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

// The number of rows for a 2-D array, not the number of entries.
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

// Allocates the object and its block but leaves the entries unset. 1-D callers pass 0 columns,
// which width raises to 1 so that the size sums work for both shapes.
Ref new_score_array(int ndim, std::size_t rows, std::size_t columns,
                    bool single) {
  const std::size_t item = single ? sizeof(float) : sizeof(double);
  const std::size_t width = std::max<std::size_t>(columns, 1);
  const auto most =
      static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max());
  // Dividing instead of multiplying keeps the test itself from overflowing. With 64-bit sizes,
  // 1000 columns of doubles allow at most 1152921504606846 rows.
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
  // A 3 x 4 array of doubles gets strides 32 and 8; a 1-D one steps by the item size.
  array->strides[0] = static_cast<Py_ssize_t>(ndim == 1 ? item : columns * item);
  array->strides[1] = static_cast<Py_ssize_t>(item);
  return self;
}


// Pickles as (ScoreArray._restore, (shape, dtype, entries)): the entries
// out of band (a PickleBuffer, no copy) under protocol 5, as bytes before.
PyObject* array_reduce_ex(PyObject* self, PyObject* protocol_arg) {
  return guarded([&]() -> PyObject* {
    const long protocol = PyLong_AsLong(protocol_arg);
    // -1 is also a valid result, so only a pending exception marks a failed conversion.
    if (protocol == -1 && PyErr_Occurred()) throw PyErrorSet{};
    const ArrayObject* array = as_array(self);
    Ref entries = check(
        protocol >= 5
            ? PyPickleBuffer_FromObject(self)
            : PyBytes_FromStringAndSize(
                  static_cast<const char*>(array->data),
                  entry_count(array) * item_size(array)));
    Ref restore = check(PyObject_GetAttrString(
        reinterpret_cast<PyObject*>(Py_TYPE(self)), "_restore"));
    Ref shape = check(array_shape(self, nullptr));
    // N takes over the shape reference, hence release(); O adds references of its own, and the
    // Refs here drop theirs.
    return Py_BuildValue("O(NsO)", restore.get(), shape.release(),
                         dtype_name(array), entries.get());
  });
}

// The shape of a pickled array: (rows,) or (rows, columns).
bool shape_of(PyObject* shape, int& ndim, std::size_t (&dims)[2]) {
  if (!PyTuple_Check(shape)) return false;
  ndim = static_cast<int>(PyTuple_GET_SIZE(shape));
  if (ndim != 1 && ndim != 2) return false;
  for (int d = 0; d < ndim; ++d) {
    const Py_ssize_t dim = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, d));
    // Covers both a negative dimension and a failed conversion, which returns -1 with an exception
    // set. Clearing it lets array_restore raise its own ValueError.
    if (dim < 0) {
      PyErr_Clear();
      return false;
    }
    dims[d] = static_cast<std::size_t>(dim);
  }
  return true;
}

// Inverse of array_reduce_ex. The entries are copied, so the new array shares no memory with the
// pickled buffer.
PyObject* array_restore(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* shape = nullptr;
    const char* dtype = nullptr;
    Py_buffer entries;
    if (!PyArg_ParseTuple(args, "Osy*:_restore", &shape, &dtype, &entries)) {
      throw PyErrorSet{};
    }
    // Releases the view on every way out, throws included. It is declared after parsing because a
    // failed parse leaves no view to release.
    struct Release {
      Py_buffer* view;
      ~Release() { PyBuffer_Release(view); }
    } release{&entries};
    int ndim = 0;
    std::size_t dims[2] = {0, 0};
    const std::string_view type(dtype);
    if (!shape_of(shape, ndim, dims) ||
        (type != "float64" && type != "float32")) {
      PyErr_SetString(PyExc_ValueError, "not the state of a ScoreArray");
      throw PyErrorSet{};
    }
    Ref array = new_score_array(ndim, dims[0], dims[1], type == "float32");
    const ArrayObject* made = as_array(array.get());
    // The sizes must match exactly before the memcpy: shape (3, 4) with float32 needs 48 bytes.
    if (entries.len != entry_count(made) * item_size(made)) {
      PyErr_SetString(PyExc_ValueError, "not the state of a ScoreArray");
      throw PyErrorSet{};
    }
    std::memcpy(made->data, entries.buf, static_cast<std::size_t>(entries.len));
    return array.release();
  });
}

PyMethodDef g_methods[] = {
    {"__reduce_ex__", array_reduce_ex, METH_O,
     "__reduce_ex__($self, protocol, /)\n--\n\nPickle support."},
    {"_restore", array_restore, METH_VARARGS | METH_STATIC,
     "_restore(shape, dtype, entries, /)\n--\n\n"
     "An array from __reduce_ex__'s state."},
    {nullptr, nullptr, 0, nullptr},
};

// The setters are null, so these attributes are read-only.
PyGetSetDef g_getset[] = {
    {"shape", array_shape, nullptr,
     "(rows,) or (rows, columns), as numpy gives it.", nullptr},
    {"dtype", array_dtype, nullptr, "'float64' or 'float32'.", nullptr},
    {"ndim", array_ndim, nullptr, "1 or 2.", nullptr},
    {"nbytes", array_nbytes, nullptr, "The size of the entries in bytes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Keeps Python from getting an instance with null data through an inherited constructor.
// new_score_array is unaffected, as it calls tp_alloc directly.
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
    {Py_tp_methods, g_methods},
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed.
PyType_Spec g_spec = {
    "velmora.ScoreArray",
    static_cast<int>(sizeof(ArrayObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

}  // namespace

// If creation fails, check() throws before g_type is assigned, so the next call tries again.
Ref score_array_type() {
  if (g_type == nullptr) g_type = check(PyType_FromSpec(&g_spec)).release();
  return Ref::borrow(g_type);
}

Ref new_score_matrix(std::size_t rows, std::size_t columns, bool single) {
  return new_score_array(2, rows, columns, single);
}

Ref new_score_vector(std::size_t size, bool single) {
  return new_score_array(1, size, 0, single);
}

// Does not check the type: the caller must pass a ScoreArray and keep it alive while using the
// pointer.
void* score_array_data(PyObject* array) noexcept {
  return as_array(array)->data;
}

}  // namespace velmora::py
