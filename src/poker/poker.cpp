// The table's set-up: construction, the reset that deals a hand, the legal
// actions of the seat to act and the observation.
#include "poker/poker.hpp"

namespace tavlix::poker {

Poker::Poker(const std::vector<std::uint64_t>& credits, bool infinite, RandomSource* random)
    : deck(DeckC::new_deck()),
      n_players(static_cast<std::uint8_t>(credits.size())),
      infinite_credits(infinite),
      random_(random) {
  players.reserve(credits.size());
  for (std::size_t index = 0; index < credits.size(); ++index) {
    players.emplace_back(static_cast<std::uint8_t>(index), credits[index]);
  }
  players_in_hand = n_players;
}

RandomSource& Poker::random() const { return random_ != nullptr ? *random_ : thread_random(); }

// Faults before changing anything: the observation is taken first, and it
// needs seat 1 (fewer than two seats) and at most 25 seats.
Observation Poker::reset() {
  Observation before = get_observation();
  start_hand(random());
  return before;
}

std::vector<std::uint8_t> Poker::legal_actions() const {
  const std::uint16_t set = legal_set();
  std::vector<std::uint8_t> numbers;
  for (std::uint8_t action = 0; action < ACTION_COUNT; ++action) {
    if ((set >> action) & 1U) numbers.push_back(action);
  }
  return numbers;
}

std::uint16_t Poker::legal_set() const {
  auto bit = [](Action action) {
    return static_cast<std::uint16_t>(1U << static_cast<std::uint8_t>(action));
  };
  const Player& player = at(players, current_player);

  // The two seats after the dealer open the hand with the blinds.
  if (stage == Stage::preflop && player.bet == 0) {
    const auto small_blind_seat = static_cast<std::uint8_t>(dealer + 1);
    const auto big_blind_seat = static_cast<std::uint8_t>(dealer + 2);
    if (current_player == wrap_seat(small_blind_seat)) return bit(Action::small_blind);
    if (current_player == wrap_seat(big_blind_seat)) return bit(Action::big_blind);
  }
  if (max_bet == 0) return bit(Action::check) | bit(Action::bet_10);
  if (player.bet >= max_bet) return bit(Action::check) | bit(Action::raise_25);

  std::uint16_t actions = bit(Action::fold) | bit(Action::all_in);
  if (all_in_played) return actions;
  // A call is offered only to a player who could pay the whole max_bet, and
  // a raise only when it is above max_bet and below the player's credits.
  if (player.credits >= max_bet) actions |= bit(Action::call);
  // clang-format off
  constexpr std::array<std::pair<Action, std::uint64_t>, 5> RAISES{{
      {Action::raise_25, 25}, {Action::raise_50, 50}, {Action::raise_100, 100},
      {Action::raise_500, 500}, {Action::raise_1000, 1000}}};
  // clang-format on
  for (auto [action, amount] : RAISES) {
    if (amount <= max_bet) continue;
    if (amount >= player.credits) break;
    actions |= bit(action);
  }
  return actions;
}

Observation Poker::get_observation() const {
  Observation observation{};
  auto& table_row = observation[0][0];
  for (std::size_t place = 0; place < table.size(); ++place) {
    at(table_row, place) = card_code(table.cards[place]);
  }
  const HandC& hand = at(players, current_player).hand;
  auto& hand_row = observation[0][1];
  for (std::size_t place = 0; place < hand.size(); ++place) {
    at(hand_row, place) = card_code(hand.cards[place]);
  }
  auto& credits_plane = observation[1];
  for (std::size_t seat = 0; seat < players.size(); ++seat) {
    at(at(credits_plane, seat / 5), seat % 5) = players[seat].credits;
  }
  return observation;
}

}  // namespace tavlix::poker
