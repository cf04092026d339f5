// The compute device interface every look renders through, and the CPU backend.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lume {

struct BufferPool;

// One launch of a sequence: the kernel's name and its record.
struct KernelLaunch {
  const char* name = nullptr;
  const void* args = nullptr;
  size_t argBytes = 0;
};
// Called with rows [y0, y1) of a grid once they are done with.
using RowsDone = std::function<void(int y0, int y1)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // True only for the CUDA backend.
  virtual bool isGpu() const = 0;
  // A new block of device memory (host memory on the CPU); null on failure, never throws.
  virtual void* alloc(size_t bytes) = 0;
  // Gives a block from alloc back; bytes is the size it was allocated with.
  virtual void release(void* ptr, size_t bytes) = 0;
  virtual void upload(void* dst, const void* src, size_t bytes) = 0;
  // Complete when it returns.
  virtual void download(void* dst, const void* src, size_t bytes) = 0;
  // Runs the named kernel with the record at args over a w x h grid. argBytes is
  // the record's size; callers pass it, no backend needs it.
  virtual void launch(const char* name, const void* args, size_t argBytes, int w, int h) = 0;
  // Runs the launches in order over a w x h grid (the grid of every record),
  // as launch() of each in turn would, for sequences in which row y of each
  // launch reads, of what the earlier launches wrote, row y only. ready, when
  // set, is called once for every row of the grid before any launch reads
  // that row: it fills rows the launches read, under the same rule (row y of
  // each launch reads row y only of what ready wrote). done, when set, is
  // called once for every row of the grid, with bands of rows that all the
  // launches have finished, and has returned when this does. Here ready sees
  // the whole grid first, the launches run one after the other and done sees
  // the whole grid after a sync().
  virtual void launchRows(const KernelLaunch* launches, size_t count, int w, int h, const RowsDone& ready,
                          const RowsDone& done);
  // Returns when the work queued by the calling thread is done.
  virtual void sync() = 0;
  // The calling thread's last failure text; empty when there is none.
  virtual std::string lastError() const { return std::string(); }

  // Created by the first poolFor on this backend; never freed.
  BufferPool* pool = nullptr;
};

// Host memory and synchronous launches through the KernelRegistry.
class CpuBackend final : public Backend {
 public:
  constexpr CpuBackend() = default;
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override;
  void release(void* ptr, size_t bytes) override;
  void upload(void* dst, const void* src, size_t bytes) override;
  void download(void* dst, const void* src, size_t bytes) override;
  // An unknown name prints "TANDRELL FX: missing kernel <name>" on standard
  // error, launches nothing and is reported by lastError on this thread.
  void launch(const char* name, const void* args, size_t argBytes, int w, int h) override;
  // One band of a few rows at a time through ready, every launch and then
  // done, so that the band stays in cache from launch to launch; the bands
  // are shared out as parallelRows shares rows. Launches without a row body
  // (or of another grid) run whole one after the other, ready first taking
  // every row and done then every row, each shared out likewise.
  void launchRows(const KernelLaunch* launches, size_t count, int w, int h, const RowsDone& ready,
                  const RowsDone& done) override;
  void sync() override {}
  std::string lastError() const override;
  // Forgets the calling thread's failure (done at the start of every render).
  void clearError();
};

// The process-wide CPU backend (never null).
Backend* cpuBackend();
CpuBackend& cpuBackendObject();

}  // namespace lume
