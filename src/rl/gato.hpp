// Tic-tac-toe as an environment. Player 0 (Cross, "X") moves first,
// player 1 (Nought, "O") second; action a marks row a / 3, column a % 3.
//
// Observation, shape (3, 3, 3), for the player asked about:
//   plane 0  1 where that player has a mark
//   plane 1  1 where the opponent has a mark
//   plane 2  1 where the cell is empty
// Rewards: +1 to the winner and -1 to the loser on the winning step, 0 to
// both for a draw and on every other step.
#pragma once

#include <array>

#include "gato/gato.hpp"
#include "rl/episode.hpp"

namespace tavlix::rl {

// A game has nine moves at most: all of them are kept in place, a byte each.
class TictactoeEnv final : public Episode<TictactoeEnv, 2, ActionHistory<std::uint8_t, 12>> {
 public:
  static constexpr std::string_view kName = "tictactoe";

  TictactoeEnv() { begin(); }

  // The rule-based opponent's move for the player to act, its random
  // choice drawn from the policy generator.
  std::uint64_t expert_action();

 private:
  friend Episode<TictactoeEnv, 2, ActionHistory<std::uint8_t, 12>>;

  std::size_t players() const noexcept { return 2; }
  std::size_t actions() const noexcept { return 9; }
  Layout shape() const noexcept { return {3, {3, 3, 3}}; }
  void start() { game_.clear(); }
  bool legal(std::uint64_t action) const noexcept { return (game_.free_cells() >> action) & 1U; }
  std::size_t list_legal(std::uint32_t* out) const;
  void mask(std::uint8_t* out) const noexcept;
  int player() const noexcept { return game_.to_play(); }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const;
  std::string draw() const;
  void save_options(Writer&) const {}
  static TictactoeEnv load_options(Reader&) { return TictactoeEnv(); }

  gato::Tictactoe game_;
};

}  // namespace tavlix::rl
