// The TandrellFX_CAMCORD module end to end: the test host drives its exports.
// Every preset renders; a limited frame rate holds pictures across the frames
// it should, every held frame planned by pre-render and kept by the frame
// cache; odd and tiny clips render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/module_fixture.h"
#include "looks/camcord/camcord.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

using testhost::Frame;

namespace {

constexpr int kW = 160, kH = 90;

// A colourful frame with edges; n moves it and changes its brightness, so
// that every frame of the clip differs from the others.
Frame picture(int n, int w = kW, int h = kH) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = f.at(x, y);
      const float u = (float)(x + 3 * n) / (float)w, v = (float)y / (float)h;
      const bool block = ((x + 3 * n) / 20 + y / 15) % 2 == 0;
      p[0] = block ? 0.8f * u : 0.9f - 0.6f * u;
      p[1] = 0.5f + 0.4f * std::sin(6.0f * u + 3.0f * v);
      p[2] = 0.2f + 0.6f * v + 0.002f * (float)(n % 50);
      p[3] = 1.0f;
    }
  return f;
}

// The first pixel that is not finite, outside [0, 1.1] or not opaque; empty when there is none.
std::string badPixel(const Frame& f) { return lume_test::badPixel(f, 0.0f, 1.1f); }

bool same(const Frame& a, const Frame& b) { return lume_test::sameFrame(a, b); }

// The "fetched=" count of the last "AE PERF" line: frames the render imported
// because the frame cache did not hold them.
int lastFetched() {
  int n = -1;
  for (const std::string& l : testhost::logLines()) {
    if (l.rfind("AE PERF", 0) != 0) continue;
    const size_t at = l.find("fetched=");
    if (at != std::string::npos) n = std::atoi(l.c_str() + at + 8);
  }
  return n;
}

class CamcordModule : public lume_test::LookModuleTest {
 protected:
  CamcordModule() : LookModuleTest(TANDRELL_CAMCORD_MODULE, lume::camcordDescriptor()) {}
  void SetUp() override { openModule(perTest("camcord_")); }
  void start(int bits, int frames = 120) {
    LookModuleTest::start(bits, [](int n) { return picture(n); }, frames);
  }
  // The clip frames the last pre-render checked out besides the current one.
  std::vector<double> extraCheckouts() const {
    std::vector<double> frames;
    for (const testhost::LayerCheckoutRecord& r : host->layerCheckouts())
      if (r.id != 0) frames.push_back((double)r.time / (double)r.timeStep);
    return frames;
  }
};

}  // namespace

TEST_F(CamcordModule, OffersEveryPresetAndControl) {
  start(8);
  lume_test::expectOffersEveryPresetAndControl(*host, lume::camcordDescriptor());
}

TEST_F(CamcordModule, EveryPresetRendersThroughTheModule) {
  start(32);
  const Frame source = picture(12);
  for (const lume::Preset& p : lume::camcordDescriptor().presets) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(lume_test::choosePreset(*host, lume::camcordDescriptor(), p));
    const Frame a = render(12), b = render(12);
    ASSERT_EQ(a.width, kW);
    ASSERT_EQ(a.height, kH);
    EXPECT_EQ(badPixel(a), "");
    EXPECT_TRUE(same(a, b));  // the same frame renders the same
    EXPECT_GT(lume_test::valuesChanged(a, source), a.rgba.size() / 8);
  }
}

TEST_F(CamcordModule, HeldFramesRepeatAcrossTheFramesTheyShould) {
  // "12" at 24 frames per second: two clip frames per picture. Without tape
  // wear nothing else moves, so both frames of a picture render the same; the
  // second one's pre-render plans the held frame.
  start(32);
  host->setControl("fpsLimit", 4);
  host->setControl("tape", 0);
  const Frame f4 = render(4);
  EXPECT_EQ(extraCheckouts(), std::vector<double>{});
  const Frame f5 = render(5);
  EXPECT_EQ(extraCheckouts(), std::vector<double>{4});
  EXPECT_EQ(lastFetched(), 0);  // the held frame was the current one of the render before
  const Frame f6 = render(6);
  EXPECT_TRUE(same(f4, f5));
  EXPECT_FALSE(same(f5, f6));
  EXPECT_EQ(badPixel(f5), "");

  // Interlaced: the field before the held picture is planned too.
  host->setControl("interlace", 1);
  render(9);
  EXPECT_EQ(extraCheckouts(), (std::vector<double>{8, 7}));
}

TEST_F(CamcordModule, HeldFramesStayCachedOnFastClips) {
  // "2 (timelapse)" holds pictures of 30 frames at 60 frames per second and of
  // 60 at 120, further back than the look's frames-needed count: each held
  // frame is imported once (as the current frame of its first render) and then
  // served by the frame cache, and every frame of the hold shows it.
  struct Rate {
    A_u_long scale;
    int hold;
  };
  for (const Rate r : {Rate{6000, 30}, Rate{12000, 60}}) {
    SCOPED_TRACE(r.hold);
    reopen();
    host->setFrameRate(r.scale, 100);
    start(32, 2 * r.hold + 1);
    host->setControl("fpsLimit", 7);
    host->setControl("tape", 0);
    const Frame first = render(r.hold);
    for (int t = r.hold + 1; t < 2 * r.hold; ++t) {
      const Frame out = render(t);
      EXPECT_EQ(extraCheckouts(), std::vector<double>{(double)r.hold}) << t;
      EXPECT_EQ(lastFetched(), 0) << t;
      EXPECT_TRUE(same(out, first)) << t;
    }
    EXPECT_FALSE(same(render(2 * r.hold), first));
  }
}

TEST_F(CamcordModule, EightBitOddAndTinyClips) {
  start(8);
  ASSERT_EQ(host->choosePreset("Side Screen"), PF_Err_NONE);
  EXPECT_EQ(badPixel(render(2)), "");
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{3, 7}, std::pair{97, 55}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    host->setClip(4, [w = w, h = h](int n) { return picture(n, w, h); });
    for (const char* preset : {"Night Mode LCD", "Pocket HD '10", "Lobby Camera '96"}) {
      ASSERT_EQ(host->choosePreset(preset), PF_Err_NONE);
      Frame out;
      ASSERT_EQ(host->renderSmart(2, out), PF_Err_NONE);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(badPixel(out), "") << preset;
    }
    Frame plain;
    ASSERT_EQ(host->renderPlain(1, plain), PF_Err_NONE);
    EXPECT_EQ(badPixel(plain), "");
  }
}
