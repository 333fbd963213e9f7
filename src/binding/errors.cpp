#include "binding/errors.hpp"

#include "binding/names.hpp"
#include "utils/fault.hpp"

#include <cstdio>
#include <exception>
#include <string>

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

// One line on standard error per fault: message and where it arose.
void write_diagnostic(std::string_view message,
                      const std::source_location& where) {
  std::fprintf(stderr, "velmora: fault at %s:%u in %s: %.*s\n",
               where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name(), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
}

void set_fault_exception(std::string_view message,
                         const std::source_location& where) {
  write_diagnostic(message, where);
  PyObject* type = fault_type();
  if (type == nullptr) return;
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  PyErr_SetObject(type, text.get());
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
    set_fault_exception(fault.message(), fault.where());
  } catch (const std::exception& error) {
    set_fault_exception(error.what(), std::source_location::current());
  } catch (...) {
    set_fault_exception(kGenericFaultMessage, std::source_location::current());
  }
}

}  // namespace velmora::py
