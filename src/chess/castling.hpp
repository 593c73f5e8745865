// Castlings, offered apart from the normal moves: a colour may castle when it
// still holds the right for that side, its king and rook stand on their home
// squares, the squares between them are empty, and neither the king's square
// nor the two squares it crosses and lands on are attacked.
#pragma once

#include <utility>
#include <vector>

#include "chess/generation.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"

namespace tavlix::chess {

// At most two entries, queen side first.
using CastleList = std::vector<Castle>;

// `attacked` is the opponent's attacked set. Attack mode offers nothing, nor
// does a colour whose king was missing when the State was made.
CastleList _get_possible_castle_moves(const State& state, Color color, bool attack,
                                      const AttackedSet& attacked);
CastleList _get_possible_castle_moves(const State& state, Color color, bool attack,
                                      const AttackQuery& attacked);
CastleList get_possible_castle_moves(const State& state, Color color, bool attack);

// Everything `color` may play, or in attack mode everything it attacks (then
// king steps are not restricted and no castling is listed).
std::pair<MoveList, CastleList> get_all_possible_moves(const State& state, Color color,
                                                       bool attack);

// The same lists in the compact form, for callers that only write them out.
struct MovesAndCastles {
  MoveBuffer moves;
  CastleBuffer castles;
};
void list_all_moves(const State& state, Color color, bool attack, MovesAndCastles& out);

}  // namespace tavlix::chess
