// The After Effects host glue: everything between the host's commands and a
// look's render. One look is wired into each module (wiring.h); the rest of
// the glue is the same in every module.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ae/ae_gpu.h"
#include "host/ae/identity.h"
#include "kernels/shared_kernels.h"
#include "platform/ae/ae.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace tandrell {

using lume::HostImg;

// ---------------------------------------------------------------- wiring

// Compile-time settings of one module, defined by its generated wiring unit.
struct BuildInfo {
  const char* lookWord;   // "KAIROS"
  int32_t lookIndex;      // names a transition build's extra export
  A_long globalOutFlags;  // wide time input, non-parameter vary, deep colour aware
  bool transition = false;  // a transition build
};
// The wired look's descriptor: the one descriptor getter this module calls.
const lume::LookDescriptor& wiredLook();
const BuildInfo& buildInfo();

std::string effectName();  // "TANDRELL " followed by the look word (and " Transition")

// ---------------------------------------------------------------- process-wide state

// Guards every render road, the pre-render planning and the caches below.
std::mutex& renderMutex();

struct CachedFrame {
  lume::DBufPtr frame;  // packed source frame at the working size
  uint64_t signature = 0;
  // Signature of the host pixels the frame was imported from (hostSigned: known).
  uint64_t hostSignature = 0;
  bool hostSigned = false;
};
using FrameCache = std::map<int64_t, CachedFrame>;

// Every effect instance keeps its own cached frames and look state; the caches
// of all instances together are bounded by memory (boundCaches).
// frameCache() and stateStore() are those of the current instance (lastInstance()).
FrameCache& frameCache();
lume::StateStore& stateStore();

// Emptying (callers hold renderMutex()).
void clearFrameCache();       // the current instance's frames
void clearStateStore();       // the current instance's state
void clearInstanceCaches();   // both of the current instance, frames first
void clearCaches();           // every instance's frames, then every instance's state
// After a render at ctx.time of a look that reads other frames: drops the
// cached frames outside [t - H - 4, t + 2] (H the look's frames-needed count,
// 1 when it has none) that the render did not read. A frame it read stays
// wherever it lies (a picture held to a low camera frame rate on a fast clip
// lies further back than the count reaches). A look that reads none keeps no frame.
void trimFrameCache(const lume::LookDescriptor& d, const lume::Params& params, const lume::Ctx& ctx);

// Makes `instance` the current one and marks it as the most recently used.
void selectInstance(const void* instance);
// Instances that hold caches (the current one included).
size_t instanceCount();
// The byte bound of the cached frames and state of all instances together
// (0: the pool's budget). Read by boundCaches.
size_t& cacheByteBudget();
// After a render at time t on `pool`: while the pool's live bytes exceed the
// budget, drops other instances' caches (least recently used first, frames
// before state), then the current instance's frames farthest from t.
void boundCaches(lume::BufferPool* pool, double t);

// The frame `instance` has cached at `key` from host pixels of that
// signature, when its cache holds host frames of that identity; else empty.
lume::DBufPtr cachedHostFrame(const void* instance, const std::string& identity, int64_t key,
                              uint64_t hostSignature);

// Backend of the previous render (guarded by renderMutex()); the cache
// identity of the current instance's last render; the current instance.
lume::Backend*& lastBackend();
std::string& lastCacheIdentity();
const void*& lastInstance();
// Renders completed so far in this process (thins the "AE PERF" and "AE PR" lines).
int32_t& perfRenderCount();
// Premiere Pro's GPU filter records its last owner token and backend here.
int64_t& lastPremiereOwner();
lume::Backend*& lastPremiereBackend();
inline lume::Backend*& lastGpuBackend() { return lastPremiereBackend(); }

// Scratch float RGBA buffers the render roads reuse (guarded by renderMutex()).
enum ScratchId { kScratchIn, kScratchOut, kScratchFrame, kScratchFit, kScratchIncoming, kScratchOutgoing,
                 kScratchTrOutgoing, kScratchTrIncoming, kScratchTrResult, kScratchCount };
std::vector<float>& scratch(ScratchId id);

// ---------------------------------------------------------------- pixel conversion

// Pixel-format tags.
constexpr PF_PixelFormat kTagAe32 = TANDRELL_TAG4('a', 'e', '3', '2');
constexpr PF_PixelFormat kTagAe16 = TANDRELL_TAG4('a', 'e', '1', '6');
constexpr PF_PixelFormat kTagArgb = TANDRELL_TAG4('a', 'r', 'g', 'b');
constexpr PF_PixelFormat kTagBgra = TANDRELL_TAG4('b', 'g', 'r', 'a');
constexpr PF_PixelFormat kTagBGra = TANDRELL_TAG4('B', 'G', 'r', 'a');
constexpr PF_PixelFormat kTagBadf = TANDRELL_TAG4('b', 'a', 'd', 'f');
constexpr PF_PixelFormat kTagBGrx = TANDRELL_TAG4('B', 'G', 'r', 'x');
constexpr PF_PixelFormat kTagBgrx = TANDRELL_TAG4('b', 'g', 'r', 'x');

// Bytes of one pixel of a convertible format; 0 for any other tag.
int bytesPerPixel(PF_PixelFormat tag);
bool isConvertible(PF_PixelFormat tag);

PF_PixelFormat worldPixelFormat(PF_InData* in_data, PF_LayerDef* world);
PF_PixelFormat premiereFrameFormat(PF_InData* in_data, PF_LayerDef* world);

// A host world into a float RGBA buffer (rows bottom-up). width and height are
// set from the world first. Fails for worlds without data, sizes below 1, row
// bytes shorter than a row of pixels, and unconvertible formats; 'badf' looks
// the format up.
bool toFloat(PF_InData* in_data, PF_LayerDef* world, std::vector<float>& out, int& width, int& height,
             PF_PixelFormat tag);
// The window at (x0, y0) of a float RGBA buffer of srcW x srcH (srcW < 0: the
// world's own size) into the world; alpha from `alpha` (null: the colour
// buffer's own alpha) at the same index. Writes nothing and fails when the
// window or a buffer does not fit or the format is unconvertible.
bool fromFloat(PF_InData* in_data, PF_LayerDef* out, const std::vector<float>& colour,
               const std::vector<float>* alpha, int x0, int y0, int srcW, int srcH, PF_PixelFormat tag);
// Cover-and-centre bilinear resample of src (srcW x srcH) into dst (dstW x dstH).
void fitTo(const std::vector<float>& src, int srcW, int srcH, std::vector<float>& dst, int dstW, int dstH);
uint16_t floatToHalf(float v);
float halfToFloat(uint16_t h);
// Downloaded Premiere Pro GPU frame rows (BGRA, 32-bit or 16-bit float) into a
// float RGBA buffer. Resizes the output; false, converting nothing, for sizes
// below 1 or row bytes shorter than a row of pixels.
bool hostRowsToFloat(const void* bytes, int32_t rowBytes, bool half, int width, int height, std::vector<float>& out);
bool incomingFrameToFloat(PF_InData* in_data, PF_LayerDef* layer, std::vector<float>& out, int width, int height);
// A HostImg over a float RGBA buffer of width x height.
HostImg floatImg(std::vector<float>& buf, int width, int height);

// The host worlds of a CPU render that reads its current frame straight from
// the input world and writes its result straight into the output world (the
// window at ox, oy of the input): each world row is converted into a float row
// kept in cache, on which the import and export rules run, so that no float
// copy of either world is made. Every pixel gets the value of the road through
// toFloat, k_import, k_export and fromFloat.
struct HostWorlds {
  PF_LayerDef* input = nullptr;
  PF_LayerDef* output = nullptr;
  PF_PixelFormat inFormat = kTagBadf, outFormat = kTagBadf;  // resolved tags
  int ox = 0, oy = 0;
};
// Both formats convertible, both worlds fit them, the window lies inside the
// input, and the output's bytes are apart from the input's.
bool worldsFit(const HostWorlds& w);
// A world whose rows can be read in place as `tag` pixels: a convertible
// format, data, sizes of at least 1 and row bytes that hold a row.
bool worldReadable(const PF_LayerDef* w, PF_PixelFormat tag);

void logHostLine(const std::string& text);

// ---------------------------------------------------------------- GPU seam

// aeAvailable (host/ae/ae_gpu.h): whether the host-conversion GPU layer can run.
bool aeAvailableFor(std::string* reason);
// The GPU road of a smart render, entered with the host's frames checked out.
struct SmartFrames;
PF_Err smartRenderGpu(PF_InData* in_data, PF_SmartRenderExtra* extra, SmartFrames& frames);

// ---------------------------------------------------------------- frame cache and signature

// The pixels of a packed frame that its signature reads (k_sig's sample points).
constexpr int kSignatureSamples = 256;
uint64_t frameSignature(const lume::Ctx& ctx, const lume::DBufPtr& frame);

// The state the importers of a render capture.
struct ImportState {
  lume::Backend* backend = nullptr;
  lume::BufferPool* pool = nullptr;
  const lume::Ctx* ctx = nullptr;
  int32_t width = 0, height = 0;          // working size
  int32_t fullWidth = 0, fullHeight = 0;  // source size
  int32_t factor = 1;                     // quality scale
};
lume::DBufPtr importHostImg(const ImportState& s, const HostImg& img);
lume::DBufPtr importFloatFrame(const ImportState& s, const float* rgba);
// importHostImg of the input world of `w`, staged row by row
// (worldReadable(w.input, w.inFormat); the output is not read).
lume::DBufPtr importWorld(const ImportState& s, const HostWorlds& w);
// importWorld into `block`: every row, or rows [y0, y1) on the calling thread.
void importWorldInto(const ImportState& s, const HostWorlds& w, const lume::DBufPtr& block);
void importWorldRows(const ImportState& s, const HostWorlds& w, const lume::DBufPtr& block, int y0, int y1);
// The block of importWorld at factor 1 with only the pixels frameSignature
// reads imported (each as importWorld imports it); the rest is left for
// importWorldRows.
lume::DBufPtr importWorldSamples(const ImportState& s, const HostWorlds& w);
// importWorld of a world of the full source size that is readable in
// `format` ('badf': the world's own); empty for any other world, which the
// caller converts through a float copy instead.
lume::DBufPtr importWorldInPlace(PF_InData* in_data, const ImportState& s, PF_LayerDef* world, PF_PixelFormat format);
// k_export of `e` (src and dst aside) into the output window of `w`: the
// output row by row as fromFloat writes it, alpha from the input.
void exportToWorld(const lume::ExportArgs& e, const HostWorlds& w);
// The output rows of exportToWorld that read working rows [v0, v1), on the
// calling thread; for an export without upscale whose area is the input
// (areaHeight its height), so that output row i reads working row areaY + oy + i only.
void exportImageRows(const lume::ExportArgs& e, const HostWorlds& w, int v0, int v1);
// The input window of `w` through to its output, as fromFloat of the input.
void passWorldThrough(const HostWorlds& w);
// The cached frame at t, or empty (counting a miss when t >= 0).
lume::DBufPtr cachedFrameAt(int32_t* misses, double t);
// A signature of a host world's pixels: a span of 256 bytes of every row, the
// spans of successive rows spread evenly over the width; 0 for a world
// without pixels. The same pixels sign the same wherever they lie.
uint64_t hostPixelSignature(const PF_LayerDef* world, int bytesPerPixel);
// The signatures of several worlds at once (their rows in one parallel pass).
struct HostSignJob {
  const PF_LayerDef* world = nullptr;
  int bytesPerPixel = 0;
  uint64_t signature = 0;  // out
};
void signHostWorlds(std::vector<HostSignJob>& jobs);
// The bytes per pixel by which a world in `format` ('badf': the world's own)
// is signed; 0 for a world without pixels, an unconvertible format or rows
// shorter than its pixels.
int signableBytesPerPixel(PF_InData* in_data, PF_LayerDef* world, PF_PixelFormat format);
// hostPixelSignature of such a world; false, signing nothing, when it has none.
bool signHostWorld(PF_InData* in_data, PF_LayerDef* world, PF_PixelFormat format, uint64_t& signature);
// One step of the host signatures: invertible in the signature and in the word.
inline uint64_t foldSignature(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// The host signature of the clip's frame at a time, when the road has that frame (known).
struct FrameProbeItem {
  double time = 0;
  uint64_t signature = 0;
  bool known = false;
};
// Fills in the items of the frames the road has, all in one go.
using FrameProbe = std::function<void(std::vector<FrameProbeItem>&)>;
// What a render road knows of its frames beyond its FrameSource.
struct CoreFrames {
  // Lets the render core check cached frames against what the host handed
  // over and import again those that changed (and the current time's frame).
  FrameProbe probe;
  // Frames the road imported already at the working size, by frame key.
  std::map<int64_t, lume::DBufPtr> packed;
  // On the CPU backend: the clip's frame at a time imported straight from the
  // host's world, without a float copy (empty where the road has no such
  // world; the FrameSource serves that time then).
  std::function<lume::DBufPtr(const ImportState&, double)> importAt;
  // For roads without host pixels to sign (the GPU road): every cached frame
  // the FrameSource can give is imported again and kept when its signature
  // differs from the cached one.
  bool revalidateByImport = false;
  // On the CPU backend: the current frame is imported from these worlds and
  // the result exported into them (the render's src and dst are not read).
  const HostWorlds* worlds = nullptr;
};

// ---------------------------------------------------------------- pre-render record

struct PreData {
  lume::Params params;
  int32_t quality = 0;
  PF_LRect inputRect{0, 0, 0, 0};
  std::vector<double> frameTimes;   // checkout id = index + 1
  std::vector<uint8_t> frameValid;  // 1 when that checkout has pixels
};
void deletePreData(void* pre);
// The checked-out layer recorded for time t (first matching frame key), or null.
PF_LayerDef* layerAtTime(const PreData& pre, const std::vector<PF_LayerDef*>& layers, double t);

// ---------------------------------------------------------------- render core

// Supplies the clip's frame at a time in frames, in the form of the render's source.
using FrameSource = std::function<bool(double, HostImg&)>;

// The quality scale and working size of a w x h frame.
struct WorkingSize {
  int32_t scale = 1, width = 1, height = 1;
};
WorkingSize workingSize(int w, int h, int quality);
// The export record that writes the working image over the w x h host area,
// blending from src into dst by mix.
lume::ExportArgs exportArgs(const lume::DBufPtr& image, const WorkingSize& ws, int w, int h, const HostImg& src,
                            const HostImg& dst, float mix);
std::string cacheIdentity(int w, int h, int scale);
// The pool trim target of a GPU render of w x h: 64 MiB and 96 bytes a pixel, at most 768 MiB.
size_t gpuTrimTarget(int32_t w, int32_t h);
// The pool trim after a render of w x h on `backend`: a GPU pool to
// gpuTrimTarget, a host pool to its budget.
void trimAfterRender(lume::Backend* backend, lume::BufferPool* pool, int w, int h);

bool runCore(PF_InData* in_data, lume::Backend* backend, int w, int h, const lume::Params& params, int quality,
             const HostImg& src, const HostImg& dst, const FrameSource& frameSource, const char* path, double inMs,
             std::chrono::steady_clock::time_point start, const CoreFrames* frames = nullptr);

// ---------------------------------------------------------------- pre-render planning

lume::Backend* nullBackend();
// Every frame time the look's render asks for at time t, in order, from a dry
// run on `backend` at the working size w x h.
// Times before the clip (negative frame keys) are answered with no frame and
// not recorded; so are (recorded) the times in `missing`, which the host refused.
std::vector<double> neededTimes(const lume::Params& params, double t, double fps, lume::Backend* backend, int w,
                                int h, const std::vector<int64_t>& missing = {});
// The frames a render at t reads, each handed to `checkout` once in the order
// asked (at most 64, never t itself); checkout says whether the host gave
// pixels. The dry run is repeated with the refused frames missing while that
// brings new times. firstRun sees the first dry run's asks and its
// milliseconds. Takes renderMutex() for each dry run only.
std::vector<double> planFrames(const lume::Params& params, double t, double fps, int w, int h,
                               const std::function<bool(double)>& checkout,
                               const std::function<void(const std::vector<double>&, double)>& firstRun = nullptr);
// The planned times less the current one and repeats, at most 64, in order;
// cached keys are dropped only when `dropCached` is set.
std::vector<double> filterTimes(const std::vector<double>& asked, double t, bool dropCached);
std::vector<double> premiereFrameTimes(const std::vector<double>& values, double t, double fps, int64_t owner,
                                       int w, int h);
inline std::vector<double> premiereNeededTimes(const std::vector<double>& values, double t, double fps,
                                               int64_t owner, int w, int h) {
  return premiereFrameTimes(values, t, fps, owner, w, h);
}
PF_Err PreRender(PF_InData* in_data, PF_PreRenderExtra* extra);

// ---------------------------------------------------------------- render roads

// What a smart render checked out before taking the render mutex.
struct SmartFrames {
  PreData* pre = nullptr;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  int ox = 0, oy = 0;
  std::vector<PF_LayerDef*> extra;  // one per PreData frame time, null when missing
  std::chrono::steady_clock::time_point start;
};

extern std::atomic<int32_t> aeGpuFailCount;

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu);
PF_Err renderOnCpu(PF_InData* in_data, PreData* pre, PF_LayerDef* input, PF_LayerDef* output, int ox, int oy,
                   const std::function<PF_LayerDef*(double)>& frameAt, PF_PixelFormat format, const char* path,
                   std::chrono::steady_clock::time_point start);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output);

// ---------------------------------------------------------------- host parameters

struct ParamTableEntry {
  int32_t kind = 0;    // 0 control, 1 group start, 2 group end
  int32_t index = -1;  // control index in the descriptor, -1 for group markers
  std::string group;
};
struct ParameterTable {
  std::vector<ParamTableEntry> entries;
  std::vector<int32_t> hostIndex;  // per control: effect-numbering index, or -1
};
const ParameterTable& paramTable();

struct ParamShape {
  int32_t kind = 0;  // 0 none, 1 float, 2 integer, 3 checkbox, 4 popup (from 0), 5 group marker, 6 layer
  double minimum = 0, maximum = 0, dephault = 0;
};

std::string joinChoices(const std::vector<std::string>& choices);
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
void UserChangedParam(PF_OutData* out_data, PF_ParamDef** params, PF_UserChangedParamExtra* extra);
// A host value as the look may see it: sliders clamped to their declared
// range, popups rounded to one of their choices, checkboxes 0 or 1, NaN the default.
double controlValue(const lume::ParamSpec& p, double v);
lume::Params paramsFromParamDefs(PF_ParamDef** params);
lume::Params paramsFromValues(const std::vector<double>& values, int* quality);
ParamShape expectedParamShape(int index);
int32_t effectParamCount();
int32_t transitionParamCount();
int32_t popupChoiceCount(int index);
inline int32_t hostParamChoiceCount(int index) { return popupChoiceCount(index); }
int32_t hostParamKind(int index);
// Every control's default value and text, in descriptor order.
lume::Params defaultParams();

// ---------------------------------------------------------------- entry

void About(PF_OutData* out_data);
PF_Err GlobalSetupPremiere(PF_InData* in_data);
PF_Err dispatchEffect(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      PF_LayerDef* output, void* extra);
using Dispatcher = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                              PF_LayerDef* output, void* extra);
// A host command through `dispatch`, with nothing thrown reaching the host: a
// thrown number is the error code, no memory and anything else their own codes.
PF_Err guardedDispatch(Dispatcher dispatch, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra);
// The module's registration under `category` through the host's callback.
PF_Err registerEffect(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback, const char* category);

// ---------------------------------------------------------------- helpers

double msSince(std::chrono::steady_clock::time_point t0);
bool isPremiere(const PF_InData* in_data);

}  // namespace tandrell
