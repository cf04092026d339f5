// A host-memory backend for the looks' tests: it records every launch, upload,
// allocation and sync a render asks of it and, unless built as a dry-run
// double, runs each launch through the CPU kernel registry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/backend.h"
#include "runtime/pool.h"

namespace lume_test {

class RecordingBackend final : public lume::Backend {
 public:
  struct Launch {
    std::string name;
    std::vector<unsigned char> record;
    int w = 0, h = 0;
    // The launch record as the kernel's argument struct; its size must match.
    template <class R>
    R as() const {
      EXPECT_EQ(record.size(), sizeof(R)) << name;
      R r{};
      std::memcpy(&r, record.data(), std::min(sizeof(R), record.size()));
      return r;
    }
  };

  explicit RecordingBackend(bool runKernels = true) : run(runKernels) {}
  ~RecordingBackend() override {
    if (pool) {
      lume::poolTrim(pool, 0);
      delete pool;
    }
  }
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;

  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override {
    allocs.push_back(bytes);
    return std::malloc(bytes ? bytes : 1);
  }
  void release(void* ptr, size_t) override { std::free(ptr); }
  void upload(void* dst, const void* src, size_t bytes) override {
    uploads.emplace_back((const unsigned char*)src, (const unsigned char*)src + bytes);
    if (bytes) std::memcpy(dst, src, bytes);
  }
  void download(void* dst, const void* src, size_t bytes) override {
    if (bytes) std::memcpy(dst, src, bytes);
  }
  void launch(const char* name, const void* args, size_t argBytes, int w, int h) override {
    Launch l;
    l.name = name;
    l.record.assign((const unsigned char*)args, (const unsigned char*)args + argBytes);
    l.w = w;
    l.h = h;
    launches.push_back(std::move(l));
    if (onLaunch) onLaunch(name, args);
    if (run) lume::cpuBackend()->launch(name, args, argBytes, w, h);
  }
  void sync() override { ++syncs; }
  std::string lastError() const override { return run ? lume::cpuBackend()->lastError() : std::string(); }

  // Forgets what was recorded.
  void clear() {
    launches.clear();
    uploads.clear();
    allocs.clear();
    syncs = 0;
  }

  // The kernel names in launch order.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const Launch& l : launches) n.push_back(l.name);
    return n;
  }
  // Every launch of the named kernel, in order.
  std::vector<const Launch*> all(const std::string& name) const {
    std::vector<const Launch*> v;
    for (const Launch& l : launches)
      if (l.name == name) v.push_back(&l);
    return v;
  }
  // The first launch of the named kernel; null when there is none.
  const Launch* find(const std::string& name) const {
    for (const Launch& l : launches)
      if (l.name == name) return &l;
    return nullptr;
  }
  // The first launch of the named kernel, which must be there.
  const Launch& first(const std::string& name) const {
    if (const Launch* l = find(name)) return *l;
    ADD_FAILURE() << "no launch of " << name;
    static const Launch none;
    return none;
  }

  bool run;
  std::vector<Launch> launches;
  std::vector<std::vector<unsigned char>> uploads;
  std::vector<size_t> allocs;
  int syncs = 0;
  // Called with each launch's record after it is recorded and before it runs.
  std::function<void(const std::string&, const void*)> onLaunch;
};

}  // namespace lume_test
