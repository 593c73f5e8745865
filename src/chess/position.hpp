// The chess position: piece encoding, colour and kind lookups, and the State
// record that every operation of the engine reads and produces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

namespace tavlix::chess {

// Row 0 is rank 8, row 7 is rank 1; column 0 is file a. White pawns advance
// toward row 0.
using Board = std::array<std::array<std::int64_t, 8>, 8>;

enum class Color : std::uint8_t { White = 0, Black = 1 };
enum class PieceType : std::uint8_t { King = 0, Queen, Rook, Bishop, Knight, Pawn, Empty };

constexpr Color opponent(Color color) {
  return static_cast<Color>(static_cast<std::uint8_t>(color) ^ 1U);
}
constexpr std::string_view color_text(Color color) {
  return color == Color::White ? "WHITE" : "BLACK";
}

// A square as the move texts and the board use it. Rows and columns are
// signed so that a move read from text may point off the board; only the
// transition and the notation check them.
struct Square {
  std::int64_t row = 0;
  std::int64_t column = 0;
  friend bool operator==(const Square&, const Square&) = default;
};

// A normal move: a piece goes from one square to another.
struct NormalMove {
  Square from;
  Square to;
  friend bool operator==(const NormalMove&, const NormalMove&) = default;
};

constexpr std::int64_t square_index(std::int64_t row, std::int64_t column) {
  return row * 8 + column;
}
constexpr bool on_board(std::int64_t row, std::int64_t column) {
  return row >= 0 && row < 8 && column >= 0 && column < 8;
}

// The sign of an id gives the colour (positive White), its magnitude the kind.
constexpr std::int64_t king_id(Color color) {
  return color == Color::White ? 1 : -1;
}
constexpr std::int64_t queen_id(Color color) {
  return color == Color::White ? 2 : -2;
}
constexpr std::int64_t rook_id(Color color) {
  return color == Color::White ? 3 : -3;
}

struct PieceInfo {
  std::int64_t id;
  PieceType kind;
  Color color;
};

// clang-format off
inline constexpr std::array<PieceInfo, 13> PIECES = {{
    {-6, PieceType::Pawn,   Color::Black},
    {-5, PieceType::Knight, Color::Black},
    {-4, PieceType::Bishop, Color::Black},
    {-3, PieceType::Rook,   Color::Black},
    {-2, PieceType::Queen,  Color::Black},
    {-1, PieceType::King,   Color::Black},
    { 0, PieceType::Empty,  Color::White},
    { 1, PieceType::King,   Color::White},
    { 2, PieceType::Queen,  Color::White},
    { 3, PieceType::Rook,   Color::White},
    { 4, PieceType::Bishop, Color::White},
    { 5, PieceType::Knight, Color::White},
    { 6, PieceType::Pawn,   Color::White},
}};
// clang-format on

// A read-only map from piece id to one field of its PIECES row. Ids outside
// -6..6 are absent; `at` reports them as a missing value.
template <class T>
class IdMap {
 public:
  template <class Field>
  constexpr explicit IdMap(Field field) {
    for (const PieceInfo& piece : PIECES)
      entries_[static_cast<std::size_t>(piece.id + 6)] = field(piece);
  }

  constexpr std::optional<T> find(std::int64_t id) const {
    if (id < -6 || id > 6) return std::nullopt;
    return entries_[static_cast<std::size_t>(id + 6)];
  }
  T at(std::int64_t id, std::string_view map_name,
       std::source_location where = std::source_location::current()) const;

  // For ids already known to be in the map.
  constexpr T known(std::int64_t id) const { return entries_[static_cast<std::size_t>(id + 6)]; }

 private:
  std::array<T, 13> entries_{};
};

// Built at compile time from PIECES, so there is nothing to initialise at run
// time and nothing to guard between threads.
inline constexpr IdMap<Color> ID_TO_COLOR([](const PieceInfo& p) { return p.color; });
inline constexpr IdMap<PieceType> ID_TO_TYPE([](const PieceInfo& p) { return p.kind; });

// The colour and kind of an id, faulting with a missing value for ids outside
// -6..6.
Color color_of(std::int64_t id, std::source_location where = std::source_location::current());
PieceType kind_of(std::int64_t id, std::source_location where = std::source_location::current());

// Faults, like color_of, on the first id outside -6..6 in row-major order.
void check_piece_ids(const Board& board,
                     std::source_location where = std::source_location::current());

bool piece_is_on_board(const Board& board, std::int64_t id);

// "WHITE" and "BLACK", byte for byte. Any other text prints
// "Invalid Color. Must be 'WHITE' or 'BLACK'" and counts as White.
Color read_color(std::string_view text);

struct State {
  Board board{};
  Color current_player = Color::White;
  bool white_king_on_board = false;
  bool black_king_on_board = false;
  bool white_king_castle_is_possible = false;
  bool white_queen_castle_is_possible = false;
  bool black_king_castle_is_possible = false;
  bool black_queen_castle_is_possible = false;
  bool white_king_is_checked = false;
  bool black_king_is_checked = false;

  // The king-presence flags are fixed here and only copied afterwards; a
  // castle right holds only if its colour's king is on the board now.
  static State create(const Board& board, std::string_view current_player, bool white_king_castle,
                      bool white_queen_castle, bool black_king_castle, bool black_queen_castle);

  friend bool operator==(const State&, const State&) = default;

  // Consistent with ==: every square, the side to move and all eight flags.
  std::size_t hash() const noexcept;
};

struct StateHash {
  std::size_t operator()(const State& state) const noexcept { return state.hash(); }
};

}  // namespace tavlix::chess
