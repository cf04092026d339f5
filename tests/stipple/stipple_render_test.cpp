/*
 * Runs the stipple look on the CPU backend and checks its tile layout, cell sizes, colours and
 * handling of odd input. Most tests go through render(), which builds a fresh context, runs the
 * whole look once and returns a copy of the pixels; the tile tests call the layout helpers
 * directly. Pictures are compared by exact float equality, so a test typically renders twice with
 * one control changed and asks which pixels moved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "looks/stipple/stipple.h"
#include "stipple_test_util.h"

using lume::F4;
using lume::f4;
using stipple_test::CpuRender;

namespace {

// A null frame is replaced by the test picture, so the case of a missing frame needs its own
// context. The pixels are copied because the output buffer belongs to the local context.
std::vector<F4> render(int w, int h, const lume::Params& p, lume::DBufPtr frame = nullptr) {
  CpuRender r(w, h, frame ? frame : stipple_test::testPicture(w, h));
  lume::stippleRender(r.ctx, p);
  return std::vector<F4>(r.out(), r.out() + (size_t)w * h);
}

// There is no tolerance, and a NaN channel makes a pixel differ even from itself.
bool same(const F4& a, const F4& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

}  // namespace

// Rows follow the frame's shape, and both counts stay within 1 to 4. Four tiles across 1920x1080
// give 4 * 1080 / 1920 = 2.25, so 2 rows; across 1080x1920 the same sum gives 7.1, held at 4;
// three across 4000x10 give 0.0075, raised to 1.
TEST(StippleTiles, GridFromTilesAcross) {
  const struct {
    int tiles, w, h, cols, rows;
  } cases[] = {{1, 1920, 1080, 1, 1}, {0, 1920, 1080, 1, 1}, {2, 1920, 1080, 2, 1}, {4, 1920, 1080, 4, 2},
               {4, 1080, 1920, 4, 4}, {3, 1080, 1920, 3, 4}, {9, 1920, 1080, 4, 2}, {3, 4000, 10, 3, 1}};
  for (const auto& c : cases) {
    const lume::StippleGrid g = lume::stippleTileGrid(c.tiles, c.w, c.h);
    EXPECT_EQ(g.cols, c.cols) << c.tiles << " tiles on " << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows) << c.tiles << " tiles on " << c.w << "x" << c.h;
  }
}

TEST(StippleTiles, TileSettingsVaryByHash) {
  // Tile 0 takes the user's method, palette and pixel size unchanged, with seed 0.
  const lume::StippleTileSettings t0 = lume::stippleTileSettings(0, 3, 4.0f, 7);
  EXPECT_EQ(std::tie(t0.method, t0.palette, t0.seed), std::make_tuple(3, 7, 0));
  EXPECT_EQ(t0.pixelSize, 4.0f);
  const std::set<int> picks = {0, 1, 2, 6, 9, 12, 3, 7};
  std::set<int> methods;
  for (int i = 1; i < 16; ++i) {
    const float r = lume::tileRandom(i, 0xA715B186u);
    EXPECT_EQ(r, (float)(lume::lowbias32((uint32_t)i * 73856093u ^ 0xA715B186u) & 0xFFFFFF) / 16777215.0f);
    const lume::StippleTileSettings s = lume::stippleTileSettings(i, 3, 4.0f, 10);
    // The user's method is 3, so the offset starts one past it: r * 9 truncates to 0 to 8, which
    // lands on 4 to 9 and then wraps to 0 to 2.
    EXPECT_EQ(s.method, ((int)(r * 9) + 4) % 10);
    EXPECT_NE(s.method, 3);  // never the user's pattern unless the hash's low 24 bits are all ones
    methods.insert(s.method);
    EXPECT_GE(s.pixelSize, 2.0f);
    EXPECT_LE(s.pixelSize, 8.0f);
    // The random factor runs from 0.5 to 2, hence the bounds of 2 and 8 around a pixel size of 4.
    EXPECT_EQ(s.pixelSize, (lume::tileRandom(i, 0xDDC6CB39u) * 1.5f + 0.5f) * 4.0f);
    // Above one half the tile draws its palette from the fixed set; otherwise it keeps the user's,
    // 10 here, which is not in that set.
    if (lume::tileRandom(i, 0x3FD9ABDBu) > 0.5f)
      EXPECT_TRUE(picks.count(s.palette)) << s.palette;
    else
      EXPECT_EQ(s.palette, 10);
    EXPECT_EQ(s.seed, 13 * i);
  }
  EXPECT_GT(methods.size(), 3u);
}

TEST(StippleTiles, CellSizesFromPixelSizeAndAspect) {
  CpuRender r(64, 36, stipple_test::testPicture(64, 36));
  // The context derives its scale from the height, 36 / 1080 here, so it is set to 1 to make the
  // pixel size count in whole working pixels.
  r.ctx.scale = 1;
  lume::Params p = stipple_test::defaults();
  p.values[lume::kStPixelAspect] = 0.5;
  lume::StippleTile t = lume::renderStippleTile(r.ctx, r.ctx.frame(10), p, {2, 4.0f, 0, 0});
  // The aspect changes only the height: 4 * 0.5 = 2. The grid is then 64 / 4 = 16 by 36 / 2 = 18
  // cells.
  EXPECT_EQ(t.cellW, 4.0f);
  EXPECT_EQ(t.cellH, 2.0f);
  EXPECT_EQ(t.gridW, 16);
  EXPECT_EQ(t.gridH, 18);
  ASSERT_TRUE(t.image && t.cells);
  // One cell takes 16 bytes, four floats.
  EXPECT_EQ(t.image->bytes, 16u * 18 * 16);
  // Below one working pixel: cells of one pixel.
  r.ctx.scale = 0.1f;
  // The scaled sizes would be 0.4 and 0.2, and both are raised to 1.
  t = lume::renderStippleTile(r.ctx, r.ctx.frame(10), p, {2, 4.0f, 0, 0});
  EXPECT_EQ(t.cellW, 1.0f);
  EXPECT_EQ(t.cellH, 1.0f);
  EXPECT_EQ(t.gridW, 64);
  EXPECT_EQ(t.gridH, 36);
  // A cell wider than the frame still makes one cell.
  r.ctx.scale = 100;
  t = lume::renderStippleTile(r.ctx, r.ctx.frame(10), p, {2, 4.0f, 0, 0});
  EXPECT_EQ(t.gridW, 1);
  EXPECT_EQ(t.gridH, 1);
}

TEST(StippleRender, DefaultsShowOnlyPaletteColours) {
  const std::vector<F4> out = render(96, 54, stipple_test::defaults());
  const float lcd[4][3] = {{15, 56, 15}, {48, 98, 48}, {139, 172, 15}, {155, 188, 15}};
  std::set<int> used;
  for (const F4& c : out) {
    int k = -1;
    for (int i = 0; i < 4; ++i)
      if (c.r == lcd[i][0] / 255.0f && c.g == lcd[i][1] / 255.0f && c.b == lcd[i][2] / 255.0f) k = i;
    // k stays -1 when no palette entry matches exactly, so a blended or shaded pixel fails here.
    ASSERT_GE(k, 0);
    ASSERT_EQ(c.a, 1.0f);
    used.insert(k);
  }
  EXPECT_EQ(used.size(), 4u);
}

TEST(StippleRender, NoFrameLeavesTheOutputAlone) {
  CpuRender r(8, 6, nullptr);
  r.ctx.frame = [](double) { return lume::DBufPtr(); };
  // The fill is half transparent, so even a cleared or opaque write would show.
  for (int i = 0; i < 48; ++i) r.ctx.out->as<F4>()[i] = f4(0.25f, 0.5f, 0.75f, 0.5f);
  lume::stippleRender(r.ctx, stipple_test::defaults());
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(same(r.out()[i], f4(0.25f, 0.5f, 0.75f, 0.5f)));
}

TEST(StippleRender, TileZeroKeepsTheUserSettings) {
  lume::Params p = stipple_test::defaults();
  const std::vector<F4> one = render(192, 108, p);
  p.values[lume::kStTiles] = 2;  // 2 x 1 tiles, 96 pixels wide
  const std::vector<F4> two = render(192, 108, p);
  bool rightDiffers = false;
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 192; ++x) {
      // The left half must equal the same region of the untiled picture, so tile 0 is a window
      // onto the full frame, not a shrunken copy. On the right one differing pixel is enough,
      // since two settings can agree in places.
      if (x < 96) ASSERT_TRUE(same(one[y * 192 + x], two[y * 192 + x])) << x << "," << y;
      else rightDiffers |= !same(one[y * 192 + x], two[y * 192 + x]);
    }
  EXPECT_TRUE(rightDiffers);
}

TEST(StippleRender, TwoColoursPerCellDoesNothingWithRgbLevels) {
  lume::Params p = stipple_test::defaults();
  p.values[lume::kStPalette] = lume::kPalRgbLevels;
  const std::vector<F4> plain = render(64, 36, p);
  p.values[lume::kStClash] = 1;
  const std::vector<F4> clash = render(64, 36, p);
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_TRUE(same(plain[i], clash[i]));
  // With a palette of colours it changes the picture.
  p.values[lume::kStPalette] = lume::kPalZxSpectrum;
  // The two-colour control is still 1 from above; the next render turns it off for comparison.
  const std::vector<F4> zx = render(64, 36, p);
  p.values[lume::kStClash] = 0;
  const std::vector<F4> zxPlain = render(64, 36, p);
  size_t differ = 0;
  for (size_t i = 0; i < zx.size(); ++i) differ += !same(zx[i], zxPlain[i]);
  EXPECT_GT(differ, 0u);
}

TEST(StippleRender, LineArtUsesTheDarkestOrLightestColour) {
  for (int palette : {(int)lume::kPalRgbLevels, (int)lume::kPalPocketLcd}) {
    for (int colour : {0, 1}) {
      lume::Params p = stipple_test::defaults();
      p.values[lume::kStPalette] = palette;
      p.values[lume::kStLevels] = 5;
      // A checkerboard of 12x9 blocks gives hard edges at known places: (12, 0) sums to 1 and is
      // light, (12, 9) sums to 2 and is dark.
      const lume::DBufPtr blocks = stipple_test::packedFrame(96, 54, [](int x, int y) {
        return ((x / 12 + y / 9) & 1) ? f4(0.8f, 0.7f, 0.6f, 1) : f4(0.2f, 0.3f, 0.1f, 1);
      });
      const std::vector<F4> plain = render(96, 54, p, blocks);
      p.values[lume::kStEdges] = 1;
      p.values[lume::kStEdgeThreshold] = 0.02;
      p.values[lume::kStEdgeColour] = colour;
      const std::vector<F4> lines = render(96, 54, p, blocks);
      F4 line = palette == lume::kPalRgbLevels ? (colour ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1))
                                                : (colour ? f4(155 / 255.f, 188 / 255.f, 15 / 255.f, 1)
                                                          : f4(15 / 255.f, 56 / 255.f, 15 / 255.f, 1));
      size_t changed = 0;
      // Only changed pixels are tested, because a line drawn over a pixel already of that colour
      // leaves no trace.
      for (size_t i = 0; i < plain.size(); ++i)
        if (!same(plain[i], lines[i])) {
          ++changed;
          ASSERT_TRUE(same(lines[i], line)) << palette << " " << colour;
        }
      // Without this the test would pass when no line is drawn at all.
      EXPECT_GT(changed, 0u) << palette << " " << colour;
    }
  }
}

TEST(StippleRender, OddAndTinyFrames) {
  lume::Params p = stipple_test::defaults();
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{3, 60}, std::pair{301, 2}}) {
    for (int method : {0, 3, 7, 8, 9})
      for (int palette : {0, 5, 10, 11}) {
        p.values[lume::kStMethod] = method;
        p.values[lume::kStPalette] = palette;
        // Tiles and display are derived from the method to vary them without more loops: method 7
        // gives 4 tiles and display 3.
        p.values[lume::kStTiles] = 1 + method % 4;
        p.values[lume::kStClash] = palette == 5;
        p.values[lume::kStDisplay] = method % 4;
        const std::vector<F4> out = render(w, h, p);
        for (const F4& c : out) ASSERT_TRUE(std::isfinite(c.r) && c.a == 1.0f) << w << "x" << h;
      }
  }
  // Nothing to draw: no launch, no crash.
  CpuRender empty(0, 0, stipple_test::flatFrame(1, 1, 0.5f));
  // The controls still hold the last combination of the loops, so tiling is on for the empty
  // frame.
  lume::stippleRender(empty.ctx, p);
}

TEST(StippleRender, MissingOrNonFiniteControlValues) {
  lume::Params few;
  few.values = {2, 4};  // the rest take their defaults
  const std::vector<F4> out = render(32, 18, few);
  for (const F4& c : out) ASSERT_EQ(c.a, 1.0f);
  // Values that are not finite take the control's default.
  lume::Params p = stipple_test::defaults();
  const std::vector<F4> byDefault = render(32, 18, p);
  // Odd controls get NaN and even ones negative infinity.
  for (int i = 0; i < lume::kStippleParamCount; ++i) p.values[(size_t)i] = i % 2 ? NAN : -INFINITY;
  const std::vector<F4> nonFinite = render(32, 18, p);
  for (size_t i = 0; i < nonFinite.size(); ++i) ASSERT_TRUE(same(nonFinite[i], byDefault[i]));
  // Far outside every range: no crash, an opaque picture.
  for (int i = 0; i < lume::kStippleParamCount; ++i) p.values[(size_t)i] = 1e30;
  // 1e30 is finite, so it does not fall back to the default, yet it is too large for an int and
  // must be limited before any conversion.
  for (const F4& c : render(32, 18, p)) ASSERT_EQ(c.a, 1.0f);
}

// Every preset through the look's render on the CPU backend.
TEST(StipplePresets, EveryPresetRendersFiniteAndTheSameTwice) {
  const lume::LookDescriptor& d = lume::stippleDescriptor();
  const lume::DBufPtr frame = stipple_test::testPicture(160, 90);
  const std::vector<F4> base = render(160, 90, stipple_test::defaults(), frame);
  for (size_t i = 0; i < d.presets.size(); ++i) {
    SCOPED_TRACE(d.presets[i].name);
    const lume::Params p = stipple_test::withPreset((int)i);
    // Each call has its own state store, so equal results cannot come from state kept between the
    // two.
    const std::vector<F4> a = render(160, 90, p, frame), b = render(160, 90, p, frame);
    size_t differ = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_TRUE(std::isfinite(a[k].r) && std::isfinite(a[k].g) && std::isfinite(a[k].b));
      ASSERT_GE(a[k].r, 0.0f);
      ASSERT_EQ(a[k].a, 1.0f);
      ASSERT_TRUE(same(a[k], b[k]));
      differ += !same(a[k], base[k]);
    }
    // A preset that renders exactly like the defaults fails.
    EXPECT_GT(differ, 0u);
  }
}
