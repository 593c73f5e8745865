#include "rl/vector.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <limits>
#include <new>

namespace tavlix::rl {

void check_batch_memory(std::size_t count, std::size_t bytes_each) {
  if (bytes_each != 0 && count > std::numeric_limits<std::size_t>::max() / bytes_each)
    throw std::bad_alloc();
  const std::size_t needed = count * bytes_each;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) limit = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
  rlimit address_space{};
  if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY)
    limit = std::min<std::size_t>(limit, address_space.rlim_cur);
  if (needed > limit) throw std::bad_alloc();
}

std::size_t batch_grain(std::size_t count, std::size_t threads) noexcept {
  // Thirty-two chunks per thread: the others then share out a late
  // thread's run finely, so that a thread the system delays, or one given
  // slower environments, holds up a large batch's pass by a small chunk.
  // No chunk is smaller than kMinGrain, which keeps taking one cheap.
  const std::size_t chunks = std::max<std::size_t>(threads, 1) * 32;
  const std::size_t grain = (count + chunks - 1) / chunks;
  return std::max(kMinGrain, (grain + kMinGrain - 1) / kMinGrain * kMinGrain);
}

std::string refusal_at(std::size_t index, std::int64_t action, const Adapter& env) {
  std::vector<std::uint32_t> legal(env.action_space());
  legal.resize(env.legal_actions(legal.data()));
  return "env " + std::to_string(index) + ": " +
         illegal_action_message(std::to_string(action), legal);
}

std::string options_key(const Adapter& env) {
  std::unique_ptr<Adapter> copy = env.clone();
  copy->reset(0);
  return copy->save();
}

}  // namespace tavlix::rl
