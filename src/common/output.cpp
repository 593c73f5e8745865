#include "common/output.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/fault.hpp"

namespace tavlix {
namespace {

std::atomic<OutputHost*> output_host{nullptr};

// How long one wait for a full output lasts before the host looks at its
// signals again: a signal delivered to another thread interrupts no system
// call here, so the wait must end by itself now and then.
constexpr int kWaitMilliseconds = 50;

[[noreturn]] void fail_write(std::source_location where) {
  throw Fault(std::string("failed printing to stdout: ") + std::strerror(errno), where);
}

// Waits, with the host's lock released, until standard output takes bytes
// again or the wait times out or is interrupted; then lets the host run
// its signal handlers.
void wait_writable(OutputHost& host) {
  host.blocking([] {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    ::poll(&out, 1, kWaitMilliseconds);
  });
  host.interrupted();
}

}  // namespace

void set_output_host(OutputHost* host) noexcept {
  output_host.store(host, std::memory_order_release);
}

void write_stdout(std::string_view text, std::source_location where) {
  OutputHost* host = output_host.load(std::memory_order_acquire);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // With a host, a write is attempted only when the output has room, and
    // takes at most what a pipe with room accepts at once, so it does not
    // block holding the host's lock.
    std::size_t chunk = left;
    if (host != nullptr) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      const int ready = ::poll(&out, 1, 0);
      if (ready == 0) {
        wait_writable(*host);
        continue;
      }
      if (ready < 0 && errno == EINTR) {
        host->interrupted();
        continue;
      }
      // Ready, or an error or a hang-up, which write() then reports.
      chunk = std::min<std::size_t>(left, PIPE_BUF);
    }
    const ssize_t written = ::write(STDOUT_FILENO, data, chunk);
    if (written < 0) {
      if (errno != EINTR) fail_write(where);
      if (host != nullptr) host->interrupted();
      continue;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tavlix
