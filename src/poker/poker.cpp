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
