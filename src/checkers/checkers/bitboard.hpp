// Move generation on the 8 x 8 board with 64-bit sets, one bit per square
// (bit row x 8 + column, so increasing bits follow the scan order). It gives
// exactly the lists of the general generator in ai.cpp: the pieces in scan
// order, each with its directions in order, and the capture trees cut by the
// same budget at the same nodes.
//
// Generation has two stages. The first finds, for each direction, the pieces
// that can step that way and those that can make a first jump that way: a
// few shifts and masks over the whole board (`FirstMoves`). That is all a
// move naming one step or one first jump needs, and all the verdict needs.
// The second builds the flat lists from it: the simple moves, and a capture
// tree, searched to its leaves, for every piece with a first jump.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "checkers/checkers/ai.hpp"
#include "common/bits.hpp"

namespace tavlix::checkers {

// The squares of an 8 x 8 board by content: `of_code[c]` holds the squares
// with code c, for the empty code and the four codes of players 1 and 2. A
// square in none of them holds a piece of another player.
struct SquareSets {
  using Set = std::uint64_t;
  static constexpr std::size_t codes = cell::first_foreign;

  std::array<Set, codes> of_code{};

  // The sets of an 8 x 8 `board`.
  static SquareSets read(const Board& board) noexcept;
  // Notes that square `index` (below 64) now holds `code`.
  constexpr void put(std::size_t index, std::uint8_t code) noexcept {
    const Set square = Set{1} << index;
    for (std::size_t c = 0; c < codes; ++c)
      of_code[c] = (of_code[c] & ~square) | (c == code ? square : 0);
  }

  // Notes that the piece of `code` on square `from` went to the empty
  // square `to`, and that the piece of `code` on `index` was removed
  // (squares below 64).
  constexpr void move(std::size_t from, std::size_t to, std::uint8_t code) noexcept {
    const Set both = (Set{1} << from) | (Set{1} << to);
    of_code[cell::empty] ^= both;
    if (code < codes) of_code[code] ^= both;
  }
  constexpr void remove(std::size_t index, std::uint8_t code) noexcept {
    const Set square = Set{1} << index;
    of_code[cell::empty] |= square;
    if (code < codes) of_code[code] &= ~square;
  }

  friend constexpr bool operator==(const SquareSets&, const SquareSets&) = default;
};

// The first moves of the player to move on the 8 x 8 board, by direction.
// Directions are numbered in generation order: (row, column) steps of
// (-1, -1), (-1, +1), (+1, -1), (+1, +1). A bit in `steps[d]` is a piece
// whose diagonal neighbour in direction d is empty and that may go that way
// (kings every way, men forward); a bit in `jumps[d]` is such a piece with
// an opposing piece as that neighbour and an empty square behind it.
struct FirstMoves {
  using Set = std::uint64_t;

  // The bit offset of one step in each direction.
  static constexpr std::array<int, 4> offsets{-9, -7, +7, +9};
  // The most pairs `list` writes, with the room it needs past them.
  static constexpr std::size_t list_room = 4 * 64;

  std::array<Set, 4> steps{};
  std::array<Set, 4> jumps{};

  // The first stage for the player `player_id` (1 or 2), whose men advance
  // towards row 0 when `toward_row_zero`, in place of this one's.
  constexpr void find(const SquareSets& squares, std::uint32_t player_id,
                      bool toward_row_zero) noexcept;

  // The pieces with a step, and those with a first jump.
  constexpr Set movers() const noexcept { return steps[0] | steps[1] | steps[2] | steps[3]; }
  constexpr Set jumpers() const noexcept { return jumps[0] | jumps[1] | jumps[2] | jumps[3]; }
  // Captures are compulsory: whether the player must capture.
  constexpr bool must_jump() const noexcept { return jumpers() != 0; }
  // Whether the player has no move at all.
  constexpr bool none() const noexcept { return (movers() | jumpers()) == 0; }

  // The square a step, and a first jump, in direction d from `from` reach
  // (for a `from` whose bit is set in steps[d], or jumps[d]).
  static constexpr std::uint32_t step_target(std::uint32_t from, unsigned d) noexcept {
    return static_cast<std::uint32_t>(static_cast<int>(from) + offsets[d]);
  }
  static constexpr std::uint32_t jump_landing(std::uint32_t from, unsigned d) noexcept {
    return static_cast<std::uint32_t>(static_cast<int>(from) + 2 * offsets[d]);
  }

  // Whether (from, to), squares by flat index, is one of the simple moves,
  // and whether it is the first jump of one of the capture trees. Indices
  // off the board are neither.
  constexpr bool is_step(std::uint32_t from, std::uint32_t to) const noexcept {
    const int d = direction_of(from, to, 1);
    return d >= 0 && ((steps[static_cast<unsigned>(d)] >> from) & 1) != 0;
  }
  constexpr bool is_first_jump(std::uint32_t from, std::uint32_t to) const noexcept {
    const int d = direction_of(from, to, 2);
    return d >= 0 && ((jumps[static_cast<unsigned>(d)] >> from) & 1) != 0;
  }

  // Writes to `out` the first jumps when the player must capture, else the
  // steps, in the order of the lists: pieces in scan order, each piece's
  // moves in direction order, each as `encode(from, to)` (squares by flat
  // index). Returns their number. Every direction of a piece is written and
  // only the moves are kept, so `out` must have room for 4 entries per
  // piece that moves (`list_room` at most).
  template <class Out, class Encode>
  std::size_t list(Out* out, Encode encode) const noexcept {
    return must_jump() ? list_moves(jumps, 2, out, encode) : list_moves(steps, 1, out, encode);
  }
  std::size_t list(CellMove* out) const noexcept {
    return list(out, [](std::uint32_t from, std::uint32_t to) { return CellMove{from, to}; });
  }
  // The same for the moves of `sets` (`steps` or `jumps`), `reach` steps
  // long.
  template <class Out, class Encode>
  static std::size_t list_moves(const std::array<Set, 4>& sets, int reach, Out* out,
                                Encode encode) noexcept {
    std::size_t count = 0;
    for (Set pieces = sets[0] | sets[1] | sets[2] | sets[3]; pieces != 0; pieces &= pieces - 1) {
      const auto from = static_cast<std::uint32_t>(std::countr_zero(pieces));
      // Each direction's entry goes after the moves of the directions before
      // it; one that is not a move is overwritten by the next, or left past
      // the end.
      std::array<std::size_t, 4> at{};
      std::size_t moves = 0;
      for (unsigned d = 0; d < 4; ++d) {
        at[d] = moves;
        moves += (sets[d] >> from) & 1;
      }
      for (unsigned d = 0; d < 4; ++d)
        out[count + at[d]] = encode(from, static_cast<std::uint32_t>(static_cast<int>(from) +
                                                                     reach * offsets[d]));
      count += moves;
    }
    return count;
  }

  friend constexpr bool operator==(const FirstMoves&, const FirstMoves&) = default;

 private:
  // The direction d in which `to` is `distance` steps from `from` by bit
  // offset, or -1. (Whether that is a diagonal without wrapping around a
  // row's end is for the sets to say: no piece is in them where it is not.)
  static constexpr int direction_of(std::uint32_t from, std::uint32_t to, int distance) noexcept {
    if (from >= 64 || to >= 64) return -1;
    const int offset = static_cast<int>(to) - static_cast<int>(from);
    for (unsigned d = 0; d < 4; ++d)
      if (offset == distance * offsets[d]) return static_cast<int>(d);
    return -1;
  }
};

namespace bitboard {

using Set = std::uint64_t;

// Squares from which a step of one, or a jump of two, towards column 0 or
// away from it stays on the board; rows take care of themselves, as bits
// shifted past either end are lost.
inline constexpr Set column0 = 0x0101010101010101ull;
inline constexpr Set column7 = column0 << 7;
inline constexpr Set left1 = ~column0;
inline constexpr Set right1 = ~column7;
inline constexpr Set left2 = ~(column0 | column0 << 1);
inline constexpr Set right2 = ~(column7 | column7 >> 1);

// By direction, in the order of `FirstMoves::offsets`.
inline constexpr std::array<Set, 4> step_from{left1, right1, left1, right1};
inline constexpr std::array<Set, 4> jump_from{left2, right2, left2, right2};

constexpr Set shifted(Set set, int offset) noexcept {
  return offset > 0 ? set << offset : set >> -offset;
}

}  // namespace bitboard

constexpr void FirstMoves::find(const SquareSets& squares, std::uint32_t player_id,
                                bool toward_row_zero) noexcept {
  using bitboard::shifted;
  const Set empty = squares.of_code[cell::empty];
  const Set men = squares.of_code[cell::man_of(player_id)];
  const Set kings = squares.of_code[cell::king_of(player_id)];
  // Every piece that is not the player's own is an opponent.
  const Set opponents = ~(empty | men | kings);
  // Which pieces may go in each direction: kings every way, men forward.
  const Set down = kings | (toward_row_zero ? men : 0);
  const Set up = kings | (toward_row_zero ? 0 : men);
  const std::array<Set, 4> goes{down, down, up, up};
  for (unsigned d = 0; d < 4; ++d) {
    steps[d] = goes[d] & bitboard::step_from[d] & shifted(empty, -offsets[d]);
    jumps[d] = goes[d] & bitboard::jump_from[d] & shifted(opponents, -offsets[d]) &
               shifted(empty, -2 * offsets[d]);
  }
}

// The first stage for the player `player_id` (1 or 2) on an 8 x 8 `board`.
FirstMoves find_first_moves_8x8(const Board& board, std::uint32_t player_id, bool toward_row_zero);

// Fills `lists` as `find_moves` does, for an 8 x 8 `board`: the second stage
// over the first.
void find_moves_8x8(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                    MoveLists& lists);
// The second stage alone, given the board's sets and the first stage found
// from them for the same player.
void build_lists_8x8(const SquareSets& squares, const FirstMoves& first, std::uint32_t player_id,
                     bool toward_row_zero, MoveLists& lists);

}  // namespace tavlix::checkers
