#include "runtime/registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

KernelReg::KernelReg(const char* name, CpuKernel fn, size_t recordBytes) {
  kernelRegistry()[name] = std::move(fn);
  kernelRecordSizes()[name] = recordBytes;
}

RowPlan planRows(int rows, unsigned hc) {
  RowPlan plan;
  if (rows <= 7) return plan;
  const int q = rows / 4;
  int workers;
  if (hc == 0) {
    workers = q < 4 ? q : 4;
  } else {
    workers = (unsigned)q < hc ? q : (int)hc;
    if (workers == 1) return plan;
  }
  plan.workers = workers;
  plan.chunk = (int)(((unsigned)workers + (unsigned)rows - 1u) / (unsigned)workers);
  return plan;
}

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#endif
}

using RowFn = std::function<void(int y0, int y1)>;

// Chunk i of a plan is [i x chunk, min((i + 1) x chunk, rows)); 64-bit so that
// the ends of the last chunks cannot overflow.
int chunkStart(const RowPlan& plan, int rows, int i) { return (int)std::min<int64_t>((int64_t)i * plan.chunk, rows); }

// One std::thread per non-empty chunk, joined before returning.
void runOnOwnThreads(int rows, const RowPlan& plan, const RowFn& fn) {
  std::vector<std::thread> threads;
  int started = 0;  // chunks handed to a thread (or found empty)
  try {
    threads.reserve((size_t)plan.workers);
    for (; started < plan.workers; ++started) {
      const int start = chunkStart(plan, rows, started), end = chunkStart(plan, rows, started + 1);
      if (start < end) threads.emplace_back(fn, start, end);
    }
  } catch (...) {
    // A thread could not be started: the chunks left over run here, after the
    // started threads are done, so a launch never fails half-way.
  }
  for (auto& t : threads) t.join();
  for (int i = started; i < plan.workers; ++i) {
    const int start = chunkStart(plan, rows, i), end = chunkStart(plan, rows, i + 1);
    if (start < end) fn(start, end);
  }
}

// Worker threads kept between launches, because starting a thread costs far
// more than the rows of a typical launch. Each chunk of a launch goes to its
// own waiting worker (the pool grows until there is one idle worker per chunk
// not yet taken), so a launch runs exactly as with a thread per chunk. Workers
// that wait longer than kIdleExit end themselves. The pool is never destroyed:
// at process exit its workers are blocked waiting and are ended with it.
class RowWorkers {
 public:
  static RowWorkers& get() {
    static RowWorkers* const pool = new RowWorkers;
    return *pool;
  }

  // Runs the plan's chunks on workers and returns when all are done; false,
  // with nothing run, when no worker exists and none can be started.
  bool run(int rows, const RowPlan& plan, const RowFn& fn) {
    Job job;
    job.fn = &fn;
    job.rows = rows;
    job.plan = plan;
    job.chunks = (int)std::min<int64_t>(plan.workers, ((int64_t)rows + plan.chunk - 1) / plan.chunk);
    job.left.store(job.chunks, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      queue_.push_back(&job);
    } catch (...) {
      return false;
    }
    unclaimed_ += job.chunks;
    while (idle_ < unclaimed_) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (...) {
        break;  // the workers there are take the chunks in turn
      }
      ++idle_;
      ++threads_;
    }
    if (threads_ == 0) {  // nobody can have taken the job
      queue_.pop_back();
      unclaimed_ -= job.chunks;
      return false;
    }
    pushes_.fetch_add(1, std::memory_order_release);
    if (job.chunks >= idle_)
      wake_.notify_all();
    else
      for (int i = 0; i < job.chunks; ++i) wake_.notify_one();
    // Short launches end within the spin; the wait below then only takes the
    // lock, which also makes sure the last worker is done with the job.
    lock.unlock();
    spinBriefly([&] { return job.left.load(std::memory_order_acquire) == 0; });
    lock.lock();
    job.done.wait(lock, [&] { return job.left.load(std::memory_order_relaxed) == 0; });
    return true;
  }

  // True on a thread of the pool (whose own launches must not wait for it).
  static bool onWorker() { return t_worker; }

 private:
  struct Job {
    const RowFn* fn = nullptr;
    int rows = 0;
    RowPlan plan;
    int chunks = 0;  // non-empty chunks
    int next = 0;    // the next chunk to hand out
    std::atomic<int> left{0};  // chunks not finished (changed under the mutex)
    std::condition_variable done;
  };

  static constexpr std::chrono::seconds kIdleExit{2};
  static constexpr std::chrono::microseconds kSpin{50};

  // Polls done() for up to kSpin before the caller blocks: the launches of a
  // render follow each other closely, and waking a blocked thread is slow.
  template <class Done>
  static void spinBriefly(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int n = 0; !done(); ++n) {
      if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) return;
      cpuRelax();
    }
  }

  void work() {
    t_worker = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        const uint64_t seen = pushes_.load(std::memory_order_relaxed);
        lock.unlock();
        spinBriefly([&] { return pushes_.load(std::memory_order_acquire) != seen; });
        lock.lock();
      }
      if (!wake_.wait_for(lock, kIdleExit, [&] { return !queue_.empty(); })) {
        --idle_;
        --threads_;
        return;
      }
      Job& job = *queue_.front();
      const int i = job.next++;
      if (job.next == job.chunks) queue_.pop_front();
      --unclaimed_;
      --idle_;
      lock.unlock();
      (*job.fn)(chunkStart(job.plan, job.rows, i), chunkStart(job.plan, job.rows, i + 1));
      lock.lock();
      ++idle_;
      if (job.left.fetch_sub(1, std::memory_order_release) == 1) job.done.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // launches with chunks not yet handed out
  std::atomic<uint64_t> pushes_{0};  // launches queued so far
  int threads_ = 0, idle_ = 0, unclaimed_ = 0;
  static thread_local bool t_worker;
};

thread_local bool RowWorkers::t_worker = false;

}  // namespace

void parallelRows(int rows, const std::function<void(int y0, int y1)>& fn) {
  const RowPlan plan = planRows(rows, os::hardwareThreads());
  if (plan.workers == 0) {
    fn(0, rows);
    return;
  }
  // A launch from inside a worker's chunk gets threads of its own, so that
  // workers never wait for each other.
  if (!RowWorkers::onWorker() && RowWorkers::get().run(rows, plan, fn)) return;
  runOnOwnThreads(rows, plan, fn);
}

}  // namespace lume
