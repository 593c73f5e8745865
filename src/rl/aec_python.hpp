// The class tavlix_rl._native.AECCore: PettingZoo's AEC bookkeeping over
// one native environment (aec_python.cpp).
#pragma once

#include "binding/engine_class.hpp"

namespace tavlix::rl::face {

// Builds the class on first need; later calls return the same object.
binding::ClassObject aec_core_class();

}  // namespace tavlix::rl::face
