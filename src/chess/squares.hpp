// The generator's working form of a board and its square tables. Inside the
// engine only; the public interfaces take Boards and States.
//
// A Mailbox is a board whose ids are known to be valid (-6..6, checked
// against ID_TO_COLOR first), packed one byte per square and indexed by
// square index (row * 8 + column). Since every id is valid, its colour is
// its sign and its kind its magnitude, as PIECES lays them out.
#pragma once

#include <array>
#include <cstdint>

#include "chess/position.hpp"

namespace tavlix::chess::squares {

using Mailbox = std::array<std::int8_t, 64>;

struct Step {
  int row;
  int column;
};

// clang-format off
inline constexpr std::array<Step, 8> KING_STEPS = {{
    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
inline constexpr std::array<Step, 8> KNIGHT_STEPS = {{
    {-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}}};
// The four rook rays, then the four bishop rays; a queen walks all eight.
inline constexpr std::array<Step, 8> RAY_STEPS = {{
    {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}}};
// clang-format on
inline constexpr int FIRST_BISHOP_RAY = 4;

// The squares reached from one square, in the order of the steps.
struct Targets {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 8> squares{};
};

constexpr std::array<Targets, 64> single_steps(const std::array<Step, 8>& steps) {
  std::array<Targets, 64> table{};
  for (int square = 0; square < 64; ++square) {
    for (Step step : steps) {
      const int row = square / 8 + step.row, column = square % 8 + step.column;
      if (row < 0 || row > 7 || column < 0 || column > 7) continue;
      Targets& targets = table[static_cast<std::size_t>(square)];
      targets.squares[targets.count++] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  return table;
}

constexpr std::array<std::array<Targets, 8>, 64> ray_walks() {
  std::array<std::array<Targets, 8>, 64> table{};
  for (int square = 0; square < 64; ++square) {
    for (std::size_t ray = 0; ray < RAY_STEPS.size(); ++ray) {
      Targets& walk = table[static_cast<std::size_t>(square)][ray];
      int row = square / 8 + RAY_STEPS[ray].row, column = square % 8 + RAY_STEPS[ray].column;
      for (; row >= 0 && row <= 7 && column >= 0 && column <= 7;
           row += RAY_STEPS[ray].row, column += RAY_STEPS[ray].column)
        walk.squares[walk.count++] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  return table;
}

// RAY_TOWARD[a][b]: the ray from square a that passes square b, or -1 when
// the two share no row, column or diagonal.
constexpr std::array<std::array<std::int8_t, 64>, 64> rays_toward() {
  std::array<std::array<std::int8_t, 64>, 64> table{};
  for (auto& row : table) row.fill(-1);
  for (int square = 0; square < 64; ++square)
    for (std::size_t ray = 0; ray < RAY_STEPS.size(); ++ray) {
      int row = square / 8 + RAY_STEPS[ray].row, column = square % 8 + RAY_STEPS[ray].column;
      for (; row >= 0 && row <= 7 && column >= 0 && column <= 7;
           row += RAY_STEPS[ray].row, column += RAY_STEPS[ray].column)
        table[static_cast<std::size_t>(square)][static_cast<std::size_t>(row * 8 + column)] =
            static_cast<std::int8_t>(ray);
    }
  return table;
}

inline constexpr std::array<Targets, 64> KING_TARGETS = single_steps(KING_STEPS);
inline constexpr std::array<Targets, 64> KNIGHT_TARGETS = single_steps(KNIGHT_STEPS);
inline constexpr std::array<std::array<Targets, 8>, 64> RAYS = ray_walks();
inline constexpr std::array<std::array<std::int8_t, 64>, 64> RAY_TOWARD = rays_toward();

// The board must hold valid ids only (see check_piece_ids).
inline Mailbox mailbox_of(const Board& board) {
  Mailbox mailbox{};
  for (std::size_t row = 0; row < 8; ++row)
    for (std::size_t column = 0; column < 8; ++column)
      mailbox[row * 8 + column] = static_cast<std::int8_t>(board[row][column]);
  return mailbox;
}

constexpr int sign_of(Color color) {
  return color == Color::White ? 1 : -1;
}
constexpr bool belongs_to(int id, Color color) {
  return color == Color::White ? id > 0 : id < 0;
}
constexpr int pawn_direction(Color color) {
  return color == Color::White ? -1 : 1;
}

// Whether some piece of `attacker` covers `square` in attack mode's sense:
// a king or knight a step away, a slider with nothing in between, or a pawn
// diagonally behind it (pawns never cover a square holding their own king).
inline bool attacked(const Mailbox& board, Color attacker, int square) {
  const int sign = sign_of(attacker);
  const auto& knights = KNIGHT_TARGETS[static_cast<std::size_t>(square)];
  for (std::uint8_t i = 0; i < knights.count; ++i)
    if (board[knights.squares[i]] == 5 * sign) return true;
  const auto& neighbours = KING_TARGETS[static_cast<std::size_t>(square)];
  for (std::uint8_t i = 0; i < neighbours.count; ++i)
    if (board[neighbours.squares[i]] == sign) return true;
  const int pawn_row = square / 8 - pawn_direction(attacker), column = square % 8;
  if (board[static_cast<std::size_t>(square)] != sign && pawn_row >= 0 && pawn_row <= 7) {
    if (column > 0 && board[static_cast<std::size_t>(pawn_row * 8 + column - 1)] == 6 * sign)
      return true;
    if (column < 7 && board[static_cast<std::size_t>(pawn_row * 8 + column + 1)] == 6 * sign)
      return true;
  }
  const auto& rays = RAYS[static_cast<std::size_t>(square)];
  for (int ray = 0; ray < 8; ++ray) {
    const Targets& walk = rays[static_cast<std::size_t>(ray)];
    for (std::uint8_t i = 0; i < walk.count; ++i) {
      const int id = board[walk.squares[i]] * sign;
      if (id == 0) continue;
      if (id == 2 || id == (ray < FIRST_BISHOP_RAY ? 3 : 4)) return true;
      break;
    }
  }
  return false;
}

// The king the check test looks at: the first column holding it in the last
// row that holds it; -1 when there is none.
inline int find_king(const Mailbox& board, Color color) {
  const int king = sign_of(color);
  for (int row = 7; row >= 0; --row)
    for (int column = 0; column < 8; ++column)
      if (board[static_cast<std::size_t>(row * 8 + column)] == king) return row * 8 + column;
  return -1;
}

}  // namespace tavlix::chess::squares
