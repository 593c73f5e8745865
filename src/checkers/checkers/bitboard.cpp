#include "checkers/checkers/bitboard.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlix::checkers {
namespace {

using bitboard::jump_from;
using bitboard::Set;

constexpr std::array<int, 4> offsets = FirstMoves::offsets;

constexpr Set bit(unsigned square) noexcept {
  return Set{1} << square;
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
  Search(Set empty, Set opponents, JumpBudget& budget, std::vector<JumpNode>& nodes)
      : empty_(empty), opponents_(opponents), budget_(budget), nodes_(nodes) {}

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

SquareSets SquareSets::read(const Board& board) noexcept {
  // One pass over the bytes, one bit per square for each code.
  const std::uint8_t* cells = board.cells().data();
  SquareSets squares;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    __m128i bytes;
    std::memcpy(&bytes, cells + 16 * part, 16);
    for (std::size_t code = 0; code < codes; ++code) {
      const __m128i equal = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(code)));
      squares.of_code[code] |= Set{static_cast<std::uint16_t>(_mm_movemask_epi8(equal))}
                               << (16 * part);
    }
  }
#else
  for (unsigned i = 0; i < 64; ++i)
    if (cells[i] < codes) squares.of_code[cells[i]] |= bit(i);
#endif
  return squares;
}

FirstMoves find_first_moves_8x8(const Board& board, std::uint32_t player_id,
                                bool toward_row_zero) {
  FirstMoves first;
  first.find(SquareSets::read(board), player_id, toward_row_zero);
  return first;
}

void find_moves_8x8(const Board& board, std::uint32_t player_id, bool toward_row_zero,
                    MoveLists& lists) {
  const SquareSets squares = SquareSets::read(board);
  FirstMoves first;
  first.find(squares, player_id, toward_row_zero);
  build_lists_8x8(squares, first, player_id, toward_row_zero, lists);
}

void build_lists_8x8(const SquareSets& squares, const FirstMoves& first, std::uint32_t player_id,
                     bool toward_row_zero, MoveLists& lists) {
  lists.clear();
  // Simple moves, piece by piece in scan order, each in direction order.
  std::array<CellMove, FirstMoves::list_room> found;
  const std::size_t count = FirstMoves::list_moves(
      first.steps, 1, found.data(),
      [](std::uint32_t from, std::uint32_t to) { return CellMove{from, to}; });
  lists.simple.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));

  // Captures: only the pieces with a first jump have a tree.
  Set jumpers = first.jumpers();
  if (jumpers == 0) return;
  const Set empty = squares.of_code[cell::empty];
  const Set kings = squares.of_code[cell::king_of(player_id)];
  const Set own = squares.of_code[cell::man_of(player_id)] | kings;
  JumpBudget budget;
  Search search(empty, ~(empty | own), budget, lists.jump_nodes);
  const unsigned forward_part = toward_row_zero ? 0 : 2;
  for (; jumpers != 0; jumpers &= jumpers - 1) {
    const auto square = static_cast<unsigned>(std::countr_zero(jumpers));
    search.tree((kings & bit(square)) != 0, forward_part, square);
    ++lists.jump_trees;
  }
}

}  // namespace tavlix::checkers
