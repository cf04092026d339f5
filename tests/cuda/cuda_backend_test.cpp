// The CUDA driver layer and the CUDA backend on the fake driver.
#include <cstring>
#include <thread>
#include <vector>

#include "cuda_fixture.h"
#include "kernels/shared_kernels.h"
#include "runtime/pool.h"

namespace {

using lume::CudaBackend;
using lume::cudaBackendFor;

// These tests drive the backend lookup, kernel launches, copies, and the buffer pool, then compare
// results with what the fake driver recorded: module log, call counts, and last launch. A backend
// is kept per context, so a test that needs an unused one first makes a new context current. The
// fixture clears injected failures and counts before a test and pops contexts after it, but
// contexts, their module logs, and the primary retain count last for the whole process.
struct Choice {
  int major, minor;
  const char* modules;  // the fake's record of the context's module loads
};

class CudaBackendTest : public FakeGpu {};

TEST_F(CudaBackendTest, ModuleFollowsComputeCapability) {
  // A cubin is loaded twice, first on trial and then for use, while PTX is loaded once. 8.7 and
  // 8.8 take the sm_86 cubin because a cubin also runs on later minors of its major version.
  const Choice table[] = {
      {12, 0, "trial:sm_120 unload load:sm_120"}, {12, 1, "trial:sm_120 unload load:sm_120"},
      {8, 9, "trial:sm_89 unload load:sm_89"},    {8, 6, "trial:sm_86 unload load:sm_86"},
      {8, 7, "trial:sm_86 unload load:sm_86"},    {8, 8, "trial:sm_86 unload load:sm_86"},
      {8, 0, "load:ptx"},                         {7, 5, "load:ptx"},
      {9, 0, "load:ptx"},                         {10, 0, "load:ptx"},
  };
  for (const Choice& c : table) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // A new context for each row gives an empty module log. A reused one would hand back the
    // backend it already has.
    CUcontext ctx = freshContext(c.major, c.minor);
    std::string error;
    CudaBackend* b = cudaBackendFor(stream, &error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(b->ctx, ctx);
    EXPECT_NE(b->module, nullptr);
    EXPECT_EQ(fake().modules(ctx), c.modules);
    fake().popContext();
  }
}

TEST_F(CudaBackendTest, CubinTable) {
  EXPECT_EQ(lume::cubinForDevice(12, 0), 120);
  EXPECT_EQ(lume::cubinForDevice(12, 9), 120);
  EXPECT_EQ(lume::cubinForDevice(8, 9), 89);
  EXPECT_EQ(lume::cubinForDevice(8, 6), 86);
  // 0 means that no cubin fits and PTX is used: 8.5 lies below the lowest 8.x cubin, and a cubin
  // does not carry over to another major version.
  EXPECT_EQ(lume::cubinForDevice(8, 5), 0);
  EXPECT_EQ(lume::cubinForDevice(9, 0), 0);
  EXPECT_EQ(lume::cubinForDevice(11, 0), 0);
}

TEST_F(CudaBackendTest, FailedTrialLoadFallsBackToPtx) {
  CUcontext ctx = freshContext(8, 9);
  // The injected failure returns before the fake writes its log, so the trial is counted as a call
  // but leaves no entry in the module log.
  fake().failNext("cuModuleLoadData", cuapi::kErrorNoBinaryForGpu);
  std::string error;
  ASSERT_NE(cudaBackendFor(stream, &error), nullptr) << error;
  EXPECT_EQ(fake().calls("cuModuleLoadData"), 1);
  EXPECT_EQ(fake().modules(ctx), "load:ptx");
}

TEST_F(CudaBackendTest, OneBackendPerContext) {
  CUcontext first = freshContext();
  CudaBackend* a = cudaBackendFor(stream, nullptr);
  CudaBackend* again = cudaBackendFor(stream, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, again);
  EXPECT_EQ(fake().modules(first), "trial:sm_89 unload load:sm_89");  // loaded once

  CUcontext second = freshContext();
  CudaBackend* b = cudaBackendFor(stream, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // A module belongs to one context, and the fake refuses to launch its functions in another, so
  // two contexts must not share one.
  EXPECT_NE(a->module, b->module);
  EXPECT_NE(lume::poolFor(a), lume::poolFor(b));
  EXPECT_EQ(fake().modules(second), "trial:sm_89 unload load:sm_89");
}

TEST_F(CudaBackendTest, FailedModuleLoadIsPermanentForTheContext) {
  // A driver too old for the PTX version on a device that has no cubin.
  CUcontext ctx = freshContext(7, 5);
  // The test image declares PTX version 8.7, which a limit of 8.5 refuses.
  fake().setMaxPtx(8, 5);
  std::string error;
  EXPECT_EQ(cudaBackendFor(stream, &error), nullptr);
  EXPECT_EQ(error, "PTX load failed (update NVIDIA driver)");
  // With the limit raised the image would load, so the second refusal can only come from the
  // remembered result.
  fake().setMaxPtx(9, 0);
  error.clear();
  EXPECT_EQ(cudaBackendFor(stream, &error), nullptr);
  EXPECT_EQ(error, "PTX load failed (update NVIDIA driver)");
  EXPECT_EQ(fake().modules(ctx), "load:refused");  // not tried again
}

TEST_F(CudaBackendTest, DeviceTooOldForThePtxTarget) {
  // The test image targets sm_75, above this device's 70. The driver code differs from that of a
  // refused version, but the reported text is the same.
  freshContext(7, 0);
  std::string error;
  EXPECT_EQ(cudaBackendFor(stream, &error), nullptr);
  EXPECT_EQ(error, "PTX load failed (update NVIDIA driver)");
}

TEST_F(CudaBackendTest, MissingKernelThenFailedSync) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  // Null pointers do no harm here, because the lookup fails before a kernel body could read the
  // record.
  lume::UnpackArgs rec{4, 4, nullptr, nullptr};
  b->launch("k_no_such_kernel", &rec, sizeof rec, 4, 4);
  EXPECT_EQ(b->lastError(), "no kernel k_no_such_kernel");
  EXPECT_EQ(fake().calls("cuLaunchKernel"), 0);
  // A failed lookup is not cached: the next launch asks the module again.
  b->launch("k_no_such_kernel", &rec, sizeof rec, 4, 4);
  EXPECT_EQ(fake().calls("cuModuleGetFunction"), 2);

  // The sync failure replaces the text that the missing kernel left behind.
  fake().failNext("cuStreamSynchronize", cuapi::kErrorLaunchFailed);
  b->sync();
  EXPECT_EQ(b->lastError(), "sync: unspecified launch failure");

  // The next render starts clean.
  ASSERT_EQ(cudaBackendFor(stream, nullptr), b);
  EXPECT_EQ(b->lastError(), "");
}

TEST_F(CudaBackendTest, ErrorTextsForCodesWithoutText) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  lume::DBufPtr block = lume::poolAlloc(lume::poolFor(b), 64);
  char host[64] = {};
  // The fake has no text for this code, so the backend falls back to the decimal number. The -7
  // below checks that the sign survives.
  fake().failNext("cuMemcpyHtoDAsync_v2", 12345);
  b->upload(block->ptr, host, sizeof host);
  EXPECT_EQ(b->lastError(), "HtoD: 12345");
  fake().failNext("cuMemcpyDtoHAsync_v2", -7);
  b->download(host, block->ptr, sizeof host);
  EXPECT_EQ(b->lastError(), "DtoH: -7");
  // A later failure overwrites the text; success leaves it.
  b->upload(block->ptr, host, sizeof host);
  EXPECT_EQ(b->lastError(), "DtoH: -7");
}

TEST_F(CudaBackendTest, DownloadFromHostMemoryIsADriverError) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  // These bytes were never allocated through the driver, so the fake finds no block that holds
  // them and refuses the copy.
  std::vector<char> notDevice(64), host(64);
  b->download(host.data(), notDevice.data(), host.size());
  EXPECT_EQ(b->lastError(), "DtoH: invalid argument");
}

TEST_F(CudaBackendTest, PrimaryContextPushedAndPoppedAndRetainedOnce) {
  ASSERT_EQ(fake().contextDepth(), 0);
  for (int i = 0; i < 3; ++i) {
    std::string error;
    CudaBackend* b = cudaBackendFor(stream, &error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(b->ctx, fake().primaryContext());
    const std::string status = lume::gpuStatusLine();
    EXPECT_NE(status.find(" pushed=1 "), std::string::npos) << status;
    EXPECT_NE(status.find(" vram_free=1024MB/1024MB"), std::string::npos) << status;
    // The result is 0 here, where a context was popped, and also where nothing had been pushed, so
    // it is not the number of contexts popped.
    EXPECT_EQ(lume::popPushedContexts(), 0);
    EXPECT_EQ(fake().contextDepth(), 0);
    EXPECT_NE(lume::gpuStatusLine().find(" pushed=0 "), std::string::npos);
  }
  // reset() does not clear this counter, so the 1 covers the whole process and not just these
  // three rounds.
  EXPECT_EQ(fake().primaryRetains(), 1);
}

TEST_F(CudaBackendTest, CurrentContextIsUsedWithoutPush) {
  CUcontext ctx = freshContext();
  CudaBackend* b = cudaBackendFor(stream, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ctx, ctx);
  EXPECT_EQ(fake().contextDepth(), 1);
  EXPECT_EQ(lume::popPushedContexts(), 0);
  EXPECT_EQ(fake().currentContext(), ctx);  // not ours to pop
}

TEST_F(CudaBackendTest, PrimaryContextRefused) {
  fake().failNext("cuDevicePrimaryCtxRetain", cuapi::kErrorInvalidValue);
  // Only the first acquisition of the process retains; later ones reuse that reference.
  std::string error;
  CUcontext c = lume::acquireContext(&error);
  // SetUp cleared the counts, so 1 means that this call tried the retain and met the injected
  // failure. With 0, an earlier test had already obtained the reference.
  if (fake().calls("cuDevicePrimaryCtxRetain") == 1) {
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(error, "primary context unavailable");
  } else {
    EXPECT_EQ(c, fake().primaryContext());
  }
  EXPECT_EQ(lume::popPushedContexts(), 0);
  ASSERT_EQ(fake().contextDepth(), 0);
  // If the retain was never tried, its injected failure is still waiting, and this drops it. If it
  // was refused, reaching the push below shows that the refusal is not remembered.
  fake().reset();
  fake().failNext("cuCtxPushCurrent_v2", cuapi::kErrorInvalidContext);
  error.clear();
  EXPECT_EQ(lume::acquireContext(&error), nullptr);
  EXPECT_EQ(error, "cuCtxPushCurrent failed");
  EXPECT_EQ(lume::popPushedContexts(), 0);
}

// The record carries raw device pointers and no share in the buffers, so the caller must keep src
// and dst alive while launches use it.
lume::UnpackArgs unpackRecord(int w, int h, const lume::DBufPtr& src, const lume::DBufPtr& dst) {
  return {w, h, src->as<const uint32_t>(), dst->as<lume::F4>()};
}

TEST_F(CudaBackendTest, LaunchRunsTheKernelOverItsGridOnTheBoundStream) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  lume::BufferPool* pool = lume::poolFor(b);
  // With 16 by 16 blocks, 17 columns need 2 blocks and 3 rows need 1, which gives the grid checked
  // below.
  const int w = 17, h = 3;
  std::vector<uint32_t> packed((size_t)w * h);
  for (size_t i = 0; i < packed.size(); ++i)
    packed[i] = lume::packPixel((float)i / 64.0f, 0.5f, 1.0f - (float)i / 64.0f, 1.0f);
  lume::DBufPtr src = lume::poolAlloc(pool, packed.size() * 4), dst = lume::poolAlloc(pool, packed.size() * 16);
  b->upload(src->ptr, packed.data(), packed.size() * 4);
  const lume::UnpackArgs rec = unpackRecord(w, h, src, dst);
  b->launch("k_h2f", &rec, sizeof rec, w, h);
  // The repeated launch is what lets the lookup count below prove that the function handle is
  // reused.
  b->launch("k_h2f", &rec, sizeof rec, w, h);
  std::vector<lume::F4> out(packed.size());
  b->download(out.data(), dst->ptr, out.size() * 16);
  EXPECT_EQ(b->lastError(), "");

  const Launch l = lastLaunch();
  EXPECT_EQ(l.name, "k_h2f");
  EXPECT_EQ(l.grid[0], 2u);
  EXPECT_EQ(l.grid[1], 1u);
  EXPECT_EQ(l.grid[2], 1u);
  EXPECT_EQ(l.block[0], 16u);
  EXPECT_EQ(l.block[1], 16u);
  EXPECT_EQ(l.block[2], 1u);
  EXPECT_EQ(l.stream, stream);
  EXPECT_EQ(fake().calls("cuModuleGetFunction"), 1);  // the name cache
  for (size_t i = 0; i < packed.size(); ++i) {
    const lume::F4 want = lume::unpackPixel(packed[i]);
    // Comparing bytes allows no rounding tolerance and also tells -0 from +0.
    EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << i;
  }
}

TEST_F(CudaBackendTest, EmptyWorkAreaLaunchesNothing) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  lume::DBufPtr block = lume::poolAlloc(lume::poolFor(b), 16);
  // Using one block as both source and destination is fine, since no kernel runs. The fake would
  // reject a zero grid dimension, so launch must return before it calls the driver.
  const lume::UnpackArgs rec = unpackRecord(0, 1, block, block);
  b->launch("k_h2f", &rec, sizeof rec, 0, 1);
  b->launch("k_h2f", &rec, sizeof rec, 1, 0);
  b->launch("k_h2f", &rec, sizeof rec, -3, 5);
  EXPECT_EQ(fake().calls("cuLaunchKernel"), 0);
  EXPECT_EQ(b->lastError(), "");
}

TEST_F(CudaBackendTest, FailedLaunchIsRecordedUnderTheKernelName) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  lume::BufferPool* pool = lume::poolFor(b);
  lume::DBufPtr src = lume::poolAlloc(pool, 4 * 4), dst = lume::poolAlloc(pool, 4 * 16);
  const lume::UnpackArgs rec = unpackRecord(2, 2, src, dst);
  fake().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed);
  b->launch("k_h2f", &rec, sizeof rec, 2, 2);
  b->launch("k_h2f", &rec, sizeof rec, 2, 2);  // later launches are still queued
  EXPECT_EQ(fake().calls("cuLaunchKernel"), 2);
  EXPECT_EQ(b->lastError(), "k_h2f: unspecified launch failure");
}

TEST_F(CudaBackendTest, DeviceOutOfMemory) {
  CudaBackend* b = freshBackend(8, 9, 4);
  ASSERT_NE(b, nullptr);
  CUcontext ctx = b->ctx;
  EXPECT_EQ(lume::vramFreeMB(), 4);
  lume::BufferPool* pool = lume::poolFor(b);
  {
    // The fake charges exactly 1 MiB. When the scope ends the block goes to the pool's cache, so
    // the device still counts it as used until the failing request below.
    lume::DBufPtr one = lume::poolAlloc(pool, 1 << 20);
    EXPECT_EQ(lume::vramFreeMB(), 3);
  }
  // The cached block goes back to the device for the retry, which still fails.
  EXPECT_THROW(lume::poolAlloc(pool, 5 << 20), std::bad_alloc);
  EXPECT_EQ(pool->cachedBytes, 0u);
  EXPECT_EQ(fake().usedBytes(ctx), 0u);
  EXPECT_EQ(b->lastError(), "");  // a refused allocation sets no failure
}

TEST_F(CudaBackendTest, ZeroByteBlockIsNotAnAllocationFailure) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  // The driver refuses a request for 0 bytes, so the size must be raised before it gets there.
  lume::DBufPtr empty = lume::poolAlloc(lume::poolFor(b), 0);
  EXPECT_NE(empty->ptr, nullptr);
}

TEST_F(CudaBackendTest, FailureStateIsPerThread) {
  CudaBackend* b = freshBackend();
  ASSERT_NE(b, nullptr);
  lume::UnpackArgs rec{1, 1, nullptr, nullptr};
  b->launch("k_missing", &rec, sizeof rec, 1, 1);
  std::string other = "unset";
  // The thread reads the same backend object. Starting from "unset" shows that the empty text was
  // really read, and join() ends the write before the check.
  std::thread([&] { other = b->lastError(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(b->lastError(), "no kernel k_missing");
}

// The same kernels on the CPU backend and on the CUDA backend (the fake runs
// the same CPU bodies, reached through device memory and records by value)
// give the same bytes.
TEST_F(CudaBackendTest, SameResultAsTheCpuBackend) {
  CudaBackend* gpu = freshBackend();
  ASSERT_NE(gpu, nullptr);
  // Neither side is a multiple of 16, so the last blocks in both directions reach past the image.
  const int w = 37, h = 23;
  std::vector<uint32_t> packed((size_t)w * h);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = lume::lowbias32((uint32_t)i) & 0x3FFFFFFFu;
  // Buffers come from the pool of the backend under test. The result is copied to a host vector
  // because the blocks are released when the lambda returns.
  auto run = [&](lume::Backend* be) {
    lume::BufferPool* pool = lume::poolFor(be);
    lume::DBufPtr src = lume::poolAlloc(pool, packed.size() * 4);
    lume::DBufPtr a = lume::poolAlloc(pool, packed.size() * 16), c = lume::poolAlloc(pool, packed.size() * 16);
    be->upload(src->ptr, packed.data(), packed.size() * 4);
    const lume::UnpackArgs unpack = unpackRecord(w, h, src, a);
    be->launch("k_h2f", &unpack, sizeof unpack, w, h);
    const lume::BlurArgs blur{w, h, a->as<const lume::F4>(), c->as<lume::F4>(), 3, 1};
    be->launch("k_blur", &blur, sizeof blur, w, h);
    std::vector<float> out(packed.size() * 4);
    be->download(out.data(), c->ptr, out.size() * 4);
    return out;
  };
  const std::vector<float> onCpu = run(lume::cpuBackend()), onGpu = run(gpu);
  EXPECT_EQ(gpu->lastError(), "");
  ASSERT_EQ(onCpu.size(), onGpu.size());
  EXPECT_EQ(std::memcmp(onCpu.data(), onGpu.data(), onCpu.size() * 4), 0);
}

}  // namespace
