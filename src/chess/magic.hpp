// Rook and bishop attacks by table lookup ("magic" multiplication): the
// occupied squares on a piece's lines, multiplied by a factor chosen for its
// square, give in their top bits an index into a table of attack sets. Only
// a multiplication and a shift, so no processor extension is needed. The
// tables (860 KiB) are built from the ray walks on first use.
#pragma once

#include <array>
#include <cstdint>

#include "chess/bitboard.hpp"

namespace tavlix::chess::bits {

struct Magic {
  Bitboard mask;    // the squares whose occupation can cut a line (edges excluded)
  Bitboard factor;  // maps every occupation of the mask to a distinct-enough index
  unsigned shift;   // 64 less the number of squares in the mask
  std::uint32_t offset;

  std::size_t index(Bitboard occupied) const {
    return static_cast<std::size_t>(((occupied & mask) * factor) >> shift) + offset;
  }
};

// One entry per occupation of each square's mask: 102400 for rooks, 5248
// for bishops.
inline constexpr std::size_t SLIDER_ENTRIES = 102400 + 5248;

struct SliderTables {
  std::array<Magic, 64> rook{};
  std::array<Magic, 64> bishop{};
  std::array<Bitboard, SLIDER_ENTRIES> attacks{};

  SliderTables();
};

// Built once, on the first call from any thread.
[[gnu::always_inline]] inline const SliderTables& slider_tables() {
  static const SliderTables tables;
  return tables;
}

// Inlined everywhere: a call would cost more than the lookup.
[[gnu::always_inline]] inline Bitboard rook_attacks(int square, Bitboard occupied) {
  const SliderTables& tables = slider_tables();
  return tables.attacks[tables.rook[static_cast<std::size_t>(square)].index(occupied)];
}
[[gnu::always_inline]] inline Bitboard bishop_attacks(int square, Bitboard occupied) {
  const SliderTables& tables = slider_tables();
  return tables.attacks[tables.bishop[static_cast<std::size_t>(square)].index(occupied)];
}

}  // namespace tavlix::chess::bits
