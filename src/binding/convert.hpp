// Conversion traits between Python objects and engine values, one per C++
// type, both directions. `from_python` throws PythonError (or a RaisedError)
// and never leaves an error half-set; `to_python` returns a new reference.
//
// Engine type            Python
// signed integers        int (anything with __index__); range-checked
// std::uint64_t          int, read as unsigned 64-bit
// std::uint8_t etc.      int, read as signed 64-bit, then range-checked
// bool                   exactly True or False
// float, double          float (results only)
// std::string            str, as UTF-8
// std::vector<T>         any sequence, taken by iteration; a list on return
// std::array<T, N>       a sequence of exactly N; a list on return
// std::tuple<T...>       a tuple of exactly that size
// std::optional<T>       None when empty; None or a T as an argument
// Bytes                  bytes, both ways
// Object                 any object, passed through unconverted
// BoundedList<T, N>      a list (results only)
// Dict                   a dict, kept as an object for the face to read
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "common/bounded_list.hpp"

namespace tavlix::binding {

template <class T, class Enable = void>
struct Convert;

template <class T>
T from_python(PyObject* object) {
  return Convert<T>::from_python(object);
}

template <class T>
Ref to_python(const T& value) {
  return Convert<T>::to_python(value);
}

// Observations and boards are mostly small integers: the objects for
// kSmallestInt to kLargestInt are made once and shared, which saves a call
// into the interpreter per cell. Null when `value` is outside that range.
inline constexpr int kSmallestInt = -16;
inline constexpr int kLargestInt = 256;
PyObject* small_int_object(int value) noexcept;

template <std::integral T>
PyObject* small_int(T value) noexcept {
  if (!std::in_range<int>(value)) return nullptr;
  const int v = static_cast<int>(value);
  return v >= kSmallestInt && v <= kLargestInt ? small_int_object(v) : nullptr;
}

std::int64_t read_int64(PyObject* object);
std::uint64_t read_uint64(PyObject* object);
[[noreturn]] void fail_integral_range();

template <std::integral T>
requires(!std::same_as<T, bool>) struct Convert<T> {
  static T from_python(PyObject* object) {
    if constexpr (std::same_as<T, unsigned long> || std::same_as<T, unsigned long long>) {
      return static_cast<T>(read_uint64(object));
    } else {
      const std::int64_t value = read_int64(object);
      if (!std::in_range<T>(value)) fail_integral_range();
      return static_cast<T>(value);
    }
  }
  static Ref to_python(T value) {
    if (PyObject* small = small_int(value)) return Ref::borrow(small);
    if constexpr (std::is_signed_v<T>)
      return Ref::checked(PyLong_FromLongLong(value));
    else
      return Ref::checked(PyLong_FromUnsignedLongLong(value));
  }
};

template <>
struct Convert<bool> {
  static bool from_python(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    cannot_convert(object, "PyBool");
  }
  static Ref to_python(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
};

template <std::floating_point T>
struct Convert<T> {
  static Ref to_python(T value) { return Ref::checked(PyFloat_FromDouble(value)); }
};

template <>
struct Convert<std::string> {
  static std::string from_python(PyObject* object);
  static Ref to_python(const std::string& value);
};

// str objects for texts drawn from a small fixed set (the names of moves),
// each built on first use and then shared: a str is immutable, so sharing
// it is invisible to the caller and saves building it on every call.
class TextCache {
 public:
  explicit TextCache(std::size_t size) : slots_(size, nullptr) {}
  // The text of slot `index`, made by `make()` (a std::string) on first use.
  template <class Make>
  Ref get(std::size_t index, Make&& make) {
    PyObject*& slot = slots_.at(index);
    if (slot == nullptr) slot = binding::to_python(std::string(make())).release();
    return Ref::borrow(slot);
  }

 private:
  std::vector<PyObject*> slots_;  // kept for the life of the process
};

// A dict argument that the face reads itself (see dict.hpp), so that errors
// inside it carry no argument prefix.
class Dict {
 public:
  explicit Dict(Ref object) : object_(std::move(object)) {}
  PyObject* get() const noexcept { return object_.get(); }

 private:
  Ref object_;
};

template <>
struct Convert<Dict> {
  static Dict from_python(PyObject* object) {
    if (!PyDict_Check(object)) cannot_convert(object, "PyDict");
    return Dict(Ref::borrow(object));
  }
};

// Iterates any sequence, calling `each` on every element (held for the
// duration of the call).
template <class Each>
void for_each_item(PyObject* sequence, Each&& each) {
  // An exact list is walked by index, as its own iterator would walk it
  // (the length is read again at every step, since `each` may run code
  // that changes the list), without the iterator's calls.
  if (PyList_CheckExact(sequence)) {
    for (Py_ssize_t i = 0; i < PyList_Size(sequence); ++i) {
      const Ref item = Ref::borrow(PyList_GetItem(sequence, i));
      each(item.get());
    }
    return;
  }
  Ref iterator = Ref::checked(PyObject_GetIter(sequence));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) each(item.get());
  if (PyErr_Occurred()) throw PythonError{};
}

// The length of a sequence as a reservation hint, capped so that a lying
// or gigantic sequence cannot make us allocate before elements arrive.
std::size_t size_hint(PyObject* sequence);
void require_sequence(PyObject* object);
void require_length(PyObject* sequence, std::size_t expected);
[[noreturn]] void fail_length(std::size_t expected, std::size_t actual);

template <class T>
struct Convert<std::vector<T>> {
  static std::vector<T> from_python(PyObject* object) {
    require_sequence(object);
    std::vector<T> values;
    values.reserve(size_hint(object));
    for_each_item(object, [&](PyObject* item) { values.push_back(binding::from_python<T>(item)); });
    return values;
  }
  static Ref to_python(const std::vector<T>& values) { return list_of(values); }

  template <class Range>
  static Ref list_of(const Range& values) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(std::size(values))));
    Py_ssize_t index = 0;
    for (const auto& value : values) {
      PyList_SetItem(list.get(), index++, binding::to_python(value).release());
    }
    return list;
  }
};

// A view of values owned elsewhere, returned as a new list.
template <class T>
struct Convert<std::span<T>> {
  static Ref to_python(const std::span<T>& values) {
    return Convert<std::vector<std::remove_const_t<T>>>::list_of(values);
  }
};

template <class T, std::size_t N>
struct Convert<BoundedList<T, N>> {
  static Ref to_python(const BoundedList<T, N>& values) {
    return Convert<std::vector<T>>::list_of(values);
  }
};

template <class T, std::size_t N>
struct Convert<std::array<T, N>> {
  static std::array<T, N> from_python(PyObject* object) {
    require_sequence(object);
    require_length(object, N);
    std::array<T, N> values{};
    std::size_t index = 0;
    for_each_item(object, [&](PyObject* item) {
      // A sequence whose iteration yields more than its length says is
      // refused like any other wrong length.
      if (index == N) fail_length(N, N + 1);
      values[index++] = binding::from_python<T>(item);
    });
    if (index != N) fail_length(N, index);
    return values;
  }
  static Ref to_python(const std::array<T, N>& values) {
    return Convert<std::vector<T>>::list_of(values);
  }
};

[[noreturn]] void fail_tuple_length(std::size_t expected, Py_ssize_t actual);

template <class... T>
struct Convert<std::tuple<T...>> {
  static std::tuple<T...> from_python(PyObject* object) {
    if (!PyTuple_Check(object)) cannot_convert(object, "PyTuple");
    const Py_ssize_t size = PyTuple_Size(object);
    if (size != static_cast<Py_ssize_t>(sizeof...(T))) fail_tuple_length(sizeof...(T), size);
    return read(object, std::index_sequence_for<T...>{});
  }
  static Ref to_python(const std::tuple<T...>& values) {
    Ref tuple = Ref::checked(PyTuple_New(sizeof...(T)));
    fill(tuple.get(), values, std::index_sequence_for<T...>{});
    return tuple;
  }

 private:
  template <std::size_t... I>
  static std::tuple<T...> read(PyObject* tuple, std::index_sequence<I...>) {
    // Braced initialisation converts the elements in order.
    return std::tuple<T...>{binding::from_python<T>(PyTuple_GetItem(tuple, I))...};
  }
  template <std::size_t... I>
  static void fill([[maybe_unused]] PyObject* tuple, [[maybe_unused]] const std::tuple<T...>& values,
                   std::index_sequence<I...>) {
    // Each element is converted before the tuple takes it; a failure leaves
    // the remaining slots empty, which the tuple's destructor tolerates.
    (PyTuple_SetItem(tuple, I, binding::to_python(std::get<I>(values)).release()), ...);
  }
};

template <class A, class B>
struct Convert<std::pair<A, B>> {
  static Ref to_python(const std::pair<A, B>& value) {
    return binding::to_python(std::tuple<A, B>(value.first, value.second));
  }
};

template <class T>
struct Convert<std::optional<T>> {
  static std::optional<T> from_python(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return binding::from_python<T>(object);
  }
  static Ref to_python(const std::optional<T>& value) {
    if (!value) return Ref::borrow(Py_None);
    return binding::to_python(*value);
  }
};

// A run of values of one type of any length, returned as a tuple (where a
// caller expects one, such as an array's shape).
template <class T>
struct TupleOf {
  std::vector<T> items;
};

template <class T>
struct Convert<TupleOf<T>> {
  static Ref to_python(const TupleOf<T>& value) {
    Ref tuple = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(value.items.size())));
    for (std::size_t i = 0; i < value.items.size(); ++i)
      PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i),
                      binding::to_python(value.items[i]).release());
    return tuple;
  }
};

// A byte string, as Python's `bytes` sees it.
struct Bytes {
  std::string data;
};

template <>
struct Convert<Bytes> {
  // Exactly a bytes object; TypeError "'<type>' object cannot be converted
  // to 'PyBytes'" otherwise.
  static Bytes from_python(PyObject* object);
  static Ref to_python(const Bytes& value);
};

// An object that a face builds or inspects itself (a new instance, a
// class, an argument it accepts whatever its type).
class Object {
 public:
  explicit Object(Ref object) : object_(std::move(object)) {}
  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;
  Object(const Object& other) : object_(Ref::borrow(other.object_.get())) {}
  Object& operator=(const Object& other) {
    object_ = Ref::borrow(other.object_.get());
    return *this;
  }
  PyObject* get() const noexcept { return object_.get(); }

 private:
  Ref object_;
};

template <>
struct Convert<Object> {
  static Object from_python(PyObject* object) { return Object(Ref::borrow(object)); }
  static Ref to_python(const Object& value) { return Ref::borrow(value.get()); }
};

}  // namespace tavlix::binding
