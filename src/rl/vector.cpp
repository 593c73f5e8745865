#include "rl/vector.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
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
  // Eight chunks per thread: each thread's run is then fine enough that
  // the others can share out the rest of a late thread's run, and a chunk
  // still holds enough items to make taking it cheap.
  const std::size_t chunks = std::max<std::size_t>(threads, 1) * 8;
  const std::size_t grain = (count + chunks - 1) / chunks;
  return std::max(kMinGrain, (grain + kMinGrain - 1) / kMinGrain * kMinGrain);
}

std::size_t last_level_cache_bytes() noexcept {
  // The shared cache a batch's blocks would have to fit in, as the kernel
  // describes it (what a virtual machine was given; the C library's
  // figure can be the host's), else as the C library does; 32 MiB where
  // neither says.
  if (std::FILE* file = std::fopen("/sys/devices/system/cpu/cpu0/cache/index3/size", "r")) {
    unsigned long size = 0;
    char unit = 0;
    const int read = std::fscanf(file, "%lu%c", &size, &unit);
    std::fclose(file);
    if (read >= 1 && size > 0) {
      if (read == 2 && (unit == 'K' || unit == 'k')) return size << 10;
      if (read == 2 && (unit == 'M' || unit == 'm')) return size << 20;
      return size;
    }
  }
  const long bytes = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{32} << 20;
}

bool stream_results(std::size_t count, std::size_t row_bytes) noexcept {
  static const std::size_t cache = last_level_cache_bytes();
  return row_bytes >= kStreamRowBytes && count > cache / row_bytes;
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
