// A test double of the ONNX Runtime library: it exports OrtGetApiBase (and the
// DirectML provider's export) with a function table whose members the depth
// estimator calls, and a control API (ortfake_*) through which a test fails any
// call on demand, shapes the output, slows runs down and reads what happened.
//
// Sessions answer like the depth model's contract: input {1, 3, H, W} float,
// one output whose value at (y, x) of its last two dimensions is y * 1000 + x.
// A library whose file name holds "_dml" accepts the "DML" provider by name.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ort/ort_api.h"

// Plays the part of an inference runtime inside a test process and keeps a record of how it was
// used. A host gets the function table from OrtGetApiBase and GetApi, then goes through options,
// session, input tensor, run and output queries, and releases what it was given. Functions with a
// fail point first ask failing(), which counts the call and applies the failure a test has planned
// for it. All of them share one Fake object with the settings, call counts, live object counts and
// event log. The ortfake_* exports write those settings and read the records back, so a test plans
// failures before the calls they should hit.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct OrtStatus {
  int code;
  std::string message;
};
struct OrtEnv {
  int id;
};
// Records what the host asked for. The -1 defaults mean "never set" and stay visible in the create
// event, as in "threads -1".
struct OrtSessionOptions {
  int threads = -1;
  int level = -1;
  int mode = -1;
  bool memPatternOff = false;
  bool dml = false;
  std::map<std::string, int64_t> overrides;
};
struct OrtSession {
  int id = 0;
  bool dml = false;
  // Both stay -1 unless the options pinned the size; Run then accepts no other input size.
  int64_t fixedW = -1, fixedH = -1;
  int threads = -1;
  // Set by ReleaseSession in place of a delete, so that a later Run on this handle gets an error
  // status and not freed memory.
  bool released = false;
};
struct OrtMemoryInfo {
  int type;
};
// An input value only points at the caller's buffer through data and leaves owned empty, so
// releasing it frees no pixels. For an output, data points into owned and is valid until
// ReleaseValue.
struct OrtValue {
  std::vector<int64_t> dims;
  int type = 0;
  std::vector<unsigned char> owned;  // output data
  void* data = nullptr;
};
struct OrtTensorTypeAndShapeInfo {
  std::vector<int64_t> dims;
  int type = 0;
};
struct OrtAllocator {
  uint32_t version;
};

namespace {

// A planned failure: the next skip calls succeed, then count calls fail. With skip 2 and count 1,
// calls one and two pass, the third fails and the fourth passes again.
struct Failure {
  int skip = 0;
  int count = 0;  // < 0: every call
};

struct Fake {
  std::mutex mutex;
  std::map<std::string, int> calls;
  std::map<std::string, Failure> failures;
  // Objects created minus objects released, by kind: "status", "options", "session", "name",
  // "memory", "value" and "info". A kind left above zero shows what the host has not given back.
  std::map<std::string, int> live;
  std::vector<std::string> events;
  std::vector<OrtSession*> sessions;  // every session ever made (never freed: runs may still read them)
  std::vector<void*> unfreed;         // names whose free failed
  long long apiVersion = 24;
  int acceptDml = -1;  // -1: by file name
  long long gpuRunMs = 0, cpuRunMs = 0;
  int outType = ort::kElementFloat;
  // Negative entries are resolved against the input of each run, so the default gives {1, H, W}.
  std::vector<long long> outDims = {1, -1, -2};
  int nextId = 1;
  OrtEnv env{1};
  OrtAllocator allocator{1};
};

// Never destroyed: sessions stay readable (and reachable) until the process ends.
Fake& fake() {
  static Fake* f = new Fake;
  return *f;
}

// Passes its own address to dladdr to learn which shared object holds this code, so one source can
// be built into libraries that behave differently. The search covers the whole path that dladdr
// reports, and a failed lookup counts as not DirectML.
bool libraryIsDml() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&libraryIsDml), &info) || !info.dli_fname) return false;
  return std::strstr(info.dli_fname, "_dml") != nullptr;
}

// Counts a call and tells whether it is to fail.
bool failing(const std::string& call) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Counted before any decision, so calls that are made to fail show up in ortfake_calls too.
  f.calls[call]++;
  auto it = f.failures.find(call);
  if (it == f.failures.end()) return false;
  Failure& fl = it->second;
  // Skips are used up first; count is not touched until skip has reached zero.
  if (fl.skip > 0) {
    fl.skip--;
    return false;
  }
  if (fl.count == 0) return false;
  // A negative count is never decremented, which keeps the failure in force until ortfake_fail
  // replaces it.
  if (fl.count > 0) fl.count--;
  return true;
}

// Takes the mutex, which is not recursive, so neither this nor event(), status() or failing() may
// be called while the lock is held.
void count(const char* kind, int delta) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.live[kind] += delta;
}

void event(const std::string& text) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.events.push_back(text);
}

// Each status is counted as live, error results included, so a host that drops an error without
// ReleaseStatus leaves "status" above zero.
OrtStatus* status(int code, const std::string& message) {
  count("status", 1);
  return new OrtStatus{code, message};
}

OrtStatus* fakeFailure(const std::string& call) { return status(ort::kFail, call + " failed (fake)"); }

// A member that fails on demand and otherwise succeeds.
#define FAIL_POINT(name) \
  if (failing(name)) return fakeFailure(name)

OrtStatus* CreateStatus(int code, const char* message) { return status(code, message ? message : ""); }
// The text belongs to the status, so a caller must copy it before ReleaseStatus.
const char* GetErrorMessage(const OrtStatus* s) { return s ? s->message.c_str() : ""; }
void ReleaseStatus(OrtStatus* s) {
  if (!s) return;
  count("status", -1);
  delete s;
}

// Hands out the address of the one environment inside Fake. Creating it again gives the same
// pointer, ReleaseEnv has nothing to free, and CreateSession can check the handle by comparing
// addresses.
OrtStatus* CreateEnv(int, const char*, OrtEnv** out) {
  FAIL_POINT("CreateEnv");
  *out = &fake().env;
  return nullptr;
}
void ReleaseEnv(OrtEnv*) {}

OrtStatus* CreateSessionOptions(OrtSessionOptions** out) {
  FAIL_POINT("CreateSessionOptions");
  count("options", 1);
  *out = new OrtSessionOptions;
  return nullptr;
}
void ReleaseSessionOptions(OrtSessionOptions* o) {
  if (!o) return;
  count("options", -1);
  delete o;
}
OrtStatus* SetSessionExecutionMode(OrtSessionOptions* o, int mode) {
  FAIL_POINT("SetSessionExecutionMode");
  o->mode = mode;
  return nullptr;
}
OrtStatus* DisableMemPattern(OrtSessionOptions* o) {
  FAIL_POINT("DisableMemPattern");
  o->memPatternOff = true;
  return nullptr;
}
OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions* o, int level) {
  FAIL_POINT("SetSessionGraphOptimizationLevel");
  o->level = level;
  return nullptr;
}
OrtStatus* SetIntraOpNumThreads(OrtSessionOptions* o, int n) {
  FAIL_POINT("SetIntraOpNumThreads");
  o->threads = n;
  return nullptr;
}
OrtStatus* AddFreeDimensionOverrideByName(OrtSessionOptions* o, const char* name, int64_t value) {
  FAIL_POINT("AddFreeDimensionOverrideByName");
  // A second, narrower fail point lets a test fail a single dimension, for example
  // "AddFreeDimensionOverrideByName:height", while the others succeed.
  FAIL_POINT(std::string("AddFreeDimensionOverrideByName:") + name);
  o->overrides[name] = value;
  return nullptr;
}
OrtStatus* SessionOptionsAppendExecutionProvider(OrtSessionOptions* o, const char* provider, const char* const* keys,
                                                 const char* const* values, size_t n) {
  FAIL_POINT("SessionOptionsAppendExecutionProvider");
  const int accept = fake().acceptDml;
  // A negative setting leaves the choice to the library's path; 0 refuses the provider and any
  // positive value accepts it.
  const bool dml = accept < 0 ? libraryIsDml() : accept != 0;
  if (std::strcmp(provider, "DML") != 0 || !dml) return status(ort::kInvalidArgument, "Unknown provider name (fake)");
  std::string opts;
  // Joins the pairs as key=value with commas, in the order given. The comparison below is exact,
  // so another order, a missing pair or an extra one is refused and dml stays unset.
  for (size_t i = 0; i < n; ++i) opts += std::string(i ? "," : "") + keys[i] + "=" + values[i];
  if (opts != "performance_preference=high_performance,device_filter=gpu")
    return status(ort::kInvalidArgument, "unexpected DirectML options " + opts);
  o->dml = true;
  return nullptr;
}

OrtStatus* CreateSession(const OrtEnv* env, const char* path, const OrtSessionOptions* o, OrtSession** out) {
  FAIL_POINT("CreateSession");
  // Separate names for the two kinds of session let a test fail GPU creation and still let a CPU
  // fallback succeed.
  FAIL_POINT(o->dml ? "CreateSession:dml" : "CreateSession:cpu");
  if (env != &fake().env) return status(ort::kInvalidArgument, "CreateSession without the environment");
  // Only checks that the model file can be opened; its contents are never read.
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return status(ort::kNoSuchFile, std::string("Load model from ") + path + " failed (fake)");
  std::fclose(file);
  auto* s = new OrtSession;
  s->dml = o->dml;
  s->threads = o->threads;
  // The size is pinned only when all three overrides are present and the batch is 1. Height 14 and
  // width 28 make a session that is logged as "28x14"; with any of them missing, the session takes
  // all sizes.
  auto h = o->overrides.find("height"), w = o->overrides.find("width"), b = o->overrides.find("batch_size");
  if (h != o->overrides.end() && w != o->overrides.end() && b != o->overrides.end() && b->second == 1) {
    s->fixedH = h->second;
    s->fixedW = w->second;
  }
  Fake& f = fake();
  {
    // The id, the list entry and the live count change under one lock. The live count is raised
    // directly because count() would lock the same mutex again. Failed creations return earlier,
    // so they use up no id.
    std::lock_guard<std::mutex> lock(f.mutex);
    s->id = f.nextId++;
    f.sessions.push_back(s);
    f.live["session"]++;
  }
  char text[160];
  std::snprintf(text, sizeof text, "create %d %s", s->id, s->dml ? "dml" : "cpu");
  std::string line = text;
  if (s->fixedW >= 0) {
    std::snprintf(text, sizeof text, " %lldx%lld", (long long)s->fixedW, (long long)s->fixedH);
    line += text;
  }
  // Marks a DML session whose options did not both disable memory patterns and set execution mode
  // 0. An unset mode is -1 and is marked too. Creation still succeeds; the mark is only for the
  // test to find in the log.
  if (s->dml && (!o->memPatternOff || o->mode != 0)) line += " parallel";
  std::snprintf(text, sizeof text, " threads %d level %d", o->threads, o->level);
  line += text;
  event(line);
  *out = s;
  return nullptr;
}
// Logs and marks the session but keeps the object, which stays in the sessions list.
void ReleaseSession(OrtSession* s) {
  if (!s) return;
  char text[40];
  std::snprintf(text, sizeof text, "release %d", s->id);
  event(text);
  s->released = true;
  count("session", -1);
}

OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) {
  FAIL_POINT("GetAllocatorWithDefaultOptions");
  *out = &fake().allocator;
  return nullptr;
}
// Allocated with malloc because AllocatorFree gives it back with free; the live "name" count
// follows the same pair.
char* copyName(const char* name) {
  count("name", 1);
  char* p = static_cast<char*>(std::malloc(std::strlen(name) + 1));
  std::strcpy(p, name);
  return p;
}
OrtStatus* SessionGetInputName(const OrtSession*, size_t index, OrtAllocator* a, char** out) {
  FAIL_POINT("SessionGetInputName");
  if (index != 0 || a != &fake().allocator) return status(ort::kInvalidArgument, "bad input name request");
  *out = copyName("pixel_values");
  return nullptr;
}
OrtStatus* SessionGetOutputName(const OrtSession*, size_t index, OrtAllocator* a, char** out) {
  FAIL_POINT("SessionGetOutputName");
  if (index != 0 || a != &fake().allocator) return status(ort::kInvalidArgument, "bad output name request");
  *out = copyName("predicted_depth");
  return nullptr;
}
OrtStatus* AllocatorFree(OrtAllocator* a, void* p) {
  // Calls failing() directly because a planned failure here must also keep the pointer. The "name"
  // count is not lowered, so the name still reads as live.
  if (failing("AllocatorFree")) {  // the name stays allocated (and held here), as after a failed free
    {
      // The inner scope ends the lock before fakeFailure(), whose status() call takes the same
      // mutex.
      std::lock_guard<std::mutex> lock(fake().mutex);
      fake().unfreed.push_back(p);
    }
    return fakeFailure("AllocatorFree");
  }
  if (a != &fake().allocator) return status(ort::kInvalidArgument, "freed with another allocator");
  count("name", -1);
  std::free(p);
  return nullptr;
}

OrtStatus* CreateCpuMemoryInfo(int type, int memType, OrtMemoryInfo** out) {
  FAIL_POINT("CreateCpuMemoryInfo");
  if (type != ort::kArenaAllocator || memType != ort::kMemTypeDefault)
    return status(ort::kInvalidArgument, "unexpected memory info");
  count("memory", 1);
  *out = new OrtMemoryInfo{type};
  return nullptr;
}
void ReleaseMemoryInfo(OrtMemoryInfo* m) {
  if (!m) return;
  count("memory", -1);
  delete m;
}

// Wraps the caller's buffer without copying it, so the buffer must outlive every run that uses the
// value.
OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t bytes, const int64_t* shape,
                                          size_t rank, int type, OrtValue** out) {
  FAIL_POINT("CreateTensorWithDataAsOrtValue");
  if (!info) return status(ort::kInvalidArgument, "no memory info");
  size_t elements = 1;
  // The byte count must match the shape exactly: {1, 3, 14, 28} has 1176 elements and needs 4704
  // bytes. Rank 0 counts as one element.
  for (size_t i = 0; i < rank; ++i) elements *= (size_t)shape[i];
  if (type != ort::kElementFloat || elements * sizeof(float) != bytes)
    return status(ort::kInvalidArgument, "tensor bytes do not match its shape");
  count("value", 1);
  auto* v = new OrtValue;
  v->dims.assign(shape, shape + rank);
  v->type = type;
  v->data = data;
  *out = v;
  return nullptr;
}
void ReleaseValue(OrtValue* v) {
  if (!v) return;
  count("value", -1);
  delete v;
}

// Validates the call, reads the input, logs the run, waits if told to, then builds an output that
// the caller must release. Error returns come before the output is allocated, so they leave out
// untouched and no value live.
OrtStatus* Run(OrtSession* s, const OrtRunOptions*, const char* const* inNames, const OrtValue* const* in,
               size_t inCount, const char* const* outNames, size_t outCount, OrtValue** out) {
  FAIL_POINT("Run");
  FAIL_POINT(s->dml ? "Run:dml" : "Run:cpu");
  if (s->released) return status(ort::kInvalidArgument, "Run on a released session");
  if (inCount != 1 || outCount != 1 || std::strcmp(inNames[0], "pixel_values") != 0 ||
      std::strcmp(outNames[0], "predicted_depth") != 0)
    return status(ort::kInvalidArgument, "unexpected input or output names");
  const OrtValue* input = in[0];
  if (input->dims.size() != 4 || input->dims[0] != 1 || input->dims[1] != 3)
    return status(ort::kInvalidArgument, "input is not {1, 3, H, W}");
  const int64_t H = input->dims[2], W = input->dims[3];
  if (s->fixedW >= 0 && (s->fixedW != W || s->fixedH != H))
    return status(ort::kInvalidArgument, "fixed-size session run at another size");
  // Read the whole input: a tensor that does not hold its bytes shows up here.
  volatile float sum = 0;
  const float* px = static_cast<const float*>(input->data);
  for (int64_t i = 0; i < 3 * H * W; ++i) sum = sum + px[i];
  char text[80];
  std::snprintf(text, sizeof text, "run %d %lldx%lld", s->id, (long long)W, (long long)H);
  // Logged before the wait, so another thread can see that a slow run has begun. The mutex is not
  // held during the sleep, and other calls go on meanwhile.
  event(text);
  const long long ms = s->dml ? fake().gpuRunMs : fake().cpuRunMs;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));

  auto* v = new OrtValue;
  count("value", 1);
  v->type = fake().outType;
  size_t elements = 1;
  for (long long d : fake().outDims) {
    // For a 28x14 input, H is 14 and W is 28, so {1, -1, -2} becomes {1, 14, 28} and -3 and -4
    // give 7 and 14. Halves round down for odd sizes.
    const int64_t dim = d == -1 ? H : d == -2 ? W : d == -3 ? H / 2 : d == -4 ? W / 2 : d;
    v->dims.push_back(dim);
    // A dimension of zero or less is still reported in the shape but makes the data empty.
    elements *= dim > 0 ? (size_t)dim : 0;
  }
  const size_t bytes = v->type == ort::kElementFloat16 ? 2 : v->type == ort::kElementDouble ? 8 : 4;
  // New bytes are zero, so an output of another element type, or with fewer than two dimensions,
  // holds zeros.
  v->owned.resize(elements * bytes);
  v->data = v->owned.data();
  if (v->type == ort::kElementFloat && v->dims.size() >= 2) {
    const int64_t rows = v->dims[v->dims.size() - 2], cols = v->dims.back();
    float* d = static_cast<float*>(v->data);
    // With 28 columns, element 57 is row 2, column 1 and holds 2001. The modulo by rows starts the
    // pattern again for each leading index. With no elements the loop does not run, so a zero cols
    // is never a divisor.
    for (size_t i = 0; i < elements; ++i) d[i] = (float)((int64_t)(i / cols) % rows * 1000 + (int64_t)(i % cols));
  }
  *out = v;
  return nullptr;
}

// Copies the shape and type, so the info stays valid after the value is released and needs a
// release of its own.
OrtStatus* GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) {
  FAIL_POINT("GetTensorTypeAndShape");
  count("info", 1);
  *out = new OrtTensorTypeAndShapeInfo{v->dims, v->type};
  return nullptr;
}
void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* i) {
  if (!i) return;
  count("info", -1);
  delete i;
}
OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* i, int* out) {
  FAIL_POINT("GetTensorElementType");
  *out = i->type;
  return nullptr;
}
OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo* i, size_t* out) {
  FAIL_POINT("GetDimensionsCount");
  *out = i->dims.size();
  return nullptr;
}
OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo* i, int64_t* dims, size_t n) {
  FAIL_POINT("GetDimensions");
  // Asking for fewer dimensions than held is allowed and copies the leading ones.
  if (n > i->dims.size()) return status(ort::kInvalidArgument, "more dimensions asked than held");
  if (n) std::memcpy(dims, i->dims.data(), n * sizeof(int64_t));
  return nullptr;
}
OrtStatus* GetTensorMutableData(OrtValue* v, void** out) {
  FAIL_POINT("GetTensorMutableData");
  *out = v->data;
  return nullptr;
}

// Lays the functions out as an array of pointers indexed by ort::Slot, which GetApi hands out as
// the API struct. Slots not filled here stay null.
struct Table {
  void* slots[ort::kSlotCount] = {};
  Table() {
    // The cast drops the function's type, so the compiler cannot notice a signature that differs
    // from the one the caller uses for that slot. Check both sides when changing either.
    auto put = [&](ort::Slot i, auto fn) { slots[i] = reinterpret_cast<void*>(fn); };
    put(ort::kCreateStatus, &CreateStatus);
    put(ort::kGetErrorMessage, &GetErrorMessage);
    put(ort::kCreateEnv, &CreateEnv);
    put(ort::kCreateSession, &CreateSession);
    put(ort::kRun, &Run);
    put(ort::kCreateSessionOptions, &CreateSessionOptions);
    put(ort::kSetSessionExecutionMode, &SetSessionExecutionMode);
    put(ort::kDisableMemPattern, &DisableMemPattern);
    put(ort::kSetSessionGraphOptimizationLevel, &SetSessionGraphOptimizationLevel);
    put(ort::kSetIntraOpNumThreads, &SetIntraOpNumThreads);
    put(ort::kSessionGetInputName, &SessionGetInputName);
    put(ort::kSessionGetOutputName, &SessionGetOutputName);
    put(ort::kCreateTensorWithDataAsOrtValue, &CreateTensorWithDataAsOrtValue);
    put(ort::kGetTensorMutableData, &GetTensorMutableData);
    put(ort::kGetTensorElementType, &GetTensorElementType);
    put(ort::kGetDimensionsCount, &GetDimensionsCount);
    put(ort::kGetDimensions, &GetDimensions);
    put(ort::kGetTensorTypeAndShape, &GetTensorTypeAndShape);
    put(ort::kCreateCpuMemoryInfo, &CreateCpuMemoryInfo);
    put(ort::kAllocatorFree, &AllocatorFree);
    put(ort::kGetAllocatorWithDefaultOptions, &GetAllocatorWithDefaultOptions);
    put(ort::kReleaseEnv, &ReleaseEnv);
    put(ort::kReleaseStatus, &ReleaseStatus);
    put(ort::kReleaseMemoryInfo, &ReleaseMemoryInfo);
    put(ort::kReleaseSession, &ReleaseSession);
    put(ort::kReleaseValue, &ReleaseValue);
    put(ort::kReleaseTensorTypeAndShapeInfo, &ReleaseTensorTypeAndShapeInfo);
    put(ort::kReleaseSessionOptions, &ReleaseSessionOptions);
    put(ort::kAddFreeDimensionOverrideByName, &AddFreeDimensionOverrideByName);
    put(ort::kSessionOptionsAppendExecutionProvider, &SessionOptionsAppendExecutionProvider);
  }
};

// Returns null for version 0 and for versions above the api_version setting. With the default 24,
// a request for 24 gets the table and 25 gets null, so a test can play an older library by
// lowering the setting. The attribute is needed because builds with ORTFAKE_NO_ENTRY do not use
// this function.
[[maybe_unused]] const OrtApi* GetApi(uint32_t version) {
  static Table table;
  if (version == 0 || version > fake().apiVersion) return nullptr;
  return reinterpret_cast<const OrtApi*>(table.slots);
}
[[maybe_unused]] const char* GetVersionString() { return "1.30.0-fake"; }

}  // namespace

#ifndef ORTFAKE_NO_ENTRY
FAKE_EXPORT const ort::ApiBase* OrtGetApiBase() {
  static const ort::ApiBase base{&GetApi, &GetVersionString};
  return &base;
}
#endif

#ifndef ORTFAKE_NO_DML_EXPORT
// The exported route to DirectML takes an adapter number and accepts only 0. Unlike the route by
// provider name, it does not look at the "dml" setting or the library's path.
FAKE_EXPORT OrtStatus* OrtSessionOptionsAppendExecutionProvider_DML(OrtSessionOptions* o, int device) {
  FAIL_POINT("OrtSessionOptionsAppendExecutionProvider_DML");
  if (device != 0) return status(ort::kInvalidArgument, "no such adapter (fake)");
  o->dml = true;
  return nullptr;
}
#endif

// The control API.
FAKE_EXPORT void ortfake_fail(const char* call, int skip, int count) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.failures[call] = Failure{skip, count};
}
// Keys that match none of these names are ignored without an error, so a misspelt key changes
// nothing.
FAKE_EXPORT void ortfake_set(const char* key, long long value) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  const std::string k = key;
  if (k == "api_version") f.apiVersion = value;
  if (k == "dml") f.acceptDml = (int)value;
  if (k == "gpu_run_ms") f.gpuRunMs = value;
  if (k == "cpu_run_ms") f.cpuRunMs = value;
  if (k == "out_type") f.outType = (int)value;
}
// Output dimensions: -1 the input height, -2 its width, -3 and -4 their halves.
FAKE_EXPORT void ortfake_output(int rank, const long long* dims) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.outDims.assign(dims, dims + rank);
}
// Counts calls that passed a fail point under that exact name, so "Run" covers all runs and
// "Run:dml" the GPU ones. Release functions have no fail point and read 0 here.
FAKE_EXPORT int ortfake_calls(const char* call) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  auto it = f.calls.find(call);
  return it == f.calls.end() ? 0 : it->second;
}
FAKE_EXPORT int ortfake_live(const char* kind) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  auto it = f.live.find(kind);
  return it == f.live.end() ? 0 : it->second;
}
// The events so far, one per line ("create 3 dml 28x14 threads -1 level 99", "release 3", "run 3 28x14").
FAKE_EXPORT int ortfake_events(char* buf, int size) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  std::string all;
  for (const auto& e : f.events) all += e + "\n";
  if (size > 0) {
    std::snprintf(buf, (size_t)size, "%s", all.c_str());
  }
  return (int)all.size();
}
