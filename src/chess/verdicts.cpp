#include "chess/verdicts.hpp"

#include <unordered_map>

#include "chess/movegen.hpp"

namespace tavlix::chess {

// Counts by magnitude of id, so White and Black pieces of a kind count
// together; the colours and the kings are not examined.
bool insufficient_material(const Position& position) {
  // The squares whose row + column is odd.
  constexpr Bitboard ODD_SQUARES = 0x55AA55AA55AA55AAULL;
  const int pieces = bits::count(position.occupied());
  const Bitboard bishops = position.kinds[static_cast<std::size_t>(PieceType::Bishop)];
  const int bishop_count = bits::count(bishops);
  const int knights = bits::count(position.kinds[static_cast<std::size_t>(PieceType::Knight)]);
  if (pieces == 2) return true;
  if (pieces == 3 && (bishop_count == 1 || knights == 1)) return true;
  const bool one_square_color = (bishops & ODD_SQUARES) == 0 || (bishops & ~ODD_SQUARES) == 0;
  return bishop_count >= 1 && pieces - bishop_count == 2 && one_square_color;
}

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
  if (count_legal_moves(position, color) == 0)
    return king_is_checked(position, color) ? GameOverCode::Checkmate : GameOverCode::Stalemate;
  if (history.threefold()) return GameOverCode::Repetition;
  if (insufficient_material(position)) return GameOverCode::InsufficientMaterial;
  return GameOverCode::Ongoing;
}

}  // namespace tavlix::chess
