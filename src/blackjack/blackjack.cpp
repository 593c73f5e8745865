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

std::vector<Card> fresh_deck() {
  std::vector<Card> deck;
  deck.reserve(52);
  for (int round = 0; round < 4; ++round) {
    for (Card rank = 2; rank <= ACE; ++rank) deck.push_back(rank);
  }
  return deck;
}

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

Observation TwentyOne::reset() {
  deck_ = fresh_deck();
  hands_.assign(participants_, Hand{});
  values_.assign(participants_, 0);
  bets_.assign(participants_, 0);
  stood_.assign(participants_, false);
  busted_.assign(participants_, false);
  current_ = 1;
  return Observation{};
}

LegalActions TwentyOne::legal_actions() const {
  LegalActions legal{};
  if (at(bets_, current_) == 0) {
    for (std::size_t bet = FIRST_BET; bet < ACTION_COUNT; ++bet) legal[bet] = true;
  } else if (at(hands_, current_).size() == 2) {
    // Stood or not, a two-card hand keeps these; stepping it then changes
    // nothing.
    legal[STAND] = legal[HIT] = legal[DOUBLE] = true;
  } else if (!at(stood_, current_) && !at(busted_, current_)) {
    legal[STAND] = legal[HIT] = true;
  }
  return legal;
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

void TwentyOne::hit(Hand& hand, RandomSource& random) {
  // Cards already in hands stay in play: the renewed deck is a full one.
  if (deck_.empty()) deck_ = fresh_deck();
  const std::uint64_t position = random.below(deck_.size());
  const Card card = at(deck_, position);
  deck_.erase(deck_.begin() + static_cast<std::ptrdiff_t>(position));
  hand.push_back(card);
}

void TwentyOne::deal(std::size_t participant, RandomSource& random) {
  Hand& hand = at(hands_, participant);
  hit(hand, random);
  at(values_, participant) = hand_value(hand);
}

std::vector<std::int64_t> TwentyOne::settlement() const {
  std::vector<std::int64_t> rewards(participants_);
  const std::uint8_t dealer = at(values_, 0);
  for (std::size_t i = 0; i < participants_; ++i) rewards[i] = settle(values_[i], dealer, bets_[i]);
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
  if (action >= ACTION_COUNT || !legal_actions()[action]) fail("invalid action");
  const std::size_t seat = current_;

  if (bets_[seat] == 0) {
    bets_[seat] = BET_SIZES[action - FIRST_BET];
    if (seat == 1) {
      deal(0, random);
      deal(0, random);
    }
    step(HIT, false, random);
    step(HIT, true, random);
    return {std::vector<std::int64_t>(participants_, 0), observation(), all_done()};
  }

  if (!stood_[seat] && !busted_[seat]) {
    switch (action) {
      case STAND:
        stood_[seat] = true;
        break;
      case HIT:
        deal(seat, random);
        break;
      case DOUBLE:
        bets_[seat] *= 2;
        step(HIT, false, random);
        break;
    }
    busted_[seat] = is_bust(values_[seat]);
  }

  const bool done = all_done();
  std::vector<std::int64_t> rewards;
  if (done) {
    while (values_[0] <= 16) deal(0, random);
    rewards = settlement();
  } else {
    rewards.assign(participants_, 0);
  }
  StepResult result{std::move(rewards), observation(), done};
  if (advance) advance_turn(done);
  return result;
}

}  // namespace tavlix::blackjack
