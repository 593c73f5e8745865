/*
 * Builds the text for a refused action and vets a length limit, throwing Misuse when it is out of
 * range.
 */
#include "rl/adapter.hpp"

namespace tavlix::rl {

std::string illegal_action_message(std::string_view action, std::span<const std::uint32_t> legal) {
  std::string message = "action ";
  message.append(action).append(" is not legal now (legal actions: ");
  if (legal.empty()) message += "none";
  // Legal actions 0 and 2 end the text with (legal actions: 0, 2).
  for (std::size_t i = 0; i < legal.size(); ++i) {
    if (i > 0) message += ", ";
    message += std::to_string(legal[i]);
  }
  return message + ")";
}

std::uint64_t checked_max_plies(std::uint64_t max_plies) {
  if (max_plies < 1 || max_plies > kMaxPliesLimit)
    throw Misuse("max_plies must be 1 to " + std::to_string(kMaxPliesLimit) + ", not " +
                 std::to_string(max_plies));
  return max_plies;
}

}  // namespace tavlix::rl
