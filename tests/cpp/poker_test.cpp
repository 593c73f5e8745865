#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "poker/hand_c/mask_value.hpp"
#include "poker/poker.hpp"
#include "poker_oracle.hpp"
#include "fault_message.hpp"

namespace tavlix::poker {
namespace {

using tavlix::test_support::fault_message;

constexpr CardC card(std::uint8_t value, std::uint8_t suit) { return {value, suit}; }

// Goes through set_card, so the hand is sorted ascending; the order of the list matters just among
// equal values, where the earlier card stays in front.
HandC hand_of(const std::vector<CardC>& cards) {
  HandC hand;
  for (CardC c : cards) hand.set_card(c);
  return hand;
}

std::vector<std::uint8_t> items(const HandValue& value) { return value.to_vector(); }

// Draws a fixed list of indices, then 0 once the list runs out.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint64_t> draws) : draws_(std::move(draws)) {}
  std::uint64_t below(std::uint64_t n, std::source_location) override {
    ++calls;
    // A new deck is ordered, so index 0 deals the lowest card left once the script is used up.
    if (next_ == draws_.size()) return 0;
    const std::uint64_t draw = draws_[next_++];
    // Records a failure without stopping; the remainder on return keeps the index inside the deck
    // anyway.
    EXPECT_LT(draw, n);
    return draw % n;
  }
  int calls = 0;

 private:
  std::vector<std::uint64_t> draws_;
  std::size_t next_ = 0;
};

// The indices that make a new deck give `cards` in this order.
std::vector<std::uint64_t> deal_order(const std::vector<CardC>& cards) {
  std::vector<CardC> deck = DeckC::new_deck().cards;
  std::vector<std::uint64_t> indices;
  for (CardC c : cards) {
    auto found = std::find(deck.begin(), deck.end(), c);
    EXPECT_NE(found, deck.end());
    indices.push_back(static_cast<std::uint64_t>(found - deck.begin()));
    // Erasing mirrors the deal: later indices refer to the shortened deck. Dealing card(2, 0) and
    // then card(2, 1) gives 0 and 0. The cards must be distinct real cards, or find has nothing to
    // erase.
    deck.erase(found);
  }
  return indices;
}

// Deals each new deck in a random order and remembers what it dealt.
class ShufflingRandom final : public RandomSource {
 public:
  explicit ShufflingRandom(std::uint64_t seed) : generator_(seed) {}
  std::uint64_t below(std::uint64_t n, std::source_location) override {
    // A bound of 52 means a full deck, the first card of a new hand. The finished deal moves to
    // previous, since a showdown deals the next hand within the same step.
    if (n == 52) {
      previous = std::move(dealt);
      dealt.clear();
      remaining_ = DeckC::new_deck().cards;
    }
    // remaining_ must shrink exactly as the table's deck does, or the remembered cards would
    // differ from the dealt ones.
    EXPECT_EQ(n, remaining_.size());
    const std::uint64_t index = generator_() % n;
    dealt.push_back(remaining_[index]);
    remaining_.erase(remaining_.begin() + static_cast<std::ptrdiff_t>(index));
    return index;
  }
  std::mt19937_64& generator() { return generator_; }
  std::vector<CardC> dealt, previous;

 private:
  std::mt19937_64 generator_;
  std::vector<CardC> remaining_;
};

std::uint64_t chips_on_table(const Poker& poker) {
  // The uint64_t start value sets the type of the sum. total_bet is left out because its chips
  // already lie in bet or the pots.
  std::uint64_t sum = std::accumulate(poker.pots.begin(), poker.pots.end(), std::uint64_t{0});
  for (const Player& p : poker.players) sum += p.credits + p.bet;
  return sum;
}

// Everything a refused action must leave as it was.
std::string describe(const Poker& poker) {
  std::string text;
  auto add = [&text](std::uint64_t v) { text += std::to_string(v) + ","; };
  for (const Player& p : poker.players) {
    for (CardC c : p.hand.cards) add(card_code(c));
    add(p.credits), add(p.bet), add(p.total_bet), add(p.in_hand), add(p.in_all_in);
  }
  for (CardC c : poker.table.cards) add(card_code(c));
  for (std::uint64_t pot : poker.pots) add(pot);
  add(poker.deck.cards.size()), add(poker.max_bet), add(poker.players_in_hand);
  add(poker.current_player), add(poker.round_actions), add(static_cast<std::uint8_t>(poker.stage));
  add(poker.all_in_played);
  return text;
}

// ---- cards, deck and hands ----------------------------------------------------

TEST(Cards, CodesFollowValuePlusFifteenTimesSuit) {
  const struct {
    CardC card;
    std::uint8_t code;
  } cases[] = {{card(2, 0), 2}, {card(14, 0), 14}, {card(2, 1), 17}, {card(14, 3), 59},
               {BLANK_CARD, 60}};
  // For 14 of suit 3 the code is 14 + 15 * 3 = 59, the highest of a real card; the blank's 60
  // collides with none.
  for (auto [c, code] : cases) EXPECT_EQ(card_code(c), code) << int(c.value) << "/" << int(c.suit);
}

TEST(Deck, NewDeckIsOrderedByValueThenSuit) {
  const DeckC deck = DeckC::new_deck();
  ASSERT_EQ(deck.cards.size(), 52u);
  // A card sits at (value - 2) * 4 + suit, so card(14, 3) is at 12 * 4 + 3 = 51.
  EXPECT_EQ(deck.cards[0], card(2, 0));
  EXPECT_EQ(deck.cards[4], card(3, 0));
  EXPECT_EQ(deck.cards[51], card(14, 3));
}

TEST(Deck, DealsEveryCardOnceThenBlankCards) {
  DeckC deck = DeckC::new_deck();
  std::set<int> seen;
  for (int draw = 0; draw < 52; ++draw) {
    const CardC c = deck.get_card(thread_random());
    ASSERT_TRUE(is_real(c));
    seen.insert(card_code(c));
  }
  EXPECT_EQ(seen.size(), 52u);
  // An empty deck answers before drawing, because below(0) would fault.
  EXPECT_EQ(deck.get_card(thread_random()), BLANK_CARD);
  EXPECT_TRUE(deck.cards.empty());
}

// The deck read as a list (by index, by iteration and as a vector) after
// each draw is the new deck with the drawn cards taken out, in order.
TEST(Deck, ReadsAsTheNewDeckLessTheCardsDrawn) {
  const std::vector<std::vector<std::uint64_t>> draws{
      {0, 0, 0, 0},          // always the lowest card left
      {51, 50, 49, 48},      // always the highest
      {25, 25, 25, 25, 25},  // the middle, shifting as cards go
      {7, 31, 0, 44, 12, 3, 40, 19, 27},
  };
  for (const std::vector<std::uint64_t>& indices : draws) {
    DeckC deck = DeckC::new_deck();
    std::vector<CardC> model = DeckC::new_deck().cards;
    ScriptedRandom random(indices);
    for (std::uint64_t index : indices) {
      const CardC expected = model[index];
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
      ASSERT_EQ(deck.get_card(random), expected) << index;
      ASSERT_EQ(deck.cards.size(), model.size());
      ASSERT_EQ(std::vector<CardC>(deck.cards), model);
      std::vector<CardC> iterated;
      for (CardC c : deck.cards) iterated.push_back(c);
      ASSERT_EQ(iterated, model);
      for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(deck.cards[i], model[i]) << i;
    }
  }
}

// A source that answers beyond the bound it is given.
class OutOfRangeRandom final : public RandomSource {
 public:
  explicit OutOfRangeRandom(std::uint64_t answer) : answer_(answer) {}
  std::uint64_t below(std::uint64_t, std::source_location) override { return answer_; }

 private:
  std::uint64_t answer_;
};

// A drawn index past the cards left faults and takes no card.
TEST(Deck, DrawPastTheCardsLeftFaults) {
  for (std::uint64_t answer : {52u, 60u, 1000u}) {
    DeckC deck = DeckC::new_deck();
    OutOfRangeRandom random(answer);
    EXPECT_EQ(fault_message([&] { deck.get_card(random); }),
              "index out of bounds: the len is 52 but the index is " + std::to_string(answer));
    EXPECT_EQ(deck.cards.size(), 52u);
  }
}

TEST(Deck, DrawRemovesTheCardAtTheDrawnIndex) {
  DeckC deck = DeckC::new_deck();
  // Index 5 is (3 - 2) * 4 + 1, card(3, 1). Removing it and card(2, 0) leaves 50 cards, so 49 is
  // the last index.
  ScriptedRandom random({5, 0, 49});
  EXPECT_EQ(deck.get_card(random), card(3, 1));
  EXPECT_EQ(deck.get_card(random), card(2, 0));
  EXPECT_EQ(deck.get_card(random), card(14, 3));  // the last of the 50 left
  EXPECT_EQ(deck.cards.size(), 49u);
}

TEST(HandC, InsertsBehindEqualValuesAndKeepsAscendingOrder) {
  HandC hand = hand_of({card(9, 3), card(4, 0), card(9, 1), card(14, 2)});
  // card(9, 3) went in before card(9, 1) and stays in front; suits play no part in the order.
  EXPECT_EQ(hand.cards, (std::vector<CardC>{card(4, 0), card(9, 3), card(9, 1), card(14, 2)}));
  hand.set_card(BLANK_CARD);
  EXPECT_EQ(hand.cards.front(), BLANK_CARD);
}

TEST(HandC, RemovesOnlyAnExactMatch) {
  HandC hand = hand_of({card(9, 3), card(9, 1)});
  EXPECT_EQ(hand.remove_card(card(9, 2)), BLANK_CARD);
  EXPECT_EQ(hand.size(), 2u);
  EXPECT_EQ(hand.remove_card(card(9, 1)), card(9, 1));
  EXPECT_EQ(hand.cards, std::vector<CardC>{card(9, 3)});
}

// ---- hand values ---------------------------------------------------------------

struct ValueCase {
  // Becomes part of the generated test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<CardC> cards;
  // Category first, then the tie-breaking values in the order they are compared; {0} marks a hand
  // with a blank card.
  std::vector<std::uint8_t> value;
};

class HandValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(HandValueTest, RanksFiveCards) {
  const ValueCase& c = GetParam();
  // The engine gets the cards sorted, the oracle in the case's own order, so neither may depend on
  // how a case lists them.
  const HandC hand = hand_of(c.cards);
  EXPECT_EQ(items(hand.get_value()), c.value);
  EXPECT_EQ(oracle::rank_five(c.cards), c.value);
  // Blank cards are left to the subset search.
  const std::optional<HandValue> masked = mask_value(hand.cards);
  if (hand.cards[0] == BLANK_CARD) {
    EXPECT_FALSE(masked.has_value());
  } else {
    ASSERT_TRUE(masked.has_value());
    EXPECT_EQ(items(*masked), c.value);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Categories, HandValueTest, testing::Values(
    ValueCase{"wheel", {card(14, 0), card(2, 1), card(3, 2), card(4, 3), card(5, 0)}, {5, 5}},
    ValueCase{"six_high_straight", {card(6, 0), card(2, 1), card(3, 2), card(4, 3), card(5, 0)}, {5, 6}},
    ValueCase{"steel_wheel", {card(14, 2), card(2, 2), card(3, 2), card(4, 2), card(5, 2)}, {9, 5}},
    ValueCase{"royal", {card(10, 1), card(11, 1), card(12, 1), card(13, 1), card(14, 1)}, {10, 14}},
    ValueCase{"broadway", {card(10, 1), card(11, 2), card(12, 1), card(13, 1), card(14, 1)}, {5, 14}},
    ValueCase{"king_high_straight_flush", {card(9, 3), card(10, 3), card(11, 3), card(12, 3), card(13, 3)}, {9, 13}},
    ValueCase{"ace_low_flush_not_straight", {card(14, 0), card(2, 0), card(3, 0), card(4, 0), card(6, 0)}, {6, 14, 6, 4, 3, 2}},
    ValueCase{"threes_full", {card(3, 0), card(3, 1), card(3, 2), card(2, 0), card(2, 1)}, {7, 3, 2}},
    ValueCase{"twos_full", {card(2, 0), card(2, 1), card(2, 2), card(14, 0), card(14, 1)}, {7, 2, 14}},
    ValueCase{"two_pair", {card(5, 0), card(5, 1), card(9, 2), card(9, 0), card(14, 1)}, {3, 9, 5, 14}},
    ValueCase{"quads", {card(4, 0), card(4, 1), card(4, 2), card(4, 3), card(2, 1)}, {8, 4, 2}},
    ValueCase{"pair", {card(7, 0), card(7, 1), card(2, 2), card(9, 0), card(14, 1)}, {2, 7, 14, 9, 2}},
    ValueCase{"trips", {card(7, 0), card(7, 1), card(7, 2), card(9, 0), card(14, 1)}, {4, 7, 14, 9}},
    ValueCase{"high_card", {card(7, 0), card(8, 1), card(2, 2), card(9, 0), card(14, 1)}, {1, 14, 9, 8, 7, 2}},
    ValueCase{"blank_is_incomplete", {BLANK_CARD, card(8, 1), card(2, 2), card(9, 0), card(14, 1)}, {0}}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(HandValue, OrderDecidesBetweenCategoriesThenTieBreaks) {
  // Values compare from left to right. Both full houses share the 7, then 3 beats 2, so the pair
  // of aces in twos_full is not reached.
  const HandValue wheel{5, 5}, six_high{5, 6}, threes_full{7, 3, 2}, twos_full{7, 2, 14};
  EXPECT_LT(wheel, six_high);
  EXPECT_GT(threes_full, twos_full);
  EXPECT_LT(INCOMPLETE_VALUE, (HandValue{1, 7, 5, 4, 3, 2}));
  EXPECT_EQ(INCOMPLETE_VALUE, HandValue{0});
}

TEST(HandValue, OnlyFiveCardsCanBeValued) {
  for (std::size_t size : {0u, 4u, 6u}) {
    HandC hand;
    for (std::size_t i = 0; i < size; ++i) hand.set_card(card(static_cast<std::uint8_t>(i + 2), 0));
    EXPECT_EQ(fault_message([&] { hand.get_value(); }), "hand must be size 5") << size;
  }
}

// Every five-card hand: the engine's value, the independent ranking and the
// mask evaluation agree.
TEST(HandValue, EveryFiveCardHandAgreesWithTheReferenceAndTheMaskPath) {
  const std::vector<CardC> deck = DeckC::new_deck().cards;
  std::size_t hands = 0;
  std::vector<CardC> five(5);
  for (std::size_t a = 0; a < 52; ++a)
    for (std::size_t b = a + 1; b < 52; ++b)
      for (std::size_t c = b + 1; c < 52; ++c)
        for (std::size_t d = c + 1; d < 52; ++d)
          for (std::size_t e = d + 1; e < 52; ++e) {
            // The indices rise strictly, so each of the 52 choose 5 = 2598960 hands comes up once.
            five = {deck[a], deck[b], deck[c], deck[d], deck[e]};
            const HandC hand = hand_of(five);
            const HandValue value = hand.get_value();
            ASSERT_EQ(items(value), oracle::rank_five(five)) << debug_name(value);
            // An empty optional differs from any value, so this also fails if the mask path
            // declines a hand.
            ASSERT_EQ(mask_value(hand.cards), value) << debug_name(value);
            ++hands;
          }
  EXPECT_EQ(hands, 2598960u);
}

// ---- the best combination ------------------------------------------------------

std::vector<CardC> random_cards(std::mt19937_64& generator, std::size_t n) {
  std::vector<CardC> deck = DeckC::new_deck().cards;
  std::shuffle(deck.begin(), deck.end(), generator);
  deck.resize(n);
  return deck;
}

Player holding(const std::vector<CardC>& hole) {
  Player player(0, 0);
  for (CardC c : hole) player.hand.set_card(c);
  return player;
}

TEST(BestCombination, FindsTheFlushThatAWalkOverShiftingPositionsSkips) {
  // The flush of suit 3 is 14, 13, 12, 10, 4, so the two cards to leave out are card(5, 1) and
  // card(13, 0). set_winner_combination replaces the player's hand with the chosen five, which
  // get_value then ranks.
  Player player = holding({card(14, 3), card(12, 3)});
  player.set_winner_combination(
      hand_of({card(10, 3), card(13, 3), card(4, 3), card(13, 0), card(5, 1)}));
  EXPECT_EQ(items(player.hand.get_value()), (std::vector<std::uint8_t>{6, 14, 13, 12, 10, 4}));
}

// Over random deals with 3, 4 and 5 table cards: the chosen hand has the
// reference's best value, and it is the very combination the exhaustive
// search picks first.
TEST(BestCombination, RandomDealsAgreeWithTheReferenceAndTheExhaustiveSearch) {
  std::mt19937_64 generator(20261218);
  for (int deal = 0; deal < 60000; ++deal) {
    const std::size_t table_size = 3 + deal % 3;
    const std::vector<CardC> cards = random_cards(generator, 2 + table_size);
    Player player = holding({cards[0], cards[1]});
    const HandC table = hand_of({cards.begin() + 2, cards.end()});
    // Taken before set_winner_combination, which overwrites the hole cards it is built from.
    const HandC source = combination_source(player.hand, table);
    player.set_winner_combination(table);
    // Compares the very cards, so a tie settled differently fails even when the value is equal.
    ASSERT_EQ(player.hand.cards, exhaustive_winner_combination(source).cards);
    ASSERT_EQ(items(player.hand.get_value()), oracle::best_of(cards));
  }
}

// The showdown takes the combination and its value in one go: the same
// combination as set_winner_combination, and the value get_value gives it,
// over random deals of 0 to 2 hole cards (blank ones then stand in) and 3
// to 5 table cards.
TEST(BestCombination, TakingTheCombinationGivesItsValue) {
  std::mt19937_64 generator(20270102);
  for (int deal = 0; deal < 60000; ++deal) {
    const std::size_t table_size = 3 + deal % 3;
    const std::size_t hole_size = deal % 7 == 0 ? deal % 2 : 2;
    const std::vector<CardC> cards = random_cards(generator, hole_size + table_size);
    const HandC table = hand_of({cards.begin() + static_cast<std::ptrdiff_t>(hole_size), cards.end()});
    Player set = holding({cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(hole_size)});
    Player taken = set;
    set.set_winner_combination(table);
    const HandValue value = taken.take_winner_combination(table);
    ASSERT_EQ(taken.hand.cards, set.hand.cards) << "deal " << deal;
    ASSERT_EQ(items(value), items(set.hand.get_value())) << "deal " << deal;
  }
}

// The mask path replaces 21 evaluations; it must give the same value on a
// large number of seven-card deals.
TEST(BestCombination, MaskValueEqualsTheSubsetSearchOnAMillionDeals) {
  std::mt19937_64 generator(7);
  std::vector<CardC> deck = DeckC::new_deck().cards;
  for (int deal = 0; deal < 1000000; ++deal) {
    // A partial shuffle: position i swaps with one from i to 51, which makes the first seven a
    // random draw. The deck stays complete, so the next deal can go on from it.
    for (int i = 0; i < 7; ++i) std::swap(deck[i], deck[i + generator() % (52 - i)]);
    const HandC source = hand_of({deck.begin(), deck.begin() + 7});
    ASSERT_EQ(mask_value(source.cards), exhaustive_winner_combination(source).get_value());
  }
}

TEST(BestCombination, BlankHoleCardsLeaveOnlyTheTable) {
  Player player = holding({});
  const HandC table = hand_of({card(9, 0), card(9, 1), card(3, 2), card(5, 3), card(14, 0)});
  player.set_winner_combination(table);
  // The table's nines come in from its back, so they swap places.
  EXPECT_EQ(player.hand.cards,
            (std::vector<CardC>{card(3, 2), card(5, 3), card(9, 1), card(9, 0), card(14, 0)}));
  // With three table cards nothing can be left out, so nothing is complete.
  Player short_handed = holding({card(14, 1)});
  // One hole card and three table cards give four real cards, one short of a hand, so the result
  // is five blanks.
  short_handed.set_winner_combination(hand_of({card(9, 0), card(9, 1), card(3, 2)}));
  EXPECT_EQ(short_handed.hand.cards, std::vector<CardC>(5, BLANK_CARD));
}

TEST(BestCombination, TieKeepsTheFirstCombination) {
  // The board plays: every choice of hole cards leaves the same straight;
  // the first combination leaves out the two lowest positions.
  Player player = holding({card(2, 0), card(3, 1)});
  const HandC table = hand_of({card(10, 0), card(11, 1), card(12, 2), card(13, 3), card(14, 0)});
  player.set_winner_combination(table);
  EXPECT_EQ(player.hand.cards, table.cards);
  // Three fives for the two places of the pair: the earliest five in the
  // search order (the hole card) is left out with the deuce.
  Player full = holding({card(9, 0), card(5, 1)});
  full.set_winner_combination(hand_of({card(9, 1), card(9, 2), card(5, 0), card(5, 2), card(2, 3)}));
  EXPECT_EQ(items(full.hand.get_value()), (std::vector<std::uint8_t>{7, 9, 5}));
  // Among equal values the hole card comes first and the table follows from its back: fives 5/1,
  // 5/2, 5/0. Leaving out 5/1 keeps 5/2 and 5/0, and the nines stand as 9/0, 9/2, 9/1.
  EXPECT_EQ(full.hand.cards,
            (std::vector<CardC>{card(5, 2), card(5, 0), card(9, 0), card(9, 2), card(9, 1)}));
}

TEST(BestCombination, RefusesATableOutsideThreeToFiveCards) {
  Player player = holding({card(2, 0), card(3, 1)});
  EXPECT_EQ(fault_message([&] { player.set_winner_combination(hand_of({card(4, 0)})); }),
            "the table must hold 3 to 5 cards");
}

// ---- the table ---------------------------------------------------------------

// A table whose decks deal `cards` in order (seat 0's two hole cards, seat
// 1's, ..., then the flop, turn and river), then the lowest card left.
struct ScriptedTable {
  ScriptedTable(std::vector<std::uint64_t> credits, const std::vector<CardC>& cards)
      : random(deal_order(cards)), poker(credits, false, &random) {
    // A newly built table has dealt nothing; this reset deals the hole cards from the script.
    poker.reset();
  }
  StepResult play(std::initializer_list<std::uint8_t> actions) {
    StepResult result;
    for (std::uint8_t action : actions) {
      // A finished hand is followed by a new deal, so a surplus action would quietly go to the
      // next hand without this check.
      EXPECT_FALSE(result.done) << "the hand ended before action " << int(action);
      result = poker.step(action);
    }
    return result;
  }
  std::vector<std::uint64_t> credits() const {
    std::vector<std::uint64_t> all;
    for (const Player& p : poker.players) all.push_back(p.credits);
    return all;
  }
  // Declared before poker because members are built in declaration order and poker is given its
  // address, so it must outlive poker too.
  ScriptedRandom random;
  Poker poker;
};

const std::vector<std::uint64_t> THREE_SEATS(3, STARTING_CREDITS);
using Rewards = std::vector<std::int64_t>;
using Credits = std::vector<std::uint64_t>;
using Actions = std::vector<std::uint8_t>;

TEST(Table, NewTableDealsNothingAndSeatOneOpens) {
  Poker poker(THREE_SEATS, false);
  EXPECT_EQ(poker.legal_actions(), Actions{0});
  const Observation observation = poker.get_observation();
  // Before the first reset the card plane is zero throughout, not filled with the blank code 60.
  EXPECT_EQ(observation[0], Observation{}[0]);
  // Seat s appears at row s / 5, column s % 5; places without a seat hold 0.
  EXPECT_EQ(observation[1][0], (std::array<std::uint64_t, 5>{100000, 100000, 100000, 0, 0}));
  EXPECT_EQ(poker.deck.cards.size(), 52u);
}

TEST(Table, BlindsComeFirstThenTheOthersFaceTheBigBlind) {
  ScriptedTable t(THREE_SEATS, {});
  EXPECT_EQ(t.poker.legal_actions(), Actions{0});
  // Action 0 posts the small blind of 5 from seat 1 and action 1 the big blind of 10 from seat 2;
  // until both are in, the blind is the one legal action.
  t.play({0});
  EXPECT_EQ(t.poker.current_player, 2);
  EXPECT_EQ(t.poker.legal_actions(), Actions{1});
  t.play({1});
  EXPECT_EQ(t.poker.current_player, 0);
  EXPECT_EQ(t.poker.legal_actions(), (Actions{2, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Table, WithTwoSeatsTheDealerPostsTheBigBlind) {
  ScriptedTable t({100, 100}, {});
  t.play({0});
  EXPECT_EQ(t.poker.current_player, 0);
  EXPECT_EQ(t.poker.legal_actions(), Actions{1});
}

struct LegalCase {
  const char* name;
  // Put straight into the table and seat 1. With max_bet 30 and 20 credits, the call and the
  // raises drop out and 2 (fold) and 11 (all-in) remain.
  std::uint64_t max_bet, bet, credits;
  bool all_in_played;
  Actions expected;
};

class LegalActionsTest : public testing::TestWithParam<LegalCase> {};

TEST_P(LegalActionsTest, OffersWhatTheBetAndCreditsAllow) {
  const LegalCase& c = GetParam();
  Poker poker(THREE_SEATS, false);
  // Past preflop no blind is due, so the list depends on the bet, the credits and all_in_played.
  // Seat 1 is the one to act on a new table, hence players[1] below.
  poker.stage = Stage::flop;
  poker.max_bet = c.max_bet;
  poker.players[1].bet = c.bet;
  poker.players[1].credits = c.credits;
  poker.all_in_played = c.all_in_played;
  EXPECT_EQ(poker.legal_actions(), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Offers, LegalActionsTest, testing::Values(
    LegalCase{"facing_30_with_60", 30, 0, 60, false, {2, 5, 7, 11}},
    LegalCase{"facing_10_with_25", 10, 0, 25, false, {2, 5, 11}},
    LegalCase{"facing_30_with_20", 30, 0, 20, false, {2, 11}},
    LegalCase{"call_needs_the_whole_max_bet", 30, 20, 25, false, {2, 11}},
    LegalCase{"after_an_all_in", 30, 0, 100000, true, {2, 11}},
    LegalCase{"matched", 30, 30, 0, false, {3, 6}},
    LegalCase{"nothing_bet", 0, 0, 0, false, {3, 4}}),
    [](const testing::TestParamInfo<LegalCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Table, ThreeSeatsReachTheFlopAfterTheBigBlindChecks) {
  ScriptedTable t(THREE_SEATS, {});
  // Seat 0 calls 10 and seat 1 adds 5, so the bets are level, but the round stays open until seat
  // 2 has had a turn after its forced bet.
  StepResult result = t.play({0, 1, 5, 5});
  EXPECT_EQ(t.poker.stage, Stage::preflop);
  EXPECT_EQ(t.poker.current_player, 2);
  EXPECT_EQ(t.poker.legal_actions(), (Actions{3, 6}));
  result = t.play({3});
  EXPECT_EQ(result.rewards, Rewards(3, 0));
  EXPECT_FALSE(result.done);
  EXPECT_EQ(t.poker.stage, Stage::flop);
  EXPECT_EQ(t.poker.table.size(), 3u);
  // Closing the round moves three bets of 10 into the pot and sets max_bet back to 0.
  EXPECT_EQ(t.poker.pots, std::vector<std::uint64_t>{30});
  EXPECT_EQ(t.poker.max_bet, 0u);
  EXPECT_EQ(t.poker.current_player, 1);
  EXPECT_EQ(t.poker.legal_actions(), (Actions{3, 4}));
}

TEST(Table, ObservationShowsTheTableAscendingAndOnlyTheActorsCards) {
  ScriptedTable t(THREE_SEATS, {card(14, 0), card(2, 0), card(3, 1), card(4, 2), card(5, 3),
                                card(6, 0), card(13, 1), card(7, 2), card(9, 3)});
  t.play({0, 1, 5, 5, 3});
  const Observation observation = t.poker.get_observation();
  // The codes of 7/2, 9/3 and 13/1: 7 + 30, 9 + 45 and 13 + 15. The order goes by value, so the
  // codes themselves need not rise.
  EXPECT_EQ(observation[0][0], (std::array<std::uint64_t, 5>{37, 54, 28, 0, 0}));
  EXPECT_EQ(observation[0][1], (std::array<std::uint64_t, 5>{18, 34, 0, 0, 0}));  // seat 1
  EXPECT_EQ(observation[1][0], (std::array<std::uint64_t, 5>{99990, 99990, 99990, 0, 0}));
}

TEST(Table, ResetReturnsTheObservationOfTheFinishedPosition) {
  ScriptedTable t(THREE_SEATS, {});
  t.play({0, 1, 5, 5, 3});
  const Observation before = t.poker.get_observation();
  // The observation is taken before the new hand is dealt; the checks below show the table already
  // cleared.
  EXPECT_EQ(t.poker.reset(), before);
  EXPECT_TRUE(t.poker.table.cards.empty());
  for (const Player& p : t.poker.players) EXPECT_EQ(p.hand.size(), 2u);
}

// Seat 0 holds aces and everyone checks down: the showdown comes on the
// third check of the river and the next hand is dealt in the same step.
TEST(Showdown, CheckingDownPaysTheBestHandAndDealsTheNextHand) {
  ScriptedTable t(THREE_SEATS, {card(14, 0), card(14, 1), card(2, 0), card(7, 1), card(3, 2),
                                card(8, 3), card(4, 0), card(9, 1), card(11, 2), card(12, 3),
                                card(6, 2)});
  t.play({0, 1, 5, 5, 3});
  // Three checks each on flop, turn and river make the nine.
  const StepResult result = t.play({3, 3, 3, 3, 3, 3, 3, 3, 3});
  EXPECT_TRUE(result.done);
  // A winner's reward is the whole payout, own stake included, while a loser's is minus the stake.
  // Seat 0 gets 30 but gains 20 credits, having put in 10.
  EXPECT_EQ(result.rewards, (Rewards{30, -10, -10}));
  EXPECT_EQ(t.credits(), (Credits{100020, 99990, 99990}));
  EXPECT_EQ(t.poker.stage, Stage::preflop);
  EXPECT_TRUE(t.poker.table.cards.empty());
  EXPECT_EQ(t.poker.current_player, 1);
  for (const Player& p : t.poker.players) {
    EXPECT_EQ(p.hand.size(), 2u);
    EXPECT_TRUE(p.hand_value.empty());
  }
}

TEST(Showdown, BlindsFoldWinNeedsNoTableCards) {
  ScriptedTable t(THREE_SEATS, {});
  const StepResult result = t.play({0, 1, 2, 2});
  EXPECT_TRUE(result.done);
  // Seat 0 folded without a bet and seat 1 after 5, so seat 2 takes 5 + 10 = 15.
  EXPECT_EQ(result.rewards, (Rewards{0, -5, 15}));
  EXPECT_EQ(t.credits(), (Credits{100000, 99995, 100005}));
  EXPECT_EQ(t.random.calls, 12);  // two hands of hole cards, no table cards
}

TEST(Showdown, TiedHandsSplitThePotAndTheOddChipIsLost) {
  ScriptedTable t(THREE_SEATS, {card(2, 0), card(3, 1), card(4, 2), card(6, 3), card(2, 1),
                                card(3, 0), card(10, 0), card(11, 1), card(12, 2), card(13, 0),
                                card(14, 1)});
  t.play({0, 1, 5, 2, 3});
  const StepResult result = t.play({3, 3, 3, 3, 3, 3});
  EXPECT_TRUE(result.done);
  // The straight on the table plays for both. The pot is 10 + 5 + 10 = 25, and 25 / 2 gives 12
  // each; the last chip goes to no one.
  EXPECT_EQ(result.rewards, (Rewards{12, -5, 12}));
  EXPECT_EQ(t.credits(), (Credits{100002, 99995, 100002}));
}

TEST(Showdown, AllInForLessReturnsTheUnmatchedBetAndCompletesTheTable) {
  ScriptedTable t({1000, 50, 1000}, {card(2, 0), card(7, 1), card(14, 0), card(14, 1), card(3, 2),
                                     card(8, 3), card(4, 0), card(9, 1), card(11, 2), card(12, 3),
                                     card(6, 0)});
  t.play({0, 1, 8, 11});
  EXPECT_EQ(t.poker.legal_actions(), (Actions{2, 11}));
  const StepResult result = t.play({2});
  EXPECT_TRUE(result.done);
  // Seat 0 had 100 in, of which the all-in of 50 matches half; the other 50 go back. Seat 1 wins
  // 50 + 50 + 10 = 110.
  EXPECT_EQ(result.rewards, (Rewards{-50, 110, -10}));
  EXPECT_EQ(t.credits(), (Credits{950, 110, 990}));
  EXPECT_EQ(t.random.calls, 6 + 5 + 6);  // the whole table dealt in the last step
}

struct SidePotCase {
  const char* name;
  std::vector<std::uint64_t> credits;
  std::vector<CardC> cards;
  Actions actions;
  // In three_levels seat 0 loses the two lower pots and wins the top one of 80, so its reward is
  // 80 though it staked 100, and its credits end at 1000 - 100 + 80 = 980.
  Rewards rewards;
  Credits credits_after;
};

class SidePotTest : public testing::TestWithParam<SidePotCase> {};

TEST_P(SidePotTest, EachLevelIsContestedByThoseWhoReachIt) {
  const SidePotCase& c = GetParam();
  ScriptedTable t(c.credits, c.cards);
  // Counted after the first deal and before any bet. The pots of these cases split without a
  // remainder, so the sum must come back exactly.
  const std::uint64_t total = chips_on_table(t.poker);
  StepResult last;
  for (std::uint8_t action : c.actions) last = t.poker.step(action);
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.rewards, c.rewards);
  EXPECT_EQ(t.credits(), c.credits_after);
  EXPECT_EQ(chips_on_table(t.poker), total);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Levels, SidePotTest, testing::Values(
    // Bets of 30, 60, 100 and 100: pots of 120 (everyone), 90 (seats 2, 0, 3)
    // and 80 (seats 0 and 3); the best hand of each wins it.
    SidePotCase{"three_levels", {1000, 30, 60, 1000},
        {card(9, 0), card(9, 1), card(2, 2), card(2, 3), card(13, 1), card(13, 2), card(3, 0),
         card(4, 1), card(2, 0), card(2, 1), card(7, 2), card(9, 3), card(13, 0)},
        {0, 1, 8, 5, 11, 11}, {80, 120, 90, -100}, {980, 120, 90, 900}},
    // Two players in the hand reach the top level of 100 over an all-in of
    // 60: the 40 above it is contested, not handed back.
    SidePotCase{"shared_top_level", {1000, 1000, 60},
        {card(13, 0), card(13, 1), card(3, 2), card(4, 3), card(14, 0), card(14, 1), card(2, 0),
         card(7, 1), card(9, 2), card(11, 3), card(12, 2)},
        {0, 1, 8, 5, 11}, {80, -100, 180}, {980, 900, 180}},
    SidePotCase{"shared_top_level_tied", {1000, 1000, 60},
        {card(13, 0), card(5, 1), card(13, 1), card(5, 2), card(14, 0), card(14, 1), card(2, 0),
         card(7, 1), card(9, 2), card(11, 3), card(12, 2)},
        {0, 1, 8, 5, 11}, {40, 40, 180}, {940, 940, 180}}),
    [](const testing::TestParamInfo<SidePotCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---- refused actions -----------------------------------------------------------

TEST(Faults, RefusedActionsChangeNothing) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> credits;
    Actions before;
    std::uint8_t action;
    const char* message;
  } cases[] = {
      {"beyond_the_actions", THREE_SEATS, {}, 12, "invalid action"},
      {"byte_maximum", THREE_SEATS, {}, 255, "invalid action"},
      {"not_offered", THREE_SEATS, {}, 3, "invalid action"},
      {"blind_unaffordable", {100, 3, 100}, {}, 0, "the bet cannot be greater than the credit"},
      {"raise_25_offered_to_the_matched", {100, 100, 20}, {0, 1, 5, 5}, 6,
       "the bet cannot be greater than the credit"},
  };
  for (const auto& c : cases) {
    ScriptedTable t(c.credits, {});
    for (std::uint8_t action : c.before) t.poker.step(action);
    const std::string before = describe(t.poker);
    // In the last case seat 2 posted 10 of its 20 credits, so 6 is listed but 25 exceeds the 10
    // left.
    EXPECT_EQ(fault_message([&] { t.poker.step(c.action); }), c.message) << c.name;
    EXPECT_EQ(describe(t.poker), before) << c.name;
  }
}

TEST(Faults, SeatCountsOutsideTwoToTwentyFive) {
  // Seat 1 opens, so it must exist. The observation has five rows of five seats, and seat 25 would
  // need row 25 / 5 = 5.
  const struct {
    std::size_t seats;
    const char* message;
  } cases[] = {{0, "index out of bounds: the len is 0 but the index is 1"},
               {1, "index out of bounds: the len is 1 but the index is 1"},
               {26, "index out of bounds: the len is 5 but the index is 5"}};
  for (const auto& c : cases) {
    Poker poker(std::vector<std::uint64_t>(c.seats, STARTING_CREDITS), false);
    const std::string before = describe(poker);
    EXPECT_EQ(fault_message([&] { poker.reset(); }), c.message) << c.seats;
    EXPECT_EQ(describe(poker), before) << c.seats;
    if (c.seats < 2) {
      EXPECT_EQ(fault_message([&] { poker.legal_actions(); }), c.message) << c.seats;
      EXPECT_EQ(fault_message([&] { poker.step(0); }), c.message) << c.seats;
    }
  }
}

// The seat count is kept in a byte: the blinds' seats are found modulo that
// byte, so 256 seats (a count of 0) fault and 257 (a count of 1) put both
// blinds on seat 0, leaving seat 1 to check or bet.
TEST(Faults, SeatCountsPastAByteWrapRound) {
  const struct {
    std::size_t seats;
    const char* message;  // empty: the actions below are offered
    Actions legal;
  } cases[] = {{256, "attempt to calculate the remainder with a divisor of zero", {}},
               {257, "", {3, 4}},
               {255, "", {0}},
               {258, "", {0}}};
  for (const auto& c : cases) {
    Poker poker(std::vector<std::uint64_t>(c.seats, STARTING_CREDITS), false);
    if (*c.message != '\0') {
      EXPECT_EQ(fault_message([&] { poker.legal_actions(); }), c.message) << c.seats;
    } else {
      EXPECT_EQ(poker.legal_actions(), c.legal) << c.seats;
    }
  }
}

TEST(Faults, TwentyFiveSeatsRunThroughTheDeckIntoBlankCards) {
  Poker poker(std::vector<std::uint64_t>(25, STARTING_CREDITS), false);
  poker.reset();
  EXPECT_EQ(poker.deck.cards.size(), 2u);
  while (poker.stage == Stage::preflop) {
    const Actions legal = poker.legal_actions();
    const bool can_call = std::count(legal.begin(), legal.end(), 5) > 0;
    // Calls where a call is listed; otherwise the first legal action posts a blind or checks.
    poker.step(can_call ? 5 : legal[0]);
  }
  // Two real cards are left for the flop; the third is blank and sorts first.
  const Observation observation = poker.get_observation();
  EXPECT_EQ(observation[0][0][0], 60u);
  EXPECT_NE(observation[0][0][1], 60u);
  // Seat 24 is at row 4, column 4, and has called the big blind of 10.
  EXPECT_EQ(observation[1][4][4], STARTING_CREDITS - 10);
}


// ---- random play ---------------------------------------------------------------

// Random hands, every action drawn from the legal list: chips are conserved
// at every step (save the odd chips of split pots), the shapes hold, and at
// a showdown without an all-in the pot goes to the best hands as the
// independent ranking sees them.
TEST(RandomPlay, ChipsAreConservedAndShowdownsFollowTheRanking) {
  ShufflingRandom random(99);
  // A reference, so deals and choices advance one sequence and seed 99 fixes the whole run.
  std::mt19937_64& generator = random.generator();
  int hands = 0, ranked_showdowns = 0;
  for (int table_number = 0; hands < 30000; ++table_number) {
    const std::size_t seats = 2 + table_number % 8;
    // Even table numbers also give even seat counts, so infinite tables have 2, 4, 6 or 8 seats
    // and the others 3, 5, 7 or 9.
    const bool infinite = table_number % 2 == 0;
    Poker poker(std::vector<std::uint64_t>(seats, 40 + generator() % 400), infinite, &random);
    poker.reset();
    std::uint64_t total = chips_on_table(poker);
    for (int step = 0; step < 400 && hands < 30000; ++step) {
      const Actions legal = poker.legal_actions();
      ASSERT_FALSE(legal.empty());
      ASSERT_TRUE(std::is_sorted(legal.begin(), legal.end()) &&
                  std::adjacent_find(legal.begin(), legal.end()) == legal.end());
      ASSERT_LT(legal.back(), ACTION_COUNT);
      // Half the time a passive choice, so that many hands reach a showdown.
      std::uint8_t action = legal[generator() % legal.size()];
      for (std::uint8_t passive : {3, 5}) {
        if (generator() % 2 == 0 && std::count(legal.begin(), legal.end(), passive) > 0) {
          action = passive;
        }
      }
      // A step that ends the hand wipes bets and hole cards for the next deal, so the showdown is
      // judged from this copy.
      const Poker before = poker;
      StepResult result;
      try {
        result = poker.step(action);
      } catch (const Fault& fault) {
        ASSERT_EQ(fault.message(), "the bet cannot be greater than the credit");
        ASSERT_EQ(describe(poker), describe(before));
        // A seat that cannot post its blind stops this table.
        if (legal.size() == 1) break;
        continue;
      }
      ASSERT_EQ(result.rewards.size(), seats);
      for (std::size_t seat = 0; seat < seats; ++seat) {
        ASSERT_EQ(result.observation[1][seat / 5][seat % 5], poker.players[seat].credits);
      }
      if (!result.done) {
        ASSERT_EQ(std::count(result.rewards.begin(), result.rewards.end(), 0), (long)seats);
        ASSERT_EQ(chips_on_table(poker), total);
        continue;
      }
      ++hands;
      const std::uint64_t after = chips_on_table(poker);
      if (infinite) {
        for (const Player& p : poker.players) ASSERT_EQ(p.credits, p.initial_credits);
      } else {
        ASSERT_LE(after, total);
        // A pot split among w winners loses at most w - 1 chips, and neither winners nor pots
        // outnumber the seats.
        ASSERT_LT(total - after, seats * seats);  // under one chip per winner and pot
      }
      // The next hand starts from this sum, without the lost chips or with refilled stacks.
      total = after;

      // Who was still in, and what each had put in, once the last action landed.
      std::vector<bool> live;
      std::vector<std::uint64_t> put_in;
      for (const Player& p : before.players) live.push_back(p.in_hand), put_in.push_back(p.total_bet);
      const Player& actor = before.players[before.current_player];
      // before was copied ahead of the final action, so its effect is added by hand: a fold takes
      // the seat out, a call adds max_bet - bet, an all-in adds the remaining credits.
      if (action == 2) live[actor.id] = false;
      if (action == 5) put_in[actor.id] += before.max_bet - actor.bet;
      if (action == 11) put_in[actor.id] += actor.credits;
      if (action == 6) put_in[actor.id] += 25;
      const std::size_t in_hand = std::count(live.begin(), live.end(), true);
      // After an all-in there may be side pots, and with fewer than two seats left no cards are
      // compared; neither fits the single-pot sum below.
      if (before.all_in_played || action == 11 || in_hand < 2) continue;

      // The next hand has begun, so the finished deal is in previous: two hole cards per seat
      // first, then the five table cards.
      const std::vector<CardC> table(random.previous.begin() + 2 * seats,
                                     random.previous.begin() + 2 * seats + 5);
      // A folded seat keeps an empty list, which cannot equal best since best is at least {0}.
      std::vector<std::vector<std::uint8_t>> value(seats);
      std::vector<std::uint8_t> best{0};
      for (std::size_t seat = 0; seat < seats; ++seat) {
        if (!live[seat]) continue;
        std::vector<CardC> seven(before.players[seat].hand.cards);
        seven.insert(seven.end(), table.begin(), table.end());
        value[seat] = oracle::best_of(seven);
        best = std::max(best, value[seat]);
      }
      const std::uint64_t pot = std::accumulate(put_in.begin(), put_in.end(), std::uint64_t{0});
      const std::size_t winners = std::count(value.begin(), value.end(), best);
      for (std::size_t seat = 0; seat < seats; ++seat) {
        // The whole division drops the odd chips, as the table does; a seat that folded loses what
        // it had put in just like a beaten one.
        const auto expected = value[seat] == best ? static_cast<std::int64_t>(pot / winners)
                                                  : -static_cast<std::int64_t>(put_in[seat]);
        ASSERT_EQ(result.rewards[seat], expected) << "seat " << seat;
      }
      ++ranked_showdowns;
    }
  }
  EXPECT_GT(ranked_showdowns, 5000);
}

// ---- a table kept from hand to hand ---------------------------------------------

// What a table holds besides `describe`: the pots' sharers and the values.
std::string describe_fully(const Poker& poker) {
  std::string text = describe(poker);
  for (const auto& sharing : poker.pot_players) {
    // The bar starts each new list, so an id cannot slide unnoticed from one pot to the next.
    text += "|";
    for (std::uint8_t id : sharing) text += std::to_string(id) + ",";
  }
  for (const Player& p : poker.players) text += "|" + debug_name(p.hand_value);
  return text;
}

// `play` moves a table exactly as `step` does, `legal_set` holds the legal
// list, and the rewards `play` leaves equal those `step` reports, hand after
// hand on tables whose settlement storage is reused; short stacks make
// all-ins, side pots and refused bets common. Then stacks restored and a
// reset give the table a new one would be after the same deal.
class KeptTable : public testing::TestWithParam<std::size_t> {};

TEST_P(KeptTable, PlaysLikeStepAndRestartsLikeANewTable) {
  const std::size_t seats = GetParam();
  const std::vector<std::uint64_t> credits(seats, 300);
  // Equal seeds give both tables the same deals, and each needs its own source because a shared
  // one would hand alternate cards to them.
  ShufflingRandom stepped_draws(seats), played_draws(seats);
  // A separate generator, so choosing actions does not shift the deals.
  std::mt19937_64 choices(seats);
  Poker stepped(credits, false, &stepped_draws), played(credits, false, &played_draws);
  stepped.reset();
  played.reset();
  int hands = 0, restarts = 0;
  for (int step = 0; step < 20000 && hands < 400; ++step) {
    const Actions legal = stepped.legal_actions();
    const std::uint16_t set = played.legal_set();
    for (std::uint8_t action = 0; action < ACTION_COUNT; ++action) {
      const bool listed = std::count(legal.begin(), legal.end(), action) > 0;
      // Bit a of the set stands for action a: the list {2, 5, 11} is 4 + 32 + 2048 = 2084.
      ASSERT_EQ(((set >> action) & 1U) != 0, listed) << "action " << int(action);
    }
    const std::uint8_t action = legal[choices() % legal.size()];
    std::string refused;
    try {
      // step goes first: if it refuses, play has not run yet, and the handler below checks that
      // play refuses with the same message.
      const StepResult result = stepped.step(action);
      const bool done = played.play(action);
      ASSERT_EQ(done, result.done);
      if (done) {
        ASSERT_EQ(played.settled_rewards(), result.rewards);
        ++hands;
      }
    } catch (const Fault& fault) {
      refused = fault.message();
      ASSERT_EQ(refused, "the bet cannot be greater than the credit");
      ASSERT_EQ(fault_message([&] { played.play(action); }), refused);
    }
    ASSERT_EQ(describe_fully(played), describe_fully(stepped));
    // A table whose seat cannot post its blind starts over from full stacks.
    if (!refused.empty() && legal.size() == 1) {
      // Copied before the reset draws, so the new table is dealt the same cards as the kept one.
      ShufflingRandom fresh_draws = played_draws;
      for (Poker* table : {&played, &stepped}) {
        for (Player& player : table->players) player.credits = player.initial_credits;
        table->reset();
      }
      Poker fresh(credits, false, &fresh_draws);
      fresh.reset();
      ASSERT_EQ(fresh_draws.dealt, played_draws.dealt);
      ASSERT_EQ(describe_fully(played), describe_fully(fresh));
      ++restarts;
    }
  }
  // The loop can also end at its step limit, so these bounds make sure that hands and restarts
  // really occurred.
  EXPECT_GE(hands, 100);
  EXPECT_GT(restarts, 0);
}

// The parameter is the seat count and also seeds the deals and the choices.
INSTANTIATE_TEST_SUITE_P(Seats, KeptTable, testing::Values(2, 3, 6, 10));

}  // namespace
}  // namespace tavlix::poker
