// The message of the fault that `f` raises; a test fails if none is raised.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/fault.hpp"

namespace tavlix::test_support {

template <class F>
std::string fault_message(F&& f) {
  try {
    f();
  } catch (const Fault& fault) {
    return fault.message();
  }
  ADD_FAILURE() << "no fault raised";
  return {};
}

}  // namespace tavlix::test_support
