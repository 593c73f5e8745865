/*
 * Forms the messages and throws with the location passed in, so a fault names the place of the
 * check and not this code.
 */
#include "common/checked.hpp"

namespace tavlix {

void fail_index(std::size_t length, std::size_t index, std::source_location where) {
  throw Fault("index out of bounds: the len is " + std::to_string(length) + " but the index is " +
                  std::to_string(index),
              where);
}

// Takes both operands already rendered as text, so one plain function serves every compared type.
void fail_equal(std::string_view left, std::string_view right, std::source_location where) {
  std::string message = "assertion failed: `(left == right)`\n  left: `";
  message.append(left).append("`,\n right: `").append(right).append("`");
  throw Fault(std::move(message), where);
}

void fail_missing(std::string_view what, std::source_location where) {
  throw Fault("missing value: " + std::string(what), where);
}

}  // namespace tavlix
