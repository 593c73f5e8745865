// The generator behind every random draw: xoshiro256** (small state, fast,
// good enough for dealing cards), seeded through splitmix64, with Lemire's
// unbiased draw below a bound. The per-thread source and the environments'
// seeded generators both run on these, so a draw means the same everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>

#include "common/fault.hpp"

namespace tavlix::xoshiro {

using State = std::array<std::uint64_t, 4>;

// One step of splitmix64 over `x`: spreads any seed, 0 included.
constexpr std::uint64_t splitmix(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept {
  return (x << k) | (x >> (64 - k));
}

// The next output of xoshiro256**, advancing `s`.
constexpr std::uint64_t next(State& s) noexcept {
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// A uniform integer in [0, n) from the 64-bit outputs of `draw`, by
// multiply-and-reject: unbiased, one multiplication in the common case.
// Faults with "cannot sample empty range" when n is 0.
template <class Draw>
std::uint64_t below(std::uint64_t n, Draw&& draw, std::source_location where) {
  if (n == 0) throw Fault("cannot sample empty range", where);
  unsigned __int128 product = static_cast<unsigned __int128>(draw()) * n;
  auto low = static_cast<std::uint64_t>(product);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(draw()) * n;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

// Fills `size` bytes from the operating system's entropy; false if it
// cannot (getrandom is always there on Linux).
bool fill_from_entropy(void* buffer, std::size_t size) noexcept;

// How many forks this process descends from. A child inherits its
// parent's generators, state and all; a generator drawn from entropy in an
// earlier generation must draw afresh, so that parent and child (and the
// workers of a forking pool) never share a stream.
std::uint64_t fork_generation() noexcept;

}  // namespace tavlix::xoshiro
