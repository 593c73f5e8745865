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

// Streaming stores (which bypass the caches) are not ordered with the
// thread's later stores: a fence after them, before the thread tells
// others that its results are written, makes sure they see them.
inline void store_fence() noexcept {
#if defined(__SSE__) && defined(__GNUC__)
  __builtin_ia32_sfence();
#endif
}

}  // namespace tavlix::rl
