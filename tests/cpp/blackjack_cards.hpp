// Random sources for blackjack tests: one that deals an exact sequence of
// ranks, and a seeded one for reproducible random play.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "blackjack/blackjack.hpp"

namespace tavlix::blackjack::testing {

// Deals `ranks` in order: each draw answers with the position of the next
// wanted rank in the table's deck. Throws std::logic_error when the script
// runs out or the deck lacks the rank, so an unexpected draw shows.
class ScriptedCards final : public RandomSource {
 public:
  ScriptedCards(const TwentyOne& table, std::vector<Card> ranks)
      : table_(table), ranks_(std::move(ranks)) {}

  std::uint64_t below(std::uint64_t n,
                      std::source_location = std::source_location::current()) override {
    const auto& deck = table_.deck();
    if (n != deck.size()) throw std::logic_error("draw bound is not the deck length");
    if (next_ >= ranks_.size()) throw std::logic_error("more cards drawn than scripted");
    const Card wanted = ranks_[next_++];
    const auto found = std::find(deck.begin(), deck.end(), wanted);
    if (found == deck.end()) {
      throw std::logic_error("rank " + std::to_string(wanted) + " is not in the deck");
    }
    return static_cast<std::uint64_t>(found - deck.begin());
  }

  std::size_t drawn() const { return next_; }
  bool used_up() const { return next_ == ranks_.size(); }

 private:
  const TwentyOne& table_;
  std::vector<Card> ranks_;
  std::size_t next_ = 0;
};

// Answers a fixed list of positions, whatever the deck holds.
class ScriptedPositions final : public RandomSource {
 public:
  explicit ScriptedPositions(std::vector<std::uint64_t> positions)
      : positions_(std::move(positions)) {}

  std::uint64_t below(std::uint64_t,
                      std::source_location = std::source_location::current()) override {
    if (next_ >= positions_.size()) throw std::logic_error("more draws than scripted");
    return positions_[next_++];
  }

 private:
  std::vector<std::uint64_t> positions_;
  std::size_t next_ = 0;
};

class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t below(std::uint64_t n,
                      std::source_location = std::source_location::current()) override {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace tavlix::blackjack::testing
