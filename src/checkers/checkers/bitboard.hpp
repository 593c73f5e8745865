// Move generation on the 8 x 8 board with 64-bit sets, one bit per square
// (bit row x 8 + column, so increasing bits follow the scan order). It gives
// exactly the lists of the general generator in ai.cpp: the pieces in scan
// order, each with its directions in order, and the capture trees cut by the
// same budget at the same nodes.
#pragma once

#include <cstdint>

#include "checkers/checkers/ai.hpp"

namespace tavlix::checkers {

// Fills `lists` as `find_moves` does, for an 8 x 8 `board`.
void find_moves_8x8(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                    MoveLists& lists);

}  // namespace tavlix::checkers
