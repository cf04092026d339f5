// The CPU rows of the GLYPHIC kernels take row, column and neighbour values
// once for many pixels or cells; every result must still be exactly the value
// of the kernel's per-pixel rule (the rule the GPU runs). Their split samplers
// must give exactly what the shared samplers give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "looks/glyphic/glyphic_kernels.h"
#include "runtime/backend.h"
#include "common/lane_sets.h"

using lume::F4;
using lume::GlyphCell;

namespace {

// Compares raw bytes, which is stricter than ==: 0.0f and -0.0f differ, and two NaNs match only
// with equal sign and payload. For structs it covers every byte, so any padding has to agree too.
bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The same bits, or both not a number (whose sign and payload depend on the
// order the compiler gives the operations).
bool sameValue(float a, float b) { return (std::isnan(a) && std::isnan(b)) || sameBits(&a, &b, sizeof a); }
// Compares channel by channel, so a NaN in one channel is excused only when the same channel is
// NaN on the other side.
bool sameValue(const F4& a, const F4& b) {
  return sameValue(a.r, b.r) && sameValue(a.g, b.g) && sameValue(a.b, b.b) && sameValue(a.a, b.a);
}

// Each test builds its own generator from a fixed seed, so a failing round can be run again with
// the same library. All draws share one stream: adding or removing a pick shifts every value drawn
// after it.
struct Rng {
  std::mt19937 gen;
  explicit Rng(unsigned seed) : gen(seed) {}
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // The array size is deduced, so a braced list can be passed directly. Each slot is equally
  // likely and repeats add weight: of({0.0f, 0.0f, 1.0f}) gives 1 about one time in three.
  template <class T, size_t N>
  T of(const T (&choices)[N]) {
    return choices[(size_t)pick(0, (int)N - 1)];
  }
};

std::vector<uint32_t> randomFrame(Rng& r, int w, int h) {
  std::vector<uint32_t> f((size_t)w * h);
  // An int range cannot span 32 bits, so the pixel is put together from two draws: up to 2^30
  // times 4 for the upper bits, plus 0 to 3 for the lowest two. The top draw, exactly 2^30, wraps
  // to 0 in unsigned arithmetic.
  for (uint32_t& p : f) p = (uint32_t)r.pick(0, 1 << 30) * 4u + (uint32_t)r.pick(0, 3);
  return f;
}

// A small atlas of random coverage with some empty and full glyphs.
std::vector<uint8_t> randomAtlas(Rng& r, int glyphs) {
  // Each glyph owns 1024 consecutive bytes, so glyph g starts at g * 1024. With four glyphs, 0 is
  // blank, 1 is solid and 2 and 3 are random.
  std::vector<uint8_t> a((size_t)glyphs * 1024);
  for (int g = 0; g < glyphs; ++g)
    for (int i = 0; i < 1024; ++i) a[(size_t)g * 1024 + i] = g == 0 ? 0 : g == 1 ? 255 : (uint8_t)r.pick(0, 255);
  return a;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(GlyphicRows, FloorIsFloor) {
  Rng r(11);
  // The fixed values sit where a fast floor tends to break: the floats next to 1 and -1, 8388607.5
  // (the last float with a fraction before 2^23), whole numbers from there on, and 3.0e9, which is
  // beyond a 32-bit int.
  std::vector<float> values = {0.0f,        -0.0f,        0.5f,       -0.5f,       1.0f,       -1.0f,
                               0.99999994f, -0.99999994f, 8388607.5f, -8388607.5f, 8388608.0f, -8388609.0f,
                               1.0e9f,      -1.0e9f,      3.0e9f,     -3.0e9f,     kInf,       -kInf};
  for (int i = 0; i < 100000; ++i) values.push_back(r.real(-3000.0f, 3000.0f));
  // Random reals almost never land on whole numbers or halves, so these are built on purpose.
  for (int i = 0; i < 1000; ++i) values.push_back((float)r.pick(-100000, 100000) + r.of({0.0f, 0.25f, 0.5f, -0.5f}));
  for (float v : values) {
    // Float equality treats 0 and -0 as the same, so the sign of a zero result is not compared
    // here.
    ASSERT_EQ(lume::glyphFloor(v), std::floor(v)) << v;
    ASSERT_EQ(lume::glyphFloorToInt(v), lume::floorToInt(v)) << v;
  }
  // NaN is kept out of the loop because it never equals itself. The float form is tested with
  // isnan, the integer form against the shared conversion.
  EXPECT_TRUE(std::isnan(lume::glyphFloor(kNaN)));
  EXPECT_EQ(lume::glyphFloorToInt(kNaN), lume::floorToInt(kNaN));
}

TEST(GlyphicRows, SplitSamplersMatchTheSharedOnes) {
  Rng r(12);
  const float odd[] = {kNaN, kInf, -kInf, 1.0e12f, -1.0e12f, -0.5f, 0.0f};
  for (int round = 0; round < 300; ++round) {
    const int w = r.pick(1, 9), h = r.pick(1, 9);
    const std::vector<uint32_t> f = randomFrame(r, w, h);
    for (int k = 0; k < 50; ++k) {
      // About one coordinate in ten is an odd value. The rest reach three pixels past both sides
      // of the frame, which with sizes from 1 to 9 exercises the edge handling often.
      const float x = r.pick(0, 9) == 0 ? r.of(odd) : r.real(-3.0f, (float)w + 3.0f);
      const float y = r.pick(0, 9) == 0 ? r.of(odd) : r.real(-3.0f, (float)h + 3.0f);
      const F4 want = lume::samplePacked(f.data(), w, h, x, y);
      // The y work is done first and its result is then sampled at x. This is the split that lets
      // a row reuse its vertical part for many pixels.
      const F4 got = lume::glyphSampleRows(lume::glyphSrcRows(f.data(), w, h, y), x);
      ASSERT_TRUE(sameValue(want, got)) << x << "," << y;
    }
  }
  // A null frame must sample as zero even though the size given is 4 by 4.
  const F4 none = lume::glyphSampleRows(lume::glyphSrcRows(nullptr, 4, 4, 1.0f), 1.0f);
  EXPECT_EQ(none.r, 0.0f);
  EXPECT_EQ(none.a, 0.0f);

  const std::vector<uint8_t> atlas = randomAtlas(r, 4);
  // The first four values straddle the limits -0.5 and 31.5: each limit itself and a value just
  // beyond it.
  const float edges[] = {-0.5f, 31.5f, -0.50001f, 31.50001f, 0.5f, 16.0f, kNaN, kInf};
  for (int k = 0; k < 200000; ++k) {
    // Negative ids are included, while the upper end stays within the four glyphs allocated, as
    // both samplers read from this buffer.
    const int32_t glyph = r.pick(-2, 3);
    const float u = r.pick(0, 7) == 0 ? r.of(edges) : r.real(-2.0f, 34.0f);
    const float v = r.pick(0, 7) == 0 ? r.of(edges) : r.real(-2.0f, 34.0f);
    const float want = lume::sampleGlyph(atlas.data(), glyph, u, v);
    const float got = lume::glyphSample(atlas.data(), glyph, lume::glyphAxis(u), lume::glyphAxis(v));
    ASSERT_TRUE(sameValue(want, got)) << glyph << " " << u << "," << v;
  }
  // Ids past the atlas read nothing.
  EXPECT_EQ(lume::glyphSample(atlas.data(), 973, lume::glyphAxis(8), lume::glyphAxis(8)), 0.0f);
}

TEST(GlyphicRows, DrawingGivesEveryPixelTheRuleValue) {
  Rng r(13);
  const std::vector<uint8_t> atlas = randomAtlas(r, 4);
  for (int round = 0; round < 400; ++round) {
    const int gw = r.pick(1, 7), gh = r.pick(1, 7);
    lume::GrenderArgs a{};
    a.cellWidth = r.of({3.0f, 4.0f, 5.3f, 8.0f, 12.8f});
    a.cellHeight = r.of({3.0f, 4.8f, 7.5f, 8.0f, 13.3f});
    // The picture may end inside the grid or run up to three pixels past it. Two cells of 5.3 give
    // ceil(10.6) = 11, so the width is drawn from 1 to 14.
    a.width = r.pick(1, (int)std::ceil(gw * a.cellWidth) + 3);
    a.height = r.pick(1, (int)std::ceil(gh * a.cellHeight) + 3);
    // About one round in six may use a source whose width differs from the output, by -1 to 2. An
    // output width of 1 can then give 0, in which case the frame is still allocated one pixel wide
    // but src is passed as null.
    const int sw = r.pick(0, 5) == 0 ? a.width + r.pick(-1, 2) : a.width;
    const int sh = a.height;
    const std::vector<uint32_t> src = randomFrame(r, sw > 0 ? sw : 1, sh);
    std::vector<GlyphCell> cells((size_t)gw * gh);
    for (GlyphCell& c : cells) {
      for (float& v : c.colour) v = r.real(0, 1);
      c.glyph = r.pick(-1, 3);
      c.visibility = r.of({0.0f, 0.5f, 1.0f, r.real(0, 1)});
      c.mask = r.of({0.0f, 1.0f, r.real(0, 1)});
      c.tone = r.real(-0.1f, 1.1f);
      c.head = r.of({0.0f, 0.0f, 1.0f});
    }
    a.cells = cells.data();
    a.gridWidth = gw;
    a.gridHeight = gh;
    a.glyphScale = r.of({1.0f, 0.3f, 1.15f, 2.0f});
    a.atlas = atlas.data();
    a.src = sw > 0 ? src.data() : nullptr;
    a.srcWidth = sw;
    a.srcHeight = sh;
    a.emptyMode = r.pick(0, 6);
    a.backdropMode = r.pick(0, 6);
    a.colourMode = r.pick(0, 3);
    a.showMask = r.pick(0, 9) == 0;
    a.backdrop = lume::f4(r.real(0, 1), r.real(0, 1), r.real(0, 1), 1);
    a.fillInk = lume::f4(r.real(0, 1), r.real(0, 1), r.real(0, 1), 1);
    a.jumpRate = r.of({0.0f, 0.4f, 4.0f});
    a.jumpSize = r.of({0.0f, 5.0f, 40.0f});
    a.time = (float)r.pick(-3, 50);
    a.bandHeight = r.pick(0, 9);
    a.emptySaturation = r.real(0, 1.5f);
    a.emptyBrightness = r.real(0.2f, 1.5f);
    a.pixelGlyphs = r.of({0.0f, 0.0f, 2.2f, 4.0f});
    a.weight = r.of({0.0f, 0.005f, -0.005f, 0.4f, 1.0f, -0.6f, -1.0f});
    a.dotSize = r.real(0.05f, 1.0f);
    a.dotSpacing = r.pick(1, 6);
    const size_t n = (size_t)a.width * a.height;
    // Both sides start from the same filler, so a pixel that only one of them writes shows up as a
    // difference. -9 lies far outside the colours fed in.
    std::vector<F4> gotOut(n, lume::f4(-9, -9, -9, -9)), wantOut = gotOut;
    std::vector<F4> gotGlow = gotOut, wantGlow = gotOut;
    const bool glow = r.pick(0, 1);
    a.out = gotOut.data();
    // Without glow both records carry null and both glow buffers keep their filler, so the
    // comparison below holds in either case.
    a.glow = glow ? gotGlow.data() : nullptr;
    lume::cpuBackend()->launch("k_grender", &a, sizeof a, a.width, a.height);
    // The reference record is a copy in which only the output pointers change, so both runs see
    // identical inputs.
    lume::GrenderArgs b = a;
    b.out = wantOut.data();
    b.glow = glow ? wantGlow.data() : nullptr;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) k_grender_px(b, x, y);
    ASSERT_TRUE(sameBits(gotOut.data(), wantOut.data(), n * sizeof(F4))) << "round " << round;
    ASSERT_TRUE(sameBits(gotGlow.data(), wantGlow.data(), n * sizeof(F4))) << "round " << round;
  }
}

TEST(GlyphicRows, CellsAndTonesGetTheRuleValues) {
  Rng r(14);
  for (int round = 0; round < 300; ++round) {
    const int gw = r.pick(1, 12), gh = r.pick(1, 40);
    lume::GcellArgs c{};
    c.width = gw;
    c.height = gh;
    c.frameWidth = r.pick(1, 40);
    c.frameHeight = r.pick(1, 40);
    const std::vector<uint32_t> src = randomFrame(r, c.frameWidth, c.frameHeight);
    c.src = src.data();
    c.cellWidth = r.of({3.0f, 4.3f, 16.0f});
    c.cellHeight = r.of({3.0f, 4.8f, 25.6f});
    std::vector<GlyphCell> got((size_t)gw * gh), want((size_t)gw * gh);
    // The kernel may leave some bytes of a cell unwritten. Giving both buffers the same pattern
    // keeps such bytes equal in the bytewise comparison, while a field written on one side only
    // still shows.
    std::memset(got.data(), 0x5A, got.size() * sizeof(GlyphCell));
    std::memset(want.data(), 0x5A, want.size() * sizeof(GlyphCell));
    c.cells = got.data();
    lume::cpuBackend()->launch("k_gcell", &c, sizeof c, gw, gh);
    lume::GcellArgs d = c;
    d.cells = want.data();
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) k_gcell_px(d, x, y);
    ASSERT_TRUE(sameBits(got.data(), want.data(), got.size() * sizeof(GlyphCell))) << "cells, round " << round;

    // Tones of the measured cells.
    const lume::ToneStats stats{r.real(0, 0.5f), r.real(0.4f, 1), r.real(0, 1), 0};
    lume::GtoneArgs t{};
    t.width = gw;
    t.height = gh;
    t.stats = &stats;
    t.autoLevels = r.real(0, 1);
    t.localContrast = r.of({0.0f, 0.35f, 1.0f});
    t.gamma = r.of({1.0f, 0.3f, 2.2f});
    t.brightness = r.real(-0.5f, 0.5f);
    t.contrast = r.real(0.3f, 3);
    // The windows run from 0 to 72, wider than the largest grid of 12 by 40, so they can reach
    // past every edge.
    t.window = r.of({0, 1, 2, 5, 18, 72});
    t.invert = r.pick(0, 1);
    t.posterize = r.pick(0, 6);
    t.subjectMode = r.pick(0, 4);
    t.subjectLevel = r.real(0.05f, 0.95f);
    t.subjectSoftness = r.of({0.005f, 0.05f, 0.3f});
    t.centreWeight = r.of({0.0f, 0.6f});
    // The tone kernel updates cells in place, so the measured cells must be copied before the
    // launch overwrites them. Both runs then start from the same measurements.
    std::vector<GlyphCell> toneWant = want;
    t.cells = want.data();
    lume::cpuBackend()->launch("k_gtone", &t, sizeof t, gw, gh);
    lume::GtoneArgs u = t;
    u.cells = toneWant.data();
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) k_gtone_px(u, x, y);
    ASSERT_TRUE(sameBits(want.data(), toneWant.data(), want.size() * sizeof(GlyphCell))) << "tones, round " << round;
  }
}

// The screen finish's CPU rows (each row's flicker and scanline once, eight or
// four pixels at a time): every pixel the rule's value, with each instruction
// set, for every effect alone and together, on rows around the lane counts,
// over pixels and glow that are not numbers or infinite.
TEST(GlyphicRows, ScreenFinishGivesEveryPixelTheRuleValue) {
  const std::vector<bool> wide = lane_sets::all();
  Rng rng(909);
  struct Finish {
    float glowGain, scanlines, flicker, vignette, grain, time;
  };
  // The values follow the order of the struct's fields: glow gain, scanlines, flicker, vignette,
  // grain, time. The first row turns every effect off and so tests the plain path.
  const Finish finishes[] = {{0, 0, 0, 0, 0, 3},       {1.5f, 0.25f, 0.1f, 0.5f, 0, 40},
                             {0.75f, 0, 0, 0, 0.3f, -7.5f}, {0, 1.0f, 0, 1.0f, 1.0f, 1e6f},
                             {2.0f, 0.6f, 0.9f, 0.2f, 0.4f, 123.25f}};
  // 1 and 5 leave pixels over or fit in no full group, 8 fills eight lanes exactly, and 13 and 37
  // leave five over after groups of eight and one over after groups of four.
  for (int w : {1, 5, 8, 13, 37})
    for (const Finish& f : finishes) {
      const int h = 6;
      std::vector<F4> image((size_t)w * h), glow(image.size());
      for (size_t i = 0; i < image.size(); ++i) {
        image[i] = lume::f4(rng.real(-0.2f, 1.3f), rng.real(0, 1), rng.real(0, 1), rng.real(0, 1));
        glow[i] = lume::f4(rng.real(0, 2), rng.real(0, 1), rng.real(0, 1), 1);
        // Periods of 19 and 23 move the special values across lane positions. At width 5 (30
        // pixels) NaN falls on pixels 4 and 23 and infinity on 9; at width 1 only pixel 4 is
        // special.
        if (i % 19 == 4) image[i].g = std::numeric_limits<float>::quiet_NaN();
        if (i % 23 == 9) glow[i].b = std::numeric_limits<float>::infinity();
      }
      lume::GfxArgs a{};
      a.width = w;
      a.height = h;
      a.glow = f.glowGain > 0 ? glow.data() : nullptr;
      a.glowGain = f.glowGain;
      a.scanlines = f.scanlines;
      a.flicker = f.flicker;
      a.vignette = f.vignette;
      a.grain = f.grain;
      a.time = f.time;
      a.scanPeriod = 3.0f;
      std::vector<F4> want = image;
      a.out = want.data();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) k_gfx_px(a, x, y);
      for (bool avx2 : wide) {
        // The finish works in place, so each instruction set needs a fresh copy of the unfinished
        // image.
        std::vector<F4> got = image;
        a.out = got.data();
        k_gfx_rows_on(a, 0, h, avx2);
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_TRUE(sameValue(got[i], want[i]))
              << (avx2 ? "eight" : "four") << " lanes, width " << w << " glow " << f.glowGain << " at " << i;
      }
    }
}
