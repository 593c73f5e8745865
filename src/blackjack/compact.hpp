// The blackjack table of TwentyOne held compactly, for callers that step
// many tables: the same rules, the same draws from the same random stream,
// the same values and settlement, with every small table in one block of
// memory (no allocation per round, the deck a fixed array, each hand's
// value kept as it grows) and the legal actions a bit set. TwentyOne stays
// the engine's table; this one is checked against it, game by game.
//
// Participant 0 is the dealer, 1 to n - 1 the players, as in TwentyOne.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "blackjack/blackjack.hpp"
#include "common/fault.hpp"
#include "common/deck_draw.hpp"

namespace tavlix::blackjack {

// The ranks 2 to 14 in ascending order, four times over: fresh_deck().
inline constexpr std::array<Card, 52> kFreshDeck = [] {
  std::array<Card, 52> deck{};
  std::size_t next = 0;
  for (int round = 0; round < 4; ++round) {
    for (Card rank = 2; rank <= ACE; ++rank) deck[next++] = rank;
  }
  return deck;
}();

class CompactTable {
 public:
  // The most cards a hand can hold: a hand draws only while its running
  // total is 21 or less, a card adds at least 2 while the total is 10 or
  // less (an ace then adds 11) and at least 1 above, so at most 6 cards
  // land on totals 0 to 10 and 11 more on totals 11 to 21.
  static constexpr std::size_t kMaxCards = 17;

  struct Seat {
    std::array<Card, kMaxCards> cards{};  // in the order received
    std::uint8_t count = 0;
    std::uint8_t total = 0;  // the running total of hand_value
    bool stood = false;
    bool busted = false;
    std::uint16_t bet = 0;  // at most twice the largest bet

    // hand_value of the cards: a two-card 21 is NATURAL.
    std::uint8_t value() const noexcept { return count == 2 && total == 21 ? NATURAL : total; }
    bool finished() const noexcept { return is_bust(value()) || stood || busted; }
  };

  // `players` players (1 to MAX_PLAYERS) and the dealer, reset.
  explicit CompactTable(std::uint64_t players);

  // A new round, as TwentyOne::reset.
  void reset() noexcept;

  // TwentyOne::legal_actions as a set: bit a for action a.
  std::uint16_t legal_set() const noexcept {
    const Seat& seat = seats()[current_];
    if (seat.bet == 0) return kBets;
    if (seat.count == 2) return kStandHitDouble;
    if (!seat.stood && !seat.busted) return kStandHit;
    return 0;
  }

  // TwentyOne::play(action, true, random) for a legal `action` (which the
  // caller has checked): returns whether every player has finished.
  template <class Random>
  bool play(std::uint8_t action, Random& random);

  // The settlement of `participant` (dealer 0), as TwentyOne::reward.
  std::int64_t reward(std::size_t participant) const noexcept {
    const Seat* all = seats();
    return settle(all[participant].value(), all[0].value(), all[participant].bet);
  }

  std::uint8_t participants() const noexcept { return participants_; }
  std::uint8_t current() const noexcept { return current_; }
  const Seat& seat(std::size_t participant) const noexcept { return seats()[participant]; }
  // The cards left, in TwentyOne's deck order.
  std::vector<Card> deck() const;

 private:
  static constexpr std::uint16_t kBets = 0x0ff0;           // actions 4 .. 11
  static constexpr std::uint16_t kStandHitDouble = 0x0007;  // 0, 1, 2
  static constexpr std::uint16_t kStandHit = 0x0003;        // 0, 1
  // Tables of up to this many participants live in place.
  static constexpr std::size_t kInline = 4;

  Seat* seats() noexcept { return participants_ <= kInline ? inline_.data() : more_.data(); }
  const Seat* seats() const noexcept {
    return participants_ <= kInline ? inline_.data() : more_.data();
  }

  template <class Random>
  void deal(Seat& hand, Random& random);
  template <class Random>
  void dealer_draws(Random& random);
  bool all_done() const noexcept;
  void advance_turn(bool finished_now) noexcept;
  [[noreturn, gnu::cold, gnu::noinline]] static void too_many_cards();

  // The deck as the positions of kFreshDeck still in it: TwentyOne's deck
  // keeps the cards it has left in that order.
  static constexpr std::uint64_t kFullDeck = (std::uint64_t{1} << 52) - 1;
  std::uint64_t deck_ = kFullDeck;
  std::uint8_t left_ = 52;  // the bits set in deck_
  std::uint8_t participants_;
  std::uint8_t current_ = 1;
  std::array<Seat, kInline> inline_{};
  std::vector<Seat> more_;  // every seat, for larger tables
};

// One card drawn as TwentyOne::hit draws it: a uniform position among the
// cards left (a full deck first when none is), taken out with the cards
// behind it keeping their order.
// One card drawn as TwentyOne::hit draws it: a uniform position among the
// cards left (a full deck first when none is), taken out with the cards
// behind it keeping their order.
template <class Random>
void CompactTable::deal(Seat& hand, Random& random) {
  if (left_ == 0) {
    deck_ = kFullDeck;
    left_ = 52;
  }
  const auto position = select_bit(deck_, static_cast<unsigned>(draw_below(random, left_)));
  deck_ &= ~(std::uint64_t{1} << position);
  --left_;
  const Card card = kFreshDeck[position];
  if (hand.count == kMaxCards) [[unlikely]]
    too_many_cards();
  hand.cards[hand.count++] = card;
  // hand_value, one card on: an ace adds 11 while the total is 10 or less.
  if (card == ACE)
    hand.total = static_cast<std::uint8_t>(hand.total + (hand.total <= 10 ? 11 : 1));
  else
    hand.total = static_cast<std::uint8_t>(hand.total + (card >= JACK ? 10 : card));
}

template <class Random>
void CompactTable::dealer_draws(Random& random) {
  Seat& dealer = seats()[0];
  while (dealer.value() <= 16) deal(dealer, random);
}

template <class Random>
bool CompactTable::play(std::uint8_t action, Random& random) {
  Seat* all = seats();
  Seat& seat = all[current_];

  if (seat.bet == 0) {
    // The bet, the dealer's two cards when the first seat bets, then two
    // hits of the seat's own; a hand of two cards is never bust, so the
    // seat is unfinished and the round goes on.
    seat.bet = static_cast<std::uint16_t>(BET_SIZES[action - FIRST_BET]);
    if (current_ == 1) {
      deal(all[0], random);
      deal(all[0], random);
    }
    deal(seat, random);
    deal(seat, random);
    advance_turn(false);
    return false;
  }

  // A stood two-card hand may still be asked; its action changes nothing.
  if (!seat.stood && !seat.busted) {
    switch (action) {
      case STAND:
        seat.stood = true;
        break;
      case HIT:
        deal(seat, random);
        break;
      case DOUBLE:
        seat.bet = static_cast<std::uint16_t>(seat.bet * 2);
        // TwentyOne's doubling hit also settles a finished round at once,
        // exactly as is done below.
        deal(seat, random);
        break;
      default:
        break;
    }
    seat.busted = is_bust(seat.value());
  }

  const bool done = all_done();
  if (done) dealer_draws(random);
  advance_turn(done);
  return done;
}

}  // namespace tavlix::blackjack
