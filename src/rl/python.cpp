// The classes of tavlix_rl._native: one per game, each holding its
// adapter, with the same methods and attributes. Errors are ordinary
// Python exceptions: IllegalActionError (a ValueError) for refused
// actions, ValueError for misuse and unreadable saved forms, and any fault
// of a core, never expected, as RuntimeError without a diagnostic.

#include "rl/python.hpp"

#include <map>
#include <tuple>
#include <vector>

#include "binding/dict.hpp"
#include "binding/module.hpp"
#include "rl/aec_python.hpp"
#include "rl/games.hpp"
#include "rl/registry.hpp"
#include "rl/vector_python.hpp"

namespace tavlix::rl::face {

using binding::arg;
using binding::Bytes;
using binding::Object;
using binding::property;
using binding::read;
using binding::write;

// Each distinct layout gets one heap-allocated pool that is never freed, which is what lets a
// Holder keep a plain pointer to it. Layout serves as the map key, so its ordering must tell apart
// any two layouts that need different arrays.
binding::ArrayPool& observation_pool(const Layout& layout) {
  // Kept for the life of the process, like the classes whose arrays they
  // make; used only with the interpreter lock held.
  static auto* pools = new std::map<Layout, binding::ArrayPool*>();
  // Looking up a new layout inserts a null pointer, and the reference lets the assignment below
  // fill that same slot. Should building the pool throw, the slot stays null and the next call
  // tries again.
  binding::ArrayPool*& pool = (*pools)[layout];
  if (pool == nullptr) {
    // Only the first `rank` entries of the layout's shape are dimensions, so the rest must not
    // reach the pool.
    std::vector<Py_ssize_t> shape(layout.shape.begin(), layout.shape.begin() + layout.rank);
    pool = new binding::ArrayPool("float32", sizeof(float), std::move(shape));
  }
  return *pool;
}

// Pools are keyed by the action count alone, so two games with equally large action spaces share
// one.
binding::ArrayPool& mask_pool(std::size_t actions) {
  static auto* pools = new std::map<std::size_t, binding::ArrayPool*>();
  binding::ArrayPool*& pool = (*pools)[actions];
  if (pool == nullptr)
    pool = new binding::ArrayPool("bool", 1, {static_cast<Py_ssize_t>(actions)});
  return *pool;
}

// The same masks as int8, the type Gymnasium's and PettingZoo's masked
// sampling asks for (viewing a bool mask as int8 costs more than making it).
binding::ArrayPool& int8_mask_pool(std::size_t actions) {
  // This map is separate from the one in mask_pool() because the same action count must lead to
  // arrays of another element type.
  static auto* pools = new std::map<std::size_t, binding::ArrayPool*>();
  binding::ArrayPool*& pool = (*pools)[actions];
  if (pool == nullptr)
    pool = new binding::ArrayPool("int8", 1, {static_cast<Py_ssize_t>(actions)});
  return *pool;
}

// The class is created on the first call and the same pointer is returned from then on, so an
// `except` clause in Python matches every refusal. translated() checks for null before raising
// with it.
PyObject* illegal_action_error() noexcept {
  static PyObject* type =
      binding::new_exception_class("tavlix_rl.IllegalActionError", binding::value_error_type());
  return type;
}

namespace {

// Picks the seat whose view is wanted: the given player, or else the one to act, or seat 0 when
// current_player() is negative, as the batch driver does. With two players, 0 and 1 are accepted,
// while -1 and 2 raise ValueError.
template <class Game>
std::size_t player_of(const Game& game, std::optional<std::int64_t> player) {
  if (!player) return game.current_player() < 0 ? 0 : static_cast<std::size_t>(game.current_player());
  if (*player < 0 || static_cast<std::uint64_t>(*player) >= game.num_players())
    throw binding::ValueError("player must be 0 to " + std::to_string(game.num_players() - 1) +
                              ", not " + std::to_string(*player));
  return static_cast<std::size_t>(*player);
}

// The vector is sized to one value per player first, because write_rewards() fills it through a
// bare pointer.
template <class Game>
std::vector<double> rewards_of(const Game& game) {
  std::vector<double> values(game.num_players());
  game.write_rewards(values.data());
  return values;
}

// The copy gets its own game but shares the pool pointers, which is sound because pools outlive
// every environment.
template <class Game>
Object copy_of(const Holder<Game>& env) {
  return Object(binding::new_instance<Holder<Game>>(env));
}

// Everything but the constructor and the `extra` methods is the same for each game, so a method
// added here appears on all the classes. Entries made with `read` take the holder as const, those
// made with `write` may change it.
template <class Game, class Ctor, class... Extra>
binding::ClassObject env_class(const char* name, Ctor ctor, Extra... extra) {
  using H = Holder<Game>;
  return binding::define_class<H>(
      binding::ClassOptions{"tavlix_rl._native", &binding::runtime_error_type}, name, ctor,
      std::tuple(
          write(
              "reset",
              [](H& env, std::optional<std::uint64_t> seed) {
                translated([&] { env.game.reset(seed); });
              },
              arg("seed", std::optional<std::uint64_t>{})),
          write(
              "step",
              [](H& env, std::int64_t action) {
                // The refusal of a negative action and the step itself both run inside
                // translated(), so an IllegalAction from either reaches Python as
                // IllegalActionError.
                translated([&] {
                  // A negative action is outside the space like a large one.
                  if (action < 0) env.game.refuse(std::to_string(action));
                  env.game.step(static_cast<std::uint64_t>(action));
                });
              },
              arg("action")),
          read("legal_actions",
               [](const H& env) {
                 // One buffer of the largest space, reused: the list is
                 // built from its first entries.
                 static std::vector<std::uint32_t> scratch(4096);
                 // The adapter writes through a bare pointer, so the buffer must have room for the
                 // whole action space before the call. A space of 5000 actions grows it from 4096
                 // to 5000 entries, and it never shrinks.
                 if (scratch.size() < env.game.action_space()) scratch.resize(env.game.action_space());
                 const std::size_t count = env.game.legal_actions(scratch.data());
                 // The span points into the shared buffer, so it has to be turned into a list
                 // before the next call overwrites it. Entries past `count` are leftovers.
                 return std::span<const std::uint32_t>(scratch.data(), count);
               }),
          read("legal_action_mask",
               [](const H& env) {
                 return env.masks->make(
                     [&](void* out) { env.game.write_mask(static_cast<std::uint8_t*>(out)); });
               }),
          read("legal_action_mask_int8",
               [](const H& env) {
                 // The holder keeps only the bool pool, so this one is looked up on each call. The
                 // same writer serves both, since a 0 or 1 byte reads alike as bool and int8.
                 return int8_mask_pool(env.game.action_space()).make(
                     [&](void* out) { env.game.write_mask(static_cast<std::uint8_t*>(out)); });
               }),
          read(
              "observation",
              [](const H& env, std::optional<std::int64_t> player) {
                // The seat is settled before an array is asked for, so a bad player raises without
                // taking one from the pool.
                const std::size_t seat = player_of(env.game, player);
                return env.observations->make(
                    [&](void* out) { env.game.write_observation(seat, static_cast<float*>(out)); });
              },
              arg("player", std::optional<std::int64_t>{})),
          read("returns",
               [](const H& env) {
                 std::vector<double> values(env.game.num_players());
                 env.game.write_returns(values.data());
                 return values;
               }),
          read("render", [](const H& env) { return env.game.render(); }),
          read(
              "clone",
              [](const H& env, std::optional<std::uint64_t> reseed) {
                // Reseeding touches the copy alone and leaves the original's randomness as it was.
                H copy = env;
                if (reseed) copy.game.reseed(*reseed);
                return Object(binding::new_instance<H>(std::move(copy)));
              },
              arg("reseed", std::optional<std::uint64_t>{})),
          read("__copy__", [](const H& env) { return copy_of(env); }),
          read(
              "__deepcopy__", [](const H& env, const Object&) { return copy_of(env); },
              arg("memo")),
          read("__reduce__",
               [](const H& env) {
                 // Unpickling calls the class with no arguments and then hands the bytes to
                 // `__setstate__`. Every game's constructor must therefore keep a default for each
                 // of its parameters.
                 return std::tuple<Object, std::tuple<>, Bytes>(
                     Object(binding::Ref::borrow(binding::ClassInfo<H>::type)), {},
                     Bytes{env.game.save()});
               }),
          write(
              "__setstate__",
              [](H& env, const Bytes& state) {
                // The saved form is read in full into a new game before the assignment, so an
                // unreadable one raises ValueError and leaves the current game in place.
                translated([&] { env.game = load_as<Game>(state.data); });
                // The object was built with default options, and the loaded game may have others.
                // Holding it again picks the pools from the loaded game's layout and action space;
                // with the old ones, arrays could be of the wrong size for what the game writes.
                env = hold(std::move(env.game));
              },
              arg("state")),
          extra...),
      std::tuple(
          property("name", [](const H& env) { return std::string(env.game.name()); }),
          property("num_players", [](const H& env) { return env.game.num_players(); }),
          property("num_actions", [](const H& env) { return env.game.action_space(); }),
          property("observation_shape",
                   [](const H& env) {
                     // These are the same dimensions observation_pool() gives its arrays, so the
                     // attribute and the arrays agree.
                     const Layout layout = env.game.layout();
                     return binding::TupleOf<std::uint32_t>{
                         {layout.shape.begin(), layout.shape.begin() + layout.rank}};
                   }),
          property("current_player", [](const H& env) { return env.game.current_player(); }),
          property("rewards", [](const H& env) { return rewards_of(env.game); }),
          property("terminated", [](const H& env) { return env.game.terminated(); }),
          property("truncated", [](const H& env) { return env.game.truncated(); }),
          property("info", [](const H& env) {
            // A new dict is built on each read, so changes made to it in Python do not reach the
            // environment.
            binding::DictWriter info;
            for (const InfoEntry& entry : env.game.info()) info.set(entry.key, entry.value);
            return Object(info.release());
          })));
}

binding::ClassObject tictactoe_env_class() {
  using H = Holder<TictactoeEnv>;
  // The only game here that passes an extra method, which env_class() appends to the shared ones.
  return env_class<TictactoeEnv>(
      "TictactoeEnv", binding::constructor([] { return hold(TictactoeEnv()); }),
      write("expert_action", [](H& env) {
        return translated([&] { return env.game.expert_action(); });
      }));
}

binding::ClassObject blackjack_env_class() {
  return env_class<BlackjackEnv>(
      "BlackjackEnv",
      binding::constructor(
          [](std::uint64_t n_players) {
            // The adapter is built inside translated() so that a Misuse from its constructor
            // becomes ValueError. hold() comes after, as it reads the layout and action space from
            // the finished game.
            return hold(translated([&] { return BlackjackEnv(n_players); }));
          },
          arg("n_players", std::uint64_t{1})));
}

binding::ClassObject checkers_env_class() {
  return env_class<CheckersEnv>(
      "CheckersEnv",
      binding::constructor(
          [](std::uint64_t max_plies) {
            return hold(translated([&] { return CheckersEnv(max_plies); }));
          },
          arg("max_plies", CheckersEnv::kDefaultMaxPlies)));
}

binding::ClassObject chess_env_class() {
  return env_class<ChessEnv>(
      "ChessEnv",
      binding::constructor(
          [](std::uint64_t max_plies) {
            return hold(translated([&] { return ChessEnv(max_plies); }));
          },
          arg("max_plies", ChessEnv::kDefaultMaxPlies)));
}

binding::ClassObject poker_env_class() {
  return env_class<PokerEnv>(
      "PokerEnv",
      binding::constructor(
          [](std::uint64_t n_players, bool persistent_stacks) {
            // Both options are fixed at construction; a pickled table gets its own back from the
            // saved form, not from these arguments.
            return hold(translated([&] { return PokerEnv(n_players, persistent_stacks); }));
          },
          arg("n_players", std::uint64_t{2}), arg("persistent_stacks", false)));
}

// The class factory of each game, in the module's order.
template <class Game>
binding::ClassObject class_of();
// These specialisations let wrap_among() go from an adapter type to its class factory. The general
// template has no body, so a game left out here fails to build.
template <>
binding::ClassObject class_of<TictactoeEnv>() { return tictactoe_env_class(); }
template <>
binding::ClassObject class_of<BlackjackEnv>() { return blackjack_env_class(); }
template <>
binding::ClassObject class_of<CheckersEnv>() { return checkers_env_class(); }
template <>
binding::ClassObject class_of<ChessEnv>() { return chess_env_class(); }
template <>
binding::ClassObject class_of<PokerEnv>() { return poker_env_class(); }

// Tries the games in order and keeps the first match. A class not built yet has a null type and is
// skipped, since no object of it can exist and the type check needs a real type. The pointer
// returned leads into the Python object itself, not to a copy.
template <class... Games>
Adapter* adapter_among(PyObject* object) noexcept {
  Adapter* found = nullptr;
  ((found == nullptr && binding::ClassInfo<Holder<Games>>::type != nullptr &&
            PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(
                                           binding::ClassInfo<Holder<Games>>::type))
        ? (found = &reinterpret_cast<binding::Instance<Holder<Games>>*>(object)->engine().game,
           true)
        : false),
   ...);
  return found;
}

// The game is recognised by name and then cast without a further check, so each adapter's kName
// must be unique. Calling class_of() first makes sure the class exists before wrap() creates an
// instance; a null type means a Python error is already set. The `||` stops at the first match,
// and with no match the result is an empty Ref.
template <class... Games>
binding::Ref wrap_among(const Adapter& adapter) {
  binding::Ref made;
  ((adapter.name() == Games::kName
        ? (class_of<Games>().type == nullptr ? throw binding::PythonError{} : void(),
           made = wrap(static_cast<const Games&>(adapter)), true)
        : false) ||
   ...);
  return made;
}

}  // namespace

Adapter* adapter_of(PyObject* object) noexcept {
  return adapter_among<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv>(object);
}

// This list of games must match the one in adapter_of(), or an environment could be handed out
// that cannot be taken back.
binding::Ref wrap_copy(const Adapter& adapter) {
  return wrap_among<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv>(adapter);
}

PyObject* make_native_module() noexcept {
  // The definition is static because CPython keeps a pointer to it for as long as the module
  // lives.
  static PyModuleDef def = binding::module_def("tavlix_rl._native");
  return binding::make_module(def, {&tictactoe_env_class, &blackjack_env_class, &checkers_env_class,
                               &chess_env_class, &poker_env_class,
                               // The batch of environments, vector_python.cpp.
                               &vector_env_class,
                               // PettingZoo's bookkeeping, aec_python.cpp.
                               &aec_core_class},
                              {{"IllegalActionError", &illegal_action_error}});
}

}  // namespace tavlix::rl::face

