#include "rl/blackjack.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavlix::rl {
namespace {

std::uint64_t checked_players(std::uint64_t n_players) {
  if (n_players < 1 || n_players > blackjack::MAX_PLAYERS)
    throw Misuse("n_players must be 1 to " + std::to_string(blackjack::MAX_PLAYERS) + ", not " +
                 std::to_string(n_players));
  return n_players;
}

}  // namespace

// The count is checked inside the initialiser, so a bad one throws before table_ is built.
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
  info_[0].value = table_.seat(0).value;
  for (std::size_t p = 0; p < rewards_.size(); ++p)
    rewards_[p] = static_cast<double>(table_.reward(p + 1));
}

namespace {

// Row r: the one-hot floats of dealer's rank index r; row 13, before the
// dealer holds cards, all zeros.
constexpr auto kShownRank = [] {
  std::array<std::array<float, 13>, 14> rows{};
  for (std::size_t r = 0; r < 13; ++r) rows[r][r] = 1.0f;
  return rows;
}();

}  // namespace

void BlackjackEnv::observe(std::size_t player, float* out) const {
  // Every float written once, in order (a block fill first costs more than
  // the observation).
  const std::size_t seat = player + 1;
  const blackjack::Seat& place = table_.seat(seat);
  const std::uint8_t value = place.value;
  const bool natural = value == blackjack::NATURAL;
  out[0] = natural ? 21.0f : static_cast<float>(value);
  out[1] = static_cast<float>(natural);
  out[2] = static_cast<float>(place.count);
  for (std::size_t r = 0; r < 13; ++r) out[3 + r] = 0.0f;
  for (blackjack::Card card : place.hand()) out[3 + card - 2] += 1.0f;
  const blackjack::Seat& dealer = table_.seat(0);
  // The rank index of the dealer's visible card, or none (13).
  const std::size_t shown = dealer.count == 0 ? 13 : dealer.cards[0] - 2U;
  std::memcpy(out + 16, kShownRank[shown].data(), sizeof(kShownRank[shown]));
  // Stakes stay far below 2^63: the signed conversion is exact and cheaper.
  out[29] = static_cast<float>(static_cast<std::int64_t>(place.bet));
  out[30] = static_cast<float>(place.stood);
  out[31] = static_cast<float>(place.busted);
  out[32] = static_cast<float>(!over() && table_.current() == seat);
}

std::string BlackjackEnv::draw() const {
  auto cards = [](std::span<const blackjack::Card> hand, std::size_t shown) {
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
  const blackjack::Seat& dealer = table_.seat(0);
  std::string text = over() ? "dealer " + cards(dealer.hand(), dealer.count) + " " +
                                  value(dealer.value)
                            : "dealer " + cards(dealer.hand(), 1);
  text += "\n";
  for (std::size_t seat = 1; seat < table_.participants(); ++seat) {
    const blackjack::Seat& place = table_.seat(seat);
    text += "player " + std::to_string(seat - 1) + " " + cards(place.hand(), place.count) + " " +
            value(place.value) + " stake " + std::to_string(place.bet);
    if (place.stood) text += " stood";
    if (place.busted) text += " busted";
    if (!over() && table_.current() == seat) text += " <- to act";
    text += "\n";
  }
  return text;
}

}  // namespace tavlix::rl
