// A hand of cards kept in ascending order of value, and the value of a
// five-card poker hand.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "poker/hand_c/card_c.hpp"

namespace tavlix::poker {

// Hand categories, the first element of every hand value.
enum class Category : std::uint8_t {
  incomplete = 0,
  high_card = 1,
  one_pair = 2,
  two_pair = 3,
  three_of_a_kind = 4,
  straight = 5,
  flush = 6,
  full_house = 7,
  four_of_a_kind = 8,
  straight_flush = 9,
  royal_flush = 10,
};

// A hand value: the category, then the card values that break ties within
// it, most significant first (1 to 6 elements; empty before any showdown).
// Values compare lexicographically; values of one category have one length,
// so this is the ranking of poker hands.
class HandValue {
 public:
  HandValue() = default;
  HandValue(std::initializer_list<std::uint8_t> items);

  void push(std::uint8_t item);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return items_.data(); }
  const std::uint8_t* end() const { return items_.data() + size_; }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const HandValue& left, const HandValue& right);
  friend std::strong_ordering operator<=>(const HandValue& left, const HandValue& right);

 private:
  std::array<std::uint8_t, 6> items_{};
  std::uint8_t size_ = 0;
};

// The value that every real hand beats: the category "incomplete".
inline const HandValue INCOMPLETE_VALUE{0};

struct HandC {
  // Ascending by value; cards of equal value in the order they were inserted.
  std::vector<CardC> cards;

  // Inserts the card behind every card of a value not greater than its own.
  // Neither duplicates nor the blank card are refused.
  void set_card(std::uint8_t value, std::uint8_t suit) {
    // A hand holds a few cards: the new card takes its place and each card
    // behind it the next one's, the last one pushed at the end, rather than
    // calling on a memory move.
    const std::size_t count = cards.size();
    std::size_t place = 0;
    while (place < count && cards[place].value <= value) ++place;
    CardC carried{value, suit};
    for (; place < count; ++place) std::swap(carried, cards[place]);
    cards.push_back(carried);
  }
  void set_card(CardC card) { set_card(card.value, card.suit); }

  // Removes and returns the first card equal to `card`; the blank card and
  // an unchanged hand when none matches.
  CardC remove_card(CardC card);

  // The value of exactly five cards. Faults with "hand must be size 5" for
  // any other count.
  HandValue get_value() const;

  std::size_t size() const { return cards.size(); }
};

// One debug name per hand value, for equality faults and test output.
std::string debug_name(const HandValue& value);

}  // namespace tavlix::poker
