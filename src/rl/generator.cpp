#include "rl/generator.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/fault.hpp"

namespace tavlix::rl {
namespace {

std::atomic<std::uint64_t> fork_count{0};

void count_fork() noexcept {
  fork_count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t forks_so_far() noexcept {
  // Registered once, before the first generator draws entropy.
  static const bool registered = pthread_atfork(nullptr, nullptr, &count_fork) == 0;
  (void)registered;
  return fork_count.load(std::memory_order_relaxed);
}

std::uint64_t splitmix(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) noexcept {
  return (x << k) | (x >> (64 - k));
}

bool fill_from_entropy(void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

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
  seeded_ = true;
}

void Generator::seed_from_entropy() noexcept {
  const std::uint64_t forks = forks_so_far();
  for (auto& word : state_) word = seeder.next(forks);
  if (state_ == State{}) state_[0] = 1;
  seeded_ = false;
  forks_seen_ = forks;
}

bool Generator::stale() const noexcept {
  return !seeded_ && forks_seen_ != fork_count.load(std::memory_order_relaxed);
}

void Generator::reseed_if_forked() noexcept {
  if (stale()) seed_from_entropy();
}

std::uint64_t Generator::next() noexcept {
  reseed_if_forked();
  // xoshiro256**
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

std::uint64_t Generator::below(std::uint64_t n, std::source_location where) {
  if (n == 0) throw Fault("cannot sample empty range", where);
  // Lemire's multiply-and-reject: unbiased, one multiplication in the
  // common case.
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
  auto low = static_cast<std::uint64_t>(product);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next()) * n;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

bool Generator::restore(const State& state, bool seeded) noexcept {
  if (state == State{}) return false;
  state_ = state;
  seeded_ = seeded;
  forks_seen_ = forks_so_far();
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
