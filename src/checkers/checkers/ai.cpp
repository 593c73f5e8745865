/*
 * Lists the simple moves and capture sequences of one player's pieces. `find_moves` scans the
 * board and appends to flat lists, where captures are stored parent before child and each node's
 * `end` is the index just past its subtree. `JumpSearch` grows those nodes depth first, reading
 * the board without changing it, while a shared `JumpBudget` limits the nodes beyond first jumps.
 * The functions for a single piece run the same search into a local list and expand it into nested
 * `JumpMove` values, checking their starting square first because the search itself does not.
 */
#include "checkers/checkers/ai.hpp"

#include <array>
#include <string>

#include "checkers/checkers/bitboard.hpp"
#include "common/checked.hpp"

namespace tavlix::checkers {
namespace {

struct Direction {
  int row;
  int column;
};

// clang-format off
constexpr std::array<Direction, 4> king_directions{{
    {-1, -1}, {-1, +1},
    {+1, -1}, {+1, +1},
}};
// clang-format on

// Whether a coordinate inside [0, limit) stays inside after `distance` steps
// in `direction`.
constexpr bool fits(std::uint64_t value, int direction, std::uint64_t distance,
                    std::uint64_t limit) noexcept {
  // Neither side can wrap as long as `value` is below `limit`. With limit 8 and value 6, two steps
  // up need 8 - 1 - 6 = 1 to be at least 2, so they do not fit.
  return direction < 0 ? value >= distance : limit - 1 - value >= distance;
}

constexpr std::uint64_t moved(std::uint64_t value, int direction, std::uint64_t distance) noexcept {
  // Call this after `fits` has accepted the same arguments: a step below zero would wrap to a huge
  // coordinate.
  return direction < 0 ? value - distance : value + distance;
}

// Opponents of player 1 or 2: any piece but the player's own man and king.
// (Pieces of other players never carry the codes of players 1 and 2.)
struct NativeSide {
  // Comparing two stored codes spares the search an owner lookup for each piece it meets.
  std::uint8_t man;
  std::uint8_t king;
  bool opponent(std::uint8_t code) const noexcept {
    return code != cell::empty && code != man && code != king;
  }
};

// Opponents of a player of any id, by the owner of each code.
struct AnySide {
  // Not owned: the board must outlive the search that holds this side.
  const Board* board;
  std::uint32_t player_id;
  bool opponent(std::uint8_t code) const {
    return code != cell::empty && board->owner(code) != player_id;
  }
};

// The squares jumped on the current path of a king, by flat index; squares
// off the board (from a caller's set) are kept as an index no square has.
class CapturedCells {
 public:
  static constexpr std::uint32_t off_board = 0xFFFFFFFFu;

  bool contains(std::uint32_t cell) const noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (cells_[i] == cell) return true;
    return false;
  }
  bool full() const noexcept { return size_ == max_jump_depth; }
  // Has no bound check of its own, so a caller must know there is room, as `king` does by asking
  // `full` first.
  void push(std::uint32_t cell) noexcept { cells_[size_++] = cell; }
  void pop() noexcept { --size_; }

 private:
  // Left uninitialized; the entries below `size_` are the ones that have been written and may be
  // read.
  std::array<std::uint32_t, max_jump_depth> cells_;
  std::size_t size_ = 0;
};

// Whether a node `depth` jumps deep may be created. First jumps always may.
bool may_grow(std::size_t depth, JumpBudget& budget) {
  // First jumps cost nothing, so an exhausted budget shortens sequences but does not hide that a
  // piece can capture. With one deep node left, a second jump takes it and the next deep jump is
  // refused.
  if (depth <= 1) return true;
  if (depth > max_jump_depth || budget.deep_nodes_left == 0) return false;
  --budget.deep_nodes_left;
  return true;
}

// The depth-first search of one piece's captures, appending nodes to
// `nodes`. Every square it visits is on the board, so the bytes are read
// directly.
template <class Side>
class JumpSearch {
 public:
  JumpSearch(const Board& board, Side side, JumpBudget& budget, std::vector<JumpNode>& nodes)
      : cells_(board.cells().data()),
        rows_(board.rows()),
        columns_(board.columns()),
        side_(side),
        budget_(budget),
        nodes_(nodes) {}

  // The capture of a man from (row, column) in direction d, with its
  // continuations, as a child of the node that stands there.
  void man(Direction d, std::uint64_t row, std::uint64_t column, std::size_t depth) {
    // Must come before the square reads below, which index the bytes unchecked. The landing lies
    // two steps away, so when it fits, the jumped square between does too.
    if (!fits(row, d.row, 2, rows_) || !fits(column, d.column, 2, columns_)) return;
    const std::uint64_t landing_row = moved(row, d.row, 2);
    const std::uint64_t landing_column = moved(column, d.column, 2);
    const std::uint64_t landing = landing_row * columns_ + landing_column;
    if (cells_[landing] != cell::empty) return;
    if (!side_.opponent(cells_[moved(row, d.row, 1) * columns_ + moved(column, d.column, 1)]))
      return;
    // Asked last, so that the budget is charged for real captures and not for rejected directions.
    // A refusal ends the path here and keeps the jumps already found.
    if (!may_grow(depth, budget_)) return;
    const std::size_t node = open(landing);
    // Both continuations keep the row direction, so each jump moves two rows onward. A man
    // therefore cannot meet the same piece twice, and no captured set is needed: from (2, 1) it
    // takes (3, 2), lands on (4, 3) and next looks at row 5.
    man({d.row, -1}, landing_row, landing_column, depth + 1);
    man({d.row, +1}, landing_row, landing_column, depth + 1);
    close(node);
  }

  // The capture of a king from (row, column) in direction d. The king has
  // not left `origin` during the search, so a path may land back on it.
  void king(Direction d, std::uint64_t row, std::uint64_t column, std::size_t depth,
            std::uint32_t origin, CapturedCells& captured) {
    if (!fits(row, d.row, 2, rows_) || !fits(column, d.column, 2, columns_)) return;
    const std::uint64_t landing_row = moved(row, d.row, 2);
    const std::uint64_t landing_column = moved(column, d.column, 2);
    const std::uint64_t landing = landing_row * columns_ + landing_column;
    // The king's own code is still in the bytes at `origin`, which would otherwise look occupied
    // when a circular path returns there.
    if (cells_[landing] != cell::empty && landing != origin) return;
    const std::uint64_t jumped = moved(row, d.row, 1) * columns_ + moved(column, d.column, 1);
    if (!side_.opponent(cells_[jumped])) return;
    // Jumped pieces stay in the bytes during the search, so this set is what keeps a path from
    // taking one twice and from circling without end.
    if (captured.contains(static_cast<std::uint32_t>(jumped))) return;
    // `full` guards the push below and is tested first, so a path without room does not use up
    // budget. The depth limit alone is not enough, as a caller may pass in a set that already has
    // entries.
    if (captured.full() || !may_grow(depth, budget_)) return;
    const std::size_t node = open(landing);
    captured.push(static_cast<std::uint32_t>(jumped));
    for (const Direction next : king_directions)
      king(next, landing_row, landing_column, depth + 1, origin, captured);
    // The set describes the current path only; a sibling branch may jump the same piece in another
    // order.
    captured.pop();
    close(node);
  }

  // The tree of the man or king on (row, column), root first; nothing when
  // the piece has no capture.
  void tree(bool king_piece, int forward, std::uint64_t row, std::uint64_t column) {
    const std::uint64_t square = row * columns_ + column;
    // Opened before any capture is known, because a root must precede its children in the list.
    const std::size_t root = open(square);
    if (king_piece) {
      CapturedCells captured;
      for (const Direction d : king_directions)
        king(d, row, column, 1, static_cast<std::uint32_t>(square), captured);
    } else {
      man({forward, -1}, row, column, 1);
      man({forward, +1}, row, column, 1);
    }
    // Nothing was added after the root, so it is taken back and the list is as it was before the
    // call.
    if (nodes_.size() == root + 1)
      nodes_.pop_back();
    else
      close(root);
  }

 private:
  std::size_t open(std::uint64_t square) {
    // The end is a placeholder until `close` runs, after the whole subtree has been appended.
    nodes_.push_back({static_cast<std::uint32_t>(square), 0});
    // An index is returned, not a reference, since later appends may move the vector's storage.
    return nodes_.size() - 1;
  }
  // With a root at 0, a child at 1 and a grandchild at 2, all three nodes get end 3. A leaf's end
  // is its own index plus one.
  void close(std::size_t node) { nodes_[node].end = static_cast<std::uint32_t>(nodes_.size()); }

  const std::uint8_t* cells_;
  std::uint64_t rows_;
  std::uint64_t columns_;
  Side side_;
  // Held by reference so that several trees searched in a row draw on the same allowance.
  JumpBudget& budget_;
  std::vector<JumpNode>& nodes_;
};

void add_step_if_free(const std::uint8_t* cells, std::uint64_t rows, std::uint64_t columns,
                      std::uint64_t row, std::uint64_t column, Direction d,
                      std::vector<CellMove>& moves) {
  if (!fits(row, d.row, 1, rows) || !fits(column, d.column, 1, columns)) return;
  const std::uint64_t to = moved(row, d.row, 1) * columns + moved(column, d.column, 1);
  if (cells[to] == cell::empty)
    moves.push_back(
        {static_cast<std::uint32_t>(row * columns + column), static_cast<std::uint32_t>(to)});
}

// `forward` matters to men alone; for a king it is ignored and callers pass 0.
void add_steps(const Board& board, bool king_piece, int forward, std::uint64_t row,
               std::uint64_t column, std::vector<CellMove>& moves) {
  const std::uint8_t* cells = board.cells().data();
  if (king_piece) {
    for (const Direction d : king_directions)
      add_step_if_free(cells, board.rows(), board.columns(), row, column, d, moves);
  } else {
    add_step_if_free(cells, board.rows(), board.columns(), row, column, {forward, -1}, moves);
    add_step_if_free(cells, board.rows(), board.columns(), row, column, {forward, +1}, moves);
  }
}

// Faults unless (row, column) is a square of the board.
void require_square(const Board& board, BoardPosition square) {
  board.index_of(square.row, square.column);
  // The column is compared on its own because a flat index hides the error: on a board 8 wide, row
  // 0 and column 8 give index 8, which is the first square of row 1.
  if (square.column >= board.columns())
    fail("square (" + std::to_string(square.row) + ", " + std::to_string(square.column) +
         ") is outside the board of " + std::to_string(board.rows()) + " x " +
         std::to_string(board.columns()));
}

std::vector<SimpleMove> expand_moves(const Board& board, std::span<const CellMove> moves) {
  std::vector<SimpleMove> expanded;
  expanded.reserve(moves.size());
  for (const CellMove& move : moves)
    expanded.push_back({board.position_of(move.from), board.position_of(move.to)});
  return expanded;
}

// Runs `search` with the side of `player_id`.
template <class Body>
void with_side(const Board& board, std::uint32_t player_id, Body body) {
  // `body` is generic and gets compiled once for each side type, so the choice is made here once
  // and not for each square.
  if (player_id == 1 || player_id == 2)
    body(NativeSide{cell::man_of(player_id), cell::king_of(player_id)});
  else
    body(AnySide{&board, player_id});
}

// Appends to `parent.next_jumps` the children that `nodes` (whole subtrees,
// one after the other) describe.
void append_children(const Board& board, std::span<const JumpNode> nodes, JumpMove& parent) {
  // Jumping to `end` skips a child's descendants. The ends are absolute indices, so `nodes` has to
  // begin at the list's node 0.
  for (std::size_t child = 0; child < nodes.size(); child = nodes[child].end)
    parent.next_jumps.push_back(expand_jump_tree(board, nodes, child));
}

}  // namespace

bool JumpMove::contains_jump_sequence(std::span<const BoardPosition> path) const {
  // An empty path matches any node. Otherwise the path must start on this square, and it may stop
  // before a leaf: the first two squares of a three-square sequence are accepted.
  if (path.empty()) return true;
  if (path.front() != position) return false;
  if (path.size() == 1) return true;
  for (const JumpMove& child : next_jumps)
    if (child.contains_jump_sequence(path.subspan(1))) return true;
  return false;
}

bool CapturedSet::contains(BoardPosition square) const noexcept {
  for (std::size_t i = 0; i < size_; ++i)
    if (squares_[i] == square) return true;
  return false;
}

void CapturedSet::push(BoardPosition square) noexcept {
  // A push onto a full set is dropped, which keeps the size within the array.
  if (size_ < max_jump_depth) squares_[size_++] = square;
}

void CapturedSet::pop() noexcept {
  if (size_ > 0) --size_;
}

void find_moves(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                MoveLists& lists) {
  // This case returns before the general scan, which handles other board sizes and other player
  // ids.
  if (board.rows() == 8 && board.columns() == 8 && (player_id == 1 || player_id == 2))
    return find_moves_8x8(board, player_id, toward_row_zero, lists);
  lists.clear();
  const int forward = toward_row_zero ? -1 : +1;
  // One budget covers all of the player's pieces in this scan, so those on lower rows draw on it
  // first.
  JumpBudget budget;
  const std::uint8_t* cells = board.cells().data();
  with_side(board, player_id, [&](auto side) {
    JumpSearch search(board, side, budget, lists.jump_nodes);
    std::size_t index = 0;
    for (std::uint64_t row = 0; row < board.rows(); ++row) {
      for (std::uint64_t column = 0; column < board.columns(); ++column) {
        const std::uint8_t code = cells[index++];
        // Ownership is looked up through the board, so the same loop serves players with any id.
        if (code == cell::empty || board.owner(code) != player_id) continue;
        const bool king_piece = board.is_king(code);
        // Steps are listed even when the player can capture; `jump_trees` tells the reader of the
        // lists whether captures exist.
        add_steps(board, king_piece, forward, row, column, lists.simple);
        const std::size_t before = lists.jump_nodes.size();
        search.tree(king_piece, forward, row, column);
        // `tree` leaves the list at its old length when there is no capture, so growth means
        // exactly one new tree.
        if (lists.jump_nodes.size() != before) ++lists.jump_trees;
      }
    }
  });
}

JumpMove expand_jump_tree(const Board& board, std::span<const JumpNode> nodes, std::size_t root) {
  JumpMove move{board.position_of(nodes[root].cell), {}};
  // Visits direct children by hopping from end to end. With root end 4 and node 1 ending at 3, the
  // children are nodes 1 and 3, and node 2 is reached by the recursive call.
  for (std::size_t child = root + 1; child < nodes[root].end; child = nodes[child].end)
    move.next_jumps.push_back(expand_jump_tree(board, nodes, child));
  return move;
}

void add_simple_moves_for_man(const Board& board, bool toward_row_zero, std::uint64_t row,
                              std::uint64_t column, std::vector<SimpleMove>& moves) {
  // Only the position is checked. The piece on the square is not looked at, so the moves are those
  // a man would have there.
  require_square(board, {row, column});
  std::vector<CellMove> found;
  add_steps(board, false, toward_row_zero ? -1 : +1, row, column, found);
  const std::vector<SimpleMove> expanded = expand_moves(board, found);
  // Appended after whatever the caller has already collected.
  moves.insert(moves.end(), expanded.begin(), expanded.end());
}

void add_simple_moves_for_king(const Board& board, std::uint64_t row, std::uint64_t column,
                               std::vector<SimpleMove>& moves) {
  require_square(board, {row, column});
  std::vector<CellMove> found;
  add_steps(board, true, 0, row, column, found);
  const std::vector<SimpleMove> expanded = expand_moves(board, found);
  moves.insert(moves.end(), expanded.begin(), expanded.end());
}

std::vector<SimpleMove> find_simple_moves_for_man(const Board& board, bool toward_row_zero,
                                                  std::uint64_t row, std::uint64_t column) {
  std::vector<SimpleMove> moves;
  add_simple_moves_for_man(board, toward_row_zero, row, column, moves);
  return moves;
}

std::vector<SimpleMove> find_simple_moves_for_king(const Board& board, std::uint64_t row,
                                                   std::uint64_t column) {
  std::vector<SimpleMove> moves;
  add_simple_moves_for_king(board, row, column, moves);
  return moves;
}

void try_jump_moves_for_man(const Board& board, std::uint32_t player_id, int row_direction,
                            int column_direction, JumpMove& parent, JumpBudget& budget) {
  // The search computes unsigned distances to the edges and reads bytes directly, so its start
  // must be on the board.
  require_square(board, parent.position);
  std::vector<JumpNode> nodes;
  with_side(board, player_id, [&](auto side) {
    // Directions are reduced to one step, with zero counting as +1. Depth 1 makes this a first
    // jump, free of the budget.
    JumpSearch(board, side, budget, nodes)
        .man({row_direction < 0 ? -1 : +1, column_direction < 0 ? -1 : +1}, parent.position.row,
             parent.position.column, 1);
  });
  // Runs after the search has ended, so `parent` gains finished subtrees and keeps the children it
  // had.
  append_children(board, nodes, parent);
}

void try_jump_moves_for_man(const Board& board, std::uint32_t player_id, int row_direction,
                            int column_direction, JumpMove& parent) {
  JumpBudget budget;
  try_jump_moves_for_man(board, player_id, row_direction, column_direction, parent, budget);
}

JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column, JumpBudget& budget) {
  require_square(board, {row, column});
  std::vector<JumpNode> nodes;
  with_side(board, player_id,
            [&](auto side) { JumpSearch(board, side, budget, nodes).tree(true, 0, row, column); });
  // Without a capture the search removes its root, so a childless move on the starting square is
  // returned in its place.
  if (nodes.empty()) return JumpMove{{row, column}, {}};
  return expand_jump_tree(board, nodes, 0);
}

JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column) {
  JumpBudget budget;
  return find_jump_moves_for_king(board, player_id, row, column, budget);
}

void push_jump_for_king_if_valid(const Board& board, std::uint32_t player_id, BoardPosition origin,
                                 JumpMove& parent, CapturedSet& captured, int row_direction,
                                 int column_direction, JumpBudget& budget) {
  require_square(board, parent.position);
  const auto cell_of = [&](BoardPosition square) {
    // An origin off the board becomes an index that no landing matches, so landings must then be
    // empty squares.
    if (square.row >= board.rows() || square.column >= board.columns())
      return CapturedCells::off_board;
    return static_cast<std::uint32_t>(square.row * board.columns() + square.column);
  };
  // The search works on this copy in flat indices; the caller's `captured` is read and left
  // unchanged.
  CapturedCells cells;
  for (const BoardPosition square : captured.squares()) cells.push(cell_of(square));
  std::vector<JumpNode> nodes;
  with_side(board, player_id, [&](auto side) {
    JumpSearch(board, side, budget, nodes)
        .king({row_direction < 0 ? -1 : +1, column_direction < 0 ? -1 : +1}, parent.position.row,
              parent.position.column, 1, cell_of(origin), cells);
  });
  append_children(board, nodes, parent);
}

}  // namespace tavlix::checkers
