// The poker table: seats, blinds, four betting stages, pots and showdown.
// Every decision comes from the caller; the table lists the legal actions of
// the seat to act, applies the chosen one and reports what it sees.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/checked.hpp"
#include "common/random.hpp"
#include "poker/deck_c/deck_c.hpp"
#include "poker/hand_c/hand_c.hpp"
#include "poker/player/player.hpp"

namespace tavlix::poker {

// clang-format off
enum class Action : std::uint8_t {
  small_blind = 0,  // put in 5
  big_blind   = 1,  // put in 10
  fold        = 2,
  check       = 3,
  bet_10      = 4,
  call        = 5,  // put in max_bet - bet
  raise_25    = 6,
  raise_50    = 7,
  raise_100   = 8,
  raise_500   = 9,
  raise_1000  = 10,
  all_in      = 11,  // put in every credit
};
// clang-format on
inline constexpr std::uint8_t ACTION_COUNT = 12;

enum class Stage : std::uint8_t { preflop = 0, flop = 1, turn = 2, river = 3, showdown = 4 };

// The starting credits of every seat of a PokerEngine.
inline constexpr std::uint64_t STARTING_CREDITS = 100000;

// 2 planes of 5 rows of 5: plane 0 holds the table's card codes (row 0) and
// those of the seat to act (row 1); plane 1 the credits of seats 0 to 24.
using Observation = std::array<std::array<std::array<std::uint64_t, 5>, 5>, 2>;

struct StepResult {
  Observation observation;
  std::vector<std::int64_t> rewards;  // one per seat; zero unless the hand ended
  bool done = false;                  // the step ended a hand
};

class Poker {
 public:
  // One seat per entry of `credits`. Deals nothing until the first reset.
  // Draws come from `random` when given (it must outlive the table),
  // otherwise from the calling thread's source.
  Poker(const std::vector<std::uint64_t>& credits, bool infinite_credits,
        RandomSource* random = nullptr);

  // Starts a hand: a new deck, dealer at seat 0, seat 1 to act, two hole
  // cards for every seat. Returns the observation from before the reset.
  Observation reset();
  // The same start of a hand, drawing from `random` (any source with
  // `below(n)`: a caller holding a concrete generator has its draws
  // inlined), without building the observation; it faults where reset
  // would, before changing anything.
  template <class Random>
  void deal(Random& random);
  std::vector<std::uint8_t> legal_actions() const;
  // The same actions as a set: bit a is set when action a is legal.
  std::uint16_t legal_set() const;
  Observation get_observation() const;
  StepResult step(std::uint8_t action);
  // What `step` does, without building its result: returns whether the
  // action ended a hand, whose rewards `settled_rewards` then holds until
  // the next hand ends. For callers that read the table themselves.
  bool play(std::uint8_t action);
  // The same, drawing from `random` as `deal` does.
  template <class Random>
  bool play(std::uint8_t action, Random& random);
  // What `play` does once it has found `action` legal (bit `action` of
  // `legal_set()`): a caller that keeps the legal set itself has checked
  // the action already.
  template <class Random>
  bool play_legal(std::uint8_t action, Random& random);
  const std::vector<std::int64_t>& settled_rewards() const { return rewards_; }

  // Moves the round's bets into the pots and rebuilds `pot_players`.
  void collect_bets();
  // Makes `pot_players` `count` empty lists, keeping the storage of lists
  // it drops for later ones: a hand then allocates nothing once the table
  // has warmed up.
  void reset_pot_players(std::size_t count);

  DeckC deck;
  std::vector<Player> players;
  HandC table;
  std::uint64_t max_bet = 0;
  std::vector<std::uint64_t> pots{0};
  std::vector<std::vector<std::uint8_t>> pot_players;
  std::uint8_t players_in_hand = 0;
  std::uint8_t n_players = 0;  // the number of seats, modulo 256
  std::uint8_t current_player = 1;
  std::uint8_t round_actions = 0;
  Stage stage = Stage::preflop;
  std::uint8_t dealer = 0;
  bool all_in_played = false;
  bool infinite_credits = false;

 private:
  RandomSource& random() const;
  Player& seat(std::size_t index) { return at(players, index); }
  void put_in(Player& player, std::uint64_t amount);
  template <class Random>
  void deal_table_card(Random& random) {
    table.set_card(deck.get_card(random));
  }
  // The start of a hand after reset's observation.
  template <class Random>
  void start_hand(Random& random);
  // Applies action `number` up to the end of its betting round; returns
  // whether the hand goes on to be settled.
  template <class Random>
  bool apply_action(std::uint8_t number, Random& random);
  bool round_is_over() const;
  // `seat` modulo the number of seats, where it is at most twice that
  // number without a division (a checked remainder otherwise).
  std::uint8_t wrap_seat(std::uint8_t seat) const {
    if (seat < n_players) return seat;
    if (n_players != 0 && seat - n_players < n_players) return static_cast<std::uint8_t>(seat - n_players);
    return checked_rem(seat, n_players);
  }
  void collect_side_pots();
  // Settles the hand (the deal of the next one follows).
  void showdown();
  void pass_turn();

  RandomSource* random_;
  // The last showdown's rewards, and working space kept between hands so
  // that settling one allocates nothing once the table has warmed up.
  std::vector<std::int64_t> rewards_;
  std::vector<std::uint64_t> won_;
  std::vector<bool> winner_;
  std::vector<std::uint8_t> winners_;
  std::vector<std::size_t> order_;
  std::vector<std::uint64_t> levels_;
  std::vector<std::vector<std::uint8_t>> spare_pot_players_;
};

// Inline: the environment asks for the set after every action.
inline std::uint16_t Poker::legal_set() const {
  auto bit = [](Action action) {
    return static_cast<std::uint16_t>(1U << static_cast<std::uint8_t>(action));
  };
  const Player& player = at(players, current_player);

  // The two seats after the dealer open the hand with the blinds.
  if (stage == Stage::preflop && player.bet == 0) {
    const auto small_blind_seat = static_cast<std::uint8_t>(dealer + 1);
    const auto big_blind_seat = static_cast<std::uint8_t>(dealer + 2);
    if (current_player == wrap_seat(small_blind_seat)) return bit(Action::small_blind);
    if (current_player == wrap_seat(big_blind_seat)) return bit(Action::big_blind);
  }
  if (max_bet == 0) return bit(Action::check) | bit(Action::bet_10);
  if (player.bet >= max_bet) return bit(Action::check) | bit(Action::raise_25);

  std::uint16_t actions = bit(Action::fold) | bit(Action::all_in);
  if (all_in_played) return actions;
  // A call is offered only to a player who could pay the whole max_bet, and
  // a raise only when it is above max_bet and below the player's credits.
  if (player.credits >= max_bet) actions |= bit(Action::call);
  // clang-format off
  constexpr std::array<std::pair<Action, std::uint64_t>, 5> RAISES{{
      {Action::raise_25, 25}, {Action::raise_50, 50}, {Action::raise_100, 100},
      {Action::raise_500, 500}, {Action::raise_1000, 1000}}};
  // clang-format on
  for (auto [action, amount] : RAISES) {
    if (amount <= max_bet) continue;
    if (amount >= player.credits) break;
    actions |= bit(action);
  }
  return actions;
}

template <class Random>
void Poker::deal(Random& random) {
  // The observation faults only without a seat 1 or with more than 25
  // seats; reset's faults are kept without building it otherwise.
  if (current_player >= players.size() || players.size() > 25) (void)get_observation();
  start_hand(random);
}

template <class Random>
void Poker::start_hand(Random& random) {
  deck.refill();
  table.cards.clear();
  max_bet = 0;
  round_actions = 0;
  stage = Stage::preflop;
  dealer = 0;
  all_in_played = false;
  pots.assign(1, 0);
  for (Player& player : players) {
    player.hand.cards.clear();
    player.hand_value = HandValue{};
    player.bet = 0;
    player.total_bet = 0;
    player.in_hand = true;
    player.in_all_in = false;
    if (infinite_credits) player.credits = player.initial_credits;
  }
  current_player = 1;
  players_in_hand = n_players;
  for (Player& player : players) {
    for (int hole = 0; hole < 2; ++hole) player.hand.set_card(deck.get_card(random));
  }
  reset_pot_players(0);
}

template <class Random>
bool Poker::play(std::uint8_t number, Random& random) {
  if (number >= ACTION_COUNT || ((legal_set() >> number) & 1U) == 0) fail("invalid action");
  return play_legal(number, random);
}

template <class Random>
bool Poker::play_legal(std::uint8_t number, Random& random) {
  if (!apply_action(number, random)) return false;
  showdown();
  // The next hand at once, as reset deals it.
  if (players.size() > 25) (void)get_observation();
  start_hand(random);
  return true;
}

template <class Random>
bool Poker::apply_action(std::uint8_t number, Random& random) {
  // The fixed amount of each blind, bet and raise; 0 for the other actions.
  // clang-format off
  constexpr std::array<std::uint64_t, ACTION_COUNT> FIXED_AMOUNT{
  //  sb  bb  fold check bet call  r25 r50  r100 r500 r1000 all-in
      5,  10, 0,   0,    10, 0,    25, 50,  100, 500, 1000, 0};
  // clang-format on
  Player& player = seat(current_player);
  const auto action = static_cast<Action>(number);
  switch (action) {
    case Action::fold:
      player.in_hand = false;
      --players_in_hand;
      if (players_in_hand == 1) stage = Stage::river;  // no more cards unless someone is all in
      break;
    case Action::check: break;
    case Action::all_in:
      player.in_all_in = true;
      put_in(player, player.credits);
      all_in_played = true;
      break;
    default: {
      const std::uint64_t amount =
          action == Action::call ? max_bet - player.bet : FIXED_AMOUNT[number];
      if (player.credits < amount) fail("the bet cannot be greater than the credit");
      put_in(player, amount);
    }
  }
  ++round_actions;

  if (round_is_over()) {
    if (all_in_played) {
      // Nobody can bet against an all-in beyond this round: complete the
      // table and settle at once.
      while (table.size() < 5) deal_table_card(random);
      stage = Stage::showdown;
      return true;
    }
    const Stage old_stage = stage;
    stage = static_cast<Stage>(static_cast<std::uint8_t>(stage) + 1);
    if (old_stage == Stage::preflop) {
      for (int flop = 0; flop < 3; ++flop) deal_table_card(random);
    } else if (stage == Stage::showdown) {
      return true;
    } else {
      deal_table_card(random);
    }
    round_actions = 0;
    current_player = dealer;
    collect_bets();
    max_bet = 0;
  }
  pass_turn();
  return false;
}

}  // namespace tavlix::poker
