// Reproducible chess positions for the tests and the benchmark: positions
// reached by random play from the start, and odd boards of random pieces
// (several kings, no king, pawns on their last rows).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "chess/chess.hpp"

namespace tavlix::chess::testing {

inline Board start_board() {
  Board board{};
  board[0] = {-3, -5, -4, -2, -1, -4, -5, -3};
  board[1].fill(-6);
  board[6].fill(6);
  board[7] = {3, 5, 4, 2, 1, 4, 5, 3};
  return board;
}

inline State start_state() {
  return State::create(start_board(), "WHITE", true, true, true, true);
}

// Positions met while playing `games` random games of at most `plies` plies,
// each with the side to move in current_player. Castlings are played when
// drawn like any other move.
inline std::vector<State> random_play_positions(std::uint64_t seed, int games, int plies) {
  std::mt19937_64 random(seed);
  std::vector<State> positions;
  for (int game = 0; game < games; ++game) {
    State state = start_state();
    for (int ply = 0; ply < plies; ++ply) {
      positions.push_back(state);
      const Color mover = state.current_player;
      auto [moves, castles] = get_all_possible_moves(state, mover, false);
      const std::size_t count = moves.size() + castles.size();
      if (count == 0) break;
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
      const ChessMove move =
          pick < moves.size() ? ChessMove{moves[pick]} : ChessMove{castles[pick - moves.size()]};
      state = next_state(state, mover, move);
      update_state(state);
    }
  }
  return positions;
}

// Boards of random valid ids on random squares, with random rights and side
// to move; kings may be missing or repeated.
inline std::vector<State> odd_positions(std::uint64_t seed, int count) {
  std::mt19937_64 random(seed);
  std::vector<State> positions;
  for (int i = 0; i < count; ++i) {
    Board board{};
    const int density = std::uniform_int_distribution<int>(2, 40)(random);
    for (auto& row : board)
      for (auto& square : row)
        if (std::uniform_int_distribution<int>(0, 99)(random) < density)
          square = std::uniform_int_distribution<std::int64_t>(-6, 6)(random);
    const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    positions.push_back(
        State::create(board, coin() ? "WHITE" : "BLACK", coin(), coin(), coin(), coin()));
  }
  return positions;
}

}  // namespace tavlix::chess::testing
