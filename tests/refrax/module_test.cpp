// The REFRAX effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "looks/refrax/refrax.h"
#include "platform/os/os.h"
#include "testhost/test_host.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 160, kH = 90;

class RefraxModule : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
    os::makeFolder(base);
    const std::string dir = base + "/refrax_module";
    os::makeFolder(dir);
    os::setEnv("TEMP", dir.c_str());
    host = std::make_unique<TestHost>(TANDRELL_REFRAX_MODULE);
    host->useDescriptor(lume::refraxDescriptor());
  }
  void start(int bits, int w = kW, int h = kH) {
    host->setBitsPerChannel(bits);
    host->setClip(24, [w, h](int n) { return testhost::generatedFrame(n, w, h); });
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  Frame render(int t) {
    Frame out;
    EXPECT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    return out;
  }
  // The clip frames the last pre-render checked out.
  std::set<int> planned() const {
    std::set<int> s;
    for (const testhost::LayerCheckoutRecord& c : host->layerCheckouts())
      if (c.timeStep > 0) s.insert(c.time / c.timeStep);
    return s;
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

TEST_F(RefraxModule, OffersEveryControlAndPreset) {
  start(8);
  const std::vector<std::string> names = host->presetNames();
  const lume::LookDescriptor& d = lume::refraxDescriptor();
  ASSERT_EQ(names.size(), d.presets.size());
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) EXPECT_GE(host->findParam(s.key), 0) << s.key;
  // The look's Light Quality is a control of its own, apart from the host's Quality popup.
  EXPECT_NE(host->findParam("quality"), host->findParam("Quality"));
}

TEST_F(RefraxModule, EveryPresetRenders) {
  start(32);
  const Frame source = testhost::generatedFrame(6, kW, kH);
  for (const lume::Preset& p : lume::refraxDescriptor().presets) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(host->choosePreset(p.name), PF_Err_NONE);
    for (const auto& [index, value] : p.values)
      EXPECT_EQ(host->control(lume::refraxDescriptor().params[(size_t)index].key), value);
    const Frame a = render(6), b = render(6);
    ASSERT_EQ(a.width, kW);
    ASSERT_EQ(a.height, kH);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    size_t changed = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) changed += std::fabs(a.rgba[i] - source.rgba[i]) > 0.02f;
    EXPECT_GT(changed, a.rgba.size() / 40);
  }
}

TEST_F(RefraxModule, EarlierFrameIsPlannedOnlyWhenAskedFor) {
  start(32);
  render(12);
  EXPECT_EQ(planned(), (std::set<int>{12}));
  host->setControl("earlierBy", 7);
  render(12);
  EXPECT_EQ(planned(), (std::set<int>{12}));  // "Mirrored picture" reads no other frame
  host->setControl("offSource", 1);
  const Frame earlier = render(12);
  EXPECT_EQ(planned(), (std::set<int>{12, 5}));
  EXPECT_EQ(badPixel(earlier), "");
  // Near the clip's start the earlier frame lies before it; the render stays defined.
  host->setControl("earlierBy", 3);
  EXPECT_EQ(badPixel(render(1)), "");
  EXPECT_TRUE(planned().count(1));
  EXPECT_EQ(badPixel(render(0)), "");
}

TEST_F(RefraxModule, PresetsResetTheOtherControls) {
  start(8);
  ASSERT_EQ(host->choosePreset("Crown"), PF_Err_NONE);
  EXPECT_EQ(host->control("placement"), 2);
  ASSERT_EQ(host->choosePreset("Snow Globe"), PF_Err_NONE);
  EXPECT_EQ(host->control("placement"), 0);  // "Edge strip"
  EXPECT_EQ(host->control("copies"), 3);
  EXPECT_EQ(host->control("glass"), lume::kOpticGlassBall);
}

TEST_F(RefraxModule, MixZeroGivesTheSourceBack) {
  start(32);
  ASSERT_EQ(host->choosePreset("Trinity"), PF_Err_NONE);
  host->setControl("mix", 0);
  const Frame out = render(3), source = testhost::generatedFrame(3, kW, kH);
  for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], source.rgba[i], 1.0f / 1023 + 1e-6f) << i;
}

TEST_F(RefraxModule, SmallOddAndEightBitFrames) {
  start(8);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{2, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    host->setClip(4, [w = w, h = h](int n) { return testhost::generatedFrame(n, w, h); });
    for (const char* preset : {"Rainbow Floor", "Ice Crack", "Corridor", "Snow Globe", "Anamorphic Streak"}) {
      ASSERT_EQ(host->choosePreset(preset), PF_Err_NONE);
      Frame out;
      ASSERT_EQ(host->renderSmart(2, out), PF_Err_NONE);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(badPixel(out), "") << preset;
      Frame plain;
      ASSERT_EQ(host->renderPlain(3, plain), PF_Err_NONE);
      EXPECT_EQ(badPixel(plain), "") << preset;
    }
  }
}
