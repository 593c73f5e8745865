// Move generation for one piece: its non-capturing steps and the tree of its
// capture sequences. The generators only read the board.
//
// Men step and capture forward only (towards row 0 when `toward_row_zero`);
// kings step and capture one square diagonally in all four directions and
// never fly. A capture jumps a diagonally adjacent opposing piece onto the
// empty square behind it; jumped pieces stay on the board while a sequence is
// searched, so they still block landings and a king cannot jump one twice.
// Direction order fixes the order of moves: towards column 0 first, and for
// kings towards row 0 first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "checkers_reference/board.hpp"

namespace tavlix::checkers_reference {

struct SimpleMove {
  BoardPosition from;
  BoardPosition to;

  friend bool operator==(const SimpleMove&, const SimpleMove&) = default;
};

// A node of a capture tree: the root stands on the capturing piece's square,
// every other node on a landing square; the jumped piece lies midway between
// a node and its child. Each root-to-node path is a legal capture sequence.
struct JumpMove {
  BoardPosition position;
  std::vector<JumpMove> next_jumps;

  // Whether `path` is a path of this tree starting at its root; a path may
  // stop at any node, and the empty path is contained.
  bool contains_jump_sequence(std::span<const BoardPosition> path) const;
};

// Capture trees grow exponentially on large boards densely filled with
// opposing pieces. The first jumps of every capture are always generated
// (they are what a move names); deeper continuations are expanded while the
// budget of one search lasts and up to `max_jump_depth` jumps. On the 8 x 8
// board no tree comes near either limit: the largest has a few dozen nodes.
inline constexpr std::size_t max_jump_depth = 128;
inline constexpr std::size_t deep_jump_budget = std::size_t{1} << 16;

struct JumpBudget {
  std::size_t deep_nodes_left = deep_jump_budget;
};

// The squares jumped on the current path of a king's search. Removal is
// always of the latest insertion, and paths are at most `max_jump_depth`
// long, so a fixed stack serves as the set without allocating.
class CapturedSet {
 public:
  bool contains(BoardPosition square) const noexcept;
  bool full() const noexcept { return size_ == max_jump_depth; }
  void push(BoardPosition square) noexcept;
  void pop() noexcept;

 private:
  BoardPosition squares_[max_jump_depth];
  std::size_t size_ = 0;
};

std::vector<SimpleMove> find_simple_moves_for_man(const Board& board, bool toward_row_zero,
                                                  std::uint64_t row, std::uint64_t column);
std::vector<SimpleMove> find_simple_moves_for_king(const Board& board, std::uint64_t row,
                                                   std::uint64_t column);
// The same, appending to `moves`.
void add_simple_moves_for_man(const Board& board, bool toward_row_zero, std::uint64_t row,
                              std::uint64_t column, std::vector<SimpleMove>& moves);
void add_simple_moves_for_king(const Board& board, std::uint64_t row, std::uint64_t column,
                               std::vector<SimpleMove>& moves);

// Appends to `parent.next_jumps` the capture of a man of `player_id` from
// `parent.position` in direction (row_direction, column_direction), each -1
// or +1, complete with its continuations.
void try_jump_moves_for_man(const Board& board, std::uint32_t player_id, int row_direction,
                            int column_direction, JumpMove& parent);
void try_jump_moves_for_man(const Board& board, std::uint32_t player_id, int row_direction,
                            int column_direction, JumpMove& parent, JumpBudget& budget);

// The capture tree of the king of `player_id` on (row, column).
JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column);
JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column, JumpBudget& budget);

// The recursive step of the king search: appends to `parent.next_jumps` the
// capture in the given direction, if any. `origin` is the king's square; a
// sequence may land back on it, as the king has not left it during the search.
void push_jump_for_king_if_valid(const Board& board, std::uint32_t player_id,
                                 BoardPosition origin, JumpMove& parent, CapturedSet& captured,
                                 int row_direction, int column_direction, JumpBudget& budget);

}  // namespace tavlix::checkers_reference
