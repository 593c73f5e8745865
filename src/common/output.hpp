// Text output goes straight to file descriptor 1, bypassing Python's
// sys.stdout, so what the engines print interleaves with the interpreter's
// own writes only at line boundaries.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace tavlix {

// What a write does while standard output cannot take more bytes (a full
// pipe whose reader has stopped). The program that runs the engines may
// install one: the Python binding lets other threads run during the wait
// and runs pending signal handlers after it, so that Ctrl-C ends the write.
// Without one, a write just waits.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // Runs `wait`, which blocks in the system, with the host's lock released.
  virtual void blocking(const std::function<void()>& wait) = 0;
  // Runs after a signal or a timeout cut a wait or a write short. May throw
  // (a handler's exception), which abandons the write.
  virtual void interrupted() = 0;
};

// Installs the host for every later write; null removes it.
void set_output_host(OutputHost* host) noexcept;

// Writes all of `text` to standard output, retrying partial writes and
// EINTR. Faults with "failed printing to stdout: <system error>".
void write_stdout(std::string_view text,
                  std::source_location where = std::source_location::current());

}  // namespace tavlix
