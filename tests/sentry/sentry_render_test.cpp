// The SENTRY render on the CPU backend: frames asked for, the output with and
// without a current frame, tracking kept in the state store, and the dry run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/recording_backend.h"
#include "sentry_test_util.h"

using namespace lume;
using sentry_test::CpuRender;
using sentry_test::defaults;
using sentry_test::packedFrame;
using sentry_test::withPreset;

namespace {

// At 180 rows the render scale is 180 / 1080, a sixth, because CpuRender and the dry run both
// derive it from the height.
constexpr int kW = 320, kH = 180;

// Frame n: a black picture with a white 24-pixel square moving 3 pixels right per frame.
DBufPtr squares(double t) {
  // Times arrive as doubles and are rounded to a frame number. Outside 0..40 there is no frame,
  // and within it the moving square starts at x = 160 at the latest, so it never touches the still
  // one at x = 200 and the two remain separate shapes.
  const int n = (int)std::lround(t);
  if (n < 0 || n > 40) return nullptr;
  return packedFrame(kW, kH, [n](int x, int y) {
    const bool in = (x >= 40 + 3 * n && x < 64 + 3 * n && y >= 60 && y < 84) || (x >= 200 && x < 230 && y >= 100 && y < 130);
    return in ? f4(1, 1, 1, 1) : f4(0, 0, 0, 1);
  });
}

// With the adaptive threshold off, the fixed 0.5 lies midway between the black ground and the
// white squares. Grain is off so that it adds nothing to the picture.
Params brightSquares() {
  Params p = defaults();
  p.values[kSnTrack] = kFindBright;
  p.values[kSnAdaptive] = 0;
  p.values[kSnThreshold] = 0.5;
  p.values[kSnGrain] = 0;
  return p;
}

// Alpha must be exactly 1, which also rejects a NaN alpha. Colours need only be finite and may lie
// outside 0..1.
bool finiteOpaque(const std::vector<F4>& px) {
  for (const F4& p : px)
    if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b) || p.a != 1.0f) return false;
  return true;
}

}  // namespace

TEST(SentryRender, WithoutACurrentFrameTheOutputIsCleared) {
  CpuRender r(kW, kH, [](double) { return DBufPtr(); }, 5);
  // NaN compares unequal to 0, so a pixel the render fails to write cannot pass the check below.
  std::fill_n(r.ctx.out->as<float>(), (size_t)kW * kH * 4, std::numeric_limits<float>::quiet_NaN());
  sentryRender(r.ctx, defaults());
  for (const F4& p : r.out()) ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
  EXPECT_EQ(r.trace(), nullptr);  // nothing was analysed
}

TEST(SentryRender, FramesAskedFor) {
  // The current frame only, and one frame earlier for Motion.
  for (int findBy = 0; findBy <= 10; ++findBy) {
    // A new context for each mode starts with an empty store and an empty request list. The
    // comparison covers order too: the current frame 7 comes first, then 6.
    CpuRender r(kW, kH, squares, 7);
    Params p = defaults();
    p.values[kSnTrack] = findBy;
    sentryRender(r.ctx, p);
    EXPECT_EQ(r.asked, findBy == kFindMotion ? (std::vector<double>{7, 6}) : (std::vector<double>{7})) << findBy;
  }
  // Motion at the first frame finds the current frame itself: every score is 0, no shape.
  CpuRender first(kW, kH, squares, 0);
  Params p = defaults();
  p.values[kSnTrack] = kFindMotion;
  sentryRender(first.ctx, p);
  ASSERT_NE(first.trace(), nullptr);
  EXPECT_TRUE(first.trace()->history.at(0).empty());
}

TEST(SentryRender, TracksTheSquaresAcrossFrames) {
  // One context serves the whole loop: at() clears the frame map and the request list but leaves
  // the store, which carries the tracks from one render to the next.
  CpuRender r(kW, kH, squares, 0);
  const Params p = brightSquares();
  std::vector<int32_t> firstIds;
  for (int n = 0; n <= 6; ++n) {
    r.at(n);
    sentryRender(r.ctx, p);
    EXPECT_TRUE(finiteOpaque(r.out()));
    const std::vector<Box>& b = r.trace()->history.at(n);
    ASSERT_EQ(b.size(), 2u) << n;
    std::vector<int32_t> ids = {b[0].id, b[1].id};
    if (n == 0) {
      firstIds = ids;
      // Area decides the order: the still square has 30 x 30 = 900 pixels, the moving one 24 x 24
      // = 576. With no earlier frame, ids come from each box's top-left corner.
      EXPECT_EQ(b[0].id, gridId(200, 100, kW, kH));  // the larger square first
      EXPECT_EQ(b[1].id, gridId(40, 60, kW, kH));
    } else {
      EXPECT_EQ(ids, firstIds) << n;
    }
  }
  // A jump: frame 20 follows no rendered frame, so its ids come from the grid.
  r.at(20);
  sentryRender(r.ctx, p);
  const std::vector<Box>& j = r.trace()->history.at(20);
  ASSERT_EQ(j.size(), 2u);
  // By frame 20 the moving square's left edge is at 40 + 3 x 20 = 100. The still square has the
  // same grid id at any frame, so only the moving one can show that the track was dropped.
  EXPECT_EQ(j[1].id, gridId(100, 60, kW, kH));
  EXPECT_NE(j[1].id, firstIds[1]);
}

TEST(SentryRender, NoShapesLeaveTheOutsideTreatmentEverywhere) {
  CpuRender r(kW, kH, [](double) { return packedFrame(kW, kH, [](int, int) { return f4(0.6f, 0.6f, 0.6f, 1); }); }, 3);
  Params p = brightSquares();
  p.values[kSnOutside] = 1;
  p.values[kSnOutsideStr] = 1;
  p.values[kSnDarken] = 0;
  p.values[kSnContrast] = 1;
  // The grey of 0.6 stays below this threshold, so no shape is found and every pixel counts as
  // outside.
  p.values[kSnThreshold] = 0.9;
  sentryRender(r.ctx, p);
  ASSERT_TRUE(r.trace()->history.at(3).empty());
  // The expected value takes the same trip through the packed format as the input, since the
  // tolerance of 1e-6 leaves no room for packing's rounding. The result is about 0.6 x 0.25 =
  // 0.15.
  const float v = unpackPixel(packPixel(0.6f, 0, 0, 1)).r * 0.25f;
  for (const F4& px : r.out()) ASSERT_NEAR(px.r, v, 1e-6);
}

TEST(SentryRender, EveryPresetRendersOnTinyAndOddSizes) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{7, 3}, Size{3, 12}}) {
    for (const Preset& pr : sentryDescriptor().presets) {
      SCOPED_TRACE(pr.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      CpuRender r(s.w, s.h, [s](double t) {
        const int n = (int)std::lround(t);
        return packedFrame(s.w, s.h, [n](int x, int y) {
          return f4((float)((x * 7 + n) % 11) / 10, (float)((y * 3) % 5) / 4, 0.5f, 1);
        });
      }, 1);
      Params p = withPreset(pr.name);
      sentryRender(r.ctx, p);
      // The second render reuses the store, so it also runs with the state that frame 1 left
      // behind, even where the picture is a single pixel.
      r.at(2);
      sentryRender(r.ctx, p);
      ASSERT_TRUE(finiteOpaque(r.out()));
    }
  }
}

TEST(SentryAnalysis, TheFramesShapeUpToOneByTwoThenFewerColumns) {
  struct Case {
    int W, H, detail;
    AnalysisSize want;
  };
  // The detail sets the width and the height follows the shape: 320 x 1920 / 1080 gives 569. Past
  // twice the detail the height stops and the width shrinks instead: 100 x 1000 becomes 64 x 640.
  // No side falls below 16, and a detail of 30 is raised to 64.
  const Case cases[] = {
      {1920, 1080, 320, {320, 180}}, {1080, 1920, 320, {320, 569}}, {1080, 1920, 640, {640, 1138}},
      {1080, 2160, 320, {320, 640}}, {4097, 3, 320, {320, 16}},     {1, 1, 320, {320, 320}},
      {20, 9, 30, {64, 29}},         {100, 1000, 320, {64, 640}},    {3, 4097, 320, {16, 640}},
      {3, 1000, 320, {16, 640}},     {3, 4097, 64, {16, 128}},       {3, 4097, 640, {16, 1280}},
      {1, 30000, 640, {16, 1280}},   {1000, 2001, 320, {320, 640}},  {1000, 2002, 320, {320, 640}},
  };
  for (const Case& c : cases) {
    Params p = defaults();
    p.values[kSnAnalysisDetail] = c.detail;
    const AnalysisSize a = analysisSize(c.W, c.H, p);
    EXPECT_EQ(a.width, c.want.width) << c.W << "x" << c.H << " at " << c.detail;
    EXPECT_EQ(a.height, c.want.height) << c.W << "x" << c.H << " at " << c.detail;
  }
  // A thin strip is analysed on fewer pixels than the square of its pixel count.
  const AnalysisSize strip = analysisSize(3, 4097, defaults()), square = analysisSize(111, 111, defaults());
  EXPECT_LT((int64_t)strip.width * strip.height, (int64_t)square.width * square.height);
}

TEST(SentryAnalysis, AThinStripRendersOnItsBoundedAnalysisImage) {
  lume_test::RecordingBackend backend;
  CpuRender r(3, 4097, [](double t) {
    const int n = (int)std::lround(t);
    return packedFrame(3, 4097, [n](int x, int y) { return f4(((y + n) / 40) % 2 ? 0.9f : 0.1f, 0.2f * x, 0.5f, 1); });
  }, 4);
  // The constructor has set up the CPU backend, so the pool and the output block must be replaced
  // along with it to belong to the recording one.
  r.ctx.backend = &backend;
  r.ctx.pool = poolFor(&backend);
  r.ctx.out = poolAlloc(r.ctx.pool, (size_t)3 * 4097 * 16);
  for (const Preset& pr : sentryDescriptor().presets) {
    SCOPED_TRACE(pr.name);
    const Params p = withPreset(pr.name);
    // Clearing the record makes first() below return this preset's score launch and not one from
    // an earlier preset.
    backend.clear();
    r.at(4);
    sentryRender(r.ctx, p);
    const auto& score = backend.first("k_tscore");
    const AnalysisSize want = analysisSize(3, 4097, p);
    EXPECT_EQ(score.w, want.width);
    EXPECT_EQ(score.h, want.height);
    EXPECT_LE(score.h, kAnalysisTallest * 640);
    ASSERT_TRUE(finiteOpaque(r.out()));
  }
}

namespace {

// A backend of host memory that runs nothing, whose new blocks hold NaN
// patterns: what a dry run on pool blocks of unknown contents can meet.
class GarbageBackend final : public Backend {
 public:
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override {
    float* p = static_cast<float*>(std::malloc(bytes < 4 ? 4 : bytes));
    // NaN lands on every third float, so over four-channel pixels it moves between channels:
    // floats 0 and 3 of the first pixel, float 6 in the second. The rest are small finite numbers.
    for (size_t i = 0; i < bytes / 4; ++i) p[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (float)(i % 7);
    return p;
  }
  void release(void* p, size_t) override { std::free(p); }
  void upload(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  void download(void* d, const void* s, size_t n) override { std::memcpy(d, s, n); }
  // Kernels write nothing, so whatever the render downloads from their output blocks still holds
  // the pattern from alloc.
  void launch(const char*, const void*, size_t, int, int) override {}
  void sync() override {}
};

}  // namespace

TEST(SentryRender, ADryRunOnUndefinedBlocksKeepsItsBoxesFinite) {
  // Static, because the pool is looked up by this object's address, which must stay valid after
  // the test returns.
  static GarbageBackend garbage;
  lume::StateStore store;
  Ctx ctx;
  ctx.backend = &garbage;
  ctx.pool = poolFor(&garbage);
  ctx.width = kW;
  ctx.height = kH;
  ctx.scale = kH / 1080.0f;
  ctx.time = 4;
  ctx.store = &store;
  DBufPtr blank = poolAlloc(ctx.pool, (size_t)kW * kH * 4);
  std::memset(blank->ptr, 0, blank->bytes);
  // The current frame is already in the map, so the callback is not asked for time 4 and the list
  // holds only extra frames.
  ctx.frames[frameKey(4)] = blank;
  std::vector<double> asked;
  ctx.frame = [&](double t) {
    asked.push_back(t);
    return blank;
  };
  ctx.out = poolAlloc(ctx.pool, (size_t)kW * kH * 16);
  for (const char* name : {"Telemetry", "Point Map", "Deep Water"}) {
    SCOPED_TRACE(name);
    asked.clear();
    sentryRender(ctx, withPreset(name));
    const auto* st = static_cast<TraceState*>(store.at("trace").get());
    for (const Box& b : st->history.at(4)) {
      EXPECT_TRUE(std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.weight) && std::isfinite(b.conf));
    }
    // Telemetry needs the frame before the current one, 4 - 1 = 3. The other two presets work from
    // the current frame alone.
    EXPECT_EQ(asked, std::string(name) == "Telemetry" ? std::vector<double>{3} : std::vector<double>{});
  }
}
