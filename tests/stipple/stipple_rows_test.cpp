// The CPU rows of k_cells, k_quant and k_display (eight or four cells or
// pixels at a time, the rest of a row by the rule) give every cell and pixel
// the bits of the per-pixel rule that the GPU runs, with each instruction set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "looks/stipple/stipple_kernels.h"
#include "stipple_test_util.h"
#include "common/lane_sets.h"

namespace {

using lume::F4;
using lume::f4;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool sameBits(const std::vector<F4>& a, const std::vector<F4>& b, size_t& at) {
  for (at = 0; at < a.size(); ++at)
    if (std::memcmp(&a[at], &b[at], sizeof(F4)) != 0) return false;
  return true;
}

// Packed pixels of every code, a few channels at the extremes.
std::vector<uint32_t> noiseFrame(int w, int h, uint32_t salt) {
  std::vector<uint32_t> px((size_t)w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = lume::lowbias32((uint32_t)i * 2654435761u + salt);
  return px;
}

// Cells with colours around and beyond [0, 1], and a few that are not numbers.
std::vector<F4> noiseCells(int w, int h, uint32_t salt) {
  std::vector<F4> c((size_t)w * h);
  for (size_t i = 0; i < c.size(); ++i) {
    const uint32_t v = lume::lowbias32((uint32_t)i * 977u + salt);
    c[i] = f4((float)(v & 255u) / 230.0f - 0.05f, (float)((v >> 8) & 255u) / 255.0f,
              (float)((v >> 16) & 255u) / 240.0f, 1.0f);
    if (i % 41 == 7) c[i].g = kNaN;
    if (i % 53 == 11) c[i].r = kInf;
  }
  return c;
}

}  // namespace

// Cells from a fraction of a pixel to wider than the frame, on grids around
// the lane counts and the column stretch.
TEST(StippleRows, CellsMatchTheRule) {
  const int fw = 61, fh = 23;
  const std::vector<uint32_t> frame = noiseFrame(fw, fh, 5);
  struct Grid {
    int w, h;
    float cellW, cellH, gain, contrast;
  };
  const Grid grids[] = {{61, 23, 1.0f, 1.0f, 1.0f, 1.0f}, {31, 12, 2.0f, 2.0f, 1.41f, 1.3f},
                        {13, 5, 4.7f, 4.7f, 0.5f, 2.5f},  {300, 9, 0.2f, 2.6f, 2.0f, 0.5f},
                        {7, 3, 80.0f, 9.0f, kInf, 1.0f},  {9, 2, 3.0f, 1.5f, 1.0f, kNaN}};
  for (const Grid& g : grids)
    for (bool avx2 : lane_sets::all()) {
      lume::CellsArgs a{g.w, g.h, frame.data(), fw, fh, g.cellW, g.cellH, g.gain, g.contrast, nullptr};
      std::vector<F4> want((size_t)g.w * g.h), got(want.size());
      a.out = want.data();
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) k_cells_px(a, x, y);
      a.out = got.data();
      k_cells_rows_on(a, 0, g.h, avx2);
      size_t at;
      ASSERT_TRUE(sameBits(got, want, at)) << (avx2 ? "eight" : "four") << " lanes, " << g.w << "x" << g.h
                                           << " cell " << g.cellW << " at " << at;
    }
}

// Every pattern over every palette mode, with seeds, strengths from none to
// beyond the control's range and not a number, on grids around the lane counts.
TEST(StippleRows, QuantMatchesTheRule) {
  using stipple_test::palette;
  const lume::StipplePalette palettes[] = {
      palette(0, {f4(0, 0, 0, 1), f4(1, 1, 1, 1), f4(1, 0.33f, 1, 1), f4(0.33f, 1, 1, 1)}),
      palette(0, {f4(0, 0, 0, 1), f4(0, 0, 0.67f, 1), f4(0, 0.67f, 0, 1), f4(0.67f, 0.67f, 0.67f, 1),
                  f4(0.33f, 0.33f, 1, 1), f4(1, 0.33f, 0.33f, 1), f4(1, 1, 0.33f, 1), f4(1, 1, 1, 1)}),
      palette(1, {f4(0.06f, 0.22f, 0.06f, 1), f4(0.19f, 0.38f, 0.19f, 1), f4(0.55f, 0.67f, 0.06f, 1),
                  f4(0.61f, 0.74f, 0.06f, 1)}),
      palette(1, {f4(0, 0, 0, 1), f4(0.96f, 0.96f, 0.92f, 1)}),
      palette(2, {f4(0, 0, 0, 1), f4(1, 1, 1, 1)}, 6),
  };
  for (int w : {1, 5, 8, 21})
    for (const lume::StipplePalette& pal : palettes)
      for (int method = 0; method <= 8; ++method)
        for (float strength : {0.0f, 1.0f, 1.5f, 3.0f, kNaN}) {
          const int h = 4;
          const std::vector<F4> cells = noiseCells(w, h, (uint32_t)(method * 7 + w));
          lume::QuantArgs a{};
          a.width = w;
          a.height = h;
          a.cells = cells.data();
          a.palette = pal;
          a.method = method;
          a.seed = 13 * method - 40;
          a.strength = strength;
          std::vector<F4> want(cells.size()), got(cells.size());
          a.out = want.data();
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) k_quant_px(a, x, y);
          for (bool avx2 : lane_sets::all()) {
            a.out = got.data();
            k_quant_rows_on(a, 0, h, avx2);
            size_t at;
            ASSERT_TRUE(sameBits(got, want, at)) << (avx2 ? "eight" : "four") << " lanes, width " << w << " mode "
                                                 << pal.mode << " method " << method << " strength " << strength
                                                 << " at " << at;
          }
        }
}

// Every screen, with and without the tube bulge, vignette and ink offset, over
// one tile and grids of tiles of their own cell sizes, on frames around the
// lane counts and the column stretch.
TEST(StippleRows, DisplayMatchesTheRule) {
  struct Screen {
    int mode;
    float amount, mask, curve, misreg, paper, vignette;
  };
  const Screen screens[] = {{0, 0.5f, 0.3f, 0, 0, 0.5f, 0},        {1, 0.4f, 0.3f, 0, 0, 0.5f, 0},
                            {2, 0.5f, 0.3f, 0, 0, 0.5f, 0},        {2, 0.7f, 0.5f, 0.1f, 0, 0.5f, 0.4f},
                            {3, 0.5f, 0.3f, 0, 4.0f, 0.8f, 0},     {3, 0.5f, 0.3f, 0.12f, 0, 0.5f, 0.3f},
                            {1, 1.0f, 0.3f, 0.5f, 0, 0.5f, 1.0f}};
  struct Tiling {
    int cols, rows;
    float cell;
  };
  const Tiling tilings[] = {{1, 1, 4.0f}, {1, 1, 2.0f}, {3, 2, 3.0f}, {4, 4, 1.3f}};
  for (int w : {1, 6, 13, 300})
    for (const Tiling& t : tilings)
      for (const Screen& s : screens) {
        const int h = 7;
        std::vector<std::vector<F4>> images;
        lume::DisplayArgs a{};
        a.width = w;
        a.height = h;
        a.cols = t.cols;
        a.rows = t.rows;
        for (int i = 0; i < t.cols * t.rows; ++i) {
          const float cw = t.cell * (1.0f + 0.25f * (float)i), ch = cw * (i % 2 ? 0.5f : 1.0f);
          const int gw = (int)std::ceil((float)w / cw), gh = (int)std::ceil((float)h / ch);
          images.push_back(noiseCells(gw, gh, (uint32_t)i));
          a.gridW[i] = gw;
          a.gridH[i] = gh;
          a.cellW[i] = cw;
          a.cellH[i] = ch;
        }
        for (int i = 0; i < t.cols * t.rows; ++i) a.image[i] = images[(size_t)i].data();
        a.mode = s.mode;
        a.amount = s.amount;
        a.mask = s.mask;
        a.curve = s.curve;
        a.misreg = s.misreg;
        a.paper = s.paper;
        a.vignette = s.vignette;
        a.scale = 1.0f;
        std::vector<F4> want((size_t)w * h), got(want.size());
        a.out = want.data();
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) k_display_px(a, x, y);
        for (bool avx2 : lane_sets::all()) {
          a.out = got.data();
          k_display_rows_on(a, 0, h, avx2);
          size_t at;
          ASSERT_TRUE(sameBits(got, want, at)) << (avx2 ? "eight" : "four") << " lanes, width " << w << " tiles "
                                               << t.cols << "x" << t.rows << " mode " << s.mode << " curve " << s.curve
                                               << " at " << at;
        }
      }
}
