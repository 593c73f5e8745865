#include "poker/compact.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "common/checked.hpp"
#include "poker/hand_c/mask_value.hpp"

namespace tavlix::poker {

CompactPoker::CompactPoker(std::size_t seats, std::uint64_t credits)
    : n_(static_cast<std::uint8_t>(seats)), players_in_hand_(static_cast<std::uint8_t>(seats)) {
  if (seats < 2 || seats > kMaxSeats)
    fail("a compact table seats 2 to " + std::to_string(kMaxSeats) + ", not " + std::to_string(seats));
  for (std::size_t s = 0; s < n_; ++s) seats_[s].credits = credits;
}

std::uint16_t CompactPoker::legal_set() const noexcept {
  auto bit = [](Action action) {
    return static_cast<std::uint16_t>(1U << static_cast<std::uint8_t>(action));
  };
  const Seat& player = seats_[current_];

  // The two seats after the dealer (seat 0) open the hand with the blinds.
  if (stage_ == Stage::preflop && player.bet == 0) {
    if (current_ == 1 % n_) return bit(Action::small_blind);
    if (current_ == 2 % n_) return bit(Action::big_blind);
  }
  if (max_bet_ == 0) return bit(Action::check) | bit(Action::bet_10);
  if (player.bet >= max_bet_) return bit(Action::check) | bit(Action::raise_25);

  std::uint16_t actions = bit(Action::fold) | bit(Action::all_in);
  if (all_in_played_) return actions;
  // A call is offered only to a player who could pay the whole max_bet, and
  // a raise only when it is above max_bet and below the player's credits.
  if (player.credits >= max_bet_) actions |= bit(Action::call);
  constexpr std::array<std::uint64_t, 5> kRaises{25, 50, 100, 500, 1000};
  for (std::size_t i = 0; i < kRaises.size(); ++i) {
    if (kRaises[i] <= max_bet_) continue;
    if (kRaises[i] >= player.credits) break;
    actions |= static_cast<std::uint16_t>(bit(Action::raise_25) << i);
  }
  return actions;
}

void CompactPoker::put_in(Seat& seat, std::uint64_t amount) noexcept {
  seat.credits -= amount;
  seat.bet += amount;
  seat.total_bet += amount;
  max_bet_ = std::max(max_bet_, seat.bet);
}

// Every seat must be settled (matched the highest bet, all in, or folded),
// and in the first round everyone must have acted once after the blinds.
bool CompactPoker::round_is_over() const noexcept {
  for (std::size_t s = 0; s < n_; ++s) {
    const Seat& seat = seats_[s];
    if (!(seat.bet == max_bet_ || seat.all_in || !seat.in_hand)) return false;
  }
  if (stage_ == Stage::preflop && !all_in_played_)
    return round_actions_ >= static_cast<std::uint8_t>(n_ + 2);
  return round_actions_ >= players_in_hand_;
}

// The next seat still in the hand; players who are all in still take turns.
void CompactPoker::pass_turn() {
  for (std::size_t tried = 0; tried < n_; ++tried) {
    current_ = static_cast<std::uint8_t>((current_ + 1) % n_);
    if (seats_[current_].in_hand) return;
  }
  fail("no player is left in the hand");
}

std::uint64_t CompactPoker::pot() const noexcept {
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < pot_count_; ++p) total += pots_[p];
  for (std::size_t s = 0; s < n_; ++s) total += seats_[s].bet;
  return total;
}

void CompactPoker::collect_bets() noexcept {
  if (all_in_played_) {
    collect_side_pots();
    return;
  }
  sharers_[0] = static_cast<std::uint16_t>((1U << n_) - 1);
  for (std::size_t s = 0; s < n_; ++s) {
    pots_[0] += seats_[s].bet;
    seats_[s].bet = 0;
  }
}

// Poker::collect_side_pots: the bets are cut at the distinct bet levels of
// the seats still in the hand, each level a pot shared by every seat whose
// bet reaches it; chips below a level go to the main pot; a top level
// reached by one seat alone goes back to it. Each seat's part depends on
// its own bet alone, so the seats are taken in seat order.
void CompactPoker::collect_side_pots() noexcept {
  std::array<std::uint64_t, kMaxSeats> levels{};
  std::size_t k = 0;
  for (std::size_t s = 0; s < n_; ++s) {
    if (!seats_[s].in_hand) continue;
    const std::uint64_t bet = seats_[s].bet;
    if (std::find(levels.begin(), levels.begin() + k, bet) == levels.begin() + k) levels[k++] = bet;
  }
  std::sort(levels.begin(), levels.begin() + k);
  std::size_t at_top = 0;
  for (std::size_t s = 0; s < n_; ++s)
    at_top += seats_[s].in_hand && k > 0 && seats_[s].bet == levels[k - 1];
  const std::size_t pot_count = (k <= 1 || at_top >= 2) ? std::max<std::size_t>(k, 1) : k - 1;
  while (pot_count_ < pot_count) pots_[pot_count_++] = 0;
  std::fill(sharers_.begin(), sharers_.begin() + pot_count, std::uint16_t{0});

  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t level = levels[i];
    for (std::size_t s = 0; s < n_; ++s) {
      Seat& seat = seats_[s];
      if (seat.bet < level) {
        pots_[0] += seat.bet;
        seat.bet = 0;
      } else if (i < pot_count) {
        pots_[i] += level;
        seat.bet -= level;
        sharers_[i] = static_cast<std::uint16_t>(sharers_[i] | (1U << s));
      } else {
        seat.bet -= level;
        seat.total_bet -= level;
        seat.credits += level;
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      if (levels[j] != 0) levels[j] -= level;
    }
  }
  // With nobody left in the hand there are no levels; the bets still end
  // in the main pot.
  for (std::size_t s = 0; s < n_; ++s) {
    pots_[0] += seats_[s].bet;
    seats_[s].bet = 0;
  }
}

// Poker::showdown without its closing reset: each pot to the best hands
// among the seats in the hand sharing it, in equal parts, the odd chips to
// nobody.
void CompactPoker::showdown() {
  collect_bets();
  std::array<HandValue, kMaxSeats> values{};
  if (players_in_hand_ > 1) {
    if (table_size_ < 3) fail("the table must hold 3 to 5 cards");
    for (std::size_t s = 0; s < n_; ++s) {
      const Seat& seat = seats_[s];
      if (!seat.in_hand) continue;
      const std::array<CardC, 7> cards{seat.hole[0], seat.hole[1], table_[0], table_[1],
                                       table_[2],    table_[3],    table_[4]};
      // Seven distinct real cards: the value is always found.
      values[s] = mask_value(std::span<const CardC>(cards.data(), 2 + table_size_)).value();
    }
  }
  std::array<std::uint64_t, kMaxSeats> won{};
  for (std::size_t pot = 0; pot < pot_count_; ++pot) {
    std::uint16_t winners = 0;
    if (players_in_hand_ <= 1) {
      for (std::size_t s = 0; s < n_; ++s) {
        if (seats_[s].in_hand) {
          winners = static_cast<std::uint16_t>(1U << s);
          break;
        }
      }
    } else {
      HandValue reference = INCOMPLETE_VALUE;
      for (std::size_t s = 0; s < n_; ++s) {
        if (!seats_[s].in_hand || ((sharers_[pot] >> s) & 1U) == 0) continue;
        if (values[s] > reference) {
          reference = values[s];
          winners = static_cast<std::uint16_t>(1U << s);
        } else if (values[s] == reference) {
          winners = static_cast<std::uint16_t>(winners | (1U << s));
        }
      }
    }
    const std::uint64_t share =
        checked_div<std::uint64_t>(pots_[pot], static_cast<std::uint64_t>(std::popcount(winners)));
    for (std::uint16_t rest = winners; rest != 0; rest = static_cast<std::uint16_t>(rest & (rest - 1)))
      won[static_cast<std::size_t>(std::countr_zero(rest))] += share;
  }
  for (std::size_t s = 0; s < n_; ++s) seats_[s].credits += won[s];
}

std::array<CardC, 2> CompactPoker::sorted_hole(std::size_t index) const noexcept {
  const std::array<CardC, 2>& hole = seats_[index].hole;
  if (hole[1].value < hole[0].value) return {hole[1], hole[0]};
  return hole;
}

std::array<CardC, 5> CompactPoker::sorted_table() const noexcept {
  // HandC's insertion: each card behind every card of a value not above its own.
  std::array<CardC, 5> sorted{};
  for (std::size_t i = 0; i < table_size_; ++i) {
    std::size_t place = i;
    while (place > 0 && sorted[place - 1].value > table_[i].value) {
      sorted[place] = sorted[place - 1];
      --place;
    }
    sorted[place] = table_[i];
  }
  return sorted;
}

std::vector<CardC> CompactPoker::deck() const {
  std::vector<CardC> cards;
  for (unsigned position = 0; position < 52; ++position) {
    if ((deck_ >> position) & 1U)
      cards.push_back(CardC{static_cast<std::uint8_t>(LOWEST_VALUE + position / 4),
                            static_cast<std::uint8_t>(position % 4)});
  }
  return cards;
}

}  // namespace tavlix::poker
