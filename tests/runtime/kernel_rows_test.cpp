// The CPU row functions of k_import and k_export take stretches of rows in one
// go; every pixel must still get exactly the value of the kernels' pixel rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "kernels/shared_kernels.h"
#include "runtime/backend.h"

using lume::F4;
using lume::HostImg;

namespace {

struct HostBuf {
  std::vector<float> px;
  HostImg img;
};

// A host image of random size, channels, placement and values (a few of them
// not numbers or infinite); sometimes without pixels at all.
HostBuf randomHost(std::mt19937& rng, bool allowEmpty) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  HostBuf h;
  const int w = pick(1, 12), hgt = pick(1, 12);
  const int channels[] = {1, 2, 3, 4, 4, 4, 5};
  const int ch = channels[pick(0, 6)];
  const int pad = pick(0, 2);  // floats of padding at the end of each row
  const int rowFloats = w * ch + pad;
  h.px.resize((size_t)rowFloats * hgt);
  std::uniform_real_distribution<float> value(-0.3f, 1.3f);
  for (float& v : h.px) {
    const int k = pick(0, 60);
    v = k == 0 ? std::numeric_limits<float>::quiet_NaN() : k == 1 ? std::numeric_limits<float>::infinity() : value(rng);
  }
  h.img.data = allowEmpty && pick(0, 9) == 0 ? nullptr : h.px.data();
  h.img.rowBytes = (int64_t)rowFloats * 4;
  h.img.channels = ch;
  h.img.left = pick(-3, 3);
  h.img.top = pick(-3, 3);
  h.img.right = h.img.left + w;
  h.img.bottom = h.img.top + hgt;
  return h;
}

bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

TEST(KernelRows, ImportGivesEveryPixelTheRuleValue) {
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 3000; ++round) {
    HostBuf host = randomHost(rng, true);
    lume::ImportArgs a{};
    a.width = pick(0, 10);
    a.height = pick(0, 10);
    a.src = host.img;
    a.originX = pick(-5, 5);
    a.originY = pick(-5, 5);
    a.areaHeight = pick(0, 14);
    const int factors[] = {1, 1, 1, 2, 3, 0, -1};
    a.factor = factors[pick(0, 6)];
    const size_t n = (size_t)a.width * a.height + 1;
    std::vector<uint32_t> got(n, 0xDEADBEEFu), want(n, 0xDEADBEEFu);
    a.dst = got.data();
    lume::cpuBackend()->launch("k_import", &a, sizeof a, a.width, a.height);
    lume::ImportArgs r = a;
    r.dst = want.data();
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) k_import_px(r, x, y);
    ASSERT_TRUE(sameBits(got.data(), want.data(), n * 4)) << "round " << round;
  }
}

TEST(KernelRows, ExportGivesEveryPixelTheRuleValue) {
  std::mt19937 rng(5678);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 3000; ++round) {
    const int iw = pick(1, 8), ih = pick(1, 8);
    std::vector<F4> image((size_t)iw * ih);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    for (F4& p : image) p = F4{value(rng), value(rng), value(rng), value(rng)};
    HostBuf src = randomHost(rng, true), dst = randomHost(rng, true);
    lume::ExportArgs a{};
    a.width = pick(0, 14);
    a.height = pick(0, 14);
    a.image = pick(0, 19) == 0 ? nullptr : image.data();
    a.imageWidth = pick(0, 9) == 0 ? 0 : iw;
    a.imageHeight = ih;
    a.upscale = pick(0, 3) == 0 ? pick(2, 3) : 1;
    a.src = src.img;
    a.dst = dst.img;
    a.originX = pick(-4, 4);
    a.originY = pick(-4, 4);
    a.areaX = pick(-4, 4);
    a.areaY = pick(-4, 4);
    a.areaWidth = pick(-1, 14);
    a.areaHeight = pick(-1, 14);
    const float mixes[] = {0.0f, 0.3f, 0.75f, 0.999f, 1.0f};
    a.mix = mixes[pick(0, 4)];
    std::vector<float> want = dst.px;
    lume::cpuBackend()->launch("k_export", &a, sizeof a, a.width, a.height);
    lume::ExportArgs r = a;
    if (r.dst.data) r.dst.data = want.data();
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) k_export_px(r, x, y);
    ASSERT_TRUE(sameBits(dst.px.data(), want.data(), want.size() * 4)) << "round " << round;
  }
}

// Blocks of pixels summed side by side (rows, also packed as red, green and
// blue alone) and strips of columns: every pixel keeps the rule's bits, at
// the ends of rows and columns, for radii from none to wider than the image,
// and for pictures wider than one block or strip.
TEST(KernelRows, BlurGivesEveryPixelTheRuleValue) {
  std::mt19937 rng(4321);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Shape {
    int w, h, radius;
  };
  // Small frames, then rows long enough that the pass along columns takes
  // strips (with a narrower last strip, fewer rows than a window, and short
  // windows that share no reads), and a radius left to the rule.
  std::vector<Shape> shapes = {{1, 1, 0},     {1, 1, 16},   {300, 7, 16}, {97, 45, 2},   {33, 70, 16},
                               {64, 3, 31},   {17, 17, -1}, {1001, 50, 16}, {2101, 21, 7}, {1025, 13, 24},
                               {6001, 11, 3}, {9003, 5, 2}, {3, 2, 40000}};
  for (int round = 0; round < 600; ++round) shapes.push_back({pick(1, 80), pick(1, 40), pick(-2, 24)});
  std::uniform_real_distribution<float> value(-1.5f, 2.5f);
  // The registered kernel, and each instruction set's pass (the one this
  // processor would not choose as well).
  std::vector<std::pair<const char*, std::function<void(const lume::BlurArgs&)>>> forms = {
      {"k_blur", [](const lume::BlurArgs& a) { lume::cpuBackend()->launch("k_blur", &a, sizeof a, a.width, a.height); }},
      {"SSE2", [](const lume::BlurArgs& a) { lume::blur_base::blurPass(a); }}};
#if defined(LUME_CPU_AVX2)
  if (lume::cpuHasAvx2()) forms.push_back({"AVX2", [](const lume::BlurArgs& a) { lume::blur_avx2::blurPass(a); }});
#endif
  using PackedPass = void (*)(const float*, int, int, float*, float);
  std::vector<std::pair<const char*, PackedPass>> packedForms = {{"SSE2 packed", lume::blur_base::blurAlongPackedRow}};
#if defined(LUME_CPU_AVX2)
  if (lume::cpuHasAvx2()) packedForms.push_back({"AVX2 packed", lume::blur_avx2::blurAlongPackedRow});
#endif
  for (const Shape& s : shapes) {
    // Values with a few NaNs and infinities of one sign (so that every NaN
    // that arises carries the same bits whichever operand it came from).
    std::vector<F4> src((size_t)s.w * s.h);
    for (F4& p : src) {
      float* c = &p.r;
      for (int k = 0; k < 4; ++k) {
        const int e = pick(0, 400);
        c[k] = e == 0 ? std::numeric_limits<float>::quiet_NaN() : e == 1 ? std::numeric_limits<float>::infinity()
                                                                           : value(rng);
      }
    }
    for (int horizontal = 0; horizontal < 2; ++horizontal) {
      std::vector<F4> want(src.size(), F4{-7, -7, -7, -7});
      lume::BlurArgs r{s.w, s.h, src.data(), want.data(), s.radius, horizontal};
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) k_blur_px(r, x, y);
      for (const auto& [name, run] : forms) {
        // Only the kernel takes negative radii and such windows.
        if ((s.radius < 0 || s.radius > 32768) && name != std::string("k_blur")) continue;
        std::vector<F4> got(src.size(), F4{-7, -7, -7, -7});
        lume::BlurArgs a = r;
        a.dst = got.data();
        run(a);
        ASSERT_TRUE(sameBits(got.data(), want.data(), got.size() * sizeof(F4)))
            << name << " " << s.w << "x" << s.h << " radius " << s.radius
            << (horizontal ? " along rows" : " along columns");
      }
      // Rows packed as red, green and blue alone: each channel's float gets
      // its channel's rule value, whatever its neighbours in other channels hold.
      if (!horizontal || s.radius < 0 || s.radius > 32768) continue;
      const float inv = 1.0f / (2.0f * (float)s.radius + 1.0f);
      for (const auto& [name, pass] : packedForms) {
        for (int y = 0; y < s.h; ++y) {
          const F4* row = src.data() + (size_t)y * s.w;
          std::vector<float> ext((size_t)3 * (s.w + 2 * s.radius)), got((size_t)3 * s.w);
          lume::packRgbRow(row, s.w, s.radius, ext.data());
          pass(ext.data(), s.w, s.radius, got.data(), inv);
          for (int x = 0; x < s.w; ++x)
            ASSERT_TRUE(sameBits(&got[(size_t)3 * x], &want[(size_t)y * s.w + x], 3 * sizeof(float)))
                << name << " " << s.w << "x" << s.h << " radius " << s.radius << " pixel " << x << ", " << y;
        }
      }
    }
  }
}
