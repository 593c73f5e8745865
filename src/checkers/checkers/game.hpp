// The referee of one checkers game. It owns the board, knows whose turn it
// is, keeps the moves the player to move may make, applies a requested move,
// crowns men, passes the turn and detects the end of the game.
//
// Captures are compulsory, but any capturing piece and any sequence may be
// chosen, and a move may stop after any landing. A man ending its move on its
// far row becomes a king. The player to move with no move at all has lost;
// there is no draw.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checkers/checkers/ai.hpp"
#include "checkers/checkers/bitboard.hpp"
#include "checkers/checkers/board.hpp"
#include "common/checked.hpp"

namespace tavlix::checkers {

struct Player {
  std::uint32_t id;
  bool toward_row_zero;  // whether this player's men advance towards row 0
};

// The outcome of applying a move. A refused move has changed nothing.
class MoveResult {
 public:
  enum class Kind : std::uint8_t { Accepted, Won, IllegalMove, MustTakeJump };

  static constexpr MoveResult accepted() noexcept { return MoveResult(Kind::Accepted, 0); }
  static constexpr MoveResult won(std::uint32_t winner) noexcept {
    return MoveResult(Kind::Won, winner);
  }
  static constexpr MoveResult illegal_move() noexcept { return MoveResult(Kind::IllegalMove, 0); }
  static constexpr MoveResult must_take_jump() noexcept {
    return MoveResult(Kind::MustTakeJump, 0);
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool refused() const noexcept {
    return kind_ == Kind::IllegalMove || kind_ == Kind::MustTakeJump;
  }
  // The id of the player who won with this move, if it ended the game.
  constexpr std::optional<std::uint32_t> winner() const noexcept {
    if (kind_ != Kind::Won) return std::nullopt;
    return winner_;
  }

  friend constexpr bool operator==(const MoveResult&, const MoveResult&) = default;

 private:
  constexpr MoveResult(Kind kind, std::uint32_t winner) noexcept : kind_(kind), winner_(winner) {}

  Kind kind_;
  std::uint32_t winner_;
};

std::string debug_name(const MoveResult& result);

// The simple moves of a game as `SimpleMove` values, read from its flat
// lists. A view, like its iterators: valid until the game changes.
class SimpleMoveList {
 public:
  using value_type = SimpleMove;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SimpleMove;
    using difference_type = std::ptrdiff_t;
    using reference = SimpleMove;
    using pointer = void;
    const_iterator() = default;
    const_iterator(const Board* board, const CellMove* move) : board_(board), move_(move) {}
    SimpleMove operator*() const {
      return {board_->position_of(move_->from), board_->position_of(move_->to)};
    }
    const_iterator& operator++() {
      ++move_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++move_;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const Board* board_ = nullptr;
    const CellMove* move_ = nullptr;
  };
  using iterator = const_iterator;

  SimpleMoveList(const Board& board, std::span<const CellMove> moves)
      : board_(&board), moves_(moves) {}

  std::size_t size() const noexcept { return moves_.size(); }
  bool empty() const noexcept { return moves_.empty(); }
  // Move `index`; an index past the end faults.
  SimpleMove operator[](std::size_t index) const {
    return *const_iterator(board_, &at(moves_, index));
  }
  SimpleMove front() const { return (*this)[0]; }
  SimpleMove back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {board_, moves_.data()}; }
  const_iterator end() const { return {board_, moves_.data() + moves_.size()}; }
  operator std::vector<SimpleMove>() const { return {begin(), end()}; }

  friend bool operator==(const SimpleMoveList& list, const std::vector<SimpleMove>& moves) {
    return std::equal(list.begin(), list.end(), moves.begin(), moves.end());
  }

 private:
  const Board* board_;
  std::span<const CellMove> moves_;
};

// The capture trees of a game as `JumpMove` trees, each built when it is
// read. A view, like its iterators: valid until the game changes.
class JumpTreeList {
 public:
  using value_type = JumpMove;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = JumpMove;
    using difference_type = std::ptrdiff_t;
    using reference = JumpMove;
    using pointer = void;
    const_iterator() = default;
    const_iterator(const Board* board, std::span<const JumpNode> nodes, std::size_t root)
        : board_(board), nodes_(nodes), root_(root) {}
    JumpMove operator*() const { return expand_jump_tree(*board_, nodes_, root_); }
    const_iterator& operator++() {
      root_ = nodes_[root_].end;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.nodes_.data() == b.nodes_.data() && a.root_ == b.root_;
    }

   private:
    const Board* board_ = nullptr;
    std::span<const JumpNode> nodes_;
    std::size_t root_ = 0;
  };
  using iterator = const_iterator;

  JumpTreeList(const Board& board, std::span<const JumpNode> nodes, std::size_t trees)
      : board_(&board), nodes_(nodes), trees_(trees) {}

  std::size_t size() const noexcept { return trees_; }
  bool empty() const noexcept { return trees_ == 0; }
  // Tree `index`, found by walking the trees before it; an index past the
  // end faults.
  JumpMove operator[](std::size_t index) const {
    if (index >= trees_) fail_index(trees_, index, std::source_location::current());
    const_iterator tree = begin();
    for (std::size_t i = 0; i < index; ++i) ++tree;
    return *tree;
  }
  JumpMove front() const { return (*this)[0]; }
  const_iterator begin() const { return {board_, nodes_, 0}; }
  const_iterator end() const { return {board_, nodes_, nodes_.size()}; }
  operator std::vector<JumpMove>() const { return {begin(), end()}; }

 private:
  const Board* board_;
  std::span<const JumpNode> nodes_;
  std::size_t trees_;
};

// A plain value: copying a game copies the position, the turn and the move
// lists, and the copy shares nothing with the original.
//
// On the 8 x 8 board the game keeps, after every move, only the first stage
// of generation (`FirstMoves`): it answers every move that names one step or
// one first jump, and the verdict. The full lists (every simple move, every
// capture tree to its leaves) are built from the board the first time
// something asks for them in a position, and kept until the next move.
// Reading a game from several threads at once is safe, that first build
// included: one thread builds, the others wait for it. On other boards the
// lists are built after every move.
class Game {
 public:
  // The starting position, player 1 (index 0, id 1, moving towards higher
  // rows) to move; player 2 (id 2) moves towards row 0.
  Game();
  // A game on `board` with the player of index `current_player` to move.
  // Faults, leaving nothing half-made, when the index is not 0 or 1.
  Game(Board board, std::uint64_t current_player);

  Game(const Game& other);
  Game& operator=(const Game& other);
  // A game moved from is left on an empty board (0 x 0), with no moves.
  Game(Game&& other) noexcept;
  Game& operator=(Game&& other) noexcept;
  ~Game() = default;

  const Board& board() const noexcept { return board_; }
  std::uint64_t current_player() const noexcept { return current_player_; }
  const std::array<Player, 2>& players() const noexcept { return players_; }
  // All non-capturing moves of the player to move, in scan order.
  SimpleMoveList simple_moves() const { return {board_, move_lists().simple}; }
  // One capture tree per piece of the player to move that can capture, in
  // scan order; every tree has at least one child.
  JumpTreeList jump_moves() const {
    const MoveLists& lists = move_lists();
    return {board_, lists.jump_nodes, lists.jump_trees};
  }
  // Both lists in their flat form.
  const MoveLists& move_lists() const {
    if (lists_state_.load(std::memory_order_acquire) != lists_ready) build_lists();
    return moves_;
  }
  // The first stage of the 8 x 8 generator for the player to move, or null
  // on other boards.
  const FirstMoves* first_moves() const noexcept { return eight_ ? &first_ : nullptr; }
  // The squares of each cell code on an 8 x 8 board, as the board holds
  // them now, or null on other boards.
  const SquareSets* square_sets() const noexcept { return eight_ ? &squares_ : nullptr; }
  // Whether the player to move has no move left, so the game is over.
  bool is_over() const noexcept {
    return eight_ ? first_.none() : moves_.simple.empty() && moves_.jump_trees == 0;
  }
  // Whether the player to move has a capture, and so must capture.
  bool must_jump() const noexcept { return eight_ ? first_.must_jump() : moves_.jump_trees != 0; }

  // Calls visit(from, to), squares by flat index, for the first move of
  // every move the player to move may make: when it must capture, the first
  // jumps of the capture trees (trees in scan order, each tree's jumps in
  // direction order; with `one_per_tree`, only each tree's first), else the
  // simple moves in scan order.
  template <bool one_per_tree = false, class Visit>
  void for_each_first_move(Visit&& visit) const;

  // Recomputes the moves of the player to move.
  void find_available_moves();
  // Plays a move known to be one of the first moves on the 8 x 8 board (a
  // step, or the first jump of a capture tree, by the flat indices of its
  // two squares), as `apply_simple_move` and `apply_jump_move` play a
  // listed one after checking it. The winner's id if the move ended the
  // game, else 0. Faults on other boards, or for a square off the board.
  std::uint32_t play_first_move(std::uint32_t from, std::uint32_t to);
  MoveResult apply_simple_move(const SimpleMove& move);
  // Applies a capture along `path` (the piece's square, then each landing),
  // removing exactly the pieces jumped along it.
  MoveResult apply_jump_move(std::span<const BoardPosition> path);
  // The common end of every move, given the square the moved piece stands on:
  // crowns, passes the turn, recomputes the moves; the winner's id if the
  // player now to move has no move.
  std::optional<std::uint32_t> finish_move(std::uint64_t row, std::uint64_t column);

 private:
  // States of the lists: not built for this position, being built by some
  // thread, built.
  static constexpr std::uint8_t lists_stale = 0;
  static constexpr std::uint8_t lists_building = 1;
  static constexpr std::uint8_t lists_ready = 2;

  // Builds the lists of this position unless another thread has, or waits
  // while another thread does.
  void build_lists() const;
  // The moves of the player to move, from the square sets on the 8 x 8 board.
  void find_moves_of_player_to_move();
  // The full lists, on other boards.
  void find_all_moves();
  // Puts `code` on square `index`, keeping the square sets.
  void put(std::size_t index, std::uint8_t code) noexcept;
  // `finish_move` for the piece on square `index` of row `row`; the
  // winner's id, or 0.
  std::uint32_t finish_at(std::size_t index, std::uint64_t row);
  static MoveResult result_of(std::uint32_t winner) noexcept;
  // Take everything of `other` but its board (which the caller has taken):
  // the turn, the sets and first stage, and the lists only when built;
  // moving leaves `other` with no moves.
  void copy_rest(const Game& other);
  void move_rest(Game& other) noexcept;
  // Whether a tree of the flat lists contains `path`, matched from its root.
  // `listed_first_jump` answers the same from the first stage, for paths of
  // up to two squares on the 8 x 8 board.
  bool listed_first_jump(std::span<const BoardPosition> path) const noexcept;
  bool listed_capture(std::span<const BoardPosition> path) const;
  // The flat index of a square, if it is on the board.
  std::optional<std::uint32_t> cell_index(BoardPosition square) const noexcept;

  Board board_;
  std::uint64_t current_player_ = 0;
  bool eight_ = false;  // whether the board is 8 x 8, with the sets below kept
  SquareSets squares_;
  FirstMoves first_;
  mutable MoveLists moves_;
  mutable std::atomic<std::uint8_t> lists_state_{lists_stale};
  std::array<Player, 2> players_{{{1, false}, {2, true}}};
};

inline void Game::put(std::size_t index, std::uint8_t code) noexcept {
  board_.set_cell(index, code);
  if (eight_) squares_.put(index, code);
}

inline void Game::find_moves_of_player_to_move() {
  if (!eight_) return find_all_moves();
  const Player player = players_[current_player_];
  first_.find(squares_, player.id, player.toward_row_zero);
  lists_state_.store(lists_stale, std::memory_order_relaxed);
}

inline std::uint32_t Game::finish_at(std::size_t index, std::uint64_t row) {
  const std::uint8_t code = board_.cell(index);
  const Player mover = players_[current_player_];
  const bool far_row = mover.toward_row_zero ? row == 0 : row + 1 == board_.rows();
  // The crowned piece is a king of the player to move (the moved piece is
  // always theirs); players carry the ids 1 and 2.
  if (!board_.is_king(code) && far_row) put(index, cell::king_of(mover.id));
  current_player_ = 1 - current_player_;
  find_moves_of_player_to_move();
  return is_over() ? mover.id : 0;
}

inline std::uint32_t Game::play_first_move(std::uint32_t from, std::uint32_t to) {
  if (!eight_ || from >= 64 || to >= 64) [[unlikely]]
    fail("a first move is played on the squares of the 8 x 8 board");
  // The piece goes to the empty square; a jump (two rows away) removes
  // the piece midway.
  const std::uint8_t piece = board_.cell(from);
  board_.set_cell(to, piece);
  board_.set_cell(from, cell::empty);
  squares_.move(from, to, piece);
  if ((from > to ? from - to : to - from) > 9) {
    const std::uint32_t jumped = (from + to) / 2;
    squares_.remove(jumped, board_.cell(jumped));
    board_.set_cell(jumped, cell::empty);
  }
  return finish_at(to, to >> 3);
}

inline MoveResult Game::result_of(std::uint32_t winner) noexcept {
  return winner != 0 ? MoveResult::won(winner) : MoveResult::accepted();
}

template <bool one_per_tree, class Visit>
void Game::for_each_first_move(Visit&& visit) const {
  if (eight_) {
    // Each piece in scan order, each of its moves in direction order, as
    // the lists have them.
    using Set = FirstMoves::Set;
    const bool jumping = first_.must_jump();
    const std::array<Set, 4>& sets = jumping ? first_.jumps : first_.steps;
    for (Set pieces = jumping ? first_.jumpers() : first_.movers(); pieces != 0;
         pieces &= pieces - 1) {
      const auto from = static_cast<std::uint32_t>(std::countr_zero(pieces));
      for (unsigned d = 0; d < 4; ++d) {
        if (((sets[d] >> from) & 1) == 0) continue;
        visit(from, jumping ? FirstMoves::jump_landing(from, d) : FirstMoves::step_target(from, d));
        if (one_per_tree && jumping) break;
      }
    }
    return;
  }
  if (moves_.jump_trees != 0) {
    // A tree's root is node r, its children r + 1 and then each next
    // sibling at the `end` of the one before, while below r's own `end`.
    const std::span<const JumpNode> nodes = moves_.jump_nodes;
    for (std::size_t root = 0; root < nodes.size(); root = nodes[root].end) {
      for (std::size_t child = root + 1; child < nodes[root].end; child = nodes[child].end) {
        visit(nodes[root].cell, nodes[child].cell);
        if (one_per_tree) break;
      }
    }
  } else {
    for (const CellMove& move : moves_.simple) visit(move.from, move.to);
  }
}

}  // namespace tavlix::checkers
