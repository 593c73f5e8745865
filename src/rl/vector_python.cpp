// tavlix_rl._native.VectorEnv: a batch of one game's environments over the
// generic driver (vector.hpp), its results in array blocks that numpy
// views without a copy (binding/array_block.hpp says why that is safe).
//
// sample_actions() hands out one of two sealed blocks, in turn. A step
// with the block last handed out takes its actions as drawn (no caller can
// have changed them) and has the threads that drew the next ones write
// them straight into the other block, which the next sample_actions() then
// hands out without a copy: random play moves no action through the
// calling thread. A block keeps its actions until the step after the next
// sample_actions().
//
// Each batch runs with the interpreter lock released, split over a worker
// pool kept alive between calls. While it runs, other Python threads may
// run too, so one vector environment must refuse overlapping calls: the
// claim below does that with a RuntimeError, before any argument is read
// or any result written. The Python class tavlix_rl.VectorEnv copies the
// caller's actions into the `action_buffer` block and then calls step(),
// or calls step(sampled=True) with the array that sample_actions() gave
// (the `sampled` block) itself; the driver reads every action of the block
// exactly once, into its own copy, before any environment moves, so
// nothing a Python thread writes there meanwhile can make a check and a
// step see different actions.

#include "rl/vector_python.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/array_block.hpp"
#include "binding/dict.hpp"
#include "rl/python.hpp"
#include "rl/vector.hpp"
#include "rl/vector_games.hpp"

namespace tavlix::rl::face {

using binding::arg;
using binding::ArrayBlock;
using binding::Object;
using binding::property;
using binding::read;

namespace {

constexpr std::uint64_t kMaxThreads = 1024;

const char kBusy[] =
    "this VectorEnv is already running a call from another thread; calls on one vector "
    "environment must not overlap (use one vector environment per thread)";

// The single-environment class of each game, as Python sees it.
struct GameFace {
  PyObject* type;
  const char* class_name;
  // The new Python environment holding a copy of the adapter.
  binding::Ref (*wrap)(const Adapter&);
};

template <class Game>
GameFace game_face() {
  return {binding::ClassInfo<Holder<Game>>::type, binding::ClassInfo<Holder<Game>>::name,
          [](const Adapter& env) {
            return face::wrap(dynamic_cast<const Game&>(env));
          }};
}

// The blocks of one info key: Gymnasium's `info[key]` and
// `info["_" + key]`, refilled by every batch like the other results.
struct InfoBlocks {
  std::string key;
  ArrayBlock values, present;
};

struct State {
  std::unique_ptr<VectorDriver> driver;
  GameFace game{};
  std::size_t threads = 1;
  std::unique_ptr<WorkerPool> pool;
  ArrayBlock observations, rewards, terminated, truncated, current_player, mask, autoreset;
  // The two blocks sample_actions() takes turns with (sealed), and the one
  // it handed out last.
  std::array<ArrayBlock, 2> sampled;
  std::size_t sampled_now = 0;
  ArrayBlock actions;
  // One entry per info key any environment has reported so far; a key is
  // added (between batches, under the lock) the first time one reports it.
  std::vector<InfoBlocks> info;
  std::vector<InfoColumn> info_columns;
  std::atomic<bool> unknown_info{false};
  std::atomic<bool> busy{false};
  // Whether a seed was ever given; if not, the process whose entropy the
  // generators hold.
  bool seeded = false;
  long entropy_pid = 0;

  // Checks every block's memory (see ArrayBlock::data) and points the
  // batch at it.
  BatchBlocks blocks() {
    info_columns.clear();
    for (const InfoBlocks& key : info)
      info_columns.push_back({key.key.c_str(), static_cast<std::int64_t*>(key.values.data()),
                              static_cast<std::uint8_t*>(key.present.data())});
    return {static_cast<float*>(observations.data()),
            static_cast<double*>(rewards.data()),
            static_cast<std::uint8_t*>(terminated.data()),
            static_cast<std::uint8_t*>(truncated.data()),
            static_cast<std::int32_t*>(current_player.data()),
            static_cast<std::uint8_t*>(mask.data()),
            static_cast<std::uint8_t*>(autoreset.data()),
            info_columns,
            &unknown_info,
            // The blocks are never replaced, only the driver writes them
            // (the observations and masks are sealed).
            true};
  }
};

struct VectorHolder {
  std::unique_ptr<State> state;
};

std::uint64_t entropy_seed() {
  Generator generator;
  return generator.next();
}

// Refuses a call while another is running on the same vector environment.
// In a process forked from the one that made an unseeded vector
// environment, it first gives every environment fresh entropy, as a single
// unseeded environment draws fresh entropy in a forked child (a seeded one
// keeps its draws on purpose).
class Claim {
 public:
  explicit Claim(State& state) : busy_(state.busy) {
    if (busy_.exchange(true, std::memory_order_acquire)) throw binding::RuntimeError(kBusy);
    if (!state.seeded && state.entropy_pid != current_pid()) {
      try {
        state.driver->reseed(entropy_seed(), *state.pool);
      } catch (...) {
        busy_.store(false, std::memory_order_release);
        throw;
      }
      state.entropy_pid = current_pid();
    }
  }
  ~Claim() { busy_.store(false, std::memory_order_release); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// The interpreter lock released for the scope; taken back however it ends.
class WithoutInterpreterLock {
 public:
  WithoutInterpreterLock() noexcept : saved_(PyEval_SaveThread()) {}
  ~WithoutInterpreterLock() { PyEval_RestoreThread(saved_); }
  WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
  WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

 private:
  PyThreadState* saved_;
};

// Runs `body` without the interpreter lock, then turns the driver's
// errors into Python's.
template <class Body>
void run_batch(Body&& body) {
  // The lock is taken back when the lambda is left, before any Python
  // error is made.
  translated([&] {
    WithoutInterpreterLock unlocked;
    body();
  });
}

std::vector<Py_ssize_t> shape_of(std::size_t count, std::initializer_list<std::size_t> rest) {
  std::vector<Py_ssize_t> shape{static_cast<Py_ssize_t>(count)};
  for (std::size_t extent : rest) shape.push_back(static_cast<Py_ssize_t>(extent));
  return shape;
}

// Runs a batch that writes results, then gives blocks to any info key an
// environment reported for the first time and fills them.
template <class Body>
void run_writing_batch(State& s, Body&& body) {
  const BatchBlocks first = s.blocks();
  run_batch([&] { body(first); });
  if (!s.unknown_info.exchange(false)) return;
  const std::size_t count = s.driver->size();
  for (const char* key : s.driver->new_info_keys(s.blocks().info))
    s.info.push_back({key, ArrayBlock("int64", sizeof(std::int64_t), shape_of(count, {})),
                      ArrayBlock("bool", 1, shape_of(count, {}))});
  const BatchBlocks out = s.blocks();
  run_batch([&] { s.driver->write_info(*s.pool, out); });
}

// The Python object as one of the games' environments, or null.
template <class Game>
binding::Instance<Holder<Game>>* instance_of(PyObject* object) {
  PyObject* type = binding::ClassInfo<Holder<Game>>::type;
  if (type == nullptr || !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type)))
    return nullptr;
  return reinterpret_cast<binding::Instance<Holder<Game>>*>(object);
}

// Calls `found(game)` with the adapter that `object` holds, as its own
// type and under shared access (as a reading method of its class would
// take); false when `object` is no environment of a batchable game.
template <class Found>
bool with_game(PyObject* object, Found&& found) {
  auto one = [&]<class Game>(std::type_identity<Game>) {
    auto* instance = instance_of<Game>(object);
    if (instance == nullptr) return false;
    binding::AccessGuard access(instance->access, binding::Access::shared);
    found(static_cast<const Game&>(instance->engine().game));
    return true;
  };
  return std::apply([&](auto... games) { return (one(std::type_identity<decltype(games)>{}) || ...); },
                    VectorGames{});
}

VectorHolder build(const Object& prototype, std::uint64_t num_envs, std::optional<std::uint64_t> seed,
                   std::optional<std::int64_t> threads) {
  if (num_envs == 0) throw binding::ValueError("num_envs must be at least 1");
  if (num_envs > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / 8) throw std::bad_alloc();
  if (threads && (*threads < 1 || static_cast<std::uint64_t>(*threads) > kMaxThreads))
    throw binding::ValueError("threads must be 1 to " + std::to_string(kMaxThreads) + ", not " +
                              std::to_string(*threads));
  const auto count = static_cast<std::size_t>(num_envs);

  auto state = std::make_unique<State>();
  const bool known = with_game(prototype.get(), [&]<class Game>(const Game& game) {
    state->driver = std::make_unique<VectorOf<Game>>(game, count);
    state->game = game_face<Game>();
  });
  if (!known)
    throw binding::TypeError("'" + binding::type_name(prototype.get()) +
                             "' object is not a tavlix_rl environment that can be batched");
  const VectorDriver& driver = *state->driver;
  const Layout layout = driver.layout();
  std::vector<Py_ssize_t> observation_shape = shape_of(count, {});
  for (std::uint32_t i = 0; i < layout.rank; ++i) observation_shape.push_back(layout.shape[i]);
  // The driver rewrites observations and masks only where they changed:
  // their blocks are sealed, so that no caller can make them writable.
  state->observations = ArrayBlock("float32", sizeof(float), observation_shape, ArrayBlock::Access::sealed);
  state->rewards = ArrayBlock("float64", sizeof(double), shape_of(count, {driver.num_players()}));
  state->terminated = ArrayBlock("bool", 1, shape_of(count, {}));
  state->truncated = ArrayBlock("bool", 1, shape_of(count, {}));
  state->current_player = ArrayBlock("int32", sizeof(std::int32_t), shape_of(count, {}));
  state->mask = ArrayBlock("bool", 1, shape_of(count, {driver.action_space()}), ArrayBlock::Access::sealed);
  state->autoreset = ArrayBlock("bool", 1, shape_of(count, {}));
  for (ArrayBlock& block : state->sampled)
    block = ArrayBlock("int64", sizeof(std::int64_t), shape_of(count, {}), ArrayBlock::Access::sealed);
  state->actions = ArrayBlock("int64", sizeof(std::int64_t), shape_of(count, {}), ArrayBlock::Access::writable);

  state->threads = threads ? static_cast<std::size_t>(*threads) : available_cores();
  state->pool = std::make_unique<WorkerPool>(useful_threads(count, state->threads));

  state->seeded = seed.has_value();
  state->entropy_pid = current_pid();
  const std::uint64_t base = seed ? *seed : entropy_seed();
  State& s = *state;
  run_writing_batch(s, [&](const BatchBlocks& out) { s.driver->reset(base, *s.pool, out); });
  return VectorHolder{std::move(state)};
}

State& state_of(const VectorHolder& env) {
  return *env.state;
}

std::size_t index_in(const State& state, std::int64_t index) {
  const auto size = static_cast<std::int64_t>(state.driver->size());
  if (index < -size || index >= size)
    throw binding::ValueError("env index must be -" + std::to_string(size) + " to " +
                              std::to_string(size - 1) + ", not " + std::to_string(index));
  return static_cast<std::size_t>(index < 0 ? index + size : index);
}

// The info dict of the last batch, as Gymnasium's vector environments
// give it: per key that some environment reports, the values of every
// environment (0 where absent) and, under "_" + key, where it is present;
// then the per-environment results that are not among step's own. All of
// them are the blocks' views: only the dict is new.
Object step_info(const State& s) {
  const std::size_t count = s.driver->size();
  binding::DictWriter info;
  for (const InfoBlocks& key : s.info) {
    if (std::memchr(key.present.data(), 1, count) == nullptr) continue;
    info.set(key.key, key.values.array());
    info.set("_" + key.key, key.present.array());
  }
  info.set("current_player", s.current_player.array());
  info.set("legal_action_mask", s.mask.array());
  info.set("autoreset", s.autoreset.array());
  return Object(info.release());
}

}  // namespace

binding::ClassObject vector_env_class() {
  using H = VectorHolder;
  return binding::define_class<H>(
      binding::ClassOptions{"tavlix_rl._native", &binding::runtime_error_type}, "VectorEnv",
      binding::constructor(&build, arg("prototype"), arg("num_envs"),
                           arg("seed", std::optional<std::uint64_t>{}),
                           arg("threads", std::optional<std::int64_t>{})),
      std::tuple(
          read(
              "reset",
              [](const H& env, std::optional<std::uint64_t> seed) {
                State& s = state_of(env);
                Claim claim(s);
                run_writing_batch(s, [&](const BatchBlocks& out) { s.driver->reset(seed, *s.pool, out); });
                if (seed) s.seeded = true;
              },
              arg("seed", std::optional<std::uint64_t>{})),
          read(
              "step",
              [](const H& env, bool sampled) {
                State& s = state_of(env);
                Claim claim(s);
                // The driver reads each action once into its own copy,
                // so the block needs no copy here. The last sampled block
                // is sealed: it holds what sample_actions() wrote.
                const ArrayBlock& block = sampled ? s.sampled[s.sampled_now] : s.actions;
                std::span given(static_cast<const std::int64_t*>(block.data()), s.driver->size());
                if (!sampled) {
                  run_writing_batch(s, [&](const BatchBlocks& out) { s.driver->step(given, *s.pool, out); });
                  return;
                }
                auto* draws = static_cast<std::int64_t*>(s.sampled[1 - s.sampled_now].data());
                run_writing_batch(s, [&](const BatchBlocks& out) {
                  BatchBlocks with_draws = out;
                  with_draws.draws = draws;
                  s.driver->step_sampled(given, *s.pool, with_draws);
                });
              },
              arg("sampled", false)),
          read("sample_actions",
               [](const H& env) {
                 State& s = state_of(env);
                 Claim claim(s);
                 // The other block when the last step drew into it, else
                 // the same one again, refilled.
                 const std::size_t other = 1 - s.sampled_now;
                 const std::size_t next =
                     s.driver->draws_ahead() == s.sampled[other].data() ? other : s.sampled_now;
                 std::span out(static_cast<std::int64_t*>(s.sampled[next].data()), s.driver->size());
                 run_batch([&] { s.driver->sample(out, *s.pool); });
                 s.sampled_now = next;
                 return s.sampled[next].array();
               }),
          read(
              "env",
              [](const H& env, std::int64_t index) {
                State& s = state_of(env);
                Claim claim(s);
                return Object(s.game.wrap(*s.driver->get(index_in(s, index))));
              },
              arg("index")),
          read(
              "set_env",
              [](const H& env, std::int64_t index, const Object& single) {
                State& s = state_of(env);
                Claim claim(s);
                const std::size_t at = index_in(s, index);
                if (!PyObject_TypeCheck(single.get(), reinterpret_cast<PyTypeObject*>(s.game.type)))
                  binding::cannot_convert(single.get(), s.game.class_name);
                const bool known = with_game(single.get(), [&](const auto& game) {
                  run_writing_batch(s, [&](const BatchBlocks& out) { s.driver->put(at, game, out); });
                });
                if (!known) binding::cannot_convert(single.get(), s.game.class_name);
              },
              arg("index"), arg("env")),
          read("step_info",
               [](const H& env) {
                 State& s = state_of(env);
                 Claim claim(s);
                 return step_info(s);
               }),
          read("close",
               [](const H& env) {
                 State& s = state_of(env);
                 Claim claim(s);
                 s.pool->stop();
               })),
      std::tuple(
          property("name", [](const H& env) { return std::string(state_of(env).driver->name()); }),
          property("num_envs", [](const H& env) { return state_of(env).driver->size(); }),
          property("threads", [](const H& env) { return state_of(env).threads; }),
          property("num_players", [](const H& env) { return state_of(env).driver->num_players(); }),
          property("num_actions", [](const H& env) { return state_of(env).driver->action_space(); }),
          property("observation_shape",
                   [](const H& env) {
                     const Layout layout = state_of(env).driver->layout();
                     return binding::TupleOf<std::uint32_t>{
                         {layout.shape.begin(), layout.shape.begin() + layout.rank}};
                   }),
          property("observations", [](const H& env) { return state_of(env).observations.array(); }),
          property("rewards", [](const H& env) { return state_of(env).rewards.array(); }),
          property("terminated", [](const H& env) { return state_of(env).terminated.array(); }),
          property("truncated", [](const H& env) { return state_of(env).truncated.array(); }),
          property("current_player",
                   [](const H& env) { return state_of(env).current_player.array(); }),
          property("legal_action_mask", [](const H& env) { return state_of(env).mask.array(); }),
          property("autoreset", [](const H& env) { return state_of(env).autoreset.array(); }),
          property("action_buffer", [](const H& env) { return state_of(env).actions.array(); })));
}

}  // namespace tavlix::rl::face
