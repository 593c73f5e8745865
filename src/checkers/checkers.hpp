// The checkers environment: the game of checkers/game.hpp seen through
// integer actions and observations.
//
// Squares of the 8 x 8 board are numbered 0 to 31 row by row from row 0,
// left to right, over the squares with row + column even. An action is
// 32 x square(from) + square(to). A capture is named by the piece's square
// and its first landing, and every action performs one jump at most: the turn
// passes after it even when the piece could capture again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "checkers/checkers/game.hpp"

namespace tavlix::checkers {

// One board as integer codes: one list per row, from the last row down to
// row 0 (the orientation of the printed board), columns left to right.
using IntBoard = std::vector<std::vector<std::uint8_t>>;
// Two planes of the board's shape, the pieces of player 1, then of player 2,
// each listed like an IntBoard, held in one buffer: the value of plane p,
// list i, column c is at (p x rows + i) x columns + c.
struct Observation {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::vector<std::uint8_t> cells;

  // The two planes as nested lists.
  std::vector<IntBoard> nested() const;
  friend bool operator==(const Observation&, const Observation&) = default;
};
// Codes of: empty square, man and king of player 1, man and king of player 2.
using PieceCodes = std::array<std::uint8_t, 5>;

inline constexpr PieceCodes state_codes{0, 1, 2, 3, 4};
inline constexpr PieceCodes player1_plane_codes{0, 10, 20, 0, 0};
inline constexpr PieceCodes player2_plane_codes{0, 0, 0, 10, 20};

// The texts by which a refused move reaches the caller.
inline constexpr std::string_view illegal_move_message = "\n *** Illegal move";
inline constexpr std::string_view must_take_jump_message = "\n *** Must take jump";

// The largest board `set_state` installs, in cells and in rows. It bounds
// the memory a position can take (tiles, observations, the picture) however
// the input is built, e.g. from one row object repeated a million times.
inline constexpr std::uint64_t max_board_cells = std::uint64_t{1} << 20;

// Faults with "board too large: more than <max> <what>" when `count` exceeds
// `max_board_cells`; `what` is "cells" or "rows".
void check_board_size(std::uint64_t count, const char* what);

// A plain value, like the game it holds: `Checkers copy = original;` gives an
// independent environment in the same position, with no heap use for the
// 8 x 8 board itself (only the full move lists, once asked for, live on the
// heap).
class Checkers {
 public:
  // (player to move, board in `state_codes`, done)
  using State = std::tuple<std::uint64_t, IntBoard, bool>;

  Checkers() = default;

  static std::uint64_t square(BoardPosition position) noexcept;
  static BoardPosition square_position(std::uint64_t square) noexcept;
  static std::uint64_t simple_move_to_action(const SimpleMove& move) noexcept;
  // Encodes a capture tree by its root and its first child.
  static std::uint64_t jump_move_to_action(const JumpMove& move);
  static IntBoard get_int_board(const Game& game, const PieceCodes& codes);

  // The captures of the player to move, one per tree, when there are any;
  // otherwise the simple moves. Empty once the game is over.
  std::vector<std::uint64_t> legal_actions() const;
  // Decodes and applies one move. Refusals leave the environment unchanged.
  MoveResult step(std::uint64_t action);
  // Plays an action known to be legal on the 8 x 8 board (a listed step,
  // or any first jump of a capture tree), unchecked, by the game's own move
  // that `step` plays once it has checked one. The winner's player id if
  // the move ended the game, else 0.
  std::uint32_t play_legal(std::uint64_t action) {
    const auto cell = [](std::uint64_t square) {
      const std::uint64_t row = square / 4;
      return static_cast<std::uint32_t>(8 * row + 2 * (square % 4) + row % 2);
    };
    return game_.play_first_move(cell(action / 32 % 32), cell(action % 32));
  }
  Observation get_observation() const;
  State get_state() const;
  // Installs a position: `cells` in `state_codes`, the first row given as
  // row 0 (not reversed, unlike `get_state`), with the player of index
  // `player` to move. The whole input is checked first; a fault leaves the
  // environment as it was.
  Observation set_state(std::uint64_t player, const IntBoard& cells);
  std::uint64_t to_play() const;
  Observation reset();
  // The picture of the board, as `print` writes it.
  std::string render() const;
  // Writes the picture to standard output, line by line.
  void print() const;

  const Game& game() const noexcept { return game_; }

 private:
  Game game_;
};

// The message of a refused move, for the caller that turns it into a fault.
std::string_view refusal_message(const MoveResult& result) noexcept;

}  // namespace tavlix::checkers
