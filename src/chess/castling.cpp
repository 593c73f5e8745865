/*
 * Works out which castlings a colour may play and lists them next to its normal moves. The
 * overloads that take an attacked set test the State directly against a table of rules: first the
 * flags, then the home row, then the caller's set, which has to be the opponent's for the same
 * board. The other functions convert the State to a Position and leave the decision to movegen. On
 * either path attack mode yields no castling.
 */
#include "chess/castling.hpp"

#include <array>

#include "chess/movegen.hpp"

namespace tavlix::chess {
namespace {

// Only the first empty_count entries of empty_columns are read, so the closing 0 in the king-side
// rules is filler and column 0 is not tested there. Safe squares are row * 8 + column: 60 is row
// 7, column 4.
struct CastleRule {
  Castle castle;
  std::size_t row;
  std::size_t rook_column;
  std::array<std::size_t, 3> empty_columns;
  std::size_t empty_count;
  // The king's square, the square it crosses and the one it lands on. On the
  // queen side the square next to the rook must be empty but may be attacked.
  std::array<std::int64_t, 3> safe_squares;
};

// clang-format off
constexpr std::array<CastleRule, 4> CASTLE_RULES = {{
    {Castle::QueenSideWhite, 7, 0, {1, 2, 3}, 3, {60, 59, 58}},
    {Castle::KingSideWhite,  7, 7, {6, 5, 0}, 2, {60, 61, 62}},
    {Castle::QueenSideBlack, 0, 0, {1, 2, 3}, 3, {4, 3, 2}},
    {Castle::KingSideBlack,  0, 7, {6, 5, 0}, 2, {4, 5, 6}},
}};
// clang-format on

template <class Attacked>
bool castle_allowed(const State& state, const CastleRule& rule, Color color,
                    const Attacked& attacked) {
  const auto& row = state.board[rule.row];
  if (row[rule.rook_column] != rook_id(color) || row[4] != king_id(color)) return false;
  for (std::size_t i = 0; i < rule.empty_count; ++i)
    if (row[rule.empty_columns[i]] != 0) return false;
  for (std::int64_t index : rule.safe_squares)
    if (attacked.contains(index)) return false;
  return true;
}

template <class Attacked>
CastleList castles_of(const State& state, Color color, bool attack, const Attacked& attacked) {
  CastleList castles;
  if (attack) return castles;
  const bool white = color == Color::White;
  if (!(white ? state.white_king_on_board : state.black_king_on_board)) return castles;
  const bool queen_right =
      white ? state.white_queen_castle_is_possible : state.black_queen_castle_is_possible;
  const bool king_right =
      white ? state.white_king_castle_is_possible : state.black_king_castle_is_possible;
  // White's rules sit at 0 and 1 and Black's at 2 and 3, queen side first in each pair. Reordering
  // CASTLE_RULES would test a right against the wrong rule.
  const std::size_t first = white ? 0 : 2;
  if (queen_right && castle_allowed(state, CASTLE_RULES[first], color, attacked))
    castles.push_back(CASTLE_RULES[first].castle);
  if (king_right && castle_allowed(state, CASTLE_RULES[first + 1], color, attacked))
    castles.push_back(CASTLE_RULES[first + 1].castle);
  return castles;
}

}  // namespace

CastleList _get_possible_castle_moves(const State& state, Color color, bool attack,
                                      const AttackedSet& attacked) {
  return castles_of(state, color, attack, attacked);
}

CastleList _get_possible_castle_moves(const State& state, Color color, bool attack,
                                      const AttackQuery& attacked) {
  return castles_of(state, color, attack, attacked);
}

CastleList get_possible_castle_moves(const State& state, Color color, bool attack) {
  // Attack mode returns before the conversion, so here an id outside -6..6 does not fault.
  if (attack) return {};
  const CastleBuffer castles = legal_castles(Position::of(state), color);
  return CastleList(castles.begin(), castles.end());
}

void list_all_moves(const State& state, Color color, bool attack, MovesAndCastles& out) {
  const Position position = Position::of(state);
  out.moves.clear();
  // The caller may reuse `out`, so castlings left from an earlier call must go even when attack
  // mode returns early.
  out.castles = CastleBuffer{};
  if (attack) {
    // The 0 is an empty attacked set, so no king step is dropped.
    list_moves(position, color, true, 0, out.moves);
    return;
  }
  legal_moves(position, color, out.moves);
  out.castles = legal_castles(position, color);
}

std::pair<MoveList, CastleList> get_all_possible_moves(const State& state, Color color,
                                                       bool attack) {
  MovesAndCastles listed;
  list_all_moves(state, color, attack, listed);
  return {move_list(listed.moves), CastleList(listed.castles.begin(), listed.castles.end())};
}

}  // namespace tavlix::chess
