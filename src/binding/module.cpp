/*
 * Assembles an extension module from class factories and plain attributes. Each object is obtained
 * first, then its name goes into `__all__`, then it is bound on the module, so list order becomes
 * `__all__` order. Helpers report failure by throwing, and make_module turns that into a null
 * result with a Python error set.
 */
#include "binding/module.hpp"

#include <string>

#include "binding/host.hpp"

namespace tavlix::binding {
namespace {

// If the fault class itself cannot be created, the error from that attempt stays pending and is
// the one the importer sees.
[[noreturn]] void fail_engine(const std::string& message) {
  PyObject* type = engine_fault_class();
  if (type != nullptr) PyErr_SetString(type, message.c_str());
  throw PythonError{};
}

PyObject* class_object(ClassFactory factory, const char*& name) {
  const ClassObject cls = factory();
  name = cls.name;
  if (cls.type == nullptr) {
    // Show the interpreter's own reason, then fail the import plainly.
    if (PyErr_Occurred()) PyErr_PrintEx(0);
    // Printing cleared the interpreter's error, so the import fails with the engine fault class
    // instead.
    fail_engine(std::string("An error occurred while initializing class ") + cls.name);
  }
  return cls.type;
}

Ref all_list(PyObject* module) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` leads to a new list; any other lookup error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = Ref::checked(PyList_New(0));
    // The module and `all` now share one list, so later appends show up in the module.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw PythonError{};
  }
  // PyList_Append needs a real list, so a tuple, for example, is refused with TypeError.
  if (!PyList_Check(all.get())) cannot_convert(all.get(), "PyList");
  return all;
}

void add_class(PyObject* module, ClassFactory factory) {
  const char* name = nullptr;
  PyObject* type = class_object(factory, name);
  Ref all = all_list(module);
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    fail_engine("could not append __name__ to __all__");
  }
  // The module takes its own reference; the one held in ClassInfo stays where it is.
  if (PyObject_SetAttrString(module, name, type) < 0) throw PythonError{};
}

}  // namespace

PyModuleDef module_def(const char* name) {
  return PyModuleDef{
      PyModuleDef_HEAD_INIT, name, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

PyObject* make_module(PyModuleDef& def, std::initializer_list<ClassFactory> classes) noexcept {
  return make_module(def, classes, {});
}

PyObject* make_module(PyModuleDef& def, std::initializer_list<ClassFactory> classes,
                      std::initializer_list<ModuleAttribute> attributes) noexcept {
  return guarded([&]() -> PyObject* {
    // Checked before any factory runs, because factories fill process-wide statics.
    if (!in_main_interpreter()) {
      PyErr_Format(PyExc_ImportError,
                   "%s cannot be imported in a sub-interpreter: its classes are shared by the "
                   "whole process and serve the main interpreter only",
                   def.m_name);
      return nullptr;
    }
    install_output_host();
    Ref module = Ref::steal(PyModule_Create2(&def, PYTHON_ABI_VERSION));
    if (!module) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      return nullptr;
    }
    for (ClassFactory factory : classes) add_class(module.get(), factory);
    for (const ModuleAttribute& attribute : attributes) {
      PyObject* value = attribute.make();
      if (value == nullptr) throw PythonError{};
      Ref all = all_list(module.get());
      Ref text = Ref::checked(PyUnicode_FromString(attribute.name));
      if (PyList_Append(all.get(), text.get()) < 0) throw PythonError{};
      if (PyObject_SetAttrString(module.get(), attribute.name, value) < 0) throw PythonError{};
    }
    // Ownership passes to the caller here; on an earlier exception the Ref drops the partly filled
    // module.
    return module.release();
  });
}

}  // namespace tavlix::binding
