/*
 * Ranks five cards into a short list of numbers that can be compared directly. get_value counts
 * how often each value occurs, settles the hands with repeated values from those counts, and only
 * then looks for straights and flushes among five different values. Each result goes through push,
 * which bounds its length, and the comparison operators read just the elements pushed.
 */
#include "poker/hand_c/hand_c.hpp"

#include <algorithm>

#include "common/checked.hpp"
#include "common/fault.hpp"

namespace tavlix::poker {

HandValue::HandValue(std::initializer_list<std::uint8_t> items) {
  for (std::uint8_t item : items) push(item);
}

void HandValue::push(std::uint8_t item) {
  if (size_ == items_.size()) fail("a hand value holds at most 6 elements");
  items_[size_++] = item;
}

bool operator==(const HandValue& left, const HandValue& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

// At the first difference the larger element wins; if one value is a prefix of the other, the
// shorter sorts lower, so an empty value is below even the incomplete one.
std::strong_ordering operator<=>(const HandValue& left, const HandValue& right) {
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end());
}

std::string debug_name(const HandValue& value) {
  std::string text = "[";
  for (std::uint8_t item : value) {
    if (text.size() > 1) text += ", ";
    text += std::to_string(item);
  }
  return text + "]";
}

// Erasing closes the gap without reordering the rest, so the hand stays ascending; of several
// equal cards only one goes.
CardC HandC::remove_card(CardC card) {
  auto found = std::find(cards.begin(), cards.end(), card);
  if (found == cards.end()) return BLANK_CARD;
  cards.erase(found);
  return card;
}

namespace {

constexpr std::uint8_t category(Category c) { return static_cast<std::uint8_t>(c); }

}  // namespace

// Reads the five cards by position, so it relies on the ascending order
// that every HandC keeps.
HandValue HandC::get_value() const {
  if (cards.size() != 5) fail("hand must be size 5");
  for (CardC card : cards) {
    if (card.value == 0) return HandValue{category(Category::incomplete)};
  }

  // Only the values from the lowest card's to the highest card's can be
  // held, so only those are counted and scanned.
  std::uint8_t lowest = cards[0].value;
  std::uint8_t highest = lowest;
  for (CardC card : cards) {
    lowest = std::min(lowest, card.value);
    highest = std::max(highest, card.value);
  }
  // Left uninitialised outside lowest to highest, so the scan below must not read beyond that
  // range.
  std::array<std::uint8_t, 256> count;
  std::fill(count.begin() + lowest, count.begin() + highest + 1, std::uint8_t{0});
  for (CardC card : cards) ++count[card.value];
  const bool suited = std::all_of(cards.begin(), cards.end(),
                                  [this](CardC card) { return card.suit == cards[0].suit; });

  // Values held once, twice, three and four times, each list ascending.
  struct Values {
    std::array<std::uint8_t, 5> items{};
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::uint8_t operator[](std::size_t i) const { return items[i]; }
    void push_back(std::uint8_t v) { items[count++] = v; }
  };
  Values singles, pairs, triples, quadruples;
  for (std::size_t value = lowest; value <= highest; ++value) {
    const auto v = static_cast<std::uint8_t>(value);
    switch (count[value]) {
      case 1: singles.push_back(v); break;
      case 2: pairs.push_back(v); break;
      case 3: triples.push_back(v); break;
      case 4: quadruples.push_back(v); break;
      default: break;
    }
  }
  auto with_singles_descending = [&singles](HandValue value) {
    for (std::size_t i = singles.size(); i-- > 0;) value.push(singles[i]);
    return value;
  };

  // The pair is tested before the triple alone, or a full house would be taken for three of a
  // kind.
  if (pairs.size() == 1) {
    if (triples.size() == 1) return HandValue{category(Category::full_house), triples[0], pairs[0]};
    return with_singles_descending(HandValue{category(Category::one_pair), pairs[0]});
  }
  if (pairs.size() == 2) {
    // The lists ascend, so pairs[1] is the higher pair: 4 4 9 9 13 gives {3, 9, 4, 13}.
    return with_singles_descending(HandValue{category(Category::two_pair), pairs[1], pairs[0]});
  }
  if (triples.size() == 1) {
    return with_singles_descending(HandValue{category(Category::three_of_a_kind), triples[0]});
  }
  if (quadruples.size() == 1) {
    return with_singles_descending(HandValue{category(Category::four_of_a_kind), quadruples[0]});
  }

  // Five different values.
  const std::uint8_t r1 = cards[0].value, r2 = cards[1].value, r3 = cards[2].value,
                     r4 = cards[3].value, r5 = cards[4].value;
  const bool wheel_candidate = r1 == 2 && r5 == ACE;
  // Cards 2 3 4 5 14 give {5, 5} when unsuited, which loses to the six-high straight {5, 6}.
  if (wheel_candidate && r2 == 3 && r3 == 4 && r4 == 5) {
    // The ace plays low: a five-high straight.
    return HandValue{category(suited ? Category::straight_flush : Category::straight), 5};
  }
  if (!wheel_candidate && r2 == r1 + 1 && r3 == r1 + 2 && r4 == r1 + 3 && r5 == r1 + 4) {
    if (!suited) return HandValue{category(Category::straight), r5};
    if (r1 == 10) return HandValue{category(Category::royal_flush), ACE};
    return HandValue{category(Category::straight_flush), r5};
  }
  // Highest card first, so that it decides first: unsuited 2 5 9 11 13 gives {1, 13, 11, 9, 5, 2},
  // filling all six elements.
  return HandValue{category(suited ? Category::flush : Category::high_card), r5, r4, r3, r2, r1};
}

}  // namespace tavlix::poker
