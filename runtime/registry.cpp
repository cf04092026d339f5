#include "runtime/registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

KernelRowRegistry& kernelRowRegistry() {
  static KernelRowRegistry rows;
  return rows;
}

KernelReg::KernelReg(const char* name, CpuKernel fn, size_t recordBytes, CpuRowKernel rows) {
  kernelRegistry()[name] = std::move(fn);
  kernelRecordSizes()[name] = recordBytes;
  if (rows.rows && rows.grid)
    kernelRowRegistry()[name] = rows;
  else
    kernelRowRegistry().erase(name);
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
  std::mutex mutex;                // the caller's wait for the last user to leave
  std::condition_variable left;
};

// A sleeping worker, woken on its own so that the workers of one wake-up do
// not queue for one lock.
struct Sleeper {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
};

// Worker threads kept between launches, because starting a thread costs far
// more than the rows of a typical launch. A launch opens a slot and claims
// chunks itself at once; workers join it without taking a lock. The first
// worker to join wakes as many sleeping workers as the launch still has room
// for, each on its own (the caller wakes that first one only when no worker
// is awake), so a launch runs on all its threads within about two wake-ups
// and its caller wakes at most one. Workers spin briefly after a launch (the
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
  static constexpr int kMaxWoken = 256;  // workers one wake-up tells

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
    auto gone = [&s] { return s.users.load(std::memory_order_seq_cst) == 0; };
    if (!spinBriefly(gone)) {
      std::unique_lock<std::mutex> wait(s.mutex);
      s.left.wait(wait, gone);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    s.taken = false;
  }

  // Wakes up to `most` sleeping workers for the launch's free places. A
  // worker lists itself asleep before it looks for launches a last time, so
  // that it either finds an open launch or is woken for it.
  void wakeFor(const Job& job, int most) {
    const int room = std::min(job.helpers - job.places.load(std::memory_order_relaxed), most);
    if (room <= 0 || sleeping_.load(std::memory_order_seq_cst) == 0) return;
    Sleeper* woken[kMaxWoken];
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (n < room && n < kMaxWoken && !sleepers_.empty()) {
        woken[n++] = sleepers_.back();
        sleepers_.pop_back();
      }
      sleeping_.store((int)sleepers_.size(), std::memory_order_seq_cst);
    }
    // Told under its own lock: a sleeper cannot leave (and end its thread)
    // before it has been told.
    for (int i = 0; i < n; ++i) {
      std::lock_guard<std::mutex> lock(woken[i]->mutex);
      woken[i]->woken = true;
      woken[i]->wake.notify_one();
    }
  }

  // Takes a sleeper off the list; false when a wake-up already took it.
  bool unlist(Sleeper& me) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sleepers_.begin(), sleepers_.end(), &me);
    if (it == sleepers_.end()) return false;
    sleepers_.erase(it);
    sleeping_.store((int)sleepers_.size(), std::memory_order_seq_cst);
    return true;
  }

  // Calls visit(job) for the launch of every open slot, safely: a slot's
  // caller waits for this worker to leave before its launch returns. True
  // when a visit returned true.
  template <class Visit>
  bool visitOpen(const Visit& visit) {
    bool any = false;
    const int n = used_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
      Slot& s = slots_[i];
      const uint64_t seen = s.state.load(std::memory_order_seq_cst);
      if (!(seen & 1)) continue;
      s.users.fetch_add(1, std::memory_order_seq_cst);
      // Still the launch that was seen (not closed, nor another one since).
      if (s.state.load(std::memory_order_seq_cst) == seen) any |= visit(*s.job.load(std::memory_order_relaxed));
      if (s.users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.left.notify_all();
      }
    }
    return any;
  }

  // Joins every open launch that has room, and runs its chunks; false when
  // there was none.
  bool joinOpen() {
    return visitOpen([this](Job& job) {
      if (!job.join()) return false;
      if (job.wakeDue.load(std::memory_order_relaxed) && job.wakeDue.exchange(false)) wakeFor(job, job.helpers);
      job.claimAll();
      return true;
    });
  }

  void work() {
    Sleeper me;
    for (;;) {
      const uint64_t seen = pushes_.load(std::memory_order_acquire);
      if (joinOpen()) continue;
      awake_.fetch_add(1, std::memory_order_seq_cst);
      const bool pushed = spinBriefly([&] { return pushes_.load(std::memory_order_acquire) != seen; });
      awake_.fetch_sub(1, std::memory_order_seq_cst);
      if (pushed) continue;
      {
        std::lock_guard<std::mutex> lock(me.mutex);
        me.woken = false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sleepers_.push_back(&me);
        sleeping_.store((int)sleepers_.size(), std::memory_order_seq_cst);
      }
      // A launch opened while this worker listed itself: it goes back to
      // work, unless a wake-up took it off the list already (and tells it).
      const bool open = visitOpen([](Job& job) {
        return job.claimable() && job.places.load(std::memory_order_relaxed) < job.helpers;
      });
      if (open && unlist(me)) continue;
      std::unique_lock<std::mutex> lock(me.mutex);
      if (me.wake.wait_for(lock, kIdleExit, [&me] { return me.woken; })) continue;
      lock.unlock();
      if (unlist(me)) break;  // idle for kIdleExit: the thread ends
      lock.lock();
      me.wake.wait(lock, [&me] { return me.woken; });  // a wake-up took it meanwhile
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
  }

  std::mutex mutex_;                 // slots taken, threads started
  Slot slots_[kSlots];
  std::atomic<int> used_{0};         // slots ever taken: [0, used_)
  std::atomic<uint64_t> pushes_{0};  // launches opened so far
  std::atomic<int> awake_{0};        // workers spinning for the next launch
  std::atomic<int> sleeping_{0};     // workers listed asleep
  std::vector<Sleeper*> sleepers_;   // (under the mutex)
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
