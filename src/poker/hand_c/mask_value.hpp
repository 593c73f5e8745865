// The best hand value among all five-card subsets of five to seven cards,
// computed in one pass over rank bit masks instead of evaluating each subset.
#pragma once

#include <optional>
#include <span>

#include "poker/hand_c/hand_c.hpp"

namespace tavlix::poker {

// The highest `HandC::get_value` over every five-card subset of `cards`, or
// nothing when the cards are not five to seven distinct real cards (blank
// cards and duplicates are left to the subset search).
std::optional<HandValue> mask_value(std::span<const CardC> cards);

}  // namespace tavlix::poker
