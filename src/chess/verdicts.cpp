#include "chess/verdicts.hpp"

#include <unordered_map>

#include "chess/movegen.hpp"

namespace tavlix::chess {
namespace {

// Whether a set holds at most three squares, without counting them.
constexpr bool at_most_three(Bitboard set) {
  set &= set - 1;
  set &= set - 1;
  set &= set - 1;
  return set == 0;
}

// Counts by magnitude of id, so White and Black pieces of a kind count
// together; the colours and the kings are not examined.
bool insufficient_material(const Position& position) {
  // Every case below has at most three pieces besides bishops: with more,
  // nothing needs counting.
  const Bitboard bishops = position.kinds[static_cast<std::size_t>(PieceType::Bishop)];
  if (!at_most_three(position.occupied() & ~bishops)) return false;
  // The squares whose row + column is odd.
  constexpr Bitboard ODD_SQUARES = 0x55AA55AA55AA55AAULL;
  const int pieces = bits::count(position.occupied());
  const int bishop_count = bits::count(bishops);
  const int knights = bits::count(position.kinds[static_cast<std::size_t>(PieceType::Knight)]);
  if (pieces == 2) return true;
  if (pieces == 3 && (bishop_count == 1 || knights == 1)) return true;
  const bool one_square_color = (bishops & ODD_SQUARES) == 0 || (bishops & ~ODD_SQUARES) == 0;
  return bishop_count >= 1 && pieces - bishop_count == 2 && one_square_color;
}

}  // namespace

void RepetitionCounter::add(const State& state) {
  if (threefold_) return;  // the answer is known; the rest need not be kept
  if (++counts_[state] == 3) threefold_ = true;
}

GameOverCode is_game_over(std::span<const State> history, const State& state, Color color) {
  RepetitionCounter counter;
  for (const State& earlier : history) counter.add(earlier);
  return is_game_over(counter, state, color);
}

GameOverCode is_game_over(const RepetitionCounter& history, const State& state, Color color) {
  // The conversion faults on an id outside -6..6, as the check test would.
  const Position position = Position::of(state);
  const bool has_normal_move = count_legal_moves(position, color) != 0;
  return verdict_of(position, has_normal_move, !has_normal_move && king_is_checked(position, color),
                    history.threefold());
}

GameOverCode verdict_of(const Position& position, bool has_normal_move, bool checked,
                        bool threefold) {
  if (!has_normal_move) return checked ? GameOverCode::Checkmate : GameOverCode::Stalemate;
  if (threefold) return GameOverCode::Repetition;
  if (insufficient_material(position)) return GameOverCode::InsufficientMaterial;
  return GameOverCode::Ongoing;
}

}  // namespace tavlix::chess
