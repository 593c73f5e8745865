// Counting the bits of a set.
#pragma once

#include <cstdint>

namespace tavlix {

// The bits set in `bits`, in a few operations: the build targets the
// baseline processor, on which std::popcount becomes a library call.
constexpr unsigned count_bits(std::uint64_t bits) noexcept {
  bits = bits - ((bits >> 1) & 0x5555555555555555ULL);
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<unsigned>((bits * 0x0101010101010101ULL) >> 56);
}

}  // namespace tavlix
