// The environment adapters alone, without Python: random play to the end
// of each game, every step writing the mask and the observation of the
// player to act, as a batch driver would. Items are decisions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "rl/cpu.hpp"
#include "rl/games.hpp"
#include "rl/pool.hpp"
#include "rl/vector.hpp"

namespace {

using namespace tavlix::rl;

// One iteration is one whole game, so time per iteration grows with game length, while the items
// count the decisions in it. The buffers are sized once from the adapter's layout and action space
// and reused for each step, which keeps their allocation out of the timing.
template <class Make>
void BM_RandomPlay(benchmark::State& state, Make make) {
  auto env = make();
  // The seed is given once, before timing; the resets inside the loop pass no seed.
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
      // Only the first `count` entries of `legal` belong to this step; anything after them is left
      // over from earlier ones, so the pick has to stay below `count`.
      const std::size_t count = env.legal_actions(legal.data());
      env.step(legal[pick.below(count)]);
      ++steps;
    }
    // Nothing reads the observation, so this keeps the compiler from treating its writes as dead.
    benchmark::DoNotOptimize(observation.data());
  }
  state.SetItemsProcessed(steps);
}

// Plain functions, so that one benchmark template can take each adapter together with its
// constructor arguments through a function pointer.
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
  // The inner call fills `legal` before the outer index reads it. Up to 20 random moves put the
  // game past its start; a shorter one, such as tic-tac-toe with at most nine moves, stops the
  // loop early and is cloned as it ended.
  for (int i = 0; i < 20 && !env.terminated(); ++i) env.step(legal[pick.below(env.legal_actions(legal.data()))]);
  for (auto _ : state) benchmark::DoNotOptimize(env.clone());
}
BENCHMARK_TEMPLATE(BM_Clone, TictactoeEnv);
BENCHMARK_TEMPLATE(BM_Clone, CheckersEnv);
BENCHMARK_TEMPLATE(BM_Clone, ChessEnv);
BENCHMARK_TEMPLATE(BM_Clone, PokerEnv);

// `count` zeroed items starting on a cache line.
template <class T>
class LineAligned {
 public:
  explicit LineAligned(std::size_t count)
      : items_(static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{64}))) {
    std::memset(items_.get(), 0, count * sizeof(T));
  }
  T* data() const noexcept { return items_.get(); }

 private:
  struct Free {
    void operator()(T* items) const noexcept { ::operator delete[](items, std::align_val_t{64}); }
  };
  std::unique_ptr<T[], Free> items_;
};

// A batch's result blocks, each on a cache line of its own and rewritten
// only where it changed, as the Python face's are.
struct ResultBlocks {
  ResultBlocks(const VectorDriver& driver, std::size_t envs)
      : observations(envs * driver.layout().size()),
        rewards(envs * driver.num_players()),
        terminated(envs),
        truncated(envs),
        autoreset(envs),
        mask(envs * driver.action_space()),
        current_player(envs) {}
  BatchBlocks blocks() const {
    return {observations.data(), rewards.data(), terminated.data(), truncated.data(),
            current_player.data(), mask.data(), autoreset.data(), {}, nullptr, true};
  }

  LineAligned<float> observations;
  LineAligned<double> rewards;
  LineAligned<std::uint8_t> terminated, truncated, autoreset, mask;
  LineAligned<std::int32_t> current_player;
};

// Random play through the batch driver, as tavlix_rl.VectorEnv runs it:
// sample_actions, then step, then the caller reads `autoreset`.
template <class Game>
class RandomBatch {
 public:
  // `envs` environments seeded from `seed` on, stepped by `threads`
  // threads.
  RandomBatch(const Game& prototype, std::size_t envs, std::size_t threads, std::uint64_t seed = 1)
      : driver_(prototype, envs),
        pool_(threads),
        results_(driver_, envs),
        out_(results_.blocks()),
        sampled_{LineVector<std::int64_t>(envs), LineVector<std::int64_t>(envs)} {
    driver_.reset(seed, pool_, out_);
  }

  // One step of every environment; the decisions it made (the steps on
  // which an environment resets instead are not counted).
  std::int64_t pass() {
    // Two arrays of sampled actions taken in turn, as the Python face
    // does: each step draws the next sample into the other one.
    if (driver_.draws_ahead() == sampled_[1 - now_].data()) now_ = 1 - now_;
    driver_.sample(sampled_[now_], pool_);
    out_.draws = sampled_[1 - now_].data();
    driver_.step_sampled(sampled_[now_], pool_, out_);
    std::int64_t steps = 0;
    for (std::size_t i = 0; i < driver_.size(); ++i) steps += results_.autoreset.data()[i] == 0;
    return steps;
  }

 private:
  VectorOf<Game> driver_;
  WorkerPool pool_;
  ResultBlocks results_;
  BatchBlocks out_;
  std::array<LineVector<std::int64_t>, 2> sampled_;
  std::size_t now_ = 0;
};

// The batch driver on `threads` threads (1 unless given): the driver's own
// scaling, without the Python face's per-batch work. Items are decisions.
template <class Game>
void play_batches(benchmark::State& state, const Game& prototype, std::size_t envs, std::size_t threads) {
  RandomBatch<Game> batch(prototype, envs, threads);
  std::int64_t steps = 0;
  for (auto _ : state) steps += batch.pass();
  state.SetItemsProcessed(steps);
}

// What the machine allows a batch on its own: the environments of a batch
// (the second argument: 4,096 as in BM_VectorPlay, or 32,768 as in
// BM_VectorPlayLarge) split into one one-thread batch per thread, each
// built, stepped and read by its thread alone and run without waiting for
// the others, so that no thread touches another's memory. Beside the
// batch benchmarks at the same thread count, this tells the machine's
// share of a batch's scaling from the share of running one batch
// together: its result blocks, contiguous across the threads' runs, the
// caller's reading every thread's results, and the pool's passes. Items
// are decisions; the time is the wall clock of the passes of every thread
// (about 8 M environment steps in all), so a thread that the machine
// delays holds the others' time up, with nobody to take its work.
// `own_rate` adds up each thread's rate over its own time: what the cores
// gave, whatever the delays.
template <class Make>
void BM_IndependentBatches(benchmark::State& state, Make make) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const auto envs_in_all = static_cast<std::size_t>(state.range(1));
  const std::size_t passes = std::max<std::size_t>(1, (std::size_t{8} << 20) / envs_in_all);
  std::int64_t steps = 0;
  double own_rate = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> built{0};
    std::atomic<bool> go{false};
    // Kept apart: the threads' counts would share a line.
    struct alignas(64) Count {
      std::int64_t decisions = 0;
      double seconds = 0;
    };
    std::vector<Count> counts(threads);
    std::vector<std::thread> team;
    for (std::size_t t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        const std::size_t first = t * envs_in_all / threads, envs = (t + 1) * envs_in_all / threads - first;
        RandomBatch batch(make(), envs, 1, 1 + first);
        built.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        std::int64_t mine = 0;
        for (std::size_t pass = 0; pass < passes; ++pass) mine += batch.pass();
        counts[t] = {mine, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
      });
    while (built.load() != threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& member : team) member.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (const Count& count : counts) {
      steps += count.decisions;
      own_rate += static_cast<double>(count.decisions) / count.seconds;
    }
  }
  state.SetItemsProcessed(steps);
  state.counters["own_rate"] = own_rate / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_IndependentBatches, tictactoe, &tictactoe)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ArgsProduct({{1, 2, 4, 8, 15}, {4096, 32768}});
BENCHMARK_CAPTURE(BM_IndependentBatches, blackjack, &blackjack)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ArgsProduct({{1, 8, 15}, {4096, 32768}});

template <class Make>
void BM_VectorPlay(benchmark::State& state, Make make) {
  play_batches(state, make(), 4096, static_cast<std::size_t>(state.range(0)));
}

// The same batch stepped with the caller's own actions, as a policy
// would give them (here each environment's lowest legal action, read from
// the mask the last step wrote), never sampling: what the driver's random
// play machinery costs a caller who does not use it. Items are decisions.
template <class Make>
void BM_VectorPolicyPlay(benchmark::State& state, Make make) {
  constexpr std::size_t kEnvs = 4096;
  VectorOf<decltype(make())> driver(make(), kEnvs);
  WorkerPool pool(static_cast<std::size_t>(state.range(0)));
  const ResultBlocks results(driver, kEnvs);
  const BatchBlocks out = results.blocks();
  std::vector<std::int64_t> actions(kEnvs);
  const std::size_t width = driver.action_space();
  driver.reset(1, pool, out);
  std::int64_t steps = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEnvs; ++i) {
      const std::uint8_t* row = results.mask.data() + i * width;
      const void* first = std::memchr(row, 1, width);
      actions[i] = first == nullptr ? 0 : static_cast<const std::uint8_t*>(first) - row;
    }
    driver.step(actions, pool, out);
    for (std::size_t i = 0; i < kEnvs; ++i) steps += results.autoreset.data()[i] == 0;
  }
  state.SetItemsProcessed(steps);
}

// Thread counts past one are timed by the wall clock, as a caller waits.
#define TAVLIX_VECTOR_BENCH(name, make)                                              \
  BENCHMARK_CAPTURE(BM_VectorPlay, name, make)                                         \
      ->Unit(benchmark::kMicrosecond)                                                  \
      ->UseRealTime()                                                                  \
      ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15);                                       \
  BENCHMARK_CAPTURE(BM_VectorPolicyPlay, name, make)                                   \
      ->Unit(benchmark::kMicrosecond)                                                  \
      ->UseRealTime()                                                                  \
      ->Arg(1)->Arg(4)->Arg(15)
TAVLIX_VECTOR_BENCH(tictactoe, &tictactoe);
TAVLIX_VECTOR_BENCH(blackjack, &blackjack);
TAVLIX_VECTOR_BENCH(checkers, &checkers);
TAVLIX_VECTOR_BENCH(chess, &chess);
TAVLIX_VECTOR_BENCH(poker_2_seats, &poker2);

// The light games on a large batch, where each thread's share is long
// against a pass's synchronisation (threads, envs): beside
// BM_IndependentBatches on as many environments.
template <class Make>
void BM_VectorPlayLarge(benchmark::State& state, Make make) {
  play_batches(state, make(), static_cast<std::size_t>(state.range(1)), static_cast<std::size_t>(state.range(0)));
}
BENCHMARK_CAPTURE(BM_VectorPlayLarge, tictactoe, &tictactoe)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ArgsProduct({{1, 2, 4, 8, 15}, {32768}});
BENCHMARK_CAPTURE(BM_VectorPlayLarge, blackjack, &blackjack)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ArgsProduct({{1, 8, 15}, {32768}});
#undef TAVLIX_VECTOR_BENCH

}  // namespace

// One pass of the pool over 4,096 items of almost no work each: what a
// batch pays for dispatch, wake-up, stealing and the wait for the last
// chunk. The argument is the thread count.
namespace {
void BM_PoolPass(benchmark::State& state) {
  WorkerPool pool(static_cast<std::size_t>(state.range(0)));
  std::vector<std::int64_t> data(4096);
  for (auto _ : state) {
    pool.run(data.size(), batch_grain(data.size(), pool.threads()), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) data[i] += 1;
    });
  }
  benchmark::DoNotOptimize(data.data());
}
BENCHMARK(BM_PoolPass)->UseRealTime()->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15);
}  // namespace

// What memory alone allows a batch: `envs` result rows of a game's layout
// (observation floats, then the mask bytes), every step writing `lines`
// of its row's 64-byte lines at pseudo-random places in it, with no game
// work at all; one thread, items are steps. The third argument streams
// the stores (1: around the caches, writing a line without reading it).
// For chess a row is 8,704 bytes (136 lines) and a random step of the
// batch driver writes about 35 of them (only what changed): at 4,096 envs
// the rows (36 MB) outgrow the L3, so this bounds what a one-thread chess
// batch of that size could reach, however fast the game.
namespace {
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void stream_line(std::uint8_t* line, std::uint8_t value) {
  const __m256i bytes = _mm256_set1_epi8(static_cast<char>(value));
  _mm256_stream_si256(reinterpret_cast<__m256i*>(line), bytes);
  _mm256_stream_si256(reinterpret_cast<__m256i*>(line + 32), bytes);
}
#endif

void BM_RowLines(benchmark::State& state) {
  const ChessEnv prototype;
  const std::size_t row = prototype.layout().size() * sizeof(float) + prototype.action_space();
  const std::size_t row_lines = row / 64;
  const auto envs = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<std::size_t>(state.range(1));
  const bool streamed = state.range(2) != 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (streamed && !has_avx2()) return state.SkipWithError("no AVX2 here");
#else
  if (streamed) return state.SkipWithError("no streaming stores here");
#endif
  std::vector<std::uint8_t, LineAllocator<std::uint8_t>> rows(envs * row_lines * 64);
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < envs; ++i) {
      std::uint8_t* base = rows.data() + i * row_lines * 64;
      for (std::size_t k = 0; k < lines; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::uint8_t* line = base + (seed >> 33) % row_lines * 64;
#if defined(__x86_64__) && defined(__GNUC__)
        if (streamed) {
          stream_line(line, static_cast<std::uint8_t>(k));
          continue;
        }
#endif
        std::memset(line, static_cast<int>(k), 64);
      }
    }
    store_fence();
    steps += static_cast<std::int64_t>(envs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_RowLines)->ArgsProduct({{256, 4096}, {35, 136}, {0, 1}});

// The chess batch driver on one thread over fewer environments: where the
// rows fit the caches, and where they do not.
void BM_VectorPlayChessEnvs(benchmark::State& state) {
  play_batches(state, chess(), static_cast<std::size_t>(state.range(0)), 1);
}
BENCHMARK(BM_VectorPlayChessEnvs)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

// One pass of the pool over 4,096 rows of 512 bytes, each row read and
// written by the thread its chunk goes to (the same thread in every pass,
// unless it was late and another took the chunk): the same work at every
// thread count. `work_us` is the time spent inside the chunks, summed over
// the threads, per pass; were the work to scale perfectly it would stay
// as it is on one thread. It is a property of the machine, not of any
// game: what the batch of a light game meets when its threads grow.
void BM_PoolRows(benchmark::State& state) {
  constexpr std::size_t kRows = 4096, kWords = 64;
  WorkerPool pool(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint64_t, LineAllocator<std::uint64_t>> data(kRows * kWords);
  std::uint64_t* const rows = data.data();
  // On a line of its own: the chunks count into it from every thread, and
  // nothing the timed work reads may share its line.
  struct alignas(64) Counter {
    std::atomic<std::int64_t> ns{0};
  };
  Counter work_ns;
  for (auto _ : state) {
    pool.run(kRows, batch_grain(kRows, pool.threads()), [rows, &work_ns](std::size_t begin, std::size_t end) {
      const auto start = std::chrono::steady_clock::now();
      std::uint64_t carry = begin;
      for (std::size_t i = begin; i < end; ++i) {
        std::uint64_t* row = rows + i * kWords;
        for (std::size_t k = 0; k < kWords; k += 4) {
          row[k] = row[k] * 3 + carry;
          carry ^= row[k + 1];
        }
      }
      benchmark::DoNotOptimize(carry);
      const auto spent = std::chrono::steady_clock::now() - start;
      work_ns.ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                           std::memory_order_relaxed);
    });
  }
  state.counters["work_us"] =
      static_cast<double>(work_ns.ns.load()) / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PoolRows)->UseRealTime()->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15);
}  // namespace
