/*
 * Runs the packed-frame, copy, y2 and signal kernels on the CPU backend and compares single pixels
 * with values worked out in the tests. Outputs usually start as NaN, so a pixel that a kernel
 * skips fails the next comparison or finite check. Each argument record holds raw pointers into
 * vectors owned by the test, which must outlive every run. Records are often reused with a few
 * fields changed, so a setting from an earlier step stays in force until it is overwritten.
 */
#include <cstring>

#include "extra_test_util.h"
#include "looks/extra/signal_kernels.h"
#include "looks/extra/y2_kernels.h"

using namespace extra_test;
using lume::f4;

namespace {

// Whole coordinates hit pixels exactly and fractions blend: (0.5, 0.5) averages 0, 1, 4 and 8 to
// 13 / 4 = 3.25. Coordinates outside the image clamp first, so (9, 9) reads the last pixel, 8.
TEST(ExtraImage, SamplesClampToTheEdgesAndBlendInside) {
  const std::vector<F4> img = {f4(0, 0, 0, 1), f4(1, 2, 3, 1), f4(4, 4, 4, 1), f4(8, 8, 8, 1)};  // 2 x 2
  struct Case {
    float x, y, r;
  } cases[] = {{0, 0, 0}, {0.5f, 0, 0.5f}, {-3.7f, 0, 0}, {1, 0, 1}, {1.6f, 0, 1}, {0, 0.5f, 2}, {0.5f, 0.5f, 3.25f}, {9, 9, 8}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(lume::extra::sampleImage(img.data(), 2, 2, c.x, c.y).r, c.r) << c.x << ", " << c.y;
  // Colour channels have 10 bits and alpha has 2, so alpha 1 unpacks to 1 / 3. The lookups at (-5,
  // 7) and (9, -2) clamp to the first and second pixel of the single row.
  const std::vector<uint32_t> packed = {word(1023, 0, 0, 3), word(0, 1023, 0, 1)};
  EXPECT_FLOAT_EQ(lume::extra::loadPacked(packed.data(), 2, 1, -5, 7).r, 1.0f);
  const F4 right = lume::extra::loadPacked(packed.data(), 2, 1, 9, -2);
  EXPECT_FLOAT_EQ(right.g, 1.0f);
  EXPECT_FLOAT_EQ(right.a, 1.0f / 3.0f);
}

TEST(Y2Kernels, PrepHotAndFinish) {
  const int w = 17, h = 9;
  const auto src = noiseFrame(w, h, 3);
  const auto map = noiseImage(w, h, 4);
  std::vector<F4> out = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  // A map of the output's own size is read unchanged at pixel centres; mode 3 leaves the band at 0.
  lume::extra::Y2prepArgs p{w, h, src.data(), map.data(), w, h, 3, 0.5f, 0.0f, out.data()};
  run("k_y2prep", p);
  expectWrittenOpaque(out, "k_y2prep");
  for (int i = 0; i < w * h; ++i) {
    const F4 s = lume::unpackPixel(src[i]);
    ASSERT_FLOAT_EQ(out[i].r, lume::extra::luma709(s));
    ASSERT_EQ(out[i].g, 0.0f);
    ASSERT_FLOAT_EQ(out[i].b, map[i].r);
  }
  // A band half-width of 0 is a hard step at the centre.
  const std::vector<F4> oneByOne = {f4(0.5f, 0, 0, 1)};
  // The single map value 0.5 reaches every pixel. At centre 0.5 the band is 0 and at 0.49 it is 1,
  // so a value equal to the centre falls on the low side of the step.
  for (const auto& [centre, band] : {std::pair{0.5f, 0.0f}, std::pair{0.49f, 1.0f}}) {
    p = {w, h, src.data(), oneByOne.data(), 1, 1, 0, centre, 0.0f, out.data()};
    run("k_y2prep", p);
    for (const F4& q : out) ASSERT_EQ(q.g, band) << centre;
  }

  // With threshold 0.5, green gives 0.9 - 0.5 = 0.4, without rescaling to the remaining range. Red
  // lies below the threshold and blue is negative, so both end at 0, and the input alpha 0.3 is
  // replaced by 1.
  const std::vector<F4> img = {f4(0.2f, 0.9f, -1.0f, 0.3f)};
  std::vector<F4> hot(1, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::Y2hotArgs ha{1, 1, img.data(), 0.5f, hot.data()};
  run("k_y2hot", ha);
  EXPECT_EQ(hot[0].r, 0.0f);
  EXPECT_FLOAT_EQ(hot[0].g, 0.4f);
  EXPECT_EQ(hot[0].b, 0.0f);
  EXPECT_EQ(hot[0].a, 1.0f);

  // Without glow and grain the base comes out clamped; absent glow images count as no glow.
  const auto base = noiseImage(w, h, 5, -0.5f, 1.5f);
  std::vector<F4> fin = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  // The two glow pointers are null although a 4 x 4 size and the value 3 are still passed, so the
  // null images alone must switch glow off.
  lume::extra::Y2finArgs fa{w, h, base.data(), nullptr, nullptr, 4, 4, 3.0f, 0.0f, 2.7f, fin.data()};
  run("k_y2fin", fa);
  expectWrittenOpaque(fin, "k_y2fin");
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(fin[i].r, std::clamp(base[i].r, 0.0f, 1.0f));
  // Seeds 2.7 and 2 give the same grain.
  fa.grainAmount = 0.5f;
  run("k_y2fin", fa);
  // This must be a copy, because the next run writes into the same buffer.
  const auto first = fin;
  fa.grainSeed = 2.0f;
  run("k_y2fin", fa);
  EXPECT_EQ(std::memcmp(first.data(), fin.data(), fin.size() * sizeof(F4)), 0);
}

TEST(CopyKernel, CopiesEveryPixel) {
  // The noise fills alpha as well, so the byte comparison also proves that alpha is copied and not
  // forced to 1.
  const auto src = noiseImage(17, 9, 1);
  std::vector<F4> dst = flat(17, 9, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::CopyfArgs a{17, 9, src.data(), dst.data()};
  run("k_copyf", a);
  EXPECT_EQ(std::memcmp(src.data(), dst.data(), src.size() * sizeof(F4)), 0);
}

// Zero initialisation leaves each effect off and the optional images null. Scale and gain are the
// exceptions that need 1 to be neutral: a gain of 0 would turn the picture black. The record keeps
// the two pointers, so the caller's buffers must stay alive.
lume::extra::SignalArgs quietSignal(int w, int h, const uint32_t* src, F4* dst) {
  lume::extra::SignalArgs a{};
  a.width = w, a.height = h, a.src = src, a.dst = dst;
  a.scale = 1.0f, a.gain = 1.0f;
  return a;
}

TEST(SignalKernel, WithEveryStrengthZeroThePicturePasses) {
  const int w = 17, h = 9;
  const auto src = noiseFrame(w, h, 7);
  std::vector<F4> dst = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::SignalArgs a = quietSignal(w, h, src.data(), dst.data());
  a.amount = 1.0f;  // strength that needs a strength field too does nothing on its own
  run("k_signal", a);
  for (int i = 0; i < w * h; ++i) {
    const F4 s = lume::unpackPixel(src[i]);
    ASSERT_FLOAT_EQ(dst[i].r, s.r);
    ASSERT_FLOAT_EQ(dst[i].g, s.g);
    ASSERT_FLOAT_EQ(dst[i].b, s.b);
    ASSERT_EQ(dst[i].a, 1.0f);
  }
  // Gain 0 is black, unless noise follows it.
  a.gain = 0.0f;
  run("k_signal", a);
  for (const F4& p : dst) ASSERT_TRUE(p.r == 0.0f && p.g == 0.0f && p.b == 0.0f && p.a == 1.0f);
}

TEST(SignalKernel, TubeRollAndMaskFollowTheirRules) {
  const int w = 40, h = 30;
  const auto src = noiseFrame(w, h, 8);
  std::vector<F4> dst = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::SignalArgs a = quietSignal(w, h, src.data(), dst.data());
  a.bulge = 3.0f;
  run("k_signal", a);
  EXPECT_TRUE(dst[0].r == 0 && dst[0].g == 0 && dst[0].b == 0 && dst[0].a == 1) << "corner outside the tube";
  // A roll by a whole height darkens the seam rows to a quarter.
  a.bulge = 0.0f;
  // Rolling by the full height brings each row back to its own place, so pixel 0 still reads
  // source pixel 0 and only the seam factor of 0.25 remains.
  a.roll = (float)h;
  run("k_signal", a);
  const F4 s0 = lume::unpackPixel(src[0]);
  EXPECT_FLOAT_EQ(dst[0].g, s0.g * 0.25f);
  // A hard mask at the centre: the effect (odd rows read the other frame) shows only where the source is brighter.
  const auto other = noiseFrame(w, h, 18);
  a.roll = 0.0f;
  // An interlace of 1e-12 is above zero but far too small to shift a channel by the 1e-5
  // tolerance, so odd rows show the other frame's pixel itself.
  a.altB = other.data(), a.interlace = 1e-12f;
  a.maskMode = 1, a.maskCentre = 0.5f, a.maskSoftness = 0.0f;
  run("k_signal", a);
  for (int y = 1; y < h; y += 2)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const F4 s = lume::unpackPixel(src[i]), o = lume::unpackPixel(other[i]);
      // Pixels with luma within 1e-5 of the mask centre are left unchecked, since rounding alone
      // could put them on either side of the hard step.
      if (lume::extra::luma709(s) > 0.5f + 1e-5f) {
        ASSERT_NEAR(dst[i].g, o.g, 1e-5f) << i;
      } else if (lume::extra::luma709(s) < 0.5f - 1e-5f) {
        ASSERT_FLOAT_EQ(dst[i].g, s.g) << i;
      }
    }
}

TEST(SignalKernel, HeavySettingsStayDefinedAndDeterministic) {
  const int w = 64, h = 36;
  const auto src = noiseFrame(w, h, 9), alt = noiseFrame(w, h, 10);
  std::vector<F4> dst = flat(w, h, f4(kNaN, kNaN, kNaN, kNaN));
  lume::extra::SignalArgs a = quietSignal(w, h, src.data(), dst.data());
  a.altA = alt.data();  // altB stays null: the interlace reads src
  a.seed = 12, a.frameSeed = 5, a.amount = 1.0f, a.scale = 1.5f;
  a.tearMode = 2, a.tearAmount = 0.9f, a.tearSize = 3, a.tearShift = 0.2f, a.tearJitter = 1, a.tearChroma = 1, a.tearSlip = 0.5f,
  a.tearEdge = 1;
  a.recolourMode = 3, a.recolourChance = 0.8f, a.blockMode = 1, a.blockAmount = 0.8f, a.blockSize = 6;
  a.pixelateAmount = 0.7f, a.pixelateSize = 3, a.chromaMode = 1, a.chromaX = 3, a.chromaY = 1, a.bleed = 1;
  a.smearDir = 3, a.smearMix = 0.8f, a.smearLength = 20, a.smearLow = 0.2f, a.smearHigh = 0.9f, a.smearVary = 0.5f;
  a.roll = -7, a.bandTear = 0.5f, a.bandCentre = 15, a.bandHeight = 6, a.wobble = 0.5f, a.bulge = 0.3f, a.scanlines = 0.5f;
  a.noise = 0.4f, a.lineJitter = 1, a.dropout = 50, a.interlace = 0.5f;
  run("k_signal", a);
  expectWrittenOpaque(dst, "k_signal");
  const auto first = dst;
  run("k_signal", a);
  EXPECT_EQ(std::memcmp(first.data(), dst.data(), dst.size() * sizeof(F4)), 0);
  // Values far beyond any picture size only reach the hashes as saturated integers.
  a.tearSize = 1e30f, a.blockSize = 3e38f, a.pixelateSize = 1e30f, a.roll = 1e30f, a.lineJitter = 1e30f, a.scale = 1e30f;
  a.smearLength = 1e30f;
  run("k_signal", a);
  for (const F4& p : dst) ASSERT_EQ(p.a, 1.0f);
  // 1 x 1.
  std::vector<F4> one(1, f4(kNaN, kNaN, kNaN, kNaN));
  // The launch size comes from the record, so these fields shrink the run as well. The source and
  // alternate frames remain the larger 64 x 36 ones, and only the output needs a buffer of the new
  // size.
  a.width = a.height = 1, a.dst = one.data();
  run("k_signal", a);
  EXPECT_EQ(one[0].a, 1.0f);
}

}  // namespace
