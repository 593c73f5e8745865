// The blackjack table: one dealer and a fixed number of players, a 52-card
// deck of ranks, bets, hits and doubles, the dealer's draw and the
// settlement. Participant 0 is the dealer, 1 to n - 1 are the players.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The most cards a hand at the table holds. A hand draws only while it is
// worth at most 21 (the dealer's at most 16). While its total is 10 or less
// each card adds at least 2 (an ace adds 11 there), so the total passes 10
// by the sixth card: at 11 or more within five cards, or at 12 or more on
// the sixth. Each card after adds at least 1, so a hand worth at most 21
// holds at most 5 + 10 = 6 + 9 = 15 cards, and its last draw makes 16.
inline constexpr std::size_t MAX_HAND = 16;

// One participant's place at the table: the hand in the order received,
// its value (hand_value of the hand), the stake and the two flags.
struct Seat {
  std::array<Card, MAX_HAND> cards{};  // the first `count` are the hand
  std::uint8_t count = 0;
  std::uint8_t value = 0;
  bool stood = false;
  bool busted = false;
  std::uint64_t bet = 0;

  std::span<const Card> hand() const noexcept { return {cards.data(), count}; }
};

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
  void hit(Hand& hand, Random& random) {
    hand.push_back(draw(random));
  }

  // A new game at the same table; returns the all-zero observation.
  Observation reset();

  // The cards left, in the order of a fresh deck less those drawn.
  std::vector<Card> deck() const;
  // Participant `participant`'s place (dealer 0). Faults with the index
  // message past the last participant.
  const Seat& seat(std::size_t participant) const {
    if (participant >= participants_)
      fail_index(participants_, participant, std::source_location::current());
    return seats()[participant];
  }
  // The same, one entry per participant, dealer first.
  std::vector<Hand> hands() const;
  std::vector<std::uint8_t> values() const;
  std::vector<std::uint64_t> bets() const;
  std::vector<bool> stood() const;
  std::vector<bool> busted() const;
  std::uint8_t participants() const { return participants_; }
  std::uint8_t current() const { return current_; }

  // Copies only: a table's places may live in the table itself.
  TwentyOne(const TwentyOne&) = default;
  TwentyOne& operator=(const TwentyOne&) = default;

 private:
  // One entry per participant, dealer first, read from each one's place.
  template <class T, class Read>
  std::vector<T> per_seat(Read read) const;
  // One card drawn uniformly from the deck, renewing an empty deck first.
  template <class Random>
  Card draw(Random& random);
  template <class Random>
  void deal(std::size_t participant, Random& random);
  bool finished(const Seat& seat) const { return is_bust(seat.value) || seat.stood || seat.busted; }
  std::vector<std::int64_t> settlement() const;
  Observation observation() const;
  void advance_turn(bool finished);

  // The places of a table of up to kInPlace participants are kept in the
  // table itself (a one-player table, the common one, then holds no heap
  // block); those of a larger table, all of them, on the heap.
  static constexpr std::size_t kInPlace = 2;
  const Seat* seats() const noexcept {
    return participants_ <= kInPlace ? in_place_.data() : on_heap_.data();
  }
  Seat* seats() noexcept { return participants_ <= kInPlace ? in_place_.data() : on_heap_.data(); }

  // The deck as the positions of a fresh deck still in it: a draw takes
  // one out and the others keep their order, so the cards left are always
  // a fresh deck's in its order, less those drawn.
  static constexpr std::uint64_t kFullDeck = (std::uint64_t{1} << 52) - 1;
  std::uint64_t deck_ = kFullDeck;
  std::uint8_t left_ = 52;  // the positions in deck_
  std::uint8_t participants_;
  std::uint8_t current_ = 1;
  std::array<Seat, kInPlace> in_place_{};
  std::vector<Seat> on_heap_;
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

inline std::uint16_t TwentyOne::legal_set() const {
  constexpr std::uint16_t kBets = 0x0ff0;  // FIRST_BET .. 11
  constexpr std::uint16_t kStandHitDouble = (1U << STAND) | (1U << HIT) | (1U << DOUBLE);
  constexpr std::uint16_t kStandHit = (1U << STAND) | (1U << HIT);
  // Faults on a dealer-only table, where `current_` is past the places.
  const Seat& place = seat(current_);
  if (place.bet == 0) return kBets;
  // Stood or not, a two-card hand keeps these; stepping it then changes
  // nothing.
  if (place.count == 2) return kStandHitDouble;
  if (!place.stood && !place.busted) return kStandHit;
  return 0;
}

inline void TwentyOne::advance_turn(bool finished_now) {
  const auto next = [this](std::uint8_t seat) -> std::uint8_t {
    return seat + 1 < participants_ ? static_cast<std::uint8_t>(seat + 1) : 1;
  };
  current_ = next(current_);
  if (finished_now) return;
  // Some player is unfinished, so one lap at most reaches them.
  const Seat* places = seats();
  for (std::size_t moves = 1; moves < participants_ && finished(places[current_]); ++moves) {
    current_ = next(current_);
  }
}

template <class Random>
Card TwentyOne::draw(Random& random) {
  // Cards already in hands stay in play: the renewed deck is a full one.
  if (left_ == 0) {
    deck_ = kFullDeck;
    left_ = 52;
  }
  const std::uint64_t k = draw_below(random, left_);
  if (k >= left_) fail_index(left_, k, std::source_location::current());
  const unsigned position = select_position(deck_, static_cast<unsigned>(k));
  deck_ &= ~(std::uint64_t{1} << position);
  --left_;
  return FRESH_DECK[position];
}

template <class Random>
void TwentyOne::deal(std::size_t participant, Random& random) {
  Seat& place = seats()[participant];
  const Card card = draw(random);
  // Never taken (see MAX_HAND): a fault rather than a write past the hand.
  if (place.count >= MAX_HAND) fail_index(MAX_HAND, place.count, std::source_location::current());
  place.cards[place.count++] = card;
  // hand_value one card on: the value held is always that of the hand, and
  // hand_value adds its cards one by one (a natural's total is 21).
  const unsigned before = place.value == NATURAL ? 21U : place.value;
  const unsigned added = card == ACE ? (before <= 10 ? 11U : 1U) : card >= JACK ? 10U : card;
  const unsigned total = before + added;
  place.value = place.count == 2 && total == 21 ? NATURAL : static_cast<std::uint8_t>(total);
}

template <class Random>
bool TwentyOne::play(std::uint8_t action, bool advance, Random& random) {
  if (action >= ACTION_COUNT || ((legal_set() >> action) & 1U) == 0) fail("invalid action");
  const std::size_t seat = current_;
  Seat& place = seats()[seat];

  if (place.bet == 0) {
    place.bet = BET_SIZES[action - FIRST_BET];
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

  if (!place.stood && !place.busted) {
    switch (action) {
      case STAND:
        place.stood = true;
        break;
      case HIT:
        deal(seat, random);
        break;
      case DOUBLE:
        // Doubling is open to two-card hands only, where HIT is open too:
        // the doubled stake and one hit, as play(HIT, false) makes it
        // (its settling a finished round is done just below).
        place.bet *= 2;
        deal(seat, random);
        break;
    }
    place.busted = is_bust(place.value);
  }

  const bool done = all_done();
  if (done) {
    while (seats()[0].value <= 16) deal(0, random);
  }
  if (advance) advance_turn(done);
  return done;
}

}  // namespace tavlix::blackjack
