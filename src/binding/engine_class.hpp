// Turns a table of methods into a Python class holding one engine record by
// value. A face lists, per method: its name, whether it reads (shared
// access) or writes (exclusive access), the core operation, and the names
// of its parameters:
//
//   return define_class<Tictactoe>("TictactoeEngine", constructor([] { return Tictactoe(); }),
//       read("legal_actions", &Tictactoe::legal_actions),
//       write("step", &Tictactoe::step, arg("action")));
//
// The operation is a member function or a function taking the record
// first; its parameter types choose the conversions of the arguments and
// its result type the conversion of the result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/access.hpp"
#include "binding/arguments.hpp"
#include "binding/convert.hpp"

namespace tavlix::binding {

// ---- the table -------------------------------------------------------------

struct Arg {
  const char* name;
};

template <class T>
struct ArgWithDefault {
  const char* name;
  T value;
};

constexpr Arg arg(const char* name) {
  return {name};
}
template <class T>
constexpr ArgWithDefault<T> arg(const char* name, T value) {
  return {name, std::move(value)};
}

template <class Operation, class... Args>
struct Method {
  const char* name;
  Access access;
  Operation operation;
  std::tuple<Args...> args;
  // Registered in the positional-and-keyword form even without parameters,
  // so that the argument matcher, not the interpreter, refuses arguments.
  bool keyword_form = false;
};

template <class Operation, class... Args>
constexpr auto read(const char* name, Operation operation, Args... args) {
  return Method<Operation, Args...>{name, Access::shared, operation, {args...}};
}
template <class Operation, class... Args>
constexpr auto write(const char* name, Operation operation, Args... args) {
  return Method<Operation, Args...>{name, Access::exclusive, operation, {args...}};
}

// A reading method without parameters in the positional-and-keyword form.
template <class Operation>
constexpr auto read_keyword_form(const char* name, Operation operation) {
  return Method<Operation>{name, Access::shared, operation, {}, true};
}

// A read-only attribute: `operation` takes the record (shared access) and
// its result is converted as a method's would be.
template <class Operation>
struct Property {
  const char* name;
  Operation operation;
};

template <class Operation>
constexpr auto property(const char* name, Operation operation) {
  return Property<Operation>{name, operation};
}

// Choices a class makes beyond its methods. `module` becomes the part of
// the qualified name before the class name, which is where pickle looks the
// class up. With `fault_type` set, an engine fault inside the class raises
// that Python exception with the fault's message and writes no diagnostic:
// for classes whose callers must never meet EngineFault.
struct ClassOptions {
  const char* module = "builtins";
  PyObject* (*fault_type)() = nullptr;
};

template <class Factory, class... Args>
struct Constructor {
  Factory factory;
  std::tuple<Args...> args;
};

template <class Factory, class... Args>
constexpr auto constructor(Factory factory, Args... args) {
  return Constructor<Factory, Args...>{factory, {args...}};
}

// ---- signatures ------------------------------------------------------------

// The parameters an operation takes after the record, and what it returns.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> {
  using result = R;
  using parameters = std::tuple<std::decay_t<P>...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) noexcept> : Signature<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const noexcept> : Signature<R (C::*)(P...)> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using result = R;
  using parameters = std::tuple<std::decay_t<P>...>;
};

template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

// A lambda or function names the record as its first parameter; a member
// function does not.
template <class Operation, bool = std::is_member_function_pointer_v<Operation>>
struct ParametersOf {
  using type = typename Signature<Operation>::parameters;
};
template <class Operation>
struct ParametersOf<Operation, false> {
  using type = typename DropFirst<typename Signature<Operation>::parameters>::type;
};
template <class Operation>
using OperationParameters = typename ParametersOf<Operation>::type;

template <class Factory>
using FactoryParameters = typename Signature<Factory>::parameters;

// ---- the instance ----------------------------------------------------------

// The interpreter allocates instances zero-filled, so `built` is false until
// the constructor entry has moved a record in. An instance made some other
// way (a replaced `__new__` handing out `object.__new__(cls)`) has no
// record: every method refuses it and deallocation leaves the storage alone.
template <class T>
struct Instance {
  PyObject header;
  std::int64_t access;
  bool built;
  alignas(T) unsigned char storage[sizeof(T)];

  T& engine() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
};

// A class object and its name, as the module registers it. `type` is null
// with a Python error set when the class could not be built.
struct ClassObject {
  PyObject* type;
  const char* name;
};

// What the entry points of class T need at call time, set when it is built.
template <class T>
struct ClassInfo {
  static inline PyObject* type = nullptr;
  static inline const char* name = nullptr;
  static inline PyObject* (*fault_type)() = nullptr;
};

// Runs a call of class T: `guarded`, with the class's own fault type.
template <class T, class Body>
PyObject* guarded_call(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception(ClassInfo<T>::fault_type);
    return nullptr;
  }
}

template <class T, class Table>
struct TableOf {
  static inline std::optional<Table> table;
};

[[noreturn]] void refuse_unbuilt(const char* class_name);

template <class T>
T& instance_engine(PyObject* self) {
  if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(ClassInfo<T>::type)))
    cannot_convert(self, ClassInfo<T>::name);
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  if (!instance->built) refuse_unbuilt(ClassInfo<T>::name);
  return instance->engine();
}

// ---- calls -----------------------------------------------------------------

template <class Value>
Value convert_one(const Arg& spec, PyObject* object) {
  return convert_argument(spec.name, object,
                          [](PyObject* o) { return binding::from_python<Value>(o); });
}
template <class Value, class Default>
Value convert_one(const ArgWithDefault<Default>& spec, PyObject* object) {
  if (object == nullptr) return Value(spec.value);
  return convert_argument(spec.name, object,
                          [](PyObject* o) { return binding::from_python<Value>(o); });
}

template <class Spec>
constexpr bool is_required(const Spec&) {
  return std::is_same_v<Spec, Arg>;
}

// Matches and converts the arguments of a call to the parameter values of
// an operation, in parameter order.
template <class Values, class... Args>
Values convert_arguments(CallableName owner, const std::tuple<Args...>& specs, PyObject* args,
                         PyObject* kwargs) {
  static_assert(std::tuple_size_v<Values> == sizeof...(Args),
                "every parameter of the operation needs a name");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    const std::array<Parameter, sizeof...(Args)> parameters{
        Parameter{std::get<I>(specs).name, is_required(std::get<I>(specs))}...};
    std::array<PyObject*, sizeof...(Args)> slots{};
    match_arguments(owner, parameters, args, kwargs, slots);
    return Values{convert_one<std::tuple_element_t<I, Values>>(std::get<I>(specs), slots[I])...};
  }
  (std::index_sequence_for<Args...>{});
}

template <class Result, class Call>
PyObject* run_and_convert(Call&& call) {
  if constexpr (std::is_void_v<Result>) {
    call();
    return Ref::borrow(Py_None).release();
  } else {
    return binding::to_python(call()).release();
  }
}

template <class T, class Table, std::size_t I>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded_call<T>([&]() -> PyObject* {
    const auto& method = std::get<I>(*TableOf<T, Table>::table);
    using Operation = std::decay_t<decltype(method.operation)>;
    using Values = OperationParameters<Operation>;
    using Result = typename Signature<Operation>::result;
    constexpr bool has_parameters = std::tuple_size_v<Values> != 0;
    const CallableName callable{ClassInfo<T>::name, method.name};
    T& engine = instance_engine<T>(self);
    AccessGuard access(reinterpret_cast<Instance<T>*>(self)->access, method.access);
    Values values = [&]() -> Values {
      if constexpr (has_parameters) {
        return convert_arguments<Values>(callable, method.args, args, kwargs);
      } else {
        // In the keyword form the matcher, not the interpreter, refuses
        // arguments to a method without parameters.
        if (method.keyword_form) convert_arguments<Values>(callable, method.args, args, kwargs);
        return {};
      }
    }();
    return run_and_convert<Result>([&]() -> decltype(auto) {
      return std::apply(
          [&](auto&... value) -> decltype(auto) {
            return std::invoke(method.operation, engine, std::move(value)...);
          },
          values);
    });
  });
}

template <class T, class Table, std::size_t I>
PyObject* method_entry_noargs(PyObject* self, PyObject*) noexcept {
  return method_entry<T, Table, I>(self, nullptr, nullptr);
}

// A new instance of `type` (class T or a class sharing its layout) holding
// `engine`, free and marked built. Every way of making an instance goes
// through here, so that no method ever meets an engine not moved in.
template <class T>
Ref make_instance(PyTypeObject* type, T&& engine) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref self = Ref::checked(alloc(type, 0));
  auto* instance = reinterpret_cast<Instance<T>*>(self.get());
  instance->access = 0;
  new (instance->storage) T(std::move(engine));
  instance->built = true;
  return self;
}

template <class T, class Ctor>
struct ConstructorOf {
  static inline std::optional<Ctor> ctor;
};

template <class T, class Ctor>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded_call<T>([&]() -> PyObject* {
    const Ctor& ctor = *ConstructorOf<T, Ctor>::ctor;
    using Values = FactoryParameters<decltype(ctor.factory)>;
    constexpr bool has_parameters = std::tuple_size_v<Values> != 0;
    // A constructor without parameters accepts and ignores any arguments.
    Values values = [&]() -> Values {
      if constexpr (has_parameters)
        return convert_arguments<Values>(CallableName{ClassInfo<T>::name, "__new__"}, ctor.args,
                                         args, kwargs);
      else
        return {};
    }();
    return make_instance<T>(type, std::apply(ctor.factory, std::move(values))).release();
  });
}

// A new instance of class T (already built) holding `engine`.
template <class T>
Ref new_instance(T engine) {
  return make_instance<T>(reinterpret_cast<PyTypeObject*>(ClassInfo<T>::type), std::move(engine));
}

template <class T, class Props, std::size_t I>
PyObject* getter_entry(PyObject* self, void*) noexcept {
  return guarded_call<T>([&]() -> PyObject* {
    const auto& property = std::get<I>(*TableOf<T, Props>::table);
    using Operation = std::decay_t<decltype(property.operation)>;
    using Result = typename Signature<Operation>::result;
    T& engine = instance_engine<T>(self);
    AccessGuard access(reinterpret_cast<Instance<T>*>(self)->access, Access::shared);
    return run_and_convert<Result>(
        [&]() -> decltype(auto) { return std::invoke(property.operation, engine); });
  });
}

template <class T>
void dealloc_entry(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  if (instance->built) instance->engine().~T();
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// ---- the class -------------------------------------------------------------

template <class Method>
constexpr int calling_form() {
  using Operation = decltype(std::declval<Method>().operation);
  return std::tuple_size_v<OperationParameters<Operation>> == 0 ? METH_NOARGS
                                                                : METH_VARARGS | METH_KEYWORDS;
}

template <class T, class Table, std::size_t I>
PyMethodDef method_def(const char* name) {
  using Method = std::tuple_element_t<I, Table>;
  const bool keyword_form = std::get<I>(*TableOf<T, Table>::table).keyword_form;
  if (calling_form<Method>() == METH_NOARGS && !keyword_form) {
    return {name, reinterpret_cast<PyCFunction>(&method_entry_noargs<T, Table, I>), METH_NOARGS,
            ""};
  } else {
    return {name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<T, Table, I>)),
            METH_VARARGS | METH_KEYWORDS, ""};
  }
}

PyObject* build_type(const char* qualified_name, int basic_size, newfunc new_entry,
                     destructor dealloc, PyMethodDef* methods, PyGetSetDef* getset = nullptr);

// Builds the class on first need and returns it; later calls return the
// same object. The class lives until the process ends.
template <class T, class Ctor, class... Methods>
ClassObject define_class(const char* name, Ctor ctor, Methods... methods) {
  using Table = std::tuple<Methods...>;
  if (ClassInfo<T>::type != nullptr) return {ClassInfo<T>::type, name};
  ClassInfo<T>::name = name;
  ConstructorOf<T, Ctor>::ctor.emplace(std::move(ctor));
  TableOf<T, Table>::table.emplace(std::move(methods)...);
  static std::array<PyMethodDef, sizeof...(Methods) + 1> defs = [&]<std::size_t... I>(
      std::index_sequence<I...>) {
    return std::array<PyMethodDef, sizeof...(Methods) + 1>{
        method_def<T, Table, I>(std::get<I>(*TableOf<T, Table>::table).name)...,
        PyMethodDef{nullptr, nullptr, 0, nullptr}};
  }
  (std::index_sequence_for<Methods...>{});
  static const std::string qualified = std::string("builtins.") + name;
  ClassInfo<T>::type = build_type(qualified.c_str(), static_cast<int>(sizeof(Instance<T>)),
                                  &new_entry<T, Ctor>, &dealloc_entry<T>, defs.data());
  return {ClassInfo<T>::type, name};
}

// The same with class options and read-only attributes:
//
//   define_class<Env>(ClassOptions{"pkg.mod"}, "Env", constructor(...),
//       std::tuple(read(...), write(...)), std::tuple(property("name", ...)));
template <class T, class Ctor, class... Methods, class... Properties>
ClassObject define_class(ClassOptions options, const char* name, Ctor ctor,
                         std::tuple<Methods...> methods, std::tuple<Properties...> properties) {
  using Table = std::tuple<Methods...>;
  using Props = std::tuple<Properties...>;
  if (ClassInfo<T>::type != nullptr) return {ClassInfo<T>::type, name};
  ClassInfo<T>::name = name;
  ClassInfo<T>::fault_type = options.fault_type;
  ConstructorOf<T, Ctor>::ctor.emplace(std::move(ctor));
  TableOf<T, Table>::table.emplace(std::move(methods));
  TableOf<T, Props>::table.emplace(std::move(properties));
  static std::array<PyMethodDef, sizeof...(Methods) + 1> defs = [&]<std::size_t... I>(
      std::index_sequence<I...>) {
    return std::array<PyMethodDef, sizeof...(Methods) + 1>{
        method_def<T, Table, I>(std::get<I>(*TableOf<T, Table>::table).name)...,
        PyMethodDef{nullptr, nullptr, 0, nullptr}};
  }
  (std::index_sequence_for<Methods...>{});
  static std::array<PyGetSetDef, sizeof...(Properties) + 1> getset = [&]<std::size_t... I>(
      std::index_sequence<I...>) {
    return std::array<PyGetSetDef, sizeof...(Properties) + 1>{
        PyGetSetDef{std::get<I>(*TableOf<T, Props>::table).name, &getter_entry<T, Props, I>,
                    nullptr, nullptr, nullptr}...,
        PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}};
  }
  (std::index_sequence_for<Properties...>{});
  static const std::string qualified = std::string(options.module) + "." + name;
  ClassInfo<T>::type = build_type(qualified.c_str(), static_cast<int>(sizeof(Instance<T>)),
                                  &new_entry<T, Ctor>, &dealloc_entry<T>, defs.data(),
                                  getset.data());
  return {ClassInfo<T>::type, name};
}

}  // namespace tavlix::binding
