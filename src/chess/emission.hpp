// Tables that let the generator write a piece's moves in its direction
// table's order without a branch per move: the steps of each ray as words
// to add to a square's own, and the words of the king's and knight's eight
// steps from each square in table order.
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

// RAY_STEP_WORDS[ray]: what the i-th square along the ray adds to the word
// of a move from a square to itself (the square in both bytes): the step
// times i + 1 in the high byte.
constexpr std::array<std::array<std::uint16_t, 8>, 8> ray_step_words() {
  std::array<std::array<std::uint16_t, 8>, 8> table{};
  for (std::size_t ray = 0; ray < 8; ++ray) {
    const squares::Step step = squares::RAY_STEPS[ray];
    for (int i = 0; i < 8; ++i)
      table[ray][static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(
          static_cast<unsigned>((i + 1) * (step.row * 8 + step.column)) << 8U);
  }
  return table;
}

// RUNS[position][line]: for the eight squares of a line as the bits of a
// byte, how many are set below `position` (low nibble) and above it (high
// nibble). Where a piece's targets run without a gap outward from it, these
// are the lengths of its two rays along the line.
constexpr std::array<std::array<std::uint8_t, 256>, 8> runs_table() {
  std::array<std::array<std::uint8_t, 256>, 8> table{};
  for (unsigned position = 0; position < 8; ++position)
    for (unsigned line = 0; line < 256; ++line) {
      unsigned below = 0, above = 0;
      for (unsigned i = 0; i < 8; ++i)
        if (((line >> i) & 1U) != 0) (i < position ? below : above) += 1;
      table[position][line] = static_cast<std::uint8_t>(below | above << 4U);
    }
  return table;
}

// KING_WORDS[square][i] and KNIGHT_WORDS[square][i]: the word of the i-th
// step of the direction table from the square, whether or not it stays on
// the board (its target then wraps, and the generator never keeps it).
using SlotWords = std::array<std::array<std::uint16_t, 8>, 64>;

constexpr SlotWords slot_words(const std::array<squares::Step, 8>& steps) {
  SlotWords table{};
  for (int square = 0; square < 64; ++square)
    for (std::size_t i = 0; i < 8; ++i)
      table[static_cast<std::size_t>(square)][i] =
          word(square, (square + steps[i].row * 8 + steps[i].column) & 63);
  return table;
}

alignas(64) inline constexpr SlotWords KING_WORDS = slot_words(squares::KING_STEPS);
alignas(64) inline constexpr SlotWords KNIGHT_WORDS = slot_words(squares::KNIGHT_STEPS);

alignas(64) inline constexpr auto RAY_STEP_WORDS = ray_step_words();
alignas(64) inline constexpr auto RUNS = runs_table();

}  // namespace tavlix::chess::emission
