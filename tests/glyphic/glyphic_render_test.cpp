// The GLYPHIC render on a backend that records every launch and allocation
// and runs the kernels on the CPU: grid, text choice, word text, mode tables,
// the launch order, glow, mask view, caption and empty frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/recording_backend.h"
#include "kernels/shared_kernels.h"
#include "kernels/text_kernels.h"
#include "looks/glyphic/glyphic.h"
#include "runtime/backend.h"
#include "runtime/pool.h"
#include "runtime/text.h"

using lume::F4;
using lume::f4;
namespace g = lume::glyphic;

namespace {

using lume_test::RecordingBackend;

// A render of a w x h working frame (scale h / 1080) over a packed frame made by fn.
struct Render {
  // Declaration order matters: the pool keeps a pointer to the backend and ctx points at the
  // backend, the pool and the store. Members die in reverse order, so each one outlives what
  // refers to it.
  RecordingBackend backend;
  lume::BufferPool pool{&backend};
  lume::StateStore store;
  lume::Ctx ctx;
  lume::Params p = lume::defaultParams(lume::glyphicDescriptor());
  // Read when the render asks for its frame, not at construction, so a test can clear it on a
  // finished Render to stand for a missing source.
  bool hasFrame = true;

  // The lambda stored in ctx.frame captures this, and ctx holds pointers to sibling members, so a
  // Render must stay where it was built: no copies or moves.
  Render(
      int w, int h, const std::function<F4(int, int)>& fn = [](int, int) { return f4(0.5f, 0.5f, 0.5f, 1); }) {
    ctx.backend = &backend;
    ctx.pool = &pool;
    ctx.width = w;
    ctx.height = h;
    ctx.time = 12;
    // The scale follows the height alone: 108 rows give 0.1, 216 give 0.2 and 54 give 0.05. The
    // expected sizes in the tests below are worked out from these.
    ctx.scale = (float)h / 1080.0f;
    ctx.store = &store;
    lume::DBufPtr frame;
    if (w > 0 && h > 0) {
      frame = lume::poolAlloc(&pool, (size_t)w * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame->as<uint32_t>()[(size_t)y * w + x] = lume::packPixel(fn(x, y));
      ctx.out = lume::poolAlloc(&pool, (size_t)w * h * sizeof(F4));
      // Values that a finished render does not leave behind: alpha -4 shows a pixel that was never
      // written, and red -1 shows that the output was left alone.
      for (int i = 0; i < w * h; ++i) ctx.out->as<F4>()[i] = f4(-1, -2, -3, -4);
    } else {
      // Sizes with no pixels still get small real buffers, so the frame is not null and a render
      // that launches nothing does so because of its size. Skipping this branch would also turn a
      // negative width into a huge size_t.
      frame = lume::poolAlloc(&pool, 4);
      ctx.out = lume::poolAlloc(&pool, 16);
    }
    // The same buffer is returned whatever time is asked for. The lambda shares ownership of it,
    // so the buffer lives until ctx.frame is reset.
    ctx.frame = [this, frame](double) { return hasFrame ? frame : lume::DBufPtr(); };
    // Forgets the blocks taken for the source and the output, so that allocs lists only what the
    // render itself asks for. The checks for no allocation and for no glow image depend on this.
    backend.allocs.clear();
  }
  // Drops each reference to a pooled buffer first (cached frames, the lambda's capture, the
  // output, the store) and trims the pool to zero last, while the backend is still alive. A buffer
  // still held at the trim would not be back in the pool to be freed.
  ~Render() {
    ctx.frames.clear();
    ctx.frame = nullptr;
    ctx.out.reset();
    store.clear();
    lume::poolTrim(&pool, 0);
  }
  void set(int32_t control, double v) { p.values[(size_t)control] = v; }
  void go() { lume::glyphicRender(ctx, p); }
  const F4& px(int x, int y) const { return ctx.out->as<F4>()[(size_t)y * ctx.width + x]; }
};

// The launches when there is neither glow nor caption. Glow adds its blurs at index 6, between
// k_grender and k_gfx; a caption adds k_text at the end.
const std::vector<std::string> kPlainOrder = {"k_gcell", "k_gstats",  "k_gtone", "k_ggrow",
                                              "k_gmap",  "k_grender", "k_gfx"};

}  // namespace

// The width is charSize x scale / k and the height is width x aspect, each at least 3 pixels; the
// counts round up so that cut cells at the right and bottom are included. For intensity 0, k is
// the square root of j = 0.55, so 16 / 0.7416 = 21.574 wide, and 1920 / 21.574 = 88.996 gives 89
// columns.
TEST(GlyphicGrid, CellSizesAndCounts) {
  const struct {
    int intensity;
    float charSize, aspect;
    int W, H;
    float scale;
    float cw, ch;
    int gw, gh;
    float k, j;
  } cases[] = {
      {1, 16, 1.6f, 1920, 1080, 1, 16, 25.6f, 120, 43, 1, 1},
      {0, 16, 1.6f, 1920, 1080, 1, 21.574f, 34.519f, 89, 32, 0.7416199f, 0.55f},
      {2, 16, 1.6f, 1920, 1080, 1, 12.649f, 20.239f, 152, 54, 1.2649111f, 1.6f},
      {7, 16, 1.6f, 1920, 1080, 1, 16, 25.6f, 120, 43, 1, 1},  // any other value is "Standard"
      {1, 4, 1.6f, 640, 360, 1.0f / 3.0f, 3, 4.8f, 214, 75, 1, 1},
      {1, 4, 0.8f, 640, 360, 1.0f / 3.0f, 3, 3, 214, 120, 1, 1},  // both clamps at 3
      {1, 16, 1.6f, 1, 1, 1.0f / 1080.0f, 3, 4.8f, 1, 1, 1, 1},
      {1, 16, 1.6f, 0, 36, 1.0f / 30.0f, 3, 4.8f, 0, 8, 1, 1},
  };
  for (const auto& c : cases) {
    const g::Grid grid = g::cellGrid(c.intensity, c.charSize, c.aspect, c.W, c.H, c.scale);
    SCOPED_TRACE(std::to_string(c.intensity) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    EXPECT_NEAR(grid.cw, c.cw, 1e-3);
    EXPECT_NEAR(grid.ch, c.ch, 1e-3);
    EXPECT_EQ(grid.gw, c.gw);
    EXPECT_EQ(grid.gh, c.gh);
    EXPECT_FLOAT_EQ(grid.k, c.k);
    EXPECT_FLOAT_EQ(grid.j, c.j);
    // One empty axis is enough to make a grid invalid: the 0 x 36 case still counts 8 rows (36 /
    // 4.8 = 7.5, rounded up) but has no columns.
    EXPECT_EQ(grid.valid(), c.gw > 0 && c.gh > 0);
  }
}

// The order of the popup entries is not the order of the kernel modes, so the tables translate
// between them. Only the first is the identity; motion entry 4, for example, is mode 1. Reordering
// a popup means changing its table too.
TEST(GlyphicTables, PopupsToModes) {
  const int32_t empty[] = {0, 1, 2, 3, 4};
  const int32_t backdrop[] = {1, 5, 0, 4, 3, 2};
  const int32_t motion[] = {0, 2, 3, 4, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g::emptyModeTable(i), empty[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g::backdropModeTable(i), backdrop[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g::motionModeTable(i), motion[i]) << i;
  // Indices outside a table are clamped to it.
  EXPECT_EQ(g::emptyModeTable(-3), 0);
  EXPECT_EQ(g::emptyModeTable(9), 4);
  EXPECT_EQ(g::backdropModeTable(-1), 1);
  EXPECT_EQ(g::backdropModeTable(6), 2);
  EXPECT_EQ(g::motionModeTable(-1), 0);
  EXPECT_EQ(g::motionModeTable(5), 1);
}

// The word text must be identical in each render, or the picture would change between runs. The
// opening words, the exact length and the word count pin the sequence, so a change to the list or
// to how words are picked fails here.
TEST(GlyphicWords, TheSame900WordsInEveryRender) {
  const std::string& t = g::wordText();
  // Both calls return the same object, so a pointer to the text stays usable after the call.
  EXPECT_EQ(&t, &g::wordText());
  EXPECT_EQ(t.rfind("heart stay stone heart never here sound glass night sound rise letter ", 0), 0u);
  EXPECT_EQ(t.size(), 5246u);
  // Each word is followed by one space, the last included, so the first word does not run into the
  // last when the text repeats. Of the 5246 bytes, 900 are spaces.
  EXPECT_EQ(t.back(), ' ');
  const std::set<std::string> list = {
      "light", "time",   "river",   "city",    "night", "morning", "street", "rain",     "summer", "window",
      "home",  "road",   "memory",  "silence", "music", "dream",   "film",   "frame",    "colour", "shadow",
      "water", "sky",    "voice",   "hand",    "story", "moment",  "heart",  "dust",     "glass",  "paper",
      "smoke", "sound",  "motion",  "sea",     "wind",  "fire",    "stone",  "bridge",   "garden", "letter",
      "echo",  "signal", "wave",    "orbit",   "neon",  "cloud",   "salt",   "honey",    "late",   "slow",
      "soft",  "still",  "warm",    "blue",    "gold",  "quiet",   "always", "never",    "again",  "here",
      "there", "with",   "without", "between", "after", "before",  "inside", "outside",  "the",    "and",
      "of",    "we",     "you",     "they",    "stay",  "leave",   "return", "remember", "forget", "begin",
      "end",   "watch",  "listen",  "breathe", "run",   "fall",    "rise",   "turn",     "hold",   "open"};
  // Guards the list typed above: a word entered twice would collapse in the set and leave fewer
  // than 90.
  ASSERT_EQ(list.size(), 90u);
  std::istringstream in(t);
  std::string w;
  std::vector<std::string> words;
  while (in >> w) {
    EXPECT_TRUE(list.count(w)) << w;
    words.push_back(w);
  }
  EXPECT_EQ(words.size(), 900u);
  EXPECT_EQ(t.find("  "), std::string::npos);
}

// The character set is settled first. Index 23 and beyond force alphabet 0, and turn mapping 0 or
// 3 into rule 1; within the alphabets the rounded mapping is the rule. Only rule 3 takes the word
// text, so 2.5 rounds to 3 and selects it, while the other rules carry the custom text even if
// they do not spell it out.
TEST(GlyphicText, ChoiceOfAlphabetRuleAndText) {
  const struct {
    double charSet, mapping;
    int alphabet, rule;
    bool words;
  } cases[] = {
      {23, 3, 0, 1, false},  // "Custom (below)" repeats the custom text, even with "English words"
      {23, 0, 0, 1, false},   {30, 2, 0, 1, false},                         // beyond the alphabets: as "Custom (below)"
      {-2, 2, 0, 2, false},                                                 // negative: alphabet 0
      {14, 3, 14, 3, true},   {5, 1, 5, 1, false},  {2.5, 0, 3, 0, false},  // halves round away from zero
      {16, 2.5, 16, 3, true},
  };
  for (const auto& c : cases) {
    lume::Params p = lume::defaultParams(lume::glyphicDescriptor());
    p.values[g::kCharSet] = c.charSet;
    p.values[g::kMapping] = c.mapping;
    const g::TextChoice t = g::textChoice(p);
    EXPECT_EQ(t.alphabet, c.alphabet) << c.charSet << " / " << c.mapping;
    EXPECT_EQ(t.fillRule, c.rule) << c.charSet << " / " << c.mapping;
    EXPECT_EQ(*t.text, c.words ? g::wordText() : std::string("EVERYTHING CHANGES ")) << c.charSet;
  }
}

TEST(GlyphicRenderSteps, LaunchOrderAndGrids) {
  Render r(192, 108);
  r.go();
  EXPECT_EQ(r.backend.names(), kPlainOrder);
  // The width 16 x 0.1 = 1.6 is raised to 3, and the height is 3 x 1.6 = 4.8. That makes 192 / 3 =
  // 64 columns and 108 / 4.8 = 22.5, so 23 rows.
  const g::Grid grid = g::cellGrid(1, 16, 1.6f, 192, 108, 0.1f);  // cells 3 x 4.8: 64 x 23
  ASSERT_EQ(grid.gw, 64);
  ASSERT_EQ(grid.gh, 23);
  for (const RecordingBackend::Launch& l : r.backend.launches) {
    // Two kernels run once per pixel and k_gstats runs as a single item; the others run once per
    // cell.
    const bool pixels = l.name == "k_grender" || l.name == "k_gfx";
    const bool single = l.name == "k_gstats";
    EXPECT_EQ(l.w, single ? 1 : pixels ? 192 : 64) << l.name;
    EXPECT_EQ(l.h, single ? 1 : pixels ? 108 : 23) << l.name;
  }
  // A 1 x 1 launch says nothing about the size of its input, so the number of cells has to travel
  // in the arguments.
  EXPECT_EQ(r.backend.find("k_gstats")->as<lume::GstatsArgs>().count, 64 * 23);
  EXPECT_EQ(r.backend.find("k_gfx")->as<lume::GfxArgs>().glow, nullptr);
  EXPECT_EQ(r.backend.find("k_grender")->as<lume::GrenderArgs>().glow, nullptr);
  EXPECT_EQ(r.backend.syncs, 1);
  // Every pixel was written.
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 192; ++x) ASSERT_EQ(r.px(x, y).a, 1.0f) << x << "," << y;
}

// The blur goes back and forth between two images: rows from glow to scratch, columns from scratch
// back to glow, and the same again. An even number of passes leaves the result in the image that
// k_grender filled and k_gfx reads. Size 40 gives radius 4; size 1 gives 0.1, which rounds to 0
// and is raised to 1.
TEST(GlyphicRenderSteps, GlowIsBlurredTwiceRowsThenColumns) {
  const struct {
    double glowSize;
    int radius;
  } cases[] = {{8, 1}, {40, 4}, {1, 1}};  // scale 0.1: lroundf(size x 0.1), at least 1
  for (const auto& c : cases) {
    Render r(192, 108);
    r.set(g::kGlow, 0.7);
    r.set(g::kGlowSize, c.glowSize);
    r.go();
    std::vector<std::string> want = kPlainOrder;
    want.insert(want.begin() + 6, {"k_blur", "k_blur", "k_blur", "k_blur"});
    ASSERT_EQ(r.backend.names(), want);
    const lume::F4* glow = r.backend.find("k_grender")->as<lume::GrenderArgs>().glow;
    ASSERT_NE(glow, nullptr);
    const lume::GfxArgs fx = r.backend.find("k_gfx")->as<lume::GfxArgs>();
    EXPECT_EQ(fx.glow, glow);
    EXPECT_FLOAT_EQ(fx.glowGain, 0.7f * 1.5f);
    // Launch 6 is the first blur, so its destination is the scratch image. The pointers are only
    // compared here, not read through.
    const lume::F4* scratch = r.backend.launches[6].as<lume::BlurArgs>().dst;
    EXPECT_NE(scratch, glow);
    for (int i = 0; i < 4; ++i) {
      const lume::BlurArgs b = r.backend.launches[(size_t)(6 + i)].as<lume::BlurArgs>();
      EXPECT_EQ(b.horizontal, i % 2 == 0 ? 1 : 0);
      EXPECT_EQ(b.src, i % 2 == 0 ? glow : scratch);
      EXPECT_EQ(b.dst, i % 2 == 0 ? scratch : glow);
      EXPECT_EQ(b.radius, c.radius) << c.glowSize;
      EXPECT_EQ(r.backend.launches[(size_t)(6 + i)].w, 192);
    }
  }
}

// Glow and caption are both switched on, so their absence from the launches comes from the mask
// view and not from the defaults. With no k_gfx to follow, k_grender itself writes the final
// output.
TEST(GlyphicRenderSteps, MaskViewSkipsGlowFinishAndCaption) {
  Render r(96, 54, [](int x, int y) { return x > 30 && x < 60 && y > 10 && y < 40 ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1); });
  r.set(g::kShowMatte, 1);
  r.set(g::kGlow, 1);
  r.set(g::kPlace, 0);
  r.set(g::kSubjectIs, 1);
  r.p.texts[g::kCaption] = "NOT SHOWN";
  r.go();
  EXPECT_EQ(r.backend.names(),
            (std::vector<std::string>{"k_gcell", "k_gstats", "k_gtone", "k_ggrow", "k_gmap", "k_grender"}));
  const lume::GrenderArgs ra = r.backend.find("k_grender")->as<lume::GrenderArgs>();
  EXPECT_EQ(ra.showMask, 1);
  EXPECT_EQ(ra.glow, nullptr);
  // No glow image (nor scratch) was asked for.
  for (size_t bytes : r.backend.allocs) EXPECT_NE(bytes, (size_t)96 * 54 * sizeof(F4));
  // The output is the grey mask: white on the square, black elsewhere.
  EXPECT_EQ(r.px(45, 25).r, 1.0f);
  EXPECT_EQ(r.px(5, 5).r, 0.0f);
  for (int y = 0; y < 54; ++y)
    for (int x = 0; x < 96; ++x) {
      const F4& p = r.px(x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b && p.a == 1.0f && p.r >= 0.0f && p.r <= 1.0f) << x << "," << y;
    }
  EXPECT_EQ(r.backend.syncs, 1);
}

// The source is requested before the size is looked at, so ctx.frames holds one entry even when
// nothing is launched.
TEST(GlyphicRenderSteps, EmptyFramesAndMissingSourcesLaunchNothing) {
  for (auto [w, h] : {std::pair{0, 36}, std::pair{64, 0}, std::pair{0, 0}, std::pair{-4, 10}}) {
    Render r(w, h);
    r.set(g::kGlow, 1);
    r.p.texts[g::kCaption] = "CAPTION";
    r.go();
    EXPECT_TRUE(r.backend.launches.empty()) << w << "x" << h;
    EXPECT_TRUE(r.backend.allocs.empty()) << w << "x" << h;  // no zero-byte blocks
    EXPECT_EQ(r.ctx.frames.size(), 1u);                      // the frame was still asked for
  }
  Render r(32, 18);
  r.hasFrame = false;
  r.go();
  EXPECT_TRUE(r.backend.launches.empty());
  EXPECT_EQ(r.px(3, 3).r, -1.0f);  // untouched
  // The failed request is remembered too, under the key of the render's own time, which the
  // constructor set to 12.
  EXPECT_EQ(r.ctx.frames.count(lume::frameKey(12)), 1u);
}

// Each bold glyph advances 0.6 of the size, here 6 pixels. Ten glyphs measure 60, so x = (192 -
// 60) / 2 = 66. For 120 glyphs only 96 count: 576 pixels and x = -192, so a caption that is too
// wide runs over both edges equally. The glow strength is a switch: 0.5 and 1 both give 0.6.
TEST(GlyphicRenderSteps, CaptionIsCentredOnWhatIsDrawn) {
  const struct {
    size_t glyphs;
    double colourMode, glow;
    F4 colour;
    float glowStrength;
  } cases[] = {
      {10, 0, 0, f4(0.92f, 0.92f, 0.9f, 1), 0.0f},
      {120, 2, 0.5, f4(0.92f, 0.92f, 0.9f, 1), 0.6f},  // only 96 are drawn: the width counts 96
      {96, 1, 0, f4(1, 1, 1, 1), 0.0f},
      {40, 3, 1, f4(1, 1, 1, 1), 0.6f},
  };
  for (const auto& c : cases) {
    Render r(192, 108);
    r.p.texts[g::kCaption] = std::string(c.glyphs, 'A');
    r.set(g::kColorMode, c.colourMode);
    r.set(g::kGlow, c.glow);
    r.set(g::kCaptionSize, 100);  // z = max(100 x 0.1, 6) = 10 pixels
    r.go();
    ASSERT_EQ(r.backend.names().back(), "k_text");
    const lume::TextArgs t = r.backend.launches.back().as<lume::TextArgs>();
    const size_t drawn = std::min<size_t>(c.glyphs, 96);
    SCOPED_TRACE(c.glyphs);
    EXPECT_EQ(t.count, (int32_t)drawn);
    EXPECT_FLOAT_EQ(t.size, 10.0f);
    EXPECT_NEAR(t.x, (192.0f - (float)drawn * 10.0f * 0.6f) * 0.5f, 1e-3);
    EXPECT_NEAR(t.y, 108.0f - 22.0f, 1e-4);
    // The pen table has one entry more than the glyphs drawn: the one after the last glyph holds
    // the total width, 60 for ten glyphs.
    EXPECT_FLOAT_EQ(t.penX[drawn], (float)drawn * 6.0f);  // the drawn width is the measured one
    EXPECT_FLOAT_EQ(t.colour.r, c.colour.r);
    EXPECT_FLOAT_EQ(t.colour.b, c.colour.b);
    EXPECT_FLOAT_EQ(t.glow, c.glowStrength);
    EXPECT_EQ(t.glyphs[0], lume::utf8ToGlyphs("A", true)[0]);  // the bold style
  }
  // The size has a floor of 6 pixels.
  Render r(192, 108);
  r.p.texts[g::kCaption] = "AB";
  r.set(g::kCaptionSize, 8);
  r.go();
  EXPECT_FLOAT_EQ(r.backend.launches.back().as<lume::TextArgs>().size, 6.0f);
}

// The test is whether any glyph results, not whether the string is empty, so a string of stray
// bytes also falls back. Without a fallback the map kernel would have a text of length 0 to
// repeat.
TEST(GlyphicRenderSteps, TextWithoutGlyphsBecomesTheFallback) {
  const std::vector<int32_t> fallback = lume::utf8ToGlyphs("TANDRELL ", false);
  ASSERT_EQ(fallback.size(), 9u);
  const struct {
    const char* text;
    double charSet, mapping;
    std::vector<int32_t> want;
  } cases[] = {
      {"", 0, 1, fallback},
      {"\x80\x81\xBF", 0, 1, fallback},  // bytes that start no sequence
      {"", 23, 0, fallback},
      {"AB", 23, 0, lume::utf8ToGlyphs("AB", false)},
  };
  for (const auto& c : cases) {
    Render r(96, 54);
    r.p.texts[g::kCustomText] = c.text;
    r.set(g::kCharSet, c.charSet);
    r.set(g::kMapping, c.mapping);
    std::vector<int32_t> seen;
    // The arguments hold only a pointer to the text, so the glyphs are copied while the launch has
    // them rather than after the render has returned.
    r.backend.onLaunch = [&](const std::string& name, const void* args) {
      if (name != "k_gmap") return;
      const lume::GmapArgs& a = *static_cast<const lume::GmapArgs*>(args);
      seen.assign(a.text, a.text + a.textCount);
    };
    r.go();
    EXPECT_EQ(seen, c.want) << '"' << c.text << '"';
    const lume::GmapArgs m = r.backend.find("k_gmap")->as<lume::GmapArgs>();
    EXPECT_EQ(m.mapping, 1);
    EXPECT_EQ(m.firstGlyph, 0);
    EXPECT_EQ(m.glyphCount, 10);
  }
}

// Follows control values into the kernel arguments. Light scales several of them: speed by k (2 x
// 0.7416) and the jump rate by j (0.4 x 0.55), while the jump size is 5 cells of the resulting
// grid. Popup values pass through the mode tables, so background 1 arrives as 5.
TEST(GlyphicRenderSteps, RecordValuesFromTheControls) {
  Render r(384, 216);       // scale 0.2
  r.set(g::kIntensity, 0);  // Light
  r.set(g::kSpeed, 2);
  r.set(g::kGlitchRows, 0.4);
  r.set(g::kGlitchShift, 5);
  r.set(g::kSubjectSoft, 0);
  r.set(g::kGrowSubject, -2);
  r.set(g::kSmoothSubject, 3);
  r.set(g::kCharSet, 14);
  r.set(g::kMotion, 4);
  r.set(g::kElsewhere, 3);
  r.set(g::kBackground, 1);
  r.set(g::kScanSize, 8);
  r.set(g::kEdges, 0.6);  // a checkbox is on above 0.5
  r.set(g::kTextFade, 0.5);
  r.go();
  const g::Grid grid = g::cellGrid(0, 16, 1.6f, 384, 216, 0.2f);
  const lume::GtoneArgs t = r.backend.find("k_gtone")->as<lume::GtoneArgs>();
  EXPECT_EQ(t.window, 18);
  EXPECT_FLOAT_EQ(t.subjectSoftness, 0.005f);
  EXPECT_EQ(r.backend.find("k_ggrow")->as<lume::GgrowArgs>().grow, -2);
  const lume::GmapArgs m = r.backend.find("k_gmap")->as<lume::GmapArgs>();
  // An index into the table of alphabet glyphs, not a glyph id. It and the outline ids below are
  // tied to the generated tables and need updating when those are laid out differently.
  EXPECT_EQ(m.firstGlyph, 171);
  EXPECT_EQ(m.glyphCount, 16);
  EXPECT_EQ(m.motion, 1);  // "Falling rain"
  EXPECT_EQ(m.smooth, 3);
  EXPECT_EQ(m.outlines, 1);
  // Exactly 0.5 still counts as off.
  EXPECT_EQ(m.textFade, 0);
  EXPECT_FLOAT_EQ(m.speed, 2.0f * 0.7416199f);
  EXPECT_FLOAT_EQ(m.time, 12.0f);
  const int32_t outline[4] = {506, 421, 111, 470};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.outlineGlyphs[i], outline[i]);
  const lume::GrenderArgs ra = r.backend.find("k_grender")->as<lume::GrenderArgs>();
  EXPECT_EQ(ra.emptyMode, 3);
  EXPECT_EQ(ra.backdropMode, 5);
  EXPECT_FLOAT_EQ(ra.jumpRate, 0.4f * 0.55f);
  EXPECT_FLOAT_EQ(ra.jumpSize, 5.0f * grid.cw);
  EXPECT_EQ(ra.bandHeight, (int32_t)std::lround(grid.ch));
  EXPECT_EQ(ra.dotSpacing, 2);
  EXPECT_FLOAT_EQ(r.backend.find("k_gfx")->as<lume::GfxArgs>().scanPeriod, 8.0f * 1.5f * 0.2f);

  // The local window from the unscaled character size, at least one cell.
  const struct {
    double area, size;
    int32_t window;
  } windows[] = {{24, 16, 18}, {24, 4, 72}, {64, 4, 192}, {2, 80, 1}, {24, 80, 4}};
  // The expected windows fit 12 x area / size, rounded: 24 and 80 give 3.6, so 4, and 2 and 80
  // give 0.3, raised to 1. The window is not cut to the grid: 192 cells is far more than the 32 x
  // 12 cells of this frame.
  for (const auto& w : windows) {
    Render q(96, 54);
    q.set(g::kLocalArea, w.area);
    q.set(g::kCharSize, w.size);
    q.go();
    EXPECT_EQ(q.backend.find("k_gtone")->as<lume::GtoneArgs>().window, w.window) << w.area << " / " << w.size;
  }
  // The scan period has a floor of 2 pixels.
  Render q(96, 54);
  // Here 1 x 1.5 x 0.05 would be 0.075 pixels.
  q.set(g::kScanSize, 1);
  q.go();
  EXPECT_FLOAT_EQ(q.backend.find("k_gfx")->as<lume::GfxArgs>().scanPeriod, 2.0f);
}

TEST(GlyphicRenderSteps, ControlsTheHostCannotSendReadAsDefaults) {
  // Too few values, and values that are not numbers: the defaults stand in.
  Render a(96, 54, [](int x, int y) { return f4((float)x / 96, (float)y / 54, 0.3f, 1); });
  a.go();
  Render b(96, 54, [](int x, int y) { return f4((float)x / 96, (float)y / 54, 0.3f, 1); });
  // Leaves ten values, so each later control is missing. The NAN is written afterwards, into one
  // of the values that remain.
  b.p.values.resize(10);
  b.p.values[g::kCharSize] = NAN;
  b.p.texts.clear();
  b.go();
  EXPECT_EQ(b.backend.names(), kPlainOrder);
  for (int y = 0; y < 54; ++y)
    for (int x = 0; x < 96; ++x) {
      // Exact equality is meant: a default that stands in must be the same number as the default
      // itself.
      ASSERT_EQ(a.px(x, y).r, b.px(x, y).r) << x << "," << y;
      ASSERT_EQ(a.px(x, y).g, b.px(x, y).g) << x << "," << y;
    }
}

// Each pass builds a new Render with its own store and pool, so agreement at time 30 cannot come
// from state kept by an earlier render.
TEST(GlyphicRenderSteps, SameFrameSamePicture) {
  // Every motion is a function of the time: two renders at one time agree, and
  // the shimmer changes the picture from one frame to the next.
  const auto picture = [](int x, int y) { return f4((float)((x * 7 + y * 3) % 50) / 49.0f, 0.4f, 0.6f, 1); };
  std::vector<F4> first, again, later;
  for (auto [time, out] : {std::pair{30.0, &first}, std::pair{30.0, &again}, std::pair{31.0, &later}}) {
    Render r(128, 72, picture);
    r.ctx.time = time;
    r.set(g::kMotion, 3);
    r.set(g::kCharSet, 3);
    r.go();
    out->assign(r.ctx.out->as<F4>(), r.ctx.out->as<F4>() + 128 * 72);
  }
  size_t same = 0, differ = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    same += first[i].r == again[i].r && first[i].g == again[i].g && first[i].b == again[i].b;
    // Red alone is enough to show movement; one differing pixel satisfies the check.
    differ += first[i].r != later[i].r;
  }
  EXPECT_EQ(same, first.size());
  EXPECT_GT(differ, 0u);
}
