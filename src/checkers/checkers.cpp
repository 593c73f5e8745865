#include "checkers/checkers.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "checkers/checkers/display.hpp"
#include "common/checked.hpp"
#include "common/output.hpp"

namespace tavlix::checkers {
namespace {

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

// The board's square codes are the state codes; codes from
// `cell::first_foreign` on are pieces of a third player, which no grid shows.
std::uint8_t piece_code(std::uint8_t cell_code, const PieceCodes& codes) {
  if (cell_code >= cell::first_foreign) fail("internal error: entered unreachable code");
  return codes[cell_code];
}

// Squares 0 to 31 of the 8 x 8 board by flat index (wrapped numbers on the
// squares with row + column odd, as `Checkers::square` gives them).
constexpr std::array<std::uint64_t, 64> square_of_cell = [] {
  std::array<std::uint64_t, 64> squares{};
  for (std::uint64_t i = 0; i < 64; ++i) squares[i] = 4 * (i / 8) + (i % 8 - (i / 8) % 2) / 2;
  return squares;
}();

std::uint64_t square_of(const Board& board, std::uint32_t cell_index) {
  if (board.columns() == 8 && cell_index < 64) return square_of_cell[cell_index];
  return Checkers::square(board.position_of(cell_index));
}

}  // namespace

std::uint64_t Checkers::square(BoardPosition p) noexcept {
  // Unsigned arithmetic throughout: squares with row + column odd (only
  // reachable through set_state) get wrapped numbers, never a fault.
  return 4 * p.row + (p.column - p.row % 2) / 2;
}

BoardPosition Checkers::square_position(std::uint64_t s) noexcept {
  const std::uint64_t row = s / 4;
  return {row, 2 * (s % 4) + row % 2};
}

std::uint64_t Checkers::simple_move_to_action(const SimpleMove& move) noexcept {
  return 32 * square(move.from) + square(move.to);
}

std::uint64_t Checkers::jump_move_to_action(const JumpMove& move) {
  const JumpMove& first = at(move.next_jumps, 0);
  return 32 * square(move.position) + square(first.position);
}

IntBoard Checkers::get_int_board(const Game& game, const PieceCodes& codes) {
  const Board& board = game.board();
  IntBoard grid;
  grid.reserve(board.rows());
  for (std::uint64_t row = board.rows(); row-- > 0;) {
    std::vector<std::uint8_t>& line = grid.emplace_back();
    line.reserve(board.columns());
    for (std::uint64_t column = 0; column < board.columns(); ++column)
      line.push_back(piece_code(board.cell(row * board.columns() + column), codes));
  }
  return grid;
}

std::vector<std::uint64_t> Checkers::legal_actions() const {
  // A capture tree's root and its first jump, or a simple move's two
  // squares, as the game gives them.
  const Board& board = game_.board();
  const bool table = board.columns() == 8 && board.tile_count() <= 64;
  const auto square = [&](std::uint32_t cell_index) {
    return table ? square_of_cell[cell_index] : square_of(board, cell_index);
  };
  std::size_t count = 0;
  if (const FirstMoves* first = game_.first_moves()) {
    if (first->must_jump())
      count = count_bits(first->jumpers());
    else
      for (const FirstMoves::Set steps : first->steps)
        count += count_bits(steps);
  } else {
    const MoveLists& moves = game_.move_lists();
    count = moves.jump_trees != 0 ? moves.jump_trees : moves.simple.size();
  }
  std::vector<std::uint64_t> actions;
  actions.reserve(count);
  game_.for_each_first_move<true>([&](std::uint32_t from, std::uint32_t to) {
    actions.push_back(32 * square(from) + square(to));
  });
  return actions;
}

MoveResult Checkers::step(std::uint64_t action) {
  // The from-row is not limited to the board: actions of 1024 and more name
  // rows past the last one and are refused like any unlisted move.
  const std::uint64_t from_row = action / 128;
  const BoardPosition from{from_row, 2 * ((action / 32) % 4) + from_row % 2};
  const std::uint64_t to_row = (action / 4) % 8;
  const BoardPosition to{to_row, 2 * (action % 4) + to_row % 2};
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

namespace {

// Eight squares at a time, one byte each, for rows of 8 columns.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t high = 0x8080808080808080ull;

// 0x01 in every byte of `word` equal to `code`, 0x00 elsewhere.
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t code) noexcept {
  const std::uint64_t t = word ^ (ones * code);
  return (~(((t & low7) + low7) | t | low7) & high) >> 7;
}

// The two plane rows of one board row of 8 codes; `foreign` gains a bit
// when a code is 5 or more.
void observe_row8(const std::uint8_t* from, std::uint8_t* to_first, std::uint8_t* to_second,
                  std::uint64_t& foreign) {
  std::uint64_t word;
  std::memcpy(&word, from, 8);
  foreign |= (((word & low7) + (ones * (128 - cell::first_foreign))) | word) & high;
  const std::uint64_t first =
      bytes_equal(word, cell::man1) * 10 + bytes_equal(word, cell::king1) * 20;
  const std::uint64_t second =
      bytes_equal(word, cell::man2) * 10 + bytes_equal(word, cell::king2) * 20;
  std::memcpy(to_first, &first, 8);
  std::memcpy(to_second, &second, 8);
}

#if defined(__SSE2__)
// Both planes of the 8 x 8 board, sixteen squares (two rows) at a time: the
// rows of each pair trade places on the way, as the planes list the last
// row first. False when a code is 5 or more.
bool observe_8x8(const std::uint8_t* cells, std::uint8_t* first, std::uint8_t* second) {
  const auto code = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  const __m128i ten = code(10);
  const __m128i twenty = code(20);
  __m128i foreign = _mm_setzero_si128();
  for (int pair = 0; pair < 4; ++pair) {
    __m128i bytes;
    std::memcpy(&bytes, cells + 16 * pair, 16);
    foreign = _mm_or_si128(foreign, _mm_subs_epu8(bytes, code(cell::first_foreign - 1)));
    const auto plane = [&](std::uint8_t man, std::uint8_t king) {
      const __m128i values = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, code(man)), ten),
                                          _mm_and_si128(_mm_cmpeq_epi8(bytes, code(king)), twenty));
      return _mm_shuffle_epi32(values, 0x4E);  // row 2k + 1 first, then row 2k
    };
    const __m128i mine = plane(cell::man1, cell::king1);
    const __m128i theirs = plane(cell::man2, cell::king2);
    std::memcpy(first + 16 * (3 - pair), &mine, 16);
    std::memcpy(second + 16 * (3 - pair), &theirs, 16);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(foreign, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

Observation Checkers::get_observation() const {
  // One pass over the squares fills both planes; this runs after every step.
  // Codes index the plane tables directly; a third player's piece (code 5
  // and up) is noted on the way and faults before anything is returned.
  const Board& board = game_.board();
  const std::uint64_t rows = board.rows();
  const std::uint64_t columns = board.columns();
  const std::size_t size = board.tile_count();
  Observation observation{rows, columns, std::vector<std::uint8_t>(2 * size)};
  const std::uint8_t* cells = board.cells().data();
  std::uint8_t* first = observation.cells.data();
  std::uint8_t* second = first + size;
#if defined(__SSE2__)
  if (rows == 8 && columns == 8) {
    if (!observe_8x8(cells, first, second)) fail("internal error: entered unreachable code");
    return observation;
  }
#endif
  bool foreign = false;
  std::uint64_t foreign_bits = 0;
  for (std::uint64_t list = 0; list < rows; ++list) {
    const std::uint8_t* from = cells + (rows - 1 - list) * columns;
    std::uint8_t* to_first = first + list * columns;
    std::uint8_t* to_second = second + list * columns;
    if (columns == 8) {
      observe_row8(from, to_first, to_second, foreign_bits);
      continue;
    }
    for (std::uint64_t column = 0; column < columns; ++column) {
      const std::uint8_t code = from[column];
      foreign |= code >= cell::first_foreign;
      const std::uint8_t known = code < cell::first_foreign ? code : 0;
      to_first[column] = player1_plane_codes[known];
      to_second[column] = player2_plane_codes[known];
    }
  }
  if (foreign || foreign_bits != 0) fail("internal error: entered unreachable code");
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
  std::uint64_t total = 0;
  for (const auto& line : cells) {
    total += line.size();
    check_board_size(total, "cells");
  }
  std::vector<std::uint8_t> codes;
  codes.reserve(total);
  for (const auto& line : cells) {
    for (const std::uint8_t code : line) {
      if (code >= cell::first_foreign) fail("internal error: entered unreachable code");
      codes.push_back(code);
    }
  }
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (cells[row].size() != columns)
      fail("board rows differ in length: row 0 has " + std::to_string(columns) + " cells but row " +
           std::to_string(row) + " has " + std::to_string(cells[row].size()));
  }
  at(game_.players(), player);
  // Everything is checked; build the new game aside and only then replace
  // the old one, so a failure (even of memory) changes nothing.
  Game installed(Board::from_cells(rows, columns, codes), player);
  game_ = std::move(installed);
  return get_observation();
}

std::uint64_t Checkers::to_play() const {
  return at(game_.players(), game_.current_player()).id - 1;
}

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
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    write_stdout(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

void check_board_size(std::uint64_t count, const char* what) {
  if (count > max_board_cells)
    fail("board too large: more than " + std::to_string(max_board_cells) + " " + what);
}

std::string_view refusal_message(const MoveResult& result) noexcept {
  switch (result.kind()) {
    case MoveResult::Kind::MustTakeJump: return must_take_jump_message;
    case MoveResult::Kind::IllegalMove: return illegal_move_message;
    default: return {};
  }
}

}  // namespace tavlix::checkers
