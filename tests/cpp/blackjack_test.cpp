/*
 * Exercises the blackjack table, its card arithmetic and its k-th-card lookup through GoogleTest.
 * Most tests drive a table with bets and plays while a scripted random source names the exact
 * cards to deal, then check hands, stakes, turns and rewards. Other tests play seeded random games
 * and hold each step against plain reference functions, or run two tables side by side and compare
 * complete snapshots. Seat 0 is the dealer and players start at seat 1, so indexes into hands,
 * values, bets and rewards follow that numbering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "blackjack/blackjack.hpp"
#include "blackjack_cards.hpp"
#include "common/fault.hpp"
#include "fault_message.hpp"

namespace tavlix::blackjack {
namespace {

using testing::ScriptedCards;
using testing::ScriptedPositions;
using testing::SeededRandom;

// Ranks run from 2 up to the ace, which is 14, so the king is 13 and the queen 12. Rank is not
// worth: hand values count each of the faces as ten.
constexpr Card Q = 12;
constexpr Card K = KING;
constexpr Card A = ACE;

// Action numbers of the eight bets, by stake.
constexpr std::uint8_t bet_action(std::uint64_t stake) {
  // The action number is the stake's place in BET_SIZES added to FIRST_BET, so the list order
  // fixes the numbering. The fresh table test expects these actions to be 4 to 11.
  for (std::size_t i = 0; i < BET_SIZES.size(); ++i) {
    if (BET_SIZES[i] == stake) return static_cast<std::uint8_t>(FIRST_BET + i);
  }
  // A stake that is not listed gives 255, which step() refuses as an invalid action, so a mistyped
  // stake in a test faults instead of placing some other bet.
  return 255;
}

using tavlix::test_support::fault_message;

// Turns the table's flags into action numbers in ascending order. Expected lists in the tests must
// therefore be ascending too, and random play picks an action by indexing this list.
std::vector<std::uint8_t> allowed(const TwentyOne& table) {
  std::vector<std::uint8_t> actions;
  const LegalActions legal = table.legal_actions();
  for (std::size_t a = 0; a < legal.size(); ++a) {
    if (legal[a]) actions.push_back(static_cast<std::uint8_t>(a));
  }
  return actions;
}

// std::make_tuple stores decayed copies, so a snapshot taken before a step keeps the old contents
// while the table moves on. Comparing two snapshots compares the deck order as well as the seats.
auto snapshot(const TwentyOne& t) {
  return std::make_tuple(t.deck(), t.hands(), t.values(), t.bets(), t.stood(), t.busted(),
                         t.participants(), t.current());
}

const std::vector<std::uint8_t> BETS = {4, 5, 6, 7, 8, 9, 10, 11};

// ---------------------------------------------------------------- values

struct ValueCase {
  // Used as the suffix of the generated test name, so it must be unique within its suite and hold
  // only letters, digits and underscores.
  const char* name;
  Hand hand;
  int value;
};

class HandValue : public ::testing::TestWithParam<ValueCase> {};

// An ace is fixed at 11 or 1 when it arrives and is not revised later. Thus {5, A, K} runs 5, 16,
// 26, while {K, 5, A} runs 10, 15, 16. Exactly two cards making 21 count as 100, the natural; {7,
// 7, 7} stays at 21.
TEST_P(HandValue, CountsCardsInTheOrderReceived) {
  EXPECT_EQ(hand_value(GetParam().hand), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Blackjack, HandValue,
    ::testing::Values(ValueCase{"empty", {}, 0}, ValueCase{"lone_ace", {A}, 11},
                      ValueCase{"ace_king_natural", {A, K}, 100},
                      ValueCase{"ten_ace_natural", {10, A}, 100},
                      ValueCase{"jack_ace_natural", {JACK, A}, 100},
                      ValueCase{"two_aces", {A, A}, 12},
                      ValueCase{"five_ace_king", {5, A, K}, 26},
                      ValueCase{"king_five_ace", {K, 5, A}, 16},
                      ValueCase{"ace_stays_eleven", {A, 9, 5}, 25},
                      ValueCase{"three_card_21", {7, 7, 7}, 21},
                      ValueCase{"ace_five_five", {A, 5, 5}, 21},
                      ValueCase{"faces_count_ten", {JACK, Q, K}, 30},
                      ValueCase{"numbers_count_face_value", {2, 3, 4, 5}, 14}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ settlement

struct SettleCase {
  const char* name;
  std::uint8_t player;
  std::uint8_t dealer;
  std::int64_t reward;  // for a stake of 10
};

class Settlement : public ::testing::TestWithParam<SettleCase> {};

// Both arguments are finished hand values, so 100 means a natural and not a bust, although it
// exceeds 21. With a stake of 10 a natural pays 20, an ordinary win 10, and two busted hands tie
// at 0.
TEST_P(Settlement, FollowsTheTable) {
  EXPECT_EQ(settle(GetParam().player, GetParam().dealer, 10), GetParam().reward);
}

INSTANTIATE_TEST_SUITE_P(
    Blackjack, Settlement,
    ::testing::Values(SettleCase{"natural_vs_natural", 100, 100, 0},
                      SettleCase{"natural_vs_21", 100, 21, 20},
                      SettleCase{"natural_vs_bust", 100, 25, 20},
                      SettleCase{"higher_wins", 20, 19, 10},
                      SettleCase{"dealer_bust", 12, 22, 10},
                      SettleCase{"push", 18, 18, 0},
                      SettleCase{"dealer_higher", 18, 21, -10},
                      SettleCase{"three_card_21_vs_natural", 21, 100, -10},
                      SettleCase{"bust_vs_standing_dealer", 22, 17, -10},
                      SettleCase{"bust_vs_natural", 26, 100, -10},
                      SettleCase{"bust_vs_bust_ties", 26, 23, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ fresh table

TEST(BlackjackTable, FreshTableWaitsForPlayerOnesBet) {
  // Three players give four participants because the dealer takes seat 0. The turn starts at seat
  // 1, since the dealer never bets.
  TwentyOne table(3);
  EXPECT_EQ(table.participants(), 4);
  EXPECT_EQ(table.current(), 1);
  EXPECT_EQ(allowed(table), BETS);
  EXPECT_EQ(table.hands(), std::vector<Hand>(4));
  EXPECT_EQ(table.values(), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(table.bets(), std::vector<std::uint64_t>(4, 0));
  EXPECT_FALSE(table.all_done());

  // The order matters as well as the contents: a draw is a position in this deck, so the scripted
  // positions in other tests rely on the ranks running 2 to ace, four times over.
  std::vector<Card> deck;
  for (int round = 0; round < 4; ++round) {
    for (Card rank = 2; rank <= A; ++rank) deck.push_back(rank);
  }
  EXPECT_EQ(table.deck(), deck);
}

TEST(BlackjackTable, HitTakesTheDrawnPositionAndKeepsTheRestInOrder) {
  TwentyOne table(1);
  ScriptedPositions positions({0, 49, 3});
  Hand hand;
  table.hit(hand, positions);
  table.hit(hand, positions);
  table.hit(hand, positions);
  // Position 0 of the fresh deck is a 2; position 49 is then the card that
  // stood at 50, a king; position 3 is then the card that stood at 4, a 6.
  EXPECT_EQ(hand, (Hand{2, 13, 6}));
  std::vector<Card> rest = fresh_deck();
  // The positions are those of the untouched deck, erased from the highest down so that one
  // removal does not shift the cards still to be removed.
  for (std::ptrdiff_t taken : {50, 4, 0}) rest.erase(rest.begin() + taken);
  EXPECT_EQ(table.deck(), rest);
}

TEST(BlackjackTable, DrawPastTheDeckLengthFaultsWithTheIndexMessage) {
  TwentyOne table(1);
  // A full deck has positions 0 to 51, so 52 is the first one outside it. The fault must come
  // before anything moves, hence the checks that the hand is still empty and the deck still whole.
  ScriptedPositions positions({52});
  Hand hand;
  EXPECT_EQ(fault_message([&] { table.hit(hand, positions); }),
            "index out of bounds: the len is 52 but the index is 52");
  EXPECT_TRUE(hand.empty());
  EXPECT_EQ(table.deck().size(), 52u);
}

TEST(BlackjackTable, BetDealsTheDealerThenThePlayer) {
  TwentyOne table(1);
  // The script is in deal order: 10 and 7 go to the dealer, 9 and 5 to the player, giving 17 and
  // 14. Four cards leave the deck, so 48 remain.
  ScriptedCards cards(table, {10, 7, 9, 5});
  const StepResult result = table.step(bet_action(1), true, cards);
  EXPECT_TRUE(cards.used_up());
  EXPECT_EQ(table.hands(), (std::vector<Hand>{{10, 7}, {9, 5}}));
  EXPECT_EQ(table.values(), (std::vector<std::uint8_t>{17, 14}));
  EXPECT_EQ(table.bets(), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(table.current(), 1);
  EXPECT_EQ(result.rewards, (std::vector<std::int64_t>{0, 0}));
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(table.deck().size(), 48u);

  EXPECT_EQ(allowed(table), (std::vector<std::uint8_t>{STAND, HIT, DOUBLE}));
  // The 2 brings the player from 14 to 16, still in play, but a third card ends the chance to
  // double, so only STAND and HIT remain.
  ScriptedCards more(table, {2});
  table.step(HIT, true, more);
  EXPECT_EQ(allowed(table), (std::vector<std::uint8_t>{STAND, HIT}));
}

TEST(BlackjackTable, ObservationHoldsPlayerOnesValueAndTheDealersFirstCard) {
  TwentyOne table(2);
  ScriptedCards cards(table, {Q, 7, A, K, 4, 3});
  table.step(bet_action(5), true, cards);
  const StepResult result = table.step(bet_action(5), true, cards);  // player 2 bets
  // The 27 bytes are three planes of nine equal cells. The first holds seat 1's value, here 100
  // for ace and king, even though player 2 has just acted; the second holds the dealer's first
  // card as a rank, 12 for the queen; the third stays zero.
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(result.observation[i], NATURAL) << i;
    EXPECT_EQ(result.observation[9 + i], Q) << i;
    EXPECT_EQ(result.observation[18 + i], 0) << i;
  }
  EXPECT_EQ(table.reset(), Observation{});
}

TEST(BlackjackTable, PlanesTakeBytesInPlaneRowColumnOrder) {
  Observation bytes{};
  // Each byte holds its own index, so any swapped axis shows up. Plane 2, row 1, column 0 must
  // hold 9 * 2 + 3 * 1 + 0 = 21.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const Planes planes = array_to_vector(bytes);
  for (std::size_t p = 0; p < 3; ++p) {
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(planes[p][r][c], 9 * p + 3 * r + c);
    }
  }
}

// ------------------------------------------------ games with exact cards

struct GameCase {
  const char* name;
  std::uint64_t stake;
  std::vector<Card> cards;  // dealer's two, player's two, then draws in order
  // Played after the opening bet, which the test places itself. The last of them must be the one
  // that finishes the game.
  std::vector<std::uint8_t> actions;
  Hand dealer;  // the dealer's final hand
  // The stake on seat 1 at the end, which is twice the opening stake when the actions include
  // DOUBLE.
  std::uint64_t final_stake;
  std::int64_t reward;
};

class OnePlayerGame : public ::testing::TestWithParam<GameCase> {};

// The script is checked from both sides: a draw beyond it throws, and used_up() fails if cards are
// left over. Together they fix how many cards the dealer takes, not just who wins.
TEST_P(OnePlayerGame, SettlesWithExactCards) {
  const GameCase& game = GetParam();
  TwentyOne table(1);
  ScriptedCards cards(table, game.cards);
  StepResult result = table.step(bet_action(game.stake), true, cards);
  ASSERT_FALSE(result.finished);
  for (std::size_t i = 0; i < game.actions.size(); ++i) {
    // Stops a case whose game ends early, since an action played after the end could be refused or
    // settle again and hide the real mismatch.
    ASSERT_FALSE(result.finished) << "finished before action " << i;
    result = table.step(game.actions[i], true, cards);
  }
  EXPECT_TRUE(result.finished);
  EXPECT_TRUE(cards.used_up()) << cards.drawn() << " cards drawn";
  EXPECT_EQ(table.hands()[0], game.dealer);
  EXPECT_EQ(table.bets()[1], game.final_stake);
  EXPECT_EQ(result.rewards, (std::vector<std::int64_t>{0, game.reward}));
}

// Worked cases: in dealer_draws_to_17 the dealer goes 5, 11, 14, then the ace counts 1 for 15, and
// the 2 makes 17. In dealer_ace_stays_eleven, A and 5 make 16, so a 9 busts the dealer at 25. In
// bust_vs_bust_ties the dealer still draws after the player has busted. DOUBLE takes one card but
// does not end the turn, so double_25_wins_50 needs a STAND.
INSTANTIATE_TEST_SUITE_P(
    Blackjack, OnePlayerGame,
    ::testing::Values(
        GameCase{"stand_20_beats_17", 10, {10, 7, K, Q}, {STAND}, {10, 7}, 10, 10},
        GameCase{"natural_pays_twice", 10, {10, 7, A, K}, {STAND}, {10, 7}, 10, 20},
        GameCase{"natural_vs_natural", 10, {A, K, A, Q}, {STAND}, {A, K}, 10, 0},
        GameCase{"three_card_21_loses_to_natural", 10, {K, A, 7, 7, 7}, {HIT, STAND},
                 {K, A}, 10, -10},
        GameCase{"push", 5, {10, 8, 9, 9}, {STAND}, {10, 8}, 5, 0},
        GameCase{"bust_finishes_and_loses", 5, {10, 7, 10, 6, 9}, {HIT}, {10, 7}, 5, -5},
        GameCase{"bust_vs_bust_ties", 5, {10, 6, 10, 6, K, 9}, {HIT}, {10, 6, 9}, 5, 0},
        GameCase{"dealer_draws_to_17", 1, {5, 6, 10, 8, 3, A, 2}, {STAND}, {5, 6, 3, A, 2}, 1,
                 1},
        GameCase{"dealer_stands_on_soft_17", 1, {A, 6, 10, 8}, {STAND}, {A, 6}, 1, 1},
        GameCase{"dealer_ace_stays_eleven", 1, {A, 5, 10, 8, 9}, {STAND}, {A, 5, 9}, 1, 1},
        GameCase{"dealer_16_draws", 1, {10, 6, 10, K, 5}, {STAND}, {10, 6, 5}, 1, -1},
        GameCase{"double_25_wins_50", 25, {10, 7, 5, 6, 9}, {DOUBLE, STAND}, {10, 7}, 50, 50},
        GameCase{"double_then_hit", 10, {10, 7, 2, 3, 4, 9}, {DOUBLE, HIT, STAND}, {10, 7}, 20,
                 20},
        GameCase{"double_bust_loses_double", 25, {10, 7, 10, 6, 9}, {DOUBLE}, {10, 7}, 50, -50},
        GameCase{"hit_a_natural", 1, {10, 7, A, K, 5}, {HIT}, {10, 7}, 1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlackjackTable, ThreePlayersBetInTurnThenPlayCyclically) {
  TwentyOne table(3);
  ScriptedCards cards(table, {10, 8,          // dealer
                              10, 9,          // player 1: 19
                              A, K,           // player 2: natural
                              9, 5,           // player 3: 14
                              K, 2, 4});      // draws
  std::vector<int> turns{table.current()};
  // All bets come before any play: the turn goes 1, 2, 3 and then wraps to 1, passing over the
  // dealer at seat 0.
  for (std::uint64_t stake : {1, 5, 10}) {
    table.step(bet_action(stake), true, cards);
    turns.push_back(table.current());
  }
  EXPECT_EQ(turns, (std::vector<int>{1, 2, 3, 1}));

  table.step(HIT, true, cards);  // player 1 draws K: 29, busted
  EXPECT_TRUE(table.busted()[1]);
  EXPECT_EQ(table.current(), 2);
  table.step(STAND, true, cards);  // player 2 stands on the natural
  EXPECT_EQ(table.current(), 3);
  table.step(HIT, true, cards);  // player 3: 16
  EXPECT_EQ(table.current(), 3) << "finished players 1 and 2 are skipped";
  table.step(HIT, true, cards);  // 20
  const StepResult result = table.step(STAND, true, cards);
  EXPECT_TRUE(result.finished);
  EXPECT_TRUE(cards.used_up());
  EXPECT_EQ(table.hands()[0], (Hand{10, 8}));
  // Player 1 busted with a stake of 1 and loses it. Player 2's natural pays twice the 5. Player 3
  // holds 20 against the dealer's 18 and wins the stake of 10.
  EXPECT_EQ(result.rewards, (std::vector<std::int64_t>{0, -1, 10, 10}));
  // From seat 3 the turn wraps to seat 1 and stays there, although that seat is finished. Skipping
  // finished seats applies only while the game goes on.
  EXPECT_EQ(table.current(), 1) << "a finishing step moves exactly one seat";
}

TEST(BlackjackTable, DeckRunningOutIsRenewedWithAFullDeck) {
  TwentyOne table(30);
  SeededRandom random(7);
  for (int player = 0; player < 30; ++player) table.step(bet_action(1), true, random);
  // 62 cards dealt: the first deck ran out after 52, a full one replaced it.
  std::size_t in_hands = 0;
  for (const Hand& hand : table.hands()) in_hands += hand.size();
  // The dealer and 30 players hold two cards each, 2 * 31 = 62. Two whole decks have 104 cards,
  // which leaves 104 - 62 = 42 in the deck.
  EXPECT_EQ(in_hands, 62u);
  EXPECT_EQ(table.deck().size(), 42u);
}

// ------------------------------------------------------------- faults

struct RefusedCase {
  const char* name;
  std::vector<Card> cards;
  // When this is empty not even the bet is placed, so the refused action meets a fresh table.
  std::vector<std::uint8_t> before;  // played first, after player 1's bet of 1
  std::uint8_t refused;
};

class RefusedAction : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAction, FaultsAndLeavesTheTableUnchanged) {
  const RefusedCase& test = GetParam();
  TwentyOne table(1);
  ScriptedCards cards(table, test.cards);
  if (!test.before.empty()) {
    table.step(bet_action(1), true, cards);
    for (std::uint8_t action : test.before) table.step(action, true, cards);
  }
  // Taken after the opening moves and just before the refused action. The snapshot includes the
  // deck, so even a card drawn before the refusal would make the comparison fail.
  const auto before = snapshot(table);
  SeededRandom random(1);
  EXPECT_EQ(fault_message([&] { table.step(test.refused, true, random); }), "invalid action");
  EXPECT_EQ(snapshot(table), before);
}

// The script {10, 7, 2, 3, 4} with one HIT leaves the player on 9 with three cards, where neither
// a bet nor DOUBLE is open. In the last case the game is already over, and a three-card hand then
// refuses STAND.
INSTANTIATE_TEST_SUITE_P(
    Blackjack, RefusedAction,
    ::testing::Values(RefusedCase{"stand_before_betting", {}, {}, STAND},
                      RefusedCase{"action_3_before_betting", {}, {}, 3},
                      RefusedCase{"action_12", {}, {}, 12},
                      RefusedCase{"action_255", {}, {}, 255},
                      RefusedCase{"action_3_while_playing", {10, 7, 2, 3, 4}, {HIT}, 3},
                      RefusedCase{"bet_twice", {10, 7, 2, 3, 4}, {HIT}, bet_action(5)},
                      RefusedCase{"double_with_three_cards", {10, 7, 2, 3, 4}, {HIT}, DOUBLE},
                      RefusedCase{"stand_after_three_card_finish",
                                  {10, 7, 2, 3, 4},
                                  {HIT, STAND},
                                  STAND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlackjackTable, StepAfterTheEndWithTwoCardsRepeatsTheSettlement) {
  TwentyOne table(2);
  // Exactly the six cards of the deal. The dealer's 17 needs no draw, so a step after the end that
  // took a card would run past the script and throw.
  ScriptedCards cards(table, {10, 7, K, Q, 9, 8});
  table.step(bet_action(10), true, cards);
  table.step(bet_action(5), true, cards);
  table.step(STAND, true, cards);
  const StepResult end = table.step(STAND, true, cards);
  ASSERT_TRUE(end.finished);
  EXPECT_EQ(table.current(), 1);
  // Seat 1 is finished but still holds two cards, so DOUBLE is accepted here, unlike the
  // three-card hand in the refused cases. It settles again with the same rewards, leaves the stake
  // at 10 and moves the turn to seat 2.
  const StepResult again = table.step(DOUBLE, true, cards);  // does nothing
  EXPECT_TRUE(again.finished);
  EXPECT_EQ(again.rewards, end.rewards);
  EXPECT_EQ(table.bets()[1], 10u) << "a finished hand does not double";
  EXPECT_EQ(table.hands()[0].size(), 2u);
  EXPECT_EQ(table.current(), 2);
}

// With no players the only seat is 0, yet the turn still stands at 1, so looking up the current
// seat faults. Action 12 gives "invalid action" instead, which shows that the number is checked
// before the seat is looked up.
TEST(BlackjackTable, DealerOnlyTableFaultsOnTheIndexOfPlayerOne) {
  TwentyOne table(0);
  SeededRandom random(1);
  const std::string index_fault = "index out of bounds: the len is 1 but the index is 1";
  EXPECT_EQ(fault_message([&] { table.legal_actions(); }), index_fault);
  EXPECT_EQ(fault_message([&] { table.step(STAND, true, random); }), index_fault);
  EXPECT_EQ(fault_message([&] { table.step(12, true, random); }), "invalid action");
  EXPECT_TRUE(table.all_done());
  EXPECT_EQ(table.reset(), Observation{});
  EXPECT_EQ(table.participants(), 1);
  EXPECT_EQ(table.current(), 1);
}

TEST(BlackjackTable, PlayerCountMustFitTheByte) {
  EXPECT_EQ(fault_message([] { TwentyOne table(255); }), "too many players: at most 254, got 255");
  // Adding the dealer's seat to this count would wrap to 0 in 64 bits, so the limit has to be
  // tested on the player count itself.
  EXPECT_EQ(fault_message([] { TwentyOne table(UINT64_MAX); }),
            "too many players: at most 254, got 18446744073709551615");

  // The largest table: every seat bets in turn and the turn wraps from seat
  // 254 back to 1.
  TwentyOne table(254);
  // 254 players and the dealer make 255 participants, the largest count a byte can hold.
  EXPECT_EQ(table.participants(), 255);
  SeededRandom random(3);
  for (int player = 1; player <= 254; ++player) {
    ASSERT_EQ(table.current(), player);
    table.step(bet_action(1), true, random);
  }
  EXPECT_EQ(table.current(), 1);
}

// ------------------------------------------------------------ random play

// An independent restatement of the hand value and the settlement.
int reference_value(const Hand& hand) {
  int total = 0;
  // An ace takes 11 only while the running total is at most 10, so that it cannot itself pass 21;
  // otherwise it takes 1. Other ranks are capped at ten.
  for (Card card : hand) total += card == A ? (total <= 10 ? 11 : 1) : std::min<int>(card, 10);
  return hand.size() == 2 && total == 21 ? 100 : total;
}

// The natural flags come first because 100 is also above 21 and would otherwise read as a bust. A
// busted player is settled before the dealer's bust is looked at, which is how two busts give 0
// and not a win.
std::int64_t reference_reward(int player, int dealer, std::int64_t stake) {
  const bool player_natural = player == 100, dealer_natural = dealer == 100;
  const bool player_bust = player > 21 && !player_natural;
  const bool dealer_bust = dealer > 21 && !dealer_natural;
  if (player_natural) return dealer_natural ? 0 : 2 * stake;
  if (player_bust) return dealer_bust ? 0 : -stake;
  if (dealer_bust) return stake;
  if (dealer_natural) return -stake;
  return player > dealer ? stake : player == dealer ? 0 : -stake;
}

// Checks one table against the result of the step just played. It returns void because ASSERT
// macros need that, and they leave only this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE. It must follow a step: on a fresh table the dealer has no first card
// and at(0) throws.
void check_table(const TwentyOne& table, const StepResult& result) {
  const std::size_t n = table.participants();
  ASSERT_EQ(result.rewards.size(), n);
  ASSERT_EQ(table.hands().size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(table.values()[i], reference_value(table.hands()[i])) << "seat " << i;
    if (i > 0) {
      ASSERT_EQ(table.busted()[i], table.values()[i] > 21 && table.values()[i] != 100);
    }
  }
  for (std::size_t i = 0; i < 9; ++i) {
    ASSERT_EQ(result.observation[i], table.values()[1]);
    ASSERT_EQ(result.observation[9 + i], table.hands()[0].at(0));
    ASSERT_EQ(result.observation[18 + i], 0);
  }
  // Hands and deck together hold whole decks: the 52 cards, or 104 once the
  // deck has been renewed.
  std::map<Card, std::size_t> count;
  std::size_t total = table.deck().size();
  for (Card card : table.deck()) ++count[card];
  for (const Hand& hand : table.hands()) {
    total += hand.size();
    for (Card card : hand) ++count[card];
  }
  ASSERT_EQ(total % 52, 0u);
  // Each rank makes up one thirteenth of whole decks: 4 of each among 52 cards, 8 among 104. A
  // card lost or dealt twice breaks this even when the total looks right.
  for (Card rank = 2; rank <= A; ++rank) ASSERT_EQ(count[rank], total / 13) << int(rank);

  ASSERT_EQ(result.finished, table.all_done());
  if (!result.finished) {
    ASSERT_EQ(result.rewards, std::vector<std::int64_t>(n, 0));
    const std::size_t seat = table.current();
    ASSERT_FALSE(table.stood()[seat] || table.busted()[seat]) << "turn on a finished seat";
    return;
  }
  const int dealer = table.values()[0];
  ASSERT_TRUE(dealer >= 17);
  // The dealer's seat passes through the same formula: its bet is 0, so the expected reward is 0.
  for (std::size_t i = 0; i < n; ++i) {
    const auto stake = static_cast<std::int64_t>(table.bets()[i]);
    ASSERT_EQ(result.rewards[i], reference_reward(table.values()[i], dealer, stake)) << i;
  }
}

TEST(BlackjackTable, RandomPlayKeepsTheTableConsistent) {
  SeededRandom random(2024);
  for (int game = 0; game < 3000; ++game) {
    const std::uint64_t players = 1 + random.below(7);
    TwentyOne table(players);
    bool finished = false;
    int steps = 0;
    while (!finished) {
      const std::vector<std::uint8_t> actions = allowed(table);
      // Must hold before the next line, because the seeded source draws from 0 to n - 1 and an n
      // of 0 would wrap to a huge bound and index outside the list.
      ASSERT_FALSE(actions.empty());
      const std::uint8_t action = actions[random.below(actions.size())];
      const StepResult result = table.step(action, true, random);
      ASSERT_NO_FATAL_FAILURE(check_table(table, result));
      finished = result.finished;
      ASSERT_LT(++steps, 200) << "game does not end";
    }
    for (std::size_t seat = 1; seat < table.participants(); ++seat) {
      const std::uint64_t bet = table.bets()[seat];
      const bool listed = std::find(BET_SIZES.begin(), BET_SIZES.end(), bet) != BET_SIZES.end();
      // The evenness test is needed because integer division rounds down: a stake of 11 would
      // otherwise halve to 5 and pass as a doubled bet.
      const bool doubled =
          bet % 2 == 0 && std::find(BET_SIZES.begin(), BET_SIZES.end(), bet / 2) != BET_SIZES.end();
      ASSERT_TRUE(listed || doubled) << bet;
    }
  }
}

// A table reused for game after game (its storage kept) must start each one
// exactly as a new table does, and `play` must move it as `step` does, with
// `reward` giving the settlement that `step` reports.
class ReusedTable : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ReusedTable, PlaysLikeStepAndResetsLikeANewTable) {
  const std::uint64_t players = GetParam();
  // The two draw sources share a seed, so both tables receive the same cards as long as they ask
  // for the same draws in the same order. The choices come from a third source, so picking actions
  // does not disturb the cards.
  SeededRandom choices(7 + players), stepped_draws(99), played_draws(99);
  TwentyOne stepped(players), played(players);
  for (int game = 0; game < 300; ++game) {
    for (int steps = 0;; ++steps) {
      ASSERT_LT(steps, 200) << "game does not end";
      const std::vector<std::uint8_t> actions = allowed(stepped);
      ASSERT_EQ(allowed(played), actions);
      const std::uint8_t action = actions[choices.below(actions.size())];
      const StepResult result = stepped.step(action, true, stepped_draws);
      const bool finished = played.play(action, true, played_draws);
      ASSERT_EQ(snapshot(played), snapshot(stepped));
      ASSERT_EQ(finished, result.finished);
      if (!finished) continue;
      for (std::size_t seat = 0; seat < played.participants(); ++seat)
        ASSERT_EQ(played.reward(seat), result.rewards[seat]) << "seat " << seat;
      break;
    }
    EXPECT_EQ(played.reset(), Observation{});
    // Compares with a newly built table, deck included, so a reset that left a card, stake or flag
    // behind would fail here.
    ASSERT_EQ(snapshot(played), snapshot(TwentyOne(players)));
    stepped.reset();
  }
}

// Forty players and the dealer need 82 cards for the deal alone, so that size also covers a deck
// renewed in mid-game and then reset.
INSTANTIATE_TEST_SUITE_P(Players, ReusedTable, ::testing::Values(1, 3, 7, 40));

// ------------------------------------------------------------ the k-th card left

// The k-th lowest set bit, one bit at a time: the statement of the select.
unsigned reference_select(std::uint64_t bits, unsigned k) {
  // Here k counts from 0 and goes down at each set bit passed over. If k + 1 bits are not set, the
  // loop runs out and the answer is 64, which is no valid position.
  for (unsigned position = 0; position < 64; ++position) {
    if (((bits >> position) & 1U) == 0) continue;
    if (k == 0) return position;
    --k;
  }
  return 64;
}

struct SelectCase {
  std::uint64_t bits;
  unsigned k;
  unsigned position;
};

class SelectPosition : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectPosition, EveryWayFindsTheKthSetBit) {
  const SelectCase& c = GetParam();
  // Checks the expected position in the case table before any of the real lookups, so a wrong
  // entry is told apart from a wrong lookup.
  ASSERT_EQ(reference_select(c.bits, c.k), c.position);
  EXPECT_EQ(select_bit(c.bits, c.k), c.position);
  EXPECT_EQ(select_position(c.bits, c.k), c.position);
  // Skipping comes after the two lookups that work everywhere, so those are still tested where
  // deposit_select has no fast support.
  if (!kFastDeposit) GTEST_SKIP() << "no fast bit deposit on this processor";
  EXPECT_EQ(deposit_select(c.bits, c.k), c.position);
}

// In 0x00f0000000000f00 the four lowest set bits are 8 to 11, so k = 4 lands on bit 52. In
// 0x0005555555555555 the 26 even bits from 0 to 50 are set, so k = 25 gives 50. Bit 63 covers the
// top of the word, beyond a 52-card deck.
INSTANTIATE_TEST_SUITE_P(
    Decks, SelectPosition,
    ::testing::Values(SelectCase{(std::uint64_t{1} << 52) - 1, 0, 0},
                      SelectCase{(std::uint64_t{1} << 52) - 1, 51, 51},
                      SelectCase{(std::uint64_t{1} << 52) - 1, 17, 17},
                      SelectCase{std::uint64_t{1} << 51, 0, 51},
                      SelectCase{0x8000000000000001ULL, 1, 63},
                      SelectCase{0x00f0000000000f00ULL, 4, 52},
                      SelectCase{0x000a000000000005ULL, 2, 49},
                      SelectCase{0x0000ff0000000000ULL, 7, 47},
                      SelectCase{0x0005555555555555ULL, 25, 50}));

TEST(SelectPosition, AgreesOnRandomDecksAtEveryRank) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 20000; ++round) {
    // Sparse and dense decks alike: a deck drawn down to any size.
    constexpr std::uint64_t kDeck = (std::uint64_t{1} << 52) - 1;
    // Combining two random words with AND keeps about one bit in four, roughly 13 of the 52 cards.
    // OR-ing in another word raises that to about five in eight.
    const std::uint64_t sparse = random() & random() & kDeck;
    const std::uint64_t bits = round % 2 == 0 ? sparse | (random() & kDeck) : sparse;
    const unsigned set = static_cast<unsigned>(std::bitset<64>(bits).count());
    // Only ranks below the number of set bits have an answer, so the loop stops there and an empty
    // word is passed over.
    for (unsigned k = 0; k < set; ++k) {
      const unsigned expected = reference_select(bits, k);
      ASSERT_EQ(select_bit(bits, k), expected) << bits << " " << k;
      ASSERT_EQ(select_position(bits, k), expected) << bits << " " << k;
      if (kFastDeposit) {
        ASSERT_EQ(deposit_select(bits, k), expected) << bits << " " << k;
      }
    }
  }
}

// ------------------------------------------------------------ places

// The longest hand the rules let a seat hold: six 2s (12), nine aces (21),
// one more card. The deck between its draws is emptied through hit() on a
// hand of no seat, so that the renewed decks give the 2s and aces again.
TEST(BlackjackTable, TheLongestHandIsPlayedToItsEnd) {
  TwentyOne table(1);
  Hand elsewhere;
  auto empty_deck = [&] {
    // One position 0 for each card left, which is valid as long as the deck holds a card. The loop
    // stops at an empty deck, and the renewal happens on the next draw.
    ScriptedPositions lowest(std::vector<std::uint64_t>(table.deck().size(), 0));
    while (!table.deck().empty()) table.hit(elsewhere, lowest);
  };
  Hand expected = {2, 2};
  ScriptedCards bet(table, {10, 7, 2, 2});
  table.step(bet_action(5), true, bet);
  auto hit = [&](Card card) {
    // The script finds the wanted rank in table.deck() when asked, so after empty_deck() the table
    // must have refilled its deck before it calls the source.
    ScriptedCards one(table, {card});
    const StepResult result = table.step(HIT, true, one);
    EXPECT_TRUE(one.used_up());
    expected.push_back(card);
    EXPECT_EQ(table.hands()[1], expected);
    EXPECT_EQ(table.seat(1).count, expected.size());
    EXPECT_EQ(table.values()[1], reference_value(expected));
    return result;
  };
  for (Card card : std::vector<Card>{2, 2}) hit(card);
  empty_deck();
  // A deck has only four cards of a rank, so the hand must span several decks. The six 2s make 12,
  // above 10, so each ace counts 1: four bring it to 16, the next four to 20 and the ninth to 21.
  for (Card card : std::vector<Card>{2, 2, A, A, A, A}) hit(card);
  empty_deck();
  for (Card card : std::vector<Card>{A, A, A, A}) hit(card);
  empty_deck();
  // Reaching 21 does not end the turn, so one more card may still be taken. The king then makes 31
  // and the sixteenth card, which is MAX_HAND.
  EXPECT_FALSE(hit(A).finished);
  EXPECT_EQ(table.values()[1], 21);
  EXPECT_EQ(allowed(table), (std::vector<std::uint8_t>{STAND, HIT}));
  const StepResult last = hit(K);
  ASSERT_EQ(expected.size(), MAX_HAND);
  EXPECT_EQ(table.values()[1], 31);
  EXPECT_TRUE(table.busted()[1]);
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.rewards, (std::vector<std::int64_t>{0, -5}));
  EXPECT_EQ(table.hands()[0], (Hand{10, 7}));
}

// A table read place by place shows what the columns show.
void check_places(const TwentyOne& table) {
  const auto hands = table.hands();
  const auto values = table.values();
  const auto bets = table.bets();
  const auto stood = table.stood();
  const auto busted = table.busted();
  ASSERT_EQ(hands.size(), table.participants());
  for (std::size_t i = 0; i < table.participants(); ++i) {
    const Seat& place = table.seat(i);
    ASSERT_EQ(Hand(place.hand().begin(), place.hand().end()), hands[i]) << i;
    ASSERT_EQ(place.count, hands[i].size()) << i;
    ASSERT_EQ(place.value, values[i]) << i;
    ASSERT_EQ(place.bet, bets[i]) << i;
    ASSERT_EQ(place.stood, stood[i]) << i;
    ASSERT_EQ(place.busted, busted[i]) << i;
  }
  // The first index past the end must fault rather than return a leftover place, whatever the size
  // of the table.
  const std::size_t past = table.participants();
  ASSERT_EQ(fault_message([&] { (void)table.seat(past); }),
            "index out of bounds: the len is " + std::to_string(past) + " but the index is " +
                std::to_string(past));
}

// Tables kept in place (up to two participants) and on the heap, copied
// into each other: a copy plays on exactly as its original, and neither
// changes the other.
struct CopyCase {
  std::uint64_t from_players;
  std::uint64_t into_players;
};

class CopiedTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopiedTable, PlaysOnAsItsOriginalAndApartFromIt) {
  const CopyCase& c = GetParam();
  SeededRandom choices(3), draws(4);
  auto play_some = [&](TwentyOne& table, int steps) {
    for (int i = 0; i < steps; ++i) {
      const std::vector<std::uint8_t> actions = allowed(table);
      const std::uint8_t action = actions[choices.below(actions.size())];
      // Resetting at once after the last step keeps the table in a state with legal actions, which
      // the next pick needs.
      if (table.play(action, true, draws)) table.reset();
    }
  };
  for (int game = 0; game < 40; ++game) {
    TwentyOne original(c.from_players), copy(c.into_players);
    // Zero to six steps, so the original is copied both fresh and at different stages of a game.
    // The target has played three steps of its own, so the assignment must replace contents that
    // are already there.
    play_some(original, game % 7);
    play_some(copy, 3);
    copy = original;
    ASSERT_NO_FATAL_FAILURE(check_places(copy));
    ASSERT_EQ(snapshot(copy), snapshot(original));
    const auto before = snapshot(original);
    TwentyOne apart(copy);
    play_some(apart, 5);  // leaves copy and original as they were
    ASSERT_EQ(snapshot(copy), before);
    ASSERT_EQ(snapshot(original), before);
    // Each table has its own choice and draw sources, seeded in pairs. As long as the tables
    // match, the sources stay in step, so the first difference in state, action or finish comes
    // from the copy.
    SeededRandom copy_choices(game), original_choices(game), copy_draws(9), original_draws(9);
    for (int i = 0; i < 30; ++i) {
      const std::vector<std::uint8_t> actions = allowed(original);
      ASSERT_EQ(allowed(copy), actions);
      const std::uint8_t action = actions[original_choices.below(actions.size())];
      ASSERT_EQ(actions[copy_choices.below(actions.size())], action);
      const bool done = original.play(action, true, original_draws);
      ASSERT_EQ(copy.play(action, true, copy_draws), done);
      ASSERT_EQ(snapshot(copy), snapshot(original));
      ASSERT_NO_FATAL_FAILURE(check_places(copy));
      if (done) {
        original.reset();
        copy.reset();
      }
    }
  }
}

// One player makes two participants, which still fit in place; two players make three and go to
// the heap. The pairs cover both kinds of storage in each direction, including a change of size
// between them.
INSTANTIATE_TEST_SUITE_P(Sizes, CopiedTable,
                         ::testing::Values(CopyCase{1, 1}, CopyCase{1, 6}, CopyCase{6, 1},
                                           CopyCase{6, 6}, CopyCase{2, 1}, CopyCase{1, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.from_players) + "_into_" +
                                  std::to_string(info.param.into_players);
                         });

class PlacesAndColumns : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PlacesAndColumns, AgreeThroughRandomGames) {
  const std::uint64_t players = GetParam();
  SeededRandom random(players + 40);
  TwentyOne table(players);
  ASSERT_NO_FATAL_FAILURE(check_places(table));
  for (int game = 0; game < 200; ++game) {
    for (int steps = 0;; ++steps) {
      // The limit is higher than in the other random games because 30 players each need several
      // steps to finish one game.
      ASSERT_LT(steps, 2000) << "game does not end";
      const std::vector<std::uint8_t> actions = allowed(table);
      const StepResult result = table.step(actions[random.below(actions.size())], true, random);
      ASSERT_NO_FATAL_FAILURE(check_places(table));
      if (result.finished) break;
    }
    table.reset();
    ASSERT_NO_FATAL_FAILURE(check_places(table));
  }
}

INSTANTIATE_TEST_SUITE_P(Players, PlacesAndColumns, ::testing::Values(1, 2, 3, 30));

TEST(BlackjackTable, RefillingADrawnDeckGivesAFreshDeck) {
  SeededRandom random(5);
  TwentyOne table(1);
  Hand hand;
  // The first 52 draws empty the deck and the next eight come from a new one, so the deck holds 44
  // cards when it is copied.
  for (int card = 0; card < 60; ++card) table.hit(hand, random);  // past one renewal
  std::vector<Card> deck = table.deck();
  // Works on a copy of the drawn deck, not on the table's own. The result must equal fresh_deck()
  // in order as well as in contents.
  refill_deck(deck);
  EXPECT_EQ(deck, fresh_deck());
  EXPECT_EQ(std::count(deck.begin(), deck.end(), ACE), 4);
  EXPECT_EQ(deck.front(), 2);
  EXPECT_EQ(deck[13], 2);  // the ranks run four times over
}

}  // namespace
}  // namespace tavlix::blackjack
