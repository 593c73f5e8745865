// Perft the way the State functions count it: every legal normal move and
// castling of the side to move, played with next_state, the last ply counted
// from the list's length. With the mailbox generator it is the reference
// for the bitboard perft on the compact form.
#pragma once

#include <cstdint>

#include "chess/chess.hpp"
#include "chess_mailbox.hpp"

namespace tavlix::chess::testing {

// `Generate` gives the (moves, castlings) of a State's side to move.
template <class Generate>
std::uint64_t state_perft(const State& state, int depth, const Generate& generate) {
  if (depth <= 0) return 1;
  const Color mover = state.current_player;
  const auto [moves, castles] = generate(state, mover);
  if (depth == 1) return moves.size() + castles.size();
  std::uint64_t nodes = 0;
  for (const NormalMove& move : moves)
    nodes += state_perft(next_state(state, mover, move), depth - 1, generate);
  for (const Castle castle : castles)
    nodes += state_perft(next_state(state, mover, castle), depth - 1, generate);
  return nodes;
}

inline std::uint64_t mailbox_perft(const State& state, int depth) {
  return state_perft(state, depth, [](const State& s, Color mover) {
    return mailbox::get_all_possible_moves(s, mover, false);
  });
}

}  // namespace tavlix::chess::testing
