#include "rl/gato.hpp"

#include <bit>

namespace tavlix::rl {

std::size_t TictactoeEnv::list_legal(std::uint32_t* out) const {
  std::size_t count = 0;
  for (unsigned free = free_cells(); free != 0; free &= free - 1)
    out[count++] = static_cast<std::uint32_t>(std::countr_zero(free));
  return count;
}

void TictactoeEnv::apply(std::uint64_t action) {
  const std::size_t mover = game_.to_play();
  const auto [observation, reward, done] = game_.step(action);
  marks_[mover] = static_cast<std::uint16_t>(marks_[mover] | 1U << action);
  if (!done) return;
  end_episode();
  // The core pays the mover 1 for a line and 0.5 for a full board.
  if (reward == 1.0f) {
    rewards_[mover] = 1.0;
    rewards_[1 - mover] = -1.0;
  }
}

void TictactoeEnv::observe(std::size_t player, float* out) const {
  const unsigned own = marks_.at(player), other = marks_[1 - player];
  spread_floats(own, out, 9);
  spread_floats(other, out + 9, 9);
  spread_floats(free_cells(), out + 18, 9);
}

std::string TictactoeEnv::draw() const {
  const auto board = std::get<2>(game_.get_state());
  std::string text;
  for (const auto& row : board) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (c > 0) text += " | ";
      text += row[c] == 1 ? "O" : row[c] == -1 ? "X" : ".";
    }
    text += '\n';
  }
  return text;
}

std::uint64_t TictactoeEnv::expert_action() {
  if (over()) throw Misuse("the episode is over: call reset()");
  return game_.expert_action(policy_generator());
}

}  // namespace tavlix::rl
