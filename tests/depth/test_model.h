// The depth test model's known function (tests/depth/make_test_model.py writes
// the model; keep the two in step): the input after the ImageNet mean and std,
// mixed across channels, plus a bias, averaged over 2 x 2 blocks.
#pragma once

#include <vector>

namespace depthtest {

constexpr float kWeights[3] = {0.5f, 0.25f, -0.125f};
constexpr float kBias = 0.0625f;
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// The model's output for a W x H interleaved RGB picture: (H / 2) x (W / 2) values.
inline std::vector<double> modelOutput(const std::vector<float>& picture, int W, int H) {
  const int Ho = H / 2, Wo = W / 2;
  std::vector<double> out((size_t)Ho * Wo);
  for (int y = 0; y < Ho; ++y)
    for (int x = 0; x < Wo; ++x) {
      double sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const float* p = &picture[3 * ((size_t)(2 * y + dy) * W + (2 * x + dx))];
          for (int c = 0; c < 3; ++c) sum += kWeights[c] * ((p[c] - kMean[c]) / kStd[c]);
        }
      out[(size_t)y * Wo + x] = kBias + sum / 4;
    }
  return out;
}

}  // namespace depthtest
