#include "runtime/registry.h"

#include <exception>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace lume {

KernelRegistry& kernelRegistry() {
  static KernelRegistry registry;
  return registry;
}

KernelReg::KernelReg(const char* name, void (*fn)(const void* record)) { kernelRegistry()[name] = fn; }
KernelReg::KernelReg(const char* name, CpuKernel fn) { kernelRegistry()[name] = std::move(fn); }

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
  std::vector<std::thread> threads;
  threads.reserve((size_t)plan.workers);
  try {
    for (int i = 0; i < plan.workers; ++i) {
      const int start = i * plan.chunk;
      const int end = start + plan.chunk < rows ? start + plan.chunk : rows;
      if (start < end) threads.emplace_back(fn, start, end);
    }
  } catch (...) {
    // A thread could not be started: finish the started ones, then report it.
    for (auto& t : threads) t.join();
    throw;
  }
  for (auto& t : threads) t.join();
}

}  // namespace lume
