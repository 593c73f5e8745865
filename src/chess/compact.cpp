#include "chess/compact.hpp"

#include <bit>

#include "common/checked.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlix::chess {
namespace {

using bits::bit;
using bits::has;

constexpr std::uint8_t flag(bool value, int position) {
  return static_cast<std::uint8_t>(value ? 1U << position : 0U);
}
constexpr bool flag_at(std::uint8_t flags, int position) {
  return ((flags >> position) & 1U) != 0;
}

constexpr std::size_t index(PieceType kind) {
  return static_cast<std::size_t>(kind);
}
constexpr std::size_t index(Color color) {
  return static_cast<std::size_t>(color);
}

#if defined(__SSE2__)
// The ids become slots id + 6, sixteen squares at a time: two ids to a
// register, added to and cut to their low four bits, then packed to bytes.
// An id off the 13 valid ones shows in the bits cut away or as a slot of 13
// to 15; then the board is read again, in row-major order, for the first such
// id to fault on. Each set is then found by comparing sixteen slots at once
// with its slot and gathering the byte mask of the matches into bits.
Position sets_of(const Board& board, std::source_location where) {
  const __m128i six = _mm_set1_epi64x(6), low_bits = _mm_set1_epi64x(15);
  const __m128i last_slot = _mm_set1_epi8(12);
  __m128i cut = _mm_setzero_si128(), over = _mm_setzero_si128();
  __m128i quarters[4];
  const auto* ids = reinterpret_cast<const unsigned char*>(&board);
  for (std::size_t quarter = 0; quarter < 4; ++quarter) {
    __m128i pairs[8];
    for (std::size_t pair = 0; pair < 8; ++pair) {
      const __m128i id = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(ids + 16 * (8 * quarter + pair)));
      const __m128i slot = _mm_add_epi64(id, six);
      cut = _mm_or_si128(cut, _mm_andnot_si128(low_bits, slot));
      pairs[pair] = _mm_and_si128(slot, low_bits);
    }
    const __m128i low = _mm_packs_epi32(_mm_packs_epi32(pairs[0], pairs[1]),
                                        _mm_packs_epi32(pairs[2], pairs[3]));
    const __m128i high = _mm_packs_epi32(_mm_packs_epi32(pairs[4], pairs[5]),
                                         _mm_packs_epi32(pairs[6], pairs[7]));
    quarters[quarter] = _mm_packus_epi16(low, high);
    over = _mm_or_si128(over, _mm_cmpgt_epi8(quarters[quarter], last_slot));
  }
  const bool all_cut_zero = _mm_movemask_epi8(_mm_cmpeq_epi8(cut, _mm_setzero_si128())) == 0xFFFF;
  if (!all_cut_zero || _mm_movemask_epi8(over) != 0) {
    for (const auto& row : board)
      for (const std::int64_t id : row)
        if (static_cast<std::uint64_t>(id) + 6U > 12U) color_of(id, where);  // faults
  }
  const auto squares_holding = [&](int slot) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(slot));
    Bitboard set = 0;
    for (std::size_t i = 0; i < 4; ++i)
      set |= static_cast<Bitboard>(static_cast<std::uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(quarters[i], wanted))))
             << (16 * i);
    return set;
  };
  Position position;
  for (int kind = 0; kind < 6; ++kind) {
    const Bitboard white = squares_holding(6 + kind + 1), black = squares_holding(6 - kind - 1);
    position.kinds[static_cast<std::size_t>(kind)] = white | black;
    position.colors[index(Color::White)] |= white;
    position.colors[index(Color::Black)] |= black;
  }
  return position;
}
#else
// The sets of the board, one per id from -6 to 6 (id 0 collects the empty
// squares and is dropped). Four sets of them, by column modulo 4, so that a
// run of equal ids (empty squares, a row of pawns) does not make each square
// wait for the one before it.
Position sets_of(const Board& board, std::source_location where) {
  std::array<std::array<Bitboard, 13>, 4> by_id{};
  for (std::size_t row = 0; row < 8; ++row) {
    for (std::size_t column = 0; column < 8; ++column) {
      const std::int64_t id = board[row][column];
      // Unsigned, so that no id overflows; only -6..6 land in 0..12.
      const std::uint64_t slot = static_cast<std::uint64_t>(id) + 6U;
      if (slot > 12U) color_of(id, where);  // faults: the id is in no lookup
      by_id[column % 4][slot] |= bit(static_cast<int>(row * 8 + column));
    }
  }
  Position position;
  for (std::size_t kind = 0; kind < 6; ++kind) {
    Bitboard white = 0, black = 0;
    for (const auto& sets : by_id) {
      white |= sets[6 + kind + 1];
      black |= sets[6 - kind - 1];
    }
    position.kinds[kind] = white | black;
    position.colors[index(Color::White)] |= white;
    position.colors[index(Color::Black)] |= black;
  }
  return position;
}
#endif

constexpr Castle king_side(Color color) {
  return color == Color::White ? Castle::KingSideWhite : Castle::KingSideBlack;
}
constexpr Castle queen_side(Color color) {
  return color == Color::White ? Castle::QueenSideWhite : Castle::QueenSideBlack;
}
constexpr unsigned right_bit(Castle castle) {
  return 1U << static_cast<unsigned>(castle);
}
constexpr unsigned rights_of(Color color) {
  return right_bit(king_side(color)) | right_bit(queen_side(color));
}

// What a castling writes: the king and rook squares, and the row squares
// it empties (the king's and rook's homes, and on the queen side the
// square next to the rook).
struct CastleWrite {
  int king_to;
  int rook_to;
  Bitboard emptied;
  Color color;
};

// clang-format off
constexpr std::array<CastleWrite, 4> CASTLE_WRITES = {{
    {62, 61, bit(60) | bit(63),           Color::White},  // KingSideWhite:  e1..h1
    {58, 59, bit(56) | bit(57) | bit(60), Color::White},  // QueenSideWhite: a1..e1
    {6,  5,  bit(4) | bit(7),             Color::Black},  // KingSideBlack:  e8..h8
    {2,  3,  bit(0) | bit(1) | bit(4),    Color::Black},  // QueenSideBlack: a8..e8
}};
// clang-format on

int checked_square(const Square& square, std::source_location where) {
  if (static_cast<std::uint64_t>(square.row) >= 8U)
    fail_index(8, static_cast<std::size_t>(square.row), where);
  if (static_cast<std::uint64_t>(square.column) >= 8U)
    fail_index(8, static_cast<std::size_t>(square.column), where);
  return static_cast<int>(square.row * 8 + square.column);
}

}  // namespace

Position Position::of(const Board& board, std::source_location where) {
  return sets_of(board, where);
}

Position Position::of(const State& state, std::source_location where) {
  Position position = sets_of(state.board, where);
  position.current_player = state.current_player;
  position.kings_at_creation =
      flag(state.white_king_on_board, 0) | flag(state.black_king_on_board, 1);
  position.rights = flag(state.white_king_castle_is_possible, 0) |
                    flag(state.white_queen_castle_is_possible, 1) |
                    flag(state.black_king_castle_is_possible, 2) |
                    flag(state.black_queen_castle_is_possible, 3);
  position.checked = flag(state.white_king_is_checked, 0) | flag(state.black_king_is_checked, 1);
  return position;
}

State Position::state() const {
  State state;
  for (std::size_t kind = 0; kind < 6; ++kind) {
    for (std::size_t color = 0; color < 2; ++color) {
      const auto id = static_cast<std::int64_t>(kind + 1) * (color == 0 ? 1 : -1);
      for (Bitboard rest = kinds[kind] & colors[color]; rest != 0; rest &= rest - 1) {
        const int square = bits::lowest(rest);
        state.board[static_cast<std::size_t>(square / 8)][static_cast<std::size_t>(square % 8)] =
            id;
      }
    }
  }
  state.current_player = current_player;
  state.white_king_on_board = flag_at(kings_at_creation, 0);
  state.black_king_on_board = flag_at(kings_at_creation, 1);
  state.white_king_castle_is_possible = flag_at(rights, 0);
  state.white_queen_castle_is_possible = flag_at(rights, 1);
  state.black_king_castle_is_possible = flag_at(rights, 2);
  state.black_queen_castle_is_possible = flag_at(rights, 3);
  state.white_king_is_checked = flag_at(checked, 0);
  state.black_king_is_checked = flag_at(checked, 1);
  return state;
}

// Each kind's bit for the square gathered into one word, with Empty's bit
// above them: the lowest bit set is the kind, and no branch waits on it.
PieceType Position::kind_at(int square) const {
  unsigned found = 1U << static_cast<unsigned>(PieceType::Empty);
  for (std::size_t kind = 0; kind < 6; ++kind)
    found |= static_cast<unsigned>((kinds[kind] >> square) & 1U) << kind;
  return static_cast<PieceType>(std::countr_zero(found));
}

std::int64_t Position::id_at(int square) const {
  const PieceType kind = kind_at(square);
  if (kind == PieceType::Empty) return 0;
  const auto magnitude = static_cast<std::int64_t>(kind) + 1;
  return has(colors[index(Color::White)], square) ? magnitude : -magnitude;
}

void Position::clear(int square) {
  const Bitboard keep = ~bit(square);
  for (Bitboard& set : kinds) set &= keep;
  colors[0] &= keep;
  colors[1] &= keep;
}

void Position::put(int square, PieceType kind, Color color) {
  kinds[index(kind)] |= bit(square);
  colors[index(color)] |= bit(square);
}

namespace {

// One body for both forms, inlined into each: the move read from `before`,
// all of it before `after` (a copy of it, or itself) is written.
[[gnu::always_inline]] inline void play_move(const Position& before, Position& after, Color player,
                                             Move move) {
  const PieceType kind = before.kind_at(move.from);
  if (kind == PieceType::Empty) fail("Bad move - piece is empty !!!");
  const Color color = has(before.colors[index(Color::White)], move.from) ? Color::White
                                                                          : Color::Black;
  Position& position = after;
  position.clear(move.from);
  position.clear(move.to);
  const int last_row = player == Color::White ? 0 : 7;
  if (kind == PieceType::Pawn && move.to / 8 == last_row)
    position.put(move.to, PieceType::Queen, player);
  else
    position.put(move.to, kind, color);

  if (color == player && kind == PieceType::King) {
    position.rights &= static_cast<std::uint8_t>(~rights_of(player));
  } else if (color == player && kind == PieceType::Rook) {
    // Any rook of the player leaving column 7 or 0 counts, whatever its row;
    // a rook captured on its corner clears nothing.
    const unsigned given_up = (move.from % 8 == 7 ? right_bit(king_side(player)) : 0U) |
                              (move.from % 8 == 0 ? right_bit(queen_side(player)) : 0U);
    position.rights &= static_cast<std::uint8_t>(~given_up);
  }
  position.current_player = opponent(player);
}

}  // namespace

void play_in_place(Position& position, Color player, Move move) {
  play_move(position, position, player, move);
}

Position next_state(const Position& position, Color player, Move move) {
  Position next = position;
  play_move(position, next, player, move);
  return next;
}

Position next_state(const Position& position, Color player, Castle castle) {
  Position next = position;
  const CastleWrite& write = CASTLE_WRITES[static_cast<std::size_t>(castle)];
  for (Bitboard rest = write.emptied | bit(write.king_to) | bit(write.rook_to); rest != 0;
       rest &= rest - 1)
    next.clear(bits::lowest(rest));
  next.put(write.king_to, PieceType::King, write.color);
  next.put(write.rook_to, PieceType::Rook, write.color);
  next.rights &= static_cast<std::uint8_t>(~rights_of(write.color));
  next.current_player = opponent(player);
  return next;
}

Position next_state(const Position& position, Color player, const ChessMove& move) {
  if (const Castle* castle = std::get_if<Castle>(&move))
    return next_state(position, player, *castle);
  const NormalMove& normal = std::get<NormalMove>(move);
  const std::source_location where = std::source_location::current();
  // The from square is examined, and found occupied, before the to square.
  const int from = checked_square(normal.from, where);
  if (position.kind_at(from) == PieceType::Empty) fail("Bad move - piece is empty !!!");
  const int to = checked_square(normal.to, where);
  return next_state(position, player, Move{static_cast<std::uint8_t>(from),
                                           static_cast<std::uint8_t>(to)});
}

}  // namespace tavlix::chess
