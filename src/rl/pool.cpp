#include "rl/pool.hpp"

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

// Waits until `value` differs from `old`, polling first, then sleeping.
template <class T>
T wait_for_change(const std::atomic<T>& value, T old) noexcept {
  for (int round = 0; round < kSpins; ++round) {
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

}  // namespace

std::size_t available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// What the caller and the workers share. A batch is published by bumping
// `generation` (release); every worker then takes chunks and checks out
// through `working`, so the caller sets up the next batch only once no
// worker can still read this one.
struct WorkerPool::Shared {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::size_t> working{0};
  bool quit = false;

  Call call = nullptr;
  void* body = nullptr;
  std::size_t count = 0;
  std::size_t grain = 1;
  std::atomic<std::size_t> next{0};

  std::mutex error_mutex;
  std::exception_ptr error;
};

WorkerPool::WorkerPool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::start() {
  auto shared = std::make_unique<Shared>();
  auto workers = std::make_unique<std::vector<std::thread>>();
  workers->reserve(threads_ - 1);
  try {
    for (std::size_t i = 1; i < threads_; ++i) workers->emplace_back(&WorkerPool::work, std::ref(*shared));
  } catch (...) {
    // Threads that did start are told to end, then joined.
    shared->quit = true;
    shared->generation.fetch_add(1, std::memory_order_release);
    shared->generation.notify_all();
    for (std::thread& worker : *workers) worker.join();
    throw;
  }
  shared_ = shared.release();
  workers_ = workers.release();
  owner_pid_ = ::getpid();
}

void WorkerPool::stop() noexcept {
  if (workers_ == nullptr) return;
  if (owner_pid_ == ::getpid()) {
    shared_->quit = true;
    shared_->generation.fetch_add(1, std::memory_order_release);
    shared_->generation.notify_all();
    for (std::thread& worker : *workers_) worker.join();
    delete workers_;
    delete shared_;
  }
  // Otherwise this is a forked child: the threads are not here, and
  // joining or destroying their records would be undefined; they are left.
  workers_ = nullptr;
  shared_ = nullptr;
}

void WorkerPool::take_chunks(Shared& shared) {
  for (;;) {
    const std::size_t begin = shared.next.fetch_add(shared.grain, std::memory_order_relaxed);
    if (begin >= shared.count) return;
    const std::size_t end = std::min(begin + shared.grain, shared.count);
    try {
      shared.call(shared.body, begin, end);
    } catch (...) {
      const std::lock_guard lock(shared.error_mutex);
      if (!shared.error) shared.error = std::current_exception();
    }
  }
}

void WorkerPool::work(Shared& shared) {
  std::uint64_t seen = 0;
  for (;;) {
    seen = wait_for_change(shared.generation, seen);
    if (shared.quit) return;
    take_chunks(shared);
    if (shared.working.fetch_sub(1, std::memory_order_acq_rel) == 1) shared.working.notify_one();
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
  if (workers_ != nullptr && owner_pid_ != ::getpid()) stop();
  if (workers_ == nullptr) start();

  Shared& shared = *shared_;
  shared.call = call;
  shared.body = body;
  shared.count = count;
  shared.grain = grain;
  shared.next.store(0, std::memory_order_relaxed);
  shared.error = nullptr;
  shared.working.store(threads_ - 1, std::memory_order_relaxed);
  shared.generation.fetch_add(1, std::memory_order_release);
  shared.generation.notify_all();

  take_chunks(shared);
  std::size_t left = shared.working.load(std::memory_order_acquire);
  while (left != 0) left = wait_for_change(shared.working, left);

  if (shared.error) std::rethrow_exception(std::exchange(shared.error, nullptr));
}

}  // namespace tavlix::rl
