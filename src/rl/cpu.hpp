// What the processor offers beyond the x86-64 baseline. The module is
// built for every x86-64 processor, so the adapters' AVX2 forms of their
// result writes are compiled with a target attribute and taken only where
// this says the processor runs them.
#pragma once

namespace tavlix::rl {

inline bool has_avx2() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // Asked once. The features are read in first: the first call may come
  // from a static initialiser that runs before the runtime has read them.
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace tavlix::rl
