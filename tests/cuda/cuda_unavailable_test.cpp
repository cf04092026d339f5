// A driver that cannot be used (none at all, an incomplete one, one whose
// cuInit fails, the CUDA toolkit's stub): both GPU layers report the GPU
// unavailable with the reason, and nothing else happens. DRIVER_PATH and
// EXPECTED_REASON name the case.
#include <gtest/gtest.h>

#include "host/ae/ae_gpu.h"
#include "runtime/cuda_backend.h"

namespace {

using namespace tandrell;

const bool kDriverChosen = [] {
#if defined(FAKE_INIT_RESULT)
  os::setEnv("FAKECU_INIT_RESULT", FAKE_INIT_RESULT);
#endif
  cuapi::setDriverPathForTesting(DRIVER_PATH);
  return true;
}();

const CUstream kStream = reinterpret_cast<CUstream>(0x77);

TEST(CudaUnavailable, RuntimeLayerReportsTheReason) {
  EXPECT_FALSE(lume::cudaDriver().ok);
  EXPECT_EQ(lume::cudaDriver().error, EXPECTED_REASON);
  std::string error;
  EXPECT_EQ(lume::cudaBackendFor(kStream, &error), nullptr);
  EXPECT_EQ(error, EXPECTED_REASON);
  EXPECT_EQ(lume::cudaBackendFor(kStream, nullptr), nullptr);
  error.clear();
  EXPECT_EQ(lume::acquireContext(&error), nullptr);
  EXPECT_EQ(error, EXPECTED_REASON);
  EXPECT_EQ(lume::vramFreeMB(), -1);
  EXPECT_EQ(lume::popPushedContexts(), 0);
  const std::string status = lume::gpuStatusLine();
  EXPECT_EQ(status.rfind("ctx=", 0), 0u) << status;
  EXPECT_NE(status.find(" pushed=0 "), std::string::npos) << status;
  EXPECT_NE(status.find(" vram_free=0MB/0MB"), std::string::npos) << status;
}

TEST(CudaUnavailable, HostConversionLayerReportsTheReason) {
  std::string error;
  EXPECT_FALSE(aeAvailable(&error));
  EXPECT_EQ(error, EXPECTED_REASON);
  EXPECT_FALSE(aePushContext(reinterpret_cast<CUcontext>(0x1000)));
  aePopContext();
  float pixels[16] = {};
  EXPECT_FALSE(aeSync(kStream));
  EXPECT_FALSE(aeDownload(kStream, pixels, pixels, sizeof pixels));
  EXPECT_FALSE(aeUpload(kStream, pixels, pixels, sizeof pixels));
  error.clear();
  EXPECT_FALSE(aeIn(kStream, pixels, 16, pixels, 1, 1, &error));
  EXPECT_EQ(error, EXPECTED_REASON);
  error.clear();
  EXPECT_FALSE(aeInHalf(kStream, pixels, 8, pixels, 1, 1, &error));
  EXPECT_EQ(error, EXPECTED_REASON);
  error.clear();
  EXPECT_FALSE(aeOut(kStream, pixels, pixels, pixels, 16, 1, 1, 0, 0, 1, 1, &error));
  EXPECT_EQ(error, EXPECTED_REASON);
  EXPECT_FALSE(aeOutHalf(kStream, pixels, pixels, pixels, 8, 1, 1, 0, 0, 1, 1, nullptr));
}

}  // namespace
