// One playing card: a rank from 2 to 14 (14 is the ace) and a suit from 0 to 3.
// Suits have no order and no names; they are only ever compared for equality.
#pragma once

#include <cstdint>

namespace tavlix::poker {

struct CardC {
  std::uint8_t value = 0;
  std::uint8_t suit = 4;

  friend constexpr bool operator==(CardC, CardC) = default;
};

// Stands in where a card is asked for and none exists: a draw from an empty
// deck, a missing hole card, a card not held. Its value 0 sorts before every
// real card and makes any five-card hand holding it incomplete.
inline constexpr CardC BLANK_CARD{0, 4};

inline constexpr std::uint8_t LOWEST_VALUE = 2;
inline constexpr std::uint8_t ACE = 14;
inline constexpr std::uint8_t SUIT_COUNT = 4;

// The integer by which a card is shown to Python: value + 15 * suit, in 8 bits.
// Real cards give 2..14, 17..29, 32..44 and 47..59; the blank card gives 60.
constexpr std::uint8_t card_code(CardC card) {
  return static_cast<std::uint8_t>(card.value + 15 * card.suit);
}

constexpr bool is_real(CardC card) {
  return card.value >= LOWEST_VALUE && card.value <= ACE && card.suit < SUIT_COUNT;
}

}  // namespace tavlix::poker
