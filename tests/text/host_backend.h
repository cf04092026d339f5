// A host-memory backend for tests: a second backend besides the CPU one that
// runs launches through the CPU kernel registry and counts what it is asked.
#pragma once

#include <cstdlib>
#include <cstring>

#include "runtime/backend.h"
#include "runtime/registry.h"

struct CountingBackend final : lume::Backend {
  int uploads = 0;
  int launches = 0;
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void release(void* p, size_t) override { std::free(p); }
  void upload(void* dst, const void* src, size_t bytes) override {
    ++uploads;
    std::memcpy(dst, src, bytes);
  }
  void download(void* dst, const void* src, size_t bytes) override { std::memcpy(dst, src, bytes); }
  void launch(const char* name, const void* args, size_t, int, int) override {
    ++launches;
    auto it = lume::kernelRegistry().find(name);
    if (it != lume::kernelRegistry().end()) it->second(args);
  }
  void sync() override {}
};
