// Tables that let the generator write a piece's moves in its direction
// table's order without a branch per move: the moves of each ray as words
// ready to copy, and the king's and knight's targets in table order, padded
// to eight with the piece's own square (which no move reaches, so a padded
// entry is never kept).
#pragma once

#include <array>
#include <cstdint>

#include "chess/squares.hpp"

namespace tavlix::chess::emission {

// A move as the move lists keep it: from in the low byte, to in the high.
constexpr std::uint16_t word(int from, int to) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(from) |
                                    static_cast<unsigned>(to) << 8U);
}

// RAY_WORDS[square][ray]: the moves along the ray outward from the square,
// nearest first; the entries past the edge repeat the square itself.
using RayWords = std::array<std::array<std::array<std::uint16_t, 8>, 8>, 64>;

constexpr RayWords ray_words() {
  RayWords table{};
  for (int square = 0; square < 64; ++square)
    for (std::size_t ray = 0; ray < 8; ++ray) {
      auto& words = table[static_cast<std::size_t>(square)][ray];
      words.fill(word(square, square));
      const squares::Step step = squares::RAY_STEPS[ray];
      int row = square / 8 + step.row, column = square % 8 + step.column;
      for (std::size_t i = 0; squares::inside(row, column); ++i) {
        words[i] = word(square, row * 8 + column);
        row += step.row;
        column += step.column;
      }
    }
  return table;
}

using PaddedTargets = std::array<std::array<std::uint8_t, 8>, 64>;

constexpr PaddedTargets padded(const std::array<squares::Targets, 64>& targets) {
  PaddedTargets table{};
  for (std::size_t square = 0; square < 64; ++square) {
    table[square].fill(static_cast<std::uint8_t>(square));
    for (std::uint8_t i = 0; i < targets[square].count; ++i)
      table[square][i] = targets[square].squares[i];
  }
  return table;
}

// The steps of a king or knight in table order as targets and as moves.
struct StepTable {
  PaddedTargets targets;
  std::array<std::array<std::uint16_t, 8>, 64> words;
};

constexpr StepTable step_table(const std::array<squares::Targets, 64>& targets) {
  StepTable table{padded(targets), {}};
  for (std::size_t square = 0; square < 64; ++square)
    for (std::size_t i = 0; i < 8; ++i)
      table.words[square][i] = word(static_cast<int>(square), table.targets[square][i]);
  return table;
}

// DISTANCE[a][b]: how many king steps part two squares; along a ray, the
// number of squares from one to the other, the far one included.
constexpr std::array<std::array<std::uint8_t, 64>, 64> distance_table() {
  std::array<std::array<std::uint8_t, 64>, 64> table{};
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      const int rows = a / 8 > b / 8 ? a / 8 - b / 8 : b / 8 - a / 8;
      const int columns = a % 8 > b % 8 ? a % 8 - b % 8 : b % 8 - a % 8;
      table[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(rows > columns ? rows : columns);
    }
  return table;
}

alignas(64) inline constexpr RayWords RAY_WORDS = ray_words();
inline constexpr StepTable KING_STEPS = step_table(squares::KING_TARGETS);
inline constexpr StepTable KNIGHT_STEPS = step_table(squares::KNIGHT_TARGETS);
inline constexpr auto DISTANCE = distance_table();

}  // namespace tavlix::chess::emission
