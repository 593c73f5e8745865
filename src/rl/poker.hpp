// Poker as an environment: the engine's hold'em table of `n_players` seats
// (2 to 10), each starting with 100000 chips, blinds of 5 and 10 posted by
// seats 1 and 2 (seat 0 with two players) as the first two actions, fixed
// bets and raises, side pots after an all-in, and the engine's showdown.
// Actions are the engine's twelve: 0 small blind, 1 big blind, 2 fold,
// 3 check, 4 bet 10, 5 call, 6..10 raise 25, 50, 100, 500, 1000, 11 all in.
// The mask holds what the engine offers and the seat can pay.
//
// An episode is one hand. With `persistent_stacks` the stacks carry over
// and the table plays hand after hand in one episode, until one seat holds
// every chip or a seat due to post a blind cannot pay it.
//
// Observation, shape (113 + 5 * n_players,), for the player asked about:
//   0..51     its hole cards, one-hot by suit * 13 + rank - 2
//   52..103   the table cards, the same way
//   104..107  the stage, one-hot: preflop, flop, turn, river
//   108       the pot: every chip put in this hand and not yet paid out
//   109       the amount it must add to call
//   110       its seat (0 .. n_players - 1; the dealer is seat 0)
//   111       1 if it is to act
//   112       the highest bet of the betting round
//   then per seat, starting with its own and going round the table:
//             bet this round, chips put in this hand, stack, 1 if still in
//             the hand, 1 if all in
// Once a hand is over, the cards shown are those of its last decision, the
// statuses those after it (a seat that ended the hand by folding shows as
// out of it, one that went all in as all in) and the stacks those after
// the settlement.
// Rewards: on the step that ends a hand, each seat's net chip result
// (winners and losers alike); they sum to zero except for the odd chips of
// a split pot, which the rules pay to nobody and the step's info reports as
// "unpaid_chips".
#pragma once

#include <array>
#include <bit>
#include <vector>

#include "poker/poker.hpp"
#include "rl/episode.hpp"
#include "rl/small_mask.hpp"

namespace tavlix::rl {

// Up to 10 seats, every seat's reward and return held in place.
// A hand usually takes a handful of actions: the first twenty are kept in
// place, a byte each.
class PokerEnv final : public Episode<PokerEnv, 10, ActionHistory<std::uint8_t, 20>> {
 public:
  static constexpr std::string_view kName = "poker";
  static constexpr std::uint64_t kMaxPlayers = 10;
  // The table draws only from the generator it is handed.
  static constexpr bool kCoreDrawsCurrent = false;

  // Misuse when `n_players` is not 2 to 10.
  explicit PokerEnv(std::uint64_t n_players = 2, bool persistent_stacks = false);

  std::span<const InfoEntry> info() const noexcept override {
    return hand_ended_ ? std::span<const InfoEntry>(info_, 1) : std::span<const InfoEntry>();
  }

 private:
  friend Episode<PokerEnv, 10, ActionHistory<std::uint8_t, 20>>;

  // What the observation shows of a seat, kept from before each action so
  // that a finished hand can still be shown (the acting seat's status then
  // updated by its action).
  struct Seat {
    std::array<std::uint8_t, 2> hole{};  // card indices + 1; 0 for none
    bool in_hand = false;
    bool all_in = false;
  };

  std::size_t players() const noexcept { return n_; }
  std::size_t actions() const noexcept { return poker::ACTION_COUNT; }
  Layout shape() const noexcept {
    return {1, {static_cast<std::uint32_t>(113 + 5 * n_), 1, 1}};
  }
  void start();
  bool legal(std::uint64_t action) const noexcept { return (legal_ >> action) & 1U; }
  std::size_t list_legal(std::uint32_t* out) const;
  // The legal actions' count, and the k-th of them ascending (k < count),
  // straight from the bit set: a random draw needs no list.
  std::size_t legal_count() const noexcept { return count_bits(legal_); }
  std::uint32_t nth_legal(std::size_t k) const noexcept {
    std::uint16_t rest = legal_;
    for (; k > 0; --k) rest = static_cast<std::uint16_t>(rest & (rest - 1));  // drops the lowest
    return static_cast<std::uint32_t>(std::countr_zero(rest));
  }
  void mask(std::uint8_t* out) const noexcept { write_small_mask(legal_, out, poker::ACTION_COUNT); }
  int player() const noexcept { return table_.current_player; }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const;
  std::string draw() const;
  void save_options(Writer& out) const {
    out.put<std::uint8_t>(static_cast<std::uint8_t>(n_));
    out.put<std::uint8_t>(persistent_ ? 1 : 0);
  }
  static PokerEnv load_options(Reader& in);

  void deal_hand();
  void find_legal();
  void read_hole_cards();
  // After an action: the table's cards as the next decision sees them.
  void note_table();
  bool table_can_go_on() const;

  std::size_t n_;
  bool persistent_;
  poker::Poker table_;
  std::array<std::uint64_t, kMaxPlayers> hand_start_{};  // each seat's stack when the hand began
  std::array<Seat, kMaxPlayers> last_{};   // each seat as the finished hand's last action left it
  // Each seat's hole cards (indices + 1), read once when the hand is dealt:
  // they stay the same until the next deal.
  std::array<std::array<std::uint8_t, 2>, kMaxPlayers> hole_{};
  // The same hole cards as bit sets of card indices, for the observation.
  std::array<std::uint64_t, kMaxPlayers> hole_bits_{};
  std::array<std::uint8_t, 5> last_table_{};  // the table of the finished hand's last decision
  // Kept up to date as the hand goes, so that an action costs no copy of
  // every seat: the table's cards as of the last decision (card indices +
  // 1) and their count, and each seat's status (bit s for seat s), which
  // only the acting seat's own fold or all-in changes.
  std::array<std::uint8_t, 5> table_seen_{};
  std::uint8_t table_seen_count_ = 0;
  std::uint64_t table_bits_ = 0;  // table_seen_ as a bit set of card indices
  std::uint16_t in_hand_ = 0;
  std::uint16_t all_in_ = 0;
  bool hand_ended_ = false;
  std::uint16_t legal_ = 0;  // bit a: action a is offered and affordable
  InfoEntry info_[1] = {{"unpaid_chips", 0}};
};

}  // namespace tavlix::rl
