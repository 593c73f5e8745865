/*
 * Plays out turns on one board: a requested move is looked up in the lists computed for the player
 * to move, then changes the board and ends in finish_move, which crowns, passes the turn and
 * rebuilds the lists. Refusals return before the board is touched. Between moves the lists
 * therefore match the current board and turn, and the game is over when both are empty.
 */
#include "checkers_reference/game.hpp"

#include "common/checked.hpp"

namespace tavlix::checkers_reference {

std::string debug_name(const MoveResult& result) {
  switch (result.kind()) {
    case MoveResult::Kind::Accepted: return "Accepted";
    case MoveResult::Kind::Won: return "Won(" + std::to_string(*result.winner()) + ")";
    case MoveResult::Kind::IllegalMove: return "IllegalMove";
    case MoveResult::Kind::MustTakeJump: return "MustTakeJump";
  }
  return "?";
}

Game::Game() : board_(Board::new_checkerboard(1, 2)) { find_available_moves(); }

Game::Game(Board board, std::uint64_t current_player)
    : board_(std::move(board)), current_player_(current_player) {
  find_available_moves();
}

void Game::find_available_moves() {
  const Player player = at(players_, current_player_);
  const int forward = player.toward_row_zero ? -1 : +1;
  simple_moves_.clear();
  jump_moves_.clear();
  // One budget is shared by the capture searches of all this player's pieces, so the limit covers
  // the whole position, not one piece.
  JumpBudget budget;
  const auto tiles = board_.tiles();
  std::size_t index = 0;
  for (std::uint64_t row = 0; row < board_.rows(); ++row) {
    for (std::uint64_t column = 0; column < board_.columns(); ++column) {
      const Piece* piece = tiles[index++]->get_piece();
      if (piece == nullptr || piece->get_player_id() != player.id) continue;
      if (piece->get_type() == PieceKind::King) {
        add_simple_moves_for_king(board_, row, column, simple_moves_);
        JumpMove root = find_jump_moves_for_king(board_, player.id, row, column, budget);
        if (!root.next_jumps.empty()) jump_moves_.push_back(std::move(root));
      } else {
        add_simple_moves_for_man(board_, player.toward_row_zero, row, column, simple_moves_);
        // A man's root starts childless and both diagonals add to it. A root still without
        // children means no capture and is dropped, because apply_simple_move takes a non-empty
        // jump_moves_ to mean a capture is due.
        JumpMove root{{row, column}, {}};
        try_jump_moves_for_man(board_, player.id, forward, -1, root, budget);
        try_jump_moves_for_man(board_, player.id, forward, +1, root, budget);
        if (!root.next_jumps.empty()) jump_moves_.push_back(std::move(root));
      }
    }
  }
}

MoveResult Game::apply_simple_move(const SimpleMove& move) {
  if (!jump_moves_.empty()) return MoveResult::must_take_jump();
  bool listed = false;
  for (const SimpleMove& candidate : simple_moves_) listed = listed || candidate == move;
  if (!listed) return MoveResult::illegal_move();
  board_.swap_tiles(move.from, move.to);
  const auto winner = finish_move(move.to.row, move.to.column);
  return winner ? MoveResult::won(*winner) : MoveResult::accepted();
}

MoveResult Game::apply_jump_move(std::span<const BoardPosition> path) {
  bool listed = false;
  for (const JumpMove& root : jump_moves_) {
    if (root.contains_jump_sequence(path)) {
      listed = true;
      break;
    }
  }
  if (!listed) return MoveResult::illegal_move();
  // An empty path is a prefix of every tree, so it gets here only when a capture exists; otherwise
  // it was refused above.
  if (path.empty()) fail("a capture needs a path, and none was given");
  // A path naming only the piece's square jumps nothing; accepting it would
  // pass the turn without a move.
  if (path.size() < 2) return MoveResult::illegal_move();
  board_.swap_tiles(path.front(), path.back());
  // Each jumped piece stands midway: (2, 2) to (4, 4) clears (3, 3). Swapping the end squares was
  // enough, as the landings between them are empty.
  for (std::size_t i = 1; i < path.size(); ++i) {
    const BoardPosition p = path[i - 1];
    const BoardPosition q = path[i];
    board_.set_tile((p.row + q.row) / 2, (p.column + q.column) / 2, empty_tile());
  }
  const auto winner = finish_move(path.back().row, path.back().column);
  return winner ? MoveResult::won(*winner) : MoveResult::accepted();
}

std::optional<std::uint32_t> Game::finish_move(std::uint64_t row, std::uint64_t column) {
  const Piece* piece = board_.get_tile(row, column).get_piece();
  if (piece == nullptr)
    fail("no piece on (" + std::to_string(row) + ", " + std::to_string(column) +
         ") to finish the move with");
  const Player mover = at(players_, current_player_);
  const bool far_row = mover.toward_row_zero ? row == 0 : row + 1 == board_.rows();
  // Crowning comes before the turn passes, so the new king is on the board when the opponent's
  // moves are computed.
  if (piece->get_type() == PieceKind::Man && far_row)
    board_.set_tile(row, column, occupied_tile(KingPiece::create(mover.id)));
  current_player_ = 1 - current_player_;
  find_available_moves();
  // The turn has already passed, so the winner is the other index, the one who just moved.
  if (is_over()) return at(players_, 1 - current_player_).id;
  return std::nullopt;
}

}  // namespace tavlix::checkers_reference
