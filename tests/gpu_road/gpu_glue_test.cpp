// The host glue's device helpers on the fake CUDA driver: the Premiere Pro
// GPU frame sources, the clip download, the downloaded extra layers of a
// failed GPU frame and the release of a device's caches.
#include <gtest/gtest.h>

#include <cstring>

#include "host/ae/ae_conv_kernels.h"
#include "host/ae/gpu_road.h"
#include "tests/cuda/cuda_fixture.h"
#include "tests/gpu_road/gpu_look.h"

namespace tandrell {
// The reference stays valid for the whole process, because gpuTestDescriptor returns a
// function-local static.
const lume::LookDescriptor& wiredLook() { return lume::gpuTestDescriptor(); }
const BuildInfo& buildInfo() {
  static const BuildInfo b{"GPUTEST", 9, (A_long)0x2000006};
  return b;
}
}  // namespace tandrell

namespace {

using namespace tandrell;

// A w x h GPU frame (float or half BGRA, row bytes of `pitch` pixels) in
// device memory: pixel (x, y) is (B, G, R, A) = (x / 8, y / 8, 0.25 + tag, 1).
struct DeviceFrame {
  // Host copy of the uploaded pixels, so onHost can convert them without reading the device back.
  std::vector<uint8_t> bytes;
  // Owns the device memory that img.data points into, so img is usable only while this block is
  // held.
  lume::DBufPtr device;
  SizedImg img;
  // Needs pitch >= w, or rows overlap and the last one runs past the buffer. Padding pixels stay
  // zero, so a reader that ignores rowBytes gets different pixels. A 6 x 4 float frame of pitch 8
  // takes 8 * 16 * 4 = 512 bytes, with 128 per row.
  DeviceFrame(lume::Backend* b, int w, int h, int pitch, bool half, float tag) {
    const int bpp = half ? 8 : 16;
    bytes.assign((size_t)pitch * bpp * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The tests' eighths and quarters are exact in half as well as float, which is why results
        // can be compared with == instead of a tolerance.
        const float v[4] = {(float)x / 8, (float)y / 8, 0.25f + tag, 1.0f};
        uint8_t* p = bytes.data() + ((size_t)y * pitch + x) * bpp;
        for (int c = 0; c < 4; ++c) {
          if (half) {
            const uint16_t q = aegpu::floatToHalf(v[c]);
            std::memcpy(p + 2 * c, &q, 2);
          } else {
            std::memcpy(p + 4 * c, &v[c], 4);
          }
        }
      }
    device = lume::poolAlloc(lume::poolFor(b), bytes.size());
    b->upload(device->ptr, bytes.data(), bytes.size());
    img.data = device->ptr;
    img.rowBytes = pitch * bpp;
    img.half = half;
    img.width = w;
    img.height = h;
  }
  // The frame as the host converts it: float RGBA, rows bottom-up.
  std::vector<float> onHost() const {
    std::vector<float> out;
    EXPECT_TRUE(hostRowsToFloat(bytes.data(), img.rowBytes, img.half, img.width, img.height, out));
    return out;
  }
};

class GpuGlue : public FakeGpu {
 protected:
  void SetUp() override {
    FakeGpu::SetUp();
    backend = freshBackend();
    // A fatal failure here keeps the test body from running on a null backend.
    ASSERT_NE(backend, nullptr);
  }
  // Reads w * h * 4 floats in one run, so it suits only images without row padding, such as the
  // converted frames.
  std::vector<float> download(const HostImg& img, int w, int h) {
    std::vector<float> out((size_t)w * h * 4);
    backend->download(out.data(), img.data, out.size() * 4);
    return out;
  }
  lume::CudaBackend* backend = nullptr;
};

TEST_F(GpuGlue, ClipFrameDownload) {
  // Six pixels in rows of eight: the download has to drop two padding pixels per row to equal the
  // host conversion.
  const DeviceFrame frame(backend, 6, 4, 8, false, 0.0f);
  std::vector<float> out;
  ASSERT_TRUE(downloadClipFrame(stream, frame.img, out, 6, 4));
  EXPECT_EQ(out, frame.onHost());
  // Index (3 * 6 + 2) * 4 = 80 is pixel 2 of buffer row 3. The channels are now RGBA, so offset 0
  // holds the constant 0.25 and offset 2 holds x / 8.
  EXPECT_EQ(out[((size_t)3 * 6 + 2) * 4 + 0], 0.25f);  // the first host row is the last buffer row
  EXPECT_EQ(out[((size_t)3 * 6 + 2) * 4 + 2], 2.0f / 8);

  // Another size: cover and centre.
  std::vector<float> fitted, want;
  ASSERT_TRUE(downloadClipFrame(stream, frame.img, fitted, 3, 3));
  // The expected picture is fitted from the full-size host conversion, so downloading with a fit
  // must equal converting first and fitting after.
  fitTo(frame.onHost(), 6, 4, want, 3, 3);
  EXPECT_EQ(fitted, want);

  const DeviceFrame half(backend, 5, 2, 5, true, 0.5f);
  // Reuses the 96-float vector for a frame of 5 * 2 * 4 = 40 floats; the comparison includes the
  // length, so stale elements would show.
  ASSERT_TRUE(downloadClipFrame(stream, half.img, out, 5, 2));
  EXPECT_EQ(out, half.onHost());

  // Only the pointer differs from the frame that just succeeded, so the refusal can come from
  // nothing else.
  SizedImg none = frame.img;
  none.data = nullptr;
  EXPECT_FALSE(downloadClipFrame(stream, none, out, 6, 4));
  fake().failNext("cuMemcpyDtoHAsync_v2", cuapi::kErrorLaunchFailed);
  EXPECT_FALSE(downloadClipFrame(stream, frame.img, out, 6, 4));
}

TEST_F(GpuGlue, PremiereFramesConvertedOnTheDevice) {
  const int w = 6, h = 4;
  const DeviceFrame full(backend, w, h, 7, false, 0.0f), half(backend, w, h, 6, true, 0.5f);
  // The empty entry stands ahead of the real one for 3.0, so a search that stops at the first
  // equal time would fail.
  ExtraFrames frames = {{3.0, Img{}}, {3.0, full.img}, {4.0004, half.img}};
  std::string error;
  const FrameSource source = frameFromPremiereGpu(frames, lume::poolFor(backend), w, h, stream, &error);
  HostImg a{}, b{};
  ASSERT_TRUE(source(3.0, a)) << error;  // the entry without data never matches
  // The source rows are 7 * 16 = 112 bytes and the result's 96: the conversion packs the rows.
  EXPECT_EQ(a.rowBytes, w * 16);
  EXPECT_EQ(a.right, w);
  EXPECT_EQ(a.bottom, h);
  // Compare before asking for the next frame, which overwrites this same buffer.
  EXPECT_EQ(download(a, w, h), full.onHost());
  ASSERT_TRUE(source(4.0, b)) << error;  // 4.0004 has the key of 4.0
  EXPECT_EQ(b.data, a.data);             // one buffer for every call of the render
  EXPECT_EQ(download(b, w, h), half.onHost());
  EXPECT_FALSE(source(5.0, b));
}

TEST_F(GpuGlue, PremiereHalfFrameWithoutHalfKernels) {
  lume::CudaBackend* other = freshBackend();
  ASSERT_NE(other, nullptr);
  // Hidden before the source is built and called, so the half frame meets a missing kernel and has
  // to be refused with a message.
  fake().hideKernel("ae_in_h");
  const DeviceFrame half(other, 4, 2, 4, true, 0.0f);
  const ExtraFrames frames = {{1.0, half.img}};
  std::string error;
  HostImg img{};
  EXPECT_FALSE(frameFromPremiereGpu(frames, lume::poolFor(other), 4, 2, stream, &error)(1.0, img));
  EXPECT_EQ(error, "ae half kernels missing");
}

TEST_F(GpuGlue, PremiereFramesConvertedOnTheHost) {
  const int w = 5, h = 3;
  const DeviceFrame half(backend, w, h, 6, true, 0.125f);
  const ExtraFrames frames = {{2.0, half.img}};
  const FrameSource source = frameFromPremiereHost(frames, w, h, stream);
  HostImg img{};
  ASSERT_TRUE(source(2.0, img));
  // The image borrows the scratch buffer, so its pixels last only until that buffer is filled
  // again.
  EXPECT_EQ(img.data, scratch(kScratchFrame).data());
  EXPECT_EQ(scratch(kScratchFrame), half.onHost());
  EXPECT_FALSE(source(3.0, img));
  fake().failNext("cuMemcpyDtoHAsync_v2", cuapi::kErrorLaunchFailed);
  EXPECT_FALSE(source(2.0, img));
}

TEST_F(GpuGlue, AeExtraWorldsConvertedOnTheDevice) {
  const int w = 4, h = 3;
  const DeviceFrame one(backend, w, h, 5, false, 0.0f), two(backend, w, h, 4, false, 0.5f);
  PreData pre;
  // Times, data pointers and layer records are parallel lists: entry i of each describes the same
  // world.
  pre.frameTimes = {1.0, 2.0, 3.0};
  PF_LayerDef l1{}, l2{};
  // The two worlds have different row bytes, 80 and 64, so each conversion must use the record at
  // its own index.
  l1.rowbytes = one.img.rowBytes;
  l2.rowbytes = two.img.rowBytes;
  const std::vector<void*> data = {one.img.data, two.img.data, nullptr};
  const std::vector<PF_LayerDef*> layers = {&l1, &l2, nullptr};
  std::string error;
  const FrameSource source = frameFromAeGpu(pre, data, layers, lume::poolFor(backend), w, h, stream, &error);
  HostImg a{}, b{};
  ASSERT_TRUE(source(2.0, b)) << error;
  EXPECT_EQ(download(b, w, h), two.onHost());
  ASSERT_TRUE(source(1.0, a)) << error;
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(download(a, w, h), one.onHost());
  EXPECT_FALSE(source(3.0, a));  // checked out without device data
  EXPECT_FALSE(source(9.0, a));
  // Time 1.0 converted correctly above, so this failure comes from the launch alone, and its text
  // must reach the caller's error string.
  fake().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed);
  EXPECT_FALSE(source(1.0, a));
  EXPECT_EQ(error, "ae kernel: unspecified launch failure");
}

TEST_F(GpuGlue, DownloadedLayersShareOneRecord) {
  const DeviceFrame one(backend, 4, 3, 4, false, 0.0f), two(backend, 4, 3, 4, false, 0.5f);
  PreData pre;
  // Time 2.0 occurs twice with different worlds; origin_x 7 and the bytes of the second frame tell
  // which entry was taken.
  pre.frameTimes = {1.0, 2.0, 2.0, 3.0};
  PF_LayerDef l1{}, l2{};
  l1.width = l2.width = 4;
  l1.height = l2.height = 3;
  l1.rowbytes = l2.rowbytes = 64;
  l2.origin_x = 7;
  const std::vector<void*> data = {one.img.data, two.img.data, one.img.data, nullptr};
  const std::vector<PF_LayerDef*> layers = {&l1, &l2, &l1, &l1};
  DownloadedLayers lookup(pre, data, layers, 3, stream);
  PF_LayerDef* first = lookup.downloadedLayerAtTime(1.0);
  ASSERT_NE(first, nullptr);
  // Checked before the next lookup, since that one refills the record this pointer refers to.
  EXPECT_EQ(std::memcmp(first->data, one.bytes.data(), one.bytes.size()), 0);
  PF_LayerDef* second = lookup.downloadedLayerAtTime(2.0);  // the first entry of that time
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->origin_x, 7);
  EXPECT_EQ(std::memcmp(second->data, two.bytes.data(), two.bytes.size()), 0);
  EXPECT_EQ(lookup.downloadedLayerAtTime(3.0), nullptr);  // no device data
  EXPECT_EQ(lookup.downloadedLayerAtTime(4.0), nullptr);
  // Time 1.0 was downloaded before, yet must fail now: each lookup reads the device again and
  // never returns older pixels.
  fake().failNext("cuMemcpyDtoHAsync_v2", cuapi::kErrorLaunchFailed);
  EXPECT_EQ(lookup.downloadedLayerAtTime(1.0), nullptr);
}

// The caches as a render on `b` leaves them.
void fillCaches(lume::Backend* b) {
  lume::BufferPool* pool = lume::poolFor(b);
  // The cache entry holds this block, so it stays in use and does not count as pooled until the
  // entry is dropped.
  frameCache()[1000] = CachedFrame{lume::poolAlloc(pool, 256), 7};
  stateStore()["look"] = std::make_shared<int>(1);
  lume::poolAlloc(pool, 4096);  // back in the pool's cache at once
  lastBackend() = b;
  // Any value but -1 would do, as -1 is what a release leaves behind.
  lastTransitionInstance() = 42;
}

TEST_F(GpuGlue, ReleasingTheDeviceThatRenderedLast) {
  CUcontext ctx = backend->ctx;
  fillCaches(backend);
  fake().popContext();  // the filter's thread has no context of its own
  releaseDeviceCaches(ctx, stream);
  EXPECT_TRUE(frameCache().empty());
  EXPECT_TRUE(stateStore().empty());
  EXPECT_EQ(lastTransitionInstance(), -1);
  EXPECT_EQ(lastBackend(), backend);  // left as it was
  EXPECT_EQ(lume::poolFor(backend)->cachedBytes, 0u);
  // Zero needs both the block held by the frame cache and the pooled 4096 bytes to be freed, so
  // emptying the pool alone is not enough.
  EXPECT_EQ(fake().usedBytes(ctx), 0u);
  // The release has to make the context current itself and take it off again.
  EXPECT_EQ(fake().contextDepth(), 0);
}

TEST_F(GpuGlue, ReleasingAnotherDeviceKeepsTheCaches) {
  lume::CudaBackend* other = freshBackend();
  ASSERT_NE(other, nullptr);
  // Gives the other pool something to release, so its zero below is a result and not its starting
  // state.
  lume::poolAlloc(lume::poolFor(other), 512);
  fillCaches(backend);
  releaseDeviceCaches(other->ctx, stream);
  EXPECT_EQ(frameCache().size(), 1u);
  EXPECT_EQ(stateStore().size(), 1u);
  EXPECT_EQ(lastTransitionInstance(), 42);
  EXPECT_EQ(lume::poolFor(other)->cachedBytes, 0u);
  EXPECT_GT(lume::poolFor(backend)->cachedBytes, 0u);
  // The caches outlive the test; left filled, they would carry this backend's blocks into the next
  // one.
  clearCaches();
}

TEST_F(GpuGlue, ReleasingADeviceWithoutABackendEmptiesNothing) {
  fillCaches(backend);
  CUcontext old = fake().newContext(7, 0, 1 << 20);  // no module loads there
  releaseDeviceCaches(old, stream);
  EXPECT_EQ(frameCache().size(), 1u);
  EXPECT_EQ(stateStore().size(), 1u);
  EXPECT_GT(lume::poolFor(backend)->cachedBytes, 0u);
  EXPECT_EQ(fake().contextDepth(), 1);  // only the fixture's own context is left
  clearCaches();
}

}  // namespace
