// Drawing from decks kept as bit sets of the positions still in them: a
// card drawn at position k of the cards left is the k-th lowest set bit.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "common/random.hpp"

namespace tavlix {

namespace select_detail {

// For each byte and k below its bits set, the position of its k-th bit.
inline constexpr auto kInByte = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned k = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit)
      if ((byte >> bit) & 1U) table[byte][k++] = bit;
  }
  return table;
}();

}  // namespace select_detail

// k must be below the number of bits set. Without a loop: the set bits are
// counted per byte, the counts summed up the bytes, the byte holding the
// bit found by comparing every sum with k at once, and the bit within that
// byte read from a table.
inline unsigned select_bit(std::uint64_t bits, unsigned k) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::uint64_t counts = bits - ((bits >> 1) & 0x5555555555555555ULL);
  counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
  counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fULL;  // set bits per byte
  const std::uint64_t sums = counts * kOnes;  // byte i: set bits in bytes 0 .. i
  // A lane's top bit survives exactly when its sum is at most k (sums and
  // k are below 128, so no lane borrows from the next); the sums grow, so
  // those lanes are the lowest ones, and the bit is in the first other.
  const std::uint64_t at_most_k = ((k * kOnes) | kTops) - sums;
  const auto byte = static_cast<unsigned>(std::countr_zero(~at_most_k & kTops)) / 8;
  const auto before = static_cast<unsigned>(((sums << 8) >> (8 * byte)) & 0xffU);
  const auto within = static_cast<std::uint8_t>(bits >> (8 * byte));
  return 8 * byte + select_detail::kInByte[within][k - before];
}

// The position of the k-th lowest set bit of `bits` (k below the bits
// set), by the processor's bit deposit where it has a fast one, else by
// select_bit. The module is built for every x86-64 processor, so the
// instruction is written out and taken only where the processor runs it.
// The earliest processors with it (AMD's first two Zen generations)
// deposit in microcode, slower than select_bit: they take the default.
extern const bool kFastDeposit;

inline unsigned deposit_select(std::uint64_t bits, unsigned k) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  std::uint64_t position;
  // AT&T order: the mask, then the bits to deposit, then the result; the
  // deposited bit's position then counted (64 when k is past the bits set,
  // as tzcnt gives for no bit, where every processor with pdep has tzcnt).
  asm("pdepq %2, %1, %0\n\ttzcntq %0, %0"
      : "=r"(position)
      : "r"(std::uint64_t{1} << k), "rm"(bits)
      : "cc");
  return static_cast<unsigned>(position);
#else
  return select_bit(bits, k);
#endif
}

inline unsigned select_position(std::uint64_t bits, unsigned k) noexcept {
  return kFastDeposit ? deposit_select(bits, k) : select_bit(bits, k);
}

// random.below(n) for n >= 1, through the generator's inlined draw when it
// has one (the same stream, without the fault path).
template <class Random>
std::uint64_t draw_below(Random& random, std::uint64_t n) {
  if constexpr (requires { random.draw_below(n); })
    return random.draw_below(n);
  else if constexpr (std::is_base_of_v<RandomSource, Random>)
    return static_cast<RandomSource&>(random).below(n);  // its default arguments
  else
    return random.below(n);
}

}  // namespace tavlix
