/*
 * Turns the C++ exception being handled into the interpreter's pending Python error. Both setters
 * rethrow it inside a try block of their own and let the order of the catch clauses pick the
 * Python type. An engine fault is also reported on standard error before it is raised, unless the
 * caller supplies its own fault type.
 */
#include "binding/errors.hpp"

#include <unistd.h>

#include <new>
#include <string_view>

#include "common/fault.hpp"

namespace tavlix::binding {
namespace {

// The size is passed explicitly, so embedded NULs survive. Text that has no UTF-8 form, such as a
// lone surrogate, gives an empty string and leaves no Python error pending.
std::string utf8_of(PyObject* text) {
  Ref bytes = Ref::steal(PyUnicode_AsUTF8String(text));
  if (!bytes) {
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AsString(bytes.get()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

// The source file relative to the project, i.e. starting at "src/".
std::string_view project_path(std::string_view file) {
  // The last "src/" counts: "/home/src/app/src/core/a.cpp" gives "src/core/a.cpp".
  const auto at = file.rfind("src/");
  return at == std::string_view::npos ? file : file.substr(at);
}

void write_diagnostic(const Fault& fault) {
  const auto& where = fault.where();
  std::string line = "tavlix: engine fault at ";
  line.append(project_path(where.file_name()))
      .append(":")
      .append(std::to_string(where.line()))
      .append(":")
      .append(std::to_string(where.column()))
      .append(": ")
      .append(fault.message())
      .append("\n");
  // Best effort: a diagnostic that cannot be written is not a second fault.
  std::string_view rest = line;
  // A write may take only part of the line, so the loop drops what went out and sends the rest.
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void raise_engine_fault(const Fault& fault) {
  // Written first, so the fault is reported even when its Python class cannot be created.
  write_diagnostic(fault);
  PyObject* type = engine_fault_class();
  if (type == nullptr) return;
  const std::string& message = fault.message();
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
}

}  // namespace

std::string type_name(PyObject* object) {
  Ref name = Ref::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
  if (!name) {
    PyErr_Clear();
    return "?";
  }
  return utf8_of(name.get());
}

void cannot_convert(PyObject* object, const char* target) {
  throw TypeError("'" + type_name(object) + "' object cannot be converted to '" + target + "'");
}

PyObject* engine_fault_class() noexcept {
  // Lives until the process ends, like the classes whose faults it carries.
  static PyObject* fault_class = nullptr;
  if (fault_class == nullptr) {
    // Deriving from BaseException keeps `except Exception` from swallowing an engine fault. After
    // a failure the pointer stays null, so the next call tries again.
    fault_class = PyErr_NewException("engine_runtime.EngineFault", PyExc_BaseException, nullptr);
  }
  return fault_class;
}

void set_error_from_current_exception(PyObject* (*fault_type)()) noexcept {
  if (fault_type == nullptr) return set_error_from_current_exception();
  try {
    throw;
  } catch (const Fault& fault) {
    PyObject* type = fault_type();
    if (type == nullptr) return;
    const std::string& message = fault.message();
    Ref text = Ref::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) PyErr_SetObject(type, text.get());
  } catch (...) {
    // The same exception is still being handled here, so the rethrow in the plain form finds it.
    set_error_from_current_exception();
  }
}

PyObject* value_error_type() noexcept {
  return PyExc_ValueError;
}

PyObject* runtime_error_type() noexcept {
  return PyExc_RuntimeError;
}

PyObject* new_exception_class(const char* dotted_name, PyObject* base) noexcept {
  return PyErr_NewException(dotted_name, base, nullptr);
}

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    // The Python error is normally set already and is kept as it is; returning null with none set
    // would break the interpreter's calling rules.
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  } catch (const RaisedError& error) {
    const std::string& message = error.message();
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()), "surrogatepass"));
    // If decoding fails, what() replaces the decoding error, though its text ends at the first
    // NUL.
    if (text)
      PyErr_SetObject(error.type(), text.get());
    else
      PyErr_SetString(error.type(), error.what());
  } catch (const Fault& fault) {
    // Building the diagnostic allocates, and an exception leaving this noexcept function would end
    // the process.
    try {
      raise_engine_fault(fault);
    } catch (...) {
      PyErr_SetNone(PyExc_MemoryError);
    }
  } catch (const std::bad_alloc&) {
    PyErr_SetNone(PyExc_MemoryError);
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_SystemError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
}

}  // namespace tavlix::binding
