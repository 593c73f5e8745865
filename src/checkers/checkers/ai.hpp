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
//
// The game keeps its moves in the flat form of `MoveLists` (squares by their
// index on the board, capture trees as node arrays), which `find_moves`
// fills from the board's bytes without allocating once the lists have grown.
// The per-piece functions below give the same moves as `SimpleMove` values
// and `JumpMove` trees, for callers that want them in that form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "checkers/checkers/board.hpp"

namespace tavlix::checkers {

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
  std::span<const BoardPosition> squares() const noexcept { return {squares_, size_}; }

 private:
  BoardPosition squares_[max_jump_depth];
  std::size_t size_ = 0;
};

// A simple move by the flat indices of its squares.
struct CellMove {
  std::uint32_t from;
  std::uint32_t to;

  friend bool operator==(const CellMove&, const CellMove&) = default;
};

// A node of a capture tree kept flat: the nodes of a tree are stored depth
// first, each followed by its subtree, which ends before index `end`. The
// children of node i are i + 1, then each next child at the `end` of the one
// before, as long as that is below i's own `end`.
struct JumpNode {
  std::uint32_t cell;  // the flat index of the node's square
  std::uint32_t end;
};

// All moves of the player to move: the simple moves in scan order, and the
// capture trees of the pieces that can capture, in scan order, one after the
// other in `jump_nodes` (`jump_trees` of them; every tree has a child).
struct MoveLists {
  std::vector<CellMove> simple;
  std::vector<JumpNode> jump_nodes;
  std::size_t jump_trees = 0;

  void clear() noexcept {
    simple.clear();
    jump_nodes.clear();
    jump_trees = 0;
  }
  friend bool operator==(const MoveLists&, const MoveLists&) = default;
};

// Fills `lists` with the moves of the player `player_id`, whose men advance
// towards row 0 when `toward_row_zero`: the board is scanned row by row from
// row 0, each row from column 0, and every piece of the player adds its
// simple moves and, if it has any capture, its capture tree. One `budget`
// serves all the trees.
void find_moves(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                MoveLists& lists);

// The capture tree whose root is node `root` of `nodes`, as a `JumpMove`.
JumpMove expand_jump_tree(const Board& board, std::span<const JumpNode> nodes, std::size_t root);

// The per-piece generators. The square (row, column), and the square of
// `parent`, must lie on the board; otherwise they fault.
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
void push_jump_for_king_if_valid(const Board& board, std::uint32_t player_id, BoardPosition origin,
                                 JumpMove& parent, CapturedSet& captured, int row_direction,
                                 int column_direction, JumpBudget& budget);

}  // namespace tavlix::checkers
