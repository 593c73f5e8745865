// Random games on the blackjack core: bet, then random legal actions until
// the table is settled, then reset. Reports steps per second for 1, 3 and 7
// players, with the per-thread generator and with a seeded one, and for
// `play`, the step without a result that the environments use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "blackjack/blackjack.hpp"
#include "blackjack_cards.hpp"

namespace tavlix::blackjack {
namespace {

template <bool WithResult = true, class Random>
void random_games(benchmark::State& state, Random& random) {
  TwentyOne table(static_cast<std::uint64_t>(state.range(0)));
  std::int64_t steps = 0;
  std::uint8_t allowed[ACTION_COUNT];
  for (auto _ : state) {
    const LegalActions legal = table.legal_actions();
    std::size_t count = 0;
    for (std::size_t action = 0; action < ACTION_COUNT; ++action) {
      if (legal[action]) allowed[count++] = static_cast<std::uint8_t>(action);
    }
    const std::uint8_t action = allowed[random.below(count)];
    bool finished = false;
    if constexpr (WithResult) {
      StepResult result = table.step(action, true, random);
      benchmark::DoNotOptimize(result);
      finished = result.finished;
    } else {
      finished = table.play(action, true, random);
      benchmark::DoNotOptimize(finished);
    }
    if (finished) table.reset();
    ++steps;
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps),
                                                 benchmark::Counter::kIsRate);
}

void BM_RandomGamesThreadRandom(benchmark::State& state) {
  random_games(state, thread_random());
}

void BM_RandomGamesSeeded(benchmark::State& state) {
  testing::SeededRandom random(42);
  random_games(state, random);
}

void BM_RandomGamesSeededPlay(benchmark::State& state) {
  testing::SeededRandom random(42);
  random_games<false>(state, random);
}

BENCHMARK(BM_RandomGamesThreadRandom)->Arg(1)->Arg(3)->Arg(7);
BENCHMARK(BM_RandomGamesSeeded)->Arg(1)->Arg(3)->Arg(7);
BENCHMARK(BM_RandomGamesSeededPlay)->Arg(1)->Arg(3)->Arg(7);

}  // namespace
}  // namespace tavlix::blackjack
