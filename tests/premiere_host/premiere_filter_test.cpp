// Premiere Pro's GPU filter of an effect build, driven through the Premiere
// test host: the frames live in the device memory of the fake CUDA driver,
// the module renders them there, and a frame the GPU fails is rendered on the
// CPU. Log caps hold per process: each test runs in a process of its own
// (ctest runs the tests one by one).
#include <atomic>
#include <thread>

#include "gpu/gpu_images.h"
#include "tests/premiere_host/premiere_fixture.h"

namespace prtest {
namespace {

const std::string kTitle = "TANDRELL FX GPUTEST v1.0";

// Premiere Pro's list of the test look's parameters when it keeps the group
// markers: Look, Quality, group start, Source, Radius, Fail, Mix, group end.
enum : size_t { kLook = 0, kQuality = 1, kSource = 3, kRadius = 4, kFailParam = 5, kMix = 6 };
std::vector<Value> valuesOf(double source, double radius, double fail = 0, double mix = 1) {
  return {{kPrParamType_Int32, 0},      {kPrParamType_Int32, 0},          {kPrParamType_Int32, 0},
          {kPrParamType_Int32, source}, {kPrParamType_Int32, radius},     {kPrParamType_Bool, fail},
          {kPrParamType_Float64, mix},  {kPrParamType_Int32, 0}};
}

bool gpuWorks() { return lume::gpu::mainPtx().data != nullptr; }

class PremiereFilter : public PremiereFixture {
 protected:
  void SetUp() override {
    os::setEnv("TANDRELL_PR_POPUP_BASE", "0");
    open("premiere_", GPUTEST_MODULE);
    host->setValues(valuesOf(0, 0));
  }
  void TearDown() override {
    PremiereFixture::TearDown();
    os::setEnv("TANDRELL_PR_POPUP_BASE", nullptr);
  }
};

TEST_F(PremiereFilter, EntryFillsTheFilterOnlyForIndexZeroAtStartUp) {
  EXPECT_NE(host->filter().CreateInstance, nullptr);
  EXPECT_NE(host->filter().DisposeInstance, nullptr);
  EXPECT_NE(host->filter().GetFrameDependencies, nullptr);
  EXPECT_NE(host->filter().Precompute, nullptr);
  EXPECT_NE(host->filter().Render, nullptr);
  EXPECT_EQ(host->info().outInterfaceVersion, 2u);
  EXPECT_EQ(host->filter().Precompute(nullptr, nullptr, 0, nullptr), kNone);

  struct Case {
    csSDK_int32 index;
    prBool startup;
    bool records;
    prSuiteError expected;
  } cases[] = {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, true, (prSuiteError)0x80000001u},
               {0, 1, false, (prSuiteError)0x80000001u}};
  for (const Case& c : cases) {
    EXPECT_EQ(host->entry(c.index, c.startup, c.records), c.expected) << c.index << " " << c.startup;
  }
}

TEST_F(PremiereFilter, DeclinesInOrderWithTheirReasonsAndReleasesEverySuite) {
  struct Case {
    const char* name;
    void (*set)(prhost::Faults&);
    const char* reason;
  } cases[] = {
      {"no SPBasic before anything", [](prhost::Faults& f) { f.noSPBasic = true; f.noGpuSuite = true; f.framework = 1; },
       "no SPBasic suite"},
      {"GPU suite", [](prhost::Faults& f) { f.noGpuSuite = true; }, "suites missing"},
      {"PPix suite before device", [](prhost::Faults& f) { f.noPPix = true; f.deviceInfoFails = true; }, "suites missing"},
      {"segment suite", [](prhost::Faults& f) { f.noSegment = true; }, "suites missing"},
      {"device info before framework", [](prhost::Faults& f) { f.deviceInfoFails = true; f.framework = 1; },
       "GetDeviceInfo failed"},
      {"framework before minimum", [](prhost::Faults& f) { f.framework = 1; f.belowMinimum = true; },
       "framework 1 is not CUDA"},
      {"negative framework", [](prhost::Faults& f) { f.framework = -3; }, "framework -3 is not CUDA"},
      {"below minimum", [](prhost::Faults& f) { f.belowMinimum = true; }, "GPU below Premiere's minimum"},
  };
  int node = 10;
  for (const Case& c : cases) {
    host->faults() = prhost::Faults{};
    c.set(host->faults());
    expectDeclined(++node, c.name);
  }
  // Only the first five declines of a process are logged, in order.
  expectDeclineLines(kTitle, cases, 5);

  // Without the PPix 2 suite an instance is still accepted.
  host->faults() = prhost::Faults{};
  host->faults().noPPix2 = true;
  EXPECT_EQ(host->create(1), 0);
  EXPECT_FALSE(host->realtime(1));
  EXPECT_EQ(host->suitesHeld(), 3);
  EXPECT_EQ(host->dispose(1), 0);
  EXPECT_EQ(host->suitesHeld(), 0);
}

TEST_F(PremiereFilter, InstanceLineOncePerProcessWithTheCompactTest) {
  struct Case {
    int32_t count;
    const char* line;
  } cases[] = {{6, "params 6 (ours 8, without topics 6) compact"}, {8, "params 8 (ours 8, without topics 6)"}};
  for (const Case& c : cases) {
    host->paramCount = c.count;
    ASSERT_EQ(host->create(c.count), 0);
  }
  const auto found = prhost::logLinesWith(": Premiere GPU instance, params ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find(cases[0].line), std::string::npos) << found[0];
  EXPECT_EQ(found[0].find(cases[0].line) + std::string(cases[0].line).size(), found[0].size()) << found[0];
}

// What the test look asks for shows which Source choice it read: "Previous"
// reads frame t - 1, which the dependency callback then asks the host for.
bool readsPrevious(PremiereHost& host, int32_t node) {
  const auto rp = PremiereHost::params(10);
  return !host.dependencies(node, rp).empty();
}

TEST_F(PremiereFilter, PopupValuesFollowTheBaseAndStayWithinTheChoices) {
  struct Case {
    const char* base;  // TANDRELL_PR_POPUP_BASE
    double source;     // the Source popup as the host reports it
    bool previous;     // the look reads "Previous"
  } cases[] = {
      {"1", 2, true},   {"1", 1, false},  {" +1", 2, true}, {"1", 0, false},  // floored at the first choice
      {"0", 1, true},   {"0", 0, false},  {"x", 1, true},   {"0", 7, true},   // clamped to the last choice
      {"-1", 1, true},  {"10", 1, true},
  };
  int node = 100;
  for (const Case& c : cases) {
    os::setEnv("TANDRELL_PR_POPUP_BASE", c.base);
    host->setValues(valuesOf(c.source, 0));
    ASSERT_EQ(host->create(++node), 0);
    EXPECT_EQ(readsPrevious(*host, node), c.previous) << "base " << c.base << " value " << c.source;
  }
}

TEST_F(PremiereFilter, CompactListsAreReadOneLowerPerGroupMarker) {
  // Look, Quality, Source, Radius, Fail, Mix: no group markers.
  host->setValues({{kPrParamType_Int32, 0}, {kPrParamType_Int32, 0}, {kPrParamType_Int32, 1},
                   {kPrParamType_Int32, 0}, {kPrParamType_Bool, 0}, {kPrParamType_Float64, 1}});
  host->paramCount = 6;
  ASSERT_EQ(host->create(1), 0);
  EXPECT_TRUE(readsPrevious(*host, 1));
  // The same list read with the markers' numbering would take Source from Radius's place.
  host->paramCount = 8;
  ASSERT_EQ(host->create(2), 0);
  EXPECT_FALSE(readsPrevious(*host, 2));
}

TEST_F(PremiereFilter, DependencyAnswersFromTheDryRun) {
  host->setValues(valuesOf(1, 0));
  ASSERT_EQ(host->create(1), 0);
  struct Case {
    int64_t frame, tpf, sequenceOffset;
    csSDK_int32 index;
    prSuiteError result;
    PrTime time;  // of the answer
    csSDK_int32 indexAfter;
  } cases[] = {
      {10, kTpf, 0, 0, 0, 9 * kTpf, 0},
      {10, kTpf, 5 * kTpf, 0, 0, 14 * kTpf, 0},                 // sequence time, not clip time
      {10, 0, 0, 0, 0, 9 * kTpf, 0},                            // no ticks per frame: 24 fps
      {10, 8475667200LL, 0, 0, 0, 9 * 8475667200LL, 0},         // 29.97 fps
      {10, kTpf, 0, 1, kNone, 0, 1},                            // past the list
      {10, kTpf, 0, -1, kNone, 0, -1},                          // negative index
      {0, kTpf, 0, 0, kNone, 0, 0},                             // frame -1 lies before the clip
  };
  for (const Case& c : cases) {
    auto rp = PremiereHost::params(c.frame, c.tpf, c.sequenceOffset);
    csSDK_int32 index = c.index;
    PrGPUFilterFrameDependency d{};
    d.outDependencyType = 77;
    EXPECT_EQ(host->dependency(1, rp, index, d), c.result) << c.frame << " " << c.index;
    EXPECT_EQ(index, c.indexAfter);
    if (c.result == 0) {
      EXPECT_EQ(d.outDependencyType, 1);
      EXPECT_EQ(d.outTrackID, 0);
      EXPECT_EQ(d.outSequenceTime, c.time);
    }
  }
  // A look set to read only the current frame asks for nothing.
  host->setValues(valuesOf(0, 0));
  ASSERT_EQ(host->create(2), 0);
  EXPECT_TRUE(host->dependencies(2, PremiereHost::params(10)).empty());
}

TEST_F(PremiereFilter, RenderedFramesKeepRowsAndAlphaIn32fAnd16f) {
  for (bool half : {false, true}) {
    for (bool fallback : {false, true}) {
      fakecu::control().reset();
      ASSERT_EQ(host->create(1), 0);
      const Picture in = prhost::testPicture(kW, kH, 3);
      PPixHand src = host->newFrame(in, half);
      // Every device launch failing sends the frame to the CPU.
      if (fallback) fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
      PPixHand out = nullptr;
      ASSERT_EQ(host->render(1, PremiereHost::params(4), {src}, out), 0) << half << fallback;
      ASSERT_NE(out, nullptr);
      const Picture got = host->read(out);
      // Radius 0 shows the frame itself (through 8-bit working images): a
      // flipped row or an alpha from elsewhere shows far above that.
      EXPECT_LT(maxDiff(got, in), 1.0f / 255.0f + (half ? 2e-3f : 1e-5f)) << half << fallback;
      EXPECT_LT(maxDiff(got, in, true), half ? 1e-3f : 1e-6f) << half << fallback;
      ASSERT_EQ(host->dispose(1), 0);
      fakecu::control().reset();
    }
  }
  EXPECT_EQ(host->liveOutputs(), 4);
}

TEST_F(PremiereFilter, FallbackWritesHalfRowsWithZeroPadding) {
  ASSERT_EQ(host->create(1), 0);
  const Picture in = prhost::testPicture(5, 3, 1);
  PPixHand src = host->newFrame(in, true, 5 * 8 + 24);
  host->outputRowPadding = 24;
  host->outputFill = 0xab;
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  PPixHand out = nullptr;
  ASSERT_EQ(host->render(1, PremiereHost::params(2), {src}, out), 0);
  ASSERT_EQ(lines(": Premiere GPU render failed ("), 1u);
  EXPECT_LT(maxDiff(host->read(out), in), 1.0f / 255.0f + 2e-3f);
  const std::vector<uint8_t> bytes = host->bytes(out);
  ASSERT_EQ(bytes.size(), (size_t)3 * (5 * 8 + 24));
  for (int y = 0; y < 3; ++y)
    for (int i = 5 * 8; i < 5 * 8 + 24; ++i) EXPECT_EQ(bytes[(size_t)y * (5 * 8 + 24) + (size_t)i], 0) << y << " " << i;
}

TEST_F(PremiereFilter, GpuAndCpuFallbackAgreeOnABlur) {
  if (!gpuWorks()) GTEST_SKIP() << "a build without GPU images renders every frame on the CPU";
  host->setValues(valuesOf(0, 3));
  ASSERT_EQ(host->create(1), 0);
  const Picture in = prhost::testPicture(kW, kH, 5);
  PPixHand src = host->newFrame(in, false);
  PPixHand gpu = nullptr, cpu = nullptr;
  ASSERT_EQ(host->render(1, PremiereHost::params(3), {src}, gpu), 0);
  EXPECT_TRUE(prhost::logLinesWith(": Premiere GPU render failed (").empty());
  EXPECT_EQ(prhost::logLinesWith(kTitle + ": Premiere CUDA render ok 64x36 float").size(), 1u);
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  ASSERT_EQ(host->render(1, PremiereHost::params(3), {src}, cpu), 0);
  EXPECT_EQ(prhost::logLinesWith(": Premiere GPU render failed (").size(), 1u);
  const Picture a = host->read(gpu), b = host->read(cpu);
  EXPECT_GT(maxDiff(a, in), 0.02f);  // the blur shows
  EXPECT_LT(maxDiff(a, b), 2e-3f);
}

TEST_F(PremiereFilter, HostValuesReachTheLookClampedAndNaNTakesTheDefault) {
  const Picture in = prhost::testPicture(kW, kH, 6);
  PPixHand src = host->newFrame(in, false);
  int32_t node = 0;
  auto renderWith = [&](Value radius) {
    std::vector<Value> values = valuesOf(0, 0);
    values[kRadius] = radius;
    host->setValues(values);
    EXPECT_EQ(host->create(++node), 0);
    PPixHand out = nullptr;
    EXPECT_EQ(host->render(node, PremiereHost::params(1), {src}, out), 0);
    return out ? host->read(out) : Picture{};
  };
  expectRadiusFrames(renderWith, {{{kPrParamType_Int32, 100}, Radius::kWidest},
                                  {{kPrParamType_Int64, -5}, Radius::kNone},
                                  {{kPrParamType_Float64, NAN}, Radius::kDefault},
                                  {{kPrParamType_Float32, 1e30}, Radius::kWidest},
                                  {{0, 0}, Radius::kDefault}});  // a value the host cannot give
}

TEST_F(PremiereFilter, ALookThatFailsOnBothRoadsFailsTheFrame) {
  host->setValues(valuesOf(0, 0, /*fail*/ 1));
  ASSERT_EQ(host->create(1), 0);
  PPixHand src = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(2), {src}, out), kFail);
  expectFailedFrame(out, kTitle);
}

TEST_F(PremiereFilter, FailuresBeforeTheOutputFrame) {
  ASSERT_EQ(host->create(1), 0);
  struct Case {
    const char* name;
    bool half;
    int32_t rowBytes;
    PrPixelFormat format;
    bool createFails;
    const char* line;
  } cases[] = {
      {"8-bit frame", false, 0, PrPixelFormat_BGRA_4444_8u, false, ": Premiere GPU input frame not usable"},
      {"half rows too short", true, kW * 8 - 1, 0, false, ": Premiere GPU input frame not usable"},
      {"float rows too short", false, kW * 8, 0, false, ": Premiere GPU input frame not usable"},
      {"no output frame", false, 0, 0, true, ": Premiere CreateGPUPPix failed"},
  };
  for (const Case& c : cases) {
    host->faults().createFails = c.createFails;
    PPixHand src = host->newFrame(prhost::testPicture(kW, kH, 1), c.half, c.rowBytes, c.format);
    PPixHand out = nullptr;
    const size_t before = lines(c.line);
    EXPECT_EQ(host->render(1, PremiereHost::params(2), {src}, out), kFail) << c.name;
    EXPECT_EQ(lines(c.line), before + 1) << c.name;
  }
  EXPECT_EQ(host->disposedOutputs(), 0);
  // A half frame of exactly width x 8 row bytes is accepted.
  host->faults().createFails = false;
  PPixHand src = host->newFrame(prhost::testPicture(kW, kH, 1), true, kW * 8);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(2), {src}, out), 0);
}

TEST_F(PremiereFilter, ExtraFramesAreUsedOnlyWhenTheyMatchTheDependencies) {
  host->setValues(valuesOf(1, 0));
  ASSERT_EQ(host->create(1), 0);
  const auto rp = PremiereHost::params(10);
  ASSERT_EQ(host->dependencies(1, rp), (std::vector<PrTime>{9 * kTpf}));
  const Picture now = prhost::testPicture(kW, kH, 10), before = prhost::testPicture(kW, kH, 9);
  PPixHand cur = host->newFrame(now, false), prev = host->newFrame(before, false);
  PPixHand small = host->newFrame(prhost::testPicture(kW / 2, kH, 9), false);
  struct Case {
    std::vector<PPixHand> inputs;
    const Picture* shows;
    const char* frameLine;
    const char* notUsed;
  } cases[] = {
      {{cur, prev}, &before, "inputs=2 deps=1 missing=0", nullptr},
      {{cur, small}, &now, "inputs=2 deps=1 missing=1", nullptr},
      {{cur, prev, prev}, &now, "inputs=3 deps=1 missing=1", ": Premiere sent 2 extra frames for 1 asked, not used"},
  };
  int node = 1;
  for (const Case& c : cases) {
    // A fresh clip each time, so that no cached frame answers for the host.
    ASSERT_EQ(host->create(++node), 0);
    ASSERT_EQ(host->dependencies(node, rp).size(), 1u);
    PPixHand out = nullptr;
    ASSERT_EQ(host->render(node, rp, c.inputs, out), 0);
    EXPECT_LT(maxDiff(host->read(out), *c.shows, false), 1.0f / 255.0f + 1e-5f) << c.frameLine;
    EXPECT_EQ(lines(c.frameLine), 1u) << c.frameLine;
    if (c.notUsed) {
      EXPECT_EQ(lines(c.notUsed), 1u);
    }
  }
}

TEST_F(PremiereFilter, TheDependencyCacheKeepsTheLatest64SequenceTimes) {
  host->setValues(valuesOf(1, 0));
  ASSERT_EQ(host->create(1), 0);
  for (int64_t f = 1; f <= 65; ++f) ASSERT_EQ(host->dependencies(1, PremiereHost::params(f)).size(), 1u);
  // The earliest sequence time's list is gone: Render finds nothing asked.
  PPixHand a = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  PPixHand b = host->newFrame(prhost::testPicture(kW, kH, 0), false);
  PPixHand out = nullptr;
  ASSERT_EQ(host->render(1, PremiereHost::params(1), {a, b}, out), 0);
  EXPECT_EQ(lines(": Premiere sent 1 extra frames for 0 asked, not used"), 1u);
  ASSERT_EQ(host->render(1, PremiereHost::params(2), {a, b}, out), 0);
  EXPECT_EQ(lines(": Premiere sent 1 extra frames for 0 asked, not used"), 1u);
  EXPECT_EQ(lines("deps=1 missing=0"), 1u);
}

TEST_F(PremiereFilter, FrameLinesForTheFirstThreeRendersOfEachInstance) {
  ASSERT_EQ(host->create(1), 0);
  ASSERT_EQ(host->create(2), 0);
  PPixHand src = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  for (int i = 0; i < 5; ++i) {
    PPixHand out = nullptr;
    ASSERT_EQ(host->render(1, PremiereHost::params(i), {src}, out), 0);
    ASSERT_EQ(host->render(2, PremiereHost::params(i), {src}, out), 0);
  }
  EXPECT_EQ(lines(kTitle + ": Premiere frame node=1 64x36 32f pitch=1024 render=64x36"), 3u);
  EXPECT_EQ(lines(kTitle + ": Premiere frame node=2 "), 3u);
}

TEST_F(PremiereFilter, AClipWhoseGpuKeepsFailingTriesItOnEveryFrameAndKeepsItsFrames) {
  host->setValues(valuesOf(1, 0));
  ASSERT_EQ(host->create(1), 0);
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  std::vector<Picture> clip;
  for (int f = 0; f < 10; ++f) clip.push_back(prhost::testPicture(kW, kH, f));
  auto renderFrame = [&](int f) {
    PPixHand cur = host->newFrame(clip[(size_t)f], false);
    const auto rp = PremiereHost::params(f);
    host->dependencies(1, rp);
    // The host sends no earlier frame: only the render's own cache can give it.
    PPixHand out = nullptr;
    EXPECT_EQ(host->render(1, rp, {cur}, out), 0) << f;
    return out ? host->read(out) : Picture{};
  };
  for (int f = 0; f < 8; ++f) {
    const Picture got = renderFrame(f);
    // From the fourth failure in a row the failures leave the CPU renders' frames cached.
    if (f >= 3) {
      EXPECT_LT(maxDiff(got, clip[(size_t)f - 1]), 1.0f / 255.0f + 1e-5f) << "frame " << f;
    }
  }
  EXPECT_EQ(lines(kTitle + ": Premiere GPU render failed ("), 8u);
  if (!gpuWorks()) return;
  // The device recovers: the next frames render there, with its own frames cached.
  fakecu::control().reset();
  renderFrame(8);
  EXPECT_LT(maxDiff(renderFrame(9), clip[8]), 1.0f / 255.0f + 1e-5f);
  EXPECT_EQ(lines(": Premiere GPU render failed ("), 8u);
  EXPECT_EQ(lines(kTitle + ": Premiere CUDA render ok 64x36 float"), 1u);
}

TEST_F(PremiereFilter, AFailedUploadOfTheCpuResultFailsTheFrame) {
  ASSERT_EQ(host->create(1), 0);
  PPixHand src = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  // The host's own copy into the output frame it makes comes first.
  fakecu::control().failNext("cuMemcpyHtoDAsync_v2", cuapi::kErrorLaunchFailed, -1, /*skip*/ 1);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(2), {src}, out), kFail);
  EXPECT_EQ(lines("; copy to device failed"), 1u);
  EXPECT_EQ(host->disposedOutputs(), 1);
  fakecu::control().reset();
}

TEST_F(PremiereFilter, ConcurrentDependencyQueriesAndRenders) {
  host->setValues(valuesOf(1, 1));
  ASSERT_EQ(host->create(1), 0);
  ASSERT_EQ(host->create(2), 0);
  std::vector<PPixHand> frames;
  for (int f = 0; f < 8; ++f) frames.push_back(host->newFrame(prhost::testPicture(kW, kH, f), false));
  std::atomic<int> wrong{0};
  auto work = [&](int32_t node, int seed) {
    for (int i = 0; i < 10; ++i) {
      const int f = 1 + (i + seed) % 7;
      const auto rp = PremiereHost::params(f);
      if (host->dependencies(node, rp) != std::vector<PrTime>{(f - 1) * kTpf}) ++wrong;
      PPixHand out = nullptr;
      if (host->render(node, rp, {frames[(size_t)f], frames[(size_t)f - 1]}, out) != 0 || !out) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(work, 1 + k % 2, k);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(host->liveOutputs(), 40);
}

}  // namespace
}  // namespace prtest
