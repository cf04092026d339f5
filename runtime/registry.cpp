#include "runtime/registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
  int helpers = 0;                 // workers that may join besides the caller
  std::atomic<int> next{0};        // the next chunk to claim
  std::atomic<int> attached{0};    // workers claiming chunks (changed under the mutex)
  bool waiting = false;            // the caller blocks on `done`
  bool wake = true;                // sleeping workers may be woken for it
  std::condition_variable done;

  // Runs chunks until every one is claimed.
  void claimAll() {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const int y0 = (int)std::min<int64_t>((int64_t)i * chunk, rows);
      const int y1 = (int)std::min<int64_t>((int64_t)y0 + chunk, rows);
      (*fn)(y0, y1);
    }
  }
  bool claimable() const { return next.load(std::memory_order_relaxed) < chunks; }
};

// Worker threads kept between launches, because starting a thread costs far
// more than the rows of a typical launch. A launch is queued; its caller
// claims chunks itself while sleeping workers are woken one at a time, each
// woken worker waking the next while chunks are left, so a short launch ends
// on the threads already awake instead of waking every worker. Workers spin
// briefly after a launch (the launches of a render follow each other closely)
// and end themselves when idle for kIdleExit. The pool is never destroyed: at
// process exit its workers are blocked waiting and are ended with it.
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
    job.wake = wake;
    job.fn = &fn;
    job.rows = rows;
    job.chunk = plan.chunk;
    job.chunks = plan.chunks;
    job.helpers = plan.threads - 1;
    std::unique_lock<std::mutex> lock(mutex_);
    bool queued = true;
    try {
      queue_.push_back(&job);
    } catch (...) {
      queued = false;  // the caller runs every chunk
    }
    if (queued) {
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
      pushes_.fetch_add(1, std::memory_order_release);
      if (sleeping_ > 0 && job.wake) wake_.notify_one();
    }
    lock.unlock();

    job.claimAll();

    if (!queued) return;
    lock.lock();
    // No worker joins once the job is off the queue; wait for those that did.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (*it == &job) {
        queue_.erase(it);
        break;
      }
    if (job.attached.load(std::memory_order_relaxed) == 0) return;
    lock.unlock();
    spinBriefly([&] { return job.attached.load(std::memory_order_acquire) == 0; });
    lock.lock();
    job.waiting = true;
    job.done.wait(lock, [&] { return job.attached.load(std::memory_order_relaxed) == 0; });
  }

 private:
  static constexpr std::chrono::seconds kIdleExit{2};
  static constexpr std::chrono::microseconds kSpin{50};

  // Polls done() for up to kSpin.
  template <class Done>
  static void spinBriefly(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int n = 0; !done(); ++n) {
      if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) return;
      cpuRelax();
    }
  }

  // The first queued launch that still has chunks to claim and room for one
  // more worker; launches with nothing left to claim leave the queue.
  Job* nextJob() {
    for (auto it = queue_.begin(); it != queue_.end();) {
      Job* job = *it;
      if (!job->claimable()) {
        it = queue_.erase(it);
        continue;
      }
      if (job->attached.load(std::memory_order_relaxed) < job->helpers) return job;
      ++it;
    }
    return nullptr;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Job* job = nextJob();
      if (!job) {
        const uint64_t seen = pushes_.load(std::memory_order_relaxed);
        lock.unlock();
        spinBriefly([&] { return pushes_.load(std::memory_order_acquire) != seen; });
        lock.lock();
        job = nextJob();
        if (!job) {
          ++sleeping_;
          const bool woken = wake_.wait_for(lock, kIdleExit, [&] { return (job = nextJob()) != nullptr; });
          --sleeping_;
          if (!woken) {
            --threads_;
            return;
          }
        }
      }
      job->attached.fetch_add(1, std::memory_order_relaxed);
      // Pass the wake-up on while the launch has chunks and room for more.
      if (sleeping_ > 0 && job->wake && job->claimable() && job->attached.load(std::memory_order_relaxed) < job->helpers)
        wake_.notify_one();
      lock.unlock();
      job->claimAll();
      lock.lock();
      if (job->attached.fetch_sub(1, std::memory_order_release) == 1 && job->waiting) job->done.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;           // launches that workers may still join
  std::atomic<uint64_t> pushes_{0};  // launches queued so far
  int threads_ = 0, sleeping_ = 0;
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
