// Shared set-up of the tests of the transition form of Premiere Pro's GPU
// filter: the test look wired as a transition build, driven through the
// Premiere test host on the fake CUDA driver.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_images.h"
#include "tests/premiere_host/premiere_fixture.h"

namespace trtest {

using prtest::kFail;
using prtest::kH;
using prtest::kNone;
using prtest::kTpf;
using prtest::kW;
using prtest::maxDiff;
using prtest::Picture;
using prtest::PremiereFixture;
using prtest::PremiereHost;
using prtest::Value;

inline const std::string kName = "TANDRELL FX GPUTEST v1.0 Transition";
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

class PremiereTransition : public PremiereFixture {
 protected:
  void SetUp() override {
    os::setEnv("TANDRELL_PR_CPU", nullptr);
    open("premiere_tr_", GPUTEST_TRANSITION_MODULE);
    values = defaults();
    host->setValues(listOf(values));
    host->properties["TransitionNode::TransitionDuration"] = ticksText(kFrames);
  }
  void TearDown() override {
    PremiereFixture::TearDown();
    os::setEnv("TANDRELL_PR_CPU", nullptr);
  }
  void set(int hostIndex, Value v) {
    values[hostIndex] = v;
    host->setValues(listOf(values));
  }

  std::map<int, Value> values;
};

}  // namespace trtest
