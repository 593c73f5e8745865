/*
 * Sets up and resets the compact table, lists its remaining cards and moves the turn between
 * players, while the header's play template deals the cards and calls back here for the
 * end-of-round test and the turn.
 */
#include "blackjack/compact.hpp"

#include <string>

namespace tavlix::blackjack {
std::vector<Card> CompactTable::deck() const {
  std::vector<Card> cards;
  for (std::size_t position = 0; position < 52; ++position)
    if ((deck_ >> position) & 1U) cards.push_back(kFreshDeck[position]);
  return cards;
}

CompactTable::CompactTable(std::uint64_t players) {
  if (players > MAX_PLAYERS) {
    fail("too many players: at most " + std::to_string(MAX_PLAYERS) + ", got " +
         std::to_string(players));
  }
  participants_ = static_cast<std::uint8_t>(players + 1);
  if (participants_ > kInline) more_.resize(participants_);
  reset();
}

void CompactTable::reset() noexcept {
  deck_ = kFullDeck;
  left_ = 52;
  Seat* all = seats();
  std::fill(all, all + participants_, Seat{});
  current_ = 1;
}

bool CompactTable::all_done() const noexcept {
  const Seat* all = seats();
  for (std::size_t player = 1; player < participants_; ++player) {
    if (!all[player].finished()) return false;
  }
  return true;
}

void CompactTable::advance_turn(bool finished_now) noexcept {
  const Seat* all = seats();
  const auto next = [this](std::uint8_t seat) -> std::uint8_t {
    // The sum is an int, so it cannot wrap; with three participants the turn goes 1, 2, 1 and
    // skips the dealer at 0.
    return seat + 1 < participants_ ? static_cast<std::uint8_t>(seat + 1) : 1;
  };
  current_ = next(current_);
  // With every player finished the search below would only circle, so the turn moves just one
  // seat.
  if (finished_now) return;
  // Some player is unfinished, so one lap at most reaches them.
  for (std::size_t moves = 1; moves < participants_ && all[current_].finished(); ++moves) {
    current_ = next(current_);
  }
}

void CompactTable::too_many_cards() { fail("a hand holds more cards than the rules allow"); }

}  // namespace tavlix::blackjack
