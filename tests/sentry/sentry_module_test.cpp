// The SENTRY effect module driven through its exports by the test host.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "common/module_fixture.h"
#include "looks/sentry/sentry.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 320, kH = 180;
constexpr int kSide = 24, kTop = 78;  // rows 78-101: the same rows read top down or bottom up

// Frame n of a black clip with one white square that moves 3 pixels right per frame.
Frame movingSquare(int n, int startX = 40) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      const bool in = x >= startX + 3 * n && x < startX + 3 * n + kSide && y >= kTop && y < kTop + kSide;
      p[0] = p[1] = p[2] = in ? 1.0f : 0.0f;
      p[3] = 1.0f;
    }
  return f;
}

// The first pixel that is not finite or not opaque; empty when there is none. (Grain and
// the unclamped composite may leave float colours a little below 0 or above 1.)
std::string badPixel(const Frame& f) { return lume_test::badPixel(f, -INFINITY); }

// Pure palette colours 1-5: red, green, blue, yellow, magenta.
const std::array<std::array<int, 3>, 5> kPure = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}}};

// The palette colour (0-4) most pixels of the frame show, or -1: a pixel counts
// when each channel is clearly on or clearly off in a palette colour's pattern.
int dominantColour(const Frame& f) {
  std::array<int, 5> count{};
  for (size_t i = 0; i < f.rgba.size(); i += 4) {
    std::array<int, 3> on{};
    bool clear = true;
    for (int c = 0; c < 3; ++c) {
      const float v = f.rgba[i + (size_t)c];
      if (v > 0.15f)
        on[(size_t)c] = 1;
      else if (v > 0.02f)
        clear = false;
    }
    if (!clear) continue;
    for (size_t k = 0; k < 5; ++k) count[k] += on == kPure[k];
  }
  int best = -1, most = 20;  // at least a few pixels of line
  for (int k = 0; k < 5; ++k)
    if (count[(size_t)k] > most) best = k, most = count[(size_t)k];
  return best;
}

class SentryModule : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::freshLogFolder("sentry_module");
    host = open();
  }
  static std::unique_ptr<TestHost> open() {
    auto h = std::make_unique<TestHost>(TANDRELL_SENTRY_MODULE);
    h->useDescriptor(lume::sentryDescriptor());
    return h;
  }
  static void start(TestHost& h, int bits, int frames, std::function<Frame(int)> clip) {
    h.setBitsPerChannel(bits);
    h.setClip(frames, std::move(clip));
    ASSERT_EQ(h.globalSetup(), PF_Err_NONE);
    ASSERT_EQ(h.paramsSetup(), PF_Err_NONE);
  }
  static Frame render(TestHost& h, int t) {
    Frame out;
    EXPECT_EQ(h.renderSmart(t, out), PF_Err_NONE);
    return out;
  }
  // Settings that show the id of the one square as the colour of its frame and tag.
  static void colourById(TestHost& h) {
    h.setControl("track", lume::kFindBright);
    h.setControl("adaptive", 0);
    h.setControl("threshold", 0.5);
    h.setControl("grain", 0);
    h.setControl("thickness", 6);
    h.setControl("palette", 2);  // By id
    for (int k = 0; k < 5; ++k)
      for (int c = 0; c < 3; ++c)
        h.setControl("pal" + std::to_string(k + 1) + "rgb"[c], kPure[(size_t)k][(size_t)c]);
  }
  static int colourOfId(int id) { return ((id % 5) + 5) % 5; }

  std::unique_ptr<TestHost> host;
};

}  // namespace

TEST_F(SentryModule, OffersEveryPresetAndControl) {
  start(*host, 8, 8, [](int n) { return movingSquare(n); });
  const std::vector<std::string> names = host->presetNames();
  const lume::LookDescriptor& d = lume::sentryDescriptor();
  ASSERT_GE(names.size(), d.presets.size());
  const size_t first = names.size() - d.presets.size();  // after "Custom"
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  std::set<int> seen;  // every key its own host parameter, also where labels repeat in a group
  for (const lume::ParamSpec& s : d.params) {
    const int index = host->findParam(s.key);
    EXPECT_EQ(index >= 0, s.kind != lume::kParamText) << s.key;
    if (index >= 0) {
      EXPECT_TRUE(seen.insert(index).second) << s.key;
    }
  }
}

TEST_F(SentryModule, EveryPresetRendersAndPlansItsFrames) {
  start(*host, 32, 12, [](int n) { return testhost::generatedFrame(n, kW, kH); });
  const lume::LookDescriptor& d = lume::sentryDescriptor();
  for (const lume::Preset& p : d.presets) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(host->choosePreset(p.name), PF_Err_NONE);
    for (const auto& [index, value] : p.values) {
      EXPECT_EQ(host->control(d.params[(size_t)index].key), value) << d.params[(size_t)index].key;
    }
    render(*host, 4);
    ASSERT_EQ(host->preRender(5), PF_Err_NONE);
    // The pre-render plans exactly the frame Motion reads, and nothing for the other modes.
    std::vector<A_long> extra;
    for (const auto& c : host->layerCheckouts())
      if (c.id != 0) extra.push_back(c.time / c.timeStep);
    const bool motion = host->control("track") == (double)lume::kFindMotion;
    EXPECT_EQ(extra, motion ? std::vector<A_long>{4} : std::vector<A_long>{});
    Frame a;
    ASSERT_EQ(host->smartRender(5, a), PF_Err_NONE);
    EXPECT_EQ(badPixel(a), "");
    const Frame source = testhost::generatedFrame(5, kW, kH);
    size_t changed = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) changed += std::fabs(a.rgba[i] - source.rgba[i]) > 0.01f;
    EXPECT_GT(changed, a.rgba.size() / 20);
  }
}

TEST_F(SentryModule, IdsStayWhilePlayingForwardAndAJumpTakesGridIds) {
  start(*host, 32, 30, [](int n) { return movingSquare(n); });
  colourById(*host);
  const int first = lume::gridId(40, kTop, kW, kH);
  // Grid ids of the later places differ, so a render that lost the track shows another colour.
  bool differs = false;
  for (int n = 1; n <= 8; ++n) differs |= colourOfId(lume::gridId(40.0f + 3 * n, kTop, kW, kH)) != colourOfId(first);
  ASSERT_TRUE(differs);
  for (int n = 0; n <= 8; ++n) {
    const Frame out = render(*host, n);
    ASSERT_EQ(badPixel(out), "");
    EXPECT_EQ(dominantColour(out), colourOfId(first)) << "frame " << n;
  }
  const int jump = lume::gridId(40.0f + 3 * 20, kTop, kW, kH);
  ASSERT_NE(colourOfId(jump), colourOfId(first));
  EXPECT_EQ(dominantColour(render(*host, 20)), colourOfId(jump));
  EXPECT_EQ(dominantColour(render(*host, 21)), colourOfId(jump));  // and keeps it from there
}

TEST_F(SentryModule, EightBitTinyAndOddSizes) {
  start(*host, 8, 8, [](int n) { return testhost::generatedFrame(n, 96, 54); });
  ASSERT_EQ(host->choosePreset("Navigator"), PF_Err_NONE);
  EXPECT_EQ(badPixel(render(*host, 1)), "");
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {7, 3}, {2, 33}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const int W = w, H = h;
    host->setClip(3, [W, H](int n) {
      Frame f(W, H);
      for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = i % 4 == 3 ? 1.0f : (float)((i + (size_t)n) % 5) / 4;
      return f;
    });
    for (const char* preset : {"Telemetry", "Point Map", "Deep Water"}) {
      ASSERT_EQ(host->choosePreset(preset), PF_Err_NONE);
      Frame out;
      ASSERT_EQ(host->renderSmart(1, out), PF_Err_NONE);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(badPixel(out), "");
      Frame plain;
      ASSERT_EQ(host->renderPlain(2, plain), PF_Err_NONE);
      EXPECT_EQ(badPixel(plain), "");
    }
  }
}

// Two SENTRY instances rendering in turn through one module each track as if they were alone.
TEST_F(SentryModule, TwoInstancesRenderingInterleavedEachKeepTheirOwnIds) {
  // The reference: one instance alone plays the clip forward (it stays open,
  // so that no later instance can take its address).
  std::vector<Frame> alone;
  auto ref = open();
  start(*ref, 32, 12, [](int n) { return movingSquare(n); });
  colourById(*ref);
  for (int n = 0; n <= 8; ++n) alone.push_back(render(*ref, n));
  // Two more instances with the same analysis settings (so the same state key)
  // over different clips, rendering in turn.
  auto a = open(), b = open();
  start(*a, 32, 12, [](int n) { return movingSquare(n); });
  start(*b, 32, 12, [](int n) { return movingSquare(n, 180); });
  colourById(*a);
  colourById(*b);
  const int firstB = lume::gridId(180, kTop, kW, kH);
  for (int n = 0; n <= 8; ++n) {
    const Frame fa = render(*a, n);
    const Frame fb = render(*b, n);
    EXPECT_EQ(fa.rgba, alone[(size_t)n].rgba) << "frame " << n;
    EXPECT_EQ(dominantColour(fb), colourOfId(firstB)) << "frame " << n;
  }
}
