// What the module needs to know of, and give to, the interpreter that
// loads it, beyond calls and conversions.
#pragma once

#include "binding/python.hpp"

namespace tavlix::binding {

// Whether the running interpreter is the process's main one. The classes
// are built once per process and hold per-interpreter caches (from 3.12
// each interpreter numbers the type version tags of the attribute cache
// itself), so they may serve the main interpreter only.
bool in_main_interpreter() noexcept;

// Lets the engines' writes to a blocked standard output release the
// interpreter lock while they wait and run pending signal handlers.
void install_output_host() noexcept;

}  // namespace tavlix::binding
