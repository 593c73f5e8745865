// The hold'em table of Poker held compactly, for callers that play many
// hands: the same rules, the same draws from the same random stream and the
// same settlement, for 2 to 10 seats with every seat, pot and card in one
// block of memory (no allocation per hand, the deck a bit set, the pots'
// sharers bit sets). Poker stays the engine's table; this one is checked
// against it, hand by hand.
//
// Differences of form only: the table's cards and each seat's hole cards
// are kept in the order dealt (Poker keeps them in order of value; the
// `sorted_*` views give that order), and a hand that `play` ends is
// settled but not yet followed by a deal: `reset` deals the next one, with
// the draws Poker's own reset at the end of its showdown makes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/fault.hpp"
#include "common/deck_draw.hpp"
#include "poker/hand_c/card_c.hpp"
#include "poker/hand_c/hand_c.hpp"
#include "poker/poker.hpp"

namespace tavlix::poker {

class CompactPoker {
 public:
  static constexpr std::size_t kMaxSeats = 10;

  struct Seat {
    std::uint64_t credits = 0;    // chips held outside the pots
    std::uint64_t bet = 0;        // put in during the current betting round
    std::uint64_t total_bet = 0;  // put in during the current hand
    std::array<CardC, 2> hole{};  // in the order dealt
    bool in_hand = true;
    bool all_in = false;
  };

  // `seats` seats (2 to 10; Misuse-free: a fault otherwise) of `credits`
  // chips each; nothing dealt until the first reset.
  CompactPoker(std::size_t seats, std::uint64_t credits);

  // Starts a hand as Poker::reset does: a new deck, seat 1 to act, two hole
  // cards for every seat in seat order.
  template <class Random>
  void reset(Random& random);

  // Poker::legal_set.
  std::uint16_t legal_set() const noexcept;

  // Poker::play for an action of legal_set() (checked by the caller): true
  // when it ended the hand, which is then settled (credits paid) and
  // waits for reset().
  template <class Random>
  bool play(std::uint8_t action, Random& random);

  std::size_t seats() const noexcept { return n_; }
  const Seat& seat(std::size_t index) const noexcept { return seats_[index]; }
  Seat& seat(std::size_t index) noexcept { return seats_[index]; }
  std::uint8_t current_player() const noexcept { return current_; }
  Stage stage() const noexcept { return stage_; }
  std::uint64_t max_bet() const noexcept { return max_bet_; }
  // Every chip put in this hand and not yet paid out: the pots and the
  // round's bets.
  std::uint64_t pot() const noexcept;
  // The table's cards in the order dealt.
  std::size_t table_size() const noexcept { return table_size_; }
  const std::array<CardC, 5>& table() const noexcept { return table_; }
  // How many table cards there were before the last action: the cards of
  // the last decision are the first that many.
  std::size_t table_before_action() const noexcept { return table_before_; }
  // Cards in Poker's order: ascending by value, equal values as dealt.
  std::array<CardC, 2> sorted_hole(std::size_t index) const noexcept;
  std::array<CardC, 5> sorted_table() const noexcept;
  // The cards left in the deck, in Poker's deck order.
  std::vector<CardC> deck() const;
  // The pots (Poker's `pots`), for checks.
  std::vector<std::uint64_t> pots() const { return {pots_.begin(), pots_.begin() + pot_count_}; }

 private:
  static constexpr std::uint64_t kFullDeck = (std::uint64_t{1} << 52) - 1;

  template <class Random>
  CardC draw(Random& random);
  void put_in(Seat& seat, std::uint64_t amount) noexcept;
  bool round_is_over() const noexcept;
  void pass_turn();
  void collect_bets() noexcept;
  void collect_side_pots() noexcept;
  void showdown();

  std::array<Seat, kMaxSeats> seats_{};
  std::array<std::uint64_t, kMaxSeats> pots_{};
  std::array<std::uint16_t, kMaxSeats> sharers_{};  // of each pot: bit s for seat s
  std::uint64_t deck_ = kFullDeck;  // positions of Poker's new deck still in it
  std::uint64_t max_bet_ = 0;
  std::array<CardC, 5> table_{};
  std::uint8_t table_size_ = 0;
  std::uint8_t table_before_ = 0;
  std::uint8_t left_ = 52;  // cards in the deck
  std::uint8_t n_;
  std::uint8_t pot_count_ = 1;
  std::uint8_t players_in_hand_;
  std::uint8_t current_ = 1;
  std::uint8_t round_actions_ = 0;
  Stage stage_ = Stage::preflop;
  bool all_in_played_ = false;
};

// DeckC::get_card: a uniform position among the cards left, the others
// keeping their order. Poker's new deck runs value by value, suits 0 to 3
// within each, so position p holds value 2 + p / 4 and suit p % 4. A hand
// of at most ten seats never empties the deck.
template <class Random>
CardC CompactPoker::draw(Random& random) {
  const unsigned position = select_bit(deck_, static_cast<unsigned>(draw_below(random, left_)));
  deck_ &= ~(std::uint64_t{1} << position);
  --left_;
  return CardC{static_cast<std::uint8_t>(LOWEST_VALUE + position / 4),
               static_cast<std::uint8_t>(position % 4)};
}

template <class Random>
void CompactPoker::reset(Random& random) {
  deck_ = kFullDeck;
  left_ = 52;
  table_size_ = table_before_ = 0;
  max_bet_ = 0;
  round_actions_ = 0;
  stage_ = Stage::preflop;
  all_in_played_ = false;
  pot_count_ = 1;
  pots_[0] = 0;
  for (std::size_t s = 0; s < n_; ++s) {
    Seat& seat = seats_[s];
    seat.bet = seat.total_bet = 0;
    seat.in_hand = true;
    seat.all_in = false;
  }
  current_ = 1;
  players_in_hand_ = n_;
  for (std::size_t s = 0; s < n_; ++s) {
    seats_[s].hole[0] = draw(random);
    seats_[s].hole[1] = draw(random);
  }
}

template <class Random>
bool CompactPoker::play(std::uint8_t number, Random& random) {
  // The fixed amount of each blind, bet and raise; 0 for the other actions.
  static constexpr std::array<std::uint64_t, ACTION_COUNT> kFixed{5,  10, 0,   0,   10,   0,
                                                                  25, 50, 100, 500, 1000, 0};
  table_before_ = table_size_;
  Seat& player = seats_[current_];
  switch (static_cast<Action>(number)) {
    case Action::fold:
      player.in_hand = false;
      --players_in_hand_;
      if (players_in_hand_ == 1) stage_ = Stage::river;  // no more cards unless someone is all in
      break;
    case Action::check:
      break;
    case Action::all_in:
      player.all_in = true;
      put_in(player, player.credits);
      all_in_played_ = true;
      break;
    default: {
      const std::uint64_t amount =
          static_cast<Action>(number) == Action::call ? max_bet_ - player.bet : kFixed[number];
      if (player.credits < amount) fail("the bet cannot be greater than the credit");
      put_in(player, amount);
    }
  }
  ++round_actions_;

  if (round_is_over()) {
    if (all_in_played_) {
      // Nobody can bet against an all-in beyond this round: complete the
      // table and settle at once.
      while (table_size_ < 5) table_[table_size_++] = draw(random);
      stage_ = Stage::showdown;
      showdown();
      return true;
    }
    const Stage old_stage = stage_;
    stage_ = static_cast<Stage>(static_cast<std::uint8_t>(stage_) + 1);
    if (old_stage == Stage::preflop) {
      for (int flop = 0; flop < 3; ++flop) table_[table_size_++] = draw(random);
    } else if (stage_ == Stage::showdown) {
      showdown();
      return true;
    } else {
      table_[table_size_++] = draw(random);
    }
    round_actions_ = 0;
    current_ = 0;  // the dealer's seat
    collect_bets();
    max_bet_ = 0;
  }
  pass_turn();
  return false;
}

}  // namespace tavlix::poker
