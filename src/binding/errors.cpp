#include "binding/errors.hpp"

#include "binding/names.hpp"
#include "utils/fault.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace velmora::py {
namespace {

constexpr const char* kFaultDoc =
    "Raised when velmora's native code hits an internal fault.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception,\n"
    "so a plain 'except Exception' does not catch it: it typically propagates\n"
    "all the way up and ends the interpreter.";

// Created on the first fault and kept for the life of the process.
PyObject* g_fault_type = nullptr;

PyObject* fault_type() {
  if (g_fault_type == nullptr) {
    g_fault_type = PyErr_NewExceptionWithDoc(
        "velmora_runtime.FaultException", kFaultDoc, PyExc_BaseException,
        nullptr);
  }
  return g_fault_type;
}

// The source file as a path inside the source tree: the build passes
// -ffile-prefix-map, and a path that still holds the tree's absolute prefix
// is cut at its last "src/" component.
std::string_view short_file_name(const char* file) {
  std::string_view name(file);
  const std::size_t src = name.rfind("/src/");
  return src == std::string_view::npos ? name : name.substr(src + 1);
}

// Writes `text` whole; a NUL byte (possible in a path) is shown as \0 so the
// line stays one line of text.
void write_text(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string_view::npos;
       start = nul + 1) {
    std::fwrite(text.data() + start, 1, nul - start, stderr);
    std::fputs("\\0", stderr);
  }
  std::fwrite(text.data() + start, 1, text.size() - start, stderr);
}

// One line on standard error per fault: where it arose, the message and
// the note, if any.
void write_diagnostic(const Fault& fault) {
  const std::string_view file = short_file_name(fault.where().file_name());
  std::fprintf(stderr, "velmora: fault at %.*s:%u: ",
               static_cast<int>(file.size()), file.data(),
               static_cast<unsigned>(fault.where().line()));
  write_text(fault.message());
  if (!fault.note().empty()) {
    std::fputs(" (", stderr);
    write_text(fault.note());
    std::fputs(")", stderr);
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Ref decode(std::string_view text) {
  return Ref::steal(PyUnicode_DecodeUTF8(
      text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Raises FaultException(message), with the fault's note added through
// add_note (PEP 678) when it has one.
void set_fault_exception(const Fault& fault) {
  write_diagnostic(fault);
  PyObject* type = fault_type();
  if (type == nullptr) return;
  Ref text = decode(fault.message());
  if (!text) return;
  Ref exception = Ref::steal(PyObject_CallOneArg(type, text.get()));
  if (!exception) return;
  if (!fault.note().empty()) {
    Ref note = decode(fault.note());
    if (!note) return;
    PyObject* add_note = name_add_note();
    if (add_note == nullptr) return;
    Ref added = Ref::steal(
        PyObject_CallMethodOneArg(exception.get(), add_note, note.get()));
    if (!added) return;
  }
  PyErr_SetObject(type, exception.get());
}

}  // namespace

void throw_error_set() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError,
                    "attempted to fetch exception but none was set");
  }
  throw PyErrorSet{};
}

void raise_binding_fault(std::string_view message, std::source_location where) {
  PyErr_Clear();  // the fault replaces whatever the failed call left behind
  throw Fault(std::string(message), where);
}

void raise_type_error(const char* message) {
  PyErr_SetString(PyExc_TypeError, message);
  throw PyErrorSet{};
}

void raise_conversion_error(PyObject* obj, const char* label) {
  Ref qualname = Ref::steal(
      PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                       name_dunder_qualname()));
  if (!qualname || !PyUnicode_Check(qualname.get())) {
    PyErr_Clear();
    qualname = Ref::steal(
        PyUnicode_FromString("<failed to extract type name>"));
    if (!qualname) throw_error_set();
  }
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'",
               qualname.get(), label);
  throw PyErrorSet{};
}

void prefix_argument_error(const char* parameter) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type != PyExc_TypeError) {  // a subclass of TypeError passes unchanged
    PyErr_Restore(type, value, traceback);
    return;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref type_ref = Ref::steal(type), value_ref = Ref::steal(value),
      tb_ref = Ref::steal(traceback);
  Ref text = Ref::steal(PyObject_Str(value));
  if (!text) return;
  Ref cause = Ref::steal(PyException_GetCause(value));
  Ref message =
      Ref::steal(PyUnicode_FromFormat("argument '%s': %U", parameter,
                                      text.get()));
  if (!message) return;
  Ref replacement =
      Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!replacement) return;
  if (cause) PyException_SetCause(replacement.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

void translate_current_exception() noexcept {
  try {
    throw;
  } catch (const PyErrorSet&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError,
                      "attempted to fetch exception but none was set");
    }
  } catch (const Fault& fault) {
    set_fault_exception(fault);
  } catch (const std::exception& error) {
    set_fault_exception(Fault(error.what(), std::source_location::current()));
  } catch (...) {
    set_fault_exception(Fault(std::string(kGenericFaultMessage),
                              std::source_location::current()));
  }
}

void translate_api_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Python's own MemoryError() says nothing: name what ran out.
    PyErr_SetString(PyExc_MemoryError,
                    "out of memory: a native allocation failed");
  } catch (const InvalidInput& refused) {
    PyErr_SetString(PyExc_ValueError, refused.what());
  } catch (...) {
    translate_current_exception();
  }
}

}  // namespace velmora::py
