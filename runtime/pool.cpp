#include "runtime/pool.h"

#include <new>

#include "runtime/backend.h"
#include "runtime/ctx.h"

namespace lume {

namespace {

std::mutex& poolRegistryMutex() {
  static std::mutex m;
  return m;
}

// Gives the largest cached block back to the device; among blocks of equal
// size the one that came back last.
void evictOne(BufferPool* pool) {
  auto it = std::prev(pool->free.end());
  const size_t size = it->first;
  // The last entry of the largest key is the most recently returned of that size.
  pool->owner->release(it->second, size);
  pool->cachedBytes -= size;
  pool->free.erase(it);
}

}  // namespace

DBuf::~DBuf() { poolRelease(*this); }

BufferPool* poolFor(Backend* b) {
  std::lock_guard<std::mutex> lock(poolRegistryMutex());
  if (!b->pool) b->pool = new BufferPool(b);
  return b->pool;
}

DBufPtr poolAlloc(BufferPool* pool, size_t bytes) {
  void* ptr = nullptr;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    auto it = pool->free.lower_bound(bytes);
    if (it != pool->free.end() && it->first == bytes) {
      ptr = it->second;
      pool->cachedBytes -= bytes;
      pool->free.erase(it);
    } else {
      ptr = pool->owner->alloc(bytes);
      if (!ptr) {
        if (pool->cachedBytes == 0) throw std::bad_alloc();
        pool->owner->sync();
        while (!pool->free.empty()) evictOne(pool);
        ptr = pool->owner->alloc(bytes);
        if (!ptr) throw std::bad_alloc();
      }
    }
  }
  pool->liveBytes.fetch_add(bytes, std::memory_order_relaxed);
  // The handle is made outside the pool mutex: if making it fails, the block's
  // own release path takes the mutex again.
  DBuf* raw = nullptr;
  try {
    raw = new DBuf(pool, ptr, bytes);
  } catch (...) {
    DBuf orphan(pool, ptr, bytes);  // returns the block to the pool
    throw;
  }
  // shared_ptr deletes raw (and so returns the block) if its control block cannot be made.
  return DBufPtr(raw);
}

DBufPtr poolAllocUpload(const Ctx& ctx, const std::vector<float>& table) {
  const size_t bytes = table.size() * sizeof(float);
  DBufPtr block = poolAlloc(ctx.pool, bytes < 4 ? 4 : bytes);
  if (!table.empty()) ctx.backend->upload(block->ptr, table.data(), bytes);
  return block;
}

void poolTrimLocked(BufferPool* pool, size_t target) {
  // Target 0 empties the cache, zero-byte blocks included.
  if (pool->cachedBytes <= target && !(target == 0 && !pool->free.empty())) return;
  pool->owner->sync();
  while (!pool->free.empty() && (pool->cachedBytes > target || target == 0)) evictOne(pool);
}

void poolTrim(BufferPool* pool, size_t target) {
  std::lock_guard<std::mutex> lock(pool->mutex);
  poolTrimLocked(pool, target);
}

void poolRelease(DBuf& block) {
  if (!block.pool || !block.ptr) return;
  BufferPool* pool = block.pool;
  pool->liveBytes.fetch_sub(block.bytes, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(pool->mutex);
  // multimap::insert puts equal keys after the existing ones.
  pool->free.insert({block.bytes, block.ptr});
  pool->cachedBytes += block.bytes;
  const size_t budget = pool->budget.load(std::memory_order_relaxed);
  if (pool->cachedBytes > budget) {
    pool->owner->sync();
    const size_t target = budget / 2;
    while (!pool->free.empty() && pool->cachedBytes > target) evictOne(pool);
  }
}

}  // namespace lume
