// A direct, literal rendering of the chess generator and its legality filter:
// every candidate move is played with next_state, the opponent's whole
// attacked set is regenerated on the result, and the king is looked up in it.
// Calls within are qualified so that argument-dependent lookup never
// picks the fast generator's functions of the same names. Slow on purpose; the tests and the
// benchmark hold the fast generator to it.
#pragma once

#include <cstdint>
#include <set>

#include "chess/chess.hpp"

namespace tavlix::chess::oracle {

using SquareSet = std::set<std::int64_t>;

// No bounds check is made: a negative row or column turns into a huge index in the cast, so
// callers test on_board or r1_on before asking.
inline std::int64_t piece_at(const State& state, std::int64_t row, std::int64_t column) {
  return state.board[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

// The zero test comes first so that an empty square belongs to neither colour.
inline bool is_piece_from_player(const State& state, Color color, std::int64_t row,
                                 std::int64_t column) {
  const std::int64_t id = piece_at(state, row, column);
  return id != 0 && color_of(id) == color;
}

inline bool is_king_from_player(const State& state, Color color, std::int64_t row,
                                std::int64_t column) {
  const std::int64_t id = piece_at(state, row, column);
  return kind_of(id) == PieceType::King && color_of(id) == color;
}

// Walks one ray from the piece's square until the board ends or a piece stops it. A white rook at
// (7, 0) stepping (-1, 0) with its own pawn at (6, 0) yields the move to (6, 0) in attack mode and
// nothing in playable mode.
inline MoveList iterativesteps(const State& state, Color color, std::int64_t row,
                               std::int64_t column, std::int64_t row_step, std::int64_t column_step,
                               bool attack) {
  MoveList moves;
  std::int64_t r = row + row_step;
  std::int64_t c = column + column_step;
  while (on_board(r, c)) {
    const bool empty = piece_at(state, r, c) == 0;
    if (attack) {
      moves.push_back({{row, column}, {r, c}});
      // The occupied square was already added, whatever its colour, so a piece defended by its own
      // side counts as covered and an enemy king may not take it.
      if (!empty) break;
    } else if (empty) {
      moves.push_back({{row, column}, {r, c}});
    } else if (oracle::is_piece_from_player(state, opponent(color), r, c)) {
      moves.push_back({{row, column}, {r, c}});
      break;
    } else {
      break;
    }
    r += row_step;
    c += column_step;
  }
  return moves;
}

inline void append(MoveList& moves, const MoveList& more) {
  moves.insert(moves.end(), more.begin(), more.end());
}

// Rays go up, down, left, right, the order of the first four RAY_STEPS of the mailbox generator;
// changing it changes the order of the move list.
inline MoveList rook_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                           bool attack) {
  MoveList moves;
  append(moves, oracle::iterativesteps(state, color, row, column, -1, 0, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, 1, 0, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, 0, -1, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, 0, 1, attack));
  return moves;
}

// Same order as the last four RAY_STEPS of the mailbox generator.
inline MoveList bishop_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                             bool attack) {
  MoveList moves;
  append(moves, oracle::iterativesteps(state, color, row, column, -1, -1, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, -1, 1, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, 1, -1, attack));
  append(moves, oracle::iterativesteps(state, color, row, column, 1, 1, attack));
  return moves;
}

// Declared ahead because the calls form a cycle: the generator's filter needs the attacked set,
// and the attacked set comes from the generator in attack mode. The cycle ends there, since attack
// mode returns before the filter.
inline SquareSet get_squares_under_attack_by_player(const State& state, Color color);
inline bool _king_is_checked(const State& state, Color color, const SquareSet& attacked);

// The move is played on a new State, so the caller's position stays as it was. The attacked set
// has to be built from the result, because the move may open or block lines.
inline bool move_leaves_king_checked(const State& state, Color color, const NormalMove& move) {
  const State result = next_state(state, color, move);
  return oracle::_king_is_checked(
      result, color, oracle::get_squares_under_attack_by_player(result, opponent(color)));
}

// Moves come out by piece in row-major order, then by step or ray. `attacked` is consulted for
// king steps only, and in both modes.
inline MoveList _get_possible_moves(const State& state, Color color, bool attack,
                                    const SquareSet& attacked) {
  static constexpr std::int64_t king_steps[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                                    {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  static constexpr std::int64_t knight_steps[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1},
                                                      {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
  MoveList moves;
  for (std::int64_t row = 0; row < 8; ++row) {
    for (std::int64_t column = 0; column < 8; ++column) {
      const std::int64_t id = piece_at(state, row, column);
      if (id == 0) continue;
      if (color_of(id) != color) continue;
      switch (kind_of(id)) {
        case PieceType::King:
          for (const auto& step : king_steps) {
            const std::int64_t r = row + step[0], c = column + step[1];
            if (!on_board(r, c)) continue;
            // This set was built with the king still in place, so it misses squares shadowed by
            // the king itself. With a rook at (7, 0) and the enemy king at (7, 4) on an otherwise
            // empty row, (7, 5) is not in it; the filter at the end rejects that step once the
            // king has moved.
            if (attacked.count(square_index(r, c)) != 0) continue;
            if (attack || !oracle::is_piece_from_player(state, color, r, c))
              moves.push_back({{row, column}, {r, c}});
          }
          break;
        case PieceType::Queen:
          append(moves, oracle::rook_moves(state, color, row, column, attack));
          append(moves, oracle::bishop_moves(state, color, row, column, attack));
          break;
        case PieceType::Rook:
          append(moves, oracle::rook_moves(state, color, row, column, attack));
          break;
        case PieceType::Bishop:
          append(moves, oracle::bishop_moves(state, color, row, column, attack));
          break;
        case PieceType::Knight:
          for (const auto& step : knight_steps) {
            const std::int64_t r = row + step[0], c = column + step[1];
            if (!on_board(r, c)) continue;
            if (attack || !oracle::is_piece_from_player(state, color, r, c))
              moves.push_back({{row, column}, {r, c}});
          }
          break;
        case PieceType::Pawn: {
          const std::int64_t d = color == Color::White ? -1 : 1;
          const std::int64_t r1 = row + d;
          const bool r1_on = r1 >= 0 && r1 <= 7;
          if (attack) {
            if (r1_on && column + 1 <= 7 &&
                !oracle::is_king_from_player(state, color, r1, column + 1))
              moves.push_back({{row, column}, {r1, column + 1}});
            if (r1_on && column >= 1 && !oracle::is_king_from_player(state, color, r1, column - 1))
              moves.push_back({{row, column}, {r1, column - 1}});
            break;
          }
          // r1_on must be tested first: a white pawn on row 0 gives r1 = -1, which piece_at cannot
          // take.
          if (r1_on && piece_at(state, r1, column) == 0)
            moves.push_back({{row, column}, {r1, column}});
          const std::int64_t r2 = row + 2 * d;
          const bool start = row == (color == Color::White ? 6 : 1);
          // The start row already keeps both squares on the board (White 6 to 5 and 4, Black 1 to
          // 2 and 3), so r1 needs no test of its own here. Both squares must be empty, as a pawn
          // cannot jump.
          if (start && r2 >= 0 && r2 <= 7 && piece_at(state, r2, column) == 0 &&
              piece_at(state, r1, column) == 0)
            moves.push_back({{row, column}, {r2, column}});
          // A diagonal step needs an opponent's piece on the target, so en passant is never
          // listed. The higher column comes first, as in attack mode.
          if (r1_on && column + 1 <= 7 &&
              oracle::is_piece_from_player(state, opponent(color), r1, column + 1))
            moves.push_back({{row, column}, {r1, column + 1}});
          if (r1_on && column >= 1 &&
              oracle::is_piece_from_player(state, opponent(color), r1, column - 1))
            moves.push_back({{row, column}, {r1, column - 1}});
          break;
        }
        case PieceType::Empty: break;
      }
    }
  }
  // Attack mode skips the legality filter: a pinned piece still covers its squares.
  if (attack) return moves;
  MoveList legal;
  for (const NormalMove& move : moves)
    if (!oracle::move_leaves_king_checked(state, color, move)) legal.push_back(move);
  return legal;
}

// The empty set passed in keeps every king step, so squares next to a king count as covered even
// when the other side attacks them. Squares reached by several pieces collapse into one entry.
inline SquareSet get_squares_under_attack_by_player(const State& state, Color color) {
  SquareSet attacked;
  for (const NormalMove& move : oracle::_get_possible_moves(state, color, true, SquareSet{}))
    attacked.insert(square_index(move.to.row, move.to.column));
  return attacked;
}

// Only one king is tested when a colour has several, and a colour with none is never in check.
inline bool _king_is_checked(const State& state, Color color, const SquareSet& attacked) {
  const std::int64_t king = color == Color::White ? 1 : -1;
  bool found = false;
  std::int64_t king_row = 0, king_column = 0;
  for (std::int64_t row = 0; row < 8; ++row) {
    for (std::int64_t column = 0; column < 8; ++column) {
      if (piece_at(state, row, column) == king) {
        found = true;
        king_row = row;
        king_column = column;
        // This leaves the column loop only, so a later row overwrites an earlier find. Kings at
        // (0, 5), (6, 1) and (6, 6) give (6, 1): the last row holding one, and its first column.
        break;
      }
    }
  }
  return found && attacked.count(square_index(king_row, king_column)) != 0;
}

inline MoveList get_possible_moves(const State& state, Color color) {
  return oracle::_get_possible_moves(
      state, color, false, oracle::get_squares_under_attack_by_player(state, opponent(color)));
}

// Both flags are refreshed whoever is to move, each king against the other colour's attacked set.
inline void update_state(State& state) {
  state.white_king_is_checked = oracle::_king_is_checked(
      state, Color::White, oracle::get_squares_under_attack_by_player(state, Color::Black));
  state.black_king_is_checked = oracle::_king_is_checked(
      state, Color::Black, oracle::get_squares_under_attack_by_player(state, Color::White));
}

}  // namespace tavlix::chess::oracle
