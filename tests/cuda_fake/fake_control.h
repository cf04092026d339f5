// The control API of the test double of the CUDA driver, resolved from the
// same library the driver layers load. Include in tests only.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/cuda/cuda_api.h"

namespace fakecu {

struct Control {
  void (*reset)();
  void (*fail)(const char* fn, int code, int skip, int count);
  int (*calls)(const char* fn);
  void (*hideKernel)(const char* name);
  void (*setMaxPtx)(int major, int minor);
  CUcontext (*newContext)(int major, int minor, unsigned long long totalBytes);
  CUcontext (*primaryContext)();
  int (*primaryRetains)();
  int (*contextDepth)();
  CUcontext (*currentContext)();
  int (*moduleLog)(CUcontext ctx, char* buf, int size);
  void (*lastLaunch)(char* name, int size, unsigned grid[3], unsigned block[3], CUstream* stream);
  unsigned long long (*usedBytes)(CUcontext ctx);
  cuapi::CuCtxPushCurrent push;  // the driver's own cuCtxPushCurrent_v2
  cuapi::CuCtxPopCurrent pop;    // and cuCtxPopCurrent_v2

  // Fails the next `count` calls of fn (every call when count < 0) with code, after `skip` good ones.
  void failNext(const char* fn, int code, int count = 1, int skip = 0) const { fail(fn, code, skip, count); }
  void popContext() const {
    CUcontext c = nullptr;
    pop(&c);
  }
  std::string modules(CUcontext ctx) const {
    char buf[512];
    moduleLog(ctx, buf, sizeof buf);
    return buf;
  }
};

// The control API of the library the driver layers load (cuapi::driverPath()).
inline const Control& control() {
  static const Control c = [] {
    os::Library lib = cuapi::openDriver();
    if (!lib) throw std::runtime_error("fake CUDA driver not loadable: " + cuapi::driverPath());
    Control k{};
    auto get = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(os::findSymbol(lib, name));
      if (!slot) throw std::runtime_error(std::string("fake CUDA driver lacks ") + name);
    };
    get(k.reset, "fakecu_reset");
    get(k.fail, "fakecu_fail");
    get(k.calls, "fakecu_calls");
    get(k.hideKernel, "fakecu_hide_kernel");
    get(k.setMaxPtx, "fakecu_set_max_ptx");
    get(k.newContext, "fakecu_new_context");
    get(k.primaryContext, "fakecu_primary_context");
    get(k.primaryRetains, "fakecu_primary_retains");
    get(k.contextDepth, "fakecu_context_depth");
    get(k.currentContext, "fakecu_current_context");
    get(k.moduleLog, "fakecu_module_log");
    get(k.lastLaunch, "fakecu_last_launch");
    get(k.usedBytes, "fakecu_used_bytes");
    get(k.push, "cuCtxPushCurrent_v2");
    get(k.pop, "cuCtxPopCurrent_v2");
    return k;
  }();
  return c;
}

// Points the driver layers of this process at the fake (unless the
// environment already names a driver) before anything loads one.
inline void useFakeDriver(const char* path) {
  if (!std::getenv("TANDRELL_CUDA_DRIVER")) cuapi::setDriverPathForTesting(path);
}

}  // namespace fakecu
