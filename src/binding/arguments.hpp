// Matching a call's positional and keyword arguments to a method's
// parameters, with the interpreter's own wording for every refusal.
#pragma once

#include <span>
#include <string>

#include "binding/python.hpp"

namespace tavlix::binding {

// Names the callable in messages, e.g. "TictactoeEngine.step()"; the text
// is formed only when a call is refused, keeping it off the hot path.
struct CallableName {
  const char* class_name;
  const char* method;
  std::string text() const { return std::string(class_name) + "." + method + "()"; }
};

struct Parameter {
  const char* name;
  bool required;
};

// Fills `slots` (one per parameter) with borrowed references to the
// matched arguments, leaving nullptr for an optional parameter not given.
// Throws TypeError on the first mismatch.
void match_arguments(CallableName owner, std::span<const Parameter> parameters, PyObject* args,
                     PyObject* kwargs, std::span<PyObject*> slots);

// If the exception in flight is exactly a TypeError (set in Python or
// thrown as binding::TypeError), replaces it with the prefixed form by
// throwing; otherwise returns and the caller rethrows unchanged.
void prefix_type_error(const char* name);

// Converts one matched argument; a TypeError from the conversion is
// re-raised with the prefix "argument '<name>': ".
template <class Convert>
auto convert_argument(const char* name, PyObject* object, Convert&& convert) {
  try {
    return convert(object);
  } catch (...) {
    prefix_type_error(name);
    throw;
  }
}

}  // namespace tavlix::binding
