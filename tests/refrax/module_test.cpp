// The REFRAX effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "common/module_fixture.h"
#include "looks/refrax/refrax.h"
#include "testhost/test_host.h"

using lume_test::badPixel;
using testhost::Frame;

namespace {

constexpr int kW = 160, kH = 90;

class RefraxModule : public lume_test::LookModuleTest {
 protected:
  RefraxModule() : LookModuleTest(TANDRELL_REFRAX_MODULE, lume::refraxDescriptor()) {}
  void SetUp() override { openModule("refrax_module"); }
  void start(int bits, int w = kW, int h = kH) {
    // w and h are captured by copy, so the generator stays valid if it is called after start has
    // returned.
    LookModuleTest::start(bits, [w, h](int n) { return testhost::generatedFrame(n, w, h); }, 24);
  }
  // The clip frames the last pre-render checked out.
  std::set<int> planned() const {
    // The base class's planned, which this one hides, returns a list; the set drops order and
    // repeats, so tests compare just which frames were asked for.
    const std::vector<int> frames = LookModuleTest::planned();
    return std::set<int>(frames.begin(), frames.end());
  }
};

}  // namespace

TEST_F(RefraxModule, OffersEveryControlAndPreset) {
  start(8);
  EXPECT_EQ(host->presetNames().size(), lume::refraxDescriptor().presets.size());
  lume_test::expectOffersEveryPresetAndControl(*host, lume::refraxDescriptor());
  // The look's Light Quality is a control of its own, apart from the host's Quality popup.
  EXPECT_NE(host->findParam("quality"), host->findParam("Quality"));
}

TEST_F(RefraxModule, EveryPresetRenders) {
  start(32);
  const Frame source = testhost::generatedFrame(6, kW, kH);
  for (const lume::Preset& p : lume::refraxDescriptor().presets) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(lume_test::choosePreset(*host, lume::refraxDescriptor(), p));
    const Frame a = render(6), b = render(6);
    ASSERT_EQ(a.width, kW);
    ASSERT_EQ(a.height, kH);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_EQ(a.rgba, b.rgba);  // the same frame renders the same
    // More than a fortieth, 2.5 %, of the values must differ from the source, so a preset that
    // passes the picture through unchanged fails.
    EXPECT_GT(lume_test::valuesChanged(a, source), a.rgba.size() / 40);
  }
}

TEST_F(RefraxModule, EarlierFrameIsPlannedOnlyWhenAskedFor) {
  start(32);
  render(12);
  EXPECT_EQ(planned(), (std::set<int>{12}));
  // Seven frames back is set while offSource is still at its default of 0, so the plan must not
  // change yet. Once offSource is 1, frame 12 - 7 = 5 joins it.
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
  // The earlier frame would be 1 - 3 = -2. The check asks that the current frame is planned and
  // leaves open which others are.
  EXPECT_TRUE(planned().count(1));
  EXPECT_EQ(badPixel(render(0)), "");
}

TEST_F(RefraxModule, PresetsResetTheOtherControls) {
  start(8);
  ASSERT_EQ(host->choosePreset("Crown"), PF_Err_NONE);
  EXPECT_EQ(host->control("placement"), 2);
  ASSERT_EQ(host->choosePreset("Snow Globe"), PF_Err_NONE);
  // Crown left placement at 2; it must come back to the default 0 and not carry over into the next
  // preset.
  EXPECT_EQ(host->control("placement"), 0);  // "Edge strip"
  EXPECT_EQ(host->control("copies"), 3);
  EXPECT_EQ(host->control("glass"), lume::kOpticGlassBall);
}

TEST_F(RefraxModule, MixZeroGivesTheSourceBack) {
  start(32);
  ASSERT_EQ(host->choosePreset("Trinity"), PF_Err_NONE);
  host->setControl("mix", 0);
  const Frame out = render(3), source = testhost::generatedFrame(3, kW, kH);
  // The tolerance is one step of a 10-bit channel, about 0.00098, plus float slack, so the source
  // may come back rounded but not altered further.
  for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], source.rgba[i], 1.0f / 1023 + 1e-6f) << i;
}

TEST_F(RefraxModule, SmallOddAndEightBitFrames) {
  start(8);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{2, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The init captures w = w and h = h are needed because C++17 lambdas cannot capture structured
    // bindings directly; they also copy the values into the generator.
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
