// The depth estimator on the real ONNX Runtime (the library the set-up script
// fetched) with the depth test model, whose output is a known function of the
// picture (tests/depth/test_model.h).
#include <gtest/gtest.h>

#include <cmath>

#include "depth/depth_model.h"
#include "tests/depth/depth_case.h"
#include "tests/depth/test_model.h"

using namespace depthtest;

// The runtime keeps a few blocks of its own until the process ends; the leak
// check of the sanitizer build is not about them.
extern "C" const char* __lsan_default_suppressions() { return "leak:TandrellFX_onnxruntime\n"; }

namespace {

std::string readyLine() {
  return "ECHOLOT: AI depth ready (pixel_values -> predicted_depth, " +
         std::to_string(std::max(2u, os::hardwareThreads() / 2)) + " threads)";
}

// The estimate the test model gives, resampled by nearest neighbour.
std::vector<double> expectedDepth(const std::vector<float>& picture, int W, int H) {
  const std::vector<double> model = modelOutput(picture, W, H);
  const int Ho = H / 2, Wo = W / 2;
  std::vector<double> out((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      out[(size_t)y * W + x] = model[(size_t)std::min(y * Ho / H, Ho - 1) * Wo + std::min(x * Wo / W, Wo - 1)];
  return out;
}

}  // namespace

// Where the model is found; the first location wins over the second. A file
// that is no model stands in the location that must not be used.
TEST(DepthRuntime, ModelLocations) {
  const std::string model = readFile(DEPTH_TEST_MODEL);
  struct Row {
    const char* name;
    std::string first, second;  // bytes, empty: no file
  };
  const Row rows[] = {
      {"first before second", model, "not a model"},
      {"second when the first is missing", "", model},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DepthCase c(row.name);
    if (!row.first.empty()) writeFile(c.firstModel(), row.first);
    if (!row.second.empty()) writeFile(c.secondModel(), row.second);
    c.placeRuntime(c.cpuRuntime());
    std::string error;
    EXPECT_TRUE(c.probe().ensure(&error)) << error;
    EXPECT_EQ(c.logLinesStarting("ECHOLOT: "), std::vector<std::string>{readyLine()});
  }
  // The location that is used, with no model there, fails the load with the runtime's own text.
  DepthCase c("not a model");
  writeFile(c.firstModel(), "not a model");
  writeFile(c.secondModel(), model);
  c.placeRuntime(c.cpuRuntime());
  std::string error;
  EXPECT_FALSE(c.probe().ensure(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "depth model not installed");
}

// The switch set to an empty value still selects the CPU runtime: the file
// under the DirectML name (no library at all) is not even tried.
TEST(DepthRuntime, CpuSwitchWithAnEmptyValue) {
  for (bool switchSet : {true, false}) {
    SCOPED_TRACE(switchSet ? "switch set" : "switch unset");
    DepthCase c(switchSet ? "set" : "unset");
    c.installModel(ModelAt::First);
    c.placeRuntime(c.cpuRuntime());
    writeFile(c.dmlRuntime(), "not a library");
    if (switchSet) os::setEnv("TANDRELLFX_DEPTH_CPU", "");
    ASSERT_TRUE(c.probe().ensure(nullptr));
    EXPECT_EQ(c.logLinesStarting("ECHOLOT: DirectML runtime did not load").size(), switchSet ? 0u : 1u);
    EXPECT_EQ(c.logLinesStarting("ECHOLOT: AI depth ready"), std::vector<std::string>{readyLine()});
  }
}

// The real runtime under the DirectML name: it loads, but has no DirectML
// provider here, so the estimator says so and runs on the CPU.
TEST(DepthRuntime, RuntimeWithoutDirectML) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeRuntime(c.dmlRuntime());
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(c.probe().estimate(testPicture(28, 14), 28, 14, out, &error)) << error;
  const auto lines = c.logLinesStarting("ECHOLOT: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("ECHOLOT: DirectML not available (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], readyLine());
  EXPECT_FALSE(c.probe().gpu());
}

// The values the runtime returns match the model's function after the
// resample, at sizes that are multiples of 14 and at sizes that are not.
TEST(DepthRuntime, EstimatesMatchTheModel) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeRuntime(c.cpuRuntime());
  const std::pair<int, int> sizes[] = {{28, 14}, {14, 28}, {2, 2}, {45, 31}, {37, 3}, {644, 364}, {100, 7}};
  for (const auto& [W, H] : sizes) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    const std::vector<float> picture = testPicture(W, H);
    std::vector<float> out;
    std::string error;
    ASSERT_TRUE(c.probe().estimate(picture, W, H, out, &error)) << error;
    const std::vector<double> expected = expectedDepth(picture, W, H);
    ASSERT_EQ(out.size(), expected.size());
    size_t worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (std::fabs(out[i] - expected[i]) > std::fabs(out[worst] - expected[worst])) worst = i;
    EXPECT_NEAR(out[worst], expected[worst], 1e-4) << "pixel " << worst;
  }
  EXPECT_EQ(c.logLinesStarting("ECHOLOT: "), std::vector<std::string>{readyLine()});
}

// Pictures smaller than the model's pooling block, and NaN pixels: defined
// values, never a crash. (The runtime pools what a block holds, so a flat
// picture of any tiny size gives the model's value for that flat colour.)
TEST(DepthRuntime, TinyAndOddPictures) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeRuntime(c.cpuRuntime());
  const double flat = modelOutput(std::vector<float>(12, 0.5f), 2, 2)[0];
  for (const auto& [W, H] : {std::pair{1, 1}, {2, 1}, {1, 3}}) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    std::vector<float> out;
    std::string error;
    ASSERT_TRUE(c.probe().estimate(std::vector<float>((size_t)3 * W * H, 0.5f), W, H, out, &error)) << error;
    ASSERT_EQ(out.size(), (size_t)W * H);
    for (float v : out) EXPECT_NEAR(v, flat, 1e-5);
  }
  // A NaN pixel stays inside its own 2 x 2 block.
  std::vector<float> picture = testPicture(8, 8);
  picture[0] = std::nanf("");
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(c.probe().estimate(picture, 8, 8, out, &error)) << error;
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[9]));
  EXPECT_FALSE(std::isnan(out[2]) || std::isnan(out[16]));
}
