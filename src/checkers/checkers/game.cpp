/*
 * Plays requested moves by looking them up in move lists computed beforehand, not by testing the
 * rules for each request. Construction fills the lists for the player to move. The two apply
 * functions refuse a move before they touch the board, then relocate the piece and hand over to
 * finish_move, which crowns, switches the turn and refills the lists for the next request.
 */
#include "checkers/checkers/game.hpp"

#include "common/checked.hpp"

namespace tavlix::checkers {

std::string debug_name(const MoveResult& result) {
  switch (result.kind()) {
    case MoveResult::Kind::Accepted: return "Accepted";
    case MoveResult::Kind::Won: return "Won(" + std::to_string(*result.winner()) + ")";
    case MoveResult::Kind::IllegalMove: return "IllegalMove";
    case MoveResult::Kind::MustTakeJump: return "MustTakeJump";
  }
  // Reached only if the kind holds a value outside the enumeration.
  return "?";
}

Game::Game() : board_(Board::new_checkerboard(1, 2)) {
  find_available_moves();
}

Game::Game(Board board, std::uint64_t current_player)
    : board_(std::move(board)), current_player_(current_player) {
  find_available_moves();
}

void Game::find_available_moves() {
  const Player player = at(players_, current_player_);
  find_moves(board_, player.id, player.toward_row_zero, moves_);
}

// Row and column are checked separately because the flat index alone can hide an overrun: on a
// board 8 wide, row 0 column 8 would give 8, the index of row 1 column 0.
std::optional<std::uint32_t> Game::cell_index(BoardPosition square) const noexcept {
  if (square.row >= board_.rows() || square.column >= board_.columns()) return std::nullopt;
  return static_cast<std::uint32_t>(square.row * board_.columns() + square.column);
}

namespace {

// Whether the tree at node `node` contains `path` from that node on.
bool contains_path(std::span<const JumpNode> nodes, std::size_t node,
                   std::span<const std::optional<std::uint32_t>> path) {
  if (path.empty()) return true;
  if (path.front() != nodes[node].cell) return false;
  if (path.size() == 1) return true;
  // A node's subtree is stored right behind it and `end` is the index just past it, so jumping to
  // `end` reaches the next sibling. With a root ending at 4 and children at 1 (ending at 3) and 3
  // (ending at 4), the loop tries 1, then 3.
  for (std::size_t child = node + 1; child < nodes[node].end; child = nodes[child].end)
    if (contains_path(nodes, child, path.subspan(1))) return true;
  return false;
}

}  // namespace

bool Game::listed_capture(std::span<const BoardPosition> path) const {
  // The path by flat indices; a square off the board matches no node.
  constexpr std::size_t short_path = 8;
  std::array<std::optional<std::uint32_t>, short_path> local;
  std::vector<std::optional<std::uint32_t>> long_path;
  std::span<std::optional<std::uint32_t>> cells(local.data(), std::min(path.size(), short_path));
  if (path.size() > short_path) {
    long_path.resize(path.size());
    cells = long_path;
  }
  for (std::size_t i = 0; i < path.size(); ++i) cells[i] = cell_index(path[i]);
  const std::span<const JumpNode> nodes = moves_.jump_nodes;
  for (std::size_t root = 0; root < nodes.size(); root = nodes[root].end)
    if (contains_path(nodes, root, cells)) return true;
  return false;
}

MoveResult Game::apply_simple_move(const SimpleMove& move) {
  // Tested first, so while a capture exists even an off-board move is answered with MustTakeJump.
  if (moves_.jump_trees != 0) return MoveResult::must_take_jump();
  const auto from = cell_index(move.from);
  const auto to = cell_index(move.to);
  if (!from || !to) return MoveResult::illegal_move();
  const CellMove wanted{*from, *to};
  if (std::find(moves_.simple.begin(), moves_.simple.end(), wanted) == moves_.simple.end())
    return MoveResult::illegal_move();
  // A listed move goes from a piece to an empty square of the board.
  board_.set_cell(*to, board_.cell(*from));
  board_.set_cell(*from, cell::empty);
  const auto winner = finish_move(move.to.row, move.to.column);
  return winner ? MoveResult::won(*winner) : MoveResult::accepted();
}

MoveResult Game::apply_jump_move(std::span<const BoardPosition> path) {
  if (!listed_capture(path)) return MoveResult::illegal_move();
  // An empty path matches any tree, so it gets this far only when a capture is available;
  // otherwise it was refused above.
  if (path.empty()) fail("a capture needs a path, and none was given");
  // A path naming only the piece's square jumps nothing; accepting it would
  // pass the turn without a move.
  if (path.size() < 2) return MoveResult::illegal_move();
  board_.swap_tiles(path.front(), path.back());
  for (std::size_t i = 1; i < path.size(); ++i) {
    const BoardPosition p = path[i - 1];
    const BoardPosition q = path[i];
    // The jumped piece stands midway between two landings: a jump from (2, 1) to (4, 3) clears (3,
    // 2).
    board_.set_cell(board_.index_of((p.row + q.row) / 2, (p.column + q.column) / 2), cell::empty);
  }
  const auto winner = finish_move(path.back().row, path.back().column);
  return winner ? MoveResult::won(*winner) : MoveResult::accepted();
}

std::optional<std::uint32_t> Game::finish_move(std::uint64_t row, std::uint64_t column) {
  const std::size_t index = board_.index_of(row, column);
  const std::uint8_t code = board_.cell(index);
  if (code == cell::empty)
    fail("no piece on (" + std::to_string(row) + ", " + std::to_string(column) +
         ") to finish the move with");
  const Player mover = at(players_, current_player_);
  const bool far_row = mover.toward_row_zero ? row == 0 : row + 1 == board_.rows();
  // The crowned piece is a king of the player to move (the moved piece is
  // always theirs); players carry the ids 1 and 2.
  if (!board_.is_king(code) && far_row) board_.set_cell(index, cell::king_of(mover.id));
  // The turn must change before the lists are refilled, since they are built for the current
  // player. If player 0 leaves player 1 without a move, `1 - current_player_` is 0 again and id 1
  // is returned as the winner.
  current_player_ = 1 - current_player_;
  find_available_moves();
  if (is_over()) return at(players_, 1 - current_player_).id;
  return std::nullopt;
}

}  // namespace tavlix::checkers
