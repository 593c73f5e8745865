// Building a module that holds a fixed list of engine classes.
#pragma once

#include <initializer_list>

#include "binding/engine_class.hpp"

namespace tavlix::binding {

using ClassFactory = ClassObject (*)();

// A module definition with the given name, an empty docstring, no state and
// no functions. Must outlive the module, so it is kept in a static.
PyModuleDef module_def(const char* name);

// Creates the module and adds each class in order, appending its name to
// `__all__`. Returns the new module, or NULL with an error set; in any
// interpreter but the main one, NULL with ImportError.
PyObject* make_module(PyModuleDef& def, std::initializer_list<ClassFactory> classes) noexcept;

// Any other object a module holds (an exception class, a constant): its
// name and the function that gives it (a borrowed reference, null with an
// error set on failure).
struct ModuleAttribute {
  const char* name;
  PyObject* (*make)();
};

// The same, then each attribute in order, its name appended to `__all__`.
PyObject* make_module(PyModuleDef& def, std::initializer_list<ClassFactory> classes,
                      std::initializer_list<ModuleAttribute> attributes) noexcept;

}  // namespace tavlix::binding
