#include "rl/poker.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tavlix::rl {
namespace {

using poker::Action;

std::uint64_t checked_players(std::uint64_t n_players) {
  if (n_players < 2 || n_players > PokerEnv::kMaxPlayers)
    throw Misuse("n_players must be 2 to " + std::to_string(PokerEnv::kMaxPlayers) + ", not " +
                 std::to_string(n_players));
  return n_players;
}

// The actions a seat holding `credits` can pay: all but those of a fixed
// amount above it.
std::uint16_t affordable(std::uint64_t credits) {
  // clang-format off
  static constexpr std::array<std::uint64_t, poker::ACTION_COUNT> kAmounts{
  //  sb  bb  fold check bet call  r25 r50  r100 r500 r1000 all-in
      5,  10, 0,   0,    10, 0,    25, 50,  100, 500, 1000, 0};
  // clang-format on
  // The amounts other than 0 are 5, 10, 25, 50, 100, 500 and 1000: for each
  // count of them that the credits reach (the lowest ones), the actions
  // then affordable.
  static constexpr auto kReached = [] {
    constexpr std::array<std::uint64_t, 7> kLevels{5, 10, 25, 50, 100, 500, 1000};
    std::array<std::uint16_t, 8> sets{};
    for (std::size_t reached = 0; reached <= kLevels.size(); ++reached) {
      for (std::size_t action = 0; action < poker::ACTION_COUNT; ++action) {
        const bool paid = kAmounts[action] == 0 ||
                          (reached > 0 && kAmounts[action] <= kLevels[reached - 1]);
        if (paid) sets[reached] = static_cast<std::uint16_t>(sets[reached] | 1U << action);
      }
    }
    return sets;
  }();
  const std::size_t reached = (credits >= 5) + (credits >= 10) + (credits >= 25) + (credits >= 50) +
                              (credits >= 100) + (credits >= 500) + (credits >= 1000);
  return kReached[reached];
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
  for (std::size_t i = 0; i < 52; i += 4)
    std::memcpy(out + i, kNibbles[(bits >> i) & 0xfU].data(), sizeof(float) * 4);
}

// The bit of a card index + 1 (0, none, gives no bit).
std::uint64_t slot_bit(std::uint8_t slot) { return slot == 0 ? 0 : std::uint64_t{1} << (slot - 1); }


// A card as an index 0..51 plus one, 0 for a blank card.
std::uint8_t card_slot(const poker::CardC& card) {
  if (!poker::is_real(card)) return 0;
  return static_cast<std::uint8_t>(card.suit * 13 + card.value - 2 + 1);
}

std::string card_text(const poker::CardC& card) {
  if (!poker::is_real(card)) return "??";
  return std::string(1, "23456789TJQKA"[card.value - 2]) + "cdhs"[card.suit];
}

}  // namespace

PokerEnv::PokerEnv(std::uint64_t n_players, bool persistent_stacks)
    : n_(checked_players(n_players)),
      persistent_(persistent_stacks),
      table_(std::vector<std::uint64_t>(n_, poker::STARTING_CREDITS), false, &current_generator()) {
  begin();
}

PokerEnv PokerEnv::load_options(Reader& in) {
  const auto n = in.get_in<std::uint8_t>("n_players", 2, kMaxPlayers);
  return PokerEnv(n, in.get_bool("persistent_stacks"));
}

void PokerEnv::start() {
  // Every episode starts from full stacks; within one, stacks carry over.
  // The deal resets everything else a new table would hold, so the table
  // and its storage are kept from episode to episode.
  for (poker::Player& player : table_.players) player.credits = poker::STARTING_CREDITS;
  hand_ended_ = false;
  deal_hand();
}

void PokerEnv::deal_hand() {
  table_.deal(chance());
  read_hole_cards();
  for (std::size_t seat = 0; seat < n_; ++seat) hand_start_[seat] = table_.players[seat].credits;
  find_legal();
}

void PokerEnv::read_hole_cards() {
  for (std::size_t seat = 0; seat < n_; ++seat) {
    const poker::Player& player = table_.players[seat];
    hole_[seat] = {};
    for (std::size_t i = 0; i < 2 && i < player.hand.cards.size(); ++i)
      hole_[seat][i] = card_slot(player.hand.cards[i]);
    hole_bits_[seat] = slot_bit(hole_[seat][0]) | slot_bit(hole_[seat][1]);
  }
  // A new hand: everyone in it, nobody all in, no table cards.
  in_hand_ = static_cast<std::uint16_t>((1U << n_) - 1);
  all_in_ = 0;
  table_seen_ = {};
  table_seen_count_ = 0;
  table_bits_ = 0;
}

void PokerEnv::note_table() {
  // The table's cards change only when a betting round ends.
  const std::size_t count = std::min<std::size_t>(table_.table.cards.size(), 5);
  if (count == table_seen_count_) return;
  table_seen_ = {};
  table_bits_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    table_seen_[i] = card_slot(table_.table.cards[i]);
    table_bits_ |= slot_bit(table_seen_[i]);
  }
  table_seen_count_ = static_cast<std::uint8_t>(count);
}

void PokerEnv::find_legal() {
  // Some fixed amounts are offered whether or not the seat can pay them.
  const std::uint64_t credits = table_.players[table_.current_player].credits;
  legal_ = table_.legal_set() & affordable(credits);
}

std::size_t PokerEnv::list_legal(std::uint32_t* out) const {
  // The set bits, lowest first.
  std::size_t count = 0;
  for (std::uint32_t rest = legal_; rest != 0; rest &= rest - 1)
    out[count++] = static_cast<std::uint32_t>(std::countr_zero(rest));
  return count;
}

bool PokerEnv::table_can_go_on() const {
  std::uint64_t total = 0;
  std::uint64_t most = 0;
  for (const poker::Player& player : table_.players) {
    total += player.credits;
    most = std::max(most, player.credits);
  }
  if (most == total) return false;
  // The next hand's first two actions are the blinds of seats 1 and 2 (seat
  // 0 with two players), which the seats must be able to pay.
  const std::size_t big_blind_seat = n_ == 2 ? 0 : 2;
  return table_.players[1].credits >= 5 && table_.players[big_blind_seat].credits >= 10;
}

void PokerEnv::apply(std::uint64_t action) {
  hand_ended_ = false;
  const std::size_t actor = table_.current_player;
  // The acting seat's status as its action leaves it.
  const std::uint16_t in_hand = action == static_cast<std::uint64_t>(poker::Action::fold)
                                    ? static_cast<std::uint16_t>(in_hand_ & ~(1U << actor))
                                    : in_hand_;
  const std::uint16_t all_in = action == static_cast<std::uint64_t>(poker::Action::all_in)
                                   ? static_cast<std::uint16_t>(all_in_ | (1U << actor))
                                   : all_in_;
  // The table settles a finished hand and deals the next one in the same
  // step, and says so.
  // The episode has found the action among legal_, within the table's set.
  if (!table_.play_legal(static_cast<std::uint8_t>(action), chance())) {
    in_hand_ = in_hand;
    all_in_ = all_in;
    note_table();
    find_legal();
    return;
  }
  hand_ended_ = true;
  // The finished hand shows its last decision taken: the cards of that
  // decision, a seat that ended it by folding out of it, one that went all
  // in all in.
  for (std::size_t seat = 0; seat < n_; ++seat) {
    Seat& kept = last_[seat];
    kept.hole = hole_[seat];
    kept.in_hand = ((in_hand >> seat) & 1U) != 0;
    kept.all_in = ((all_in >> seat) & 1U) != 0;
  }
  last_table_ = table_seen_;
  read_hole_cards();  // of the hand the table has dealt next
  std::int64_t paid = 0;
  for (std::size_t seat = 0; seat < n_; ++seat) {
    // The seats' stacks as the table paid them, against the hand's start.
    const std::uint64_t now = table_.players[seat].credits + table_.players[seat].total_bet;
    const std::int64_t net = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(hand_start_[seat]);
    rewards_[seat] = static_cast<double>(net);
    paid += net;
  }
  info_[0].value = -paid;
  if (!persistent_ || !table_can_go_on()) {
    legal_ = 0;
    end_episode();
    return;
  }
  for (std::size_t seat = 0; seat < n_; ++seat) hand_start_[seat] = table_.players[seat].credits;
  find_legal();
}

void PokerEnv::observe(std::size_t player, float* out) const {
  // Every float written once: the card planes straight from bit sets.
  const bool finished = over();
  const poker::Player& me = table_.players[player];
  std::uint64_t hole = 0;
  std::uint64_t table = 0;
  if (finished) {
    // Cards and statuses as the finished hand's last decision left them.
    for (std::uint8_t slot : last_[player].hole) hole |= slot_bit(slot);
    for (std::uint8_t slot : last_table_) table |= slot_bit(slot);
  } else {
    hole = hole_bits_[player];
    table = table_bits_;
  }
  spread_cards(hole, out);
  spread_cards(table, out + 52);
  // The stage, none (4) once over or at a showdown.
  const std::size_t stage = finished ? 4 : static_cast<std::size_t>(table_.stage);
  for (std::size_t i = 0; i < 4; ++i) out[104 + i] = i == stage ? 1.0f : 0.0f;
  if (finished) {
    out[108] = out[109] = out[111] = out[112] = 0.0f;
  } else {
    // Every chip put in this hand is in a pot or still a bet, and only the
    // end of the hand pays chips out (an unmatched excess given back is
    // taken from the seat's bet and its total alike): the pots and bets add
    // up to the seats' totals, read from the seats the rows read anyway.
    std::uint64_t pot = 0;
    for (std::size_t seat = 0; seat < n_; ++seat) pot += table_.players[seat].total_bet;
    out[108] = static_cast<float>(pot);
    out[109] = static_cast<float>(table_.max_bet - std::min(table_.max_bet, me.bet));
    out[111] = table_.current_player == player ? 1.0f : 0.0f;
    out[112] = static_cast<float>(table_.max_bet);
  }
  out[110] = static_cast<float>(player);
  for (std::size_t k = 0, seat = player; k < n_; ++k, seat = seat + 1 == n_ ? 0 : seat + 1) {
    const poker::Player& p = table_.players[seat];
    float* row = out + 113 + 5 * k;
    row[0] = finished ? 0.0f : static_cast<float>(p.bet);
    row[1] = finished ? 0.0f : static_cast<float>(p.total_bet);
    row[2] = static_cast<float>(p.credits);
    const bool in_hand = finished ? last_[seat].in_hand : p.in_hand;
    const bool all_in = finished ? last_[seat].all_in : p.in_all_in;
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
    std::uint64_t pot = std::accumulate(table_.pots.begin(), table_.pots.end(), std::uint64_t{0});
    for (const poker::Player& p : table_.players) pot += p.bet;
    text = std::string(kStages[static_cast<std::size_t>(table_.stage)]) + ", pot " + std::to_string(pot) +
           ", table";
    for (const poker::CardC& card : table_.table.cards) text += " " + card_text(card);
    text += "\n";
  }
  for (std::size_t seat = 0; seat < n_; ++seat) {
    const poker::Player& p = table_.players[seat];
    text += "seat " + std::to_string(seat) + " [";
    if (over()) {
      // The table has already dealt the next hand: show the finished one's.
      for (std::size_t i = 0; i < 2; ++i) {
        const std::uint8_t slot = last_[seat].hole[i];
        const poker::CardC card{static_cast<std::uint8_t>(slot ? (slot - 1) % 13 + 2 : 0),
                                static_cast<std::uint8_t>(slot ? (slot - 1) / 13 : 4)};
        if (i > 0) text += ' ';
        text += card_text(card);
      }
    } else {
      for (std::size_t i = 0; i < p.hand.cards.size(); ++i) {
        if (i > 0) text += ' ';
        text += card_text(p.hand.cards[i]);
      }
    }
    text += "] stack " + std::to_string(p.credits) + " bet " + std::to_string(p.bet);
    const bool in_hand = over() ? last_[seat].in_hand : p.in_hand;
    const bool all_in = over() ? last_[seat].all_in : p.in_all_in;
    if (!in_hand) text += " folded";
    if (all_in) text += " all in";
    if (!over() && table_.current_player == seat) text += " <- to act";
    text += "\n";
  }
  return text;
}

}  // namespace tavlix::rl
