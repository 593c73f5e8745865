/*
 * Lays out the 52-card order at compile time and copies it into a deck on each refill; every draw
 * then removes its card, so none comes up twice between refills.
 */
#include "poker/deck_c/deck_c.hpp"

#include "common/checked.hpp"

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

CardC DeckC::get_card(RandomSource& random) {
  if (cards.empty()) return BLANK_CARD;
  const std::uint64_t index = random.below(cards.size());
  // Taken as a copy before the erase, which moves the later cards down over this slot.
  const CardC card = at(cards, index);
  cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(index));
  return card;
}

}  // namespace tavlix::poker
