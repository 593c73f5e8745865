// The one exception type of the engine cores. A fault carries its message and
// the place that raised it; the binding layer turns it into EngineFault.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace tavlix {

class Fault : public std::exception {
 public:
  explicit Fault(std::string message, std::source_location where = std::source_location::current())
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// An explicit abort with a message: the engine met a state it cannot handle.
[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
  throw Fault(std::move(message), where);
}

}  // namespace tavlix
