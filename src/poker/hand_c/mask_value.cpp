#include "poker/hand_c/mask_value.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "common/bits.hpp"

namespace tavlix::poker {
namespace {

using Mask = std::uint16_t;  // bit v set: a card of value v is present

constexpr std::uint8_t category(Category c) { return static_cast<std::uint8_t>(c); }

// The top value of the highest five-value run in `mask`, the ace also
// counting as 1; 0 when there is none.
std::uint8_t straight_top(Mask mask) {
  const unsigned m = mask | ((mask >> ACE) & 1u) << 1;
  const unsigned run = m & (m >> 1) & (m >> 2) & (m >> 3) & (m >> 4);
  if (run == 0) return 0;
  return static_cast<std::uint8_t>(std::bit_width(run) - 1 + 4);
}

// Appends the `n` highest values of `mask`.
void push_highest(HandValue& value, Mask mask, int n) {
  for (; n > 0 && mask != 0; --n) {
    const auto top = static_cast<std::uint8_t>(std::bit_width(mask) - 1);
    value.push(top);
    mask = static_cast<Mask>(mask & ~(1u << top));
  }
}

Mask bit(std::uint8_t value) { return static_cast<Mask>(1u << value); }

}  // namespace

std::optional<HandValue> mask_value(std::span<const CardC> cards) {
  if (cards.size() < 5 || cards.size() > 7) return std::nullopt;
  std::array<Mask, SUIT_COUNT> by_suit{};
  for (CardC card : cards) {
    if (!is_real(card) || (by_suit[card.suit] & bit(card.value)) != 0) return std::nullopt;
    by_suit[card.suit] = static_cast<Mask>(by_suit[card.suit] | bit(card.value));
  }
  const Mask any = static_cast<Mask>(by_suit[0] | by_suit[1] | by_suit[2] | by_suit[3]);

  // Five cards of one suit among at most seven leave too few for a full
  // house or four of a kind, so a flush settles the hand.
  for (Mask suited : by_suit) {
    if (count_bits(suited) < 5) continue;
    const std::uint8_t top = straight_top(suited);
    if (top == ACE) return HandValue{category(Category::royal_flush), ACE};
    if (top != 0) return HandValue{category(Category::straight_flush), top};
    HandValue value{category(Category::flush)};
    push_highest(value, suited, 5);
    return value;
  }

  // How many suits hold each value, as the bits of a count added up across
  // the four suit masks at once: bit v of `low`, `high` and `four` is bit
  // 0, 1 and 2 of value v's count.
  const unsigned s0 = by_suit[0], s1 = by_suit[1], s2 = by_suit[2], s3 = by_suit[3];
  const unsigned low01 = s0 ^ s1, carry01 = s0 & s1;
  const unsigned low23 = s2 ^ s3, carry23 = s2 & s3;
  const unsigned low = low01 ^ low23;
  const unsigned four = carry01 & carry23;
  const unsigned high = (carry01 ^ carry23 ^ (low01 & low23)) & ~four;

  // Values by how often they occur, highest first.
  const auto singles = static_cast<Mask>(low & ~high & ~four);
  std::array<std::uint8_t, 3> pairs{}, triples{};
  int n_pairs = 0, n_triples = 0;
  // Seven cards hold at most three pairs or two triples.
  for (unsigned rest = ~low & high; rest != 0; rest &= ~(1u << (std::bit_width(rest) - 1))) {
    pairs[n_pairs++] = static_cast<std::uint8_t>(std::bit_width(rest) - 1);
  }
  for (unsigned rest = low & high; rest != 0; rest &= ~(1u << (std::bit_width(rest) - 1))) {
    triples[n_triples++] = static_cast<std::uint8_t>(std::bit_width(rest) - 1);
  }
  const auto quadruple = static_cast<std::uint8_t>(four == 0 ? 0 : std::bit_width(four) - 1);

  if (quadruple != 0) {
    HandValue value{category(Category::four_of_a_kind), quadruple};
    push_highest(value, static_cast<Mask>(any & ~bit(quadruple)), 1);
    return value;
  }
  if (n_triples >= 1 && (n_triples >= 2 || n_pairs >= 1)) {
    std::uint8_t pair = n_pairs >= 1 ? pairs[0] : 0;
    if (n_triples >= 2 && triples[1] > pair) pair = triples[1];
    return HandValue{category(Category::full_house), triples[0], pair};
  }
  if (const std::uint8_t top = straight_top(any); top != 0) {
    return HandValue{category(Category::straight), top};
  }
  if (n_triples == 1) {
    HandValue value{category(Category::three_of_a_kind), triples[0]};
    push_highest(value, singles, 2);
    return value;
  }
  if (n_pairs >= 2) {
    HandValue value{category(Category::two_pair), pairs[0], pairs[1]};
    Mask rest = singles;
    if (n_pairs == 3) rest = static_cast<Mask>(rest | bit(pairs[2]));
    push_highest(value, rest, 1);
    return value;
  }
  if (n_pairs == 1) {
    HandValue value{category(Category::one_pair), pairs[0]};
    push_highest(value, singles, 3);
    return value;
  }
  HandValue value{category(Category::high_card)};
  push_highest(value, singles, 5);
  return value;
}

}  // namespace tavlix::poker
