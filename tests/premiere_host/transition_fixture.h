// Shared set-up of the tests of the transition form of Premiere Pro's GPU
// filter: the test look wired as a transition build, driven through the
// Premiere test host on the fake CUDA driver.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_images.h"
#include "platform/os/os.h"
#include "tests/cuda_fake/fake_control.h"
#include "tests/premiere_host/premiere_host.h"

namespace trtest {

using prhost::Picture;
using prhost::PremiereHost;
using prhost::Value;

inline const bool kDriverChosen = (os::setEnv("TANDRELL_CUDA_DRIVER", CUDA_DRIVER), true);
inline const std::string kName = "TANDRELL FX GPUTEST v1.0 Transition";
constexpr prSuiteError kFail = (prSuiteError)0x80000000u;
constexpr prSuiteError kNone = (prSuiteError)0x80000004u;
constexpr int64_t kTpf = 10584000000LL;  // 24 frames per second
constexpr int kW = 64, kH = 36;
constexpr int64_t kFrames = 10;  // the transition's length

// Host indices of the transition build of the test look: the "Transition"
// group (1 to 9), Look and Quality, then the look's group with Source,
// Radius, Fail and Mix.
enum : int {
  kGroupStart = 1, kIncoming = 2, kCompletion = 3, kSwitch = 4, kDissolve = 5, kHold = 6, kPush = 7, kCurve = 8,
  kGroupEnd = 9, kLook = 10, kQuality = 11, kLookGroup = 12, kSource = 13, kRadius = 14, kFailBox = 15, kMix = 16,
  kLookGroupEnd = 17, kHostCount = 18
};
constexpr int kValueControls = 12;

// The host's values by host index, each control at its default.
inline std::map<int, Value> defaults() {
  return {{kGroupStart, {kPrParamType_Int32, 0}}, {kIncoming, {kPrParamType_Int32, 0}},
          {kCompletion, {kPrParamType_Float64, 0}}, {kSwitch, {kPrParamType_Float64, 0.5}},
          {kDissolve, {kPrParamType_Float64, 0.2}}, {kHold, {kPrParamType_Float64, 0.2}},
          {kPush, {kPrParamType_Float64, 1.5}},     {kCurve, {kPrParamType_Int32, 0}},
          {kGroupEnd, {kPrParamType_Int32, 0}},     {kLook, {kPrParamType_Int32, 0}},
          {kQuality, {kPrParamType_Int32, 0}},      {kLookGroup, {kPrParamType_Int32, 0}},
          {kSource, {kPrParamType_Int32, 0}},       {kRadius, {kPrParamType_Int32, 0}},
          {kFailBox, {kPrParamType_Bool, 0}},       {kMix, {kPrParamType_Float64, 1}},
          {kLookGroupEnd, {kPrParamType_Int32, 0}}};
}

// Premiere Pro's list of those values under a counting: bit 0 leaves out the
// group markers, bit 1 the layer.
inline std::vector<Value> listOf(const std::map<int, Value>& byHost, int counting = 0) {
  std::vector<Value> list;
  for (int j = 1; j < kHostCount; ++j) {
    const bool marker = j == kGroupStart || j == kGroupEnd || j == kLookGroup || j == kLookGroupEnd;
    if ((counting & 1) && marker) continue;
    if ((counting & 2) && j == kIncoming) continue;
    auto it = byHost.find(j);
    list.push_back(it == byHost.end() ? Value{} : it->second);
  }
  return list;
}

inline std::string ticksText(int64_t frames) { return std::to_string(frames * kTpf); }

inline bool gpuWorks() { return lume::gpu::mainPtx().data != nullptr && lume::gpu::transitionPtx().data != nullptr; }

inline float maxDiff(const Picture& a, const Picture& b, bool alphaOnly = false) {
  float m = a.rgba.size() == b.rgba.size() ? 0.0f : INFINITY;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
    if (!alphaOnly || i % 4 == 3) m = std::max(m, std::fabs(a.rgba[i] - b.rgba[i]));
  return m;
}

class PremiereTransition : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kDriverChosen;
    prhost::freshLog(std::string("premiere_tr_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    os::setEnv("TANDRELL_PR_CPU", nullptr);
    fakecu::control().reset();
    host = std::make_unique<PremiereHost>(GPUTEST_TRANSITION_MODULE);
    ASSERT_EQ(host->entry(0, 1), 0);
    values = defaults();
    host->setValues(listOf(values));
    host->properties["TransitionNode::TransitionDuration"] = ticksText(kFrames);
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->hostErrors(), 0);
    }
    host.reset();
    os::setEnv("TANDRELL_PR_CPU", nullptr);
  }
  void set(int hostIndex, Value v) {
    values[hostIndex] = v;
    host->setValues(listOf(values));
  }
  size_t lines(const std::string& text) { return prhost::logLinesWith(text).size(); }

  std::map<int, Value> values;
  std::unique_ptr<PremiereHost> host;
};

}  // namespace trtest
