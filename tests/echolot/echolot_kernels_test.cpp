// The ECHOLOT kernels: the identity projection, the splat's deterministic
// surface, the composite and the glow source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "looks/echolot/echolot.h"
#include "runtime/backend.h"

using namespace lume;

namespace {

// Builds the record the tests below start from, with an unturned camera and matching field
// tangents, so a point projects back to its place in the picture at whatever depth. The record
// borrows the data of src and grid, so both vectors must outlive it. Fields not set here stay zero
// or null, among them the output buffers, pass, style and point counts, which a test fills in
// before it launches a kernel.
SsplatArgs identityRecord(int W, int H, const std::vector<uint32_t>& src, const std::vector<float>& grid, int gw,
                          int gh) {
  SsplatArgs a{};
  a.source = src.data();
  a.sourceWidth = W;
  a.sourceHeight = H;
  a.depth = grid.data();
  a.gridWidth = gw;
  a.gridHeight = gh;
  a.outWidth = W;
  a.outHeight = H;
  a.depthAmount = 1.5f;
  a.depthCurve = 1.0f;
  a.pointSize = 3.0f;
  a.opacity = 1.0f;
  a.saturation = 1.0f;
  a.colourMode = 1;
  a.mapStops = 2;
  a.edgeCut = 0.6f;
  // The diagonal of a 3 x 3 matrix; the other six entries are already zero from the initialiser,
  // which makes it the identity.
  a.rot[0] = a.rot[4] = a.rot[8] = 1.0f;
  a.pivotZ = 1.45f;
  a.baseTan = 0.36397023f;
  a.fovTan = 0.36397023f;
  a.aspect = (float)W / (float)H;
  a.seed = 11;
  return a;
}

// The drawing routines as the rule states them: every pixel of the routine's
// box, in order, through the deposit rule.
void rulePoint(const SsplatArgs& a, float x, float y, float z, float radius, bool soft, float r, float g, float b,
               float alpha, uint32_t id) {
  // The self-comparison fails for NaN alone, so a NaN radius becomes 0.5 instead of reaching the
  // loop bounds. Radius 0 is likewise raised to 0.5, and 20 is cut to 14.
  const float R = clampf(radius == radius ? radius : 0.5f, 0.5f, 14.0f);
  // The floor keeps small soft dots from falling off too steeply: R = 0.5 would give 0.1125 and is
  // raised to 0.3, while R = 3 gives 4.05.
  const float k = fmaxf(0.45f * R * R, 0.3f);
  // The exponential never reaches zero, so for soft dots this box is the cut-off and its bounds
  // are part of the rule. Pixels off the target are visited too and left to splatDeposit to turn
  // away.
  for (int py = (int)floorf(y - R - 1.0f); py <= (int)ceilf(y + R + 1.0f); ++py)
    for (int px = (int)floorf(x - R - 1.0f); px <= (int)ceilf(x + R + 1.0f); ++px) {
      const float ex = (float)px + 0.5f - x, ey = (float)py + 0.5f - y;
      const float d2 = ex * ex + ey * ey;
      // The hard disc has a ramp one pixel wide: with R = 3, coverage is 1 up to a distance of
      // 2.5, one half at 3 and 0 from 3.5 on.
      splatDeposit(a, px, py, soft ? expf(-d2 / k) : clampf(R + 0.5f - sqrtf(d2), 0.0f, 1.0f), alpha, z, r, g, b, id);
    }
}

// Coverage is the product of one ramp per axis, which gives the share of the pixel that the square
// overlaps. The half side is held to 0.5..24, and NaN counts as 0.5.
void ruleSquare(const SsplatArgs& a, float x, float y, float z, float half, float r, float g, float b, float alpha,
                uint32_t id) {
  const float h = clampf(half == half ? half : 0.5f, 0.5f, 24.0f);
  for (int py = (int)floorf(y - h); py <= (int)ceilf(y + h); ++py)
    for (int px = (int)floorf(x - h); px <= (int)ceilf(x + h); ++px) {
      // For y = 10.25 and h = 3 the square ends at 13.25: row 12 gets 1, and row 13, its centre
      // 3.25 away, gets 0.25.
      const float cy = clampf(h + 0.5f - fabsf((float)py + 0.5f - y), 0.0f, 1.0f);
      const float cx = clampf(h + 0.5f - fabsf((float)px + 0.5f - x), 0.0f, 1.0f);
      splatDeposit(a, px, py, cx * cy, alpha, z, r, g, b, id);
    }
}

// Stamps a small disc at steps of less than a pixel from one end to the other, with depth
// interpolated linearly. Neighbouring stamps overlap, so a pixel takes several deposits under the
// same id.
void ruleSegment(const SsplatArgs& a, float x0, float y0, float z0, float x1, float y1, float z1, float width,
                 bool thin, float r, float g, float b, float alpha, uint32_t id) {
  const float dx = x1 - x0, dy = y1 - y0, L = sqrtf(dx * dx + dy * dy);
  // Written as a negated test so that a NaN length is turned away along with segments longer than
  // 300 pixels, before the length is converted to an integer.
  if (!(L <= 300.0f)) return;
  const int n = (int)ceilf(L);
  const float hw = fmaxf(width * 0.5f, 0.5f);
  const int e = thin ? 1 : (int)ceilf(hw);
  // Scales down wide stamps, because a pixel lies under more of them as the width grows. Width 6
  // gives hw = 3, e = 3 and a factor of 1 / 3.5.
  const float norm = 1.0f / fmaxf((float)(2 * e + 1) * 0.5f, 1.0f);
  // Both ends are included, which makes n + 2 samples: a length of 10 gives 12 of them, 10/11 of a
  // pixel apart. A length of 0 gives two samples on the same spot, and the divisor n + 1 is still
  // 1.
  for (int i = 0; i <= n + 1; ++i) {
    const float t = (float)i / (float)(n + 1);
    const float sx = x0 + dx * t, sy = y0 + dy * t, sz = z0 + (z1 - z0) * t;
    const int fx = (int)floorf(sx), fy = (int)floorf(sy);
    for (int bb = -e; bb <= e; ++bb)
      for (int aa = -e; aa <= e; ++aa) {
        const float ex = (float)(fx + aa) + 0.5f - sx, ey = (float)(fy + bb) + 0.5f - sy;
        const float d = sqrtf(ex * ex + ey * ey);
        // The thin form ignores width: it reaches one pixel from the sample, and its constant
        // equals norm for e = 1, that is 1 / 1.5.
        const float c = thin ? clampf(1.0f - d, 0.0f, 1.0f) * 0.6666667f : clampf(hw + 0.5f - d, 0.0f, 1.0f) * norm;
        splatDeposit(a, fx + aa, fy + bb, c, alpha, sz, r, g, b, id);
      }
  }
}

}  // namespace

// The drawing routines pass over the pixels that cannot take a deposit (off
// the target, beyond a disc's reach) and give every target the same bits as
// the rule, in each pass, for points of every size, weight and place.
TEST(EcholotSplat, DrawingRoutinesGiveTheRulesDeposits) {
  // A fixed seed makes each run draw the same points, so a failure can be repeated. The top 24
  // bits of the state convert to float exactly, which keeps the fraction in [0, 1).
  uint32_t seed = 12345;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
  };
  const float nan = std::nanf("");
  // The values lie on both sides of the clamp range 0.5..14 and include its two ends and NaN.
  const float radii[] = {0.0f, 0.3f, 0.5f, 0.8f, 1.7f, 3.0f, 7.5f, 14.0f, 20.0f, nan};
  const float alphas[] = {0.001f, 0.003f, 0.0031f, 0.05f, 0.35f, 1.0f, 2.0f};
  const float widths[] = {0.5f, 1.0f, 1.6f, 6.0f, 22.7f};
  for (const auto& [W, H] : {std::pair{37, 23}, std::pair{3, 50}, std::pair{1, 1}}) {
    // Pass 0 is the one expected to change the depth buffer and pass 2 the one expected to change
    // the sums; both buffers are compared in either case.
    for (int pass : {0, 2}) {
      SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " pass " + std::to_string(pass));
      std::vector<uint64_t> sumsKernel((size_t)W * H * 4, 0), sumsRule = sumsKernel;
      std::vector<uint64_t> zKernel((size_t)W * H, kZbufClear), zRule = zKernel;
      // The two records differ in their buffers alone, so a difference in the results can come
      // only from the drawing routines.
      SsplatArgs k{}, r{};
      k.outWidth = r.outWidth = W;
      k.outHeight = r.outHeight = H;
      k.opacity = r.opacity = 0.9f;
      k.pass = r.pass = pass;
      k.accum = sumsKernel.data();
      r.accum = sumsRule.data();
      k.zbuf = zKernel.data();
      r.zbuf = zRule.data();
      uint32_t id = 0;
      // The margin of 30 pixels is wider than the largest disc or square, so the draws can fall
      // inside the target, across its edge or clear of it.
      auto place = [&](float& x, float& y) {
        x = next(-30.0f, (float)W + 30.0f);
        y = next(-30.0f, (float)H + 30.0f);
      };
      for (int round = 0; round < 40; ++round) {
        for (float radius : radii)
          for (float alpha : alphas)
            for (bool soft : {true, false}) {
              float x, y;
              place(x, y);
              const float z = next(0.5f, 3.0f), cr = next(-0.5f, 2.0f);
              // The id advances in this call and is reused in the next, so the kernel and the rule
              // must stay in this order to draw the same point.
              splatPoint(k, x, y, z, radius, soft, cr, 0.5f, 0.25f, alpha, ++id);
              rulePoint(r, x, y, z, radius, soft, cr, 0.5f, 0.25f, alpha, id);
            }
        for (float half : {0.2f, 0.5f, 3.0f, 24.0f, 30.0f, nan}) {
          float x, y;
          place(x, y);
          const float z = next(0.5f, 3.0f);
          splatSquare(k, x, y, z, half, 0.7f, 0.2f, 0.9f, 1.0f, ++id);
          ruleSquare(r, x, y, z, half, 0.7f, 0.2f, 0.9f, 1.0f, id);
        }
        for (float width : widths)
          for (bool thin : {true, false}) {
            float x0, y0;
            place(x0, y0);
            const float x1 = x0 + next(-60.0f, 60.0f), y1 = y0 + next(-60.0f, 60.0f);
            const float z0 = next(0.5f, 3.0f), z1 = next(0.5f, 3.0f);
            splatSegmentForm(k, x0, y0, z0, x1, y1, z1, width, thin, 0.3f, 0.6f, 0.1f, 0.8f, ++id);
            ruleSegment(r, x0, y0, z0, x1, y1, z1, width, thin, 0.3f, 0.6f, 0.1f, 0.8f, id);
          }
      }
      // Whole buffers are compared as integers with no tolerance, so a deposit on a wrong pixel
      // fails as surely as a wrong amount.
      ASSERT_EQ(sumsKernel, sumsRule);
      ASSERT_EQ(zKernel, zRule);
      // Guards against two untouched buffers passing as equal. The 1 x 1 target is exempt, since
      // so small a target may be missed.
      if (pass == 2 && W > 1) {
        EXPECT_NE(sumsKernel, std::vector<uint64_t>(sumsKernel.size(), 0));
      }
      if (pass == 0 && W > 1) {
        EXPECT_NE(zKernel, std::vector<uint64_t>(zKernel.size(), kZbufClear));
      }
    }
  }
}

TEST(EcholotSplat, IdentityCameraPutsEveryPointOnItsOwnPixel) {
  const int W = 64, H = 36;
  std::vector<uint32_t> src((size_t)W * H, packPixel(0.5f, 0.5f, 0.5f, 1.0f));
  std::vector<float> grid(28 * 14);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = std::fmod(0.37f * (float)i, 1.0f);
  SsplatArgs a = identityRecord(W, H, src, grid, 28, 14);
  for (float u : {0.05f, 0.3f, 0.5f, 0.77f, 0.99f})
    for (float v : {0.02f, 0.5f, 0.9f})
      for (float d : {0.0f, 0.4f, 1.0f}) {
        // The depth varies while the expected place does not: u = 0.3 must land at x = 19.2 of 64
        // for depths 0, 0.4 and 1 alike.
        const ProjectedPoint P = projectPoint(a, u, v, d, true);
        ASSERT_TRUE(P.visible);
        EXPECT_NEAR(P.x, u * W, 1e-3f) << u << " " << v << " " << d;
        EXPECT_NEAR(P.y, v * H, 1e-3f) << u << " " << v << " " << d;
      }
  // A point closer than 0.05 to the camera is not visible.
  a.camDistance = -3.0f;
  EXPECT_FALSE(projectPoint(a, 0.5f, 0.5f, 0.5f, true).visible);
}

// Draws the same points through the parallel launch, then one by one forwards and backwards, and
// requires the same bytes. Each run clears its own surface and depth buffer, and pass 0 finishes
// for all points before pass 1 starts on the depths it left.
TEST(EcholotSplat, SurfaceIsTheSameWhateverThePointOrderAndThreads) {
  // Many points at one depth pile onto the same pixels: ties everywhere.
  const int W = 96, H = 54;
  std::vector<uint32_t> src((size_t)W * H);
  // The channels repeat after 7, 11 and 5 pixels, so neighbouring points differ in colour and a
  // tie won by another point shows in the surface.
  for (int i = 0; i < W * H; ++i) src[(size_t)i] = packPixel((i % 7) / 6.0f, (i % 11) / 10.0f, (i % 5) / 4.0f, 1.0f);
  std::vector<float> grid(28 * 14, 0.5f);
  for (int style : {kEsHardDot, kEsSquare, kEsMesh, kEsVoxel, kEsChrome}) {
    SCOPED_TRACE(style);
    auto run = [&](int order) {
      std::vector<F4> surface((size_t)W * H, F4{0, 0, 0, 0});
      std::vector<uint64_t> z((size_t)W * H, kZbufClear);
      SsplatArgs a = identityRecord(W, H, src, grid, 28, 14);
      a.style = style;
      a.pointSize = 9.0f;  // wide points overlap their neighbours
      a.surface = surface.data();
      a.zbuf = z.data();
      // These count the points, not the output pixels: 80 x 45 points are spread over a 96 x 54
      // target.
      a.width = 80;
      a.height = 45;
      for (int pass = 0; pass < 2; ++pass) {
        a.pass = pass;
        if (order == 0) {
          cpuBackend()->launch("k_ssplat", &a, sizeof a, a.width, a.height);  // rows on every core
        } else {
          for (int k = 0; k < a.width * a.height; ++k) {
            // Backwards, k = 0 gives i = 3599, the point at column 79 of row 44.
            const int i = order > 0 ? k : a.width * a.height - 1 - k;
            ssplatPixel(a, i % a.width, i / a.width);
          }
        }
      }
      return surface;
    };
    const std::vector<F4> parallel = run(0), forward = run(1), backward = run(-1);
    ASSERT_EQ(std::memcmp(parallel.data(), forward.data(), parallel.size() * sizeof(F4)), 0);
    ASSERT_EQ(std::memcmp(forward.data(), backward.data(), forward.size() * sizeof(F4)), 0);
    // Three empty surfaces would also be equal, so more than half of the pixels must be covered.
    size_t covered = 0;
    for (const F4& p : forward) covered += p.a > 0;
    EXPECT_GT(covered, forward.size() / 2);
  }
}

// Deposits are added up as 64-bit integers, whose sum does not depend on the order; adding floats
// directly could round differently from run to run. The conversion to float therefore comes once,
// after the last deposit.
TEST(EcholotSplat, AdditiveSumsAreTheSameWhateverThePointOrderAndThreads) {
  const int W = 96, H = 54;
  std::vector<uint32_t> src((size_t)W * H);
  for (int i = 0; i < W * H; ++i) src[(size_t)i] = packPixel((i % 7) / 6.0f, (i % 11) / 10.0f, (i % 5) / 4.0f, 1.0f);
  std::vector<float> grid(28 * 14);
  // Runs of five cells alternate between depths 0.3 and 0.7. A row of 28 cells is no multiple of
  // 10, so the pattern shifts from row to row and gives steps in both directions.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = 0.3f + 0.4f * (float)((i / 5) % 2);  // edges: streaks too
  for (int style : {kEsSoftDot, kEsStreak, kEsDotChains, kEsRows, kEsContour, kEsWireframe, kEsSparkle}) {
    SCOPED_TRACE(style);
    auto run = [&](int order) {
      std::vector<uint64_t> sums((size_t)W * H * 4, 0);
      std::vector<F4> accum((size_t)W * H);
      SsplatArgs a = identityRecord(W, H, src, grid, 28, 14);
      a.style = style;
      // The additive pass runs alone here, with the depth buffer and the surface left null.
      a.pass = 2;
      a.streaks = 0.8f;
      a.accum = sums.data();
      a.width = 80;
      a.height = 45;
      if (order == 0) {
        cpuBackend()->launch("k_ssplat", &a, sizeof a, a.width, a.height);
      } else {
        for (int k = 0; k < a.width * a.height; ++k) {
          const int i = order > 0 ? k : a.width * a.height - 1 - k;
          ssplatPixel(a, i % a.width, i / a.width);
        }
      }
      SfixArgs f{W, H, sums.data(), accum.data()};
      cpuBackend()->launch("k_sfix", &f, sizeof f, W, H);
      return accum;
    };
    const std::vector<F4> parallel = run(0), forward = run(1), backward = run(-1);
    ASSERT_EQ(std::memcmp(parallel.data(), forward.data(), parallel.size() * sizeof(F4)), 0);
    ASSERT_EQ(std::memcmp(forward.data(), backward.data(), forward.size() * sizeof(F4)), 0);
    float weight = 0;
    for (const F4& p : forward) weight += p.a;
    EXPECT_GT(weight, 10.0f);
  }
}

// Far more deposits on one pixel than 32-bit sums of 65536 a unit can hold
// (20000 points of weight 2, all seen on the centre pixel through a very
// narrow camera): the sums add exactly, as four quarters of the points do.
TEST(EcholotSplat, PilesBeyondThirtyTwoThousandUnitsAddUp) {
  // Index 544, the middle pixel: its centre at 16.5 is exactly half of 33.
  const int W = 33, H = 33, centre = 16 * W + 16;
  std::vector<uint32_t> src((size_t)W * H, packPixel(1.0f, 0.0f, 0.0f, 1.0f));
  std::vector<float> grid(14 * 14, 0.5f);
  SsplatArgs a = identityRecord(W, H, src, grid, 14, 14);
  a.style = kEsSoftDot;
  a.pass = 2;
  a.opacity = 2.0f;
  a.pointSize = 2.0f;
  a.fovTan = 1000.0f;  // every point within a hundredth of a pixel of the centre
  a.width = 200;
  a.height = 100;
  // Draws the point rows from r0 up to but not including r1, one after another, into sums of its
  // own. It works on a copy of the record, so the buffer that a points to is not touched.
  auto sumsOfRows = [&](int r0, int r1) {
    std::vector<uint64_t> sums((size_t)W * H * 4, 0);
    SsplatArgs b = a;
    b.accum = sums.data();
    for (int row = r0; row < r1; ++row)
      for (int column = 0; column < b.width; ++column) ssplatPixel(b, column, row);
    return sums;
  };
  std::vector<uint64_t> all((size_t)W * H * 4, 0);
  a.accum = all.data();
  cpuBackend()->launch("k_ssplat", &a, sizeof a, a.width, a.height);
  std::vector<uint64_t> quarters((size_t)W * H * 4, 0);
  for (int q = 0; q < 4; ++q) {
    const std::vector<uint64_t> part = sumsOfRows(25 * q, 25 * q + 25);
    // Checks the reference itself: a quarter is 5000 points of weight 2, about 10000 units,
    // whereas the full pile of about 40000 would pass the signed 32-bit limit. The index picks the
    // red sum of the centre pixel.
    EXPECT_LT((int64_t)part[4 * centre], (int64_t)(32767 * kAccumOne)) << "a quarter fits 32 bits";
    for (size_t i = 0; i < part.size(); ++i) quarters[i] += part[i];
  }
  EXPECT_EQ(all, quarters);
  std::vector<F4> image((size_t)W * H);
  SfixArgs f{W, H, all.data(), image.data()};
  cpuBackend()->launch("k_sfix", &f, sizeof f, W, H);
  // The ideal total is 40000; the margin allows for points slightly off the pixel's centre, where
  // a soft dot weighs a little less than 1.
  EXPECT_GT(image[centre].r, 39000.0f);
  // The source is pure red, so each deposit adds the same amount to red as to the weight.
  EXPECT_EQ(image[centre].r, image[centre].a);
  EXPECT_EQ(image[centre].g, 0.0f);
}

TEST(EcholotComposite, BlendBackgroundSurfaceAndDepthView) {
  const int W = 4, H = 2;
  std::vector<uint32_t> src((size_t)W * H, packPixel(0.2f, 0.4f, 0.6f, 1.0f));
  // Expected colours start from the unpacked pixel, not from 0.2, 0.4 and 0.6, so the rounding
  // done by packing does not count as an error.
  const F4 c = unpackPixel(src[0]);
  std::vector<F4> accum((size_t)W * H, F4{0.1f, 0.1f, 0.1f, 1}), surface((size_t)W * H, F4{0, 0, 0, 0}),
      out((size_t)W * H);
  surface[1] = F4{0.9f, 0.8f, 0.7f, 1};
  std::vector<float> grid = {0.25f, 0.75f};
  ScompArgs a{};
  a.width = W;
  a.height = H;
  a.source = src.data();
  a.sourceWidth = W;
  a.sourceHeight = H;
  a.accum = accum.data();
  a.surface = surface.data();
  a.depth = grid.data();
  a.gridWidth = 2;
  a.gridHeight = 1;
  a.bgR = 1;
  a.out = out.data();
  // One row per case: three settings, the pixel to look at and its colour. Pixel 1 is the one with
  // a surface; there 0.9 + 0.1 gives 1.0 with no trace of the red background, so the splats add on
  // top of the surface.
  struct Case {
    const char* what;
    float blend;
    int background;
    float imageUnder;
    int pixel;
    F4 expected;
  } cases[] = {
      {"blend 0 is the source", 0.0f, 0, 0.5f, 0, c},
      {"colour background plus splats", 1.0f, 0, 0.0f, 0, F4{1.1f, 0.1f, 0.1f, 1}},
      {"blend above 1 acts as 1", 5.0f, 2, 0.0f, 0, F4{0.1f, 0.1f, 0.1f, 1}},
      {"original clip ignores the picture under", 1.0f, 1, 0.9f, 0, F4{c.r + 0.1f, c.g + 0.1f, c.b + 0.1f, 1}},
      {"picture under black", 1.0f, 2, 0.5f, 0, F4{0.3f * c.r + 0.1f, 0.3f * c.g + 0.1f, 0.3f * c.b + 0.1f, 1}},
      {"surface replaces the background", 1.0f, 0, 0.0f, 1, F4{1.0f, 0.9f, 0.8f, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    a.blend = k.blend;
    a.background = k.background;
    a.imageUnder = k.imageUnder;
    cpuBackend()->launch("k_scomp", &a, sizeof a, W, H);
    EXPECT_NEAR(out[(size_t)k.pixel].r, k.expected.r, 1e-6f);
    EXPECT_NEAR(out[(size_t)k.pixel].g, k.expected.g, 1e-6f);
    EXPECT_NEAR(out[(size_t)k.pixel].b, k.expected.b, 1e-6f);
    EXPECT_EQ(out[(size_t)k.pixel].a, 1.0f);
  }
  // Blend 0 is exact.
  a.blend = 0;
  cpuBackend()->launch("k_scomp", &a, sizeof a, W, H);
  EXPECT_EQ(out[3].r, c.r);
  // View Depth: the grid, bilinear (pixel 0 sits left of the first cell centre).
  a.depthView = 1;
  // Blend is still 0, yet the depth is shown, so the view takes precedence over the source. Pixel
  // 1 has its centre at 0.75 in cell units, a quarter of the way between the cell centres 0.5 and
  // 1.5: 0.25 + 0.25 * 0.5 = 0.375. Pixel 3 lies past the last centre and keeps 0.75.
  cpuBackend()->launch("k_scomp", &a, sizeof a, W, H);
  EXPECT_FLOAT_EQ(out[0].r, 0.25f);
  EXPECT_FLOAT_EQ(out[3].r, 0.75f);
  EXPECT_FLOAT_EQ(out[1].r, 0.375f);
}

TEST(EcholotComposite, GlowSourceTakesOnlyBrightSurface) {
  // Pixels 1 and 2 have empty splat sums, so their output shows the surface's share alone.
  std::vector<F4> accum = {{0.1f, 0.2f, 0.3f, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  std::vector<F4> surface = {{0.6f, 0.6f, 0.6f, 1}, {1, 1, 1, 1}, {0.8f, 0.8f, 0.8f, 1}};
  std::vector<F4> out(3);
  SglowsrcArgs g{3, 1, accum.data(), surface.data(), out.data()};
  cpuBackend()->launch("k_sglowsrc", &g, sizeof g, 3, 1);
  EXPECT_NEAR(out[0].r, 0.1f, 1e-6f);  // luma 0.6 adds nothing
  EXPECT_NEAR(out[1].r, 1.0f, 1e-6f);  // luma 1 adds all of it
  // Luma 0.8 is halfway between 0.6 and 1 and passes half of the surface, 0.4.
  EXPECT_NEAR(out[2].r, 0.8f * 0.5f, 1e-5f);
  // The surface is optional: with a null pointer the output comes from the splat sums alone, so
  // pixel 1 drops from 1 to 0.
  g.surface = nullptr;
  cpuBackend()->launch("k_sglowsrc", &g, sizeof g, 3, 1);
  EXPECT_EQ(out[1].r, 0.0f);
  EXPECT_EQ(out[0].a, 1.0f);
}
