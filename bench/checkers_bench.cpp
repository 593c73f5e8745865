// The checkers core alone, side by side with its earlier implementation
// (tests/cpp/checkers_reference/, polymorphic tiles and nested capture
// trees): recomputing the moves of the player to move, with the full lists
// or with the first moves alone, on the starting position and on positions
// met in random play, random steps through the action interface, copying an
// engine, and the memory an engine holds.
// Both play the same games: their lists are identical, so one seed gives
// the same moves to each.
//
//   build/release/bench/checkers_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one line)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "checkers/checkers.hpp"
#include "checkers_reference/checkers.hpp"

// Heap bytes allocated while `counting` (the memory benchmark only, so the
// timings pay nothing for it), as the allocator hands them out: each block's
// usable size plus the allocator's 8-byte header. The benchmarks run on one
// thread.
namespace {
bool counting = false;
std::int64_t live_heap_bytes = 0;

void* counted_new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) live_heap_bytes += static_cast<std::int64_t>(malloc_usable_size(block) + 8);
  return block;
}

void counted_delete(void* block) noexcept {
  if (block == nullptr) return;
  if (counting) live_heap_bytes -= static_cast<std::int64_t>(malloc_usable_size(block) + 8);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void operator delete(void* block) noexcept {
  counted_delete(block);
}
void operator delete[](void* block) noexcept {
  counted_delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  counted_delete(block);
}

namespace {

namespace now = tavlix::checkers;
namespace ref = tavlix::checkers_reference;

struct Now {
  using Checkers = now::Checkers;
  using Game = now::Game;
  using BoardPosition = now::BoardPosition;
};
struct Ref {
  using Checkers = ref::Checkers;
  using Game = ref::Game;
  using BoardPosition = ref::BoardPosition;
};

// One random move of the player to move: any capture tree and any of its
// first jumps, or any simple move. False when the game is over.
template <class Impl>
bool random_move(typename Impl::Game& game, std::mt19937_64& rng) {
  if (!game.jump_moves().empty()) {
    const auto tree = game.jump_moves()[rng() % game.jump_moves().size()];
    const auto first = tree.next_jumps[rng() % tree.next_jumps.size()];
    const std::array<typename Impl::BoardPosition, 2> path{tree.position, first.position};
    game.apply_jump_move(path);
    return true;
  }
  if (game.simple_moves().empty()) return false;
  game.apply_simple_move(game.simple_moves()[rng() % game.simple_moves().size()]);
  return true;
}

// Positions after 10 to 60 random moves of many games, some with kings and
// pending captures; the same set on every run and for both.
template <class Impl>
std::vector<std::unique_ptr<typename Impl::Game>> mid_game_positions(std::size_t count) {
  std::mt19937_64 rng(20260501);
  std::vector<std::unique_ptr<typename Impl::Game>> positions;
  while (positions.size() < count) {
    auto game = std::make_unique<typename Impl::Game>();
    const std::size_t moves = 10 + rng() % 51;
    bool going = true;
    for (std::size_t i = 0; i < moves && going; ++i) going = random_move<Impl>(*game, rng);
    if (going && !game->is_over()) positions.push_back(std::move(game));
  }
  return positions;
}

template <class Impl>
void BM_FindAvailableMovesStart(benchmark::State& state) {
  typename Impl::Game game;
  for (auto _ : state) {
    game.find_available_moves();
    benchmark::DoNotOptimize(game.simple_moves().size());
  }
}
BENCHMARK(BM_FindAvailableMovesStart<Ref>)->Name("FindAvailableMovesStart/reference");
BENCHMARK(BM_FindAvailableMovesStart<Now>)->Name("FindAvailableMovesStart/now");

template <class Impl>
void BM_FindAvailableMovesMidGame(benchmark::State& state) {
  // The move lists are recomputed in place, giving the same lists each time.
  auto games = mid_game_positions<Impl>(256);
  std::size_t captures = 0;
  for (const auto& game : games) captures += game->jump_moves().empty() ? 0 : 1;
  for (auto _ : state) {
    for (auto& game : games) {
      game->find_available_moves();
      benchmark::DoNotOptimize(game->jump_moves().size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(games.size()));
  state.counters["with_capture"] =
      static_cast<double>(captures) / static_cast<double>(games.size());
}
BENCHMARK(BM_FindAvailableMovesMidGame<Ref>)->Name("FindAvailableMovesMidGame/reference");
BENCHMARK(BM_FindAvailableMovesMidGame<Now>)->Name("FindAvailableMovesMidGame/now");

// What a step needs of the same positions: the moves recomputed and the
// verdict read, the full lists left unbuilt (the earlier engine has only
// its full lists).
void BM_FirstMovesMidGame(benchmark::State& state) {
  auto games = mid_game_positions<Now>(256);
  for (auto _ : state) {
    for (auto& game : games) {
      game->find_available_moves();
      benchmark::DoNotOptimize(game->is_over());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(games.size()));
}
BENCHMARK(BM_FirstMovesMidGame)->Name("FirstMovesMidGame/now");

// What an environment does per step: list the actions, step one, build the
// observation; a new game when one ends.
template <class Impl>
void BM_RandomGameSteps(benchmark::State& state) {
  std::mt19937_64 rng(7);
  typename Impl::Checkers env;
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
BENCHMARK(BM_RandomGameSteps<Ref>)->Name("RandomGameSteps/reference");
BENCHMARK(BM_RandomGameSteps<Now>)->Name("RandomGameSteps/now");

// A clone of an engine in mid-game, as a search or a vectorised driver
// takes one (the earlier engine cannot be copied).
void BM_CopyEngine(benchmark::State& state) {
  std::mt19937_64 rng(3);
  now::Checkers env;
  for (int i = 0; i < 20; ++i) {
    const auto actions = env.legal_actions();
    env.step(actions[rng() % actions.size()]);
  }
  for (auto _ : state) {
    now::Checkers copy = env;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyEngine)->Name("CopyEngine/now");

// Memory of one engine: its own size plus the heap it holds, averaged over
// engines left at every point of random games (start, mid-game, end).
template <class Impl>
void BM_MemoryPerEngine(benchmark::State& state) {
  constexpr std::size_t count = 2000;
  double bytes = 0;
  for (auto _ : state) {
    std::mt19937_64 rng(11);
    std::vector<std::unique_ptr<typename Impl::Checkers>> engines;
    engines.reserve(count);
    live_heap_bytes = 0;
    counting = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto env = std::make_unique<typename Impl::Checkers>();
      const std::size_t moves = rng() % 80;
      for (std::size_t m = 0; m < moves; ++m) {
        const auto actions = env->legal_actions();
        if (actions.empty()) break;
        env->step(actions[rng() % actions.size()]);
      }
      engines.push_back(std::move(env));
    }
    // Each engine's block holds sizeof(Checkers) with its header.
    bytes = static_cast<double>(live_heap_bytes) / count;
    engines.clear();
    counting = false;
  }
  state.counters["bytes_per_engine"] = bytes;
  state.counters["sizeof"] = static_cast<double>(sizeof(typename Impl::Checkers));
}
BENCHMARK(BM_MemoryPerEngine<Ref>)->Name("MemoryPerEngine/reference")->Iterations(1);
BENCHMARK(BM_MemoryPerEngine<Now>)->Name("MemoryPerEngine/now")->Iterations(1);

}  // namespace
