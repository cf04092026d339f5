// The STIPPLE effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "looks/stipple/stipple.h"
#include "platform/os/os.h"
#include "testhost/test_host.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 192, kH = 108;

// A colourful frame with hard edges; n moves it a little.
Frame picture(int n) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const float u = (float)(x + n) / kW, v = (float)y / kH;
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

class StippleModule : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
    os::makeFolder(base);
    const std::string dir = base + "/stipple_module";
    os::makeFolder(dir);
    os::setEnv("TEMP", dir.c_str());
    host = std::make_unique<TestHost>(TANDRELL_STIPPLE_MODULE);
    host->useDescriptor(lume::stippleDescriptor());
  }
  void start(int bits, std::function<Frame(int)> clip) {
    host->setBitsPerChannel(bits);
    host->setClip(8, std::move(clip));
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  Frame render(int t) {
    Frame out;
    EXPECT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    EXPECT_EQ(out.width, kW);
    EXPECT_EQ(out.height, kH);
    return out;
  }

  std::unique_ptr<TestHost> host;
};

// The first pixel that is not finite, negative or not opaque; empty when there is none.
std::string badPixel(const Frame& f) {
  for (size_t i = 0; i < f.rgba.size(); i += 4)
    for (int c = 0; c < 4; ++c) {
      const float v = f.rgba[i + (size_t)c];
      if (!std::isfinite(v) || v < 0.0f || (c == 3 && v != 1.0f))
        return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(c) + ": " + std::to_string(v);
    }
  return "";
}

}  // namespace

TEST_F(StippleModule, OffersEveryPreset) {
  start(8, picture);
  const std::vector<std::string> names = host->presetNames();
  const lume::LookDescriptor& d = lume::stippleDescriptor();
  ASSERT_GE(names.size(), d.presets.size());
  const size_t first = names.size() - d.presets.size();  // after "Custom"
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) EXPECT_GE(host->findParam(s.key), 0) << s.key;
}

TEST_F(StippleModule, EveryPresetRendersThroughTheModule) {
  start(32, picture);
  const Frame source = picture(3);
  for (const lume::Preset& p : lume::stippleDescriptor().presets) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(host->choosePreset(p.name), PF_Err_NONE);
    for (const auto& [index, value] : p.values)
      EXPECT_EQ(host->control(lume::stippleDescriptor().params[(size_t)index].key), value);
    const Frame a = render(3), b = render(3);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    size_t changed = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) changed += std::fabs(a.rgba[i] - source.rgba[i]) > 0.02f;
    EXPECT_GT(changed, a.rgba.size() / 8);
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
  ASSERT_EQ(host->renderSmart(0, out), PF_Err_NONE);
  EXPECT_EQ(out.width, 7);
  EXPECT_EQ(badPixel(out), "");
  Frame plain;
  ASSERT_EQ(host->renderPlain(1, plain), PF_Err_NONE);
  EXPECT_EQ(badPixel(plain), "");
}
