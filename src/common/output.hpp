// Text output goes straight to file descriptor 1, bypassing Python's
// sys.stdout, so what the engines print interleaves with the interpreter's
// own writes only at line boundaries.
#pragma once

#include <source_location>
#include <string_view>

namespace tavlix {

// Writes all of `text` to standard output, retrying partial writes and
// EINTR. Faults with "failed printing to stdout: <system error>".
void write_stdout(std::string_view text,
                  std::source_location where = std::source_location::current());

}  // namespace tavlix
