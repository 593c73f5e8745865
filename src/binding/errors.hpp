// Errors at the boundary between the interpreter and the engines, and the
// one place that turns every C++ exception into a Python exception.
#pragma once

#include <stdexcept>
#include <string>

#include "binding/ref.hpp"

namespace tavlix::binding {

// A Python exception of a fixed built-in type that a face may throw, e.g. a
// constructor refusing an argument with ValueError.
class RaisedError : public std::runtime_error {
 public:
  RaisedError(PyObject* type, const std::string& message)
      : std::runtime_error(message), type_(type), message_(message) {}
  PyObject* type() const noexcept { return type_; }
  // The whole text, which may hold NULs (a keyword named in a refusal).
  const std::string& message() const noexcept { return message_; }

 private:
  PyObject* type_;
  std::string message_;
};

struct TypeError : RaisedError {
  explicit TypeError(const std::string& message) : RaisedError(PyExc_TypeError, message) {}
};
struct ValueError : RaisedError {
  explicit ValueError(const std::string& message) : RaisedError(PyExc_ValueError, message) {}
};
struct OverflowError : RaisedError {
  explicit OverflowError(const std::string& message) : RaisedError(PyExc_OverflowError, message) {}
};
struct RuntimeError : RaisedError {
  explicit RuntimeError(const std::string& message) : RaisedError(PyExc_RuntimeError, message) {}
};
struct Exception : RaisedError {
  explicit Exception(const std::string& message) : RaisedError(PyExc_Exception, message) {}
};

// The `__qualname__` of an object's type, as the conversion messages name it.
std::string type_name(PyObject* object);

// TypeError "'<type>' object cannot be converted to '<target>'".
[[noreturn]] void cannot_convert(PyObject* object, const char* target);

// The interpreter's ValueError and RuntimeError, for faces that name an
// exception class (a base class, the fault type of a class).
PyObject* value_error_type() noexcept;
PyObject* runtime_error_type() noexcept;

// The class of engine faults, created on first use. Null with an error set
// if it cannot be created.
PyObject* engine_fault_class() noexcept;

// Sets the Python error for the exception being handled. Call only inside a
// catch block.
void set_error_from_current_exception() noexcept;
// The same, except that an engine fault raises `fault_type()` with its
// message and no diagnostic, when `fault_type` is given.
void set_error_from_current_exception(PyObject* (*fault_type)()) noexcept;

// A new exception class `dotted_name` derived from `base`, kept for the
// life of the process. Null with an error set if it cannot be made.
PyObject* new_exception_class(const char* dotted_name, PyObject* base) noexcept;

// Runs `body`, returning what it returns; any exception becomes the
// matching Python error and the result is `failed`.
template <class Body, class Result = decltype(std::declval<Body&>()())>
Result guarded(Body&& body, Result failed = Result{}) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return failed;
  }
}

}  // namespace tavlix::binding
