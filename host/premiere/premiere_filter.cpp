// Premiere Pro's GPU filter of the effect builds: the filter entry, the
// instances, the parameter values read from the clip's video node, the frame
// dependencies, the render callback and the bridge road that runs the wired
// look on the instance's CUDA device, with a CPU render of any frame the GPU
// fails.
#include "host/premiere/premiere_filter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/ae/ae_gpu.h"
#include "host/ae/export.h"
#include "host/ae/gpu_road.h"
#include "platform/os/os.h"
#include "runtime/cuda_backend.h"
#include "runtime/log.h"

namespace tandrell {

// ---- shared by both build kinds ----

namespace pr {

// A call with `startup` zero succeeds without touching the outputs. At start-up a single filter is
// offered: index 0 is filled in, and any other index, or a null pointer, gets kInvalid.
prSuiteError filterEntry(csSDK_int32* ioIndex, prBool startup, PrGPUFilter* outFilter, PrGPUFilterInfo* outInfo,
                         const PrGPUFilter& callbacks) {
  if (!startup) return kOk;
  if (!ioIndex || *ioIndex != 0 || !outFilter || !outInfo) return kInvalid;
  *outFilter = callbacks;
  outInfo->outInterfaceVersion = 2;
  outInfo->outMatchName = PrSDKString{};  // empty
  return kOk;
}

// The fallback must agree with the 24.0 in frameRate, so that a render without a tick count gets
// an index and a rate that belong together.
int64_t ticksPerFrame(const PrGPUFilterRenderParams* rp) {
  return rp->inRenderTicksPerFrame > 0 ? rp->inRenderTicksPerFrame : kTicksPerFrame24;
}
// Rounds to the nearest frame, halves upwards, so a clip time slightly off a frame boundary still
// lands on its frame. With 10584000000 ticks per frame, a clip time of 15876000000 is 1.5 frames
// and gives 2.
double frameIndex(const PrGPUFilterRenderParams* rp) {
  return std::floor((double)rp->inClipTime / (double)ticksPerFrame(rp) + 0.5);
}
double frameRate(const PrGPUFilterRenderParams* rp) {
  return rp->inRenderTicksPerFrame > 0 ? (double)kPrTicksPerSecond / (double)rp->inRenderTicksPerFrame : 24.0;
}

SPBasicSuite* basicOf(const PrGPUFilterInstance* in) {
  if (!in || !in->piSuites || !in->piSuites->utilFuncs || !in->piSuites->utilFuncs->getSPBasicSuite) return nullptr;
  return in->piSuites->utilFuncs->getSPBasicSuite();
}

// The result is judged by the pointer alone: null when the host stores none. releaseSuites later
// uses the same test to decide what to give back.
const void* acquireSuite(SPBasicSuite* basic, const char* name, int32_t version) {
  if (!basic || !basic->AcquireSuite) return nullptr;
  const void* p = nullptr;
  basic->AcquireSuite(name, version, &p);
  return p;
}

void adopt(Instance& inst, const PrGPUFilterInstance* host) {
  inst.deviceIndex = host->inDeviceIndex;
  inst.nodeId = host->inNodeID;
  inst.basic = basicOf(host);
}

// Each suite is stored in the instance as soon as it is acquired, so after an early return the
// instance's owner can still release what was obtained.
std::string openDevice(Instance& inst, bool memory) {
  if (!inst.basic) return "no SPBasic suite";
  inst.gpu = acquire<PrSDKGPUDeviceSuite>(inst.basic, kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion);
  inst.ppix = acquire<PrSDKPPixSuite>(inst.basic, kPrSDKPPixSuite, kPrSDKPPixSuiteVersion);
  inst.ppix2 = acquire<PrSDKPPix2Suite>(inst.basic, kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion);
  inst.segment = acquire<PrSDKVideoSegmentSuite>(inst.basic, kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion);
  if (memory)
    inst.memory =
        acquire<PrSDKMemoryManagerSuite>(inst.basic, kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion);
  // `ppix2` is left out of this test: it serves just the field order of new output frames, and
  // newOutputFrame does without it.
  if (!inst.gpu || !inst.ppix || !inst.segment || (memory && !inst.memory)) return "suites missing";
  if (!inst.gpu->GetDeviceInfo || inst.gpu->GetDeviceInfo(2, inst.deviceIndex, &inst.device) != 0)
    return "GetDeviceInfo failed";
  // The render callback casts this device's context and command queue handles to CUDA types, so an
  // instance on another framework must be turned away here.
  if (inst.device.outDeviceFramework != PrGPUDeviceFramework_CUDA)
    return "framework " + std::to_string(inst.device.outDeviceFramework) + " is not CUDA";
  if (inst.device.outMeetsMinimumRequirementsForAcceleration == 0) return "GPU below Premiere's minimum";
  std::string reason;
  if (!aeAvailableFor(&reason)) return "CUDA driver: " + reason;
  return std::string();
}

// The pointers are not cleared, so this must run once per instance. InstanceFree does so by
// deleting the instance straight afterwards.
void releaseSuites(const Instance& inst) {
  if (!inst.basic || !inst.basic->ReleaseSuite) return;
  if (inst.gpu) inst.basic->ReleaseSuite(kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion);
  if (inst.ppix) inst.basic->ReleaseSuite(kPrSDKPPixSuite, kPrSDKPPixSuiteVersion);
  if (inst.ppix2) inst.basic->ReleaseSuite(kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion);
  if (inst.segment) inst.basic->ReleaseSuite(kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion);
  if (inst.memory) inst.basic->ReleaseSuite(kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion);
}

void logDecline(std::atomic<int32_t>& lines, int32_t limit, const std::string& name, const std::string& reason) {
  // The counter rises with each decline, logged or not. With a limit of 5, the first five calls
  // see 0 to 4 and write a line; the sixth sees 5 and stays silent.
  if (lines.fetch_add(1) < limit) logHostLine(name + ": Premiere GPU not used (" + reason + "), software render");
}

prSuiteError precompute(PrGPUFilterInstance*, const PrGPUFilterRenderParams*, csSDK_int32, PPixHand) {
  return kNotImplemented;
}

// Integers and booleans are widened to double; a 64-bit integer beyond 2^53 in magnitude may lose
// its lowest digits. For a type not listed, `x` is left as it was.
bool paramValue(const PrParam& p, double& x) {
  switch (p.mType) {
    case kPrParamType_Int8: x = p.mInt8; return true;
    case kPrParamType_Int16: x = p.mInt16; return true;
    case kPrParamType_Int32: x = p.mInt32; return true;
    case kPrParamType_Int64: x = (double)p.mInt64; return true;
    case kPrParamType_Float32: x = p.mFloat32; return true;
    case kPrParamType_Float64: x = p.mFloat64; return true;
    case kPrParamType_Bool: x = p.mBool ? 1.0 : 0.0; return true;
    default: return false;
  }
}

bool readParam(const PrSDKVideoSegmentSuite* segment, int32_t node, int32_t index, int64_t time, PrParam& p,
               double& x) {
  // Cleared first so that neither the type tag nor the value can be left over from an earlier
  // read. On failure `x` stays 0.
  std::memset(&p, 0, sizeof p);
  x = 0;
  return segment->GetParam && segment->GetParam(node, index, time, &p) == 0 && paramValue(p, x);
}

bool readFrame(const PrSDKGPUDeviceSuite* gpu, const PrSDKPPixSuite* ppix, PPixHand frame, SizedImg& out,
               PrPixelFormat& tag) {
  if (!frame || !gpu || !ppix) return false;
  // A host without GetPixelFormat leaves this tag in place, and the format test below then rejects
  // the frame.
  tag = kTagBadf;
  void* data = nullptr;
  if (!gpu->GetGPUPPixData || gpu->GetGPUPPixData(frame, &data) != 0 || !data) return false;
  csSDK_int32 rowBytes = 0;
  prRect bounds{0, 0, 0, 0};
  if (ppix->GetRowBytes) ppix->GetRowBytes(frame, &rowBytes);
  if (ppix->GetBounds) ppix->GetBounds(frame, &bounds);
  if (ppix->GetPixelFormat) ppix->GetPixelFormat(frame, &tag);
  if (tag != PrPixelFormat_GPU_BGRA_4444_32f && tag != PrPixelFormat_GPU_BGRA_4444_16f) return false;
  out.half = tag == PrPixelFormat_GPU_BGRA_4444_16f;
  // Subtracted in 64 bits because two 32-bit edges can lie further apart than an int32_t holds.
  // The stored sizes are then clamped: a width of 2147483648 is kept as 2147483647, and the range
  // test below rejects it.
  const int64_t w = (int64_t)bounds.right - bounds.left, h = (int64_t)bounds.bottom - bounds.top;
  out.rowBytes = rowBytes;
  out.width = (int32_t)std::max<int64_t>(std::min<int64_t>(w, INT32_MAX), INT32_MIN);
  out.height = (int32_t)std::max<int64_t>(std::min<int64_t>(h, INT32_MAX), INT32_MIN);
  if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
  // A pixel takes 8 bytes as 16f and 16 as 32f, so a 1920-wide frame needs rows of at least 15360
  // or 30720 bytes. Longer rows are accepted as padded; a negative pitch fails here too.
  if ((int64_t)rowBytes < w * (out.half ? 8 : 16)) return false;
  out.data = data;
  return true;
}

void writeBack(const std::vector<float>& colour, const std::vector<float>& alpha, int w, int h, const Img& out,
               std::vector<uint8_t>& bytes) {
  // `out.rowBytes` must be at least the width times the pixel size, as readFrame checks; otherwise
  // the pixel copies below would run past their row.
  bytes.assign((size_t)out.rowBytes * (size_t)h, 0);
  for (int y = 0; y < h; ++y) {
    // The source row counts down while the output row counts up: with h = 1080, output row 0 comes
    // from source row 1079.
    const float* c = colour.data() + (size_t)(h - 1 - y) * (size_t)w * 4;
    const float* a = alpha.data() + (size_t)(h - 1 - y) * (size_t)w * 4;
    uint8_t* row = bytes.data() + (size_t)y * (size_t)out.rowBytes;
    for (int x = 0; x < w; ++x) {
      // Colour channels 2, 1, 0 turn RGBA into BGRA. The fourth value comes from the alpha channel
      // of the other image, so whatever alpha the result holds is dropped.
      const float px[4] = {c[x * 4 + 2], c[x * 4 + 1], c[x * 4 + 0], a[x * 4 + 3]};
      if (out.half) {
        uint16_t hv[4];
        for (int k = 0; k < 4; ++k) hv[k] = floatToHalf(px[k]);
        std::memcpy(row + (size_t)x * 8, hv, 8);
      } else {
        std::memcpy(row + (size_t)x * 16, px, 16);
      }
    }
  }
}

bool newOutputFrame(const Instance& inst, PPixHand like, PrPixelFormat tag, int32_t w, int32_t h, OutputFrame& out) {
  // Square pixels and field order 0 stand when the host cannot be asked about the frame being
  // imitated.
  csSDK_uint32 parNum = 1, parDen = 1;
  if (inst.ppix->GetPixelAspectRatio) inst.ppix->GetPixelAspectRatio(like, &parNum, &parDen);
  prFieldType field = 0;
  if (inst.ppix2 && inst.ppix2->GetFieldOrder) inst.ppix2->GetFieldOrder(like, &field);
  if (!inst.gpu->CreateGPUPPix ||
      inst.gpu->CreateGPUPPix(inst.deviceIndex, tag, w, h, (int32_t)parNum, (int32_t)parDen, field, &out.frame) != 0 ||
      !out.frame) {
    out.frame = nullptr;  // nothing of the host's to dispose of
    return false;
  }
  return true;
}

// A frame rescued by the CPU arrives with both `ok` and `gpuFailed` true and still counts as a
// strike. When neither is true the count stays unchanged.
void countGpuFrame(Instance& inst, bool ok, bool gpuFailed) {
  if (ok && !gpuFailed) {
    inst.gpuStrikes.store(0);
  } else if (gpuFailed) {
    int32_t n = inst.gpuStrikes.load();
    // The compare-exchange reloads `n` when another thread got in first, so no strike is lost and
    // the count stops at kGpuStrikes: 0, 1, 2, 3, then 3 again.
    while (n < kGpuStrikes && !inst.gpuStrikes.compare_exchange_weak(n, n + 1)) {
    }
  }
}

// Rows are packed without padding: four floats make 16 bytes per pixel, so a width of 1920 gives a
// pitch of 30720.
HostImg workingImg(void* data, int32_t w, int32_t h) { return HostImg{data, (int64_t)w * 16, 4, 0, 0, w, h, 0}; }

bool importFrame(CUstream stream, const Img& frame, void* working, int32_t w, int32_t h, std::string& error) {
  const bool ok = frame.half ? aeInHalf(stream, frame.data, frame.rowBytes, working, w, h, &error)
                             : aeIn(stream, frame.data, frame.rowBytes, working, w, h, &error);
  // A message from the converter takes precedence; this text merely ensures that a failure has a
  // reason to log.
  if (!ok && error.empty()) error = "input conversion failed";
  return ok;
}

bool exportFrame(CUstream stream, const void* result, const void* alpha, const Img& out, int32_t w, int32_t h,
                 std::string& error) {
  const bool converted = out.half ? aeOutHalf(stream, result, alpha, out.data, out.rowBytes, w, h, 0, 0, w, h, &error)
                                  : aeOut(stream, result, alpha, out.data, out.rowBytes, w, h, 0, 0, w, h, &error);
  if (!converted) {
    if (error.empty()) error = "output conversion failed";
    return false;
  }
  // CUDA work on a stream can still be pending when the conversion call returns. Waiting here
  // means the host gets a finished frame, and lets an error in the queued work count as a failure.
  if (!aeSync(stream)) {
    error = "CUDA sync failed";
    return false;
  }
  return true;
}

std::string outOfGpuMemory(lume::BufferPool* pool) {
  // The free memory is read before the caches are emptied, so the logged figure describes the
  // moment of the failure, not the state after the clean-up.
  std::string reason = "out of GPU memory (free " + std::to_string(lume::vramFreeMB()) + " MB)";
  clearCaches();
  if (pool) lume::poolTrim(pool, 0);
  return reason;
}

// `logged` is a plain bool, so the caller must guard it; prb::render holds the render mutex around
// this call.
void logCudaOk(bool& logged, const std::string& name, int32_t w, int32_t h, bool half) {
  if (logged) return;
  logged = true;
  lume::logLine(name + ": Premiere CUDA render ok " + std::to_string(w) + "x" + std::to_string(h) +
                (half ? " half " : " float ") + lume::gpuStatusLine());
}

void settleGpuFailure(PF_ProgPtr token, CUstream stream, bool emptyCaches) {
  // The selection has to come first, because clearInstanceCaches takes no argument and works on
  // the instance selected at that moment.
  selectInstance(token);
  if (emptyCaches) clearInstanceCaches();
  aeSync(stream);
}

bool uploadResult(CUstream stream, const std::vector<float>& colour, const std::vector<float>& alpha, int w, int h,
                  const Img& out) {
  std::vector<uint8_t> bytes;
  writeBack(colour, alpha, w, h, out, bytes);
  // The upload covers `rowBytes` times the height, so the zeroed padding is written into the
  // host's frame along with the pixels.
  return aeUpload(stream, out.data, bytes.data(), bytes.size());
}

// The address of a one-byte allocation serves as the node's identity. It stays put while the map
// grows, and entries are not erased, so a later node cannot receive the address of an earlier one.
PF_ProgPtr nodeToken(int64_t node) {
  static std::map<int64_t, std::unique_ptr<char>> tokens;  // guarded by renderMutex()
  auto& slot = tokens[node];
  if (!slot) slot.reset(new char(0));
  return slot.get();
}

// CUDA keeps contexts on a stack, so the last pushed must go first. `pushed` is false when our own
// push failed; popping then would remove a context that belongs to the caller.
ContextPops::~ContextPops() {
  lume::popPushedContexts();
  if (pushed) aePopContext();
}

}  // namespace pr

using namespace pr;

namespace {

constexpr int kDeclineLines = 5;

std::atomic<int32_t> declineLines{0};
std::atomic<bool> instanceLogged{false};
std::atomic<bool> paramsLogged{false};
// Whether popup values count from 0 or from 1, shared by all instances: -1 is undecided, otherwise
// the base itself. It is set from the environment in createInstance or learnt from a value in
// readPremiereParams.
std::atomic<int32_t> popupBase{-1};

const std::string& prefix() { return wiredLook().title; }

using InstanceOwner = pr::InstanceOwner<PremiereInstance>;

// Resetting the owner releases the suites acquired so far and deletes the instance. The host's
// record has not been given a pointer to it at this stage.
prSuiteError decline(InstanceOwner& inst, const std::string& reason) {
  logDecline(declineLines, kDeclineLines, prefix(), reason);
  inst.reset();
  return kFail;
}

PremiereInstance* instanceOf(const PrGPUFilterInstance* in) { return pr::instanceOf<PremiereInstance>(in); }

// "TANDRELL_PR_POPUP_BASE" read as a decimal integer: leading blanks and a
// sign allowed, reading stops at the first other character, no digits reads 0.
int32_t popupBaseFromText(const std::string& s) {
  // The number is reduced to a base of 0 or 1: " +1" and "1x" give 1, while "-1", "12" and an
  // empty text give 0.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The loop stops once the value reaches 1000000, so a long run of digits cannot overflow. The
  // answer is unaffected, since a number that large gives 0 anyway.
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000000) v = v * 10 + (s[i++] - '0');
  return (!negative && v == 1) ? 1 : 0;
}

// ---- callbacks ----

prSuiteError createInstance(PrGPUFilterInstance* host) {
  if (!host) return kFail;
  try {
    // Held by an owner until accept hands it over, so a decline or an exception on the way frees
    // the instance together with its suites.
    InstanceOwner inst(new PremiereInstance());
    adopt(*inst, host);
    if (const std::string reason = openDevice(*inst, false); !reason.empty()) return decline(inst, reason);

    csSDK_int32 count = 0;
    // If the count cannot be read, the instance keeps its defaults: a full list, addressed with an
    // index offset of 1.
    if (inst->segment->GetParamCount && inst->segment->GetParamCount(inst->nodeId, &count) == 0) {
      const CompactTest c = compactTest(count);
      inst->compact = c.compact;
      if (!instanceLogged.exchange(true))
        logHostLine(prefix() + ": Premiere GPU instance, params " + std::to_string(count) + " (ours " +
                    std::to_string(c.ours) + ", without topics " + std::to_string(c.withoutTopics) + ")" +
                    (c.compact ? " compact" : ""));
    }
    // Read at each instance creation, so a set variable replaces a base learnt earlier from a
    // popup value.
    if (const auto base = os::getEnv("TANDRELL_PR_POPUP_BASE")) popupBase.store(popupBaseFromText(*base));
    return accept(inst, host);
  } catch (const std::exception& e) {
    logHostLine(prefix() + ": Premiere CreateInstance error: " + e.what());
  } catch (...) {
    logHostLine(prefix() + ": Premiere CreateInstance error (unknown)");
  }
  return kFail;
}

prSuiteError disposeInstance(PrGPUFilterInstance* host) {
  if (!host) return kOk;
  InstanceOwner owner(instanceOf(host));  // freed with its suites on the way out
  // Cleared while `owner` still holds the instance, so the host's record no longer points at it
  // when it is freed on return.
  host->ioPrivatePluginData = nullptr;
  return kOk;
}

// The host asks for one dependency per call. A call with index 0 plans the list and stores it by
// sequence time; the following indices read that list, and render later looks it up under the same
// time to match the extra inputs to their frames.
prSuiteError getFrameDependencies(PrGPUFilterInstance* host, const PrGPUFilterRenderParams* rp,
                                  csSDK_int32* queryIndex, PrGPUFilterFrameDependency* out) {
  PremiereInstance* inst = instanceOf(host);
  if (!inst) return kNotImplemented;
  if (!wiredLook().needsOtherFrames) return kNotImplemented;
  if (!rp || !queryIndex || !out) return kNotImplemented;
  try {
    const double t = frameIndex(rp);
    const double fps = frameRate(rp);
    std::vector<double> list;
    {
      std::lock_guard<std::mutex> lock(inst->depLock);  // then the render mutex, inside the planner
      auto hit = inst->depCache.find(rp->inSequenceTime);
      // Index 0 plans anew even when a list is stored, so changed parameters take effect. Later
      // indices reuse the list, which keeps them pointing into the plan that the first answer came
      // from.
      if (hit != inst->depCache.end() && *queryIndex != 0) {
        list = hit->second;
      } else {
        // Parameters are read at the clip time, although the lists are keyed by sequence time;
        // render reads them at the clip time as well.
        const std::vector<double> values = readPremiereParams(*inst, rp->inClipTime);
        // The dry run plans at the size Premiere Pro renders at.
        const int w = rp->inRenderWidth > 0 && rp->inRenderWidth < 65536 ? (int)rp->inRenderWidth : 1920;
        const int h = rp->inRenderHeight > 0 && rp->inRenderHeight < 65536 ? (int)rp->inRenderHeight : 1080;
        // Frame numbers come back as doubles. Those below zero, before frame 0 of the clip, are
        // dropped and not requested from the host.
        std::vector<double> times = premiereNeededTimes(values, t, fps, inst->nodeId, w, h);
        std::vector<double> kept;
        for (double x : times)
          if (x >= 0) kept.push_back(x);
        inst->depCache[rp->inSequenceTime] = kept;
        while (inst->depCache.size() > kDependencyCacheEntries) inst->depCache.erase(inst->depCache.begin());
        list = std::move(kept);
      }
    }
    const int32_t i = *queryIndex;
    // An empty list ends here at index 0, which tells the host that no other frames are needed.
    if (i < 0 || (size_t)i >= list.size()) return kNotImplemented;
    out->outDependencyType = PrGPUDependency_InputFrame;
    out->outTrackID = 0;
    // The distance in frames is turned into ticks and added to the current sequence time. For t =
    // 10 and a needed frame 8 at 24 fps, the result lies 2 x 10584000000 = 21168000000 ticks
    // earlier.
    out->outSequenceTime = rp->inSequenceTime + std::llround((list[(size_t)i] - t) * (double)ticksPerFrame(rp));
    // The index moves on while entries remain and is left unchanged on the last one.
    if ((size_t)i + 1 < list.size()) *queryIndex = i + 1;
    return kOk;
  } catch (const std::exception& e) {
    logHostLine(prefix() + ": Premiere GetFrameDependencies error: " + e.what());
  } catch (...) {
    logHostLine(prefix() + ": Premiere GetFrameDependencies error (unknown)");
  }
  return kFail;
}

prSuiteError render(PrGPUFilterInstance* host, const PrGPUFilterRenderParams* rp, const PPixHand* inputs,
                    csSDK_size_t count, PPixHand* outFrame) {
  PremiereInstance* inst = instanceOf(host);
  if (!inst || !rp || !inputs || count == 0 || !outFrame) return kFail;
  try {
    Img src;
    int32_t w = 0, h = 0;
    PrPixelFormat tag = 0;
    if (!readGpuFrame(*inst, inputs[0], src, w, h, tag)) {
      logHostLine(prefix() + ": Premiere GPU input frame not usable");
      return kFail;
    }
    std::vector<double> times;
    {
      // The list is copied so that the lock ends with this block. Holding it through prb::render
      // would keep dependency queries for this instance waiting for the whole frame.
      std::lock_guard<std::mutex> lock(inst->depLock);
      auto hit = inst->depCache.find(rp->inSequenceTime);
      if (hit != inst->depCache.end()) times = hit->second;
    }
    ExtraFrames extra;
    int32_t missing = 0;
    // The first input is the clip's own frame and the others follow in the order they were asked
    // for, so two needed times call for three inputs. With any other count the pairing is unknown
    // and none of the extras is used.
    const bool matched = count == times.size() + 1;
    if (!matched && inst->renderCount.load() <= 2)
      logHostLine(prefix() + ": Premiere sent " + std::to_string(count - 1) + " extra frames for " +
                  std::to_string(times.size()) + " asked, not used");
    for (size_t j = 0; j < times.size(); ++j) {
      Img frame;
      int32_t fw = 0, fh = 0;
      PrPixelFormat ft = 0;
      // A frame of another size is treated like an unreadable one. Its time still goes into
      // `extra` with an empty image, so the list keeps an entry for each time asked for.
      if (!matched || !readGpuFrame(*inst, inputs[j + 1], frame, fw, fh, ft) || fw != w || fh != h) frame = Img{};
      if (!frame.data) ++missing;
      extra.emplace_back(times[j], frame);
    }
    const std::vector<double> values = readPremiereParams(*inst, rp->inClipTime);

    // From here on each early return or exception disposes of the output frame through this
    // object.
    OutputFrame out{inst->ppix};
    if (!newOutputFrame(*inst, inputs[0], tag, w, h, out)) {
      logHostLine(prefix() + ": Premiere CreateGPUPPix failed");
      return kFail;
    }
    Img dst;
    int32_t ow = 0, oh = 0;
    PrPixelFormat otag = 0;
    // The new frame is described like an input, which yields its data pointer, pitch and format,
    // and confirms that the host made it at the size asked for.
    if (!readGpuFrame(*inst, out.frame, dst, ow, oh, otag) || ow != w || oh != h) return kFail;

    const double t = frameIndex(rp);
    const double fps = frameRate(rp);
    if (inst->renderCount.load() <= 2) {
      inst->renderCount.fetch_add(1);
      char line[400];
      std::snprintf(line, sizeof line,
                    "%s: Premiere frame node=%d %dx%d %s pitch=%d render=%ux%u ds=%.2fx%.2f q=%d clip=%.3f seq=%.3f "
                    "now=%.0f fps=%.3f inputs=%zu deps=%zu missing=%d",
                    prefix().c_str(), (int)inst->nodeId, (int)w, (int)h, src.half ? "16f" : "32f", (int)src.rowBytes,
                    (unsigned)rp->inRenderWidth, (unsigned)rp->inRenderHeight, (double)rp->inDownsampleFactorX,
                    (double)rp->inDownsampleFactorY, (int)rp->inQuality,
                    (double)rp->inClipTime / (double)kPrTicksPerSecond,
                    (double)rp->inSequenceTime / (double)kPrTicksPerSecond, t, fps, (size_t)count, times.size(),
                    (int)missing);
      logHostLine(line);
    }

    bool gpuFailed = false;
    std::string error;
    // Whether a failure may empty the caches is decided from the strikes before this frame. After
    // three failures in a row the fourth attempt passes false.
    const bool ok = prb::render(static_cast<CUcontext>(inst->device.outContextHandle),
                                static_cast<CUstream>(inst->device.outCommandQueueHandle), values, t, fps, w, h, src,
                                extra, dst, &error, (int64_t)inst->nodeId, forgetsGpuFailure(*inst), &gpuFailed);
    // Counted before `ok` is tested, so a frame that failed on both GPU and CPU adds a strike too.
    countGpuFrame(*inst, ok, gpuFailed);
    if (!ok) {
      logHostLine(prefix() + ": Premiere render failed: " + error);
      return kFail;
    }
    *outFrame = out.release();
    return kOk;
  } catch (const std::exception& e) {
    logHostLine(prefix() + ": Premiere Render error: " + e.what());
  } catch (...) {
    logHostLine(prefix() + ": Premiere Render error (unknown)");
  }
  return kFail;
}

// ---- the bridge road ----

bool prSuccessLogged = false;  // guarded by renderMutex()

}  // namespace

// ---- parameter values ----

CompactTest compactTest(int32_t hostCount) {
  CompactTest c;
  // Parameter 0 is not counted, just as the loop below starts at 1.
  c.ours = effectParamCount() - 1;
  for (int k = 1; k < effectParamCount(); ++k)
    if (hostParamKind(k) != 5) ++c.withoutTopics;
  // With 19 parameters of ours, 4 of them group markers, a host count of 15 means compact and 19
  // means a full list. When there are no markers both totals are equal, and the second condition
  // selects the plain offset.
  c.compact = hostCount == c.withoutTopics && hostCount != c.ours;
  return c;
}

int32_t premierePopupBase() { return popupBase.load(); }


std::vector<double> readPremiereParams(const PremiereInstance& inst, int64_t clipTime) {
  const int32_t n = effectParamCount();
  std::vector<double> values((size_t)std::max(n, 0), 0.0);
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();
  // Every value starts at its default: a parameter that cannot be read, and a NaN, keep it.
  for (size_t i = 0; i < table.hostIndex.size(); ++i)
    if (table.hostIndex[i] > 0 && table.hostIndex[i] < n) values[(size_t)table.hostIndex[i]] = d.params[i].defaultValue;
  // The exchange lets a single call in the process write the value list, even when several
  // instances read parameters at once.
  const bool logging = !paramsLogged.exchange(true);
  std::string items;
  for (int k = 1; k < n; ++k) {
    const int32_t kind = hostParamKind(k);
    if (kind == 0 || kind == 5) continue;
    // In a full list Premiere's numbering starts one lower than ours, so parameter 1 is its index
    // 0.
    int32_t index = k - inst.indexOffset;
    // In a compact list the index is the number of earlier parameters that are not group markers.
    // If parameter 2 is a marker, parameter 4 has 1 and 3 before it and sits at index 2, where a
    // full list has it at 3.
    if (inst.compact) {
      index = 0;
      for (int m = 1; m < k; ++m)
        if (hostParamKind(m) != 5) ++index;
    }
    PrParam p;
    double x = 0;
    if (!readParam(inst.segment, inst.nodeId, index, clipTime, p, x)) continue;
    // The value is logged as the host gave it, before the popup base and the clamping change it.
    if (logging) {
      char item[64];
      std::snprintf(item, sizeof item, " %d:%d=%.6f", k, (int)p.mType, x);
      items += item;
    }
    if (std::isnan(x)) continue;
    if (kind == 4) {
      const int32_t choices = hostParamChoiceCount(k);
      // Counted from 0, a popup with 3 choices can give at most 2, so a 3 shows that the host
      // counts from 1. The exchange succeeds just while the base is undecided, so a base set
      // meanwhile is kept.
      if (popupBase.load() == -1 && x >= choices) {
        int32_t undecided = -1;
        popupBase.compare_exchange_strong(undecided, 1);
      }
      // While the base is undecided the value is taken as counted from 0.
      if (popupBase.load() == 1) x -= 1;
      // Rounded to a whole choice, then limited to the last one. The inner maximum keeps the upper
      // bound at 0 when a popup reports no choices.
      x = std::min(std::max(std::floor(x + 0.5), 0.0), (double)std::max(choices - 1, 0));
    }
    // The table's entries begin at parameter 3, so k = 3 is entry 0; lower parameters have no
    // entry and skip the control limits.
    if (k >= 3) {
      const ParamTableEntry& e = table.entries[(size_t)(k - 3)];
      if (e.kind == 0 && e.index >= 0) x = controlValue(d.params[(size_t)e.index], x);
    }
    // Stored under our own number `k`, not the host's index, so callers need not know whether the
    // list was compact.
    values[(size_t)k] = x;
  }
  if (logging) logHostLine(prefix() + ": Premiere GPU params (ae:type=value)" + items);
  return values;
}

// ---- frames ----

bool readGpuFrame(const PremiereInstance& inst, PPixHand frame, Img& out, int32_t& width, int32_t& height,
                  PrPixelFormat& tag) {
  SizedImg f;
  const bool ok = readFrame(inst.gpu, inst.ppix, frame, f, tag);
  // Copied whether or not the read succeeded, so the size learnt so far reaches the caller; an
  // empty `data` marks a frame that cannot be used.
  out = f;
  width = f.width;
  height = f.height;
  return ok;
}

namespace prb {

// render writes it while holding the render mutex, so other users need that mutex as well.
int64_t& lastEffectNode() {
  static int64_t node = -1;
  return node;
}

bool render(CUcontext context, CUstream stream, const std::vector<double>& values, double t, double fps, int32_t w,
            int32_t h, const Img& src, const ExtraFrames& extra, const Img& out, std::string* errorOut, int64_t node,
            bool forgetFailure, bool* gpuFailed) {
  const auto start = std::chrono::steady_clock::now();
  const lume::LookDescriptor& look = wiredLook();
  int quality = 0;
  const lume::Params params = paramsFromValues(values, &quality);
  quality = std::min(std::max(quality, 0), 4);

  // The render core takes After Effects input data, so a record is made up for it. Time runs in
  // thousandths of a frame: frame 12 at 23.976 fps becomes time 12000, step 1000 and scale 23976,
  // which gives both the frame number and the seconds.
  PF_InData in{};
  in.appl_id = kApplIdPremiere;
  in.current_time = (A_long)std::llround(t * 1000.0);
  in.time_step = 1000;
  in.time_scale = (A_u_long)std::llround(fps * 1000.0);

  // Held to the end, CPU fallback included. It guards the token map, the last-node records and the
  // success flag.
  std::lock_guard<std::mutex> lock(renderMutex());
  in.effect_ref = nodeToken(node);
  lastEffectNode() = node;
  lastPremiereOwner() = node;
  // Declared after the lock and outside the GPU block, so the working buffers are destroyed while
  // the context is still current, and the contexts are popped before the mutex is released.
  const ContextPops pops{aePushContext(context)};

  std::string error;
  {  // Every frame is tried on the GPU first.
    lume::CudaBackend* backend = nullptr;
    lume::BufferPool* pool = nullptr;
    try {
      std::string reason;
      backend = lume::cudaBackendFor(stream, &reason);
      if (!backend) {
        error = "CUDA backend unavailable: " + reason;
      } else {
        lastGpuBackend() = backend;
        pool = lume::poolFor(backend);
        // One RGBA float pixel is 16 bytes, so 1920 x 1080 takes 33177600 bytes. The
        // multiplication is done in size_t because large frames exceed an int.
        lume::DBufPtr in0 = lume::poolAlloc(pool, (size_t)w * (size_t)h * 16);
        lume::DBufPtr res = lume::poolAlloc(pool, (size_t)w * (size_t)h * 16);
        if (importFrame(stream, src, in0->ptr, w, h, error)) {
          const double inMs = msSince(start);
          std::string frameError;
          const FrameSource source = frameFromPremiereGpu(extra, pool, w, h, stream, &frameError);
          CoreFrames frames;
          frames.revalidateByImport = true;
          if (!runCore(&in, backend, w, h, params, quality, workingImg(in0->ptr, w, h), workingImg(res->ptr, w, h),
                       source, "pr-gpu", inMs, start, &frames)) {
            // Like the other failures in this block, this sets the reason and falls through to the
            // shared failure steps below; success returns before reaching them.
            error = "effect failed on GPU";
          } else if (exportFrame(stream, res->ptr, in0->ptr, out, w, h, error)) {
            logCudaOk(prSuccessLogged, look.title, w, h, src.half);
            if (gpuFailed) *gpuFailed = false;
            return true;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      // Unwinding has already destroyed the working buffers here. `pool` is still null if the
      // memory ran out before it was fetched.
      error = outOfGpuMemory(pool);
    }
    if (gpuFailed) *gpuFailed = true;
    lume::logLine(look.title + ": Premiere GPU render failed (" + error + "), CPU fallback");
    settleGpuFailure(in.effect_ref, stream, forgetFailure);
  }

  // The frame on the CPU from downloaded copies.
  std::vector<uint8_t> bytes((size_t)src.rowBytes * (size_t)h, 0);
  // The copy is taken from the host's own input frame, which the GPU attempt just read, so a
  // failed attempt leaves the CPU the original picture.
  if (!aeDownload(stream, bytes.data(), src.data, bytes.size())) {
    if (errorOut) *errorOut = error + "; copy to host failed";
    return false;
  }
  // Two separate buffers are needed: the source copy must outlive the render, because its alpha
  // goes into the uploaded frame.
  std::vector<float>& srcCopy = scratch(kScratchIn);
  std::vector<float>& resCopy = scratch(kScratchOut);
  if (!hostRowsToFloat(bytes.data(), src.rowBytes, src.half, w, h, srcCopy)) {
    if (errorOut) *errorOut = error + "; the frame cannot be read";
    return false;
  }
  resCopy.assign(srcCopy.size(), 0.0f);
  // Measured from the start of the call, so for a fallback frame this includes the time lost on
  // the failed GPU attempt.
  const double inMs = msSince(start);
  const FrameSource source = frameFromPremiereHost(extra, w, h, stream);
  if (!runCore(&in, lume::cpuBackend(), w, h, params, quality, floatImg(srcCopy, w, h), floatImg(resCopy, w, h),
               source, "pr-gpu-fallback-cpu", inMs, start)) {
    // Never an unrendered frame passed off as the look's.
    if (errorOut) *errorOut = (error.empty() ? std::string() : error + "; ") + "effect failed on the CPU";
    return false;
  }
  if (!uploadResult(stream, resCopy, srcCopy, w, h, out)) {
    if (errorOut) *errorOut = error + "; copy to device failed";
    return false;
  }
  // The frame exists, yet `gpuFailed` stays true, which is how the caller knows to add a strike.
  return true;
}

}  // namespace prb

const PrGPUFilter& pr::effectFilter() {
  // The callbacks are matched to the record's members by position, so their order here must follow
  // the declaration of PrGPUFilter.
  static const PrGPUFilter filter{createInstance, disposeInstance, getFrameDependencies, precompute, render};
  return filter;
}

}  // namespace tandrell
