// The estimator's arithmetic: the thread rule, the comparison's verdict, the
// input tensor and the nearest-neighbour resample.
#include <gtest/gtest.h>

#include <cmath>

#include "depth/depth_model.h"

TEST(DepthHelpers, ThreadCount) {
  const std::pair<unsigned, int> rows[] = {{0, 2}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {12, 6}, {16, 8}, {33, 16}};
  for (const auto& [hardware, threads] : rows) EXPECT_EQ(lume::depthThreadCount(hardware), threads) << hardware;
}

TEST(DepthHelpers, ComparisonVerdict) {
  struct Row {
    bool gpuOk;
    double gpuMs;
    bool cpuOk;
    double cpuMs;
    bool keep;
  };
  const Row rows[] = {
      {true, 7.9, true, 10, true},   {true, 8, true, 10, false},  // exactly 0.8 x the CPU loses
      {true, 8.1, true, 10, false},  {true, 30, false, 10, true},  // a failed CPU run leaves DirectML
      {false, 1e9, true, 10, false}, {false, 1e9, false, 0, false}, {true, 0, true, 0, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(lume::keepDirectML(r.gpuOk, r.gpuMs, r.cpuOk, r.cpuMs), r.keep)
        << r.gpuOk << " " << r.gpuMs << " " << r.cpuOk << " " << r.cpuMs;
}

TEST(DepthHelpers, InputTensorIsPlanarAfterMeanAndStd) {
  // Two pixels: (0.485, 0.456, 0.406) gives zeros; (1, 0, 0.5) is worked out by hand.
  const std::vector<float> picture = {0.485f, 0.456f, 0.406f, 1.0f, 0.0f, 0.5f};
  std::vector<float> tensor;
  lume::depthInputTensor(picture, 2, 1, tensor);
  const float expected[] = {0, 0.515f / 0.229f, 0, -0.456f / 0.224f, 0, 0.094f / 0.225f};
  ASSERT_EQ(tensor.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(tensor[(size_t)i], expected[i], 1e-5f) << i;
}

TEST(DepthHelpers, ResampleInIntegerSteps) {
  // A 3 x 2 grid (values 10 * row + column) onto other sizes.
  const float grid[] = {0, 1, 2, 10, 11, 12};
  struct Row {
    int W, H;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {3, 2, {0, 1, 2, 10, 11, 12}},
      {1, 1, {0}},
      {6, 4, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 10, 10, 11, 11, 12, 12, 10, 10, 11, 11, 12, 12}},
      {2, 3, {0, 1, 0, 1, 10, 11}},  // columns 0 * 3 / 2 = 0, 1 * 3 / 2 = 1; rows 0, 2 / 3 = 0, 4 / 3 = 1
      {4, 1, {0, 0, 1, 2}},          // 0, 3 / 4 = 0, 6 / 4 = 1, 9 / 4 = 2
  };
  for (const Row& r : rows) {
    std::vector<float> out;
    lume::resampleDepth(grid, 3, 2, r.W, r.H, out);
    EXPECT_EQ(out, r.expected) << r.W << "x" << r.H;
  }
}
