// The text picture of a board: file letters above and below, rank numbers on
// both sides, the last row at the top. Rank k shows row k - 1.
//
//    A  B  C
//   3 [ ][b][ ] 3
//   ...
#pragma once

#include <cstdint>
#include <string>

#include "checkers_reference/board.hpp"

namespace tavlix::checkers_reference {

// Appends one line of file letters for `columns` columns, shifted right by
// `pad` spaces. Column i is lettered with the character of code 65 + i
// ("A", "B", ...), in UTF-8 beyond ASCII; a code that is no character
// (a surrogate, or past U+10FFFF) is drawn as U+FFFD.
void print_justified_file(std::string& out, std::uint64_t columns, std::uint64_t pad);

// Appends the whole picture of `board`, every line ending in a line feed.
// Faults on a piece of a player other than 1 and 2.
void print_board(std::string& out, const Board& board);

}  // namespace tavlix::checkers_reference
