// Premiere Pro's GPU filter: the pieces both build kinds share (the filter
// entry, suites, render-parameter times, GPU frame description, CPU write-back)
// and the effect builds' instance record, parameter values and bridge road.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/ae/gpu_road.h"
#include "platform/ae/premiere_gpu.h"

namespace tandrell {

// The dependency lists an instance keeps, one per sequence time.
constexpr size_t kDependencyCacheEntries = 64;
// Failed GPU frames in a row after which an instance renders on the CPU only.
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
// The value of one parameter record; false for a tag that is not read.
bool paramValue(const PrParam& p, double& x);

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

}  // namespace pr

// ---- effect builds ----

struct PremiereInstance {
  SPBasicSuite* basic = nullptr;
  uint32_t deviceIndex = 0;
  int32_t nodeId = 0;
  const PrSDKGPUDeviceSuite* gpu = nullptr;
  const PrSDKPPixSuite* ppix = nullptr;
  const PrSDKPPix2Suite* ppix2 = nullptr;
  const PrSDKVideoSegmentSuite* segment = nullptr;
  PrGPUDeviceInfo device{};
  int32_t indexOffset = 1;  // host index - Premiere index when the list is not compact
  bool compact = false;     // Premiere Pro's list leaves out the group start and end parameters
  std::mutex depLock;       // taken before the render mutex, never after it
  std::atomic<int32_t> renderCount{0};
  std::map<int64_t, std::vector<double>> depCache;  // sequence time -> frame times
  std::atomic<int32_t> gpuStrikes{0};               // failed GPU frames in a row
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
// Renders one frame on the instance's device; after a GPU failure (or with
// tryGpu false) renders it on the CPU from downloaded copies and uploads it.
// gpuFailed says whether a GPU attempt failed. False: no frame was made.
bool render(CUcontext context, CUstream stream, const std::vector<double>& values, double t, double fps, int32_t w,
            int32_t h, const Img& src, const ExtraFrames& extra, const Img& out, std::string* error, int64_t node,
            bool tryGpu = true, bool* gpuFailed = nullptr);
}  // namespace prb

}  // namespace tandrell
