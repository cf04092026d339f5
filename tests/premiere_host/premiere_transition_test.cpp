// Premiere Pro's GPU filter of a transition build, driven through the Premiere
// test host: instances and their declines, the matching of the host's list,
// the values, the per-device release, and transition frames on the fake CUDA
// device with the CPU render of a failed frame. Log caps and the popup base
// hold per process: each test runs in a process of its own (ctest runs the
// tests one by one).
#include <atomic>
#include <thread>

#include "tests/premiere_host/transition_fixture.h"

namespace trtest {
namespace {

TEST_F(PremiereTransition, EntryFillsTheTransitionFilter) {
  ASSERT_NE(host->filter().CreateInstance, nullptr);
  ASSERT_NE(host->filter().Render, nullptr);
  EXPECT_EQ(host->info().outInterfaceVersion, 2u);
  EXPECT_EQ(host->entry(1, 1), (prSuiteError)0x80000001u);
  EXPECT_EQ(host->entry(1, 0, false), 0);
  ASSERT_EQ(host->create(1), 0);
  EXPECT_FALSE(host->realtime(1));
  csSDK_int32 index = 0;
  PrGPUFilterFrameDependency d{};
  EXPECT_EQ(host->dependency(1, PremiereHost::params(4), index, d), kNone);
  EXPECT_EQ(host->filter().Precompute(nullptr, nullptr, 0, nullptr), kNone);
}

TEST_F(PremiereTransition, DeclinesInOrderWithTheirReasonsAndReleaseEverything) {
  struct Case {
    const char* name;
    const char* cpu;  // TANDRELL_PR_CPU, null: unset
    void (*set)(prhost::Faults&);
    bool noDuration;
    const char* reason;
  } cases[] = {
      {"CPU switch first", "1", [](prhost::Faults& f) { f.noSPBasic = true; }, true, "TANDRELL_PR_CPU=1"},
      {"CPU switch, any 1...", "1x", [](prhost::Faults&) {}, false, "TANDRELL_PR_CPU=1"},
      {"no SPBasic", "0", [](prhost::Faults& f) { f.noSPBasic = true; f.framework = 1; }, false, "no SPBasic suite"},
      {"memory manager", nullptr, [](prhost::Faults& f) { f.noMemory = true; f.deviceInfoFails = true; }, false,
       "suites missing"},
      {"segment suite", nullptr, [](prhost::Faults& f) { f.noSegment = true; }, false, "suites missing"},
      {"device info", "", [](prhost::Faults& f) { f.deviceInfoFails = true; f.framework = 1; }, true,
       "GetDeviceInfo failed"},
      {"framework", "01", [](prhost::Faults& f) { f.framework = 1; f.belowMinimum = true; }, true,
       "framework 1 is not CUDA"},
      {"below minimum", nullptr, [](prhost::Faults& f) { f.belowMinimum = true; }, true,
       "GPU below Premiere's minimum"},
      {"no duration", nullptr, [](prhost::Faults&) {}, true, "no transition duration"},
  };
  int node = 10;
  for (const Case& c : cases) {
    host->faults() = prhost::Faults{};
    c.set(host->faults());
    os::setEnv("TANDRELL_PR_CPU", c.cpu);
    host->properties.clear();
    if (!c.noDuration) host->properties["TransitionNode::TransitionDuration"] = ticksText(kFrames);
    expectDeclined(++node, c.name);
    EXPECT_EQ(host->textsHeld(), 0) << c.name;
  }
  // Only the first eight declines of a process are logged, in order.
  expectDeclineLines(kName, cases, 8);

  // "0", "01" and an empty value leave the GPU on; the PPix 2 suite is not needed.
  host->faults() = prhost::Faults{};
  host->faults().noPPix2 = true;
  host->properties["TransitionNode::TransitionDuration"] = ticksText(kFrames);
  int32_t accepted = 100;
  for (const char* cpu : {"0", "01", ""}) {
    os::setEnv("TANDRELL_PR_CPU", cpu);
    EXPECT_EQ(host->create(++accepted), 0) << cpu;
  }
  EXPECT_EQ(host->suitesHeld(), 3 * 4);
  for (int32_t n = 101; n <= accepted; ++n) EXPECT_EQ(host->dispose(n), 0);
  EXPECT_EQ(host->suitesHeld(), 0);
  EXPECT_EQ(host->textsHeld(), 0);
}

TEST_F(PremiereTransition, TheDurationFallsBackToTheEffectNodeProperty) {
  struct Case {
    const char* transition;  // null: the property is missing
    const char* effect;
    const char* line;        // of the instance, null: declined
  } cases[] = {
      {"105840000000", nullptr, "0.417 s long"},
      {" 254016000000.0 ticks", "1", "1.000 s long"},
      {"0", "508032000000", "2.000 s long"},
      {"", "254016000000", "1.000 s long"},
      {"ticks", "2.54016e11", "1.000 s long"},
      {nullptr, "127008000000", "0.500 s long"},
      {"-5", "nan", nullptr},
      {"inf", nullptr, nullptr},
      {nullptr, "0", nullptr},
  };
  int32_t node = 0;
  for (const Case& c : cases) {
    host->properties.clear();
    if (c.transition) host->properties["TransitionNode::TransitionDuration"] = c.transition;
    if (c.effect) host->properties["EffectNode::EffectDuration"] = c.effect;
    const size_t before = lines(c.line ? c.line : ": Premiere GPU not used (no transition duration)");
    EXPECT_EQ(host->create(++node), c.line ? 0 : kFail) << node;
    EXPECT_EQ(host->textsHeld(), 0) << node;
    EXPECT_EQ(lines(c.line ? c.line : ": Premiere GPU not used (no transition duration)"), before + 1) << node;
  }
}

TEST_F(PremiereTransition, ListMatchingChoosesTheCountingAndDeclinesBelowNinetyPercent) {
  struct Case {
    const char* name;
    int counting;  // of the host's list
    void (*change)(std::map<int, Value>&);
    const char* result;  // the instance line's tail, or the decline reason
    bool accepted;
  } cases[] = {
      {"every parameter", 0, nullptr,
       ": Premiere GPU instance, 0.417 s long, params 17 (ours 17), counting 0 (12 of 12 controls match)", true},
      {"no group markers", 1, nullptr, "params 13 (ours 17), counting 1 (12 of 12 controls match)", true},
      {"no layer", 2, nullptr, "params 16 (ours 17), counting 2 (12 of 12 controls match)", true},
      {"neither", 3, nullptr, "params 12 (ours 17), counting 3 (12 of 12 controls match)", true},
      {"popups from 1, a checkbox as a boolean", 1,
       [](std::map<int, Value>& v) {
         v[kCurve] = {kPrParamType_Int32, 3};
         v[kQuality] = {kPrParamType_Int16, 5};
         v[kFailBox] = {kPrParamType_Bool, 1};
       },
       "counting 1 (12 of 12 controls match)", true},
      {"eleven of twelve", 0,
       [](std::map<int, Value>& v) { v[kCompletion] = {kPrParamType_Int32, 0}; },  // a float slider as an integer
       "counting 0 (11 of 12 controls match)", true},
      {"ten of twelve", 0,
       [](std::map<int, Value>& v) {
         v[kCompletion] = {kPrParamType_Int32, 0};
         v[kRadius] = {kPrParamType_Int32, 9};  // above its range
       },
       "controls not recognised: 10 of 12", false},
      {"nothing readable", 0, [](std::map<int, Value>& v) { v.clear(); }, "controls not recognised: 0 of 12", false},
  };
  int32_t node = 0;
  for (const Case& c : cases) {
    std::map<int, Value> v = defaults();
    if (c.change) c.change(v);
    host->setValues(listOf(v, c.counting));
    const size_t before = lines(c.result);
    EXPECT_EQ(host->create(++node), c.accepted ? 0 : kFail) << c.name;
    EXPECT_EQ(lines(c.result), before + 1) << c.name;
  }
}

TEST_F(PremiereTransition, InstanceLinesForTheFirstEightInstances) {
  for (int32_t node = 1; node <= 10; ++node) ASSERT_EQ(host->create(node), 0);
  EXPECT_EQ(lines(": Premiere GPU instance, "), 8u);
}

// A transition frame of the test look rendered through the host.
class TransitionFrames : public PremiereTransition {
 protected:
  Picture renderAt(int32_t node, int64_t frame, const std::vector<PPixHand>& inputs, prSuiteError expect = 0) {
    PPixHand out = nullptr;
    EXPECT_EQ(host->render(node, PremiereHost::params(frame), inputs, out), expect) << frame;
    return out ? host->read(out) : Picture{};
  }
};

// The crossfade by weight w of two pictures, with the alpha of the dominant one.
Picture crossfade(const Picture& a, const Picture& b, float w) {
  Picture c = a;
  for (size_t i = 0; i < c.rgba.size(); ++i)
    c.rgba[i] = i % 4 == 3 ? (w >= 0.5f ? b : a).rgba[i] : a.rgba[i] * (1 - w) + b.rgba[i] * w;
  return c;
}

TEST_F(TransitionFrames, FramesIn32fAnd16fOnTheGpuAndOnTheCpu) {
  host->properties["TransitionNode::TransitionDuration"] = ticksText(20);
  const Picture a = prhost::testPicture(kW, kH, 1), b = prhost::testPicture(kW, kH, 7);
  struct Moment {
    int64_t frame;
    float weight;  // of the incoming clip (switch point 0.5, dissolve width 0.2)
    bool exact;    // outside the dissolve with no strength the dominant clip passes through
  } moments[] = {{0, 0.0f, true}, {9, 0.15625f, false}, {11, 0.84375f, false}, {20, 1.0f, true}};
  for (bool half : {false, true}) {
    for (bool fallback : {false, true}) {
      fakecu::control().reset();
      ASSERT_EQ(host->create(1), 0);
      PPixHand outgoing = host->newFrame(a, half), incoming = host->newFrame(b, half);
      // Every device launch failing sends the frame to the CPU.
      if (fallback) fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
      for (const Moment& m : moments) {
        const Picture got = renderAt(1, m.frame, {outgoing, incoming});
        const Picture want = crossfade(a, b, m.weight);
        // Through 8-bit working images inside the dissolve; a flipped row or
        // an alpha from the other clip shows far above the tolerance.
        const float tolerance = (m.exact ? 0.0f : 2.0f / 255.0f) + (half ? 2e-3f : 1e-5f);
        EXPECT_LT(maxDiff(got, want), tolerance) << half << fallback << " frame " << m.frame;
        EXPECT_LT(maxDiff(got, want, true), half ? 1e-3f : 1e-6f) << half << fallback << " frame " << m.frame;
      }
      ASSERT_EQ(host->dispose(1), 0);
    }
  }
  fakecu::control().reset();
  // Every frame tried the GPU first.
  EXPECT_EQ(lines(": Premiere GPU render failed ("), gpuWorks() ? 8u : 16u);
  EXPECT_EQ(lines(": Premiere render failed: "), 0u);
}

TEST_F(TransitionFrames, GpuAndCpuAgreeOnABlurInsideTheDissolve) {
  if (!gpuWorks()) GTEST_SKIP() << "a build without GPU images renders every frame on the CPU";
  set(kRadius, {kPrParamType_Int32, 3});
  host->properties["TransitionNode::TransitionDuration"] = ticksText(20);
  ASSERT_EQ(host->create(1), 0);
  const Picture a = prhost::testPicture(kW, kH, 2), b = prhost::testPicture(kW, kH, 5);
  PPixHand outgoing = host->newFrame(a, false), incoming = host->newFrame(b, false);
  const Picture gpu = renderAt(1, 9, {outgoing, incoming});
  EXPECT_TRUE(prhost::logLinesWith(": Premiere GPU render failed (").empty());
  EXPECT_EQ(lines(kName + ": Premiere CUDA render ok 64x36 float"), 1u);
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  const Picture cpu = renderAt(1, 9, {outgoing, incoming});
  fakecu::control().reset();
  EXPECT_EQ(lines(": Premiere GPU render failed ("), 1u);
  EXPECT_GT(maxDiff(gpu, crossfade(a, b, 0.15625f)), 0.02f);  // the blur shows
  EXPECT_LT(maxDiff(gpu, cpu), 2e-3f);
}

TEST_F(TransitionFrames, OneUsableClipIsTheReferenceAndGivesTheAlpha) {
  ASSERT_EQ(host->create(1), 0);
  const Picture a = prhost::testPicture(kW, kH, 1), b = prhost::testPicture(kW, kH, 7);
  PPixHand eightBit = host->newFrame(a, false, 0, PrPixelFormat_BGRA_4444_8u);
  PPixHand outgoing = host->newFrame(a, false), incoming = host->newFrame(b, true);
  struct Case {
    std::vector<PPixHand> inputs;
    int64_t frame;
    const Picture* shows;
    const char* frameLine;
  } cases[] = {
      {{outgoing}, 0, &a, "inputs=1 outgoing=64x36 32f pitch=1024 incoming=0x0 none pitch=0 render=64x36"},
      {{eightBit, incoming}, 0, &b, "inputs=2 outgoing=0x0 UNUSABLE pitch=0 incoming=64x36 16f pitch=512"},
      {{outgoing, incoming, eightBit}, 10, &b, "inputs=3 outgoing=64x36 32f pitch=1024 incoming=64x36 16f pitch=512"},
  };
  for (const Case& c : cases) {
    const Picture got = renderAt(1, c.frame, c.inputs);
    EXPECT_LT(maxDiff(got, *c.shows), 2e-3f) << c.frameLine;
    EXPECT_EQ(lines(kName + ": Premiere frame node=1 " + c.frameLine), 1u) << c.frameLine;
  }
  // The fourth render logs no frame line.
  renderAt(1, 0, {outgoing});
  EXPECT_EQ(lines(": Premiere frame node=1 "), 3u);
  EXPECT_EQ(lines(" clip=0.0000 s of 0.4167 fps=24.000"), 2u);
}

TEST_F(TransitionFrames, ClipsOfDifferentSizesRenderOnTheCpu) {
  ASSERT_EQ(host->create(1), 0);
  const Picture a = prhost::testPicture(kW, kH, 1);
  Picture small = prhost::testPicture(kW / 2, kH / 2, 7);
  PPixHand outgoing = host->newFrame(a, false), incoming = host->newFrame(small, false);
  PPixHand out = nullptr;
  ASSERT_EQ(host->render(1, PremiereHost::params(10), {outgoing, incoming}, out), 0);
  EXPECT_EQ(lines(kName + ": Premiere GPU render failed (the two clips have different sizes), this frame on the CPU"),
            gpuWorks() ? 1u : 0u);
  const Picture got = host->read(out);
  EXPECT_EQ(got.width, kW);
  EXPECT_EQ(got.height, kH);
  // The incoming clip resampled to the frame: its picture, not the outgoing one.
  EXPECT_GT(maxDiff(got, a), 0.1f);
}

TEST_F(TransitionFrames, HostValuesAreClampedToTheirShapesAndNaNTakesTheDefault) {
  const Picture a = prhost::testPicture(kW, kH, 3), b = prhost::testPicture(kW, kH, 8);
  PPixHand outgoing = host->newFrame(a, false), incoming = host->newFrame(b, false);
  int32_t node = 0;
  auto renderWith = [&](Value radius) {
    set(kRadius, radius);
    EXPECT_EQ(host->create(++node), 0);
    return renderAt(node, 5, {outgoing, incoming});
  };
  expectRadiusFrames(renderWith, {{{kPrParamType_Int64, 100}, Radius::kWidest},
                                  {{kPrParamType_Int8, -5}, Radius::kNone},
                                  {{kPrParamType_Float64, NAN}, Radius::kDefault},
                                  {{kPrParamType_Float32, 1e30}, Radius::kWidest}});
}

TEST_F(TransitionFrames, ThePopupBaseFollowsTheValuesThatProveIt) {
  PPixHand outgoing = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  // No value proves the numbering: a popup read as 1 assumes lists from 1.
  set(kLook, {});
  set(kCurve, {kPrParamType_Int32, 1});
  set(kQuality, {kPrParamType_Int32, 1});
  set(kSource, {kPrParamType_Int32, 1});
  ASSERT_EQ(host->create(1), 0);
  renderAt(1, 3, {outgoing});
  EXPECT_EQ(lines(" | popup base 1 (assumed)"), 1u);
  EXPECT_EQ(lines(kName + ": Premiere GPU params (ae:type=value) 3:6=0 4:6=0.5 5:6=0.2 6:6=0.2 7:6=1.5 8:3=1 10:-1=0"),
            1u);
  // Quality 5 (its last choice is 4) proves a list from 1.
  set(kQuality, {kPrParamType_Int32, 5});
  renderAt(1, 3, {outgoing});
  EXPECT_EQ(lines(" 11:3=5 13:3=1 14:3=0 15:7=0 16:6=1 | popup base 1"), 1u);
  // A popup at 0 proves a list from 0 (the last proof of a render wins).
  set(kCurve, {kPrParamType_Int32, 0});
  set(kQuality, {kPrParamType_Int32, 1});
  renderAt(1, 3, {outgoing});
  EXPECT_EQ(lines(" | popup base 0"), 1u);
  // Params lines only for the first three renders of an instance.
  renderAt(1, 3, {outgoing});
  EXPECT_EQ(lines(": Premiere GPU params (ae:type=value)"), 3u);
}

TEST_F(TransitionFrames, FailuresReportedToTheHost) {
  ASSERT_EQ(host->create(1), 0);
  const Picture a = prhost::testPicture(kW, kH, 1);
  PPixHand eightBit = host->newFrame(a, false, 0, PrPixelFormat_BGRA_4444_8u);
  PPixHand outgoing = host->newFrame(a, false);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(5), {eightBit}, out), kFail);
  EXPECT_EQ(lines(kName + ": no usable clip frame"), 1u);
  host->faults().createFails = true;
  EXPECT_EQ(host->render(1, PremiereHost::params(5), {outgoing}, out), kFail);
  EXPECT_EQ(lines(kName + ": Premiere CreateGPUPPix failed"), 1u);
  host->faults().createFails = false;
  EXPECT_EQ(host->disposedOutputs(), 0);

  // A failed upload of the CPU result fails the frame; the host's own copy
  // into the output frame it makes comes first.
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  fakecu::control().failNext("cuMemcpyHtoDAsync_v2", cuapi::kErrorLaunchFailed, -1, /*skip*/ 1);
  EXPECT_EQ(host->render(1, PremiereHost::params(5), {outgoing}, out), kFail);
  fakecu::control().reset();
  EXPECT_EQ(lines("; copy to the GPU failed"), 1u);
  EXPECT_EQ(host->disposedOutputs(), 1);
  EXPECT_EQ(host->liveOutputs(), 0);
}

TEST_F(TransitionFrames, AClipThatCannotBeCopiedForTheCpuFailsTheFrame) {
  host->properties["TransitionNode::TransitionDuration"] = ticksText(20);
  ASSERT_EQ(host->create(1), 0);
  PPixHand outgoing = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  PPixHand incoming = host->newFrame(prhost::testPicture(kW, kH, 7), false);
  struct Case {
    int64_t frame;
    int skip;  // copies to the host that succeed first: the outgoing clip's, then the incoming one's
    const char* reason;
  } cases[] = {
      {9, 0, "; the outgoing clip could not be read"},  // inside the dissolve
      {9, 1, "; the incoming clip could not be read"},
      {0, 0, "; the outgoing clip could not be read"},  // the outgoing clip alone shows
  };
  int disposed = 0;
  for (const Case& c : cases) {
    fakecu::control().reset();
    fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
    fakecu::control().failNext("cuMemcpyDtoHAsync_v2", cuapi::kErrorLaunchFailed, 1, c.skip);
    const size_t before = lines(c.reason);
    PPixHand out = nullptr;
    EXPECT_EQ(host->render(1, PremiereHost::params(c.frame), {outgoing, incoming}, out), kFail) << c.reason;
    EXPECT_EQ(out, nullptr) << c.reason;
    EXPECT_EQ(host->disposedOutputs(), ++disposed) << c.reason;
    EXPECT_EQ(lines(c.reason), before + 1) << c.reason;
  }
  fakecu::control().reset();
  EXPECT_EQ(host->liveOutputs(), 0);
}

TEST_F(TransitionFrames, ALookThatFailsOnBothRoadsFailsTheFrameInsteadOfShowingAClip) {
  set(kFailBox, {kPrParamType_Bool, 1});
  ASSERT_EQ(host->create(1), 0);
  const Picture a = prhost::testPicture(kW, kH, 1), b = prhost::testPicture(kW, kH, 2);
  PPixHand outgoing = host->newFrame(a, false), incoming = host->newFrame(b, false);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(5), {outgoing, incoming}, out), kFail);
  expectFailedFrame(out, kName);
  EXPECT_EQ(lines("transition failed on the CPU (effect failed)"), 1u);
  // Where the look does not run (no strength at the start) the clip shows.
  EXPECT_LT(maxDiff(renderAt(1, 0, {outgoing, incoming}), a), 1e-6f);
}

TEST_F(TransitionFrames, AClipWhoseGpuKeepsFailingTriesItOnEveryFrameAndKeepsItsFrames) {
  // Full strength through most of the transition, and a look that shows the frame before.
  set(kHold, {kPrParamType_Float64, 0.9});
  set(kSource, {kPrParamType_Int32, 1});
  host->properties["TransitionNode::TransitionDuration"] = ticksText(20);
  ASSERT_EQ(host->create(1), 0);
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  std::vector<Picture> clip;
  for (int f = 0; f < 14; ++f) clip.push_back(prhost::testPicture(kW, kH, f));
  auto renderFrame = [&](int f) { return renderAt(1, f, {host->newFrame(clip[(size_t)f], false)}); };
  for (int f = 4; f < 12; ++f) {
    const Picture got = renderFrame(f);
    // From the fourth failure in a row the failures leave the CPU renders' frames cached.
    if (f >= 7) {
      EXPECT_LT(maxDiff(got, clip[(size_t)f - 1]), 1.0f / 255.0f + 1e-5f) << "frame " << f;
    }
  }
  EXPECT_EQ(lines(kName + ": Premiere GPU render failed ("), 8u);
  if (!gpuWorks()) return;
  // The device recovers: the next frames render there, with its own frames cached.
  fakecu::control().reset();
  renderFrame(12);
  EXPECT_LT(maxDiff(renderFrame(13), clip[12]), 1.0f / 255.0f + 1e-5f);
  EXPECT_EQ(lines(": Premiere GPU render failed ("), 8u);
  EXPECT_EQ(lines(kName + ": Premiere CUDA render ok 64x36 float"), 1u);
}

TEST_F(TransitionFrames, TwoTransitionsRenderedInTurnKeepTheirOwnFrames) {
  set(kHold, {kPrParamType_Float64, 0.9});
  set(kSource, {kPrParamType_Int32, 1});
  host->properties["TransitionNode::TransitionDuration"] = ticksText(20);
  ASSERT_EQ(host->create(1), 0);
  ASSERT_EQ(host->create(2), 0);
  // A build without GPU images fails each frame on the GPU first: its CPU
  // renders keep their frames cached from the fourth failure in a row on.
  for (int f = 4; f < 10; ++f) {
    for (int32_t node : {1, 2}) {
      const Picture now = prhost::testPicture(kW, kH, f + 20 * node);
      const Picture got = renderAt(node, f, {host->newFrame(now, false)});
      if (f >= (gpuWorks() ? 5 : 7)) {
        EXPECT_LT(maxDiff(got, prhost::testPicture(kW, kH, f - 1 + 20 * node)), 1.0f / 255.0f + 1e-5f)
            << node << " frame " << f;
      }
    }
  }
}

TEST_F(TransitionFrames, EachDeviceIsReleasedWhenItsOwnLastInstanceGoes) {
  if (!gpuWorks()) GTEST_SKIP() << "a build without GPU images keeps nothing on the device";
  CUcontext second = fakecu::control().newContext(8, 9, 1ull << 30);
  host->addDevice(1, second);
  CUcontext first = fakecu::control().primaryContext();
  ASSERT_EQ(host->create(1, 0), 0);
  ASSERT_EQ(host->create(2, 0), 0);
  ASSERT_EQ(host->create(3, 1), 0);
  const Picture a = prhost::testPicture(kW, kH, 1), b = prhost::testPicture(kW, kH, 2);
  for (uint32_t device : {0u, 1u}) {
    PPixHand outgoing = host->newFrame(a, false, 0, 0, 0, device), incoming = host->newFrame(b, false, 0, 0, 0, device);
    renderAt(device == 0 ? 1 : 3, 5, {outgoing, incoming});
  }
  EXPECT_EQ(lines(": Premiere GPU render failed ("), 0u);
  host->freeFrames();
  // What is left on each device is the filter's own pool.
  ASSERT_GT(fakecu::control().usedBytes(first), 0u);
  ASSERT_GT(fakecu::control().usedBytes(second), 0u);
  struct Step {
    int32_t node;
    bool firstEmpty, secondEmpty;
  } steps[] = {{1, false, false}, {3, false, true}, {2, true, true}};
  for (const Step& s : steps) {
    ASSERT_EQ(host->dispose(s.node), 0);
    EXPECT_EQ(fakecu::control().usedBytes(first) == 0, s.firstEmpty) << s.node;
    EXPECT_EQ(fakecu::control().usedBytes(second) == 0, s.secondEmpty) << s.node;
  }
}

TEST_F(TransitionFrames, ADeclinedInstanceReleasesNothing) {
  if (!gpuWorks()) GTEST_SKIP() << "a build without GPU images keeps nothing on the device";
  ASSERT_EQ(host->create(1), 0);
  renderAt(1, 5, {host->newFrame(prhost::testPicture(kW, kH, 1), false), host->newFrame(prhost::testPicture(kW, kH, 2), false)});
  host->freeFrames();
  CUcontext first = fakecu::control().primaryContext();
  const unsigned long long held = fakecu::control().usedBytes(first);
  ASSERT_GT(held, 0u);
  host->faults().belowMinimum = true;
  EXPECT_EQ(host->create(2), kFail);
  EXPECT_EQ(fakecu::control().usedBytes(first), held);
  host->faults().belowMinimum = false;
  ASSERT_EQ(host->dispose(1), 0);
  EXPECT_EQ(fakecu::control().usedBytes(first), 0u);
}

TEST_F(TransitionFrames, ConcurrentRendersOfTwoTransitions) {
  set(kRadius, {kPrParamType_Int32, 1});
  ASSERT_EQ(host->create(1), 0);
  ASSERT_EQ(host->create(2), 0);
  std::vector<PPixHand> frames;
  for (int f = 0; f < 4; ++f) frames.push_back(host->newFrame(prhost::testPicture(kW, kH, f), f % 2 == 1));
  std::atomic<int> wrong{0};
  auto work = [&](int32_t node, int seed) {
    for (int i = 0; i < 8; ++i) {
      PPixHand out = nullptr;
      const int f = (i + seed) % 4;
      if (host->render(node, PremiereHost::params(i + seed), {frames[(size_t)f], frames[(size_t)(3 - f)]}, out) != 0 ||
          !out)
        ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(work, 1 + k % 2, k);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(host->liveOutputs(), 32);
}

}  // namespace
}  // namespace trtest
