// The one include of the interpreter's header: the whole module is built
// against the stable ABI of CPython 3.8, so a single shared object serves
// every later interpreter.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03080000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
