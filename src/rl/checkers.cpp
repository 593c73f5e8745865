#include "rl/checkers.hpp"

#include <algorithm>

namespace tavlix::rl {
namespace {

constexpr std::uint64_t kMaxPliesLimit = std::uint64_t{1} << 20;

std::uint64_t checked_max_plies(std::uint64_t max_plies) {
  if (max_plies < 1 || max_plies > kMaxPliesLimit)
    throw Misuse("max_plies must be 1 to " + std::to_string(kMaxPliesLimit) + ", not " +
                 std::to_string(max_plies));
  return max_plies;
}

}  // namespace

CheckersEnv::CheckersEnv(std::uint64_t max_plies) : max_plies_(checked_max_plies(max_plies)) {
  begin();
}

CheckersEnv CheckersEnv::load_options(Reader& in) {
  return CheckersEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void CheckersEnv::start() {
  game_.reset();
  find_legal();
}

void CheckersEnv::find_legal() {
  using checkers::Checkers;
  const checkers::Game& game = game_.game();
  legal_.clear();
  if (!game.jump_moves().empty()) {
    // Every first jump of every capture tree.
    for (const checkers::JumpMove& tree : game.jump_moves()) {
      const std::uint64_t from = Checkers::square(tree.position);
      for (const checkers::JumpMove& jump : tree.next_jumps)
        legal_.push_back(static_cast<std::uint16_t>(32 * from + Checkers::square(jump.position)));
    }
  } else {
    for (const checkers::SimpleMove& move : game.simple_moves())
      legal_.push_back(static_cast<std::uint16_t>(Checkers::simple_move_to_action(move)));
  }
  std::sort(legal_.begin(), legal_.end());
  legal_.erase(std::unique(legal_.begin(), legal_.end()), legal_.end());
}

bool CheckersEnv::legal(std::uint64_t action) const noexcept {
  return std::binary_search(legal_.begin(), legal_.end(), static_cast<std::uint16_t>(action));
}

std::size_t CheckersEnv::list_legal(std::uint32_t* out) const {
  std::copy(legal_.begin(), legal_.end(), out);
  return legal_.size();
}

void CheckersEnv::apply(std::uint64_t action) {
  const std::size_t mover = game_.to_play();
  const checkers::MoveResult result = game_.step(action);
  find_legal();
  if (result.winner()) {
    end_episode();
    rewards_[mover] = 1.0;
    rewards_[1 - mover] = -1.0;
  } else if (steps_taken() >= max_plies_) {
    truncate_episode();
  }
}

void CheckersEnv::observe(std::size_t player, float* out) const {
  std::fill(out, out + 5 * 64, 0.0f);
  const checkers::Board& board = game_.game().board();
  const std::uint32_t own_id = static_cast<std::uint32_t>(player + 1);
  for (std::uint64_t row = 0; row < 8; ++row) {
    for (std::uint64_t column = 0; column < 8; ++column) {
      const checkers::Piece* piece = board.piece_at({row, column});
      if (piece == nullptr) continue;
      const bool own = piece->get_player_id() == own_id;
      const bool king = piece->get_type() == checkers::PieceKind::King;
      const std::size_t plane = (own ? 0 : 2) + (king ? 1 : 0);
      out[plane * 64 + (7 - row) * 8 + column] = 1.0f;
    }
  }
  if (!over() && game_.to_play() == player) std::fill(out + 4 * 64, out + 5 * 64, 1.0f);
}

}  // namespace tavlix::rl
