// The host-conversion kernels' rules on the CPU, the host-conversion layer on
// the fake driver, and the embedded host-conversion module.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "cuda_fixture.h"
#include "host/ae/ae_conv_kernels.h"
#include "host/ae/ae_gpu.h"
#include "runtime/pool.h"

namespace {

using namespace tandrell;

// ---- the per-pixel rules ----

TEST(AeConversionRules, FloatToHalf) {
  struct Case {
    float in;
    uint16_t out;
  };
  // Each row sits at an edge of the half format. 65520 lies midway between 65504 (0x7BFF) and
  // 65536, so the tie goes to the even pattern, which is infinity. 2^-25 is half of the smallest
  // subnormal and ties down to 0, while 1.5 * 2^-25 is three quarters of it and rounds up to
  // 0x0001. 2^-14 is the smallest normal value.
  const Case table[] = {
      {1.0f, 0x3C00},         {-2.0f, 0xC000},          {65504.0f, 0x7BFF},      {65520.0f, 0x7C00},
      {1e10f, 0x7C00},        {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0000},
      {std::ldexp(1.5f, -25), 0x0001}, {std::ldexp(1.0f, -14), 0x0400}, {-0.0f, 0x8000},
      {0.1f, 0x2E66},         {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie to even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},                      // tie to even, upwards
      {std::numeric_limits<float>::infinity(), 0x7C00}, {-std::numeric_limits<float>::infinity(), 0xFC00},
  };
  for (const Case& c : table) EXPECT_EQ(aegpu::floatToHalf(c.in), c.out) << c.in;
  // NaN becomes the quiet pattern, exponent bits full and top mantissa bit set, and keeps its sign
  // in bit 15.
  EXPECT_EQ(aegpu::floatToHalf(std::nanf("")), 0x7E00);
  EXPECT_EQ(aegpu::floatToHalf(-std::nanf("")), 0xFE00);
}

TEST(AeConversionRules, HalfToFloatIsExactAndRoundTrips) {
  EXPECT_EQ(aegpu::halfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(aegpu::halfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(aegpu::halfToFloat(0x7BFF), 65504.0f);
  // The sign bit is tested because -0.0f == 0.0f would hold even if the sign were lost.
  EXPECT_TRUE(std::signbit(aegpu::halfToFloat(0x8000)));
  EXPECT_TRUE(std::isinf(aegpu::halfToFloat(0xFC00)));
  EXPECT_TRUE(std::isnan(aegpu::halfToFloat(0x7E00)));
  // The counter is 32 bits wide because a uint16_t would wrap to 0 before reaching 0x10000, and
  // the loop would not end.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // A full exponent with a nonzero mantissa is a NaN, whose payload need not come back
    // unchanged. The infinities 0x7C00 and 0xFC00 have a zero mantissa and stay in the round trip.
    const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
    if (nan) continue;
    ASSERT_EQ(aegpu::floatToHalf(aegpu::halfToFloat((uint16_t)h)), h) << std::hex << h;
  }
}

// Host frames: float BGRA with a pitch; pixel (x, y) of frame f is
// (B, G, R, A) = (x, y, f, 100 + x + y).
std::vector<float> hostFrame(int w, int h, int pitch, float f) {
  // The pitch counts pixels and must be at least w. Padding pixels keep -1, so a read that strays
  // past the row shows up. With a pitch of 32, pixel (2, 1) starts at float (32 + 2) * 4 = 136.
  std::vector<float> v((size_t)pitch * h * 4, -1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &v[((size_t)y * pitch + x) * 4];
      p[0] = (float)x;
      p[1] = (float)y;
      p[2] = f;
      p[3] = 100.0f + x + y;
    }
  return v;
}

TEST(AeConversionRules, InReadsThePitchAndTurnsTheRows) {
  const int w = 20, h = 3, pitch = 32;
  const std::vector<float> src = hostFrame(w, h, pitch, 7.0f);
  std::vector<float> dst((size_t)w * h * 4, -9.0f);
  // The loops run past the frame on purpose, as a launch grid of whole blocks does, so inPixel has
  // to ignore x >= w and y >= h. Without that, x = 20 at y = 0 would write at float (2 * 20 + 20)
  // * 4 = 240, just past the end of dst.
  for (int y = 0; y < h + 1; ++y)
    for (int x = 0; x < pitch; ++x) aegpu::inPixel(src.data(), pitch, dst.data(), w, h, x, y);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Host row y lands in row h - 1 - y, and BGRA becomes RGBA. Host pixel (2, 0) is therefore
      // found at float (2 * 20 + 2) * 4 = 168 as (7, 0, 2, 102).
      const float* p = &dst[((size_t)(h - 1 - y) * w + x) * 4];
      EXPECT_EQ(p[0], 7.0f);
      EXPECT_EQ(p[1], (float)y);
      EXPECT_EQ(p[2], (float)x);
      EXPECT_EQ(p[3], 100.0f + x + y);
    }
}

TEST(AeConversionRules, OutWritesTheWindowWithZerosOutside) {
  // A 4 x 3 buffer (bottom-up RGBA): pixel (x, y) from the top holds (x, y, 5, 0.5).
  const int sw = 4, sh = 3;
  // Colour and alpha come from separate buffers. The image's own alpha is 0.5 throughout while the
  // alpha buffer holds 0, 0.25, 0.5 and 0.75 across a row, so taking alpha from the wrong one
  // shows in the other columns.
  std::vector<float> image((size_t)sw * sh * 4), alpha((size_t)sw * sh * 4, 0.0f);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      float* p = &image[((size_t)(sh - 1 - y) * sw + x) * 4];
      p[0] = (float)x;
      p[1] = (float)y;
      p[2] = 5.0f;
      p[3] = 0.5f;
      alpha[((size_t)(sh - 1 - y) * sw + x) * 4 + 3] = 0.25f * (float)x;
    }
  // A 6 x 2 output window at offset (-2, 1) with a pitch of 8 pixels.
  const int ow = 6, oh = 2, ox = -2, oy = 1, pitch = 8;
  // Both outputs start from values that no converted pixel here produces, so untouched padding can
  // be told from written zeros.
  std::vector<float> dst((size_t)pitch * oh * 4, -1.0f);
  std::vector<uint16_t> dstHalf((size_t)pitch * oh * 4, 0xFFFF);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      aegpu::outPixel(image.data(), alpha.data(), dst.data(), pitch, ow, oh, ox, oy, sw, sh, x, y);
      aegpu::outHalfPixel(image.data(), alpha.data(), dstHalf.data(), pitch, ow, oh, ox, oy, sw, sh, x, y);
    }
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < pitch; ++x) {
      const float* p = &dst[((size_t)y * pitch + x) * 4];
      const uint16_t* q = &dstHalf[((size_t)y * pitch + x) * 4];
      // The offset is added to the window position: columns 0 and 1 map to -2 and -1 and must be
      // zero, columns 2 to 5 map to buffer columns 0 to 3, and rows 0 and 1 show picture rows 1
      // and 2. Columns 6 and 7 are pitch padding.
      const int sx = x + ox, sy = y + oy;
      if (x >= ow) {  // beyond the window: untouched
        EXPECT_EQ(p[0], -1.0f);
        EXPECT_EQ(q[0], 0xFFFF);
      } else if (sx < 0 || sx >= sw || sy >= sh) {
        for (int c = 0; c < 4; ++c) {
          EXPECT_EQ(p[c], 0.0f) << x << "," << y;
          EXPECT_EQ(q[c], 0) << x << "," << y;
        }
      } else {
        const float want[4] = {5.0f, (float)sy, (float)sx, 0.25f * (float)sx};  // B, G, R, alpha source
        for (int c = 0; c < 4; ++c) {
          EXPECT_EQ(p[c], want[c]) << x << "," << y;
          EXPECT_EQ(q[c], aegpu::floatToHalf(want[c])) << x << "," << y;
        }
      }
    }
}

TEST(AeConversionRules, OutCleansAlpha) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float in[] = {nan, -inf, -0.5f, 0.25f, 1.5f, inf};
  // NaN and negative infinity become 0 and positive infinity becomes 1, but finite values pass
  // unclamped, even outside 0 to 1.
  const float want[] = {0.0f, 0.0f, -0.5f, 0.25f, 1.5f, 1.0f};
  for (size_t i = 0; i < std::size(in); ++i) {
    const float image[4] = {0.5f, 0.5f, 0.5f, 1.0f}, alpha[4] = {0, 0, 0, in[i]};
    float dst[4];
    uint16_t dstHalf[4];
    aegpu::outPixel(image, alpha, dst, 1, 1, 1, 0, 0, 1, 1, 0, 0);
    aegpu::outHalfPixel(image, alpha, dstHalf, 1, 1, 1, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(dst[3], want[i]) << in[i];
    EXPECT_EQ(dstHalf[3], aegpu::floatToHalf(want[i])) << in[i];
  }
}

TEST(AeConversionRules, InHalfWidensExactly) {
  // Two BGRA pixels. The first is B = 1, G = 0.5, R = 2^-24, A = 65504, so it must come out as
  // (2^-24, 0.5, 1, 65504).
  const uint16_t src[8] = {0x3C00, 0x3800, 0x0001, 0x7BFF, 0xC000, 0x0000, 0x8000, 0x3555};
  float dst[8];
  aegpu::inHalfPixel(src, 2, dst, 2, 1, 0, 0);
  aegpu::inHalfPixel(src, 2, dst, 2, 1, 1, 0);
  const float want[8] = {std::ldexp(1.0f, -24), 0.5f, 1.0f, 65504.0f, -0.0f, 0.0f, -2.0f, aegpu::halfToFloat(0x3555)};
  // Bits are compared rather than values, so that the -0 in the second pixel's red must keep its
  // sign.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::memcmp(&dst[i], &want[i], 4), 0) << i;
}

// ---- the layer on the fake driver ----

class AeGpuTest : public FakeGpu {
 protected:
  // A block of device memory in a fresh context's backend pool.
  lume::DBufPtr device(size_t bytes) {
    // The backend is made on the first call and kept for the rest of the test, so freshContext has
    // to run before this.
    if (!backend) backend = lume::cudaBackendFor(stream, nullptr);
    return lume::poolAlloc(lume::poolFor(backend), bytes);
  }
  lume::Backend* backend = nullptr;
};

TEST_F(AeGpuTest, Available) {
  std::string error = "untouched";
  // Success must leave the caller's error text as it was, and a null error pointer is accepted.
  EXPECT_TRUE(aeAvailable(&error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(aeAvailable(nullptr));
}

TEST_F(AeGpuTest, InOverALaunchGridOfWholeBlocks) {
  freshContext();
  const int w = 17, h = 1, pitch = 20;
  const std::vector<float> frame = hostFrame(w, h, pitch, 3.0f);
  // The destination has room for three pixels beyond the 17 of the frame, so a write just past the
  // row lands in the sentinel and can be seen.
  lume::DBufPtr src = device(frame.size() * 4), dst = device((size_t)(w + 3) * h * 16);
  ASSERT_TRUE(aeUpload(stream, src->ptr, frame.data(), frame.size() * 4));
  std::vector<float> sentinel((size_t)(w + 3) * h * 4, -5.0f);
  ASSERT_TRUE(aeUpload(stream, dst->ptr, sentinel.data(), sentinel.size() * 4));
  std::string error;
  ASSERT_TRUE(aeIn(stream, src->ptr, pitch * 16, dst->ptr, w, h, &error)) << error;

  const Launch l = lastLaunch();
  EXPECT_EQ(l.name, "ae_in");
  // Blocks are 16 x 16, so 17 columns round up to two blocks and one row to one. The launch covers
  // 32 x 16 threads, and those outside the frame must write nothing.
  EXPECT_EQ(l.grid[0], 2u);
  EXPECT_EQ(l.grid[1], 1u);
  EXPECT_EQ(l.block[0], 16u);
  EXPECT_EQ(l.block[1], 16u);
  EXPECT_EQ(l.stream, stream);

  std::vector<float> out(sentinel.size());
  ASSERT_TRUE(aeDownload(stream, out.data(), dst->ptr, out.size() * 4));
  for (int x = 0; x < w + 3; ++x) {
    const float* p = &out[(size_t)x * 4];
    if (x < w) {
      EXPECT_EQ(p[0], 3.0f);
      EXPECT_EQ(p[2], (float)x);
    } else {
      EXPECT_EQ(p[0], -5.0f) << "written beyond the frame at " << x;
    }
  }
}

TEST_F(AeGpuTest, RowBytesBecomeAPitchInWholePixels) {
  freshContext();
  // Row bytes 40 for a float frame: a pitch of 2 pixels.
  const std::vector<float> frame = hostFrame(2, 2, 2, 1.0f);
  // A float pixel takes 16 bytes, so 40 row bytes hold two whole pixels and the remaining 8 bytes
  // are dropped.
  lume::DBufPtr src = device(frame.size() * 4 + 64), dst = device(2 * 2 * 16);
  ASSERT_TRUE(aeUpload(stream, src->ptr, frame.data(), frame.size() * 4));
  ASSERT_TRUE(aeIn(stream, src->ptr, 40, dst->ptr, 2, 2, nullptr));
  std::vector<float> out(16);
  ASSERT_TRUE(aeDownload(stream, out.data(), dst->ptr, 64));
  // Indices are pixel * 4 + channel in RGBA order, so 1 * 4 + 2 is the blue of the second pixel,
  // which hostFrame sets to x.
  EXPECT_EQ(out[0 * 4 + 1], 1.0f);  // destination row 0 is host row 1 (G = y)
  EXPECT_EQ(out[1 * 4 + 2], 1.0f);  // x = 1 (R = x)
  EXPECT_EQ(out[2 * 4 + 1], 0.0f);
}

TEST_F(AeGpuTest, HalfRoundTrip) {
  freshContext();
  const int w = 3, h = 2;
  std::vector<uint16_t> half((size_t)w * h * 4);
  // The values run from -1 to 1.875 in steps of 0.125, which a half holds exactly, so the round
  // trip can be compared for equality.
  for (size_t i = 0; i < half.size(); ++i) half[i] = aegpu::floatToHalf(0.125f * (float)i - 1.0f);
  lume::DBufPtr src = device(half.size() * 2), rgba = device((size_t)w * h * 16), back = device(half.size() * 2);
  ASSERT_TRUE(aeUpload(stream, src->ptr, half.data(), half.size() * 2));
  std::string error;
  ASSERT_TRUE(aeInHalf(stream, src->ptr, w * 8, rgba->ptr, w, h, &error)) << error;
  // The same block serves as image and alpha source, so the original alpha comes back. The second
  // row flip and channel swap undo those of aeInHalf.
  ASSERT_TRUE(aeOutHalf(stream, rgba->ptr, rgba->ptr, back->ptr, w * 8, w, h, 0, 0, w, h, &error)) << error;
  std::vector<uint16_t> out(half.size());
  ASSERT_TRUE(aeDownload(stream, out.data(), back->ptr, out.size() * 2));
  EXPECT_EQ(out, half);
}

TEST_F(AeGpuTest, FloatRoundTripThroughAWindow) {
  freshContext();
  const int w = 5, h = 4, pitch = 7;
  const std::vector<float> frame = hostFrame(w, h, pitch, 2.0f);
  lume::DBufPtr src = device(frame.size() * 4), rgba = device((size_t)w * h * 16), back = device(frame.size() * 4);
  ASSERT_TRUE(aeUpload(stream, src->ptr, frame.data(), frame.size() * 4));
  // The output starts as a copy of the source frame, so pixels outside the window must still equal
  // their own source.
  ASSERT_TRUE(aeUpload(stream, back->ptr, frame.data(), frame.size() * 4));
  ASSERT_TRUE(aeIn(stream, src->ptr, pitch * 16, rgba->ptr, w, h, nullptr));
  // The window (1, 1) .. (4, 3) of the picture into the top-left of the frame.
  ASSERT_TRUE(aeOut(stream, rgba->ptr, rgba->ptr, back->ptr, pitch * 16, 3, 2, 1, 1, w, h, nullptr));
  std::vector<float> out(frame.size());
  ASSERT_TRUE(aeDownload(stream, out.data(), back->ptr, out.size() * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < pitch; ++x) {
      const bool inWindow = x < 3 && y < 2;
      // Inside the window the expected pixel lies one row down and one column right. Output (0, 0)
      // compares with float (1 * 7 + 1) * 4 = 32 of the frame.
      const size_t from = inWindow ? ((size_t)(y + 1) * pitch + (x + 1)) * 4 : ((size_t)y * pitch + x) * 4;
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out[((size_t)y * pitch + x) * 4 + c], frame[from + c]) << x << "," << y;
    }
}

TEST_F(AeGpuTest, EmptyFrameConvertsNothing) {
  freshContext();
  lume::DBufPtr block = device(64);
  // A zero width here and a zero height below both count as success, without a launch.
  EXPECT_TRUE(aeIn(stream, block->ptr, 16, block->ptr, 0, 4, nullptr));
  EXPECT_TRUE(aeOut(stream, block->ptr, block->ptr, block->ptr, 16, 4, 0, 0, 0, 1, 1, nullptr));
  EXPECT_EQ(fake().calls("cuLaunchKernel"), 0);
}

TEST_F(AeGpuTest, MissingHalfKernels) {
  freshContext();
  fake().hideKernel("ae_in_h");
  lume::DBufPtr block = device(64);
  std::string error;
  EXPECT_FALSE(aeInHalf(stream, block->ptr, 8, block->ptr, 1, 1, &error));
  EXPECT_EQ(error, "ae half kernels missing");
  error.clear();
  EXPECT_TRUE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error)) << error;
  // The half kernels are needed one by one: without ae_in_h, the output direction still works.
  EXPECT_TRUE(aeOutHalf(stream, block->ptr, block->ptr, block->ptr, 8, 1, 1, 0, 0, 1, 1, &error)) << error;
}

TEST_F(AeGpuTest, MissingKernelsKeepTheModule) {
  CUcontext ctx = freshContext();
  fake().hideKernel("ae_out");
  lume::DBufPtr block = device(64);
  std::string error;
  // The float kernels are needed together: aeIn fails although the hidden kernel is ae_out.
  EXPECT_FALSE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error));
  EXPECT_EQ(error, "ae kernels missing");
  fake().reset();
  EXPECT_FALSE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error));
  EXPECT_EQ(error, "ae kernels missing");
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 0);  // loaded once, not again
  EXPECT_NE(fake().modules(ctx).find("load:ptx"), std::string::npos);
}

TEST_F(AeGpuTest, RefusedModuleIsTriedAgain) {
  freshContext();
  lume::DBufPtr block = device(64);
  // The embedded module is PTX 8.7, so a limit of 8.5 refuses it and 9.0 accepts it. Unlike
  // missing kernels, a refused load is not remembered, and the next call loads again.
  fake().setMaxPtx(8, 5);
  std::string error;
  EXPECT_FALSE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error));
  EXPECT_EQ(error, "ae PTX load (update NVIDIA driver): the provided PTX was compiled with an unsupported toolchain.");
  fake().setMaxPtx(9, 0);
  error.clear();
  EXPECT_TRUE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error)) << error;
}

TEST_F(AeGpuTest, FailedLaunchLeavesTheRuntimeStateAlone) {
  freshContext();
  lume::DBufPtr block = device(64);
  ASSERT_NE(backend, nullptr);
  fake().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed);
  std::string error;
  EXPECT_FALSE(aeOut(stream, block->ptr, block->ptr, block->ptr, 16, 1, 1, 0, 0, 1, 1, &error));
  EXPECT_EQ(error, "ae kernel: unspecified launch failure");
  // A code without a known description is reported as its number.
  fake().failNext("cuLaunchKernel", 4242);
  EXPECT_FALSE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error));
  EXPECT_EQ(error, "ae kernel: 4242");
  // Failures of this layer go only into the caller's error string. The backend of the same context
  // must not report them as its own.
  EXPECT_EQ(backend->lastError(), "");
}

TEST_F(AeGpuTest, NoCurrentContext) {
  std::string error;
  float host[4] = {};
  EXPECT_FALSE(aeIn(stream, host, 16, host, 1, 1, &error));
  EXPECT_EQ(error, "no current CUDA context");
}

TEST_F(AeGpuTest, PushAndPopPairUpOnTheThread) {
  CUcontext ctx = fake().newContext(8, 9, 1 << 20);
  // A refused null context must not count as a push, or the third pop below would reach the
  // driver.
  EXPECT_FALSE(aePushContext(nullptr));
  ASSERT_TRUE(aePushContext(ctx));
  ASSERT_TRUE(aePushContext(ctx));
  EXPECT_EQ(fake().contextDepth(), 2);
  EXPECT_EQ(fake().currentContext(), ctx);
  aePopContext();  // one push, one pop
  EXPECT_EQ(fake().contextDepth(), 1);
  aePopContext();
  EXPECT_EQ(fake().contextDepth(), 0);
  aePopContext();  // nothing pushed: nothing popped
  EXPECT_EQ(fake().calls("cuCtxPopCurrent_v2"), 2);

  // A pop that fails still counts as done; a failed push counts nothing.
  fake().failNext("cuCtxPushCurrent_v2", cuapi::kErrorInvalidContext);
  EXPECT_FALSE(aePushContext(ctx));
  ASSERT_TRUE(aePushContext(ctx));
  fake().failNext("cuCtxPopCurrent_v2", cuapi::kErrorInvalidContext);
  aePopContext();
  fake().popContext();
  aePopContext();
  EXPECT_EQ(fake().calls("cuCtxPopCurrent_v2"), 4);
}

TEST_F(AeGpuTest, CopiesAndSyncReportFailures) {
  freshContext();
  lume::DBufPtr block = device(64);
  char host[64] = {};
  fake().failNext("cuMemcpyHtoDAsync_v2", cuapi::kErrorInvalidValue);
  EXPECT_FALSE(aeUpload(stream, block->ptr, host, sizeof host));
  // The download waits for the stream after its copy, so a failure of the wait makes it fail too.
  fake().failNext("cuStreamSynchronize", cuapi::kErrorLaunchFailed);
  EXPECT_FALSE(aeDownload(stream, host, block->ptr, sizeof host));
  fake().failNext("cuStreamSynchronize", cuapi::kErrorLaunchFailed);
  EXPECT_FALSE(aeSync(stream));
  EXPECT_TRUE(aeSync(stream));
  EXPECT_FALSE(aeDownload(stream, host, host, sizeof host));  // not device memory
}

// ---- the embedded module ----

TEST_F(AeGpuTest, EmbeddedModuleDeclaresTheFourKernels) {
  const lume::gpu::Image image = lume::gpu::aePtx();
  if (!image.data) GTEST_SKIP() << "this build carries no GPU modules";
  ASSERT_GT(image.size, 0u);
  // The terminator must be checked before the string is built, because that constructor reads up
  // to the first NUL. The size check after it then shows that no NUL comes earlier.
  ASSERT_EQ(image.data[image.size - 1], 0) << "not NUL-terminated";
  const std::string ptx(reinterpret_cast<const char*>(image.data));
  EXPECT_EQ(ptx.size() + 1, image.size);
  EXPECT_NE(ptx.find("\n.version 8.7\n"), std::string::npos);
  EXPECT_NE(ptx.find("\n.target sm_75\n"), std::string::npos);
  EXPECT_NE(ptx.find("\n.address_size 64\n"), std::string::npos);
  // Each entry with its scalar parameters in order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
      {"ae_in", {"u64", "u32", "u64", "u32", "u32"}},
      {"ae_in_h", {"u64", "u32", "u64", "u32", "u32"}},
      {"ae_out", {"u64", "u64", "u64", "u32", "u32", "u32", "u32", "u32", "u32", "u32"}},
      {"ae_out_h", {"u64", "u64", "u64", "u32", "u32", "u32", "u32", "u32", "u32", "u32"}},
  };
  for (const auto& [name, params] : entries) {
    // The opening bracket is part of the search, so that ae_in does not match ae_in_h.
    const size_t at = ptx.find(".visible .entry " + name + "(");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string list = ptx.substr(at, ptx.find(')', at) - at);
    std::vector<std::string> found;
    for (size_t p = list.find(".param ."); p != std::string::npos; p = list.find(".param .", p + 1)) {
      // The searched text is 8 characters long, so p + 8 is where the type begins. In ".param .u64
      // ae_in_param_0" this gives u64, and the name starts after the space.
      const size_t type = p + 8, space = list.find(' ', type);
      found.push_back(list.substr(type, space - type));
      EXPECT_EQ(list.compare(space + 1, name.size() + 7, name + "_param_"), 0) << name;
      // "_param_" has 7 characters, so the number follows at name.size() + 7. The type has already
      // been added to found, hence the - 1: the first parameter must be number 0.
      EXPECT_EQ(std::atoi(list.c_str() + space + 1 + name.size() + 7), (int)found.size() - 1) << name;
    }
    // Arguments are passed by position, so a changed type or order here would no longer match what
    // the launch hands over.
    EXPECT_EQ(found, params) << name;
  }
  // The fake driver takes it as a driver of that generation does.
  freshContext(7, 5);
  std::string error;
  lume::DBufPtr block = device(64);
  EXPECT_TRUE(aeIn(stream, block->ptr, 16, block->ptr, 1, 1, &error)) << error;
}

}  // namespace
