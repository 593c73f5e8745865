// The games a vector environment can batch: every adapter of games.hpp.
// A game missing here is refused by tavlix_rl.VectorEnv with TypeError
// (and the vector tests, which try every game, fail).
#pragma once

#include <tuple>

#include "rl/games.hpp"

namespace tavlix::rl {

using VectorGames = std::tuple<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv>;

}  // namespace tavlix::rl
