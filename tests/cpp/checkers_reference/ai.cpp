/*
 * Turns one piece's surroundings into a list of steps or a tree of captures. Every target square
 * goes through the two `shifted` overloads, which drop coordinates off the board before the board
 * is asked about them. Captures grow depth first: `man_jumps` and `king_jumps` build a child with
 * all its continuations and only then hang it on the parent. A `JumpBudget` passed by reference is
 * shared by the whole search, while the king's search also carries a `CapturedSet` that is pushed
 * and popped around each recursion.
 */
#include "checkers_reference/ai.hpp"

#include <array>
#include <optional>

namespace tavlix::checkers_reference {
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

// The coordinate `distance` steps away in `direction`, if it stays inside
// [0, limit).
std::optional<std::uint64_t> shifted(std::uint64_t value, int direction, std::uint64_t distance,
                                     std::uint64_t limit) {
  // Comparing before subtracting keeps the unsigned value from wrapping: 1 moved back by 2 gives
  // nullopt rather than a huge number.
  if (direction < 0) {
    if (value < distance) return std::nullopt;
    return value - distance;
  }
  // The room left is computed by subtraction, so no sum can overflow. With limit 8 and distance 2,
  // value 5 has room 2 and becomes 7, while value 6 has room 1 and is refused.
  if (limit == 0 || value >= limit || limit - 1 - value < distance) return std::nullopt;
  return value + distance;
}

std::optional<BoardPosition> shifted(const Board& board, BoardPosition square, Direction d,
                                     std::uint64_t distance) {
  const auto row = shifted(square.row, d.row, distance, board.rows());
  const auto column = shifted(square.column, d.column, distance, board.columns());
  if (!row || !column) return std::nullopt;
  return BoardPosition{*row, *column};
}

// An empty square arrives as a null piece and counts as no opponent, so it can't be jumped.
bool is_opponent(const Piece* piece, std::uint32_t player_id) {
  return piece != nullptr && piece->get_player_id() != player_id;
}

void add_step_if_free(const Board& board, BoardPosition from, Direction d,
                      std::vector<SimpleMove>& moves) {
  const auto to = shifted(board, from, d, 1);
  if (to && board.piece_at(*to) == nullptr) moves.push_back({from, *to});
}

// Whether a node `depth` jumps deep may be created. First jumps always may.
bool may_grow(std::size_t depth, JumpBudget& budget) {
  if (depth <= 1) return true;
  if (depth > max_jump_depth || budget.deep_nodes_left == 0) return false;
  --budget.deep_nodes_left;
  return true;
}

// Needs no record of captured pieces: every jump moves two rows the same way, so no piece can be
// met twice and the recursion ends at the board's edge. From row 0 of 8 rows the landings are at
// most rows 2, 4 and 6.
void man_jumps(const Board& board, std::uint32_t player_id, Direction d, JumpMove& parent,
               std::size_t depth, JumpBudget& budget) {
  const auto landing = shifted(board, parent.position, d, 2);
  if (!landing || board.piece_at(*landing) != nullptr) return;
  // The average of start and landing is exact because they differ by 2 on each axis: (2, 2) to (4,
  // 4) gives (3, 3).
  const BoardPosition jumped{(parent.position.row + landing->row) / 2,
                             (parent.position.column + landing->column) / 2};
  if (!is_opponent(board.piece_at(jumped), player_id)) return;
  if (!may_grow(depth, budget)) return;
  JumpMove child{*landing, {}};
  man_jumps(board, player_id, {d.row, -1}, child, depth + 1, budget);
  man_jumps(board, player_id, {d.row, +1}, child, depth + 1, budget);
  parent.next_jumps.push_back(std::move(child));
}

// `captured` must hold the jumps that led to `parent`, and it is handed back as it was received.
void king_jumps(const Board& board, std::uint32_t player_id, BoardPosition origin,
                JumpMove& parent, CapturedSet& captured, Direction d, std::size_t depth,
                JumpBudget& budget) {
  const auto landing = shifted(board, parent.position, d, 2);
  if (!landing) return;
  // The board still shows the king on `origin`, so without the exception a round trip such as (2,
  // 2), (4, 4), (6, 2), (4, 0), (2, 2) would lose its last jump.
  if (board.piece_at(*landing) != nullptr && *landing != origin) return;
  const BoardPosition jumped{(parent.position.row + landing->row) / 2,
                             (parent.position.column + landing->column) / 2};
  if (!is_opponent(board.piece_at(jumped), player_id)) return;
  // Kings may turn back, so this test is what stops one from hopping to and fro over a single
  // piece.
  if (captured.contains(jumped)) return;
  // A full set is tested first, so it costs no budget and the push below is sure to store its
  // square.
  if (captured.full() || !may_grow(depth, budget)) return;
  JumpMove child{*landing, {}};
  captured.push(jumped);
  for (const Direction next : king_directions)
    king_jumps(board, player_id, origin, child, captured, next, depth + 1, budget);
  // Undoes the push so that sibling directions may still capture this piece on a path of their
  // own.
  captured.pop();
  parent.next_jumps.push_back(std::move(child));
}

}  // namespace

// Matches the front of the path with this node and hands the rest to the children, each call
// dropping one square. The path {(2, 2), (4, 4)} needs a root on (2, 2) with a child on (4, 4).
bool JumpMove::contains_jump_sequence(std::span<const BoardPosition> path) const {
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

// A push onto a full set is dropped, and its matching pop would then remove an older square;
// callers check `full` beforehand.
void CapturedSet::push(BoardPosition square) noexcept {
  if (size_ < max_jump_depth) squares_[size_++] = square;
}

void CapturedSet::pop() noexcept {
  if (size_ > 0) --size_;
}

void add_simple_moves_for_man(const Board& board, bool toward_row_zero, std::uint64_t row,
                              std::uint64_t column, std::vector<SimpleMove>& moves) {
  const int forward = toward_row_zero ? -1 : +1;
  add_step_if_free(board, {row, column}, {forward, -1}, moves);
  add_step_if_free(board, {row, column}, {forward, +1}, moves);
}

void add_simple_moves_for_king(const Board& board, std::uint64_t row, std::uint64_t column,
                               std::vector<SimpleMove>& moves) {
  for (const Direction d : king_directions) add_step_if_free(board, {row, column}, d, moves);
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
  man_jumps(board, player_id, {row_direction, column_direction}, parent, 1, budget);
}

// Each call starts with a fresh budget; a caller that wants several directions to share one uses
// the overload above.
void try_jump_moves_for_man(const Board& board, std::uint32_t player_id, int row_direction,
                            int column_direction, JumpMove& parent) {
  JumpBudget budget;
  try_jump_moves_for_man(board, player_id, row_direction, column_direction, parent, budget);
}

JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column, JumpBudget& budget) {
  JumpMove root{{row, column}, {}};
  CapturedSet captured;
  // The four directions draw on one budget in turn, so an early one may leave less for the deep
  // jumps of later ones; first jumps cost nothing.
  for (const Direction d : king_directions)
    king_jumps(board, player_id, root.position, root, captured, d, 1, budget);
  return root;
}

JumpMove find_jump_moves_for_king(const Board& board, std::uint32_t player_id, std::uint64_t row,
                                  std::uint64_t column) {
  JumpBudget budget;
  return find_jump_moves_for_king(board, player_id, row, column, budget);
}

void push_jump_for_king_if_valid(const Board& board, std::uint32_t player_id,
                                 BoardPosition origin, JumpMove& parent, CapturedSet& captured,
                                 int row_direction, int column_direction, JumpBudget& budget) {
  // The depth restarts at 1 whatever `captured` already holds, so this jump is free of budget, and
  // the length of the whole path is bounded by `captured.full()`.
  king_jumps(board, player_id, origin, parent, captured, {row_direction, column_direction},
             1, budget);
}

}  // namespace tavlix::checkers_reference
