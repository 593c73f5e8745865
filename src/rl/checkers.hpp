// Checkers as an environment. Player 0 is the engine's player 1 (men on
// rows 0 to 2, moving up), player 1 its player 2. An action is
// 32 * from + to over the 32 dark squares, numbered 0 to 31 row by row from
// row 0 (square = 4 * row + column / 2). Captures are compulsory; a capture
// action names one jump, and any first jump of any capture tree is legal;
// the turn passes after every action, as in the engine. A man reaching the
// far row is crowned. The player with no move left has lost; there is no
// draw, so `max_plies` (default 1000) truncates long games.
//
// Observation, shape (5, 8, 8), rows listed from row 7 down to row 0 (the
// engine's printed orientation), columns left to right, for the player
// asked about:
//   plane 0  its men        plane 1  its kings
//   plane 2  opponent men   plane 3  opponent kings
//   plane 4  all 1 when it is that player's move
// Rewards: +1 to the winner and -1 to the loser on the winning step, 0
// otherwise (also at truncation).
//
// The rules are the core's (checkers/checkers.hpp); the environment keeps
// beside the game what a step's results need: the legal actions as an
// ascending list, read once from the core's first moves after every move.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "checkers/checkers.hpp"
#include "rl/episode.hpp"

namespace tavlix::rl {

// Random games last some 80 plies: the first 160 actions are kept in
// place, so that recording one touches no memory outside the environment.
class CheckersEnv final : public Episode<CheckersEnv, 2, ActionHistory<std::uint16_t, 160>> {
 public:
  static constexpr std::string_view kName = "checkers";
  // The core draws nothing at random.
  static constexpr bool kCoreDrawsCurrent = false;
  static constexpr std::uint64_t kDefaultMaxPlies = 1000;

  // Misuse when `max_plies` is 0 or above 2^20.
  explicit CheckersEnv(std::uint64_t max_plies = kDefaultMaxPlies);

 private:
  friend Episode<CheckersEnv, 2, ActionHistory<std::uint16_t, 160>>;

  // A side never has more than its 12 starting pieces, each with 4
  // directions at most.
  static constexpr std::size_t kMaxLegal = 48;

  std::size_t players() const noexcept { return 2; }
  std::size_t actions() const noexcept { return 1024; }
  Layout shape() const noexcept { return {3, {5, 8, 8}}; }
  void start();
  bool legal(std::uint64_t action) const noexcept;
  std::size_t list_legal(std::uint32_t* out) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) out[i] = legal_[i];
    return count_;
  }
  // The draw of a legal action reads the list in place.
  std::size_t legal_count() const noexcept { return count_; }
  std::uint64_t nth_legal(std::size_t k) const noexcept { return legal_[k]; }
  void mask(std::uint8_t* out) const noexcept;
  int player() const noexcept { return static_cast<int>(game_.game().current_player()); }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const noexcept;
  std::string draw() const { return game_.render(); }
  void save_options(Writer& out) const { out.put<std::uint32_t>(max_plies_); }
  static CheckersEnv load_options(Reader& in);

  // Fills the list from the game's first moves: the first jumps of its
  // capture trees when it has any, else its steps, ascending.
  void find_legal();

  checkers::Checkers game_;
  std::uint32_t max_plies_;
  std::uint8_t count_ = 0;
  // The legal actions, ascending and distinct, in the first `count_`
  // entries (those past it are left from the listing).
  std::array<std::uint16_t, kMaxLegal> legal_{};
};

}  // namespace tavlix::rl
