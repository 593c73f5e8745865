#include "common/deck_draw.hpp"

namespace tavlix {
namespace {

bool fast_deposit() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  // Read in first: this may run before the runtime's own initialisers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") &&
         !__builtin_cpu_is("znver2");
#else
  return false;
#endif
}

}  // namespace

const bool kFastDeposit = fast_deposit();

}  // namespace tavlix
