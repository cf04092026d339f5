// The TandrellFX_KAIROS module end to end: the test host drives its exports
// over a clip whose pixels encode their frame number. For each mode the
// output shows the frames the mode reads, every one of them checked out by
// pre-render planning (a frame the plan missed would show as the current one).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/module_fixture.h"
#include "looks/kairos/kairos.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"
#include "testhost/test_host.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

// Frame n: every channel (n + 512) / 1023, so that the 10-bit packing keeps n exactly.
Frame timeFrame(int n, int w, int h) {
  Frame f(w, h);
  const float v = (float)(n + 512) / 1023.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = f.at(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 1.0f;
    }
  return f;
}
double decode(float c) { return (double)c * 1023.0 - 512.0; }
int frameOf(float c) { return (int)std::lround(decode(c)); }

class KairosModule : public lume_test::LookModuleTest {
 protected:
  KairosModule() : LookModuleTest(TANDRELL_KAIROS_MODULE, lume::kairosDescriptor()) {}
  void open(int w, int h) {
    width = w;
    height = h;
    openModule(perTest("kairos_"));
    start(32, [w, h](int n) { return timeFrame(n, w, h); }, 200);
  }
  // Renders frame t and keeps the frames its pre-render checked out.
  Frame render(int t) {
    Frame out = LookModuleTest::render(t, width, height);
    const std::vector<int> frames = LookModuleTest::planned();
    planned = std::set<int>(frames.begin(), frames.end());
    return out;
  }
  // The frame a pixel shows; a frame other than the current one must have been planned.
  int shows(const Frame& out, int x, int y, int t) {
    const int n = frameOf(out.at(x, y)[0]);
    if (n != t) {
      EXPECT_TRUE(planned.count(n)) << "frame " << n << " was not planned at t " << t;
    }
    return n;
  }

  int width = 0, height = 0;
  std::set<int> planned;
};

TEST_F(KairosModule, SlitScanRowsRunFromNowToTheReach) {
  open(160, 90);
  host->setControl("depth", 2);
  host->setControl("maxFrames", 64);
  const Frame out = render(50);
  EXPECT_EQ(shows(out, 10, 0, 50), 50);
  EXPECT_EQ(shows(out, 10, 45, 50), 49);
  EXPECT_EQ(shows(out, 10, 89, 50), 48);
  EXPECT_EQ(planned, (std::set<int>{50, 49, 48}));
}

TEST_F(KairosModule, TrailsAndLongExposureAverageTheirFrames) {
  open(160, 90);
  host->setControl("mode", 1);  // 8 trails, 2 frames apart, fading by 0.75
  Frame out = render(60);
  double sum = 0, total = 0;
  for (int l = 0; l < 8; ++l) {
    const double w = std::pow(0.75, l);
    sum += w * (60 - 2 * l);
    total += w;
  }
  EXPECT_NEAR(decode(out.at(40, 40)[1]), sum / total, 2e-3);
  EXPECT_EQ(planned.size(), 8u);
  EXPECT_TRUE(planned.count(46));

  host->setControl("mode", 3);
  host->setControl("depth", 4);
  out = render(60);
  EXPECT_NEAR(decode(out.at(3, 3)[0]), 58.0, 2e-3);  // the mean of 60 .. 56
  EXPECT_EQ(planned, (std::set<int>{60, 59, 58, 57, 56}));
}

TEST_F(KairosModule, ColourOutOfStepAndMotion) {
  open(160, 90);
  host->setControl("mode", 2);
  host->setControl("intensity", 2);  // Heavy doubles the spacing: t, t - 4, t - 8
  Frame out = render(40);
  EXPECT_EQ(frameOf(out.at(5, 5)[0]), 40);
  EXPECT_EQ(frameOf(out.at(5, 5)[1]), 36);
  EXPECT_EQ(frameOf(out.at(5, 5)[2]), 32);
  EXPECT_TRUE(planned.count(36) && planned.count(32));

  ASSERT_EQ(host->choosePreset("Relief Motion"), PF_Err_NONE);  // grey emboss against 1 frame back, gain 3
  out = render(40);
  EXPECT_NEAR(out.at(5, 5)[0], (0.5f * (1.0f / 1023.0f)) * 3 + 0.5f, 1e-5);
  EXPECT_TRUE(planned.count(39));
}

TEST_F(KairosModule, StutterHoldsFrames) {
  open(160, 90);
  ASSERT_EQ(host->choosePreset("Choppy Reel"), PF_Err_NONE);  // every frame held three times
  for (auto [t, held] : {std::pair{20, 18}, std::pair{22, 21}, std::pair{21, 21}}) {
    const Frame out = render(t);
    EXPECT_EQ(shows(out, 80, 45, t), held) << t;
  }
}

TEST_F(KairosModule, TimeBlocksOnASquareFrame) {
  // A square frame tiles differently from a 16:9 one: the plan must come from this size.
  open(120, 120);
  ASSERT_EQ(host->choosePreset("Puzzle Clock"), PF_Err_NONE);
  const lume::Params p = [] {
    const lume::LookDescriptor& d = lume::kairosDescriptor();
    lume::Params v = lume::defaultParams(d);
    for (const auto& [i, x] : d.presets[16].values) v.values[(size_t)i] = x;
    return v;
  }();
  const int t = 90;
  const Frame out = render(t);

  // The block plan of this size and time, made here on the CPU backend.
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = ctx.height = 120;
  ctx.time = t;
  ctx.scale = 120.0f / 1080.0f;
  lume::DBufPtr blank = lume::poolAlloc(ctx.pool, 120 * 120 * 4);
  ctx.frames[lume::frameKey(t)] = blank;
  ctx.frame = [&blank](double) { return blank; };
  const lume::kairos::BlockPlan plan = lume::kairos::planTimeBlocks(ctx, p, blank, 1.0f, 12, 24);
  ASSERT_GT(plan.grid.cols, 0);
  int older = 0;
  for (int j = 0; j < plan.grid.rows; ++j)
    for (int i = 0; i < plan.grid.cols; ++i) {
      const int x = std::min(119, (int)((i + 0.6f) * plan.grid.blockWidth));
      const int y = std::min(119, (int)((j + 0.6f) * plan.grid.blockHeight));
      const double want = plan.times[(size_t)plan.table[(size_t)j * plan.grid.cols + i]];
      EXPECT_EQ(shows(out, x, y, t), (int)want) << "block " << j << "," << i;
      older += want != t;
    }
  EXPECT_GT(older, 10);
}

TEST_F(KairosModule, StripScanFrameGridAndMultiExposure) {
  open(160, 90);
  host->setControl("mode", 7);  // 1 px per frame at 90 lines, newest on the right
  Frame out = render(80);
  for (int k : {0, 1, 10, 30}) EXPECT_EQ(shows(out, 159 - k, 40, 80), 80 - k) << k;
  EXPECT_EQ(shows(out, 0, 40, 80), 50);

  ASSERT_EQ(host->choosePreset("Press Check"), PF_Err_NONE);  // 4 x 4 cells, 6 frames apart
  out = render(100);
  const float g = 1.0f, cw = (160 - 5 * g) / 4, ch = (90 - 5 * g) / 4;
  for (int i = 0; i < 16; ++i) {
    const int x = (int)(g + (i % 4) * (g + cw) + cw / 2), y = (int)(g + (i / 4) * (g + ch) + ch / 2);
    EXPECT_EQ(shows(out, x, y, 100), 100 - (15 - i) * 6) << "cell " << i;
  }
  EXPECT_NEAR(out.at(0, 0)[0], 0.03f, 1e-5);

  host->setControl("mode", 9);  // layered: 6 exposures 4 apart, averaged
  out = render(100);
  EXPECT_NEAR(decode(out.at(9, 9)[2]), (100 + 96 + 92 + 88 + 84 + 80) / 6.0, 2e-3);
  EXPECT_EQ(planned, (std::set<int>{100, 96, 92, 88, 84, 80}));
}

TEST_F(KairosModule, EveryPresetRendersTheDefaultClip) {
  open(96, 54);
  host->setClip(120, [](int n) { return testhost::generatedFrame(n, 96, 54); });
  for (const std::string& name : host->presetNames()) {
    ASSERT_EQ(host->choosePreset(name), PF_Err_NONE) << name;
    for (int t : {0, 60}) {
      Frame out;
      ASSERT_EQ(host->renderSmart(t, out), PF_Err_NONE) << name;
      bool finite = true;
      for (float v : out.rgba) finite = finite && std::isfinite(v);
      EXPECT_TRUE(finite) << name;
    }
  }
}

// A frame renders the same whatever came before it: frames in another order,
// a second instance in between, several threads at once. Near the clip start
// the grid's cells fall back to frame 0, which pre-render must plan.
TEST_F(KairosModule, RenderOrderNeverChangesAFrame) {
  open(64, 36);
  auto makeHost = [](int first) {
    auto h = std::make_unique<TestHost>(TANDRELL_KAIROS_MODULE);
    h->useDescriptor(lume::kairosDescriptor());
    h->setBitsPerChannel(32);
    h->setClip(200, [first](int n) { return timeFrame(first + n, 64, 36); });
    EXPECT_EQ(h->globalSetup(), PF_Err_NONE);
    EXPECT_EQ(h->paramsSetup(), PF_Err_NONE);
    EXPECT_EQ(h->choosePreset("Press Check"), PF_Err_NONE);  // 4 x 4 cells, 6 frames apart: 90 back
    return h;
  };
  const std::vector<int> times = {0, 5, 20, 47, 70, 89, 90, 91, 130};
  // The reference: one instance rendering every frame in order.
  std::map<int, Frame> want;
  {
    std::unique_ptr<TestHost> fresh = makeHost(0);
    for (int t = 0; t <= 130; ++t) {
      Frame out;
      ASSERT_EQ(fresh->renderSmart(t, out), PF_Err_NONE);
      if (std::find(times.begin(), times.end(), t) != times.end()) want[t] = out;
    }
  }
  EXPECT_EQ(frameOf(want[20].at(8, 5)[0]), 0);  // the first cell, 90 frames back, shows frame 0
  auto same = [&](const Frame& out, int t) { return out.rgba == want[t].rgba; };

  // Out of order.
  std::unique_ptr<TestHost> shuffled = makeHost(0);
  for (int t : {130, 20, 91, 0, 70, 5, 90, 47, 89}) {
    Frame out;
    ASSERT_EQ(shuffled->renderSmart(t, out), PF_Err_NONE);
    EXPECT_TRUE(same(out, t)) << "out of order, t " << t;
  }
  // Interleaved with another instance on another clip.
  std::unique_ptr<TestHost> mine = makeHost(0), other = makeHost(300);
  for (int t : times) {
    Frame out, theirs;
    ASSERT_EQ(other->renderSmart(t, theirs), PF_Err_NONE);
    ASSERT_EQ(mine->renderSmart(t, out), PF_Err_NONE);
    EXPECT_TRUE(same(out, t)) << "interleaved, t " << t;
  }
  // Several threads, each its own instance and order.
  std::vector<std::unique_ptr<TestHost>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(makeHost(0));
  std::vector<std::vector<int>> wrong(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      for (size_t k = 0; k < times.size(); ++k) {
        const int t = times[(k * (2 * i + 1) + i) % times.size()];
        Frame out;
        if (hosts[(size_t)i]->renderSmart(t, out) != PF_Err_NONE || !same(out, t)) wrong[(size_t)i].push_back(t);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(wrong[(size_t)i].empty()) << "thread " << i << " first wrong t " << wrong[(size_t)i][0];
}

// A frame the host refuses falls back to the next one toward now, which
// pre-render plans in its turn.
TEST_F(KairosModule, TheFrameNextToARefusedOneIsPlanned) {
  open(160, 90);
  ASSERT_EQ(host->choosePreset("Press Check"), PF_Err_NONE);  // cells at 10, 16, ..., 100
  host->faults().failLayerCheckoutFrame = 82;                  // cell 12 (row 3, column 0)
  const Frame out = render(100);
  const float g = 1.0f, cw = (160 - 5 * g) / 4, ch = (90 - 5 * g) / 4;
  const int x = (int)(g + cw / 2), y = (int)(g + 3 * (g + ch) + ch / 2);
  EXPECT_EQ(shows(out, x, y, 100), 83);
}

// A slider value beyond its range renders as the end of the range.
TEST_F(KairosModule, SliderValuesOutsideTheirRangesAreClamped) {
  open(64, 36);
  host->setClip(120, [](int n) { return testhost::generatedFrame(n, 64, 36); });
  host->setControl("fExposure", 3);
  Frame atEnd, beyond;
  ASSERT_EQ(host->renderSmart(40, atEnd), PF_Err_NONE);
  host->setControl("fExposure", 1e30);
  ASSERT_EQ(host->renderSmart(40, beyond), PF_Err_NONE);
  for (float v : beyond.rgba) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(beyond.rgba, atEnd.rgba);
}

}  // namespace
