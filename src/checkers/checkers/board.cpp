#include "checkers/checkers/board.hpp"

#include <limits>
#include <string>
#include <utility>

#include "common/checked.hpp"

namespace tavlix::checkers {
namespace {

// The tiles that show the squares of players 1 and 2, indexed by code.
constinit const PieceTile<ManPiece> man1_tile{1};
constinit const PieceTile<KingPiece> king1_tile{1};
constinit const PieceTile<ManPiece> man2_tile{2};
constinit const PieceTile<KingPiece> king2_tile{2};

std::uint32_t cell_count(std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(rows, columns, &cells) || cells > Board::max_cells)
    fail("board of " + std::to_string(rows) + " x " + std::to_string(columns) + " is too large");
  return static_cast<std::uint32_t>(cells);
}

}  // namespace

ForeignPieces::ForeignPieces(const ForeignPieces& other) {
  entries_.reserve(other.entries_.size());
  for (const Entry& entry : other.entries_)
    entries_.push_back(make_entry(entry.player_id, entry.kind));
}

ForeignPieces& ForeignPieces::operator=(const ForeignPieces& other) {
  if (this != &other) {
    ForeignPieces copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ForeignPieces::Entry ForeignPieces::make_entry(std::uint32_t player_id, PieceKind kind) {
  std::unique_ptr<const Tile> tile;
  if (kind == PieceKind::King)
    tile = std::make_unique<const PieceTile<KingPiece>>(player_id);
  else
    tile = std::make_unique<const PieceTile<ManPiece>>(player_id);
  return {player_id, kind, std::move(tile)};
}

std::uint8_t ForeignPieces::code_of(std::uint32_t player_id, PieceKind kind) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].player_id == player_id && entries_[i].kind == kind)
      return static_cast<std::uint8_t>(cell::first_foreign + i);
  if (entries_.size() == cell::max_foreign)
    fail("a board holds at most " + std::to_string(cell::max_foreign) +
         " kinds of piece of players other than 1 and 2");
  entries_.push_back(make_entry(player_id, kind));
  return static_cast<std::uint8_t>(cell::first_foreign + entries_.size() - 1);
}

const ForeignPieces::Entry& ForeignPieces::entry(std::uint8_t code) const {
  return at(entries_, std::size_t{code} - cell::first_foreign);
}

Board::Board(std::uint64_t rows, std::uint64_t columns, std::uint32_t count)
    : rows_(rows), columns_(columns), count_(count) {
  if (count_ > local_cells) heap_.assign(count_, cell::empty);
}

Board::Board(Board&& other) noexcept
    : rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      count_(std::exchange(other.count_, 0)),
      local_(other.local_),
      heap_(std::move(other.heap_)),
      foreign_(std::move(other.foreign_)) {}

Board& Board::operator=(Board&& other) noexcept {
  if (this != &other) {
    rows_ = std::exchange(other.rows_, 0);
    columns_ = std::exchange(other.columns_, 0);
    count_ = std::exchange(other.count_, 0);
    local_ = other.local_;
    heap_ = std::move(other.heap_);
    other.heap_.clear();
    foreign_ = std::move(other.foreign_);
  }
  return *this;
}

Board Board::create(std::uint64_t rows, std::uint64_t columns) {
  return Board(rows, columns, cell_count(rows, columns));
}

Board Board::new_checkerboard(std::uint32_t player1_id, std::uint32_t player2_id) {
  if (player1_id == player2_id)
    fail("Player 1 and Player 2 have the same ID: " + std::to_string(player1_id));
  Board board(8, 8, 64);
  board.fill_row(0, player1_id, 0);
  board.fill_row(1, player1_id, 1);
  board.fill_row(2, player1_id, 0);
  board.fill_row(5, player2_id, 1);
  board.fill_row(6, player2_id, 0);
  board.fill_row(7, player2_id, 1);
  return board;
}

Board Board::from_tiles(std::uint64_t rows, std::uint64_t columns, std::vector<OwnedTile> tiles) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(rows, columns, &cells) || cells != tiles.size())
    fail("a board of " + std::to_string(rows) + " x " + std::to_string(columns) + " cannot hold " +
         std::to_string(tiles.size()) + " tiles");
  Board board(rows, columns, cell_count(rows, columns));
  std::uint8_t* codes = board.cells_data();
  for (std::size_t i = 0; i < tiles.size(); ++i)
    codes[i] = board.code_of_piece(tiles[i] ? tiles[i]->get_piece() : nullptr);
  return board;
}

Board Board::from_cells(std::uint64_t rows, std::uint64_t columns,
                        std::span<const std::uint8_t> codes) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(rows, columns, &cells) || cells != codes.size())
    fail("a board of " + std::to_string(rows) + " x " + std::to_string(columns) + " cannot hold " +
         std::to_string(codes.size()) + " cells");
  Board board(rows, columns, cell_count(rows, columns));
  std::uint8_t* cells_out = board.cells_data();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= cell::first_foreign) fail("internal error: entered unreachable code");
    cells_out[i] = codes[i];
  }
  return board;
}

std::size_t Board::index_of(std::uint64_t row, std::uint64_t column) const {
  std::uint64_t index = 0;
  // A flat index beyond 2^64 is past the end of any board; saturate so the
  // fault names it as such rather than a wrapped, possibly valid, index.
  if (__builtin_mul_overflow(row, columns_, &index) ||
      __builtin_add_overflow(index, column, &index))
    index = std::numeric_limits<std::uint64_t>::max();
  if (index >= count_) fail_index(count_, index, std::source_location::current());
  return index;
}

const Tile& Board::tile_of_code(std::uint8_t code) const {
  switch (code) {
    case cell::empty: return shared_empty();
    case cell::man1: return man1_tile;
    case cell::king1: return king1_tile;
    case cell::man2: return man2_tile;
    case cell::king2: return king2_tile;
    default: return foreign_.tile(code);
  }
}

std::uint8_t Board::code_of_piece(const Piece* piece) {
  if (piece == nullptr) return cell::empty;
  const PieceKind kind = piece->get_type();
  const std::uint32_t id = piece->get_player_id();
  if (id == 1 || id == 2) return kind == PieceKind::King ? cell::king_of(id) : cell::man_of(id);
  return foreign_.code_of(id, kind);
}

const Tile& Board::get_tile(std::uint64_t row, std::uint64_t column) const {
  return tile_of_code(cells_data()[index_of(row, column)]);
}

void Board::set_tile(std::uint64_t row, std::uint64_t column, OwnedTile tile) {
  const std::size_t index = index_of(row, column);
  const std::uint8_t code = code_of_piece(tile ? tile->get_piece() : nullptr);
  cells_data()[index] = code;
}

void Board::swap_tiles(BoardPosition from, BoardPosition to) {
  const std::size_t a = index_of(from.row, from.column);
  const std::size_t b = index_of(to.row, to.column);
  std::swap(cells_data()[a], cells_data()[b]);
}

void Board::fill_row(std::size_t row, std::uint32_t player_id, std::uint64_t occupied_parity) {
  const std::uint8_t code = player_id == 1 || player_id == 2
                                ? cell::man_of(player_id)
                                : foreign_.code_of(player_id, PieceKind::Man);
  for (std::uint64_t column = 0; column < columns_; ++column)
    if (column % 2 == occupied_parity) cells_data()[row * columns_ + column] = code;
}

}  // namespace tavlix::checkers
