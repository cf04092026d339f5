/*
 * Checks the dither, palette-mapping and display kernels against values worked out by hand. The
 * pattern and mapping functions are called directly; the kernels that fill whole images are
 * launched by name on the CPU backend with an argument record. Those records hold plain pointers
 * into vectors and frame buffers owned by the test, so the buffers must live and keep their size
 * until the launch is over. Several tests keep one record and change a field or two between
 * launches, so a setting stays in force until the test puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "looks/stipple/stipple_kernels.h"
#include "runtime/backend.h"
#include "stipple_test_util.h"

using lume::F4;
using lume::f4;
using lume::patternThreshold;

using stipple_test::palette;

namespace {

template <class R>
void run(const char* name, const R& rec, int w, int h) {
  // The record goes over as raw bytes, so its type has to be the one the named kernel reads. The
  // launch size is separate from the sizes inside the record, and a test that changes one must
  // change the other.
  lume::cpuBackend()->launch(name, &rec, sizeof rec, w, h);
}


const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Standard Bayer index matrices.
const int kBayer2[2][2] = {{0, 2}, {3, 1}};
const int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
const int kBayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                           {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                           {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                           {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// N is deduced from the matrix. Each index becomes the middle of one of N x N equal steps, centred
// on zero: index 0 of the 2 x 2 matrix gives 0.5 / 4 - 0.5 = -0.375, index 3 gives 3.5 / 4 - 0.5 =
// 0.375. Three periods each way show that the pattern repeats.
template <int N>
void expectBayer(int method, const int (&m)[N][N]) {
  for (int y = 0; y < 3 * N; ++y)
    for (int x = 0; x < 3 * N; ++x)
      ASSERT_FLOAT_EQ(patternThreshold(method, x, y), ((float)m[y % N][x % N] + 0.5f) / (N * N) - 0.5f)
          << "method " << method << " at " << x << "," << y;
}

}  // namespace

TEST(StipplePattern, BayerMatricesAreTheStandardOnes) {
  expectBayer(1, kBayer2);
  expectBayer(2, kBayer4);
  expectBayer(3, kBayer8);
}

TEST(StipplePattern, WorkedOffsets) {
  EXPECT_FLOAT_EQ(patternThreshold(1, 0, 0), -0.375f);
  EXPECT_FLOAT_EQ(patternThreshold(1, 1, 0), 0.125f);
  EXPECT_FLOAT_EQ(patternThreshold(1, 0, 1), 0.375f);
  EXPECT_FLOAT_EQ(patternThreshold(1, 1, 1), -0.125f);
  EXPECT_FLOAT_EQ(patternThreshold(5, 0, 0), 0.5f / 16 - 0.5f);
  EXPECT_FLOAT_EQ(patternThreshold(5, 1, 0), 5.5f / 16 - 0.5f);  // i = 4 x 1 + 1
  EXPECT_FLOAT_EQ(patternThreshold(5, 0, 1), 7.5f / 16 - 0.5f);  // i = 4 x 1 + (-1 AND 3)
  for (int y = 0; y < 8; ++y) {
    // Method 4 depends on the row alone: -0.375, -0.125, 0.125, 0.375, then again from row 4.
    EXPECT_FLOAT_EQ(patternThreshold(4, 0, y), ((float)(y % 4) + 0.5f) / 4 - 0.5f);
    for (int x = 1; x < 8; ++x) EXPECT_EQ(patternThreshold(4, x, y), patternThreshold(4, 0, y));
  }
  // Method numbers on either side of 1 to 7 give no offset, so they act like plain palette
  // mapping.
  EXPECT_EQ(patternThreshold(0, 3, 5), 0.0f);
  EXPECT_EQ(patternThreshold(8, 3, 5), 0.0f);
  EXPECT_EQ(patternThreshold(-1, 3, 5), 0.0f);
}

TEST(StipplePattern, NoiseStaysInRangeAndVaries) {
  for (int method : {6, 7}) {
    float lo = 1, hi = -1, sum = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const float t = patternThreshold(method, x, y);
        ASSERT_GE(t, -0.5f);
        ASSERT_LT(t, 0.5f);
        lo = std::fmin(lo, t), hi = std::fmax(hi, t), sum += t;
      }
    // The noise has to reach within 0.05 of both ends. For evenly spread values the mean of 4096
    // samples strays by about 0.289 / 64 = 0.0045, so the 0.03 below leaves ample room.
    EXPECT_LT(lo, -0.45f) << method;
    EXPECT_GT(hi, 0.45f) << method;
    EXPECT_NEAR(sum / 4096, 0.0f, 0.03f) << method;
  }
  // Interleaved gradient noise at (1, 0): frac(52.982918 x 0.06711056) - 0.5.
  const float v = 52.982918f * 0.06711056f;
  // v is about 3.5557, so its fraction less 0.5 gives 0.0557; at y = 0 the row adds nothing.
  EXPECT_FLOAT_EQ(patternThreshold(6, 1, 0), v - std::floor(v) - 0.5f);
}

TEST(StippleMapToPalette, LuminanceRamp) {
  const lume::StipplePalette p = palette(1, {f4(0, 0, 0, 1), f4(0.3f, 0.3f, 0.3f, 1), f4(0.6f, 0.6f, 0.6f, 1),
                                             f4(1, 1, 1, 1)});
  const F4 q = lume::mapToPalette(p, 0.5f, 0.5f, 0.5f, 0);  // floor(0.5 x 3 + 0.5) = 2
  EXPECT_FLOAT_EQ(q.r, 0.6f);
  EXPECT_FLOAT_EQ(q.a, 1.0f);
  EXPECT_FLOAT_EQ(lume::mapToPalette(p, 0.5f, 0.5f, 0.5f, -0.5f).r, 0.3f);
  EXPECT_FLOAT_EQ(lume::mapToPalette(p, 2, 2, 2, 0).r, 1.0f);     // clamped to the last entry
  EXPECT_FLOAT_EQ(lume::mapToPalette(p, -2, -2, -2, 0).r, 0.0f);  // and to the first
}

TEST(StippleMapToPalette, PerChannelLevels) {
  const lume::StipplePalette p = palette(2, {f4(0, 0, 0, 1), f4(1, 1, 1, 1)}, 2);
  const F4 q = lume::mapToPalette(p, 0.7f, 0.2f, 0.55f, 0);
  EXPECT_EQ(q.r, 1.0f);
  EXPECT_EQ(q.g, 0.0f);
  EXPECT_EQ(q.b, 1.0f);
  const lume::StipplePalette p5 = palette(2, {f4(0, 0, 0, 1), f4(1, 1, 1, 1)}, 5);
  EXPECT_FLOAT_EQ(lume::mapToPalette(p5, 0.3f, 0, 0, 0).r, 0.25f);  // floor(1.2 + 0.5) / 4
  EXPECT_FLOAT_EQ(lume::mapToPalette(p5, 0.3f, 0, 0, 0.4f).r, 0.5f);
  EXPECT_EQ(lume::mapToPalette(p5, 1.4f, -1, 0, 0).r, 1.0f);
  EXPECT_EQ(lume::mapToPalette(p5, 1.4f, -1, 0, 0).g, 0.0f);
}

TEST(StippleMapToPalette, NearestColourWeightsAndTies) {
  // Green differences weigh 4, blue 3, red 2: among entries at the same plain
  // distance, the one that differs in the lighter-weighted channel wins.
  const lume::StipplePalette p = palette(0, {f4(0.3f, 0, 0, 1), f4(0, 0.3f, 0, 1), f4(0, 0, 0.3f, 1)});
  // From black the entries lie at 2 x 0.09 = 0.18, 4 x 0.09 = 0.36 and 3 x 0.09 = 0.27, so red is
  // nearest.
  EXPECT_EQ(lume::mapToPalette(p, 0, 0, 0, 0).r, 0.3f);
  EXPECT_EQ(lume::mapToPalette(p, 0.3f, 0.3f, 0, 0).g, 0.3f);
  EXPECT_EQ(lume::mapToPalette(p, 0, 0.3f, 0.3f, 0).g, 0.3f);
  EXPECT_EQ(lume::mapToPalette(p, 0.3f, 0, 0.3f, 0).b, 0.3f);
  // A tie keeps the earlier entry.
  const lume::StipplePalette t = palette(0, {f4(0, 0, 0, 1), f4(1, 1, 1, 1)});
  EXPECT_EQ(lume::mapToPalette(t, 0.5f, 0.5f, 0.5f, 0).r, 0.0f);
  // The offset is scaled by spread = 1 / sqrt(2).
  EXPECT_EQ(lume::mapToPalette(t, 0.4f, 0.4f, 0.4f, 0.2f).r, 1.0f);   // 0.4 + 0.141 > 0.5
  EXPECT_EQ(lume::mapToPalette(t, 0.4f, 0.4f, 0.4f, 0.12f).r, 0.0f);  // 0.4 + 0.085 < 0.5
}

TEST(StippleMapToPalette, NonFiniteInputStaysInsideThePalette) {
  const std::vector<F4> colours = {f4(0.1f, 0.2f, 0.3f, 1), f4(0.4f, 0.5f, 0.6f, 1), f4(0.7f, 0.8f, 0.9f, 1)};
  for (int mode : {0, 1, 2}) {
    lume::StipplePalette p = palette(mode, colours, 4);
    // 3e38 is finite, but its square overflows, so a squared distance to it becomes infinite as
    // well. Green stays ordinary, which mixes good and bad channels.
    for (float v : {kNaN, kInf, -kInf, 3e38f, -3e38f})
      for (float d : {0.0f, kNaN, 0.4f}) {
        const F4 q = lume::mapToPalette(p, v, 0.5f, v, d);
        ASSERT_TRUE(std::isfinite(q.r) && std::isfinite(q.g) && std::isfinite(q.b)) << mode << " " << v;
        ASSERT_GE(q.r, 0.0f);
        ASSERT_LE(q.r, 1.0f);
      }
  }
  // A count outside 1..16 reads only the table.
  lume::StipplePalette big = palette(1, colours);
  // Held to 16 entries, the ramp puts white at index 15, past the three colours that were given.
  big.count = 1000;
  const F4 q = lume::mapToPalette(big, 1, 1, 1, 0);
  EXPECT_EQ(q.r, 0.0f);  // entry 15, zero-filled
  big.count = -3;
  EXPECT_FLOAT_EQ(lume::mapToPalette(big, 1, 1, 1, 0).r, 0.1f);
}

TEST(StippleCells, AveragesFourPixelsThenGainAndContrast) {
  // 4 x 2 frame; cells of 2 x 2 pixels read (0,0), (1,0), (0,1), (1,1) for cell 0.
  const float vals[2][4] = {{0.2f, 0.4f, 0.9f, 0.9f}, {0.6f, 0.8f, 0.1f, 0.1f}};
  lume::DBufPtr frame = stipple_test::packedFrame(4, 2, [&](int x, int y) { return f4(vals[y][x], 0.45f, 0, 1); });
  std::vector<F4> out(2);
  lume::CellsArgs a{2, 1, frame->as<uint32_t>(), 4, 2, 2.0f, 2.0f, 1.0f, 1.0f, out.data()};
  run("k_cells", a, 2, 1);
  // The frame stores 10 bits a channel, so the expected mean is built from the stored values: 0.2
  // becomes 205 / 1023 = 0.20039.
  const auto packed = [](float v) { return std::trunc(v * 1023 + 0.5f) / 1023; };
  EXPECT_NEAR(out[0].r, (packed(0.2f) + packed(0.4f) + packed(0.6f) + packed(0.8f)) / 4, 1e-6);
  EXPECT_NEAR(out[1].r, (packed(0.9f) * 2 + packed(0.1f) * 2) / 4, 1e-6);
  EXPECT_FLOAT_EQ(out[0].a, 1.0f);

  // Contrast 0.5 keeps mid-grey (0.45) where it is; gain 2 doubles before contrast.
  a.contrast = 0.5f;
  run("k_cells", a, 2, 1);
  EXPECT_NEAR(out[0].g, 0.45f, 1e-3);
  a.contrast = 1;
  a.gain = 2;
  run("k_cells", a, 2, 1);
  EXPECT_NEAR(out[0].g, 0.9f, 1e-3);
  a.gain = 4;
  run("k_cells", a, 2, 1);
  EXPECT_EQ(out[1].r, 1.0f);  // 4 x 0.5 clamps at 1
  a.gain = 1;
  a.contrast = 2.5f;
  run("k_cells", a, 2, 1);
  EXPECT_EQ(out[1].b, 0.0f);  // 2.5 x (0 - 0.45) + 0.45 clamps at 0
}

TEST(StippleCells, CellsOfOnePixelAndNonFiniteSettings) {
  lume::DBufPtr frame = stipple_test::testPicture(5, 3);
  std::vector<F4> out(15);
  lume::CellsArgs a{5, 3, frame->as<uint32_t>(), 5, 3, 1.0f, 1.0f, 1.0f, 1.0f, out.data()};
  run("k_cells", a, 5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const F4 p = lume::unpackPixel(frame->as<uint32_t>()[y * 5 + x]);
      EXPECT_FLOAT_EQ(out[y * 5 + x].r, p.r);
      EXPECT_FLOAT_EQ(out[y * 5 + x].b, p.b);
    }
  // NaN gain or cell sizes read inside the frame and give no NaN colour.
  a.gain = kNaN;
  a.cellW = kNaN;
  a.cellH = kInf;
  run("k_cells", a, 5, 3);
  for (const F4& c : out) EXPECT_TRUE(std::isfinite(c.r) && c.r >= 0 && c.r <= 1);
}

// All cells are equal, so a difference within the output can come from the pattern alone, and a
// seed of 13 must show up as the same picture moved 13 columns to the left.
TEST(StippleQuant, PlainMappingAndSeedShift) {
  const int w = 40, h = 4;
  std::vector<F4> cells(w * h, f4(0.47f, 0.47f, 0.47f, 1)), out(w * h), shifted(w * h);
  lume::QuantArgs a{};
  a.width = w;
  a.height = h;
  a.cells = cells.data();
  a.out = out.data();
  a.palette = palette(1, {f4(0, 0, 0, 1), f4(1, 1, 1, 1)});
  a.method = 0;
  a.strength = 1;
  run("k_quant", a, w, h);
  for (const F4& c : out) EXPECT_EQ(c.r, 0.0f);  // method 0: straight to the palette
  for (int method : {2, 6, 7}) {
    a.method = method;
    a.seed = 0;
    a.out = out.data();
    run("k_quant", a, w, h);
    a.seed = 13;
    a.out = shifted.data();
    run("k_quant", a, w, h);
    // Only the first 27 columns have a partner 13 to the right. 13 is not a multiple of 4, so the
    // 4 x 4 matrix of method 2 lands on other columns too.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x + 13 < w; ++x) ASSERT_EQ(shifted[y * w + x].r, out[y * w + x + 13].r) << method;
  }
}

TEST(StippleEdge, LinesWhereTheLumaSteps) {
  const int w = 4, h = 3;
  std::vector<F4> cells(w * h, f4(0.5f, 0.5f, 0.5f, 1)), quant(w * h, f4(0.2f, 0.3f, 0.4f, 1)), out(w * h);
  lume::EdgeArgs a{w, h, cells.data(), quant.data(), out.data(), 0.25f, 1, 0, 0, 1, 0};
  run("k_edge", a, w, h);
  for (const F4& c : out) EXPECT_EQ(c.g, 0.3f);  // uniform: quant everywhere
  // A step of 0.4 between columns 1 and 2 marks column 1 only.
  for (int y = 0; y < h; ++y) cells[y * w + 2] = cells[y * w + 3] = f4(0.9f, 0.9f, 0.9f, 1);
  // Each cell is compared with its right and lower neighbours: column 1 sees 0.9 - 0.5 = 0.4,
  // above 0.25, while column 2 sees its equal on the right and does not look back to the left. The
  // last column has no right neighbour and draws no line.
  run("k_edge", a, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x].r, x == 1 ? 1.0f : 0.2f) << x << "," << y;
  // Threshold 1: a single full step of 1 does not exceed it, two steps summing to 2 do.
  std::fill(cells.begin(), cells.end(), f4(0, 0, 0, 1));
  cells[1] = f4(1, 1, 1, 1);  // right of (0,0)
  cells[w + 1] = f4(1, 1, 1, 1);
  cells[w] = f4(1, 1, 1, 1);  // below (0,0)
  a.threshold = 1;
  run("k_edge", a, w, h);
  EXPECT_EQ(out[0].r, 1.0f);
  EXPECT_EQ(out[1].r, 0.2f);  // right neighbour 0 -> step 1, below 1 -> 0: sum 1
}

TEST(StippleSmall, SameSizeCopiesAndHalfSizeBlends) {
  lume::DBufPtr frame = stipple_test::testPicture(6, 4);
  std::vector<F4> out(24);
  lume::SmallArgs a{6, 4, frame->as<uint32_t>(), 6, 4, out.data()};
  run("k_small", a, 6, 4);
  for (int i = 0; i < 24; ++i) {
    const F4 p = lume::unpackPixel(frame->as<uint32_t>()[i]);
    EXPECT_EQ(out[i].r, p.r);
    EXPECT_EQ(out[i].g, p.g);
    EXPECT_EQ(out[i].b, p.b);
  }
  a.width = 3;
  a.height = 2;
  run("k_small", a, 3, 2);  // samples at (2x + 0.5, 2y + 0.5): the mean of a 2 x 2 block
  const F4 p00 = lume::unpackPixel(frame->as<uint32_t>()[0]), p11 = lume::unpackPixel(frame->as<uint32_t>()[7]);
  const F4 p10 = lume::unpackPixel(frame->as<uint32_t>()[1]), p01 = lume::unpackPixel(frame->as<uint32_t>()[6]);
  EXPECT_NEAR(out[0].r, (p00.r + p10.r + p01.r + p11.r) / 4, 1e-6);
  EXPECT_NEAR(out[0].b, (p00.b + p10.b + p01.b + p11.b) / 4, 1e-6);
}

namespace {

// A display record over one or two tiles of distinct flat-per-cell images.
struct DisplayFixture {
  // Order of declaration matters: w and h come before out because the constructor sizes out from
  // them.
  int w, h;
  // The record points into these vectors, so they are filled before their addresses are taken, and
  // a copied fixture would still read from and draw into the original.
  std::vector<F4> tile0, tile1, out;
  lume::DisplayArgs a{};

  DisplayFixture(int width, int height, float cell, int cols = 1) : w(width), h(height), out((size_t)w * h) {
    a.width = w;
    a.height = h;
    a.cols = cols;
    a.rows = 1;
    const int gw = (int)std::ceil(w / cell), gh = (int)std::ceil(h / cell);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        // Red alternates between 0.2 and 0.8 like a chessboard and blue climbs 0.01 per column, so
        // reading the wrong column shows up even two cells away.
        tile0.push_back(f4(0.2f + 0.6f * (float)((x + y) & 1), 0.5f, 0.25f + 0.01f * (float)x, 1));
        tile1.push_back(f4(0.9f, 0.1f, 0.7f, 1));
      }
    for (int t = 0; t < 2; ++t) {
      a.image[t] = t == 0 ? tile0.data() : tile1.data();
      a.gridW[t] = gw;
      a.gridH[t] = gh;
      a.cellW[t] = a.cellH[t] = cell;
    }
    a.scale = (float)h / 1080.0f;
    a.out = out.data();
  }
  void render() { run("k_display", a, w, h); }
  F4 at(int x, int y) const { return out[(size_t)y * w + x]; }
  // Looks up tile 0 only, before any effect. The cell sizes are cut to whole numbers and divided
  // by, so call it only while they are finite and at least 1.
  F4 cellOf(int x, int y) const { return tile0[(size_t)(y / (int)a.cellH[0]) * a.gridW[0] + x / (int)a.cellW[0]]; }
};

}  // namespace

TEST(StippleDisplay, NoneShowsTheCellsExactly) {
  DisplayFixture f(24, 16, 4);
  f.render();
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      const F4 c = f.at(x, y), e = f.cellOf(x, y);
      ASSERT_EQ(c.r, e.r);
      ASSERT_EQ(c.b, e.b);
      ASSERT_EQ(c.a, 1.0f);
    }
}

TEST(StippleDisplay, TubeBulgeInEveryMode) {
  for (int mode : {0, 1, 2, 3}) {
    DisplayFixture f(40, 20, 4);
    f.a.mode = mode;
    f.a.curve = 0.5f;
    f.a.amount = 0;
    f.a.paper = 0;
    f.render();
    const F4 corner = f.at(0, 0);
    EXPECT_EQ(corner.r, 0.0f) << mode;
    EXPECT_EQ(corner.a, 1.0f);
    if (mode == 0) {
      EXPECT_EQ(f.at(20, 10).r, f.cellOf(20, 10).r);  // the centre does not move
      DisplayFixture flat(40, 20, 4);
      flat.render();
      EXPECT_NE(f.at(12, 10).b, flat.at(12, 10).b);  // off-centre pixels do
    }
  }
}

TEST(StippleDisplay, LcdGridAndShadow) {
  DisplayFixture f(24, 16, 4);
  f.a.mode = 1;
  f.a.amount = 1;
  f.render();
  // (5, 5) lies inside cell (1, 1) at fu = fv = 0.25: no grid line; its shadow
  // comes from cell (0, 0), a little darker.
  {
    // The shadow is read two pixels left and two up. The two cells differ by just 0.01 in blue,
    // yet that is enough for a shadow, as the check on d confirms.
    const F4 c = f.cellOf(5, 5), s = f.cellOf(3, 3);
    const float d = lume::stippleLuma(c.r, c.g, c.b) - lume::stippleLuma(s.r, s.g, s.b);
    EXPECT_GT(d, 0.0f);
    EXPECT_FLOAT_EQ(f.at(5, 5).r, c.r * (1 - 0.25f * d));
  }
  // (4, 5): fu = 0 is on the grid line; shadow from (2, 3), cell (0, 0), same colour.
  EXPECT_FLOAT_EQ(f.at(4, 5).r, f.cellOf(4, 5).r * 0.3f);
  // (5, 1): cell (1, 0) is light (0.8), its shadow cell (0, 0) is dark (0.2).
  const F4 c = f.cellOf(5, 1), s = f.cellOf(1, 0);
  // Two up from row 1 lies above the frame, so the top row is read instead. The red step of 0.6
  // makes d about 0.128, and red falls from 0.8 to about 0.774.
  const float d = lume::stippleLuma(c.r, c.g, c.b) - lume::stippleLuma(s.r, s.g, s.b);
  EXPECT_GT(d, 0.0f);
  EXPECT_FLOAT_EQ(f.at(5, 1).r, c.r * (1 - 0.25f * d));

  // Cells narrower than 3 pixels: no grid lines.
  DisplayFixture n(24, 16, 2);
  n.a.mode = 1;
  n.a.amount = 1;
  n.render();
  EXPECT_FLOAT_EQ(n.at(3, 3).r, n.cellOf(3, 3).r);  // fu = 0.5, shadow from the same cell
  // The shadow cell (0, 1) has red 0.8 against 0.2 here; a lighter source must not brighten the
  // pixel.
  EXPECT_FLOAT_EQ(n.at(2, 3).r, n.cellOf(2, 3).r);  // fu = 0 yet no line; the shadow cell is lighter
}

TEST(StippleDisplay, CrtScanlinesAndPhosphorMask) {
  DisplayFixture f(24, 16, 4);
  f.a.mode = 2;
  f.render();  // amount 0, mask 0: unchanged
  EXPECT_FLOAT_EQ(f.at(7, 6).r, f.cellOf(7, 6).r);
  f.a.mask = 1;
  f.render();
  // Six columns cover two groups of three. The column's own channel is multiplied by 1.36 and the
  // other two by 0.4 of that, 0.544. At x = 0 red becomes 0.8 x 1.36 = 1.088, so the check relies
  // on the kernel not clamping at 1.
  for (int x = 0; x < 6; ++x) {
    const F4 c = f.at(x, 6), e = f.cellOf(x, 6);
    const float g[3] = {x % 3 == 0 ? 1.36f : 0.544f, x % 3 == 1 ? 1.36f : 0.544f, x % 3 == 2 ? 1.36f : 0.544f};
    EXPECT_NEAR(c.r, e.r * g[0], 1e-5) << x;
    EXPECT_NEAR(c.g, e.g * g[1], 1e-5) << x;
    EXPECT_NEAR(c.b, e.b * g[2], 1e-5) << x;
  }
  // Amount 1 without mask: row at fv = 0 is darkest (scan 0.15, boost 1.35), fv = 0.5 brightest.
  f.a.mask = 0;
  f.a.amount = 1;
  f.render();
  EXPECT_NEAR(f.at(1, 4).g, 0.5f * 1.35f * 0.15f, 1e-5);
  EXPECT_NEAR(f.at(1, 6).g, 0.5f * 1.35f, 1e-5);
}

TEST(StippleDisplay, TwoDrumPrint) {
  DisplayFixture f(24, 16, 4);
  f.a.mode = 3;
  f.render();  // paper 0, no ink offset: the ink tint only
  for (int x = 0; x < f.w; ++x) {
    const F4 c = f.at(x, 9), e = f.cellOf(x, 9);
    EXPECT_FLOAT_EQ(c.r, e.r * 0.97f);
    EXPECT_FLOAT_EQ(c.g, e.g * 0.95f);
    EXPECT_FLOAT_EQ(c.b, e.b * 0.89f);
  }
  // An ink offset of 4 pixels takes red from four pixels right, 2.4 down.
  f.a.misreg = 4;
  f.render();
  // Cell (1, 0) has red 0.8 and the pixel's own cell 0.2, so without the offset the result would
  // be 0.194 instead of 0.776; green stays in place.
  EXPECT_FLOAT_EQ(f.at(1, 1).r, f.cellOf(5, 3).r * 0.97f);
  EXPECT_FLOAT_EQ(f.at(1, 1).g, f.cellOf(1, 1).g * 0.95f);
  // Paper grain darkens by at most 24 percent and varies.
  f.a.misreg = 0;
  f.a.paper = 1;
  f.render();
  float lo = 2, hi = 0;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      // Dividing by the cell colour and the ink tint leaves the paper factor alone; green is 0.5
      // in every cell of tile 0, so the divisor is never zero.
      const float k = f.at(x, y).g / (f.cellOf(x, y).g * 0.95f);
      lo = std::fmin(lo, k), hi = std::fmax(hi, k);
    }
  EXPECT_GE(lo, 0.76f - 1e-5f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_GT(hi - lo, 0.02f);
}

TEST(StippleDisplay, TilesSplitTheFrameAndVignette) {
  // Two columns split 1920 pixels at 960. Cell 239, the last of the left half, has red 0.8, which
  // cannot be confused with tile 1's flat 0.9.
  DisplayFixture f(1920, 4, 4, 2);
  f.render();
  EXPECT_EQ(f.at(959, 1).r, f.cellOf(959, 1).r);
  EXPECT_EQ(f.at(960, 1).r, 0.9f);
  EXPECT_EQ(f.at(1919, 3).g, 0.1f);

  DisplayFixture v(20, 20, 4);
  v.a.vignette = 1;
  v.render();
  EXPECT_FLOAT_EQ(v.at(10, 10).r, v.cellOf(10, 10).r);  // nx = ny = 0
  // At the corner nx = ny = -1, so the squares sum to 2 and the factor is 1 - 1.2 = -0.2. The
  // expected value is negative and relies on the kernel not clamping at 0.
  EXPECT_FLOAT_EQ(v.at(0, 0).r, v.cellOf(0, 0).r * (1 - 0.6f * 2));
}

TEST(StippleDisplay, NonFiniteGeometryReadsInsideTheTiles) {
  DisplayFixture f(16, 8, 4, 2);
  // One bad size per tile: NaN as the width in tile 0, zero as the height in tile 1. The check
  // asks only for opaque alpha at each pixel, not for a particular colour.
  f.a.cellW[0] = kNaN;
  f.a.cellH[1] = 0;
  f.a.cols = 9;  // outside 1..4
  f.a.mode = 1;
  f.render();
  for (const F4& c : f.out) EXPECT_EQ(c.a, 1.0f);
}
