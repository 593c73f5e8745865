// The referee of one checkers game. It owns the board, knows whose turn it
// is, keeps the moves the player to move may make, applies a requested move,
// crowns men, passes the turn and detects the end of the game.
//
// Captures are compulsory, but any capturing piece and any sequence may be
// chosen, and a move may stop after any landing. A man ending its move on its
// far row becomes a king. The player to move with no move at all has lost;
// there is no draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checkers_reference/ai.hpp"
#include "checkers_reference/board.hpp"

namespace tavlix::checkers_reference {

struct Player {
  std::uint32_t id;
  bool toward_row_zero;  // whether this player's men advance towards row 0
};

// The outcome of applying a move. A refused move has changed nothing.
class MoveResult {
 public:
  enum class Kind : std::uint8_t { Accepted, Won, IllegalMove, MustTakeJump };

  static constexpr MoveResult accepted() noexcept { return MoveResult(Kind::Accepted, 0); }
  static constexpr MoveResult won(std::uint32_t winner) noexcept { return MoveResult(Kind::Won, winner); }
  static constexpr MoveResult illegal_move() noexcept { return MoveResult(Kind::IllegalMove, 0); }
  static constexpr MoveResult must_take_jump() noexcept { return MoveResult(Kind::MustTakeJump, 0); }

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

class Game {
 public:
  // The starting position, player 1 (index 0, id 1, moving towards higher
  // rows) to move; player 2 (id 2) moves towards row 0.
  Game();
  // A game on `board` with the player of index `current_player` to move.
  // Faults, leaving nothing half-made, when the index is not 0 or 1.
  Game(Board board, std::uint64_t current_player);

  const Board& board() const noexcept { return board_; }
  std::uint64_t current_player() const noexcept { return current_player_; }
  const std::array<Player, 2>& players() const noexcept { return players_; }
  // All non-capturing moves of the player to move, in scan order.
  const std::vector<SimpleMove>& simple_moves() const noexcept { return simple_moves_; }
  // One capture tree per piece of the player to move that can capture, in
  // scan order; every tree has at least one child.
  const std::vector<JumpMove>& jump_moves() const noexcept { return jump_moves_; }
  // Whether the player to move has no move left, so the game is over.
  bool is_over() const noexcept { return simple_moves_.empty() && jump_moves_.empty(); }

  // Recomputes both move lists for the player to move.
  void find_available_moves();
  MoveResult apply_simple_move(const SimpleMove& move);
  // Applies a capture along `path` (the piece's square, then each landing),
  // removing exactly the pieces jumped along it.
  MoveResult apply_jump_move(std::span<const BoardPosition> path);
  // The common end of every move, given the square the moved piece stands on:
  // crowns, passes the turn, recomputes the moves; the winner's id if the
  // player now to move has no move.
  std::optional<std::uint32_t> finish_move(std::uint64_t row, std::uint64_t column);

 private:
  Board board_;
  std::uint64_t current_player_ = 0;
  std::vector<SimpleMove> simple_moves_;
  std::vector<JumpMove> jump_moves_;
  std::array<Player, 2> players_{{{1, false}, {2, true}}};
};

}  // namespace tavlix::checkers_reference
