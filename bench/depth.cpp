// Depth estimator: milliseconds per estimateDepth of a 644 x 364 picture with
// the depth test model on the real ONNX Runtime (placed beside this program by
// the build), the runtime's own run of the same input alone, and the work
// outside the run (input tensor, shape read, resample), measured directly.
// Baseline: a memcpy of the picture's bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "depth/depth.h"
#include "depth/depth_model.h"
#include "platform/os/os.h"

namespace {

constexpr int kW = 644, kH = 364;

std::vector<float> picture() {
  std::vector<float> p((size_t)3 * kW * kH);
  for (size_t i = 0; i < p.size(); ++i) p[i] = (float)((i * 2654435761u) % 1000) / 999.0f;
  return p;
}

// The test model where the estimator looks second (ProgramData), once per process.
bool modelReady(benchmark::State& state) {
  static std::string error = [] {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / "tandrell-bench-depth";
    const fs::path models = base / "TandrellFX" / "models";
    fs::create_directories(models);
    fs::copy_file(DEPTH_TEST_MODEL, models / lume::kDepthModelFile, fs::copy_options::overwrite_existing);
    os::setEnv("ProgramData", base.string().c_str());
    os::setEnv("TEMP", base.string().c_str());
    std::string e;
    lume::ensureDepthModel(&e);
    return e;
  }();
  if (!error.empty()) state.SkipWithError(("depth model did not load: " + error).c_str());
  return error.empty();
}

void BM_DepthEstimate(benchmark::State& state) {
  if (!modelReady(state)) return;
  const std::vector<float> p = picture();
  std::vector<float> out;
  std::string error;
  for (auto _ : state) {
    if (!lume::estimateDepth(p, kW, kH, out, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
}

// The runtime's run alone: the same session, input and names as an estimate.
void BM_DepthRuntimeRun(benchmark::State& state) {
  if (!modelReady(state)) return;
  lume::DepthModelState& s = lume::depthModelState();
  const ort::Api api{s.api};
  std::vector<float> tensor;
  lume::depthInputTensor(picture(), kW, kH, tensor);
  OrtMemoryInfo* memory = nullptr;
  OrtValue* input = nullptr;
  const int64_t shape[4] = {1, 3, kH, kW};
  api.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &memory);
  api.CreateTensorWithDataAsOrtValue(memory, tensor.data(), tensor.size() * 4, shape, 4, ort::kElementFloat, &input);
  const char* in[] = {s.inputName.c_str()};
  const char* outName[] = {s.outputName.c_str()};
  for (auto _ : state) {
    OrtValue* output = nullptr;
    if (OrtStatus* st = api.Run(s.session, nullptr, in, &input, 1, outName, 1, &output)) {
      api.ReleaseStatus(st);
      state.SkipWithError("run failed");
    }
    api.ReleaseValue(output);
  }
  api.ReleaseValue(input);
  api.ReleaseMemoryInfo(memory);
}

// Everything an estimate does outside the run, on a held output of the run.
void BM_DepthOutsideRun(benchmark::State& state) {
  if (!modelReady(state)) return;
  lume::DepthModelState& s = lume::depthModelState();
  const ort::Api api{s.api};
  const std::vector<float> p = picture();
  std::vector<float> tensor, out;
  const int64_t shape[4] = {1, 3, kH, kW};
  OrtMemoryInfo* memory = nullptr;
  OrtValue* input = nullptr;
  OrtValue* output = nullptr;
  lume::depthInputTensor(p, kW, kH, tensor);
  api.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &memory);
  api.CreateTensorWithDataAsOrtValue(memory, tensor.data(), tensor.size() * 4, shape, 4, ort::kElementFloat, &input);
  api.ReleaseMemoryInfo(memory);
  const char* in[] = {s.inputName.c_str()};
  const char* outName[] = {s.outputName.c_str()};
  if (OrtStatus* st = api.Run(s.session, nullptr, in, &input, 1, outName, 1, &output)) {
    api.ReleaseStatus(st);
    state.SkipWithError("run failed");
    return;
  }
  api.ReleaseValue(input);
  for (auto _ : state) {
    // Input: tensor (kept from call to call, as every estimate keeps it), memory description, value.
    lume::depthInputTensor(p, kW, kH, tensor);
    OrtValue* value = nullptr;
    api.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &memory);
    api.CreateTensorWithDataAsOrtValue(memory, tensor.data(), tensor.size() * 4, shape, 4, ort::kElementFloat, &value);
    api.ReleaseMemoryInfo(memory);
    api.ReleaseValue(value);
    // Output: type and shape, data, resample.
    OrtTensorTypeAndShapeInfo* info = nullptr;
    size_t n = 0;
    int type = 0;
    int64_t dims[8] = {};
    void* data = nullptr;
    api.GetTensorTypeAndShape(output, &info);
    api.GetTensorElementType(info, &type);
    api.GetDimensionsCount(info, &n);
    api.GetDimensions(info, dims, n);
    api.ReleaseTensorTypeAndShapeInfo(info);
    api.GetTensorMutableData(output, &data);
    lume::resampleDepth(static_cast<const float*>(data), (int)dims[n - 1], (int)dims[n - 2], kW, kH, out);
    benchmark::DoNotOptimize(out.data());
  }
  api.ReleaseValue(output);
}

void BM_DepthPictureMemcpy(benchmark::State& state) {
  const std::vector<float> p = picture();
  std::vector<float> copy(p.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), p.data(), p.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
  }
}

}  // namespace

BENCHMARK(BM_DepthEstimate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthRuntimeRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOutsideRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthPictureMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
