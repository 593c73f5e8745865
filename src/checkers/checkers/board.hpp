// The checkers board: a rectangular grid of owned tiles, row-major, row 0 the
// home row of player 1. In play it is 8 x 8, but any size works; only squares
// with row + column even are ever used by the starting position, and every
// move is diagonal, so pieces stay on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "checkers/checkers/tile.hpp"

namespace tavlix::checkers {

struct BoardPosition {
  std::uint64_t row = 0;
  std::uint64_t column = 0;

  friend bool operator==(const BoardPosition&, const BoardPosition&) = default;
};

class Board {
 public:
  // A board of `rows` x `columns` empty tiles. Faults when the product does
  // not fit in memory's address range.
  static Board create(std::uint64_t rows, std::uint64_t columns);
  // The 8 x 8 starting position: men of player 1 on rows 0 to 2, men of
  // player 2 on rows 5 to 7. Faults when the two ids are equal.
  static Board new_checkerboard(std::uint32_t player1_id, std::uint32_t player2_id);
  // A board whose tiles, in row-major order, are `tiles`; their number must be
  // rows x columns.
  static Board from_tiles(std::uint64_t rows, std::uint64_t columns, std::vector<OwnedTile> tiles);

  // A copy owns tiles and pieces of its own, equal to the original's.
  Board(const Board& other);
  Board& operator=(const Board& other);
  Board(Board&&) noexcept = default;
  Board& operator=(Board&&) noexcept = default;

  std::uint64_t rows() const noexcept { return rows_; }
  std::uint64_t columns() const noexcept { return columns_; }
  std::size_t tile_count() const noexcept { return tiles_.size(); }
  // All tiles in row-major order, for whole-board scans.
  std::span<const OwnedTile> tiles() const noexcept { return tiles_; }

  // The tile at flat index row x columns + column. Only that index is checked
  // against the number of tiles (an index past the end faults), so callers
  // pass coordinates inside the board.
  const Tile& get_tile(std::uint64_t row, std::uint64_t column) const;
  // The piece on a square, or null when it is empty.
  const Piece* piece_at(BoardPosition square) const { return get_tile(square.row, square.column).get_piece(); }
  // Puts `tile` on the square and destroys the tile (and piece) it replaces.
  void set_tile(std::uint64_t row, std::uint64_t column, OwnedTile tile);
  // Exchanges the tiles of two squares; moving a piece onto an empty square
  // leaves the empty tile on the origin.
  void swap_tiles(BoardPosition from, BoardPosition to);

 private:
  Board(std::uint64_t rows, std::uint64_t columns) : rows_(rows), columns_(columns) {}

  std::size_t index_of(std::uint64_t row, std::uint64_t column) const;
  void fill_even_row(std::uint32_t player_id);
  void fill_odd_row(std::uint32_t player_id);
  void fill_row(std::uint32_t player_id, std::uint64_t occupied_parity);

  std::uint64_t rows_;
  std::uint64_t columns_;  // also the stride of tiles_
  std::vector<OwnedTile> tiles_;
};

}  // namespace tavlix::checkers

template <>
struct std::hash<tavlix::checkers::BoardPosition> {
  std::size_t operator()(const tavlix::checkers::BoardPosition& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.row * 0x9E3779B97F4A7C15ull ^ p.column);
  }
};
