/*
 * Draws a board as text by appending to a string the caller owns, without clearing what is already
 * there. `print_board` puts a line of column labels above and below the rows, which run from the
 * last down to row 0 with their number on both sides. Label widths are measured from the board's
 * size before the first line is written.
 */
#include "checkers_reference/display.hpp"

#include "common/fault.hpp"

namespace tavlix::checkers_reference {
namespace {

// Zero counts as one digit; 120 shrinks to 12 and then 1, giving 3.
std::uint64_t decimal_digits(std::uint64_t value) {
  std::uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Surrogates and values beyond 0x10FFFF have no UTF-8 form and become U+FFFD. Otherwise the lead
// byte tells the length and each later byte carries six bits: 128 becomes 0xC2 0x80.
void append_utf8(std::string& out, std::uint64_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

char cell_character(const Piece* piece) {
  if (piece == nullptr) return ' ';
  const bool king = piece->get_type() == PieceKind::King;
  switch (piece->get_player_id()) {
    case 1: return king ? 'R' : 'r';
    case 2: return king ? 'B' : 'b';
    default: fail("internal error: entered unreachable code");
  }
}

// Pads but never cuts: 7 in width 2 gets one leading space, while 123 in width 2 is written whole.
void append_right_aligned(std::string& out, std::uint64_t value, std::uint64_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out += digits;
}

}  // namespace

void print_justified_file(std::string& out, std::uint64_t columns, std::uint64_t pad) {
  out.append(pad, ' ');
  for (std::uint64_t i = 0; i < columns; ++i) {
    out += "  ";
    // Labels count up from 'A' by code point, so they run on past 'Z', and from index 63 they take
    // more than one byte.
    append_utf8(out, 65 + i);
  }
  out += '\n';
}

void print_board(std::string& out, const Board& board) {
  const std::uint64_t column_digits = decimal_digits(board.columns());
  const std::uint64_t row_digits = decimal_digits(board.rows());
  print_justified_file(out, board.columns(), column_digits);
  // Ranks are row numbers plus one, so the unsigned counter ends at 0 without wrapping, and a
  // board of no rows skips the loop.
  for (std::uint64_t rank = board.rows(); rank >= 1; --rank) {
    append_right_aligned(out, rank, row_digits);
    out += ' ';
    for (std::uint64_t column = 0; column < board.columns(); ++column) {
      out += '[';
      out += cell_character(board.get_tile(rank - 1, column).get_piece());
      out += ']';
    }
    out += ' ';
    out += std::to_string(rank);
    out += '\n';
  }
  print_justified_file(out, board.columns(), column_digits);
}

}  // namespace tavlix::checkers_reference
