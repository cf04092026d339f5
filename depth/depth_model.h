// The depth estimator's process-wide state and its one-time load of the depth
// model and the ONNX Runtime library, with the helpers that inference shares.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/ort/ort_api.h"

namespace lume {

constexpr const char* kDepthModelFile = "depth_anything_v2_small.onnx";

struct DepthModelState {
  std::mutex mutex;          // the load, the session choice and the switch to the CPU
  bool tried = false;        // the load never runs twice in a process
  bool ready = false;
  std::string error;         // why the load failed, while not ready
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtSession* session = nullptr;  // the primary session, no input dimension fixed
  std::string inputName;
  std::string outputName;
  bool gpu = false;                  // DirectML mode
  OrtSession* cpuSession = nullptr;  // DirectML mode: the CPU session of the one-time comparison
  os::Library runtime = nullptr;
  ort::PathString modelPath;
  std::map<std::pair<int, int>, OrtSession*> fixedSessions;  // DirectML sessions of one input size, by (W, H)
  std::set<std::pair<int, int>> failedSizes;                 // sizes whose fixed-size session failed to build
  int threads = 0;                   // intra-op threads of every CPU session
  bool cpuFallbackTried = false;     // a failing DirectML run has asked for a CPU session once
};

// The process-wide state, built on first use.
DepthModelState& depthModelState();
// Locks the state, runs the load; on failure copies the load error into `error`.
bool ensureDepthModel(std::string* error);
// The one-time load (with the state's mutex held); later calls return `ready`.
bool loadDepthModel();
// The folder of the module that holds this code ("." when its path has no folder).
std::string moduleDirectory();
// text = the status's message; releases the status.
void ortStatusMessage(OrtStatus* status, std::string& text);

// Intra-op threads for a machine of `hardwareThreads`: max(2, hardwareThreads / 2).
int depthThreadCount(unsigned hardwareThreads);
// The one-time comparison's verdict: keep DirectML when its run worked and the
// CPU run failed or took more than 1.25 times as long.
bool keepDirectML(bool gpuOk, double gpuMs, bool cpuOk, double cpuMs);
// The input tensor of a picture: planar RGB after the ImageNet mean and std.
void depthInputTensor(const std::vector<float>& picture, int W, int H, std::vector<float>& tensor);
// out = W x H nearest-neighbour samples of a Wout x Hout grid.
void resampleDepth(const float* data, int Wout, int Hout, int W, int H, std::vector<float>& out);

}  // namespace lume
