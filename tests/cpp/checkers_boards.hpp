// Boards for the checkers tests, drawn as the display draws them: the first
// string is the last row, the last string is row 0; '.' is an empty square,
// 'r'/'R' a man/king of player 1, 'b'/'B' a man/king of player 2.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checkers.hpp"
#include "common/fault.hpp"
#include "fault_message.hpp"

namespace tavlix::checkers::testing {

inline OwnedTile tile_of(char c) {
  switch (c) {
    case 'r': return occupied_tile(ManPiece::create(1));
    case 'R': return occupied_tile(KingPiece::create(1));
    case 'b': return occupied_tile(ManPiece::create(2));
    case 'B': return occupied_tile(KingPiece::create(2));
    default: return empty_tile();
  }
}

inline Board picture(std::initializer_list<std::string_view> top_down) {
  const std::vector<std::string_view> lines(top_down);
  const std::uint64_t columns = lines.empty() ? 0 : lines.front().size();
  std::vector<OwnedTile> tiles;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    for (const char c : *line) tiles.push_back(tile_of(c));
  return Board::from_tiles(lines.size(), columns, std::move(tiles));
}

// The board's picture in the same notation, for comparing whole positions.
inline std::string draw(const Board& board) {
  std::string text;
  for (std::uint64_t row = board.rows(); row-- > 0;) {
    for (std::uint64_t column = 0; column < board.columns(); ++column) {
      const Piece* piece = board.get_tile(row, column).get_piece();
      if (piece == nullptr) {
        text += '.';
      } else {
        const bool king = piece->get_type() == PieceKind::King;
        text += piece->get_player_id() == 1 ? (king ? 'R' : 'r') : (king ? 'B' : 'b');
      }
    }
    text += '\n';
  }
  return text;
}

// The position's cells in the unreversed order that Checkers::set_state
// takes: row 0 first.
inline IntBoard state_cells(std::initializer_list<std::string_view> top_down) {
  IntBoard cells;
  for (const std::string_view line : top_down) {
    std::vector<std::uint8_t>& row = cells.emplace_back();
    for (const char c : line) {
      const std::string_view codes = ".rRbB";
      row.push_back(static_cast<std::uint8_t>(codes.find(c) == std::string_view::npos ? 0 : codes.find(c)));
    }
  }
  return IntBoard(cells.rbegin(), cells.rend());
}

// The position and both move lists, as actions, for comparing whole games.
inline std::string snapshot(const Game& game) {
  std::string text = draw(game.board()) + "player " + std::to_string(game.current_player());
  for (const SimpleMove& m : game.simple_moves())
    text += " s" + std::to_string(Checkers::simple_move_to_action(m));
  for (const JumpMove& j : game.jump_moves())
    text += " j" + std::to_string(Checkers::jump_move_to_action(j));
  return text;
}

using tavlix::test_support::fault_message;

}  // namespace tavlix::checkers::testing
