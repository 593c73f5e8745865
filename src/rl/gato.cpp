#include "rl/gato.hpp"

namespace tavlix::rl {

void TictactoeEnv::keep(const gato::Observation& planes) {
  planes_ = planes;
  legal_ = 0;
  for (std::size_t cell = 0; cell < 9; ++cell) {
    if (planes[0][cell / 3][cell % 3] == 0 && planes[1][cell / 3][cell % 3] == 0)
      legal_ |= static_cast<std::uint16_t>(1U << cell);
  }
}

std::size_t TictactoeEnv::list_legal(std::uint32_t* out) const {
  std::size_t count = 0;
  for (std::uint32_t action = 0; action < 9; ++action) {
    if (legal(action)) out[count++] = action;
  }
  return count;
}

void TictactoeEnv::apply(std::uint64_t action) {
  const std::size_t mover = game_.to_play();
  const auto [observation, reward, done] = game_.step(action);
  keep(observation);
  if (!done) return;
  end_episode();
  // The core pays the mover 1 for a line and 0.5 for a full board.
  if (reward == 1.0f) {
    rewards_[mover] = 1.0;
    rewards_[1 - mover] = -1.0;
  }
}

void TictactoeEnv::observe(std::size_t player, float* out) const {
  const auto& own = planes_.at(player);
  const auto& other = planes_.at(1 - player);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      out[r * 3 + c] = static_cast<float>(own[r][c]);
      out[9 + r * 3 + c] = static_cast<float>(other[r][c]);
      out[18 + r * 3 + c] = static_cast<float>(own[r][c] == 0 && other[r][c] == 0);
    }
  }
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
