/*
 * Runs k_y2k over small noise images and checks the pixels it writes, after a first test that pins
 * the shared colour helpers to known values. The style tests take an argument block from
 * Y2Fixture, change the fields under test, call run and read the output vector. That block holds
 * raw pointers into the fixture's vectors, so the fixture has to outlive it, and a later run
 * overwrites the earlier picture unless it was copied. Several expected values restate a style's
 * constants, so a change to those constants has to be made here too.
 */
#include <cstring>
#include <set>

#include "extra_test_util.h"
#include "looks/extra/colour_helpers.h"
#include "looks/extra/y2_styles.h"

using namespace extra_test;
using lume::f4;
using lume::extra::Rgb;

namespace {

TEST(Y2Shared, OperationsKeepTheirFixedPoints) {
  // Edges 0.4 and 0.3 would give a negative span; with the floor the ramp runs from 0.4 to 0.45,
  // so these two inputs land on 0 and 1.
  EXPECT_EQ(lume::extra::linearStep(0.4f, 0.3f, 0.4f), 0.0f) << "span floored at 0.05";
  EXPECT_NEAR(lume::extra::linearStep(0.4f, 0.3f, 0.45f), 1.0f, 1e-6f);
  // Position 0.5 has to hit the third of the five stops exactly and 1 the fifth, while -3 is held
  // at the first.
  const F4 stops[5] = {f4(0, 0, 0, 0), f4(0.1f, 0.2f, 0.3f, 0), f4(0.5f, 0.6f, 0.7f, 0), f4(0.8f, 0.8f, 0.8f, 0), f4(1, 0.9f, 0.2f, 0)};
  const Rgb end = lume::extra::gradientMap(1.0f, stops), mid = lume::extra::gradientMap(0.5f, stops), below = lume::extra::gradientMap(-3, stops);
  EXPECT_TRUE(end.r == 1 && end.g == 0.9f && end.b == 0.2f);
  EXPECT_TRUE(mid.r == 0.5f && mid.g == 0.6f && mid.b == 0.7f);
  EXPECT_EQ(below.g, 0.0f);
  for (float t : {-1.0f, 0.0f}) {
    const Rgb w = lume::extra::chromeRamp(t);
    EXPECT_TRUE(w.r == 1 && w.g == 1 && w.b == 1) << t;
  }
  EXPECT_EQ(lume::extra::glint(100, 100, 0, 0, 20, 1), 0.0f) << "farther than the size in both axes: nothing, no core";
  EXPECT_GT(lume::extra::glint(5, 0, 0, 0, 20, 0), 0.0f);
  // A third of a turn takes red to green; grey stays grey; a whole turn returns the colour.
  const F4 g = lume::extra::hueRotate(1, 0, 0, 1.0f / 3.0f);
  EXPECT_NEAR(g.r, 0.0f, 1e-5f);
  EXPECT_NEAR(g.g, 1.0f, 1e-5f);
  EXPECT_NEAR(g.b, 0.0f, 1e-5f);
  const F4 grey = lume::extra::hueRotate(0.4f, 0.4f, 0.4f, 0.27f), whole = lume::extra::hueRotate(0.2f, 0.5f, 0.9f, 1.0f);
  EXPECT_NEAR(grey.r, 0.4f, 1e-5f);
  EXPECT_NEAR(grey.b, 0.4f, 1e-5f);
  EXPECT_NEAR(whole.g, 0.5f, 1e-5f);
  EXPECT_EQ(lume::extra::hueRotate(2, -1, 0.5f, 0).r, 1.0f) << "clamped";
}

// Every image a style may read, filled, at 17 x 9 (odd sizes).
struct Y2Fixture {
  // The size must stay declared ahead of the vectors: members are initialised in declaration
  // order, and the initialisers below read w and h.
  int w = 17, h = 9;
  std::vector<uint32_t> src = noiseFrame(w, h, 31), past = noiseFrame(w, h, 32);
  std::vector<F4> guide = noiseImage(w, h, 33), guideB = noiseImage(w, h, 34), guideC = noiseImage(w, h, 35),
                  guideD = noiseImage(w, h, 36), env = noiseImage(5, 4, 37), labels = noiseImage(4, 3, 38, -2, 10),
                  overA = noiseImage(w, h, 39), overB = noiseImage(w, h, 40), quads;
  // NaN compares unequal to everything, so a pixel that was not written cannot pass for a result.
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));

  // Rebuilds quads and returns pointers into this object, so changes made in place to the vectors
  // are seen by blocks already handed out.
  lume::extra::Y2kArgs args(int style) {
    lume::extra::Y2kArgs a{};
    a.width = w, a.height = h, a.src = src.data(), a.guide = guide.data(), a.guideB = guideB.data(), a.guideC = guideC.data();
    a.guideD = guideD.data(), a.env = env.data(), a.envWidth = 5, a.envHeight = 4, a.out = out.data();
    a.past1 = a.past2 = a.past3 = past.data(), a.labelMap = labels.data(), a.labelWidth = 4, a.labelHeight = 3;
    a.overlayA = overA.data(), a.overlayB = overB.data();
    for (int i = 0; i < 8; ++i) a.swatches[i] = f4(i / 8.0f, 0.5f, 1 - i / 8.0f, (float)(i & 1));
    for (int i = 0; i < 5; ++i) a.palette[i] = f4(i / 4.0f, i / 5.0f, 1 - i / 4.0f, 0);
    for (int i = 0; i < 10; ++i) a.marks[i] = f4(2.0f + i, 1.0f + (i % 5), 6, 4);
    // Wraps positions into the 17 x 9 frame: item 17 gets x 0, y 8, -0.5 and 3 + 1 = 4.
    for (int i = 0; i < 48; ++i) a.items[i] = f4((float)(i % 17), (float)(i % 9), (i & 1) ? -0.5f : 0.7f, 3 + (i % 4));
    // Each quad takes three entries: two with two x, y corners each, then the fill colour with a
    // fourth number. Six entries therefore make the quadCount of 2.
    quads = {f4(2, 1, 12, 2), f4(11, 7, 3, 6), f4(0.9f, 0.2f, 0.3f, 1), f4(5, 0, 16, 0), f4(16, 8, 5, 8), f4(0.1f, 0.8f, 0.2f, 2)};
    a.quads = quads.data(), a.quadCount = 2, a.markCount = 3, a.itemCount = 5;
    a.leakPos[0] = 3, a.leakGain[0] = 1, a.leakPos[1] = 12, a.leakGain[1] = 0.5f;
    a.style = style, a.plateStep = 2, a.scale = 1, a.levelLow = 0.1f, a.levelHigh = 0.9f, a.inkThreshold = 0.5f;
    a.phase = 1.3f, a.pulse = 0.4f, a.drive = 0.6f, a.energy = 0.3f, a.driveGain = 0.8f, a.cue = 0.2f, a.lightGain = 1;
    a.focusX = a.focusY = 0.5f, a.ringX = 8, a.ringY = 4, a.shapeSize = 1, a.maskAmount = 0.5f, a.hueShift = 0.1f;
    a.seed = 7.9f, a.shiftEven = 1, a.shiftOdd = -1, a.flashPower = 1.2f, a.exposure = 1, a.cellOffsetX = 0.5f;
    return a;
  }
};

const int kStyles[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 9, 19, -1};

TEST(Y2Styles, EveryStyleWritesEveryPixelOpaqueAndTheSameOnEveryRun) {
  Y2Fixture f;
  std::set<std::vector<float>> pictures;
  for (int style : kStyles) {
    lume::extra::Y2kArgs a = f.args(style);
    // The output vector is shared by all styles, so without this refill the previous style's
    // pixels could hide a gap.
    std::fill(f.out.begin(), f.out.end(), f4(kNaN, kNaN, kNaN, kNaN));
    run("k_y2k", a);
    expectWrittenOpaque(f.out, ("style " + std::to_string(style)).c_str());
    // This has to be a copy, because the second run writes into the same vector; the bytes are
    // then compared without tolerance.
    const auto first = f.out;
    run("k_y2k", a);
    ASSERT_EQ(std::memcmp(first.data(), f.out.data(), first.size() * sizeof(F4)), 0) << style;
    std::vector<float> v;
    for (const F4& p : first) v.insert(v.end(), {p.r, p.g, p.b});
    pictures.insert(v);
    // 1 x 1 on the same inputs.
    std::vector<F4> one(1, f4(kNaN, kNaN, kNaN, kNaN));
    // The inputs keep their larger size; the output moves to a one-pixel buffer, so width and
    // height must shrink with it.
    a.width = a.height = 1, a.out = one.data();
    run("k_y2k", a);
    ASSERT_EQ(one[0].a, 1.0f) << style;
  }
  // The eighteen numbered styles and the default differ; 9, 19 and -1 all render the default.
  EXPECT_EQ(pictures.size(), 19u);
}

TEST(Y2Styles, UnnumberedStylesRenderTheDefault) {
  Y2Fixture f;
  // Returns the picture by value, so ref survives the later renders into f.out.
  auto render = [&](int style) {
    run("k_y2k", f.args(style));
    return f.out;
  };
  const auto ref = render(-1);
  for (int style : {9, 19, 1000})
    EXPECT_EQ(std::memcmp(ref.data(), render(style).data(), ref.size() * sizeof(F4)), 0) << style;
}

TEST(Y2Styles, ToneStepsOfTheQuantisedStyles) {
  Y2Fixture f;
  // Style 1 is grey.
  run("k_y2k", f.args(1));
  for (const F4& p : f.out) ASSERT_TRUE(p.r == p.g && p.g == p.b);
  // Style 18 levels are multiples of 1/6 before the edge tint: with flat guides there is no edge.
  f.guideB = f.guide, f.guideC = f.guide;
  lume::extra::Y2kArgs a = f.args(18);
  a.hueShift = 0, a.energy = 0, a.drive = 0;
  a.guideB = f.guide.data(), a.guideC = f.guide.data();
  // Style 18's colour ramp repeated by hand; the two have to be changed together.
  const F4 stops[5] = {f4(0, 0, 0, 0), f4(0.07f, 0.09f, 0.08f, 0), f4(0.42f, 0.46f, 0.44f, 0), f4(0.82f, 0.88f, 0.85f, 0),
                       f4(0.96f, 1, 0.9f, 0)};
  std::set<float> allowed;
  // Seven greens are allowed: k = 3, for instance, gives position 0.5 and so the third stop's
  // 0.46.
  for (int k = 0; k <= 6; ++k) allowed.insert(lume::extra::gradientMap(k / 6.0f, stops).g);
  run("k_y2k", a);
  for (const F4& p : f.out) {
    bool near = false;
    for (float g : allowed) near |= std::fabs(p.g - g) < 1e-5f;
    ASSERT_TRUE(near) << p.g;
  }
  // Style 13 on a 176-pixel-wide white frame: at the centre the vignette is 1 and the noise,
  // scaled by (1 - luma)^2, is below 1e-5; undoing the final saturation leaves steps of 1/24.
  lume::extra::Y2kArgs b = f.args(13);
  std::vector<uint32_t> white((size_t)176 * 8, word(1023, 1023, 1023));
  // The flat environment is 5 x 4 because the block keeps the envWidth and envHeight set by args.
  std::vector<F4> wide = flat(176, 8, f4(kNaN, kNaN, kNaN, kNaN)), envFlat = flat(5, 4, f4(0.5f, 0.5f, 0.5f, 1));
  b.width = 176, b.height = 8, b.src = white.data(), b.out = wide.data(), b.env = envFlat.data();
  // The fixture's guides and overlays hold 17 x 9 = 153 pixels, too few for the 1408 of this
  // frame.
  b.guide = b.guideB = b.guideC = b.guideD = nullptr, b.overlayA = b.overlayB = nullptr;  // absent: read as 0
  b.energy = 0, b.drive = 0, b.phase = 0;
  run("k_y2k", b);
  expectWrittenOpaque(wide, "style 13");
  const F4 c = wide[(size_t)4 * 176 + 88];
  const float L = lume::extra::luma709(c);
  for (float v : {c.r, c.g, c.b}) {
    // Saturation 0.8 pulls a channel towards luma and leaves luma unchanged, so dividing the
    // distance by 0.8 undoes it: L 0.9 and v 0.98 give 1.0, which is step 24.
    const float q = (L + (v - L) / 0.8f) * 24.0f;
    EXPECT_NEAR(q, std::round(q), 1e-3f) << v;
  }
}

TEST(Y2Styles, CountsAndPointersOutsideTheContractAreAbsorbed) {
  Y2Fixture f;
  for (int style : kStyles) {
    lume::extra::Y2kArgs a = f.args(style);
    a.markCount = 1 << 30, a.itemCount = -7, a.quadCount = 5, a.quads = nullptr;  // counts beyond their arrays, no quads
    // The sizes beside env and labelMap stay non-zero, so the pointer itself has to be tested
    // before a read.
    a.past1 = a.past2 = a.past3 = nullptr, a.env = nullptr, a.labelMap = nullptr, a.overlayA = a.overlayB = nullptr;
    run("k_y2k", a);
    expectWrittenOpaque(f.out, ("style " + std::to_string(style)).c_str());
  }
  // Style 2 without any frame is black.
  lume::extra::Y2kArgs a = f.args(2);
  a.src = a.past1 = a.past2 = a.past3 = nullptr;
  run("k_y2k", a);
  for (const F4& p : f.out) ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0);
}

TEST(Y2Styles, QuadsAndOneBitFire) {
  Y2Fixture f;
  // Style 8 without quads is the source plus 0.2 x energy.
  lume::extra::Y2kArgs a = f.args(8);
  // The quads pointer stays set, so the count alone has to switch them off; energy 0.3 then adds
  // 0.06.
  a.quadCount = 0;
  run("k_y2k", a);
  for (int i = 0; i < f.w * f.h; ++i) ASSERT_FLOAT_EQ(f.out[i].g, lume::unpackPixel(f.src[i]).g + 0.2f * a.energy);
  // An opaque quad covering the frame, given clockwise or anticlockwise, paints its fill where band is 0.
  std::fill(f.guide.begin(), f.guide.end(), f4(0.5f, 0, 0, 1));
  for (bool clockwise : {true, false}) {
    const std::vector<F4> quad = clockwise ? std::vector<F4>{f4(-5, -5, 30, -5), f4(30, 20, -5, 20), f4(0.2f, 0.4f, 0.6f, 0)}
                                           : std::vector<F4>{f4(-5, -5, -5, 20), f4(30, 20, 30, -5), f4(0.2f, 0.4f, 0.6f, 0)};
    a = f.args(8);
    a.quads = quad.data(), a.quadCount = 1, a.energy = 0;
    run("k_y2k", a);
    const F4 p = f.out[(size_t)4 * f.w + 8];
    // The fill is tinted with 0.15 of the source six pixels to the right, here x 14, still inside
    // the 17-pixel row.
    const float t = 0.15f * lume::extra::loadPacked(f.src.data(), f.w, f.h, 8 + 6, 4).g;
    const float src = lume::unpackPixel(f.src[(size_t)4 * f.w + 8]).g;
    // Fill and tint are laid over the source at 0.88: source 0.5 and shifted source 0.2 give 0.34
    // + 0.03 = 0.37, then 0.5 - 0.13 x 0.88 = 0.3856.
    EXPECT_NEAR(p.g, src + (0.85f * 0.4f + t - src) * 0.88f, 1e-5f) << clockwise;
  }
  // Style 17 at cue 0.1 is one-bit: two colours only (before the hue turn, which is 0 here).
  a = f.args(17);
  // The guide still holds the constant from the quad case. Exact comparison works because the two
  // colours must come out unblended.
  a.cue = 0.1f, a.hueShift = 0, a.maskAmount = 0;
  run("k_y2k", a);
  for (const F4& p : f.out)
    ASSERT_TRUE((p.r == 1 && p.g == 0.9f && p.b == 0.86f) || (p.r == 0.03f && p.g == 0 && p.b == 0)) << p.r;
}

}  // namespace
