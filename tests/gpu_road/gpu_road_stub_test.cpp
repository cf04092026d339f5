// The test module with the CUDA toolkit's stub driver, which fails every call:
// the GPU is reported unavailable, never offered, and frames render on the CPU.
#include "tests/gpu_road/gpu_road_common.h"

namespace {

TEST(GpuRoadStubDriver, GpuIsNeverOffered) {
  auto host = gpuroad::newHost();
  const A_long flags2 = host->outData().out_flags2;
  ASSERT_EQ(host->gpuDeviceSetup(PF_GPU_Framework_CUDA), PF_Err_NONE);
  EXPECT_EQ(host->outData().out_flags2, flags2);
  EXPECT_EQ(gpuroad::linesWith("TANDRELL FX GPUTEST v1.0: AE GPU device not used (framework 3) cuInit failed").size(),
            1u);

  host->setHostGpu(PF_GPU_Framework_CUDA);
  ASSERT_EQ(host->preRender(3), PF_Err_NONE);
  EXPECT_EQ(host->preRenderFlags() & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 0);
  testhost::Frame out;
  ASSERT_EQ(host->smartRender(3, out), PF_Err_NONE);
  EXPECT_EQ(out.width, gpuroad::kW);
  EXPECT_FALSE(gpuroad::linesWith("path=smart-cpu").empty());
}

}  // namespace
