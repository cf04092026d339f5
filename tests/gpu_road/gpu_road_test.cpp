// The GPU road of the smart render, end to end, on the fake CUDA driver: the
// test host's GPU worlds live in the fake's device memory, the module converts
// and renders them there, and every failure falls back to the CPU.
#include <cstdlib>

#include "gpu/gpu_images.h"
#include "tests/cuda_fake/fake_control.h"
#include "tests/gpu_road/gpu_road_common.h"
#include "testhost/cuda_device.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

const std::string kTitle = "TANDRELL FX GPUTEST v1.0";

// Whether the module carries GPU images (a build without nvcc carries none,
// and then every GPU frame fails and is rendered on the CPU).
bool gpuWorks() { return lume::gpu::mainPtx().data != nullptr; }

class GpuRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!device) device = new testhost::CudaDevice();  // kept for the process: worlds free into it
  }
  void SetUp() override {
    fake().reset();
    host = gpuroad::newHost();
    host->setHostGpu(PF_GPU_Framework_CUDA, device);
  }
  static const fakecu::Control& fake() { return fakecu::control(); }

  PF_Err renderGpu(int t, Frame& out, const PF_LRect* roi = nullptr) {
    if (PF_Err e = host->preRender(t, roi)) return e;
    return host->smartRender(t, out, true);
  }
  // The same frame on the CPU road (a smart render of a host without a GPU).
  Frame renderCpu(int t, const PF_LRect* roi = nullptr) {
    host->setHostGpu(PF_GPU_Framework_NONE, nullptr);
    Frame out;
    EXPECT_EQ(host->renderSmart(t, out, roi), PF_Err_NONE);
    host->setHostGpu(PF_GPU_Framework_CUDA, device);
    return out;
  }
  bool gpuOffered(int t) {
    EXPECT_EQ(host->preRender(t), PF_Err_NONE);
    return (host->preRenderFlags() & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0;
  }
  // One GPU frame that succeeds, which also resets the count of failures in a row.
  void gpuSuccess(int t) {
    const size_t failures = gpuroad::linesWith("AE GPU render failed").size();
    Frame out;
    ASSERT_EQ(renderGpu(t, out), PF_Err_NONE);
    ASSERT_EQ(gpuroad::linesWith("AE GPU render failed").size(), failures);
  }
  // One GPU frame whose look launch fails on the device.
  void gpuFailure(int t) {
    if (gpuWorks()) fake().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, 1, /*skip the input conversion*/ 1);
    Frame out;
    EXPECT_EQ(renderGpu(t, out), PF_Err_NONE);
  }
  // The fail count of each failure line, in order.
  static std::vector<int> failCounts() {
    std::vector<int> counts;
    const std::string key = "CPU fallback, fails=";
    for (const std::string& l : gpuroad::linesWith(kTitle + ": AE GPU render failed (")) {
      const size_t at = l.find(key);
      if (at != std::string::npos) counts.push_back(std::atoi(l.c_str() + at + key.size()));
    }
    return counts;
  }

  static inline testhost::CudaDevice* device = nullptr;
  std::unique_ptr<TestHost> host;
};

TEST_F(GpuRoad, RendersOnTheDeviceLikeTheCpuRoad) {
  if (!gpuWorks()) GTEST_SKIP() << "this build carries no GPU modules";
  host->setControl("source", 1);  // reads the frame before: an extra GPU world
  Frame gpu;
  ASSERT_EQ(renderGpu(5, gpu), PF_Err_NONE);
  EXPECT_TRUE(gpuroad::linesWith("AE GPU render failed").empty());
  EXPECT_GT(fake().calls("cuLaunchKernel"), 0);
  EXPECT_EQ(gpu.rgba, renderCpu(5).rgba);

  // A region of interest: the window of the full result at the request's offset.
  const PF_LRect roi{10, 4, 50, 30};
  Frame window;
  ASSERT_EQ(renderGpu(6, window, &roi), PF_Err_NONE);
  EXPECT_EQ(window.width, 40);
  EXPECT_EQ(window.height, 26);
  EXPECT_EQ(window.rgba, renderCpu(6, &roi).rgba);
}

// An edit upstream changes the frame before the current one but not the
// current one: the GPU road shows the new frame, not the cached one.
TEST_F(GpuRoad, AnUpstreamEditOfTheFrameBeforeReachesTheRender) {
  if (!gpuWorks()) GTEST_SKIP() << "this build carries no GPU modules";
  host->setControl("source", 1);
  Frame before, after;
  ASSERT_EQ(renderGpu(5, before), PF_Err_NONE);
  host->setClip(12, [](int n) { return testhost::generatedFrame(n == 5 ? 5 : n + 40, gpuroad::kW, gpuroad::kH); });
  ASSERT_EQ(renderGpu(5, after), PF_Err_NONE);
  EXPECT_TRUE(gpuroad::linesWith("AE GPU render failed").empty());
  EXPECT_NE(after.rgba, before.rgba);
  EXPECT_EQ(after.rgba, renderCpu(5).rgba);
}

TEST_F(GpuRoad, FailedFrameIsRenderedOnTheCpuFromTheSameFrames) {
  host->setControl("source", 1);
  Frame fallback;
  if (gpuWorks()) fake().failNext("cuLaunchKernel", cuapi::kErrorLaunchFailed, 1, 1);
  ASSERT_EQ(renderGpu(7, fallback), PF_Err_NONE);
  const std::vector<std::string> failed = gpuroad::linesWith(kTitle + ": AE GPU render failed (");
  ASSERT_FALSE(failed.empty());
  if (gpuWorks()) {
    EXPECT_NE(failed.back().find("(effect failed on GPU), CPU fallback, fails="), std::string::npos);
  }
  EXPECT_FALSE(gpuroad::linesWith("path=gpu-fallback-cpu").empty());
  // The picture of the CPU road, made from the previous frame (downloaded from the device).
  const Frame cpu = renderCpu(7);
  EXPECT_EQ(fallback.rgba, cpu.rgba);
  host->setControl("source", 0);
  EXPECT_NE(renderCpu(7).rgba, cpu.rgba);
}

TEST_F(GpuRoad, ThreeFailuresInARowTurnTheGpuOff) {
  if (gpuWorks()) {
    gpuSuccess(1);
    EXPECT_TRUE(gpuOffered(2));
    gpuFailure(2);
    gpuFailure(3);
    gpuSuccess(4);  // one success between failures starts the count again
    EXPECT_TRUE(gpuOffered(5));
  }
  for (int t = 5; t < 8; ++t) gpuFailure(t);
  const std::vector<int> counts = failCounts();
  ASSERT_GE(counts.size(), 3u);
  const std::vector<std::string> lines = gpuroad::linesWith(kTitle + ": AE GPU render failed (");
  const std::string off = " -> GPU off for this session";
  for (size_t i = 0; i < counts.size(); ++i) {
    const bool says = lines[i].size() > off.size() && lines[i].compare(lines[i].size() - off.size(), off.size(), off) == 0;
    EXPECT_EQ(says, counts[i] >= 3) << lines[i];
  }
  if (gpuWorks()) {
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 2, 3}));
  } else {  // every GPU frame of this build fails: the count only rises
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);
  }
  EXPECT_FALSE(gpuOffered(8));
}

TEST_F(GpuRoad, OutOfDeviceMemory) {
  if (!gpuWorks()) GTEST_SKIP() << "this build carries no GPU modules";
  // A size of its own, so that no cached block serves it; the host's two
  // worlds get their memory, every allocation of the module is refused.
  host = gpuroad::newHost(70, 40);
  host->setHostGpu(PF_GPU_Framework_CUDA, device);
  fake().failNext("cuMemAlloc_v2", cuapi::kErrorOutOfMemory, -1, 2);
  Frame out;
  ASSERT_EQ(renderGpu(3, out), PF_Err_NONE);
  const std::vector<std::string> failed = gpuroad::linesWith(kTitle + ": AE GPU render failed (");
  ASSERT_EQ(failed.size(), 1u);
  const std::string reason = "(out of GPU memory (free ";
  const size_t at = failed[0].find(reason);
  ASSERT_NE(at, std::string::npos) << failed[0];
  char* end = nullptr;
  const long mb = std::strtol(failed[0].c_str() + at + reason.size(), &end, 10);
  EXPECT_GT(mb, 0);
  EXPECT_EQ(std::string(end).rfind(" MB)), CPU fallback", 0), 0u) << failed[0];
  // The device pool gave everything back, and the host freed its worlds with the render.
  EXPECT_EQ(fake().usedBytes(fake().primaryContext()), 0u);
  fake().reset();
  EXPECT_EQ(out.rgba, renderCpu(3).rgba);
}

TEST_F(GpuRoad, InputOfAnotherReadableFormatIsReadInItsOwnFormat) {
  host->faults().gpuWorldsInCpuFormat = true;  // 32-bit ARGB worlds on the device
  Frame out;
  ASSERT_EQ(renderGpu(4, out), PF_Err_NONE);
  const std::vector<std::string> failed = gpuroad::linesWith(kTitle + ": AE GPU render failed (");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("(input is not GPU_BGRA128), CPU fallback"), std::string::npos) << failed[0];
  host->faults().gpuWorldsInCpuFormat = false;
  EXPECT_EQ(out.rgba, renderCpu(4).rgba);
}

TEST_F(GpuRoad, InputOfAnUnreadableFormatFailsTheFrame) {
  host->faults().gpuWorldFormatTag = 0x61767579;  // "yuva": no layout the plug-in reads
  Frame out;
  EXPECT_EQ(renderGpu(4, out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(gpuroad::linesWith("(input is not GPU_BGRA128)").size(), 1u);
  EXPECT_EQ(host->openSuites(), 0);
}

TEST_F(GpuRoad, LookFailureIsNotAGpuFailure) {
  if (!gpuWorks()) GTEST_SKIP() << "this build carries no GPU modules";
  gpuSuccess(1);
  host->setControl("fail", 1);
  for (int t = 2; t < 6; ++t) {
    Frame out;
    ASSERT_EQ(renderGpu(t, out), PF_Err_NONE);
    // The source passes through on the GPU, as the CPU road lets it through.
    EXPECT_EQ(out.rgba, renderCpu(t).rgba) << t;
  }
  EXPECT_EQ(gpuroad::linesWith(kTitle + ": AE render failed").size(), 8u);  // four on each road
  EXPECT_TRUE(gpuroad::linesWith("AE GPU render failed").empty());
  EXPECT_TRUE(gpuOffered(6));
}

TEST_F(GpuRoad, DeviceSuiteIsReleasedOnEveryPath) {
  Frame out;
  host->faults().failDeviceInfo = true;
  EXPECT_EQ(renderGpu(2, out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->openSuites(), 0);
  host->faults().failDeviceInfo = false;
  host->faults().failGpuWorldData = true;
  EXPECT_EQ(renderGpu(2, out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->openSuites(), 0);
  host->faults().failGpuWorldData = false;
  EXPECT_EQ(renderGpu(2, out), PF_Err_NONE);
  EXPECT_EQ(host->openSuites(), 0);
  EXPECT_EQ(fake().contextDepth(), 0);  // every context the render pushed is popped
}

TEST_F(GpuRoad, OtherFrameworksAreDeclined) {
  Frame out;
  ASSERT_EQ(host->preRender(2), PF_Err_NONE);
  EXPECT_EQ(host->smartRender(2, out, true, PF_GPU_Framework_OPENCL), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(host->openSuites(), 0);
}

TEST_F(GpuRoad, GpuDeviceSetUpOffersFloatRendering) {
  ASSERT_EQ(host->gpuDeviceSetup(PF_GPU_Framework_CUDA), PF_Err_NONE);
  EXPECT_EQ(host->outData().out_flags2, (A_long)PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
}

}  // namespace
