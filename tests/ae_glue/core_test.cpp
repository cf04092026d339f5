#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/backend.h"
#include "tests/ae_glue/glue_test.h"

using namespace tandrell;

namespace {

// A frame whose every pixel is (v, v, v, 1), as a float RGBA buffer.
std::vector<float> flat(int w, int h, float v) {
  std::vector<float> b((size_t)w * h * 4, v);
  for (size_t i = 3; i < b.size(); i += 4) b[i] = 1.0f;
  return b;
}

class RenderCore : public ::testing::Test {
 protected:
  void SetUp() override {
    gluetest::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    testLook() = lume::probeDescriptor();
    clearCaches();
    lastBackend() = nullptr;
    lastCacheIdentity().clear();
    lastInstance() = nullptr;
    cacheByteBudget() = 0;
    perfRenderCount() = 0;
    in.time_step = 1;
    in.time_scale = 24;
    in.effect_ref = this;
  }
  void TearDown() override {
    testLook() = lume::probeDescriptor();
    cacheByteBudget() = 0;
    clearCaches();
  }

  // The frame keys the current instance's cache holds.
  static std::vector<int64_t> cachedKeys() {
    std::vector<int64_t> keys;
    for (const auto& [k, v] : frameCache()) keys.push_back(k);
    return keys;
  }

  // Renders frame t of a w x h clip whose frames are flat grey at t / 100.
  bool render(double t, int w = 96, int h = 54, int quality = 0, lume::Params p = defaultParams()) {
    in.current_time = (A_long)t;
    src = flat(w, h, (float)t / 100.0f);
    dst.assign(src.size(), -1.0f);
    FrameSource source = [this, w, h](double at, HostImg& img) {
      asked.push_back(at);
      other = flat(w, h, (float)at / 100.0f);
      img = floatImg(other, w, h);
      return true;
    };
    return runCore(&in, lume::cpuBackend(), w, h, p, quality, floatImg(src, w, h), floatImg(dst, w, h), source,
                   "smart-cpu", 0.0, std::chrono::steady_clock::now());
  }

  PF_InData in{};
  std::vector<float> src, dst, other;
  std::vector<double> asked;
};

}  // namespace

TEST(WorkingSizes, QualityScaleNeverGoesBelow64x36) {
  struct Case {
    int w, h, quality, scale, ww, wh;
    const char* identity;
  };
  const Case cases[] = {
      {300, 200, 4, 4, 75, 50, "300x200/4"},    {100, 60, 2, 1, 100, 60, "100x60/1"},
      {1920, 1080, 0, 1, 1920, 1080, "1920x1080/1"}, {1920, 1080, 1, 1, 1920, 1080, "1920x1080/1"},
      {1920, 1080, 2, 2, 960, 540, "1920x1080/2"}, {1920, 1080, 9, 8, 240, 135, "1920x1080/8"},
      {1920, 1080, -3, 1, 1920, 1080, "1920x1080/1"}, {0, 0, 3, 1, 1, 1, "0x0/1"},
  };
  for (const Case& c : cases) {
    const WorkingSize ws = workingSize(c.w, c.h, c.quality);
    EXPECT_EQ(ws.scale, c.scale) << c.identity;
    EXPECT_EQ(ws.width, c.ww) << c.identity;
    EXPECT_EQ(ws.height, c.wh) << c.identity;
    EXPECT_EQ(cacheIdentity(c.w, c.h, ws.scale), c.identity);
  }
}

TEST(FrameSignatures, ABlackFrameHashesTo256ZeroSamples) {
  lume::Ctx ctx;
  ctx.backend = lume::cpuBackend();
  ctx.pool = lume::poolFor(ctx.backend);
  ctx.width = 40;
  ctx.height = 30;
  lume::DBufPtr black = lume::poolAlloc(ctx.pool, 40 * 30 * 4);
  std::memset(black->ptr, 0, 40 * 30 * 4);
  uint64_t expect = 0x14650FB0739D0383ull;
  for (int i = 0; i < 256; ++i) expect *= 0x100000001B3ull;
  EXPECT_EQ(frameSignature(ctx, black), expect);
  black->as<uint32_t>()[0] = 1023u;  // the first sample point is pixel (0, 0)
  EXPECT_NE(frameSignature(ctx, black), expect);
}

// A host world's signature follows its pixels, not where they lie, and
// sees any one row change and any band of 96 pixels over 64 rows change.
TEST(HostSignatures, FollowThePixelsOfEveryRowAndBand) {
  constexpr int kW = 1920, kH = 256, kBpp = 16;
  auto picture = [](gluetest::TestWorld& w) {
    for (int y = 0; y < kH; ++y)
      for (int i = 0; i < kW * 4; ++i) reinterpret_cast<float*>(w.row(y))[i] = (float)((y * 7 + i) % 251) / 251.0f;
  };
  gluetest::TestWorld a(kW, kH, kBpp), padded(kW, kH, kBpp, 48);
  picture(a);
  picture(padded);
  const uint64_t sig = hostPixelSignature(&a.def, kBpp);
  EXPECT_EQ(hostPixelSignature(&padded.def, kBpp), sig);

  struct Edit {
    int x0, y0, w, h;
  };
  std::vector<Edit> edits;
  for (int y : {0, 97, kH - 1}) edits.push_back({0, y, kW, 1});
  for (int x = 0; x + 96 <= kW; x += 37) edits.push_back({x, (x / 37) % (kH - 64), 96, 64});
  for (const Edit& e : edits) {
    gluetest::TestWorld b(kW, kH, kBpp);
    picture(b);
    for (int y = e.y0; y < e.y0 + e.h; ++y)
      for (int x = e.x0; x < e.x0 + e.w; ++x) reinterpret_cast<float*>(b.row(y))[x * 4 + 1] += 0.5f;
    EXPECT_NE(hostPixelSignature(&b.def, kBpp), sig) << e.x0 << "," << e.y0 << " " << e.w << "x" << e.h;
  }

  // Several worlds signed in one pass: each as alone.
  std::vector<HostSignJob> jobs{{&padded.def, kBpp, 0}, {nullptr, kBpp, 0}, {&a.def, 4, 0}, {&a.def, kBpp, 0}};
  signHostWorlds(jobs);
  EXPECT_EQ(jobs[0].signature, sig);
  EXPECT_EQ(jobs[1].signature, 0u);
  EXPECT_EQ(jobs[2].signature, hostPixelSignature(&a.def, 4));
  EXPECT_EQ(jobs[3].signature, sig);
}

TEST_F(RenderCore, ExportBlendsBySourceTowardTheLookByMix) {
  testLook().render = [](lume::Ctx& ctx, const lume::Params&) {
    lume::F4* o = ctx.out->as<lume::F4>();
    for (int i = 0; i < ctx.width * ctx.height; ++i) o[i] = lume::F4{1, 1, 1, 1};
  };
  lume::Params p = defaultParams();
  p.values[7] = 0.25;  // mix
  ASSERT_TRUE(render(0, 96, 54, 0, p));  // source 0
  EXPECT_NEAR(dst[0], 0.25f, 1e-6f);
  EXPECT_EQ(dst[3], 1.0f);
  testLook().params[7].key = "blend";  // a look without a "mix" control exports the look alone
  ASSERT_TRUE(render(0, 96, 54, 0, p));
  EXPECT_EQ(dst[0], 1.0f);
}

TEST_F(RenderCore, KeepsTheFrameWindowAndFetchesEachOtherFrameOnce) {
  ASSERT_TRUE(render(20));  // reach 3 asks 19, 18, 17
  EXPECT_EQ(asked, (std::vector<double>{19, 18, 17}));
  ASSERT_TRUE(render(21));  // 20 was cached as the current frame, 19 and 18 as fetched ones
  EXPECT_EQ(asked, (std::vector<double>{19, 18, 17}));
  // H = 3: the window [t - 7, t + 2] keeps 17 .. 21.
  std::vector<int64_t> keys;
  for (const auto& [k, v] : frameCache()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int64_t>{17000, 18000, 19000, 20000, 21000}));
  ASSERT_TRUE(render(40));
  EXPECT_EQ(frameCache().begin()->first, 37000);
  const std::vector<std::string> lines = gluetest::logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("fetched=3 cached=4 path=smart-cpu host=AE"), std::string::npos) << lines.back();
}

TEST_F(RenderCore, InterleavedInstancesKeepTheirOwnFramesAndState) {
  // The look counts its renders in its state and reads three frames back.
  const lume::RenderFn probe = lume::probeDescriptor().render;
  testLook().render = [probe](lume::Ctx& ctx, const lume::Params& p) {
    ++lume::stateFor<int>(ctx, "renders");
    probe(ctx, p);
  };
  int a = 0, b = 0;
  for (int t = 20; t < 26; ++t)
    for (const void* instance : {(const void*)&a, (const void*)&b}) {
      in.effect_ref = const_cast<void*>(instance);
      asked.clear();
      ASSERT_TRUE(render(t));
      // Only the first render of each instance imports the frames before it.
      EXPECT_EQ(asked.size(), t == 20 ? 3u : 0u) << t;
      const int* renders = static_cast<const int*>(stateStore()["renders"].get());
      ASSERT_NE(renders, nullptr);
      EXPECT_EQ(*renders, t - 19) << t;  // this instance's renders only
      EXPECT_EQ(cachedKeys().back(), (int64_t)t * 1000);
    }
  for (const void* instance : {(const void*)&a, (const void*)&b}) {
    lastInstance() = instance;
    EXPECT_EQ(cachedKeys().front(), 18000);  // the window of its own last render
  }
}

TEST_F(RenderCore, AllInstancesTogetherStayWithinTheByteBudgetLeastRecentlyUsedFirst) {
  lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
  const size_t base = pool->liveBytes.load();
  const size_t frameBytes = 96 * 54 * 4;
  int a = 0, b = 0, c = 0;
  auto renderAs = [this](int& who, double t) {
    in.effect_ref = &who;
    ASSERT_TRUE(render(t));
    stateStore()["kept"] = std::make_shared<int>(7);
  };
  cacheByteBudget() = base + 9 * frameBytes;
  renderAs(a, 20);
  renderAs(b, 20);
  renderAs(c, 20);  // 12 frames: a, the least recently used, gives its frames back
  EXPECT_LE(pool->liveBytes.load(), cacheByteBudget());
  lastInstance() = &a;
  EXPECT_TRUE(frameCache().empty());
  EXPECT_EQ(stateStore().count("kept"), 1u);  // frames go before state
  lastInstance() = &b;
  EXPECT_EQ(cachedKeys(), (std::vector<int64_t>{17000, 18000, 19000, 20000}));

  // Room for two frames: every other instance goes, then c's frames farthest from now.
  cacheByteBudget() = base + 2 * frameBytes;
  renderAs(c, 21);
  EXPECT_EQ(instanceCount(), 1u);
  EXPECT_EQ(cachedKeys(), (std::vector<int64_t>{20000, 21000}));
  EXPECT_EQ(stateStore().count("kept"), 1u);
  EXPECT_LE(pool->liveBytes.load(), cacheByteBudget());
  // Dropped frames are imported again when a render needs them.
  asked.clear();
  ASSERT_TRUE(render(22));
  EXPECT_EQ(asked, (std::vector<double>{19}));
}

// The blocks a render worked with stay in the host pool for the next frame,
// as many as the pool's budget holds, so that frame after frame of one size
// reuses them.
TEST_F(RenderCore, ARendersBlocksStayPooledUpToTheBudget) {
  lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
  constexpr size_t kBlock = (40u << 20) + 4096;  // a size no other block of the tests has
  const lume::RenderFn probe = lume::probeDescriptor().render;
  for (const int blocks : {8, 14}) {  // 320 MiB, then more than the 512 MiB budget
    testLook().render = [probe, blocks](lume::Ctx& ctx, const lume::Params& p) {
      std::vector<lume::DBufPtr> scratch;
      for (int i = 0; i < blocks; ++i) scratch.push_back(lume::poolAlloc(ctx.pool, kBlock));
      probe(ctx, p);
    };
    lume::poolTrim(pool, 0);
    ASSERT_TRUE(render(20));
    EXPECT_LE(pool->cachedBytes, pool->budget.load()) << blocks;
    if (blocks * kBlock <= pool->budget.load()) {
      EXPECT_GE(pool->cachedBytes, blocks * kBlock) << blocks;
    }
  }
  lume::poolTrim(pool, 0);
}

// The probe reads H = 3 frames back, so the cache keeps [t - 7, t + 2] after a
// render at t: each step renders one frame and names the oldest and newest
// frames that must remain, one of them just inside an edge of the window whose
// neighbour just outside it was cached before the step.
TEST_F(RenderCore, FrameCacheKeepsExactlyTheWindowFromSevenBackToTwoAhead) {
  struct Step {
    double t;
    int64_t first, last;
    bool fresh;  // start from empty caches
  };
  const Step steps[] = {
      {10, 7000, 10000, true},    // 7 .. 9 read, 10 current
      {14, 7000, 14000, false},   // 7 = t - 7 stays
      {15, 8000, 15000, false},   // 7 = t - 8 goes
      {20, 17000, 20000, true},
      {18, 15000, 20000, false},  // 20 = t + 2 stays
      {17, 14000, 19000, false},  // 20 = t + 3 goes
  };
  for (const Step& s : steps) {
    if (s.fresh) clearCaches();
    ASSERT_TRUE(render(s.t)) << s.t;
    ASSERT_FALSE(frameCache().empty()) << s.t;
    EXPECT_EQ(frameCache().begin()->first, s.first) << "after the render at " << s.t;
    EXPECT_EQ(frameCache().rbegin()->first, s.last) << "after the render at " << s.t;
  }
}

// A frame the render read stays cached wherever it lies: with Size Reach on
// 2000 working pixels the probe reads 13 frames back, beyond the window
// [t - 7, t + 2] of its frames-needed count 3. The next render finds them all;
// the frame only the render before read goes.
TEST_F(RenderCore, FramesTheRenderReadStayBeyondTheWindow) {
  lume::Params p = defaultParams();
  p.values[2] = 1;
  ASSERT_TRUE(render(30, 2000, 4, 0, p));
  EXPECT_EQ(asked.size(), 13u);
  asked.clear();
  ASSERT_TRUE(render(31, 2000, 4, 0, p));
  EXPECT_EQ(asked, std::vector<double>{});
  std::vector<int64_t> keys;
  for (int64_t k = 18; k <= 31; ++k) keys.push_back(k * 1000);
  EXPECT_EQ(cachedKeys(), keys);
}

TEST_F(RenderCore, IdentityBackendInstanceOrChangedClipEmptyBothCaches) {
  auto storeSomething = [] { stateStore()["probe"] = std::make_shared<int>(1); };
  ASSERT_TRUE(render(10));
  storeSomething();
  ASSERT_TRUE(render(11));  // nothing changed: caches kept
  EXPECT_EQ(stateStore().count("probe"), 1u);
  EXPECT_EQ(frameCache().count(10000), 1u);

  ASSERT_TRUE(render(11, 128, 72));  // another size
  EXPECT_EQ(stateStore().count("probe"), 0u);
  EXPECT_EQ(frameCache().count(10000), 1u);  // fetched again for the new size
  storeSomething();
  ASSERT_TRUE(render(11, 128, 72, 1));  // Auto -> Best share scale 1
  EXPECT_EQ(stateStore().count("probe"), 1u);
  ASSERT_TRUE(render(11, 128, 72, 2));  // 1/2 of 128 x 72 is exactly the 64 x 36 floor
  EXPECT_EQ(lastCacheIdentity(), "128x72/2");
  EXPECT_EQ(stateStore().count("probe"), 0u);

  storeSomething();
  int other = 0;
  in.effect_ref = &other;  // another instance of the look
  ASSERT_TRUE(render(11, 128, 72, 2));
  EXPECT_EQ(stateStore().count("probe"), 0u);

  storeSomething();
  // The clip changed under the cached current frame: same time, other pixels.
  in.current_time = 11;
  src = flat(128, 72, 0.9f);
  dst.assign(src.size(), 0);
  ASSERT_TRUE(runCore(&in, lume::cpuBackend(), 128, 72, defaultParams(), 2, floatImg(src, 128, 72),
                      floatImg(dst, 128, 72), FrameSource(), "cpu", 0, std::chrono::steady_clock::now()));
  EXPECT_EQ(stateStore().count("probe"), 0u);
}

TEST_F(RenderCore, ALookThatReadsNoOtherFramesLeavesTheCacheEmpty) {
  testLook().needsOtherFrames = false;
  ASSERT_TRUE(render(5));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(frameCache().empty());
  EXPECT_NE(gluetest::logLines().back().find("fetched=0 cached=0"), std::string::npos);
}

TEST_F(RenderCore, ARenderThatThrowsFailsAndBadAllocPassesOn) {
  testLook().render = [](lume::Ctx&, const lume::Params&) { throw std::runtime_error("boom"); };
  EXPECT_FALSE(render(3));
  EXPECT_EQ(gluetest::countLines("TANDRELL FX PROBE v1.0: AE render failed"), 1);
  testLook().render = [](lume::Ctx&, const lume::Params&) { throw std::bad_alloc(); };
  EXPECT_THROW(render(3), std::bad_alloc);
}

TEST_F(RenderCore, AMissingKernelFailsTheRenderAndEmptiesTheCaches) {
  testLook().render = [](lume::Ctx& ctx, const lume::Params&) {
    lume::SigArgs a{};
    ctx.backend->launch("k_not_there", &a, sizeof a, 1, 1);
  };
  stateStore()["probe"] = std::make_shared<int>(1);
  EXPECT_FALSE(render(3));
  EXPECT_TRUE(frameCache().empty());
  testLook() = lume::probeDescriptor();
  EXPECT_TRUE(render(4));  // the error is forgotten at the next render
}

TEST_F(RenderCore, PerfLinesThinOutAfter600Renders) {
  perfRenderCount() = 599;
  ASSERT_TRUE(render(1));  // the 600th render writes
  ASSERT_TRUE(render(2));  // the 601st does not
  perfRenderCount() = 623;
  ASSERT_TRUE(render(3));  // the 624th does
  EXPECT_EQ(gluetest::countLines("AE PERF "), 2);
  const std::string last = gluetest::logLines().back();
  EXPECT_EQ(last.rfind("AE PERF TANDRELL FX PROBE v1.0 t=3 96x54 q=1 in=0.0 fx=", 0), 0u) << last;
}

TEST_F(RenderCore, TimeStepAndScaleGiveTimeAndRate) {
  double seenTime = -1, seenFps = -1;
  testLook().render = [&](lume::Ctx& ctx, const lume::Params&) {
    seenTime = ctx.time;
    seenFps = ctx.fps;
  };
  in.time_step = 0;
  ASSERT_TRUE(render(250));
  EXPECT_EQ(seenTime, 250.0);
  EXPECT_EQ(seenFps, 24.0);
  in.time_step = 100;
  in.time_scale = 0;
  ASSERT_TRUE(render(500));
  EXPECT_EQ(seenTime, 5.0);
  EXPECT_EQ(seenFps, 24.0);
}

TEST(FramePlanning, TheDryRunRecordsEveryAskAndTheFilterKeepsDistinctEarlierFrames) {
  testLook() = lume::probeDescriptor();
  testLook().render = [](lume::Ctx& ctx, const lume::Params&) {
    lume::fetchSourceFrame(ctx, ctx.time - 1);
    ctx.frame(ctx.time - 1);  // asked twice
    lume::fetchSourceFrame(ctx, ctx.time);
    for (int k = 2; k <= 101; ++k) lume::fetchSourceFrame(ctx, ctx.time - k);
    throw std::runtime_error("after the asks");
  };
  const std::vector<double> asked = neededTimes(defaultParams(), 200, 24, nullBackend(), 64, 36);
  ASSERT_EQ(asked.size(), 102u);
  const std::vector<double> kept = filterTimes(asked, 200, false);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept[0], 199.0);
  EXPECT_EQ(kept[1], 198.0);
  EXPECT_EQ(kept[63], 136.0);
  EXPECT_EQ(filterTimes({200.0004, 199.0006, 199.0}, 200, false), (std::vector<double>{199.0006, 199.0}));
  testLook() = lume::probeDescriptor();
}

TEST(FramePlanning, TheDryRunWorksAtTheGivenSize) {
  testLook() = lume::probeDescriptor();
  lume::Params p = defaultParams();
  p.values[2] = 1;  // sizeReach: width / 200 more frames back
  EXPECT_EQ(neededTimes(p, 50, 24, nullBackend(), 960, 540).size(), 3u + 4u);
  EXPECT_EQ(neededTimes(p, 50, 24, nullBackend(), 64, 36).size(), 3u);
}

TEST(FramePlanning, TheDryRunKeepsNoMemory) {
  testLook() = lume::probeDescriptor();
  lume::BufferPool* pool = lume::poolFor(nullBackend());
  const size_t live = pool->liveBytes.load();
  EXPECT_EQ(neededTimes(defaultParams(), 50, 24, nullBackend(), 960, 540).size(), 3u);
  EXPECT_EQ(pool->cachedBytes, 0u);
  EXPECT_EQ(pool->liveBytes.load(), live);
}

// The look's host-side logic may read the frames it is handed; each dry run
// hands it a blank current frame, whatever an earlier dry run wrote into it.
TEST(FramePlanning, EveryDryRunSeesABlankCurrentFrame) {
  std::vector<uint32_t> seen;
  testLook().render = [&seen](lume::Ctx& ctx, const lume::Params&) {
    const lume::DBufPtr& f = ctx.frames.at(lume::frameKey(ctx.time));
    std::vector<uint32_t> px((size_t)ctx.width * ctx.height);
    ctx.backend->download(px.data(), f->ptr, px.size() * 4);
    seen.push_back(*std::max_element(px.begin(), px.end()));
    std::fill(px.begin(), px.end(), 0xFFFFFFFFu);
    ctx.backend->upload(f->ptr, px.data(), px.size() * 4);
  };
  for (int run = 0; run < 2; ++run) neededTimes(defaultParams(), 50, 24, nullBackend(), 960, 540);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0}));
  testLook() = lume::probeDescriptor();
}

TEST(FramePlanning, PremiereAsksForEveryEarlierFrame) {
  testLook() = lume::probeDescriptor();
  std::vector<double> values(effectParamCount(), 0.0);
  const int reachIndex = paramTable().hostIndex[1];
  values[(size_t)reachIndex] = 2;
  EXPECT_EQ(premiereFrameTimes(values, 10, 24, 7, 1920, 1080), (std::vector<double>{9, 8}));
  testLook().needsOtherFrames = false;
  EXPECT_TRUE(premiereFrameTimes(values, 10, 24, 7, 1920, 1080).empty());
  testLook() = lume::probeDescriptor();
}
