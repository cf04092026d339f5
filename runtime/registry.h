// The kernel registry and the row-parallel runner of the CPU backend.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace lume {

// A registered CPU kernel: runs the kernel over every row of the record it is given.
using CpuKernel = std::function<void(const void* record)>;

// Process-wide map from kernel name to CPU kernel, filled by static
// registration objects before any host call and only read afterwards.
using KernelRegistry = std::map<std::string, CpuKernel>;
KernelRegistry& kernelRegistry();

// The byte size of each registered kernel's argument record, by kernel name,
// recorded by the same registrations (the GPU module check compares it with
// the parameter size of each GPU entry).
using KernelRecordSizes = std::map<std::string, size_t>;
KernelRecordSizes& kernelRecordSizes();

// The row body of a registered kernel: rows [y0, y1) of the record's grid on
// the calling thread, and that grid as the record gives it. Kernels whose CPU
// form splits its work otherwise have none.
struct CpuRowKernel {
  void (*rows)(const void* record, int y0, int y1) = nullptr;
  void (*grid)(const void* record, int& width, int& height) = nullptr;
};
using KernelRowRegistry = std::map<std::string, CpuRowKernel>;
KernelRowRegistry& kernelRowRegistry();

// The chunk plan of parallelRows: `chunks` contiguous chunks of `chunk` rows
// (the last may be shorter), shared by at most `threads` threads, the caller
// among them. chunks == 0 means the calling thread runs all rows itself.
struct RowPlan {
  int chunks = 0;
  int chunk = 0;
  int threads = 0;
};
// Chunks planned per thread, so that threads that finish early take more.
constexpr int kChunksPerThread = 4;
// cores is the count of cores the process may use (0 when unknown: 4 assumed).
RowPlan planRows(int rows, unsigned cores);

// Runs fn over [0, rows) in contiguous chunks and returns when all are done.
// Up to seven rows (and any launch when one core is allowed) run on the
// caller in one call. Larger launches are cut into about four chunks per
// allowed core (at least four rows each on average); the caller and up to
// cores - 1 kept worker threads take the next chunk as they finish one. A
// launch from inside a chunk works the same way; when no worker can be
// started the caller runs every chunk.
void parallelRows(int rows, const std::function<void(int y0, int y1)>& fn);
// The same for a launch whose rows hold `rowPixels` pixels each. A launch of
// at most kSmallLaunchPixels pixels in all wakes no sleeping worker: the
// caller and the workers still awake from earlier launches share it, because
// waking a thread costs more than the rows of a small box.
constexpr int64_t kSmallLaunchPixels = 4096;
void parallelRows(int rows, int64_t rowPixels, const std::function<void(int y0, int y1)>& fn);

// Static registration object: assigns the callable to the registry entry of
// the name, records the size of the kernel's argument record and, when it has
// one, its row body.
struct KernelReg {
  KernelReg(const char* name, CpuKernel fn, size_t recordBytes, CpuRowKernel rows = {});
};

// A per-row kernel body over an untyped record, and the record's grid.
template <class R, void (*Rows)(const R&, int, int)>
void recordRows(const void* record, int y0, int y1) {
  Rows(*static_cast<const R*>(record), y0, y1);
}
template <class R>
void recordGrid(const void* record, int& width, int& height) {
  const R& a = *static_cast<const R*>(record);
  width = a.width;
  height = a.height;
}

// The registered form of a per-row kernel body: the record's height sets the rows.
template <class R, void (*Rows)(const R&, int, int)>
void runRows(const void* record) {
  const R& a = *static_cast<const R*>(record);
  parallelRows(a.height, a.width, [&a](int y0, int y1) { Rows(a, y0, y1); });
}

// The registration of a per-row kernel body under `name`.
template <class R, void (*Rows)(const R&, int, int)>
KernelReg rowKernel(const char* name) {
  return KernelReg(name, &runRows<R, Rows>, sizeof(R), CpuRowKernel{&recordRows<R, Rows>, &recordGrid<R>});
}

}  // namespace lume
