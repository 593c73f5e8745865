#include "common/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/fault.hpp"

namespace tavlix {

void write_stdout(std::string_view text, std::source_location where) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw Fault(std::string("failed printing to stdout: ") + std::strerror(errno), where);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tavlix
