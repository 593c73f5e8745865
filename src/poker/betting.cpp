// A hand in motion: applying an action, ending betting rounds, dealing the
// table cards, collecting the pots and settling the showdown.
#include <algorithm>
#include <utility>

#include "common/fault.hpp"
#include "poker/poker.hpp"

namespace tavlix::poker {
void Poker::put_in(Player& player, std::uint64_t amount) {
  player.credits -= amount;
  player.bet += amount;
  player.total_bet += amount;
  max_bet = std::max(max_bet, player.bet);
}

StepResult Poker::step(std::uint8_t number) {
  if (play(number)) return {get_observation(), rewards_, true};
  return {get_observation(), std::vector<std::int64_t>(players.size(), 0), false};
}

bool Poker::play(std::uint8_t number) { return play(number, random()); }

// Every seat must be settled (matched the highest bet, all in, or folded),
// and in the first round everyone must have acted once after the blinds.
bool Poker::round_is_over() const {
  const auto settled = std::count_if(players.begin(), players.end(), [this](const Player& p) {
    return p.bet == max_bet || p.in_all_in || !p.in_hand;
  });
  if (static_cast<std::size_t>(settled) != n_players) return false;
  if (stage == Stage::preflop && !all_in_played) {
    return round_actions >= static_cast<std::uint8_t>(n_players + 2);
  }
  return round_actions >= players_in_hand;
}

// The next seat still in the hand; players who are all in still take turns.
void Poker::pass_turn() {
  for (std::size_t tried = 0; tried < players.size(); ++tried) {
    current_player = wrap_seat(static_cast<std::uint8_t>(current_player + 1));
    if (seat(current_player).in_hand) return;
  }
  fail("no player is left in the hand");
}

void Poker::collect_bets() {
  if (all_in_played) {
    collect_side_pots();
    return;
  }
  reset_pot_players(1);
  for (Player& player : players) {
    at(pots, 0) += player.bet;
    player.bet = 0;
    pot_players[0].push_back(player.id);
  }
}

void Poker::reset_pot_players(std::size_t count) {
  if (pot_players.size() == count) {
    for (std::vector<std::uint8_t>& sharing : pot_players) sharing.clear();
    return;
  }
  // A hand's start drops every list and the end of its first round wants
  // them back: the whole sets of lists change places, leaving the lists
  // where they are (a list is cleared when it is taken back).
  if (count == 0 && spare_pot_players_.empty()) {
    std::swap(pot_players, spare_pot_players_);
    return;
  }
  if (pot_players.empty() && spare_pot_players_.size() == count) {
    std::swap(pot_players, spare_pot_players_);
    for (std::vector<std::uint8_t>& sharing : pot_players) sharing.clear();
    return;
  }
  while (pot_players.size() > count) {
    spare_pot_players_.push_back(std::move(pot_players.back()));
    pot_players.pop_back();
  }
  for (std::vector<std::uint8_t>& sharing : pot_players) sharing.clear();
  while (pot_players.size() < count) {
    if (spare_pot_players_.empty()) {
      pot_players.emplace_back();
      continue;
    }
    pot_players.push_back(std::move(spare_pot_players_.back()));
    spare_pot_players_.pop_back();
    pot_players.back().clear();
  }
}

// After an all-in the bets are cut at the distinct bet levels of the
// players still in the hand: each level forms a pot shared by everyone whose
// bet reaches it. Chips below a level (folded players' bets) go to the main
// pot. The top level forms a pot when two or more players in the hand reach
// it; reached by one player alone, it is that player's unmatched excess and
// goes back to its credits.
void Poker::collect_side_pots() {
  std::vector<std::size_t>& order = order_;
  order.resize(players.size());
  // Seats by ascending bet, seats of equal bets in seat order: an insertion
  // sort, stable and without the working buffer of a merge, for a table's
  // few seats.
  for (std::size_t index = 0; index < order.size(); ++index) {
    const std::uint64_t bet = players[index].bet;
    std::size_t place = index;
    for (; place > 0 && players[order[place - 1]].bet > bet; --place) order[place] = order[place - 1];
    order[place] = index;
  }

  std::vector<std::uint64_t>& levels = levels_;
  levels.clear();
  for (std::size_t index : order) {
    const Player& player = players[index];
    if (player.in_hand && (levels.empty() || levels.back() != player.bet)) {
      levels.push_back(player.bet);
    }
  }
  const std::size_t k = levels.size();
  const auto at_top = std::count_if(players.begin(), players.end(), [&](const Player& p) {
    return p.in_hand && k > 0 && p.bet == levels.back();
  });
  const std::size_t pot_count = (k <= 1 || at_top >= 2) ? std::max<std::size_t>(k, 1) : k - 1;
  while (pots.size() < pot_count) pots.push_back(0);
  reset_pot_players(pot_count);

  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t level = levels[i];
    for (std::size_t index : order) {
      Player& player = players[index];
      if (player.bet < level) {
        at(pots, 0) += player.bet;
        player.bet = 0;
      } else if (i < pot_count) {
        at(pots, i) += level;
        player.bet -= level;
        at(pot_players, i).push_back(player.id);
      } else {
        player.bet -= level;
        player.total_bet -= level;
        player.credits += level;
      }
    }
    for (std::uint64_t& later : levels) {
      if (later != 0) later -= level;
    }
  }
  // With nobody left in the hand there are no levels; the bets still end
  // in the main pot.
  for (Player& player : players) {
    at(pots, 0) += player.bet;
    player.bet = 0;
  }
}

void Poker::showdown() {
  collect_bets();
  if (players_in_hand > 1) {
    for (Player& player : players) {
      if (!player.in_hand) continue;
      player.hand_value = player.take_winner_combination(table);
    }
  }

  // Each pot goes to the best hands among the players in the hand who share
  // in it, in equal parts; the odd chips are paid to nobody.
  std::vector<std::uint64_t>& won = won_;
  std::vector<bool>& winner = winner_;
  won.assign(players.size(), 0);
  winner.assign(players.size(), false);
  for (std::size_t pot = 0; pot < pots.size(); ++pot) {
    std::vector<std::uint8_t>& winners = winners_;
    winners.clear();
    if (players_in_hand <= 1) {
      auto first = std::find_if(players.begin(), players.end(),
                                [](const Player& p) { return p.in_hand; });
      if (first != players.end()) winners.push_back(first->id);
    } else {
      const std::vector<std::uint8_t>& sharing = at(pot_players, pot);
      HandValue reference = INCOMPLETE_VALUE;
      for (const Player& player : players) {
        if (!player.in_hand ||
            std::find(sharing.begin(), sharing.end(), player.id) == sharing.end()) {
          continue;
        }
        if (player.hand_value > reference) {
          reference = player.hand_value;
          winners.assign(1, player.id);
        } else if (player.hand_value == reference) {
          winners.push_back(player.id);
        }
      }
    }
    // A pot usually has one winner, who takes it whole without a division.
    const std::uint64_t share = winners.size() == 1
                                    ? pots[pot]
                                    : checked_div<std::uint64_t>(pots[pot], winners.size());
    for (std::uint8_t id : winners) {
      at(won, id) += share;
      at(winner, id) = true;
    }
  }

  // A winner's reward is all it won, its own chips included; everyone else
  // loses what it put in.
  std::vector<std::int64_t>& rewards = rewards_;
  rewards.assign(players.size(), 0);
  for (std::size_t index = 0; index < players.size(); ++index) {
    Player& player = players[index];
    rewards[index] = winner[index] ? static_cast<std::int64_t>(won[index])
                                   : -static_cast<std::int64_t>(player.total_bet);
    player.credits += won[index];
  }
}

}  // namespace tavlix::poker
