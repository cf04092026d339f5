#include "runtime/registry.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/os/os.h"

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

void parallelRows(int rows, const std::function<void(int y0, int y1)>& fn) {
  const RowPlan plan = planRows(rows, os::hardwareThreads());
  if (plan.workers == 0) {
    fn(0, rows);
    return;
  }
  // Chunk i is [i x chunk, min((i + 1) x chunk, rows)); 64-bit so that the
  // ends of the last chunks cannot overflow.
  auto chunkStart = [&](int i) { return (int)std::min<int64_t>((int64_t)i * plan.chunk, rows); };
  std::vector<std::thread> threads;
  int started = 0;  // chunks handed to a thread (or found empty)
  try {
    threads.reserve((size_t)plan.workers);
    for (; started < plan.workers; ++started) {
      const int start = chunkStart(started), end = chunkStart(started + 1);
      if (start < end) threads.emplace_back(fn, start, end);
    }
  } catch (...) {
    // A thread could not be started: the chunks left over run here, after the
    // started threads are done, so a launch never fails half-way.
  }
  for (auto& t : threads) t.join();
  for (int i = started; i < plan.workers; ++i) {
    const int start = chunkStart(i), end = chunkStart(i + 1);
    if (start < end) fn(start, end);
  }
}

}  // namespace lume
