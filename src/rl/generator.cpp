#include "rl/generator.hpp"

#include <chrono>

#include "common/xoshiro.hpp"

namespace tavlix::rl {
namespace {

using xoshiro::fill_from_entropy;
using xoshiro::fork_generation;
using xoshiro::splitmix;

thread_local RandomSource* current = nullptr;

// Where unseeded generators take their seeds: one draw of operating-system
// entropy per thread (and again after a fork), spread by splitmix64 into
// as many distinct seeds as are asked for. A system call per environment
// would cost more than making the environment itself.
struct Seeder {
  std::uint64_t state = 0;
  std::uint64_t forks_seen = 0;
  bool ready = false;

  std::uint64_t next(std::uint64_t forks_now) noexcept {
    if (!ready || forks_seen != forks_now) {
      std::uint64_t seed[2] = {};
      if (!fill_from_entropy(seed, sizeof seed)) {
        // getrandom is always there on Linux; the clock is a last resort so
        // that a draw never fails for want of entropy.
        seed[0] = static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
      }
      state = seed[0] ^ (seed[1] << 1);
      forks_seen = forks_now;
      ready = true;
    }
    return splitmix(state);
  }
};

thread_local Seeder seeder;

class CurrentGenerator final : public RandomSource {
 public:
  std::uint64_t below(std::uint64_t n, std::source_location where) override {
    if (current == nullptr) return thread_random().below(n, where);
    return current->below(n, where);
  }
};

}  // namespace

Generator::Generator() {
  seed_from_entropy();
}

void Generator::seed_with(std::uint64_t seed) noexcept {
  // splitmix64 spreads any seed, 0 included, over a state that is never
  // all zeros.
  std::uint64_t x = seed;
  for (auto& word : state_) word = splitmix(x);
  forks_seen_ = kSeeded;
}

void Generator::seed_from_entropy() noexcept {
  const std::uint64_t forks = fork_generation();
  for (auto& word : state_) word = seeder.next(forks);
  if (state_ == State{}) state_[0] = 1;
  forks_seen_ = forks;
}

bool Generator::restore(const State& state, bool seeded) noexcept {
  if (state == State{}) return false;
  state_ = state;
  forks_seen_ = seeded ? kSeeded : fork_generation();
  return true;
}

RandomSource& current_generator() {
  static CurrentGenerator forwarding;
  return forwarding;
}

UsingGenerator::UsingGenerator(Generator& generator) noexcept : previous_(current) {
  current = &generator;
}

UsingGenerator::~UsingGenerator() {
  current = previous_;
}

}  // namespace tavlix::rl
