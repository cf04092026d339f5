#include "runtime/backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/registry.h"

namespace lume {

namespace {
constinit CpuBackend g_cpu;
thread_local std::string t_cpuError;

// Pixels of a band of launchRows: its float RGBA rows (256 KiB) stay in a
// core's second-level cache from launch to launch.
constexpr int64_t kBandPixels = 16384;
}  // namespace

void Backend::launchRows(const KernelLaunch* launches, size_t count, int w, int h, const RowsDone& ready,
                         const RowsDone& done) {
  if (ready && h > 0) ready(0, h);
  for (size_t i = 0; i < count; ++i) launch(launches[i].name, launches[i].args, launches[i].argBytes, w, h);
  if (!done || h <= 0) return;
  sync();
  done(0, h);
}

Backend* cpuBackend() { return &g_cpu; }
CpuBackend& cpuBackendObject() { return g_cpu; }

// A zero-byte request still gets a distinct block, so that it is not taken for a failure.
void* CpuBackend::alloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CpuBackend::release(void* ptr, size_t) { std::free(ptr); }

void CpuBackend::upload(void* dst, const void* src, size_t bytes) {
  if (bytes) std::memcpy(dst, src, bytes);
}

void CpuBackend::download(void* dst, const void* src, size_t bytes) {
  if (bytes) std::memcpy(dst, src, bytes);
}

void CpuBackend::launch(const char* name, const void* args, size_t, int, int) {
  const KernelRegistry& reg = kernelRegistry();
  auto it = reg.find(name);
  if (it == reg.end()) {
    std::fprintf(stderr, "TANDRELL FX: missing kernel %s\n", name);
    t_cpuError = std::string("no kernel ") + name;
    return;
  }
  it->second(args);
}

void CpuBackend::launchRows(const KernelLaunch* launches, size_t count, int w, int h, const RowsDone& ready,
                            const RowsDone& done) {
  // Every launch needs a row body and a record of the sequence's grid (a
  // launch follows its record's grid, which the bands must cover exactly).
  const KernelRowRegistry& reg = kernelRowRegistry();
  std::vector<CpuRowKernel> rows(count);
  for (size_t i = 0; i < count; ++i) {
    auto it = reg.find(launches[i].name);
    int rw = -1, rh = -1;
    if (it != reg.end()) it->second.grid(launches[i].args, rw, rh);
    if (rw != w || rh != h) {  // each launch whole, then every row handed over, in parallel
      if (ready && h > 0) parallelRows(h, w, ready);
      for (size_t k = 0; k < count; ++k) launch(launches[k].name, launches[k].args, launches[k].argBytes, w, h);
      if (done && h > 0) parallelRows(h, w, done);
      return;
    }
    rows[i] = it->second;
  }
  if (h <= 0) return;
  const int band = (int)std::clamp<int64_t>(kBandPixels / std::max(w, 1), 1, h);
  parallelRows(h, w, [&](int y0, int y1) {
    for (int b0 = y0; b0 < y1; b0 += band) {
      const int b1 = std::min(y1, b0 + band);
      if (ready) ready(b0, b1);
      for (size_t i = 0; i < count; ++i) rows[i].rows(launches[i].args, b0, b1);
      if (done) done(b0, b1);
    }
  });
}

std::string CpuBackend::lastError() const { return t_cpuError; }

void CpuBackend::clearError() { t_cpuError.clear(); }

}  // namespace lume
