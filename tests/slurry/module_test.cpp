// The SLURRY effect module end to end: loaded and driven through its exports by
// the test host, compared with the look rendered directly on the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "melt_fixture.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

namespace {

using lume::F4;
using testhost::Frame;
using testhost::TestHost;

constexpr int kW = 96, kH = 54, kClip = 40;

// A clip that slides its texture (vx, vy) pixels a frame; `shade` tells clips apart.
Frame clipFrame(int n, float vx, float vy, float shade) {
  Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float v = melt_test::texture((float)x - vx * (float)n, (float)y - vy * (float)n);
      float* p = f.at(x, y);
      p[0] = v;
      p[1] = shade * v + 0.1f;
      p[2] = 1.0f - v;
      p[3] = 1.0f;
    }
  return f;
}

struct ClipSpec {
  float vx = 2, vy = 1, shade = 0.8f;
  int sharedFrame = -1;  // this frame comes from the default clip
  Frame frame(int n) const {
    return n == sharedFrame ? clipFrame(n, 2, 1, 0.8f) : clipFrame(n, vx, vy, shade);
  }
};

// The look rendered directly on the packed frames the module imports.
std::vector<F4> direct(const ClipSpec& clip, int t, const lume::Params& p) {
  lume::Backend* b = lume::cpuBackend();
  auto frame = [&clip, b](double ft) -> lume::DBufPtr {
    const int n = (int)std::lround(ft);
    if (n < 0 || n >= kClip) return nullptr;
    const Frame f = clip.frame(n);
    std::vector<uint32_t> px((size_t)kW * kH);
    for (int i = 0; i < kW * kH; ++i)
      px[i] = lume::packPixel(f.rgba[i * 4], f.rgba[i * 4 + 1], f.rgba[i * 4 + 2], f.rgba[i * 4 + 3]);
    return melt_test::upload(b, px.data(), px.size() * 4);
  };
  lume::Ctx ctx = melt_test::makeCtx(b, kW, kH, t, frame, nullptr);
  lume::slurryRender(ctx, p);
  const F4* o = ctx.out->as<const F4>();
  return std::vector<F4>(o, o + kW * kH);
}

// Pixels where the module's output and the direct render differ.
int differences(const Frame& out, const std::vector<F4>& want) {
  int n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float* o = out.at(x, y);
      const F4& w = want[(size_t)y * kW + x];
      n += std::fabs(o[0] - w.r) > 1e-6f || std::fabs(o[1] - w.g) > 1e-6f || std::fabs(o[2] - w.b) > 1e-6f ||
           o[3] != 1.0f;
    }
  return n;
}

lume::Params presetValues(const std::string& name) {
  lume::Params p = melt_test::defaults();
  for (const lume::Preset& pr : lume::slurryDescriptor().presets)
    if (pr.name == name)
      for (auto [i, v] : pr.values) p.values[i] = v;
  return p;
}

std::unique_ptr<TestHost> openModule(const ClipSpec& clip) {
  auto host = std::make_unique<TestHost>(TANDRELL_SLURRY_MODULE);
  host->useDescriptor(lume::slurryDescriptor());
  host->setBitsPerChannel(32);
  host->setClip(kClip, [clip](int n) { return clip.frame(n); });
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  return host;
}

TEST(SlurryModule, PlansTheMemoryWindowAndRendersLikeTheLook) {
  const ClipSpec clip;
  std::unique_ptr<TestHost> host = openModule(clip);
  Frame out;
  ASSERT_EQ(host->renderSmart(30, out), PF_Err_NONE);
  std::set<int> asked;
  for (const testhost::LayerCheckoutRecord& r : host->layerCheckouts()) asked.insert(r.time / r.timeStep);
  std::set<int> want;
  for (int n = 18; n <= 30; ++n) want.insert(n);
  EXPECT_EQ(asked, want);
  EXPECT_EQ(differences(out, direct(clip, 30, melt_test::defaults())), 0);
}

TEST(SlurryModule, EveryPresetRendersEndToEnd) {
  const ClipSpec clip;
  std::unique_ptr<TestHost> host = openModule(clip);
  const std::vector<std::string> names = host->presetNames();
  ASSERT_EQ(names.size(), 12u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(host->choosePreset(name), PF_Err_NONE);
    Frame out;
    ASSERT_EQ(host->renderSmart(34, out), PF_Err_NONE);
    const std::vector<F4> want = direct(clip, 34, presetValues(name));
    EXPECT_EQ(differences(out, want), 0);
    // The melt is not the live picture.
    const Frame live = clip.frame(34);
    int changed = 0;
    for (int i = 0; i < kW * kH; ++i) changed += std::fabs(out.rgba[i * 4] - live.rgba[i * 4]) > 0.01f;
    EXPECT_GT(changed, kW * kH / 20);
  }
}

// A second instance with the same current frame but another history must not
// melt along the first one's luminance and motion.
TEST(SlurryModule, TwoInstancesKeepTheirOwnMotion) {
  const ClipSpec a;
  ClipSpec b;
  b.vx = -3;
  b.vy = 2;
  b.shade = 0.8f;
  b.sharedFrame = 20;
  std::unique_ptr<TestHost> hostA = openModule(a);
  std::unique_ptr<TestHost> hostB = openModule(b);
  const std::vector<F4> wantA = direct(a, 20, melt_test::defaults());
  const std::vector<F4> wantB = direct(b, 20, melt_test::defaults());
  int apart = 0;
  for (size_t i = 0; i < wantA.size(); ++i) apart += std::fabs(wantA[i].r - wantB[i].r) > 0.01f;
  ASSERT_GT(apart, kW * kH / 10);  // the two histories melt differently
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Frame outA, outB;
    ASSERT_EQ(hostA->renderSmart(20, outA), PF_Err_NONE);
    EXPECT_EQ(differences(outA, wantA), 0);
    ASSERT_EQ(hostB->renderSmart(20, outB), PF_Err_NONE);
    EXPECT_EQ(differences(outB, wantB), 0);
  }
}

// The frames the last render imported, from its "AE PERF" line (-1: no line).
int lastFetched() {
  int fetched = -1;
  for (const std::string& l : testhost::logLines()) {
    const size_t at = l.find(" fetched=");
    if (l.rfind("AE PERF ", 0) == 0 && at != std::string::npos) fetched = std::stoi(l.substr(at + 9));
  }
  return fetched;
}

// Two layers of the look rendered in turn, frame after frame: each renders as
// if it were alone, the same pixels, and imports no frame it imported before.
TEST(SlurryModule, InterleavedInstancesRenderAsIfAlone) {
  testhost::freshLogFolder("slurry_interleaved");
  const ClipSpec a;
  ClipSpec b;
  b.vx = -3;
  b.vy = 2;
  std::unique_ptr<TestHost> hostA = openModule(a);
  std::unique_ptr<TestHost> hostB = openModule(b);
  for (int t = 20; t < 24; ++t)
    for (auto [host, clip] : {std::pair{hostA.get(), &a}, std::pair{hostB.get(), (const ClipSpec*)&b}}) {
      SCOPED_TRACE(t);
      Frame out;
      ASSERT_EQ(host->renderSmart(t, out), PF_Err_NONE);
      EXPECT_EQ(differences(out, direct(*clip, t, melt_test::defaults())), 0);
      if (t > 20) {
        EXPECT_EQ(lastFetched(), 0);  // the memory window was cached by this layer's last render
      }
    }
}

// An edit upstream of the current frame: the frames before it change, the
// current one does not. The melt follows the new frames, its analysis built afresh.
TEST(SlurryModule, AnUpstreamEditOfEarlierFramesReachesTheMelt) {
  const ClipSpec before;
  ClipSpec after;
  after.vx = -3;
  after.vy = 2;
  after.sharedFrame = 20;
  std::unique_ptr<TestHost> host = openModule(before);
  Frame out;
  ASSERT_EQ(host->renderSmart(20, out), PF_Err_NONE);
  EXPECT_EQ(differences(out, direct(before, 20, melt_test::defaults())), 0);
  host->setClip(kClip, [after](int n) { return after.frame(n); });
  for (int t : {20, 21}) {
    ASSERT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    EXPECT_EQ(differences(out, direct(after, t, melt_test::defaults())), 0) << t;
  }
}

// Values far outside the sliders' ranges are clamped before the look sees
// them: the plan stays the longest memory, the search ends, the mix stays a mix.
TEST(SlurryModule, SliderValuesOutsideTheirRangesAreClamped) {
  const ClipSpec clip;
  std::unique_ptr<TestHost> host = openModule(clip);
  host->setControl("memory", 1e9);
  host->setControl("searchRange", 1e30);
  host->setControl("mix", -INFINITY);
  Frame out;
  ASSERT_EQ(host->renderSmart(30, out), PF_Err_NONE);
  EXPECT_LE(host->layerCheckouts().size(), 1u + 60u);  // "memory" goes up to 60 frames
  const Frame live = clip.frame(30);
  ASSERT_EQ(out.rgba.size(), live.rgba.size());
  for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], live.rgba[i], 1e-6f) << i;  // mix 0
}

}  // namespace
