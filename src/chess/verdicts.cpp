#include "chess/verdicts.hpp"

#include <array>
#include <unordered_map>

#include "chess/generation.hpp"

namespace tavlix::chess {
namespace {

// Counts by magnitude of id, so White and Black pieces of a kind count
// together; the colours and the kings are not examined.
bool insufficient_material(const Board& board) {
  int pieces = 0;
  std::array<int, 7> by_kind{};
  std::array<int, 2> bishops_on_square_color{};
  for (std::size_t row = 0; row < 8; ++row) {
    for (std::size_t column = 0; column < 8; ++column) {
      const std::int64_t id = board[row][column];
      if (id == 0) continue;
      const std::int64_t magnitude = id < 0 ? -id : id;
      ++pieces;
      ++by_kind[static_cast<std::size_t>(magnitude)];
      if (magnitude == 4) ++bishops_on_square_color[(row + column) % 2];
    }
  }
  const int bishops = by_kind[4];
  const int knights = by_kind[5];
  if (pieces == 2) return true;
  if (pieces == 3 && (bishops == 1 || knights == 1)) return true;
  const bool one_square_color = bishops_on_square_color[0] == 0 || bishops_on_square_color[1] == 0;
  return bishops >= 1 && pieces - bishops == 2 && one_square_color;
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
  const bool checked =
      _king_is_checked(state, color, get_squares_under_attack_by_player(state, opponent(color)));
  if (get_possible_moves(state, color).empty())
    return checked ? GameOverCode::Checkmate : GameOverCode::Stalemate;
  if (history.threefold()) return GameOverCode::Repetition;
  if (insufficient_material(state.board)) return GameOverCode::InsufficientMaterial;
  return GameOverCode::Ongoing;
}

}  // namespace tavlix::chess
