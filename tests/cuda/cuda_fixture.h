// Shared set-up of the tests that run the GPU layers on the fake driver.
#pragma once

#include <gtest/gtest.h>

#include "cuda_fake/fake_control.h"
#include "runtime/cuda_backend.h"
#include "test_images.h"

// Before any test loads a driver: the fake, unless the environment names one.
inline const bool kFakeDriverChosen = (fakecu::useFakeDriver(FAKECU_PATH), true);

class FakeGpu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { realImages = testimg::useRealOrTestImages(); }

  void SetUp() override {
    ASSERT_TRUE(lume::cudaDriver().ok) << lume::cudaDriver().error;
    fake().reset();
  }

  void TearDown() override {
    lume::popPushedContexts();
    while (fake().contextDepth() > 0) fake().popContext();
  }

  static const fakecu::Control& fake() { return fakecu::control(); }

  // A context on a device of its own, made current on this thread.
  static CUcontext freshContext(int major = 8, int minor = 9, size_t megabytes = 1024) {
    CUcontext c = fake().newContext(major, minor, (unsigned long long)megabytes << 20);
    fake().push(c);
    return c;
  }

  // The backend of a fresh context (null, with a failure recorded, when there is none).
  lume::CudaBackend* freshBackend(int major = 8, int minor = 9, size_t megabytes = 1024) {
    freshContext(major, minor, megabytes);
    std::string error;
    lume::CudaBackend* b = lume::cudaBackendFor(stream, &error);
    if (!b) ADD_FAILURE() << error;
    return b;
  }

  struct Launch {
    std::string name;
    unsigned grid[3], block[3];
    CUstream stream;
  };
  static Launch lastLaunch() {
    Launch l{};
    char name[64];
    fake().lastLaunch(name, sizeof name, l.grid, l.block, &l.stream);
    l.name = name;
    return l;
  }

  static inline bool realImages = false;
  const CUstream stream = reinterpret_cast<CUstream>(0x5150);
};
