// Runs the depth estimator on the ONNX Runtime library placed beside this
// program, with the depth test model found through "ProgramData", and checks
// the depth values against the model's known function (tests/depth/test_model.h).
// Built for Windows and run under wine, it shows the Windows runtime at work;
// the Linux build makes it too.
//
//   depth_estimate <ProgramData folder holding TandrellFX/models/depth_anything_v2_small.onnx>
//
// Prints one line per picture size and the estimator's log lines; exits 0 when
// every size matches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "depth/depth.h"
#include "platform/os/os.h"
#include "runtime/log.h"
#include "tests/depth/test_model.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: depth_estimate <ProgramData folder>\n");
    return 2;
  }
  os::setEnv("ProgramData", argv[1]);
  int failures = 0;
  const std::pair<int, int> sizes[] = {{28, 14}, {45, 31}, {644, 364}};
  for (const auto& [W, H] : sizes) {
    std::vector<float> picture((size_t)3 * W * H);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = (float)((i * 37 + i / 3 * 11) % 101) / 100.0f;
    std::vector<float> out;
    std::string error;
    if (!lume::estimateDepth(picture, W, H, out, &error)) {
      std::printf("depth %dx%d failed: %s\n", W, H, error.c_str());
      return 1;
    }
    const std::vector<double> model = depthtest::modelOutput(picture, W, H);
    const int Ho = H / 2, Wo = W / 2;
    double worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double want = model[(size_t)std::min(y * Ho / H, Ho - 1) * Wo + std::min(x * Wo / W, Wo - 1)];
        worst = std::max(worst, std::fabs(out[(size_t)y * W + x] - want));
      }
    const bool ok = worst <= 1e-4;
    failures += ok ? 0 : 1;
    std::printf("depth %dx%d: largest difference from the model %.2g%s\n", W, H, worst, ok ? "" : " (too large)");
  }
  if (std::FILE* log = os::openFile(lume::logPath(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, log))
      if (std::string(line).rfind("ECHOLOT: ", 0) == 0) std::printf("log: %s", line);
    std::fclose(log);
  }
  return failures ? 1 : 0;
}
