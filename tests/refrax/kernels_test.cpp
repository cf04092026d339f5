// The REFRAX kernels: output encode curves, the optic surfaces and the
// spectral trace, run through the registered CPU kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "refrax/refrax_test_util.h"

using lume::F4;
using lume::f4;
using lume::OpticSample;
using lume::ShardArgs;

namespace {

// ---- output encode ----

struct Curve {
  uint32_t code;
  float lowest;  // the curve's domain starts here (gamma curves clip below 0)
};
const Curve kCurves[] = {{0, 0.0f}, {1, 0.0f}, {2, -1.0f}, {3, -1.0f},  {4, -1.0f},  {5, -1.0f}, {6, -1.0f},
                         {7, -1.0f}, {8, -1.0f}, {9, -1.0f}, {10, -1.0f}, {11, -1.0f}, {12, -1.0f}};

// F-Log's published cut points disagree: linear values in this band encode on
// the straight part but decode on the log part.
bool inFLogBand(uint32_t code, float x) { return code == 9 && x >= 0.0008785f && x < 0.00089f; }

}  // namespace

TEST(RefraxEncode, DecodingTheEncodeGivesTheLinearValueBack) {
  // Dense sweeps over each curve's domain: negatives, the toes, every cut point, highlights.
  std::vector<float> xs;
  for (int i = 0; i <= 4000; ++i) xs.push_back(1e-6f * std::pow(1.0045f, (float)i));  // 1e-6 .. 6e1
  for (int i = 0; i <= 400; ++i) xs.push_back(-0.25f + 0.25f * (float)i / 400.0f);
  for (float cut : {0.00262409f, 0.010591f, 0.01125f, 0.014f, -0.014f, 0.01f, 0.00089f, 0.0078125f, -0.01f})
    for (int k = -3; k <= 3; ++k) xs.push_back(cut + (float)k * 1e-6f);
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.code);
    for (float x : xs) {
      if (x < c.lowest || inFLogBand(c.code, x)) continue;
      const float back = lume::transferToLinear((int32_t)c.code, lume::transferFromLinear(c.code, x));
      ASSERT_LT(std::fabs(back - x) / std::max(std::fabs(x), 0.02f), 2e-5f) << "x " << x << " came back as " << back;
    }
  }
}

TEST(RefraxEncode, PublishedPointsOfTheCurves) {
  struct Row {
    uint32_t code;
    float x, encoded, tolerance;
  };
  const Row rows[] = {
      {0, -0.5f, 0.0f, 0.0f},         {1, -0.01f, 0.0f, 0.0f},          {0, 1.0f, 1.0f, 0.0f},
      {0, 0.18f, 0.489437f, 1e-5f},    {1, 0.18f, 0.45866f, 1e-4f},      {2, -0.3f, -0.3f, 0.0f},
      {2, 7.5f, 7.5f, 0.0f},          {4, -0.01f, 0.0391f, 1e-4f},      {4, 0.18f, 0.391007f, 1e-5f},
      {12, 0.0f, 0.07290553f, 0.0f},  {12, 1.0f, 9.72f / 17.52f, 1e-6f}, {12, 40.0f, 0.858557f, 1e-5f},
      {5, 0.18f, 0.410557f, 1e-5f},   {8, 0.18f, 0.423311f, 1e-5f},     {7, -0.01f, 0.0f, 0.0f},
      {3, 0.18f, 0.336043f, 1e-5f},   {6, 0.0f, 0.12512219f, 1e-7f},    {9, 0.18f, 0.459318f, 1e-5f},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(lume::transferFromLinear(r.code, r.x), r.encoded, r.tolerance) << r.code << " " << r.x;
  // Apple Log and Blackmagic Film Gen5 share the V-Log curve.
  for (float x : {-0.05f, 0.005f, 0.18f, 3.0f})
    for (uint32_t code : {10u, 11u}) EXPECT_EQ(lume::transferFromLinear(code, x), lume::transferFromLinear(8, x));
}

// ---- optic surfaces ----

namespace {

ShardArgs surfaceRecord(int optic, float strength = 1.0f, int copies = 3) {
  ShardArgs a{};
  a.optic = (uint32_t)optic;
  a.strength = strength;
  a.focal = 50.0f;  // bend k = strength
  a.copies = copies;
  a.coverage = 0.3f;
  a.patternSize = 20.0f;
  a.timeSec = 1.25f;
  a.texSeed = 80;
  return a;
}

}  // namespace

TEST(RefraxOptics, LineCopiesShiftByWholeCells) {
  // Cell i of n is centred at x' = (i - n / 2 + 0.5) x cell; its shift is
  // (trunc(n / 2) - slot) cells x 0.85 x bend along x', and 0.35 x bend across
  // it when stepped.
  const float h = 100, u = 1;  // a sharp border
  struct Row {
    int copies;
    std::vector<int> cells;  // shift of each slot, in cells
  };
  for (const Row& r : {Row{3, {1, 0, -1}}, Row{2, {1, 0}}, Row{5, {2, 1, 0, -1, -2}}}) {
    for (int layout : {0, 1}) {
      ShardArgs a = surfaceRecord(lume::kOpticFacetsLine, 1.5f, r.copies);
      a.layout = layout;
      const float cell = 1.2f * h / (float)r.copies;
      for (int i = 0; i < 2 * r.copies; ++i) {  // two rounds of the slots
        const float x = ((float)i - (float)r.copies / 2.0f + 0.7f) * cell;  // inside cell i, off its border
        const OpticSample o = lume::opticSurface(a, 0, x, 7, h, 1, u);
        const float d = (float)r.cells[(size_t)(i % r.copies)] * cell;
        EXPECT_NEAR(o.dx1, 0.85f * 1.5f * d, 1e-4f) << r.copies << " cell " << i;
        EXPECT_NEAR(o.dy1, layout == 1 ? 0.35f * 1.5f * d : 0.0f, 1e-4f);
        EXPECT_EQ(o.blend, 0.0f);
        EXPECT_EQ(o.rim, 0.0f);
      }
      // On the border between two cells the facets blend half and half and the rim peaks.
      const OpticSample border = lume::opticSurface(a, 0, (0.5f - (float)r.copies / 2.0f + 0.5f) * cell, 0, h, 1, u);
      EXPECT_NEAR(border.blend, 0.5f, 1e-3f);
      EXPECT_NEAR(border.rim, 0.5f, 1e-3f);
      EXPECT_NEAR(border.dx2, 0.85f * 1.5f * (float)r.cells[1] * cell, 1e-3f);
    }
  }
}

TEST(RefraxOptics, RingSectorsReadTowardTheCentre) {
  // Six sectors, each reading the picture from one point shifted 0.22 x bend x
  // height from it, toward the centre: six directions, one per sector.
  const ShardArgs a = surfaceRecord(lume::kOpticFacetsRing, 1.0f, 6);
  const float h = 200, sector = 1.0471976f;
  std::vector<float> directions;
  for (int k = 0; k < 6; ++k) {
    float first = 0;
    for (float part : {0.6f, 0.7f, 0.8f, 0.9f}) {  // inside the sector, away from its borders
      const float phi = ((float)k + part) * sector - 3.14159265f;
      const float x = 40 * std::cos(phi), y = 40 * std::sin(phi);
      const OpticSample o = lume::opticSurface(a, 0, x, y, h, 1, 1);
      EXPECT_EQ(o.blend, 0.0f);
      EXPECT_NEAR(std::hypot(o.dx1, o.dy1), 0.22f * h, 1e-3f) << k;
      EXPECT_LT(o.dx1 * x + o.dy1 * y, 0.0f) << k;  // toward the centre
      const float dir = std::atan2(o.dy1, o.dx1);
      if (part == 0.6f) first = dir;
      EXPECT_FLOAT_EQ(dir, first) << k;  // one direction for the whole sector
    }
    for (float d : directions) EXPECT_GT(std::fabs(std::remainder(first - d, 6.2831853f)), 1.0f);
    directions.push_back(first);
  }
}

TEST(RefraxOptics, BendZeroLeavesOnlyTheUnbentOptics) {
  const float h = 120, e = 10, Z = 1, u = 3;
  for (int optic = 0; optic < lume::kRefraxOpticCount; ++optic) {
    SCOPED_TRACE(optic);
    const ShardArgs a = surfaceRecord(optic, 0.0f);
    bool moved = false;
    for (float x : {-33.3f, -7.7f, 0.4f, 12.1f, 41.9f})
      for (float y : {-21.7f, 3.3f, 27.5f}) {
        const OpticSample o = lume::opticSurface(a, e, x, y, h, Z, u);
        moved |= o.dx1 != 0 || o.dy1 != 0 || o.dx2 != 0 || o.dy2 != 0;
        if (optic == lume::kOpticPrismTriangle) {
          EXPECT_FLOAT_EQ(o.dy1, -0.25f * e);
        } else if (optic == lume::kOpticFrontMirror) {
          EXPECT_EQ(o.dy1, -2 * e);
        } else if (optic == lume::kOpticBookMatch) {
          EXPECT_EQ(o.dx1, x < 0 ? -2 * x : 0.0f);
        }
        if (optic == lume::kOpticGlassBall) {
          const float q = std::hypot(x, y) / (0.5f * 0.3f * h), g = 0.6f * (0.35f * q * q + 0.55f);
          EXPECT_NEAR(o.dx1, -x * (1 + g), 1e-3f);
        }
      }
    const bool stays = optic == lume::kOpticPrismTriangle || optic == lume::kOpticTextureRain ||
                       optic == lume::kOpticFrontMirror || optic == lume::kOpticBookMatch ||
                       optic == lume::kOpticGlassBall;
    EXPECT_EQ(moved, stays);
  }
}

TEST(RefraxOptics, GlassBallIgnoresPlacementAndFadesAtItsRim) {
  const ShardArgs a = surfaceRecord(lume::kOpticGlassBall, 1.0f);
  const float h = 200, R = 0.5f * 0.3f * h;  // 30
  for (float Z : {0.0f, 0.3f, 1.0f}) {
    EXPECT_EQ(lume::opticSurface(a, 0, 0, 0, h, Z, 6).weight, 1.0f);
    EXPECT_EQ(lume::opticSurface(a, 0, R * 1.2f, 0, h, Z, 6).weight, 0.0f);
    EXPECT_NEAR(lume::opticSurface(a, 0, 0, R, h, Z, 6).weight, 0.5f, 1e-5f);
  }
}

// ---- the spectral trace ----

namespace {

constexpr int kW = 48, kH = 40;

struct Trace {
  std::vector<F4> traced, glow;
};

ShardArgs traceRecord(int optic, const std::vector<uint32_t>& src) { return rx::traceRecord(optic, src, kW, kH); }

Trace run(ShardArgs a) {
  Trace t{std::vector<F4>((size_t)a.width * a.height), std::vector<F4>((size_t)a.width * a.height)};
  a.traced = t.traced.data();
  a.glowSrc = t.glow.data();
  lume::cpuBackend()->launch("k_shard", &a, sizeof a, a.width, a.height);
  return t;
}

std::vector<uint32_t> picture() { return rx::packedWords(kW, kH, rx::testColour); }

// A white square on black: bright edges split into colours under dispersion.
std::vector<uint32_t> whiteSquare() {
  return rx::packedWords(kW, kH, [](int x, int y) {
    const float v = x >= 10 && x < 20 && y >= 12 && y < 24 ? 0.9f : 0.05f;
    return f4(v, v, v, 1);
  });
}

float fringe(const F4& p) { return std::max({std::fabs(p.r - p.g), std::fabs(p.g - p.b), std::fabs(p.r - p.b)}); }

}  // namespace

TEST(RefraxTrace, NeutralInGivesNeutralOut) {
  // A flat grey frame stays grey through every optic and every quality, with
  // dispersion at its strongest and no smudge (whose veil is faintly blue).
  for (float v : {0.05f, 0.42f, 0.97f})
  for (int optic = 0; optic < lume::kRefraxOpticCount; ++optic)
    for (int W : {16, 5, 1}) {
      const std::vector<uint32_t> src = rx::packedWords(kW, kH, [v](int, int) { return f4(v, v, v, 1); });
      ShardArgs a = traceRecord(optic, src);
      a.wavelengths = W;
      a.highlightStops = 2;
      const Trace t = run(a);
      for (size_t i = 0; i < t.traced.size(); ++i) {
        ASSERT_LT(fringe(t.traced[i]), 2e-6f) << "optic " << optic << " W " << W << " pixel " << i;
        ASSERT_LT(fringe(t.glow[i]), 2e-6f);
      }
    }
}

TEST(RefraxTrace, DispersionSplitsBrightEdgesExceptThroughMirrorsOrOneWavelength) {
  const std::vector<uint32_t> src = whiteSquare();
  auto worstFringe = [](const Trace& t) {
    float f = 0;
    for (const F4& p : t.traced) f = std::max(f, fringe(p));
    return f;
  };
  // Somewhere the traced picture is not the decoded source: the glass bent it.
  auto bends = [&src](const Trace& t) {
    for (size_t i = 0; i < t.traced.size(); ++i)
      if (std::fabs(t.traced[i].r - lume::transferToLinear(0, lume::unpackPixel(src[i]).r)) > 0.1f) return true;
    return false;
  };
  // The wedge splits the square's edges; at one wavelength it still bends but shows no colour.
  ShardArgs wedge = traceRecord(lume::kOpticPrismWedge, src);
  EXPECT_GT(worstFringe(run(wedge)), 0.05f);
  wedge.wavelengths = 1;
  const Trace one = run(wedge);
  EXPECT_LT(worstFringe(one), 2e-6f);
  EXPECT_TRUE(bends(one));
  // Mirrors: no colour, and the same picture at sixteen wavelengths as at one.
  for (int optic : {(int)lume::kOpticFrontMirror, (int)lume::kOpticBookMatch}) {
    ShardArgs a = traceRecord(optic, src);
    a.placement = 0;
    a.angle = 1.5707963f;  // the strip along the left edge
    a.coverage = 0.4f;
    const Trace many = run(a);
    a.wavelengths = 1;
    const Trace single = run(a);
    EXPECT_LT(worstFringe(many), 2e-6f) << optic;
    EXPECT_TRUE(bends(many)) << optic;
    for (size_t i = 0; i < many.traced.size(); ++i) {
      ASSERT_NEAR(many.traced[i].r, single.traced[i].r, 2e-6f) << optic << " " << i;
      ASSERT_NEAR(many.traced[i].b, single.traced[i].b, 2e-6f);
    }
  }
}

TEST(RefraxTrace, WithoutGlassThePictureIsDecodedAndPassedThrough) {
  const std::vector<uint32_t> src = picture(), prev = rx::packedWords(kW, kH, [](int x, int) {
    return f4(0.3f, 0.6f, (float)x / kW, 1);
  });
  for (int32_t code : {0, 4, 9, 12}) {
    for (int mode : {0, 1}) {
      ShardArgs a = traceRecord(lume::kOpticPrismTriangle, src);
      a.placement = 0;  // the strip: the bottom 30 % at rotation 0
      a.aperture = 16;
      a.gap = 10;
      a.focal = 12;  // the sharpest edge: u is its floor of 0.75 px
      a.colourSpace = code;
      a.outsideMode = mode;
      a.prev = prev.data();
      const Trace t = run(a);
      const std::vector<uint32_t>& shown = mode == 1 ? prev : src;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t i = (size_t)y * kW + x;
          if (y + 0.5f < kH * 0.7f - 0.75f) {
            const F4 s = lume::unpackPixel(shown[i]);
            ASSERT_EQ(t.traced[i].r, lume::transferToLinear(code, s.r)) << x << "," << y;
            ASSERT_EQ(t.traced[i].g, lume::transferToLinear(code, s.g));
            ASSERT_EQ(t.traced[i].b, lume::transferToLinear(code, s.b));
            ASSERT_EQ(t.traced[i].a, 1.0f);
            ASSERT_TRUE(t.glow[i].r == 0 && t.glow[i].g == 0 && t.glow[i].b == 0 && t.glow[i].a == 0);
          } else if (y + 0.5f > kH * 0.7f + 0.75f) {
            ASSERT_EQ(t.glow[i].a, 1.0f) << x << "," << y;  // traced
          }
        }
    }
  }
}

TEST(RefraxTrace, RaysLeavingTheFrameReadAMirroredPicture) {
  // Columns past the right edge read back from it (the edge column repeats once); likewise on the left.
  struct Row {
    float q;
    int n;
    float expect;
  };
  for (const Row r : {Row{10, 10, 9}, Row{13, 10, 6}, Row{-1, 10, 0}, Row{-4, 10, 3}, Row{19, 10, 0},
                      Row{20, 10, 0}, Row{-11, 10, 9}, Row{4.25f, 10, 4.25f}, Row{0, 1, 0}, Row{5, 1, 0}})
    EXPECT_FLOAT_EQ(lume::shardMirror(r.q, r.n), r.expect) << r.q << " in " << r.n;
  EXPECT_EQ(lume::shardMirror(NAN, 10), -0.5f);  // defined for a position that is not a number
}

TEST(RefraxTrace, HighlightsAreBoostedAndTheKneeCapsThem) {
  // A flat frame of one colour through the whole-frame book-match mirror (no
  // dispersion, no rim): every traced pixel is the boosted colour through the knee.
  struct Row {
    float v, stops;
  };
  for (const Row r : {Row{1.0f, 2}, Row{1.0f, 0}, Row{0.5f, 2}, Row{0.8f, 1}, Row{1.0f, 5}}) {
    const std::vector<uint32_t> src = rx::packedWords(kW, kH, [&](int, int) { return f4(r.v, r.v * 0.5f, 0, 1); });
    ShardArgs a = traceRecord(lume::kOpticBookMatch, src);
    a.colourSpace = 2;  // linear
    a.highlightStops = r.stops;
    const Trace t = run(a);
    const float lin = lume::unpackPixel(src[0]).r;
    const float tt = std::min(std::max((lin - 0.55f) / 0.45f, 0.0f), 1.0f), beta = tt * tt * (3 - 2 * tt);
    float boosted = lin * (1 + (std::exp2(r.stops) - 1) * beta * beta);
    if (boosted > 0.85f) boosted = (1 - std::exp(-(boosted - 0.85f) / 0.4f)) * 0.4f + 0.85f;
    for (const F4& p : t.traced) {
      ASSERT_NEAR(p.r, boosted, 2e-5f) << r.v << " " << r.stops;
      ASSERT_LE(p.r, 1.25f);
    }
  }
}

TEST(RefraxTrace, PlacementsLieWhereTheControlsPutThem) {
  const std::vector<uint32_t> src = picture();
  auto glass = [](const Trace& t, int x, int y) { return t.glow[(size_t)y * kW + x].a == 1.0f; };
  ShardArgs a = traceRecord(lume::kOpticPrismTriangle, src);
  a.aperture = 16;
  a.gap = 10;
  a.focal = 12;
  // Edge strip: the bottom at rotation 0, the left edge at rotation 90.
  a.placement = 0;
  Trace t = run(a);
  EXPECT_TRUE(glass(t, 20, kH - 1) && !glass(t, 20, 0) && !glass(t, 20, kH / 2));
  a.angle = 1.5707963f;
  t = run(a);
  EXPECT_TRUE(glass(t, 0, 20) && !glass(t, kW - 1, 20) && glass(t, 5, 0) && glass(t, 5, kH - 1));
  // Band through the centre, here on the top row (Position Y 1).
  a.angle = 0;
  a.placement = 1;
  a.centreY = 0;
  t = run(a);
  EXPECT_TRUE(glass(t, 30, 0) && glass(t, 30, 5) && !glass(t, 30, 12) && !glass(t, 30, kH - 1));
  // Clear middle: glass all round a clear disc.
  a.placement = 2;
  a.centreY = kH * 0.5f;
  t = run(a);
  EXPECT_TRUE(!glass(t, kW / 2, kH / 2) && glass(t, 0, 0) && glass(t, kW - 1, kH - 1));
}

TEST(RefraxTrace, EveryOpticGivesAFinitePictureEvenAtOddSizes) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 5}}) {
    const std::vector<uint32_t> src = rx::packedWords(w, h, rx::testColour);
    for (int optic = 0; optic < 20; ++optic)
      for (int placement = 0; placement < 5; ++placement) {
        ShardArgs a = traceRecord(optic, src);
        a.width = a.srcW = w;
        a.height = a.srcH = h;
        a.centreX = w * 0.3f;
        a.centreY = h * 0.6f;
        a.placement = (uint32_t)placement;
        a.copies = optic == 4 ? 16 : 2;
        a.highlightStops = 5;
        a.smudge = 2;
        const Trace t = run(a);
        for (size_t i = 0; i < t.traced.size(); ++i)
          for (float v : {t.traced[i].r, t.traced[i].g, t.traced[i].b, t.glow[i].r, t.glow[i].b})
            ASSERT_TRUE(std::isfinite(v) && v > -1e-6f && v <= 2.0f) << optic << " " << placement << " " << v;
      }
  }
}
