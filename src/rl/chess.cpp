#include "rl/chess.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLIX_CHESS_AVX2 1
#endif

#include "common/deck_draw.hpp"
#include "rl/cpu.hpp"

namespace tavlix::rl {
namespace {

using chess::Bitboard;
using chess::Castle;
using chess::Color;
using chess::PieceType;
namespace bits = chess::bits;

constexpr std::size_t index(PieceType kind) {
  return static_cast<std::size_t>(kind);
}
constexpr std::size_t index(Color color) {
  return static_cast<std::size_t>(color);
}

// Ids are positive for White and negative for Black: 1 king, 2 queen, 3 rook, 4 bishop, 5 knight,
// 6 pawn. Row 0 is Black's back rank, so the kings start on squares 4 and 60, the origins
// castle_action assumes.
chess::Position initial_position() {
  chess::Board board{};
  constexpr std::array<std::int64_t, 8> back = {3, 5, 4, 2, 1, 4, 5, 3};
  for (std::size_t c = 0; c < 8; ++c) {
    board[0][c] = -back[c];
    board[1][c] = -6;
    board[6][c] = 6;
    board[7][c] = back[c];
  }
  chess::State state = chess::State::create(board, "WHITE", true, true, true, true);
  chess::update_state(state);
  return chess::Position::of(state);
}

// A castling is the king's two-square move.
constexpr std::uint32_t castle_action(Castle castle) {
  switch (castle) {
    case Castle::KingSideWhite: return 60 * 64 + 62;
    case Castle::QueenSideWhite: return 60 * 64 + 58;
    case Castle::KingSideBlack: return 4 * 64 + 6;
    case Castle::QueenSideBlack: break;
  }
  return 4 * 64 + 2;
}

// The castling of a king's two-square move from `from` to `to`.
constexpr Castle castle_of(int from, int to) {
  const bool white = from == 60, king_side = to > from;
  return white ? (king_side ? Castle::KingSideWhite : Castle::QueenSideWhite)
               : (king_side ? Castle::KingSideBlack : Castle::QueenSideBlack);
}

// What a piece on a square adds to the position's hash (a 64-bit mix of
// the three), and what the side to move does.
constexpr std::uint64_t piece_key(PieceType kind, Color color, int square) noexcept {
  std::uint64_t z = (static_cast<std::uint64_t>(index(kind)) * 2 + index(color)) * 64 +
                    static_cast<std::uint64_t>(square) + 1;
  z *= 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
constexpr std::uint64_t kBlackToMove = 0x2545f4914f6cdd1dULL;

// The moves of a finished game, whose mask is all 0 whatever pieces its
// last position has.
const chess::PiecePlay kNoPlay{};

[[noreturn, gnu::cold, gnu::noinline]] void unexpected_position() {
  throw std::logic_error("chess: a position with other than one king or more than 16 pieces a side");
}

}  // namespace

namespace chess_writes {

void mask_portable(const chess::PiecePlay& play, std::uint8_t* out) noexcept {
  std::memset(out, 0, 64 * 64);
  for (std::size_t i = 0; i < play.pieces; ++i) {
    std::uint8_t* row = out + 64 * std::size_t{play.squares[i]};
    for (Bitboard set = play.targets[i]; set != 0; set &= set - 1) row[bits::lowest(set)] = 1;
  }
}

void planes_portable(const Planes& planes, float* out) noexcept {
  std::memset(out, 0, 12 * 64 * sizeof(float));
  for (std::size_t plane = 0; plane < 12; ++plane)
    for (Bitboard rest = planes.sets[plane]; rest != 0; rest &= rest - 1)
      out[64 * plane + static_cast<std::size_t>(bits::lowest(rest))] = 1.0f;
  for (std::size_t i = 0; i < 6; ++i) std::fill_n(out + (12 + i) * 64, 64, planes.values[i]);
}

Bitboard movers(const chess::PiecePlay& play) noexcept {
  Bitboard squares = 0;
  for (std::size_t i = 0; i < play.pieces; ++i)
    if (play.targets[i] != 0) squares |= bits::bit(play.squares[i]);
  return squares;
}

void mask_rows_portable(const chess::PiecePlay& play, Bitboard clear, std::uint8_t* out) noexcept {
  for (; clear != 0; clear &= clear - 1) std::memset(out + 64 * static_cast<std::size_t>(bits::lowest(clear)), 0, 64);
  for (std::size_t i = 0; i < play.pieces; ++i)
    if (play.targets[i] != 0) spread_bits(play.targets[i], out + 64 * std::size_t{play.squares[i]});
}

namespace {

// The bits of line `line` (16 squares) of a set.
constexpr unsigned line_bits(Bitboard set, std::size_t line) noexcept {
  return static_cast<unsigned>((set >> (16 * line)) & 0xffffU);
}

// Four bits, one per line of the plane (16 squares each): whether `set`
// has a square there. Each line's top bit is set where the line is not
// zero (adding 0x7fff to its low fifteen bits carries into it, and never
// out of the line), and one multiplication gathers the four top bits.
[[gnu::always_inline]] inline std::uint64_t nonzero_lines(Bitboard set) noexcept {
  constexpr std::uint64_t kLow = 0x7fff7fff7fff7fffULL, kTop = 0x8000800080008000ULL;
  const std::uint64_t tops = (((set & kLow) + kLow) | set) & kTop;
  return (((tops >> 15) * 0x0000200040008001ULL) >> 45) & 0xfU;
}

// The lines of the twelve piece planes where `now` and `last` differ, bit
// 4 * plane + line. The changed lines are found for all planes first and
// then written in one loop over these bits: the planes' and lines' own
// tests, which a random game makes unpredictable, become a count the loop
// runs down.
[[gnu::always_inline]] inline std::uint64_t changed_lines(const Planes& now, const Planes& last) noexcept {
  std::uint64_t lines = 0;
  for (std::size_t plane = 0; plane < 12; ++plane)
    lines |= nonzero_lines(now.sets[plane] ^ last.sets[plane]) << (4 * plane);
  return lines;
}

// Whether two plane values differ, as stored bytes.
bool value_differs(float a, float b) noexcept {
  return std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b);
}

}  // namespace

void planes_changed_portable(const Planes& now, const Planes& last, float* out) noexcept {
  for (std::uint64_t lines = changed_lines(now, last); lines != 0; lines &= lines - 1) {
    const auto at = static_cast<std::size_t>(bits::lowest(lines));
    spread_floats(line_bits(now.sets[at / 4], at % 4), out + 16 * at, 16);
  }
  for (std::size_t i = 0; i < 6; ++i)
    if (value_differs(now.values[i], last.values[i])) std::fill_n(out + (12 + i) * 64, 64, now.values[i]);
}

#if defined(TAVLIX_CHESS_AVX2)
bool vectors() noexcept { return has_avx2(); }

namespace {

// One 32-byte store, through the caches or (`kStream`) around them: a
// streaming store writes a whole line without reading it first, which for
// rows that do not stay in the caches anyway halves the memory traffic.
// Streamed addresses start on 32 bytes.
template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void put(void* at, __m256i value) noexcept {
  if constexpr (kStream)
    _mm256_stream_si256(static_cast<__m256i*>(at), value);
  else
    _mm256_storeu_si256(static_cast<__m256i*>(at), value);
}
template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void put(float* at, __m256 value) noexcept {
  put<kStream>(static_cast<void*>(at), _mm256_castps_si256(value));
}

// A row's 64 bits as 64 bytes of 0 or 1: each half's four bytes spread to
// eight lanes apiece, each lane keeping its own bit, then cut to 0 or 1.
template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void mask_row(Bitboard set, std::uint8_t* row) noexcept {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i lane_bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i ones = _mm256_set1_epi8(1);
  for (std::size_t half = 0; half < 2; ++half) {
    const __m256i lanes = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(set >> (32 * half)))), spread);
    put<kStream>(row + 32 * half, _mm256_min_epu8(_mm256_and_si256(lanes, lane_bits), ones));
  }
}

// Sixteen squares of a plane (one line) from its 16 bits: lane k of the
// first eight shifts bit k to its sign, of the second eight bit 8 + k,
// and the sign picks 1 or 0.
template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void plane_line(unsigned line, float* out) noexcept {
  const __m256i low = _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24);
  const __m256i high = _mm256_setr_epi32(23, 22, 21, 20, 19, 18, 17, 16);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256i lanes = _mm256_set1_epi32(static_cast<int>(line));
  put<kStream>(out, _mm256_blendv_ps(zero, one, _mm256_castsi256_ps(_mm256_sllv_epi32(lanes, low))));
  put<kStream>(out + 8, _mm256_blendv_ps(zero, one, _mm256_castsi256_ps(_mm256_sllv_epi32(lanes, high))));
}

template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void mask_rows_with(const chess::PiecePlay& play, Bitboard clear,
                                                                       std::uint8_t* out) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  for (; clear != 0; clear &= clear - 1) {
    std::uint8_t* row = out + 64 * static_cast<std::size_t>(bits::lowest(clear));
    put<kStream>(row, zero);
    put<kStream>(row + 32, zero);
  }
  for (std::size_t i = 0; i < play.pieces; ++i)
    if (play.targets[i] != 0) mask_row<kStream>(play.targets[i], out + 64 * std::size_t{play.squares[i]});
}

template <bool kStream>
[[gnu::target("avx2"), gnu::always_inline]] inline void planes_changed_with(const Planes& now, const Planes& last,
                                                                            float* out) noexcept {
  for (std::uint64_t lines = changed_lines(now, last); lines != 0; lines &= lines - 1) {
    const auto at = static_cast<std::size_t>(bits::lowest(lines));
    plane_line<kStream>(line_bits(now.sets[at / 4], at % 4), out + 16 * at);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (!value_differs(now.values[i], last.values[i])) continue;
    const __m256 value = _mm256_set1_ps(now.values[i]);
    for (std::size_t j = 0; j < 64; j += 8) put<kStream>(out + (12 + i) * 64 + j, value);
  }
}

}  // namespace

[[gnu::target("avx2")]] void mask_rows_vectors(const chess::PiecePlay& play, Bitboard clear,
                                               std::uint8_t* out) noexcept {
  mask_rows_with<false>(play, clear, out);
}

[[gnu::target("avx2")]] void planes_changed_vectors(const Planes& now, const Planes& last, float* out) noexcept {
  planes_changed_with<false>(now, last, out);
}

[[gnu::target("avx2")]] void mask_rows_streamed(const chess::PiecePlay& play, Bitboard clear,
                                                std::uint8_t* out) noexcept {
  mask_rows_with<true>(play, clear, out);
}

[[gnu::target("avx2")]] void planes_changed_streamed(const Planes& now, const Planes& last, float* out) noexcept {
  planes_changed_with<true>(now, last, out);
}

[[gnu::target("avx2")]] void mask_vectors(const chess::PiecePlay& play, std::uint8_t* out) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t i = 0; i < 64 * 64; i += 128) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 64), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 96), zero);
  }
  for (std::size_t i = 0; i < play.pieces; ++i)
    mask_row<false>(play.targets[i], out + 64 * std::size_t{play.squares[i]});
}

// Eight squares of a plane at once: lane k of row r shifts bit 8r + k of
// its half of the set to its sign, which picks 1 or 0.
[[gnu::target("avx2")]] void planes_vectors(const Planes& planes, float* out) noexcept {
  const __m256i to_sign[4] = {_mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24),
                              _mm256_setr_epi32(23, 22, 21, 20, 19, 18, 17, 16),
                              _mm256_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8),
                              _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)};
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  for (std::size_t plane = 0; plane < 12; ++plane) {
    const Bitboard set = planes.sets[plane];
    for (std::size_t half = 0; half < 2; ++half) {
      const __m256i lanes = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(set >> (32 * half))));
      float* rows = out + 64 * plane + 32 * half;
      for (std::size_t row = 0; row < 4; ++row)
        _mm256_storeu_ps(rows + 8 * row,
                         _mm256_blendv_ps(zero, one, _mm256_castsi256_ps(_mm256_sllv_epi32(lanes, to_sign[row]))));
    }
  }
  for (std::size_t i = 0; i < 6; ++i) {
    const __m256 value = _mm256_set1_ps(planes.values[i]);
    for (std::size_t j = 0; j < 64; j += 8) _mm256_storeu_ps(out + (12 + i) * 64 + j, value);
  }
}
#else
bool vectors() noexcept { return false; }
void mask_vectors(const chess::PiecePlay& play, std::uint8_t* out) noexcept { mask_portable(play, out); }
void planes_vectors(const Planes& planes, float* out) noexcept { planes_portable(planes, out); }
void mask_rows_vectors(const chess::PiecePlay& play, Bitboard clear, std::uint8_t* out) noexcept {
  mask_rows_portable(play, clear, out);
}
void planes_changed_vectors(const Planes& now, const Planes& last, float* out) noexcept {
  planes_changed_portable(now, last, out);
}
void mask_rows_streamed(const chess::PiecePlay& play, Bitboard clear, std::uint8_t* out) noexcept {
  mask_rows_portable(play, clear, out);
}
void planes_changed_streamed(const Planes& now, const Planes& last, float* out) noexcept {
  planes_changed_portable(now, last, out);
}
#endif

void mask(const chess::PiecePlay& play, std::uint8_t* out) noexcept {
  if (vectors())
    mask_vectors(play, out);
  else
    mask_portable(play, out);
}

void planes(const Planes& planes, float* out) noexcept {
  if (vectors())
    planes_vectors(planes, out);
  else
    planes_portable(planes, out);
}

void mask_rows(const chess::PiecePlay& play, Bitboard clear, std::uint8_t* out) noexcept {
  if (vectors())
    mask_rows_vectors(play, clear, out);
  else
    mask_rows_portable(play, clear, out);
}

void planes_changed(const Planes& now, const Planes& last, float* out) noexcept {
  if (vectors())
    planes_changed_vectors(now, last, out);
  else
    planes_changed_portable(now, last, out);
}

bool streams_into(const float* observation, const std::uint8_t* mask) noexcept {
  return (reinterpret_cast<std::uintptr_t>(observation) | reinterpret_cast<std::uintptr_t>(mask)) % 32 == 0;
}

void prefetch(const Written& last, const float* observation, const std::uint8_t* mask, bool rows_too) noexcept {
  // A prefetch never faults, whatever the address: no check that the
  // environment is still there is needed.
  for (std::uint32_t line = 0; line < last.state_lines; ++line)
    __builtin_prefetch(reinterpret_cast<const void*>(last.state + 64 * line), 1);
  if (last.seen_offset != 0) __builtin_prefetch(reinterpret_cast<const void*>(last.state + last.seen_offset), 1);
  if (!rows_too) return;
  // The opponent's pieces of `last` are those of the side to move next.
  Bitboard next_side = 0;
  std::uint64_t lines = 0;
  for (std::size_t plane = 0; plane < 12; ++plane) {
    const Bitboard both = last.planes.sets[plane] | last.planes.sets[(plane + 6) % 12];
    if (plane >= 6) next_side |= last.planes.sets[plane];
    lines |= nonzero_lines(both) << (4 * plane);
  }
  for (; lines != 0; lines &= lines - 1)
    __builtin_prefetch(observation + 16 * static_cast<std::size_t>(bits::lowest(lines)), 1);
  // The castling planes swap sides with the move.
  for (std::size_t i = 1; i < 3; ++i) {
    if (!value_differs(last.planes.values[i], last.planes.values[i + 2])) continue;
    for (const std::size_t plane : {12 + i, 14 + i})
      for (std::size_t line = 0; line < 4; ++line) __builtin_prefetch(observation + 64 * plane + 16 * line, 1);
  }
  for (Bitboard rows = last.movers | next_side; rows != 0; rows &= rows - 1)
    __builtin_prefetch(mask + 64 * static_cast<std::size_t>(bits::lowest(rows)), 1);
}

}  // namespace chess_writes

ChessEnv::ChessEnv(std::uint64_t max_plies)
    : max_plies_(static_cast<std::uint32_t>(checked_max_plies(max_plies))) {
  begin();
}

ChessEnv ChessEnv::load_options(Reader& in) {
  // The cap has to come back with the blob: replaying under a smaller one would truncate early and
  // refuse the remaining actions.
  return ChessEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void ChessEnv::start() {
  static const chess::Position initial = initial_position();
  position_ = initial;
  hash_ = 0;
  find_legal();
  count_position(false, {});
}

void ChessEnv::count_position(bool reversible, chess::Move move) {
  std::size_t seen = seen_count_;
  if (!reversible) {
    // The heap holds the positions past the first kInlineSeen (and the
    // moves between them), so it is emptied, and read at all, only when
    // the run of reversible moves reached that far.
    if (seen > kInlineSeen) {
      SeenSpill& more = *seen_more_.get();
      more.hashes.clear();
      more.moves.clear();
    }
    seen = 0;
    seen_filter_ = {};
  } else if (seen - 1 < kInlineSeen) {
    seen_moves_[seen - 1] = move;
  } else {
    seen_more_.get()->moves.push_back(move);
  }
  // The two bits: one picked by the hash's low nine bits, one by its top nine.
  const std::size_t first = hash_ & 511U, second = hash_ >> 55;
  const std::uint64_t low = std::uint64_t{1} << (first & 63), high = std::uint64_t{1} << (second & 63);
  occurrences_ = 1;
  if ((seen_filter_[first / 64] & low) != 0 && (seen_filter_[second / 64] & high) != 0) {
    std::size_t earliest = seen;
    for (std::size_t i = 0; i < seen; ++i)
      if (seen_hash(i) == hash_) {
        earliest = i;
        break;
      }
    // Equal hashes are compared whole, so a collision changes nothing. The
    // earlier positions are rebuilt newest first by taking back, one by one,
    // moves that captured nothing, promoted nothing and kept the castle
    // rights. The check flags follow from the rest, so they are not rebuilt.
    chess::Position earlier = position_;
    for (std::size_t i = seen; i-- > earliest;) {
      const chess::Move back = seen_move(i);
      const PieceType kind = earlier.kind_at(back.to);
      const Color color = bits::has(earlier.colors[index(Color::White)], back.to) ? Color::White : Color::Black;
      earlier.clear(back.to);
      earlier.put(back.from, kind, color);
      earlier.current_player = chess::opponent(earlier.current_player);
      if (seen_hash(i) == hash_) occurrences_ += earlier == position_;
    }
  }
  seen_filter_[first / 64] |= low;
  seen_filter_[second / 64] |= high;
  if (seen < kInlineSeen)
    seen_hashes_[seen] = hash_;
  else
    seen_more_.make().hashes.push_back(hash_);
  seen_count_ = static_cast<std::uint32_t>(seen + 1);
}

void ChessEnv::find_legal() {
  if (!chess::piece_play(position_, play_)) [[unlikely]]
    unexpected_position();
  const Color mover = position_.current_player;
  // The side that has just moved never stands in check after a legal move.
  position_.checked = static_cast<std::uint8_t>(play_.checked ? 1U << index(mover) : 0U);
  slot_.fill(kNoSlot);
  for (std::uint8_t i = 0; i < play_.pieces; ++i) slot_[play_.squares[i]] = i;
  legal_count_ = play_.normal_moves;
  for (const Castle castle : play_.castles) {
    const std::uint32_t action = castle_action(castle);
    // The king stands on the castling's origin square.
    const std::uint8_t slot = slot_[action / 64];
    play_.targets[slot] |= bits::bit(static_cast<int>(action % 64));
    ++play_.counts[slot];
    ++legal_count_;
  }
}

namespace {

// Writes the actions of the lowest Blind squares of `set` from `out` on,
// whatever their number, and returns the set without them. With the top
// square added the set is never empty, so no branch tests it; what an
// emptied set writes is never kept.
template <std::size_t Blind>
[[gnu::always_inline]] inline Bitboard list_blind(Bitboard set, std::uint32_t from, std::uint32_t* out) noexcept {
  for (std::size_t k = 0; k < Blind; ++k) {
    out[k] = from + static_cast<std::uint32_t>(bits::lowest(set | bits::bit(63)));
    set &= set - 1;
  }
  return set;
}

}  // namespace

// Each piece's first kFirst actions are written whatever its count, the
// entries past its actions being overwritten by the next piece's (out has
// room for the whole action space, far beyond any list), and so are the
// next kSecond of a piece with more: the loop then waits on no count but
// for the few pieces with more than both.
std::size_t ChessEnv::list_legal(std::uint32_t* out) const noexcept {
  constexpr std::size_t kFirst = 4, kSecond = 4;
  std::size_t count = 0;
  const std::size_t pieces = play_.pieces;  // not reread after each write
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::uint32_t from = 64U * play_.squares[i];
    const std::size_t moves = play_.counts[i];
    Bitboard set = list_blind<kFirst>(play_.targets[i], from, out + count);
    if (moves > kFirst) {
      set = list_blind<kSecond>(set, from, out + count + kFirst);
      if (moves > kFirst + kSecond) [[unlikely]] {
        std::uint32_t* rest = out + count + kFirst + kSecond;
        for (; set != 0; set &= set - 1) *rest++ = from + static_cast<std::uint32_t>(bits::lowest(set));
      }
    }
    count += moves;
  }
  return count;
}

// A random draw's k is as unpredictable as the game: the piece holding the
// k-th action is found without a branch on the counts, and the target
// within its set without a loop over the bits (select_position).
std::uint64_t ChessEnv::nth_legal(std::size_t k) const noexcept {
  // Every slot is summed (those past `pieces` hold what an earlier
  // position left there, and only ever come after the piece found): the
  // piece is the number of running sums at most k, and `before` the last
  // of them.
  std::size_t piece = 0, before = 0, running = 0;
  for (std::size_t slot = 0; slot < chess::PiecePlay::MAX_PIECES; ++slot) {
    running += play_.counts[slot];
    const bool past = running <= k;
    piece += past;
    before = past ? running : before;
  }
  const unsigned target = select_position(play_.targets[piece], static_cast<unsigned>(k - before));
  return 64U * play_.squares[piece] + target;
}

void ChessEnv::mask(std::uint8_t* out) const noexcept { chess_writes::mask(play_, out); }

void ChessEnv::apply(std::uint64_t action) {
  const Color mover = position_.current_player;
  const int from = static_cast<int>(action / 64), to = static_cast<int>(action % 64);
  const PieceType kind = position_.kind_at(from);
  bool reversible = false;
  // A castling is the king's two-square move; no normal move shares its
  // action, as a king on the origin square steps one square.
  if (kind == PieceType::King && (to - from == 2 || from - to == 2)) {
    position_ = chess::next_state(position_, mover, castle_of(from, to));
  } else {
    // Under these rules a capture, a pawn move or a lost castle right can
    // never be undone.
    const std::uint8_t rights = position_.rights;
    const bool capture = bits::has(position_.occupied(), to);
    chess::play_in_place(position_, mover, chess::Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to)});
    reversible = !capture && kind != PieceType::Pawn && position_.rights == rights;
  }
  // The hash starts again after an irreversible move and follows the moved
  // piece through the reversible ones.
  if (reversible)
    hash_ ^= piece_key(kind, mover, from) ^ piece_key(kind, mover, to) ^ kBlackToMove;
  else
    hash_ = 0;
  find_legal();
  count_position(reversible, chess::Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to)});
  const chess::GameOverCode code =
      chess::verdict_of(position_, play_.normal_moves != 0, play_.checked, occurrences_ >= 3);
  if (code != chess::GameOverCode::Ongoing) {
    play_.pieces = 0;
    play_.normal_moves = 0;
    play_.castles = {};
    slot_.fill(kNoSlot);
    legal_count_ = 0;
    end_episode();
    info_[0].value = static_cast<std::int64_t>(code);
    if (code == chess::GameOverCode::Checkmate) {
      const std::size_t winner = static_cast<std::size_t>(mover);
      rewards_[winner] = 1.0;
      rewards_[1 - winner] = -1.0;
    }
    return;
  }
  if (steps_taken() >= max_plies_) truncate_episode();
}

void ChessEnv::observe(std::size_t player, float* out) const { chess_writes::planes(planes_of(player), out); }

void ChessEnv::write_rows(std::size_t player, float* observation, std::uint8_t* mask, Written& last,
                          bool full, bool stream) const noexcept {
  const chess_writes::Planes planes = planes_of(player);
  const chess::PiecePlay& play = over() ? kNoPlay : play_;
  const Bitboard movers = chess_writes::movers(play);
  if (full) {
    chess_writes::planes(planes, observation);
    chess_writes::mask(play, mask);
  } else if (stream && chess_writes::vectors() && chess_writes::streams_into(observation, mask)) {
    chess_writes::planes_changed_streamed(planes, last.planes, observation);
    chess_writes::mask_rows_streamed(play, last.movers & ~movers, mask);
  } else {
    chess_writes::planes_changed(planes, last.planes, observation);
    chess_writes::mask_rows(play, last.movers & ~movers, mask);
  }
  last.planes = planes;
  last.movers = movers;
  const auto state = reinterpret_cast<std::uintptr_t>(this) & ~std::uintptr_t{63};
  last.state = state;
  last.state_lines = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(&seen_hashes_) - state + 63) / 64);
  last.seen_offset = seen_count_ < kInlineSeen
                         ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&seen_hashes_[seen_count_]) - state)
                         : 0;
}

chess_writes::Planes ChessEnv::planes_of(std::size_t player) const noexcept {
  chess_writes::Planes planes;
  const Color own = player == 0 ? Color::White : Color::Black;
  const Bitboard mine = position_.colors[index(own)];
  for (std::size_t kind = 0; kind < 6; ++kind) {  // king 0 .. pawn 5
    planes.sets[kind] = position_.kinds[kind] & mine;
    planes.sets[6 + kind] = position_.kinds[kind] & ~mine;
  }
  const bool white = own == Color::White;
  const Castle rights[4] = {white ? Castle::KingSideWhite : Castle::KingSideBlack,
                            white ? Castle::QueenSideWhite : Castle::QueenSideBlack,
                            white ? Castle::KingSideBlack : Castle::KingSideWhite,
                            white ? Castle::QueenSideBlack : Castle::QueenSideWhite};
  planes.values[0] = !over() && position_.current_player == own ? 1.0f : 0.0f;
  for (std::size_t i = 0; i < 4; ++i) planes.values[1 + i] = position_.has_right(rights[i]) ? 1.0f : 0.0f;
  planes.values[5] = static_cast<float>(occurrences_);
  return planes;
}

std::string ChessEnv::draw() const {
  static constexpr char kLetters[] = "kqrbnp";
  std::string text;
  for (std::size_t r = 0; r < 8; ++r) {
    text += static_cast<char>('8' - r);
    for (std::size_t c = 0; c < 8; ++c) {
      const std::int64_t id = position_.id_at(static_cast<int>(r * 8 + c));
      text += ' ';
      if (id == 0) {
        text += '.';
      } else {
        // Id -5 picks index 4, 'n', and stays lower case for Black; id 5 prints as 'N'.
        const char letter = kLetters[(id > 0 ? id : -id) - 1];
        text += id > 0 ? static_cast<char>(letter - 'a' + 'A') : letter;
      }
    }
    text += '\n';
  }
  text += "  a b c d e f g h\n";
  return text;
}

}  // namespace tavlix::rl
