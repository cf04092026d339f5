// The TandrellFX_GLYPHIC module end to end: the test host drives its exports.
// Every preset renders; a flat grey frame shows the ramp's glyph in every
// cell; a bright square gets type only where it is; odd and tiny sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/module_fixture.h"
#include "kernels/pixel.h"
#include "looks/glyphic/glyphic.h"
#include "resources/alphabets.h"
#include "resources/glyph_atlas.h"
#include "testhost/test_host.h"

using testhost::Frame;

namespace {

constexpr int kW = 320, kH = 180;  // working scale 1/6

Frame flat(int w, int h, float v) {
  Frame f(w, h);
  for (int i = 0; i < w * h; ++i) {
    f.rgba[(size_t)i * 4 + 0] = f.rgba[(size_t)i * 4 + 1] = f.rgba[(size_t)i * 4 + 2] = v;
    f.rgba[(size_t)i * 4 + 3] = 1.0f;
  }
  return f;
}

// A colourful frame with edges and a bright block; n moves it.
Frame picture(int n) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const float u = (float)(x + 3 * n) / kW, v = (float)y / kH;
      const bool block = x > 100 + n && x < 200 + n && y > 50 && y < 130;
      p[0] = block ? 0.95f : u;
      p[1] = block ? 0.9f : 0.5f + 0.4f * std::sin(9.0f * u + 5.0f * v);
      p[2] = block ? 0.85f : v;
      p[3] = 1.0f;
    }
  return f;
}

// The first pixel that is not finite or not opaque; empty when there is none.
std::string badPixel(const Frame& f) { return lume_test::badPixel(f, -INFINITY); }

class GlyphicModule : public lume_test::LookModuleTest {
 protected:
  GlyphicModule() : LookModuleTest(TANDRELL_GLYPHIC_MODULE, lume::glyphicDescriptor()) {}
  void SetUp() override { openModule(perTest("glyphic_")); }
  void start(int bits, std::function<Frame(int)> clip, int frames = 8) {
    LookModuleTest::start(bits, std::move(clip), frames);
  }
  Frame render(int t, int w = kW, int h = kH) { return LookModuleTest::render(t, w, h); }
};

}  // namespace

TEST_F(GlyphicModule, OffersEveryPresetAndHostControl) {
  start(8, picture);
  const lume::LookDescriptor& d = lume::glyphicDescriptor();
  const std::vector<std::string> names = host->presetNames();
  ASSERT_GE(names.size(), d.presets.size());
  const size_t first = names.size() - d.presets.size();  // after "Custom"
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) {
    if (s.kind == lume::kParamText) {
      EXPECT_LT(host->findParam(s.key), 0) << s.key;  // text controls are no host parameters
    } else {
      EXPECT_GE(host->findParam(s.key), 0) << s.key;
    }
  }
}

TEST_F(GlyphicModule, EveryPresetRendersThroughTheModule) {
  start(32, picture);
  const lume::LookDescriptor& d = lume::glyphicDescriptor();
  const Frame source = picture(3);
  for (const lume::Preset& p : d.presets) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(lume_test::choosePreset(*host, d, p));
    const Frame a = render(3), b = render(3);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    EXPECT_GT(lume_test::valuesChanged(a, source), a.rgba.size() / 8);
    // Only the current frame is read: pre-render plans no other.
    for (int t : planned()) EXPECT_EQ(t, 3);
  }
}

TEST_F(GlyphicModule, FramesAtOtherTimesReadOnlyTheirOwnFrame) {
  start(8, picture, 24);
  ASSERT_EQ(host->choosePreset("Tokyo Rain"), PF_Err_NONE);
  Frame previous;
  for (int t : {0, 5, 17, 23}) {
    const Frame out = render(t);
    const std::vector<int> times = planned();
    ASSERT_FALSE(times.empty());
    for (int n : times) EXPECT_EQ(n, t);
    if (!previous.rgba.empty()) {
      EXPECT_NE(out.rgba, previous.rgba) << t;  // the rain moves
    }
    previous = out;
  }
}

TEST_F(GlyphicModule, FlatGreyShowsTheRampGlyphInEveryCell) {
  // Tones straight from the luma; square cells of 80 / 6 pixels; "Classic Ramp"
  // " .-:*+=%#@": grey v shows slot round(9 v).
  const struct {
    float grey;
    int slot;
  } cases[] = {{0.0f, 0}, {0.12f, 1}, {0.34f, 3}, {0.45f, 4}, {0.66f, 6}, {0.78f, 7}, {1.0f, 9}};
  const float cw = 80.0f / 6.0f;
  const int gw = 24, gh = 13;  // cells wholly inside the frame
  const uint8_t* atlas = lume::glyphAtlas();
  const lume::AlphabetEntry& ramp = lume::AlphabetTable[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grey);
    float grey = c.grey;
    reopen();
    start(32, [&grey](int) { return flat(kW, kH, grey); });
    host->setControl("autoLevels", 0);
    host->setControl("localContrast", 0);
    host->setControl("blankBelow", 0);
    host->setControl("charSize", 80);
    host->setControl("cellAspect", 1);
    const Frame out = render(0);
    ASSERT_EQ(badPixel(out), "");
    for (int row = 0; row < gh; ++row)
      for (int col = 0; col < gw; ++col) {
        // The glyph of the alphabet that explains the cell's pixels best.
        int best = -1;
        double bestErr = 1e30;
        for (int s = 0; s < ramp.glyphCount; ++s) {
          const int32_t id = lume::AlphabetGlyphTable[(size_t)(ramp.firstGlyph + s)];
          double err = 0;
          for (int y = (int)std::ceil(row * cw); y < (int)((row + 1) * cw); ++y)
            for (int x = (int)std::ceil(col * cw); x < (int)((col + 1) * cw); ++x) {
              const float u = (x - (col + 0.5f) * cw) * 32.0f / cw + 16.0f;
              const float v = (y + 0.5f - (row + 0.5f) * cw) * 32.0f / cw + 16.0f;
              const float want = 0.11f + (0.92f - 0.11f) * lume::sampleGlyph(atlas, id, u, v);
              err += std::pow(out.at(x, y)[0] - want, 2.0);
            }
          if (err < bestErr) bestErr = err, best = s;
        }
        ASSERT_EQ(best, c.slot) << "cell " << col << "," << row;
        ASSERT_LT(bestErr, 1e-6) << "cell " << col << "," << row;
      }
  }
}

TEST_F(GlyphicModule, BrightSquareGetsTypeOnlyWhereItIs) {
  // Cells of 8 x 12.8 pixels; the square covers columns 14-25 and rows 4-10 wholly.
  const int x0 = 112, x1 = 208, y0 = 52, y1 = 141;
  const auto square = [=](int) {
    Frame f = flat(kW, kH, 0.0f);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) f.at(x, y)[0] = f.at(x, y)[1] = f.at(x, y)[2] = 1.0f;
    return f;
  };
  for (int mapping : {0, 1, 2, 3}) {
    SCOPED_TRACE(mapping);
    reopen();
    start(32, square);
    host->setControl("charSize", 48);
    host->setControl("mapping", mapping);
    const Frame out = render(0);
    ASSERT_EQ(badPixel(out), "");
    int inkInside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool ink = std::fabs(out.at(x, y)[0] - 0.11f) > 1e-3f;
        // Within the square or the cells that its edges cut.
        const bool near = x >= x0 - 8 && x < x1 + 8 && y >= y0 - 13 && y < y1 + 13;
        if (ink) {
          ASSERT_TRUE(near) << "ink at " << x << "," << y;
        }
        inkInside += ink && x >= x0 && x < x1 && y >= y0 && y < y1;
      }
    EXPECT_GT(inkInside, (x1 - x0) * (y1 - y0) / 20);
  }
}

TEST_F(GlyphicModule, OddAndTinySizes) {
  const int sizes[][2] = {{1, 1}, {7, 3}, {33, 17}, {2, 200}, {201, 1}};
  for (int bits : {8, 16, 32})
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
      const int w = s[0], h = s[1];
      reopen();
      start(
          bits, [w, h](int n) { return flat(w, h, 0.3f + 0.1f * (float)n); }, 4);
      for (const char* preset : {"Old Terminal", "Fax Machine", "Tokyo Rain"}) {
        ASSERT_EQ(host->choosePreset(preset), PF_Err_NONE);
        EXPECT_EQ(badPixel(render(2, w, h)), "") << preset;
        Frame plain;
        ASSERT_EQ(host->renderPlain(1, plain), PF_Err_NONE);
        EXPECT_EQ(plain.width, w);
        EXPECT_EQ(badPixel(plain), "") << preset;
      }
    }
}
