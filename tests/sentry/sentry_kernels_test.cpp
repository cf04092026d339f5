// The SENTRY kernels on the CPU backend: overlay primitives, composite, score,
// grade and tag text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "resources/glyph_atlas.h"
#include "runtime/text.h"
#include "sentry_test_util.h"

using namespace lume;
using sentry_test::hostBlock;
using sentry_test::packedFrame;
using sentry_test::readBlock;
using sentry_test::zeros;

namespace {

constexpr int kOW = 48, kOH = 40;

// An overlay of kOW x kOH and the launches that draw into it, each over the whole overlay.
struct Overlay {
  DBufPtr image = hostBlock(zeros(kOW, kOH));
  template <class R>
  void draw(const char* kernel, R a) {
    a.width = kOW;
    a.height = kOH;
    a.overlay = image->as<F4>();
    a.overlayWidth = kOW;
    a.overlayHeight = kOH;
    a.originX = 0;
    a.originY = 0;
    cpuBackend()->launch(kernel, &a, sizeof a, a.width, a.height);
  }
  std::vector<F4> pixels() const { return readBlock(image, kOW, kOH); }
  const F4 at(int x, int y) const { return image->as<F4>()[(size_t)y * kOW + x]; }
};

TlineArgs line(float x0, float y0, float x1, float y1, float thickness, float dash = 0, float gap = 0, float phase = 0) {
  TlineArgs a{};
  a.x0 = x0;
  a.y0 = y0;
  a.x1 = x1;
  a.y1 = y1;
  a.thickness = thickness;
  a.r = 1;
  a.g = 0.5f;
  a.b = 0.25f;
  a.opacity = 1;
  a.dash = dash;
  a.gap = gap;
  a.phase = phase;
  return a;
}

bool same(const std::vector<F4>& a, const std::vector<F4>& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

}  // namespace

TEST(SentryLine, ZeroLengthIsADiscAndTheRestStaysZero) {
  Overlay o;
  o.draw("k_tline", line(20, 20, 20, 20, 5));  // hw = 3
  for (int y = 0; y < kOH; ++y)
    for (int x = 0; x < kOW; ++x) {
      const float d = std::hypot(x + 0.5f - 20, y + 0.5f - 20);
      const F4 p = o.at(x, y);
      if (d >= 3.0f) {
        ASSERT_EQ(p.a, 0.0f) << x << "," << y;
        ASSERT_EQ(p.r, 0.0f);
      } else if (d <= 2.0f) {
        ASSERT_EQ(p.a, 1.0f) << x << "," << y;
        ASSERT_EQ(p.g, 0.5f);  // premultiplied colour
      } else {
        ASSERT_NEAR(p.a, 3.0f - d, 1e-5);
      }
    }
}

TEST(SentryLine, DashRules) {
  Overlay solid, a, b, c;
  solid.draw("k_tline", line(2, 10, 46, 10, 2));
  a.draw("k_tline", line(2, 10, 46, 10, 2, 5, 0));  // no gap: solid
  b.draw("k_tline", line(2, 10, 46, 10, 2, 0, 5));  // no dash: solid
  EXPECT_TRUE(same(solid.pixels(), a.pixels()));
  EXPECT_TRUE(same(solid.pixels(), b.pixels()));
  // Dash 4, gap 4: pixel centres at s = x + 0.5 - 2 (+ phase).
  c.draw("k_tline", line(2, 10, 46, 10, 2, 4, 4, -3));  // a negative phase is brought into [0, 8)
  for (int x = 4; x < 44; ++x) {
    const float s = x + 0.5f - 2 - 3;
    const float m = s - 8 * std::floor(s / 8);
    EXPECT_EQ(c.at(x, 10).a > 0, m < 4) << x;
  }
  Overlay d;
  d.draw("k_tline", line(2, 10, 46, 10, 2, 4, 4, 5));  // phase 5 = phase -3 + 8
  EXPECT_TRUE(same(c.pixels(), d.pixels()));
}

TEST(SentryPrimitives, OverlapsTakeTheLargerValuePerChannel) {
  Overlay o;
  TrectArgs r{};
  r.x0 = 5, r.y0 = 5, r.x1 = 30, r.y1 = 30, r.thickness = 3, r.r = 1, r.g = 0.2f, r.b = 0, r.opacity = 1;
  o.draw("k_trect", r);
  TrectArgs q = r;
  q.x0 = 5, q.x1 = 40, q.r = 0, q.g = 0.9f, q.b = 1;
  o.draw("k_trect", q);
  const F4 p = o.at(5, 15);  // on both left edges
  EXPECT_EQ(p.r, 1.0f);
  EXPECT_EQ(p.g, 0.9f);
  EXPECT_EQ(p.b, 1.0f);
  EXPECT_EQ(p.a, 1.0f);
  // Launch boxes that reach past the overlay write nothing outside it.
  Overlay e;
  TrectArgs big = r;
  big.width = kOW + 20;
  big.height = kOH + 20;
  big.overlay = e.image->as<F4>();
  big.overlayWidth = kOW;
  big.overlayHeight = kOH;
  big.originX = -10;
  big.originY = -10;
  cpuBackend()->launch("k_trect", &big, sizeof big, big.width, big.height);
  EXPECT_EQ(e.at(5, 15).a, 1.0f);
}

TEST(SentryPrimitives, RectangleDashesClockwiseAndFills) {
  Overlay o;
  TrectArgs r{};
  r.x0 = 8, r.y0 = 8, r.x1 = 40, r.y1 = 32, r.thickness = 1, r.r = 1, r.g = 1, r.b = 1, r.opacity = 1;
  r.dash = 4, r.gap = 4, r.fill = 0.3f;
  o.draw("k_trect", r);
  // Top edge: s = X - x0; right edge: s = 32 + (Y - y0).
  for (int x = 10; x < 38; ++x) {
    const float s = x + 0.5f - 8;
    EXPECT_EQ(o.at(x, 8).a > 0.4f, std::fmod(s, 8.0f) < 4) << x;
  }
  for (int y = 10; y < 30; ++y) {
    const float s = 32 + (y + 0.5f - 8);
    EXPECT_EQ(o.at(39, y).a > 0.4f, std::fmod(s, 8.0f) < 4) << y;
  }
  // The fill is never dashed.
  EXPECT_FLOAT_EQ(o.at(24, 20).a, 0.3f);
  EXPECT_EQ(o.at(2, 2).a, 0.0f);
}

TEST(SentryPrimitives, RingBelowOnePixelRadius) {
  // rx 0.5 normalises by 1 across but the ring distance scales by min(rx, ry) = 0.5.
  Overlay o;
  TringArgs a{};
  a.cx = 24, a.cy = 20, a.rx = 0.5f, a.ry = 10, a.thickness = 1, a.r = 1, a.g = 1, a.b = 1, a.opacity = 1;
  o.draw("k_tring", a);
  for (int y = 0; y < kOH; ++y)
    for (int x = 0; x < kOW; ++x) {
      const float nx = (x + 0.5f - 24) / 1.0f, ny = (y + 0.5f - 20) / 10.0f;
      const float c = std::clamp(1.0f - std::fabs((std::sqrt(nx * nx + ny * ny) - 1) * 0.5f), 0.0f, 1.0f);
      ASSERT_NEAR(o.at(x, y).a, c > 0.002f ? c : 0.0f, 1e-5) << x << "," << y;
    }
}

TEST(SentryPrimitives, MarkerStyles) {
  std::vector<std::vector<F4>> styles;
  for (int style = 0; style <= 14; ++style) {
    Overlay o;
    TmarkArgs m{};
    m.x = 24, m.y = 20, m.size = 8, m.thickness = 1.5f, m.style = style, m.r = 1, m.g = 1, m.b = 1, m.opacity = 1;
    o.draw("k_tmark", m);
    styles.push_back(o.pixels());
    EXPECT_GT(o.at(24, 20).a + o.at(31, 20).a + o.at(32, 20).a + o.at(24, 12).a + o.at(29, 14).a, 0.0f) << style;
  }
  // Every style draws something of its own; values outside 0-13 draw the Bar.
  for (int i = 0; i <= 13; ++i)
    for (int j = i + 1; j <= 13; ++j) EXPECT_FALSE(same(styles[(size_t)i], styles[(size_t)j])) << i << " " << j;
  EXPECT_TRUE(same(styles[14], styles[13]));
  // Plus: the centre row and column, nothing on the diagonal.
  Overlay plus;
  TmarkArgs m{};
  m.x = 24.5f, m.y = 20.5f, m.size = 6, m.thickness = 1, m.style = 2, m.r = 1, m.g = 1, m.b = 1, m.opacity = 1;
  plus.draw("k_tmark", m);
  EXPECT_EQ(plus.at(24, 15).a, 1.0f);
  EXPECT_EQ(plus.at(29, 20).a, 1.0f);
  EXPECT_EQ(plus.at(27, 17).a, 0.0f);
}

TEST(SentryComposite, OverlayOverPictureWithGlow) {
  const int w = 4, h = 1;
  const std::vector<F4> graded = {f4(0.5f, 0.5f, 0.5f, 1), f4(0.5f, 0.5f, 0.5f, 1), f4(0.2f, 0.4f, 0.6f, 1),
                                  f4(2, 2, 2, 1)};
  const std::vector<F4> overlay = {f4(0, 0, 0, 0), f4(0.8f, 0.4f, 0, 1), f4(0.25f, 0, 0, 0.5f), f4(0, 0, 0, 0)};
  const std::vector<F4> glow = {f4(0.1f, 0.2f, 0.3f, 1), f4(0, 0, 0, 0), f4(0, 0, 0, 0), f4(0, 0, 0, 0)};
  DBufPtr g = hostBlock(graded), o = hostBlock(overlay), gl = hostBlock(glow), out = hostBlock(zeros(w, h));
  TcompArgs a{w, h, g->as<F4>(), o->as<F4>(), nullptr, 5.0f, out->as<F4>()};
  cpuBackend()->launch("k_tcomp", &a, sizeof a, w, h);
  auto r = readBlock(out, w, h);
  EXPECT_EQ(r[0].r, 0.5f);  // no glow block: its amount is ignored
  EXPECT_EQ(r[1].r, 0.8f);  // alpha 1 hides the picture
  EXPECT_EQ(r[1].b, 0.0f);
  EXPECT_FLOAT_EQ(r[2].r, 0.2f * 0.5f + 0.25f);
  EXPECT_EQ(r[3].r, 2.0f);  // not clamped
  for (const F4& p : r) EXPECT_EQ(p.a, 1.0f);
  a.glow = gl->as<F4>();
  a.glowAmount = 0.5f;
  cpuBackend()->launch("k_tcomp", &a, sizeof a, w, h);
  r = readBlock(out, w, h);
  EXPECT_FLOAT_EQ(r[0].g, 0.5f + 0.1f);
}

namespace {

// Scores of a w x h packed frame for one Find By mode.
std::vector<F4> score(const DBufPtr& frame, int w, int h, int findBy, int invert = 0, const uint32_t* previous = nullptr,
                      F4 key = f4(1, 0.2f, 0.1f, 0), float tol = 0.08f, int aw = 16, int ah = 16) {
  DBufPtr out = hostBlock(zeros(aw, ah));
  TscoreArgs a{};
  a.width = aw;
  a.height = ah;
  a.source = frame->as<uint32_t>();
  a.previous = previous;
  a.sourceWidth = w;
  a.sourceHeight = h;
  a.findBy = findBy;
  a.invert = invert;
  a.keyR = key.r, a.keyG = key.g, a.keyB = key.b;
  a.hueTolerance = tol;
  a.scores = out->as<F4>();
  cpuBackend()->launch("k_tscore", &a, sizeof a, aw, ah);
  return readBlock(out, aw, ah);
}

}  // namespace

TEST(SentryScore, BlackAndGreyFramesGiveFiniteScores) {
  const DBufPtr black = packedFrame(32, 32, [](int, int) { return f4(0, 0, 0, 1); });
  const DBufPtr grey = packedFrame(32, 32, [](int, int) { return f4(0.5f, 0.5f, 0.5f, 1); });
  for (int findBy = 0; findBy <= 11; ++findBy)
    for (const DBufPtr& f : {black, grey}) {
      const auto s = score(f, 32, 32, findBy, 0, f->as<uint32_t>());
      for (const F4& p : s) {
        ASSERT_TRUE(std::isfinite(p.r)) << findBy;
        ASSERT_GE(p.r, 0.0f);
        ASSERT_LE(p.r, 1.0f);
        ASSERT_EQ(p.a, 1.0f);
        if (findBy == kFindSkin || findBy == kFindHueKey) {
          ASSERT_EQ(p.r, 0.0f) << findBy;
        }
      }
    }
}

TEST(SentryScore, Modes) {
  // Left half red, right half green, 32 x 32 frame on a 16 x 16 analysis grid.
  const DBufPtr rg = packedFrame(32, 32, [](int x, int) { return x < 16 ? f4(1, 0, 0, 1) : f4(0, 1, 0, 1); });
  // Motion with no previous frame scores 0, and 1 with the search inverted.
  for (const F4& p : score(rg, 32, 32, kFindMotion)) ASSERT_EQ(p.r, 0.0f);
  for (const F4& p : score(rg, 32, 32, kFindMotion, 1)) ASSERT_EQ(p.r, 1.0f);
  // Against itself motion is 0; against black it is the colour difference x 2.5, at most 1.
  const DBufPtr black = packedFrame(32, 32, [](int, int) { return f4(0, 0, 0, 1); });
  const auto m = score(rg, 32, 32, kFindMotion, 0, black->as<uint32_t>());
  EXPECT_EQ(m[(size_t)5 * 16 + 2].r, 1.0f);
  // A grey key measures hue against red: red scores, green does not.
  const auto hue = score(rg, 32, 32, kFindHueKey, 0, nullptr, f4(0.5f, 0.5f, 0.5f, 0));
  EXPECT_EQ(hue[(size_t)5 * 16 + 2].r, 1.0f);
  EXPECT_EQ(hue[(size_t)5 * 16 + 13].r, 0.0f);
  // Colour key with a tolerance below 0.01 uses the radius 0.02: 0.01 away scores 0.5.
  const DBufPtr near = packedFrame(32, 32, [](int, int) { return f4(0.5f, 0.5f, 0.5f, 1); });
  const float off = 0.5f + 0.01f;
  const auto key = score(near, 32, 32, kFindColourKey, 0, nullptr, f4(off, 0.5f, 0.5f, 0), 0.005f);
  EXPECT_NEAR(key[(size_t)8 * 16 + 8].r, 0.5f, 0.03f);
  // Edges: strongest at the boundary between the halves, 0 inside either half.
  const auto e = score(rg, 32, 32, kFindDetail);
  EXPECT_GT(e[(size_t)8 * 16 + 8].r, 0.5f);
  EXPECT_EQ(e[(size_t)8 * 16 + 2].r, 0.0f);
  EXPECT_EQ(e[(size_t)8 * 16 + 2].g, e[(size_t)8 * 16 + 2].r);
  // Bright and dark areas are luma and its complement.
  const auto bright = score(rg, 32, 32, kFindBright), dark = score(rg, 32, 32, kFindDark);
  EXPECT_NEAR(bright[2].r, 0.2126f, 1e-5);
  EXPECT_NEAR(bright[13].r + dark[13].r, 1.0f, 1e-6);
  EXPECT_NEAR(bright[13].b, 0.7152f, 1e-5);
}

namespace {

struct GradeRun {
  int w = 24, h = 12;
  DBufPtr source;
  std::vector<FrameRect> rects;
  TgradeArgs a{};
  GradeRun(std::function<F4(int, int)> fn) {
    source = packedFrame(w, h, std::move(fn));
    a.width = w;
    a.height = h;
    a.source = source->as<uint32_t>();
    a.sourceWidth = w;
    a.sourceHeight = h;
    a.contrast = 1;
    a.insideAmount = 1;
    a.insidePunch = 1;
    a.outsideAmount = 1;
    a.patternSize = 6;
    a.scale = 1;
  }
  std::vector<F4> run() {
    DBufPtr r = hostBlock(rects.empty() ? std::vector<FrameRect>{{-1, -1, -1, -1}} : rects);
    DBufPtr out = hostBlock(zeros(w, h));
    a.rects = r->as<float>();
    a.rectCount = (int32_t)rects.size();
    a.out = out->as<F4>();
    cpuBackend()->launch("k_tgrade", &a, sizeof a, w, h);
    return readBlock(out, w, h);
  }
};

}  // namespace

TEST(SentryGrade, NoneReproducesTheSource) {
  GradeRun g([](int x, int y) { return f4((float)x / 23, (float)y / 11, 0.3f, 1); });
  const auto out = g.run();
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      const F4 s = unpackPixel(g.source->as<uint32_t>()[(size_t)y * g.w + x]);
      const F4 p = out[(size_t)y * g.w + x];
      ASSERT_FLOAT_EQ(p.r, s.r);
      ASSERT_FLOAT_EQ(p.g, s.g);
      ASSERT_FLOAT_EQ(p.b, s.b);
      ASSERT_EQ(p.a, 1.0f);
    }
}

TEST(SentryGrade, InsideAndOutside) {
  GradeRun g([](int, int) { return f4(0.8f, 0.6f, 0.4f, 1); });
  const F4 s = unpackPixel(g.source->as<uint32_t>()[0]);
  // No rectangles: the outside treatment covers the whole frame, the inside one never applies.
  g.a.outside = 1;
  g.a.outsideAmount = 0.8f;
  g.a.inside = 2;
  for (const F4& p : g.run()) ASSERT_FLOAT_EQ(p.r, s.r * (1 - 0.75f * 0.8f));
  // A rectangle: inverted inside (pixel centres in [x0, x1)), darkened outside.
  g.rects = {{4, 2, 10, 8}};
  const auto out = g.run();
  EXPECT_FLOAT_EQ(out[(size_t)2 * g.w + 4].r, 1 - s.r);
  EXPECT_FLOAT_EQ(out[(size_t)2 * g.w + 9].r, 1 - s.r);
  EXPECT_FLOAT_EQ(out[(size_t)2 * g.w + 10].r, s.r * 0.4f);
  EXPECT_FLOAT_EQ(out[(size_t)1 * g.w + 4].r, s.r * 0.4f);
  // A pattern without an inside treatment draws nothing.
  g.a.inside = 0;
  g.a.outside = 0;
  g.a.pattern = 1;
  for (const F4& p : g.run()) ASSERT_FLOAT_EQ(p.r, s.r);
  g.a.inside = 7;  // Clean with halftone: the pattern darkens some pixels inside only
  const auto dots = g.run();
  int darker = 0;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      const bool in = x >= 4 && x < 10 && y >= 2 && y < 8;
      const float r = dots[(size_t)y * g.w + x].r;
      if (!in) {
        EXPECT_FLOAT_EQ(r, s.r);
      }
      darker += in && r < s.r - 1e-4f;
    }
  EXPECT_GT(darker, 0);
}

TEST(SentryGrade, DotMatrixDotsAreNotDimmed) {
  GradeRun g([](int, int) { return f4(1, 1, 1, 1); });
  g.w = 28;
  g.h = 14;
  g.source = packedFrame(g.w, g.h, [](int, int) { return f4(1, 1, 1, 1); });
  g.a.width = g.w, g.a.height = g.h, g.a.source = g.source->as<uint32_t>(), g.a.sourceWidth = g.w,
  g.a.sourceHeight = g.h;
  g.a.outside = 2;
  g.a.dim = 0.5f;
  const auto out = g.run();
  // Cells of 7 pixels: a dot centre carries the undimmed grade, the cell corners keep nothing of the picture.
  EXPECT_FLOAT_EQ(out[(size_t)3 * g.w + 3].r, 1.0f);
  EXPECT_FLOAT_EQ(out[0].r, 0.0f);
  // With half the amount the corner keeps half of the dimmed picture.
  g.a.outsideAmount = 0.5f;
  EXPECT_FLOAT_EQ(g.run()[0].r, 0.25f);
}

TEST(SentryGrade, ThermalRampStops) {
  struct Case {
    float u;
    F4 want;
  };
  for (const Case& c : {Case{0, f4(0.02f, 0, 0.12f, 1)}, Case{0.5f, f4(0.85f, 0.1f, 0.35f, 1)},
                        Case{1, f4(1, 1, 0.75f, 1)}, Case{0.125f, f4(0.16f, 0, 0.335f, 1)}}) {
    const F4 t = thermalRamp(c.u);
    EXPECT_NEAR(t.r, c.want.r, 1e-6) << c.u;
    EXPECT_NEAR(t.g, c.want.g, 1e-6) << c.u;
    EXPECT_NEAR(t.b, c.want.b, 1e-6) << c.u;
  }
}

TEST(SentryText, BackingBandAndAlpha) {
  const int w = 80, h = 40;
  const std::vector<F4> start(w * h, f4(0.5f, 0.5f, 0.5f, 0.25f));
  DBufPtr target = hostBlock(start);
  DBufPtr atlas = lume::poolAlloc(poolFor(cpuBackend()), kGlyphAtlasBytes);
  std::memcpy(atlas->ptr, glyphAtlas(), kGlyphAtlasBytes);
  TtextArgs a;
  std::memset(&a, 0, sizeof a);
  a.width = w, a.height = h, a.target = target->as<F4>(), a.targetWidth = w, a.targetHeight = h;
  a.atlas = atlas->as<uint8_t>();
  const std::vector<int32_t> g = utf8ToGlyphs("ID", false);
  a.glyphCount = (int32_t)g.size();
  for (size_t i = 0; i < g.size(); ++i) a.glyphs[i] = g[i];
  a.x = 20, a.y = 10, a.size = 20, a.advance = 12, a.r = 1, a.g = 1, a.b = 0, a.opacity = 1;
  a.backing = 1, a.backOpacity = 1;
  cpuBackend()->launch("k_ttext", &a, sizeof a, w, h);
  const auto out = readBlock(target, w, h);
  // The band: 0.12 x 20 = 2.4 beyond the text across, 1.2 above and below.
  const auto at = [&](int x, int y) { return out[(size_t)y * w + x]; };
  EXPECT_EQ(at(17, 20).a, 0.25f);  // centre 17.5 < 17.6: outside
  EXPECT_EQ(at(18, 20).a, 1.0f);
  EXPECT_EQ(at(45, 20).a, 1.0f);   // 45.5 < 44 + 2.4
  EXPECT_EQ(at(46, 20).a, 0.25f);
  EXPECT_EQ(at(30, 8).a, 0.25f);   // 8.5 < 8.8
  EXPECT_EQ(at(30, 9).a, 1.0f);
  EXPECT_EQ(at(30, 30).a, 1.0f);   // 30.5 < 31.2
  EXPECT_EQ(at(30, 31).a, 0.25f);
  // Glyph pixels take the text colour; the text itself changes no alpha.
  int inked = 0;
  for (const F4& p : out) inked += p.r == 1.0f && p.g == 1.0f && p.b == 0.0f;
  EXPECT_GT(inked, 10);
  a.backing = 0;
  DBufPtr plain = hostBlock(start);
  a.target = plain->as<F4>();
  cpuBackend()->launch("k_ttext", &a, sizeof a, w, h);
  for (const F4& p : readBlock(plain, w, h)) ASSERT_EQ(p.a, 0.25f);
}

// The CPU rows of the grade list each row's rectangles once and take the
// grain hash's row part once: every pixel must still get exactly the
// per-pixel rule's value, for every grade, treatment and pattern.
TEST(SentryGrade, CpuRowsKeepThePixelRule) {
  GradeRun g([](int x, int y) { return f4((float)((x * 5) % 17) / 16, (float)((y * 3) % 7) / 6, 0.4f, 1); });
  g.a.duoDark = f4(0.1f, 0, 0.3f, 1);
  g.a.duoLight = f4(1, 0.8f, 0.2f, 1);
  g.a.grainSeed = 77;
  g.a.contrast = 1.3f;
  g.a.dim = 0.2f;
  g.rects = {{2, 1, 9, 7}, {6.5f, 3.5f, 15, 11.5f}, {20, -4, 30, 3}, {8, 8, 8, 12}, {-1, 9.5f, 3.49f, 10.51f}};
  DBufPtr r = hostBlock(g.rects);
  struct Treatment {
    int inside, outside, pattern;
    float grain;
  };
  for (const Treatment t : {Treatment{4, 2, 1, 0.3f}, Treatment{0, 0, 0, 0.1f}, Treatment{1, 1, 2, 0},
                            Treatment{7, 3, 1, 1}, Treatment{3, 0, 2, 0.5f}, Treatment{9, 2, 0, 0.2f}})
    for (int grade = -1; grade <= 14; ++grade) {
      SCOPED_TRACE(std::to_string(grade) + " " + std::to_string(t.inside) + " " + std::to_string(t.outside));
      g.a.grade = grade, g.a.inside = t.inside, g.a.outside = t.outside, g.a.pattern = t.pattern, g.a.grain = t.grain;
      const auto rows = g.run();
      TgradeArgs a = g.a;
      a.rects = r->as<float>();
      a.rectCount = (int32_t)g.rects.size();
      std::vector<F4> rule((size_t)g.w * g.h);
      a.out = rule.data();
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) gradePixel(a, x, y, gradeInside(a, (float)x + 0.5f, (float)y + 0.5f));
      ASSERT_EQ(std::memcmp(rows.data(), rule.data(), rule.size() * sizeof(F4)), 0);
    }
  TgradeArgs a = g.a;
  a.rects = r->as<float>();
  a.rectCount = (int32_t)g.rects.size();
  int inside = 0;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) inside += gradeInside(a, (float)x + 0.5f, (float)y + 0.5f);
  EXPECT_GT(inside, 40);
  // The row hash is hash01's value, also at far and negative coordinates.
  for (const uint32_t seed : {0u, 77u, 0xFFFFFFFFu})
    for (const int y : {0, 1, -3, 1079, 2147483647})
      for (const int x : {0, 5, -1, 1919, -2147483647 - 1}) {
        ASSERT_EQ(HashRow(y, seed)(x), hash01(x, y, seed)) << x << "," << y << " " << seed;
      }
}

// The CPU rows of the tag text sample each glyph row once: every pixel must
// get exactly the per-pixel rule's value, with and without halo and backing,
// for clipped boxes, glyph ids outside the atlas and degenerate sizes.
TEST(SentryText, CpuRowsKeepThePixelRule) {
  const int tw = 70, th = 33;
  DBufPtr atlas = lume::poolAlloc(poolFor(cpuBackend()), kGlyphAtlasBytes);
  std::memcpy(atlas->ptr, glyphAtlas(), kGlyphAtlasBytes);
  std::vector<F4> start((size_t)tw * th);
  for (size_t i = 0; i < start.size(); ++i) start[i] = f4(hash01((int)i, 1, 2), hash01((int)i, 3, 4), 0.5f, 0.25f);
  const std::vector<int32_t> text = utf8ToGlyphs("ID 42  17x9", false);
  struct Case {
    float x, y, size, advance;
    int originX, originY, width, height;
    float halo;
    int32_t backing;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {3.2f, 4.7f, 18, 10.8f, 0, 0, tw, th, 0, 1},      {3.2f, 4.7f, 18, 10.8f, 0, 0, tw, th, 0.6f, 0},
      {-20.5f, 9, 25, 15, -4, 2, 60, 40, 0.6f, 1},      {40, -6.25f, 13, 7.8f, 35, -9, 50, 20, 0, 1},
      {10, 10, 0, 5, 0, 0, tw, th, 0.6f, 1},           {10, 10, 12, 0, 0, 0, tw, th, 0, 1},
      {nan, 10, 12, 7, 0, 0, tw, th, 0.6f, 1},         {5, 5, 3, 1.8f, 0, 0, tw, th, 0, 0},
      {1e9f, 5, 12, 7, 0, 0, tw, th, 0, 1},            {-1e9f, 5, 12, 7, 0, 0, tw, th, 0.6f, 1},
  };
  for (const Case& c : cases)
    for (const int glyphs : {0, 1, (int)text.size(), kTagMaxGlyphs, kTagMaxGlyphs + 5}) {
      SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.size) + " glyphs " + std::to_string(glyphs));
      TtextArgs a;
      std::memset(&a, 0, sizeof a);
      a.width = c.width, a.height = c.height, a.targetWidth = tw, a.targetHeight = th;
      a.originX = c.originX, a.originY = c.originY, a.atlas = atlas->as<uint8_t>();
      for (int i = 0; i < kTagMaxGlyphs; ++i)
        a.glyphs[i] = i % 7 == 5 ? -1 : (i % 11 == 9 ? kAtlasGlyphs + i : text[(size_t)i % text.size()]);
      a.glyphCount = glyphs;
      a.x = c.x, a.y = c.y, a.size = c.size, a.advance = c.advance;
      a.r = 1, a.g = 0.8f, a.b = 0.1f, a.a = 1, a.opacity = 0.9f;
      a.backing = c.backing, a.backR = 0.1f, a.backG = 0.2f, a.backB = 0.3f, a.backOpacity = 0.7f, a.halo = c.halo;
      std::vector<F4> rule = start, rows = start;
      a.target = rule.data();
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) k_ttext_px(a, x, y);
      a.target = rows.data();
      for (const auto& [r0, r1] : std::vector<std::pair<int, int>>{{0, 3}, {3, 4}, {4, a.height}}) k_ttext_cpu_rows(a, r0, r1);
      ASSERT_EQ(std::memcmp(rows.data(), rule.data(), rule.size() * sizeof(F4)), 0);
      std::vector<F4> launched = start;
      a.target = launched.data();
      cpuBackend()->launch("k_ttext", &a, sizeof a, a.width, a.height);
      ASSERT_EQ(std::memcmp(launched.data(), rule.data(), rule.size() * sizeof(F4)), 0);
    }
  // No atlas: the text draws nothing, the backing band still does.
  TtextArgs a;
  std::memset(&a, 0, sizeof a);
  a.width = tw, a.height = th, a.targetWidth = tw, a.targetHeight = th;
  a.glyphs[0] = text[0], a.glyphCount = 1, a.x = 5, a.y = 5, a.size = 20, a.advance = 12, a.opacity = 1, a.r = 1;
  std::vector<F4> rule = start, rows = start;
  a.target = rule.data();
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) k_ttext_px(a, x, y);
  a.target = rows.data();
  k_ttext_cpu_rows(a, 0, th);
  EXPECT_EQ(std::memcmp(rows.data(), rule.data(), rule.size() * sizeof(F4)), 0);
}

// The CPU rows of the score compute each analysis sample's luma once per row
// range: every score must keep the per-pixel rule's value, also at the edges
// of row ranges and of the image.
TEST(SentryScore, CpuRowsKeepThePixelRule) {
  const int w = 37, h = 23, aw = 29, ah = 19;
  const DBufPtr frame = packedFrame(w, h, [](int x, int y) {
    return f4(hash01(x, y, 1), hash01(x, y, 2) * 0.8f, (float)((x + y) % 5) / 4, hash01(x, y, 3));
  });
  const DBufPtr prev = packedFrame(w, h, [](int x, int y) { return f4(hash01(x, y, 4), 0.5f, 0.2f, 1); });
  for (int findBy = 0; findBy <= 12; ++findBy) {
    SCOPED_TRACE(findBy);
    TscoreArgs a{};
    a.width = aw;
    a.height = ah;
    a.source = frame->as<uint32_t>();
    a.previous = prev->as<uint32_t>();
    a.sourceWidth = w;
    a.sourceHeight = h;
    a.findBy = findBy;
    a.keyR = 0.7f, a.keyG = 0.3f, a.keyB = 0.2f;
    a.hueTolerance = 0.1f;
    std::vector<F4> rule((size_t)aw * ah), rows((size_t)aw * ah);
    a.scores = rule.data();
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < aw; ++x) scorePixel(a, x, y, DirectLum{&a});
    a.scores = rows.data();
    for (const auto& [r0, r1] : std::vector<std::pair<int, int>>{{0, 1}, {1, 5}, {5, 6}, {6, 14}, {14, 19}})
      k_tscore_cpu_rows(a, r0, r1);
    ASSERT_EQ(std::memcmp(rows.data(), rule.data(), rule.size() * sizeof(F4)), 0);
    // And through the registered kernel.
    std::vector<F4> launched((size_t)aw * ah);
    a.scores = launched.data();
    cpuBackend()->launch("k_tscore", &a, sizeof a, aw, ah);
    ASSERT_EQ(std::memcmp(launched.data(), rule.data(), rule.size() * sizeof(F4)), 0);
  }
}
