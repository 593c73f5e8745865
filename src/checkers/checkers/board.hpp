// The checkers board: a rectangular grid of squares, row-major, row 0 the
// home row of player 1. In play it is 8 x 8, but any size works; only squares
// with row + column even are ever used by the starting position, and every
// move is diagonal, so pieces stay on them.
//
// Each square is one byte (a `cell` code), held inside the board for up to
// 64 squares and on the heap beyond, so a board is a plain value: copying it
// copies the position, and the copy shares nothing with the original. The
// move generator reads the bytes directly; everything else may still see
// the squares as tiles and pieces through `get_tile`, which shows each square
// as a shared, immutable tile of the same content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "checkers/checkers/tile.hpp"

namespace tavlix::checkers {

struct BoardPosition {
  std::uint64_t row = 0;
  std::uint64_t column = 0;

  friend bool operator==(const BoardPosition&, const BoardPosition&) = default;
};

// Square contents. Codes 0 to 4 are the codes of the state grids: empty, man
// and king of player 1, man and king of player 2. A piece of any other player
// id can only come in through the board's own interface (the game always has
// players 1 and 2); such pieces get codes from `first_foreign` on, one per
// (id, kind) pair the board has met.
namespace cell {
inline constexpr std::uint8_t empty = 0;
inline constexpr std::uint8_t man1 = 1;
inline constexpr std::uint8_t king1 = 2;
inline constexpr std::uint8_t man2 = 3;
inline constexpr std::uint8_t king2 = 4;
inline constexpr std::uint8_t first_foreign = 5;
inline constexpr std::size_t max_foreign = 256 - first_foreign;

// The codes of the man and the king of player 1 or 2.
constexpr std::uint8_t man_of(std::uint32_t player_id) noexcept {
  return static_cast<std::uint8_t>(2 * player_id - 1);
}
constexpr std::uint8_t king_of(std::uint32_t player_id) noexcept {
  return static_cast<std::uint8_t>(2 * player_id);
}
}  // namespace cell

// The (id, kind) pairs of the pieces of players other than 1 and 2 met by one
// board, each with the tile that shows it. Entries are never removed, so a
// board meets at most `cell::max_foreign` of them in its life.
class ForeignPieces {
 public:
  ForeignPieces() = default;
  ForeignPieces(const ForeignPieces& other);
  ForeignPieces& operator=(const ForeignPieces& other);
  ForeignPieces(ForeignPieces&&) noexcept = default;
  ForeignPieces& operator=(ForeignPieces&&) noexcept = default;
  ~ForeignPieces() = default;

  // The code of (id, kind), added if new; faults when the board has met
  // `cell::max_foreign` pairs already.
  std::uint8_t code_of(std::uint32_t player_id, PieceKind kind);
  std::uint32_t player_id(std::uint8_t code) const { return entry(code).player_id; }
  PieceKind kind(std::uint8_t code) const { return entry(code).kind; }
  const Tile& tile(std::uint8_t code) const { return *entry(code).tile; }

 private:
  struct Entry {
    std::uint32_t player_id;
    PieceKind kind;
    std::unique_ptr<const Tile> tile;
  };
  const Entry& entry(std::uint8_t code) const;
  static Entry make_entry(std::uint32_t player_id, PieceKind kind);

  std::vector<Entry> entries_;
};

class Board {
 public:
  // The largest number of squares of a board: squares are numbered by 32-bit
  // indices.
  static constexpr std::uint64_t max_cells = 0xFFFFFFFFu;

  // A board of `rows` x `columns` empty squares. Faults when the product
  // exceeds `max_cells`.
  static Board create(std::uint64_t rows, std::uint64_t columns);
  // The 8 x 8 starting position: men of player 1 on rows 0 to 2, men of
  // player 2 on rows 5 to 7. Faults when the two ids are equal.
  static Board new_checkerboard(std::uint32_t player1_id, std::uint32_t player2_id);
  // A board whose squares, in row-major order, show the pieces of `tiles`;
  // their number must be rows x columns. The tiles are read and released.
  static Board from_tiles(std::uint64_t rows, std::uint64_t columns, std::vector<OwnedTile> tiles);
  // A board whose squares, in row-major order, hold `codes` (each 0 to 4);
  // their number must be rows x columns.
  static Board from_cells(std::uint64_t rows, std::uint64_t columns,
                          std::span<const std::uint8_t> codes);

  Board(const Board& other) = default;
  Board& operator=(const Board& other) = default;
  // A board moved from is left empty (0 x 0).
  Board(Board&& other) noexcept;
  Board& operator=(Board&& other) noexcept;
  ~Board() = default;

  std::uint64_t rows() const noexcept { return rows_; }
  std::uint64_t columns() const noexcept { return columns_; }
  std::size_t tile_count() const noexcept { return count_; }

  // All squares as tiles in row-major order, for whole-board scans:
  // `tiles()[i]` points to the tile of square i.
  class TileSpan {
   public:
    class Iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = const Tile*;
      using difference_type = std::ptrdiff_t;
      using reference = const Tile*;
      using pointer = void;
      Iterator() = default;
      Iterator(const Board* board, std::size_t index) : board_(board), index_(index) {}
      const Tile* operator*() const { return &board_->tile_of_code(board_->cells_data()[index_]); }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++index_;
        return before;
      }
      friend bool operator==(const Iterator&, const Iterator&) = default;

     private:
      const Board* board_ = nullptr;
      std::size_t index_ = 0;
    };

    explicit TileSpan(const Board& board) : board_(&board) {}
    std::size_t size() const noexcept { return board_->count_; }
    bool empty() const noexcept { return board_->count_ == 0; }
    const Tile* operator[](std::size_t index) const {
      return &board_->tile_of_code(board_->cells_data()[index]);
    }
    Iterator begin() const { return {board_, 0}; }
    Iterator end() const { return {board_, board_->count_}; }

   private:
    const Board* board_;
  };
  TileSpan tiles() const noexcept { return TileSpan(*this); }

  // The tile at flat index row x columns + column. Only that index is checked
  // against the number of squares (an index past the end faults), so callers
  // pass coordinates inside the board. The tile is shared and immutable; it
  // stays valid as long as the board.
  const Tile& get_tile(std::uint64_t row, std::uint64_t column) const;
  // The piece on a square, or null when it is empty.
  const Piece* piece_at(BoardPosition square) const {
    return get_tile(square.row, square.column).get_piece();
  }
  // Puts the piece of `tile` (or nothing, for an empty tile) on the square;
  // the tile is released.
  void set_tile(std::uint64_t row, std::uint64_t column, OwnedTile tile);
  // Exchanges the contents of two squares; moving a piece onto an empty
  // square leaves the origin empty.
  void swap_tiles(BoardPosition from, BoardPosition to);

  // The squares' codes, row-major.
  std::span<const std::uint8_t> cells() const noexcept { return {cells_data(), count_}; }
  // The code of the square at a flat index, which must be below `tile_count`.
  std::uint8_t cell(std::size_t index) const noexcept { return cells_data()[index]; }
  // Puts code 0 to 4 on the square at a flat index below `tile_count`.
  void set_cell(std::size_t index, std::uint8_t code) noexcept { cells_data()[index] = code; }
  // The flat index of a square, checked as in `get_tile`.
  std::size_t index_of(std::uint64_t row, std::uint64_t column) const;
  BoardPosition position_of(std::size_t index) const noexcept {
    if (columns_ == 8) return {index >> 3, index & 7};
    return {index / columns_, index % columns_};
  }

  // Who owns the piece of a nonempty code, and whether it is a king.
  std::uint32_t owner(std::uint8_t code) const {
    return code < cell::first_foreign ? (code + 1u) / 2 : foreign_.player_id(code);
  }
  bool is_king(std::uint8_t code) const {
    if (code < cell::first_foreign) return code != cell::empty && code % 2 == 0;
    return foreign_.kind(code) == PieceKind::King;
  }

 private:
  static constexpr std::size_t local_cells = 64;

  Board(std::uint64_t rows, std::uint64_t columns, std::uint32_t count);

  const std::uint8_t* cells_data() const noexcept {
    return count_ <= local_cells ? local_.data() : heap_.data();
  }
  std::uint8_t* cells_data() noexcept {
    return count_ <= local_cells ? local_.data() : heap_.data();
  }
  const Tile& tile_of_code(std::uint8_t code) const;
  std::uint8_t code_of_piece(const Piece* piece);
  void fill_row(std::size_t row, std::uint32_t player_id, std::uint64_t occupied_parity);

  std::uint64_t rows_ = 0;
  std::uint64_t columns_ = 0;  // also the stride of the squares
  std::uint32_t count_ = 0;
  std::array<std::uint8_t, local_cells> local_{};
  std::vector<std::uint8_t> heap_;  // the squares, when more than local_cells
  ForeignPieces foreign_;
};

}  // namespace tavlix::checkers

template <>
struct std::hash<tavlix::checkers::BoardPosition> {
  std::size_t operator()(const tavlix::checkers::BoardPosition& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.row * 0x9E3779B97F4A7C15ull ^ p.column);
  }
};
