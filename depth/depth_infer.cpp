/*
 * Turns one RGB picture into a depth map by running the loaded model once on it. estimateDepth
 * checks the picture, has the model loaded, writes a normalised planar tensor, picks a session,
 * runs it and resamples the output to the picture's size. In DirectML mode it prefers a session
 * built for that exact size, and one estimate per process also times DirectML against a CPU
 * session to settle which stays. A DirectML run that fails later can move the process to the CPU.
 * Sessions are chosen and replaced in the shared DepthModelState under its mutex.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "depth/depth.h"
#include "depth/depth_model.h"
#include "runtime/log.h"

namespace lume {

namespace {

// Size of the dimension array in readOutput, which refuses a longer shape before asking for its
// dimensions, so the runtime never writes past the array.
constexpr size_t kMaxOutputDims = 8;
// Upper bound on the cached fixed-size sessions; estimateDepth evicts before it inserts.
constexpr size_t kMaxFixedSessions = 6;
// Keys and values pair up by index, and the count of 2 passed with them must match both arrays.
const char* const kDirectMLKeys[] = {"performance_preference", "device_filter"};
const char* const kDirectMLValues[] = {"high_performance", "gpu"};

double elapsedMs(std::chrono::steady_clock::time_point since) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
  // Dividing as double keeps fractions of a millisecond: 1,500,000 ns gives 1.5.
  return (double)ns.count() / 1e6;
}

// One run of a session on the input into a new output value. Null on success.
OrtStatus* runSession(const DepthModelState& s, OrtSession* session, const OrtValue* input, OrtValue** output) {
  // These pointers borrow the state's strings, so the names must stay unchanged for the length of
  // the run.
  const char* inputNames[] = {s.inputName.c_str()};
  const char* outputNames[] = {s.outputName.c_str()};
  *output = nullptr;
  return ort::Api{s.api}.Run(session, nullptr, inputNames, &input, 1, outputNames, 1, output);
}

// A timed run whose output and message are dropped: true when it worked.
bool timedRun(const DepthModelState& s, OrtSession* session, const OrtValue* input, double& ms) {
  const ort::Api api{s.api};
  OrtValue* output = nullptr;
  const auto start = std::chrono::steady_clock::now();
  OrtStatus* st = runSession(s, session, input, &output);
  // Read straight after the run, so that releasing the output and the status does not count.
  ms = elapsedMs(start);
  api.ReleaseValue(output);
  if (st) api.ReleaseStatus(st);
  return st == nullptr;
}

// Builds a DirectML session fixed to one input size (with the mutex held).
// Null when it failed; either way the attempt writes its line.
OrtSession* buildFixedSession(DepthModelState& s, int W, int H) {
  const ort::Api api{s.api};
  OrtSessionOptions* options = nullptr;
  std::string last;
  if (OrtStatus* st = api.CreateSessionOptions(&options)) {
    ortStatusMessage(st, last);
    return nullptr;
  }
  // A refused setting does not stop the build; its message only waits in `last` until a later one
  // replaces it.
  if (OrtStatus* st = api.SetSessionGraphOptimizationLevel(options, ort::kOptAll)) ortStatusMessage(st, last);
  // The DirectML provider needs memory patterns off and sequential execution.
  if (OrtStatus* st = api.DisableMemPattern(options)) ortStatusMessage(st, last);
  if (OrtStatus* st = api.SetSessionExecutionMode(options, ort::kSequential)) ortStatusMessage(st, last);

  bool failed = false;
  // Binds the model's named free dimensions. A 640x360 picture gives batch_size 1, height 360 and
  // width 640.
  const std::pair<const char*, int64_t> dims[] = {{"batch_size", 1}, {"height", H}, {"width", W}};
  for (const auto& d : dims) {
    if (OrtStatus* st = api.AddFreeDimensionOverrideByName(options, d.first, d.second)) {
      ortStatusMessage(st, last);
      failed = true;
      break;
    }
  }
  if (!failed) {
    // The provider is first asked for by name; if that is refused, the runtime library's own
    // DirectML entry point is tried with device 0.
    if (OrtStatus* st = api.SessionOptionsAppendExecutionProvider(options, "DML", kDirectMLKeys, kDirectMLValues, 2)) {
      ortStatusMessage(st, last);
      auto appendDml = reinterpret_cast<ort::AppendDirectMLFn>(os::findSymbol(s.runtime, ort::kAppendDirectMLName));
      if (!appendDml) {
        // Without the entry point, `last` still holds the refusal of the first call, which the log
        // line then shows.
        failed = true;
      } else if (OrtStatus* st2 = appendDml(options, 0)) {
        ortStatusMessage(st2, last);
        failed = true;
      }
    }
  }
  OrtSession* session = nullptr;
  double ms = 0;
  if (!failed) {
    const auto start = std::chrono::steady_clock::now();
    OrtStatus* st = api.CreateSession(s.env, s.modelPath.c_str(), options, &session);
    // Only session creation is timed; a failure in an earlier step logs 0 ms.
    ms = elapsedMs(start);
    if (st) {
      ortStatusMessage(st, last);
      session = nullptr;
      failed = true;
    }
  }
  api.ReleaseSessionOptions(options);

  char line[240];
  // snprintf cuts a long runtime message to the buffer, so the line stays terminated.
  std::snprintf(line, sizeof line, "ECHOLOT: DirectML fixed-size session %dx%d %s (%.0f ms)%s%s", W, H,
                failed ? "failed" : "ready", ms, failed ? ": " : "", failed ? last.c_str() : "");
  logLine(line);
  return session;
}

// The shape of the model's output, checked: Hout and Wout, or an error text.
bool readOutput(const DepthModelState& s, OrtValue* output, const float*& data, int& Hout, int& Wout,
                std::string& why) {
  const ort::Api api{s.api};
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* st = api.GetTensorTypeAndShape(output, &info)) {
    ortStatusMessage(st, why);
    return false;
  }
  int type = ort::kElementUndefined;
  size_t count = 0;
  int64_t dims[kMaxOutputDims] = {};
  OrtStatus* st = api.GetTensorElementType(info, &type);
  if (!st) st = api.GetDimensionsCount(info, &count);
  // Skipped for too many dimensions; the count check further down then reports them.
  if (!st && count <= kMaxOutputDims) st = api.GetDimensions(info, dims, count);
  // Released before the status is looked at, so the error path frees it too.
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (st) {
    ortStatusMessage(st, why);
    return false;
  }
  if (type != ort::kElementFloat) {
    why = "unexpected depth output type (" + std::to_string(type) + ", not float)";
    return false;
  }
  if (count > kMaxOutputDims) {
    why = "unexpected depth output (" + std::to_string(count) + " dimensions)";
    return false;
  }
  if (count < 2) {
    why = "unexpected depth output";
    return false;
  }
  // Every dimension must hold something; the last two must fit 32-bit indices.
  bool usable = true;
  for (size_t i = 0; i < count; ++i) usable = usable && dims[i] > 0;
  usable = usable && dims[count - 2] <= std::numeric_limits<int32_t>::max() &&
           dims[count - 1] <= std::numeric_limits<int32_t>::max();
  if (!usable) {
    why = "unexpected depth output (shape";
    for (size_t i = 0; i < count; ++i) why += (i ? " x " : " ") + std::to_string(dims[i]);
    why += ")";
    return false;
  }
  void* p = nullptr;
  if (OrtStatus* st2 = api.GetTensorMutableData(output, &p)) {
    ortStatusMessage(st2, why);
    return false;
  }
  if (!p) {
    why = "unexpected depth output";
    return false;
  }
  data = static_cast<const float*>(p);
  // The last two dimensions are height and width: a shape of 1 x 392 x 518 gives Hout 392 and Wout
  // 518. `data` points into `output`, so the caller must finish reading before it releases that
  // value.
  Hout = (int)dims[count - 2];
  Wout = (int)dims[count - 1];
  return true;
}

// DirectML has begun failing: move the process to a CPU session (once), with
// the mutex held. True when `session` is now a CPU session.
bool fallBackToCpu(DepthModelState& s, const std::string& why) {
  const ort::Api api{s.api};
  if (!s.gpu || s.cpuFallbackTried) return false;
  // Set before the attempt, so a CPU session that fails to build is not tried again.
  s.cpuFallbackTried = true;
  std::string failure, soft;
  OrtSessionOptions* options = nullptr;
  OrtSession* cpu = nullptr;
  if (OrtStatus* st = api.CreateSessionOptions(&options)) {
    ortStatusMessage(st, failure);
  } else {
    // Refused settings go to `soft` and the build continues; `failure` is kept for the calls that
    // leave no session.
    if (OrtStatus* st2 = api.SetIntraOpNumThreads(options, s.threads)) ortStatusMessage(st2, soft);
    if (OrtStatus* st2 = api.SetSessionGraphOptimizationLevel(options, ort::kOptAll)) ortStatusMessage(st2, soft);
    if (OrtStatus* st2 = api.CreateSession(s.env, s.modelPath.c_str(), options, &cpu)) {
      ortStatusMessage(st2, failure);
      cpu = nullptr;
    }
    api.ReleaseSessionOptions(options);
  }
  if (!cpu) {
    logLine("ECHOLOT: DirectML run failed (" + why + "), no CPU session (" + failure + ")");
    return false;
  }
  // The old sessions go only once the CPU session exists, so a failed build leaves the state in
  // DirectML mode. Every earlier copy of a session pointer is stale after this, and the caller
  // must read `session` again.
  for (auto& kv : s.fixedSessions) api.ReleaseSession(kv.second);
  s.fixedSessions.clear();
  api.ReleaseSession(s.session);
  s.session = cpu;
  s.gpu = false;
  logLine("ECHOLOT: DirectML run failed (" + why + "), depth on the CPU");
  return true;
}

}  // namespace

bool keepDirectML(bool gpuOk, double gpuMs, bool cpuOk, double cpuMs) {
  // With a CPU time of 60 ms the limit is 48 ms: a GPU run of 40 ms keeps DirectML, one of 50 ms
  // does not. When both runs failed the answer is false.
  return gpuOk && (!cpuOk || gpuMs < 0.8 * cpuMs);
}

void depthInputTensor(const std::vector<float>& picture, int W, int H, std::vector<float>& tensor) {
  static const float kMean[3] = {0.485f, 0.456f, 0.406f};
  static const float kStd[3] = {0.229f, 0.224f, 0.225f};
  const size_t n = (size_t)W * (size_t)H;
  tensor.resize(3 * n);
  // The three planes lie one after another: for 2 pixels, red fills 0..1, green 2..3 and blue
  // 4..5.
  float* r = tensor.data();
  float* g = r + n;
  float* b = g + n;
  const float* p = picture.data();
  for (size_t i = 0; i < n; ++i) {
    // A red of 1.0 becomes (1 - 0.485) / 0.229, about 2.25, and 0 becomes about -2.12. The picture
    // must hold 3 * n values, which estimateDepth has checked.
    r[i] = (p[3 * i + 0] - kMean[0]) / kStd[0];
    g[i] = (p[3 * i + 1] - kMean[1]) / kStd[1];
    b[i] = (p[3 * i + 2] - kMean[2]) / kStd[2];
  }
}

void resampleDepth(const float* data, int Wout, int Hout, int W, int H, std::vector<float>& out) {
  out.resize((size_t)W * (size_t)H);
  // Source columns once per call; the products are taken wide so that they never
  // wrap, which gives the truncating 32-bit quotients for every size that fits.
  std::vector<int> cols((size_t)W);
  // Ten source columns shown on 4 give 0, 2, 5, 7; two shown on 5 give 0, 0, 0, 1, 1. W must be
  // positive.
  for (int x = 0; x < W; ++x) cols[(size_t)x] = (int)std::min<int64_t>((int64_t)x * Wout / W, Wout - 1);
  for (int y = 0; y < H; ++y) {
    const int sy = (int)std::min<int64_t>((int64_t)y * Hout / H, Hout - 1);
    const float* row = data + (size_t)sy * (size_t)Wout;
    float* dst = out.data() + (size_t)y * (size_t)W;
    for (int x = 0; x < W; ++x) dst[x] = row[cols[(size_t)x]];
  }
}

bool estimateDepth(const std::vector<float>& picture, int W, int H, std::vector<float>& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The signs are tested first, so the casts and the division by H are well defined; the division
  // then rules out overflow before 3 * W * H is multiplied out.
  if (W <= 0 || H <= 0 || (size_t)W > std::numeric_limits<size_t>::max() / 3 / (size_t)H ||
      picture.size() != 3 * (size_t)W * (size_t)H)
    return fail("depth picture of " + std::to_string(W) + "x" + std::to_string(H) + " does not hold " +
                "3 values per pixel");
  // Comes before any runtime call, because the load fills in the API table. It also writes `error`
  // itself.
  if (!ensureDepthModel(error)) return false;
  DepthModelState& s = depthModelState();
  const ort::Api api{s.api};
  std::string why;

  // The input value wraps the tensor's storage; the tensor outlives it. Each
  // render thread keeps its tensor's storage from estimate to estimate, so
  // that pictures of one size reuse memory that is already mapped.
  thread_local std::vector<float> tensor;
  depthInputTensor(picture, W, H, tensor);
  OrtMemoryInfo* memory = nullptr;
  if (OrtStatus* st = api.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &memory)) {
    ortStatusMessage(st, why);
    return fail(why);
  }
  // Batch, channels, height, width: a 640x360 picture gives 1, 3, 360, 640.
  const int64_t shape[4] = {1, 3, H, W};
  OrtValue* input = nullptr;
  OrtStatus* made = api.CreateTensorWithDataAsOrtValue(memory, tensor.data(), tensor.size() * sizeof(float), shape, 4,
                                                       ort::kElementFloat, &input);
  api.ReleaseMemoryInfo(memory);
  if (made) {
    ortStatusMessage(made, why);
    return fail(why);
  }

  // The run session, and the comparison's CPU session when this estimate is the one to compare.
  OrtSession* run = nullptr;
  OrtSession* compareCpu = nullptr;
  bool onDirectML = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The primary session takes any size and remains the choice when no fixed-size session is to
    // be had.
    run = s.session;
    // Setting this variable keeps every size on the primary session.
    if (s.gpu && !s.modelPath.empty() && !os::getEnv("TANDRELLFX_DEPTH_DYNAMIC")) {
      const std::pair<int, int> key{W, H};
      auto found = s.fixedSessions.find(key);
      if (found != s.fixedSessions.end()) {
        run = found->second;
      } else if (!s.failedSizes.count(key)) {
        if (OrtSession* fixed = buildFixedSession(s, W, H)) {
          // Evicts by key order, not by age: with (640, 360) and (1280, 720) cached, the 640 wide
          // one goes first.
          while (s.fixedSessions.size() >= kMaxFixedSessions) {
            api.ReleaseSession(s.fixedSessions.begin()->second);
            s.fixedSessions.erase(s.fixedSessions.begin());
          }
          s.fixedSessions.emplace(key, fixed);
          run = fixed;
        } else {
          // Remembered, so that later pictures of this size go straight to the primary session
          // instead of repeating a failed build.
          s.failedSizes.insert(key);
        }
      }
    }
    if (s.gpu) {
      compareCpu = s.cpuSession;
      // Ownership passes to this call, which must either release the session or install it as the
      // primary one.
      s.cpuSession = nullptr;  // the comparison runs once, for this caller
    }
    onDirectML = s.gpu;
  }

  if (compareCpu) {
    double firstMs = 0, gpuMs = 1e9, cpuMs = 0;
    bool gpuOk = false;
    // The first run serves as a warm-up and is only logged; the second one is judged. If the first
    // fails, gpuOk stays false and DirectML loses.
    if (timedRun(s, run, input, firstMs))
      gpuOk = timedRun(s, run, input, gpuMs);
    else
      gpuMs = 1e9;
    const bool cpuOk = timedRun(s, compareCpu, input, cpuMs);
    const bool keep = keepDirectML(gpuOk, gpuMs, cpuOk, cpuMs);
    char line[200];
    std::snprintf(line, sizeof line, "ECHOLOT: depth %dx%d GPU %.0f ms (first %.0f) vs CPU %.0f ms -> %s", W, H, gpuMs,
                  firstMs, cpuMs, keep ? "GPU DirectML" : "CPU");
    logLine(line);
    if (keep) {
      api.ReleaseSession(compareCpu);
    } else {
      std::lock_guard<std::mutex> lock(s.mutex);
      // The CPU won: the DirectML sessions are released and the comparison session becomes the
      // primary one. With `gpu` false, later estimates build no fixed-size sessions.
      for (auto& kv : s.fixedSessions) api.ReleaseSession(kv.second);
      s.fixedSessions.clear();
      api.ReleaseSession(s.session);
      s.gpu = false;
      s.session = compareCpu;
      run = compareCpu;
      // Makes a failure of the run below final, as there is no further session to fall back to.
      onDirectML = false;
    }
  }

  OrtValue* output = nullptr;
  // The timed runs dropped their outputs, so the chosen session runs once more for the result.
  OrtStatus* ran = runSession(s, run, input, &output);
  if (ran && onDirectML) {
    // DirectML has begun failing (a lost device, say): carry on on the CPU.
    ortStatusMessage(ran, why);
    bool retry = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      retry = fallBackToCpu(s, why);
      // The pointer held so far was released by the switch.
      if (retry) run = s.session;
    }
    api.ReleaseValue(output);
    ran = retry ? runSession(s, run, input, &output) : nullptr;
    if (!retry) {
      api.ReleaseValue(input);
      return fail(why);
    }
  }
  api.ReleaseValue(input);
  if (ran) {
    ortStatusMessage(ran, why);
    api.ReleaseValue(output);
    return fail(why);
  }

  const float* data = nullptr;
  int Hout = 0, Wout = 0;
  const bool readable = readOutput(s, output, data, Hout, Wout, why);
  // Resampling copies out of the output's own memory and so must come before the release.
  if (readable) resampleDepth(data, Wout, Hout, W, H, out);
  api.ReleaseValue(output);
  return readable ? true : fail(why);
}

}  // namespace lume
