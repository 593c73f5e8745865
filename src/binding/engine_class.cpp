#include "binding/engine_class.hpp"

namespace tavlix::binding {

void refuse_unbuilt(const char* class_name) {
  throw TypeError(std::string("'") + class_name + "' object has no engine: it was not created by " +
                  class_name + "()");
}

PyObject* build_type(const char* qualified_name, int basic_size, newfunc new_entry,
                     destructor dealloc, PyMethodDef* methods, PyGetSetDef* getset) {
  // The interpreter copies the slots but keeps pointers to the name and the
  // method table, which therefore live as long as the process.
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(new_entry)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_methods, methods},
      {getset != nullptr ? Py_tp_getset : 0, getset},
      {0, nullptr},
  };
  PyType_Spec spec = {qualified_name, basic_size, 0, Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&spec);
}

}  // namespace tavlix::binding
