#include "runtime/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/registry.h"

namespace lume {

namespace {
constinit CpuBackend g_cpu;
thread_local std::string t_cpuError;
}  // namespace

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

std::string CpuBackend::lastError() const { return t_cpuError; }

void CpuBackend::clearError() { t_cpuError.clear(); }

}  // namespace lume
