// Runs the depth estimator on the ONNX Runtime libraries placed beside this
// program, with the depth test model found through "ProgramData", and checks
// the depth values against the model's known function (tests/depth/test_model.h).
// Built for Windows and run under wine, it shows the Windows runtime at work;
// the Linux build makes it too.
//
//   depth_estimate <ProgramData folder holding TandrellFX/models/depth_anything_v2_small.onnx>
//
// Where the DirectML runtime sits beside it (the Windows layout), the loader
// must have taken it, with the DirectML library beside it, and tried DirectML:
// either DirectML runs, or the log says why not and depth runs on the CPU.
//
// Prints one line per picture size, what was loaded and the estimator's log
// lines; exits 0 when every size matches and the layout was used as it should be.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "depth/depth.h"
#include "platform/os/os.h"
#include "platform/ort/ort_api.h"
#include "runtime/log.h"
#include "tests/depth/test_model.h"

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder a loaded library came from, found through one of its exports; empty when it is not loaded.
std::string loadedFrom(const char* library, const char* anExport) {
  void* fn = os::findSymbol(os::loadedLibrary(library), anExport);
  return fn ? os::folderOf(os::modulePathOf(fn)) : std::string();
}

// The DirectML layout's verdict on the log; empty when it holds.
std::string directMLProblem(const std::vector<std::string>& log, const std::string& folder) {
  std::string ready, fallback;
  for (const std::string& l : log) {
    if (startsWith(l, "ECHOLOT: AI depth ready (")) ready = l;
    if (startsWith(l, "ECHOLOT: DirectML not available (") || startsWith(l, "ECHOLOT: DirectML session failed (") ||
        startsWith(l, "ECHOLOT: DirectML runtime did not load (") ||
        (startsWith(l, "ECHOLOT: depth ") && endsWith(l, "-> CPU")))
      fallback = l;
  }
  if (ready.empty()) return "no ready line";
  if (startsWith(fallback, "ECHOLOT: DirectML runtime did not load ("))
    return "the DirectML runtime beside the program did not load";
  if (loadedFrom(ort::kDirectMLRuntimeName, "OrtGetApiBase") != folder) return "the DirectML runtime was not the one used";
  if (ort::kDirectMLLibraryName && os::fileExists(folder + ort::kPathSeparator + ort::kDirectMLLibraryName) &&
      loadedFrom(ort::kDirectMLLibraryName, "DMLCreateDevice") != folder)
    return std::string(ort::kDirectMLLibraryName) + " beside the program was not loaded";
  const bool onGpu = endsWith(ready, ", GPU DirectML)");
  if (!onGpu && fallback.empty()) return "depth on the CPU without a line saying why";
  if (!fallback.empty() && !endsWith(ready, " threads)")) return "a DirectML fallback that did not reach the CPU";
  std::printf("DirectML: %s\n", onGpu ? "in use" : ("tried, then the CPU: " + fallback).c_str());
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: depth_estimate <ProgramData folder>\n");
    return 2;
  }
  os::setEnv("ProgramData", argv[1]);
  os::removeFile(lume::logPath());  // the log then holds this run's lines alone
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
  std::vector<std::string> log;
  if (std::FILE* f = os::openFile(lume::logPath(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (startsWith(l, "ECHOLOT: ")) {
        std::printf("log: %s\n", l.c_str());
        log.push_back(l);
      }
    }
    std::fclose(f);
  }
  const std::string folder = os::folderOf(os::modulePathOf(reinterpret_cast<const void*>(&directMLProblem)));
  std::string problem;
  if (os::getEnv("TANDRELLFX_DEPTH_CPU")) {
    // The switch: the CPU runtime beside the program, and DirectML never tried.
    if (loadedFrom(ort::kCpuRuntimeName, "OrtGetApiBase") != folder) problem = "the CPU runtime was not the one used";
    for (const std::string& l : log)
      if (startsWith(l, "ECHOLOT: DirectML")) problem = "DirectML tried with the CPU asked for";
  } else if (os::fileExists(folder + ort::kPathSeparator + ort::kDirectMLRuntimeName)) {
    problem = directMLProblem(log, folder);
  }
  if (!problem.empty()) {
    std::printf("runtime layout: %s\n", problem.c_str());
    ++failures;
  }
  return failures ? 1 : 0;
}
