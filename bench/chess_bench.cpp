// Legal move generation per position: the literal filter (replay every
// candidate, regenerate the opponent's attacked set) against the fast one
// (look outward from the king's square), on the same positions from random
// play. Compare the two times per position side by side.
#include <benchmark/benchmark.h>

#include <vector>

#include "chess_oracle.hpp"
#include "chess_positions.hpp"

namespace {

using namespace tavlix::chess;

const std::vector<State>& positions() {
  static const std::vector<State> fixed = testing::random_play_positions(2024, 20, 100);
  return fixed;
}

void BM_LiteralGenerator(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(oracle::get_possible_moves(state, state.current_player));
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(positions().size()));
}
BENCHMARK(BM_LiteralGenerator)->Unit(benchmark::kMillisecond);

void BM_FastGenerator(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(get_possible_moves(state, state.current_player));
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(positions().size()));
}
BENCHMARK(BM_FastGenerator)->Unit(benchmark::kMillisecond);

// What a Python call of get_possible_moves runs: moves, castlings, texts.
void BM_FastMovesAndCastlings(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(get_all_possible_moves(state, state.current_player, false));
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(positions().size()));
}
BENCHMARK(BM_FastMovesAndCastlings)->Unit(benchmark::kMillisecond);

}  // namespace
