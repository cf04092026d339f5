// Shared set-up of the tests of Premiere Pro's GPU filter in both build kinds:
// a test module loaded into the Premiere test host on the fake CUDA driver,
// the filter fetched through its entry, and the checks both kinds make of
// their declines and frames.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "tests/cuda_fake/fake_control.h"
#include "tests/premiere_host/premiere_host.h"

namespace prtest {

using prhost::Picture;
using prhost::PremiereHost;
using prhost::Value;

inline const bool kDriverChosen = (os::setEnv("TANDRELL_CUDA_DRIVER", CUDA_DRIVER), true);
constexpr prSuiteError kFail = (prSuiteError)0x80000000u;
constexpr prSuiteError kNone = (prSuiteError)0x80000004u;
constexpr int64_t kTpf = 10584000000LL;  // 24 frames per second
constexpr int kW = 64, kH = 36;

inline float maxDiff(const Picture& a, const Picture& b, bool alphaOnly = false) {
  float m = a.rgba.size() == b.rgba.size() ? 0.0f : INFINITY;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
    if (!alphaOnly || i % 4 == 3) m = std::max(m, std::fabs(a.rgba[i] - b.rgba[i]));
  return m;
}

class PremiereFixture : public ::testing::Test {
 protected:
  // A fresh log named after the test (behind `logPrefix`), the driver's
  // faults cleared, and the module loaded with its filter fetched.
  void open(const std::string& logPrefix, const char* module) {
    (void)kDriverChosen;
    prhost::freshLog(logPrefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fakecu::control().reset();
    host = std::make_unique<PremiereHost>(module);
    ASSERT_EQ(host->entry(0, 1), 0);
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->hostErrors(), 0);
    }
    host.reset();
  }
  size_t lines(const std::string& text) { return prhost::logLinesWith(text).size(); }

  // The instance of `node` is declined (`name` tells the case) and holds nothing of the host's.
  void expectDeclined(int32_t node, const char* name) {
    EXPECT_EQ(host->create(node), kFail) << name;
    EXPECT_FALSE(host->hasInstance(node)) << name;
    EXPECT_EQ(host->suitesHeld(), 0) << name;
  }
  // The decline lines of the process are the first `logged` of the cases' reasons, in order.
  template <class Case, size_t N>
  void expectDeclineLines(const std::string& name, const Case (&cases)[N], size_t logged) {
    const auto declined = prhost::logLinesWith(": Premiere GPU not used (");
    ASSERT_EQ(declined.size(), logged);
    for (size_t i = 0; i < declined.size(); ++i)
      EXPECT_NE(declined[i].find(name + ": Premiere GPU not used (" + cases[i].reason + "), software render"),
                std::string::npos)
          << declined[i];
  }
  // A render that fails on both roads: no frame for the host, the one it made disposed of.
  void expectFailedFrame(PPixHand out, const std::string& name) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host->liveOutputs(), 0);
    EXPECT_EQ(host->disposedOutputs(), 1);
    EXPECT_EQ(lines(name + ": Premiere render failed: "), 1u);
  }

  // The test look's Radius as the host gives it, each case rendered (by
  // `renderWith`) exactly as radius 0, 8 (its widest) or 2 (its default).
  enum class Radius { kNone, kWidest, kDefault };
  struct RadiusCase {
    Value radius;
    Radius as;
  };
  void expectRadiusFrames(const std::function<Picture(Value)>& renderWith, const std::vector<RadiusCase>& cases) {
    const Picture none = renderWith({kPrParamType_Int32, 0});
    const Picture widest = renderWith({kPrParamType_Int32, 8});
    const Picture byDefault = renderWith({kPrParamType_Int32, 2});
    ASSERT_GT(maxDiff(widest, byDefault), 1e-3f);
    ASSERT_GT(maxDiff(byDefault, none), 1e-3f);
    for (const RadiusCase& c : cases) {
      const Picture& as = c.as == Radius::kNone ? none : c.as == Radius::kWidest ? widest : byDefault;
      EXPECT_EQ(maxDiff(renderWith(c.radius), as), 0.0f) << c.radius.value;
    }
  }

  std::unique_ptr<PremiereHost> host;
};

}  // namespace prtest
