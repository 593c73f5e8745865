// tavlix_rl._native.AECCore: the bookkeeping of a PettingZoo AEC
// environment over one native environment, done without a Python frame
// per call. tavlix_rl.pettingzoo's environment class derives from it (and
// from pettingzoo.AECEnv), so every attribute PettingZoo knows (agents,
// rewards, _cumulative_rewards, terminations, truncations, infos,
// agent_selection, ...) lives here as an ordinary assignable attribute,
// and wrappers that replace or edit those dicts are seen at the next call.
//
// Every method reads the attributes afresh and follows the rules the
// Python class had, step by step, in the same order; the native
// environment is called directly only for what its Python methods would do
// the same way (a legal action given as an int, a reset without a seed),
// and through its Python methods otherwise, so that every refusal keeps
// its type and message.

#include "rl/aec_python.hpp"

#include <structmember.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rl/python.hpp"

namespace tavlix::rl::face {

using binding::PythonError;
using binding::Ref;

namespace {

struct Core {
  PyObject_HEAD
  // PettingZoo's attributes; null until first set.
  PyObject* agents;
  PyObject* rewards;
  PyObject* cumulative;
  PyObject* terminations;
  PyObject* truncations;
  PyObject* infos;
  PyObject* agent_selection;
  PyObject* possible_agents;
  PyObject* skip;  // _skip_agent_selection
  // The agent name -> seat dict, and the dicts each episode starts from.
  PyObject* seat;
  PyObject* zeros;
  PyObject* falses;
  // What the order-enforcing wrapper does with a step it does not take
  // itself (its checked step).
  PyObject* fallback;
  // The native environment (_game) and its adapter inside it.
  PyObject* game;
  Adapter* adapter;
  // The pools of its observations and int8 masks, for the shape and space
  // they were last taken for (checked on each use: a native environment
  // may be loaded with other options).
  binding::ArrayPool* observations;
  binding::ArrayPool* masks;
  Layout layout;
  std::size_t actions;
  // Whether the last paying step left rewards that are not all 0.
  char rewarded;
  // Whether rewards may come before the episode's last step.
  char rewards_midway;
  // The order-enforcing wrapper's flag: a step or reset since the last turn.
  char updated;
};

// Names used on every call, made once.
struct Names {
  PyObject* observation;
  PyObject* action_mask;
  PyObject* step;
  PyObject* reset;
  PyObject* remove;
  PyObject* get;
  PyObject* num_actions;
};

Names* names = nullptr;

bool make_names() {
  static Names made{};
  const std::pair<PyObject**, const char*> table[] = {
      {&made.observation, "observation"}, {&made.action_mask, "action_mask"},
      {&made.step, "step"},               {&made.reset, "reset"},
      {&made.remove, "remove"},           {&made.get, "get"},
      {&made.num_actions, "num_actions"}};
  for (const auto& [slot, text] : table) {
    if (*slot == nullptr) *slot = PyUnicode_InternFromString(text);
    if (*slot == nullptr) return false;
  }
  names = &made;
  return true;
}

Core* core_of(PyObject* self) noexcept { return reinterpret_cast<Core*>(self); }

// The attribute in `slot`, or AttributeError as Python would raise it. A
// reference of its own: the calls it is passed to may run Python code
// that replaces the attribute.
Ref need(PyObject* slot, const char* name) {
  if (slot == nullptr) {
    PyErr_SetString(PyExc_AttributeError, name);
    throw PythonError{};
  }
  return Ref::borrow(slot);
}

// Entry `index` of a list, held, or null past its end (which Python code
// run meanwhile may have moved).
Ref list_entry(PyObject* list, Py_ssize_t index) {
  if (index >= PyList_Size(list)) return Ref();
  return Ref::borrow(PyList_GetItem(list, index));
}

void assign(PyObject*& slot, Ref value) noexcept {
  PyObject* old = slot;
  slot = value.release();
  Py_XDECREF(old);
}

Ref item(PyObject* mapping, PyObject* key) { return Ref::checked(PyObject_GetItem(mapping, key)); }

void set_item(PyObject* mapping, PyObject* key, PyObject* value) {
  if (PyObject_SetItem(mapping, key, value) < 0) throw PythonError{};
}

bool truthy(PyObject* object) {
  const int value = PyObject_IsTrue(object);
  if (value < 0) throw PythonError{};
  return value != 0;
}

// `terminations[agent] or truncations[agent]`, the second read only when
// the first is false.
bool is_done(Core* core, PyObject* agent) {
  if (truthy(item(need(core->terminations, "terminations").get(), agent).get())) return true;
  return truthy(item(need(core->truncations, "truncations").get(), agent).get());
}

// The adapter of _game, with a reference to the environment that holds it:
// Python code run during a call may replace _game, and the adapter must
// outlive the call.
struct Native {
  Ref keep;
  Adapter* adapter;
};

Native native_of(Core* core) {
  if (core->adapter == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "_game");
    throw PythonError{};
  }
  return Native{Ref::borrow(core->game), core->adapter};
}

PyObject* new_ref(const binding::Object& object) {
  PyObject* made = object.get();
  Py_INCREF(made);
  return made;
}

// Python code run while a slot is made (a new chunk) may even load the
// native environment with other options: the shape is checked again right
// before the slot is written.
[[noreturn]] void changed_meanwhile() {
  throw binding::RuntimeError("the native environment changed during the call");
}

Ref observation_of(Core* core, Adapter& adapter, std::size_t seat) {
  const Layout layout = adapter.layout();
  if (core->observations == nullptr || layout != core->layout) {
    core->observations = &observation_pool(layout);
    core->layout = layout;
  }
  binding::ArrayPool& pool = *core->observations;
  return Ref::steal(new_ref(pool.make([&](void* out) {
    if (adapter.layout() != layout || seat >= adapter.num_players()) changed_meanwhile();
    adapter.write_observation(seat, static_cast<float*>(out));
  })));
}

binding::ArrayPool& masks_of(Core* core, std::size_t actions) {
  if (core->masks == nullptr || actions != core->actions) {
    core->masks = &int8_mask_pool(actions);
    core->actions = actions;
  }
  return *core->masks;
}

// The native mask: 1 for the legal actions, all 0 once the episode is over.
Ref mask_of(Core* core, Adapter& adapter) {
  const std::size_t actions = adapter.action_space();
  return Ref::steal(new_ref(masks_of(core, actions).make([&](void* out) {
    if (adapter.action_space() != actions) changed_meanwhile();
    adapter.write_mask(static_cast<std::uint8_t*>(out));
  })));
}

Ref zero_mask(Core* core, Adapter& adapter) {
  const std::size_t actions = adapter.action_space();
  return Ref::steal(new_ref(masks_of(core, actions).make(
      [&](void* out) { std::fill_n(static_cast<char*>(out), actions, 0); })));
}

Ref observation_dict(Ref observation, Ref mask) {
  Ref dict = Ref::checked(PyDict_New());
  if (PyDict_SetItem(dict.get(), names->observation, observation.get()) < 0 ||
      PyDict_SetItem(dict.get(), names->action_mask, mask.get()) < 0)
    throw PythonError{};
  return dict;
}

// The seat of `agent` (its entry in _seat), checked as the native
// observation checks a player.
std::size_t seat_of(Core* core, Adapter& adapter, PyObject* agent) {
  Ref seat = item(need(core->seat, "_seat").get(), agent);
  const long long value = PyLong_AsLongLong(seat.get());
  if (value == -1 && PyErr_Occurred()) throw PythonError{};
  if (value < 0 || static_cast<unsigned long long>(value) >= adapter.num_players())
    throw binding::ValueError("player must be 0 to " + std::to_string(adapter.num_players() - 1) +
                              ", not " + std::to_string(value));
  return static_cast<std::size_t>(value);
}

Ref observe(Core* core, PyObject* agent) {
  const Native native = native_of(core);
  Adapter& adapter = *native.adapter;
  const std::size_t seat = seat_of(core, adapter, agent);
  // Only the agent to act has legal actions; a wrapper may also have
  // ended the episode (terminating everyone) before the game did. Once the
  // game is over the native mask is all 0.
  const int to_act = adapter.current_player();
  bool legal = to_act < 0;
  if (!legal && seat == static_cast<std::size_t>(to_act)) {
    Ref done = Ref::checked(PyObject_CallMethodObjArgs(need(core->terminations, "terminations").get(),
                                                       names->get, agent, Py_True, nullptr));
    legal = !truthy(done.get());
  }
  Ref mask = legal ? mask_of(core, adapter) : zero_mask(core, adapter);
  return observation_dict(observation_of(core, adapter, seat), std::move(mask));
}

Ref seat_agent(Core* core, Py_ssize_t seat) {
  return Ref::checked(PySequence_GetItem(need(core->possible_agents, "possible_agents").get(), seat));
}

// `dict.fromkeys(keys, value)`.
Ref dict_from_keys(PyObject* keys, PyObject* value) {
  Ref dict = Ref::checked(PyDict_New());
  if (PyList_CheckExact(keys)) {
    for (Py_ssize_t i = 0; Ref key = list_entry(keys, i); ++i) set_item(dict.get(), key.get(), value);
    return dict;
  }
  Ref iterator = Ref::checked(PyObject_GetIter(keys));
  while (Ref key = Ref::steal(PyIter_Next(iterator.get()))) set_item(dict.get(), key.get(), value);
  if (PyErr_Occurred()) throw PythonError{};
  return dict;
}

// The rest of a step that may pay: rewards to every agent, then the next
// agent, or, when the episode is over, everyone done.
void settle(Core* core, Adapter& adapter, PyObject* agent, int seat) {
  Ref cumulative = need(core->cumulative, "_cumulative_rewards");
  {
    Ref zero = Ref::checked(PyFloat_FromDouble(0.0));
    set_item(cumulative.get(), agent, zero.get());
  }
  // Most games have few players: their rewards fit in place.
  std::array<double, 8> inline_rewards{};
  std::vector<double> heap_rewards;
  std::span<double> rewards(inline_rewards.data(), adapter.num_players());
  if (adapter.num_players() > inline_rewards.size()) {
    heap_rewards.resize(adapter.num_players());
    rewards = std::span<double>(heap_rewards);
  }
  adapter.write_rewards(rewards.data());
  bool paid = false;
  for (const double reward : rewards) paid = paid || reward != 0.0;
  if (paid) {
    // dict(zip(agents, rewards)), then each added to its agent's sum.
    Ref dict = Ref::checked(PyDict_New());
    Ref iterator = Ref::checked(PyObject_GetIter(need(core->agents, "agents").get()));
    for (const double reward : rewards) {
      Ref name = Ref::steal(PyIter_Next(iterator.get()));
      if (!name) break;
      Ref value = Ref::checked(PyFloat_FromDouble(reward));
      set_item(dict.get(), name.get(), value.get());
    }
    if (PyErr_Occurred()) throw PythonError{};
    assign(core->rewards, Ref::borrow(dict.get()));
    cumulative = need(core->cumulative, "_cumulative_rewards");
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(dict.get(), &position, &key, &value)) {
      Ref name = Ref::borrow(key);
      Ref reward = Ref::borrow(value);
      Ref sum = Ref::checked(PyNumber_InPlaceAdd(item(cumulative.get(), name.get()).get(), reward.get()));
      set_item(cumulative.get(), name.get(), sum.get());
    }
    core->rewarded = 1;
  } else if (core->rewarded) {
    Ref zero = Ref::checked(PyFloat_FromDouble(0.0));
    assign(core->rewards, dict_from_keys(need(core->agents, "agents").get(), zero.get()));
    core->rewarded = 0;
  }
  if (seat >= 0) {
    assign(core->agent_selection, seat_agent(core, seat));
    return;
  }
  // The episode is over for everyone: each agent takes its final
  // step(None) in turn, the next seat after the mover first.
  Ref agents = need(core->agents, "agents");
  if (adapter.terminated()) assign(core->terminations, dict_from_keys(agents.get(), Py_True));
  if (adapter.truncated()) assign(core->truncations, dict_from_keys(agents.get(), Py_True));
  // Copied first: Python code run below may change the environment.
  const auto entries_of_step = adapter.info();
  const std::vector<InfoEntry> info(entries_of_step.begin(), entries_of_step.end());
  if (!info.empty()) {
    Ref entries = Ref::checked(PyDict_New());
    for (const InfoEntry& entry : info) {
      Ref value = Ref::checked(PyLong_FromLongLong(entry.value));
      if (PyDict_SetItemString(entries.get(), entry.key, value.get()) < 0) throw PythonError{};
    }
    Ref infos = Ref::checked(PyDict_New());
    Ref iterator = Ref::checked(PyObject_GetIter(agents.get()));
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
      Ref copy = Ref::checked(PyDict_Copy(entries.get()));
      set_item(infos.get(), name.get(), copy.get());
    }
    if (PyErr_Occurred()) throw PythonError{};
    assign(core->infos, std::move(infos));
  }
  // agents[(_seat[agent] + 1) % len(agents)]
  Ref seat_value = item(need(core->seat, "_seat").get(), agent);
  if (PyLong_CheckExact(seat_value.get()) && PyList_CheckExact(agents.get())) {
    const long long mover = PyLong_AsLongLong(seat_value.get());
    const Py_ssize_t count = PyList_Size(agents.get());
    if (mover >= 0 && mover < LLONG_MAX && count > 0) {
      const auto next = static_cast<Py_ssize_t>((mover + 1) % count);
      assign(core->agent_selection, Ref::checked(PySequence_GetItem(agents.get(), next)));
      return;
    }
    PyErr_Clear();
  }
  Ref one = Ref::checked(PyLong_FromLong(1));
  Ref next = Ref::checked(PyNumber_Add(seat_value.get(), one.get()));
  const Py_ssize_t count = PyObject_Length(agents.get());
  if (count < 0) throw PythonError{};
  Ref length = Ref::checked(PyLong_FromSsize_t(count));
  Ref index = Ref::checked(PyNumber_Remainder(next.get(), length.get()));
  assign(core->agent_selection, item(agents.get(), index.get()));
}

// What follows a step the game took from `agent`.
void after_step(Core* core, Adapter& adapter, PyObject* agent) {
  const int seat = adapter.current_player();
  if (seat >= 0 && !core->rewards_midway) {
    // Nothing is paid before the last step: every reward and cumulative
    // reward is still the reset's 0.
    assign(core->agent_selection, seat_agent(core, seat));
    return;
  }
  settle(core, adapter, agent, seat);
}

// The action as the native step takes it directly: a plain int the game
// accepts now. Anything else goes through the native step method.
std::optional<std::uint64_t> legal_int(Adapter& adapter, PyObject* action) {
  if (!PyLong_CheckExact(action)) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(action, &overflow);
  if (overflow != 0 || value < 0) return std::nullopt;
  const auto unsigned_value = static_cast<std::uint64_t>(value);
  if (!adapter.is_legal(unsigned_value)) return std::nullopt;
  return unsigned_value;
}

// The game takes `action` or refuses it (IllegalActionError, nothing
// changed), as the native step method does.
void play(Core* core, Adapter& adapter, PyObject* action) {
  if (const auto legal = legal_int(adapter, action)) {
    adapter.step(*legal);
    return;
  }
  Ref done = Ref::checked(PyObject_CallMethodObjArgs(core->game, names->step, action, nullptr));
}

// `agents.remove(agent)`: in a list, the first entry equal to `agent` goes.
void remove_from(PyObject* agents, PyObject* agent) {
  if (PyList_CheckExact(agents)) {
    for (Py_ssize_t i = 0; Ref entry = list_entry(agents, i); ++i) {
      const int equal = PyObject_RichCompareBool(entry.get(), agent, Py_EQ);
      if (equal < 0) throw PythonError{};
      if (equal > 0) {
        if (PySequence_DelItem(agents, i) < 0) throw PythonError{};
        return;
      }
    }
  }
  // Anything else, and the error of an agent not in the list, as remove
  // has them.
  Ref removed = Ref::checked(PyObject_CallMethodObjArgs(agents, names->remove, agent, nullptr));
}

// AECEnv._was_dead_step, the same rule without its passes over the
// agents: the done agent leaves every dict and `agents`; the next done
// agent is selected (the agent selected before the first of these steps
// once none is left) and the remaining rewards are 0.
void dead_step(Core* core, PyObject* action) {
  if (action != Py_None)
    throw binding::ValueError("when an agent is dead, the only valid action is None");
  Ref agent = need(core->agent_selection, "agent_selection");
  Ref terminations = need(core->terminations, "terminations");
  Ref truncations = need(core->truncations, "truncations");
  if (PyObject_DelItem(terminations.get(), agent.get()) < 0 ||
      PyObject_DelItem(truncations.get(), agent.get()) < 0 ||
      PyObject_DelItem(need(core->rewards, "rewards").get(), agent.get()) < 0 ||
      PyObject_DelItem(need(core->cumulative, "_cumulative_rewards").get(), agent.get()) < 0 ||
      PyObject_DelItem(need(core->infos, "infos").get(), agent.get()) < 0)
    throw PythonError{};
  Ref agents = need(core->agents, "agents");
  remove_from(agents.get(), agent.get());
  bool found = false;
  {
    Ref iterator = Ref::checked(PyObject_GetIter(agents.get()));
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
      if (truthy(item(terminations.get(), name.get()).get()) ||
          truthy(item(truncations.get(), name.get()).get())) {
        if (need(core->skip, "_skip_agent_selection").get() == Py_None)
          assign(core->skip, Ref::borrow(agent.get()));
        assign(core->agent_selection, std::move(name));
        found = true;
        break;
      }
    }
    if (PyErr_Occurred()) throw PythonError{};
  }
  if (!found) {
    if (need(core->skip, "_skip_agent_selection").get() != Py_None)
      assign(core->agent_selection, Ref::borrow(core->skip));
    assign(core->skip, Ref::borrow(Py_None));
  }
  Ref rewards = need(core->rewards, "rewards");
  Ref zero = Ref::checked(PyLong_FromLong(0));
  if (PyDict_CheckExact(rewards.get())) {
    // A dict's values may change while it is walked, its keys not.
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(rewards.get(), &position, &key, &value)) {
      Ref name = Ref::borrow(key);
      if (PyDict_SetItem(rewards.get(), name.get(), zero.get()) < 0) throw PythonError{};
    }
    return;
  }
  Ref keys = Ref::checked(PyMapping_Keys(rewards.get()));
  const Py_ssize_t count = PyObject_Length(keys.get());
  if (count < 0) throw PythonError{};
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref key = Ref::checked(PySequence_GetItem(keys.get(), i));
    set_item(rewards.get(), key.get(), zero.get());
  }
}

void step(Core* core, PyObject* action) {
  Ref agent = need(core->agent_selection, "agent_selection");
  if (is_done(core, agent.get())) return dead_step(core, action);
  const Native native = native_of(core);
  Adapter& adapter = *native.adapter;
  // An illegal action raises tavlix_rl.IllegalActionError and changes
  // nothing.
  play(core, adapter, action);
  after_step(core, adapter, agent.get());
}

void start(Core* core) {
  Ref agents = Ref::checked(
      PySequence_GetSlice(need(core->possible_agents, "possible_agents").get(), 0, PY_SSIZE_T_MAX));

  Ref zeros = need(core->zeros, "_zeros");
  Ref falses = need(core->falses, "_falses");
  const Native native = native_of(core);
  Adapter& adapter = *native.adapter;
  assign(core->agents, Ref::borrow(agents.get()));
  assign(core->rewards, Ref::checked(PyDict_Copy(zeros.get())));
  assign(core->cumulative, Ref::checked(PyDict_Copy(zeros.get())));
  assign(core->terminations, Ref::checked(PyDict_Copy(falses.get())));
  assign(core->truncations, Ref::checked(PyDict_Copy(falses.get())));
  Ref infos = Ref::checked(PyDict_New());
  if (PyList_CheckExact(agents.get())) {
    for (Py_ssize_t i = 0; Ref name = list_entry(agents.get(), i); ++i) {
      Ref empty = Ref::checked(PyDict_New());
      set_item(infos.get(), name.get(), empty.get());
    }
  } else {
    Ref iterator = Ref::checked(PyObject_GetIter(agents.get()));
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
      Ref empty = Ref::checked(PyDict_New());
      set_item(infos.get(), name.get(), empty.get());
    }
    if (PyErr_Occurred()) throw PythonError{};
  }
  assign(core->infos, std::move(infos));
  assign(core->agent_selection,
         Ref::checked(PySequence_GetItem(agents.get(), adapter.current_player())));
  core->rewarded = 0;
}

template <class Body>
PyObject* guarded_none(Body&& body) noexcept {
  return binding::guarded([&]() -> PyObject* {
    translated(body);
    return Ref::borrow(Py_None).release();
  }, static_cast<PyObject*>(nullptr));
}

// ---- methods ---------------------------------------------------------------

PyObject* core_last(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* observe_flag = Py_True;
  if (PyTuple_Size(args) != 0 || kwargs != nullptr) {
    static const char* keywords[] = {"observe", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:last", const_cast<char**>(keywords),
                                     &observe_flag))
      return nullptr;
  }
  return binding::guarded([&]() -> PyObject* {
    Core* core = core_of(self);
    Ref agent = need(core->agent_selection, "agent_selection");
    Ref terminated = item(need(core->terminations, "terminations").get(), agent.get());
    Ref truncated = item(need(core->truncations, "truncations").get(), agent.get());
    Ref observation = Ref::borrow(Py_None);
    if (truthy(observe_flag)) {
      // An agent selected and not done is the player to act (step() and
      // reset() select no other).
      const Native native = native_of(core);
      Adapter& adapter = *native.adapter;
      if (!(truthy(terminated.get()) || truthy(truncated.get()))) {
        const int to_act = adapter.current_player();
        Ref view = observation_of(core, adapter, to_act < 0 ? 0 : static_cast<std::size_t>(to_act));
        observation = observation_dict(std::move(view), mask_of(core, adapter));
      } else if (adapter.current_player() < 0) {
        // The game is over: the native mask is all 0.
        Ref view = observation_of(core, adapter, seat_of(core, adapter, agent.get()));
        observation = observation_dict(std::move(view), mask_of(core, adapter));
      } else {
        observation = observe(core, agent.get());
      }
    }
    Ref reward = item(need(core->cumulative, "_cumulative_rewards").get(), agent.get());
    Ref info = item(need(core->infos, "infos").get(), agent.get());
    return Ref::checked(PyTuple_Pack(5, observation.get(), reward.get(), terminated.get(),
                                     truncated.get(), info.get()))
        .release();
  }, static_cast<PyObject*>(nullptr));
}

PyObject* core_observe(PyObject* self, PyObject* agent) noexcept {
  return binding::guarded(
      [&]() -> PyObject* { return observe(core_of(self), agent).release(); },
      static_cast<PyObject*>(nullptr));
}

PyObject* core_step(PyObject* self, PyObject* action) noexcept {
  return guarded_none([&] { step(core_of(self), action); });
}

PyObject* core_dead_step(PyObject* self, PyObject* action) noexcept {
  return guarded_none([&] { dead_step(core_of(self), action); });
}

PyObject* core_start(PyObject* self, PyObject*) noexcept {
  return guarded_none([&] { start(core_of(self)); });
}

PyObject* core_reset(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* seed = Py_None;
  PyObject* options = Py_None;
  if (PyTuple_Size(args) != 0 || kwargs != nullptr) {
    static const char* keywords[] = {"seed", "options", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:reset", const_cast<char**>(keywords), &seed,
                                     &options))
      return nullptr;
  }
  return guarded_none([&] {
    Core* core = core_of(self);
    const Native native = native_of(core);
    Adapter& adapter = *native.adapter;
    if (seed == Py_None) {
      adapter.reset(std::nullopt);
    } else {
      Ref done = Ref::checked(PyObject_CallMethodObjArgs(core->game, names->reset, seed, nullptr));
    }
    start(core);
  });
}

// The order-enforcing wrapper's reset once it has been reset: the step or
// reset its turns wait for, then the reset.
PyObject* core_ordered_reset(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  core_of(self)->updated = 1;
  return core_reset(self, args, kwargs);
}

// The order-enforcing wrapper's step once it has been reset: a live
// agent's legal int action and a done agent's None are taken here, every
// other step goes to the wrapper's checked step (`_fallback`), which
// applies the wrappers' rules.
PyObject* core_ordered_step(PyObject* self, PyObject* action) noexcept {
  return binding::guarded([&]() -> PyObject* {
    Core* core = core_of(self);
    core->updated = 1;
    if (PyLong_CheckExact(action) && core->agent_selection != nullptr && core->adapter != nullptr) {
      Ref agent = Ref::borrow(core->agent_selection);
      bool live = false;
      try {
        live = !is_done(core, agent.get());
      } catch (const PythonError&) {
        PyErr_Clear();
      }
      const Native native = native_of(core);
      Adapter& adapter = *native.adapter;
      if (live) {
        if (const auto legal = legal_int(adapter, action)) {
          translated([&] { adapter.step(*legal); });
          after_step(core, adapter, agent.get());
          return Ref::borrow(Py_None).release();
        }
      }
    } else if (action == Py_None && truthy(need(core->agents, "agents").get())) {
      Ref agent = need(core->agent_selection, "agent_selection");
      if (is_done(core, agent.get())) {
        dead_step(core, Py_None);
        return Ref::borrow(Py_None).release();
      }
    }
    return PyObject_CallFunctionObjArgs(need(core->fallback, "_fallback").get(), action, nullptr);
  }, static_cast<PyObject*>(nullptr));
}

// ---- turns -----------------------------------------------------------------

// agent_iter(): the agent selected, while any agent is left, at most
// `max_iter` times. Ordered, as the order-enforcing wrapper has it: each
// turn only after a step() or reset(), a refused turn raising
// AssertionError (it counts as a turn; the iteration can go on after a
// step).
struct Turns {
  PyObject_HEAD
  PyObject* core;
  unsigned long long left;
  char ordered;
  char finished;
};

PyObject* turns_type = nullptr;

PyObject* turns_next(PyObject* self) noexcept {
  auto* turns = reinterpret_cast<Turns*>(self);
  if (turns->finished) return nullptr;
  Core* core = core_of(turns->core);
  if (core->agents == nullptr) {
    turns->finished = 1;
    PyErr_SetString(PyExc_AttributeError, "agents");
    return nullptr;
  }
  const int any = turns->left == 0 ? 0 : PyObject_IsTrue(Ref::borrow(core->agents).get());
  if (any <= 0) {
    turns->finished = 1;
    return nullptr;
  }
  --turns->left;
  if (turns->ordered) {
    if (!core->updated) {
      PyErr_SetString(PyExc_AssertionError,
                      "need to call step() or reset() in a loop over `agent_iter`");
      return nullptr;
    }
    core->updated = 0;
  }
  if (core->agent_selection == nullptr) {
    turns->finished = 1;
    PyErr_SetString(PyExc_AttributeError, "agent_selection");
    return nullptr;
  }
  Py_INCREF(core->agent_selection);
  return core->agent_selection;
}

void turns_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<Turns*>(self)->core);
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* make_turns(PyObject* self, PyObject* args, PyObject* kwargs, bool ordered) noexcept {
  PyObject* max_iter = nullptr;
  if (PyTuple_Size(args) != 0 || kwargs != nullptr) {
    static const char* keywords[] = {"max_iter", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:agent_iter", const_cast<char**>(keywords),
                                     &max_iter))
      return nullptr;
  }
  unsigned long long left = 1ULL << 63;
  if (max_iter != nullptr) {
    if (Ref index = Ref::steal(PyNumber_Index(max_iter))) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (value == -1 && PyErr_Occurred()) return nullptr;
      left = overflow > 0                 ? ULLONG_MAX
             : overflow < 0 || value < 0 ? 0
                                          : static_cast<unsigned long long>(value);
    } else {
      // A real number: the turns while it stays above 0, one taken off
      // at each.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
      PyErr_Clear();
      const double value = PyFloat_AsDouble(max_iter);
      if (value == -1.0 && PyErr_Occurred()) return nullptr;
      left = !(value > 0)     ? 0
             : value >= 1e19 ? ULLONG_MAX
                             : static_cast<unsigned long long>(std::ceil(value));
    }
  }
  auto* type = reinterpret_cast<PyTypeObject*>(turns_type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* made = alloc(type, 0);
  if (made == nullptr) return nullptr;
  auto* turns = reinterpret_cast<Turns*>(made);
  Py_INCREF(self);
  turns->core = self;
  turns->left = left;
  turns->ordered = ordered ? 1 : 0;
  turns->finished = 0;
  return made;
}

PyObject* core_agent_iter(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return make_turns(self, args, kwargs, false);
}

PyObject* core_ordered_turns(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return make_turns(self, args, kwargs, true);
}

// ---- the class -------------------------------------------------------------

PyObject* core_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  Core* core = core_of(self);
  Py_INCREF(Py_None);
  core->skip = Py_None;
  return self;
}

#define TAVLIX_CORE_OBJECTS(X)                                                                    \
  X(agents) X(rewards) X(cumulative) X(terminations) X(truncations) X(infos) X(agent_selection)    \
  X(possible_agents) X(skip) X(seat) X(zeros) X(falses) X(fallback) X(game)

int core_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Core* core = core_of(self);
#define TAVLIX_VISIT(member) Py_VISIT(core->member);
  TAVLIX_CORE_OBJECTS(TAVLIX_VISIT)
#undef TAVLIX_VISIT
  return 0;
}

int core_clear(PyObject* self) noexcept {
  Core* core = core_of(self);
  core->adapter = nullptr;
#define TAVLIX_CLEAR(member) Py_CLEAR(core->member);
  TAVLIX_CORE_OBJECTS(TAVLIX_CLEAR)
#undef TAVLIX_CLEAR
  return 0;
}

void core_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  core_clear(self);
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* core_get_game(PyObject* self, void*) noexcept {
  PyObject* game = core_of(self)->game;
  if (game == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "_game");
    return nullptr;
  }
  Py_INCREF(game);
  return game;
}

// _game: a native tavlix_rl environment, whose adapter the methods use.
int core_set_game(PyObject* self, PyObject* value, void*) noexcept {
  if (value == nullptr) {
    PyErr_SetString(PyExc_TypeError, "_game cannot be deleted");
    return -1;
  }
  Adapter* adapter = face::adapter_of(value);
  if (adapter == nullptr) {
    PyErr_SetString(PyExc_TypeError, "_game must be a tavlix_rl environment");
    return -1;
  }
  // A native method refuses an instance that holds no environment.
  Ref checked = Ref::steal(PyObject_GetAttr(value, names->num_actions));
  if (!checked) return -1;
  Core* core = core_of(self);
  assign(core->game, Ref::borrow(value));
  core->adapter = adapter;
  return 0;
}

PyMethodDef core_methods[] = {
    {"last", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_last)),
     METH_VARARGS | METH_KEYWORDS, ""},
    {"step", &core_step, METH_O, ""},
    {"observe", &core_observe, METH_O, ""},
    {"reset", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_reset)),
     METH_VARARGS | METH_KEYWORDS, ""},
    {"agent_iter", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_agent_iter)),
     METH_VARARGS | METH_KEYWORDS, ""},
    {"_start", &core_start, METH_NOARGS, ""},
    {"_was_dead_step", &core_dead_step, METH_O, ""},
    {"_ordered_step", &core_ordered_step, METH_O, ""},
    {"_ordered_reset",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_ordered_reset)),
     METH_VARARGS | METH_KEYWORDS, ""},
    {"_ordered_turns",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&core_ordered_turns)),
     METH_VARARGS | METH_KEYWORDS, ""},
    {nullptr, nullptr, 0, nullptr}};

#define TAVLIX_MEMBER(name, field) \
  PyMemberDef{const_cast<char*>(name), T_OBJECT_EX, offsetof(Core, field), 0, nullptr}
#define TAVLIX_FLAG(name, field) \
  PyMemberDef{const_cast<char*>(name), T_BOOL, offsetof(Core, field), 0, nullptr}

PyMemberDef core_members[] = {TAVLIX_MEMBER("agents", agents),
                              TAVLIX_MEMBER("rewards", rewards),
                              TAVLIX_MEMBER("_cumulative_rewards", cumulative),
                              TAVLIX_MEMBER("terminations", terminations),
                              TAVLIX_MEMBER("truncations", truncations),
                              TAVLIX_MEMBER("infos", infos),
                              TAVLIX_MEMBER("agent_selection", agent_selection),
                              TAVLIX_MEMBER("possible_agents", possible_agents),
                              TAVLIX_MEMBER("_skip_agent_selection", skip),
                              TAVLIX_MEMBER("_seat", seat),
                              TAVLIX_MEMBER("_zeros", zeros),
                              TAVLIX_MEMBER("_falses", falses),
                              TAVLIX_MEMBER("_fallback", fallback),
                              TAVLIX_FLAG("_rewarded", rewarded),
                              TAVLIX_FLAG("_rewards_midway", rewards_midway),
                              TAVLIX_FLAG("_has_updated", updated),
                              PyMemberDef{nullptr, 0, 0, 0, nullptr}};

#undef TAVLIX_MEMBER
#undef TAVLIX_FLAG

PyGetSetDef core_getset[] = {
    {const_cast<char*>("_game"), &core_get_game, &core_set_game, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

binding::ClassObject aec_core_class() {
  static PyObject* type = nullptr;
  if (type != nullptr) return {type, "AECCore"};
  if (!make_names()) return {nullptr, "AECCore"};
  if (turns_type == nullptr) {
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&turns_dealloc)},
                           {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
                           {Py_tp_iternext, reinterpret_cast<void*>(&turns_next)},
                           {0, nullptr}};
    PyType_Spec spec = {"tavlix_rl._native.AECTurns", static_cast<int>(sizeof(Turns)), 0,
                        Py_TPFLAGS_DEFAULT, slots};
    turns_type = PyType_FromSpec(&spec);
    if (turns_type == nullptr) return {nullptr, "AECCore"};
  }
  PyType_Slot slots[] = {{Py_tp_new, reinterpret_cast<void*>(&core_new)},
                         {Py_tp_dealloc, reinterpret_cast<void*>(&core_dealloc)},
                         {Py_tp_traverse, reinterpret_cast<void*>(&core_traverse)},
                         {Py_tp_clear, reinterpret_cast<void*>(&core_clear)},
                         {Py_tp_methods, core_methods},
                         {Py_tp_members, core_members},
                         {Py_tp_getset, core_getset},
                         {0, nullptr}};
  PyType_Spec spec = {"tavlix_rl._native.AECCore", static_cast<int>(sizeof(Core)), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
  type = PyType_FromSpec(&spec);
  return {type, "AECCore"};
}

}  // namespace tavlix::rl::face
