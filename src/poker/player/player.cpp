#include "poker/player/player.hpp"

#include <array>

#include "common/checked.hpp"
#include "common/fault.hpp"
#include "poker/hand_c/mask_value.hpp"

namespace tavlix::poker {
namespace {

HandC five_blank_cards() {
  HandC hand;
  hand.cards.assign(5, BLANK_CARD);
  return hand;
}

// A position equal to source.size() matches no card, so passing it for one or both arguments
// leaves out fewer cards.
HandC without(const HandC& source, std::size_t first, std::size_t second) {
  HandC hand;
  hand.cards.reserve(5);
  for (std::size_t position = 0; position < source.size(); ++position) {
    if (position != first && position != second) hand.cards.push_back(source.cards[position]);
  }
  return hand;
}

// How many cards of each value the combination of value `value` holds; the
// value determines this for every category but the incomplete one.
std::array<std::uint8_t, ACE + 1> values_held(const HandValue& value) {
  std::array<std::uint8_t, ACE + 1> held{};
  // Item 0 is the category; the items after it are card values in the order mask_value pushes
  // them.
  const std::uint8_t* item = value.begin();
  auto take = [&](std::size_t index, std::uint8_t copies) {
    std::uint8_t& count = at(held, item[index]);
    count = static_cast<std::uint8_t>(count + copies);
  };
  auto run_down_from = [&](std::uint8_t top) {
    // A top of 5 walks 5, 4, 3, 2, 1, and the 1 is counted as the ace.
    for (int v = top; v > top - 5; --v) ++at(held, v == 1 ? ACE : v);
  };
  switch (static_cast<Category>(item[0])) {
    case Category::high_card:
    case Category::flush:
      for (std::size_t i = 1; i <= 5; ++i) take(i, 1);
      break;
    case Category::one_pair: take(1, 2), take(2, 1), take(3, 1), take(4, 1); break;
    case Category::two_pair: take(1, 2), take(2, 2), take(3, 1); break;
    case Category::three_of_a_kind: take(1, 3), take(2, 1), take(3, 1); break;
    case Category::full_house: take(1, 3), take(2, 2); break;
    case Category::four_of_a_kind: take(1, 4), take(2, 1); break;
    case Category::straight:
    case Category::straight_flush:
    case Category::royal_flush: run_down_from(item[1]); break;
    case Category::incomplete: break;
  }
  return held;
}

bool is_flush_category(const HandValue& value) {
  const auto c = static_cast<Category>(*value.begin());
  return c == Category::flush || c == Category::straight_flush || c == Category::royal_flush;
}

// The combination of value `best` that the exhaustive search meets first,
// written into `hand`.
// Every subset holding the right values has that value (it cannot be a
// flush, or the flush would be the best), so the first one is the subset
// whose left-out positions are smallest: of surplus cards of one value,
// leave out the earliest.
void first_combination_of(const HandC& source, const HandValue& best, HandC& hand) {
  std::array<std::uint8_t, ACE + 1> wanted = values_held(best);
  std::array<bool, 7> keep{};
  if (is_flush_category(best)) {
    std::array<int, SUIT_COUNT> per_suit{};
    for (CardC card : source.cards) ++at(per_suit, card.suit);
    // The search for the suit ends only because best is a flush, which guarantees a suit with five
    // cards.
    std::uint8_t suit = 0;
    while (per_suit[suit] < 5) ++suit;
    for (std::size_t p = 0; p < source.size(); ++p) {
      const CardC card = source.cards[p];
      // Values within one suit are distinct here, so wanted needs no counting down; a sixth suited
      // card below the flush has a count of 0 and is dropped.
      at(keep, p) = card.suit == suit && at(wanted, card.value) > 0;
    }
  } else {
    // Walking from the back keeps the latest copies. For kings full of queens out of three of
    // each, wanted is 3 and 2, so the queen at the earliest position is left out.
    for (std::size_t p = source.size(); p-- > 0;) {
      std::uint8_t& still = at(wanted, source.cards[p].value);
      if (still > 0) --still, at(keep, p) = true;
    }
  }
  hand.cards.clear();
  for (std::size_t p = 0; p < source.size(); ++p) {
    if (keep[p]) hand.cards.push_back(source.cards[p]);
  }
}

}  // namespace

HandC combination_source(const HandC& hand, const HandC& table) {
  HandC source;
  source.cards.reserve(hand.size() + table.size());
  combination_source(hand, table, source);
  return source;
}

void combination_source(const HandC& hand, const HandC& table, HandC& source) {
  source.cards.clear();
  const std::size_t held = hand.size();
  for (std::size_t k = 1; k <= 2; ++k) {
    source.set_card(held >= k ? hand.cards[held - k] : BLANK_CARD);
  }
  for (auto card = table.cards.rbegin(); card != table.cards.rend(); ++card) source.set_card(*card);
}

HandC exhaustive_winner_combination(const HandC& source) {
  if (source.size() < 5 || source.size() > 7) fail("the table must hold 3 to 5 cards");
  const std::size_t total = source.size();
  const std::size_t none = total;  // a position that leaves nothing out
  HandC best = five_blank_cards();
  HandValue best_value = INCOMPLETE_VALUE;
  auto consider = [&](std::size_t first, std::size_t second) {
    HandC candidate = without(source, first, second);
    HandValue value = candidate.get_value();
    // Strictly greater, so the first subset of the highest value stays; first_combination_of
    // reproduces that choice.
    if (value > best_value) best = std::move(candidate), best_value = value;
  };
  // The size check above keeps this unsigned difference within 0 to 2. Seven cards give 21 pairs
  // to leave out.
  switch (total - 5) {
    case 0: consider(none, none); break;
    case 1:
      for (std::size_t i = 0; i < total; ++i) consider(i, none);
      break;
    default:
      for (std::size_t i = 0; i < total; ++i) {
        for (std::size_t j = i + 1; j < total; ++j) consider(i, j);
      }
  }
  return best;
}

void Player::set_winner_combination(const HandC& table) { (void)choose_combination(table); }

HandValue Player::take_winner_combination(const HandC& table) {
  // The combination chosen for a value the search found holds exactly that
  // value's cards (see first_combination_of), so it is worth that value.
  if (std::optional<HandValue> best = choose_combination(table)) return *best;
  return hand.get_value();
}

std::optional<HandValue> Player::choose_combination(const HandC& table) {
  if (table.size() < 3 || table.size() > 5) fail("the table must hold 3 to 5 cards");
  HandC& source = source_;
  combination_source(hand, table, source);
  std::optional<HandValue> best = mask_value(source.cards);
  if (best) {
    first_combination_of(source, *best, hand);
  } else {
    hand = exhaustive_winner_combination(source);
  }
  return best;
}

}  // namespace tavlix::poker
