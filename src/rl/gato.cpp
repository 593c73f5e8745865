#include "rl/gato.hpp"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace tavlix::rl {

namespace {

// The mark of public player p (0 Cross, 1 Nought).
constexpr gato::Mark mark_of(std::size_t player) noexcept {
  return player == 0 ? gato::Mark::Cross : gato::Mark::Nought;
}

}  // namespace

std::size_t TictactoeEnv::list_legal(std::uint32_t* out) const {
  // Entry f of the table: the cells of the free set f in ascending order,
  // one per nibble, and their count in the top nibble (the baseline
  // instruction set has no population count). All nine slots are written (out has room for every
  // action), each store independent of the others, rather than a loop
  // whose every turn waits on the previous one.
  static constexpr auto kLists = [] {
    std::array<std::uint64_t, 512> table{};
    for (unsigned free = 0; free < 512; ++free) {
      unsigned slot = 0;
      for (unsigned cell = 0; cell < 9; ++cell) {
        if ((free >> cell) & 1U) table[free] |= std::uint64_t{cell} << (4 * slot++);
      }
      table[free] |= std::uint64_t{slot} << 60;
    }
    return table;
  }();
  const unsigned free = game_.free_cells();
  const std::uint64_t list = kLists[free];
  for (unsigned slot = 0; slot < 9; ++slot)
    out[slot] = static_cast<std::uint32_t>((list >> (4 * slot)) & 0xfU);
  return static_cast<std::size_t>(list >> 60);
}

void TictactoeEnv::mask(std::uint8_t* out) const noexcept {
  const unsigned free = game_.free_cells();
  // Cells 0 to 7 as eight bytes at once: the low byte repeated in every
  // lane, lane k keeping its bit k; adding 0x7f carries into a lane's top
  // bit exactly when that bit was set. One 8-byte store, then cell 8.
  const std::uint64_t lanes = (free & 0xffU) * 0x0101010101010101ULL;
  const std::uint64_t bytes =
      (((lanes & 0x8040201008040201ULL) + 0x7f7f7f7f7f7f7f7fULL) >> 7) & 0x0101010101010101ULL;
  std::memcpy(out, &bytes, sizeof bytes);
  out[8] = static_cast<std::uint8_t>(free >> 8);
}

void TictactoeEnv::apply(std::uint64_t action) {
  const std::size_t mover = game_.to_play();
  const auto [reward, done] = game_.place(action);
  if (!done) return;
  end_episode();
  // The core pays the mover 1 for a line and 0.5 for a full board.
  if (reward == 1.0f) {
    rewards_[mover] = 1.0;
    rewards_[1 - mover] = -1.0;
  }
}

void TictactoeEnv::observe(std::size_t player, float* out) const {
  if (player > 1) throw std::out_of_range("no such player");
  // The three planes as one 27-bit set (own, opponent, empty). Four floats
  // at a time come straight from registers: the set in every lane, lane k
  // testing its bit k, a set bit giving the pattern of 1.0f. Seven 16-byte
  // stores, the last one overlapping, and no float read back.
  const auto planes = static_cast<std::uint32_t>(
      game_.cells(mark_of(player)) | unsigned{game_.cells(mark_of(1 - player))} << 9 |
      unsigned{game_.free_cells()} << 18);
  const __m128i lanes = _mm_set_epi32(8, 4, 2, 1);
  const __m128i one = _mm_set1_epi32(0x3f800000);  // 1.0f
  auto store = [&](std::size_t first) {
    const __m128i bits = _mm_and_si128(_mm_set1_epi32(static_cast<int>(planes >> first)), lanes);
    const __m128i floats = _mm_and_si128(_mm_cmpeq_epi32(bits, lanes), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), floats);
  };
  for (std::size_t first = 0; first < 24; first += 4) store(first);
  store(23);
}

std::string TictactoeEnv::draw() const {
  std::string text;
  for (std::size_t row = 0; row < gato::kSize; ++row) text.append(game_.row_text(row)) += '\n';
  return text;
}

std::uint64_t TictactoeEnv::expert_action() {
  if (over()) throw Misuse("the episode is over: call reset()");
  return game_.expert_action(policy_generator());
}

}  // namespace tavlix::rl
