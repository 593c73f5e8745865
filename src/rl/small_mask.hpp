// A mask row of up to sixteen actions straight from a bit set: bit a to
// byte a, 0 or 1, eight bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/bits.hpp"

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

}  // namespace tavlix::rl
