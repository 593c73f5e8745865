#include "checkers/checkers/game.hpp"

#include <thread>
#include <utility>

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

Game::Game(const Game& other) : board_(other.board_) {
  copy_rest(other);
}

Game& Game::operator=(const Game& other) {
  if (this != &other) {
    // Marked unbuilt first: should a copy below fail, the lists held are
    // rebuilt from whatever position the game then holds.
    lists_state_.store(lists_stale, std::memory_order_relaxed);
    board_ = other.board_;
    copy_rest(other);
  }
  return *this;
}

void Game::copy_rest(const Game& other) {
  current_player_ = other.current_player_;
  eight_ = other.eight_;
  squares_ = other.squares_;
  first_ = other.first_;
  players_ = other.players_;
  // Lists not yet built there are left to be built here when asked for;
  // the ones held here keep their room meanwhile.
  if (other.lists_state_.load(std::memory_order_acquire) == lists_ready) {
    moves_ = other.moves_;
    lists_state_.store(lists_ready, std::memory_order_relaxed);
  }
}

Game::Game(Game&& other) noexcept : board_(std::move(other.board_)) {
  move_rest(other);
}

Game& Game::operator=(Game&& other) noexcept {
  if (this != &other) {
    board_ = std::move(other.board_);
    move_rest(other);
  }
  return *this;
}

void Game::move_rest(Game& other) noexcept {
  current_player_ = other.current_player_;
  eight_ = std::exchange(other.eight_, false);
  squares_ = std::exchange(other.squares_, SquareSets{});
  first_ = std::exchange(other.first_, FirstMoves{});
  moves_ = std::move(other.moves_);
  lists_state_.store(other.lists_state_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  players_ = other.players_;
  // The game moved from stands on an empty board with no moves, its
  // (empty) lists built.
  other.moves_.clear();
  other.lists_state_.store(lists_ready, std::memory_order_relaxed);
}

void Game::find_available_moves() {
  at(players_, current_player_);
  eight_ = board_.rows() == 8 && board_.columns() == 8;
  if (eight_) squares_ = SquareSets::read(board_);
  find_moves_of_player_to_move();
}

void Game::find_all_moves() {
  const Player player = players_[current_player_];
  find_moves(board_, player.id, player.toward_row_zero, moves_);
  lists_state_.store(lists_ready, std::memory_order_relaxed);
}

void Game::build_lists() const {
  for (;;) {
    std::uint8_t state = lists_stale;
    if (lists_state_.compare_exchange_strong(state, lists_building, std::memory_order_acquire)) {
      try {
        // On the 8 x 8 board from the sets and the first stage the game
        // keeps; on others (whose lists wait only after a failed copy) from
        // the board.
        const Player player = players_[current_player_];
        if (eight_)
          build_lists_8x8(squares_, first_, player.id, player.toward_row_zero, moves_);
        else
          find_moves(board_, player.id, player.toward_row_zero, moves_);
      } catch (...) {
        lists_state_.store(lists_stale, std::memory_order_release);
        throw;
      }
      lists_state_.store(lists_ready, std::memory_order_release);
      return;
    }
    if (state == lists_ready) return;
    // Another thread is building them: a few microseconds at most.
    while (lists_state_.load(std::memory_order_acquire) == lists_building)
      std::this_thread::yield();
  }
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
  const std::span<const JumpNode> nodes = move_lists().jump_nodes;
  for (std::size_t root = 0; root < nodes.size(); root = nodes[root].end)
    if (contains_path(nodes, root, cells)) return true;
  return false;
}

bool Game::listed_first_jump(std::span<const BoardPosition> path) const noexcept {
  // Every tree's root and first jumps are in the first stage: the empty
  // path is in any tree, a path of one square in the tree of that piece.
  if (path.empty()) return first_.must_jump();
  const auto from = cell_index(path[0]);
  if (!from) return false;
  if (path.size() == 1) return ((first_.jumpers() >> *from) & 1) != 0;
  const auto to = cell_index(path[1]);
  return to && first_.is_first_jump(*from, *to);
}

MoveResult Game::apply_simple_move(const SimpleMove& move) {
  if (must_jump()) return MoveResult::must_take_jump();
  const auto from = cell_index(move.from);
  const auto to = cell_index(move.to);
  if (!from || !to) return MoveResult::illegal_move();
  if (eight_) {
    if (!first_.is_step(*from, *to)) return MoveResult::illegal_move();
    return result_of(play_first_move(*from, *to));
  }
  const CellMove wanted{*from, *to};
  if (std::find(moves_.simple.begin(), moves_.simple.end(), wanted) == moves_.simple.end())
    return MoveResult::illegal_move();
  // A listed move goes from a piece to an empty square of the board.
  put(*to, board_.cell(*from));
  put(*from, cell::empty);
  return result_of(finish_at(*to, move.to.row));
}

MoveResult Game::apply_jump_move(std::span<const BoardPosition> path) {
  if (!(eight_ && path.size() <= 2 ? listed_first_jump(path) : listed_capture(path)))
    return MoveResult::illegal_move();
  if (path.empty()) fail("a capture needs a path, and none was given");
  // A path naming only the piece's square jumps nothing; accepting it would
  // pass the turn without a move.
  if (path.size() < 2) return MoveResult::illegal_move();
  if (eight_ && path.size() == 2)
    return result_of(play_first_move(static_cast<std::uint32_t>(*cell_index(path[0])),
                                     static_cast<std::uint32_t>(*cell_index(path[1]))));
  // The piece and its last landing trade places (a king's path may end
  // where it began), and every piece jumped on the way is removed.
  const std::size_t from = board_.index_of(path.front().row, path.front().column);
  const std::size_t to = board_.index_of(path.back().row, path.back().column);
  const std::uint8_t piece = board_.cell(from);
  put(from, board_.cell(to));
  put(to, piece);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const BoardPosition p = path[i - 1];
    const BoardPosition q = path[i];
    put(board_.index_of((p.row + q.row) / 2, (p.column + q.column) / 2), cell::empty);
  }
  return result_of(finish_at(to, path.back().row));
}

std::optional<std::uint32_t> Game::finish_move(std::uint64_t row, std::uint64_t column) {
  const std::size_t index = board_.index_of(row, column);
  if (board_.cell(index) == cell::empty)
    fail("no piece on (" + std::to_string(row) + ", " + std::to_string(column) +
         ") to finish the move with");
  const std::uint32_t winner = finish_at(index, row);
  if (winner == 0) return std::nullopt;
  return winner;
}

}  // namespace tavlix::checkers
