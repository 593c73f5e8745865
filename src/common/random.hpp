// The random source shared by all engines. Engines ask only for uniform
// integers below a bound; they never seed it. Each thread has its own
// generator, seeded from operating-system entropy on first use and again
// in a child process after fork().
#pragma once

#include <cstdint>
#include <source_location>

namespace tavlix {

// What an engine draws from. Tests substitute a scripted implementation to
// deal exact cards.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform integer in [0, n). Faults with "cannot sample empty range"
  // when n is 0.
  virtual std::uint64_t below(std::uint64_t n,
                              std::source_location where = std::source_location::current()) = 0;
};

// The calling thread's generator.
RandomSource& thread_random();

}  // namespace tavlix
