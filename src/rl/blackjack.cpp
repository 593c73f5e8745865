#include "rl/blackjack.hpp"

#include <algorithm>

namespace tavlix::rl {
namespace {

std::uint64_t checked_players(std::uint64_t n_players) {
  if (n_players < 1 || n_players > blackjack::MAX_PLAYERS)
    throw Misuse("n_players must be 1 to " + std::to_string(blackjack::MAX_PLAYERS) + ", not " +
                 std::to_string(n_players));
  return n_players;
}

}  // namespace

BlackjackEnv::BlackjackEnv(std::uint64_t n_players) : table_(checked_players(n_players)) {
  begin();
}

std::size_t BlackjackEnv::list_legal(std::uint32_t* out) const {
  std::size_t count = 0;
  for (std::uint16_t rest = legal_; rest != 0; rest = static_cast<std::uint16_t>(rest & (rest - 1)))
    out[count++] = static_cast<std::uint32_t>(std::countr_zero(rest));
  return count;
}

void BlackjackEnv::apply(std::uint64_t action) {
  // The table draws from the chance generator itself, its draws inlined.
  if (!table_.play(static_cast<std::uint8_t>(action), true, chance())) {
    legal_ = table_.legal_set();
    return;
  }
  legal_ = 0;
  end_episode();
  info_[0].value = table_.values()[0];
  for (std::size_t p = 0; p < rewards_.size(); ++p)
    rewards_[p] = static_cast<double>(table_.reward(p + 1));
}

void BlackjackEnv::observe(std::size_t player, float* out) const {
  // Every float written once, in order (a block fill first costs more than
  // the observation).
  const std::size_t seat = player + 1;
  const blackjack::Hand& hand = table_.hands()[seat];
  const std::uint8_t value = table_.values()[seat];
  out[0] = value == blackjack::NATURAL ? 21.0f : static_cast<float>(value);
  out[1] = value == blackjack::NATURAL ? 1.0f : 0.0f;
  out[2] = static_cast<float>(hand.size());
  for (std::size_t r = 0; r < 13; ++r) out[3 + r] = 0.0f;
  for (blackjack::Card card : hand) out[3 + card - 2] += 1.0f;
  const blackjack::Hand& dealer = table_.hands()[0];
  // The rank index of the dealer's visible card, or none (13).
  const std::size_t shown = dealer.empty() ? 13 : dealer.front() - 2U;
  for (std::size_t r = 0; r < 13; ++r) out[16 + r] = r == shown ? 1.0f : 0.0f;
  out[29] = static_cast<float>(table_.bets()[seat]);
  out[30] = table_.stood()[seat] ? 1.0f : 0.0f;
  out[31] = table_.busted()[seat] ? 1.0f : 0.0f;
  out[32] = !over() && table_.current() == seat ? 1.0f : 0.0f;
}

std::string BlackjackEnv::draw() const {
  auto cards = [](const blackjack::Hand& hand, std::size_t shown) {
    std::string text = "[";
    for (std::size_t i = 0; i < hand.size(); ++i) {
      if (i > 0) text += " ";
      if (i >= shown) {
        text += "?";
        continue;
      }
      const blackjack::Card card = hand[i];
      text += card <= 10 ? std::to_string(card) : std::string(1, "JQKA"[card - 11]);
    }
    return text + "]";
  };
  auto value = [](std::uint8_t v) {
    return v == blackjack::NATURAL ? std::string("natural") : std::to_string(v);
  };
  // The dealer's hole card stays hidden until the settlement.
  const auto& dealer = table_.hands()[0];
  std::string text = over() ? "dealer " + cards(dealer, dealer.size()) + " " + value(table_.values()[0])
                            : "dealer " + cards(dealer, 1);
  text += "\n";
  for (std::size_t seat = 1; seat < table_.participants(); ++seat) {
    text += "player " + std::to_string(seat - 1) + " " + cards(table_.hands()[seat], table_.hands()[seat].size()) + " " +
            value(table_.values()[seat]) + " stake " + std::to_string(table_.bets()[seat]);
    if (table_.stood()[seat]) text += " stood";
    if (table_.busted()[seat]) text += " busted";
    if (!over() && table_.current() == seat) text += " <- to act";
    text += "\n";
  }
  return text;
}

}  // namespace tavlix::rl
