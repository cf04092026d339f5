// The STIPPLE effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/module_fixture.h"
#include "looks/stipple/stipple.h"
#include "testhost/test_host.h"

using lume_test::badPixel;
using testhost::Frame;

namespace {

// A tenth of 1920 x 1080 each way.
constexpr int kW = 192, kH = 108;

// A colourful frame with hard edges; n moves it a little.
Frame picture(int n) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const float u = (float)(x + n) / kW, v = (float)y / kH;
      // The blocks are 24 x 18 pixels, eight across and six down. A larger n slides them left;
      // near the right edge u then passes 1 a little, so red is not held to 0..1.
      const bool block = ((x + n) / 24 + y / 18) % 2 == 0;
      p[0] = block ? u : 1.0f - u;
      p[1] = 0.5f + 0.45f * std::sin(7.0f * u + 4.0f * v);
      p[2] = v;
      p[3] = 1.0f;
    }
  return f;
}

Frame flat(float v) {
  Frame f(kW, kH);
  for (int i = 0; i < kW * kH; ++i) {
    f.rgba[(size_t)i * 4 + 0] = f.rgba[(size_t)i * 4 + 1] = f.rgba[(size_t)i * 4 + 2] = v;
    f.rgba[(size_t)i * 4 + 3] = 1.0f;
  }
  return f;
}

// The module is opened before each test; the test then calls start, which sets the bit depth and
// the clip, before it touches the host or renders. start and render hide the base versions and
// fill in the arguments that stay the same here.
class StippleModule : public lume_test::LookModuleTest {
 protected:
  StippleModule() : LookModuleTest(TANDRELL_STIPPLE_MODULE, lume::stippleDescriptor()) {}
  void SetUp() override { openModule("stipple_module"); }
  void start(int bits, std::function<Frame(int)> clip) { LookModuleTest::start(bits, std::move(clip), 8); }
  Frame render(int t) { return LookModuleTest::render(t, kW, kH); }
};

}  // namespace

TEST_F(StippleModule, OffersEveryPreset) {
  start(8, picture);
  lume_test::expectOffersEveryPresetAndControl(*host, lume::stippleDescriptor());
}

TEST_F(StippleModule, EveryPresetRendersThroughTheModule) {
  start(32, picture);
  // Must be the frame that render(3) is given, or the count of changed values would measure the
  // motion of the clip as well.
  const Frame source = picture(3);
  for (const lume::Preset& p : lume::stippleDescriptor().presets) {
    SCOPED_TRACE(p.name);
    // A fatal failure inside a helper only leaves the helper; this macro ends the test too.
    ASSERT_NO_FATAL_FAILURE(lume_test::choosePreset(*host, lume::stippleDescriptor(), p));
    const Frame a = render(3), b = render(3);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    // A frame holds 192 x 108 x 4 = 82944 values, alpha included, so more than 10368 of them have
    // to change.
    EXPECT_GT(lume_test::valuesChanged(a, source), a.rgba.size() / 8);
  }
}

TEST_F(StippleModule, FlatGreyBecomesOnePaletteColour) {
  start(32, [](int) { return flat(0.5f); });
  host->setControl("method", lume::kMethodNone);  // "Pocket LCD": luma 0.5 -> the third entry
  const Frame out = render(0);
  for (int i = 0; i < kW * kH; ++i) {
    ASSERT_NEAR(out.rgba[(size_t)i * 4 + 0], 139 / 255.0f, 1e-6);
    ASSERT_NEAR(out.rgba[(size_t)i * 4 + 1], 172 / 255.0f, 1e-6);
    ASSERT_NEAR(out.rgba[(size_t)i * 4 + 2], 15 / 255.0f, 1e-6);
  }
  // Mix 0 gives the source back.
  host->setControl("mix", 0);
  const Frame none = render(0);
  for (int i = 0; i < kW * kH * 4; ++i) ASSERT_NEAR(none.rgba[(size_t)i], i % 4 == 3 ? 1.0f : 0.5f, 1e-3);
}

// Flat 0.9 grey with "Heavy" Floyd-Steinberg, whose carried error runs away:
// every palette mode still gives a finite picture inside the palette.
TEST_F(StippleModule, HeavyFloydSteinbergOnFlatGreyStaysFinite) {
  start(32, [](int) { return flat(0.9f); });
  host->setControl("intensity", 2);
  host->setControl("method", lume::kMethodFloydSteinberg);
  host->setControl("ditherStrength", 2);
  host->setControl("pixelSize", 1);
  // One palette for each way of mapping: luminance ramp, nearest colour and per-channel levels.
  for (int palette : {(int)lume::kPalPocketLcd, (int)lume::kPalCga4, (int)lume::kPalRgbLevels}) {
    host->setControl("palette", palette);
    EXPECT_EQ(badPixel(render(0)), "") << "palette " << palette;
  }
}

TEST_F(StippleModule, EightBitAndOddSizedClips) {
  start(8, picture);
  ASSERT_EQ(host->choosePreset("Photocopy Flyer"), PF_Err_NONE);
  EXPECT_EQ(badPixel(render(1)), "");
  host->setClip(2, [](int) {
    Frame f(7, 3);
    for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = i % 4 == 3 ? 1.0f : 0.7f;
    return f;
  });
  Frame out;
  // out starts empty, so its width of 7 shows that the size was taken from the clip. The plain
  // render below covers the second way in.
  ASSERT_EQ(host->renderSmart(0, out), PF_Err_NONE);
  EXPECT_EQ(out.width, 7);
  EXPECT_EQ(badPixel(out), "");
  Frame plain;
  ASSERT_EQ(host->renderPlain(1, plain), PF_Err_NONE);
  EXPECT_EQ(badPixel(plain), "");
}
