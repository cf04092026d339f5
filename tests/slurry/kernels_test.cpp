// The SLURRY kernels' rules, run through the CPU registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <cmath>
#include <tuple>
#include <vector>

#include "looks/slurry/slurry_kernels.h"
#include "melt_fixture.h"

namespace {

using lume::BlockMotion;
using lume::F4;
// Detail at the block scale, smooth at the pixel scale: the coarse scan of a
// long range lands next to the true offset.
float texture(float x, float y) {
  return 0.6f * lume::valueNoise(x / 6.0f, y / 6.0f, 11u) + 0.4f * lume::valueNoise(x / 13.0f, y / 13.0f, 12u);
}

void launch(const char* name, const void* rec) {
  lume::Backend* b = lume::cpuBackend();
  b->launch(name, rec, 0, 0, 0);
}

// Block motion of `later` against `earlier`, both w x h luminance images.
std::vector<BlockMotion> blockMotion(const std::vector<float>& earlier, const std::vector<float>& later, int w, int h,
                                     int block, int range) {
  const int gw = (w + block - 1) / block, gh = (h + block - 1) / block;
  std::vector<BlockMotion> out((size_t)gw * gh, BlockMotion{-99, -99, -99, -99});
  lume::BmArgs a{};
  a.width = gw;
  a.height = gh;
  a.earlier = earlier.data();
  a.later = later.data();
  a.lumWidth = w;
  a.lumHeight = h;
  a.block = block;
  a.range = range;
  a.out = out.data();
  launch("k_bm", &a);
  return out;
}

std::vector<float> lumaImage(int w, int h, int shiftX, int shiftY) {
  std::vector<float> img((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[(size_t)y * w + x] = texture((float)(x + shiftX), (float)(y + shiftY));
  return img;
}

// The CPU bodies' shortcuts give exactly the values of the shared helpers.
TEST(MeltHelpers, FastFloorMatchesTheSharedHelpers) {
  for (float v : {0.0f, -0.0f, 0.5f, -0.5f, -1.0f, -1.5f, 2.999999f, -2.000001f, 123456.7f, -7e8f, 2e9f, -2e9f,
                  std::nanf(""), INFINITY, -INFINITY, 1919.5f, 1920.0f, 6.9999995f}) {
    EXPECT_EQ(lume::floorFast(v), lume::floorToInt(v)) << v;
    for (int n : {1, 7, 1920}) EXPECT_EQ(lume::floorIndex(v, n), lume::clampi(lume::floorToInt(v), 0, n - 1)) << v;
  }
  for (int k = -40; k <= 40; ++k) {
    const float v = 7.0f + 0.25f * (float)k;
    EXPECT_EQ(lume::floorIndex(v, 10), lume::clampi(lume::floorToInt(v), 0, 9)) << v;
  }
}

struct ShiftCase {
  int dx, dy, range;
};

// A picture moved by a known offset: every block far enough from the edge finds
// it exactly by the full scan of ranges up to 6.
TEST(BlockMotion, FindsAKnownShift) {
  const ShiftCase cases[] = {{3, -2, 6}, {-5, 1, 6}, {0, 4, 4}, {1, 1, 1}};
  const int w = 96, h = 64, B = 8;
  const std::vector<float> earlier = lumaImage(w, h, 0, 0);
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << "," << c.dy << " range " << c.range);
    // later(x, y) = earlier(x + dx, y + dy): the best match lies at (dx, dy).
    const std::vector<float> later = lumaImage(w, h, c.dx, c.dy);
    const std::vector<BlockMotion> m = blockMotion(earlier, later, w, h, B, c.range);
    const int gw = w / B, gh = h / B;
    int checked = 0;
    for (int by = 0; by < gh; ++by)
      for (int bx = 0; bx < gw; ++bx) {
        const int x0 = bx * B + c.dx, y0 = by * B + c.dy;
        if (x0 - c.range < 0 || y0 - c.range < 0 || x0 + B + c.range > w || y0 + B + c.range > h) continue;
        const BlockMotion& v = m[(size_t)by * gw + bx];
        EXPECT_EQ(v.dx, (float)c.dx) << "block " << bx << "," << by;
        EXPECT_EQ(v.dy, (float)c.dy) << "block " << bx << "," << by;
        EXPECT_FLOAT_EQ(v.magnitude, std::hypot((float)c.dx, (float)c.dy) / (float)c.range);
        EXPECT_EQ(v.reserved, 0.0f);
        ++checked;
      }
    EXPECT_GT(checked, 4);
  }
}

// Soft round spots on black: the match cost grows with the distance from the
// true offset, so the coarse scan of a long range lands next to it and the
// refinement reaches it, odd or even.
TEST(BlockMotion, LongRangesRefineTheCoarseScan) {
  const ShiftCase cases[] = {{3, -2, 10}, {2, 2, 7}, {-6, 5, 9}, {4, -6, 10}, {-1, 0, 7}, {0, 0, 8}};
  const int w = 64, h = 64, B = 16;
  auto spots = [&](int sx, int sy) {
    std::vector<float> img((size_t)w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float v = 0;
        for (int c : {24, 40}) {
          const float ex = (float)(x + sx - c), ey = (float)(y + sy - c);
          v += std::exp(-(ex * ex + ey * ey) / 18.0f);
        }
        img[(size_t)y * w + x] = v;
      }
    return img;
  };
  const std::vector<float> later = spots(0, 0);  // spots at the centres of blocks (1, 1) and (2, 2)
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << "," << c.dy << " range " << c.range);
    const std::vector<BlockMotion> m = blockMotion(spots(-c.dx, -c.dy), later, w, h, B, c.range);
    for (int b : {1, 2}) {
      const BlockMotion& v = m[(size_t)b * 4 + b];
      EXPECT_EQ(v.dx, (float)c.dx) << "block " << b;
      EXPECT_EQ(v.dy, (float)c.dy) << "block " << b;
    }
  }
}

TEST(BlockMotion, StillAndUniformPicturesStandStill) {
  const int w = 40, h = 24;
  const std::vector<float> still = lumaImage(w, h, 0, 0);
  for (const BlockMotion& v : blockMotion(still, still, w, h, 4, 6)) {
    EXPECT_EQ(v.dx, 0.0f);
    EXPECT_EQ(v.dy, 0.0f);
    EXPECT_EQ(v.magnitude, 0.0f);
  }
  // Two different uniform images: every candidate costs the same as standing still.
  const std::vector<float> grey(w * h, 0.3f), light(w * h, 0.8f);
  for (int range : {3, 7})
    for (const BlockMotion& v : blockMotion(grey, light, w, h, 4, range)) {
      EXPECT_EQ(v.dx, 0.0f);
      EXPECT_EQ(v.dy, 0.0f);
    }
}

// Standing still wins unless a candidate is more than 2 % cheaper.
TEST(BlockMotion, PrefersStandingStillByTwoPercent) {
  // One 4 x 4 block at (4, 4) of a 12 x 12 image; the later frame is black. The
  // block itself costs 16 a, the offset (1, 0) costs 4 (3 a + b), any other
  // offset reads the surrounding 1s and costs more.
  auto costs = [](float b) {
    const int w = 12, h = 12;
    std::vector<float> earlier(w * h, 1.0f), later(w * h, 0.0f);
    for (int y = 4; y < 8; ++y) {
      for (int x = 4; x < 8; ++x) earlier[y * w + x] = 0.5f;
      earlier[y * w + 8] = b;
    }
    return blockMotion(earlier, later, w, h, 4, 1)[1 * 3 + 1];
  };
  const BlockMotion near = costs(0.47f);  // 7.88: 1.5 % cheaper than 8
  EXPECT_EQ(near.dx, 0.0f);
  EXPECT_EQ(near.dy, 0.0f);
  const BlockMotion clear = costs(0.40f);  // 7.6: 5 % cheaper
  EXPECT_EQ(clear.dx, 1.0f);
  EXPECT_EQ(clear.dy, 0.0f);
  EXPECT_FLOAT_EQ(clear.magnitude, 1.0f);
}

// The rule as written, one candidate at a time, as the GPU runs it.
BlockMotion referenceMotion(const std::vector<float>& e, const std::vector<float>& l, int w, int h, int B, int R,
                            int bx, int by) {
  auto at = [&](const std::vector<float>& img, int x, int y) {
    return img[(size_t)std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
  };
  auto sad = [&](int dx, int dy) {
    float s = 0;
    for (int v = 0; v < B; ++v)
      for (int u = 0; u < B; ++u)
        s += std::fabs(at(l, bx * B + u, by * B + v) - at(e, bx * B + u + dx, by * B + v + dy));
    return s;
  };
  float best = 0.98f * sad(0, 0);
  int bdx = 0, bdy = 0;
  const int step = R > 6 ? 2 : 1;
  for (int dy = -R; dy <= R; dy += step)
    for (int dx = -R; dx <= R; dx += step)
      if ((dx || dy) && sad(dx, dy) < best) best = sad(dx, dy), bdx = dx, bdy = dy;
  if (R > 6) {
    const int cx = bdx, cy = bdy;
    for (int ddy = -1; ddy <= 1; ++ddy)
      for (int ddx = -1; ddx <= 1; ++ddx)
        if (sad(cx + ddx, cy + ddy) < best) best = sad(cx + ddx, cy + ddy), bdx = cx + ddx, bdy = cy + ddy;
  }
  return BlockMotion{(float)bdx, (float)bdy, std::hypot((float)bdx, (float)bdy) / (float)std::max(R, 1), 0};
}

TEST(BlockMotion, EveryBlockFollowsTheRuleAtEveryRange) {
  const int w = 61, h = 43;
  std::vector<float> e(w * h), l(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      e[y * w + x] = texture((float)x, (float)y) + 0.05f * lume::hash01(x, y, 1);
      l[y * w + x] = texture((float)x - 2.6f, (float)y + 1.3f) + 0.05f * lume::hash01(x, y, 2);
    }
  for (int B : {2, 4, 8})
    for (int R : {1, 3, 6, 7, 10, 23, 40}) {
      SCOPED_TRACE(testing::Message() << "block " << B << " range " << R);
      const std::vector<BlockMotion> m = blockMotion(e, l, w, h, B, R);
      const int gw = (w + B - 1) / B, gh = (h + B - 1) / B;
      for (int by = 0; by < gh; ++by)
        for (int bx = 0; bx < gw; ++bx) {
          const BlockMotion want = referenceMotion(e, l, w, h, B, R, bx, by);
          const BlockMotion& got = m[(size_t)by * gw + bx];
          ASSERT_EQ(got.dx, want.dx) << bx << "," << by;
          ASSERT_EQ(got.dy, want.dy) << bx << "," << by;
          ASSERT_EQ(got.magnitude, want.magnitude);
        }
    }
}

TEST(BlockMotion, CoherencePullsTowardTheNeighbourhoodMean) {
  const int gw = 4, gh = 3;
  std::vector<BlockMotion> in(gw * gh);
  for (int i = 0; i < gw * gh; ++i) in[i] = BlockMotion{(float)i, (float)(i * i % 7), 0.25f * (float)i, 0};
  auto smooth = [&](float amount) {
    std::vector<BlockMotion> out(gw * gh);
    lume::CohArgs a{};
    a.width = gw;
    a.height = gh;
    a.in = in.data();
    a.out = out.data();
    a.amount = amount;
    launch("k_coh", &a);
    return out;
  };
  const std::vector<BlockMotion> copy = smooth(0.0f);
  for (int i = 0; i < gw * gh; ++i) {
    EXPECT_EQ(copy[i].dx, in[i].dx);
    EXPECT_EQ(copy[i].dy, in[i].dy);
  }
  const std::vector<BlockMotion> mean = smooth(1.0f);
  auto at = [&](int x, int y) { return in[y * gw + x]; };
  // Corner (0, 0): four blocks; edge (1, 0): six; inside (1, 1): nine.
  EXPECT_FLOAT_EQ(mean[0].dx, (at(0, 0).dx + at(1, 0).dx + at(0, 1).dx + at(1, 1).dx) / 4);
  float sx = 0, sy = 0;
  for (int y = 0; y <= 1; ++y)
    for (int x = 0; x <= 2; ++x) sx += at(x, y).dx, sy += at(x, y).dy;
  EXPECT_FLOAT_EQ(mean[1].dx, sx / 6);
  EXPECT_FLOAT_EQ(mean[1].dy, sy / 6);
  sx = 0;
  for (int y = 0; y <= 2; ++y)
    for (int x = 0; x <= 2; ++x) sx += at(x, y).dx;
  EXPECT_FLOAT_EQ(mean[gw + 1].dx, sx / 9);
  // The magnitude is carried, not recomputed.
  const std::vector<BlockMotion> half = smooth(0.5f);
  EXPECT_EQ(half[5].magnitude, in[5].magnitude);
  EXPECT_FLOAT_EQ(half[5].dx, in[5].dx + 0.5f * (mean[5].dx - in[5].dx));
}

TEST(Luminance, AveragesTheSourcePixelsUnderEachAnalysisPixel) {
  // 8 x 4 source at step 2: each analysis pixel is the mean of 2 x 2 pixels.
  const int W = 8, H = 4;
  std::vector<uint32_t> src(W * H);
  for (int i = 0; i < W * H; ++i) src[i] = lume::packPixel((float)(i % 5) / 4.0f, (float)(i % 3) / 2.0f, 0.5f, 1.0f);
  auto luma = [&](int i) { return 0.2126f * ((float)(i % 5) / 4) + 0.7152f * ((float)(i % 3) / 2) + 0.0722f * 0.5f; };
  std::vector<float> out(4 * 2);
  lume::LumsArgs a{};
  a.width = 4;
  a.height = 2;
  a.src = src.data();
  a.srcWidth = W;
  a.srcHeight = H;
  a.step = 2.0f;
  a.out = out.data();
  launch("k_lums", &a);
  const int x = 1, y = 1;
  const float want = (luma(2 * W + 2) + luma(2 * W + 3) + luma(3 * W + 2) + luma(3 * W + 3)) / 4;
  EXPECT_NEAR(out[y * 4 + x], want, 2e-3f);

  // A frame narrower than the 8-pixel analysis minimum repeats source pixels.
  std::vector<uint32_t> narrow(3 * 3);
  for (int i = 0; i < 9; ++i) narrow[i] = lume::packPixel((float)i / 8.0f, (float)i / 8.0f, (float)i / 8.0f, 1);
  std::vector<float> wide(8 * 8, -1.0f);
  a.width = 8;
  a.height = 8;
  a.src = narrow.data();
  a.srcWidth = 3;
  a.srcHeight = 3;
  a.step = 3.0f / 8.0f;
  a.out = wide.data();
  launch("k_lums", &a);
  for (int yy = 0; yy < 8; ++yy)
    for (int xx = 0; xx < 8; ++xx) {
      const int u = (int)(a.step * xx), v = (int)(a.step * yy);
      EXPECT_NEAR(wide[yy * 8 + xx], (float)(v * 3 + u) / 8.0f, 2e-3f) << xx << "," << yy;
    }
}

// Every analysis pixel is the mean of its source pixels, summed in order, for
// whole, fractional and sub-pixel steps.
TEST(Luminance, FollowsTheRuleAtAnyStep) {
  for (auto [W, H, aw, ah] : {std::tuple{64, 40, 16, 10}, std::tuple{1280 / 8, 720 / 8, 426 / 8, 240 / 8},
                              std::tuple{37, 23, 11, 8}, std::tuple{5, 3, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H << " -> " << aw << "x" << ah);
    std::vector<uint32_t> src((size_t)W * H);
    for (size_t i = 0; i < src.size(); ++i) src[i] = lume::lowbias32((uint32_t)i * 2654435761u);
    std::vector<float> out((size_t)aw * ah);
    lume::LumsArgs a{};
    a.width = aw;
    a.height = ah;
    a.src = src.data();
    a.srcWidth = W;
    a.srcHeight = H;
    a.step = (float)W / (float)aw;
    a.out = out.data();
    launch("k_lums", &a);
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < aw; ++x) {
        int x0 = (int)(a.step * x), x1 = (int)(a.step * (x + 1)), y0 = (int)(a.step * y), y1 = (int)(a.step * (y + 1));
        x1 = std::max(x1, x0 + 1);
        y1 = std::max(y1, y0 + 1);
        float sum = 0;
        for (int v = y0; v < y1; ++v)
          for (int u = x0; u < x1; ++u) {
            const F4 p = lume::unpackPixel(src[(size_t)std::min(v, H - 1) * W + std::min(u, W - 1)]);
            sum += 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
          }
        ASSERT_EQ(out[(size_t)y * aw + x], sum / (float)((x1 - x0) * (y1 - y0))) << x << "," << y;
      }
  }
}

// A warp step over a small picture with one motion record everywhere.
struct WarpRig {
  int W = 24, H = 16;
  std::vector<F4> prev;
  std::vector<uint32_t> live;
  std::vector<BlockMotion> motion{BlockMotion{0, 0, 0, 0}};
  std::vector<F4> out;
  lume::WarpArgs a{};

  WarpRig() {
    prev.resize(W * H);
    live.resize(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        prev[y * W + x] = lume::f4((float)x / W, (float)y / H, 0.25f, 1.0f);
        live[y * W + x] = lume::packPixel(0.9f - (float)x / W, 0.5f, (float)y / H, 1.0f);
      }
    a.width = W;
    a.height = H;
    a.gridWidth = 1;
    a.gridHeight = 1;
    a.range = 4;
    a.frame = 17;
    a.blockPx = 8;
    a.step = 2;
    a.push = 1;
    a.hardness = 0.5f;
    a.flowScale = 240;
    a.runWidth = 8;
    a.threshold = 0.5f;
    a.softness = 0.15f;
    a.scale = 1;
    a.time = 17.0f;
  }
  const std::vector<F4>& run() {
    out.assign(W * H, lume::f4(-1, -1, -1, -1));
    a.prev = prev.data();
    a.live = live.data();
    a.motion = motion.data();
    a.out = out.data();
    launch("k_warp", &a);
    return out;
  }
};

TEST(Warp, WithoutPushTheStepBlendsInPlace) {
  WarpRig rig;
  rig.a.push = 0;
  rig.motion[0] = BlockMotion{3, -2, 0.6f, 0};
  rig.a.area = 1;  // bright areas
  rig.a.recovery = 0.1f;
  const std::vector<F4>& o = rig.run();
  for (int y = 0; y < rig.H; ++y)
    for (int x = 0; x < rig.W; ++x) {
      const F4 P = rig.prev[y * rig.W + x];
      const F4 L = lume::unpackPixel(rig.live[y * rig.W + x]);
      const float w = lume::smoothStep(0.35f, 0.65f, 0.2126f * L.r + 0.7152f * L.g + 0.0722f * L.b);
      const float r = L.r + (P.r - L.r) * w;
      EXPECT_NEAR(o[y * rig.W + x].r, r + (L.r - r) * 0.1f, 1e-6f);
    }
}

TEST(Warp, OneBlockGridMovesEverythingAlike) {
  for (float hardness : {0.0f, 0.4f, 1.0f}) {
    WarpRig rig;
    rig.a.hardness = hardness;
    rig.motion[0] = BlockMotion{1, 2, 0, 0};  // x step 2: (2, 4) pixels
    const std::vector<F4>& o = rig.run();
    for (int y = 0; y < rig.H; ++y)
      for (int x = 0; x < rig.W; ++x) {
        const int sx = std::min(x + 2, rig.W - 1), sy = std::min(y + 4, rig.H - 1);
        const F4 P = rig.prev[sy * rig.W + sx];
        EXPECT_NEAR(o[y * rig.W + x].r, P.r, 1e-6f) << hardness << " at " << x << "," << y;
        EXPECT_NEAR(o[y * rig.W + x].g, P.g, 1e-6f);
      }
  }
}

TEST(Warp, FarPushRepeatsTheEdgeAndInvertNeedsAnArea) {
  WarpRig rig;
  rig.motion[0] = BlockMotion{-400, 300, 0, 0};
  rig.a.invert = 1;  // no effect on "Everywhere"
  const std::vector<F4>& o = rig.run();
  const F4 corner = rig.prev[(rig.H - 1) * rig.W + 0];
  for (const F4& p : o) {
    EXPECT_NEAR(p.r, corner.r, 1e-6f);
    EXPECT_NEAR(p.g, corner.g, 1e-6f);
  }
}

TEST(Warp, CracksStayWithinTheSearchRange) {
  WarpRig rig;
  rig.a.crack = 1.6f;
  rig.a.hardness = 1;
  int moved = 0;
  for (int frame = 0; frame < 40; ++frame) {
    rig.a.frame = frame;
    const std::vector<F4>& o = rig.run();
    for (int y = 0; y < rig.H; ++y)
      for (int x = 0; x < rig.W; ++x) {
        // prev encodes its own coordinates: r = x / W, g = y / H.
        const float sx = o[y * rig.W + x].r * rig.W, sy = o[y * rig.W + x].g * rig.H;
        EXPECT_LE(std::fabs(sx - x), rig.a.range * rig.a.step + 0.5f);
        EXPECT_LE(std::fabs(sy - y), rig.a.range * rig.a.step + 0.5f);
        if (std::fabs(sx - x) > 0.5f || std::fabs(sy - y) > 0.5f) ++moved;
      }
  }
  EXPECT_GT(moved, 0);
}

TEST(Warp, RepairAndChromaDependOnTheFrameIndexOnly) {
  WarpRig rig;
  rig.a.repair = 1;
  rig.a.chroma = 1.6f;
  rig.a.frame = 5;
  const std::vector<F4> first = rig.run();
  const std::vector<F4> again = rig.run();
  EXPECT_TRUE(melt_test::samePixels(first, again));
  bool differs = false;
  for (int frame = 6; frame < 60 && !differs; ++frame) {
    rig.a.frame = frame;
    differs = !melt_test::samePixels(first, rig.run());
  }
  EXPECT_TRUE(differs);
}

// k_bits over a 10 x 8 picture whose red channel is its column / 10.
struct BitsRig {
  int W = 10, H = 8;
  std::vector<F4> in, out;
  lume::BitsArgs a{};
  BitsRig() {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) in.push_back(lume::f4((float)x / W, 0, 0, 0.5f));
    a.width = W;
    a.height = H;
  }
  const std::vector<F4>& run() {
    out.assign(W * H, lume::f4(-1, -1, -1, -1));
    a.in = in.data();
    a.out = out.data();
    launch("k_bits", &a);
    return out;
  }
};

TEST(StreamFaults, LowerBandWinsAndShiftsRepeatTheEdge) {
  BitsRig rig;
  rig.a.count = 2;
  rig.a.top[0] = 2, rig.a.rows[0] = 2, rig.a.shift[0] = 100, rig.a.hue[0] = 0.0f;
  rig.a.top[1] = 1, rig.a.rows[1] = 4, rig.a.shift[1] = 0, rig.a.hue[1] = 0.5f;
  const std::vector<F4>& o = rig.run();
  // Rows 0, 5..7 keep the picture.
  for (int y : {0, 5, 6, 7})
    for (int x = 0; x < rig.W; ++x) EXPECT_EQ(o[y * rig.W + x].a, 0.5f);
  // Rows 2, 3: band 0 reads the right edge (luma 0.2126 x 0.9), hue ~0 -> red.
  const float v0 = 0.2126f * 0.9f * 0.9f + 0.35f;
  for (int y : {2, 3}) {
    EXPECT_NEAR(o[y * rig.W + 0].r, v0, 1e-6f);
    EXPECT_NEAR(o[y * rig.W + 0].b, 0.0f, 1e-6f);
    EXPECT_EQ(o[y * rig.W + 0].a, 1.0f);
  }
  // Rows 1 and 4 belong to band 1: hue 0.5 is cyan (sector 3 at fr 0: (0, v, v)).
  const float v1 = 0.2126f * 0.3f * 0.9f + 0.35f;
  EXPECT_NEAR(o[1 * rig.W + 3].r, 0.0f, 1e-3f);
  EXPECT_NEAR(o[1 * rig.W + 3].b, v1, 1e-3f);
}

// k_meltfinal over a picture whose melt encodes its coordinates.
struct FinalRig {
  int W = 8, H = 6;
  std::vector<F4> melt, out;
  std::vector<uint32_t> live;
  std::vector<float> mask{1.0f};
  lume::MeltFinalArgs a{};
  FinalRig() {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        melt.push_back(lume::f4((float)x / 8, (float)y / 8, 0.5f, 1.0f));
        live.push_back(lume::packPixel(0.25f, 0.5f, 0.75f, 1.0f));
      }
    a.width = W;
    a.height = H;
    a.gridWidth = 1;
    a.gridHeight = 1;
    a.blockPx = 8;
  }
  const std::vector<F4>& run() {
    out.assign(W * H, lume::f4(-1, -1, -1, -1));
    a.melt = melt.data();
    a.live = live.data();
    a.mask = mask.data();
    a.out = out.data();
    launch("k_meltfinal", &a);
    return out;
  }
  const F4& at(int x, int y) const { return out[y * W + x]; }
};

TEST(FinalComposite, QuadMirrorShowsTheTopLeftQuadrantEverywhere) {
  FinalRig rig;
  rig.a.mirror = 3;
  rig.run();
  for (int y = 0; y < rig.H; ++y)
    for (int x = 0; x < rig.W; ++x) {
      const int mx = x < rig.W / 2 ? x : rig.W - 1 - x, my = y < rig.H / 2 ? y : rig.H - 1 - y;
      EXPECT_EQ(rig.at(x, y).r, rig.melt[my * rig.W + mx].r);
      EXPECT_EQ(rig.at(x, y).g, rig.melt[my * rig.W + mx].g);
    }
}

TEST(FinalComposite, RgbOffsetSplitsOnlyAboveOneHundredthOfAPixel) {
  FinalRig rig;
  rig.a.offsetX = 0.01f, rig.a.offsetLength = 0.01f;
  rig.run();
  EXPECT_EQ(rig.at(3, 2).r, rig.melt[2 * rig.W + 3].r);
  rig.a.offsetX = 2.0f, rig.a.offsetLength = 2.0f;
  rig.run();
  EXPECT_EQ(rig.at(3, 2).r, rig.melt[2 * rig.W + 5].r);  // red from the right
  EXPECT_EQ(rig.at(3, 2).b, rig.melt[2 * rig.W + 1].b);  // blue from the left
  EXPECT_EQ(rig.at(3, 2).g, rig.melt[2 * rig.W + 3].g);
  EXPECT_EQ(rig.at(7, 2).r, rig.melt[2 * rig.W + 7].r);  // clamped at the edge
}

TEST(FinalComposite, BlackPunchThenCompositeAndPosterise) {
  FinalRig rig;
  rig.a.punch = 1;
  rig.a.fill = 1;
  rig.run();
  for (const F4& p : rig.out) {
    EXPECT_EQ(p.r, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
    EXPECT_EQ(p.a, 1.0f);
  }
  // Screen over black gives the live picture.
  rig.a.composite = 1;
  rig.run();
  EXPECT_NEAR(rig.at(2, 2).r, 0.25f, 1e-3f);
  EXPECT_NEAR(rig.at(2, 2).b, 0.75f, 1e-3f);
  // Posterise 2 puts every channel at 0 or 1.
  rig.a.punch = 0;
  rig.a.composite = 0;
  rig.a.posterise = 2;
  rig.run();
  for (const F4& p : rig.out)
    for (float c : {p.r, p.g, p.b}) EXPECT_TRUE(c == 0.0f || c == 1.0f) << c;
  // Negative: a melt equal to the live picture leaves it alone.
  for (F4& m : rig.melt) m = lume::unpackPixel(rig.live[0]);
  rig.a.posterise = 0;
  rig.a.composite = 3;
  rig.run();
  EXPECT_NEAR(rig.at(4, 4).g, 0.5f, 1e-3f);
}

}  // namespace

// The CPU rows of a warp step (column values once per strip, row values once
// per row, the plain step without the extras' tests) give every pixel the bits
// of the pixel rule as the GPU applies it, on pictures narrower and wider than
// a strip, with every effect off and with each on.
TEST(Warp, RowsGiveEveryPixelTheRuleValue) {
  std::mt19937 rng(99);
  auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
  struct Shape {
    int w, h;
    float blockPx;
  };
  const Shape shapes[] = {{37, 23, 8.0f}, {300, 40, 16.0f}, {2100, 3, 32.0f}, {1, 1, 4.0f}};
  for (const Shape& sh : shapes)
    for (int effects = 0; effects < 8; ++effects) {
      const int gw = (int)std::ceil((float)sh.w / sh.blockPx), gh = (int)std::ceil((float)sh.h / sh.blockPx);
      std::vector<BlockMotion> motion((size_t)gw * gh);
      for (BlockMotion& m : motion) m = BlockMotion{unit() * 12 - 6, unit() * 12 - 6, unit(), 0};
      std::vector<F4> prev((size_t)sh.w * sh.h);
      std::vector<uint32_t> live(prev.size());
      for (size_t i = 0; i < prev.size(); ++i) {
        prev[i] = lume::f4(unit(), unit(), unit(), 1.0f);
        live[i] = lume::packPixel(unit(), unit(), unit(), 1.0f);
      }
      lume::WarpArgs a{};
      a.width = sh.w;
      a.height = sh.h;
      a.gridWidth = gw;
      a.gridHeight = gh;
      a.range = 6;
      a.frame = 41;
      a.time = 41.0f;
      a.blockPx = sh.blockPx;
      a.step = 4.0f;
      a.push = 1.3f;
      a.hardness = 0.7f;
      a.flowScale = 240;
      a.runWidth = 8;
      a.threshold = 0.5f;
      a.softness = 0.15f;
      a.scale = 1;
      a.recovery = effects & 1 ? 0.03f : 0.0f;
      if (effects == 2) a.selfFlow = 0.8f, a.tilt = 0.3f;
      if (effects == 3) a.runDown = 0.6f;
      if (effects == 4) a.crack = 0.9f;
      if (effects == 5) a.area = 4, a.invert = 1;
      if (effects == 6) a.repair = 0.5f, a.chroma = 0.7f;
      if (effects == 7) a.area = 1;
      a.prev = prev.data();
      a.live = live.data();
      a.motion = motion.data();
      std::vector<F4> got(prev.size(), lume::f4(-1, -1, -1, -1)), want = got;
      a.out = got.data();
      launch("k_warp", &a);
      for (int y = 0; y < sh.h; ++y)
        for (int x = 0; x < sh.w; ++x)
          want[(size_t)y * sh.w + x] = lume::warpPixel<true>(a, lume::warpRow(a, y), lume::warpCol(a, x), x, y);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(F4)), 0)
          << sh.w << "x" << sh.h << " effects " << effects;
    }
}
