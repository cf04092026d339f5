// Shared set-up of the GPU road tests: the module, its log, and the clip.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "tests/gpu_road/gpu_look.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

namespace gpuroad {

// Before anything in this process (the module included) loads a CUDA driver.
inline const bool kDriverChosen = (os::setEnv("TANDRELL_CUDA_DRIVER", CUDA_DRIVER), true);

constexpr int kW = 64, kH = 36;

// The log lines that contain the text.
inline std::vector<std::string> linesWith(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& l : testhost::logLines())
    if (l.find(text) != std::string::npos) found.push_back(l);
  return found;
}

// A host with the test module loaded and set up, logging into a folder of the test's own.
inline std::unique_ptr<testhost::TestHost> newHost(int w = kW, int h = kH) {
  testhost::freshLogFolder(std::string("gpu_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  auto host = std::make_unique<testhost::TestHost>(GPUTEST_MODULE);
  host->useDescriptor(lume::gpuTestDescriptor());
  host->setBitsPerChannel(32);
  host->setClip(12, [w, h](int n) { return testhost::generatedFrame(n, w, h); });
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  return host;
}

}  // namespace gpuroad
