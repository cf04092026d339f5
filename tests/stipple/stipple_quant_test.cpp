#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "looks/stipple/stipple.h"
#include "stipple_test_util.h"

using lume::F4;
using lume::f4;
using lume::StipplePalette;

using stipple_test::palette;

namespace {

F4 grey(float v) { return f4(v, v, v, 1); }

const StipplePalette kBlackWhite = palette(0, {grey(0), grey(1)});
// Per-channel levels so fine that a cell keeps (almost) exactly what it
// receives: the output then shows the diffused error itself.
const StipplePalette kFine = palette(2, {grey(0), grey(1)}, (1 << 20) + 1);

std::vector<float> reds(const std::vector<F4>& v) {
  std::vector<float> r;
  for (const F4& c : v) r.push_back(c.r);
  return r;
}

// Diffuses a grid of zeros with one cell at 1.4 (error 0.4 after clamping to 1).
std::vector<F4> probe(int w, int h, int px, int py, int method) {
  std::vector<F4> cells(w * h, grey(0)), out(w * h);
  cells[py * w + px] = grey(1.4f);
  lume::diffuseCells(cells.data(), out.data(), w, h, kFine, method, 1.0f);
  return out;
}

void expectShares(const std::vector<F4>& out, int w, std::vector<std::array<float, 3>> shares, int px, int py) {
  for (size_t i = 0; i < out.size(); ++i) {
    const int x = (int)i % w, y = (int)i / w;
    float e = x == px && y == py ? 1.0f : 0.0f;
    for (const auto& s : shares)
      if ((int)s[0] == x && (int)s[1] == y) e = 0.4f * s[2];
    EXPECT_NEAR(out[i].r, e, 2e-6) << x << "," << y;
    EXPECT_EQ(out[i].a, 1.0f);
  }
}

bool inPalette(const StipplePalette& p, const F4& c) {
  if (p.mode == 2) return true;
  for (int i = 0; i < p.count; ++i)
    if (c.r == p.colours[i][0] && c.g == p.colours[i][1] && c.b == p.colours[i][2]) return true;
  return false;
}

// Error diffusion as the host road defines it, on a full working copy of the
// cells: the reference for the rows the road keeps (a few rows at a time).
std::vector<F4> diffuseOnACopy(const std::vector<F4>& cells, int w, int h, const StipplePalette& pal, int method,
                               float strength) {
  struct Share {
    int dx, dy;
    float weight;
  };
  const std::vector<Share> shares =
      method == lume::kMethodAtkinson
          ? std::vector<Share>{{1, 0, 0.125f}, {2, 0, 0.125f}, {-1, 1, 0.125f}, {0, 1, 0.125f}, {1, 1, 0.125f},
                               {0, 2, 0.125f}}
          : std::vector<Share>{{1, 0, 7.0f / 16.0f}, {-1, 1, 3.0f / 16.0f}, {0, 1, 5.0f / 16.0f}, {1, 1, 1.0f / 16.0f}};
  const auto finite = [](float e) { return std::isfinite(e) ? e : 0.0f; };
  const auto luma = [](const F4& c) { return lume::stippleLuma(c.r, c.g, c.b); };
  const float carried = strength > 1.0f ? 1.0f : strength, own = strength > 1.0f ? strength - 1.0f : 0.0f;
  std::vector<F4> work = cells, out(cells.size());
  for (int y = 0; y < h; ++y) {
    const int dir = (y & 1) ? -1 : 1;
    for (int i = 0; i < w; ++i) {
      const int x = dir > 0 ? i : w - 1 - i;
      const F4 c = work[(size_t)y * w + x], a = cells[(size_t)y * w + x];
      const F4 q = lume::mapToPalette(pal, c.r, c.g, c.b, 0.0f);
      out[(size_t)y * w + x] = q;
      float er, eg, eb;
      if (pal.mode == 1) {
        er = eg = eb = finite((luma(c) - luma(q)) * carried + (own > 0.0f ? (luma(a) - luma(q)) * own : 0.0f));
      } else {
        er = finite((c.r - q.r) * carried + (own > 0.0f ? (a.r - q.r) * own : 0.0f));
        eg = finite((c.g - q.g) * carried + (own > 0.0f ? (a.g - q.g) * own : 0.0f));
        eb = finite((c.b - q.b) * carried + (own > 0.0f ? (a.b - q.b) * own : 0.0f));
      }
      if (er == 0.0f && eg == 0.0f && eb == 0.0f) continue;
      for (const Share& s : shares) {
        const int tx = x + s.dx * dir, ty = y + s.dy;
        if (tx < 0 || tx >= w || ty >= h) continue;
        F4& t = work[(size_t)ty * w + tx];
        t.r += er * s.weight;
        t.g += eg * s.weight;
        t.b += eb * s.weight;
      }
    }
  }
  return out;
}

}  // namespace

// The road's rows give the bits of diffusion on a full copy of the cells, for
// both methods, every palette mode, strengths from none to heavy, grids from a
// single cell to many rows, and cells that are not numbers or infinite.
TEST(StippleDiffusion, RowsGiveTheBitsOfAFullCopy) {
  const StipplePalette palettes[] = {
      kBlackWhite, kFine,
      palette(0, {f4(0, 0, 0, 1), f4(1, 0.33f, 1, 1), f4(0.33f, 1, 1, 1), f4(1, 1, 1, 1), f4(0.6f, 0.2f, 0.1f, 1)}),
      palette(1, {grey(0.05f), grey(0.3f), grey(0.55f), grey(0.96f)}), palette(2, {grey(0), grey(1)}, 4)};
  const int sizes[][2] = {{1, 1}, {2, 5}, {7, 3}, {31, 17}};
  for (const auto& size : sizes)
    for (const StipplePalette& pal : palettes)
      for (int method : {lume::kMethodFloydSteinberg, lume::kMethodAtkinson})
        for (float strength : {0.0f, 0.55f, 1.0f, 1.5f, 2.0f}) {
          const int w = size[0], h = size[1];
          std::vector<F4> cells((size_t)w * h);
          for (size_t i = 0; i < cells.size(); ++i) {
            const uint32_t v = lume::lowbias32((uint32_t)i * 31u + (uint32_t)method);
            cells[i] = f4((float)(v & 1023u) / 1023.0f, (float)((v >> 10) & 1023u) / 1023.0f,
                          (float)((v >> 20) & 1023u) / 1023.0f, 1.0f);
            if (i % 29 == 13) cells[i].g = std::numeric_limits<float>::quiet_NaN();
            if (i % 37 == 5) cells[i].b = std::numeric_limits<float>::infinity();
          }
          std::vector<F4> got(cells.size());
          lume::diffuseCells(cells.data(), got.data(), w, h, pal, method, strength);
          const std::vector<F4> want = diffuseOnACopy(cells, w, h, pal, method, strength);
          ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(F4)), 0)
              << w << "x" << h << " mode " << pal.mode << " method " << method << " strength " << strength;
        }
}

TEST(StippleDiffusion, FloydSteinbergWorkedRow) {
  std::vector<F4> cells(3, grey(0.4f)), out(3);
  lume::diffuseCells(cells.data(), out.data(), 3, 1, kBlackWhite, lume::kMethodFloydSteinberg, 1.0f);
  // 0.4 -> black (error 0.4); 0.4 + 0.175 = 0.575 -> white; 0.4 - 0.425 x 7/16 -> black.
  EXPECT_EQ(reds(out), (std::vector<float>{0, 1, 0}));
  // Strength 0: plain mapping.
  lume::diffuseCells(cells.data(), out.data(), 3, 1, kBlackWhite, lume::kMethodFloydSteinberg, 0.0f);
  EXPECT_EQ(reds(out), (std::vector<float>{0, 0, 0}));
}

TEST(StippleDiffusion, OddRowsRunRightToLeft) {
  std::vector<F4> cells = {grey(0), grey(1), grey(0), grey(0.4f), grey(0.4f), grey(0.6f)}, out(6);
  lume::diffuseCells(cells.data(), out.data(), 3, 2, kBlackWhite, lume::kMethodFloydSteinberg, 1.0f);
  // Row 1 from the right: 0.6 -> white (error -0.4); 0.4 - 0.175 -> black; 0.4 + 0.098 -> black.
  EXPECT_EQ(reds(out), (std::vector<float>{0, 1, 0, 0, 0, 1}));
}

TEST(StippleDiffusion, FloydSteinbergWeights) {
  expectShares(probe(7, 4, 3, 0, lume::kMethodFloydSteinberg), 7,
               {{4, 0, 7 / 16.f}, {2, 1, 3 / 16.f}, {3, 1, 5 / 16.f}, {4, 1, 1 / 16.f}}, 3, 0);
  // On an odd row the direction of travel is to the left.
  expectShares(probe(7, 4, 3, 1, lume::kMethodFloydSteinberg), 7,
               {{2, 1, 7 / 16.f}, {4, 2, 3 / 16.f}, {3, 2, 5 / 16.f}, {2, 2, 1 / 16.f}}, 3, 1);
  // Targets outside the grid are skipped.
  expectShares(probe(4, 2, 3, 0, lume::kMethodFloydSteinberg), 4, {{2, 1, 3 / 16.f}, {3, 1, 5 / 16.f}}, 3, 0);
}

TEST(StippleDiffusion, AtkinsonWeights) {
  expectShares(probe(7, 4, 2, 0, lume::kMethodAtkinson), 7,
               {{3, 0, 0.125f}, {4, 0, 0.125f}, {1, 1, 0.125f}, {2, 1, 0.125f}, {3, 1, 0.125f}, {2, 2, 0.125f}}, 2,
               0);
  // One row: only x + dir and x + 2 dir receive anything.
  expectShares(probe(6, 1, 1, 0, lume::kMethodAtkinson), 6, {{2, 0, 0.125f}, {3, 0, 0.125f}}, 1, 0);
}

TEST(StippleDiffusion, LuminanceRampCarriesTheLumaError) {
  const StipplePalette ramp = palette(1, {grey(0.2f), grey(1)});
  // luma 0.3 -> 0.2 leaves 0.1; 7/16 of it lifts 0.47 past the half-way point of the ramp.
  std::vector<F4> cells = {grey(0.3f), grey(0.47f)}, out(2);
  lume::diffuseCells(cells.data(), out.data(), 2, 1, ramp, lume::kMethodFloydSteinberg, 1.0f);
  EXPECT_FLOAT_EQ(out[1].r, 1.0f);
  cells[1] = grey(0.45f);  // 0.45 + 0.04375 stays below
  lume::diffuseCells(cells.data(), out.data(), 2, 1, ramp, lume::kMethodFloydSteinberg, 1.0f);
  EXPECT_FLOAT_EQ(out[1].r, 0.2f);
  // The same value goes to every channel: a red error lifts green too.
  std::vector<F4> tint = {f4(0.3f / 0.2126f, 0, 0, 1), f4(0, 0.47f / 0.7152f, 0, 1)};
  lume::diffuseCells(tint.data(), out.data(), 2, 1, ramp, lume::kMethodFloydSteinberg, 1.0f);
  EXPECT_FLOAT_EQ(out[1].g, 1.0f);
}

// A flat 0.9 grey diffused at strength 1.5 ("Heavy") or 3 grows without bound;
// the output must stay inside the palette and finite all the same.
TEST(StippleDiffusion, RunawayErrorStaysFiniteAndInsideThePalette) {
  const int w = 480, h = 300;
  std::vector<F4> cells(w * h, grey(0.9f)), out(w * h);
  stipple_test::CpuRender r(64, 36, stipple_test::flatFrame(64, 36, 0.9f));
  lume::Params p = stipple_test::defaults();
  for (int index = 0; index <= 12; ++index) {
    const StipplePalette pal = lume::buildStipplePalette(r.ctx, r.ctx.frame(10), p, index);
    for (int method : {lume::kMethodFloydSteinberg, lume::kMethodAtkinson})
      for (float s : {1.5f, 3.0f}) {
        lume::diffuseCells(cells.data(), out.data(), w, h, pal, method, s);
        for (const F4& c : out) {
          ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b))
              << "palette " << index << " method " << method << " strength " << s;
          ASSERT_TRUE(c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1);
          ASSERT_TRUE(inPalette(pal, c)) << "palette " << index;
          ASSERT_EQ(c.a, 1.0f);
        }
      }
  }
  // Non-finite cells (a NaN pixel) neither crash nor spread.
  cells[5] = f4(NAN, NAN, NAN, 1);
  cells[7] = f4(INFINITY, -INFINITY, 0, 1);
  for (int index : {0, 2, 11}) {
    const StipplePalette pal = lume::buildStipplePalette(r.ctx, r.ctx.frame(10), p, index);
    lume::diffuseCells(cells.data(), out.data(), w, h, pal, lume::kMethodFloydSteinberg, 1.0f);
    for (const F4& c : out) ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && inPalette(pal, c));
  }
}

// Error diffusion at every strength keeps the tone: flat greys over the whole
// grid and in its last rows, and a smooth top-to-bottom ramp band by band.
TEST(StippleDiffusion, EveryStrengthKeepsTheMeanToneOfFlatAndSmoothInput) {
  const int w = 480, h = 270;
  const StipplePalette lumaBW = palette(1, {grey(0), grey(1)});
  auto meanRows = [&](const std::vector<F4>& v, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) sum += v[(size_t)y * w + x].r;
    return sum / ((double)(y1 - y0) * w);
  };
  std::vector<F4> out(w * h);
  for (const StipplePalette* pal : {&kBlackWhite, &lumaBW})
    for (int method : {lume::kMethodFloydSteinberg, lume::kMethodAtkinson}) {
      for (float v : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        std::vector<F4> cells(w * h, grey(v));
        lume::diffuseCells(cells.data(), out.data(), w, h, *pal, method, 1.0f);
        // Atkinson drops a quarter of the error by design: no strength may lose more than strength 1 does.
        const double slack = method == lume::kMethodAtkinson ? std::fabs(meanRows(out, 0, h) - v) : 0.0;
        for (float s : {1.0f, 1.5f, 2.0f, 3.0f}) {
          lume::diffuseCells(cells.data(), out.data(), w, h, *pal, method, s);
          SCOPED_TRACE(::testing::Message() << "mode " << pal->mode << " method " << method << " grey " << v
                                            << " strength " << s);
          EXPECT_NEAR(meanRows(out, 0, h), v, slack + 0.01);
          EXPECT_NEAR(meanRows(out, h - 30, h), v, slack + 0.02);  // the last rows too
        }
      }
      std::vector<F4> ramp(w * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[(size_t)y * w + x] = grey(0.2f + 0.6f * (float)y / (float)(h - 1));
      if (method == lume::kMethodAtkinson) continue;
      for (float s : {1.5f, 2.0f, 3.0f}) {
        lume::diffuseCells(ramp.data(), out.data(), w, h, *pal, method, s);
        for (int y0 = 0; y0 < h; y0 += 30) {
          double want = 0;
          for (int y = y0; y < y0 + 30; ++y) want += 0.2 + 0.6 * (double)y / (double)(h - 1);
          EXPECT_NEAR(meanRows(out, y0, y0 + 30), want / 30.0, 0.02)
              << "mode " << pal->mode << " strength " << s << " rows from " << y0;
        }
      }
    }
}

// The same case through the whole render: flat 0.9 grey, "Heavy", Floyd-Steinberg,
// one cell per pixel, 540 rows of cells.
TEST(StippleDiffusion, HeavyFloydSteinbergRenderIsFinite) {
  const int w = 960, h = 540;
  for (int index : {(int)lume::kPalPocketLcd, (int)lume::kPalCga4, (int)lume::kPalRgbLevels}) {
    stipple_test::CpuRender r(w, h, stipple_test::flatFrame(w, h, 0.9f));
    lume::Params p = stipple_test::defaults();
    p.values[lume::kStIntensity] = 2;
    p.values[lume::kStMethod] = lume::kMethodFloydSteinberg;
    p.values[lume::kStPixelSize] = 1;
    p.values[lume::kStDitherStrength] = 2;
    p.values[lume::kStPalette] = index;
    lume::stippleRender(r.ctx, p);
    for (int i = 0; i < w * h; ++i) {
      const F4 c = r.out()[i];
      ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << "palette " << index;
    }
  }
}

TEST(StippleTwoColour, OneColourBlockAndClippedBlocks) {
  // 30 x 17 cells in blocks of 8: each block either all dark or all light.
  const int w = 30, h = 17;
  const StipplePalette pal = palette(1, {grey(0.1f), grey(0.5f), grey(0.9f)});
  std::vector<F4> cells(w * h), out(w * h);
  const auto blockColour = [](int x, int y) { return ((x / 8) + 2 * (y / 8)) % 3; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) cells[y * w + x] = grey(0.1f + 0.4f * (float)blockColour(x, y) + 0.03f);
  lume::twoColourCells(cells.data(), out.data(), w, h, pal, lume::kMethodBayer4, 1.0f, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_FLOAT_EQ(out[y * w + x].r, 0.1f + 0.4f * (float)blockColour(x, y)) << x << "," << y;
  // Blocks below 2 cells are taken as 2.
  lume::twoColourCells(cells.data(), out.data(), w, h, pal, lume::kMethodBayer4, 1.0f, 0);
  EXPECT_FLOAT_EQ(out[29].r, 0.1f + 0.4f * (float)blockColour(29, 0));
}

TEST(StippleTwoColour, TheTwoMostFrequentColoursInOrderOfAppearance) {
  // Palette black, red, green, white; one 2 x 2 block: red, green / black, black.
  const StipplePalette pal = palette(0, {grey(0), f4(1, 0, 0, 1), f4(0, 1, 0, 1), grey(1)});
  std::vector<F4> cells = {f4(0.9f, 0, 0, 1), f4(0, 0.9f, 0, 1), grey(0.05f), grey(0.05f)}, out(4);
  lume::twoColourCells(cells.data(), out.data(), 2, 2, pal, lume::kMethodNone, 1.0f, 2);
  // Black (2) first, then red, found before green: green shows as red.
  EXPECT_EQ(out[0].r, 1.0f);
  EXPECT_EQ(out[1].r, 1.0f);
  EXPECT_EQ(out[1].g, 0.0f);
  EXPECT_EQ(out[2].r, 0.0f);
  EXPECT_EQ(out[3].r, 0.0f);
  for (const F4& c : out) EXPECT_EQ(c.a, 1.0f);
}

TEST(StippleTwoColour, PatternPicksBetweenTheTwo) {
  // One 4 x 4 block: one black cell, one white cell, the rest 0.45 grey (nearest: black).
  const StipplePalette pal = palette(1, {grey(0), grey(1)});
  std::vector<F4> cells(16, grey(0.45f)), out(16);
  cells[0] = grey(0);
  cells[15] = grey(1);
  lume::twoColourCells(cells.data(), out.data(), 4, 4, pal, lume::kMethodNone, 1.0f, 4);
  for (int i = 1; i < 15; ++i) EXPECT_EQ(out[i].r, 0.0f);  // no pattern: 0.45 < 0.5
  EXPECT_EQ(out[15].r, 1.0f);
  // Error diffusion methods use the 4 x 4 Bayer matrix here: light where 0.45 + t > 0.5.
  const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int method : {lume::kMethodFloydSteinberg, lume::kMethodAtkinson, lume::kMethodBayer4}) {
    lume::twoColourCells(cells.data(), out.data(), 4, 4, pal, method, 1.0f, 4);
    for (int i = 1; i < 15; ++i) EXPECT_EQ(out[i].r, bayer4[i / 4][i % 4] >= 9 ? 1.0f : 0.0f) << i;
  }
  // A block with one colour only: every cell takes it.
  std::vector<F4> flat(16, grey(0.8f));
  lume::twoColourCells(flat.data(), out.data(), 4, 4, pal, lume::kMethodBayer4, 2.0f, 4);
  for (const F4& c : out) EXPECT_EQ(c.r, 1.0f);
}
