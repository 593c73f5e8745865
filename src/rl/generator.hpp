// The generator each environment owns. It stands behind the engines'
// `RandomSource` interface, so the cores draw from it exactly as they draw
// from the shared per-thread source, and its whole state is a value: a
// copy of an environment continues with the same draws.
//
// Seeded from a 64-bit seed, its draws are reproducible, and they stay so
// across fork(): a seeded generator keeps its state in the child on purpose.
// Seeded from operating-system entropy, it draws fresh entropy again on its
// first draw in a forked child, so that workers forked from one parent do
// not repeat each other's deals.
#pragma once

#include <array>
#include <cstdint>
#include <source_location>

#include "common/random.hpp"
#include "common/xoshiro.hpp"

namespace tavlix::rl {

class Generator final : public RandomSource {
 public:
  using State = std::array<std::uint64_t, 4>;

  // From operating-system entropy.
  Generator();
  explicit Generator(std::uint64_t seed) { seed_with(seed); }

  void seed_with(std::uint64_t seed) noexcept;
  void seed_from_entropy() noexcept;

  // Both in the header: a batch draws once per environment per step, and
  // a call each would cost as much as the draw.
  std::uint64_t below(std::uint64_t n,
                      std::source_location where = std::source_location::current()) override {
    return xoshiro::below(n, [this] { return next(); }, where);
  }
  // The draw below(n) makes, for n >= 1, without its fault path (0 gives
  // 0): the same multiply-and-reject as xoshiro::below, so the two give the
  // same stream, small enough to inline into a batch's sampling loop.
  std::uint64_t draw_below(std::uint64_t n) noexcept {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
    auto low = static_cast<std::uint64_t>(product);
    if (low < n) [[unlikely]] {
      const std::uint64_t threshold = (0 - n) % n;  // n > low >= 0 here
      while (low < threshold) {
        product = static_cast<unsigned __int128>(next()) * n;
        low = static_cast<std::uint64_t>(product);
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }
  std::uint64_t next() noexcept {
    if (stale()) [[unlikely]]
      seed_from_entropy();
    return xoshiro::next(state_);
  }

  bool seeded() const noexcept { return forks_seen_ == kSeeded; }
  // Drawn from entropy before a fork this process came out of: the next
  // draw will take fresh entropy.
  bool stale() const noexcept {
    return forks_seen_ != kSeeded && forks_seen_ != xoshiro::fork_generation();
  }
  const State& state() const noexcept { return state_; }
  // Installs a saved state; false (and nothing changed) for the one state a
  // generator can never reach, all zeros.
  bool restore(const State& state, bool seeded) noexcept;

  friend bool operator==(const Generator& a, const Generator& b) noexcept {
    return a.state_ == b.state_ && a.seeded() == b.seeded();
  }

 private:
  // What forks_seen_ holds for a generator seeded from a seed: a fork count
  // no process reaches. One word for both facts keeps the generator, which
  // every environment holds twice, at six words.
  static constexpr std::uint64_t kSeeded = ~std::uint64_t{0};

  State state_{};
  // The process's fork count when the entropy was drawn, or kSeeded.
  std::uint64_t forks_seen_ = 0;
};

// A source for cores that keep a pointer to their generator: it forwards to
// the generator made current on this thread by a `UsingGenerator` scope.
// Every copy of such a core points at this one object, so copying the core
// needs no fix-up.
RandomSource& current_generator();

class UsingGenerator {
 public:
  explicit UsingGenerator(Generator& generator) noexcept;
  ~UsingGenerator();
  UsingGenerator(const UsingGenerator&) = delete;
  UsingGenerator& operator=(const UsingGenerator&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace tavlix::rl
