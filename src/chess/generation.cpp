/*
 * Answers move and check questions about a State. Most functions convert it to a Position, let
 * movegen fill a bitboard or a MoveBuffer, and widen the result to the public types. The ray
 * walkers and the two ownership tests instead read the board square by square through checked
 * indexing, and find_king scans it. Functions that take an attacked set rely on the caller to pass
 * the opponent's. Only update_state writes to the State it is given.
 */
#include "chess/generation.hpp"

#include "chess/movegen.hpp"
#include "common/checked.hpp"

namespace tavlix::chess {
namespace {

// A negative coordinate turns into a huge unsigned index, so the same bounds check catches it. The
// row is checked before the column.
std::int64_t id_at(const State& state, std::int64_t row, std::int64_t column) {
  return at(at(state.board, static_cast<std::size_t>(row)), static_cast<std::size_t>(column));
}

// A square of a move, checked as indexing the board's row, then the
// row's column, checks it.
int checked_square(const Square& square,
                   std::source_location where = std::source_location::current()) {
  // The row is tested first, so it is the one reported when both are off the board. As unsigned,
  // -1 is far above 7, and one comparison covers both ends.
  for (const std::int64_t coordinate : {square.row, square.column})
    if (static_cast<std::uint64_t>(coordinate) >= 8U)
      fail_index(8, static_cast<std::size_t>(coordinate), where);
  return static_cast<int>(square_index(square.row, square.column));
}

}  // namespace

MoveList move_list(const MoveBuffer& buffer) {
  // Sized at once and filled in place: no growth test per move.
  MoveList moves(buffer.size());
  NormalMove* out = moves.data();
  for (const Move move : buffer) *out++ = move.normal();
  return moves;
}

// The set is computed once, here; later changes to the board do not reach it.
AttackQuery::AttackQuery(const Board& board, Color attacker)
    : attacked_(attacked_squares(Position::of(board), attacker)) {}

bool is_piece_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = id_at(state, row, column);
  return id != 0 && color_of(id) == color;
}

bool is_king_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = id_at(state, row, column);
  return kind_of(id) == PieceType::King && color_of(id) == color;
}

// Row and column advance separately and on_board tests both, so a walk stops at the edge instead
// of wrapping into the next row. The start square is never examined: the walk does not care which
// piece, if any, stands there.
MoveList iterativesteps(const State& state, Color color, std::int64_t row, std::int64_t column,
                        std::int64_t row_step, std::int64_t column_step, bool attack) {
  MoveList moves;
  if (row_step == 0 && column_step == 0) return moves;  // a walk that never advances
  for (std::int64_t r = row + row_step, c = column + column_step; on_board(r, c);
       r += row_step, c += column_step) {
    const std::int64_t id = id_at(state, r, c);
    if (id == 0) {
      moves.push_back({{row, column}, {r, c}});
      continue;
    }
    // In attack mode a piece of either colour counts as reached, which is how defended pieces
    // enter the list. In both modes the ray ends at this piece.
    if (attack || is_piece_from_player(state, opponent(color), r, c))
      moves.push_back({{row, column}, {r, c}});
    break;
  }
  return moves;
}

MoveList rook_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                    bool attack) {
  MoveList moves;
  // Rays before FIRST_BISHOP_RAY are the rook's and the rest the bishop's, so the order of
  // RAY_STEPS decides the order of the moves.
  for (int ray = 0; ray < squares::FIRST_BISHOP_RAY; ++ray) {
    const squares::Step step = squares::RAY_STEPS[static_cast<std::size_t>(ray)];
    const MoveList walk = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), walk.begin(), walk.end());
  }
  return moves;
}

MoveList bishop_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                      bool attack) {
  MoveList moves;
  for (int ray = squares::FIRST_BISHOP_RAY; ray < 8; ++ray) {
    const squares::Step step = squares::RAY_STEPS[static_cast<std::size_t>(ray)];
    const MoveList walk = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), walk.begin(), walk.end());
  }
  return moves;
}

std::optional<Square> find_king(const Board& board, Color color) {
  const std::int64_t king = king_id(color);
  // The test comes before the decrement, so the unsigned row runs from 7 to 0 without wrapping.
  // With kings of the colour at (0, 4) and (7, 2), the answer is (7, 2).
  for (std::size_t row = 8; row-- > 0;)
    for (std::size_t column = 0; column < 8; ++column)
      if (board[row][column] == king)
        return Square{static_cast<std::int64_t>(row), static_cast<std::int64_t>(column)};
  return std::nullopt;
}

bool square_is_attacked(const Board& board, Color attacker, std::int64_t row, std::int64_t column) {
  // Off the board the answer is false before the board is converted, so invalid ids do not fault
  // in that case.
  if (!on_board(row, column)) return false;
  return square_attacked(Position::of(board), attacker,
                         static_cast<int>(square_index(row, column)));
}

AttackedSet get_squares_under_attack_by_player(const State& state, Color color) {
  return AttackedSet(attacked_squares(Position::of(state), color));
}

bool _king_is_checked(const State& state, Color color, const AttackedSet& attacked) {
  const std::optional<Square> king = find_king(state.board, color);
  // Without a king of this colour on the board the answer is false. The board itself is scanned;
  // the king-presence flags play no part.
  return king && attacked.contains(square_index(king->row, king->column));
}

bool move_leaves_king_checked(const State& state, Color color, const NormalMove& move) {
  Position position = Position::of(state);
  const int from = checked_square(move.from), to = checked_square(move.to);
  // Whatever stands on the from square (nothing, for an empty one) lands on
  // the to square; promotion cannot change an attack on the mover's king.
  const PieceType kind = position.kind_at(from);
  const Color owner = bits::has(position.colors[0], from) ? Color::White : Color::Black;
  position.clear(from);
  // The target must be emptied before put, which only adds bits: a captured piece would otherwise
  // stay in its kind and colour sets beside the mover.
  position.clear(to);
  if (kind != PieceType::Empty) position.put(to, kind, owner);
  return king_is_checked(position, color);
}

MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackedSet& attacked) {
  MoveBuffer moves;
  list_moves(Position::of(state), color, attack, attacked.bits(), moves);
  return move_list(moves);
}

MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackQuery& attacked) {
  MoveBuffer moves;
  list_moves(Position::of(state), color, attack, attacked.bits(), moves);
  return move_list(moves);
}

MoveList get_possible_moves(const State& state, Color color) {
  MoveBuffer moves;
  // No attacked set is passed in here, unlike in the overloads above.
  legal_moves(Position::of(state), color, moves);
  return move_list(moves);
}

void update_state(State& state) {
  // Both flags come from this one snapshot, so writing the first cannot affect the second.
  const Position position = Position::of(state);
  state.white_king_is_checked = king_is_checked(position, Color::White);
  state.black_king_is_checked = king_is_checked(position, Color::Black);
}

}  // namespace tavlix::chess
