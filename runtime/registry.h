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

// The chunk plan of parallelRows: `workers` threads each take `chunk` rows
// (the last ones may take fewer or none). workers == 0 means the calling
// thread runs all rows itself.
struct RowPlan {
  int workers = 0;
  int chunk = 0;
};
// hc is the hardware thread count the system reports (0 when it reports none).
RowPlan planRows(int rows, unsigned hc);

// Runs fn over [0, rows) in contiguous chunks and returns when all are done.
// Up to seven rows (and any launch on a one-thread machine) run on the caller;
// larger launches start min(rows / 4, hardware threads) threads (4 when no
// count is reported), each on its own chunk, and join them. The caller runs no
// chunk itself, unless a thread cannot be started: then the chunks left over
// run on the caller after the started threads were joined.
void parallelRows(int rows, const std::function<void(int y0, int y1)>& fn);

// Static registration object: assigns the callable to the registry entry of
// the name and records the size of the kernel's argument record.
struct KernelReg {
  KernelReg(const char* name, CpuKernel fn, size_t recordBytes);
};

// The registered form of a per-row kernel body: the record's height sets the rows.
template <class R, void (*Rows)(const R&, int, int)>
void runRows(const void* record) {
  const R& a = *static_cast<const R*>(record);
  parallelRows(a.height, [&a](int y0, int y1) { Rows(a, y0, y1); });
}

}  // namespace lume
