#include "common/random.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/fault.hpp"

namespace tavlix {
namespace {

// Counts the forks this process descends from. A child inherits the
// generator of the thread that forked, state and all, so a generator seeded
// in an earlier generation seeds itself afresh before its next draw: parent
// and child (and the workers of a forking pool) never share a stream.
std::atomic<std::uint64_t> fork_generation{0};

void note_fork() noexcept {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the shared object is loaded, before any fork can matter.
[[maybe_unused]] const bool fork_handler_registered =
    pthread_atfork(nullptr, nullptr, &note_fork) == 0;

// xoshiro256**: small state, fast, and good enough for dealing cards.
class Xoshiro256 final : public RandomSource {
 public:
  Xoshiro256() { seed(); }

  std::uint64_t below(std::uint64_t n, std::source_location where) override {
    if (generation_ != fork_generation.load(std::memory_order_relaxed)) seed();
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

 private:
  void seed() {
    generation_ = fork_generation.load(std::memory_order_relaxed);
    std::uint64_t entropy[4] = {};
    if (!fill_from_entropy(entropy, sizeof entropy)) {
      // getrandom is always there on Linux; the clock and the process id
      // are a last resort so that a draw never fails for want of entropy.
      entropy[0] = static_cast<std::uint64_t>(
                       std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                   (static_cast<std::uint64_t>(getpid()) << 32);
    }
    std::uint64_t mix = entropy[0];
    for (int i = 0; i < 4; ++i) state_[i] = splitmix(mix) ^ entropy[i];
  }

  static bool fill_from_entropy(void* buffer, std::size_t size) {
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

  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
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

  std::uint64_t state_[4] = {};
  std::uint64_t generation_ = 0;
};

}  // namespace

RandomSource& thread_random() {
  thread_local Xoshiro256 generator;
  return generator;
}

}  // namespace tavlix
