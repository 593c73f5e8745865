#include "binding/dict.hpp"

#include <string>

namespace tavlix::binding {
namespace {

Ref key_object(std::string_view key) {
  return Ref::checked(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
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
