// Per-backend cache of device blocks, reused by exact size within a byte budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lume {

class Backend;
struct Ctx;
struct BufferPool;

// One block of backend memory in use. Always held through a shared pointer;
// the block goes back to its pool when the last owner lets go.
struct DBuf {
  BufferPool* pool = nullptr;
  void* ptr = nullptr;
  size_t bytes = 0;

  DBuf(BufferPool* p, void* a, size_t n) : pool(p), ptr(a), bytes(n) {}
  DBuf(const DBuf&) = delete;
  DBuf& operator=(const DBuf&) = delete;
  ~DBuf();

  template <class T>
  T* as() const {
    return static_cast<T*>(ptr);
  }
};
using DBufPtr = std::shared_ptr<DBuf>;

struct BufferPool {
  explicit BufferPool(Backend* b) : owner(b) {}

  Backend* owner;
  // Cached free blocks by size; blocks of one size stay in the order they came back.
  std::multimap<size_t, void*> free;
  size_t cachedBytes = 0;
  // Bytes of the blocks handed out and not yet returned.
  std::atomic<size_t> liveBytes{0};
  // Set by the host glue before each render; read under the mutex.
  std::atomic<size_t> budget{805306368};
  std::mutex mutex;
};

// The backend's pool, created on first use under the pool registry mutex. Never null.
BufferPool* poolFor(Backend* b);
// A block of exactly `bytes` bytes; contents undefined. Throws std::bad_alloc
// when the device has no memory even after the cache was emptied.
DBufPtr poolAlloc(BufferPool* pool, size_t bytes);
// poolAlloc from the context's pool of max(4, table bytes), with the table uploaded.
DBufPtr poolAllocUpload(const Ctx& ctx, const std::vector<float>& table);
// Brings the cached bytes down to at most target (0 empties the cache).
void poolTrim(BufferPool* pool, size_t target);
void poolTrimLocked(BufferPool* pool, size_t target);
// Returns a block to its pool; called by the destructor of DBuf.
void poolRelease(DBuf& block);

}  // namespace lume
