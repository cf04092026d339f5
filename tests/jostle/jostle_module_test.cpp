// The JOSTLE effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/module_fixture.h"
#include "looks/jostle/jostle.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

using lume_test::badPixel;
using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 192, kH = 108;

// A picture of exact 10-bit codes (so importing keeps it as it is), with hard
// edges that move a little with n.
Frame picture(int n) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const bool block = ((x + n) / 16 + y / 12) % 2 == 0;
      p[0] = (float)(block ? 900 : 100 + 3 * x) / 1023.0f;
      p[1] = (float)((x * 7 + y * 5 + n) % 1024) / 1023.0f;
      p[2] = (float)(8 * y) / 1023.0f;
      p[3] = 1.0f;
    }
  return f;
}

// Bilinear sample of a frame at pixel-index position (sx, sy), indices clamped.
float sampleRed(const Frame& f, double sx, double sy) {
  const int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
  const double fx = sx - x0, fy = sy - y0;
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, f.width - 1);
    y = std::clamp(y, 0, f.height - 1);
    return (double)f.at(x, y)[0];
  };
  const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
  const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
  return (float)(top + (bottom - top) * fy);
}

std::unique_ptr<TestHost> openModule(int bits = 32) {
  auto host = std::make_unique<TestHost>(TANDRELL_JOSTLE_MODULE);
  host->useDescriptor(lume::jostleDescriptor());
  host->setBitsPerChannel(bits);
  host->setClip(12, picture);
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  return host;
}

Frame render(TestHost& host, int t) {
  Frame out;
  EXPECT_EQ(host.renderSmart(t, out), PF_Err_NONE);
  EXPECT_EQ(out.width, kW);
  EXPECT_EQ(out.height, kH);
  return out;
}

class JostleModule : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::freshLogFolder("jostle_module");
    host = openModule();
  }
  std::unique_ptr<TestHost> host;
};

}  // namespace

TEST_F(JostleModule, OffersEveryPresetAndControl) {
  const std::vector<std::string> names = host->presetNames();
  const lume::LookDescriptor& d = lume::jostleDescriptor();
  ASSERT_GE(names.size(), d.presets.size());
  const size_t first = names.size() - d.presets.size();  // after "Custom" when the host lists it
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) EXPECT_GE(host->findParam(s.key), 0) << s.key;
}

TEST_F(JostleModule, EveryPresetRendersThroughTheModule) {
  const Frame source = picture(6);
  const lume::LookDescriptor& d = lume::jostleDescriptor();
  for (const lume::Preset& p : d.presets) {
    SCOPED_TRACE(p.name);
    // A preset first resets every control.
    host->setControl("timeOffset", 12.5);
    host->setControl("edges", 2);
    ASSERT_EQ(host->choosePreset(p.name), PF_Err_NONE);
    EXPECT_EQ(host->control("timeOffset"), 0.0);
    EXPECT_EQ(host->control("edges"), 0.0);
    for (const auto& [index, value] : p.values) EXPECT_EQ(host->control(d.params[(size_t)index].key), value);

    const Frame a = render(*host, 6);
    // JOSTLE reads the current frame alone: pre-render plans no other time.
    for (const testhost::LayerCheckoutRecord& r : host->layerCheckouts()) EXPECT_EQ(r.time / r.timeStep, 6);
    const Frame b = render(*host, 6);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    // The camera moved: the picture is not the source.
    size_t changed = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) changed += std::fabs(a.rgba[i] - source.rgba[i]) > 0.01f;
    EXPECT_GT(changed, a.rgba.size() / 4 / 10);
    // Another time is another pose.
    const Frame later = render(*host, 9);
    EXPECT_NE(later.rgba, a.rgba);
  }
}

TEST_F(JostleModule, StillOperatorPassesTheFrameThroughApartFromTheZoom) {
  host->setControl("amount", 0);
  host->setControl("shutter", 0);
  const Frame source = picture(4);
  // The auto zoom's minimum, 1.01, about the roll pivot (W/2, H/2 + 10 cm at 2 m).
  const double f = kW * 35.0 / 36.0, q = 0.01 * f / 2.0, cz = kH / 2.0 + 10.0 * q;
  const Frame zoomed = render(*host, 4);
  float worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double sx = (x + 0.5 - kW / 2.0) / 1.01 + kW / 2.0 - 0.5;
      const double sy = (y + 0.5 - cz) / 1.01 + cz - 0.5;
      worst = std::max(worst, std::fabs(zoomed.at(x, y)[0] - sampleRed(source, sx, sy)));
    }
  EXPECT_LT(worst, 2e-4f);
  // Without the zoom the frame passes through exactly.
  host->setControl("zoomLimit", 0);
  const Frame plain = render(*host, 4);
  for (size_t i = 0; i < plain.rgba.size(); ++i) ASSERT_NEAR(plain.rgba[i], source.rgba[i], 1e-6) << i;
}

TEST_F(JostleModule, DiagnosticsViewsDraw) {
  Frame views[3];
  for (int show = 0; show < 3; ++show) {
    host->setControl("show", show);
    views[show] = render(*host, 5);
    EXPECT_EQ(badPixel(views[show]), "");
  }
  // The graph box: 5 % in from the left, right and bottom, 18 % of the height.
  const int left = (int)std::ceil(0.05 * kW), right = (int)std::ceil(0.95 * kW);
  const int top = (int)std::ceil(kH - 0.23 * kH), bottom = (int)std::ceil(kH - 0.05 * kH);
  auto inBox = [&](int x, int y) { return x >= left && x < right && y >= top && y < bottom; };
  int boxChanged = 0, dots = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* a = views[0].at(x, y);
      const float* g = views[1].at(x, y);
      const float* p = views[2].at(x, y);
      if (inBox(x, y)) {
        boxChanged += g[0] != a[0] || g[1] != a[1] || g[2] != a[2];
        continue;
      }
      // Outside the box the graph view is the image; the path view adds gold dots there.
      ASSERT_TRUE(g[0] == a[0] && g[1] == a[1] && g[2] == a[2]) << x << "," << y;
      if (p[0] != g[0] || p[1] != g[1] || p[2] != g[2]) {
        ++dots;
        EXPECT_GE(p[0], g[0] - 1e-6f);  // toward (1, 0.85, 0.2)
        EXPECT_LE(p[2], g[2] + 1e-6f);
      }
    }
  EXPECT_EQ(boxChanged, (right - left) * (bottom - top));  // the box is darkened throughout
  EXPECT_GT(dots, 0);
}

TEST_F(JostleModule, OddAndTinyFrames) {
  const struct {
    int w, h, bits;
  } sizes[] = {{1, 1, 32}, {7, 3, 8}, {3, 17, 16}, {65, 1, 32}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " at " << s.bits << " bits");
    host->setBitsPerChannel(s.bits);
    host->setClip(3, [s](int n) {
      Frame f(s.w, s.h);
      for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = i % 4 == 3 ? 1.0f : (float)((i + (size_t)n) % 5) / 4.0f;
      return f;
    });
    for (int show : {0, 2}) {
      host->setControl("show", show);
      Frame out;
      ASSERT_EQ(host->renderSmart(1, out), PF_Err_NONE);
      EXPECT_EQ(out.width, s.w);
      EXPECT_EQ(out.height, s.h);
      EXPECT_EQ(badPixel(out), "");
      Frame plain;
      ASSERT_EQ(host->renderPlain(2, plain), PF_Err_NONE);
      EXPECT_EQ(badPixel(plain), "");
    }
  }
}
