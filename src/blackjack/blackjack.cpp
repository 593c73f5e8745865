/*
 * Values hands, settles stakes and reads a table's state out into results, while the dealing and
 * turn-taking that change a round are templates in the header. A step hands its action to play,
 * which draws out the dealer's hand once every player is done; only then are settlement and
 * observation read from the places. The places are found through participants_, so that count must
 * be set before any place is touched.
 */
#include "blackjack/blackjack.hpp"

#include <string>

#include "common/checked.hpp"
#include "common/fault.hpp"

namespace tavlix::blackjack {

std::uint8_t hand_value(const Hand& hand) {
  unsigned total = 0;
  for (const Card card : hand) {
    if (card == ACE) {
      // Order matters: ten, five, ace runs 10, 15, 16, while five, five, ace runs 5, 10, 21 and
      // stays 21, as it has three cards.
      total += total <= 10 ? 11 : 1;
    } else if (card >= JACK) {
      total += 10;
    } else {
      total += card;
    }
  }
  if (hand.size() == 2 && total == 21) return NATURAL;
  // A hand stops drawing once it is over 21, so the total stays far below
  // the byte's limit.
  return static_cast<std::uint8_t>(total);
}

std::int64_t settle(std::uint8_t value, std::uint8_t dealer, std::uint64_t bet) {
  const auto stake = static_cast<std::int64_t>(bet);
  // Tested first because NATURAL is stored as 100: the comparisons below would pay it as a plain
  // win, one stake rather than two.
  if (value == NATURAL) return dealer == NATURAL ? 0 : 2 * stake;
  if (is_bust(value)) return is_bust(dealer) ? 0 : -stake;
  if (is_bust(dealer) || dealer < value) return stake;
  if (dealer == value) return 0;
  return -stake;  // the dealer is closer to 21, or holds a natural
}

std::vector<Card> fresh_deck() { return {FRESH_DECK.begin(), FRESH_DECK.end()}; }

void refill_deck(std::vector<Card>& deck) { deck.assign(FRESH_DECK.begin(), FRESH_DECK.end()); }

Planes array_to_vector(const Observation& bytes) {
  Planes planes{};
  std::size_t i = 0;
  for (auto& plane : planes) {
    for (auto& row : plane) {
      for (auto& cell : row) cell = bytes[i++];
    }
  }
  return planes;
}

TwentyOne::TwentyOne(std::uint64_t players) {
  if (players > MAX_PLAYERS) {
    fail("too many players: at most " + std::to_string(MAX_PLAYERS) + ", got " +
         std::to_string(players));
  }
  // The limit above keeps this from wrapping: 254 players give 255, but 255 would give 256, stored
  // as 0.
  participants_ = static_cast<std::uint8_t>(players + 1);
  if (participants_ > kInPlace) on_heap_.resize(participants_);
  reset();
}

std::vector<Card> TwentyOne::deck() const {
  std::vector<Card> cards;
  cards.reserve(left_);
  for (std::size_t position = 0; position < 52; ++position)
    if ((deck_ >> position) & 1U) cards.push_back(FRESH_DECK[position]);
  return cards;
}

template <class T, class Read>
std::vector<T> TwentyOne::per_seat(Read read) const {
  std::vector<T> column;
  column.reserve(participants_);
  for (std::size_t i = 0; i < participants_; ++i) column.push_back(read(seats()[i]));
  return column;
}

std::vector<Hand> TwentyOne::hands() const {
  return per_seat<Hand>([](const Seat& place) { return Hand(place.hand().begin(), place.hand().end()); });
}

std::vector<std::uint8_t> TwentyOne::values() const {
  return per_seat<std::uint8_t>([](const Seat& place) { return place.value; });
}

std::vector<std::uint64_t> TwentyOne::bets() const {
  return per_seat<std::uint64_t>([](const Seat& place) { return place.bet; });
}

std::vector<bool> TwentyOne::stood() const {
  return per_seat<bool>([](const Seat& place) { return place.stood; });
}

std::vector<bool> TwentyOne::busted() const {
  return per_seat<bool>([](const Seat& place) { return place.busted; });
}

Observation TwentyOne::reset() {
  // Cleared in place: a new game allocates nothing.
  deck_ = kFullDeck;
  // Must equal the number of bits set in deck_, since a draw picks an index below it and then
  // looks for that set bit.
  left_ = 52;
  Seat* places = seats();
  for (std::size_t i = 0; i < participants_; ++i) places[i] = Seat{};
  current_ = 1;
  return Observation{};
}

LegalActions TwentyOne::legal_actions() const {
  const std::uint16_t set = legal_set();
  LegalActions legal{};
  for (std::size_t action = 0; action < ACTION_COUNT; ++action) legal[action] = (set >> action) & 1U;
  return legal;
}

bool TwentyOne::all_done() const {
  if (participants_ < 2) return participants_ == 1;
  const Seat* places = seats();
  for (std::size_t player = 1; player < participants_; ++player) {
    if (!finished(places[player])) return false;
  }
  return true;
}

// The dealer's own entry comes out as 0: it holds no bet, and its value ties with itself.
std::int64_t TwentyOne::reward(std::size_t participant) const {
  const Seat& place = seat(participant);
  return settle(place.value, seats()[0].value, place.bet);
}

std::vector<std::int64_t> TwentyOne::settlement() const {
  std::vector<std::int64_t> rewards(participants_);
  for (std::size_t i = 0; i < participants_; ++i) rewards[i] = reward(i);
  return rewards;
}

// The first nine bytes repeat player 1's value, whoever acted, the next nine the dealer's first
// card, and the last nine stay zero. A dealer-only table faults at seat(1).
Observation TwentyOne::observation() const {
  Observation bytes{};
  const std::uint8_t player_value = seat(1).value;
  const std::span<const Card> dealer = seats()[0].hand();
  const Card dealer_card = at(dealer, 0);
  for (std::size_t i = 0; i < 9; ++i) {
    bytes[i] = player_value;
    bytes[9 + i] = dealer_card;
  }
  return bytes;
}

StepResult TwentyOne::step(std::uint8_t action, bool advance, RandomSource& random) {
  // Read before play, which sets the bet and may move current_; the range tests come first so that
  // no place past the table is indexed.
  const bool betting =
      action < ACTION_COUNT && current_ < participants_ && seats()[current_].bet == 0;
  const bool done = play(action, advance, random);
  // A bet's step reports no settlement.
  if (done && !betting) return {settlement(), observation(), true};
  return {std::vector<std::int64_t>(participants_, 0), observation(), done};
}

}  // namespace tavlix::blackjack
