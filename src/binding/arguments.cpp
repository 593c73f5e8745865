/*
 * Binds the positional and keyword arguments of a Python call to an array with one slot per
 * parameter, and reports a bad call as a C++ TypeError worded in the interpreter's style.
 * Positionals are placed first, then keywords, and last the required slots still null are refused,
 * so the slots must be null on entry. They receive borrowed references, usable only while the
 * call's tuple and dictionary live. The last function is separate: it runs inside a catch block
 * and puts an argument's name before a type error's message.
 */
#include "binding/arguments.hpp"

#include <string_view>
#include <vector>

#include "binding/errors.hpp"

namespace tavlix::binding {
namespace {

std::string quoted_list(std::span<const char* const> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'".
    if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    list.append("'").append(names[i]).append("'");
  }
  return list;
}

// The whole keyword, embedded NULs included, so that "action\0junk" is not
// taken for "action". Lone surrogates pass through, to be named unchanged
// in the refusal.
std::string text_of_keyword(PyObject* key) {
  if (!PyUnicode_Check(key)) return type_name(key);
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(key, "utf-8", "surrogatepass"));
  if (!bytes) {
    // The failed encoding leaves a Python error pending, which must not linger beside the
    // TypeError raised for the keyword.
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AsString(bytes.get()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

void refuse_positional_count(CallableName owner, std::span<const Parameter> parameters,
                             Py_ssize_t given) {
  std::size_t required = 0;
  for (const auto& parameter : parameters) required += parameter.required ? 1 : 0;
  std::string message = owner.text() + " takes ";
  // With three parameters, one of them optional, and four values given, the text reads "takes from
  // 2 to 3 positional arguments but 4 were given".
  if (required == parameters.size())
    message += std::to_string(parameters.size());
  else
    message += "from " + std::to_string(required) + " to " + std::to_string(parameters.size());
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was given" : " were given");
  throw TypeError(message);
}

void match_keyword(CallableName owner, std::span<const Parameter> parameters, Py_ssize_t positional,
                   PyObject* key, PyObject* value, std::span<PyObject*> slots) {
  const std::string name = text_of_keyword(key);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (name != parameters[i].name) continue;
    // Slots below `positional` were already filled from the tuple, so a keyword naming one of them
    // is a second value.
    if (static_cast<Py_ssize_t>(i) < positional)
      throw TypeError(owner.text() + " got multiple values for argument '" + name + "'");
    slots[i] = value;
    return;
  }
  throw TypeError(owner.text() + " got an unexpected keyword argument '" + name + "'");
}

void refuse_missing(CallableName owner, std::span<const Parameter> parameters,
                    std::span<PyObject*> slots) {
  std::vector<const char*> missing;
  // All the gaps are collected before throwing, so one error names them all. An optional parameter
  // that was not given keeps its null slot for the caller to interpret.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].required && slots[i] == nullptr) missing.push_back(parameters[i].name);
  }
  if (missing.empty()) return;
  throw TypeError(owner.text() + " missing " + std::to_string(missing.size()) +
                  " required positional " + (missing.size() == 1 ? "argument: " : "arguments: ") +
                  quoted_list(missing));
}

}  // namespace

void match_arguments(CallableName owner, std::span<const Parameter> parameters, PyObject* args,
                     PyObject* kwargs, std::span<PyObject*> slots) {
  const Py_ssize_t positional = args != nullptr ? PyTuple_Size(args) : 0;
  // This has to come before the copy below, which would otherwise write past the last parameter's
  // slot.
  if (positional > static_cast<Py_ssize_t>(parameters.size()))
    refuse_positional_count(owner, parameters, positional);
  for (Py_ssize_t i = 0; i < positional; ++i) slots[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value))
      match_keyword(owner, parameters, positional, key, value, slots);
  }
  refuse_missing(owner, parameters, slots);
}

void prefix_type_error(const char* name) {
  const std::string prefix = std::string("argument '") + name + "': ";
  try {
    // Rethrows the exception being handled in order to sort it by type; with none in flight, this
    // would terminate the program.
    throw;
  } catch (const PythonError&) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // The comparison is exact, so a subclass of TypeError is also put back unchanged, and the
    // plain return lets the caller rethrow the original.
    if (type != PyExc_TypeError) {
      PyErr_Restore(type, value, traceback);
      return;
    }
    // Normalizing can replace all three pointers, so ownership is taken only afterwards.
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type), owned_value = Ref::steal(value),
        owned_traceback = Ref::steal(traceback);
    std::string text;
    if (Ref str = Ref::steal(PyObject_Str(value))) {
      Ref bytes = Ref::steal(PyUnicode_AsEncodedString(str.get(), "utf-8", "surrogatepass"));
      if (bytes)
        text.assign(PyBytes_AsString(bytes.get()),
                    static_cast<std::size_t>(PyBytes_Size(bytes.get())));
    }
    // If reading the message failed, `text` is empty and the new error carries the prefix alone;
    // the failure's own Python error is dropped here.
    PyErr_Clear();
    throw TypeError(prefix + text);
  } catch (const TypeError& error) {
    throw TypeError(prefix + error.message());
  } catch (...) {
    return;
  }
}

}  // namespace tavlix::binding
