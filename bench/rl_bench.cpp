// The environment adapters alone, without Python: random play to the end
// of each game, every step writing the mask and the observation of the
// player to act, as a batch driver would. Items are decisions.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "rl/games.hpp"

namespace {

using namespace tavlix::rl;

template <class Make>
void BM_RandomPlay(benchmark::State& state, Make make) {
  auto env = make();
  env.reset(1);
  Generator pick(1);
  std::vector<float> observation(env.layout().size());
  std::vector<std::uint8_t> mask(env.action_space());
  std::vector<std::uint32_t> legal(env.action_space());
  std::int64_t steps = 0;
  for (auto _ : state) {
    env.reset(std::nullopt);
    while (!env.terminated() && !env.truncated()) {
      env.write_mask(mask.data());
      env.write_observation(static_cast<std::size_t>(env.current_player()), observation.data());
      const std::size_t count = env.legal_actions(legal.data());
      env.step(legal[pick.below(count)]);
      ++steps;
    }
    benchmark::DoNotOptimize(observation.data());
  }
  state.SetItemsProcessed(steps);
}

TictactoeEnv tictactoe() { return TictactoeEnv(); }
BlackjackEnv blackjack() { return BlackjackEnv(1); }
CheckersEnv checkers() { return CheckersEnv(); }
ChessEnv chess() { return ChessEnv(); }
PokerEnv poker2() { return PokerEnv(2); }
PokerEnv poker6() { return PokerEnv(6); }

BENCHMARK_CAPTURE(BM_RandomPlay, tictactoe, &tictactoe);
BENCHMARK_CAPTURE(BM_RandomPlay, blackjack, &blackjack);
BENCHMARK_CAPTURE(BM_RandomPlay, checkers, &checkers);
BENCHMARK_CAPTURE(BM_RandomPlay, chess, &chess);
BENCHMARK_CAPTURE(BM_RandomPlay, poker_2_seats, &poker2);
BENCHMARK_CAPTURE(BM_RandomPlay, poker_6_seats, &poker6);

template <class Game>
void BM_Clone(benchmark::State& state) {
  Game env;
  env.reset(2);
  Generator pick(2);
  std::vector<std::uint32_t> legal(env.action_space());
  for (int i = 0; i < 20 && !env.terminated(); ++i) env.step(legal[pick.below(env.legal_actions(legal.data()))]);
  for (auto _ : state) benchmark::DoNotOptimize(env.clone());
}
BENCHMARK_TEMPLATE(BM_Clone, TictactoeEnv);
BENCHMARK_TEMPLATE(BM_Clone, CheckersEnv);
BENCHMARK_TEMPLATE(BM_Clone, ChessEnv);
BENCHMARK_TEMPLATE(BM_Clone, PokerEnv);

}  // namespace
