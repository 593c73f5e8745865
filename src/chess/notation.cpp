/*
 * Writes moves as text and reads them back. Writing joins a file letter and a rank per square;
 * reading tries the castling names first and then cuts four bytes, testing every cut before the
 * byte behind it is read.
 */
#include "chess/notation.hpp"

#include <array>
#include <optional>

#include "common/checked.hpp"

namespace tavlix::chess {
namespace {

constexpr std::array<char, 8> FILE_LETTERS = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Byte `index` must lie within the text (its end included) and start a
// character, as a text may only be cut there.
void check_cut(std::string_view text, std::size_t index) {
  // An index equal to the size passes, so a cut at 2 proves that bytes 0 and 1 exist.
  if (index > text.size())
    fail("byte index " + std::to_string(index) + " is out of bounds of a move text of " +
         std::to_string(text.size()) + " bytes");
  if (index < text.size() && is_continuation_byte(text[index]))
    fail("byte index " + std::to_string(index) + " is not a char boundary of the move text");
}

std::int64_t read_rank(char byte) {
  if (byte < '0' || byte > '9')
    fail("rank is not a number: byte " + std::to_string(static_cast<unsigned char>(byte)));
  return byte - '0';
}

std::int64_t read_file(char byte) {
  for (std::size_t column = 0; column < FILE_LETTERS.size(); ++column)
    if (FILE_LETTERS[column] == byte) return static_cast<std::int64_t>(column);
  fail_missing("file letter for byte " + std::to_string(static_cast<unsigned char>(byte)),
               std::source_location::current());
}

char file_letter(std::int64_t column) {
  // A negative column becomes a huge index in the cast, so the table's bound check rejects it too.
  return at(FILE_LETTERS, static_cast<std::size_t>(column));
}

void append_rank(std::string& text, std::int64_t row) {
  // Off-board rows still get a number: row 8 gives 0 and row -1 gives 9.
  if (row >= 0 && row <= 7)
    text += static_cast<char>('8' - row);
  else
    text += std::to_string(8 - row);
}

}  // namespace

std::string convert_move_to_string(Square from, Square to) {
  std::string text;
  text += file_letter(from.column);
  append_rank(text, from.row);
  text += file_letter(to.column);
  append_rank(text, to.row);
  return text;
}

ChessMove convert_move_to_type(std::string_view text) {
  // The index becomes the enum value, so the names must stay in the order of Castle.
  for (std::size_t castle = 0; castle < CASTLE_NAMES.size(); ++castle)
    if (text == CASTLE_NAMES[castle]) return static_cast<Castle>(castle);

  // The ranks are read before the files, each after its bytes are cut out.
  check_cut(text, 1);
  check_cut(text, 2);
  const std::int64_t from_rank = read_rank(text[1]);
  check_cut(text, 3);
  check_cut(text, 4);
  const std::int64_t to_rank = read_rank(text[3]);
  const std::int64_t from_file = read_file(text[0]);
  const std::int64_t to_file = read_file(text[2]);
  // Rank 8 is row 0, hence the subtraction: b1c3 becomes (7, 1) to (5, 2).
  return NormalMove{{8 - from_rank, from_file}, {8 - to_rank, to_file}};
}

}  // namespace tavlix::chess
