// Move generation in two modes and check detection.
//
// Playable mode lists the legal normal moves of a colour (castlings come from
// castling.hpp). Attack mode lists, for every piece of the colour, the
// squares it attacks or defends, without any legality filter; its targets
// form the attacked set, which decides check, keeps kings off attacked
// squares and leaves castlings out.
//
// Every generation first looks up the colour of every piece on the board, in
// row-major order, so an id outside -6..6 anywhere faults whichever colour is
// asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chess/position.hpp"

namespace tavlix::chess {

using MoveList = std::vector<NormalMove>;

// A set of square indices (row * 8 + column, 0..63); multiplicity is not kept.
class AttackedSet {
 public:
  constexpr AttackedSet() = default;
  constexpr explicit AttackedSet(std::uint64_t bits) : bits_(bits) {}
  constexpr bool contains(std::int64_t index) const {
    return index >= 0 && index < 64 && ((bits_ >> index) & 1U) != 0;
  }
  constexpr void insert(std::int64_t index) { bits_ |= std::uint64_t{1} << index; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint64_t bits() const { return bits_; }
  friend constexpr bool operator==(AttackedSet, AttackedSet) = default;

 private:
  std::uint64_t bits_ = 0;
};

// The attacked set of `attacker`, computed at once on the board's bitboards:
// the same answers as get_squares_under_attack_by_player. The board must
// hold valid ids only; any other id faults with the missing-value fault.
class AttackQuery {
 public:
  AttackQuery(const Board& board, Color attacker);
  bool contains(std::int64_t index) const {
    return index >= 0 && index < 64 && ((attacked_ >> index) & 1U) != 0;
  }
  std::uint64_t bits() const { return attacked_; }

 private:
  std::uint64_t attacked_;
};

// Both fault with the index message for a square off the board.
bool is_piece_from_player(const State& state, Color color, std::int64_t row, std::int64_t column);
bool is_king_from_player(const State& state, Color color, std::int64_t row, std::int64_t column);

// One ray from (row, column). Playable mode stops before a piece of `color`
// and after capturing an opponent's piece; attack mode includes the first
// occupied square whatever its colour.
MoveList iterativesteps(const State& state, Color color, std::int64_t row, std::int64_t column,
                        std::int64_t row_step, std::int64_t column_step, bool attack);
MoveList rook_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                    bool attack);
MoveList bishop_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                      bool attack);

// The generator. King steps onto squares of `attacked` are left out in both
// modes; in playable mode moves that leave the colour's king in check are
// removed, keeping the order of the rest.
MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackedSet& attacked);
MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackQuery& attacked);

// The targets of attack mode: every square that `color` attacks or defends.
AttackedSet get_squares_under_attack_by_player(const State& state, Color color);

// The king a check test looks at: the first column holding it in the last
// row that holds it, or none.
std::optional<Square> find_king(const Board& board, Color color);

// Whether some piece of `attacker` attacks (row, column) in attack mode's
// sense. The board must hold valid ids only.
bool square_is_attacked(const Board& board, Color attacker, std::int64_t row, std::int64_t column);

bool _king_is_checked(const State& state, Color color, const AttackedSet& attacked);

// Whether playing `move` (a move of `color` from an occupied square) leaves
// the king of `color` attacked. The board must hold valid ids only.
bool move_leaves_king_checked(const State& state, Color color, const NormalMove& move);

// The legal normal moves of `color`.
MoveList get_possible_moves(const State& state, Color color);

// Sets the two check flags in place; nothing else changes.
void update_state(State& state);

}  // namespace tavlix::chess
