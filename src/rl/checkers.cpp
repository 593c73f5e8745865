#include "rl/checkers.hpp"

#include <algorithm>

namespace tavlix::rl {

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
  // Read from the game's flat lists, as the core's own legal_actions does:
  // a capture tree's root is node r, its children r + 1 and then each next
  // sibling at the `end` of the one before, while below r's own `end`.
  const checkers::Board& board = game_.game().board();
  const checkers::MoveLists& moves = game_.game().move_lists();
  const auto square = [&](std::uint32_t cell) {
    return checkers::Checkers::square(board.position_of(cell));
  };
  const auto add = [&](std::uint64_t action) { legal_[action / 64] |= std::uint64_t{1} << (action % 64); };
  legal_ = {};
  if (moves.jump_trees != 0) {
    const std::span<const checkers::JumpNode> nodes = moves.jump_nodes;
    for (std::size_t root = 0; root < nodes.size(); root = nodes[root].end) {
      const std::uint64_t from = 32 * square(nodes[root].cell);
      for (std::size_t child = root + 1; child < nodes[root].end; child = nodes[child].end)
        add(from + square(nodes[child].cell));
    }
  } else {
    for (const checkers::CellMove& move : moves.simple) add(32 * square(move.from) + square(move.to));
  }
}

std::size_t CheckersEnv::list_legal(std::uint32_t* out) const noexcept {
  std::size_t count = 0;
  for (std::size_t word = 0; word < legal_.size(); ++word) {
    for (std::uint64_t bits = legal_[word]; bits != 0; bits &= bits - 1)
      out[count++] = static_cast<std::uint32_t>(64 * word + std::countr_zero(bits));
  }
  return count;
}

void CheckersEnv::mask(std::uint8_t* out) const noexcept {
  for (std::size_t word = 0; word < legal_.size(); ++word) spread_bits(legal_[word], out + 64 * word);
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
  // One set of squares per code (bit row * 8 + column), then each plane
  // written whole from its code's set. The board never holds a third
  // player's pieces in a game played from the start, so codes 1 to 4 are
  // all there is.
  const std::span<const std::uint8_t> cells = game_.game().board().cells();
  std::array<std::uint64_t, 5> sets{};
  for (std::size_t index = 0; index < cells.size() && index < 64; ++index) {
    const std::uint8_t code = cells[index];
    if (code < sets.size()) sets[code] |= std::uint64_t{1} << index;
  }
  const std::uint32_t own = static_cast<std::uint32_t>(player + 1), other = 3 - own;
  const std::uint8_t codes[4] = {checkers::cell::man_of(own), checkers::cell::king_of(own),
                                 checkers::cell::man_of(other), checkers::cell::king_of(other)};
  // The planes list row 7 first: one byte per row, so reversing the bytes
  // reverses the rows.
  for (std::size_t plane = 0; plane < 4; ++plane)
    spread_floats(__builtin_bswap64(sets[codes[plane]]), out + plane * 64, 64);
  std::fill(out + 4 * 64, out + 5 * 64, !over() && game_.to_play() == player ? 1.0f : 0.0f);
}

}  // namespace tavlix::rl
