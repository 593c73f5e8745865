// The deck of one hand: the cards not yet drawn, drawn one at a time at a
// uniformly random position.
#pragma once

#include <vector>

#include "common/checked.hpp"
#include "common/deck_draw.hpp"
#include "common/random.hpp"
#include "poker/hand_c/card_c.hpp"

namespace tavlix::poker {

struct DeckC {
  // For each value from 2 to 14, the cards of suits 0, 1, 2, 3.
  std::vector<CardC> cards;

  static DeckC new_deck();
  // Puts all 52 cards back in the order of a new deck, keeping the storage.
  void refill();

  // Takes out the card at a random index below the number left; the cards
  // behind it keep their order. The blank card once the deck is empty.
  // `random` is any source with `below(n)`: a caller holding a concrete
  // generator has its draw inlined.
  template <class Random>
  CardC get_card(Random& random) {
    if (cards.empty()) return BLANK_CARD;
    const std::uint64_t index = draw_below(random, cards.size());
    const CardC card = at(cards, index);
    cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(index));
    return card;
  }
};

}  // namespace tavlix::poker
