// Tic-tac-toe as an environment. Player 0 (Cross, "X") moves first,
// player 1 (Nought, "O") second; action a marks row a / 3, column a % 3.
//
// Observation, shape (3, 3, 3), for the player asked about:
//   plane 0  1 where that player has a mark
//   plane 1  1 where the opponent has a mark
//   plane 2  1 where the cell is empty
// Rewards: +1 to the winner and -1 to the loser on the winning step, 0 to
// both for a draw and on every other step.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "gato/gato.hpp"
#include "rl/episode.hpp"

namespace tavlix::rl {

// A game has nine moves at most: all of them are kept in place, a byte each.
class TictactoeEnv final : public Episode<TictactoeEnv, 2, ActionHistory<std::uint8_t, 12>> {
 public:
  static constexpr std::string_view kName = "tictactoe";
  // The core draws nothing at random.
  static constexpr bool kCoreDrawsCurrent = false;

  TictactoeEnv() { begin(); }

  // The rule-based opponent's move for the player to act, its random
  // choice drawn from the policy generator.
  std::uint64_t expert_action();

 private:
  friend Episode<TictactoeEnv, 2, ActionHistory<std::uint8_t, 12>>;

  std::size_t players() const noexcept { return 2; }
  std::size_t actions() const noexcept { return 9; }
  Layout shape() const noexcept { return {3, {3, 3, 3}}; }
  void start() { game_.clear(); }
  bool legal(std::uint64_t action) const noexcept { return (game_.free_cells() >> action) & 1U; }
  std::size_t list_legal(std::uint32_t* out) const noexcept;
  // The legal actions' count, and the k-th of them ascending (k < count):
  // a random draw needs no list.
  std::size_t legal_count() const noexcept { return kLists[game_.free_cells()] >> 60; }
  std::uint32_t nth_legal(std::size_t k) const noexcept {
    return static_cast<std::uint32_t>((kLists[game_.free_cells()] >> (4 * k)) & 0xfU);
  }

  // Entry f: the cells of the free set f in ascending order, one per
  // nibble, and their count in the top nibble (the baseline instruction
  // set has no population count).
  static constexpr std::array<std::uint64_t, 512> kLists = [] {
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
  // Entry k: four floats, float i 1 where bit i of k is set, 0 elsewhere.
  alignas(16) static constexpr std::array<std::array<float, 4>, 16> kFloatNibbles = [] {
    std::array<std::array<float, 4>, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble)
      for (unsigned i = 0; i < 4; ++i) table[nibble][i] = (nibble >> i) & 1U ? 1.0f : 0.0f;
    return table;
  }();
  void mask(std::uint8_t* out) const noexcept;
  int player() const noexcept { return game_.to_play(); }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const;
  std::string draw() const;
  void save_options(Writer&) const {}
  static TictactoeEnv load_options(Reader&) { return TictactoeEnv(); }

  gato::Tictactoe game_;
};

// In the header: a batch calls these once per environment per step, and
// inlined into its loops they cost less than the calls would.

inline void TictactoeEnv::apply(std::uint64_t action) {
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

inline std::size_t TictactoeEnv::list_legal(std::uint32_t* out) const noexcept {
  // All nine slots are written (out has room for every action), each store
  // independent of the others, rather than a loop whose every turn waits
  // on the previous one.
  const std::uint64_t list = kLists[game_.free_cells()];
  for (unsigned slot = 0; slot < 9; ++slot)
    out[slot] = static_cast<std::uint32_t>((list >> (4 * slot)) & 0xfU);
  return static_cast<std::size_t>(list >> 60);
}

inline void TictactoeEnv::mask(std::uint8_t* out) const noexcept {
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

inline void TictactoeEnv::observe(std::size_t player, float* out) const {
  if (player > 1) throw std::out_of_range("no such player");
  // The three planes as one 27-bit set (own, opponent, empty).
  const auto planes = static_cast<std::uint32_t>(
      game_.cells(player == 0 ? gato::Mark::Cross : gato::Mark::Nought) | unsigned{game_.cells(player == 0 ? gato::Mark::Nought : gato::Mark::Cross)} << 9 |
      unsigned{game_.free_cells()} << 18);
  // Four floats at a time from a table of the sixteen patterns of four
  // bits: a shift, a mask, one 16-byte load and one 16-byte store each.
  // Seven stores, the last one overlapping, and no float read back.
  auto store = [&](std::size_t first) {
    std::memcpy(out + first, kFloatNibbles[(planes >> first) & 0xfU].data(), 4 * sizeof(float));
  };
  for (std::size_t first = 0; first < 24; first += 4) store(first);
  store(23);
}

}  // namespace tavlix::rl
