// A fixed set of worker threads kept alive between batches, so that a
// batch of a few microseconds does not pay for starting threads.
//
// `run(count, grain, body)` calls body(begin, end) over [0, count) in
// chunks of at most `grain` items (more only past 2^32 chunks), on the
// calling thread and the workers together, and returns when every chunk is
// done. Callers make each item's work independent of the others, so
// results never depend on which thread ran which chunk.
//
// The chunks of a batch are dealt out in runs, one run of neighbouring
// chunks per thread, the same run to the same thread in every batch of the
// same size: a thread then finds the items it worked on in the last batch
// still in its own cache instead of pulling them from another core's. A
// thread that has finished its run takes chunks from the others', so a
// thread that is late (not scheduled, or given slower items) costs the
// batch at most the chunk it is running.
//
// Workers spin briefly after a batch (the next one usually follows within
// microseconds) and then sleep on an atomic wait. They are started on the
// first batch that needs them and stopped by the destructor. A pool used
// in a process forked from the one that started its workers (where those
// threads do not exist) starts new ones and abandons the old records.
//
// One pool runs one batch at a time; `run` is not reentrant and must not
// be called from two threads at once (the vector environment's claim
// guarantees that).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavlix::rl {

// The id of this process (getpid()), without a system call after the
// first: it is kept, and forgotten in the child of every fork().
long current_pid() noexcept;

// The number of threads this process may run on (its CPU affinity), at
// least 1.
std::size_t available_cores() noexcept;

class WorkerPool {
 public:
  // A pool of `threads` threads in all, the caller's included (at least 1).
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t threads() const noexcept { return threads_; }

  // Runs the batch; the first exception thrown by `body` on any thread is
  // rethrown here after every chunk has ended (later chunks still run).
  template <class Body>
  void run(std::size_t count, std::size_t grain, Body&& body) {
    using B = std::remove_reference_t<Body>;
    dispatch(count, grain, &call_of<B>, &body, nullptr, nullptr);
  }

  // Two passes over [0, count) in one batch: `second` starts on a chunk
  // only once `first` has ended on every chunk, and each thread's own run
  // holds the same items in both. Cheaper than two run() calls: the
  // threads are awake and dealt their work once, and meet only where the
  // first pass ends. An exception from either is rethrown after both, as
  // run() does (`second` still runs after `first` threw).
  template <class First, class Second>
  void run_two(std::size_t count, std::size_t grain, First&& first, Second&& second) {
    using F = std::remove_reference_t<First>;
    using S = std::remove_reference_t<Second>;
    dispatch(count, grain, &call_of<F>, &first, &call_of<S>, &second);
  }

  // Stops the workers now; the next batch that needs them starts them.
  void stop() noexcept;

 private:
  using Call = void (*)(void*, std::size_t, std::size_t);

  template <class B>
  static void call_of(void* body, std::size_t begin, std::size_t end) {
    (*static_cast<B*>(body))(begin, end);
  }

  struct Shared;

  void dispatch(std::size_t count, std::size_t grain, Call call, void* body, Call second_call,
                void* second_body);
  void start();
  // Worker `self` (1 to threads - 1; the caller is 0) until the pool stops.
  static void work(Shared& shared, std::size_t self);
  // Runs chunks of the current batch, those of thread `self`'s own run
  // first, until none is left to take; the number of the two-phase batch
  // of which it ran a chunk of the first phase, or 0.
  static std::uint64_t drain(Shared& shared, std::size_t self);
  // drain(), and the second phase after the first where there is one.
  static void drain_phases(Shared& shared, std::size_t self);
  // Takes and runs one chunk of run `run`, its first or (`last`) its last
  // one; false when that run is empty. The chunk is not yet counted done.
  // A chunk of a two-phase batch's first phase sets `two_phase` to the
  // batch's number.
  static bool take_chunk(Shared& shared, std::size_t run, bool last, std::uint64_t& two_phase);
  // Counts `finished` chunks of the current batch done; true when that
  // ended the batch.
  static bool count_done(Shared& shared, std::size_t finished);

  std::size_t threads_;
  // Held through a pointer: workers keep a reference to it, and a pool
  // whose workers were lost in a fork abandons it with them.
  Shared* shared_ = nullptr;
  std::vector<std::thread>* workers_ = nullptr;
  long owner_pid_ = 0;
};

}  // namespace tavlix::rl
