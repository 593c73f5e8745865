#include "blackjack/compact.hpp"

#include <bit>
#include <string>

namespace tavlix::blackjack {
namespace {

// For each byte and k below its bits set, the position of its k-th bit.
constexpr auto kSelectInByte = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned k = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit)
      if ((byte >> bit) & 1U) table[byte][k++] = bit;
  }
  return table;
}();

}  // namespace

unsigned select_bit(std::uint64_t bits, unsigned k) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::uint64_t counts = bits - ((bits >> 1) & 0x5555555555555555ULL);
  counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
  counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fULL;  // set bits per byte
  const std::uint64_t sums = counts * kOnes;  // byte i: set bits in bytes 0 .. i
  // A lane's top bit survives exactly when its sum is at most k (sums and
  // k are below 128, so no lane borrows from the next); the sums grow, so
  // those lanes are the lowest ones, and the bit is in the first other.
  const std::uint64_t at_most_k = ((k * kOnes) | kTops) - sums;
  const auto byte = static_cast<unsigned>(std::countr_zero(~at_most_k & kTops)) / 8;
  const auto before = static_cast<unsigned>(((sums << 8) >> (8 * byte)) & 0xffU);
  const auto within = static_cast<std::uint8_t>(bits >> (8 * byte));
  return 8 * byte + kSelectInByte[within][k - before];
}

std::vector<Card> CompactTable::deck() const {
  std::vector<Card> cards;
  for (std::size_t position = 0; position < 52; ++position)
    if ((deck_ >> position) & 1U) cards.push_back(kFreshDeck[position]);
  return cards;
}

CompactTable::CompactTable(std::uint64_t players) {
  if (players > MAX_PLAYERS) {
    fail("too many players: at most " + std::to_string(MAX_PLAYERS) + ", got " +
         std::to_string(players));
  }
  participants_ = static_cast<std::uint8_t>(players + 1);
  if (participants_ > kInline) more_.resize(participants_);
  reset();
}

void CompactTable::reset() noexcept {
  deck_ = kFullDeck;
  left_ = 52;
  Seat* all = seats();
  std::fill(all, all + participants_, Seat{});
  current_ = 1;
}

bool CompactTable::all_done() const noexcept {
  const Seat* all = seats();
  for (std::size_t player = 1; player < participants_; ++player) {
    if (!all[player].finished()) return false;
  }
  return true;
}

void CompactTable::advance_turn(bool finished_now) noexcept {
  const Seat* all = seats();
  const auto next = [this](std::uint8_t seat) -> std::uint8_t {
    return seat + 1 < participants_ ? static_cast<std::uint8_t>(seat + 1) : 1;
  };
  current_ = next(current_);
  if (finished_now) return;
  // Some player is unfinished, so one lap at most reaches them.
  for (std::size_t moves = 1; moves < participants_ && all[current_].finished(); ++moves) {
    current_ = next(current_);
  }
}

void CompactTable::too_many_cards() { fail("a hand holds more cards than the rules allow"); }

}  // namespace tavlix::blackjack
