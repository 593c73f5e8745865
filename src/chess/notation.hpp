// Moves in their native form and as the texts Python callers see: four
// characters such as e2e4 for a normal move, and four fixed castling names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "chess/position.hpp"

namespace tavlix::chess {

enum class Castle : std::uint8_t {
  KingSideWhite = 0,
  QueenSideWhite = 1,
  KingSideBlack = 2,
  QueenSideBlack = 3,
};

inline constexpr std::array<std::string_view, 4> CASTLE_NAMES = {
    "CASTLE_KING_SIDE_WHITE", "CASTLE_QUEEN_SIDE_WHITE", "CASTLE_KING_SIDE_BLACK",
    "CASTLE_QUEEN_SIDE_BLACK"};

constexpr std::string_view castle_name(Castle castle) {
  return CASTLE_NAMES[static_cast<std::size_t>(castle)];
}
constexpr Color castle_color(Castle castle) {
  return castle == Castle::KingSideWhite || castle == Castle::QueenSideWhite ? Color::White
                                                                             : Color::Black;
}

using ChessMove = std::variant<NormalMove, Castle>;

// File letter and rank digit of both squares, e.g. (6, 4) to (4, 4) is e2e4.
// Faults with the index message when a column lies outside 0..7.
std::string convert_move_to_string(Square from, Square to);

// A castling name, byte for byte, or a normal move read from the first four
// bytes (later bytes are ignored). Ranks 0 and 9 are accepted here and point
// off the board; the transition rejects them.
ChessMove convert_move_to_type(std::string_view text);

}  // namespace tavlix::chess
