// An independent reference for the poker tests: the standard ranking of
// five-card hands, written from the rules of the game rather than from the
// engine's step list, and a plain search over every subset of seven cards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "poker/hand_c/card_c.hpp"

namespace tavlix::poker::oracle {

// The same list layout as the engine's hand values: category, then the
// tie-breaking values. Groups of equal values are ordered by size, then
// value, which is how players read a hand ("kings full of fours").
inline std::vector<std::uint8_t> rank_five(const std::vector<CardC>& five) {
  for (CardC c : five) {
    if (c.value == 0) return {0};
  }
  std::map<int, int> count;
  for (CardC c : five) ++count[c.value];
  std::vector<std::pair<int, int>> groups;  // (size, value)
  for (auto [value, n] : count) groups.push_back({n, value});
  std::sort(groups.rbegin(), groups.rend());

  bool flush = true;
  for (CardC c : five) flush = flush && c.suit == five[0].suit;
  int top = 0;
  if (groups.size() == 5) {
    if (groups[0].second - groups[4].second == 4) top = groups[0].second;
    if (groups[0].second == 14 && groups[1].second == 5) top = 5;  // A-2-3-4-5
  }

  auto with_groups = [&](std::uint8_t category) {
    std::vector<std::uint8_t> v{category};
    for (auto [n, value] : groups) v.push_back(static_cast<std::uint8_t>(value));
    return v;
  };
  if (top != 0 && flush) {
    if (top == 14) return {10, 14};
    return {9, static_cast<std::uint8_t>(top)};
  }
  if (groups[0].first == 4) return with_groups(8);
  if (groups[0].first == 3 && groups[1].first == 2) return with_groups(7);
  if (flush) return with_groups(6);
  if (top != 0) return {5, static_cast<std::uint8_t>(top)};
  if (groups[0].first == 3) return with_groups(4);
  if (groups[0].first == 2 && groups[1].first == 2) return with_groups(3);
  if (groups[0].first == 2) return with_groups(2);
  return with_groups(1);
}

// The highest rank over all five-card subsets, by bit masks of the kept
// cards, in no particular order.
inline std::vector<std::uint8_t> best_of(const std::vector<CardC>& cards) {
  std::vector<std::uint8_t> best{0};
  const unsigned n = static_cast<unsigned>(cards.size());
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != 5) continue;
    std::vector<CardC> five;
    for (unsigned i = 0; i < n; ++i) {
      if (mask & (1u << i)) five.push_back(cards[i]);
    }
    best = std::max(best, rank_five(five));
  }
  return best;
}

}  // namespace tavlix::poker::oracle
