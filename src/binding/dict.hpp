// Reading and writing the dictionaries that some engines exchange with
// Python (the chess position, the poker players). Keys come in a fixed
// order chosen by the face.
#pragma once

#include <source_location>
#include <string_view>

#include "binding/convert.hpp"
#include "common/fault.hpp"

namespace tavlix::binding {

class DictReader {
 public:
  explicit DictReader(const Dict& dict) : dict_(dict.get()) {}

  // The value under `key`, converted as T. A missing key is a
  // missing-value engine fault raised at the caller's place.
  template <class T>
  T get(std::string_view key, std::source_location where = std::source_location::current()) const {
    // The value is held while it converts, whatever the conversion runs.
    return binding::from_python<T>(item(key, where).get());
  }

 private:
  Ref item(std::string_view key, std::source_location where) const;
  PyObject* dict_;
};

class DictWriter {
 public:
  DictWriter();

  template <class T>
  DictWriter& set(std::string_view key, const T& value) {
    set_item(key, binding::to_python(value));
    return *this;
  }

  Ref release() { return std::move(dict_); }

 private:
  void set_item(std::string_view key, Ref value);
  Ref dict_;
};

}  // namespace tavlix::binding
