// The JOSTLE kernels: the warp's edge rules, band blending and averaging, its
// CPU rows against the per-pixel rule, the power curve, and the diagnostics overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jostle_test_util.h"
#include "looks/jostle/jostle_kernels.h"

using jostle_test::packedCodes;
using lume::F4;
using lume::OpwarpArgs;
using lume::WarpPose;

namespace {

constexpr WarpPose kIdentity{1, 0, 0, 0, 1, 0};
WarpPose shifted(float tx, float ty = 0) { return WarpPose{1, 0, tx, 0, 1, ty}; }

struct Warp {
  int w, h;
  lume::DBufPtr src, poses, out;
  OpwarpArgs a{};

  Warp(int width, int height, lume::DBufPtr source, const std::vector<WarpPose>& list, int bands, int samples,
       int edge, int linear)
      : w(width), h(height), src(std::move(source)) {
    poses = lume::poolAlloc(jostle_test::cpuPool(), list.size() * sizeof(WarpPose) + 4);
    std::memcpy(poses->ptr, list.data(), list.size() * sizeof(WarpPose));
    out = jostle_test::nanImage(w, h);
    a = OpwarpArgs{w, h, src->as<uint32_t>(), w, h, poses->as<WarpPose>(), bands, samples, edge, linear,
                   out->as<F4>()};
  }
  const F4& at(int x, int y) const { return out->as<F4>()[(size_t)y * w + x]; }
  void launch() { lume::cpuBackend()->launch("k_opwarp", &a, sizeof a, w, h); }
  // The per-pixel rule alone, into a second image.
  std::vector<F4> rule() const {
    lume::DBufPtr other = jostle_test::nanImage(w, h);
    OpwarpArgs b = a;
    b.out = other->as<F4>();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) k_opwarp_px(b, x, y);
    return std::vector<F4>(b.out, b.out + (size_t)w * h);
  }
};

// A horizontal ramp: red code 100 + 10 x, green code 50 + 20 y.
lume::DBufPtr ramp(int w, int h) {
  return packedCodes(w, h, [](int x, int y, uint32_t c[3]) {
    c[0] = 100u + 10u * (uint32_t)x;
    c[1] = 50u + 20u * (uint32_t)y;
    c[2] = 7u;
  });
}

}  // namespace

TEST(OpwarpKernel, IdentityReproducesTheSource) {
  for (int edge : {0, 1, 2}) {
    const int w = 7, h = 5;
    Warp k(w, h, jostle_test::busyFrame(w, h), {kIdentity}, 1, 1, edge, 0);
    k.launch();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const F4 want = jostle_test::texel(k.src, w, x, y);
        ASSERT_TRUE(jostle_test::same(k.at(x, y), want)) << "edge " << edge << " at " << x << "," << y;
      }
  }
}

TEST(OpwarpKernel, EdgeRules) {
  const int w = 8, h = 3;
  const struct {
    const char* what;
    int edge;
    float tx;
    int x;
    int column;  // the source column read, -1 for black
  } cases[] = {
      {"mirror -3 reads column 2", 1, -3, 0, 2},
      {"mirror -1 reads column 0", 1, -1, 0, 0},
      {"mirror past the right border", 1, 3, 6, 6},  // x 9 reflects to 6
      {"mirror 2 x width wraps to the start", 1, 2 * w, 0, 0},
      {"mirror 2 x width + 1 is column 1", 1, 2 * w, 1, 1},
      {"clamp repeats the left border", 0, -3, 0, 0},
      {"clamp repeats the right border", 7, 5, 7, 7},
      {"black outside on the left", 2, -3, 2, -1},
      {"black inside", 2, -3, 3, 0},
      {"black just inside the right edge", 2, 3, 4, 7},
      {"black outside on the right", 2, 3, 5, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Warp k(w, h, ramp(w, h), {shifted(c.tx)}, 1, 1, c.edge, 0);
    k.launch();
    const F4 got = k.at(c.x, 1);
    if (c.column < 0) {
      EXPECT_TRUE(jostle_test::same(got, lume::f4(0, 0, 0, 1)));
    } else {
      EXPECT_TRUE(jostle_test::same(got, jostle_test::texel(k.src, w, c.column, 1)))
          << got.r * 1023 << " for column " << c.column;
    }
  }
}

TEST(OpwarpKernel, BlackSamplesDarkenTheTrail) {
  // Two samples: one inside, one outside the frame. The outside one counts as black.
  const int w = 6, h = 2;
  const lume::DBufPtr white = packedCodes(w, h, [](int, int, uint32_t c[3]) { c[0] = c[1] = c[2] = 1023; });
  Warp k(w, h, white, {kIdentity, shifted(4)}, 1, 2, 2, 0);
  k.launch();
  EXPECT_EQ(k.at(0, 0).r, 1.0f);  // both inside
  EXPECT_EQ(k.at(1, 0).r, 1.0f);
  EXPECT_EQ(k.at(2, 0).r, 0.5f);  // the second sample lands past the edge
  EXPECT_EQ(k.at(5, 1).g, 0.5f);
  EXPECT_EQ(k.at(5, 1).a, 1.0f);
}

TEST(OpwarpKernel, AveragesInLinearLightWhenAsked) {
  const lume::DBufPtr bw = packedCodes(2, 1, [](int x, int, uint32_t c[3]) { c[0] = c[1] = c[2] = x ? 1023 : 0; });
  for (int linear : {0, 1}) {
    // Output 1 x 1: the first pose reads the black pixel, the second the white one.
    lume::DBufPtr out = jostle_test::nanImage(1, 1);
    lume::DBufPtr poses = lume::poolAlloc(jostle_test::cpuPool(), 2 * sizeof(WarpPose));
    poses->as<WarpPose>()[0] = kIdentity;
    poses->as<WarpPose>()[1] = shifted(1);
    OpwarpArgs a{1, 1, bw->as<uint32_t>(), 2, 1, poses->as<WarpPose>(), 1, 2, 2, linear, out->as<F4>()};
    lume::cpuBackend()->launch("k_opwarp", &a, sizeof a, 1, 1);
    const F4 v = out->as<F4>()[0];
    if (linear)
      EXPECT_NEAR(v.r, std::pow(0.5, 1 / 2.2), 4e-6);  // about 0.73, not 0.5
    else
      EXPECT_EQ(v.r, 0.5f);
    EXPECT_EQ(v.r, v.g);
    EXPECT_EQ(v.a, 1.0f);
  }
}

TEST(OpwarpKernel, RowsBlendTheTwoNearestBands) {
  // 17 bands, band i shifted by i pixels: row y is shifted by yc / h x 16.
  const int w = 64, h = 32;
  std::vector<WarpPose> poses;
  for (int i = 0; i < 17; ++i) poses.push_back(shifted((float)i));
  Warp k(w, h, ramp(w, h), poses, 17, 1, 0, 0);
  k.launch();
  for (int y = 0; y < h; ++y) {
    const float shift = ((float)y + 0.5f) / (float)h * 16.0f;
    const float want = (100.0f + 10.0f * (10.0f + shift)) / 1023.0f;  // column 10, ramp between codes
    EXPECT_NEAR(k.at(10, y).r, want, 2e-6) << "row " << y;
    EXPECT_NEAR(k.at(10, y).g, (50.0f + 20.0f * (float)y) / 1023.0f, 1e-6) << "row " << y;
  }
}

TEST(OpwarpKernel, NoSamplesGiveOpaqueBlack) {
  Warp k(5, 4, jostle_test::busyFrame(5, 4), {kIdentity}, 1, 0, 1, 1);
  k.a.src = nullptr;  // nothing is read
  k.launch();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(jostle_test::same(k.out->as<F4>()[i], lume::f4(0, 0, 0, 1)));
}

// The CPU rows make each row's band blend once; every pixel keeps the rule's value.
TEST(OpwarpKernel, CpuRowsKeepThePixelRule) {
  // Turned and scaled maps read scattered texels; shifts alone read runs of neighbours.
  const struct {
    int bands, samples, edge, linear;
    bool turned;
  } cases[] = {{17, 6, 1, 1, true},  {17, 12, 2, 1, true}, {1, 3, 0, 0, true},  {17, 1, 1, 0, true},
               {5, 20, 1, 1, true},  {17, 6, 1, 1, false}, {3, 4, 2, 0, false}, {1, 1, 0, 1, false}};
  const int w = 37, h = 23;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bands << " bands, " << c.samples << " samples, edge " << c.edge
                                    << (c.turned ? ", turned" : ", shifted"));
    std::vector<WarpPose> poses;
    for (int i = 0; i < c.bands * c.samples; ++i) {
      const float r = c.turned ? 0.05f * (float)(i % 7) - 0.15f : 0.0f;
      const float s = c.turned ? 1.0f + 0.01f * (float)(i % 5) : 1.0f;
      poses.push_back(WarpPose{std::cos(r) / s, std::sin(r) / s, 3.0f - 0.7f * (float)i, -std::sin(r) / s,
                               std::cos(r) / s, 0.3f * (float)(i % 11) - 1.5f});
    }
    Warp k(w, h, jostle_test::busyFrame(w, h), poses, c.bands, c.samples, c.edge, c.linear);
    k.launch();
    const std::vector<F4> want = k.rule();
    EXPECT_EQ(std::memcmp(k.out->ptr, want.data(), want.size() * sizeof(F4)), 0);
  }
}

TEST(OpwarpPower, CloseToPowAndExactAtTheEnds) {
  EXPECT_EQ(lume::opPow(1.0f, lume::kOpGamma), 1.0f);
  EXPECT_EQ(lume::opPow(1.0f, lume::kOpInvGamma), 1.0f);
  for (float bad : {0.0f, -0.0f, -0.5f, 1e-40f, std::nanf("")}) EXPECT_EQ(lume::opPow(bad, 2.2f), 0.0f) << bad;
  double worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    const float x = std::pow(10.0f, -6.0f * (float)i / 20000.0f) * (i % 2 ? 1.0f : 0.999f);
    for (float p : {lume::kOpGamma, lume::kOpInvGamma}) {
      const double want = std::pow((double)x, (double)p);
      worst = std::max(worst, std::fabs(lume::opPow(x, p) - want) / want);
    }
  }
  EXPECT_LT(worst, 4e-6);
#if defined(LUME_CPU_SSE)
  // The four-lane form does the same operations lane by lane.
  for (int i = 0; i < 4000; ++i) {
    const float x[4] = {(float)i / 3999.0f, 1.0f / (float)(i + 1), std::sqrt((float)i / 4000.0f), i * 1e-9f};
    for (float p : {lume::kOpGamma, lume::kOpInvGamma}) {
      float lanes[4];
      _mm_storeu_ps(lanes, lume::opPow4(_mm_loadu_ps(x), p));
      for (int l = 0; l < 4; ++l) ASSERT_EQ(lanes[l], lume::opPow(x[l], p)) << x[l];
    }
  }
#endif
}

namespace {

struct Debug {
  int w = 100, h = 60;
  lume::DBufPtr image;
  std::vector<float> graph;
  std::vector<float> path;
  lume::OpdebugArgs a{};

  explicit Debug(int count) : graph((size_t)std::max(count, 0) * 3 + 3, 0.0f) {
    image = lume::poolAlloc(jostle_test::cpuPool(), (size_t)w * h * 16);
    for (int i = 0; i < w * h; ++i) image->as<F4>()[i] = lume::f4(0.5f, 0.4f, 0.3f, 1.0f);
    a.width = w;
    a.height = h;
    a.image = image->as<F4>();
    a.count = count;
    a.boxX = 10;
    a.boxY = 30;
    a.boxW = 80;
    a.boxH = 20;
    a.scale = 1;
    a.uiScale = 1;
  }
  void launch() {
    a.graph = graph.data();
    a.path = path.empty() ? nullptr : path.data();
    a.pathCount = (int)path.size() / 2;
    lume::cpuBackend()->launch("k_opdebug", &a, sizeof a, w, h);
  }
  F4 at(int x, int y) const { return image->as<F4>()[(size_t)y * w + x]; }
};

}  // namespace

TEST(OpdebugKernel, BoxLinesWithoutValues) {
  Debug k(121);
  k.a.uiScale = 0;  // curves of half a pixel: none covers a pixel centre on the centre line
  k.launch();
  const F4 background = lume::f4(0.5f, 0.4f, 0.3f, 1.0f);
  EXPECT_TRUE(jostle_test::same(k.at(5, 5), background));    // outside the box
  EXPECT_TRUE(jostle_test::same(k.at(9, 40), background));   // left of it
  EXPECT_TRUE(jostle_test::same(k.at(20, 50), background));  // below it
  const F4 dark = k.at(20, 33);
  EXPECT_NEAR(dark.r, 0.5f * 0.45f, 1e-6);  // darkened toward opaque black
  EXPECT_NEAR(dark.b, 0.3f * 0.45f, 1e-6);
  EXPECT_EQ(dark.a, 1.0f);
  // Centre line (rows 39 and 40 straddle y 40) and time marker (columns 49 and 50 straddle x 50).
  const float lit = 0.4f * 0.45f + (1 - 0.4f * 0.45f) * 0.3f;
  for (const auto& [x, y] : {std::pair{20, 39}, {20, 40}, {49, 33}, {50, 45}}) EXPECT_NEAR(k.at(x, y).g, lit, 1e-6);
  EXPECT_NEAR(k.at(49, 40).g, lit + (1 - lit) * 0.3f, 1e-6);  // both
  EXPECT_NEAR(k.at(20, 38).g, 0.4f * 0.45f, 1e-6);

  // With lines of normal width the flat curves lie over the centre line, roll drawn last.
  Debug wide(121);
  wide.launch();
  const F4 line = wide.at(20, 39);
  EXPECT_NEAR(line.r, 0.4f, 1e-6);
  EXPECT_NEAR(line.g, 0.6f, 1e-6);
  EXPECT_NEAR(line.b, 1.0f, 1e-6);
}

TEST(OpdebugKernel, CurvesFollowTheirValues) {
  Debug k(121);
  for (int i = 0; i < 121; ++i) k.graph[(size_t)i * 3] = 0.5f;  // pan half way up: 4.5 pixels above the centre
  k.launch();
  const F4 onPan = k.at(30, 35), off = k.at(30, 32);
  EXPECT_GT(onPan.r, 0.8f);  // the pan colour (1, 0.35, 0.3)
  EXPECT_LT(onPan.g, 0.5f);
  EXPECT_NEAR(off.r, 0.5f * 0.45f, 1e-6);
}

TEST(OpdebugKernel, PathDotsWithoutAGraph) {
  for (int count : {1, 0, -3}) {
    SCOPED_TRACE(count);
    Debug k(count);
    k.path = {20.5f, 10.5f, 60.5f, 40.5f};  // pixel centres; the second inside the box
    k.launch();
    EXPECT_TRUE(jostle_test::same(k.at(30, 33), lume::f4(0.5f, 0.4f, 0.3f, 1.0f)));  // no graph
    const F4 oldest = k.at(20, 10), newest = k.at(60, 40);
    EXPECT_NEAR(oldest.r, 0.5f + (1 - 0.5f) * 0.3f, 1e-6);
    EXPECT_NEAR(newest.g, 0.4f + (0.85f - 0.4f) * (0.3f + 0.7f * 0.5f), 1e-6);
    EXPECT_TRUE(jostle_test::same(k.at(30, 10), lume::f4(0.5f, 0.4f, 0.3f, 1.0f)));  // away from the dots
  }
}
