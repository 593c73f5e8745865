#include "rl/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tavlix::rl {
namespace {

// How long an idle thread polls before it sleeps: a few tens of
// microseconds, about the time a Python loop takes between two batches.
constexpr int kSpins = 1 << 12;

inline void relax(int round) noexcept {
  // Now and then, give the core away: with more threads than cores a
  // spinning thread would delay the one it waits for. Rarely, though: a
  // thread that yields on a busy machine may lose its core for a whole
  // time slice, and the batch its chunks.
  if (round % 1024 == 1023)
    std::this_thread::yield();
  else
    __builtin_ia32_pause();
}

// Waits until `value` differs from `old`, polling `spins` rounds first,
// then sleeping.
template <class T>
T wait_for_change(const std::atomic<T>& value, T old, int spins) noexcept {
  for (int round = 0; round < spins; ++round) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    relax(round);
  }
  for (;;) {
    value.wait(old, std::memory_order_acquire);
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

// This process's id, kept here so that a batch need not ask the system
// for it (a system call on every batch, hundreds of nanoseconds in a
// virtual machine): 0 until first asked, and set back to 0 in the child of
// every fork() (which runs the handler registered below).
std::atomic<long> cached_pid{0};

void forget_pid() noexcept {
  cached_pid.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int fork_handler = ::pthread_atfork(nullptr, nullptr, &forget_pid);

}  // namespace

long current_pid() noexcept {
  long pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<long>(::getpid());
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

std::size_t available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// What the caller and the workers share. A batch's chunks are split into
// one run per thread; each run is one atomic word holding the index of its
// next chunk and the index past its last. A thread takes a chunk by moving
// a run's next index on (compare and swap, so a thread that woke late can
// only ever take a chunk that is still to be done, of whichever batch is
// current), reads the batch's description only while it holds an
// unfinished chunk (the caller cannot start another batch before every
// chunk is done), and counts the chunks it ran in `done` (see drain). The caller
// waits for `done`, not for the workers: a worker the system has not
// scheduled does not hold a batch up, which matters when there are more
// threads than free cores.
//
// Everything that one side writes often and the other reads sits on a
// cache line of its own: each run, `done`, the wake-up counter and the
// description.
struct WorkerPool::Shared {
  static constexpr std::size_t kLine = 64;
  static constexpr int kIndexBits = 32;
  static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
  // The most chunks one batch may have: a run holds its indices in 32
  // bits each.
  static constexpr std::size_t kMaxChunks = kIndexMask;

  static std::uint64_t run_of(std::size_t next, std::size_t end) noexcept {
    return static_cast<std::uint64_t>(end) << kIndexBits | next;
  }
  static std::size_t end_of(std::uint64_t run) noexcept { return run >> kIndexBits; }
  static std::size_t next_of(std::uint64_t run) noexcept { return run & kIndexMask; }

  struct alignas(kLine) Run {
    std::atomic<std::uint64_t> word{0};
  };

  explicit Shared(std::size_t threads)
      : threads(threads),
        spins(threads > available_cores() ? 0 : kSpins),
        runs(std::make_unique<Run[]>(threads)) {}

  const std::size_t threads;
  // With more threads than cores, a polling thread would take the core
  // from one that has work (maybe the very chunk the batch waits for), so
  // then every wait sleeps at once.
  const int spins;
  const std::unique_ptr<Run[]> runs;

  alignas(kLine) std::atomic<std::size_t> done{0};
  // Bumped with every published batch: what idle workers poll and sleep on.
  alignas(kLine) std::atomic<std::uint32_t> wake{0};
  // Set before the last wake-up: the workers end.
  std::atomic<bool> quit{false};

  // The number of the last two-phase batch whose second phase has been
  // dealt out (batches are numbered from 1).
  alignas(kLine) std::atomic<std::uint64_t> second_dealt{0};

  // The batch, written by the caller before it publishes the runs. A
  // two-phase batch has `chunks` = 2 x `phase_chunks`: chunk k < phase_chunks
  // is chunk k of the first phase, and chunk phase_chunks + k that of the
  // second.
  alignas(kLine) Call call = nullptr;
  void* body = nullptr;
  Call second_call = nullptr;  // null: one phase
  void* second_body = nullptr;
  std::uint64_t number = 0;
  std::size_t count = 0;
  std::size_t grain = 1;
  std::size_t chunks = 0;
  std::size_t phase_chunks = 0;

  // Deals chunks [first, first + n) out in one run per thread, run t being
  // [first + t * n / threads, first + (t + 1) * n / threads): the same
  // items for the same thread in every batch of this size, and in both
  // phases of a batch.
  void deal(std::size_t first, std::size_t n) noexcept {
    for (std::size_t t = 0; t < threads; ++t)
      runs[t].word.store(run_of(first + t * n / threads, first + (t + 1) * n / threads),
                         std::memory_order_release);
  }

  std::mutex error_mutex;
  std::exception_ptr error;
};

WorkerPool::WorkerPool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::start() {
  auto shared = std::make_unique<Shared>(threads_);
  auto workers = std::make_unique<std::vector<std::thread>>();
  workers->reserve(threads_ - 1);
  try {
    for (std::size_t i = 1; i < threads_; ++i)
      workers->emplace_back(&WorkerPool::work, std::ref(*shared), i);
  } catch (...) {
    // Threads that did start are told to end, then joined.
    shared->quit.store(true);
    shared->wake.fetch_add(1, std::memory_order_release);
    shared->wake.notify_all();
    for (std::thread& worker : *workers) worker.join();
    throw;
  }
  shared_ = shared.release();
  workers_ = workers.release();
  owner_pid_ = current_pid();
}

void WorkerPool::stop() noexcept {
  if (workers_ == nullptr) return;
  if (owner_pid_ == current_pid()) {
    shared_->quit.store(true);
    shared_->wake.fetch_add(1, std::memory_order_release);
    shared_->wake.notify_all();
    for (std::thread& worker : *workers_) worker.join();
    delete workers_;
    delete shared_;
  }
  // Otherwise this is a forked child: the threads are not here, and
  // joining or destroying their records would be undefined; they are left.
  workers_ = nullptr;
  shared_ = nullptr;
}

bool WorkerPool::take_chunk(Shared& shared, std::size_t run, bool last, std::uint64_t& two_phase) {
  std::atomic<std::uint64_t>& word = shared.runs[run].word;
  std::uint64_t now = word.load(std::memory_order_acquire);
  std::size_t chunk = 0;
  for (;;) {
    const std::size_t next = Shared::next_of(now), end = Shared::end_of(now);
    if (next >= end) return false;
    chunk = last ? end - 1 : next;
    const std::uint64_t taken = last ? Shared::run_of(next, end - 1) : now + 1;
    if (word.compare_exchange_weak(now, taken, std::memory_order_acq_rel,
                                   std::memory_order_acquire))
      break;
  }
  // The chunk is ours and not yet counted done, so the batch's
  // description stands.
  Call call = shared.call;
  void* body = shared.body;
  if (shared.second_call != nullptr) {
    if (chunk < shared.phase_chunks) {
      two_phase = shared.number;
    } else {
      chunk -= shared.phase_chunks;
      call = shared.second_call;
      body = shared.second_body;
    }
  }
  const std::size_t begin = chunk * shared.grain;
  const std::size_t end = std::min(begin + shared.grain, shared.count);
  try {
    call(body, begin, end);
  } catch (...) {
    const std::lock_guard lock(shared.error_mutex);
    if (!shared.error) shared.error = std::current_exception();
  }
  return true;
}

bool WorkerPool::count_done(Shared& shared, std::size_t finished) {
  // Read before the count: once every chunk is counted the caller may
  // start the next batch.
  const std::size_t chunks = shared.chunks;
  const std::size_t phase_chunks = shared.second_call != nullptr ? shared.phase_chunks : 0;
  const std::uint64_t number = shared.number;
  const std::size_t done = shared.done.fetch_add(finished, std::memory_order_acq_rel) + finished;
  if (done == chunks) {
    shared.done.notify_one();
    return true;
  }
  if (done == phase_chunks) {
    // The first phase is over (and the batch cannot end before its second
    // is): its chunks are dealt out as the first phase's were.
    shared.deal(phase_chunks, phase_chunks);
    shared.second_dealt.store(number, std::memory_order_release);
  }
  return false;
}

std::uint64_t WorkerPool::drain(Shared& shared, std::size_t self) {
  // Its own run first, front to back, counted done once at its end: one
  // update of the shared count per thread and batch rather than one per
  // chunk, which with many threads would queue them all on that one cache
  // line. Then one chunk of another's run, starting with the next
  // thread's, so that thieves spread over the late runs, taking their last
  // chunks (those their owner would reach last) and counting each at once,
  // since the batch may be waiting for it; then its own run again, which
  // the second phase of a batch may have filled meanwhile, before any
  // further theft.
  std::uint64_t two_phase = 0;
  for (;;) {
    std::size_t own = 0;
    while (take_chunk(shared, self, false, two_phase)) ++own;
    // The thread that ends a batch has nothing left to look for.
    if (own != 0 && count_done(shared, own)) return two_phase;
    bool stole = false;
    for (std::size_t k = 1; k < shared.threads && !stole; ++k) {
      if (take_chunk(shared, (self + k) % shared.threads, true, two_phase)) {
        if (count_done(shared, 1)) return two_phase;
        stole = true;
      }
    }
    if (!stole) return two_phase;
  }
}

void WorkerPool::drain_phases(Shared& shared, std::size_t self) {
  // A thread that ran chunks of a two-phase batch's first phase waits for
  // the second (the batch cannot end without it) and takes its part of
  // that too, its own run holding the same items as in the first.
  if (const std::uint64_t number = drain(shared, self)) {
    for (int round = 0; shared.second_dealt.load(std::memory_order_acquire) < number; ++round)
      relax(round);
    drain(shared, self);
  }
}

void WorkerPool::work(Shared& shared, std::size_t self) {
  std::uint32_t seen = shared.wake.load(std::memory_order_acquire);
  for (;;) {
    drain_phases(shared, self);
    if (shared.quit.load(std::memory_order_acquire)) return;
    seen = wait_for_change(shared.wake, seen, shared.spins);
  }
}

void WorkerPool::dispatch(std::size_t count, std::size_t grain, Call call, void* body,
                          Call second_call, void* second_body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  if (threads_ == 1 || count <= grain) {
    // On the calling thread alone, with the same contract.
    std::exception_ptr error;
    for (const auto& [each, what] : {std::pair{call, body}, std::pair{second_call, second_body}}) {
      if (each == nullptr) continue;
      for (std::size_t begin = 0; begin < count; begin += grain) {
        try {
          each(what, begin, std::min(begin + grain, count));
        } catch (...) {
          if (!error) error = std::current_exception();
        }
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  if (workers_ != nullptr && owner_pid_ != current_pid()) stop();
  if (workers_ == nullptr) start();

  // More chunks than a run can count means bigger chunks.
  const std::size_t phases = second_call != nullptr ? 2 : 1;
  const std::size_t most = Shared::kMaxChunks / phases;
  grain = std::max(grain, (count + most - 1) / most);
  const std::size_t phase_chunks = (count + grain - 1) / grain;
  const std::size_t chunks = phase_chunks * phases;
  Shared& shared = *shared_;
  shared.call = call;
  shared.body = body;
  shared.second_call = second_call;
  shared.second_body = second_body;
  shared.number += 1;
  shared.count = count;
  shared.grain = grain;
  shared.chunks = chunks;
  shared.phase_chunks = phase_chunks;
  shared.error = nullptr;
  shared.done.store(0, std::memory_order_relaxed);
  shared.deal(0, phase_chunks);
  shared.wake.fetch_add(1, std::memory_order_release);
  shared.wake.notify_all();

  drain(shared, 0);
  if (phases == 2) {
    // The caller takes part in the second phase whether or not it got a
    // chunk of the first.
    for (int round = 0; shared.second_dealt.load(std::memory_order_acquire) < shared.number; ++round)
      relax(round);
    drain(shared, 0);
  }
  std::size_t finished = shared.done.load(std::memory_order_acquire);
  while (finished != chunks) finished = wait_for_change(shared.done, finished, shared.spins);

  if (shared.error) std::rethrow_exception(std::exchange(shared.error, nullptr));
}

}  // namespace tavlix::rl
