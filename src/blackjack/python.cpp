// BlackjackEngine: the Python face of the blackjack table. It converts
// only; the rules live in TwentyOne.

#include <string>
#include <tuple>
#include <vector>

#include "binding/engine_class.hpp"
#include "blackjack/blackjack.hpp"
#include "common/bounded_list.hpp"
#include "common/checked.hpp"

namespace tavlix::blackjack {

using binding::arg;
using binding::read;
using binding::write;

// Hands, values, stakes, stood flags, busted flags, the current seat.
using State = std::tuple<std::vector<Hand>, std::vector<std::uint8_t>, std::vector<std::uint64_t>,
                         std::vector<bool>, std::vector<bool>, std::uint8_t>;
using StepReply = std::tuple<Planes, std::int64_t, bool>;

namespace {

TwentyOne new_table(std::uint64_t n_players) {
  // The participant count, dealer included, is kept in a byte.
  if (n_players > MAX_PLAYERS) {
    throw binding::ValueError("n_players must be at most " + std::to_string(MAX_PLAYERS) +
                              ", got " + std::to_string(n_players));
  }
  return TwentyOne(n_players);
}

BoundedList<std::uint8_t, ACTION_COUNT> allowed_actions(const TwentyOne& table) {
  const LegalActions legal = table.legal_actions();
  BoundedList<std::uint8_t, ACTION_COUNT> actions;
  for (std::size_t action = 0; action < legal.size(); ++action) {
    if (legal[action]) actions.push_back(static_cast<std::uint8_t>(action));
  }
  return actions;
}

// Python sees player 1's reward only.
StepReply play(TwentyOne& table, std::uint8_t action) {
  StepResult result = table.step(action, true, thread_random());
  return {array_to_vector(result.observation), at(result.rewards, 1), result.finished};
}

State state_of(const TwentyOne& table) {
  return {table.hands(), table.values(),  table.bets(),
          table.stood(), table.busted(), table.current()};
}

}  // namespace

binding::ClassObject blackjack_engine_class() {
  return binding::define_class<TwentyOne>(
      "BlackjackEngine", binding::constructor(&new_table, arg("n_players")),
      read("legal_actions", &allowed_actions),
      write("step", &play, arg("action")),
      read("get_state", &state_of),
      read("get_total_players", &TwentyOne::participants),
      read("to_play", &TwentyOne::current),
      write("reset", [](TwentyOne& table) { return array_to_vector(table.reset()); }));
}

}  // namespace tavlix::blackjack
