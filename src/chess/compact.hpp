// The compact form of a position: one set of squares per piece kind and one
// per colour (a piece of a kind and colour stands where the two meet), the
// side to move and the eight flags of a State, 72 bytes in all against the
// State's 520. The generator, the check tests and perft work on it; a State
// converts to it once per call, and back where a caller wants a State.
//
// Only the 13 valid ids fit in it, so the conversion from a State faults on
// any other id, in row-major order, exactly as the colour lookup does.
#pragma once

#include <array>
#include <cstdint>
#include <source_location>

#include "chess/bitboard.hpp"
#include "chess/notation.hpp"
#include "chess/position.hpp"

namespace tavlix::chess {

using bits::Bitboard;

// A normal move between two square indices (row * 8 + column) of the board.
struct Move {
  std::uint8_t from;
  std::uint8_t to;
  friend bool operator==(Move, Move) = default;

  NormalMove normal() const { return {{from / 8, from % 8}, {to / 8, to % 8}}; }
};

struct Position {
  std::array<Bitboard, 6> kinds{};   // indexed by PieceType, King to Pawn
  std::array<Bitboard, 2> colors{};  // indexed by Color
  Color current_player = Color::White;
  std::uint8_t kings_at_creation = 0;  // the king-presence flags, one bit per Color
  std::uint8_t rights = 0;             // the castle flags, one bit per Castle value
  std::uint8_t checked = 0;            // the check flags, one bit per Color

  static Position of(const State& state,
                     std::source_location where = std::source_location::current());
  // A board alone, with every flag false and White to move.
  static Position of(const Board& board,
                     std::source_location where = std::source_location::current());
  State state() const;

  Bitboard occupied() const { return colors[0] | colors[1]; }
  Bitboard pieces(PieceType kind, Color color) const {
    return kinds[static_cast<std::size_t>(kind)] & colors[static_cast<std::size_t>(color)];
  }
  // The kind on an occupied square; Empty for an empty one.
  PieceType kind_at(int square) const;
  // The id on a square, as a Board holds it.
  std::int64_t id_at(int square) const;

  bool has_right(Castle castle) const { return ((rights >> static_cast<int>(castle)) & 1U) != 0; }
  bool king_was_on_board(Color color) const {
    return ((kings_at_creation >> static_cast<int>(color)) & 1U) != 0;
  }

  // Empties a square, whatever stood there.
  void clear(int square);
  void put(int square, PieceType kind, Color color);

  friend bool operator==(const Position&, const Position&) = default;
};

// The transition on the compact form, with the same rules as next_state on
// a State: the opponent of `player` moves next; a castling writes its row
// whatever it held; a normal move faults with "Bad move - piece is empty !!!"
// for an empty from square, turns a pawn reaching the last row of `player`
// into that player's queen and clears the rights its king or rook gives up.
Position next_state(const Position& position, Color player, Move move);
// The same normal move played on `position` itself, with the same fault
// (before anything changes) for an empty from square.
void play_in_place(Position& position, Color player, Move move);
Position next_state(const Position& position, Color player, Castle castle);
// Squares off the board fault with the index message, as on a State.
Position next_state(const Position& position, Color player, const ChessMove& move);

}  // namespace tavlix::chess
