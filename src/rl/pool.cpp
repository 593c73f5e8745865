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
  // After a while, give the core away: with more threads than cores a
  // spinning thread would delay the one it waits for.
  if (round % 64 == 63)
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
// chunk is done), and counts the chunk in `done` when it ends. The caller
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

  // The batch, written by the caller before it publishes the runs.
  alignas(kLine) Call call = nullptr;
  void* body = nullptr;
  std::size_t count = 0;
  std::size_t grain = 1;
  std::size_t chunks = 0;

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

bool WorkerPool::take_chunk(Shared& shared, std::size_t run) {
  std::atomic<std::uint64_t>& word = shared.runs[run].word;
  std::uint64_t now = word.load(std::memory_order_acquire);
  for (;;) {
    if (Shared::next_of(now) >= Shared::end_of(now)) return false;
    if (word.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel,
                                   std::memory_order_acquire))
      break;
  }
  // The chunk is ours and unfinished, so the batch's description stands.
  const std::size_t begin = Shared::next_of(now) * shared.grain;
  const std::size_t end = std::min(begin + shared.grain, shared.count);
  const std::size_t chunks = shared.chunks;
  try {
    shared.call(shared.body, begin, end);
  } catch (...) {
    const std::lock_guard lock(shared.error_mutex);
    if (!shared.error) shared.error = std::current_exception();
  }
  if (shared.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) shared.done.notify_one();
  return true;
}

void WorkerPool::drain(Shared& shared, std::size_t self) {
  // Its own run first, then the others' in turn, starting with the next
  // thread's, so that thieves spread over the late runs.
  for (std::size_t k = 0; k < shared.threads; ++k) {
    const std::size_t run = (self + k) % shared.threads;
    while (take_chunk(shared, run)) {
    }
  }
}

void WorkerPool::work(Shared& shared, std::size_t self) {
  std::uint32_t seen = shared.wake.load(std::memory_order_acquire);
  for (;;) {
    drain(shared, self);
    if (shared.quit.load(std::memory_order_acquire)) return;
    seen = wait_for_change(shared.wake, seen, shared.spins);
  }
}

void WorkerPool::dispatch(std::size_t count, std::size_t grain, Call call, void* body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  if (threads_ == 1 || count <= grain) {
    // On the calling thread alone, with the same contract.
    std::exception_ptr error;
    for (std::size_t begin = 0; begin < count; begin += grain) {
      try {
        call(body, begin, std::min(begin + grain, count));
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  if (workers_ != nullptr && owner_pid_ != current_pid()) stop();
  if (workers_ == nullptr) start();

  // More chunks than a run can count means bigger chunks.
  grain = std::max(grain, (count + Shared::kMaxChunks - 1) / Shared::kMaxChunks);
  const std::size_t chunks = (count + grain - 1) / grain;
  Shared& shared = *shared_;
  shared.call = call;
  shared.body = body;
  shared.count = count;
  shared.grain = grain;
  shared.chunks = chunks;
  shared.error = nullptr;
  shared.done.store(0, std::memory_order_relaxed);
  // Run t is chunks [t * chunks / threads, (t + 1) * chunks / threads):
  // the same items for the same thread in every batch of this size.
  for (std::size_t t = 0; t < threads_; ++t)
    shared.runs[t].word.store(Shared::run_of(t * chunks / threads_, (t + 1) * chunks / threads_),
                              std::memory_order_release);
  shared.wake.fetch_add(1, std::memory_order_release);
  shared.wake.notify_all();

  drain(shared, 0);
  std::size_t finished = shared.done.load(std::memory_order_acquire);
  while (finished != chunks) finished = wait_for_change(shared.done, finished, shared.spins);

  if (shared.error) std::rethrow_exception(std::exchange(shared.error, nullptr));
}

}  // namespace tavlix::rl
