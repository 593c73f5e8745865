// The tic-tac-toe core alone: a step (with and without its observation),
// and listing the legal actions.
#include <benchmark/benchmark.h>

#include "gato/gato.hpp"

namespace {

using tavlix::gato::Tictactoe;

void BM_Step(benchmark::State& state) {
  // A drawn game of nine steps per reset.
  constexpr std::uint64_t kGame[] = {0, 1, 2, 4, 3, 5, 7, 6, 8};
  Tictactoe game;
  for (auto _ : state) {
    game.reset();
    for (auto action : kGame) benchmark::DoNotOptimize(game.step(action));
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_Step);

void BM_Place(benchmark::State& state) {
  // The same game through the step that builds no observation.
  constexpr std::uint64_t kGame[] = {0, 1, 2, 4, 3, 5, 7, 6, 8};
  Tictactoe game;
  for (auto _ : state) {
    game.clear();
    for (auto action : kGame) benchmark::DoNotOptimize(game.place(action));
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_Place);

void BM_LegalActions(benchmark::State& state) {
  Tictactoe game;
  game.step(4);
  game.step(0);
  for (auto _ : state) benchmark::DoNotOptimize(game.legal_actions());
}
BENCHMARK(BM_LegalActions);

}  // namespace
