/*
 * Checks the grading kernels (input transform, table lookup, glow extraction, finish) and the
 * graphic kernels (prepare, shrink, blur, composite, finish) on small images. Helper functions
 * build a neutral argument record that passes the picture through, and each test then turns on
 * just the settings it examines, so a difference can be traced to them. Records carry raw pointers
 * and separate sizes, which have to agree with the vectors behind them. Several tests run one
 * record repeatedly, so the order of the steps decides which settings are active.
 */
#include <cstring>

#include "extra_test_util.h"
#include "looks/extra/grade_kernels.h"
#include "looks/extra/graphic_kernels.h"

using namespace extra_test;
using lume::f4;

namespace {

// Every matrix in these tests is diagonal, so the results do not depend on whether the nine values
// are read by rows or by columns.
const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(GradeTransform, DisplayMaterialPassesAndTheLogPathToneMaps) {
  for (float v : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
    const F4 o = lume::extra::mtInputTransform(v, v * 0.5f, 1.0f - v, kIdentity, 12, 1, 1, 1);
    EXPECT_NEAR(o.r, v, 1e-5f);
    EXPECT_NEAR(o.g, v * 0.5f, 1e-5f);
    EXPECT_EQ(o.a, 1.0f);
  }
  // Peaks of 4 or less keep the ratios of their linear channels; 16 and more turn grey.
  const float m4[9] = {4, 0, 0, 0, 2, 0, 0, 0, 1};
  const F4 kept = lume::extra::mtInputTransform(1, 1, 1, m4, 13, 1, 1, 1);
  // The output is display coded, so each channel is raised to 2.2 before dividing. The matrix
  // scales green by 2 and red by 4, which gives the expected ratio 0.5.
  EXPECT_NEAR(std::pow(kept.g, 2.2f) / std::pow(kept.r, 2.2f), 0.5f, 1e-3f);
  const float m20[9] = {20, 0, 0, 0, 10, 0, 0, 0, 1};
  const F4 grey = lume::extra::mtInputTransform(1, 1, 1, m20, 13, 1, 1, 1);
  EXPECT_FLOAT_EQ(grey.r, grey.g);
  EXPECT_FLOAT_EQ(grey.g, grey.b);
  // Every log curve decodes finite values over the code range and rises with it.
  for (uint32_t curve = 0; curve <= 13; ++curve) {
    // Starting far below any decoded value lets the first sample pass. Later samples may fall by
    // at most 1e-6, which allows flat stretches and rounding but no real dip.
    float last = -1e30f;
    for (int i = 0; i <= 100; ++i) {
      const float v = lume::extra::decodeCameraLog(curve, i / 100.0f);
      ASSERT_TRUE(std::isfinite(v)) << curve;
      ASSERT_GE(v, last - 1e-6f) << "curve " << curve << " at " << i;
      last = v;
    }
  }
  // 0.41055718 is 420 / 1023, the 10-bit S-Log3 code for 18 % grey. The LogC3 value on the next
  // line is likewise about 400 / 1023.
  EXPECT_NEAR(lume::extra::decodeCameraLog(0, 0.41055718f), 0.18f, 1e-3f) << "S-Log3 mid grey";
  EXPECT_NEAR(lume::extra::decodeCameraLog(1, 0.3910f), 0.18f, 1e-3f) << "LogC3 mid grey";
}

// The zeroed record has no table, no offset and a tone amount of 0. Curve 12, the identity matrix
// and gains of 1 then make the kernel return the unpacked source. The matrix is copied into the
// record, but the source and output are only pointed to.
lume::extra::MtapplyArgs displayApply(int w, int h, const uint32_t* src, F4* out) {
  lume::extra::MtapplyArgs a{};
  a.width = w, a.height = h, a.src = src, a.out = out, a.curve = 12, a.gains = f4(1, 1, 1, 1), a.outputGain = 1;
  std::memcpy(a.matrix, kIdentity, sizeof kIdentity);
  return a;
}

TEST(GradeApply, TwoByTwoByTwoTableInterpolatesItsCorners) {
  // A table that maps (r, g, b) to (g, b, r) at its corners turns every colour likewise.
  std::vector<F4> lut(8);
  // Red runs fastest in the table: entry r + 2 * (g + 2 * b). Index 1 is pure red and holds (0, 0,
  // 1). The mapping is linear, so interpolating between corners reproduces it for in-between
  // colours too: 256, 512, 768 becomes 512, 768, 256.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) lut[(size_t)r + 2 * (g + 2 * b)] = f4((float)g, (float)b, (float)r, 0);
  const std::vector<uint32_t> src = {word(1023, 0, 0), word(256, 512, 768), word(1023, 1023, 1023)};
  std::vector<F4> out = flat(3, 1, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::MtapplyArgs a = displayApply(3, 1, src.data(), out.data());
  a.lut = lut.data(), a.lutSize = 2, a.lutAmount = 1;
  run("k_mtapply", a);
  for (int i = 0; i < 3; ++i) {
    const F4 s = lume::unpackPixel(src[i]);
    EXPECT_NEAR(out[i].r, s.g, 1e-4f) << i;
    EXPECT_NEAR(out[i].g, s.b, 1e-4f) << i;
    EXPECT_NEAR(out[i].b, s.r, 1e-4f) << i;
    EXPECT_EQ(out[i].a, 1.0f);
  }
  // A null table is no table.
  a.lut = nullptr;
  run("k_mtapply", a);
  // Without the table, red is the source's own 256 / 1023 again instead of green's 512 / 1023,
  // even though the table size and amount are still set.
  EXPECT_NEAR(out[1].r, 256.0f / 1023.0f, 1e-4f);
}

TEST(GradeApply, ToneStagesAndOffsets) {
  const int w = 17, h = 9;
  const auto src = noiseFrame(w, h, 11);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::MtapplyArgs a = displayApply(w, h, src.data(), out.data());
  // Amount 0: curve, tints, saturation, hue and mono do nothing even when set.
  a.tone.contrast = 3, a.tone.pivot = 0.4f, a.tone.saturation = 0, a.tone.mono = 1, a.tone.greenHueShift = 2;
  a.tone.shadowTint = f4(1, 0, 0, 0);
  run("k_mtapply", a);
  for (int i = 0; i < w * h; ++i) ASSERT_NEAR(out[i].g, lume::unpackPixel(src[i]).g, 1e-5f);
  // A grey pixel does not move with the green hue shift.
  const std::vector<uint32_t> grey = {word(400, 400, 400)};
  std::vector<F4> g1(1);
  lume::extra::MtapplyArgs ga = displayApply(1, 1, grey.data(), g1.data());
  // Amount 1 switches the tone stage on, while contrast 1 and saturation 1 keep those steps
  // neutral. That leaves the hue shift as the only active change, and a pixel with equal channels
  // has no hue to shift.
  ga.tone.amount = 1, ga.tone.contrast = 1, ga.tone.pivot = 0.5f, ga.tone.saturation = 1, ga.tone.greenHueShift = 3;
  run("k_mtapply", ga);
  EXPECT_NEAR(g1[0].r, g1[0].g, 1e-6f);
  EXPECT_NEAR(g1[0].g, g1[0].b, 1e-6f);
  // An offset of 0.5 blends two neighbours equally.
  const std::vector<uint32_t> pair = {word(0, 0, 0), word(1023, 1023, 1023)};
  std::vector<F4> po(2);
  lume::extra::MtapplyArgs pa = displayApply(2, 1, pair.data(), po.data());
  // Pixel 0 reads position 0.5, halfway between black and white, and gives 0.5. Pixel 1 reads 1.5,
  // which clamps to the white pixel.
  pa.offsetX = 0.5f;
  run("k_mtapply", pa);
  EXPECT_NEAR(po[0].r, std::pow(0.5f, 1.0f), 1e-5f);
  EXPECT_NEAR(po[1].r, 1.0f, 1e-6f) << "past the border the edge repeats";
}

TEST(GradeGlow, SameSizeKeepsEachPixelsThresholdedValues) {
  const int w = 17, h = 9;
  const auto src = noiseImage(w, h, 12);
  std::vector<F4> mask = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN)), glow = mask;
  // Source and output sizes are equal, so each output pixel depends on one source pixel and can be
  // checked directly.
  lume::extra::MtglowArgs a{w, h, src.data(), w, h, mask.data(), glow.data(), 0.3f, 0.5f};
  run("k_mtglow", a);
  for (int i = 0; i < w * h; ++i) {
    const float L = lume::extra::luma709(src[i]);
    // Both ramps run from their threshold up to 1. A luma of 0.65 gives m = 0.35 / 0.7 = 0.5,
    // stored squared as 0.25, and g = 0.15 / 0.5 = 0.3, which scales the source colour without
    // squaring.
    const float m = std::clamp((L - 0.3f) / 0.7f, 0.0f, 1.0f), g = std::clamp((L - 0.5f) / 0.5f, 0.0f, 1.0f);
    ASSERT_FLOAT_EQ(mask[i].r, m * m);
    ASSERT_FLOAT_EQ(glow[i].b, src[i].b * g);
    ASSERT_EQ(mask[i].a, 1.0f);
  }
}

// Zeros switch the effects, bars and panel off and leave all optional images null. Gains, scale,
// curve 12 and the identity matrix must be set for the image to come through merely clamped.
lume::extra::MtfinArgs quietFinish(int w, int h, const F4* image, F4* out) {
  lume::extra::MtfinArgs a{};
  a.width = w, a.height = h, a.image = image, a.out = out, a.gains = f4(1, 1, 1, 1), a.scale = 1, a.curve = 12;
  std::memcpy(a.matrix, kIdentity, sizeof kIdentity);
  return a;
}

TEST(GradeFinish, QuietClampsAndLetterboxDrawsBars) {
  const int w = 40, h = 10;
  // Values from -0.5 to 1.5 exercise both ends of the clamp.
  const auto image = noiseImage(w, h, 13, -0.5f, 1.5f);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::MtfinArgs a = quietFinish(w, h, image.data(), out.data());
  run("k_mtfin", a);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i].r, std::clamp(image[i].r, 0.0f, 1.0f));
  // A 2:1 aspect on a 4:1 frame: pillar bars of (40 - 20) / 2 = 10 columns each side.
  a.aspect = 2;
  run("k_mtfin", a);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const F4& p = out[(size_t)y * w + x];
      if (x < 10 || x >= 30) {
        ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0) << x;
      } else {
        // The picture between the bars keeps its place and size: the bars cover the outer columns
        // and nothing is rescaled to fit.
        ASSERT_EQ(p.g, std::clamp(image[(size_t)y * w + x].g, 0.0f, 1.0f)) << x;
      }
    }
  // Within 0.001 of the frame's own aspect: no bars.
  a.aspect = 4.0005f;
  run("k_mtfin", a);
  EXPECT_EQ(out[0].r, std::clamp(image[0].r, 0.0f, 1.0f));
}

TEST(GradeFinish, EveryEffectStaysDefinedAndMissingInputsAreAbsent) {
  const int w = 17, h = 9;
  const auto image = noiseImage(w, h, 14);
  const auto src = noiseFrame(w, h, 15);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::MtfinArgs a = quietFinish(w, h, image.data(), out.data());
  // Halation, glow, compare views and the panel asked for without their images.
  a.halation = a.glow = 1, a.glowWidth = a.glowHeight = 4, a.compareMode = 1, a.splitPosition = 0.5f;
  a.panelX = 2, a.panelY = 2, a.panelWidth = 6, a.panelHeight = 3, a.panelImageWidth = 5, a.panelImageHeight = 5;
  // The count goes far beyond the eight swatches filled below, and the output must still be finite
  // and opaque.
  a.swatchCount = 100;
  for (int i = 0; i < 8; ++i) a.swatches[i] = f4(i / 8.0f, 0, 0, 0);
  run("k_mtfin", a);
  expectWrittenOpaque(out, "k_mtfin without images");
  // The panel's top left corner is at column 2, row 2, hence index 2 * w + 2.
  EXPECT_FLOAT_EQ(out[(size_t)2 * w + 2].r, 0.06f) << "no panel picture: the background";
  // Everything on, with images.
  const auto mask = noiseImage(4, 4, 16), glow = noiseImage(4, 4, 17), panel = noiseImage(5, 5, 18);
  // The 4 x 4 glow and 5 x 5 panel images match the sizes set in the record earlier. Change them
  // together, because the kernel receives bare pointers and cannot detect a mismatch.
  a.maskImage = mask.data(), a.glowImage = glow.data(), a.panelImage = panel.data(), a.src = src.data();
  a.grain = 1, a.grainSize = 0.1f, a.grainColour = 0.5f, a.seed = 9, a.vignette = 1, a.dust = 30, a.gate = 1, a.aspect = 1.5f;
  a.halationTint = f4(1, 0.4f, 0.2f, 0);
  for (int mode : {0, 1, 2}) {
    a.compareMode = mode;
    run("k_mtfin", a);
    expectWrittenOpaque(out, "k_mtfin");
    for (const F4& p : out) ASSERT_TRUE(p.r >= 0 && p.r <= 1 && p.g >= 0 && p.g <= 1 && p.b >= 0 && p.b <= 1);
  }
}

TEST(GraphicKernels, PrepMaskAndLevelling) {
  // Grey has no red mask; saturated red brighter than 0.25 has a full one; hue 50 none.
  struct Case {
    uint32_t px;
    float mask;
  } cases[] = {{word(600, 600, 600), 0.0f}, {word(1023, 0, 0), 1.0f}, {word(1023, 852, 0), 0.0f}};  // 852/1023: hue 50
  // Each case's packed word serves as a 1 x 1 source image. Iterating by reference keeps its
  // address valid during the run. The red mask arrives in the output's blue channel.
  for (const Case& c : cases) {
    std::vector<F4> out(1);
    lume::extra::GrprepArgs a{1, 1, &c.px, out.data(), 1.0f};
    run("k_grprep", a);
    EXPECT_NEAR(out[0].b, c.mask, 1e-4f) << std::hex << c.px;
    EXPECT_EQ(out[0].a, 1.0f);
  }
}

TEST(GraphicKernels, ShrinkAndBlurKeepWhatTheyShould) {
  const int w = 17, h = 9;
  const auto src = noiseImage(w, h, 19);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::GrdownArgs d{w, h, src.data(), w, h, out.data()};
  run("k_grdown", d);
  EXPECT_EQ(std::memcmp(src.data(), out.data(), src.size() * sizeof(F4)), 0);
  // A block average to 1 x 1 is the mean.
  std::vector<F4> one(1);
  // Replacing the whole record also changes the launch to a single pixel, which has to cover all
  // 17 x 9 source pixels.
  d = {1, 1, src.data(), w, h, one.data()};
  run("k_grdown", d);
  double mean = 0;
  for (const F4& p : src) mean += p.g;
  EXPECT_NEAR(one[0].g, mean / (w * h), 1e-5);
  // A constant image stays constant under any sigma and direction.
  const auto c = flat(w, h, f4(0.3f, 0.6f, 0.9f, 1));
  // Sigma 30 is wider than the whole image, so most of the blur's reach lies beyond the border.
  // The constant survives only if those reads still yield the image's colour and the weights sum
  // to 1.
  for (float sigma : {0.2f, 1.0f, 30.0f})
    for (int horizontal : {0, 1}) {
      lume::extra::GrblurArgs b{w, h, c.data(), out.data(), sigma, horizontal};
      run("k_grblur", b);
      for (const F4& p : out) ASSERT_NEAR(p.g, 0.6f, 1e-6f) << sigma;
    }
}

// Local levelling, kept colours, ink colour and continuous mix start at 0, and the optional images
// are null. Gamma and saturation of 1 and a white tint are neutral, leaving a plain cut between
// ink at 0.1 and paper at 1.
lume::extra::GrcompArgs plainComp(int w, int h, const uint32_t* src, const F4* prep, F4* out) {
  lume::extra::GrcompArgs a{};
  a.width = w, a.height = h, a.src = src, a.prepImage = prep, a.out = out;
  a.toneGamma = 1, a.thresholdSoftness = 0.05f, a.paperLevel = 1, a.inkLevel = 0.1f, a.saturation = 1;
  a.tint = f4(1, 1, 1, 0), a.seed = 3;
  return a;
}

TEST(GraphicKernels, CompositeCutsAtHalfToneAndBlendsContinuously) {
  const int w = 17, h = 9;
  const auto src = noiseFrame(w, h, 20);
  std::vector<F4> prep = flat(w, h, f4(0, 0, 0, 1));
  // Tones repeat 0, 0.1 up to 1 every eleven pixels. With a softness of 0.05, tones up to 0.4 must
  // be ink and those from 0.6 paper, while 0.5 sits on the edge and is not checked.
  for (int i = 0; i < w * h; ++i) prep[i].r = (float)(i % 11) / 10.0f;
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::GrcompArgs a = plainComp(w, h, src.data(), prep.data(), out.data());
  run("k_grcomp", a);
  expectWrittenOpaque(out, "k_grcomp");
  // Spread 0: ink below tone 0.5 - softness, paper above 0.5 + softness.
  for (int i = 0; i < w * h; ++i) {
    const float C = prep[i].r;
    if (C < 0.44f) {
      ASSERT_LT(out[i].g, 0.2f) << i;
    } else if (C > 0.56f) {
      ASSERT_GT(out[i].g, 0.3f) << i;
    }
  }
  // Continuous mix 1: the ink-to-paper gradient by tone, without noise.
  a.continuousMix = 1, a.thresholdSpread = 1, a.noiseSize = 2;
  run("k_grcomp", a);
  // The first eleven pixels lie in one row with tones rising from 0 to 1, so green must rise at
  // every step. Any influence from the threshold spread or noise set above could break that order.
  for (int i = 1; i < 11; ++i) ASSERT_GT(out[i].g, out[i - 1].g) << i;
  // Every option at once, with the images it reads absent where that is allowed.
  a.localAmount = 1, a.redKeep = 1, a.colourKeep = 0.5f, a.saturationKeep = 0.5f, a.inkColourAmount = 0.3f;
  a.inkColour = f4(0, 0.2f, 0.5f, 0), a.continuousMix = 0.3f;
  run("k_grcomp", a);
  expectWrittenOpaque(out, "k_grcomp without optional images");
}

TEST(GraphicKernels, FinishPassesWithoutDetailAndKeepsBrightnessInTheTransfer) {
  const int w = 17, h = 9;
  const auto image = noiseImage(w, h, 21, -0.5f, 1.5f), lv = noiseImage(w, h, 22);
  const auto src = noiseFrame(w, h, 23);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  // One image fills all three level slots, so there is no difference between levels for the detail
  // setting to amplify. This is why the last run can expect the plain clamped image while detail
  // is still 1.
  lume::extra::GrfinArgs a{w, h, image.data(), lv.data(), lv.data(), lv.data(), src.data(), 0.0f, 0.0f, out.data()};
  run("k_grfin", a);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i].b, std::clamp(image[i].b, 0.0f, 1.0f));
  a.detail = 1, a.colourTransfer = 1;
  run("k_grfin", a);
  expectWrittenOpaque(out, "k_grfin");
  a.src = nullptr;  // no source: no transfer
  run("k_grfin", a);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i].b, std::clamp(image[i].b, 0.0f, 1.0f));
}

}  // namespace
