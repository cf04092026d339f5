// Drawing text: k_text against expectations read off the atlas, the limits of
// drawText and drawCaption, and the atlas upload per backend.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_backend.h"
#include "kernels/text_kernels.h"
#include "resources/alphabets.h"
#include "resources/glyph_atlas.h"
#include "runtime/text.h"

namespace {

using lume::F4;
using lume::f4;

CountingBackend& backendA() {
  static CountingBackend b;  // lives for the process, as backends do
  return b;
}
CountingBackend& backendB() {
  static CountingBackend b;
  return b;
}

struct Scene {
  lume::StateStore store;
  lume::Ctx ctx;
  std::vector<F4> image;
  Scene(lume::Backend* backend, int w, int h) : image((size_t)w * h) {
    ctx.backend = backend;
    ctx.pool = lume::poolFor(backend);
    ctx.width = w;
    ctx.height = h;
    ctx.store = &store;
    // A background that differs in every pixel and channel.
    for (int i = 0; i < w * h; ++i)
      image[i] = f4(0.1f + 0.0001f * i, 0.3f, 0.05f * (i % 7), 0.25f + 0.001f * (i % 500));
  }
};

bool samePixel(const F4& a, const F4& b) { return std::memcmp(&a, &b, sizeof(F4)) == 0; }

float texel(int id, int c, int r) {
  if (c < 0 || c > 31 || r < 0 || r > 31) return 0.0f;
  return lume::glyphAtlas()[id * 1024 + r * 32 + c] / 255.0f;
}

TEST(DrawText, HiAtCellSizeMatchesTheAtlasTexels) {
  // At size 32 and width scale 1 every pixel lands on a texel centre: with the
  // run at x = 10, y = 4 the H cell is centred at x + 11 and the I cell at x + 26,
  // so pixel (px, py) shows texel (px - 5, py - 4) of H and (px - 20, py - 4) of I.
  const int W = 56, H = 48;
  Scene s(lume::cpuBackend(), W, H);
  const std::vector<F4> before = s.image;
  const F4 colour = f4(1.0f, 0.5f, 0.25f, 0.0f);
  const lume::GlyphRun run = lume::asciiToGlyphs("HI", false);
  lume::drawText(s.ctx, s.image.data(), W, H, run, 10, 4, 32, colour, 0, 0, f4(0, 0, 0, 0), 1, 1);

  const float m = 0.2f * 32 + 1;  // the box margin
  int full = 0;
  for (int py = 0; py < H; ++py)
    for (int px = 0; px < W; ++px) {
      const F4& got = s.image[py * W + px];
      const F4& bg = before[py * W + px];
      if (10 - m > px || px >= 10 + 30 + m || 4 - m > py || py >= 4 + 32 + m) {
        EXPECT_TRUE(samePixel(got, bg)) << px << "," << py;
        continue;
      }
      EXPECT_EQ(got.a, bg.a);
      const float t = std::max(texel(863, px - 5, py - 4), texel(865, px - 20, py - 4));
      EXPECT_NEAR(got.r, bg.r * (1 - t) + colour.r * t, 1e-6f) << px << "," << py;
      EXPECT_NEAR(got.g, bg.g * (1 - t) + colour.g * t, 1e-6f) << px << "," << py;
      EXPECT_NEAR(got.b, bg.b * (1 - t) + colour.b * t, 1e-6f) << px << "," << py;
      if (t == 1.0f) {
        ++full;
        EXPECT_EQ(got.r, colour.r);
        EXPECT_EQ(got.g, colour.g);
        EXPECT_EQ(got.b, colour.b);
      }
    }
  EXPECT_GT(full, 50);  // the stems of H and I are solid
}

TEST(DrawText, ScaledTextStaysInItsBoxAndKeepsAlpha) {
  const int W = 80, H = 30;
  Scene s(lume::cpuBackend(), W, H);
  const std::vector<F4> before = s.image;
  const lume::GlyphRun run = lume::asciiToGlyphs("Tandrell", true);
  const float size = 13.0f, ws = 0.8f, outline = 1.5f, x = 3.5f, y = 6.25f;
  lume::drawText(s.ctx, s.image.data(), W, H, run, x, y, size, f4(1, 1, 1, 1), 0.7f, outline, f4(0, 0, 1, 0.75f), ws,
                 0.9f);
  const float m = 0.2f * size + outline + 1, right = x + lume::textWidth(run, size, ws);
  int changed = 0;
  for (int py = 0; py < H; ++py)
    for (int px = 0; px < W; ++px) {
      const F4& got = s.image[py * W + px];
      const F4& bg = before[py * W + px];
      if (x - m > px || px >= right + m || y - m > py || py >= y + size + m) {
        EXPECT_TRUE(samePixel(got, bg)) << px << "," << py;
      } else {
        EXPECT_EQ(got.a, bg.a);
      }
      changed += !samePixel(got, bg);
    }
  EXPECT_GT(changed, 100);
}

TEST(DrawText, OutlineAndGlowReachBeyondTheInk) {
  // Left of the H stem, where the glyph has no ink, the outline pulls toward
  // its colour and the glow adds the text colour.
  const int W = 48, H = 40;
  const lume::GlyphRun run = lume::asciiToGlyphs("H", false);
  const F4 black = f4(0, 0, 0, 1);
  auto draw = [&](float glow, float outline) {
    Scene s(lume::cpuBackend(), W, H);
    for (F4& p : s.image) p = black;
    lume::drawText(s.ctx, s.image.data(), W, H, run, 0, 0, 32, f4(0, 1, 0, 1), glow, outline, f4(1, 0, 0, 1), 1, 1);
    return s.image;
  };
  // The H cell is centred at 11; find its leftmost inked texel on row 15.
  int stem = -1;
  for (int c = 0; c < 32 && stem < 0; ++c)
    if (texel(863, c, 15) > 0.5f) stem = c;
  ASSERT_GT(stem, 2);
  const int px = stem - 5 - 2, py = 15;  // two pixels left of the stem
  ASSERT_EQ(texel(863, px + 5, py), 0.0f);
  const F4 plain = draw(0, 0)[py * W + px], outlined = draw(0, 3)[py * W + px], glowing = draw(1, 0)[py * W + px];
  EXPECT_TRUE(samePixel(plain, black));
  EXPECT_GT(outlined.r, 0.5f);
  EXPECT_EQ(outlined.g, 0.0f);
  EXPECT_GT(glowing.g, 0.0f);
  EXPECT_EQ(glowing.r, 0.0f);
}

TEST(DrawText, LongRunsAreCutAfter96Glyphs) {
  const int W = 600, H = 12;
  Scene s(lume::cpuBackend(), W, H);
  const std::vector<F4> before = s.image;
  const lume::GlyphRun run = lume::asciiToGlyphs(std::string(120, 'I'), false);  // 2.5 px each at size 10
  lume::drawText(s.ctx, s.image.data(), W, H, run, 0, 0, 10, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  const float end = lume::textWidth(run, 10, 1);  // 96 glyphs
  EXPECT_FLOAT_EQ(end, 240.0f);
  bool inkNearEnd = false;
  for (int py = 0; py < H; ++py)
    for (int px = 0; px < W; ++px) {
      const bool same = samePixel(s.image[py * W + px], before[py * W + px]);
      if (px >= end + 3) {
        EXPECT_TRUE(same) << px << "," << py;
      }
      if (px >= end - 2.5f && px < end) inkNearEnd |= !same;
    }
  EXPECT_TRUE(inkNearEnd);  // glyph 96 is drawn
}

TEST(DrawText, NothingIsLaunchedWithoutRunTargetOrSize) {
  CountingBackend& b = backendA();
  Scene s(&b, 16, 16);
  const lume::GlyphRun hi = lume::asciiToGlyphs("HI", false);
  const int launches = b.launches, uploads = b.uploads;
  // An empty run touches neither the atlas nor the backend.
  lume::drawText(s.ctx, s.image.data(), 16, 16, lume::GlyphRun{}, 0, 0, 8, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  lume::drawCaption(s.ctx, s.image.data(), {}, 0, 0, 8, f4(1, 1, 1, 1), 0);
  EXPECT_EQ(b.uploads, uploads);
  EXPECT_EQ(s.store.count("atlas"), 0u);
  // Height 0 uploads the atlas and launches nothing; so do a width of 0 and sizes of 0 or less.
  lume::drawText(s.ctx, s.image.data(), 16, 0, hi, 0, 0, 8, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  EXPECT_EQ(b.uploads, uploads + 2);
  EXPECT_EQ(s.store.count("atlas"), 1u);
  const std::vector<F4> before = s.image;
  lume::drawText(s.ctx, s.image.data(), 0, 16, hi, 0, 0, 8, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  for (float size : {0.0f, -4.0f, NAN})
    lume::drawText(s.ctx, s.image.data(), 16, 16, hi, 0, 0, size, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  EXPECT_EQ(b.launches, launches);
  EXPECT_EQ(b.uploads, uploads + 2);
  EXPECT_EQ(std::memcmp(before.data(), s.image.data(), before.size() * sizeof(F4)), 0);
  lume::drawText(s.ctx, s.image.data(), 16, 16, hi, 0, 0, 8, f4(1, 1, 1, 1), 0, 0, f4(0, 0, 0, 0), 1, 1);
  EXPECT_EQ(b.launches, launches + 1);
}

TEST(DrawText, KernelIgnoresSizesWithoutTexels) {
  // A record launched directly with size 0 leaves the image alone.
  lume::TextArgs a;
  std::memset(&a, 0, sizeof a);
  std::vector<F4> image(8 * 8, f4(0.5f, 0.5f, 0.5f, 0.5f));
  a.width = a.height = 8;
  a.dst = image.data();
  a.atlas = lume::glyphAtlas();
  a.count = 1;
  a.glyphs[0] = lume::asciiGlyph('H', false);
  a.penX[1] = 5;
  a.colour = f4(1, 1, 1, 1);
  a.opacity = 1;
  a.widthScale = 1;
  lume::cpuBackend()->launch("k_text", &a, sizeof a, 8, 8);
  for (const F4& p : image) EXPECT_TRUE(samePixel(p, f4(0.5f, 0.5f, 0.5f, 0.5f)));
}

// The CPU rows pass over the rows outside the run's box: every pixel keeps
// the per-pixel rule's value, with glow, outline, clipped and degenerate runs.
TEST(DrawText, CpuRowsKeepThePixelRule) {
  const int w = 61, h = 47;
  std::vector<F4> start((size_t)w * h);
  for (int i = 0; i < w * h; ++i) start[i] = f4(0.1f + 0.0001f * i, 0.3f, 0.05f * (i % 7), 0.25f);
  struct Case {
    float x, y, size, glow, outline;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int inked = 0;
  for (const Case c : {Case{3.5f, 10.25f, 14, 0, 0}, Case{-6, -4.5f, 20, 0.8f, 1.5f}, Case{30, 40, 11, 0, 2},
                       Case{2, 20, 0.4f, 0.5f, 0}, Case{1, nan, 12, 0, 0}, Case{5, 1e30f, 12, 0, 0},
                       Case{5, 5, 0, 0, 0}, Case{5, 5, std::numeric_limits<float>::infinity(), 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.size));
    lume::TextArgs a;
    std::memset(&a, 0, sizeof a);
    a.width = w, a.height = h, a.atlas = lume::glyphAtlas(), a.count = 3;
    const char* text = "H4g";
    for (int i = 0; i < 3; ++i) a.glyphs[i] = lume::asciiGlyph(text[i], false), a.penX[i + 1] = 0.6f * c.size * (float)(i + 1);
    a.x = c.x, a.y = c.y, a.size = c.size, a.widthScale = 1, a.glow = c.glow, a.outline = c.outline;
    a.colour = f4(1, 0.9f, 0.2f, 1), a.outlineColour = f4(0, 0, 0, 0.7f), a.opacity = 0.9f;
    std::vector<F4> rule = start, rows = start;
    a.dst = rule.data();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) k_text_px(a, x, y);
    a.dst = rows.data();
    k_text_cpu_rows(a, 0, 5);
    k_text_cpu_rows(a, 5, h);
    ASSERT_EQ(std::memcmp(rows.data(), rule.data(), rule.size() * sizeof(F4)), 0);
    for (size_t i = 0; i < rule.size(); ++i) inked += !samePixel(rule[i], start[i]);
  }
  EXPECT_GT(inked, 100);
}

TEST(DrawCaption, FixedAdvanceAndOutOfRangeIdsDrawAsBlanks) {
  const int W = 64, H = 24;
  const int32_t h = lume::RegularGlyphTable['H' - 32], space = lume::RegularGlyphTable[0];
  auto caption = [&](const std::vector<int32_t>& ids) {
    Scene s(lume::cpuBackend(), W, H);
    lume::drawCaption(s.ctx, s.image.data(), ids, 2, 1, 20, f4(1, 1, 0, 1), 0);
    return s.image;
  };
  const std::vector<F4> bad = caption({5000, -3, h, 973}), blank = caption({space, space, h, space});
  EXPECT_EQ(std::memcmp(bad.data(), blank.data(), bad.size() * sizeof(F4)), 0);
  // The H sits in the third cell: 0.6 x 20 = 12 pixels per glyph from x = 2.
  Scene ref(lume::cpuBackend(), W, H);
  int inked = 0;
  for (int py = 0; py < H; ++py)
    for (int px = 0; px < W; ++px)
      if (!samePixel(bad[py * W + px], ref.image[py * W + px])) {
        ++inked;
        EXPECT_GE(px, 2 + 24 - 1);
        EXPECT_LT(px, 2 + 36 + 1);
      }
  EXPECT_GT(inked, 20);
}

TEST(GetAtlas, ReusedOnItsBackendAndUploadedAgainOnAnother) {
  CountingBackend& a = backendA();
  CountingBackend& b = backendB();
  lume::StateStore store;
  lume::Ctx ca, cb;
  ca.backend = &a, ca.pool = lume::poolFor(&a), ca.store = &store;
  cb.backend = &b, cb.pool = lume::poolFor(&b), cb.store = &store;

  const int ua = a.uploads;
  lume::AtlasBufs* first = lume::getAtlas(ca);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a.uploads, ua + 2);
  EXPECT_EQ(lume::getAtlas(ca), first);
  EXPECT_EQ(a.uploads, ua + 2);
  EXPECT_EQ(first->atlas->bytes, 996352u);
  EXPECT_EQ(first->table->bytes, 1984u);
  EXPECT_EQ(std::memcmp(first->atlas->ptr, lume::glyphAtlas(), 996352), 0);
  EXPECT_EQ(std::memcmp(first->table->ptr, lume::AlphabetGlyphTable.data(), 1984), 0);

  // The store still holds backend A's blocks when a render on B asks.
  const int ub = b.uploads;
  lume::AtlasBufs* other = lume::getAtlas(cb);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(b.uploads, ub + 2);
  EXPECT_EQ(other->atlas->pool->owner, &b);
  EXPECT_EQ(other->table->pool->owner, &b);
  EXPECT_EQ(std::memcmp(other->atlas->ptr, lume::glyphAtlas(), 996352), 0);
  EXPECT_EQ(lume::getAtlas(cb), other);
  EXPECT_EQ(b.uploads, ub + 2);

  // Emptying the store brings a fresh upload on the next use.
  store.clear();
  lume::getAtlas(cb);
  EXPECT_EQ(b.uploads, ub + 4);
}

}  // namespace
