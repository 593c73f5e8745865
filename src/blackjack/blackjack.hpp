// The blackjack table: one dealer and a fixed number of players, a 52-card
// deck of ranks, bets, hits and doubles, the dealer's draw and the
// settlement. Participant 0 is the dealer, 1 to n - 1 are the players.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/checked.hpp"
#include "common/deck_draw.hpp"
#include "common/fault.hpp"
#include "common/random.hpp"

namespace tavlix::blackjack {

// A card is its rank: 2 to 10, 11 jack, 12 queen, 13 king, 14 ace.
using Card = std::uint8_t;
using Hand = std::vector<Card>;

inline constexpr Card JACK = 11;
inline constexpr Card KING = 13;
inline constexpr Card ACE = 14;

// The value stored for a two-card 21.
inline constexpr std::uint8_t NATURAL = 100;

// The largest player count: the participant count, dealer included, must
// fit in a byte.
inline constexpr std::uint64_t MAX_PLAYERS = 254;

// Action numbers. 3 is never allowed; 4 to 11 place the bets of BET_SIZES.
inline constexpr std::uint8_t STAND = 0;
inline constexpr std::uint8_t HIT = 1;
inline constexpr std::uint8_t DOUBLE = 2;
inline constexpr std::uint8_t FIRST_BET = 4;
inline constexpr std::size_t ACTION_COUNT = 12;

inline constexpr std::array<std::uint64_t, 8> BET_SIZES = {1, 5, 10, 25, 50, 100, 500, 1000};

inline constexpr std::size_t OBSERVATION_SIZE = 27;
using Observation = std::array<std::uint8_t, OBSERVATION_SIZE>;
using LegalActions = std::array<bool, ACTION_COUNT>;

// The observation as 3 planes of 3 rows of 3: plane p, row r, column c
// holds byte 9p + 3r + c.
using Planes = std::array<std::array<std::array<std::uint8_t, 3>, 3>, 3>;
Planes array_to_vector(const Observation& bytes);

struct StepResult {
  std::vector<std::int64_t> rewards;  // one per participant, dealer first
  Observation observation;
  bool finished;
};

// The hand's value over its cards in the order received. An ace adds 11
// while the running total is 10 or less and 1 otherwise, and keeps what it
// added: ace, 9, 5 is worth 25. A two-card 21 is NATURAL.
std::uint8_t hand_value(const Hand& hand);

// Over 21 and not a natural.
constexpr bool is_bust(std::uint8_t value) { return value >= 22 && value != NATURAL; }

// The reward of a player holding `value` and stake `bet` against the dealer's
// `dealer` value. A natural pays twice the stake; a bust against a bust ties.
std::int64_t settle(std::uint8_t value, std::uint8_t dealer, std::uint64_t bet);

// The ranks 2 to 14 in ascending order, four times over.
std::vector<Card> fresh_deck();
// Makes `deck` a fresh deck, reusing its storage.
void refill_deck(std::vector<Card>& deck);

class TwentyOne {
 public:
  // A fresh table for `players` players plus the dealer. Faults with
  // "too many players" above MAX_PLAYERS, as the count is kept in a byte.
  explicit TwentyOne(std::uint64_t players);

  // The actions open to `current`. Faults with the index message on a
  // dealer-only table.
  LegalActions legal_actions() const;
  // The same actions as a set: bit a is set when action a is open.
  std::uint16_t legal_set() const;

  // Applies one action of `current`, drawing cards from `random`; with
  // `advance` the turn moves on afterwards. Faults with "invalid action",
  // leaving the table unchanged, when the action is above 11 or not allowed.
  StepResult step(std::uint8_t action, bool advance, RandomSource& random);
  // What `step` does, without building its result: returns whether every
  // player has finished, in which case `reward` gives the settlement.
  // `random` is any source with `below(n)`: a caller holding a concrete
  // generator has its draws inlined.
  template <class Random>
  bool play(std::uint8_t action, bool advance, Random& random);

  // The settlement of `participant` (dealer 0) against the dealer's hand.
  std::int64_t reward(std::size_t participant) const;

  // Whether every player has finished: stood, busted or over 21.
  bool all_done() const;

  // Draws one card uniformly from the deck into `hand`, renewing an empty
  // deck first.
  template <class Random>
  void hit(Hand& hand, Random& random);

  // A new game at the same table; returns the all-zero observation.
  Observation reset();

  // The cards left, in the order of a fresh deck less those drawn.
  std::vector<Card> deck() const;
  const std::vector<Hand>& hands() const { return hands_; }
  const std::vector<std::uint8_t>& values() const { return values_; }
  const std::vector<std::uint64_t>& bets() const { return bets_; }
  const std::vector<bool>& stood() const { return stood_; }
  const std::vector<bool>& busted() const { return busted_; }
  std::uint8_t participants() const { return participants_; }
  std::uint8_t current() const { return current_; }

 private:
  template <class Random>
  void deal(std::size_t participant, Random& random);
  bool finished(std::size_t participant) const;
  std::vector<std::int64_t> settlement() const;
  Observation observation() const;
  void advance_turn(bool finished);

  // The deck as the positions of a fresh deck still in it: a draw takes
  // one out and the others keep their order, so the cards left are always
  // a fresh deck's in its order, less those drawn.
  static constexpr std::uint64_t kFullDeck = (std::uint64_t{1} << 52) - 1;
  std::uint64_t deck_ = kFullDeck;
  std::uint8_t left_ = 52;  // the positions in deck_
  std::vector<Hand> hands_;
  std::vector<std::uint8_t> values_;
  std::vector<std::uint64_t> bets_;
  std::vector<bool> stood_;
  std::vector<bool> busted_;
  std::uint8_t participants_;
  std::uint8_t current_ = 1;
};

// The rank at each position of a fresh deck: 2 to 14, four times over.
inline constexpr std::array<Card, 52> FRESH_DECK = [] {
  std::array<Card, 52> deck{};
  std::size_t next = 0;
  for (int round = 0; round < 4; ++round) {
    for (Card rank = 2; rank <= ACE; ++rank) deck[next++] = rank;
  }
  return deck;
}();

template <class Random>
void TwentyOne::hit(Hand& hand, Random& random) {
  // Cards already in hands stay in play: the renewed deck is a full one.
  if (left_ == 0) {
    deck_ = kFullDeck;
    left_ = 52;
  }
  const std::uint64_t k = draw_below(random, left_);
  if (k >= left_) fail_index(left_, k, std::source_location::current());
  const unsigned position = select_bit(deck_, static_cast<unsigned>(k));
  deck_ &= ~(std::uint64_t{1} << position);
  --left_;
  hand.push_back(FRESH_DECK[position]);
}

template <class Random>
void TwentyOne::deal(std::size_t participant, Random& random) {
  Hand& hand = at(hands_, participant);
  std::uint8_t& value = at(values_, participant);
  hit(hand, random);
  // hand_value one card on: the value held is always that of the hand, and
  // hand_value adds its cards one by one (a natural's total is 21).
  const unsigned before = value == NATURAL ? 21U : value;
  const Card card = hand.back();
  const unsigned added = card == ACE ? (before <= 10 ? 11U : 1U) : card >= JACK ? 10U : card;
  const unsigned total = before + added;
  value = hand.size() == 2 && total == 21 ? NATURAL : static_cast<std::uint8_t>(total);
}

template <class Random>
bool TwentyOne::play(std::uint8_t action, bool advance, Random& random) {
  if (action >= ACTION_COUNT || ((legal_set() >> action) & 1U) == 0) fail("invalid action");
  const std::size_t seat = current_;

  if (bets_[seat] == 0) {
    bets_[seat] = BET_SIZES[action - FIRST_BET];
    if (seat == 1) {
      deal(0, random);
      deal(0, random);
    }
    // Two hits of the seat's own, as play(HIT, false) then play(HIT, true)
    // would make them (HIT is open to a fresh hand of fewer than two
    // cards, and a hand of two cards is never bust, so the round goes on):
    // the turn then moves on whatever `advance` says.
    deal(seat, random);
    deal(seat, random);
    advance_turn(false);
    return false;
  }

  if (!stood_[seat] && !busted_[seat]) {
    switch (action) {
      case STAND:
        stood_[seat] = true;
        break;
      case HIT:
        deal(seat, random);
        break;
      case DOUBLE:
        // Doubling is open to two-card hands only, where HIT is open too:
        // the doubled stake and one hit, as play(HIT, false) makes it
        // (its settling a finished round is done just below).
        bets_[seat] *= 2;
        deal(seat, random);
        break;
    }
    busted_[seat] = is_bust(values_[seat]);
  }

  const bool done = all_done();
  if (done) {
    while (values_[0] <= 16) deal(0, random);
  }
  if (advance) advance_turn(done);
  return done;
}

}  // namespace tavlix::blackjack
