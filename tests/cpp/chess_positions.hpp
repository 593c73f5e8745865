// Reproducible chess positions for the tests and the benchmark: positions
// reached by random play from the start, and odd boards of random pieces
// (several kings, no king, pawns on their last rows).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "chess/chess.hpp"

namespace tavlix::chess::testing {

inline Board start_board() {
  Board board{};
  board[0] = {-3, -5, -4, -2, -1, -4, -5, -3};
  board[1].fill(-6);
  board[6].fill(6);
  board[7] = {3, 5, 4, 2, 1, 4, 5, 3};
  return board;
}

inline State start_state() {
  return State::create(start_board(), "WHITE", true, true, true, true);
}

// A board drawn rank by rank from rank 8 (row 0), ranks parted by '/', a
// letter per piece (KQRBNP White, kqrbnp Black) and a digit per run of
// empty squares: the placement field of the usual position notation.
inline Board board_from_ranks(std::string_view ranks) {
  constexpr std::string_view LETTERS = "kqrbnp";
  Board board{};
  std::size_t row = 0, column = 0;
  for (const char c : ranks) {
    if (c == '/') {
      ++row;
      column = 0;
    } else if (c >= '1' && c <= '8') {
      column += static_cast<std::size_t>(c - '0');
    } else {
      const bool white = c >= 'A' && c <= 'Z';
      const std::size_t kind = LETTERS.find(static_cast<char>(white ? c - 'A' + 'a' : c));
      const auto id = static_cast<std::int64_t>(kind + 1);
      board.at(row).at(column++) = white ? id : -id;
    }
  }
  return board;
}

// Positions with many kinds of move: castlings on both sides, pins, checks,
// promotions, and odd boards the engine accepts. Each has its side to move
// in current_player.
struct NamedPosition {
  const char* name;
  const char* ranks;
  const char* to_move;
  std::array<bool, 4> rights;  // white king, white queen, black king, black queen side
};

// clang-format off
inline const std::vector<NamedPosition> PERFT_POSITIONS = {
    {"Start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "WHITE", {true, true, true, true}},
    {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R", "WHITE",
     {true, true, true, true}},
    {"RookEnding", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8", "WHITE", {false, false, false, false}},
    {"Promotions", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1", "WHITE",
     {false, false, true, true}},
    {"PromotionByCapture", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R", "WHITE",
     {true, true, false, false}},
    {"Middlegame", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1", "WHITE",
     {false, false, false, false}},
    {"KiwipeteBlackToMove", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R", "BLACK",
     {true, true, true, true}},
    {"PinsAndChecks", "4k3/8/8/1q2r2b/8/2N1P3/3BKN2/8", "WHITE", {false, false, false, false}},
    {"TwoWhiteKings", "4k3/pp4pp/8/8/8/8/1K4K1/R6R", "WHITE", {true, true, false, false}},
    {"NoBlackKing", "8/3p4/8/2r5/8/8/3PK3/8", "WHITE", {false, false, false, false}},
    {"NoKingAtAll", "8/1r1p4/8/2r5/8/8/3PQ3/7N", "BLACK", {true, true, true, true}},
    {"ThreeBlackKings", "k3k2k/pp6/8/8/8/8/6PP/R3K2R", "BLACK", {true, true, true, true}},
    {"PawnsOnLastRows", "P3k2p/8/8/8/8/8/8/p3K2P", "WHITE", {false, false, false, false}},
    {"KingsSideBySide", "8/8/8/3kK3/8/8/8/R6r", "BLACK", {false, false, false, false}},
};
// clang-format on

inline State named_state(const NamedPosition& position) {
  const auto& r = position.rights;
  return State::create(board_from_ranks(position.ranks), position.to_move, r[0], r[1], r[2], r[3]);
}

// Positions met while playing `games` random games of at most `plies` plies,
// each with the side to move in current_player. Castlings are played when
// drawn like any other move.
inline std::vector<State> random_play_positions(std::uint64_t seed, int games, int plies) {
  std::mt19937_64 random(seed);
  std::vector<State> positions;
  for (int game = 0; game < games; ++game) {
    State state = start_state();
    for (int ply = 0; ply < plies; ++ply) {
      positions.push_back(state);
      const Color mover = state.current_player;
      auto [moves, castles] = get_all_possible_moves(state, mover, false);
      const std::size_t count = moves.size() + castles.size();
      if (count == 0) break;
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
      const ChessMove move =
          pick < moves.size() ? ChessMove{moves[pick]} : ChessMove{castles[pick - moves.size()]};
      state = next_state(state, mover, move);
      update_state(state);
    }
  }
  return positions;
}

// Boards of random valid ids on random squares, with random rights and side
// to move; kings may be missing or repeated.
inline std::vector<State> odd_positions(std::uint64_t seed, int count) {
  std::mt19937_64 random(seed);
  std::vector<State> positions;
  for (int i = 0; i < count; ++i) {
    Board board{};
    const int density = std::uniform_int_distribution<int>(2, 40)(random);
    for (auto& row : board)
      for (auto& square : row)
        if (std::uniform_int_distribution<int>(0, 99)(random) < density)
          square = std::uniform_int_distribution<std::int64_t>(-6, 6)(random);
    const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    positions.push_back(
        State::create(board, coin() ? "WHITE" : "BLACK", coin(), coin(), coin(), coin()));
  }
  return positions;
}

}  // namespace tavlix::chess::testing
