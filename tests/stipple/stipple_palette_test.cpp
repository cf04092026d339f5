/*
 * Checks the palettes that the dither steps map onto: fixed tables, ramps between two colours, and
 * colours found in the clip by k-means. A small CPU render supplies the context and frame that the
 * builder asks for, and the resulting palette is compared as plain data: mode, count, levels,
 * spread and 16 colour slots. Mode 0 picks the nearest colour, 1 a step on a luminance ramp and 2
 * a level per channel. The row count of the sampled copy, the clustering and the darkest and
 * lightest colours are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "looks/stipple/stipple.h"
#include "stipple_test_util.h"

using lume::F4;
using lume::f4;
using lume::StipplePalette;

namespace {

// The expected result for one palette index. The colours are in table order, which decides the
// position on a ramp and who wins a tie.
struct Table {
  int index, mode;
  std::vector<std::array<int, 3>> colours;
};

// The fixed palettes as 8-bit triples.
const Table kTables[] = {
    {0, 1, {{15, 56, 15}, {48, 98, 48}, {139, 172, 15}, {155, 188, 15}}},
    {1, 1, {{0, 0, 0}, {245, 245, 235}}},
    {2, 0, {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}},
    {3, 0, {{0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170}, {170, 0, 0}, {170, 0, 170}, {170, 85, 0},
            {170, 170, 170}, {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255}, {255, 85, 85},
            {255, 85, 255}, {255, 255, 85}, {255, 255, 255}}},
    {4, 0, {{0, 0, 0}, {255, 255, 255}, {104, 55, 43}, {112, 164, 178}, {111, 61, 134}, {88, 141, 67},
            {53, 40, 121}, {184, 199, 111}, {111, 79, 37}, {67, 57, 0}, {154, 103, 89}, {68, 68, 68},
            {108, 108, 108}, {154, 210, 132}, {108, 94, 181}, {149, 149, 149}}},
    {5, 0, {{0, 0, 0}, {0, 0, 215}, {215, 0, 0}, {215, 0, 215}, {0, 215, 0}, {0, 215, 215}, {215, 215, 0},
            {215, 215, 215}, {0, 0, 255}, {255, 0, 0}, {255, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 255, 0},
            {255, 255, 255}}},
    {6, 0, {{0, 0, 0}, {29, 43, 83}, {126, 37, 83}, {0, 135, 81}, {171, 82, 54}, {95, 87, 79}, {194, 195, 199},
            {255, 241, 232}, {255, 0, 77}, {255, 163, 0}, {255, 236, 39}, {0, 228, 54}, {41, 173, 255},
            {131, 118, 156}, {255, 119, 168}, {255, 204, 170}}},
    {11, 2, {{0, 0, 0}, {255, 255, 255}}},
};

// The context and its frame live only for this call; the palette comes back by value and can be
// kept. Palettes built here see the same 64 x 36 test picture and, unless p is given, the default
// settings.
StipplePalette build(int index, lume::Params p = stipple_test::defaults()) {
  stipple_test::CpuRender r(64, 36, stipple_test::testPicture(64, 36));
  return lume::buildStipplePalette(r.ctx, r.ctx.frame(10), p, index);
}

void expectZeroFrom(const StipplePalette& pal, int from) {
  for (int i = from; i < 16; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pal.colours[i][c], 0.0f) << "entry " << i;
}

}  // namespace

TEST(StipplePalettes, FixedColourTables) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.index);
    const StipplePalette pal = build(t.index);
    EXPECT_EQ(pal.mode, t.mode);
    ASSERT_EQ(pal.count, (int)t.colours.size());
    EXPECT_EQ(pal.levels, 4);
    // Four colours give a spread of 0.5, sixteen give 0.25: the denser the palette, the smaller
    // the dither offset.
    EXPECT_FLOAT_EQ(pal.spread, 1.0f / std::sqrt((float)pal.count));
    for (size_t i = 0; i < t.colours.size(); ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(pal.colours[i][c], (float)t.colours[i][c] / 255.0f) << i;
    expectZeroFrom(pal, pal.count);
  }
  // Checked apart from the table because its colours are decimals, not 8-bit values over 255.
  const StipplePalette news = build(lume::kPalNewsprint);
  EXPECT_EQ(news.mode, 1);
  ASSERT_EQ(news.count, 2);
  EXPECT_EQ(news.colours[0][0], 0.09f);
  EXPECT_EQ(news.colours[0][2], 0.08f);
  EXPECT_EQ(news.colours[1][1], 0.91f);
  EXPECT_EQ(news.colours[1][2], 0.86f);
}

TEST(StipplePalettes, RampsFollowTheToneSteps) {
  lume::Params p = stipple_test::defaults();
  p.values[lume::kStLevels] = 2;
  StipplePalette g = build(lume::kPalGreenPhosphor, p);
  EXPECT_EQ(g.mode, 1);
  ASSERT_EQ(g.count, 2);
  EXPECT_FLOAT_EQ(g.colours[0][0], 0.02f);
  EXPECT_FLOAT_EQ(g.colours[0][1], 0.06f);
  EXPECT_FLOAT_EQ(g.colours[0][2], 0.03f);
  EXPECT_FLOAT_EQ(g.colours[1][0], 0.35f);
  EXPECT_FLOAT_EQ(g.colours[1][1], 1.0f);
  EXPECT_FLOAT_EQ(g.colours[1][2], 0.5f);

  p.values[lume::kStLevels] = 5;
  const StipplePalette amber = build(lume::kPalAmberPhosphor, p);
  ASSERT_EQ(amber.count, 5);
  // Entry 2 of 5 is halfway, 2 / 4, so red is 0.07 + 0.465 = 0.535.
  EXPECT_FLOAT_EQ(amber.colours[2][0], 0.07f + 0.93f * 0.5f);
  EXPECT_FLOAT_EQ(amber.colours[4][1], 0.69f);
  EXPECT_EQ(amber.colours[3][2], 0.0f);

  // Default two-tone colours, four steps: thirds from dark to light.
  const StipplePalette duo = build(lume::kPalTwoTone);
  ASSERT_EQ(duo.count, 4);
  const float dark[3] = {0.1f, 0.08f, 0.3f}, light[3] = {1.0f, 0.45f, 0.55f};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(duo.colours[i][c], dark[c] + (light[c] - dark[c]) * i / 3.0f, 1e-6);
  expectZeroFrom(duo, 4);

  // More than 16 steps: the ramp stops at 16 entries; levels itself keeps the value.
  p.values[lume::kStLevels] = 40;
  const StipplePalette many = build(lume::kPalGreenPhosphor, p);
  EXPECT_EQ(many.count, 16);
  EXPECT_EQ(many.levels, 40);
  p.values[lume::kStLevels] = 1;
  // A single level is raised to two; with one, the step 1 / (levels - 1) would divide by zero.
  EXPECT_EQ(build(lume::kPalRgbLevels, p).levels, 2);
}

TEST(StipplePalettes, ClipSampleRows) {
  // The copy is 96 columns wide and keeps the frame's shape: 96 x 1080 / 1920 = 54. The result is
  // cut, not rounded (170.67 gives 170), and held to 8..1024, which also covers a frame of no
  // size.
  EXPECT_EQ(lume::clipSampleRows(1920, 1080), 54);
  EXPECT_EQ(lume::clipSampleRows(1080, 1920), 170);
  EXPECT_EQ(lume::clipSampleRows(4000, 100), 8);
  EXPECT_EQ(lume::clipSampleRows(0, 0), 8);
  EXPECT_EQ(lume::clipSampleRows(1, 1), 96);
  EXPECT_EQ(lume::clipSampleRows(1, 4000), 1024);  // held at 1024 rows
}

TEST(StipplePalettes, KMeansFindsTheClustersOfTheClip) {
  // Three tight clusters of unequal size.
  std::vector<F4> s;
  // i % 7 averages about 3, so the first centre is expected near 0.103.
  for (int i = 0; i < 300; ++i) s.push_back(f4(0.1f + 0.001f * (i % 7), 0.1f, 0.1f, 1));
  for (int i = 0; i < 200; ++i) s.push_back(f4(0.9f, 0.2f, 0.2f + 0.001f * (i % 5), 1));
  for (int i = 0; i < 100; ++i) s.push_back(f4(0.2f, 0.9f, 0.9f, 1));
  // s is sorted in place, which the loop further down checks, so do not pass a vector whose order
  // still matters.
  const StipplePalette pal = lume::clipPaletteFromSamples(s, 3);
  EXPECT_EQ(pal.mode, 0);
  EXPECT_EQ(pal.count, 3);
  // Centres in luma order of their seeds: dark grey, red, cyan.
  EXPECT_NEAR(pal.colours[0][0], 0.1f + 0.001f * 3, 1e-3);
  // The lumas are about 0.1, 0.35 and 0.75, which fixes the order of the centres whatever the
  // sizes of the clusters.
  EXPECT_NEAR(pal.colours[1][0], 0.9f, 1e-5);
  EXPECT_NEAR(pal.colours[1][2], 0.202f, 1e-3);
  EXPECT_NEAR(pal.colours[2][1], 0.9f, 1e-5);
  expectZeroFrom(pal, 3);
  // The samples were sorted by luma.
  for (size_t i = 1; i < s.size(); ++i)
    ASSERT_LE(lume::stippleLuma(s[i - 1].r, s[i - 1].g, s[i - 1].b), lume::stippleLuma(s[i].r, s[i].g, s[i].b));

  // One flat colour: every centre lands on it; empty centres keep their seed.
  std::vector<F4> flat(768, f4(0.4f, 0.5f, 0.6f, 1));
  const StipplePalette one = lume::clipPaletteFromSamples(flat, 6);
  // Equal seeds tie for each sample, so some centres get none; keeping the seed avoids a mean over
  // zero samples.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(one.colours[i][1], 0.5f);
  // Out-of-range counts are held to 2..16.
  EXPECT_EQ(lume::clipPaletteFromSamples(flat, 1).count, 2);
  EXPECT_EQ(lume::clipPaletteFromSamples(flat, 99).count, 16);
}

TEST(StipplePalettes, ClipPaletteFromAFrame) {
  // Left half blue, right half yellow, at the small copy's own size (96 x 54).
  stipple_test::CpuRender r(96, 54, stipple_test::packedFrame(96, 54, [](int x, int) {
                              // The source already has the size of the copy, so no pixel blends
                              // blue with yellow and the two clusters stay pure.
                              return x < 48 ? f4(0, 0, 1, 1) : f4(1, 1, 0, 1);
                            }));
  lume::Params p = stipple_test::defaults();
  p.values[lume::kStFoundCount] = 2;
  for (int index : {(int)lume::kPalFromClip, 13, -1}) {  // outside the table: from the clip
    const StipplePalette pal = lume::buildStipplePalette(r.ctx, r.ctx.frame(10), p, index);
    EXPECT_EQ(pal.mode, 0);
    ASSERT_EQ(pal.count, 2);
    EXPECT_EQ(pal.levels, 4);
    EXPECT_FLOAT_EQ(pal.spread, 1.0f / std::sqrt(2.0f));
    EXPECT_NEAR(pal.colours[0][2], 1.0f, 1e-5);  // blue is darker, seeded first
    EXPECT_NEAR(pal.colours[0][0], 0.0f, 1e-5);
    EXPECT_NEAR(pal.colours[1][0], 1.0f, 1e-5);
    EXPECT_NEAR(pal.colours[1][2], 0.0f, 1e-5);
  }
}

TEST(StipplePalettes, Extremes) {
  F4 dark, light;
  // White is not the last entry of this table, so the lightest colour has to be found by
  // comparing, not taken from the end.
  lume::paletteExtremes(build(lume::kPalC64), dark, light);
  EXPECT_EQ(dark.r, 0.0f);
  EXPECT_EQ(light.r, 1.0f);
  EXPECT_EQ(dark.a, 1.0f);
  lume::paletteExtremes(build(lume::kPalRgbLevels), dark, light);
  EXPECT_EQ(dark.g, 0.0f);
  EXPECT_EQ(light.g, 1.0f);
}
