#include "blackjack/blackjack.hpp"

#include <string>

#include "common/checked.hpp"
#include "common/fault.hpp"

namespace tavlix::blackjack {

std::uint8_t hand_value(const Hand& hand) {
  unsigned total = 0;
  for (const Card card : hand) {
    if (card == ACE) {
      total += total <= 10 ? 11 : 1;
    } else if (card >= JACK) {
      total += 10;
    } else {
      total += card;
    }
  }
  if (hand.size() == 2 && total == 21) return NATURAL;
  // A hand stops drawing once it is over 21, so the total stays far below
  // the byte's limit.
  return static_cast<std::uint8_t>(total);
}

std::int64_t settle(std::uint8_t value, std::uint8_t dealer, std::uint64_t bet) {
  const auto stake = static_cast<std::int64_t>(bet);
  if (value == NATURAL) return dealer == NATURAL ? 0 : 2 * stake;
  if (is_bust(value)) return is_bust(dealer) ? 0 : -stake;
  if (is_bust(dealer) || dealer < value) return stake;
  if (dealer == value) return 0;
  return -stake;  // the dealer is closer to 21, or holds a natural
}

std::vector<Card> fresh_deck() { return {FRESH_DECK.begin(), FRESH_DECK.end()}; }

void refill_deck(std::vector<Card>& deck) { deck.assign(FRESH_DECK.begin(), FRESH_DECK.end()); }

Planes array_to_vector(const Observation& bytes) {
  Planes planes{};
  std::size_t i = 0;
  for (auto& plane : planes) {
    for (auto& row : plane) {
      for (auto& cell : row) cell = bytes[i++];
    }
  }
  return planes;
}

TwentyOne::TwentyOne(std::uint64_t players) {
  if (players > MAX_PLAYERS) {
    fail("too many players: at most " + std::to_string(MAX_PLAYERS) + ", got " +
         std::to_string(players));
  }
  participants_ = static_cast<std::uint8_t>(players + 1);
  reset();
}

std::vector<Card> TwentyOne::deck() const {
  std::vector<Card> cards;
  cards.reserve(left_);
  for (std::size_t position = 0; position < 52; ++position)
    if ((deck_ >> position) & 1U) cards.push_back(FRESH_DECK[position]);
  return cards;
}

Observation TwentyOne::reset() {
  // Refilled in place: a new game allocates nothing once the table has
  // held every hand size before.
  deck_ = kFullDeck;
  left_ = 52;
  hands_.resize(participants_);
  for (Hand& hand : hands_) hand.clear();
  values_.assign(participants_, 0);
  bets_.assign(participants_, 0);
  stood_.assign(participants_, false);
  busted_.assign(participants_, false);
  current_ = 1;
  return Observation{};
}

LegalActions TwentyOne::legal_actions() const {
  const std::uint16_t set = legal_set();
  LegalActions legal{};
  for (std::size_t action = 0; action < ACTION_COUNT; ++action) legal[action] = (set >> action) & 1U;
  return legal;
}

std::uint16_t TwentyOne::legal_set() const {
  constexpr std::uint16_t kBets = 0x0ff0;  // FIRST_BET .. 11
  constexpr std::uint16_t kStandHitDouble = (1U << STAND) | (1U << HIT) | (1U << DOUBLE);
  constexpr std::uint16_t kStandHit = (1U << STAND) | (1U << HIT);
  // Faults on a dealer-only table; past it, `current_` indexes every
  // participant's entries, as they all have one per participant.
  const std::uint64_t bet = at(bets_, current_);
  if (bet == 0) return kBets;
  // Stood or not, a two-card hand keeps these; stepping it then changes
  // nothing.
  if (hands_[current_].size() == 2) return kStandHitDouble;
  if (!stood_[current_] && !busted_[current_]) return kStandHit;
  return 0;
}

bool TwentyOne::finished(std::size_t participant) const {
  return is_bust(at(values_, participant)) || at(stood_, participant) ||
         at(busted_, participant);
}

bool TwentyOne::all_done() const {
  if (participants_ < 2) return participants_ == 1;
  for (std::size_t player = 1; player < participants_; ++player) {
    if (!finished(player)) return false;
  }
  return true;
}

std::int64_t TwentyOne::reward(std::size_t participant) const {
  return settle(at(values_, participant), at(values_, 0), at(bets_, participant));
}

std::vector<std::int64_t> TwentyOne::settlement() const {
  std::vector<std::int64_t> rewards(participants_);
  for (std::size_t i = 0; i < participants_; ++i) rewards[i] = reward(i);
  return rewards;
}

Observation TwentyOne::observation() const {
  Observation bytes{};
  const std::uint8_t player_value = at(values_, 1);
  const Card dealer_card = at(at(hands_, 0), 0);
  for (std::size_t i = 0; i < 9; ++i) {
    bytes[i] = player_value;
    bytes[9 + i] = dealer_card;
  }
  return bytes;
}

void TwentyOne::advance_turn(bool finished_now) {
  const auto next = [this](std::uint8_t seat) -> std::uint8_t {
    return seat + 1 < participants_ ? static_cast<std::uint8_t>(seat + 1) : 1;
  };
  current_ = next(current_);
  if (finished_now) return;
  // Some player is unfinished, so one lap at most reaches them.
  for (std::size_t moves = 1; moves < participants_ && finished(current_); ++moves) {
    current_ = next(current_);
  }
}

StepResult TwentyOne::step(std::uint8_t action, bool advance, RandomSource& random) {
  const bool betting = action < ACTION_COUNT && current_ < bets_.size() && bets_[current_] == 0;
  const bool done = play(action, advance, random);
  // A bet's step reports no settlement.
  if (done && !betting) return {settlement(), observation(), true};
  return {std::vector<std::int64_t>(participants_, 0), observation(), done};
}

}  // namespace tavlix::blackjack
