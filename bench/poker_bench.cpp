// The best five of seven cards, side by side in one run: the subset search
// (21 calls of HandC::get_value) against the one-pass mask evaluation, and
// the engine's full combination pick built on it. Compare items_per_second.
// Then random hands on one table, decisions per second through `step` and
// through `play`, which builds no result.
//
//   build/<dir>/bench/poker_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "poker/deck_c/deck_c.hpp"
#include "poker/hand_c/mask_value.hpp"
#include "poker/player/player.hpp"
#include "poker/poker.hpp"

namespace tavlix::poker {
namespace {

// Seven-card sources in the order the search builds them, the same for
// every benchmark.
const std::vector<HandC>& deals() {
  static const std::vector<HandC> all = [] {
    std::mt19937_64 generator(42);
    std::vector<CardC> deck = DeckC::new_deck().cards;
    std::vector<HandC> sources;
    for (int deal = 0; deal < 1 << 14; ++deal) {
      std::shuffle(deck.begin(), deck.end(), generator);
      HandC hole, table;
      hole.set_card(deck[0]);
      hole.set_card(deck[1]);
      for (int i = 2; i < 7; ++i) table.set_card(deck[i]);
      sources.push_back(combination_source(hole, table));
    }
    return sources;
  }();
  return all;
}

void subset_search(benchmark::State& state) {
  const std::vector<HandC>& sources = deals();
  std::size_t next = 0;
  for (auto _ : state) {
    const HandC& source = sources[next++ & (sources.size() - 1)];
    benchmark::DoNotOptimize(exhaustive_winner_combination(source).get_value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(subset_search);

void mask_evaluation(benchmark::State& state) {
  const std::vector<HandC>& sources = deals();
  std::size_t next = 0;
  for (auto _ : state) {
    const HandC& source = sources[next++ & (sources.size() - 1)];
    benchmark::DoNotOptimize(mask_value(source.cards));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mask_evaluation);

// What a showdown runs per player: the mask value, the pick of the
// combination and its evaluation.
void winner_combination(benchmark::State& state) {
  const std::vector<HandC>& sources = deals();
  std::vector<HandC> tables, holes;
  for (const HandC& source : sources) {
    HandC hole, table;
    hole.set_card(source.cards[0]);
    hole.set_card(source.cards[1]);
    for (std::size_t i = 2; i < 7; ++i) table.set_card(source.cards[i]);
    holes.push_back(hole);
    tables.push_back(table);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t index = next++ & (sources.size() - 1);
    Player player(0, 0);
    player.hand = holes[index];
    player.set_winner_combination(tables[index]);
    benchmark::DoNotOptimize(player.hand.get_value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(winner_combination);

// Uniform legal actions at a table of `seats` seats with infinite credits,
// so that it plays hand after hand.
template <bool WithResult>
void random_hands(benchmark::State& state) {
  const auto seats = static_cast<std::size_t>(state.range(0));
  Poker table(std::vector<std::uint64_t>(seats, STARTING_CREDITS), true);
  table.reset();
  std::mt19937_64 choices(7);
  for (auto _ : state) {
    const std::uint16_t legal = table.legal_set();
    std::uint8_t offered[ACTION_COUNT];
    std::size_t count = 0;
    for (std::uint8_t action = 0; action < ACTION_COUNT; ++action) {
      if ((legal >> action) & 1U) offered[count++] = action;
    }
    const std::uint8_t action = offered[choices() % count];
    if constexpr (WithResult) {
      benchmark::DoNotOptimize(table.step(action));
    } else {
      benchmark::DoNotOptimize(table.play(action));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(random_hands<true>)->Name("random_hands_step")->Arg(2)->Arg(6);
BENCHMARK(random_hands<false>)->Name("random_hands_play")->Arg(2)->Arg(6);

}  // namespace
}  // namespace tavlix::poker
