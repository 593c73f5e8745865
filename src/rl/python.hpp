// The Python face of the environments: one class per game, all with the
// same methods. What a vector environment needs to hand single
// environments to Python and take them back.
#pragma once

#include <optional>
#include <utility>

#include "binding/arrays.hpp"
#include "binding/engine_class.hpp"
#include "rl/adapter.hpp"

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

// The module tavlix_rl._native, or NULL with an error set.
PyObject* make_native_module() noexcept;

// The exception class for refused actions, a ValueError.
PyObject* illegal_action_error() noexcept;

}  // namespace tavlix::rl::face
