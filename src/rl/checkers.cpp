#include "rl/checkers.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rl/cpu.hpp"

namespace tavlix::rl {
namespace {

using Set = std::uint64_t;

// The output is written by whole vectors: 1,280 bytes of observation and
// 1,024 of mask for every step, far more than the rest of a step. With
// 32-byte vectors where the processor has them, chosen once.
#if defined(__x86_64__) && defined(__GNUC__)
#define TAVLIX_CHECKERS_AVX2 1
// The eight floats of one row of a plane, by the row's byte: bit i gives
// float i.
struct alignas(32) RowFloats {
  float values[8];
};
constexpr auto kRowFloats = [] {
  std::array<RowFloats, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    for (std::size_t i = 0; i < 8; ++i) table[byte].values[i] = (byte >> i) & 1U ? 1.0f : 0.0f;
  return table;
}();

[[gnu::target("avx2")]] void write_planes_avx2(const std::array<Set, 4>& planes, float turn,
                                               float* out) noexcept {
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t row = 0; row < 8; ++row) {
      const std::size_t byte = (planes[plane] >> (8 * row)) & 0xffU;
      _mm256_storeu_ps(out + 64 * plane + 8 * row, _mm256_load_ps(kRowFloats[byte].values));
    }
  }
  const __m256 fill = _mm256_set1_ps(turn);
  for (std::size_t i = 4 * 64; i < 5 * 64; i += 32) {
    _mm256_storeu_ps(out + i, fill);
    _mm256_storeu_ps(out + i + 8, fill);
    _mm256_storeu_ps(out + i + 16, fill);
    _mm256_storeu_ps(out + i + 24, fill);
  }
}

[[gnu::target("avx2")]] void zero_mask_avx2(std::uint8_t* out) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t i = 0; i < 1024; i += 128) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 64), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 96), zero);
  }
}

#endif

// The five planes, the four piece planes given row 7 first (byte 0).
void write_planes(const std::array<Set, 4>& planes, float turn, float* out) noexcept {
#if defined(TAVLIX_CHECKERS_AVX2)
  if (has_avx2()) return write_planes_avx2(planes, turn, out);
#endif
  for (std::size_t plane = 0; plane < 4; ++plane) spread_floats(planes[plane], out + 64 * plane, 64);
#if defined(__SSE2__)
  const __m128 fill = _mm_set1_ps(turn);
  for (std::size_t i = 4 * 64; i < 5 * 64; i += 16) {
    _mm_storeu_ps(out + i, fill);
    _mm_storeu_ps(out + i + 4, fill);
    _mm_storeu_ps(out + i + 8, fill);
    _mm_storeu_ps(out + i + 12, fill);
  }
#else
  std::fill(out + 4 * 64, out + 5 * 64, turn);
#endif
}

void zero_mask(std::uint8_t* out) noexcept {
#if defined(TAVLIX_CHECKERS_AVX2)
  if (has_avx2()) return zero_mask_avx2(out);
#endif
#if defined(__SSE2__)
  // Sixteen bytes at a time: for a block this small a string store (what
  // memset becomes here, and what a loop of single stores may be turned
  // into) spends more on starting than on storing.
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < 1024; i += 64) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), zero);
  }
#else
  std::memset(out, 0, 1024);
#endif
}

}  // namespace

CheckersEnv::CheckersEnv(std::uint64_t max_plies)
    : max_plies_(static_cast<std::uint32_t>(checked_max_plies(max_plies))) {
  begin();
}

CheckersEnv CheckersEnv::load_options(Reader& in) {
  return CheckersEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void CheckersEnv::start() {
  // The game's own starting position, copied in: the move lists keep the
  // room they grew to in earlier episodes, where a new game would start
  // them empty and grow them again, allocation by allocation.
  static const checkers::Checkers start_position;
  game_ = start_position;
  find_legal();
}

void CheckersEnv::find_legal() {
  // The game's first moves: every first jump of every capture tree when it
  // has any, else every step; pieces in scan order, each piece's moves in
  // direction order, from a square's neighbours of lower index to those of
  // higher. Played from the start, pieces stand on the dark squares only,
  // where a square's number is half its cell index: so the list comes
  // ascending and without repeats.
  const checkers::FirstMoves* first = game_.game().first_moves();
  if (first == nullptr) [[unlikely]]
    throw std::logic_error("a checkers environment plays on the 8 x 8 board");
  // Four entries are written for every piece that moves.
  const checkers::FirstMoves::Set pieces = first->must_jump() ? first->jumpers() : first->movers();
  if (count_bits(pieces) > kMaxLegal / 4) [[unlikely]]
    throw std::logic_error("more checkers moves than twelve pieces have");
  count_ = static_cast<std::uint8_t>(
      first->list(legal_.data(), [](std::uint32_t from_cell, std::uint32_t to_cell) {
        return static_cast<std::uint16_t>(32 * (from_cell >> 1) + (to_cell >> 1));
      }));
}

bool CheckersEnv::legal(std::uint64_t action) const noexcept {
  // The whole list compared at once, one bit per entry, the bits past the
  // count dropped: no loop whose exit depends on the count.
  static_assert(kMaxLegal % 16 == 0);
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(action));
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < kMaxLegal; i += 16) {
    __m128i low, high;
    std::memcpy(&low, legal_.data() + i, 16);
    std::memcpy(&high, legal_.data() + i + 8, 16);
    const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(low, wanted), _mm_cmpeq_epi16(high, wanted));
    found |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(equal))) << i;
  }
  // Actions are below 1024, so only one that is in range can match.
  return action < 1024 && (found & ((std::uint64_t{1} << count_) - 1)) != 0;
#else
  bool found = false;
  for (std::size_t i = 0; i < count_; ++i) found |= legal_[i] == action;
  return found;
#endif
}

void CheckersEnv::mask(std::uint8_t* out) const noexcept {
  zero_mask(out);
  for (std::size_t i = 0; i < count_; ++i) out[legal_[i]] = 1;
}

void CheckersEnv::apply(std::uint64_t action) {
  // The driver has checked the action against the list.
  const std::size_t mover = game_.to_play();
  const std::uint32_t winner = game_.play_legal(action);
  find_legal();
  if (winner != 0) {
    end_episode();
    rewards_[mover] = 1.0;
    rewards_[1 - mover] = -1.0;
  } else if (steps_taken() >= max_plies_) {
    truncate_episode();
  }
}

void CheckersEnv::observe(std::size_t player, float* out) const noexcept {
  // One set of squares per piece code (bit row * 8 + column), as the game
  // keeps them, then each plane written whole from its set. The board
  // never holds a third player's pieces in a game played from the start,
  // so the four codes of the two players are all there is.
  const checkers::SquareSets* squares = game_.game().square_sets();
  if (squares == nullptr) [[unlikely]]
    return;  // never: the environment plays on the 8 x 8 board (see find_legal)
  const auto own = static_cast<std::uint32_t>(player + 1), other = 3 - own;
  std::array<Set, 4> planes{squares->of_code[checkers::cell::man_of(own)],
                            squares->of_code[checkers::cell::king_of(own)],
                            squares->of_code[checkers::cell::man_of(other)],
                            squares->of_code[checkers::cell::king_of(other)]};
  // The planes list row 7 first: one byte per row, so reversing the bytes
  // reverses the rows.
  for (Set& plane : planes) plane = __builtin_bswap64(plane);
  write_planes(planes, !over() && game_.game().current_player() == player ? 1.0f : 0.0f, out);
}

}  // namespace tavlix::rl
