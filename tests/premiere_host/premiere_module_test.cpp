// Every effect and transition module of the build through Premiere Pro's GPU
// filter: the host's list is the module's own parameters as its parameter
// set-up declares them, an instance is accepted for it, and frames render
// through the Premiere test host on the fake CUDA driver.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "gpu/gpu_images.h"
#include "platform/os/os.h"
#include "premiere_modules.h"
#include "tests/cuda_fake/fake_control.h"
#include "tests/premiere_host/premiere_host.h"
#include "testhost/test_host.h"

namespace {

using prhost::Picture;
using prhost::PremiereHost;
using prhost::Value;

const bool kDriverChosen = (os::setEnv("TANDRELL_CUDA_DRIVER", CUDA_DRIVER), true);
constexpr int64_t kTpf = 10584000000LL;
constexpr int kW = 64, kH = 36;

// The module's parameters after the input layer as Premiere Pro lists them,
// each at its default; popups numbered from 0.
std::vector<Value> ownList(const std::string& path) {
  testhost::TestHost ae(path);
  EXPECT_EQ(ae.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(ae.paramsSetup(), PF_Err_NONE);
  std::vector<Value> list;
  for (size_t i = 1; i < ae.params().size(); ++i) {
    const PF_ParamDef& p = ae.params()[i];
    switch (p.param_type) {
      case PF_Param_FLOAT_SLIDER: list.push_back({kPrParamType_Float64, p.u.fs_d.value}); break;
      case PF_Param_SLIDER: list.push_back({kPrParamType_Int32, (double)p.u.sd.value}); break;
      case PF_Param_CHECKBOX: list.push_back({kPrParamType_Bool, (double)p.u.bd.value}); break;
      case PF_Param_POPUP: list.push_back({kPrParamType_Int32, (double)p.u.pd.value - 1}); break;
      default: list.push_back({kPrParamType_Int32, 0}); break;  // group markers, layers
    }
  }
  return list;
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class PremiereModules : public ::testing::TestWithParam<PremiereModule> {
 protected:
  void SetUp() override {
    (void)kDriverChosen;
    // A log of its own per test and module: ctest may run them side by side.
    std::string name = nameOf(GetParam().path);
    for (char& c : name)
      if (c == '.') c = '_';
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    prhost::freshLog("premiere_module_" + test.substr(0, test.find('/')) + "_" + name);
    fakecu::control().reset();
  }
  // The module in the Premiere test host, with the host's list of its own
  // parameters and an instance accepted for node 1.
  void open() {
    const std::vector<Value> list = ownList(GetParam().path);
    host = std::make_unique<PremiereHost>(GetParam().path);
    ASSERT_EQ(host->entry(0, 1), 0);
    host->setValues(list);
    host->properties["TransitionNode::TransitionDuration"] = std::to_string(10 * kTpf);
    ASSERT_EQ(host->create(1), 0) << nameOf(GetParam().path);
  }

  std::unique_ptr<PremiereHost> host;
};

bool finite(const Picture& p) {
  for (float v : p.rgba)
    if (!std::isfinite(v)) return false;
  return !p.rgba.empty();
}

TEST_P(PremiereModules, AcceptsAnInstanceAndRendersFrames) {
  ASSERT_NO_FATAL_FAILURE(open());
  const Picture a = prhost::testPicture(kW, kH, 1), b = prhost::testPicture(kW, kH, 8);
  PPixHand first = host->newFrame(a, false), second = host->newFrame(b, true);
  for (int64_t frame : {0, 4, 5, 10}) {
    const auto rp = PremiereHost::params(frame);
    if (!GetParam().transition) host->dependencies(1, rp);
    PPixHand out = nullptr;
    ASSERT_EQ(host->render(1, rp, {first, second}, out), 0) << frame;
    const Picture got = host->read(out);
    EXPECT_EQ(got.width, kW);
    EXPECT_TRUE(finite(got)) << frame;
    // A transition starts on the outgoing clip unchanged.
    if (GetParam().transition && frame == 0) {
      float m = 0;
      for (size_t i = 0; i < a.rgba.size(); ++i) m = std::max(m, std::fabs(got.rgba[i] - a.rgba[i]));
      EXPECT_LT(m, 1e-6f);
    }
  }
  // Every frame rendered on the device where the build carries the GPU images.
  if (lume::gpu::mainPtx().data) {
    EXPECT_TRUE(prhost::logLinesWith(": Premiere GPU render failed (").empty());
  }
  EXPECT_EQ(host->dispose(1), 0);
  EXPECT_EQ(host->suitesHeld(), 0);
  EXPECT_EQ(host->textsHeld(), 0);
  EXPECT_EQ(host->hostErrors(), 0);
}

TEST_P(PremiereModules, AFrameOnTheCpuThatCannotCopyItsInputsFails) {
  ASSERT_NO_FATAL_FAILURE(open());
  PPixHand first = host->newFrame(prhost::testPicture(kW, kH, 1), false);
  PPixHand second = host->newFrame(prhost::testPicture(kW, kH, 8), false);
  // The GPU fails the frame; then the copy to the host of the effect's
  // source, or of a transition's incoming clip half-way through, fails.
  fakecu::control().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, -1);
  fakecu::control().failNext("cuMemcpyDtoHAsync_v2", cuapi::kErrorLaunchFailed, 1, GetParam().transition ? 1 : 0);
  PPixHand out = nullptr;
  EXPECT_EQ(host->render(1, PremiereHost::params(5), {first, second}, out), (prSuiteError)0x80000000u);
  fakecu::control().reset();
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host->liveOutputs(), 0);
  EXPECT_EQ(host->disposedOutputs(), 1);
  EXPECT_EQ(host->dispose(1), 0);
  EXPECT_EQ(host->hostErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, PremiereModules, ::testing::ValuesIn(kPremiereModules),
                         [](const ::testing::TestParamInfo<PremiereModule>& info) {
                           std::string n = nameOf(info.param.path);
                           std::string out;
                           for (char c : n.substr(0, n.rfind('.')))
                             if (std::isalnum((unsigned char)c)) out += c;
                           return out;
                         });

}  // namespace
