// Our own declarations of the parts of the ONNX Runtime C API that the depth
// estimator calls. Nothing links the runtime: its library is loaded at run time,
// `OrtGetApiBase` is the one entry point resolved by name, and every other call
// goes through the function table it hands out. The table is a plain array of
// pointer-sized function pointers whose indices never move (new members are
// only appended), so each call below is named by its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The runtime's objects; we only ever hold pointers to them.
struct OrtApi;
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtRunOptions;

namespace ort {

// Paths given to the runtime: UTF-16 on Windows, UTF-8 elsewhere.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using PathString = std::basic_string<PathChar>;
// A UTF-8 path in the runtime's form (no change outside Windows).
PathString toPath(const std::string& utf8);
std::string fromPath(const PathString& path);

// File names of the two runtime builds the plug-in loads from its own folder.
extern const char* const kDirectMLRuntimeName;  // "TandrellFX_onnxruntime_dml" + library suffix
extern const char* const kCpuRuntimeName;       // "TandrellFX_onnxruntime" + library suffix
// The DirectML library that the DirectML runtime loads, placed beside it
// ("DirectML.dll"); null where there is none.
extern const char* const kDirectMLLibraryName;

// The separator the plug-in writes into the paths it builds ('\\' on Windows),
// and the folder taken when "ProgramData" is not set ("C:\\ProgramData" on
// Windows, "/usr/local/share" elsewhere).
extern const char kPathSeparator;
extern const char* const kProgramDataFallback;

// The table version the estimator asks for (GetApi returns null when the
// runtime is older).
constexpr uint32_t kApiVersion = 20;

// Enumerations, with the runtime's values.
enum LoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
enum GraphOptimizationLevel : int { kOptDisableAll = 0, kOptBasic = 1, kOptExtended = 2, kOptAll = 99 };
enum ExecutionMode : int { kSequential = 0, kParallel = 1 };
enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };
enum ElementType : int { kElementUndefined = 0, kElementFloat = 1, kElementFloat16 = 10, kElementDouble = 11 };
enum ErrorCode : int { kOk = 0, kFail = 1, kInvalidArgument = 2, kNoSuchFile = 3, kEngineError = 5 };

// The entry point and the two members of the base table it returns.
struct ApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();
constexpr const char* kGetApiBaseName = "OrtGetApiBase";

// The DirectML provider's own export (older form of the provider-by-name call).
using AppendDirectMLFn = OrtStatus* (*)(OrtSessionOptions* options, int deviceId);
constexpr const char* kAppendDirectMLName = "OrtSessionOptionsAppendExecutionProvider_DML";

// Table indices of the members called.
enum Slot : size_t {
  kCreateStatus = 0,
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetSessionExecutionMode = 13,
  kDisableMemPattern = 17,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
  kAddFreeDimensionOverrideByName = 124,
  kSessionOptionsAppendExecutionProvider = 216,
  kSlotCount = 217,  // members up to the highest index called
};

// Member signatures. A returned status is null on success and must be released.
using CreateStatusFn = OrtStatus* (*)(int code, const char* message);
using GetErrorMessageFn = const char* (*)(const OrtStatus* status);
using CreateEnvFn = OrtStatus* (*)(int level, const char* logId, OrtEnv** out);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv* env, const PathChar* modelPath, const OrtSessionOptions* options,
                                       OrtSession** out);
using RunFn = OrtStatus* (*)(OrtSession* session, const OrtRunOptions* runOptions, const char* const* inputNames,
                             const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                             size_t outputCount, OrtValue** outputs);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions** out);
using SetSessionExecutionModeFn = OrtStatus* (*)(OrtSessionOptions* options, int mode);
using DisableMemPatternFn = OrtStatus* (*)(OrtSessionOptions* options);
using SetSessionGraphOptimizationLevelFn = OrtStatus* (*)(OrtSessionOptions* options, int level);
using SetIntraOpNumThreadsFn = OrtStatus* (*)(OrtSessionOptions* options, int threads);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession* session, size_t index, OrtAllocator* allocator, char** out);
using CreateTensorWithDataAsOrtValueFn = OrtStatus* (*)(const OrtMemoryInfo* info, void* data, size_t bytes,
                                                        const int64_t* shape, size_t shapeLength, int elementType,
                                                        OrtValue** out);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue* value, void** out);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo* info, int* out);
using GetDimensionsCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
using GetDimensionsFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims, size_t dimsLength);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(int allocatorType, int memType, OrtMemoryInfo** out);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator* allocator, void* p);
using GetAllocatorWithDefaultOptionsFn = OrtStatus* (*)(OrtAllocator** out);
using ReleaseEnvFn = void (*)(OrtEnv*);
using ReleaseStatusFn = void (*)(OrtStatus*);
using ReleaseMemoryInfoFn = void (*)(OrtMemoryInfo*);
using ReleaseSessionFn = void (*)(OrtSession*);
using ReleaseValueFn = void (*)(OrtValue*);
using ReleaseTensorTypeAndShapeInfoFn = void (*)(OrtTensorTypeAndShapeInfo*);
using ReleaseSessionOptionsFn = void (*)(OrtSessionOptions*);
using AddFreeDimensionOverrideByNameFn = OrtStatus* (*)(OrtSessionOptions* options, const char* name, int64_t value);
using SessionOptionsAppendExecutionProviderFn = OrtStatus* (*)(OrtSessionOptions* options, const char* provider,
                                                               const char* const* keys, const char* const* values,
                                                               size_t count);

// The member at a table index, as its signature.
template <class Fn>
inline Fn member(const OrtApi* api, Slot slot) {
  void* p = nullptr;
  std::memcpy(&p, reinterpret_cast<const unsigned char*>(api) + slot * sizeof(void*), sizeof p);
  return reinterpret_cast<Fn>(p);
}

// A typed view of a runtime's table, one method per member called.
struct Api {
  const OrtApi* table = nullptr;

  const char* GetErrorMessage(const OrtStatus* s) const { return member<GetErrorMessageFn>(table, kGetErrorMessage)(s); }
  OrtStatus* CreateEnv(int level, const char* id, OrtEnv** out) const {
    return member<CreateEnvFn>(table, kCreateEnv)(level, id, out);
  }
  OrtStatus* CreateSession(const OrtEnv* env, const PathChar* path, const OrtSessionOptions* o, OrtSession** out) const {
    return member<CreateSessionFn>(table, kCreateSession)(env, path, o, out);
  }
  OrtStatus* Run(OrtSession* s, const OrtRunOptions* ro, const char* const* inNames, const OrtValue* const* in,
                 size_t inCount, const char* const* outNames, size_t outCount, OrtValue** out) const {
    return member<RunFn>(table, kRun)(s, ro, inNames, in, inCount, outNames, outCount, out);
  }
  OrtStatus* CreateSessionOptions(OrtSessionOptions** out) const {
    return member<CreateSessionOptionsFn>(table, kCreateSessionOptions)(out);
  }
  OrtStatus* SetSessionExecutionMode(OrtSessionOptions* o, int mode) const {
    return member<SetSessionExecutionModeFn>(table, kSetSessionExecutionMode)(o, mode);
  }
  OrtStatus* DisableMemPattern(OrtSessionOptions* o) const {
    return member<DisableMemPatternFn>(table, kDisableMemPattern)(o);
  }
  OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions* o, int level) const {
    return member<SetSessionGraphOptimizationLevelFn>(table, kSetSessionGraphOptimizationLevel)(o, level);
  }
  OrtStatus* SetIntraOpNumThreads(OrtSessionOptions* o, int n) const {
    return member<SetIntraOpNumThreadsFn>(table, kSetIntraOpNumThreads)(o, n);
  }
  OrtStatus* SessionGetInputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) const {
    return member<SessionGetNameFn>(table, kSessionGetInputName)(s, i, a, out);
  }
  OrtStatus* SessionGetOutputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) const {
    return member<SessionGetNameFn>(table, kSessionGetOutputName)(s, i, a, out);
  }
  OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t bytes, const int64_t* shape,
                                            size_t shapeLength, int type, OrtValue** out) const {
    return member<CreateTensorWithDataAsOrtValueFn>(table, kCreateTensorWithDataAsOrtValue)(info, data, bytes, shape,
                                                                                           shapeLength, type, out);
  }
  OrtStatus* GetTensorMutableData(OrtValue* v, void** out) const {
    return member<GetTensorMutableDataFn>(table, kGetTensorMutableData)(v, out);
  }
  OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* info, int* out) const {
    return member<GetTensorElementTypeFn>(table, kGetTensorElementType)(info, out);
  }
  OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo* info, size_t* out) const {
    return member<GetDimensionsCountFn>(table, kGetDimensionsCount)(info, out);
  }
  OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo* info, int64_t* dims, size_t n) const {
    return member<GetDimensionsFn>(table, kGetDimensions)(info, dims, n);
  }
  OrtStatus* GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) const {
    return member<GetTensorTypeAndShapeFn>(table, kGetTensorTypeAndShape)(v, out);
  }
  OrtStatus* CreateCpuMemoryInfo(int type, int memType, OrtMemoryInfo** out) const {
    return member<CreateCpuMemoryInfoFn>(table, kCreateCpuMemoryInfo)(type, memType, out);
  }
  OrtStatus* AllocatorFree(OrtAllocator* a, void* p) const {
    return member<AllocatorFreeFn>(table, kAllocatorFree)(a, p);
  }
  OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) const {
    return member<GetAllocatorWithDefaultOptionsFn>(table, kGetAllocatorWithDefaultOptions)(out);
  }
  void ReleaseStatus(OrtStatus* s) const { member<ReleaseStatusFn>(table, kReleaseStatus)(s); }
  void ReleaseMemoryInfo(OrtMemoryInfo* m) const { member<ReleaseMemoryInfoFn>(table, kReleaseMemoryInfo)(m); }
  void ReleaseSession(OrtSession* s) const { member<ReleaseSessionFn>(table, kReleaseSession)(s); }
  void ReleaseValue(OrtValue* v) const { member<ReleaseValueFn>(table, kReleaseValue)(v); }
  void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* i) const {
    member<ReleaseTensorTypeAndShapeInfoFn>(table, kReleaseTensorTypeAndShapeInfo)(i);
  }
  void ReleaseSessionOptions(OrtSessionOptions* o) const {
    member<ReleaseSessionOptionsFn>(table, kReleaseSessionOptions)(o);
  }
  OrtStatus* AddFreeDimensionOverrideByName(OrtSessionOptions* o, const char* name, int64_t value) const {
    return member<AddFreeDimensionOverrideByNameFn>(table, kAddFreeDimensionOverrideByName)(o, name, value);
  }
  OrtStatus* SessionOptionsAppendExecutionProvider(OrtSessionOptions* o, const char* provider, const char* const* keys,
                                                   const char* const* values, size_t count) const {
    return member<SessionOptionsAppendExecutionProviderFn>(table, kSessionOptionsAppendExecutionProvider)(
        o, provider, keys, values, count);
  }
};

}  // namespace ort
