/*
 * Checks the small maths and pixel helpers that the kernels build on: hashing and noise,
 * trigonometry, smooth steps, image and glyph sampling, transfer curves and pixel packing. Scalar
 * functions are held against double precision, a separately written rule or values worked out by
 * hand. The lane forms are then compared with the scalar ones bit for bit, so the scalar accuracy
 * bounds carry over to them. Lane tests exist only in builds with SSE, and their 8-lane part runs
 * only when the processor reports AVX2. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/pixel.h"
#include "kernels/lanes.h"

using lume::F4;

TEST(Hash, LowbiasAndHash01MatchTheirDefinition) {
  EXPECT_EQ(lume::lowbias32(0u), 0u);
  EXPECT_EQ(lume::lowbias32(1u), 0x688990C0u);
  EXPECT_EQ(lume::lowbias32(0x12345678u), 0xF5E71C96u);
  // (x, y, seed) -> the low 24 bits of the hash, worked out separately.
  struct Case {
    int32_t x, y;
    uint32_t seed;
    uint32_t bits;
  };
  const Case cases[] = {
      {0, 0, 0, 453450}, {1, 2, 3, 9996581}, {-5, 7, 123, 8235974}, {1919, -1079, 0xDEADBEEFu, 7430252},
      {33835738, 0, 0, 0xFFFFFF}, {27067587, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const float h = lume::hash01(c.x, c.y, c.seed);
    // The divisor is 2^24 - 1 and a float holds each 24-bit integer exactly, so the comparison can
    // be exact. It also means that bits of 0xFFFFFF give 1 itself: the range is closed at both
    // ends, and an index made from the hash must allow for that.
    EXPECT_EQ(h, (float)c.bits / 16777215.0f) << c.x << "," << c.y << "," << c.seed;
    EXPECT_EQ(h, lume::hash01(c.x, c.y, c.seed)) << "deterministic";
  }
  EXPECT_EQ(lume::hash01(33835738, 0, 0), 1.0f) << "the largest value is exactly 1";
  EXPECT_EQ(lume::hash01(27067587, 0, 0), 0.0f);
  for (int i = 0; i < 1000; ++i) {
    const float h = lume::hash01(i * 7919, -i, (uint32_t)i);
    ASSERT_GE(h, 0.0f);
    ASSERT_LE(h, 1.0f);
  }
}

TEST(ValueNoise, LatticePointsAreTheHashAndBetweenThemASmoothBlend) {
  for (int y = -3; y <= 3; ++y)
    for (int x = -3; x <= 3; ++x) EXPECT_EQ(lume::valueNoise((float)x, (float)y, 77u), lume::hash01(x, y, 77u));
  // Half way along x: the smooth weight is exactly 1/2.
  const float mid = lume::valueNoise(4.5f, 2.0f, 9u);
  EXPECT_FLOAT_EQ(mid, 0.5f * (lume::hash01(4, 2, 9u) + lume::hash01(5, 2, 9u)));
  // A quarter: s(0.25) = 0.15625, on both axes.
  const double s = 0.15625;
  // The smooth weight is 3 x 0.0625 - 2 x 0.015625 = 0.15625. The point -0.75 lies a quarter of
  // the way from -1 to 0, so the cell has to come from rounding down; cutting toward zero would
  // pick the wrong corner. Here a blends along x on row -1, b does so on row 0, and the expected
  // value blends the two along y.
  const double a = lume::hash01(-1, -1, 1u) + (lume::hash01(0, -1, 1u) - lume::hash01(-1, -1, 1u)) * s;
  const double b = lume::hash01(-1, 0, 1u) + (lume::hash01(0, 0, 1u) - lume::hash01(-1, 0, 1u)) * s;
  EXPECT_NEAR(lume::valueNoise(-0.75f, -0.75f, 1u), a + (b - a) * s, 1e-6);
  // Far out the lattice still hashes (no overflow), and the value stays in range.
  const float far = lume::valueNoise(3.0e9f, -3.0e9f, 5u);
  // A coordinate of 3.0e9 is above the largest 32-bit signed integer, 2147483647, so a plain
  // conversion of the lattice index would not do.
  EXPECT_GE(far, 0.0f);
  EXPECT_LE(far, 1.0f);
}

// The distance between adjacent floats at v.
double floatUlp(double v) {
  // The sign is dropped first, so the step is the one away from zero. At 1 it is about 1.2e-7, but
  // at 0 it is the smallest denormal, which is why the callers put a floor of 1e-7 under their
  // bounds.
  const float f = (float)std::fabs(v);
  return (double)std::nextafter(f, std::numeric_limits<float>::infinity()) - (double)f;
}

// sinCos against sin and cos in double: within two ulps (or 1e-7 where the
// value is near 0) over a fine sweep of its range; exact at 0; NaN beyond the
// range, for infinities and for NaN.
TEST(SinCos, WithinTwoUlpsOverItsRangeAndNaNBeyond) {
  // A failed assertion leaves only this lambda, so the sweep goes on with the next x. The
  // reference widens x before taking the sine, so both sides see the very same argument.
  const auto check = [](float x) {
    float s, c;
    lume::sinCos(x, s, c);
    const double ws = std::sin((double)x), wc = std::cos((double)x);
    ASSERT_LE(std::fabs(s - ws), std::max(2.0 * floatUlp(ws), 1e-7)) << "sin " << x;
    ASSERT_LE(std::fabs(c - wc), std::max(2.0 * floatUlp(wc), 1e-7)) << "cos " << x;
  };
  for (int i = -400000; i <= 400000; ++i) check((float)i * 4.0e-5f);  // +-16 radians, finely
  // A coarser sweep that reaches out to the limit on both sides, where reducing the angle costs
  // the most accuracy.
  for (int i = -100000; i <= 100000; ++i) check((float)i * (lume::kSinCosLimit / 100000.0f));
  float s, c;
  lume::sinCos(0.0f, s, c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  // The first value is the very next float after the limit, so the cut to NaN has no slack.
  for (float x : {std::nextafter(lume::kSinCosLimit, inf), -9000.0f, inf, -inf, std::nanf("")}) {
    lume::sinCos(x, s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << x;
  }
}

// sinCosTurns against sin and cos of 2 pi u in double: within two ulps (or 1e-7
// near 0) over a fine sweep, exact on quarter turns far out, where every float
// is a whole turn, and NaN only for infinities and NaN.
TEST(SinCos, TurnsWithinTwoUlpsForEveryFiniteTurn) {
  const double tau = 6.283185307179586;
  const auto check = [tau](float u) {
    float s, c;
    lume::sinCosTurns(u, s, c);
    const double ws = std::sin(tau * (double)u), wc = std::cos(tau * (double)u);
    ASSERT_LE(std::fabs(s - ws), std::max(2.0 * floatUlp(ws), 1e-7)) << "sin " << u;
    ASSERT_LE(std::fabs(c - wc), std::max(2.0 * floatUlp(wc), 1e-7)) << "cos " << u;
  };
  for (int i = -400000; i <= 400000; ++i) check((float)i * 1.0e-5f);
  // Out here the angle reaches about 7.8 million radians, where doubles are still only about 1e-9
  // apart, so the reference remains good enough for the 1e-7 bound.
  for (int i = -1000; i <= 1000; ++i) check((float)i * 1234.567f);
  struct Quarter {
    float u, sin, cos;
  };
  // Worked by hand: -0.75 turns is the same direction as 0.25, and 1e6 + 0.5 is half a turn. At
  // 4194304.5, which is 2^22 + 0.5, floats are 0.5 apart, so half turns can still be told from
  // whole ones; from 2^23 on they cannot.
  const Quarter quarters[] = {{0.25f, 1, 0}, {-0.75f, 1, 0}, {1e6f + 0.5f, 0, -1}, {4194304.5f, 0, -1},
                              {-3e7f, 0, 1}, {3e38f, 0, 1},       {-3e38f, 0, 1}};
  float s, c;
  for (const Quarter& q : quarters) {
    lume::sinCosTurns(q.u, s, c);
    EXPECT_EQ(s, q.sin) << q.u;
    EXPECT_EQ(c, q.cos) << q.u;
  }
  for (float u : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
    lume::sinCosTurns(u, s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << u;
  }
}

// arcTan2 against atan2 in double: within three ulps (or 1e-7 near 0) all
// around the circle and over a grid with the axes, the signs of zeros as atan2
// has them, NaN for NaN.
TEST(ArcTan2, WithinThreeUlpsAllAroundAndZerosSigned) {
  const auto check = [](float y, float x) {
    const double want = std::atan2((double)y, (double)x);
    ASSERT_LE(std::fabs(lume::arcTan2(y, x) - want), std::max(3.0 * floatUlp(want), 1e-7)) << y << "," << x;
  };
  // The result depends on the direction alone, so each angle is tried at a small, a unit and a
  // large radius.
  for (int k = 0; k < 200000; ++k) {
    const double th = -3.141592653589793 + k * (6.283185307179586 / 200000);
    for (double r : {0.01, 1.0, 700.0}) check((float)(r * std::sin(th)), (float)(r * std::cos(th)));
  }
  for (int i = -60; i <= 60; ++i)
    for (int j = -60; j <= 60; ++j) check((float)i * 0.7f, (float)j * 1.3f);
  EXPECT_EQ(std::signbit(lume::arcTan2(0.0f, 0.0f)), false);
  EXPECT_EQ(lume::arcTan2(0.0f, 0.0f), 0.0f);
  // The sign bit is read directly because -0 compares equal to 0.
  EXPECT_EQ(std::signbit(lume::arcTan2(-0.0f, 0.0f)), true);
  EXPECT_FLOAT_EQ(lume::arcTan2(0.0f, -0.0f), 3.14159274f);
  EXPECT_FLOAT_EQ(lume::arcTan2(-0.0f, -0.0f), -3.14159274f);
  EXPECT_TRUE(std::isnan(lume::arcTan2(std::nanf(""), 1.0f)));
  EXPECT_TRUE(std::isnan(lume::arcTan2(1.0f, std::nanf(""))));
}

#if defined(LUME_CPU_SSE)
// arcTan2 on lanes: every lane the scalar's bits, on both sides of every
// octant edge, on the axes, for zeros of both signs, NaN and infinities.
TEST(ArcTan2, LanesGiveEveryLaneTheScalarBits) {
  std::vector<float> ys, xs;
  // Each value is paired with each other one and with itself, in both roles, which gives 121
  // pairs.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.41421357f, 0.4142135f, 2.4142137f, 1e-30f, -3e38f,
                            std::numeric_limits<float>::infinity(), std::nanf("")};
  for (float y : specials)
    for (float x : specials) ys.push_back(y), xs.push_back(x);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-2000.0f, 2000.0f);
  // The comma runs left to right, so ys.back() is the y just added. Every third pair thus has y /
  // x near 2.4142, a ratio that random pairs would seldom hit so closely.
  for (int i = 0; i < 20000; ++i) ys.push_back(u(gen)), xs.push_back(i % 3 ? u(gen) : ys.back() * 0.41421357f);
  while (ys.size() % 8) ys.push_back(1), xs.push_back(1);
  using Into = void (*)(const float*, const float*, float*);
  std::vector<std::pair<int, Into>> forms = {{4, &lume::Lanes4::arcTan2Into}};
#if defined(LUME_CPU_AVX2)
  // Being compiled in is not enough: the 8-lane form would stop the test on a processor without
  // AVX2.
  if (lume::cpuHasAvx2()) forms.push_back({8, &lume::Lanes8::arcTan2Into});
#endif
  // The inputs were padded to a multiple of 8, so the last group of either width is full and
  // nothing is read past the end.
  for (const auto& [lanes, into] : forms)
    for (size_t i = 0; i < ys.size(); i += lanes) {
      float got[8];
      into(&ys[i], &xs[i], got);
      for (int j = 0; j < lanes; ++j) {
        const float want = lume::arcTan2(ys[i + j], xs[i + j]);
        // Comparing bytes lets equal NaNs match and keeps the two zeros apart, neither of which ==
        // would do.
        ASSERT_EQ(std::memcmp(&got[j], &want, 4), 0) << lanes << " lanes at " << ys[i + j] << "," << xs[i + j];
      }
    }
}

// floor on lanes: floorf's bits for every lane, zeros of both signs, values
// on both sides of whole numbers, from 2^23 on, NaN and infinities.
TEST(LaneFloor, GivesFloorfsBits) {
  // 8388607.5 is the last float with a fraction, and 3e38 is far outside any 32-bit integer, so a
  // floor made by converting to integers and back needs a way around such values. The denormal
  // -1e-40 has floor -1, which would be lost if it were flushed to zero.
  std::vector<float> vs = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 8388607.5f, -8388607.5f, 8388608.0f, -1e30f, 3e38f,
                           1e-40f, -1e-40f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::nanf("")};
  // Covers whole and half numbers from -150 to 150. Just below 1 the floor is 0, just above it is
  // 1, and just below 0 it is -1.
  for (int k = -300; k <= 300; ++k)
    for (float d : {-1e-6f, 0.0f, 1e-6f}) vs.push_back((float)k * 0.5f + d);
  while (vs.size() % 8) vs.push_back(2.0f);
  using Into = void (*)(const float*, float*);
  std::vector<std::pair<int, Into>> forms = {{4, &lume::Lanes4::floorInto}};
#if defined(LUME_CPU_AVX2)
  if (lume::cpuHasAvx2()) forms.push_back({8, &lume::Lanes8::floorInto});
#endif
  for (const auto& [lanes, into] : forms)
    for (size_t i = 0; i < vs.size(); i += lanes) {
      float got[8];
      into(&vs[i], got);
      for (int j = 0; j < lanes; ++j) {
        const float want = std::floor(vs[i + j]);
        ASSERT_EQ(std::memcmp(&got[j], &want, 4), 0) << lanes << " lanes at " << vs[i + j];
      }
    }
}

// The lane forms of sinCos and sinCosTurns: every lane the scalar's bits,
// around every quadrant change, at the ends of the range and beyond, for NaN
// and infinities.
TEST(SinCos, LanesGiveEveryLaneTheScalarBits) {
  // One list serves both functions, although they disagree on large values: 3e38 is NaN as radians
  // but a whole number of turns, with sine 0 and cosine 1.
  std::vector<float> xs = {0.0f, -0.0f, 1e-30f, -1e-40f, lume::kSinCosLimit, -lume::kSinCosLimit, 8192.001f,
                           -1e9f, 8388607.5f, 8388608.0f, 3e38f, std::numeric_limits<float>::infinity(), std::nanf("")};
  for (int k = -40; k <= 40; ++k) {  // both sides of k pi / 4 and of k / 8 turns
    // Seven points straddle each edge. The offset grows with q because floats grow coarser: near
    // 31.4 they are about 1.9e-6 apart, and a fixed 1e-6 would barely move the value.
    for (const double q : {k * 0.78539816339744830962, k * 0.125})
      for (int d = -3; d <= 3; ++d) xs.push_back((float)q + (float)d * 1e-6f * (1.0f + std::fabs((float)q)));
  }
  std::mt19937 gen(99);
  std::uniform_real_distribution<float> wide(-9000.0f, 9000.0f), narrow(-20.0f, 20.0f);
  // Wide and narrow values alternate, so one register mixes small angles with large ones, some
  // beyond the limit. A NaN in one lane must not affect its neighbours.
  for (int i = 0; i < 20000; ++i) xs.push_back(i % 2 ? wide(gen) : narrow(gen));
  while (xs.size() % 8) xs.push_back(1.0f);
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; };
  using Into = void (*)(const float*, float*, float*, bool);
  std::vector<std::pair<int, Into>> forms = {{4, &lume::Lanes4::sinCosInto}};
#if defined(LUME_CPU_AVX2)
  if (lume::cpuHasAvx2()) forms.push_back({8, &lume::Lanes8::sinCosInto});
#endif
  for (const auto& [lanes, into] : forms)
    for (bool turns : {false, true})
      for (size_t i = 0; i < xs.size(); i += lanes) {
        float s[8], c[8];
        into(&xs[i], s, c, turns);
        for (int j = 0; j < lanes; ++j) {
          float ws, wc;
          if (turns)
            lume::sinCosTurns(xs[i + j], ws, wc);
          else
            lume::sinCos(xs[i + j], ws, wc);
          ASSERT_TRUE(same(s[j], ws) && same(c[j], wc)) << lanes << " lanes, turns " << turns << " at " << xs[i + j];
        }
      }
}
#endif

TEST(SmoothStep, WorkedCases) {
  EXPECT_EQ(lume::smoothStep(0, 1, 0.5f), 0.5f);
  // With the edges reversed there is no falling ramp. The result is a step at edge0, so 0.5 lies
  // below 1 and gives 0, while 2 gives 1.
  EXPECT_EQ(lume::smoothStep(1, 0, 0.5f), 0.0f);
  EXPECT_EQ(lume::smoothStep(1, 0, 2), 1.0f);
  EXPECT_EQ(lume::smoothStep(0, 1, -1), 0.0f);
  EXPECT_EQ(lume::smoothStep(0, 1, 7), 1.0f);
  // The position is (2.5 - 2) / 2 = 0.25, and 3 x 0.25^2 - 2 x 0.25^3 = 0.15625.
  EXPECT_FLOAT_EQ(lume::smoothStep(2, 4, 2.5f), 0.15625f);
  EXPECT_EQ(lume::smoothStep(1, 1, 1), 0.0f) << "a zero span is a step at edge0";
  EXPECT_EQ(lume::smoothStep(1, 1, 1.001f), 1.0f);
}

namespace {

// Builds a packed pixel from raw codes, red in the lowest bits and alpha in the top two. Nothing
// is masked, so colours must not exceed 1023 nor alpha 3, or they run into the next field.
uint32_t word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 10 | b << 20 | a << 30; }

}  // namespace

TEST(SamplePacked, CentresEdgesAndBlends) {
  const int W = 4, H = 3;
  std::vector<uint32_t> img((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img[(size_t)y * W + x] = word((uint32_t)(100 * x), (uint32_t)(100 * y), 1023, 3);
  // Red encodes the column and green the row, so a sample tells where it was taken. Whole
  // coordinates are texel centres here, and anything outside the frame takes the nearest edge
  // texel.
  const F4 c = lume::samplePacked(img.data(), W, H, 3, 2);
  EXPECT_FLOAT_EQ(c.r, 300 / 1023.0f);
  EXPECT_FLOAT_EQ(c.g, 200 / 1023.0f);
  EXPECT_FLOAT_EQ(c.b, 1.0f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  EXPECT_FLOAT_EQ(lume::samplePacked(img.data(), W, H, -3, 1).r, 0.0f);
  EXPECT_FLOAT_EQ(lume::samplePacked(img.data(), W, H, W + 5, 1).r, 300 / 1023.0f);
  EXPECT_FLOAT_EQ(lume::samplePacked(img.data(), W, H, 1, -9).g, 0.0f);
  EXPECT_FLOAT_EQ(lume::samplePacked(img.data(), W, H, 1, H + 9).g, 200 / 1023.0f);
  // Red is 0.75 x 100 + 0.25 x 200 = 125 between columns 1 and 2, and green is halfway between 0
  // and 100.
  const F4 m = lume::samplePacked(img.data(), W, H, 1.25f, 0.5f);
  EXPECT_FLOAT_EQ(m.r, 125 / 1023.0f);
  EXPECT_FLOAT_EQ(m.g, 50 / 1023.0f);
  // Bad coordinates stay inside the frame.
  const F4 n = lume::samplePacked(img.data(), W, H, std::numeric_limits<float>::quiet_NaN(), 1e30f);
  (void)n;
  // A frame without pixels gives zero alpha, and its image pointer may be null.
  const F4 e = lume::samplePacked(nullptr, 0, 0, 1, 1);
  EXPECT_EQ(e.a, 0.0f);
}

TEST(SampleGlyph, TexelsEdgesAndIds) {
  // Each glyph takes 32 x 32 = 1024 bytes, one glyph after another.
  std::vector<uint8_t> atlas((size_t)lume::kAtlasGlyphs * 1024, 0);
  const int g = 5;
  // Columns differ by 8 and odd rows by 1, so a mix-up of the two shows. The largest value, 31 x 8
  // + 1 = 249, still fits in a byte.
  uint8_t* t = &atlas[(size_t)g * 1024];
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) t[r * 32 + c] = (uint8_t)(c * 8 + (r & 1));
  auto texel = [&](int c, int r) { return t[r * 32 + c] / 255.0f; };
  // Unlike samplePacked, texel centres lie at half coordinates, so 15.5 is exactly texel 15.
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, 15.5f, 15.5f), texel(15, 15));
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, 31.6f, 15.5f), 0.0f);
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, 15.5f, -0.6f), 0.0f);
  // 31.4 lies 0.9 of the way from the centre of column 30, at 30.5, to that of column 31. At 31.6,
  // by contrast, the sample is already outside and gives 0.
  EXPECT_NEAR(lume::sampleGlyph(atlas.data(), g, 31.4f, 15.5f), 0.1f * texel(30, 15) + 0.9f * texel(31, 15), 1e-5);
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, -0.5f, 0.5f), texel(0, 0)) << "the edge texel repeats";
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, 31.5f, 31.5f), texel(31, 31));
  EXPECT_NEAR(lume::sampleGlyph(atlas.data(), g, 3.5f, 2.0f), 0.5f * (texel(3, 1) + texel(3, 2)), 1e-6);
  // Ids outside the atlas and coordinates that are no numbers give nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), -1, 15.5f, 15.5f), 0.0f);
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), lume::kAtlasGlyphs, 15.5f, 15.5f), 0.0f);
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, nan, 15.5f), 0.0f);
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), g, 15.5f, nan), 0.0f);
  atlas.back() = 255;  // the last texel of the last glyph is reachable
  EXPECT_EQ(lume::sampleGlyph(atlas.data(), lume::kAtlasGlyphs - 1, 31.5f, 31.5f), 1.0f);
}

namespace {

// The transfer curves, written out in double from their published constants.
double linearOf(int code, double x) {
  // The power curves clamp at 0 first, because a negative base with a fractional exponent gives
  // NaN. Codes 10 and 11 have no case of their own and must not be passed in, as they would fall
  // to the default curve.
  switch (code) {
    case 0: return std::pow(std::max(x, 0.0), 2.4);
    case 1: return std::pow(std::max(x, 0.0), 2.2);
    case 2: return x;
    case 3: return x <= 0.02740668 ? x / 10.444268 : std::pow(2.0, x / 0.07329248 - 7) - 0.0075;
    case 4: return x > 0.149658 ? (std::pow(10.0, (x - 0.385537) / 0.24719) - 0.052272) / 5.555556
                                : (x - 0.092809) / 5.367655;
    case 5: return x >= 0.16736099 ? std::pow(10.0, (1023 * x - 420) / 261.5) * 0.19 - 0.01
                                   : (1023 * x - 95) * 0.01125 / 76.2103;
    case 6:
      if (x < 0.09746547) return -(std::pow(10.0, (0.12783901 - x) / 0.36726844) - 1) / 14.98325;
      if (x <= 0.15277891) return (x - 0.12512219) / 1.9754798;
      return (std::pow(10.0, (x - 0.12240537) / 0.36726844) - 1) / 14.98325;
    case 7: return x < 0 ? x / 15.1927 - 0.01 : (std::pow(10.0, x / 0.224282) - 1) / 155.97533 - 0.01;
    case 8: return x < 0.181 ? (x - 0.125) / 5.6 : std::pow(10.0, (x - 0.598206) / 0.241514) - 0.00873;
    case 9: return x >= 0.10053778 ? std::pow(10.0, (x - 0.790453) / 0.344676) / 0.555556 - 0.017042387
                                   : (x - 0.092864) / 8.735631;
    default: return x <= 0.15525115 ? (x - 0.07290553) / 10.540237 : std::pow(2.0, 17.52 * x - 9.72);
  }
}

}  // namespace

TEST(TransferToLinear, EveryCurveOnBothSidesOfItsBreaks) {
  const float xs[] = {-0.5f, -0.01f, 0.0f, 0.01f, 0.02740668f, 0.05f, 0.09746547f, 0.1f, 0.125f,
                      0.149658f, 0.15f, 0.15525115f, 0.16f, 0.1674f, 0.181f, 0.2f, 0.35f, 0.5f, 0.7f, 0.9f, 1.0f};
  for (int code = 0; code <= 12; ++code) {
    // These two are checked further down against code 8 instead.
    if (code == 10 || code == 11) continue;
    for (float x : xs) {
      const double want = linearOf(code, x);
      // The bound is absolute up to 1 and relative above it. Code 12 at 1.0 gives 2^7.8, about
      // 223, which allows an error of about 0.0045.
      EXPECT_NEAR(lume::transferToLinear(code, x), want, 2e-5 * std::max(1.0, std::fabs(want)))
          << "code " << code << " at " << x;
    }
  }
  EXPECT_EQ(lume::transferToLinear(0, -0.5f), 0.0f);
  EXPECT_EQ(lume::transferToLinear(1, -0.5f), 0.0f);
  EXPECT_EQ(lume::transferToLinear(2, -0.5f), -0.5f);
  for (float x : xs) {
    EXPECT_EQ(lume::transferToLinear(10, x), lume::transferToLinear(8, x)) << x;
    EXPECT_EQ(lume::transferToLinear(11, x), lume::transferToLinear(8, x)) << x;
    EXPECT_EQ(lume::transferToLinear(40, x), lume::transferToLinear(12, x)) << "12 and above are ACEScct";
  }
}

TEST(Packing, EveryChannelFollowsTheRoundingRule) {
  // The rule, channel by channel: 0 below 0 (and for NaN), else trunc(min(c, 1) x top + 0.5).
  auto code = [](float c, float top) -> uint32_t {
    // NaN needs its own test, since c < 0 is false for it.
    if (std::isnan(c) || c < 0) return 0;
    return (uint32_t)std::trunc(std::min(c, 1.0f) * top + 0.5f);
  };
  std::vector<float> values{0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(0.0f, 1.0f),
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  // 4092 is 4 x 1023, so the values advance by a quarter of a code: i = 2 is the tie between codes
  // 0 and 1. The range runs on below 0 and above 1 to cover the clamps.
  for (int i = -2000; i <= 6000; ++i) values.push_back(i / 4092.0f);         // around every code and tie
  for (int k = 0; k <= 1023; ++k) values.push_back((k + 0.5f) / 1023.0f);     // the ties themselves
  for (float c : values) {
    // The channels get different values, so swapped or overlapping fields would show, and alpha
    // repeats red's value to test the same rule with a top of 3.
    const uint32_t w = lume::packPixel(c, 1.0f - c, c * 0.5f, c);
    ASSERT_EQ(w & 1023u, code(c, 1023)) << c;
    ASSERT_EQ((w >> 10) & 1023u, code(1.0f - c, 1023)) << c;
    ASSERT_EQ((w >> 20) & 1023u, code(c * 0.5f, 1023)) << c;
    ASSERT_EQ(w >> 30, code(c, 3)) << c;
  }
}

TEST(Packing, RoundTripsAndBadValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(lume::packPixel(nan, inf, -inf, inf), word(0, 1023, 0, 3));
  // A half in colour is 511.5 + 0.5 = 512, and in alpha 1.5 + 0.5 = 2, so ties go up.
  EXPECT_EQ(lume::packPixel(-0.2f, 1.7f, 0.5f, 0.5f), word(0, 1023, 512, 2));
  // Each 10-bit code passes through every colour channel, with green running backwards so that it
  // differs from the others, while alpha cycles through its four codes.
  for (uint32_t v = 0; v < 1024; ++v) {
    const F4 p = lume::unpackPixel(word(v, 1023 - v, v, v & 3));
    ASSERT_EQ(lume::packPixel(p), word(v, 1023 - v, v, v & 3)) << v;
    // The CPU's table gives exactly the divisions of the rule.
    ASSERT_EQ(p.r, (float)v / 1023.0f) << v;
    ASSERT_EQ(p.g, (float)(1023 - v) / 1023.0f) << v;
    ASSERT_EQ(p.a, (float)(v & 3) / 3.0f) << v;
  }
}
