/*
 * Holds the non-template half of the conversion traits, so that the templates in the header share
 * one copy of the interpreter calls and error texts. Readers check the type or length first and
 * then copy the value out, leaving no result tied to the Python object's memory. An interpreter
 * failure leaves Python's own error set and travels as PythonError, while refusals worded here are
 * thrown as C++ exceptions.
 */
#include "binding/convert.hpp"

namespace tavlix::binding {

PyObject* small_int_object(int value) noexcept {
  // Built once and kept for the life of the process, like the classes.
  static PyObject* objects[kLargestInt - kSmallestInt + 1] = {};
  // The caller must keep value within kSmallestInt to kLargestInt, as nothing checks it here: -16
  // maps to slot 0 and 256 to slot 272.
  PyObject*& object = objects[value - kSmallestInt];
  if (object == nullptr) object = PyLong_FromLong(value);
  return object;  // null only if the interpreter is out of memory
}

namespace {

// Reads an integral object with `read`. An exact int is its own index; only
// other objects go through __index__, whose errors pass unchanged.
template <class Read>
auto read_integral(PyObject* object, Read read) {
  const Ref index =
      PyLong_CheckExact(object) ? Ref::borrow(object) : Ref::checked(PyNumber_Index(object));
  const auto value = read(index.get());
  // -1 is both a valid result and the error mark, so only a pending Python error tells them apart.
  if (value == static_cast<decltype(value)>(-1) && PyErr_Occurred()) throw PythonError{};
  return value;
}

}  // namespace

std::int64_t read_int64(PyObject* object) {
  return read_integral(object, PyLong_AsLong);
}

std::uint64_t read_uint64(PyObject* object) {
  return read_integral(object, PyLong_AsUnsignedLongLong);
}

void check_signals() {
  if (PyErr_CheckSignals() < 0) throw PythonError{};
}

void fail_integral_range() {
  throw OverflowError("out of range integral type conversion attempted");
}

std::string Convert<std::string>::from_python(PyObject* object) {
  if (!PyUnicode_Check(object)) cannot_convert(object, "PyString");
  Ref bytes = Ref::checked(PyUnicode_AsUTF8String(object));
  // The explicit size keeps embedded null characters, which a plain C string copy would cut at.
  return std::string(PyBytes_AsString(bytes.get()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

Ref Convert<std::string>::to_python(const std::string& value) {
  return Ref::checked(
      PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

Bytes Convert<Bytes>::from_python(PyObject* object) {
  if (!PyBytes_Check(object)) cannot_convert(object, "PyBytes");
  return Bytes{std::string(PyBytes_AsString(object),
                           static_cast<std::size_t>(PyBytes_Size(object)))};
}

Ref Convert<Bytes>::to_python(const Bytes& value) {
  return Ref::checked(
      PyBytes_FromStringAndSize(value.data.data(), static_cast<Py_ssize_t>(value.data.size())));
}

// A failed length query is cleared rather than raised, since this is only a hint: 10000 elements
// give 4096, and the vector grows past that as items arrive.
std::size_t size_hint(PyObject* sequence) {
  constexpr Py_ssize_t cap = 1 << 12;
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) {
    PyErr_Clear();
    return 0;
  }
  return static_cast<std::size_t>(size < cap ? size : cap);
}

// A str passes this check and is then iterated by character; a set or dict is refused.
void require_sequence(PyObject* object) {
  if (!PySequence_Check(object)) cannot_convert(object, "Sequence");
}

void require_length(PyObject* sequence, std::size_t expected) {
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) throw PythonError{};
  if (static_cast<std::size_t>(size) != expected)
    fail_length(expected, static_cast<std::size_t>(size));
}

void fail_length(std::size_t expected, std::size_t actual) {
  throw ValueError("expected a sequence of length " + std::to_string(expected) + " (got " +
                   std::to_string(actual) + ")");
}

void fail_tuple_length(std::size_t expected, Py_ssize_t actual) {
  throw ValueError("Expected tuple of length " + std::to_string(expected) +
                   ", but got tuple of length " + std::to_string(actual) + ".");
}

}  // namespace tavlix::binding
