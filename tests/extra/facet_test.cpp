#include <cstddef>
#include <cstring>
#include <set>
#include <tuple>

#include "extra_test_util.h"
#include "looks/extra/facet_card.h"
#include "looks/extra/facet_slab.h"

using namespace extra_test;
using lume::f4;
using lume::extra::FacetArgs;
using lume::extra::FacetCell;

namespace {

// A pane of glass in the middle of a w x h picture, linear picture (colour space 2).
FacetArgs pane(int w, int h, const uint32_t* src, F4* out, F4* glow) {
  FacetArgs a{};
  a.width = w, a.height = h, a.source = src, a.sourceWidth = w, a.sourceHeight = h;
  a.shape = 0, a.pattern = 0, a.patternCount = 6, a.samples = 8, a.colourSpace = 2, a.seed = 3;
  a.centreX = w * 0.5f, a.centreY = h * 0.5f, a.tiltCosX = a.tiltCosY = 1, a.size = std::min(w, h) * 0.3f;
  a.stretchX = a.stretchY = 1, a.strength = a.strengthScale = 1, a.defocus = 1, a.refractiveIndex = 1.5f, a.abbe = 40;
  a.patternCos = 1, a.bevelWidth = 1, a.rimWidth = 1, a.depth = 0.3f, a.eyeDistance = 2000, a.backdropDistance = 50;
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(a.orientation, id, sizeof id);
  a.output = out, a.glow = glow, a.glowThreshold = 0.5f;
  return a;
}

bool defaultsBut(const FacetCell& c, int inside) {
  return c.offsetX == 0 && c.offsetY == 0 && c.dispersionWeight == 1 && c.weight == 1 && c.slope == 1 && c.transmission == 1 &&
         c.normalX == 0 && c.normalY == 0 && c.glint == 0 && c.inside == inside && c.curved == 0;
}

// The record as its table lists it: every field at the offset the fields
// before it give with natural alignment, 304 bytes in all. The card's base
// image shares the surround slot.
TEST(FacetArgsLayout, EveryFieldAtItsOffset) {
  struct Field {
    const char* name;
    size_t size, offset;
  };
#define FIELD(f) Field{#f, sizeof(FacetArgs::f), offsetof(FacetArgs, f)}
  const Field fields[] = {
      FIELD(width), FIELD(height), FIELD(source), FIELD(sourceWidth), FIELD(sourceHeight), FIELD(shape),
      FIELD(pattern), FIELD(patternCount), FIELD(samples), FIELD(colourSpace), FIELD(seed), FIELD(dispersionOn),
      FIELD(invert), FIELD(centreX), FIELD(centreY), FIELD(angle), FIELD(tiltCosX), FIELD(tiltSinX), FIELD(tiltCosY),
      FIELD(tiltSinY), FIELD(size), FIELD(stretchX), FIELD(stretchY), FIELD(clearCentre), FIELD(strength),
      FIELD(strengthScale), FIELD(defocus), FIELD(refractiveIndex), FIELD(abbe), FIELD(dispersion), FIELD(reflection),
      FIELD(iridescence), FIELD(frost), FIELD(edgeGlint), FIELD(haze), FIELD(highlightStops), FIELD(time),
      FIELD(speed), FIELD(twist), FIELD(glowThreshold), FIELD(bevel), FIELD(lightX), FIELD(lightY), FIELD(rimWidth),
      FIELD(bevelWidth), FIELD(depth), FIELD(backdropDistance), FIELD(eyeDistance), FIELD(orientation),
      FIELD(quality), FIELD(finish), FIELD(edgeRound), FIELD(backdropBlur), FIELD(patternCos), FIELD(patternSin),
      FIELD(outsideDarken), FIELD(slopeDarken), FIELD(topShrink), FIELD(output), FIELD(glow), FIELD(backdrop),
      FIELD(surround)};
#undef FIELD
  size_t at = 0;
  for (const Field& f : fields) {
    const size_t align = f.size == 8 ? 8 : 4;  // pointers, then 32-bit values and arrays of them
    at = (at + align - 1) / align * align;
    EXPECT_EQ(f.offset, at) << f.name;
    at += f.size;
  }
  EXPECT_EQ(sizeof(FacetArgs), 304u);
  EXPECT_EQ((at + 7) / 8 * 8, sizeof(FacetArgs)) << "no field after surround";
  EXPECT_EQ(offsetof(FacetArgs, cardBase), offsetof(FacetArgs, surround));
  EXPECT_EQ(sizeof(FacetArgs::cardBase), 8u);
}

TEST(FacetCell, SingleCountAndClearRegions) {
  FacetArgs a = pane(64, 64, nullptr, nullptr, nullptr);
  a.size = 40, a.patternCount = 1;
  const float m = 0.34f * 1.0f * 40.0f;
  // One pyramid sector whose centre angle is 0.
  a.pattern = 0;
  for (auto [x, y] : {std::pair{10.0f, 3.0f}, std::pair{-7.0f, -9.0f}}) {
    const FacetCell c = lume::extra::facetCell(a, x, y, 0, 0.5f);
    EXPECT_NEAR(c.offsetX, -m, 1e-4f);
    EXPECT_NEAR(c.offsetY, 0.0f, 1e-4f);
  }
  // Reeded strips with one strip: no offset.
  a.pattern = 2;
  EXPECT_EQ(lume::extra::facetCell(a, 13, 5, 0, 0.5f).offsetX, 0.0f);
  // Tiles form a 2 x 2 grid: the offset's sign follows the quadrant.
  a.pattern = 4;
  const FacetCell t1 = lume::extra::facetCell(a, 10, 10, 0, 0.5f), t2 = lume::extra::facetCell(a, -10, -10, 0, 0.5f);
  EXPECT_LT(t1.offsetX, 0.0f);
  EXPECT_GT(t2.offsetX, 0.0f);
  EXPECT_FLOAT_EQ(t1.offsetX, -t2.offsetX);
  // Clear regions return the defaults with inside 0.
  struct Clear {
    int pattern;
    float x, y, clearCentre;
  } clears[] = {{3, 5, -1, 0}, {0, 1, 1, 0.5f}, {14, 1000, 1000, 0}, {15, 0.5f, 0.5f, 0}, {21, 1, 1, 0}, {19, 1, 1, 0}, {30, 1, 1, 0}};
  for (const Clear& c : clears) {
    a.pattern = c.pattern, a.clearCentre = c.clearCentre;
    const FacetCell cell = lume::extra::facetCell(a, c.x, c.y, 0, 0.5f);
    EXPECT_TRUE(defaultsBut(cell, 0)) << "pattern " << c.pattern;
  }
  // Above 23 is the radial zoom.
  a.clearCentre = 0, a.pattern = 19;
  const FacetCell zoom = lume::extra::facetCell(a, 30, 4, 0, 0.5f);
  a.pattern = 24;
  const FacetCell above = lume::extra::facetCell(a, 30, 4, 0, 0.5f);
  EXPECT_EQ(std::memcmp(&zoom, &above, sizeof zoom), 0);
  EXPECT_EQ(zoom.inside, 1);
}

TEST(FacetCell, EchoesDoublesAndTheNormalCap) {
  FacetArgs a = pane(64, 64, nullptr, nullptr, nullptr);
  a.size = 40, a.patternCount = 5, a.pattern = 18;
  for (int j = 0; j < 12; ++j) {
    const FacetCell c = lume::extra::facetCell(a, 3, 4, j, 0.5f);
    EXPECT_FLOAT_EQ(c.weight, std::pow(0.7f, (float)(j % 5))) << j;
  }
  a.pattern = 17;
  EXPECT_EQ(lume::extra::facetCell(a, 3, 4, 0, 0.54f).offsetX, 0.0f);
  EXPECT_NE(lume::extra::facetCell(a, 3, 4, 0, 0.55f).offsetX, 0.0f);
  // Every pattern, many points: finite, and a finished normal never longer than 1.6.
  a.strength = 4, a.clearCentre = 0.2f, a.twist = 0.7f, a.time = 1, a.speed = 1;
  for (int p = -1; p <= 25; ++p) {
    a.pattern = p;
    for (int surround = 0; surround <= 1; ++surround) {
      a.surround = surround;
      for (int i = 0; i < 200; ++i) {
        const float x = (float)((i * 37) % 101 - 50), y = (float)((i * 53) % 97 - 48);
        const FacetCell c = lume::extra::facetCell(a, x, y, i, (i % 10) / 10.0f);
        ASSERT_TRUE(std::isfinite(c.offsetX) && std::isfinite(c.offsetY) && std::isfinite(c.transmission) && std::isfinite(c.glint))
            << "pattern " << p;
        const bool own = p == 7 || p == 9 || p == 11 || p == 14 || p == 16 || p == 17 || p == 18;
        if (!own) {
          ASSERT_LE(std::hypot(c.normalX, c.normalY), 1.6f + 1e-5f) << "pattern " << p;
        }
      }
    }
  }
}

TEST(FacetShapes, OutlinesAndThePolygonCase) {
  EXPECT_FLOAT_EQ(lume::extra::shapeDistance(0, 10, 3, 4), -5.0f);
  EXPECT_FLOAT_EQ(lume::extra::shapeDistance(7, 10, 0, 2), -2.0f);
  EXPECT_EQ(lume::extra::shapeDistance(8, 10, 1e6f, 1e6f), -1e9f) << "no outline: everything inside";
  // A triangle for a count of 2 (at least 3 sides); pattern 22 keeps the octagon.
  const float tri = lume::extra::polygonShapeDistance(3, 23, 2, 10, 1, 9.7f, 0.0f);
  EXPECT_NEAR(tri, 0.0f, 1e-4f) << "the side facing angle 0 lies 0.97 size out";
  EXPECT_EQ(lume::extra::polygonShapeDistance(3, 22, 2, 10, 1, 4, 5), lume::extra::shapeDistance(3, 10, 4, 5));
}

TEST(FacetKernel, FarOutsideIsThePictureAndEveryPixelIsWritten) {
  const int w = 64, h = 40;
  const auto src = noiseFrame(w, h, 41);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN)), glow = out;
  FacetArgs a = pane(w, h, src.data(), out.data(), glow.data());
  a.size = 6;  // a small pane in the middle
  lume::cpuBackend()->launch("k_facet", &a, sizeof a, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const F4& p = out[(size_t)y * w + x];
      ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.a)) << x << ", " << y;
      if (std::hypot(x + 0.5f - 32, y + 0.5f - 20) > 20) {
        const F4 s = lume::unpackPixel(src[(size_t)y * w + x]);
        ASSERT_NEAR(p.g, s.g, 1e-6f) << x << ", " << y;
        ASSERT_EQ(p.a, 1.0f);
      }
    }
  // Everything at once, every pattern and shape (a shape above 7 has no outline): defined and deterministic.
  a.size = 14, a.bevel = 1, a.reflection = 0.5f, a.iridescence = 0.5f, a.frost = 0.5f, a.edgeGlint = 1, a.haze = 1;
  a.highlightStops = 1, a.dispersionOn = 1, a.dispersion = 1, a.defocus = 8, a.outsideDarken = 0.5f, a.slopeDarken = 0.5f;
  for (int shape : {0, 3, 5, 7, 9})
    for (int pattern = 0; pattern <= 24; pattern += 3) {
      a.shape = shape, a.pattern = pattern;
      lume::cpuBackend()->launch("k_facet", &a, sizeof a, w, h);
      const auto first = out;
      expectWrittenOpaque(glow, "k_facet glow");
      for (const F4& p : out) ASSERT_TRUE(std::isfinite(p.r) && p.a >= 0.55f && p.a <= 1.0f) << shape << " " << pattern;
      lume::cpuBackend()->launch("k_facet", &a, sizeof a, w, h);
      ASSERT_EQ(std::memcmp(first.data(), out.data(), out.size() * sizeof(F4)), 0);
    }
}

TEST(FacetSlab, ClearCentreShrinkAndFlatTops) {
  FacetArgs a = pane(64, 64, nullptr, nullptr, nullptr);
  a.size = 20, a.depth = 0.5f, a.strength = 1, a.rimWidth = 0.1f, a.edgeRound = 0;
  const float th = 0.5f * 20, W = 0.45f * 20;
  EXPECT_GT(lume::extra::slabDistance(a, 0, 0, 1, th, W), 0.0f);
  a.clearCentre = 0.3f;  // 6 pixels of clear centre
  EXPECT_LT(lume::extra::slabDistance(a, 0, 0, 1, th, W), 0.0f);
  a.clearCentre = 0;
  // Narrowed to 55 % at the top face: 15 pixels out is inside at the bottom, outside at the top.
  a.topShrink = 1;
  EXPECT_GT(lume::extra::slabDistance(a, 15, 0, 0.5f, th, W), 0.0f);
  EXPECT_LT(lume::extra::slabDistance(a, 15, 0, th, th, W), 0.0f);
  for (int p : {7, 16, 17, 18, 20, 23}) {
    a.pattern = p;
    EXPECT_EQ(lume::extra::facetHeight(a, 3, 4), 0.0f) << p;
  }
  const lume::extra::V3 n = lume::extra::slabNormal(a, 0, 0, th + W, th, W);
  EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-4f);
}

TEST(FacetSlab, TracedSlabWritesEveryPixelAndSurvivesAZeroViewDistance) {
  const int w = 48, h = 32;
  const auto src = noiseFrame(w, h, 42);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN)), glow = out;
  FacetArgs a = pane(w, h, src.data(), out.data(), glow.data());
  a.size = 10, a.pattern = 4, a.bevel = 1, a.reflection = 0.5f, a.dispersionOn = 1, a.dispersion = 0.5f, a.quality = 2;
  for (int finish : {0, 1}) {
    a.finish = finish;
    lume::cpuBackend()->launch("k_facet3", &a, sizeof a, w, h);
    expectWrittenOpaque(glow, "k_facet3 glow");
    for (const F4& p : out) ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && p.a >= 0.0f && p.a <= 1.0f) << finish;
    // Far from the slab the picture shows unchanged.
    EXPECT_NEAR(out[0].g, lume::unpackPixel(src[0]).g, 1e-6f);
  }
  a.eyeDistance = 50, a.backdropDistance = -50;  // the picture plane at the eye: no view through the glass
  lume::cpuBackend()->launch("k_facet3", &a, sizeof a, w, h);
  for (const F4& p : out) ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
  // 1 x 1.
  std::vector<F4> one(1), oneGlow(1);
  a.width = a.height = 1, a.output = one.data(), a.glow = oneGlow.data();
  lume::cpuBackend()->launch("k_facet3", &a, sizeof a, 1, 1);
  EXPECT_EQ(oneGlow[0].a, 1.0f);
}

TEST(FacetGem, EightCrownFacetsAroundTheTable) {
  FacetArgs a = pane(64, 64, nullptr, nullptr, nullptr);
  a.size = 40, a.strength = 1, a.clearCentre = 0.5f, a.bevel = 1;
  // Points on the eight axes beyond the table land on eight different facets, each offset against its own direction.
  std::set<std::pair<int, int>> directions;
  for (int k = 0; k < 8; ++k) {
    const float ang = k * 0.78539816f;
    const FacetCell c = lume::extra::gemCell(a, 30 * std::cos(ang), 30 * std::sin(ang), 1);
    EXPECT_EQ(c.curved, 1);
    directions.insert({(int)std::lround(-c.offsetX), (int)std::lround(-c.offsetY)});
    EXPECT_NEAR(c.offsetX, -0.34f * 40 * std::cos(ang), 1e-3f) << k;
  }
  EXPECT_EQ(directions.size(), 8u);
  // On the table only the slope changes.
  const FacetCell table = lume::extra::gemCell(a, 1, 1, 3);
  EXPECT_EQ(table.slope, 0.2f);
  EXPECT_EQ(table.offsetX, 0.0f);
  // With a backdrop the rotated lookup is the gem.
  const std::vector<F4> backdrop(1);
  a.backdrop = backdrop.data();
  const FacetCell g1 = lume::extra::facetCellRotated(a, 30, 0, 1, 0.5f), g2 = lume::extra::gemCell(a, 30, 0, 1);
  EXPECT_EQ(std::memcmp(&g1, &g2, sizeof g1), 0);
}

TEST(FacetCard, CardPixelsAreDefinedAndZeroSamplesShowTheBase) {
  const int w = 40, h = 30;
  const auto src = noiseFrame(w, h, 43);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN)), glow = out;
  FacetArgs a = pane(w, h, src.data(), out.data(), glow.data());
  a.size = 12, a.edgeGlint = 0.5f, a.dispersion = 1, a.depth = 0.35f, a.tiltSinX = 0.2f, a.tiltSinY = 0.1f;
  for (int samples : {0, 9, 30})
    for (float defocus : {1.0f, 4.0f}) {
      a.samples = samples, a.defocus = defocus;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) lume::extra::cardPixel(x, y, a);
      expectWrittenOpaque(out, "card");
    }
  // Long defocus and no samples: the card has nothing to average and shows its base.
  a.samples = 0, a.defocus = 4;
  lume::extra::cardPixel(20, 15, a);
  EXPECT_NEAR(out[(size_t)15 * w + 20].g, lume::unpackPixel(src[(size_t)15 * w + 20]).g, 1e-6f);
  // A base image in the surround slot replaces the picture.
  const std::vector<F4> base = flat(w, h, f4(0.25f, 0.5f, 0.75f, 1));
  a.cardBase = base.data();
  for (const auto& [x, y] : {std::pair{20, 15}, std::pair{0, 0}, std::pair{w - 1, h - 1}}) {
    lume::extra::cardPixel(x, y, a);
    EXPECT_FLOAT_EQ(out[(size_t)y * w + x].g, 0.5f) << x << "," << y;
  }
}

}  // namespace

namespace {

using lume::extra::FacetfinArgs;

TEST(FacetFinish, SharpPixelsOnlyGlowAndEncode) {
  const int w = 9, h = 7;
  auto image = noiseImage(w, h, 51);
  for (F4& p : image) p.a = 1.0f;
  const auto glow = noiseImage(w, h, 52);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  for (int cs : {0, 1, 2, 5, 9, 12}) {
    FacetfinArgs a{w, h, image.data(), glow.data(), nullptr, 0.5f, 0.0f, 0.0f, cs, out.data(), 0};
    run("k_facetfin", a);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(out[i].g, lume::transferFromLinear((uint32_t)cs, image[i].g + 0.5f * glow[i].g)) << cs;
      ASSERT_EQ(out[i].a, 1.0f);
    }
  }
}

TEST(FacetFinish, SofteningFollowsTheMask) {
  // A soft centre pixel on a field of two colours: mask 0.6 blends the weighted mean in fully,
  // mask 0.9 a quarter of the way; taps whose own mask is 1 still weigh 0.05.
  const int w = 15, h = 15;
  std::vector<F4> image = flat(w, h, f4(0, 0, 0, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[(size_t)y * w + x].r = (x + y) % 2 ? 1.0f : 0.0f;
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  const size_t c = (size_t)7 * w + 7;  // x + y even: red 0
  for (const auto& [mask, blend, step] : {std::tuple{0.6f, 1.0f, 2}, std::tuple{0.9f, 0.25f, 1}}) {
    image[c].a = mask;
    // The mean the taps give: every tap weighs 0.05 but the centre (1.05 - mask).
    double sum = 0, ws = 0;
    for (int j = -3; j <= 3; ++j)
      for (int i = -3; i <= 3; ++i) {
        const F4& t = image[(size_t)(7 + step * j) * w + 7 + step * i];
        const double wt = 1.05 - t.a;
        sum += t.r * wt, ws += wt;
      }
    FacetfinArgs a{w, h, image.data(), nullptr, nullptr, 0, 0, 0, 2, out.data(), 0};
    run("k_facetfin", a);
    EXPECT_NEAR(out[c].r, blend * sum / ws, 1e-5) << mask;
    EXPECT_EQ(out[c + 1].r, image[c + 1].r) << "sharp neighbours stay";
    // The Gaussian form softens the sharp pixels within two of the soft one too.
    a.smoothMask = 1;
    run("k_facetfin", a);
    EXPECT_NE(out[c + 2].r, image[c + 2].r);
    EXPECT_EQ(out[c + 3].r, image[c + 3].r);
  }
}

}  // namespace
