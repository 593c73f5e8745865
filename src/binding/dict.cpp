#include "binding/dict.hpp"

#include <functional>
#include <string>
#include <unordered_map>

namespace tavlix::binding {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// The keys of a face are a handful of fixed names: each str is made once
// and kept, with its hash, for the life of the process.
Ref key_object(std::string_view key) {
  static std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> keys;
  auto found = keys.find(key);
  if (found == keys.end()) {
    Ref text =
        Ref::checked(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    found = keys.emplace(std::string(key), text.release()).first;
  }
  return Ref::borrow(found->second);
}

}  // namespace

Ref DictReader::item(std::string_view key, std::source_location where) const {
  Ref name = key_object(key);
  // PyDict_GetItem swallows errors raised by a key's __eq__; our keys are
  // plain str, so a miss means the key is absent.
  PyObject* value = PyDict_GetItem(dict_, name.get());
  if (value == nullptr) throw Fault("missing value: no key \"" + std::string(key) + "\"", where);
  return Ref::borrow(value);
}

DictWriter::DictWriter() : dict_(Ref::checked(PyDict_New())) {}

void DictWriter::set_item(std::string_view key, Ref value) {
  Ref name = key_object(key);
  if (PyDict_SetItem(dict_.get(), name.get(), value.get()) < 0) throw PythonError{};
}

}  // namespace tavlix::binding
