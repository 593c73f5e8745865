/*
 * Prints the tic-tac-toe board and picks the rule-based move, leaving both to the core game.
 */
#include "rl/gato.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

namespace tavlix::rl {

// Every row ends in a newline, the last included.
std::string TictactoeEnv::draw() const {
  std::string text;
  for (std::size_t row = 0; row < gato::kSize; ++row) text.append(game_.row_text(row)) += '\n';
  return text;
}

std::uint64_t TictactoeEnv::expert_action() {
  if (over()) throw Misuse("the episode is over: call reset()");
  return game_.expert_action(policy_generator());
}

}  // namespace tavlix::rl
