/*
 * Translates between a `Game` and the numbers its callers see. Going out, `legal_actions` packs
 * the game's listed moves into integers, and `get_observation` and `get_state` recode its board.
 * Coming in, `step` unpacks an integer into two squares and leaves the verdict to the game, while
 * `set_state` validates a whole position before it builds a new game from it. The game is the sole
 * state held, so every answer reflects the last step, reset or installed position.
 */
#include "checkers_reference/checkers.hpp"

#include <utility>

#include "checkers_reference/display.hpp"
#include "common/checked.hpp"
#include "common/output.hpp"

namespace tavlix::checkers_reference {
namespace {

// Takes the larger operand first, since a plain unsigned difference would wrap when `b` exceeds
// `a`.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Finds the slot in `codes` from owner and kind: slot 0 is empty, player 1 starts at slot 1,
// player 2 at slot 3, and a king adds one. A king of player 2 thus reads slot 4.
std::uint8_t piece_code(const Piece* piece, const PieceCodes& codes) {
  if (piece == nullptr) return codes[0];
  const std::size_t king = piece->get_type() == PieceKind::King ? 1 : 0;
  switch (piece->get_player_id()) {
    case 1: return codes[1 + king];
    case 2: return codes[3 + king];
    default: fail("internal error: entered unreachable code");
  }
}

// Reverses `piece_code` for `state_codes`. The case numbers are written out here, so a change to
// that table must be made here too.
OwnedTile tile_of_code(std::uint8_t code) {
  switch (code) {
    case 0: return empty_tile();
    case 1: return occupied_tile(ManPiece::create(1));
    case 2: return occupied_tile(KingPiece::create(1));
    case 3: return occupied_tile(ManPiece::create(2));
    case 4: return occupied_tile(KingPiece::create(2));
    default: fail("internal error: entered unreachable code");
  }
}

}  // namespace

std::uint64_t Checkers::square(BoardPosition p) noexcept {
  // Unsigned arithmetic throughout: squares with row + column odd (only
  // reachable through set_state) get wrapped numbers, never a fault.
  return 4 * p.row + (p.column - p.row % 2) / 2;
}

// Inverse of `square` for squares with row + column even: 21 gives row 5 and column 2 * 1 + 1 = 3,
// and `square` turns (5, 3) back into 20 + 1 = 21.
BoardPosition Checkers::square_position(std::uint64_t s) noexcept {
  const std::uint64_t row = s / 4;
  return {row, 2 * (s % 4) + row % 2};
}

// Moving from (2, 0), square 8, to (3, 1), square 12, gives 32 * 8 + 12 = 268.
std::uint64_t Checkers::simple_move_to_action(const SimpleMove& move) noexcept {
  return 32 * square(move.from) + square(move.to);
}

// The tree must have at least one child, as the landing is read from the first. Further children
// and deeper jumps leave no trace in the action.
std::uint64_t Checkers::jump_move_to_action(const JumpMove& move) {
  const JumpMove& first = at(move.next_jumps, 0);
  return 32 * square(move.position) + square(first.position);
}

IntBoard Checkers::get_int_board(const Game& game, const PieceCodes& codes) {
  const Board& board = game.board();
  IntBoard grid;
  grid.reserve(board.rows());
  // Testing before the decrement lets the unsigned counter visit row 0 and then stop; it also
  // copes with zero rows.
  for (std::uint64_t row = board.rows(); row-- > 0;) {
    std::vector<std::uint8_t>& line = grid.emplace_back();
    line.reserve(board.columns());
    for (std::uint64_t column = 0; column < board.columns(); ++column)
      line.push_back(piece_code(board.get_tile(row, column).get_piece(), codes));
  }
  return grid;
}

std::vector<std::uint64_t> Checkers::legal_actions() const {
  std::vector<std::uint64_t> actions;
  // Captures hide the simple moves altogether.
  if (!game_.jump_moves().empty()) {
    actions.reserve(game_.jump_moves().size());
    for (const JumpMove& move : game_.jump_moves()) actions.push_back(jump_move_to_action(move));
  } else {
    actions.reserve(game_.simple_moves().size());
    for (const SimpleMove& move : game_.simple_moves())
      actions.push_back(simple_move_to_action(move));
  }
  return actions;
}

MoveResult Checkers::step(std::uint64_t action) {
  // The from-row is not limited to the board: actions of 1024 and more name
  // rows past the last one and are refused like any unlisted move.
  const std::uint64_t from_row = action / 128;
  // Undoes the encoding in one go, 128 being 32 actions times 4 squares a row. Action 268 gives
  // from-row 2, from-column 0, to-row 268 / 4 % 8 = 3 and to-column 1.
  const BoardPosition from{from_row, 2 * ((action / 32) % 4) + from_row % 2};
  const std::uint64_t to_row = (action / 4) % 8;
  const BoardPosition to{to_row, 2 * (action % 4) + to_row % 2};
  // One diagonal step is tried as a simple move; any other pair of squares, however far apart,
  // goes to the game as a capture path of one jump.
  if (distance(from.row, to.row) == 1 && distance(from.column, to.column) == 1)
    return game_.apply_simple_move({from, to});
  const std::array<BoardPosition, 2> path{from, to};
  return game_.apply_jump_move(path);
}

std::vector<IntBoard> Observation::nested() const {
  std::vector<IntBoard> planes(2, IntBoard(rows, std::vector<std::uint8_t>(columns)));
  std::size_t index = 0;
  for (IntBoard& plane : planes)
    for (auto& line : plane)
      for (std::uint8_t& value : line) value = cells[index++];
  return planes;
}

Observation Checkers::get_observation() const {
  // One pass over the tiles fills both planes; this runs after every step.
  const Board& board = game_.board();
  const std::uint64_t rows = board.rows();
  const std::uint64_t columns = board.columns();
  Observation observation{rows, columns, std::vector<std::uint8_t>(2 * board.tile_count())};
  const auto tiles = board.tiles();
  for (std::uint64_t list = 0; list < rows; ++list) {
    // Tiles are stored from row 0 up but listed from the last row down: on 8 x 8, list 0 starts at
    // tile 56.
    const std::size_t from = (rows - 1 - list) * columns;
    for (std::uint64_t column = 0; column < columns; ++column) {
      const Piece* piece = tiles[from + column]->get_piece();
      // The buffer starts out as zeros, which is also the empty code of both planes.
      if (piece == nullptr) continue;
      const std::uint8_t code = piece_code(piece, state_codes);
      const std::uint64_t plane = code <= 2 ? 0 : 1;
      const PieceCodes& codes = plane == 0 ? player1_plane_codes : player2_plane_codes;
      // On 8 x 8, a king of player 2 on (7, 1) has code 4, so it goes to plane 1 as 20, at index
      // (1 * 8 + 0) * 8 + 1 = 65.
      observation.cells[(plane * rows + list) * columns + column] = codes[code];
    }
  }
  return observation;
}

Checkers::State Checkers::get_state() const {
  return {to_play(), get_int_board(game_, state_codes), game_.is_over()};
}

Observation Checkers::set_state(std::uint64_t player, const IntBoard& cells) {
  at(cells, 0);  // an empty board has no first row to take its width from
  const std::uint64_t rows = cells.size();
  const std::uint64_t columns = cells.front().size();
  check_board_size(rows, "rows");
  // The running total is checked after each row, so an oversized input is refused before any tile
  // is allocated.
  std::uint64_t total = 0;
  for (const auto& line : cells) {
    total += line.size();
    check_board_size(total, "cells");
  }
  std::vector<OwnedTile> tiles;
  tiles.reserve(total);
  for (const auto& line : cells)
    for (const std::uint8_t code : line) tiles.push_back(tile_of_code(code));
  // Equal row lengths are what let the flat tile list be addressed as row * columns + column.
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (cells[row].size() != columns)
      fail("board rows differ in length: row 0 has " + std::to_string(columns) +
           " cells but row " + std::to_string(row) + " has " + std::to_string(cells[row].size()));
  }
  // The result is dropped; the lookup serves to refuse a player index out of range.
  at(game_.players(), player);
  // Everything is checked; build the new game aside and only then replace
  // the old one, so a failure (even of memory) changes nothing.
  Game installed(Board::from_tiles(rows, columns, std::move(tiles)), player);
  game_ = std::move(installed);
  return get_observation();
}

// Reports the player's id less one, so the player with id 1 appears as 0.
std::uint64_t Checkers::to_play() const { return at(game_.players(), game_.current_player()).id - 1; }

Observation Checkers::reset() {
  game_ = Game();
  return get_observation();
}

std::string Checkers::render() const {
  std::string picture;
  print_board(picture, game_.board());
  return picture;
}

void Checkers::print() const {
  const std::string picture = render();
  std::string_view rest = picture;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Each piece keeps its newline, and a last line without one is still written: "ab\nc" goes out
    // as "ab\n" and then "c".
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    write_stdout(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

// The limit itself is accepted: 1048576 passes and 1048577 faults.
void check_board_size(std::uint64_t count, const char* what) {
  if (count > max_board_cells)
    fail("board too large: more than " + std::to_string(max_board_cells) + " " + what);
}

// Results of other kinds give an empty view. The texts are constants, so the view outlives
// `result`.
std::string_view refusal_message(const MoveResult& result) noexcept {
  switch (result.kind()) {
    case MoveResult::Kind::MustTakeJump: return must_take_jump_message;
    case MoveResult::Kind::IllegalMove: return illegal_move_message;
    default: return {};
  }
}

}  // namespace tavlix::checkers_reference
