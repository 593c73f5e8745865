// An owning handle for one Python reference. Ownership changes hands only
// through the named constructors and release(), so a reader sees where.
#pragma once

#include <utility>

#include "binding/python.hpp"

namespace tavlix::binding {

// A Python exception is already set; the method boundary returns NULL.
struct PythonError {};

class Ref {
 public:
  Ref() noexcept = default;
  Ref(Ref&& other) noexcept : object_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  // Takes over a new reference (may be null).
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  // Adds a reference of its own to a borrowed one.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  // Takes over the result of an API call that returns NULL on error.
  static Ref checked(PyObject* object) {
    if (object == nullptr) throw PythonError{};
    return Ref(object);
  }

  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace tavlix::binding
