/*
 * Builds boards, copies them and reaches their tiles through a bounds check. The factories start
 * from a board that has its dimensions but no tiles, then append or move in exactly rows x columns
 * of them in row-major order, which the index arithmetic relies on. Single-square access goes
 * through `index_of`, so a bad index faults before a tile is touched.
 */
#include "checkers/checkers/board.hpp"

#include <limits>
#include <string>
#include <utility>

#include "common/checked.hpp"

namespace tavlix::checkers {

Board Board::create(std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t cells = 0;
  // The overflow test comes first, since a wrapped product could look like a small, valid size.
  if (__builtin_mul_overflow(rows, columns, &cells) || cells > std::vector<OwnedTile>().max_size())
    fail("board of " + std::to_string(rows) + " x " + std::to_string(columns) + " is too large");
  Board board(rows, columns);
  board.tiles_.reserve(cells);
  for (std::uint64_t i = 0; i < cells; ++i) board.tiles_.push_back(empty_tile());
  return board;
}

Board Board::new_checkerboard(std::uint32_t player1_id, std::uint32_t player2_id) {
  if (player1_id == player2_id)
    fail("Player 1 and Player 2 have the same ID: " + std::to_string(player1_id));
  Board board(8, 8);
  board.tiles_.reserve(64);
  // Each call appends one row, so the order of the calls decides the row numbers: men land on
  // columns 0, 2, 4, 6 of row 0 and 1, 3, 5, 7 of row 1. The 16 empty tiles are rows 3 and 4.
  board.fill_even_row(player1_id);
  board.fill_odd_row(player1_id);
  board.fill_even_row(player1_id);
  for (int i = 0; i < 16; ++i) board.tiles_.push_back(empty_tile());
  board.fill_odd_row(player2_id);
  board.fill_even_row(player2_id);
  board.fill_odd_row(player2_id);
  return board;
}

Board Board::from_tiles(std::uint64_t rows, std::uint64_t columns, std::vector<OwnedTile> tiles) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(rows, columns, &cells) || cells != tiles.size())
    fail("a board of " + std::to_string(rows) + " x " + std::to_string(columns) + " cannot hold " +
         std::to_string(tiles.size()) + " tiles");
  Board board(rows, columns);
  board.tiles_ = std::move(tiles);
  return board;
}

Board::Board(const Board& other) : rows_(other.rows_), columns_(other.columns_) {
  tiles_.reserve(other.tiles_.size());
  // Pieces are rebuilt from their kind and player id, so the two boards share none.
  for (const OwnedTile& tile : other.tiles_) {
    const Piece* piece = tile->get_piece();
    if (piece == nullptr) {
      tiles_.push_back(empty_tile());
    } else {
      tiles_.push_back(occupied_tile(piece->get_type() == PieceKind::King
                                         ? KingPiece::create(piece->get_player_id())
                                         : ManPiece::create(piece->get_player_id())));
    }
  }
}

Board& Board::operator=(const Board& other) {
  // The copy is finished before the move assignment replaces anything, so a copy that throws
  // leaves this board as it was.
  if (this != &other) *this = Board(other);
  return *this;
}

std::size_t Board::index_of(std::uint64_t row, std::uint64_t column) const {
  std::uint64_t index = 0;
  // A flat index beyond 2^64 is past the end of any board; saturate so the
  // fault names it as such rather than a wrapped, possibly valid, index.
  if (__builtin_mul_overflow(row, columns_, &index) || __builtin_add_overflow(index, column, &index))
    index = std::numeric_limits<std::uint64_t>::max();
  // On an 8 x 8 board (8, 0) gives 64 and faults, but (0, 9) gives 9 and reaches square (1, 1).
  if (index >= tiles_.size()) fail_index(tiles_.size(), index, std::source_location::current());
  return index;
}

const Tile& Board::get_tile(std::uint64_t row, std::uint64_t column) const {
  return *tiles_[index_of(row, column)];
}

void Board::set_tile(std::uint64_t row, std::uint64_t column, OwnedTile tile) {
  tiles_[index_of(row, column)] = std::move(tile);
}

void Board::swap_tiles(BoardPosition from, BoardPosition to) {
  // Both squares are resolved before the swap, so a fault on either leaves the board unchanged.
  const std::size_t a = index_of(from.row, from.column);
  const std::size_t b = index_of(to.row, to.column);
  std::swap(tiles_[a], tiles_[b]);
}

void Board::fill_even_row(std::uint32_t player_id) { fill_row(player_id, 0); }
void Board::fill_odd_row(std::uint32_t player_id) { fill_row(player_id, 1); }

void Board::fill_row(std::uint32_t player_id, std::uint64_t occupied_parity) {
  for (std::uint64_t column = 0; column < columns_; ++column) {
    tiles_.push_back(column % 2 == occupied_parity ? occupied_tile(ManPiece::create(player_id))
                                                    : empty_tile());
  }
}

}  // namespace tavlix::checkers
