// PokerEngine: the Python face of the poker table. It converts only; the
// rules live in Poker.

#include <string>
#include <tuple>
#include <vector>

#include "binding/dict.hpp"
#include "binding/engine_class.hpp"
#include "common/checked.hpp"
#include "poker/poker.hpp"

namespace tavlix::poker {
namespace {

// The Python codes of a hand's cards, in the hand's order.
std::vector<std::uint8_t> card_codes(const HandC& hand) {
  std::vector<std::uint8_t> codes;
  codes.reserve(hand.cards.size());
  for (CardC card : hand.cards) codes.push_back(card_code(card));
  return codes;
}

}  // namespace
}  // namespace tavlix::poker

namespace tavlix::binding {

// {"cards": [card codes in the hand's order]}
template <>
struct Convert<poker::HandC> {
  static Ref to_python(const poker::HandC& hand) {
    return DictWriter().set("cards", poker::card_codes(hand)).release();
  }
};

template <>
struct Convert<poker::Player> {
  static Ref to_python(const poker::Player& player) {
    return DictWriter()
        .set("id", player.id)
        .set("credits", player.credits)
        .set("hand", player.hand)
        .set("hand_value", player.hand_value.to_vector())
        .set("bet", player.bet)
        .set("total_bet", player.total_bet)
        .set("in_hand", player.in_hand)
        .set("in_all_in", player.in_all_in)
        .release();
  }
};

}  // namespace tavlix::binding

namespace tavlix::poker {

using binding::arg;
using binding::read;
using binding::write;

// Table card codes, every player, the pots.
using StateA =
    std::tuple<std::vector<std::uint8_t>, std::vector<Player>, std::vector<std::uint64_t>>;
// n_players, players_in_hand, current_player, dealer, stage, round_actions, max_bet.
using StateB = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                          std::uint8_t, std::uint64_t>;
using StepReply = std::tuple<Observation, std::int64_t, bool>;

namespace {

// The seat count is kept in a byte: refuse what would wrap rather than
// build 256 player records behind a count of 0.
Poker new_table(std::uint64_t n_players, bool infinite_credits) {
  constexpr std::uint64_t MAX_SEATS = 255;
  if (n_players > MAX_SEATS) {
    throw binding::ValueError("n_players must be at most " + std::to_string(MAX_SEATS) + ", got " +
                              std::to_string(n_players));
  }
  return Poker(std::vector<std::uint64_t>(n_players, STARTING_CREDITS), infinite_credits);
}

// Python sees seat 1's reward only.
StepReply play(Poker& table, std::uint8_t action) {
  StepResult result = table.step(action);
  return {result.observation, at(result.rewards, 1), result.done};
}

StateA state_a(const Poker& table) {
  return {card_codes(table.table), table.players, table.pots};
}

StateB state_b(const Poker& table) {
  return {table.n_players,
          table.players_in_hand,
          table.current_player,
          table.dealer,
          static_cast<std::uint8_t>(table.stage),
          table.round_actions,
          table.max_bet};
}

}  // namespace

binding::ClassObject poker_engine_class() {
  return binding::define_class<Poker>(
      "PokerEngine", binding::constructor(&new_table, arg("n_players"), arg("infinite_credits")),
      read("legal_actions", &Poker::legal_actions), write("step", &play, arg("action")),
      binding::read_keyword_form("get_state_a", &state_a), read("get_state_b", &state_b),
      read("get_total_players", [](const Poker& table) { return table.n_players; }),
      read("to_play", [](const Poker& table) { return table.current_player; }),
      write("reset", &Poker::reset));
}

}  // namespace tavlix::poker
