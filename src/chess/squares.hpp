// The direction tables of the pieces, in the order the generator lists their
// moves, and the squares one step reaches from each square in that order.
// Inside the engine only; the public interfaces take Boards and States.
#pragma once

#include <array>
#include <cstdint>

namespace tavlix::chess::squares {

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

constexpr bool inside(int row, int column) {
  return row >= 0 && row <= 7 && column >= 0 && column <= 7;
}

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
      if (!inside(row, column)) continue;
      Targets& targets = table[static_cast<std::size_t>(square)];
      targets.squares[targets.count++] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  return table;
}

inline constexpr std::array<Targets, 64> KING_TARGETS = single_steps(KING_STEPS);
inline constexpr std::array<Targets, 64> KNIGHT_TARGETS = single_steps(KNIGHT_STEPS);

}  // namespace tavlix::chess::squares
