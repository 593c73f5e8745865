// Move generation, check tests and castlings on the compact form.
//
// The lists come in the generator's order: the pieces in square order (row
// 0 first), and each piece's moves in the order of its direction table,
// every ray outward from the piece; a pawn's single step, double step, then
// its captures toward the higher and the lower column. Legality is decided
// once per position: the king the check test looks at, the pieces pinned to
// it and the squares that answer a check, so every move but a king's is a
// mask test. A king's step is tested on the board as it would be after the
// step; with several kings of a colour that includes finding the king the
// check test then looks at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chess/compact.hpp"
#include "chess/generation.hpp"

namespace tavlix::chess {

// No piece reaches more than 27 squares (a queen in the middle of an empty
// board), so no colour, even with 64 pieces, has more moves than this.
inline constexpr std::size_t MAX_MOVES = 64 * 27;

// A move list of fixed capacity that the generator fills in order; it is
// not initialised beyond its size. Moves are kept as 16-bit words (from in
// the low byte), so that filling the list through them cannot be taken by
// the compiler to change the position being read.
class MoveBuffer {
 public:
  class Iterator {
   public:
    explicit Iterator(const std::uint16_t* word) : word_(word) {}
    Move operator*() const { return unpack(*word_); }
    Iterator& operator++() {
      ++word_;
      return *this;
    }
    friend bool operator==(Iterator, Iterator) = default;

   private:
    const std::uint16_t* word_;
  };

  static constexpr std::size_t SLACK = 8;

  // Squares outside 0..63 wrap; only a word the generator does not keep
  // is ever packed from one.
  static constexpr std::uint16_t pack(int from, int to) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(from) & 0xFFU) |
                                      (static_cast<unsigned>(to) & 0xFFU) << 8);
  }
  static constexpr Move unpack(std::uint16_t word) {
    return Move{static_cast<std::uint8_t>(word & 0xFFU), static_cast<std::uint8_t>(word >> 8)};
  }

  void push_back(Move move) { words_[size_++] = pack(move.from, move.to); }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Move operator[](std::size_t index) const { return unpack(words_[index]); }
  Iterator begin() const { return Iterator(words_.data()); }
  Iterator end() const { return Iterator(words_.data() + size_); }

  // For the generator: the first free word, and the size once the words
  // up to `end` are written. The generator copies a ray's moves as a block
  // of eight words and may write up to SLACK words past the moves it keeps,
  // so the list holds that many words more than any list needs.
  std::uint16_t* free_space() { return words_.data() + size_; }
  void filled_to(const std::uint16_t* end) {
    size_ = static_cast<std::size_t>(end - words_.data());
  }

 private:
  std::array<std::uint16_t, MAX_MOVES + SLACK> words_;
  std::size_t size_ = 0;
};

// The moves as a State's callers take them.
MoveList move_list(const MoveBuffer& buffer);

// At most two castlings, queen side first.
struct CastleBuffer {
  std::array<Castle, 2> castles{};
  std::uint8_t size = 0;

  const Castle* begin() const { return castles.data(); }
  const Castle* end() const { return castles.data() + size; }
};

// The king the check test looks at: in the last row holding a king of the
// colour, the first column holding one; -1 when the colour has none.
int king_square(const Position& position, Color color);

// Every square that `attacker` attacks or defends, in attack mode's sense.
Bitboard attacked_squares(const Position& position, Color attacker);
// Whether `square` is in that set.
bool square_attacked(const Position& position, Color attacker, int square);
// Whether the king the check test looks at stands on an attacked square.
bool king_is_checked(const Position& position, Color color);

// The generator. Playable mode lists the legal normal moves, leaving out
// king steps onto `king_avoid` too; attack mode lists every piece's attacked
// and defended squares, king steps onto `king_avoid` left out.
void list_moves(const Position& position, Color color, bool attack, Bitboard king_avoid,
                MoveBuffer& out);
// The legal normal moves of `color` (no castlings).
void legal_moves(const Position& position, Color color, MoveBuffer& out);
// How many moves legal_moves lists, without listing them.
std::size_t count_legal_moves(const Position& position, Color color);

// The castlings `color` may play, queen side first.
CastleBuffer legal_castles(const Position& position, Color color);

// The legal play of the side to move, piece by piece, for a side with one
// king and at most 16 pieces (every position a game from the initial one
// reaches): the square of each piece that has a legal normal move, and of
// the king whatever it has, ascending, with the targets of its legal
// normal moves as one set and their number, the castlings, the normal moves
// in all, and whether its king is checked. The same moves as legal_moves
// and legal_castles, the same count as count_legal_moves and the same check
// as king_is_checked, found in one pass over the position.
struct PiecePlay {
  static constexpr std::size_t MAX_PIECES = 16;
  std::array<Bitboard, MAX_PIECES> targets{};
  std::array<std::uint8_t, MAX_PIECES> squares{};
  std::array<std::uint8_t, MAX_PIECES> counts{};
  std::uint8_t pieces = 0;
  bool checked = false;
  std::uint16_t normal_moves = 0;
  CastleBuffer castles;
};
// False, leaving `out` unspecified, for a side with no king, several kings
// or more than 16 pieces.
bool piece_play(const Position& position, PiecePlay& out);

// The number of move sequences of `depth` plies from the position, the side
// to move moving first: every legal normal move and castling, the sides
// taking turns. The last ply is counted without being played.
std::uint64_t perft(const Position& position, int depth);

}  // namespace tavlix::chess
