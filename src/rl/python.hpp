// The Python face of the environments: one class per game, all with the
// same methods. What a vector environment needs to hand single
// environments to Python and take them back.
#pragma once

#include <optional>
#include <utility>

#include "binding/arrays.hpp"
#include "binding/engine_class.hpp"
#include "binding/errors.hpp"
#include "rl/adapter.hpp"
#include "rl/serial.hpp"

namespace tavlix::rl::face {

// An environment as its Python object holds it: the adapter and the pools
// its observations and masks come from (shared by every environment of
// that shape, kept for the life of the process).
template <class Game>
struct Holder {
  Game game;
  binding::ArrayPool* observations;
  binding::ArrayPool* masks;
};

binding::ArrayPool& observation_pool(const Layout& layout);
binding::ArrayPool& mask_pool(std::size_t actions);
// The same masks as int8.
binding::ArrayPool& int8_mask_pool(std::size_t actions);

template <class Game>
Holder<Game> hold(Game game) {
  const Layout layout = game.layout();
  const std::size_t actions = game.action_space();
  return Holder<Game>{std::move(game), &observation_pool(layout), &mask_pool(actions)};
}

// A new Python environment holding `game`; its class must be built.
template <class Game>
binding::Ref wrap(Game game) {
  return binding::new_instance<Holder<Game>>(hold(std::move(game)));
}

// The adapter inside a Python environment of any of the games, or null
// when `object` is none of them. Valid while the object lives; the caller
// holds the interpreter lock and must not let it be used meanwhile.
Adapter* adapter_of(PyObject* object) noexcept;

// A new Python environment holding a copy of `adapter` (any game), its
// class built on first need.
binding::Ref wrap_copy(const Adapter& adapter);

// The module tavlix_rl._native, or NULL with an error set.
PyObject* make_native_module() noexcept;

// The exception class for refused actions, a ValueError.
PyObject* illegal_action_error() noexcept;

// Runs `body`, turning the adapters' errors into Python's: a refused
// action into IllegalActionError, a misuse or an unreadable saved form
// into ValueError.
template <class Body>
decltype(auto) translated(Body&& body) {
  try {
    return body();
  } catch (const IllegalAction& error) {
    PyObject* type = illegal_action_error();
    if (type == nullptr) throw binding::PythonError{};
    throw binding::RaisedError(type, error.what());
  } catch (const Misuse& error) {
    throw binding::ValueError(error.what());
  } catch (const BadBlob& error) {
    throw binding::ValueError(error.what());
  }
}

}  // namespace tavlix::rl::face
