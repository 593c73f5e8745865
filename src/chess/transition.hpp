// Applying one move to a position. The transition trusts its input: it plays
// whatever it is given, legal or not; legality is the generator's business.
#pragma once

#include "chess/notation.hpp"
#include "chess/position.hpp"

namespace tavlix::chess {

// The position after `player` plays `move`, as a new State with the opponent
// to move. A castling writes its row whatever it held. A normal move faults
// with the index message for a square off the board and with
// "Bad move - piece is empty !!!" for an empty from square; a pawn reaching
// the last row of `player` becomes that player's queen; king and rook moves
// clear castle rights. Check and king-presence flags are copied unchanged.
State next_state(const State& state, Color player, const ChessMove& move);

}  // namespace tavlix::chess
