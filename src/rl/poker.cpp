#include "rl/poker.hpp"

#include <algorithm>
#include <cstring>

namespace tavlix::rl {
namespace {

using poker::Action;
using poker::CardC;

std::uint64_t checked_players(std::uint64_t n_players) {
  if (n_players < 2 || n_players > PokerEnv::kMaxPlayers)
    throw Misuse("n_players must be 2 to " + std::to_string(PokerEnv::kMaxPlayers) + ", not " +
                 std::to_string(n_players));
  return n_players;
}

// The actions a seat holding `credits` can pay: every action but those of
// a fixed amount above it.
std::uint16_t affordable(std::uint64_t credits) {
  // clang-format off
  constexpr std::array<std::uint64_t, poker::ACTION_COUNT> kAmounts{
  //  sb  bb  fold check bet call  r25 r50  r100 r500 r1000 all-in
      5,  10, 0,   0,    10, 0,    25, 50,  100, 500, 1000, 0};
  // clang-format on
  std::uint16_t bits = 0;
  for (std::size_t action = 0; action < poker::ACTION_COUNT; ++action)
    bits = static_cast<std::uint16_t>(bits | (credits >= kAmounts[action] ? 1U << action : 0U));
  return bits;
}

// A card's place in the observation's 52: suit * 13 + value - 2.
std::uint64_t card_bit(CardC card) {
  return std::uint64_t{1} << (card.suit * 13 + card.value - 2);
}

// The 52 cards of a bit set as 52 floats of 0 or 1, four at a time.
void spread_cards(std::uint64_t bits, float* out) {
  static constexpr auto kNibbles = [] {
    std::array<std::array<float, 4>, 16> table{};
    for (std::size_t nibble = 0; nibble < 16; ++nibble) {
      for (std::size_t i = 0; i < 4; ++i) table[nibble][i] = (nibble >> i) & 1U ? 1.0f : 0.0f;
    }
    return table;
  }();
  for (std::size_t i = 0; i < 52; i += 4) std::memcpy(out + i, kNibbles[(bits >> i) & 0xfU].data(), sizeof(float) * 4);
}

std::string card_text(const CardC& card) {
  if (!poker::is_real(card)) return "??";
  return std::string(1, "23456789TJQKA"[card.value - 2]) + "cdhs"[card.suit];
}

}  // namespace

PokerEnv::PokerEnv(std::uint64_t n_players, bool persistent_stacks)
    : table_(checked_players(n_players), poker::STARTING_CREDITS),
      n_(static_cast<std::uint8_t>(n_players)),
      persistent_(persistent_stacks) {
  begin();
}

PokerEnv PokerEnv::load_options(Reader& in) {
  const auto n = in.get_in<std::uint8_t>("n_players", 2, kMaxPlayers);
  return PokerEnv(n, in.get_bool("persistent_stacks"));
}

void PokerEnv::start() {
  // Every episode starts from full stacks; within one, stacks carry over.
  // The deal resets everything else a new table would hold, so the table
  // is kept from episode to episode.
  for (std::size_t seat = 0; seat < n_; ++seat) table_.seat(seat).credits = poker::STARTING_CREDITS;
  hand_ended_ = false;
  deal_hand();
}

void PokerEnv::deal_hand() {
  table_.reset(chance());
  for (std::size_t seat = 0; seat < n_; ++seat) hand_start_[seat] = table_.seat(seat).credits;
  find_legal();
}

void PokerEnv::find_legal() {
  // Some fixed amounts are offered whether or not the seat can pay them.
  legal_ = table_.legal_set() & affordable(table_.seat(table_.current_player()).credits);
}

std::size_t PokerEnv::list_legal(std::uint32_t* out) const {
  std::size_t count = 0;
  for (std::uint16_t rest = legal_; rest != 0; rest = static_cast<std::uint16_t>(rest & (rest - 1)))
    out[count++] = static_cast<std::uint32_t>(std::countr_zero(rest));
  return count;
}

bool PokerEnv::table_can_go_on() const {
  std::uint64_t total = 0;
  std::uint64_t most = 0;
  for (std::size_t seat = 0; seat < n_; ++seat) {
    total += table_.seat(seat).credits;
    most = std::max(most, table_.seat(seat).credits);
  }
  if (most == total) return false;
  // The next hand's first two actions are the blinds of seats 1 and 2 (seat
  // 0 with two players), which the seats must be able to pay.
  const std::size_t big_blind_seat = n_ == 2 ? 0 : 2;
  return table_.seat(1).credits >= 5 && table_.seat(big_blind_seat).credits >= 10;
}

void PokerEnv::apply(std::uint64_t action) {
  hand_ended_ = false;
  if (!table_.play(static_cast<std::uint8_t>(action), chance())) {
    find_legal();
    return;
  }
  hand_ended_ = true;
  // The finished hand as its last decision left it, kept for the
  // observation before the next hand is dealt.
  last_in_hand_ = last_all_in_ = 0;
  for (std::size_t seat = 0; seat < n_; ++seat) {
    const poker::CompactPoker::Seat& s = table_.seat(seat);
    last_hole_[seat] = table_.sorted_hole(seat);
    last_in_hand_ = static_cast<std::uint16_t>(last_in_hand_ | (s.in_hand ? 1U << seat : 0U));
    last_all_in_ = static_cast<std::uint16_t>(last_all_in_ | (s.all_in ? 1U << seat : 0U));
  }
  last_table_ = table_.table();
  last_table_size_ = static_cast<std::uint8_t>(table_.table_before_action());
  // The next hand, dealt as the engine deals it at the end of a showdown.
  table_.reset(chance());
  std::int64_t paid = 0;
  for (std::size_t seat = 0; seat < n_; ++seat) {
    // The seats' stacks as the table paid them, against the hand's start.
    const std::int64_t net = static_cast<std::int64_t>(table_.seat(seat).credits) -
                             static_cast<std::int64_t>(hand_start_[seat]);
    rewards_[seat] = static_cast<double>(net);
    paid += net;
  }
  info_[0].value = -paid;
  if (!persistent_ || !table_can_go_on()) {
    legal_ = 0;
    end_episode();
    return;
  }
  for (std::size_t seat = 0; seat < n_; ++seat) hand_start_[seat] = table_.seat(seat).credits;
  find_legal();
}

void PokerEnv::observe(std::size_t player, float* out) const {
  // Every float written once: the card planes straight from bit sets.
  const bool finished = over();
  std::uint64_t hole = 0;
  std::uint64_t table = 0;
  if (finished) {
    for (CardC card : last_hole_[player]) hole |= card_bit(card);
    for (std::size_t i = 0; i < last_table_size_; ++i) table |= card_bit(last_table_[i]);
  } else {
    for (CardC card : table_.seat(player).hole) hole |= card_bit(card);
    for (std::size_t i = 0; i < table_.table_size(); ++i) table |= card_bit(table_.table()[i]);
  }
  spread_cards(hole, out);
  spread_cards(table, out + 52);
  const auto stage = static_cast<std::size_t>(table_.stage());
  const std::size_t shown_stage = finished ? 4 : stage;  // 4: none (a showdown)
  for (std::size_t i = 0; i < 4; ++i) out[104 + i] = i == shown_stage ? 1.0f : 0.0f;
  if (finished) {
    out[108] = out[109] = 0.0f;
  } else {
    const std::uint64_t max_bet = table_.max_bet();
    out[108] = static_cast<float>(table_.pot());
    out[109] = static_cast<float>(max_bet - std::min(max_bet, table_.seat(player).bet));
  }
  out[110] = static_cast<float>(player);
  out[111] = !finished && table_.current_player() == player ? 1.0f : 0.0f;
  out[112] = finished ? 0.0f : static_cast<float>(table_.max_bet());
  for (std::size_t k = 0, seat = player; k < n_; ++k, seat = seat + 1 == n_ ? 0 : seat + 1) {
    const poker::CompactPoker::Seat& p = table_.seat(seat);
    float* row = out + 113 + 5 * k;
    row[0] = finished ? 0.0f : static_cast<float>(p.bet);
    row[1] = finished ? 0.0f : static_cast<float>(p.total_bet);
    row[2] = static_cast<float>(p.credits);
    const bool in_hand = finished ? ((last_in_hand_ >> seat) & 1U) != 0 : p.in_hand;
    const bool all_in = finished ? ((last_all_in_ >> seat) & 1U) != 0 : p.all_in;
    row[3] = in_hand ? 1.0f : 0.0f;
    row[4] = all_in ? 1.0f : 0.0f;
  }
}

std::string PokerEnv::draw() const {
  static constexpr const char* kStages[] = {"preflop", "flop", "turn", "river", "showdown"};
  std::string text;
  if (over()) {
    text = "hand over\n";
  } else {
    text = std::string(kStages[static_cast<std::size_t>(table_.stage())]) + ", pot " +
           std::to_string(table_.pot()) + ", table";
    const std::array<CardC, 5> cards = table_.sorted_table();
    for (std::size_t i = 0; i < table_.table_size(); ++i) text += " " + card_text(cards[i]);
    text += "\n";
  }
  for (std::size_t seat = 0; seat < n_; ++seat) {
    const poker::CompactPoker::Seat& p = table_.seat(seat);
    // Once over, the table has already dealt the next hand: show the
    // finished one's.
    const std::array<CardC, 2> hole = over() ? last_hole_[seat] : table_.sorted_hole(seat);
    text += "seat " + std::to_string(seat) + " [" + card_text(hole[0]) + ' ' + card_text(hole[1]);
    text += "] stack " + std::to_string(p.credits) + " bet " + std::to_string(p.bet);
    const bool in_hand = over() ? ((last_in_hand_ >> seat) & 1U) != 0 : p.in_hand;
    const bool all_in = over() ? ((last_all_in_ >> seat) & 1U) != 0 : p.all_in;
    if (!in_hand) text += " folded";
    if (all_in) text += " all in";
    if (!over() && table_.current_player() == seat) text += " <- to act";
    text += "\n";
  }
  return text;
}

}  // namespace tavlix::rl
