/*
 * Plays one move on a copy of the given state and hands the turn to the opponent of the player
 * passed in. A castling overwrites a fixed stretch of one row from a table, while a normal move
 * goes through bounds-checked square references before promotion and castle rights are settled.
 * Since the copy alone is written, a fault halfway leaves the caller's state as it was.
 */
#include "chess/transition.hpp"

#include "common/checked.hpp"

namespace tavlix::chess {
namespace {

// The ids run rightwards from first_column, and entries past count are padding. KingSideWhite
// writes 0, 3, 1, 0 to columns 4 to 7, so the rook lands on column 5 and the king on column 6.
struct CastleWrite {
  std::size_t row;
  std::size_t first_column;
  std::array<std::int64_t, 5> ids;
  std::size_t count;
};

// clang-format off
constexpr std::array<CastleWrite, 4> CASTLE_WRITES = {{
    {7, 4, {0, 3, 1, 0, 0},     4},  // KingSideWhite:  e1..h1
    {7, 0, {0, 0, 1, 3, 0},     5},  // QueenSideWhite: a1..e1
    {0, 4, {0, -3, -1, 0, 0},   4},  // KingSideBlack:  e8..h8
    {0, 0, {0, 0, -1, -3, 0},   5},  // QueenSideBlack: a8..e8
}};
// clang-format on

void play_castle(State& state, Castle castle) {
  const CastleWrite& write = CASTLE_WRITES[static_cast<std::size_t>(castle)];
  // Stopping at count matters: a fifth write from column 4 would run off the row.
  for (std::size_t i = 0; i < write.count; ++i)
    state.board[write.row][write.first_column + i] = write.ids[i];
  if (castle_color(castle) == Color::White) {
    state.white_king_castle_is_possible = false;
    state.white_queen_castle_is_possible = false;
  } else {
    state.black_king_castle_is_possible = false;
    state.black_queen_castle_is_possible = false;
  }
}

// A negative coordinate would turn into a huge index in the cast, so the one upper-bound check
// catches it too.
std::int64_t& square(Board& board, Square where) {
  auto& row = at(board, static_cast<std::size_t>(where.row));
  return at(row, static_cast<std::size_t>(where.column));
}

void play_normal(State& state, Color player, const NormalMove& move) {
  std::int64_t& from = square(state.board, move.from);
  const std::int64_t piece = from;
  if (piece == 0) fail("Bad move - piece is empty !!!");
  // Emptying the from square before filling the other keeps the piece on the board when both
  // squares are the same.
  from = 0;
  std::int64_t& to = square(state.board, move.to);
  to = piece;

  const std::int64_t last_row = player == Color::White ? 0 : 7;
  if (kind_of(piece) == PieceType::Pawn && move.to.row == last_row) to = queen_id(player);

  bool& king_side = player == Color::White ? state.white_king_castle_is_possible
                                           : state.black_king_castle_is_possible;
  bool& queen_side = player == Color::White ? state.white_queen_castle_is_possible
                                            : state.black_queen_castle_is_possible;
  if (piece == king_id(player)) {
    king_side = false;
    queen_side = false;
  } else if (piece == rook_id(player)) {
    // Any rook of the player leaving column 7 or 0 counts, whatever its row;
    // a rook captured on its corner clears nothing.
    if (move.from.column == 7) king_side = false;
    if (move.from.column == 0) queen_side = false;
  }
}

}  // namespace

State next_state(const State& state, Color player, const ChessMove& move) {
  State next = state;
  if (const Castle* castle = std::get_if<Castle>(&move))
    play_castle(next, *castle);
  else
    play_normal(next, player, std::get<NormalMove>(move));
  next.current_player = opponent(player);
  return next;
}

}  // namespace tavlix::chess
