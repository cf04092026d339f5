#include "runtime/registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/os/os.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lume {

KernelRegistry& kernelRegistry() {
  static KernelRegistry registry;
  return registry;
}

KernelRecordSizes& kernelRecordSizes() {
  static KernelRecordSizes sizes;
  return sizes;
}

KernelReg::KernelReg(const char* name, CpuKernel fn, size_t recordBytes) {
  kernelRegistry()[name] = std::move(fn);
  kernelRecordSizes()[name] = recordBytes;
}

RowPlan planRows(int rows, unsigned cores) {
  RowPlan plan;
  if (rows <= 7) return plan;
  const unsigned threads = cores == 0 ? 4u : cores;
  if (threads == 1) return plan;
  // Four chunks a thread, of at least four rows on average: enough pieces that
  // a slow chunk leaves no thread idle behind it, few enough that claiming
  // them costs nothing next to their rows.
  const int64_t want = std::min<int64_t>((int64_t)threads * kChunksPerThread, rows / 4);
  if (want < 2) return plan;
  plan.chunk = (int)(((int64_t)rows + want - 1) / want);
  plan.chunks = (int)(((int64_t)rows + plan.chunk - 1) / plan.chunk);
  plan.threads = (int)std::min<int64_t>(threads, plan.chunks);
  return plan;
}

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#endif
}

using RowFn = std::function<void(int y0, int y1)>;

// One launch: its chunks are claimed one at a time, by the calling thread and
// by the workers that join it, until none is left.
struct Job {
  const RowFn* fn = nullptr;
  int rows = 0;
  int chunk = 0;
  int chunks = 0;
  int helpers = 0;               // workers that may join besides the caller
  std::atomic<int> next{0};      // the next chunk to claim
  std::atomic<int> places{0};    // places taken by the workers that joined
  std::atomic<bool> wakeDue{false};  // sleeping workers are still to be woken for it

  // Runs chunks until every one is claimed.
  void claimAll() {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const int y0 = (int)std::min<int64_t>((int64_t)i * chunk, rows);
      const int y1 = (int)std::min<int64_t>((int64_t)y0 + chunk, rows);
      (*fn)(y0, y1);
    }
  }
  bool claimable() const { return next.load(std::memory_order_relaxed) < chunks; }
  // A place for one more worker while chunks are left.
  bool join() { return claimable() && places.fetch_add(1, std::memory_order_relaxed) < helpers; }
};

// Where an open launch waits for workers. Slots live as long as the process,
// so a worker may look into any of them at any time without a lock; the
// generation in `state` tells it whether the launch it saw is still there.
struct Slot {
  std::atomic<uint64_t> state{0};  // generation x 2, plus 1 while a launch is open
  std::atomic<Job*> job{nullptr};
  std::atomic<int> users{0};       // workers looking into the slot or working on its launch
  bool taken = false;              // held by a launch (under the workers' mutex)
};

// Worker threads kept between launches, because starting a thread costs far
// more than the rows of a typical launch. A launch opens a slot and claims
// chunks itself at once; workers join it without taking a lock. The first
// worker to join wakes, all at once, as many sleeping workers as the launch
// still has room for (the caller wakes that first one only when no worker is
// awake), so a launch runs on all its threads within about two wake-ups and
// its caller spends no time on them. Workers spin briefly after a launch (the
// launches of a render follow each other closely) and end themselves when
// idle for kIdleExit. The pool is never destroyed: at process exit its
// workers are blocked waiting and are ended with it.
class RowWorkers {
 public:
  static RowWorkers& get() {
    static RowWorkers* const pool = new RowWorkers;
    return *pool;
  }

  // wake: sleeping workers may be woken for this launch (else only the
  // workers still awake join it).
  void run(int rows, const RowPlan& plan, const RowFn& fn, bool wake) {
    Job job;
    job.fn = &fn;
    job.rows = rows;
    job.chunk = plan.chunk;
    job.chunks = plan.chunks;
    job.helpers = plan.threads - 1;
    job.wakeDue.store(wake, std::memory_order_relaxed);
    Slot* slot = open(job);  // none free: the caller runs every chunk
    if (slot) {
      pushes_.fetch_add(1, std::memory_order_seq_cst);
      // A worker stops counting itself awake before it looks for launches a
      // last time: either it joins this one or the caller sees none awake.
      if (wake && awake_.load(std::memory_order_seq_cst) == 0) wakeFor(job, 1);
    }
    // The slot closes however the caller's chunks end: no worker may find
    // the launch once its caller has left.
    struct Closing {
      RowWorkers* pool;
      Slot* slot;
      ~Closing() {
        if (slot) pool->close(*slot);
      }
    } closing{this, slot};
    job.claimAll();
  }

 private:
  static constexpr std::chrono::seconds kIdleExit{2};
  static constexpr std::chrono::microseconds kSpin{50};
  static constexpr int kSlots = 64;

  // Polls done() for up to kSpin.
  template <class Done>
  static bool spinBriefly(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int n = 0; !done(); ++n) {
      if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
      cpuRelax();
    }
    return true;
  }

  Slot* open(Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    int free = 0;
    while (free < kSlots && slots_[free].taken) ++free;
    if (free == kSlots) return nullptr;
    // Enough threads for this launch's share; a thread that cannot be
    // started leaves its chunks to the others and to the caller.
    while (threads_ < job.helpers) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (...) {
        break;
      }
      ++threads_;
    }
    Slot& s = slots_[free];
    s.taken = true;
    s.job.store(&job, std::memory_order_relaxed);
    s.state.fetch_add(1, std::memory_order_seq_cst);  // open
    if (free >= used_.load(std::memory_order_relaxed)) used_.store(free + 1, std::memory_order_release);
    return &s;
  }

  // No worker joins the slot's launch once it is closed; the ones inside
  // finish their chunks and leave before the launch returns.
  void close(Slot& s) {
    s.state.fetch_add(1, std::memory_order_seq_cst);
    auto users = [&s] { return s.users.load(std::memory_order_seq_cst); };
    if (!spinBriefly([&] { return users() == 0; }))
      for (int u; (u = users()) != 0;) s.users.wait(u, std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(mutex_);
    s.taken = false;
  }

  // Wakes up to `most` sleeping workers for the launch's free places. A
  // worker counts itself asleep before it looks for launches a last time, so
  // that it either finds an open launch or is woken for it.
  void wakeFor(const Job& job, int most) {
    const int room = job.helpers - job.places.load(std::memory_order_relaxed);
    const int n = std::min({sleeping_.load(std::memory_order_seq_cst), room, most});
    if (n > 0) sleep_.release(n);
  }

  // Joins every open launch that has room, and runs its chunks; false when
  // there was none.
  bool joinOpen() {
    bool ran = false;
    const int n = used_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
      Slot& s = slots_[i];
      const uint64_t seen = s.state.load(std::memory_order_seq_cst);
      if (!(seen & 1)) continue;
      s.users.fetch_add(1, std::memory_order_seq_cst);
      // Still the launch that was seen: its caller waits for this worker to leave.
      if (s.state.load(std::memory_order_seq_cst) == seen) {
        Job* job = s.job.load(std::memory_order_relaxed);
        if (job->join()) {
          if (job->wakeDue.load(std::memory_order_relaxed) && job->wakeDue.exchange(false))
            wakeFor(*job, job->helpers);
          job->claimAll();
          ran = true;
        }
      }
      if (s.users.fetch_sub(1, std::memory_order_release) == 1) s.users.notify_all();
    }
    return ran;
  }

  void work() {
    for (;;) {
      const uint64_t seen = pushes_.load(std::memory_order_acquire);
      if (joinOpen()) continue;
      awake_.fetch_add(1, std::memory_order_seq_cst);
      const bool pushed = spinBriefly([&] { return pushes_.load(std::memory_order_acquire) != seen; });
      awake_.fetch_sub(1, std::memory_order_seq_cst);
      if (pushed) continue;
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      if (joinOpen()) {
        sleeping_.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      const bool woken = sleep_.try_acquire_for(kIdleExit);
      sleeping_.fetch_sub(1, std::memory_order_relaxed);
      if (woken) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
      return;
    }
  }

  std::mutex mutex_;                 // slots taken, threads started
  Slot slots_[kSlots];
  std::atomic<int> used_{0};         // slots ever taken: [0, used_)
  std::atomic<uint64_t> pushes_{0};  // launches opened so far
  std::atomic<int> awake_{0};        // workers spinning for the next launch
  std::atomic<int> sleeping_{0};     // workers asleep or about to be
  std::counting_semaphore<> sleep_{0};
  int threads_ = 0;
};

}  // namespace

void parallelRows(int rows, int64_t rowPixels, const std::function<void(int y0, int y1)>& fn) {
  const RowPlan plan = planRows(rows, os::allowedCores());
  if (plan.chunks == 0) {
    fn(0, rows);
    return;
  }
  const bool small = rowPixels >= 0 && (int64_t)rows * rowPixels <= kSmallLaunchPixels;
  RowWorkers::get().run(rows, plan, fn, !small);
}

void parallelRows(int rows, const std::function<void(int y0, int y1)>& fn) { parallelRows(rows, -1, fn); }

}  // namespace lume
