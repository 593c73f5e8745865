#include "common/random.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/xoshiro.hpp"

namespace tavlix {
namespace xoshiro {
namespace {

std::atomic<std::uint64_t> fork_count{0};

void note_fork() noexcept {
  fork_count.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the shared object is loaded, before any fork can matter.
[[maybe_unused]] const bool fork_handler_registered =
    pthread_atfork(nullptr, nullptr, &note_fork) == 0;

}  // namespace

std::uint64_t fork_generation() noexcept {
  return fork_count.load(std::memory_order_relaxed);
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

}  // namespace xoshiro

namespace {

// The per-thread source, reseeded from entropy before its first draw in a
// forked child.
class Xoshiro256 final : public RandomSource {
 public:
  Xoshiro256() { seed(); }

  std::uint64_t below(std::uint64_t n, std::source_location where) override {
    if (generation_ != xoshiro::fork_generation()) seed();
    return xoshiro::below(n, [this] { return xoshiro::next(state_); }, where);
  }

 private:
  void seed() {
    generation_ = xoshiro::fork_generation();
    std::uint64_t entropy[4] = {};
    if (!xoshiro::fill_from_entropy(entropy, sizeof entropy)) {
      // The clock and the process id are a last resort so that a draw never
      // fails for want of entropy.
      entropy[0] = static_cast<std::uint64_t>(
                       std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                   (static_cast<std::uint64_t>(getpid()) << 32);
    }
    std::uint64_t mix = entropy[0];
    for (int i = 0; i < 4; ++i) state_[i] = xoshiro::splitmix(mix) ^ entropy[i];
  }

  xoshiro::State state_{};
  std::uint64_t generation_ = 0;
};

}  // namespace

RandomSource& thread_random() {
  thread_local Xoshiro256 generator;
  return generator;
}

}  // namespace tavlix
