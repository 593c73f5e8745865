// Many environments of one game stepped together: the batch driver behind
// tavlix_rl.VectorEnv, generic over the per-game adapters (one template,
// no per-game copy), without Python.
//
// Results go to caller-owned blocks, one contiguous block per result with
// the environment index first (structure of arrays), so that each block is
// one C-contiguous array for numpy. Every batch writes all of them for
// every environment it touches (the observation and mask rows, where the
// caller keeps the blocks and the game can tell, only where they changed:
// see BatchBlocks::rows_kept).
//
// Seeds: `reset(seed)` resets environment i with seed `seed + i` (mod
// 2^64), as Gymnasium's vector environments seed theirs; an environment's
// randomness therefore depends on (seed, i) alone, never on the number of
// threads or on how the batch was split.
//
// Autoreset, in Gymnasium's next-step manner: a step that ends an
// environment's episode reports its last observation with `terminated` or
// `truncated` set; on the next `step` that environment is reset instead
// (its action is ignored, whatever it is), it reports the first
// observation of the new episode with zero rewards, and its `autoreset`
// entry is 1 for that step.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/xoshiro.hpp"
#include "rl/adapter.hpp"
#include "rl/cpu.hpp"
#include "rl/pool.hpp"

namespace tavlix::rl {

// One key of the games' extra step information (InfoEntry), for every
// environment of a batch: Gymnasium's vector layout of an info key.
struct InfoColumn {
  const char* key;
  std::int64_t* values;   // n, 0 where the environment does not report it
  std::uint8_t* present;  // n, 1 where it does
};

// Where a batch writes, for `n` environments of `players` players,
// `actions` actions and observations of `features` floats each.
struct BatchBlocks {
  float* observations;        // n x features, as seen by the player to act
                              // (player 0 once the episode is over)
  double* rewards;            // n x players, from the last step
  std::uint8_t* terminated;   // n
  std::uint8_t* truncated;    // n
  std::int32_t* current_player;  // n, -1 once the episode is over
  std::uint8_t* mask;         // n x actions, all 0 once the episode is over
  std::uint8_t* autoreset;    // n, 1 where the last step reset instead
  // The last step's extra information, one column per key the caller
  // knows, filled in the same parallel pass as the rest so that nothing
  // per environment is left for the caller to gather. An environment that
  // reports a key with no column sets `*unknown_info` (when given); the
  // caller then adds the columns of new_info_keys() and calls write_info().
  std::span<const InfoColumn> info = {};
  std::atomic<bool>* unknown_info = nullptr;
  // Whether the observation and mask blocks hold, in every row the driver
  // wrote before, exactly what it wrote there (nothing else writes them).
  // The driver then rewrites only the parts of a row that changed, for the
  // games that can tell them (see Episode's Written); otherwise, and for
  // any row first written at its address, it writes rows whole.
  bool rows_kept = false;
  // n, or null: where a step of random play also writes the actions it
  // draws ahead for the next sample() (see draw_ahead). A sample() into
  // this same memory then hands them out without copying them, so the
  // caller's thread reads none of the batch's actions, which the threads
  // that drew them hold in their caches. The caller lets nothing else
  // write there until that sample().
  std::int64_t* draws = nullptr;
};

// An action refused in environment `index` (the lowest such index); no
// environment was changed.
class IllegalActionAt : public IllegalAction {
 public:
  IllegalActionAt(std::size_t index, const std::string& message)
      : IllegalAction(message), index_(index) {}
  std::size_t index() const noexcept { return index_; }

 private:
  std::size_t index_;
};

// Seed of environment i for the batch seed `seed`.
constexpr std::uint64_t env_seed(std::uint64_t seed, std::size_t index) noexcept {
  return seed + static_cast<std::uint64_t>(index);
}

// Throws std::bad_alloc when `count` environments of `bytes_each` bytes
// would not fit in this machine's memory (or the process's address-space
// limit): a batch too large to build is refused before anything is built,
// rather than ending in the kernel's out-of-memory killer.
void check_batch_memory(std::size_t count, std::size_t bytes_each);

// Chunk size of a batch of `count` items on `threads` threads: whole cache
// lines of the byte-sized results (kMinGrain environments at least, so that
// two threads never write one line of any result block whose start is
// line-aligned), several chunks per thread.
inline constexpr std::size_t kMinGrain = 64;
std::size_t batch_grain(std::size_t count, std::size_t threads) noexcept;

// The threads worth starting for `count` environments when `threads` are
// asked for: no more than there are chunks of the smallest size.
constexpr std::size_t useful_threads(std::size_t count, std::size_t threads) noexcept {
  const std::size_t chunks = count / kMinGrain + (count % kMinGrain != 0);
  return std::max<std::size_t>(1, std::min(threads, chunks));
}

// An allocator of memory that starts on a cache line. The driver's own
// arrays (the environments, the drawn and given actions) are split into
// chunks of whole cache lines, one thread's each; starting them on a line
// keeps two threads from ever writing one line at a chunk's edge.
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(count * sizeof(T), kLine));
  }
  void deallocate(T* items, std::size_t) noexcept { ::operator delete(items, kLine); }
  friend bool operator==(const LineAllocator&, const LineAllocator&) noexcept { return true; }
};

template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

// "env <index>: <the adapter's message>".
std::string refusal_at(std::size_t index, std::int64_t action, const Adapter& env);

class VectorDriver {
 public:
  virtual ~VectorDriver() = default;

  std::size_t size() const noexcept { return size_; }
  std::size_t num_players() const noexcept { return players_; }
  std::size_t action_space() const noexcept { return actions_; }
  Layout layout() const noexcept { return layout_; }
  virtual std::string_view name() const noexcept = 0;

  // Resets every environment (seeded as above, or continuing their
  // generators without a seed) and writes all results.
  virtual void reset(std::optional<std::uint64_t> seed, WorkerPool& pool,
                     const BatchBlocks& out) = 0;
  // One action per environment (`size()` of them); IllegalActionAt, with
  // nothing changed, when a running environment refuses its action.
  virtual void step(std::span<const std::int64_t> actions, WorkerPool& pool,
                    const BatchBlocks& out) = 0;
  // step() with the actions the last sample() wrote to `actions`, where the
  // caller guarantees that nothing has written them since: they are taken
  // as drawn, without a comparison. Where an environment has changed since
  // that sample() (see drawn_current_), exactly step(actions).
  virtual void step_sampled(std::span<const std::int64_t> actions, WorkerPool& pool,
                            const BatchBlocks& out) = 0;
  // Where the last step wrote the actions it drew ahead (its out.draws),
  // while the next sample() would hand them out; null otherwise.
  virtual const std::int64_t* draws_ahead() const noexcept = 0;
  // A uniformly drawn legal action for every running environment, from its
  // policy generator; 0 (no draw) for one whose episode is over.
  virtual void sample(std::span<std::int64_t> out, WorkerPool& pool) = 0;

  // Reseeds both generators of every environment, i from env_seed(seed, i),
  // without touching the games (for fresh randomness after a fork).
  virtual void reseed(std::uint64_t seed, WorkerPool& pool) = 0;

  // The keys that some environment reports now and `known` has no column
  // for, each once, in the order of the lowest environment reporting it.
  virtual std::vector<const char*> new_info_keys(std::span<const InfoColumn> known) const = 0;
  // Rewrites the info columns of every environment (after new ones came).
  virtual void write_info(WorkerPool& pool, const BatchBlocks& out) = 0;

  // A copy of environment `index` (< size()).
  virtual std::unique_ptr<Adapter> get(std::size_t index) const = 0;
  // Replaces environment `index` with a copy of `env`, which must be of the
  // same game with the same options (Misuse otherwise), and writes its
  // results (`autoreset` 0).
  virtual void put(std::size_t index, const Adapter& env, const BatchBlocks& out) = 0;

 protected:
  VectorDriver(std::size_t size, const Adapter& prototype)
      : size_(size),
        players_(prototype.num_players()),
        actions_(prototype.action_space()),
        layout_(prototype.layout()) {}

  std::size_t size_;
  std::size_t players_;
  std::size_t actions_;
  Layout layout_;
};

// Whether two info keys are the same (the games hand out static strings,
// so the pointers usually tell at once).
inline bool same_key(const char* a, const char* b) noexcept {
  return a == b || std::strcmp(a, b) == 0;
}

// The column of `key`, or null.
inline const InfoColumn* column_of(std::span<const InfoColumn> columns, const char* key) noexcept {
  for (const InfoColumn& column : columns)
    if (same_key(column.key, key)) return &column;
  return nullptr;
}

// The form by which two environments of one game are told to have the same
// options: a copy reset with seed 0, saved.
std::string options_key(const Adapter& env);

// What a game records of the rows it last wrote (see Episode's Written),
// nothing for a game that writes its rows whole.
template <class Game>
struct RowsRecord {
  struct None {};
  using type = None;
};
template <class Game>
  requires requires { typename Game::Written; }
struct RowsRecord<Game> {
  using type = typename Game::Written;
};

// Observation and mask rows of more bytes than this, in all, are streamed
// (see VectorOf): twice the last-level cache of a typical share of a
// machine, past which a batch's rows are no longer in the caches when it
// writes them again.
inline constexpr std::size_t kStreamRowsAbove = std::size_t{16} << 20;

template <class Game>
class VectorOf final : public VectorDriver {
 public:
  // `count` copies of `prototype` (at least 1); bad_alloc when they do not
  // fit. The copies are not reset: call reset() before stepping.
  //
  // Where the game writes only what changed, and the rows of all `count`
  // environments take more than `stream_above` bytes, a step writes them
  // with streaming stores: the rows are out of the caches by the time a
  // batch comes back to them, and a streaming store writes a line without
  // first reading it from memory, halving the traffic. Whole rows (after a
  // reset or a put) are written through the caches.
  VectorOf(const Game& prototype, std::size_t count, std::size_t stream_above = kStreamRowsAbove)
      : VectorDriver(count, prototype),
        stream_rows_(kWritesChanges && (prototype.layout().size() * sizeof(float) + prototype.action_space()) >
                                           stream_above / std::max<std::size_t>(count, 1)),
        key_(options_key(prototype)) {
    // The adapters' own vectors add a few small allocations each; the
    // last sample's actions, the next one drawn ahead and the step's copy
    // one int64 each, the generator kept before that draw one more.
    check_batch_memory(count, sizeof(Game) + result_bytes() + 3 * sizeof(std::int64_t) +
                                  sizeof(Generator) + 256);
    envs_.assign(count, prototype);
    if constexpr (kWritesChanges) written_.resize(count);
  }

  std::string_view name() const noexcept override { return Game::kName; }

  void reset(std::optional<std::uint64_t> seed, WorkerPool& pool,
             const BatchBlocks& out) override {
    drawn_current_ = false;
    const bool ahead = std::exchange(ahead_ready_, false);
    for_all(pool, [&](std::size_t i) {
      if (ahead) take_back(i);
      envs_[i].reset(seed ? std::optional(env_seed(*seed, i)) : std::nullopt);
      write(i, out, false, true);
    });
  }

  void step(std::span<const std::int64_t> actions, WorkerPool& pool,
            const BatchBlocks& out) override {
    if (actions.size() != size_) throw Misuse("one action per environment is needed");
    const bool drawn = sample_current();
    if (drawn && same_as_drawn(actions))
      step_as_drawn(pool, out);
    else
      step_given(actions, drawn, pool, out);
    drawn_current_ = false;
  }

  void step_sampled(std::span<const std::int64_t> actions, WorkerPool& pool,
                    const BatchBlocks& out) override {
    if (actions.size() != size_) throw Misuse("one action per environment is needed");
    if (!sample_current()) return step(actions, pool, out);
    step_as_drawn(pool, out);
    drawn_current_ = false;
  }

  const std::int64_t* draws_ahead() const noexcept override { return ahead_usable() ? ahead_out_ : nullptr; }

  void sample(std::span<std::int64_t> out, WorkerPool& pool) override {
    if (out.size() != size_) throw Misuse("one action per environment is needed");
    if (ahead_usable()) {
      // The last step drew these, each from its environment's generator
      // as it is now advanced: they only need handing out, and are
      // already in `out` when the step wrote them there too.
      drawn_.swap(ahead_);
      if (out.data() != ahead_out_) std::memcpy(out.data(), drawn_.data(), size_ * sizeof(std::int64_t));
      ahead_ready_ = false;
      drawn_current_ = true;
      return;
    }
    // Draws ahead made before a fork (where an unseeded generator now
    // draws fresh entropy) are taken back and drawn again.
    const bool ahead = std::exchange(ahead_ready_, false);
    drawn_.resize(size_);
    for_all(pool, [&](std::size_t i) {
      if (ahead) take_back(i);
      Game& env = envs_[i];
      const auto action = static_cast<std::int64_t>(env.draw_legal(env.policy_generator()));
      out[i] = action;
      drawn_[i] = action;
    });
    drawn_current_ = true;
  }

  void reseed(std::uint64_t seed, WorkerPool& pool) override {
    // Both generators are replaced whole: a draw made ahead is void.
    ahead_ready_ = false;
    for_all(pool, [&](std::size_t i) { envs_[i].reseed(env_seed(seed, i)); });
  }

  std::vector<const char*> new_info_keys(std::span<const InfoColumn> known) const override {
    std::vector<const char*> keys;
    for (const Game& env : envs_)
      for (const InfoEntry& entry : env.info())
        if (column_of(known, entry.key) == nullptr &&
            std::none_of(keys.begin(), keys.end(), [&](const char* key) { return same_key(key, entry.key); }))
          keys.push_back(entry.key);
    return keys;
  }

  void write_info(WorkerPool& pool, const BatchBlocks& out) override {
    for_all(pool, [&](std::size_t i) { write_info_of(i, out); });
  }

  std::unique_ptr<Adapter> get(std::size_t index) const override {
    auto copy = std::make_unique<Game>(envs_.at(index));
    if (ahead_ready_) copy->policy_generator() = before_[index];
    return copy;
  }

  void put(std::size_t index, const Adapter& env, const BatchBlocks& out) override {
    const auto* game = dynamic_cast<const Game*>(&env);
    if (index >= size_) throw Misuse("index out of range");
    if (game == nullptr)
      throw Misuse("expected a " + std::string(Game::kName) + " environment, not " +
                   std::string(env.name()));
    if (options_key(*game) != key_)
      throw Misuse("the environment's options differ from the vector environment's");
    envs_[index] = *game;
    drawn_current_ = false;
    // The other environments keep the draws made ahead for them; this one
    // gets its own, from its new generator, which the memory the step also
    // wrote them to does not show: sample() copies them all.
    if (ahead_ready_) draw_ahead(index);
    ahead_out_ = nullptr;
    write(index, out, false, true);
  }

 private:
  static bool over(const Game& env) noexcept { return env.terminated() || env.truncated(); }

  // Whether the last sample() drew the actions of the environments as they
  // are (none has changed since).
  bool sample_current() const noexcept { return drawn_current_ && drawn_.size() == size_; }
  // Whether the last step's draws ahead stand: made in this process
  // (after a fork an unseeded generator draws fresh entropy).
  bool ahead_usable() const noexcept { return ahead_ready_ && ahead_fork_ == xoshiro::fork_generation(); }

  // Random play: every action as the last sample() drew it, stepped in one
  // pass from the driver's own copy of them. The same pass draws every
  // environment's next action ahead (see draw_ahead): random play asks for
  // one next. (No draw is ahead before: a step ended the last, sample()
  // took it.)
  void step_as_drawn(WorkerPool& pool, const BatchBlocks& out) {
    ahead_.resize(size_);
    before_.resize(size_);
    std::int64_t* const draws = out.draws;
    try {
      pool.run(size_, batch_grain(size_, pool.threads()), [&](std::size_t begin, std::size_t end) {
        const StoreFence fence(stream_rows_);
        guarded(
            begin, end,
            [&](std::size_t i) {
              step_one(i, drawn_[i], out);
              draw_ahead(i);
              if (draws != nullptr) draws[i] = ahead_[i];
            },
            [&](std::size_t i) { before_[i] = envs_[i].policy_generator(); });
      });
    } catch (...) {
      for (std::size_t i = 0; i < size_; ++i) take_back(i);
      forget_draws();
      throw;
    }
    ahead_ready_ = true;
    ahead_out_ = draws;
    ahead_fork_ = xoshiro::fork_generation();
  }

  // Any other actions: every action is checked before any environment
  // moves (see check_chunk), the step starting only once the check has
  // ended everywhere; then from the driver's own copy of the actions, each
  // thread stepping the chunks it checked. A draw made ahead is taken back
  // from each environment as it steps; a refusal changes nothing, the
  // draws ahead included.
  void step_given(std::span<const std::int64_t> actions, bool drawn, WorkerPool& pool,
                  const BatchBlocks& out) {
    given_.resize(size_);
    std::atomic<std::size_t> refused{size_};
    const std::size_t grain = batch_grain(size_, pool.threads());
    const bool ahead = ahead_ready_;
    auto back = [&](std::size_t i) {
      if (ahead) take_back(i);
    };
    try {
      pool.run_two(
          size_, grain,
          [&](std::size_t begin, std::size_t end) { check_chunk(actions, drawn, begin, end, refused); },
          [&](std::size_t begin, std::size_t end) {
            if (refused.load(std::memory_order_relaxed) != size_) return;
            const StoreFence fence(stream_rows_);
            guarded(
                begin, end,
                [&](std::size_t i) {
                  back(i);
                  step_one(i, given_[i], out);
                },
                back);
          });
    } catch (...) {
      forget_draws();
      throw;
    }
    const std::size_t bad = refused.load();
    if (bad != size_) throw IllegalActionAt(bad, refusal_at(bad, given_[bad], envs_[bad]));
    ahead_ready_ = false;
  }

  // Environment i's step with `action` (ignored, the environment reset,
  // when its episode is over), and its results written.
  [[gnu::always_inline]] void step_one(std::size_t i, std::int64_t action, const BatchBlocks& out) {
    Game& env = envs_[i];
    const bool restart = over(env);
    if (restart)
      env.reset(std::nullopt);
    else
      env.step(static_cast<std::uint64_t>(action));
    write(i, out, restart);
  }

  // Draws environment i's next random action ahead, while its state is in
  // this thread's cache: exactly the draw sample() would make next, from
  // its policy generator, which is advanced as that draw advances it; the
  // generator as it was before is kept in before_. sample() then hands the
  // draws out without a pass; any other use of the environments first
  // takes the draw back (take_back, or get() on its copy), so that every
  // result is as if sample() had drawn them itself, when it was called.
  [[gnu::always_inline]] void draw_ahead(std::size_t i) {
    Game& env = envs_[i];
    Generator& generator = env.policy_generator();
    before_[i] = generator;
    ahead_[i] = static_cast<std::int64_t>(env.draw_legal(generator));
  }

  void take_back(std::size_t i) noexcept { envs_[i].policy_generator() = before_[i]; }

  // Steps environments [begin, end) with `each(i)`. Should one fault (it
  // never should: every action is legal by then), `settle(k)` is called
  // for it and every later one of the chunk, so that the chunk is left as
  // every other chunk of the pass is, as far as draws ahead go.
  template <class Each, class Settle>
  static void guarded(std::size_t begin, std::size_t end, Each&& each, Settle&& settle) {
    std::size_t i = begin;
    try {
      for (; i < end; ++i) each(i);
    } catch (...) {
      for (; i < end; ++i) settle(i);
      throw;
    }
  }

  // After a fault in a step: no draw is ahead, and the drawn actions are
  // trusted no more.
  void forget_draws() noexcept {
    ahead_ready_ = false;
    drawn_current_ = false;
  }

  // Checks the actions of environments [begin, end) so that a refusal
  // changes nothing: the lowest refusing index ends in `refused`, whatever
  // the thread count. Each action is read once, into the driver's own copy
  // `given_`, which the check and the step then use: the caller's memory
  // (a block that Python code may reach) cannot change an action between
  // the two. An action equal to the one the last sample() drew for its
  // environment (`drawn`: with no environment changed since) is legal
  // without a look at the environment (or ignored, for one whose episode
  // is over): random play then reads only the two action arrays here. Any
  // other action, from a caller's own array or a changed copy of a sampled
  // one, is checked against its environment. It runs on the threads that
  // sampled those environments and will step them: no thread reads the
  // whole batch's actions.
  void check_chunk(std::span<const std::int64_t> actions, bool drawn, std::size_t begin,
                   std::size_t end, std::atomic<std::size_t>& refused) {
    copy_actions(actions.data() + begin, given_.data() + begin, end - begin);
    // A whole chunk as drawn is settled by one comparison of memory.
    if (drawn && std::memcmp(given_.data() + begin, drawn_.data() + begin,
                             (end - begin) * sizeof(std::int64_t)) == 0)
      return;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t action = given_[i];
      if (drawn && action == drawn_[i]) continue;
      const Game& env = envs_[i];
      if (over(env)) continue;
      if (action < 0 || !env.is_legal(static_cast<std::uint64_t>(action))) {
        std::size_t seen = refused.load(std::memory_order_relaxed);
        while (i < seen && !refused.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;  // the chunk's lowest refusal is known
      }
    }
  }

  // Whether every action equals the one drawn for its environment, each
  // read once (see copy_actions).
  bool same_as_drawn(std::span<const std::int64_t> actions) const noexcept {
    std::int64_t differ = 0;
    for (std::size_t i = 0; i < size_; ++i)
      differ |= __atomic_load_n(actions.data() + i, __ATOMIC_RELAXED) ^ drawn_[i];
    return differ == 0;
  }

  // Copies `count` actions from memory that another thread may be writing
  // (Python code can reach the caller's block while a batch runs without
  // the interpreter lock): one whole-word atomic read each, so every
  // action is a value that was written, never a torn or undefined one.
  static void copy_actions(const std::int64_t* from, std::int64_t* to, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
  }

  std::size_t result_bytes() const noexcept {
    return layout_.size() * sizeof(float) + players_ * sizeof(double) + actions_ + 16 +
           (kWritesChanges ? sizeof(Written) : 0);
  }

  template <class Each>
  void for_all(WorkerPool& pool, Each&& each) {
    pool.run(size_, batch_grain(size_, pool.threads()), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) each(i);
    });
  }

  // Writes environment i's results; inlined into the batch loops, as a
  // light game's step costs about as much as the call would. Where the
  // game can tell, and the rows still hold what this driver last wrote
  // there, only what changed in them is written (`whole` asks for all).
  [[gnu::always_inline]] void write(std::size_t i, const BatchBlocks& out, bool restarted,
                                    bool whole = false) {
    const Game& env = envs_[i];
    const int player = env.current_player();
    const std::size_t seen_by = player < 0 ? 0 : static_cast<std::size_t>(player);
    float* observation = out.observations + i * layout_.size();
    std::uint8_t* mask = out.mask + i * actions_;
    if constexpr (kWritesChanges) {
      if constexpr (requires { Game::prefetch_rows(written_[i].rows, observation, mask, true); }) {
        // The lines that the step and the write two environments on will
        // likely touch, asked for a step's time ahead; only within the
        // same kMinGrain environments, which one thread steps (chunks are
        // whole multiples of them), so that no record another thread
        // writes is read. Streamed rows are not asked for: a streaming
        // store reads nothing.
        const std::size_t next = i + 2;
        if (out.rows_kept && i % kMinGrain + 2 < kMinGrain && next < size_ &&
            written_[next].at == observation + 2 * layout_.size())
          Game::prefetch_rows(written_[next].rows, observation + 2 * layout_.size(), mask + 2 * actions_,
                              !stream_rows_);
      }
      Written& last = written_[i];
      env.write_since(seen_by, observation, mask, last.rows,
                      whole || !out.rows_kept || last.at != observation || last.mask_at != mask,
                      stream_rows_);
      last.at = observation;
      last.mask_at = mask;
    } else {
      env.write_observation(seen_by, observation);
      env.write_mask(mask);
    }
    env.write_rewards(out.rewards + i * players_);
    out.terminated[i] = env.terminated();
    out.truncated[i] = env.truncated();
    out.current_player[i] = player;
    out.autoreset[i] = restarted;
    write_info_of(i, out);
  }

  void write_info_of(std::size_t i, const BatchBlocks& out) const {
    for (const InfoColumn& column : out.info) {
      column.values[i] = 0;
      column.present[i] = 0;
    }
    for (const InfoEntry& entry : envs_[i].info()) {
      if (const InfoColumn* column = column_of(out.info, entry.key)) {
        column->values[i] = entry.value;
        column->present[i] = 1;
      } else if (out.unknown_info != nullptr) {
        out.unknown_info->store(true, std::memory_order_relaxed);
      }
    }
  }

  // Whether the game writes only what changed (see Episode's Written).
  static constexpr bool kWritesChanges = requires { typename Game::Written; };
  // Fences a chunk's streaming stores, if any, at its end, before the
  // pool counts it done: also when a fault ends it.
  struct StoreFence {
    bool streamed;
    ~StoreFence() {
      if (streamed) store_fence();
    }
  };
  // What the driver last wrote for an environment, and where: its
  // observation and mask rows' addresses, null before its first write.
  // Rows written elsewhere since (other blocks) are written whole.
  struct Written {
    const float* at = nullptr;
    const std::uint8_t* mask_at = nullptr;
    [[no_unique_address]] typename RowsRecord<Game>::type rows{};
  };

  // Whether steps stream the rows (see the constructor).
  bool stream_rows_;
  std::string key_;
  LineVector<Game> envs_;
  // One per environment where the game writes only what changed, kept by
  // the driver (copies, saves and pickles of the environments hold none).
  LineVector<Written> written_;
  // What the last sample() drew, and whether no environment has changed
  // since (reset, step and put change them).
  LineVector<std::int64_t> drawn_;
  bool drawn_current_ = false;
  // The draws made ahead by the last step (see draw_ahead), when
  // `ahead_ready_`: each environment's next action, and its policy
  // generator before that draw; the fork generation they were made in.
  LineVector<std::int64_t> ahead_;
  LineVector<Generator> before_;
  bool ahead_ready_ = false;
  // Where that step also wrote the draws (its out.draws), or null; it
  // stands while `ahead_ready_` does, and is only compared, never written
  // through outside that step's pass.
  const std::int64_t* ahead_out_ = nullptr;
  std::uint64_t ahead_fork_ = 0;
  // The actions of the step in progress, as read once from the caller's.
  LineVector<std::int64_t> given_;
};

}  // namespace tavlix::rl
