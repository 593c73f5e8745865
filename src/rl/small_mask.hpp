// A mask row of up to sixteen actions straight from a bit set: bit a to
// byte a, 0 or 1, eight bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavlix::rl {

// The eight bytes of lanes 0..7, lane k holding bit k of `byte`.
inline std::uint64_t byte_lanes(std::uint64_t byte) noexcept {
  static_assert(std::endian::native == std::endian::little, "lane k must be byte k in memory");
  const std::uint64_t lanes = (byte & 0xffU) * 0x0101010101010101ULL;
  // Adding 0x7f to a lane carries into its top bit exactly when its bit was set.
  return (((lanes & 0x8040201008040201ULL) + 0x7f7f7f7f7f7f7f7fULL) >> 7) & 0x0101010101010101ULL;
}

// Writes `count` bytes (9 to 16), byte a = bit a of `bits`.
inline void write_small_mask(std::uint16_t bits, std::uint8_t* out, std::size_t count) noexcept {
  const std::uint64_t low = byte_lanes(bits);
  const std::uint64_t high = byte_lanes(static_cast<std::uint64_t>(bits) >> 8);
  std::memcpy(out, &low, 8);
  std::memcpy(out + 8, &high, count - 8);
}

// The bits set in `bits`, in a few operations (std::popcount becomes a
// library call on processors the build does not assume a popcnt for).
constexpr unsigned count_bits(std::uint16_t bits) noexcept {
  unsigned v = bits;
  v = v - ((v >> 1) & 0x5555U);
  v = (v & 0x3333U) + ((v >> 2) & 0x3333U);
  v = (v + (v >> 4)) & 0x0f0fU;
  return (v + (v >> 8)) & 0x1fU;
}

}  // namespace tavlix::rl
