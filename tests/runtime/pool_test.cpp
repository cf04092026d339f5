/*
 * Drives the buffer pool against a fake device that records the calls made to it. A block from
 * poolAlloc returns to the pool's cache when its DBufPtr is dropped, and a later request for
 * exactly the same size gets it again. Cached memory goes back to the device when a release pushes
 * the cache over its budget, when poolTrim asks for it or when an allocation is refused; the
 * device is synced once first, and the largest blocks go first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace {

// A device that hands out numbered fake addresses (never dereferenced) and
// records every call the pool makes of it.
class FakeDevice final : public lume::Backend {
 public:
  bool isGpu() const override { return true; }
  void* alloc(size_t bytes) override {
    // Recorded before the refusal check, so refused requests appear in allocs too.
    allocs.push_back(bytes);
    if (refuse > 0) {
      --refuse;
      return nullptr;
    }
    // Addresses lie 0x10000 apart starting at 0x10000, so none is null and each identifies its
    // block in the comparisons.
    return reinterpret_cast<void*>(uintptr_t(0x10000) * ++next);
  }
  void release(void* p, size_t bytes) override { releases.emplace_back(p, bytes); }
  void upload(void* dst, const void*, size_t bytes) override { uploads.emplace_back(dst, bytes); }
  void download(void*, const void*, size_t) override {}
  void launch(const char*, const void*, size_t, int, int) override {}
  void sync() override { ++syncs; }

  int refuse = 0;  // the next `refuse` allocations fail
  uintptr_t next = 0;
  int syncs = 0;
  std::vector<size_t> allocs;
  std::vector<std::pair<void*, size_t>> releases;
  std::vector<std::pair<void*, size_t>> uploads;
};

struct PoolTest : ::testing::Test {
  // Declared before the pool, which keeps a pointer to it, so the device is built first and
  // destroyed last.
  FakeDevice dev;
  lume::BufferPool pool{&dev};

  // A block of `bytes` that goes straight back into the cache.
  void* cache(size_t bytes) {
    // b is dropped on return, which caches the block; the returned address serves for comparison
    // only, since the caller does not own it.
    lume::DBufPtr b = lume::poolAlloc(&pool, bytes);
    return b->ptr;
  }
  // The pool keeps free blocks ordered by size, so the sizes come out smallest first.
  std::vector<size_t> cachedSizes() const {
    std::vector<size_t> s;
    for (const auto& e : pool.free) s.push_back(e.first);
    return s;
  }
};

}  // namespace

TEST_F(PoolTest, ReusesOnlyBlocksOfExactlyTheSameSize) {
  void* a = cache(1024);
  ASSERT_EQ(pool.cachedBytes, 1024u);
  lume::DBufPtr small = lume::poolAlloc(&pool, 1000);
  EXPECT_NE(small->ptr, a) << "a larger block is never handed out";
  EXPECT_EQ(small->bytes, 1000u);
  EXPECT_EQ(pool.cachedBytes, 1024u) << "the 1,024-byte block stays cached";
  lume::DBufPtr same = lume::poolAlloc(&pool, 1024);
  EXPECT_EQ(same->ptr, a);
  EXPECT_EQ(pool.cachedBytes, 0u);
  // The third request leaves no entry, as the cache served it.
  EXPECT_EQ(dev.allocs, (std::vector<size_t>{1024, 1000}));
  EXPECT_EQ(same->pool, &pool);
}

TEST_F(PoolTest, EqualSizesAreReusedOldestFirstAndEvictedNewestFirst) {
  lume::DBufPtr a = lume::poolAlloc(&pool, 512), b = lume::poolAlloc(&pool, 512);
  void *pa = a->ptr, *pb = b->ptr;
  a.reset();  // returned first
  b.reset();
  lume::DBufPtr again = lume::poolAlloc(&pool, 512);
  EXPECT_EQ(again->ptr, pa);
  again.reset();  // now the cache holds b, then a
  // Two 512-byte blocks make 1,024 cached bytes; releasing one leaves 512, which fits under 600,
  // so the trim stops there.
  lume::poolTrim(&pool, 600);
  ASSERT_EQ(dev.releases.size(), 1u);
  EXPECT_EQ(dev.releases[0], std::make_pair(pa, size_t(512))) << "the most recently returned goes first";
  EXPECT_EQ(pool.free.begin()->second, pb);
}

TEST_F(PoolTest, AReleaseOverBudgetTrimsToHalfTheBudgetLargestFirst) {
  lume::DBufPtr b300a = lume::poolAlloc(&pool, 300), b300b = lume::poolAlloc(&pool, 300);
  lume::DBufPtr b200 = lume::poolAlloc(&pool, 200), b400 = lume::poolAlloc(&pool, 400);
  void* older300 = b300a->ptr;
  void* newer300 = b300b->ptr;
  void* p400 = b400->ptr;
  pool.budget = 1000;
  b300a.reset();
  b300b.reset();
  b200.reset();
  EXPECT_EQ(pool.cachedBytes, 800u);
  EXPECT_EQ(dev.syncs, 0);
  b400.reset();  // 1,200 > 1,000
  // One sync covers both releases. The target is half the budget, 500: dropping the 400 leaves
  // 800, still too much, and dropping one 300 reaches exactly 500.
  EXPECT_EQ(dev.syncs, 1);
  ASSERT_EQ(dev.releases.size(), 2u);
  EXPECT_EQ(dev.releases[0], std::make_pair(p400, size_t(400)));
  EXPECT_EQ(dev.releases[1], std::make_pair(newer300, size_t(300)));
  EXPECT_EQ(pool.cachedBytes, 500u);
  EXPECT_EQ(cachedSizes(), (std::vector<size_t>{200, 300}));
  // The last entry is the largest cached block, here the 300 that was returned first.
  EXPECT_EQ(std::prev(pool.free.end())->second, older300);
}

TEST_F(PoolTest, AReleaseThatReachesTheBudgetExactlyEvictsNothing) {
  lume::DBufPtr a = lume::poolAlloc(&pool, 600), b = lume::poolAlloc(&pool, 400);
  pool.budget = 1000;
  a.reset();
  b.reset();
  EXPECT_EQ(pool.cachedBytes, 1000u);
  EXPECT_EQ(dev.syncs, 0);
  EXPECT_TRUE(dev.releases.empty());
}

TEST_F(PoolTest, TrimSyncsOnlyWhenItHasSomethingToGiveBack) {
  cache(100);
  cache(300);
  // The cache holds 400 bytes, so a target of 400 or more has nothing to do, while 399 costs the
  // whole 300-byte block.
  lume::poolTrim(&pool, 400);
  lume::poolTrim(&pool, 1000);
  EXPECT_EQ(dev.syncs, 0);
  EXPECT_TRUE(dev.releases.empty());
  lume::poolTrim(&pool, 399);
  EXPECT_EQ(dev.syncs, 1);
  ASSERT_EQ(dev.releases.size(), 1u);
  EXPECT_EQ(dev.releases[0].second, 300u);
  EXPECT_EQ(pool.cachedBytes, 100u);
  {
    // poolTrimLocked is called with the pool's mutex already held; the braces release it before
    // the checks.
    std::lock_guard<std::mutex> lock(pool.mutex);
    lume::poolTrimLocked(&pool, 0);
  }
  EXPECT_EQ(dev.syncs, 2);
  EXPECT_EQ(pool.cachedBytes, 0u);
  EXPECT_TRUE(pool.free.empty());
}

TEST_F(PoolTest, TrimToZeroAlsoGivesBackZeroByteBlocks) {
  {
    // Both blocks have to be alive at once: had the first gone back earlier, the second request
    // would have reused it and only one would be cached.
    lume::DBufPtr a = lume::poolAlloc(&pool, 0), b = lume::poolAlloc(&pool, 0);
  }
  EXPECT_EQ(pool.cachedBytes, 0u);
  ASSERT_EQ(pool.free.size(), 2u);
  // cachedBytes is already 0 here, so a trim that looked at the byte count alone would leave both
  // blocks behind.
  lume::poolTrim(&pool, 0);
  EXPECT_TRUE(pool.free.empty());
  EXPECT_EQ(dev.releases.size(), 2u);
  EXPECT_EQ(dev.syncs, 1);
}

TEST_F(PoolTest, ARefusedAllocationWithNothingCachedThrowsAtOnce) {
  dev.refuse = 1;
  EXPECT_THROW(lume::poolAlloc(&pool, 64), std::bad_alloc);
  // With an empty cache there is nothing to give back, so neither a sync nor a second attempt
  // follows.
  EXPECT_EQ(dev.syncs, 0);
  EXPECT_EQ(dev.allocs.size(), 1u);
}

TEST_F(PoolTest, ARefusedAllocationGivesEveryCachedBlockBackAndRetriesOnce) {
  void* p100 = cache(100);
  lume::DBufPtr x = lume::poolAlloc(&pool, 200), y = lume::poolAlloc(&pool, 200);
  void *px = x->ptr, *py = y->ptr;
  x.reset();
  y.reset();
  // Forgets the setup's allocations, so the list shows just the refused attempt and its retry.
  dev.allocs.clear();
  dev.refuse = 1;
  lume::DBufPtr got = lume::poolAlloc(&pool, 50);
  ASSERT_NE(got->ptr, nullptr);
  EXPECT_EQ(dev.syncs, 1);
  EXPECT_EQ(dev.allocs, (std::vector<size_t>{50, 50}));
  ASSERT_EQ(dev.releases.size(), 3u);
  // Largest first, and among equal sizes the last one returned, so y goes before x.
  EXPECT_EQ(dev.releases[0], std::make_pair(py, size_t(200)));
  EXPECT_EQ(dev.releases[1], std::make_pair(px, size_t(200)));
  EXPECT_EQ(dev.releases[2], std::make_pair(p100, size_t(100)));
  EXPECT_EQ(pool.cachedBytes, 0u);

  // When the retry fails too, the request throws and the cache stays empty.
  cache(100);
  // Both the first attempt and the retry fail; the sync count of 2 below includes the one from the
  // earlier refusal.
  dev.refuse = 2;
  EXPECT_THROW(lume::poolAlloc(&pool, 70), std::bad_alloc);
  EXPECT_EQ(dev.syncs, 2);
  EXPECT_EQ(pool.cachedBytes, 0u);
  EXPECT_TRUE(pool.free.empty());
}

TEST_F(PoolTest, AllocUploadPadsEmptyTablesAndUploadsTheRest) {
  lume::Ctx ctx;
  ctx.backend = &dev;
  ctx.pool = &pool;
  // An empty table still gets a real block, the size of one float, but nothing is uploaded into
  // it.
  lume::DBufPtr empty = lume::poolAllocUpload(ctx, {});
  EXPECT_EQ(empty->bytes, 4u);
  EXPECT_TRUE(dev.uploads.empty());
  lume::DBufPtr table = lume::poolAllocUpload(ctx, {1.f, 2.f, 3.f});
  EXPECT_EQ(table->bytes, 12u);
  ASSERT_EQ(dev.uploads.size(), 1u);
  EXPECT_EQ(dev.uploads[0], std::make_pair(table->ptr, size_t(12)));
}

TEST(PoolFor, CreatesOnePoolPerBackendWithTheInitialBudget) {
  FakeDevice dev;
  lume::BufferPool* p = lume::poolFor(&dev);
  ASSERT_NE(p, nullptr);
  // The pool is remembered in the backend's own `pool` field, so the second call finds it there.
  EXPECT_EQ(p, lume::poolFor(&dev));
  EXPECT_EQ(dev.pool, p);
  EXPECT_EQ(p->owner, &dev);
  // 768 x 1,048,576 bytes.
  EXPECT_EQ(p->budget.load(), 805306368u);
  EXPECT_EQ(p->cachedBytes, 0u);
  delete p;  // pools live for the process; this backend does not
}

TEST(PoolFor, CpuBlocksAreRealHostMemory) {
  lume::BufferPool* p = lume::poolFor(lume::cpuBackend());
  lume::DBufPtr b = lume::poolAlloc(p, 64);
  auto* f = b->as<float>();
  // The 64 bytes hold exactly 16 floats, written through the pointer directly because CPU blocks
  // are ordinary memory.
  for (int i = 0; i < 16; ++i) f[i] = (float)i;
  EXPECT_EQ(f[15], 15.f);
  b.reset();
  // This pool is shared by the whole process, so the block is given back instead of staying
  // cached.
  lume::poolTrim(p, 0);
  EXPECT_EQ(p->cachedBytes, 0u);
}
