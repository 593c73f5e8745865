// Blackjack as an environment: `n_players` players (1 to 254) against the
// dealer. Player p sits at the table's seat p + 1. Each player first bets
// (actions 4 to 11: 1, 5, 10, 25, 50, 100, 500 or 1000 chips), then the
// seats act in turn with 0 stand, 1 hit, 2 double, until every player has
// finished; the dealer then draws to 17 and the table settles. Action 3 is
// never legal. The rules, the ace counting and the settlement are the
// engine's.
//
// Observation, shape (33,), for the player asked about:
//   0       its hand value (a two-card 21 counts as 21)
//   1       1 if that is a natural (two-card 21)
//   2       its number of cards
//   3..15   how many of its cards have rank 2, 3, ..., 14 (ace)
//   16..28  one-hot rank 2 .. 14 of the dealer's visible (first) card;
//           all 0 before the dealer holds cards
//   29      its stake in chips (0 before its bet)
//   30, 31  1 if it has stood, 1 if it has busted
//   32      1 if it is the player to act
// Rewards: each player's net chip result at the settlement (a natural
// against no natural pays twice the stake), 0 on every other step.
#pragma once

#include <bit>

#include "blackjack/blackjack.hpp"
#include "rl/episode.hpp"
#include "rl/small_mask.hpp"

namespace tavlix::rl {

// A round of a few seats takes a few actions: the first twelve are kept in
// place, a byte each.
class BlackjackEnv final : public Episode<BlackjackEnv, 2, ActionHistory<std::uint8_t, 12>> {
 public:
  static constexpr std::string_view kName = "blackjack";
  // The core draws only from the generator it is handed.
  static constexpr bool kCoreDrawsCurrent = false;
  static constexpr std::size_t kFeatures = 33;

  // Misuse when `n_players` is not 1 to 254.
  explicit BlackjackEnv(std::uint64_t n_players = 1);

  // After the settlement: "dealer_value", the dealer's final hand value
  // (100 for a natural, as the engine counts it).
  std::span<const InfoEntry> info() const noexcept override {
    return terminated() ? std::span<const InfoEntry>(info_, 1) : std::span<const InfoEntry>();
  }

 private:
  friend Episode<BlackjackEnv, 2, ActionHistory<std::uint8_t, 12>>;

  std::size_t players() const noexcept { return table_.participants() - 1U; }
  std::size_t actions() const noexcept { return blackjack::ACTION_COUNT; }
  Layout shape() const noexcept { return {1, {kFeatures, 1, 1}}; }
  void start() {
    table_.reset();
    legal_ = table_.legal_set();
  }
  bool legal(std::uint64_t action) const noexcept { return (legal_ >> action) & 1U; }
  std::size_t list_legal(std::uint32_t* out) const;
  // The legal actions' count, and the k-th of them ascending (k < count),
  // straight from the bit set: a random draw needs no list.
  std::size_t legal_count() const noexcept { return count_bits(legal_); }
  // The k-th set bit is found without a loop (select_position, as the decks
  // find the k-th card left): a draw among the eight bets would otherwise
  // take up to seven turns of one.
  std::uint32_t nth_legal(std::size_t k) const noexcept {
    return select_position(legal_, static_cast<unsigned>(k));
  }
  void mask(std::uint8_t* out) const noexcept {
    write_small_mask(legal_, out, blackjack::ACTION_COUNT);
  }
  int player() const noexcept { return table_.current() - 1; }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const;
  std::string draw() const;
  void save_options(Writer& out) const { out.put<std::uint8_t>(static_cast<std::uint8_t>(players())); }
  static BlackjackEnv load_options(Reader& in) {
    return BlackjackEnv(in.get_in<std::uint8_t>("n_players", 1, blackjack::MAX_PLAYERS));
  }

  blackjack::TwentyOne table_;
  std::uint16_t legal_ = 0;  // of the seat to act: bit a for action a
  InfoEntry info_[1] = {{"dealer_value", 0}};
};

}  // namespace tavlix::rl
