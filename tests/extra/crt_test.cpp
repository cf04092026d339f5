/*
 * Runs the CRT kernels one at a time on small images and checks the pixels they write. A kernel
 * test fills an argument record, points it at its source and destination vectors and passes it to
 * run() under the kernel's name. The records hold raw pointers, so those vectors must stay alive
 * and keep their storage until the run is over. Destinations of the picture kernels start as NaN,
 * so a pixel that was never written can't pass for a result. The overlay kernels draw into an
 * existing image instead, which is why that image is restored from a copy before hits are counted
 * again.
 */
#include <cstring>

#include "extra_test_util.h"
#include "looks/extra/crt_kernels.h"

using namespace extra_test;
using lume::f4;

namespace {

TEST(CrtDown, SameSizeCopiesAndPersistenceKeepsTheBrightest) {
  const int w = 17, h = 9;
  const auto cur = noiseFrame(w, h, 1), p1 = noiseFrame(w, h, 2), p2 = noiseFrame(w, h, 3);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  // The order is output size, current frame, two earlier frames, source size, persistence and
  // destination. With persistence 0 the earlier frames may be null.
  lume::extra::CrtdownArgs a{w, h, cur.data(), nullptr, nullptr, w, h, 0.0f, out.data()};
  run("k_crtdown", a);
  for (int i = 0; i < w * h; ++i) {
    const F4 s = lume::unpackPixel(cur[i]);
    ASSERT_FLOAT_EQ(out[i].r, s.r);
    ASSERT_FLOAT_EQ(out[i].b, s.b);
    ASSERT_EQ(out[i].a, 1.0f);
  }
  a.prev1 = p1.data(), a.prev2 = p2.data(), a.persistence = 1.0f;
  run("k_crtdown", a);
  for (int i = 0; i < w * h; ++i) {
    const F4 s = lume::unpackPixel(cur[i]), q = lume::unpackPixel(p1[i]), r = lume::unpackPixel(p2[i]);
    // The maximum is taken per channel, so one output pixel can mix frames: greens of 0.2, 0.7 and
    // 0.5 give 0.7, whichever frame has the brightest red.
    ASSERT_FLOAT_EQ(out[i].g, std::max({s.g, q.g, r.g}));
  }
  // A large reduction of a flat frame stays flat (at most 4 x 6 taps).
  const std::vector<uint32_t> big((size_t)400 * 300, word(512, 512, 512));
  // One output pixel stands for about 133 x 150 source pixels here. If the weights of the taps
  // didn't sum to one, the flat value 512 / 1023 would shift.
  std::vector<F4> small = flat(3, 2, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::CrtdownArgs b{3, 2, big.data(), nullptr, nullptr, 400, 300, 0.0f, small.data()};
  run("k_crtdown", b);
  for (const F4& p : small) ASSERT_FLOAT_EQ(p.r, 512.0f / 1023.0f);
}

// The empty braces zero every field, which leaves the effects off. Saturation, contrast,
// brightness and gain are the exceptions: their neutral value is 1. The caller keeps ownership of
// both images.
lume::extra::CrtsigArgs neutralSignal(int w, int h, const F4* src, F4* dst) {
  lume::extra::CrtsigArgs a{};
  a.width = w, a.height = h, a.src = src, a.dst = dst;
  a.saturation = a.contrast = a.brightness = 1.0f;
  a.gain = f4(1, 1, 1, 1);
  return a;
}

TEST(CrtSignal, NeutralSettingsKeepAFlatPictureAndNothingPassesTheCap) {
  const int w = 17, h = 9;
  const auto grey = flat(w, h, f4(0.4f, 0.4f, 0.4f, 1));
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::CrtsigArgs a = neutralSignal(w, h, grey.data(), out.data());
  run("k_crtsig", a);
  for (const F4& p : out) {
    ASSERT_NEAR(p.r, 0.4f, 2e-3f);
    ASSERT_NEAR(p.g, 0.4f, 2e-3f);
    ASSERT_EQ(p.a, 1.0f);
  }
  // Every effect at once on a random picture: defined and within 0..1.3.
  const auto src = noiseImage(w, h, 4, -0.5f, 2.0f);
  // The destination and the neutral values stay from the first run. The new source reaches below 0
  // and above 1, so both ends of the output range are put to the test.
  a.src = src.data();
  a.lumaBlur = 2, a.chromaBlur = 3, a.smear = 2, a.peaking = 1, a.streak = 1, a.noise = 0.3f, a.rfNoise = 1, a.noiseFrame = 7;
  a.saturation = 1.5f, a.contrast = 1.3f, a.brightness = 1.4f, a.gradeAmount = 0.5f, a.knee = 0.7f;
  a.bloom = 1, a.bloomColour = f4(1, 0.8f, 0.5f, 0), a.dotCrawl = 1, a.phaseFrame = 3, a.edge = 1, a.tintMix = 0.2f;
  a.tint = f4(1, 0.9f, 0.7f, 0), a.rainbow = 1, a.streakLines = 10, a.grain = 1, a.grainSize = 2, a.grainColour = 0.5f;
  a.falseColour = 1, a.falseSmooth = 0.5f, a.falseSteps = 6, a.falseScale = 2, a.sparkle = 50;
  run("k_crtsig", a);
  expectWrittenOpaque(out, "k_crtsig");
  for (const F4& p : out) {
    // std::min and std::max can pass over a NaN, as std::min(0.5f, NaN) gives 0.5, so these limits
    // alone wouldn't prove that the pixels are defined.
    ASSERT_GE(std::min({p.r, p.g, p.b}), 0.0f);
    ASSERT_LE(std::max({p.r, p.g, p.b}), 1.3f);
  }
  // The threshold makes the picture grey.
  a = neutralSignal(w, h, src.data(), out.data());
  a.threshold = 0.5f;
  run("k_crtsig", a);
  for (const F4& p : out) ASSERT_TRUE(p.r == p.g && p.g == p.b);
}

// Source and output sizes are separate because the beams are drawn at output size from a picture
// with fewer rows. Mask, curvature and the other effects stay at zero.
lume::extra::CrtbeamArgs flatBeam(int w, int h, const F4* src, int sw, int sh, F4* dst) {
  lume::extra::CrtbeamArgs a{};
  a.width = w, a.height = h, a.src = src, a.srcWidth = sw, a.srcHeight = sh, a.dst = dst;
  a.beamMin = a.beamMax = 1.0f;
  a.maskPitch = 3, a.brightness = 1, a.scale = 1;
  a.cornerRadius = -1;  // no tube edge
  return a;
}

TEST(CrtBeam, NormalisedBeamsGiveAFlatFieldAndTheTubeEdgeShowsTheBezel) {
  const int w = 64, h = 48;
  const auto src = flat(32, 24, f4(0.5f, 0.5f, 0.5f, 1));
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::CrtbeamArgs a = flatBeam(w, h, src.data(), 32, 24, out.data());
  run("k_crtbeam", a);
  // Four unit Gaussians a row apart hold 94-96 % of the light wherever the pixel lies between them.
  const float lit = std::pow(0.5f, 2.2f);
  // Two output rows cover one source row. Output row 4 lies at 2.25 source rows, so its four
  // nearest rows are 0 to 3, all inside the picture; the same holds at the bottom. Rows nearer to
  // the border would lack a neighbour.
  for (int y = 4; y < h - 4; ++y)
    for (int x = 0; x < w; ++x) {
      const float g = out[(size_t)y * w + x].g;
      ASSERT_GT(g, 0.93f * lit) << x << ", " << y;
      ASSERT_LT(g, 0.97f * lit) << x << ", " << y;
    }
  // A curved tube: corners outside it show the bezel light, or black without it.
  a.curvature = 0.5f, a.cornerRadius = 0;
  run("k_crtbeam", a);
  EXPECT_TRUE(out[0].r == 0 && out[0].g == 0 && out[0].b == 0 && out[0].a == 1);
  a.bezelGlow = 1, a.bezelColour = f4(0.2f, 0.1f, 0.05f, 0);
  run("k_crtbeam", a);
  EXPECT_GT(out[0].r, 0.0f);
  EXPECT_LT(out[0].r, 0.3f);
  // Masks and every factor at once stay defined; zero scale and zero beam width too.
  for (int pattern : {0, 1, 2, 3, 7}) {
    // The record isn't reset between rounds, so the curved tube and its bezel light stay on while
    // the patterns change.
    a.maskPattern = pattern, a.maskStrength = 1, a.maskGlow = 1, a.triadNoise = 1, a.contour = pattern == 2 ? 1.0f : 0.0f;
    a.trackingBar = 1, a.trackingPosition = 0.5f, a.interlace = 1, a.ghost = 1, a.ghostOffset = 3, a.ripple = 1;
    a.bandAmount = 1, a.bandMode = (float)pattern, a.edgeGlow = 1, a.edgeColour = f4(1, 1, 1, 0), a.humAmount = 1;
    a.convergence = 2, a.greenOffset = 0.5f, a.vignette = 0.5f;
    run("k_crtbeam", a);
    expectWrittenOpaque(out, "k_crtbeam");
  }
  // This runs with the effects of the last round still on, so a division by the scale or the beam
  // width would show in whichever of them uses it.
  a.scale = 0, a.beamMin = a.beamMax = 0;
  run("k_crtbeam", a);
  expectWrittenOpaque(out, "k_crtbeam at scale 0");
}

TEST(CrtFinish, EncodesBelowTheShoulderAndCompressesAbove) {
  const float values[] = {-0.2f, 0.0f, 0.1f, 0.5f, 0.69f, 0.7f, 1.0f, 5.0f};
  const int n = (int)std::size(values);
  std::vector<F4> src;
  // The source alpha is 0.3, so the 1 expected below has to be written by the kernel and can't be
  // a copy.
  for (float v : values) src.push_back(f4(v, v, v, 0.3f));
  std::vector<F4> out = flat(n, 1, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::CrtfinArgs a{};
  a.width = n, a.height = 1, a.src = src.data(), a.dst = out.data(), a.exposure = 1, a.scale = 1;
  run("k_crtfin", a);
  for (int i = 0; i < n; ++i) {
    const float v = values[i];
    // The curve is the identity up to 0.7, then approaches 1 without reaching it, and is encoded
    // with 1 / 2.2 at the end. An input of 1 becomes 0.7 + 0.3 * (1 - 1/e), about 0.890, and then
    // about 0.948. Both branches give 0.7 at the joint, and negative input counts as 0.
    const float expect = v < 0.7f ? std::pow(std::max(v, 0.0f), 1 / 2.2f)
                                  : std::pow(0.7f + 0.3f * (1 - std::exp(-(v - 0.7f) / 0.3f)), 1 / 2.2f);
    EXPECT_NEAR(out[i].r, expect, 1e-6f) << v;
    EXPECT_LT(out[i].r, 1.0f) << v;
    EXPECT_EQ(out[i].a, 1.0f);
  }
  // Glow asked for without its images adds nothing; with them every effect stays within 0..1.
  a.glow = 1, a.veil = 1, a.halation = 1;
  run("k_crtfin", a);
  // Pixel 3 holds the input 0.5. Its value must match the run without glow, although the strengths
  // are now 1 and the image pointers still null.
  EXPECT_NEAR(out[3].r, std::pow(0.5f, 1 / 2.2f), 1e-6f);
  const auto glowA = noiseImage(4, 2, 5, 0, 3), glowB = noiseImage(3, 3, 6, 0, 3);
  // The two glow images differ in size from each other and from the 8 x 1 output, so they have to
  // be sampled by their own dimensions.
  a.glowA = glowA.data(), a.glowAWidth = 4, a.glowAHeight = 2, a.glowB = glowB.data(), a.glowBWidth = 3, a.glowBHeight = 3;
  a.glowSpread = 1, a.moire = 1, a.reflection = 1, a.curvature = 1, a.noise = 0.5f, a.interference = 1, a.interferencePeriod = 3;
  a.halationColour = f4(1, 0.5f, 0.2f, 0), a.veilTint = f4(0.5f, 0.5f, 1, 0);
  run("k_crtfin", a);
  for (const F4& p : out) ASSERT_TRUE(p.r >= 0 && p.r <= 1 && p.g >= 0 && p.g <= 1 && p.b >= 0 && p.b <= 1 && p.a == 1);
}

// Overlays leave every pixel they do not hit exactly as it was and give hit pixels alpha 1.
template <class R>
int drawAndCountHits(const char* name, R rec, std::vector<F4>& img, const std::vector<F4>& before) {
  // The record is a copy, so the caller's keeps its settings and can be changed for the next draw.
  // On entry img must equal before, or old drawing would count as hits.
  rec.image = img.data();
  run(name, rec);
  int hits = 0;
  for (size_t i = 0; i < img.size(); ++i) {
    // The comparison is by bits, so a pixel redrawn with exactly its old value isn't a hit.
    if (sameBits(img[i], before[i])) continue;
    EXPECT_EQ(img[i].a, 1.0f) << name << " pixel " << i;
    ++hits;
  }
  return hits;
}

TEST(CrtOverlays, DrawOnlyWhereTheyHitAndIgnoreCountsBeyondTheirArrays) {
  const int w = 120, h = 80;
  auto before = noiseImage(w, h, 9);
  // With alpha 0.25 everywhere, a hit always changes the pixel, since it sets alpha to 1. That
  // makes hits countable even at opacity 0.
  for (F4& p : before) p.a = 0.25f;

  lume::extra::CrthudArgs hud{};
  hud.width = w, hud.height = h, hud.boxCount = 1, hud.colour = f4(0, 1, 0, 0), hud.opacity = 0, hud.cellWidth = 2;
  // Left, top, right and bottom as fractions of the image: on 120 x 80 the box runs from (24, 16)
  // to (72, 56).
  const float box[4] = {0.2f, 0.2f, 0.6f, 0.7f};
  std::memcpy(hud.boxes[0], box, sizeof box);
  auto img = before;
  const int oneBox = drawAndCountHits("k_crthud", hud, img, before);
  EXPECT_GT(oneBox, 0);
  EXPECT_LT(oneBox, w * h / 4);
  // Opacity 0 changes no colour, only the alpha of hit pixels.
  for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(img[i].g, before[i].g);
  // A count far beyond the array draws its 4 boxes and 8 markers only.
  hud.boxCount = 1000, hud.markerCount = 1 << 30, hud.opacity = 1;
  img = before;
  EXPECT_GE(drawAndCountHits("k_crthud", hud, img, before), oneBox);

  lume::extra::CrtboxArgs bx{};
  bx.width = w, bx.height = h, bx.boxCount = 2, bx.curveCount = 1, bx.colourA = f4(1, 0, 0, 0), bx.colourB = f4(0, 0, 1, 0);
  bx.opacity = 1, bx.cellWidth = 1, bx.lineWidth = 1, bx.bend = 0.2f, bx.linePattern = 1, bx.fillMode = 0;
  const float b0[4] = {0.1f, 0.2f, 0.4f, 0.5f}, s0[4] = {0.8f, 2, 0, 0.3f};
  const float b1[4] = {0.5f, 0.5f, 0.9f, 0.9f}, s1[4] = {0, 1, 1, 0};
  // The curve joins the centres of the two boxes: (0.1 + 0.4) / 2 = 0.25 and (0.2 + 0.5) / 2 =
  // 0.35 for the first, 0.7 and 0.7 for the second.
  const float c0[4] = {0.25f, 0.35f, 0.7f, 0.7f};
  std::memcpy(bx.boxes[0], b0, sizeof b0), std::memcpy(bx.boxStyles[0], s0, sizeof s0);
  std::memcpy(bx.boxes[1], b1, sizeof b1), std::memcpy(bx.boxStyles[1], s1, sizeof s1);
  std::memcpy(bx.curves[0], c0, sizeof c0);
  img = before;
  EXPECT_GT(drawAndCountHits("k_crtbox", bx, img, before), 0);
  // A negative count must mean none, so the hits that remain come from the curves. A zero-length
  // curve has no direction to divide by and must not spoil pixels.
  bx.boxCount = -5, bx.curveCount = 99;  // no box; all 24 curve slots, 23 of them zero-length
  img = before;
  EXPECT_GT(drawAndCountHits("k_crtbox", bx, img, before), 0);

  lume::extra::CrtlinkArgs ln{};
  ln.width = w, ln.height = h, ln.linkCount = 1, ln.colour = f4(1, 1, 1, 0), ln.lineWidth = 2, ln.linePattern = 0;
  ln.opacity = 1, ln.dashScale = 2;
  const float l0[4] = {0.1f, 0.1f, 0.9f, 0.8f};
  std::memcpy(ln.links[0], l0, sizeof l0);
  img = before;
  const int dashed = drawAndCountHits("k_crtlink", ln, img, before);
  ln.linePattern = 1;
  img = before;
  EXPECT_GT(drawAndCountHits("k_crtlink", ln, img, before), dashed) << "solid draws more than dashed";
  // The link slots after the first are zero from the initialiser, so the count has to stop at the
  // array's end and the empty links have to do no harm.
  ln.linkCount = 500;
  img = before;
  EXPECT_GT(drawAndCountHits("k_crtlink", ln, img, before), 0);
}

TEST(CrtOverlays, HudCornersCountBothStrokes) {
  // Where a vertical and a horizontal bracket stroke meet the value is 2: opacity 0.75 overshoots the colour.
  const int w = 100, h = 100;
  auto img = flat(w, h, f4(0, 0, 0, 0));
  lume::extra::CrthudArgs hud{};
  hud.width = w, hud.height = h, hud.image = img.data(), hud.boxCount = 1, hud.colour = f4(1, 1, 1, 0), hud.opacity = 0.75f;
  hud.cellWidth = 1;
  const float box[4] = {0.2f, 0.2f, 0.8f, 0.8f};
  std::memcpy(hud.boxes[0], box, sizeof box);
  run("k_crthud", hud);
  // The box begins at 0.2 * 100 = 20, so both strokes cover pixel (20, 20): 2 * 0.75 = 1.5 on
  // black. At x = 30 only the horizontal one is left, which gives 0.75.
  EXPECT_FLOAT_EQ(img[(size_t)20 * w + 20].r, 1.5f);
  EXPECT_FLOAT_EQ(img[(size_t)20 * w + 30].r, 0.75f);
  // The image starts with alpha 0 and a hit would set it to 1, so alpha shows whether this pixel
  // was touched.
  EXPECT_EQ(img[(size_t)50 * w + 30].a, 0.0f) << "inside the box nothing is drawn";
}

TEST(CrtOverlays, LabelHashIsAFixedFunctionInTheUnitRange) {
  // The limits start at the wrong ends, so the 480 values have to pull them apart. A constant hash
  // would pass the range checks but fail the demand for values below 0.1 and above 0.9.
  float lo = 1, hi = 0;
  for (int i = 0; i < 12; ++i)
    for (int n = 0; n < 40; ++n) {
      const float v = lume::extra::labelHash(n, i);
      ASSERT_EQ(v, lume::extra::labelHash(n, i));
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_LT(lo, 0.1f);
  EXPECT_GT(hi, 0.9f);
  // Changing either argument alone must change the value, so neither of them may be ignored.
  EXPECT_NE(lume::extra::labelHash(0, 0), lume::extra::labelHash(1, 0));
  EXPECT_NE(lume::extra::labelHash(0, 0), lume::extra::labelHash(0, 1));
}

}  // namespace
