#include "checkers/checkers/bitboard.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlix::checkers {
namespace {

using Set = std::uint64_t;

// Squares from which a step of one, or a jump of two, towards column 0 or
// away from it stays on the board; rows take care of themselves, as bits
// shifted past either end are lost.
constexpr Set column0 = 0x0101010101010101ull;
constexpr Set column7 = column0 << 7;
constexpr Set left1 = ~column0;
constexpr Set right1 = ~column7;
constexpr Set left2 = ~(column0 | column0 << 1);
constexpr Set right2 = ~(column7 | column7 >> 1);

// The four directions in generation order: (row, column) steps of
// (-1, -1), (-1, +1), (+1, -1), (+1, +1), as bit offsets.
constexpr std::array<int, 4> offsets{-9, -7, +7, +9};
constexpr std::array<Set, 4> step_from{left1, right1, left1, right1};
constexpr std::array<Set, 4> jump_from{left2, right2, left2, right2};

constexpr Set shifted(Set set, int offset) noexcept {
  return offset > 0 ? set << offset : set >> -offset;
}

constexpr Set bit(unsigned square) noexcept {
  return Set{1} << square;
}

struct Sets {
  Set empty;
  Set own_men;
  Set own_kings;
  Set opponents;  // every piece that is not the player's own
};

// The squares holding the empty code and the player's two codes, one bit
// each, in one pass over the bytes.
Sets read_sets(const Board& board, std::uint32_t player_id) {
  const std::uint8_t* cells = board.cells().data();
  const std::uint8_t man = cell::man_of(player_id);
  const std::uint8_t king = cell::king_of(player_id);
  Sets sets{};
#if defined(__SSE2__)
  const __m128i empty = _mm_setzero_si128();
  const __m128i men = _mm_set1_epi8(static_cast<char>(man));
  const __m128i kings = _mm_set1_epi8(static_cast<char>(king));
  for (int part = 0; part < 4; ++part) {
    __m128i bytes;
    std::memcpy(&bytes, cells + 16 * part, 16);
    const auto bits = [&](__m128i code) {
      return Set{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, code)))}
             << (16 * part);
    };
    sets.empty |= bits(empty);
    sets.own_men |= bits(men);
    sets.own_kings |= bits(kings);
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    sets.empty |= Set{cells[i] == cell::empty} << i;
    sets.own_men |= Set{cells[i] == man} << i;
    sets.own_kings |= Set{cells[i] == king} << i;
  }
#endif
  sets.opponents = ~(sets.empty | sets.own_men | sets.own_kings);
  return sets;
}

bool may_grow(std::size_t depth, JumpBudget& budget) {
  if (depth <= 1) return true;
  if (depth > max_jump_depth || budget.deep_nodes_left == 0) return false;
  --budget.deep_nodes_left;
  return true;
}

// The capture search of ai.cpp over the sets. Jumped pieces stay on the
// board during a search, so `empty` and `opponents` never change; the
// squares a king has jumped on its path are a set as well. (A path jumps
// distinct squares, at most 63 here, so the path limit of the general
// search, `max_jump_depth`, is never reached on this board; nor, as far as
// searches over dense boards show, is the node budget, which is kept all
// the same so that both generators cut trees by one rule.)
class Search {
 public:
  Search(const Sets& sets, JumpBudget& budget, std::vector<JumpNode>& nodes)
      : empty_(sets.empty), opponents_(sets.opponents), budget_(budget), nodes_(nodes) {}

  // Direction index 0 to 3 as in `offsets`.
  void man(unsigned direction, unsigned square, std::size_t depth) {
    if (!can_jump(direction, square) || !(empty_ & bit(landing(direction, square)))) return;
    if (!may_grow(depth, budget_)) return;
    const unsigned to = landing(direction, square);
    const std::size_t node = open(to);
    const unsigned row_part = direction & 2;  // keeps the row direction
    man(row_part, to, depth + 1);
    man(row_part + 1, to, depth + 1);
    close(node);
  }

  void king(unsigned direction, unsigned square, std::size_t depth, unsigned origin, Set captured) {
    if (!can_jump(direction, square)) return;
    const unsigned to = landing(direction, square);
    if (!(empty_ & bit(to)) && to != origin) return;
    const unsigned jumped = static_cast<unsigned>(static_cast<int>(square) + offsets[direction]);
    if (captured & bit(jumped)) return;
    if (!may_grow(depth, budget_)) return;
    const std::size_t node = open(to);
    for (unsigned next = 0; next < 4; ++next)
      king(next, to, depth + 1, origin, captured | bit(jumped));
    close(node);
  }

  void tree(bool king_piece, unsigned forward_part, unsigned square) {
    const std::size_t root = open(square);
    if (king_piece) {
      for (unsigned direction = 0; direction < 4; ++direction)
        king(direction, square, 1, square, 0);
    } else {
      man(forward_part, square, 1);
      man(forward_part + 1, square, 1);
    }
    close(root);
  }

 private:
  // Whether the landing square is on the board and an opponent is jumped.
  bool can_jump(unsigned direction, unsigned square) const {
    if (!(jump_from[direction] & bit(square))) return false;
    const int landing_square = static_cast<int>(square) + 2 * offsets[direction];
    if (landing_square < 0 || landing_square > 63) return false;
    return (opponents_ &
            bit(static_cast<unsigned>(static_cast<int>(square) + offsets[direction]))) != 0;
  }
  static unsigned landing(unsigned direction, unsigned square) {
    return static_cast<unsigned>(static_cast<int>(square) + 2 * offsets[direction]);
  }
  std::size_t open(unsigned square) {
    nodes_.push_back({square, 0});
    return nodes_.size() - 1;
  }
  void close(std::size_t node) { nodes_[node].end = static_cast<std::uint32_t>(nodes_.size()); }

  Set empty_;
  Set opponents_;
  JumpBudget& budget_;
  std::vector<JumpNode>& nodes_;
};

}  // namespace

void find_moves_8x8(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                    MoveLists& lists) {
  lists.clear();
  const Sets sets = read_sets(board, player_id);
  const Set pieces = sets.own_men | sets.own_kings;
  // Which pieces may go in each direction: kings every way, men forward.
  const Set down = sets.own_kings | (toward_row_zero ? sets.own_men : 0);
  const Set up = sets.own_kings | (toward_row_zero ? 0 : sets.own_men);
  const std::array<Set, 4> goes{down, down, up, up};

  // Simple moves, piece by piece in scan order, each in direction order.
  std::array<Set, 4> steps{};
  Set movers = 0;
  for (unsigned d = 0; d < 4; ++d) {
    steps[d] = goes[d] & step_from[d] & shifted(sets.empty, -offsets[d]);
    movers |= steps[d];
  }
  // Every direction of every mover is written, and kept when it is a move:
  // no branch per move. At most 4 moves for each of the 64 squares.
  std::array<CellMove, 4 * 64> found;
  std::size_t count = 0;
  for (; movers != 0; movers &= movers - 1) {
    const auto from = static_cast<unsigned>(std::countr_zero(movers));
    for (unsigned d = 0; d < 4; ++d) {
      found[count] = {from, static_cast<std::uint32_t>(static_cast<int>(from) + offsets[d])};
      count += (steps[d] >> from) & 1;
    }
  }
  lists.simple.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));

  // Captures: only the pieces with a first jump have a tree.
  Set jumpers = 0;
  for (unsigned d = 0; d < 4; ++d)
    jumpers |= goes[d] & jump_from[d] & shifted(sets.opponents, -offsets[d]) &
               shifted(sets.empty, -2 * offsets[d]);
  jumpers &= pieces;
  if (jumpers == 0) return;
  JumpBudget budget;
  Search search(sets, budget, lists.jump_nodes);
  const unsigned forward_part = toward_row_zero ? 0 : 2;
  for (; jumpers != 0; jumpers &= jumpers - 1) {
    const auto square = static_cast<unsigned>(std::countr_zero(jumpers));
    search.tree((sets.own_kings & bit(square)) != 0, forward_part, square);
    ++lists.jump_trees;
  }
}

}  // namespace tavlix::checkers
