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

alignas(64) inline constexpr RayWords RAY_WORDS = ray_words();
inline constexpr PaddedTargets KING_ORDER = padded(squares::KING_TARGETS);
inline constexpr PaddedTargets KNIGHT_ORDER = padded(squares::KNIGHT_TARGETS);

}  // namespace tavlix::chess::emission
