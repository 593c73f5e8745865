// The deck of one hand: the cards not yet drawn, drawn one at a time at a
// uniformly random position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/checked.hpp"
#include "common/deck_draw.hpp"
#include "common/random.hpp"
#include "poker/hand_c/card_c.hpp"

namespace tavlix::poker {

// The card at position `place` (0 to 51) of a new deck: for each value from
// 2 to 14, the cards of suits 0, 1, 2, 3.
constexpr CardC new_deck_card(unsigned place) {
  return CardC{static_cast<std::uint8_t>(LOWEST_VALUE + place / SUIT_COUNT),
               static_cast<std::uint8_t>(place % SUIT_COUNT)};
}

// The cards left in a deck, in the order of a new deck, kept as the set of
// their positions in it (bit p: the card at position p is left). Taking a
// card out then moves none of the others, yet the k-th card left is still
// the k-th lowest position held. Reads as a list of cards.
class DeckCards {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CardC;
    using difference_type = std::ptrdiff_t;
    using pointer = const CardC*;
    using reference = CardC;

    iterator() = default;
    explicit iterator(std::uint64_t rest) : rest_(rest) {}
    CardC operator*() const { return new_deck_card(static_cast<unsigned>(std::countr_zero(rest_))); }
    iterator& operator++() {
      rest_ &= rest_ - 1;  // drops the lowest position
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator, iterator) = default;

   private:
    std::uint64_t rest_ = 0;
  };

  // Every card of a new deck.
  static constexpr std::uint64_t FULL = (std::uint64_t{1} << 52) - 1;

  std::size_t size() const noexcept { return left_; }
  bool empty() const noexcept { return left_ == 0; }
  // The card `index` places into the cards left (index < size()).
  CardC operator[](std::size_t index) const {
    return new_deck_card(select_position(positions_, static_cast<unsigned>(index)));
  }
  iterator begin() const noexcept { return iterator(positions_); }
  iterator end() const noexcept { return iterator(0); }
  operator std::vector<CardC>() const { return {begin(), end()}; }

  std::uint64_t positions() const noexcept { return positions_; }
  void fill() noexcept {
    positions_ = FULL;
    left_ = 52;
  }
  // Takes out the card `index` places into the cards left (index < size()).
  CardC take(std::size_t index) noexcept {
    const unsigned place = select_position(positions_, static_cast<unsigned>(index));
    positions_ &= ~(std::uint64_t{1} << place);
    --left_;
    return new_deck_card(place);
  }

 private:
  std::uint64_t positions_ = 0;
  std::uint8_t left_ = 0;  // the positions held, counted as they go
};

struct DeckC {
  // For each value from 2 to 14, the cards of suits 0, 1, 2, 3, less those
  // drawn.
  DeckCards cards;

  static DeckC new_deck();
  // Puts all 52 cards back in the order of a new deck.
  void refill() { cards.fill(); }

  // Takes out the card at a random index below the number left; the cards
  // behind it keep their order. The blank card once the deck is empty.
  // `random` is any source with `below(n)`: a caller holding a concrete
  // generator has its draw inlined.
  template <class Random>
  CardC get_card(Random& random) {
    if (cards.empty()) return BLANK_CARD;
    const std::size_t left = cards.size();
    const std::uint64_t index = draw_below(random, left);
    if (index >= left) fail_index(left, index, std::source_location::current());
    return cards.take(index);
  }
};

}  // namespace tavlix::poker
