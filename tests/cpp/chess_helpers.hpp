// Shared pieces of the chess tests: fault capture, boards drawn as lists of
// placed pieces, move texts, and the comparison with the literal oracle.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "chess/chess.hpp"
#include "chess_mailbox.hpp"
#include "chess_oracle.hpp"
#include "chess_positions.hpp"
#include "common/fault.hpp"
#include "fault_message.hpp"

namespace tavlix::chess::testing {

using tavlix::test_support::fault_message;

inline const std::vector<State> NO_HISTORY;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Board from a picture: rows 0 (rank 8) to 7, one entry per piece placed.
struct Placed {
  std::int64_t row;
  std::int64_t column;
  std::int64_t id;
};
// Squares not listed stay 0, which means empty, and a later entry for the same square replaces an
// earlier one. Row and column must lie in 0 to 7; nothing here checks them.
inline Board board_of(std::initializer_list<Placed> pieces) {
  Board board{};
  for (const Placed& p : pieces)
    board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
  return board;
}
// White is always the side to move, and the single `rights` value fills all four flags alike.
inline State state_of(std::initializer_list<Placed> pieces, bool rights = false) {
  return State::create(board_of(pieces), "WHITE", rights, rights, rights, rights);
}

// Keeps the order of the list, so comparing two results also compares the order in which the moves
// were generated.
inline std::vector<std::string> texts(const MoveList& moves) {
  std::vector<std::string> out;
  for (const NormalMove& move : moves) out.push_back(convert_move_to_string(move.from, move.to));
  return out;
}
inline std::vector<std::string> names(const CastleList& castles) {
  std::vector<std::string> out;
  for (Castle castle : castles) out.emplace_back(castle_name(castle));
  return out;
}
inline bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Both colours are compared whoever is to move. A failed ASSERT leaves only this function, so a
// caller's loop goes on to its next state.
inline void expect_same_as_oracle(const State& state) {
  for (Color color : {Color::White, Color::Black}) {
    const MoveList fast = get_possible_moves(state, color);
    const MoveList slow = oracle::get_possible_moves(state, color);
    ASSERT_EQ(texts(fast), texts(slow));
    const MoveList fast_attack = get_all_possible_moves(state, color, true).first;
    const MoveList slow_attack = oracle::_get_possible_moves(state, color, true, {});
    ASSERT_EQ(texts(fast_attack), texts(slow_attack));
    const oracle::SquareSet slow_set = oracle::get_squares_under_attack_by_player(state, color);
    const AttackedSet fast_set = get_squares_under_attack_by_player(state, color);
    // Asking about all 64 indices catches squares missing from the fast set as well as extra ones.
    for (std::int64_t index = 0; index < 64; ++index)
      ASSERT_EQ(fast_set.contains(index), slow_set.count(index) != 0) << index;
  }
  // update_state works in place, so each version gets its own copy of the const input.
  State fast_flags = state, slow_flags = state;
  update_state(fast_flags);
  oracle::update_state(slow_flags);
  ASSERT_EQ(fast_flags, slow_flags);
}

// Plays f2f3, e7e5, g2g4 and d8h4 from the start board, leaving White mated.
inline std::vector<Placed> fools_mate() {
  std::vector<Placed> pieces;
  const Board board = start_board();
  for (std::int64_t r = 0; r < 8; ++r)
    for (std::int64_t col = 0; col < 8; ++col)
      if (board[r][col] != 0) pieces.push_back({r, col, board[r][col]});
  // Only rewrites coordinates: legality is not checked and a piece on the target would stay
  // listed, so it suits moves without captures.
  const auto move = [&](Square from, Square to) {
    for (Placed& p : pieces)
      if (p.row == from.row && p.column == from.column) {
        p.row = to.row;
        p.column = to.column;
      }
  };
  // Row 6 is rank 2 and column 5 is the f file, so {6, 5} to {5, 5} is f2f3.
  move({6, 5}, {5, 5});
  move({1, 4}, {3, 4});
  move({6, 6}, {4, 6});
  move({0, 3}, {4, 7});
  return pieces;
}

}  // namespace tavlix::chess::testing
