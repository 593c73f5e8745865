// Whether a game has ended in a position, and why. The engine keeps no
// history, so the caller passes the earlier positions along with the current
// one and names the colour to move.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "chess/position.hpp"

namespace tavlix::chess {

enum class GameOverCode : std::uint8_t {
  Ongoing = 0,
  Checkmate = 1,
  Stalemate = 2,
  Repetition = 3,
  InsufficientMaterial = 4,
};

// Counts the positions of a history as it is read, one hash-map insertion
// per entry; memory grows with the distinct positions only.
class RepetitionCounter {
 public:
  void add(const State& state);
  // Whether some position has occurred a third time.
  bool threefold() const { return threefold_; }

 private:
  std::unordered_map<State, int, StateHash> counts_;
  bool threefold_ = false;
};

// The first verdict that applies, in the order of the codes: checkmate and
// stalemate (castlings do not count as moves), a position occurring a third
// time in `history` (the current state is not counted unless the caller put
// it there), then insufficient material judged on the current board by piece
// counts alone. There is no move counter and so no draw by move count.
GameOverCode is_game_over(std::span<const State> history, const State& state, Color color);
GameOverCode is_game_over(const RepetitionCounter& history, const State& state, Color color);

struct Position;

// The same verdict on the compact form, from what a caller that has just
// generated the moves already knows: whether the side asked about has a
// legal normal move, whether its king is checked (read only when it has
// none), and whether some position has occurred a third time.
GameOverCode verdict_of(const Position& position, bool has_normal_move, bool checked,
                        bool threefold);

}  // namespace tavlix::chess
