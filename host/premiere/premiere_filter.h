// Premiere Pro's GPU filter: the pieces both build kinds share (the filter
// entry, the instance's suites and device, its declines, render-parameter
// times, GPU frame description, the GPU strikes, the steps of the bridge
// roads, CPU write-back) and the effect builds' instance record, parameter
// values and bridge road.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ae/gpu_road.h"
#include "platform/ae/premiere_gpu.h"

namespace tandrell {

// The dependency lists an instance keeps, one per sequence time.
constexpr size_t kDependencyCacheEntries = 64;
// Failed GPU frames in a row after which a failure no longer empties the caches.
constexpr int32_t kGpuStrikes = 3;

// ---- shared by both build kinds ----
namespace pr {

constexpr prSuiteError kOk = 0;
constexpr prSuiteError kFail = (prSuiteError)0x80000000u;
constexpr prSuiteError kInvalid = (prSuiteError)0x80000001u;
constexpr prSuiteError kNotImplemented = (prSuiteError)0x80000004u;
constexpr int64_t kTicksPerFrame24 = 10584000000LL;

// The filter entry: fills `callbacks` into the host's record at start-up.
prSuiteError filterEntry(csSDK_int32* ioIndex, prBool startup, PrGPUFilter* outFilter, PrGPUFilterInfo* outInfo,
                         const PrGPUFilter& callbacks);
// The callbacks of each build kind.
const PrGPUFilter& effectFilter();
const PrGPUFilter& transitionFilter();

// SPBasic through the host suites record; null when any link is missing.
SPBasicSuite* basicOf(const PrGPUFilterInstance* in);
const void* acquireSuite(SPBasicSuite* basic, const char* name, int32_t version);
template <class T>
const T* acquire(SPBasicSuite* basic, const char* name, int32_t version) {
  return static_cast<const T*>(acquireSuite(basic, name, version));
}

// What an instance of either build kind holds of the host: its node, its
// device and the suites it acquired.
struct Instance {
  SPBasicSuite* basic = nullptr;
  uint32_t deviceIndex = 0;
  int32_t nodeId = 0;
  const PrSDKGPUDeviceSuite* gpu = nullptr;
  const PrSDKPPixSuite* ppix = nullptr;
  const PrSDKPPix2Suite* ppix2 = nullptr;
  const PrSDKVideoSegmentSuite* segment = nullptr;
  const PrSDKMemoryManagerSuite* memory = nullptr;  // acquired only when asked for
  PrGPUDeviceInfo device{};
  std::atomic<int32_t> renderCount{0};  // renders logged so far, up to 3
  std::atomic<int32_t> gpuStrikes{0};   // failed GPU frames in a row, up to kGpuStrikes
};

// The node, the device index and the SPBasic suite of the host's instance.
void adopt(Instance& inst, const PrGPUFilterInstance* host);
// Acquires the suites (the memory manager too when `memory`) and reads the
// device. The reason to decline the instance, in the order the checks run;
// empty when the instance can render on its device.
std::string openDevice(Instance& inst, bool memory);
// Releases every suite the instance acquired.
void releaseSuites(const Instance& inst);

// Owns an instance that is not (or no longer) the host's: frees it with its suites.
template <class T>
struct InstanceFree {
  void operator()(T* p) const {
    if (!p) return;
    releaseSuites(*p);
    delete p;
  }
};
template <class T>
using InstanceOwner = std::unique_ptr<T, InstanceFree<T>>;

template <class T>
T* instanceOf(const PrGPUFilterInstance* in) {
  return in ? static_cast<T*>(in->ioPrivatePluginData) : nullptr;
}
// Hands an accepted instance to the host.
template <class T>
prSuiteError accept(InstanceOwner<T>& inst, PrGPUFilterInstance* host) {
  host->outIsRealtime = 0;
  host->ioPrivatePluginData = inst.release();
  return kOk;
}
// "<name>: Premiere GPU not used (<reason>), software render", for the first
// `limit` declines counted in `lines`.
void logDecline(std::atomic<int32_t>& lines, int32_t limit, const std::string& name, const std::string& reason);

// Neither build kind precomputes: always kNotImplemented.
prSuiteError precompute(PrGPUFilterInstance*, const PrGPUFilterRenderParams*, csSDK_int32, PPixHand);

// The value of one parameter record; false for a tag that is not read.
bool paramValue(const PrParam& p, double& x);
// Reads parameter `index` of the node at `time` into `p` and its value into
// `x`; false when the host gives none or a tag that is not read.
bool readParam(const PrSDKVideoSegmentSuite* segment, int32_t node, int32_t index, int64_t time, PrParam& p,
               double& x);

// Ticks per frame of a render (24 fps when the host gives none), its frame
// index and its frame rate.
int64_t ticksPerFrame(const PrGPUFilterRenderParams* rp);
double frameIndex(const PrGPUFilterRenderParams* rp);
double frameRate(const PrGPUFilterRenderParams* rp);

// Describes a GPU frame: fields are filled as they are learnt, `data` only
// when the frame is usable (32f or 16f BGRA, a positive size, rows long enough).
bool readFrame(const PrSDKGPUDeviceSuite* gpu, const PrSDKPPixSuite* ppix, PPixHand frame, SizedImg& out,
               PrPixelFormat& tag);

// A CPU result (rows bottom-up, RGBA) as the host's GPU frame bytes: rows
// flipped, BGRA, alpha from `alpha`, 16f through floatToHalf, padding zero.
void writeBack(const std::vector<float>& colour, const std::vector<float>& alpha, int w, int h, const Img& out,
               std::vector<uint8_t>& bytes);

// Each video node keeps its own cached frames and look state: the token the
// render core selects for it (caller holds renderMutex()).
PF_ProgPtr nodeToken(int64_t node);

// The contexts a render pushed, popped when it leaves: the runtime's first, then ours.
struct ContextPops {
  bool pushed;
  ~ContextPops();
};

// The output frame of one render, disposed of unless it is handed to the host.
struct OutputFrame {
  const PrSDKPPixSuite* ppix;
  PPixHand frame = nullptr;
  ~OutputFrame() {
    if (frame && ppix && ppix->Dispose) ppix->Dispose(frame);
  }
  PPixHand release() {
    PPixHand f = frame;
    frame = nullptr;
    return f;
  }
};
// Makes `out` as a w x h frame of `tag` with the aspect ratio and field order
// of `like`; false (and no frame) when the host makes none.
bool newOutputFrame(const Instance& inst, PPixHand like, PrPixelFormat tag, int32_t w, int32_t h, OutputFrame& out);

// Every frame is tried on the GPU first. While its GPU fails frame after
// frame, an instance keeps what its CPU renders learn: from the strikes on, a
// failed attempt no longer empties the caches.
inline bool forgetsGpuFailure(const Instance& inst) { return inst.gpuStrikes.load() < kGpuStrikes; }
// Counts a frame tried on the GPU: a frame made there clears the strikes, a
// failed GPU attempt adds one.
void countGpuFrame(Instance& inst, bool ok, bool gpuFailed);

// ---- the bridge roads' GPU steps ----

// A float RGBA working buffer of w x h on the device as the render core's image.
HostImg workingImg(void* data, int32_t w, int32_t h);

// A host frame into a float RGBA working buffer of w x h on the device;
// false with `error` set when the conversion fails.
bool importFrame(CUstream stream, const Img& frame, void* working, int32_t w, int32_t h, std::string& error);
// A result on the device (alpha from `alpha`) converted into the host's frame
// and the stream waited for; false with `error` set when either fails.
bool exportFrame(CUstream stream, const void* result, const void* alpha, const Img& out, int32_t w, int32_t h,
                 std::string& error);
// The reason of a GPU frame that ran out of device memory; empties the
// caches and trims `pool` (when there is one) for the frames that follow.
std::string outOfGpuMemory(lume::BufferPool* pool);
// The first CUDA frame of a process: "<name>: Premiere CUDA render ok WxH ...".
void logCudaOk(bool& logged, const std::string& name, int32_t w, int32_t h, bool half);
// After a failed GPU attempt, before the CPU render: the node's look state is
// selected and, when `emptyCaches`, its caches dropped; the stream is waited for.
void settleGpuFailure(PF_ProgPtr token, CUstream stream, bool emptyCaches);
// A CPU result as the host's frame bytes (writeBack) uploaded into `out`.
bool uploadResult(CUstream stream, const std::vector<float>& colour, const std::vector<float>& alpha, int w, int h,
                  const Img& out);

}  // namespace pr

// ---- effect builds ----

struct PremiereInstance : pr::Instance {
  int32_t indexOffset = 1;  // host index - Premiere index when the list is not compact
  bool compact = false;     // Premiere Pro's list leaves out the group start and end parameters
  std::mutex depLock;       // taken before the render mutex, never after it
  std::map<int64_t, std::vector<double>> depCache;  // sequence time -> frame times
};

struct CompactTest {
  bool compact = false;
  int32_t ours = 0, withoutTopics = 0;
};
CompactTest compactTest(int32_t hostCount);

// Host parameter values (effect numbering) read at a clip time: sliders and
// checkboxes clamped to their controls, popups to their choices, and a value
// that cannot be read or is NaN keeps its default.
std::vector<double> readPremiereParams(const PremiereInstance& inst, int64_t clipTime);
int32_t premierePopupBase();

bool readGpuFrame(const PremiereInstance& inst, PPixHand frame, Img& out, int32_t& width, int32_t& height,
                  PrPixelFormat& tag);

namespace prb {
// The node of the previous effect render (-1: none).
int64_t& lastEffectNode();
// Renders one frame on the instance's device; after a GPU failure renders it
// on the CPU from downloaded copies and uploads it. The failure empties the
// caches first when `forgetFailure`; gpuFailed says whether the GPU attempt
// failed. False: no frame was made.
bool render(CUcontext context, CUstream stream, const std::vector<double>& values, double t, double fps, int32_t w,
            int32_t h, const Img& src, const ExtraFrames& extra, const Img& out, std::string* error, int64_t node,
            bool forgetFailure = true, bool* gpuFailed = nullptr);
}  // namespace prb

}  // namespace tandrell
