// Sets of squares as 64-bit words (bit i is square index i = row * 8 +
// column, so a8 is bit 0 and h1 bit 63) and the attack tables built on them.
// Sliding attacks are classical rays: the ray's first blocker is its lowest
// or highest set bit, depending on the ray's direction, and the squares
// beyond it are cut away. No table depends on a processor extension.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "chess/squares.hpp"

namespace tavlix::chess::bits {

using Bitboard = std::uint64_t;

inline constexpr Bitboard ALL = ~Bitboard{0};

constexpr Bitboard bit(int square) {
  return Bitboard{1} << square;
}
constexpr bool has(Bitboard set, int square) {
  return ((set >> square) & 1U) != 0;
}
// Both need a non-empty set.
constexpr int lowest(Bitboard set) {
  return std::countr_zero(set);
}
constexpr int highest(Bitboard set) {
  return 63 - std::countl_zero(set);
}
constexpr bool several(Bitboard set) {
  return (set & (set - 1)) != 0;
}
constexpr int count(Bitboard set) {
  return std::popcount(set);
}

constexpr Bitboard row_mask(int row) {
  return Bitboard{0xFF} << (8 * row);
}
inline constexpr Bitboard COLUMN_0 = 0x0101010101010101ULL;
inline constexpr Bitboard COLUMN_7 = COLUMN_0 << 7;

// A ray runs toward higher square indices when it goes down the rows, or
// along a row toward higher columns; its first blocker is then its lowest
// set bit.
constexpr bool ascending(int ray) {
  const squares::Step step = squares::RAY_STEPS[static_cast<std::size_t>(ray)];
  return step.row > 0 || (step.row == 0 && step.column > 0);
}

using SquareTable = std::array<Bitboard, 64>;
using PairTable = std::array<std::array<Bitboard, 64>, 64>;

constexpr SquareTable step_table(const std::array<squares::Targets, 64>& targets) {
  SquareTable table{};
  for (std::size_t square = 0; square < 64; ++square)
    for (std::uint8_t i = 0; i < targets[square].count; ++i)
      table[square] |= bit(targets[square].squares[i]);
  return table;
}

// RAYS[ray][square]: the squares the ray passes from `square` to the edge,
// `square` itself excluded; rays in the order of squares::RAY_STEPS.
constexpr std::array<SquareTable, 8> ray_table() {
  std::array<SquareTable, 8> table{};
  for (std::size_t ray = 0; ray < 8; ++ray) {
    const squares::Step step = squares::RAY_STEPS[ray];
    for (int square = 0; square < 64; ++square) {
      int row = square / 8 + step.row, column = square % 8 + step.column;
      for (; squares::inside(row, column); row += step.row, column += step.column)
        table[ray][static_cast<std::size_t>(square)] |= bit(row * 8 + column);
    }
  }
  return table;
}

// The squares a pawn of each colour attacks: one row forward (toward row 0
// for White), one column to either side.
constexpr std::array<SquareTable, 2> pawn_table() {
  std::array<SquareTable, 2> table{};
  for (int color = 0; color < 2; ++color)
    for (int square = 0; square < 64; ++square) {
      const int row = square / 8 + (color == 0 ? -1 : 1), column = square % 8;
      for (int c : {column - 1, column + 1})
        if (squares::inside(row, c))
          table[static_cast<std::size_t>(color)][static_cast<std::size_t>(square)] |=
              bit(row * 8 + c);
    }
  return table;
}

// The squares a rook or a bishop reaches from each square on an empty board.
constexpr SquareTable reach_table(std::size_t first_ray, std::size_t last_ray) {
  SquareTable table{};
  const auto rays = ray_table();
  for (std::size_t square = 0; square < 64; ++square)
    for (std::size_t ray = first_ray; ray < last_ray; ++ray) table[square] |= rays[ray][square];
  return table;
}

inline constexpr SquareTable KING_ATTACKS = step_table(squares::KING_TARGETS);
inline constexpr SquareTable KNIGHT_ATTACKS = step_table(squares::KNIGHT_TARGETS);
inline constexpr std::array<SquareTable, 8> RAYS = ray_table();
inline constexpr std::array<SquareTable, 2> PAWN_ATTACKS = pawn_table();
inline constexpr SquareTable ROOK_REACH = reach_table(0, squares::FIRST_BISHOP_RAY);
inline constexpr SquareTable BISHOP_REACH = reach_table(squares::FIRST_BISHOP_RAY, 8);

// BETWEEN[a][b]: the squares strictly between two squares on one row,
// column or diagonal; LINE[a][b]: the whole line through both, edge to edge.
// Both are empty for squares that share no line.
constexpr PairTable between_table() {
  PairTable table{};
  for (std::size_t a = 0; a < 64; ++a)
    for (std::size_t ray = 0; ray < 8; ++ray) {
      Bitboard passed = 0;
      for (Bitboard rest = RAYS[ray][a]; rest != 0;) {
        const int b = ascending(static_cast<int>(ray)) ? lowest(rest) : highest(rest);
        rest &= ~bit(b);
        table[a][static_cast<std::size_t>(b)] = passed;
        passed |= bit(b);
      }
    }
  return table;
}

// The ray that runs the other way.
constexpr std::size_t opposite(std::size_t ray) {
  const squares::Step step = squares::RAY_STEPS[ray];
  std::size_t back = 0;
  while (squares::RAY_STEPS[back].row != -step.row ||
         squares::RAY_STEPS[back].column != -step.column)
    ++back;
  return back;
}

constexpr PairTable line_table() {
  PairTable table{};
  for (std::size_t a = 0; a < 64; ++a)
    for (std::size_t ray = 0; ray < 8; ++ray) {
      const std::size_t back = opposite(ray);
      const Bitboard line = RAYS[ray][a] | RAYS[back][a] | bit(static_cast<int>(a));
      for (Bitboard rest = RAYS[ray][a]; rest != 0; rest &= rest - 1)
        table[a][static_cast<std::size_t>(lowest(rest))] = line;
    }
  return table;
}

// The squares of column 0 gathered into the top byte: the square of row r
// (bit 8r) is sent to bit 56 + r. Every other product term lands below bit
// 56 on a position of its own, or beyond bit 63, so nothing carries.
inline constexpr Bitboard COLUMN_GATHER = [] {
  Bitboard factor = 0;
  for (int row = 0; row < 8; ++row) factor |= bit(56 - 7 * row);
  return factor;
}();

// The column of each square of a set as one bit of a byte, for sets that
// hold at most one square per column (a diagonal): each row's byte is added
// into the top byte, and no two of them share a bit.
constexpr unsigned columns_of(Bitboard diagonal) {
  return static_cast<unsigned>((diagonal * COLUMN_0) >> 56);
}
// The rows of the squares of one column as the bits of a byte.
constexpr unsigned rows_of(Bitboard set, int column) {
  return static_cast<unsigned>((((set >> column) & COLUMN_0) * COLUMN_GATHER) >> 56);
}

// The two diagonals through each square, the square left out: the one that
// runs from the top left to the bottom right, and the other.
inline constexpr SquareTable FALLING = [] {
  SquareTable table{};
  for (std::size_t s = 0; s < 64; ++s) table[s] = RAYS[4][s] | RAYS[7][s];
  return table;
}();
inline constexpr SquareTable RISING = [] {
  SquareTable table{};
  for (std::size_t s = 0; s < 64; ++s) table[s] = RAYS[5][s] | RAYS[6][s];
  return table;
}();

inline constexpr PairTable BETWEEN = between_table();
inline constexpr PairTable LINE = line_table();

// The squares of one ray from `square` up to and including the first
// occupied one. The edge square of a ray has no squares beyond it, so a
// blocker there (or the sentinel bit standing in for no blocker) cuts
// nothing. These walks build the lookup tables of magic.hpp, which the
// generator uses.
template <int Ray>
constexpr Bitboard ray_attacks(int square, Bitboard occupied) {
  const Bitboard ray = RAYS[Ray][static_cast<std::size_t>(square)];
  if constexpr (ascending(Ray)) {
    const int blocker = lowest((ray & occupied) | bit(63));
    return ray & ~RAYS[Ray][static_cast<std::size_t>(blocker)];
  } else {
    const int blocker = highest((ray & occupied) | bit(0));
    return ray & ~RAYS[Ray][static_cast<std::size_t>(blocker)];
  }
}

constexpr Bitboard walked_rook_attacks(int square, Bitboard occupied) {
  return ray_attacks<0>(square, occupied) | ray_attacks<1>(square, occupied) |
         ray_attacks<2>(square, occupied) | ray_attacks<3>(square, occupied);
}
constexpr Bitboard walked_bishop_attacks(int square, Bitboard occupied) {
  return ray_attacks<4>(square, occupied) | ray_attacks<5>(square, occupied) |
         ray_attacks<6>(square, occupied) | ray_attacks<7>(square, occupied);
}

// Rook attacks from two small tables, one per line: the six inner squares
// of the rook's row, or of its column gathered into a byte, pick the
// attacked squares of that line. 4.5 KiB in all, so they stay in the
// nearest cache.
inline constexpr auto ROW_ATTACKS = [] {
  std::array<std::array<std::uint8_t, 64>, 8> table{};
  for (int column = 0; column < 8; ++column)
    for (Bitboard inner = 0; inner < 64; ++inner)
      table[static_cast<std::size_t>(column)][inner] =
          static_cast<std::uint8_t>(walked_rook_attacks(column, inner << 1) & 0xFFU);
  return table;
}();
inline constexpr auto COLUMN_ATTACKS = [] {
  std::array<std::array<Bitboard, 64>, 8> table{};
  for (int row = 0; row < 8; ++row)
    for (Bitboard inner = 0; inner < 64; ++inner) {
      Bitboard occupied = 0;
      for (int r = 1; r <= 6; ++r)
        if (((inner >> (r - 1)) & 1U) != 0) occupied |= bit(8 * r);
      table[static_cast<std::size_t>(row)][inner] =
          walked_rook_attacks(8 * row, occupied) & COLUMN_0;
    }
  return table;
}();

[[gnu::always_inline]] constexpr Bitboard line_rook_attacks(int square, Bitboard occupied) {
  const int row = square >> 3, column = square & 7;
  const Bitboard along_row =
      Bitboard{ROW_ATTACKS[static_cast<std::size_t>(column)][(occupied >> (8 * row + 1)) & 63U]}
      << (8 * row);
  const Bitboard along_column =
      COLUMN_ATTACKS[static_cast<std::size_t>(row)][(rows_of(occupied, column) >> 1) & 63U]
      << column;
  return along_row | along_column;
}

// Bishop attacks from the same row table: a diagonal holds one square per
// column, so its occupied squares gathered into a byte of columns look like
// a row, and the attacked columns, copied to every row, pick the attacked
// squares of the diagonal back out.
[[gnu::always_inline]] constexpr Bitboard line_bishop_attacks(int square, Bitboard occupied) {
  const auto column = static_cast<std::size_t>(square & 7);
  const auto along = [&](Bitboard diagonal) {
    const unsigned inner = (columns_of(occupied & diagonal) >> 1) & 63U;
    return (Bitboard{ROW_ATTACKS[column][inner]} * COLUMN_0) & diagonal;
  };
  return along(FALLING[static_cast<std::size_t>(square)]) |
         along(RISING[static_cast<std::size_t>(square)]);
}

}  // namespace tavlix::chess::bits
