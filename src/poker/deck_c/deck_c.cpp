#include "poker/deck_c/deck_c.hpp"

#include <array>

namespace tavlix::poker {
namespace {

// For each value from 2 to 14, the cards of suits 0, 1, 2, 3.
constexpr std::array<CardC, 52> NEW_DECK = [] {
  std::array<CardC, 52> cards{};
  std::size_t next = 0;
  for (std::uint8_t value = LOWEST_VALUE; value <= ACE; ++value) {
    for (std::uint8_t suit = 0; suit < SUIT_COUNT; ++suit) cards[next++] = {value, suit};
  }
  return cards;
}();

}  // namespace

DeckC DeckC::new_deck() {
  DeckC deck;
  deck.refill();
  return deck;
}

void DeckC::refill() { cards.assign(NEW_DECK.begin(), NEW_DECK.end()); }

}  // namespace tavlix::poker
