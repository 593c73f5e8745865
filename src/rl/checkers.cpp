#include "rl/checkers.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checkers/checkers/board.hpp"
#include "checkers/checkers/display.hpp"

namespace tavlix::rl {
namespace {

using Set = std::uint64_t;

// The men of both sides at the start: rows 0 to 2 and 5 to 7, on the
// squares with row + column even.
constexpr Set kFirstMen = 0x000000000055AA55ULL;
constexpr Set kSecondMen = 0xAA55AA0000000000ULL;

// Squares from which a step of one, or a jump of two, towards column 0 or
// away from it stays on the board; rows take care of themselves, as bits
// shifted past either end are lost.
constexpr Set kColumn0 = 0x0101010101010101ULL;
constexpr Set kColumn7 = kColumn0 << 7;
constexpr Set kLeft1 = ~kColumn0;
constexpr Set kRight1 = ~kColumn7;
constexpr Set kLeft2 = ~(kColumn0 | kColumn0 << 1);
constexpr Set kRight2 = ~(kColumn7 | kColumn7 >> 1);
constexpr Set kRow0 = 0xFFULL;
constexpr Set kRow7 = kRow0 << 56;

// The four directions in ascending order of the square reached: (row,
// column) steps of (-1, -1), (-1, +1), (+1, -1), (+1, +1) as bit offsets.
constexpr std::array<int, 4> kOffsets{-9, -7, +7, +9};

constexpr Set shifted(Set set, int offset) noexcept {
  return offset > 0 ? set << offset : set >> -offset;
}

// The square number (0 to 31) of a dark square's bit: 4 * row + column / 2.
constexpr std::uint32_t square_of(unsigned bit) noexcept { return bit >> 1; }
// The bit of a square number.
constexpr unsigned bit_of(std::uint64_t square) noexcept {
  const auto row = static_cast<unsigned>(square / 4);
  return 8 * row + 2 * static_cast<unsigned>(square % 4) + row % 2;
}

// The output is written by whole vectors: 1,280 bytes of observation and
// 1,024 of mask for every step, against a few dozen for the rules. With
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

// Asked once, at load (the processor's features must be read in first
// when this runs before anything else has).
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The five planes, the four piece planes given row 7 first (byte 0).
void write_planes(const std::array<Set, 4>& planes, float turn, float* out) noexcept {
#if defined(TAVLIX_CHECKERS_AVX2)
  if (kHaveAvx2) return write_planes_avx2(planes, turn, out);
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
  if (kHaveAvx2) return zero_mask_avx2(out);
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

// The action of a step (reach 1) or jump (reach 2) from each bit in each
// direction; a direction off the board gives a number never kept.
constexpr std::array<std::array<std::uint16_t, 4>, 64> actions_reaching(unsigned reach) {
  std::array<std::array<std::uint16_t, 4>, 64> table{};
  for (unsigned from = 0; from < 64; ++from)
    for (unsigned d = 0; d < 4; ++d)
      table[from][d] = static_cast<std::uint16_t>(
          32 * square_of(from) + square_of(from + reach * static_cast<unsigned>(kOffsets[d])));
  return table;
}
constexpr auto kStepActions = actions_reaching(1);
constexpr auto kJumpActions = actions_reaching(2);

}  // namespace

CheckersEnv::CheckersEnv(std::uint64_t max_plies)
    : max_plies_(static_cast<std::uint32_t>(checked_max_plies(max_plies))) {
  begin();
}

CheckersEnv CheckersEnv::load_options(Reader& in) {
  return CheckersEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void CheckersEnv::start() {
  men_ = {kFirstMen, kSecondMen};
  kings_ = {0, 0};
  to_play_ = 0;
  find_legal();
}

void CheckersEnv::find_legal() {
  const unsigned p = to_play_;
  const Set own = men_[p] | kings_[p];
  const Set opponents = men_[1 - p] | kings_[1 - p];
  const Set empty = ~(own | opponents);
  // Kings go every way, men forward: player 0 towards row 7, player 1
  // towards row 0.
  const Set down = kings_[p] | (p == 1 ? men_[p] : 0);
  const Set up = kings_[p] | (p == 0 ? men_[p] : 0);
  const std::array<Set, 4> goes{down & kLeft2, down & kRight2, up & kLeft2, up & kRight2};
  std::array<Set, 4> moves{};
  Set movers = 0;
  for (unsigned d = 0; d < 4; ++d) {
    moves[d] = goes[d] & shifted(opponents, -kOffsets[d]) & shifted(empty, -2 * kOffsets[d]);
    movers |= moves[d];
  }
  const std::array<std::uint16_t, 4>* reached = kJumpActions.data();
  if (movers == 0) {
    reached = kStepActions.data();
    const std::array<Set, 4> step{down & kLeft1, down & kRight1, up & kLeft1, up & kRight1};
    for (unsigned d = 0; d < 4; ++d) {
      moves[d] = step[d] & shifted(empty, -kOffsets[d]);
      movers |= moves[d];
    }
  }
  // Every direction of every mover is written, and kept when it is a move:
  // no branch per move. Movers ascend, and so do their directions' squares.
  std::size_t count = 0;
  for (; movers != 0; movers &= movers - 1) {
    if (count > kMaxLegal - 4) [[unlikely]]
      throw std::logic_error("more checkers pieces than a side starts with");
    const auto from = static_cast<unsigned>(std::countr_zero(movers));
    const std::array<std::uint16_t, 4>& actions = reached[from];
    for (unsigned d = 0; d < 4; ++d) {
      legal_[count] = actions[d];
      count += (moves[d] >> from) & 1U;
    }
  }
  count_ = static_cast<std::uint8_t>(count);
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
  // A listed action: the mover's piece on `from`, `to` empty, and for a
  // jump an opponent's piece between them.
  const unsigned p = to_play_;
  const unsigned from = bit_of(action / 32);
  const unsigned to = bit_of(action % 32);
  const Set path = (Set{1} << from) | (Set{1} << to);
  if (kings_[p] >> from & 1U)
    kings_[p] ^= path;
  else
    men_[p] ^= path;
  if ((from > to ? from - to : to - from) > 9) {
    const Set jumped = ~(Set{1} << ((from + to) / 2));
    men_[1 - p] &= jumped;
    kings_[1 - p] &= jumped;
  }
  // A man ending its move on its far row is crowned.
  const Set crowned = men_[p] & (p == 0 ? kRow7 : kRow0);
  men_[p] ^= crowned;
  kings_[p] |= crowned;
  to_play_ = static_cast<std::uint8_t>(1 - p);
  find_legal();
  if (count_ == 0) {
    end_episode();
    rewards_[p] = 1.0;
    rewards_[1 - p] = -1.0;
  } else if (steps_taken() >= max_plies_) {
    truncate_episode();
  }
}

void CheckersEnv::observe(std::size_t player, float* out) const noexcept {
  // The planes list row 7 first: one byte per row, so reversing the bytes
  // reverses the rows.
  const std::size_t other = 1 - player;
  const std::array<Set, 4> planes{
      __builtin_bswap64(men_[player]), __builtin_bswap64(kings_[player]),
      __builtin_bswap64(men_[other]), __builtin_bswap64(kings_[other])};
  write_planes(planes, !over() && to_play_ == player ? 1.0f : 0.0f, out);
}

std::string CheckersEnv::draw() const {
  // The engine's picture of the same board.
  std::vector<std::uint8_t> codes(64, checkers::cell::empty);
  for (unsigned bit = 0; bit < 64; ++bit) {
    for (unsigned p = 0; p < 2; ++p) {
      const auto id = static_cast<std::uint32_t>(p + 1);
      if (men_[p] >> bit & 1U) codes[bit] = checkers::cell::man_of(id);
      if (kings_[p] >> bit & 1U) codes[bit] = checkers::cell::king_of(id);
    }
  }
  std::string picture;
  checkers::print_board(picture, checkers::Board::from_cells(8, 8, codes));
  return picture;
}

}  // namespace tavlix::rl
