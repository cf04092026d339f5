// The GLYPHIC kernels on hand-made cells, small packed frames and a tiny atlas,
// run through the CPU backend by name; and GLYPHIC's hashes.
#include "looks/glyphic/glyphic_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "runtime/backend.h"

using lume::F4;
using lume::f4;
using lume::GlyphCell;

namespace {

template <class R>
void run(const char* name, const R& rec, int w, int h) {
  lume::cpuBackend()->launch(name, &rec, sizeof rec, w, h);
}

// A packed frame of w x h pixels whose colour at (x, y) comes from fn.
std::vector<uint32_t> packed(int w, int h, const std::function<F4(int, int)>& fn) {
  std::vector<uint32_t> f((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return f;
}

// What a 10-bit channel holds for v.
float q10(float v) { return std::round(v * 1023.0f) / 1023.0f; }

// A cell with every field set to a value no kernel writes, so that unwritten fields show.
GlyphCell junkCell() {
  GlyphCell c;
  for (float& v : c.colour) v = -7.0f;
  c.glyph = 12345;
  c.visibility = c.mask = c.tone = c.luma = c.gradX = c.gradY = c.chroma = c.subject = c.grown = c.head = -7.0f;
  return c;
}

// ---- cells of the tone and choice kernels ----

std::vector<GlyphCell> grid(int gw, int gh, const std::function<void(GlyphCell&, int, int)>& fill) {
  std::vector<GlyphCell> cells((size_t)gw * gh);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      GlyphCell c{};
      c.colour[3] = 1.0f;
      c.glyph = -1;
      fill(c, x, y);
      cells[(size_t)y * gw + x] = c;
    }
  return cells;
}

}  // namespace

// ---- hashes ----

TEST(GlyphicHash, ValuesToSixDecimals) {
  EXPECT_NEAR(lume::hashAxis01(0, 0), 0.435561, 5e-7);
  EXPECT_NEAR(lume::hashAxis01(5, 912), 0.096817, 5e-7);
  EXPECT_NEAR(lume::hash01(0, 0, 0), 0.027028, 5e-7);
  EXPECT_NEAR(lume::hash01(1, 0, 0), 0.660672, 5e-7);
  EXPECT_NEAR(lume::hash01(3, 7, 42), 0.413049, 5e-7);
}

TEST(GlyphicHash, MixAndUnit) {
  EXPECT_EQ(lume::mixBits(0), 0u);
  // One bit in: x ^= 0 (no bits above 16), x * 0x7FEB352D, then the rest.
  uint32_t x = 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  EXPECT_EQ(lume::mixBits(1), x);
  const struct {
    uint32_t x;
    double unit;
  } units[] = {
      {0u, 0.0},
      {0x00FFFFFFu, (double)(0xFFFFFFu ^ 0xFFu) / 16777215.0},
      {0x00010000u, (double)(0x10000u ^ 1u) / 16777215.0},
      {0xFFFFFFFFu, (double)(0xFFFFFFu ^ 0xFFFFu) / 16777215.0},
      {0x12345678u, (double)(0x345678u ^ 0x1234u) / 16777215.0},
  };
  for (const auto& u : units) EXPECT_FLOAT_EQ(lume::unitOf(u.x), (float)u.unit) << std::hex << u.x;
}

TEST(GlyphicHash, HashWordIsHash01WithAFixedSeedWord) {
  // hash01's seed stage gives the word that hashWord takes directly.
  for (uint32_t s : {0u, 1u, 42u, 913u, 0xFFFFFFFFu})
    for (int y = -3; y < 4; ++y)
      for (int x = -3; x < 4; ++x) {
        const uint32_t h = lume::mixBits(s + 0x632BE5ABu);
        ASSERT_EQ(lume::hashWord(x, y, h ^ (h >> 16)), lume::hash01(x, y, s)) << x << "," << y << " seed " << s;
      }
}

// ---- k_gcell ----

TEST(GlyphicCell, FlatFrameMeansAndClearsEveryField) {
  const std::vector<uint32_t> src = packed(20, 12, [](int, int) { return f4(0.2f, 0.4f, 0.6f, 1); });
  std::vector<GlyphCell> cells(4 * 3, junkCell());
  lume::GcellArgs a{4, 3, src.data(), 20, 12, 5.0f, 4.0f, cells.data()};
  run("k_gcell", a, 4, 3);
  for (const GlyphCell& c : cells) {
    EXPECT_NEAR(c.colour[0], q10(0.2f), 1e-6);
    EXPECT_NEAR(c.colour[1], q10(0.4f), 1e-6);
    EXPECT_NEAR(c.colour[2], q10(0.6f), 1e-6);
    EXPECT_EQ(c.colour[3], 1.0f);
    EXPECT_NEAR(c.luma, 0.2126f * q10(0.2f) + 0.7152f * q10(0.4f) + 0.0722f * q10(0.6f), 1e-6);
    EXPECT_NEAR(c.chroma, q10(0.6f) - q10(0.2f), 1e-6);
    EXPECT_EQ(c.gradX, 0.0f);
    EXPECT_EQ(c.gradY, 0.0f);
    EXPECT_EQ(c.glyph, -1);
    for (float v : {c.visibility, c.mask, c.tone, c.subject, c.grown, c.head}) EXPECT_EQ(v, 0.0f);
  }
}

TEST(GlyphicCell, SamplesAtTheQuarterPointsOfTheCell) {
  // Red = x / 10, green = y / 10: the samples at 1.5 and 5.5 of an 8-pixel
  // cell fall halfway between pixels 1 and 2 and between 5 and 6.
  const std::vector<uint32_t> src = packed(8, 8, [](int x, int y) { return f4(x / 10.0f, y / 10.0f, 0, 1); });
  GlyphCell c = junkCell();
  lume::GcellArgs a{1, 1, src.data(), 8, 8, 8.0f, 8.0f, &c};
  run("k_gcell", a, 1, 1);
  const float want = (q10(0.1f) + q10(0.2f) + q10(0.5f) + q10(0.6f)) / 4.0f;  // about 0.35
  EXPECT_NEAR(c.colour[0], want, 1e-6);
  EXPECT_NEAR(c.colour[1], want, 1e-6);
  EXPECT_EQ(c.colour[2], 0.0f);
  EXPECT_NEAR(c.chroma, want, 1e-6);
}

TEST(GlyphicCell, GradientsOfNeighbourCellsAndTheFrameEdge) {
  // 4 x 4 cells of 8 x 8 pixels; the right half and the bottom half white.
  const int W = 32, H = 32;
  const std::vector<uint32_t> right =
      packed(W, H, [](int x, int) { return x >= 16 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
  const std::vector<uint32_t> below =
      packed(W, H, [](int, int y) { return y >= 16 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
  std::vector<GlyphCell> cells(16, junkCell());
  lume::GcellArgs a{4, 4, right.data(), W, H, 8.0f, 8.0f, cells.data()};
  run("k_gcell", a, 4, 4);
  // Columns 1 and 2 see black on the left and white on the right; the edge
  // columns compare with the frame's clamped edge, which has their own value.
  const float wantX[4] = {0, 1, 1, 0};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_NEAR(cells[(size_t)y * 4 + x].gradX, wantX[x], 1e-6) << x << "," << y;
      EXPECT_EQ(cells[(size_t)y * 4 + x].gradY, 0.0f);
    }
  a.src = below.data();
  run("k_gcell", a, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_NEAR(cells[(size_t)y * 4 + x].gradY, wantX[y], 1e-6) << x << "," << y;
      EXPECT_EQ(cells[(size_t)y * 4 + x].gradX, 0.0f);
    }
}

// ---- k_gstats ----

TEST(GlyphicStats, BinsThresholdAndMean) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> lumas;  // (cells, luma)
    float low, high, mean;
  };
  const Case cases[] = {
      {"one grey bin", {{60, 0.5f}}, 31 / 64.0f, 32 / 64.0f, 0.5f},
      {"fewer than 50 cells: the ends of the used bins",
       {{1, 0.1f}, {1, 0.5f}, {1, 0.9f}},
       6 / 64.0f,
       58 / 64.0f,
       0.5f},
      {"white goes into the top bin", {{10, 1.0f}}, 63 / 64.0f, 1.0f, 1.0f},
      {"lumas are clamped", {{1, -0.5f}, {1, 1.5f}}, 0.0f, 1.0f, 0.5f},
      // 100 cells: threshold 2, so two cells at an end are not yet past it.
      {"100 cells",
       {{2, 0.0f}, {1, 0.2f}, {94, 0.5f}, {1, 0.8f}, {2, 1.0f}},
       12 / 64.0f,
       52 / 64.0f,
       (0.2f + 47.0f + 0.8f + 2.0f) / 100.0f},
      // 99 cells: 99 / 50 is 1 in integer division, so the two cells are past it.
      {"99 cells",
       {{2, 0.0f}, {1, 0.2f}, {93, 0.5f}, {1, 0.8f}, {2, 1.0f}},
       0.0f,
       1.0f,
       (0.2f + 46.5f + 0.8f + 2.0f) / 99.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GlyphCell> cells;
    for (const auto& [n, l] : c.lumas)
      for (int i = 0; i < n; ++i) {
        GlyphCell g = junkCell();
        g.luma = l;
        cells.push_back(g);
      }
    lume::ToneStats s{-1, -1, -1, -1};
    lume::GstatsArgs a{1, 1, cells.data(), (int32_t)cells.size(), &s};
    run("k_gstats", a, 1, 1);
    EXPECT_FLOAT_EQ(s.low, c.low);
    EXPECT_FLOAT_EQ(s.high, c.high);
    EXPECT_NEAR(s.mean, c.mean, 1e-5);
    EXPECT_EQ(s.unused, 0.0f);
  }
}

TEST(GlyphicStats, NoCellsGiveTheDefaults) {
  for (int32_t count : {0, -5}) {
    lume::ToneStats s{-1, -1, -1, -1};
    lume::GstatsArgs a{1, 1, nullptr, count, &s};
    run("k_gstats", a, 1, 1);
    EXPECT_EQ(s.low, 0.0f);
    EXPECT_EQ(s.high, 1.0f);
    EXPECT_EQ(s.mean, 0.5f);
    EXPECT_EQ(s.unused, 0.0f);
  }
}

// ---- k_gtone ----

namespace {

// Tone settings that leave the luma as it is.
lume::GtoneArgs plainTone(std::vector<GlyphCell>& cells, const lume::ToneStats& stats, int gw, int gh) {
  lume::GtoneArgs a{};
  a.width = gw;
  a.height = gh;
  a.cells = cells.data();
  a.stats = &stats;
  a.gamma = 1;
  a.contrast = 1;
  a.window = 1;
  a.subjectMode = 1;
  a.subjectLevel = 0.5f;
  a.subjectSoftness = 0.05f;
  return a;
}

float toneOf(float luma, const std::function<void(lume::GtoneArgs&)>& set, lume::ToneStats stats = {0, 1, 0.5f, 0}) {
  std::vector<GlyphCell> cells = grid(1, 1, [luma](GlyphCell& c, int, int) { c.luma = luma; });
  lume::GtoneArgs a = plainTone(cells, stats, 1, 1);
  set(a);
  run("k_gtone", a, 1, 1);
  return cells[0].tone;
}

}  // namespace

TEST(GlyphicTone, LevelsContrastGammaInvertPosterise) {
  using A = lume::GtoneArgs;
  struct Case {
    const char* what;
    float luma;
    std::function<void(A&)> set;
    lume::ToneStats stats;
    float tone;
  };
  const lume::ToneStats full{0, 1, 0.5f, 0};
  const Case cases[] = {
      {"unchanged", 0.37f, [](A&) {}, full, 0.37f},
      {"auto levels 0 keep the luma", 0.37f, [](A& a) { a.autoLevels = 0; }, {0.2f, 0.6f, 0.5f, 0}, 0.37f},
      {"auto levels 1 stretch between the ends", 0.3f, [](A& a) { a.autoLevels = 1; }, {0.2f, 0.6f, 0.5f, 0}, 0.25f},
      {"half auto levels", 0.3f, [](A& a) { a.autoLevels = 0.5f; }, {0.2f, 0.6f, 0.5f, 0}, 0.275f},
      {"a narrow range is widened to 0.05", 0.52f, [](A& a) { a.autoLevels = 1; }, {0.5f, 0.51f, 0.5f, 0}, 0.4f},
      {"contrast and brightness", 0.6f, [](A& a) { a.contrast = 2, a.brightness = 0.1f; }, full, 0.8f},
      {"contrast clamps", 0.9f, [](A& a) { a.contrast = 3; }, full, 1.0f},
      {"gamma", 0.5f, [](A& a) { a.gamma = 2; }, full, 0.25f},
      {"invert", 0.3f, [](A& a) { a.invert = 1; }, full, 0.7f},
      {"posterise 1 keeps the tone", 0.3f, [](A& a) { a.posterize = 1; }, full, 0.3f},
      {"posterise 2 low", 0.49f, [](A& a) { a.posterize = 2; }, full, 0.0f},
      {"posterise 2 high", 0.51f, [](A& a) { a.posterize = 2; }, full, 1.0f},
      {"posterise 3 middle", 0.5f, [](A& a) { a.posterize = 3; }, full, 0.5f},
      {"posterise 3 top", 1.0f, [](A& a) { a.posterize = 3; }, full, 1.0f},
      {"invert then posterise", 0.2f, [](A& a) { a.invert = 1, a.posterize = 3; }, full, 1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(toneOf(c.luma, c.set, c.stats), c.tone, 1e-6) << c.what;
}

TEST(GlyphicTone, LocalContrastSamplesTheWindowRing) {
  // A 0.6 cell in a 0.5 field with window 1: the inner ring (radius 0.5) reads
  // the four axis neighbours and the cell itself on the diagonals, the outer
  // ring all eight neighbours: mean (4 x 0.6 + 12 x 0.5) / 16 = 0.525.
  std::vector<GlyphCell> cells =
      grid(5, 5, [](GlyphCell& c, int x, int y) { c.luma = x == 2 && y == 2 ? 0.6f : 0.5f; });
  const lume::ToneStats stats{0, 1, 0.5f, 0};
  lume::GtoneArgs a = plainTone(cells, stats, 5, 5);
  a.localContrast = 0.5f;
  run("k_gtone", a, 5, 5);
  EXPECT_NEAR(cells[12].tone, 0.6f + (0.6f - 0.525f), 1e-6);
  // The left neighbour sees the bright cell once in each ring: mean 0.5125.
  EXPECT_NEAR(cells[11].tone, 0.5f + (0.5f - 0.5125f), 1e-6);
  // A corner cell far away sees only the field.
  EXPECT_NEAR(cells[0].tone, 0.5f, 1e-6);

  // Window 0 or no local contrast leaves the tone alone.
  for (auto [window, amount] : {std::pair{0, 0.5f}, std::pair{1, 0.0f}}) {
    a.window = window;
    a.localContrast = amount;
    run("k_gtone", a, 5, 5);
    EXPECT_NEAR(cells[12].tone, 0.6f, 1e-6);
  }
}

TEST(GlyphicTone, SubjectModes) {
  struct Case {
    const char* what;
    int mode;
    float level, soft;
    float luma, chroma, gx, gy, mean;
    float subject;
  };
  const Case cases[] = {
      {"dark: below the band", 0, 0.55f, 0.05f, 0.3f, 0, 0, 0, 0.5f, 1.0f},
      {"dark: middle of the band", 0, 0.55f, 0.05f, 0.45f, 0, 0, 0, 0.5f, 0.5f},
      {"dark: above the band", 0, 0.55f, 0.05f, 0.6f, 0, 0, 0, 0.5f, 0.0f},
      {"bright: middle", 1, 0.55f, 0.05f, 0.55f, 0, 0, 0, 0.5f, 0.5f},
      {"bright: hard step below", 1, 0.5f, 0.0f, 0.5f, 0, 0, 0, 0.5f, 0.0f},
      {"bright: hard step above", 1, 0.5f, 0.0f, 0.51f, 0, 0, 0, 0.5f, 1.0f},
      {"colourful: middle", 2, 0.55f, 0.05f, 0.5f, 0.33f, 0, 0, 0.5f, 0.5f},
      {"colourful: grey", 2, 0.55f, 0.05f, 0.5f, 0.0f, 0, 0, 0.5f, 0.0f},
      // One cell at the centre: prior 1.25; score 1.25 x |0.94 - 0.5| x 0.8 = 0.44 = 0.8 x 0.55.
      {"object: contrast against the mean", 3, 0.55f, 0.05f, 0.94f, 0, 0, 0, 0.5f, 0.5f},
      {"object: detail", 3, 0.55f, 0.05f, 0.5f, 0, 0.3f, 0.4f, 0.5f, 1.0f},
      {"object: flat grey at the mean", 3, 0.55f, 0.05f, 0.5f, 0, 0, 0, 0.5f, 0.0f},
      {"any other mode is the object mode", 7, 0.55f, 0.05f, 0.94f, 0, 0, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    std::vector<GlyphCell> cells = grid(1, 1, [&](GlyphCell& g, int, int) {
      g.luma = c.luma;
      g.chroma = c.chroma;
      g.gradX = c.gx;
      g.gradY = c.gy;
    });
    const lume::ToneStats stats{0, 1, c.mean, 0};
    lume::GtoneArgs a = plainTone(cells, stats, 1, 1);
    a.subjectMode = c.mode;
    a.subjectLevel = c.level;
    a.subjectSoftness = c.soft;
    run("k_gtone", a, 1, 1);
    EXPECT_NEAR(cells[0].subject, c.subject, 1e-5) << c.what;
  }
}

TEST(GlyphicTone, CentreWeightKeepsTheMiddleAndFadesTheEdges) {
  const int n = 21;
  std::vector<GlyphCell> cells = grid(n, n, [](GlyphCell& c, int, int) { c.luma = 1.0f; });
  const lume::ToneStats stats{0, 1, 0.5f, 0};
  lume::GtoneArgs a = plainTone(cells, stats, n, n);  // bright areas: every cell is subject 1
  a.centreWeight = 0.4f;
  run("k_gtone", a, n, n);
  EXPECT_FLOAT_EQ(cells[10 * n + 10].subject, 1.0f);  // the centre
  EXPECT_FLOAT_EQ(cells[10 * n + 11].subject, 1.0f);  // within 0.2 of it
  EXPECT_NEAR(cells[0].subject, 0.6f, 1e-6);          // a corner, beyond 1.1
  EXPECT_NEAR(cells[(size_t)n * n - 1].subject, 0.6f, 1e-6);
  const float edge = cells[10 * n].subject;  // middle of the left edge, radius 0.95
  EXPECT_GT(edge, 0.6f);
  EXPECT_LT(edge, 1.0f);
}

// ---- k_ggrow ----

TEST(GlyphicGrow, DiscsOfOneTwoAndThreeCells) {
  struct Case {
    int grow;
    std::vector<std::string> shape;  // '#' where grown is 1, around the subject cell at the centre
  };
  const Case cases[] = {
      {0, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
      {1, {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {2, {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}},
      {3, {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
      {-1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
  };
  for (const Case& c : cases) {
    std::vector<GlyphCell> cells = grid(7, 7, [](GlyphCell& g, int x, int y) {
      g.subject = x == 3 && y == 3 ? 1.0f : 0.0f;
      g.grown = -7.0f;
    });
    lume::GgrowArgs a{7, 7, cells.data(), c.grow};
    run("k_ggrow", a, 7, 7);
    for (int y = 0; y < 7; ++y) {
      std::string row;
      for (int x = 0; x < 7; ++x) row += cells[(size_t)y * 7 + x].grown == 1.0f ? '#' : '.';
      EXPECT_EQ(row, c.shape[(size_t)y]) << "grow " << c.grow << " row " << y;
    }
  }
}

TEST(GlyphicGrow, ShrinksBlocksAndClampsAtTheGrid) {
  // A 3 x 3 block shrinks to its centre.
  std::vector<GlyphCell> cells =
      grid(5, 5, [](GlyphCell& g, int x, int y) { g.subject = x >= 1 && x <= 3 && y >= 1 && y <= 3 ? 0.8f : 0.1f; });
  lume::GgrowArgs a{5, 5, cells.data(), -1};
  run("k_ggrow", a, 5, 5);
  for (int i = 0; i < 25; ++i) EXPECT_FLOAT_EQ(cells[(size_t)i].grown, i == 12 ? 0.8f : 0.1f) << i;
  // A corner subject grows into the grid only.
  cells = grid(4, 3, [](GlyphCell& g, int x, int y) { g.subject = x == 0 && y == 0 ? 1.0f : 0.0f; });
  a = lume::GgrowArgs{4, 3, cells.data(), 1};
  run("k_ggrow", a, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(cells[(size_t)y * 4 + x].grown, x <= 1 && y <= 1 ? 1.0f : 0.0f);
}

// ---- k_gmap ----

namespace {

// Alphabet slots 2.. of a table whose glyph ids are 100 + slot, so that a
// glyph id tells the slot it came from; outline glyphs 900-903.
struct MapFixture {
  std::vector<int32_t> table;
  std::vector<int32_t> text = {500, 501, 502, 503, 504};
  std::vector<GlyphCell> cells;
  lume::GmapArgs a{};

  MapFixture(int gw, int gh, int count, const std::function<void(GlyphCell&, int, int)>& fill) {
    for (int i = 0; i < 2 + count + 2; ++i) table.push_back(i >= 2 && i < 2 + count ? 100 + (i - 2) : -99);
    cells = grid(gw, gh, [&](GlyphCell& c, int x, int y) {
      c.grown = 1.0f;
      c.colour[0] = 0.3f, c.colour[1] = 0.5f, c.colour[2] = 0.7f, c.colour[3] = 0.25f;
      fill(c, x, y);
    });
    a.width = gw;
    a.height = gh;
    a.cells = cells.data();
    a.glyphTable = table.data();
    a.firstGlyph = 2;
    a.glyphCount = count;
    for (int i = 0; i < 4; ++i) a.outlineGlyphs[i] = 900 + i;
    a.text = text.data();
    a.textCount = (int32_t)text.size();
    a.place = 2;
    a.speed = 1;
    a.outlineSens = 0.1f;
    a.outlineCover = 1.0f;
    a.unlockTime = 36;
    a.rainTail = 14;
    a.rainGlow = 0.5f;
    a.pictureInRain = 0.5f;
    a.rainDensity = 1;
    a.colour1 = f4(0.9f, 0.8f, 0.7f, 1);
    a.colour2 = f4(0.1f, 0.2f, 0.3f, 1);
    a.outlineColour = f4(0, 1, 0, 1);
  }
  void go() { run("k_gmap", a, a.width, a.height); }
  const GlyphCell& at(int x, int y) const { return cells[(size_t)y * a.width + x]; }
};

}  // namespace

TEST(GlyphicMap, BrightnessRamp) {
  struct Case {
    float blank, tone;
    int32_t glyph;
    float visible;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 100, 1.0f},                             // black with nothing blank: the first glyph, visible
      {0.0f, 1.0f, 109, 1.0f},                             // white: the last glyph
      {0.0f, 0.5f, 105, 1.0f},                             // 4.5 + 0.5 rounds up
      {0.0f, 0.44f, 104, 1.0f}, {0.6f, 0.6f, 100, 1.0f},   // exactly at the level: visible at level 0
      {0.6f, 0.59f, 100, 0.0f},                            // below it: blank
      {0.6f, 1.0f, 109, 1.0f},  {0.5f, 0.75f, 105, 1.0f},  // level 0.5
  };
  for (const Case& c : cases) {
    MapFixture f(1, 1, 10, [&](GlyphCell& g, int, int) { g.tone = c.tone; });
    f.a.blankBelow = c.blank;
    f.go();
    EXPECT_EQ(f.at(0, 0).glyph, c.glyph) << c.blank << " / " << c.tone;
    EXPECT_EQ(f.at(0, 0).visibility, c.visible) << c.blank << " / " << c.tone;
    EXPECT_EQ(f.at(0, 0).head, 0.0f);
  }
}

TEST(GlyphicMap, OneGlyphAlphabetGivesThatGlyphEverywhere) {
  for (int mapping : {0, 2})
    for (int motion : {0, 1, 2, 3, 4}) {
      MapFixture f(6, 5, 1, [](GlyphCell& g, int x, int y) { g.tone = (float)((x * 7 + y * 3) % 10) / 9.0f; });
      f.a.mapping = mapping;
      f.a.motion = motion;
      f.a.time = 17;
      f.go();
      for (const GlyphCell& c : f.cells) ASSERT_EQ(c.glyph, 100) << "mapping " << mapping << " motion " << motion;
    }
}

TEST(GlyphicMap, RepeatedTextRunsThroughTheRows) {
  for (int mapping : {1, 3}) {
    MapFixture f(12, 3, 10, [](GlyphCell& g, int, int) { g.tone = 0.8f; });
    f.a.mapping = mapping;
    f.go();
    // Row 1 starts with the third glyph (12 mod 5 = 2), row 2 with the fifth.
    EXPECT_EQ(f.at(0, 0).glyph, 500);
    EXPECT_EQ(f.at(0, 1).glyph, 502);
    EXPECT_EQ(f.at(0, 2).glyph, 504);
    EXPECT_EQ(f.at(11, 2).glyph, f.text[(11 + 24) % 5]);
  }
}

TEST(GlyphicMap, ScrollingLinesShiftRowsInOppositeDirections) {
  // v x t = 3: odd rows start 1 glyph later, even rows 2 glyphs earlier (floor(-1.5) = -2).
  MapFixture f(12, 2, 10, [](GlyphCell& g, int, int) { g.tone = 0.8f; });
  f.a.mapping = 1;
  f.a.motion = 2;
  f.a.speed = 1.5f;
  f.a.time = 2;
  f.go();
  EXPECT_EQ(f.at(0, 0).glyph, 503);  // i = -2
  EXPECT_EQ(f.at(2, 0).glyph, 500);  // i = 0
  EXPECT_EQ(f.at(0, 1).glyph, 503);  // i = 12 + 1
  EXPECT_EQ(f.at(4, 1).glyph, 502);  // i = 17

  // The ramp takes the tone of the shifted cell (clamped to the row), with the cell's own visibility.
  MapFixture r(4, 2, 10, [](GlyphCell& g, int x, int) { g.tone = x == 0 ? 0.0f : (float)x / 3.0f; });
  r.a.blankBelow = 0.1f;
  r.a.motion = 2;
  r.a.speed = 1.5f;
  r.a.time = 2;
  r.go();
  EXPECT_EQ(r.at(0, 1).glyph, 100 + (int)std::floor((1.0f / 3 - 0.1f) / 0.9f * 9 + 0.5f));  // from column 1
  EXPECT_EQ(r.at(0, 1).visibility, 0.0f);                                                   // column 0 itself is blank
  EXPECT_EQ(r.at(3, 1).glyph, 109);                                                         // column 4 is clamped to 3
  EXPECT_EQ(r.at(2, 0).glyph, 100);  // row 0 reads column 0, blank: slot 0
  EXPECT_EQ(r.at(2, 0).visibility, 1.0f);
}

TEST(GlyphicMap, TextFadeDimsTextAndRandomGlyphs) {
  struct Case {
    int mapping;
    int fade;
    float tone, visible;
  };
  const Case cases[] = {
      {1, 1, 0.3f, 0.45f}, {1, 0, 0.3f, 1.0f}, {2, 1, 0.3f, 0.45f},
      {2, 1, 0.9f, 1.0f},  {0, 1, 0.3f, 1.0f}, {1, 1, 0.02f, 0.0f},  // below blankBelow: nothing to dim
  };
  for (const Case& c : cases) {
    MapFixture f(1, 1, 10, [&](GlyphCell& g, int, int) { g.tone = c.tone; });
    f.a.mapping = c.mapping;
    f.a.textFade = c.fade;
    f.a.blankBelow = c.tone < 0.1f ? 0.05f : 0.0f;
    f.go();
    EXPECT_NEAR(f.at(0, 0).visibility, c.visible, 1e-6) << c.mapping << " " << c.fade << " " << c.tone;
  }
}

TEST(GlyphicMap, EmptyTextFallsBackToTheRamp) {
  MapFixture f(3, 1, 10, [](GlyphCell& g, int x, int) { g.tone = (float)x / 2.0f; });
  f.a.mapping = 1;
  f.a.textCount = 0;
  f.go();
  EXPECT_EQ(f.at(0, 0).glyph, 100);
  EXPECT_EQ(f.at(2, 0).glyph, 109);
}

TEST(GlyphicMap, RandomGlyphsComeFromTheAlphabetAndTheSeed) {
  MapFixture f(16, 16, 10, [](GlyphCell& g, int, int) { g.tone = 0.5f; });
  f.a.mapping = 2;
  f.go();
  std::set<int32_t> seen;
  std::vector<int32_t> first;
  for (const GlyphCell& c : f.cells) {
    ASSERT_GE(c.glyph, 100);
    ASSERT_LE(c.glyph, 109);
    seen.insert(c.glyph);
    first.push_back(c.glyph);
  }
  EXPECT_EQ(seen.size(), 10u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(f.at(x, y).glyph, 100 + (int)(lume::hash01(x, y, 0) * 10.0f) % 10) << x << "," << y;
  f.a.seed = 7;
  f.go();
  int differ = 0;
  for (size_t i = 0; i < f.cells.size(); ++i) differ += f.cells[i].glyph != first[i];
  EXPECT_GT(differ, 128);
}

TEST(GlyphicMap, PlacementMask) {
  // grown: 1 in column 0, 0 elsewhere; smooth 1 averages a clamped 3 x 3 box.
  struct Case {
    int place, smooth;
    float mask0, mask1, mask2;
  };
  const Case cases[] = {
      {0, 0, 1.0f, 0.0f, 0.0f},
      {1, 0, 0.0f, 1.0f, 1.0f},
      {2, 0, 1.0f, 1.0f, 1.0f},
      {5, 1, 1.0f, 1.0f, 1.0f},
      {0, 1, 2.0f / 3.0f, 1.0f / 3.0f, 0.0f},
      {1, 1, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f},
  };
  for (const Case& c : cases) {
    MapFixture f(4, 3, 10, [](GlyphCell& g, int x, int) {
      g.tone = 0.5f;
      g.grown = x == 0 ? 1.0f : 0.0f;
    });
    f.a.place = c.place;
    f.a.smooth = c.smooth;
    f.go();
    for (int y = 0; y < 3; ++y) {
      EXPECT_NEAR(f.at(0, y).mask, c.mask0, 1e-6) << c.place << "/" << c.smooth;
      EXPECT_NEAR(f.at(1, y).mask, c.mask1, 1e-6) << c.place << "/" << c.smooth;
      EXPECT_NEAR(f.at(2, y).mask, c.mask2, 1e-6) << c.place << "/" << c.smooth;
    }
  }
}

TEST(GlyphicMap, OutlineGlyphByGradientDirection) {
  EXPECT_EQ(lume::glyphOutlineSlot(0), 0);
  EXPECT_EQ(lume::glyphOutlineSlot(1), 3);
  EXPECT_EQ(lume::glyphOutlineSlot(2), 2);
  EXPECT_EQ(lume::glyphOutlineSlot(3), 1);
  // Gradient (right minus left, below minus above) -> outline glyph.
  const struct {
    float gx, gy;
    int32_t glyph;
  } cases[] = {
      {1, 0, 900}, {-1, 0, 900}, {1, 0.3f, 900}, {1, 1, 903},  {-1, -1, 903},
      {0, 1, 902}, {0, -1, 902}, {0.3f, 1, 902}, {-1, 1, 901}, {1, -1, 901},
  };
  for (const auto& c : cases) {
    MapFixture f(1, 1, 10, [&](GlyphCell& g, int, int) {
      g.tone = 0.0f;
      g.gradX = c.gx;
      g.gradY = c.gy;
    });
    f.a.blankBelow = 0.5f;  // a blank cell still shows its outline
    f.a.outlines = 1;
    f.a.ownOutlineColour = 1;
    f.go();
    EXPECT_EQ(f.at(0, 0).glyph, c.glyph) << c.gx << "," << c.gy;
    EXPECT_EQ(f.at(0, 0).visibility, 1.0f);
    EXPECT_EQ(f.at(0, 0).colour[1], 1.0f);  // the outline colour
  }
}

TEST(GlyphicMap, OutlinesNeedMaskGradientAndCoverage) {
  struct Case {
    const char* what;
    float grown, gx, sens, cover;
    int place, outlines;
    bool drawn;
  };
  const Case cases[] = {
      {"all met", 1.0f, 0.5f, 0.1f, 1.0f, 0, 1, true},
      {"outlines off", 1.0f, 0.5f, 0.1f, 1.0f, 0, 0, false},
      {"outside the type area", 0.4f, 0.5f, 0.1f, 1.0f, 0, 1, false},
      {"everywhere ignores the subject", 0.0f, 0.5f, 0.1f, 1.0f, 2, 1, true},
      {"weak gradient", 1.0f, 0.05f, 0.1f, 1.0f, 0, 1, false},
      {"a flat cell never", 1.0f, 0.0f, 0.02f, 1.0f, 2, 1, false},
      {"no coverage", 1.0f, 0.5f, 0.1f, 0.0f, 2, 1, false},
  };
  for (const Case& c : cases) {
    MapFixture f(1, 1, 10, [&](GlyphCell& g, int, int) {
      g.tone = 0.5f;
      g.grown = c.grown;
      g.gradX = c.gx;
    });
    f.a.place = c.place;
    f.a.outlines = c.outlines;
    f.a.outlineSens = c.sens;
    f.a.outlineCover = c.cover;
    f.go();
    EXPECT_EQ(f.at(0, 0).glyph == 900, c.drawn) << c.what;
    EXPECT_NEAR(f.at(0, 0).colour[0], 0.9f, 1e-6) << c.what;  // own outline colour off: the type colour
  }
}

TEST(GlyphicMap, InkColourModes) {
  const struct {
    int mode;
    F4 ink;
  } cases[] = {
      {0, f4(0.9f, 0.8f, 0.7f, 1)},
      // level 0.64: 0.64^1.5 = 0.512 of the way to colour 2
      {2, f4(0.9f - 0.8f * 0.512f, 0.8f - 0.6f * 0.512f, 0.7f - 0.4f * 0.512f, 1)},
      {1, f4(0.3f, 0.5f, 0.7f, 1)},
      {3, f4(0.3f, 0.5f, 0.7f, 1)},
  };
  for (const auto& c : cases) {
    MapFixture f(1, 1, 10, [](GlyphCell& g, int, int) { g.tone = 0.64f; });
    f.a.colourMode = c.mode;
    f.go();
    const GlyphCell& g = f.at(0, 0);
    EXPECT_NEAR(g.colour[0], c.ink.r, 1e-5) << c.mode;
    EXPECT_NEAR(g.colour[1], c.ink.g, 1e-5) << c.mode;
    EXPECT_NEAR(g.colour[2], c.ink.b, 1e-5) << c.mode;
    EXPECT_EQ(g.colour[3], c.ink.a) << c.mode;
  }
}

TEST(GlyphicMap, FallingRain) {
  const int gw = 40, gh = 40;
  const auto tones = [](GlyphCell& g, int x, int y) { g.tone = (float)((x * 13 + y * 7) % 11) / 10.0f; };
  MapFixture still(gw, gh, 10, tones);
  still.go();
  MapFixture f(gw, gh, 10, tones);
  f.a.motion = 1;
  f.a.time = 30;
  f.go();
  int heads = 0, flipped = 0;
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const GlyphCell& c = f.at(x, y);
      if (c.head == 1.0f) {
        ++heads;
        EXPECT_GE(c.visibility, 0.95f);
      } else {
        EXPECT_EQ(c.head, 0.0f);
      }
      flipped += c.glyph != still.at(x, y).glyph;
      ASSERT_GE(c.glyph, 100);
      ASSERT_LE(c.glyph, 109);
    }
  EXPECT_GT(heads, 5);
  EXPECT_GT(flipped, gw * gh / 2);  // ramp glyphs flip

  // Text glyphs survive the rain.
  MapFixture t(gw, gh, 10, tones);
  t.a.mapping = 1;
  t.a.motion = 1;
  t.a.time = 30;
  t.go();
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) ASSERT_EQ(t.at(x, y).glyph, t.text[(size_t)((x + y * gw) % 5)]);

  // Without rain density only the picture term shows: (0.85 level + 0.15) x 0.75 x picture.
  MapFixture p(gw, gh, 10, [](GlyphCell& g, int, int) { g.tone = 1.0f; });
  p.a.motion = 1;
  p.a.time = 30;
  p.a.rainDensity = 0;
  p.a.pictureInRain = 0.8f;
  p.go();
  for (const GlyphCell& c : p.cells) ASSERT_NEAR(c.visibility, 0.6f, 1e-6);
}

TEST(GlyphicMap, UnlockScramblesUntilEachCellSettles) {
  const int gw = 30, gh = 30;
  const auto blank = [](GlyphCell& g, int, int) { g.tone = 0.0f; };
  MapFixture f(gw, gh, 10, blank);
  f.a.blankBelow = 0.5f;  // every cell blank
  f.a.motion = 3;
  f.a.time = 5;
  f.a.unlockTime = 36;
  f.go();
  int scrambling = 0;
  for (const GlyphCell& c : f.cells) {
    ASSERT_TRUE(c.visibility == 0.0f || c.visibility == 0.5f) << c.visibility;
    scrambling += c.visibility == 0.5f;
  }
  EXPECT_GT(scrambling, 0);
  EXPECT_LT(scrambling, gw * gh);

  // An unlock time below 4 behaves as 4.
  const auto at = [&](float unlock) {
    MapFixture m(gw, gh, 10, [](GlyphCell& g, int x, int y) { g.tone = (float)((x + y) % 10) / 9.0f; });
    m.a.motion = 3;
    m.a.time = 3;
    m.a.unlockTime = unlock;
    m.go();
    std::vector<int32_t> glyphs;
    for (const GlyphCell& c : m.cells) glyphs.push_back(c.glyph);
    return glyphs;
  };
  EXPECT_EQ(at(1), at(4));
  EXPECT_NE(at(4), at(12));
}

TEST(GlyphicMap, ShimmerChangesAboutOneCellInEight) {
  const int gw = 60, gh = 60;
  const auto tones = [](GlyphCell& g, int x, int y) { g.tone = (float)((x * 3 + y) % 10) / 9.0f; };
  MapFixture still(gw, gh, 10, tones);
  still.go();
  MapFixture f(gw, gh, 10, tones);
  f.a.motion = 4;
  f.a.time = 11;
  f.go();
  int changed = 0;
  for (size_t i = 0; i < f.cells.size(); ++i) {
    changed += f.cells[i].glyph != still.cells[i].glyph;
    ASSERT_EQ(f.cells[i].visibility, still.cells[i].visibility);
  }
  EXPECT_GT(changed, gw * gh * 5 / 100);
  EXPECT_LT(changed, gw * gh * 15 / 100);
}

// ---- k_grender ----

namespace {

// A tiny atlas: glyph 0 empty, 1 full, 2 its left half full, 3 a quarter grey everywhere.
std::vector<uint8_t> tinyAtlas() {
  std::vector<uint8_t> a(4 * 1024, 0);
  for (int i = 0; i < 1024; ++i) {
    a[1024 + i] = 255;
    a[2048 + i] = (i % 32) < 16 ? 255 : 0;
    a[3072 + i] = 64;
  }
  return a;
}

struct RenderFixture {
  int W, H;
  std::vector<uint8_t> atlas = tinyAtlas();
  std::vector<uint32_t> src;
  std::vector<GlyphCell> cells;
  std::vector<F4> out, glow;
  lume::GrenderArgs a{};

  // gw x gh cells of cw x ch pixels, all with glyph 1, ink white, mask 1, visibility 1.
  RenderFixture(int gw, int gh, float cw, float ch, F4 source = f4(0.2f, 0.4f, 0.6f, 1))
      : W((int)std::ceil(gw * cw)), H((int)std::ceil(gh * ch)) {
    src = packed(W, H, [source](int, int) { return source; });
    cells = grid(gw, gh, [](GlyphCell& c, int, int) {
      c.colour[0] = c.colour[1] = c.colour[2] = c.colour[3] = 1.0f;
      c.glyph = 1;
      c.visibility = 1;
      c.mask = 1;
      c.tone = 0.5f;
    });
    out.assign((size_t)W * H, f4(-1, -1, -1, -1));
    glow.assign((size_t)W * H, f4(-5, -5, -5, -5));
    a.width = W;
    a.height = H;
    a.cells = cells.data();
    a.gridWidth = gw;
    a.gridHeight = gh;
    a.cellWidth = cw;
    a.cellHeight = ch;
    a.glyphScale = 1;
    a.atlas = atlas.data();
    a.src = src.data();
    a.srcWidth = W;
    a.srcHeight = H;
    a.emptyMode = lume::kGlyphFillSolid;
    a.backdropMode = lume::kGlyphFillSolid;
    a.backdrop = f4(0.1f, 0.1f, 0.1f, 1);
    a.fillInk = f4(0.9f, 0.7f, 0.5f, 1);
    a.bandHeight = (int)ch;
    a.out = out.data();
    a.glow = glow.data();
    a.emptySaturation = 1;
    a.emptyBrightness = 1;
    a.dotSize = 0.25f;
    a.dotSpacing = 1;
  }
  void go() { run("k_grender", a, W, H); }
  const F4& px(int x, int y) const { return out[(size_t)y * W + x]; }
};

void expectColour(const F4& p, const F4& want, float tol, const std::string& where) {
  EXPECT_NEAR(p.r, want.r, tol) << where;
  EXPECT_NEAR(p.g, want.g, tol) << where;
  EXPECT_NEAR(p.b, want.b, tol) << where;
  EXPECT_EQ(p.a, 1.0f) << where;
}

}  // namespace

TEST(GlyphicRender, GlyphOverBackdropInsideTheTypeArea) {
  const F4 bk = f4(0.1f, 0.1f, 0.1f, 1), white = f4(1, 1, 1, 1);
  struct Case {
    const char* what;
    int32_t glyph;
    float mask, visibility;
    F4 centre;
  };
  const Case cases[] = {
      {"full glyph", 1, 1, 1, white},
      {"no glyph: only the background", -1, 1, 1, bk},
      {"empty glyph", 0, 1, 1, bk},
      {"half visible", 1, 1, 0.5f, f4(0.55f, 0.55f, 0.55f, 1)},
      {"mask 0: the empty-area fill, no ink", 1, 0, 1, f4(0.2f, 0.4f, 0.6f, 1)},
  };
  for (const Case& c : cases) {
    RenderFixture f(2, 2, 8, 8);
    f.a.emptyMode = lume::kGlyphFillImage;  // the empty area shows the source
    for (GlyphCell& g : f.cells) g.glyph = c.glyph, g.mask = c.mask, g.visibility = c.visibility;
    f.go();
    for (int y = 0; y < f.H; ++y)
      for (int x = 0; x < f.W; ++x) {
        const bool inner = x % 8 >= 1 && x % 8 <= 6 && y % 8 >= 1 && y % 8 <= 6;
        if (inner)
          expectColour(f.px(x, y), c.centre, 2e-3f,
                       std::string(c.what) + " " + std::to_string(x) + "," + std::to_string(y));
      }
  }
}

TEST(GlyphicRender, GlyphGeometry) {
  // The left-half glyph fills the left half of each square cell: u grows to the right.
  RenderFixture f(2, 1, 16, 16);
  for (GlyphCell& g : f.cells) g.glyph = 2;
  f.go();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const int cx = x % 16;
      if (cx <= 6) expectColour(f.px(x, y), f4(1, 1, 1, 1), 1e-6f, "left " + std::to_string(x));
      if (cx >= 9) expectColour(f.px(x, y), f4(0.1f, 0.1f, 0.1f, 1), 1e-6f, "right " + std::to_string(x));
    }

  // Glyph scale 0.5: the full glyph covers the middle half of the cell only.
  RenderFixture h(1, 1, 16, 16);
  h.a.glyphScale = 0.5f;
  h.go();
  expectColour(h.px(8, 8), f4(1, 1, 1, 1), 1e-6f, "centre");
  expectColour(h.px(1, 8), f4(0.1f, 0.1f, 0.1f, 1), 1e-6f, "left border");
  expectColour(h.px(8, 14), f4(0.1f, 0.1f, 0.1f, 1), 1e-6f, "bottom border");

  // Glyph scale 2 is cut at the cell's borders: each pixel reads its own cell only.
  RenderFixture g(2, 1, 16, 16);
  g.a.glyphScale = 2;
  g.cells[1].glyph = -1;
  g.go();
  expectColour(g.px(15, 8), f4(1, 1, 1, 1), 1e-6f, "cell 0 edge");
  expectColour(g.px(16, 8), f4(0.1f, 0.1f, 0.1f, 1), 1e-6f, "cell 1 edge");
}

TEST(GlyphicRender, HalfPixelOffsetOnRowsOnly) {
  // In a 33-pixel cell, v = (y + 0.5 - 16.5) x 32/33 + 16 but u = (x - 16.5) x 32/33 + 16.
  // Glyph 3 gets ink in its top texel row only, glyph 0 in its left texel column only.
  RenderFixture f(1, 1, 33, 33);
  for (int i = 0; i < 1024; ++i) {
    f.atlas[1024 * 3 + (size_t)i] = i < 32 ? 255 : 0;
    f.atlas[(size_t)i] = i % 32 == 0 ? 255 : 0;
  }
  const auto grey = [](float c) { return f4(0.1f + 0.9f * c, 0.1f + 0.9f * c, 0.1f + 0.9f * c, 1); };
  f.cells[0].glyph = 3;
  f.go();
  // Row 0: v = 0.485, within half a texel of the top: texel row 0 only.
  expectColour(f.px(16, 0), grey(1), 1e-5f, "top row");
  // Row 1: v = 1.455, 0.955 of the way from texel row 0 to row 1.
  expectColour(f.px(16, 1), grey(1.0f - ((1.5f - 16.5f) * 32.0f / 33.0f + 16.0f - 0.5f)), 1e-5f, "second row");
  f.cells[0].glyph = 0;
  f.go();
  // Column 1: u = 0.970, 0.470 of the way from texel column 0 to column 1.
  expectColour(f.px(1, 16), grey(1.0f - ((1.0f - 16.5f) * 32.0f / 33.0f + 16.0f - 0.5f)), 1e-5f, "second column");
}

TEST(GlyphicRender, PixelGlyphsAndWeight) {
  // Glyph 3 is a quarter grey (64 / 255 = 0.251) everywhere.
  const float q = 64.0f / 255.0f;
  const struct {
    const char* what;
    float pixels, weight, coverage;
  } cases[] = {
      {"smooth", 0, 0, q},
      {"weight between -0.01 and 0.01 is smooth", 0, 0.005f, q},
      {"bold weight takes the largest neighbour", 0, 1, q},
      {"thin weight fades faint coverage", 0, -1, 0.0f},
      {"pixel glyphs threshold at 0.5", 4, 0, 0.0f},
      {"pixel glyphs with weight 1 threshold at 0.2", 4, 1, 1.0f},
  };
  for (const auto& c : cases) {
    RenderFixture f(1, 1, 16, 16);
    f.cells[0].glyph = 3;
    f.a.pixelGlyphs = c.pixels;
    f.a.weight = c.weight;
    f.go();
    const float v = 0.1f + 0.9f * c.coverage;
    expectColour(f.px(8, 8), f4(v, v, v, 1), 1e-5f, c.what);
  }
  // Weight 1 thickens the half glyph: at u = 17 the plain sample is 0, the
  // sample 1.2 texels to the left reads 0.7 of texel 15.
  RenderFixture f(1, 1, 32, 32);
  f.cells[0].glyph = 2;
  f.go();
  expectColour(f.px(17, 5), f4(0.1f, 0.1f, 0.1f, 1), 1e-6f, "plain");
  f.a.weight = 1;
  f.go();
  const float bold = 0.1f + 0.9f * 0.7f;
  expectColour(f.px(17, 5), f4(bold, bold, bold, 1), 1e-5f, "bold");
}

TEST(GlyphicRender, FillModes) {
  const F4 bk = f4(0.1f, 0.1f, 0.1f, 1), S = f4(0.2f, 0.4f, 0.6f, 1);
  const float Z = 0.2126f * q10(0.2f) + 0.7152f * q10(0.4f) + 0.0722f * q10(0.6f);
  const auto grey = [&](float sat, float br) {
    return f4(br * (Z + (q10(S.r) - Z) * sat), br * (Z + (q10(S.g) - Z) * sat), br * (Z + (q10(S.b) - Z) * sat), 1);
  };
  const struct {
    const char* what;
    int32_t mode;
    float sat, bright;
    F4 centre;
  } cases[] = {
      {"solid", lume::kGlyphFillSolid, 1, 1, bk},
      {"image", lume::kGlyphFillImage, 1, 1, grey(1, 1)},
      {"image, grey and darker", lume::kGlyphFillImage, 0, 0.5f, grey(0, 0.5f)},
      {"dimmed image", lume::kGlyphFillDimmedImage, 1, 1, grey(0.6f, 0.3f)},
      {"tone blocks: tone 0.5 is the second of four steps", lume::kGlyphFillToneBlocks, 1, 1,
       f4(0.1f + 0.8f / 3, 0.1f + 0.6f / 3, 0.1f + 0.4f / 3, 1)},
      {"dot grid centre", lume::kGlyphFillDotGrid, 1, 1,
       f4(0.1f + 0.8f * 0.55f, 0.1f + 0.6f * 0.55f, 0.1f + 0.4f * 0.55f, 1)},
      {"unknown modes are the dot grid", 9, 1, 1, f4(0.1f + 0.8f * 0.55f, 0.1f + 0.6f * 0.55f, 0.1f + 0.4f * 0.55f, 1)},
  };
  for (const auto& c : cases) {
    // As the empty-area fill (mask 0) and as the backdrop (mask 1, no glyph).
    for (int asBackdrop = 0; asBackdrop < 2; ++asBackdrop) {
      RenderFixture f(1, 1, 8, 8, S);
      f.cells[0].glyph = -1;
      f.cells[0].mask = (float)asBackdrop;
      f.a.dotSize = 1;
      if (asBackdrop) {
        f.a.backdropMode = c.mode;
        if (c.mode == lume::kGlyphFillImage && (c.sat != 1 || c.bright != 1)) continue;  // the backdrop is at 1 and 1
      } else {
        f.a.emptyMode = c.mode;
        f.a.emptySaturation = c.sat;
        f.a.emptyBrightness = c.bright;
      }
      f.go();
      expectColour(f.px(4, 4), c.centre, 1e-5f, std::string(c.what) + (asBackdrop ? " (backdrop)" : " (empty)"));
    }
  }
}

TEST(GlyphicRender, ToneBlockEdgesAndDotGridSpacing) {
  const F4 bk = f4(0.1f, 0.1f, 0.1f, 1);
  // Cells of 8 x 7.5 pixels; the edge test measures x from the pixel's left
  // edge and y from its centre.
  RenderFixture f(2, 2, 8, 7.5f);
  for (GlyphCell& g : f.cells) g.glyph = -1, g.tone = 1.0f;
  f.a.backdropMode = lume::kGlyphFillToneBlocks;
  f.go();
  const F4 edge = f4(0.5f, 0.4f, 0.3f, 1);  // halfway back to the backdrop
  expectColour(f.px(3, 3), f.a.fillInk, 1e-6f, "block");
  expectColour(f.px(0, 3), edge, 1e-6f, "left edge");
  expectColour(f.px(7, 3), f.a.fillInk, 1e-6f, "right column");
  expectColour(f.px(3, 7), edge, 1e-6f, "bottom edge");
  expectColour(f.px(8, 3), edge, 1e-6f, "next cell's left edge");

  // One dot every two cells: the centre of the 16-pixel square holds the dot, cell centres do not.
  RenderFixture d(4, 4, 8, 8);
  for (GlyphCell& g : d.cells) g.glyph = -1;
  d.a.backdropMode = lume::kGlyphFillDotGrid;
  d.a.dotSpacing = 2;
  d.a.dotSize = 0.5f;
  d.go();
  expectColour(d.px(8, 8), f4(0.1f + 0.8f * 0.55f, 0.1f + 0.6f * 0.55f, 0.1f + 0.4f * 0.55f, 1), 1e-5f, "dot");
  expectColour(d.px(4, 4), bk, 1e-6f, "between dots");
}

TEST(GlyphicRender, OneBitPixelsFollowTheBayerMatrix) {
  // Cells 4 pixels wide: 1-pixel blocks. Grey 0.5 passes the thresholds (M + 0.5) / 16 of M <= 7.
  const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  RenderFixture f(2, 2, 4, 4, f4(0.5f, 0.5f, 0.5f, 1));
  for (GlyphCell& g : f.cells) g.glyph = -1, g.mask = 0;
  f.a.emptyMode = lume::kGlyphFillOneBit;
  f.go();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      expectColour(f.px(x, y), bayer[y & 3][x & 3] <= 7 ? f.a.fillInk : f.a.backdrop, 0,
                   std::to_string(x) + "," + std::to_string(y));
}

TEST(GlyphicRender, InkSourcesHeadsGlowAndTheMaskView) {
  // Ink from the source pixel.
  RenderFixture s(1, 1, 8, 8);
  s.a.colourMode = 3;
  s.go();
  expectColour(s.px(4, 4), f4(q10(0.2f), q10(0.4f), q10(0.6f), 1), 1e-6f, "source ink");
  expectColour(s.glow[4 * 8 + 4], f4(q10(0.2f), q10(0.4f), q10(0.6f), 1), 1e-6f, "glow: coverage x ink");

  // A rain head glows toward white.
  RenderFixture h(1, 1, 8, 8);
  h.cells[0].colour[0] = 0.0f, h.cells[0].colour[1] = 0.5f, h.cells[0].colour[2] = 1.0f;
  h.cells[0].head = 1;
  h.go();
  expectColour(h.px(4, 4), f4(0.7f, 0.85f, 1.0f, 1), 1e-6f, "head");

  // Glow source with partial coverage: a x I; and no glow image at all is fine.
  RenderFixture g(1, 1, 8, 8);
  g.cells[0].visibility = 0.5f;
  g.go();
  expectColour(g.glow[4 * 8 + 4], f4(0.5f, 0.5f, 0.5f, 1), 1e-6f, "half glow");
  g.a.glow = nullptr;
  g.go();
  expectColour(g.px(4, 4), f4(0.55f, 0.55f, 0.55f, 1), 1e-6f, "without glow image");

  // The mask view writes the grey mask and leaves the glow image alone.
  RenderFixture m(2, 1, 8, 8);
  m.cells[0].mask = 0.25f;
  m.cells[1].mask = 1.0f;
  m.a.showMask = 1;
  m.go();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const float v = x < 8 ? 0.25f : 1.0f;
      expectColour(m.px(x, y), f4(v, v, v, 1), 0, "mask");
      EXPECT_EQ(m.glow[(size_t)y * 16 + x].r, -5.0f);
    }
}

TEST(GlyphicRender, RowJumpsMoveWholeBands) {
  // The source is a ramp across; no glyphs, a transparent backdrop shows it.
  const int gw = 8, gh = 12;
  RenderFixture base(gw, gh, 8, 4);
  base.src = packed(base.W, base.H, [&](int x, int) { return f4(q10((float)x / 64.0f), 0, 0, 1); });
  base.a.src = base.src.data();
  for (GlyphCell& c : base.cells) c.glyph = -1;
  base.a.backdropMode = lume::kGlyphFillImage;
  base.a.jumpSize = 8;
  base.a.time = 3;
  base.go();
  const std::vector<F4> still = base.out;
  base.a.jumpRate = 4;  // every band jumps
  base.go();
  int moved = 0;
  for (int band = 0; band < gh; ++band) {
    const int y0 = band * 4;
    const float shift = (lume::hashWord(band, 3, 0x09A489C4u) - 0.5f) * 2.0f * 8.0f;
    for (int y = y0; y < y0 + 4; ++y) {
      // Rows of one band are alike, and show the source at the shifted column.
      for (int x = 0; x < base.W; ++x) EXPECT_EQ(base.px(x, y).r, base.px(x, y0).r);
      const float want = std::clamp((32.0f + shift - 0.5f) / 64.0f, 0.0f, 63.0f / 64.0f);
      EXPECT_NEAR(base.px(32, y).r, want, 2e-3) << "band " << band;
    }
    moved += base.px(32, y0).r != still[(size_t)y0 * base.W + 32].r;
  }
  EXPECT_GT(moved, gh / 2);
}

// ---- k_gfx ----

namespace {

struct FxFixture {
  int W, H;
  std::vector<F4> out, glow;
  lume::GfxArgs a{};
  FxFixture(int w, int h, F4 p) : W(w), H(h), out((size_t)w * h, p), glow((size_t)w * h, f4(0.5f, 0.25f, 0, 1)) {
    a.width = w;
    a.height = h;
    a.out = out.data();
    a.scanPeriod = 2;
  }
  void go() { run("k_gfx", a, W, H); }
  const F4& px(int x, int y) const { return out[(size_t)y * W + x]; }
};

}  // namespace

TEST(GlyphicFx, NothingSetLeavesThePicture) {
  FxFixture f(5, 4, f4(0.3f, 0.6f, 0.9f, 0.7f));
  f.a.glow = f.glow.data();  // a glow image with no gain adds nothing
  f.go();
  for (const F4& p : f.out) EXPECT_TRUE(p.r == 0.3f && p.g == 0.6f && p.b == 0.9f && p.a == 0.7f);
}

TEST(GlyphicFx, GlowIsAddedUnclamped) {
  FxFixture f(3, 3, f4(0.8f, 0.8f, 0.8f, 1));
  f.a.glow = f.glow.data();
  f.a.glowGain = 1.5f;
  f.go();
  expectColour(f.px(1, 1), f4(0.8f + 0.75f, 0.8f + 0.375f, 0.8f, 1), 1e-6f, "glow");
}

TEST(GlyphicFx, FlickerScanlinesVignette) {
  // Flicker: one factor for the whole frame, down to 0.65.
  FxFixture f(6, 4, f4(1, 1, 1, 1));
  f.a.flicker = 1;
  f.a.time = 9;
  f.go();
  const float k = f.px(0, 0).r;
  EXPECT_GE(k, 0.65f);
  EXPECT_LE(k, 1.0f);
  for (const F4& p : f.out) EXPECT_EQ(p.r, k);
  EXPECT_FLOAT_EQ(k, 1.0f - 0.35f * lume::unitOf(lume::mixBits((9u * 73856093u) ^ 0x0F8B8B36u)));

  // Scanlines 1: 0.5 where y + 0.5 is a multiple of the period, 1 halfway between.
  const struct {
    float period;
    int y;
    float factor;
  } scans[] = {{2.5f, 2, 0.5f}, {2.5f, 7, 0.5f}, {5.0f, 2, 1.0f}, {5.0f, 7, 1.0f}};
  for (const auto& s : scans) {
    FxFixture g(2, 10, f4(1, 1, 1, 1));
    g.a.scanlines = 1;
    g.a.scanPeriod = s.period;
    g.go();
    EXPECT_NEAR(g.px(1, s.y).g, s.factor, 1e-5) << s.period << " " << s.y;
  }

  // Vignette: 1 at the centre, 1 - 2 x 0.6 x amount in the top-left corner.
  FxFixture v(10, 6, f4(1, 1, 1, 1));
  v.a.vignette = 0.5f;
  v.go();
  EXPECT_FLOAT_EQ(v.px(5, 3).b, 1.0f);
  EXPECT_FLOAT_EQ(v.px(0, 0).b, 1.0f - 2.0f * 0.6f * 0.5f);
  EXPECT_EQ(v.px(0, 0).a, 1.0f);
}

TEST(GlyphicFx, GrainIsSmallAndChangesEveryFrame) {
  FxFixture f(32, 32, f4(0.5f, 0.5f, 0.5f, 1));
  f.a.grain = 1;
  f.a.time = 4;
  f.go();
  const std::vector<F4> first = f.out;
  double sum = 0;
  for (const F4& p : first) {
    ASSERT_LE(std::fabs(p.r - 0.5f), 0.1f + 1e-6f);
    ASSERT_EQ(p.r, p.g);  // one offset for the three channels
    sum += p.r - 0.5f;
  }
  EXPECT_LT(std::fabs(sum / (double)first.size()), 0.01);
  f.out.assign(first.size(), f4(0.5f, 0.5f, 0.5f, 1));
  f.a.time = 5;
  f.go();
  int differ = 0;
  for (size_t i = 0; i < first.size(); ++i) differ += first[i].r != f.out[i].r;
  EXPECT_GT(differ, (int)first.size() / 2);
}
