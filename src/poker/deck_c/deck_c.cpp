#include "poker/deck_c/deck_c.hpp"

#include "common/checked.hpp"

namespace tavlix::poker {

DeckC DeckC::new_deck() {
  DeckC deck;
  deck.refill();
  return deck;
}

void DeckC::refill() {
  cards.clear();
  cards.reserve(52);
  for (std::uint8_t value = LOWEST_VALUE; value <= ACE; ++value) {
    for (std::uint8_t suit = 0; suit < SUIT_COUNT; ++suit) cards.push_back({value, suit});
  }
}

CardC DeckC::get_card(RandomSource& random) {
  if (cards.empty()) return BLANK_CARD;
  const std::uint64_t index = random.below(cards.size());
  const CardC card = at(cards, index);
  cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(index));
  return card;
}

}  // namespace tavlix::poker
