// A seat at the table and the search for its best five-card combination.
#pragma once

#include <cstdint>
#include <optional>

#include "poker/hand_c/hand_c.hpp"

namespace tavlix::poker {

struct Player {
  // What every action reads comes first, so that the seats of a small
  // table share few cache lines of it.
  std::uint64_t credits = 0;    // chips held outside the pots
  std::uint64_t bet = 0;        // chips put in during the current betting round
  std::uint64_t total_bet = 0;  // chips put in during the current hand
  std::uint8_t id = 0;  // seat number, equal to the index in the table's players
  bool in_hand = true;
  bool in_all_in = false;
  HandValue hand_value;  // value of `hand` at the last showdown; empty from each reset
  HandC hand;            // the hole cards; the best combination after a showdown
  std::uint64_t initial_credits = 0;

  Player(std::uint8_t seat, std::uint64_t starting_credits)
      : credits(starting_credits), id(seat), initial_credits(starting_credits) {}

  // Replaces `hand` by the best five cards of the two hole cards (blank
  // cards where the hand holds fewer) and the 3 to 5 table cards; among
  // combinations of equal value, the one that `exhaustive_winner_combination`
  // meets first. Leaves `hand_value` alone. Faults when the table holds
  // fewer than 3 or more than 5 cards.
  void set_winner_combination(const HandC& table);
  // The same, returning the value of the combination now in `hand` (what
  // `hand.get_value()` gives), found by the search itself where it can be.
  HandValue take_winner_combination(const HandC& table);

 private:
  // Puts the best combination in `hand`; its value when the one-pass
  // search found it, nothing when the subset search had to.
  std::optional<HandValue> choose_combination(const HandC& table);

  HandC source_;  // working space of the search, kept to spare an allocation
};

// The cards the best-combination search chooses from: the two hole cards
// taken from the back of `hand` (blank cards where it holds fewer), then the
// table's cards, each inserted in order of value.
HandC combination_source(const HandC& hand, const HandC& table);
// The same, written into `source` (which must not be `hand` or `table`).
void combination_source(const HandC& hand, const HandC& table, HandC& source);

// Evaluates every five-card subset of `source` (5 to 7 cards), leaving out
// positions in lexicographic order, and returns the first of the highest
// value; five blank cards when none beats the incomplete value.
HandC exhaustive_winner_combination(const HandC& source);

}  // namespace tavlix::poker
