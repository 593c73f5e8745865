// The checkers core alone: recomputing the moves of the player to move, on
// the starting position and on positions met in random play, and whole
// random games through the action interface.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "checkers/checkers.hpp"

namespace {

using tavlix::checkers::BoardPosition;
using tavlix::checkers::Checkers;
using tavlix::checkers::Game;

// One random move of the player to move: any capture tree and any of its
// first jumps, or any simple move. False when the game is over.
bool random_move(Game& game, std::mt19937_64& rng) {
  if (!game.jump_moves().empty()) {
    const auto& tree = game.jump_moves()[rng() % game.jump_moves().size()];
    const auto& first = tree.next_jumps[rng() % tree.next_jumps.size()];
    const std::array<BoardPosition, 2> path{tree.position, first.position};
    game.apply_jump_move(path);
    return true;
  }
  if (game.simple_moves().empty()) return false;
  game.apply_simple_move(game.simple_moves()[rng() % game.simple_moves().size()]);
  return true;
}

// Positions after 10 to 60 random moves of many games, some with kings and
// pending captures; the same set on every run.
std::vector<Game> mid_game_positions(std::size_t count) {
  std::mt19937_64 rng(20260501);
  std::vector<Game> positions;
  while (positions.size() < count) {
    Game game;
    const std::size_t moves = 10 + rng() % 51;
    bool going = true;
    for (std::size_t i = 0; i < moves && going; ++i) going = random_move(game, rng);
    if (going && !game.is_over()) positions.push_back(std::move(game));
  }
  return positions;
}

void BM_FindAvailableMovesStart(benchmark::State& state) {
  Game game;
  for (auto _ : state) {
    game.find_available_moves();
    benchmark::DoNotOptimize(game.simple_moves().data());
  }
}
BENCHMARK(BM_FindAvailableMovesStart);

void BM_FindAvailableMovesMidGame(benchmark::State& state) {
  // The move lists are recomputed in place, giving the same lists each time.
  std::vector<Game> games = mid_game_positions(256);
  std::size_t captures = 0;
  for (const Game& game : games) captures += game.jump_moves().empty() ? 0 : 1;
  for (auto _ : state) {
    for (Game& game : games) {
      game.find_available_moves();
      benchmark::DoNotOptimize(game.jump_moves().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(games.size()));
  state.counters["with_capture"] = static_cast<double>(captures) / static_cast<double>(games.size());
}
BENCHMARK(BM_FindAvailableMovesMidGame);

void BM_RandomGameSteps(benchmark::State& state) {
  std::mt19937_64 rng(7);
  Checkers env;
  std::int64_t steps = 0;
  for (auto _ : state) {
    const auto actions = env.legal_actions();
    if (actions.empty()) {
      env.reset();
      continue;
    }
    benchmark::DoNotOptimize(env.step(actions[rng() % actions.size()]));
    benchmark::DoNotOptimize(env.get_observation());
    ++steps;
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_RandomGameSteps);

}  // namespace
