// The CPU melt walk and the warp's CPU rows: every pixel keeps the bits of the
// pixel rules as a launch per kernel and step applies them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "looks/slurry/slurry_kernels.h"
#include "melt_fixture.h"
#include "common/lane_sets.h"

namespace {

using lume::BlockMotion;
using lume::F4;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool sameBits(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(gen); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  uint32_t bits() { return (uint32_t)gen(); }
};

std::vector<uint32_t> randomFrame(Rng& rng, size_t n) {
  std::vector<uint32_t> px(n);
  for (uint32_t& p : px) p = rng.bits();
  return px;
}

// A motion field of whole and fractional vectors up to `reach` analysis pixels,
// with a few values that are not numbers or infinite when `wild`.
std::vector<BlockMotion> randomField(Rng& rng, int gw, int gh, float reach, bool wild) {
  std::vector<BlockMotion> f((size_t)gw * gh);
  for (BlockMotion& m : f) {
    const bool whole = rng.pick(0, 1) == 0;
    m.dx = (rng.unit() * 2 - 1) * reach;
    m.dy = (rng.unit() * 2 - 1) * reach;
    if (whole) m.dx = std::round(m.dx), m.dy = std::round(m.dy);
    m.magnitude = rng.unit();
    m.reserved = 0;
    if (wild) {
      const int k = rng.pick(0, 40);
      if (k == 0) m.dx = kNaN;
      if (k == 1) m.dy = kInf;
      if (k == 2) m.dy = -1e30f;
      if (k == 3) m.dx = -0.0f, m.dy = -0.0f;
    }
  }
  return f;
}

lume::WarpArgs plainWarp(int w, int h, float blockPx, float step) {
  lume::WarpArgs a{};
  a.width = w;
  a.height = h;
  a.blockPx = blockPx;
  a.step = step;
  a.gridWidth = std::max(1, (int)std::ceil((float)w / blockPx));
  a.gridHeight = std::max(1, (int)std::ceil((float)h / blockPx));
  a.range = 6;
  a.frame = 23;
  a.time = 23.0f;
  a.push = 1.0f;
  a.hardness = 0.7f;
  a.flowScale = 240;
  a.runWidth = 8;
  a.threshold = 0.5f;
  a.softness = 0.15f;
  a.scale = 1;
  return a;
}

std::vector<F4> ruleWarp(const lume::WarpArgs& a) {
  std::vector<F4> want((size_t)a.width * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      want[(size_t)y * a.width + x] = lume::warpPixel<true>(a, lume::warpRow(a, y), lume::warpCol(a, x), x, y);
  return want;
}

// The plain step's rows (several pixels side by side, the strip's motion
// blended once per grid row) on widths around the lane count and the strip
// width, fractional block edges and steps, fields and pictures holding values
// that are not numbers or infinite, and controls outside their ranges.
TEST(WarpRows, PlainStepsKeepTheRuleOnTrickyValues) {
  Rng rng(2024);
  struct Controls {
    float push, hardness, recovery;
  };
  const Controls controls[] = {{1.0f, 0.7f, 0.0f},  {1.3f, 0.0f, 0.03f}, {3.0f, 1.0f, 1.0f},  {0.0f, 0.5f, 0.2f},
                               {-2.0f, 1.7f, 0.0f}, {1.0f, -0.6f, 0.5f}, {1e30f, 0.7f, 0.03f}, {kInf, 0.7f, 0.0f},
                               {kNaN, 0.3f, 0.1f}};
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 31, 255, 256, 257, 260, 517};
  for (int w : widths)
    for (const Controls& c : controls) {
      const int h = rng.pick(1, 9);
      const float blockPx = rng.pick(0, 1) ? (float)(4 << rng.pick(0, 3)) : 4.0f * 1280.0f / 426.0f;
      lume::WarpArgs a = plainWarp(w, h, blockPx, rng.pick(0, 1) ? 4.0f : 1280.0f / 426.0f);
      a.push = c.push;
      a.hardness = c.hardness;
      a.recovery = c.recovery;
      ASSERT_FALSE(lume::warpExtras(a));
      const std::vector<BlockMotion> motion = randomField(rng, a.gridWidth, a.gridHeight, 7.0f, true);
      std::vector<F4> prev((size_t)w * h);
      for (F4& p : prev) {
        p = lume::f4(rng.unit() * 1.4f - 0.2f, rng.unit(), rng.unit(), rng.unit());
        const int k = rng.pick(0, 60);
        if (k == 0) p.g = kNaN;
        if (k == 1) p.r = kInf;
      }
      const std::vector<uint32_t> live = randomFrame(rng, prev.size());
      a.prev = prev.data();
      a.live = live.data();
      a.motion = motion.data();
      std::vector<F4> got(prev.size(), lume::f4(-1, -1, -1, -1));
      a.out = got.data();
      lume::cpuBackend()->launch("k_warp", &a, sizeof a, w, h);
      ASSERT_TRUE(sameBits(got, ruleWarp(a))) << w << "x" << h << " push " << c.push << " hardness " << c.hardness
                                              << " recovery " << c.recovery << " block " << blockPx;
    }
}

// A strip of rows warped by warpStripRows a few rows at a time, as the walk
// bands them, with eight pixels at a time or at most four.
std::vector<F4> stripWarp(const lume::WarpArgs& args, bool avx2) {
  lume::WarpArgs a = args;
  std::vector<F4> got((size_t)a.width * a.height, lume::f4(-1, -1, -1, -1));
  a.out = got.data();
  for (int x0 = 0; x0 < a.width; x0 += lume::kWarpStrip) {
    const int n = std::min(lume::kWarpStrip, a.width - x0);
    std::vector<lume::WarpCol> cols(n);
    for (int i = 0; i < n; ++i) cols[i] = lume::warpCol(a, x0 + i);
    for (int y0 = 0; y0 < a.height; y0 += 3) lume::warpStripRows(a, cols.data(), x0, n, y0, std::min(a.height, y0 + 3), avx2);
  }
  return got;
}

// Steps with self flow, run down and block damage (crack, patch repair and
// chroma faults), alone and together, with and without an area: the CPU rows,
// with each instruction set, give every pixel the rule's bits. Widths around
// the lane counts and the strip, fractional block edges, flow scales from a
// few pixels to wider than the picture, frame times far from the start, and
// controls beyond their ranges.
TEST(WarpRows, DamagedStepsKeepTheRule) {
  Rng rng(4711);
  struct Controls {
    float selfFlow, tilt, flowScale, runDown, runWidth, crack, repair, chroma;
    int area;
  };
  const Controls controls[] = {
      {1.0f, 0.5f, 240, 0, 8, 0, 0, 0, 0},  // "Ice Slide"
      {0.6f, 0, 30, 0, 8, 0, 0, 0, 0},
      {0, 0, 240, 0.6f, 6, 0, 0, 0, 0},  // "Candle Wax"
      {0, 0, 240, 1.6f, 1, 0, 0, 0, 0},
      {0, 0, 240, 0, 8, 0.9f, 0, 0, 0},  // "Crumble"
      {0, 0, 240, 0, 8, 0, 0.3f, 0, 0},  // "Buffering"
      {0, 0, 240, 0, 8, 0, 0, 0.9f, 0},  // "Sherbet"
      {2.0f, -1.0f, 8, 1.5f, 3, 16.0f, 8.0f, 30.0f, 0},
      {0.7f, 0.2f, 12, 0.5f, 4, 0.5f, 0.5f, 0.5f, 3},
  };
  const int widths[] = {1, 3, 8, 13, 255, 256, 300, 517};
  const float times[] = {23.0f, 4097.0f, -31.0f};
  const std::vector<bool> wide = lane_sets::all();
  for (int w : widths)
    for (const Controls& c : controls) {
      const int h = rng.pick(1, 40);
      const float blockPx = rng.pick(0, 1) ? 16.0f : 4.0f * 1280.0f / 426.0f;
      lume::WarpArgs a = plainWarp(w, h, blockPx, 4.0f);
      a.selfFlow = c.selfFlow;
      a.tilt = c.tilt;
      a.flowScale = c.flowScale;
      a.runDown = c.runDown;
      a.runWidth = c.runWidth;
      a.crack = c.crack;
      a.repair = c.repair;
      a.chroma = c.chroma;
      a.area = c.area;
      a.recovery = rng.pick(0, 1) ? 0.0f : 0.03f;
      a.time = times[rng.pick(0, 2)];
      a.frame = (int)std::floor(a.time);
      ASSERT_TRUE(lume::warpExtras(a));
      const std::vector<BlockMotion> motion = randomField(rng, a.gridWidth, a.gridHeight, 5.0f, w > 200);
      std::vector<F4> prev((size_t)w * h);
      for (F4& p : prev) p = lume::f4(rng.unit(), rng.unit(), rng.pick(0, 60) ? rng.unit() : kNaN, rng.unit());
      const std::vector<uint32_t> live = randomFrame(rng, prev.size());
      a.prev = prev.data();
      a.live = live.data();
      a.motion = motion.data();
      const std::vector<F4> want = ruleWarp(a);
      for (bool avx2 : wide)
        ASSERT_TRUE(sameBits(stripWarp(a, avx2), want))
            << (avx2 ? "eight" : "four") << " lanes " << w << "x" << h << " flow " << c.selfFlow << " run "
            << c.runDown << " crack " << c.crack << " repair " << c.repair << " chroma " << c.chroma << " area "
            << c.area << " time " << a.time;
    }
}

#if defined(LUME_CPU_SSE)
// Each of the plain step's row bodies on its own (the CPU rows take the widest
// the processor has, and the narrower one for what is left): every pixel it
// warps has the rule's bits.
TEST(WarpRows, EveryRowBodyKeepsTheRule) {
  using Body = int (*)(const lume::WarpArgs&, const lume::WarpRow&, const lume::WarpStripMotion&, int, int, int, int);
  std::vector<std::pair<const char*, Body>> bodies = {{"four", [](const lume::WarpArgs& a, const lume::WarpRow& r,
                                                                   const lume::WarpStripMotion& t, int x0, int i, int n,
                                                                   int y) { return lume::warpPlain4(a, r, t, x0, i, n, y); }}};
#if defined(MELT_WARP_AVX2)
  if (lume::cpuHasAvx2())
    bodies.push_back({"eight", [](const lume::WarpArgs& a, const lume::WarpRow& r, const lume::WarpStripMotion& t, int x0,
                                  int i, int n, int y) { return lume::warpPlain8(a, r, t, x0, i, n, y); }});
#endif
  Rng rng(31337);
  for (const auto& [name, body] : bodies)
    for (int round = 0; round < 40; ++round) {
      const int w = rng.pick(1, 300), h = rng.pick(1, 12);
      lume::WarpArgs a = plainWarp(w, h, rng.pick(0, 1) ? 8.0f : 4.0f * 1280.0f / 426.0f, 4.0f);
      const float pushes[] = {1.0f, 2.7f, -1.0f, kInf, kNaN};
      a.push = pushes[rng.pick(0, 4)];
      a.hardness = rng.unit() * 2.4f - 0.7f;
      a.recovery = rng.pick(0, 1) ? 0.0f : rng.unit();
      const std::vector<BlockMotion> motion = randomField(rng, a.gridWidth, a.gridHeight, 6.0f, true);
      std::vector<F4> prev((size_t)w * h);
      for (F4& p : prev) p = lume::f4(rng.unit(), rng.unit() * 3 - 1, rng.pick(0, 50) ? rng.unit() : kNaN, rng.unit());
      const std::vector<uint32_t> live = randomFrame(rng, prev.size());
      a.prev = prev.data();
      a.live = live.data();
      a.motion = motion.data();
      const std::vector<F4> want = ruleWarp(a);
      std::vector<F4> got(prev.size(), lume::f4(-1, -1, -1, -1));
      a.out = got.data();
      for (int x0 = 0; x0 < w; x0 += lume::kWarpStrip) {
        const int n = std::min(lume::kWarpStrip, w - x0);
        std::vector<lume::WarpCol> cols(n);
        for (int i = 0; i < n; ++i) cols[i] = lume::warpCol(a, x0 + i);
        auto t = std::make_unique<lume::WarpStripMotion>();
        for (int y = 0; y < h; ++y) {
          const lume::WarpRow r = lume::warpRow(a, y);
          lume::warpStripBlend(*t, cols.data(), n, r.upper, r.lower);
          lume::warpStripOwn(*t, cols.data(), n, r.own);
          const int end = body(a, r, *t, x0, 0, n, y);
          ASSERT_GE(end, n - 7);
          for (int i = end; i < n; ++i) got[(size_t)y * w + x0 + i] = want[(size_t)y * w + x0 + i];
        }
      }
      ASSERT_TRUE(sameBits(got, want)) << name << " " << w << "x" << h << " push " << a.push;
    }
}

// Four packed pixels unpacked side by side: the table's value for every code
// of every channel.
TEST(WarpRows, UnpacksEveryCodeLikeTheTable) {
  for (uint32_t code = 0; code < 1024; code += 4) {
    uint32_t px[4];
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t c = code + j;
      px[j] = c | ((1023u - c) << 10) | (((c * 7u) & 1023u) << 20) | ((c & 3u) << 30);
    }
    __m128 lanes[4];
    lume::unpack4(px, lanes);
    for (int j = 0; j < 4; ++j) {
      const F4 want = lume::unpackPixel(px[j]);
      F4 got;
      _mm_storeu_ps(&got.r, lanes[j]);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "code " << code + j;
    }
  }
#if defined(MELT_WARP_AVX2)
  if (!lume::cpuHasAvx2()) return;
  for (uint32_t code = 0; code < 1024; code += 8) {
    uint32_t px[8];
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t c = code + j;
      px[j] = ((c * 5u) & 1023u) | (c << 10) | ((1023u - c) << 20) | (((c >> 1) & 3u) << 30);
    }
    alignas(32) F4 got[8];
    lume::unpack8Into(px, got);
    for (int j = 0; j < 8; ++j) {
      const F4 want = lume::unpackPixel(px[j]);
      ASSERT_EQ(std::memcmp(&got[j], &want, sizeof want), 0) << "code " << code + j;
    }
  }
#endif
}
#endif

// A previous picture whose red channel is the row, over a black live frame with
// nothing mixed back: each output pixel's red is the row it was read from.
TEST(WarpReach, BoundsEveryRowAStepReads) {
  Rng rng(77);
  struct Case {
    int w, h;
    float motion, push, hardness, selfFlow, tilt, runDown, crack;
  };
  const Case cases[] = {
      {40, 90, 1.0f, 1.0f, 0.7f, 0, 0, 0, 0},        {40, 90, 6.0f, 1.0f, 0.7f, 0, 0, 0, 0},
      {33, 120, 6.0f, 3.0f, 1.0f, 0, 0, 0, 0},       {33, 120, 3.0f, 1.0f, 2.5f, 0, 0, 0, 0},
      {33, 120, 3.0f, 1.0f, -1.5f, 0, 0, 0, 0},      {50, 100, 2.0f, 1.0f, 0.5f, 1.5f, -0.8f, 0, 0},
      {50, 100, 0.0f, 1.0f, 0.5f, 0, 0, 0.9f, 0},    {50, 100, 1.0f, 1.0f, 0.5f, 0, 0, 2.0f, 1.0f},
      {64, 200, 4.0f, -2.0f, 0.2f, 2.0f, 1.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    lume::WarpArgs a = plainWarp(c.w, c.h, 8.0f, 4.0f);
    a.push = c.push;
    a.hardness = c.hardness;
    a.selfFlow = c.selfFlow;
    a.tilt = c.tilt;
    a.runDown = c.runDown;
    a.crack = c.crack;
    a.runWidth = 3;
    a.flowScale = 20;
    const std::vector<BlockMotion> motion = randomField(rng, a.gridWidth, a.gridHeight, c.motion, false);
    std::vector<F4> prev((size_t)c.w * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) prev[(size_t)y * c.w + x] = lume::f4((float)y, 0, 0, 0);
    const std::vector<uint32_t> black(prev.size(), 0u);
    a.prev = prev.data();
    a.live = black.data();
    a.motion = motion.data();
    const int reach = lume::warpReachRows(a);
    EXPECT_LT(reach, c.h) << "motion " << c.motion;  // every case here can be bounded
    int farthest = 0;
    const std::vector<F4> got = ruleWarp(a);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) farthest = std::max(farthest, std::abs((int)got[(size_t)y * c.w + x].r - y));
    EXPECT_LE(farthest, reach) << "motion " << c.motion << " push " << c.push << " hardness " << c.hardness;
  }
  // Motion or controls that cannot be bounded reach the whole picture.
  lume::WarpArgs a = plainWarp(20, 30, 8.0f, 4.0f);
  std::vector<BlockMotion> field((size_t)a.gridWidth * a.gridHeight, BlockMotion{0, 0, 0, 0});
  a.motion = field.data();
  EXPECT_LT(lume::warpReachRows(a), 30);
  for (float bad : {kNaN, kInf, 1e20f}) {
    field[1].dy = bad;
    EXPECT_EQ(lume::warpReachRows(a), 30) << bad;
    field[1].dy = 1;
    lume::WarpArgs b = a;
    b.push = bad;
    EXPECT_EQ(lume::warpReachRows(b), 30) << bad;
    field[1].dy = 0;
  }
  // Without motion a push that is not a number still sends pixels to the first row.
  lume::WarpArgs still = a;
  still.push = kNaN;
  EXPECT_EQ(lume::warpReachRows(still), 30);
  lume::WarpArgs drift = a;
  drift.selfFlow = 0.5f;
  EXPECT_LT(lume::warpReachRows(drift), 30);
  drift.time = kInf;
  EXPECT_EQ(lume::warpReachRows(drift), 30);
}

// A melt whose red channel is the row, composited plainly: each output pixel's
// red is the melt row it was read from, never farther below its own row than
// the reach (a mirrored lower half reads above it).
TEST(WarpReach, BoundsEveryRowTheCompositeReads) {
  const int w = 30, h = 80;
  std::vector<F4> melt((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) melt[(size_t)y * w + x] = lume::f4((float)y, 0.5f, 0.5f, 1.0f);
  const std::vector<uint32_t> live(melt.size(), 0u);
  const float mask[1] = {0};
  struct Case {
    int mirror;
    float offsetX, offsetY;
  };
  const Case cases[] = {{0, 0, 0},       {1, 3, 0},   {0, 0.005f, 0.005f}, {0, -4, 7.5f}, {1, 2, -12.2f},
                        {0, 0, 30},      {2, 0, 0},   {3, 1.5f, 6.0f},     {2, 0, -20},   {3, -3, 17.7f}};
  for (const Case& c : cases) {
    lume::MeltFinalArgs f{};
    f.width = w;
    f.height = h;
    f.melt = melt.data();
    f.live = live.data();
    f.mask = mask;
    f.gridWidth = 1;
    f.gridHeight = 1;
    f.blockPx = 8;
    f.mirror = c.mirror;
    f.offsetX = c.offsetX;
    f.offsetY = c.offsetY;
    f.offsetLength = std::hypot(c.offsetX, c.offsetY);
    std::vector<F4> out(melt.size());
    f.out = out.data();
    lume::cpuBackend()->launch("k_meltfinal", &f, sizeof f, w, h);
    const int reach = lume::finalReachRows(f);
    EXPECT_LT(reach, h);
    int farthest = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) farthest = std::max(farthest, (int)out[(size_t)y * w + x].r - y);
    EXPECT_LE(farthest, reach) << "mirror " << c.mirror << " offset " << c.offsetX << "," << c.offsetY;
  }
  lume::MeltFinalArgs f{};
  f.height = h;
  f.offsetLength = 1;
  for (float bad : {kNaN, kInf, 1e9f}) {
    f.offsetY = bad;
    EXPECT_EQ(lume::finalReachRows(f), h) << bad;
  }
}

// The seed and a run of steps walked band by band against a launch per kernel
// and step, on pictures from one pixel to many bands high, with motion from
// none to farther than a band (and beyond bounds), and stream faults on some
// steps. Each step's picture alternates between two buffers as the render's do.
TEST(MeltWalk, MatchesALaunchPerKernelAndStep) {
  Rng rng(5150);
  struct Case {
    int w, h, steps;
    float motion;
    bool wild, faults, seeded;
    float coherence;
    int mirror;  // of the final composite; -1 none
    float splitY;
  };
  const Case cases[] = {{1, 1, 3, 1.0f, false, true, true, 0.4f, 0, 0},
                        {5, 3, 2, 2.0f, false, false, true, 0, -1, 0},
                        {37, 29, 5, 3.0f, false, true, true, 0.9f, 1, 3.5f},
                        {64, 200, 13, 1.0f, false, true, true, 0.4f, 0, 60.0f},
                        {64, 200, 6, 9.0f, false, false, true, 0, 0, -30.0f},
                        {64, 200, 5, 2.0f, false, true, true, 0.5f, 2, 0},
                        {257, 61, 4, 2.0f, true, true, true, 1.0f, 3, 12.0f},
                        {48, 170, 17, 0.0f, false, true, false, 0, -1, 0},
                        {30, 96, 7, 40.0f, false, true, true, 0.3f, 1, 0}};
  lume::Backend* cpu = lume::cpuBackend();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " steps " << c.steps << " motion " << c.motion);
    const size_t n = (size_t)c.w * c.h;
    const std::vector<uint32_t> seedFrame = randomFrame(rng, n);
    std::vector<std::vector<uint32_t>> lives;
    std::vector<std::vector<BlockMotion>> fields;
    std::vector<lume::MeltWalkStep> steps(c.steps);
    for (int k = 0; k < c.steps; ++k) {
      lume::WarpArgs& w = steps[k].warp;
      w = plainWarp(c.w, c.h, 8.0f, 4.0f);
      w.frame = 40 + k;
      w.time = (float)w.frame;
      w.recovery = 0.03f;
      if (k % 3 == 1) w.crack = 0.8f, w.selfFlow = 0.4f, w.repair = 0.3f, w.chroma = 0.5f;
      lives.push_back(randomFrame(rng, n));
      fields.push_back(randomField(rng, w.gridWidth, w.gridHeight, c.motion, c.wild));
      lume::BitsArgs& b = steps[k].bits;
      b = lume::BitsArgs{};
      b.width = c.w;
      b.height = c.h;
      if (c.faults && k % 2 == 0) lume::chooseBands(w.frame, 1.6f, c.w, c.h, 1.0f, b);
    }
    std::vector<std::vector<BlockMotion>> smoothed(c.steps);
    for (int k = 0; k < c.steps; ++k) {
      steps[k].warp.live = lives[k].data();
      steps[k].warp.motion = fields[k].data();
      if (c.coherence > 0) {
        lume::CohArgs& h = steps[k].coh;
        smoothed[k].assign(fields[k].size(), BlockMotion{-9, -9, -9, -9});
        h.width = steps[k].warp.gridWidth;
        h.height = steps[k].warp.gridHeight;
        h.in = fields[k].data();
        h.out = smoothed[k].data();
        h.amount = c.coherence;
        steps[k].warp.motion = smoothed[k].data();
      }
    }
    const std::vector<uint32_t> current = randomFrame(rng, n);
    std::vector<float> mask((size_t)steps[0].warp.gridWidth * steps[0].warp.gridHeight);
    for (float& m : mask) m = rng.unit();
    lume::MeltFinalArgs f{};
    f.width = c.w;
    f.height = c.h;
    f.live = current.data();
    f.mask = mask.data();
    f.gridWidth = steps[0].warp.gridWidth;
    f.gridHeight = steps[0].warp.gridHeight;
    f.blockPx = 8.0f;
    f.punch = 0.6f;
    f.fill = 2;
    f.composite = c.w % 4;
    f.mirror = c.mirror;
    f.posterise = c.steps % 2 ? 0 : 6;
    f.offsetX = 2.5f;
    f.offsetY = c.splitY;
    f.offsetLength = std::hypot(f.offsetX, f.offsetY);

    // A launch per kernel and step.
    std::vector<F4> first(n);
    if (c.seeded) {
      lume::MeltInitArgs s{c.w, c.h, seedFrame.data(), first.data()};
      cpu->launch("k_meltinit", &s, sizeof s, c.w, c.h);
    } else {
      for (F4& p : first) p = lume::f4(rng.unit(), rng.unit(), rng.unit(), 1.0f);
    }
    std::vector<F4> want = first, warped(n);
    for (int k = 0; k < c.steps; ++k) {
      if (steps[k].coh.out) cpu->launch("k_coh", &steps[k].coh, sizeof(lume::CohArgs), c.w, c.h);
      lume::WarpArgs w = steps[k].warp;
      w.prev = want.data();
      w.out = warped.data();
      cpu->launch("k_warp", &w, sizeof w, c.w, c.h);
      if (steps[k].bits.count > 0) {
        lume::BitsArgs b = steps[k].bits;
        b.in = warped.data();
        b.out = want.data();
        cpu->launch("k_bits", &b, sizeof b, c.w, c.h);
      } else {
        std::swap(want, warped);
      }
    }

    // The walk, its pictures alternating between two buffers.
    std::vector<F4> pictures[2] = {std::vector<F4>(n, lume::f4(-1, -1, -1, -1)), std::vector<F4>(n, lume::f4(-2, -2, -2, -2))};
    std::vector<F4> faults(n, lume::f4(-3, -3, -3, -3));
    if (!c.seeded) pictures[0] = first;
    lume::MeltInitArgs seed{c.w, c.h, seedFrame.data(), pictures[0].data()};
    for (int k = 0; k < c.steps; ++k) {
      lume::MeltWalkStep& st = steps[k];
      st.warp.prev = pictures[k % 2].data();
      F4* picture = pictures[(k + 1) % 2].data();
      if (st.bits.count > 0) {
        st.warp.out = faults.data();
        st.bits.in = faults.data();
        st.bits.out = picture;
      } else {
        st.warp.out = picture;
      }
    }
    std::vector<F4> wantOut(n), gotOut(n, lume::f4(-4, -4, -4, -4));
    if (c.mirror >= 0) {
      lume::MeltFinalArgs r = f;
      r.melt = want.data();
      r.out = wantOut.data();
      cpu->launch("k_meltfinal", &r, sizeof r, c.w, c.h);
      f.melt = pictures[c.steps % 2].data();
      f.out = gotOut.data();
    }
    for (auto& field : smoothed) std::fill(field.begin(), field.end(), BlockMotion{-9, -9, -9, -9});
    lume::walkMeltCpu(c.seeded ? &seed : nullptr, steps.data(), c.steps, c.mirror >= 0 ? &f : nullptr);
    EXPECT_TRUE(sameBits(pictures[c.steps % 2], want));
    if (c.mirror >= 0) {
      EXPECT_TRUE(sameBits(gotOut, wantOut)) << "final composite";
    }
  }
}

// Whole renders on the CPU backend (which walks) and through a backend that
// launches every kernel and step: the same output, for every preset and the
// defaults, at sizes down to a pixel and with more steps than one walk takes.
TEST(MeltWalk, RendersLikeALaunchPerStep) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{61, 35}, {1, 1}, {7, 90}};
  std::vector<lume::Params> params = {melt_test::defaults(), melt_test::defaults({{lume::kSlMemory, 37}}),
                                      melt_test::defaults({{lume::kSlMotionStrength, 3}, {lume::kSlSearchRange, 96},
                                                           {lume::kSlBitErrors, 1}, {lume::kSlMemory, 9}}),
                                      melt_test::defaults({{lume::kSlColourSplit, 25}, {lume::kSlSplitDir, -70}}),
                                      melt_test::defaults({{lume::kSlColourSplit, 9}, {lume::kSlMirror, 3}}),
                                      melt_test::defaults({{lume::kSlCoherence, 0}, {lume::kSlMirror, 2}})};
  for (const lume::Preset& preset : lume::slurryDescriptor().presets) {
    lume::Params p = melt_test::defaults();
    for (const auto& [i, v] : preset.values) p.values[i] = v;
    params.push_back(p);
  }
  for (const Size& s : sizes)
    for (size_t i = 0; i < params.size(); ++i) {
      melt_test::Clip clip;
      clip.width = s.w;
      clip.height = s.h;
      clip.vx = 2.5f;
      clip.vy = -1.5f;
      melt_test::RecordingBackend rec;
      const std::vector<F4> want = melt_test::render(&rec, clip, 40, params[i], nullptr);
      ASSERT_GT(rec.count("k_warp"), 0);
      const std::vector<F4> got = melt_test::render(lume::cpuBackend(), clip, 40, params[i], nullptr);
      EXPECT_TRUE(sameBits(got, want)) << s.w << "x" << s.h << " controls " << i;
    }
}

}  // namespace
