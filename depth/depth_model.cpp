/*
 * Loads the depth model and ONNX Runtime once per process and keeps the outcome in one shared
 * state. ensureDepthModel takes the mutex and calls loadDepthModel, which goes from the model file
 * to the runtime library, its API table, the environment, the primary session and finally the
 * input and output names. DirectML is given up for the CPU at whichever step it fails; when it
 * holds, a CPU session is also built for a later comparison. A step that cannot be made good ends
 * the load with its reason in `error`, and later calls get the same answer.
 */
#include "depth/depth_model.h"

#include <algorithm>
#include <cstdlib>

#include "depth/depth.h"

#include "runtime/log.h"

namespace lume {

namespace {

// depth_infer.cpp holds the same pairs for its fixed-size sessions; a change made only here would
// give the two kinds of session different preferences.
const char* const kDirectMLKeys[] = {"performance_preference", "device_filter"};
const char* const kDirectMLValues[] = {"high_performance", "gpu"};

// A primary or comparison session without DirectML: fresh options with the
// thread count and every graph optimisation. Null on failure, with the failing
// call's message in `failure`; messages of the two settings go to `soft`.
OrtSession* buildCpuSession(DepthModelState& s, std::string& failure, std::string& soft) {
  const ort::Api api{s.api};
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* st = api.CreateSessionOptions(&options)) {
    ortStatusMessage(st, failure);
    return nullptr;
  }
  // Relies on `threads`, so the load must have set it before the first call.
  if (OrtStatus* st = api.SetIntraOpNumThreads(options, s.threads)) ortStatusMessage(st, soft);
  if (OrtStatus* st = api.SetSessionGraphOptimizationLevel(options, ort::kOptAll)) ortStatusMessage(st, soft);
  OrtSession* session = nullptr;
  OrtStatus* st = api.CreateSession(s.env, s.modelPath.c_str(), options, &session);
  // Released before the status is tested, so both outcomes free the options.
  api.ReleaseSessionOptions(options);
  if (st) {
    ortStatusMessage(st, failure);
    return nullptr;
  }
  return session;
}

// Returns false so that a load step can record its reason and leave in one statement.
bool loadError(DepthModelState& s, std::string text) {
  s.error = std::move(text);
  return false;
}

// A name the runtime allocated with its default allocator: copied, then freed.
bool takeName(DepthModelState& s, OrtAllocator* allocator, OrtStatus* status, char* name, std::string& into) {
  const ort::Api api{s.api};
  if (status) {
    ortStatusMessage(status, s.error);
    return false;
  }
  // The copy must come before the free, since the text lies in the runtime's memory.
  into = name ? name : "";
  if (name)
    if (OrtStatus* st = api.AllocatorFree(allocator, name)) ortStatusMessage(st, s.error);
  return true;
}

}  // namespace

DepthModelState& depthModelState() {
  // A function-local static is initialised once even when several threads arrive together.
  static DepthModelState state;
  return state;
}

bool ensureDepthModel(std::string* error) {
  DepthModelState& s = depthModelState();
  // loadDepthModel takes no lock itself, and the mutex is not recursive, so the lock belongs here.
  // It also covers the copy of the error text.
  std::lock_guard<std::mutex> lock(s.mutex);
  const bool ok = loadDepthModel();
  if (!ok && error) *error = s.error;
  return ok;
}

std::string moduleDirectory() {
  // Any address inside this module names it; the folder is cut before the last separator.
  return os::folderOf(os::modulePathOf(reinterpret_cast<const void*>(&moduleDirectory)));
}

void ortStatusMessage(OrtStatus* status, std::string& text) {
  const ort::Api api{depthModelState().api};
  const char* message = api.GetErrorMessage(status);
  // The text belongs to the status, so it is copied before the release. The API table must already
  // be set, as the calls go through it.
  text = message ? message : "";
  api.ReleaseStatus(status);
}

// 16 hardware threads give 8; 2 give 1, raised to 2; a count of 0 also gives 2.
int depthThreadCount(unsigned hardwareThreads) { return std::max(2, (int)(hardwareThreads / 2)); }

std::vector<std::string> depthModelPlaces(const std::string& moduleFolder) {
  // Beside the plug-in's resources first, then the machine-wide folder.
  const char sep = ort::kPathSeparator;
  const std::string programData = os::getEnv("ProgramData").value_or(ort::kProgramDataFallback);
  // The first place is a Resources folder next to the module's own folder, reached through its
  // parent.
  return {moduleFolder + sep + ".." + sep + "Resources" + sep + kDepthModelFile,
          programData + sep + "TandrellFX" + sep + "models" + sep + kDepthModelFile};
}

std::string depthModelFile() {
  for (const std::string& model : depthModelPlaces(moduleDirectory()))
    if (os::fileExists(model)) return model;
  return std::string();
}

bool loadDepthModel() {
  DepthModelState& s = depthModelState();
  // `tried` is set before any work, so a failure is remembered as well: a model file added
  // afterwards is first seen by a new process.
  if (s.tried) return s.ready;
  s.tried = true;

  const std::string model = depthModelFile();
  if (model.empty()) return loadError(s, "depth model not installed");
  const char sep = ort::kPathSeparator;
  const std::string folder = moduleDirectory();
  // Kept in the state because the fixed-size and fallback sessions are created from the same path.
  s.modelPath = ort::toPath(model);

  // The runtime: the DirectML build beside the plug-in unless the CPU is asked for.
  if (!os::getEnv("TANDRELLFX_DEPTH_CPU")) {
    const std::string dml = folder + sep + ort::kDirectMLRuntimeName;
    if (os::fileExists(dml)) {
      s.runtime = os::loadLibrary(dml.c_str());
      if (s.runtime)
        s.gpu = true;
      else
        logLine("ECHOLOT: DirectML runtime did not load (" + os::lastLoaderCode() + "), depth on the CPU");
    }
  }
  // Reached with no library when DirectML was skipped, absent or failed to load.
  if (!s.runtime) {
    const std::string cpu = folder + sep + ort::kCpuRuntimeName;
    s.runtime = os::loadLibrary(cpu.c_str());
    if (!s.runtime) return loadError(s, std::string(ort::kCpuRuntimeName) + " not found");
  }

  auto getApiBase = reinterpret_cast<ort::GetApiBaseFn>(os::findSymbol(s.runtime, ort::kGetApiBaseName));
  if (!getApiBase) return loadError(s, "OrtGetApiBase missing");
  const ort::ApiBase* base = getApiBase();
  // GetApi returns null when the library does not know the requested API version, hence the
  // message below.
  s.api = base && base->GetApi ? base->GetApi(ort::kApiVersion) : nullptr;
  if (!s.api) return loadError(s, "onnxruntime too old");
  const ort::Api api{s.api};

  if (OrtStatus* st = api.CreateEnv(ort::kLogError, "tandrellfx", &s.env)) {
    ortStatusMessage(st, s.error);
    return false;
  }

  OrtSessionOptions* options = nullptr;
  if (OrtStatus* st = api.CreateSessionOptions(&options)) {
    ortStatusMessage(st, s.error);
    return false;
  }
  // Stored in the state, since the CPU sessions built later use the same count.
  s.threads = depthThreadCount(os::hardwareThreads());
  if (OrtStatus* st = api.SetIntraOpNumThreads(options, s.threads)) ortStatusMessage(st, s.error);
  if (OrtStatus* st = api.SetSessionGraphOptimizationLevel(options, ort::kOptAll)) ortStatusMessage(st, s.error);

  if (s.gpu) {
    std::string last;
    // DirectML needs both settings; messages go to `last`, which is reported only if the provider
    // cannot be added.
    if (OrtStatus* st = api.DisableMemPattern(options)) ortStatusMessage(st, last);
    if (OrtStatus* st = api.SetSessionExecutionMode(options, ort::kSequential)) ortStatusMessage(st, last);
    bool added = false;
    if (OrtStatus* st = api.SessionOptionsAppendExecutionProvider(options, "DML", kDirectMLKeys, kDirectMLValues, 2)) {
      ortStatusMessage(st, last);
      auto appendDml = reinterpret_cast<ort::AppendDirectMLFn>(os::findSymbol(s.runtime, ort::kAppendDirectMLName));
      if (appendDml) {
        if (OrtStatus* st2 = appendDml(options, 0))
          ortStatusMessage(st2, last);
        else
          added = true;
      }
    } else {
      added = true;
    }
    if (!added) {
      // The load goes on with the same options and runtime library, now without the DirectML
      // provider.
      s.gpu = false;
      logLine("ECHOLOT: DirectML not available (" + last + "), depth on the CPU");
    }
  }

  OrtStatus* created = api.CreateSession(s.env, s.modelPath.c_str(), options, &s.session);
  api.ReleaseSessionOptions(options);
  if (created) {
    ortStatusMessage(created, s.error);
    // With no DirectML involved there is nothing left to try, and `error` already holds the
    // message.
    if (!s.gpu) return false;
    logLine("ECHOLOT: DirectML session failed (" + s.error + "), depth on the CPU");
    s.gpu = false;
    std::string failure;
    // Needs fresh options, as the first set carried the DirectML provider.
    s.session = buildCpuSession(s, failure, s.error);
    if (!s.session) return loadError(s, failure);
  }

  if (s.gpu) {
    std::string ignored;
    // May fail without harm to the load: with a null cpuSession no comparison takes place and
    // DirectML stays.
    s.cpuSession = buildCpuSession(s, ignored, ignored);
  }

  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = api.GetAllocatorWithDefaultOptions(&allocator)) {
    ortStatusMessage(st, s.error);
    return false;
  }
  char* name = nullptr;
  // Index 0: inference feeds the model's first input and reads its first output.
  OrtStatus* st = api.SessionGetInputName(s.session, 0, allocator, &name);
  if (!takeName(s, allocator, st, name, s.inputName)) return false;
  // Cleared because the previous name has been freed.
  name = nullptr;
  st = api.SessionGetOutputName(s.session, 0, allocator, &name);
  if (!takeName(s, allocator, st, name, s.outputName)) return false;

  // Set last, so that `ready` implies a session and both names.
  s.ready = true;
  logLine("ECHOLOT: AI depth ready (" + s.inputName + " -> " + s.outputName + ", " +
          (s.gpu ? std::string("GPU DirectML") : std::to_string(s.threads) + " threads") + ")");
  return true;
}

}  // namespace lume
