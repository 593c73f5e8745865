// Per-instance access state: any number of reading calls, or one changing
// call. The interpreter lock already serialises threads; this refuses only
// re-entrant use of one engine from inside a call on it.
#pragma once

#include <cstdint>

#include "binding/errors.hpp"

namespace tavlix::binding {

enum class Access : std::uint8_t { shared, exclusive };

class AccessGuard {
 public:
  static constexpr std::int64_t exclusive_held = -1;

  AccessGuard(std::int64_t& state, Access access) : state_(state), access_(access) {
    if (access == Access::shared) {
      if (state == exclusive_held) throw RuntimeError("Already mutably borrowed");
      ++state;
    } else {
      if (state != 0) throw RuntimeError("Already borrowed");
      state = exclusive_held;
    }
  }
  ~AccessGuard() {
    if (access_ == Access::shared)
      --state_;
    else
      state_ = 0;
  }
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

 private:
  std::int64_t& state_;
  Access access_;
};

}  // namespace tavlix::binding
