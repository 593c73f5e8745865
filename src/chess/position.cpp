/*
 * Checks piece ids, builds a State from a caller's board and hashes it. Creation scans the board
 * for both kings before it settles the castle rights, which depend on the result. The check flags
 * keep their default of false here, so a State that needs them must have them computed afterwards.
 */
#include "chess/position.hpp"

#include <string>

#include "common/checked.hpp"
#include "common/output.hpp"

namespace tavlix::chess {

template <class T>
T IdMap<T>::at(std::int64_t id, std::string_view map_name, std::source_location where) const {
  const std::optional<T> found = find(id);
  if (!found)
    fail_missing("piece id " + std::to_string(id) + " in " + std::string(map_name), where);
  return *found;
}

// The body of at lives in this file, so a map to another type needs its own instantiation here.
template class IdMap<Color>;
template class IdMap<PieceType>;

Color color_of(std::int64_t id, std::source_location where) {
  return ID_TO_COLOR.at(id, "ID_TO_COLOR", where);
}

PieceType kind_of(std::int64_t id, std::source_location where) {
  return ID_TO_TYPE.at(id, "ID_TO_TYPE", where);
}

void check_piece_ids(const Board& board, std::source_location where) {
  for (const auto& row : board)
    for (std::int64_t id : row)
      if (!ID_TO_COLOR.find(id)) color_of(id, where);
}

bool piece_is_on_board(const Board& board, std::int64_t id) {
  for (const auto& row : board)
    for (std::int64_t square : row)
      if (square == id) return true;
  return false;
}

Color read_color(std::string_view text) {
  if (text == "WHITE") return Color::White;
  if (text == "BLACK") return Color::Black;
  write_stdout("Invalid Color. Must be 'WHITE' or 'BLACK'\n");
  // The caller gets no sign of the bad text beyond the printed line.
  return Color::White;
}

State State::create(const Board& board, std::string_view current_player, bool white_king_castle,
                    bool white_queen_castle, bool black_king_castle, bool black_queen_castle) {
  State state;
  state.current_player = read_color(current_player);
  state.white_king_on_board = piece_is_on_board(board, 1);
  state.black_king_on_board = piece_is_on_board(board, -1);
  state.board = board;
  // Only the king's presence counts here; neither its square nor the rook is looked at.
  state.white_king_castle_is_possible = white_king_castle && state.white_king_on_board;
  state.white_queen_castle_is_possible = white_queen_castle && state.white_king_on_board;
  state.black_king_castle_is_possible = black_king_castle && state.black_king_on_board;
  state.black_queen_castle_is_possible = black_queen_castle && state.black_king_on_board;
  return state;
}

std::size_t State::hash() const noexcept {
  // Multiply-rotate mixing over the 64 ids, then the flags as one word.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (const auto& row : board) {
    for (std::int64_t id : row) {
      // A negative id wraps to a large unsigned value, so 1 and -1 mix differently.
      h ^= static_cast<std::uint64_t>(id);
      h *= 0xff51afd7ed558ccdULL;
      // Multiplication carries only upward; rotating by 29 brings high bits down, so they affect
      // the low bits in later rounds.
      h = (h << 29) | (h >> 35);
    }
  }
  // Each flag has its own bit: White to move with both kings and nothing else set gives 2 + 4 = 6.
  const std::uint64_t flags =
      static_cast<std::uint64_t>(current_player) | (std::uint64_t{white_king_on_board} << 1) |
      (std::uint64_t{black_king_on_board} << 2) |
      (std::uint64_t{white_king_castle_is_possible} << 3) |
      (std::uint64_t{white_queen_castle_is_possible} << 4) |
      (std::uint64_t{black_king_castle_is_possible} << 5) |
      (std::uint64_t{black_queen_castle_is_possible} << 6) |
      (std::uint64_t{white_king_is_checked} << 7) | (std::uint64_t{black_king_is_checked} << 8);
  h ^= flags;
  h *= 0xc4ceb9fe1a85ec53ULL;
  // Folds the high half into the low bits, which hash tables often use to pick a bucket.
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace tavlix::chess
