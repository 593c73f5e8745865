// The Python face of the batch driver: tavlix_rl._native.VectorEnv, which
// the Python class tavlix_rl.VectorEnv wraps.
#pragma once

#include "binding/engine_class.hpp"

namespace tavlix::rl::face {

binding::ClassObject vector_env_class();

}  // namespace tavlix::rl::face
