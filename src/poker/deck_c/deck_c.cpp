/*
 * Builds a full deck by refilling a default-constructed, empty one.
 */
#include "poker/deck_c/deck_c.hpp"

namespace tavlix::poker {

DeckC DeckC::new_deck() {
  DeckC deck;
  deck.refill();
  return deck;
}

}  // namespace tavlix::poker
