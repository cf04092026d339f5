// Premiere Pro's GPU filter of the transition builds: the instances with their
// declines, the per-device instance count and cache release, the matching of
// the host's parameter list, the value reading, the render callback and the
// bridge road that runs the transition core on the instance's CUDA device,
// with a CPU render of any frame the GPU fails.
#include "host/premiere/premiere_transition.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "host/ae/ae_gpu.h"
#include "host/ae/gpu_road.h"
#include "host/premiere/transition.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/cuda_backend.h"
#include "runtime/log.h"

namespace tandrell {

using namespace pr;

namespace {

// Carries one transition instance from creation to disposal. createInstance opens the device,
// reads the duration and works out how the host numbers its parameters. render wraps the two clip
// frames as device images, reads the values at the clip time and hands both to
// prb::renderTransition, which tries the GPU first and then the CPU. The duration and index table
// filled at creation must be in place before the first frame, because progress and value lookups
// depend on them. The log counters, the popup base and the per-device instance counts are shared
// by all instances, and renderMutex() lets one bridge render run at a time.
constexpr int kDeclineLines = 8;
constexpr int kInstanceLines = 8;
constexpr int kFailureLines = 20;

std::atomic<int32_t> declineLines{0};
std::atomic<int32_t> instanceLines{0};
// How the host numbers popup choices, shared by all instances: -1 until some value has proved it,
// then 0 or 1. readTransitionValues stores it, and assumes a base while it is still -1.
std::atomic<int32_t> popupBase{-1};

// Accepted instances alive per device: the last one of a device to go
// releases that device's caches.
std::mutex& deviceCountLock() {
  // A function-local static is built at first use, so no caller depends on the order in which
  // files are initialised.
  static std::mutex m;
  return m;
}
std::map<uint32_t, int32_t>& deviceCounts() {
  static std::map<uint32_t, int32_t> counts;  // guarded by deviceCountLock()
  return counts;
}
void countInstance(uint32_t device) {
  std::lock_guard<std::mutex> lock(deviceCountLock());
  ++deviceCounts()[device];
}
// True when this was the device's last counted instance.
bool uncountInstance(uint32_t device) {
  std::lock_guard<std::mutex> lock(deviceCountLock());
  auto it = deviceCounts().find(device);
  // A device without an entry has nothing left to release, so the answer is false and its caches
  // are not released a second time.
  if (it == deviceCounts().end()) return false;
  // The decrement and the test share one lock, so of several instances going at once exactly one
  // sees zero: a count of 2 gives false, then true.
  if (--it->second > 0) return false;
  deviceCounts().erase(it);
  return true;
}

// Kinds 1 to 4 carry a value that can be read and checked against a range. Kinds 5 and 6 are the
// ones premiereIndexUnder may leave out of the numbering.
bool isValueControl(int32_t kind) { return kind >= 1 && kind <= 4; }

using InstanceOwner = pr::InstanceOwner<PremiereTransitionInstance>;

// Drops the instance itself, so a caller only has to return the result. The counter passed to
// logDecline is shared by all instances, which keeps a host that retries from flooding the log.
prSuiteError decline(InstanceOwner& inst, const std::string& reason) {
  logDecline(declineLines, kDeclineLines, transitionName(), reason);
  inst.reset();
  return kFail;
}

PremiereTransitionInstance* instanceOf(const PrGPUFilterInstance* in) {
  return pr::instanceOf<PremiereTransitionInstance>(in);
}

// The clip's length from one node property; false when it gives no positive number.
bool durationFrom(const PremiereTransitionInstance& inst, const char* key, double& out) {
  // Leaves `out` untouched on every false path, which lets createInstance try one property after
  // another on the same field.
  if (!inst.segment->GetNodeProperty) return false;
  PrMemoryPtr text = nullptr;
  if (inst.segment->GetNodeProperty(inst.nodeId, key, &text) != 0 || !text) return false;
  const double v = leadingNumber(text);
  // The text is given back right after parsing, before the value is judged, so a rejected number
  // does not leak the host's memory.
  if (inst.memory->PrDisposePtr) inst.memory->PrDisposePtr(text);
  // Written as a negated test so that the NaN of leadingNumber fails it too, along with infinity,
  // zero and negatives. The accepted value is later the divisor of the progress.
  if (!(std::isfinite(v) && v > 0)) return false;
  out = v;
  return true;
}

// ---- callbacks ----

prSuiteError createInstance(PrGPUFilterInstance* host) {
  if (!host) return kFail;
  try {
    InstanceOwner inst(new PremiereTransitionInstance());
    adopt(*inst, host);
    // Tested before openDevice, so a forced CPU run does not open the device. Just the first
    // character counts: "1" and "10" both decline, "0" and an empty value do not.
    if (const auto cpu = os::getEnv("TANDRELL_PR_CPU"); cpu && !cpu->empty() && (*cpu)[0] == '1')
      return decline(inst, "TANDRELL_PR_CPU=1");
    // openDevice reports success as an empty string; any text is the reason for the decline.
    if (const std::string reason = openDevice(*inst, true); !reason.empty()) return decline(inst, reason);
    // The second property is read only when the first gives no positive number.
    if (!durationFrom(*inst, "TransitionNode::TransitionDuration", inst->duration) &&
        !durationFrom(*inst, "EffectNode::EffectDuration", inst->duration))
      return decline(inst, "no transition duration");
    const ListMatch m = matchParamList(*inst);
    // At least nine tenths of the value controls must match, in whole numbers to avoid rounding:
    // of 20 controls, 18 gives 180 against 180 and is accepted, 17 gives 170 and is declined.
    // Below that the index table would probably read wrong controls.
    if ((int64_t)m.best * 10 < (int64_t)m.total * 9)
      return decline(inst, "controls not recognised: " + std::to_string(m.best) + " of " + std::to_string(m.total));

    // fetch_add returns the count before the increment, so the first kInstanceLines instances are
    // logged, even when several are created at once.
    if (instanceLines.fetch_add(1) < kInstanceLines) {
      csSDK_int32 count = -1;
      if (!inst->segment->GetParamCount || inst->segment->GetParamCount(inst->nodeId, &count) != 0) count = -1;
      char line[220];
      std::snprintf(line, sizeof line,
                    "%s: Premiere GPU instance, %.3f s long, params %d (ours %d), counting %d (%d of %d controls "
                    "match)",
                    transitionName().c_str(), inst->duration / (double)kPrTicksPerSecond, (int)count,
                    (int)(transitionParamCount() - 1), (int)m.counting, (int)m.best, (int)m.total);
      logHostLine(line);
    }
    // Counted after the last possible decline, so an instance that was turned away does not hold
    // back the release of a device's caches. disposeInstance takes back the count only when this
    // flag is set.
    inst->counted = true;
    countInstance(inst->deviceIndex);
    return accept(inst, host);
  } catch (const std::exception& e) {
    logHostLine(transitionName() + ": Premiere CreateInstance error: " + e.what());
  } catch (...) {
    logHostLine(transitionName() + ": Premiere CreateInstance error");
  }
  return kFail;
}

prSuiteError disposeInstance(PrGPUFilterInstance* host) {
  PremiereTransitionInstance* inst = instanceOf(host);
  if (!inst) return kOk;
  // Cleared before the owner deletes the instance, so the host's record is not left with a
  // dangling pointer.
  host->ioPrivatePluginData = nullptr;
  // The owner deletes the instance at the end of the function, after the cache release below has
  // read its context and stream.
  InstanceOwner owner(inst);
  if (inst->counted && uncountInstance(inst->deviceIndex)) {
    try {
      releaseDeviceCaches(static_cast<CUcontext>(inst->device.outContextHandle),
                          static_cast<CUstream>(inst->device.outCommandQueueHandle));
    } catch (...) {
      // The caches stay; the disposal itself never fails.
    }
  }
  return kOk;
}

// No extra frames are requested from the host. What a look needs from other times comes from the
// frame cache through the callback set in trCore.
prSuiteError noDependencies(PrGPUFilterInstance*, const PrGPUFilterRenderParams*, csSDK_int32*,
                            PrGPUFilterFrameDependency*) {
  return kNotImplemented;
}

// Tells a clip the host did not give apart from one it gave that readFrame refused.
const char* tagWord(PPixHand handle, bool usable, const SizedImg& f) {
  if (!handle) return " none";
  if (!usable) return " UNUSABLE";
  return f.half ? " 16f" : " 32f";
}

prSuiteError render(PrGPUFilterInstance* host, const PrGPUFilterRenderParams* rp, const PPixHand* inputs,
                    csSDK_size_t count, PPixHand* outFrame) {
  PremiereTransitionInstance* inst = instanceOf(host);
  if (!inst || !rp || !inputs || count == 0 || !outFrame) return kFail;
  try {
    // The environment is read once, at the first render of the process; a later change has no
    // effect.
    static const bool swap = [] {
      const auto v = os::getEnv("TANDRELL_PR_SWAP");
      return v && !v->empty() && (*v)[0] == '1';
    }();
    PPixHand second = count > 1 ? inputs[1] : nullptr;
    PPixHand outgoingHandle = swap ? second : inputs[0];
    PPixHand incomingHandle = swap ? inputs[0] : second;
    SizedImg outgoing, incoming;
    PrPixelFormat outgoingTag = 0, incomingTag = 0;
    // An unreadable frame is no error yet: one usable clip is enough to go on, and
    // renderTransition decides by the data pointers which clips take part.
    const bool outgoingOk = readFrame(inst->gpu, inst->ppix, outgoingHandle, outgoing, outgoingTag);
    const bool incomingOk = readFrame(inst->gpu, inst->ppix, incomingHandle, incoming, incomingTag);

    const double t = frameIndex(rp);
    const double fps = frameRate(rp);
    int32_t n = inst->renderCount.load();
    // Counts up to 3 and stops there, so the counter cannot overflow on long renders. A successful
    // exchange leaves n at the old value, which means 0, 1 or 2 for the first three frames; a
    // failed one reloads n and tries again.
    while (n <= 2 && !inst->renderCount.compare_exchange_weak(n, n + 1)) {
    }
    const bool logging = n <= 2;
    if (logging) {
      char line[380];
      std::snprintf(line, sizeof line,
                    "%s: Premiere frame node=%d inputs=%zu outgoing=%dx%d%s pitch=%d incoming=%dx%d%s pitch=%d "
                    "render=%ux%u clip=%.4f s of %.4f fps=%.3f",
                    transitionName().c_str(), (int)inst->nodeId, (size_t)count, (int)outgoing.width,
                    (int)outgoing.height, tagWord(outgoingHandle, outgoingOk, outgoing), (int)outgoing.rowBytes,
                    (int)incoming.width, (int)incoming.height, tagWord(incomingHandle, incomingOk, incoming),
                    (int)incoming.rowBytes, (unsigned)rp->inRenderWidth, (unsigned)rp->inRenderHeight,
                    (double)rp->inClipTime / (double)kPrTicksPerSecond, inst->duration / (double)kPrTicksPerSecond,
                    fps);
      logHostLine(line);
    }
    // The outgoing clip sets the size and pixel format of the output when it is usable, otherwise
    // the incoming one does.
    const SizedImg* reference = outgoingOk ? &outgoing : incomingOk ? &incoming : nullptr;
    if (!reference) {
      if (logging) logHostLine(transitionName() + ": no usable clip frame");
      return kFail;
    }
    PPixHand referenceHandle = outgoingOk ? outgoingHandle : incomingHandle;
    const PrPixelFormat referenceTag = outgoingOk ? outgoingTag : incomingTag;
    const std::vector<double> values = readTransitionValues(*inst, rp->inClipTime, logging);

    // Owns the host frame until release() at the end; every earlier return or exception disposes
    // of it.
    OutputFrame out{inst->ppix};
    if (!newOutputFrame(*inst, referenceHandle, referenceTag, reference->width, reference->height, out)) {
      logHostLine(transitionName() + ": Premiere CreateGPUPPix failed");
      return kFail;
    }

    std::string error;
    bool ok = false;
    SizedImg dst;
    PrPixelFormat dstTag = 0;
    // The bridge writes width x height pixels, so the new frame is used only when it reads back at
    // the reference size. Otherwise ok stays false and the render fails.
    if (readFrame(inst->gpu, inst->ppix, out.frame, dst, dstTag) && dst.width == reference->width &&
        dst.height == reference->height) {
      bool gpuFailed = false;
      // Exceptions are caught here and not just by the outer handler, so that countGpuFrame below
      // still learns of the failed frame.
      try {
        // Clip time and duration are both in ticks, so their quotient is the progress: 0.5 s into
        // a transition of 2 s gives 0.25.
        ok = prb::renderTransition(static_cast<CUcontext>(inst->device.outContextHandle),
                                   static_cast<CUstream>(inst->device.outCommandQueueHandle), values,
                                   (double)rp->inClipTime / inst->duration, t, fps, reference->width,
                                   reference->height, outgoing, incoming, dst, &error, (int64_t)inst->nodeId,
                                   forgetsGpuFailure(*inst), &gpuFailed);
      } catch (const std::exception& e) {
        ok = false;
        error = e.what();
      } catch (...) {
        ok = false;
        error = "exception";
      }
      countGpuFrame(*inst, ok, gpuFailed);
    }
    if (!ok) {
      logHostLine(transitionName() + ": Premiere render failed: " + error);
      return kFail;  // the output frame is disposed of
    }
    *outFrame = out.release();
    return kOk;
  } catch (const std::exception& e) {
    logHostLine(transitionName() + ": Premiere Render error: " + e.what());
  } catch (...) {
    logHostLine(transitionName() + ": Premiere Render error");
  }
  return kFail;
}

// ---- the bridge road ----

int32_t failureLines = 0;       // guarded by renderMutex()
bool trSuccessLogged = false;   // guarded by renderMutex()

}  // namespace

// ---- parameter list and values ----

double leadingNumber(const char* text) {
  if (!text) return NAN;
  size_t i = 0;
  while (text[i] == ' ' || text[i] == '\t') ++i;
  // std::from_chars does not accept a leading plus sign, so it is stepped over first.
  if (text[i] == '+') ++i;
  const size_t begin = i;
  if (text[i] == '-') ++i;
  bool exponent = false;
  // Finds where the number may end, not whether it is valid. from_chars does the real parse and
  // stops by itself at what does not fit: "1234.5 ticks" ends at the space, and "1.2.3" gives 1.2.
  for (;; ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.') continue;
    if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      if (text[i + 1] == '+' || text[i + 1] == '-') ++i;
      continue;
    }
    break;
  }
  double v = NAN;
  // from_chars ignores the locale, so the point is the decimal sign on every system. An empty
  // range and a number outside the range of double both report an error and become NaN.
  const auto r = std::from_chars(text + begin, text + i, v, std::chars_format::general);
  return r.ec == std::errc() ? v : NAN;
}

// Counts the entries in front of hostIndex, leaving out the input at 0 and the skipped kinds. With
// kind 5 at index 1 and kind 6 at index 2, host index 3 becomes 2 under counting 0, 1 under
// counting 1 or 2, and 0 under counting 3.
int32_t premiereIndexUnder(const std::vector<ParamShape>& shapes, int32_t hostIndex, int32_t counting) {
  int32_t n = 0;
  for (int32_t k = 1; k < hostIndex && (size_t)k < shapes.size(); ++k) {
    const int32_t kind = shapes[(size_t)k].kind;
    if ((counting & 1) && kind == 5) continue;
    if ((counting & 2) && kind == 6) continue;
    ++n;
  }
  return n;
}

ListMatch matchParamList(PremiereTransitionInstance& inst) {
  ListMatch m;
  const int32_t n = transitionParamCount();
  inst.shapes.clear();
  for (int32_t j = 0; j < n; ++j) {
    inst.shapes.push_back(expectedParamShape(j));
    if (isValueControl(inst.shapes.back().kind)) ++m.total;
  }
  int32_t best = -1;
  for (int32_t c = 0; c < 4; ++c) {
    int32_t matches = 0;
    for (int32_t j = 1; j < n; ++j) {
      const ParamShape& s = inst.shapes[(size_t)j];
      if (!isValueControl(s.kind)) continue;
      PrParam p;
      double x = 0;
      if (!readParam(inst.segment, inst.nodeId, premiereIndexUnder(inst.shapes, j, c), 0, p, x)) continue;
      const bool isFloat = p.mType == kPrParamType_Float32 || p.mType == kPrParamType_Float64;
      // The popup numbering is not known yet, so a list numbered from 1 must fit as well: a popup
      // of three choices, 0 to 2 in its shape, is accepted up to 3.
      const double above = s.kind == 4 ? 1.0 : 0.0;
      // Kind 1 must arrive as a float and the other value kinds as something else. The type test
      // tells neighbouring controls apart when their ranges overlap.
      if ((s.kind == 1) == isFloat && x >= s.minimum - 0.0001 && x <= s.maximum + 0.0001 + above) ++matches;
    }
    // Strictly greater, so among equal scores the lowest counting wins.
    if (matches > best) {
      best = matches;
      m.counting = c;
    }
  }
  m.best = std::max(best, 0);
  inst.premiereIndex.assign((size_t)n, 0);
  for (int32_t j = 0; j < n; ++j) inst.premiereIndex[(size_t)j] = premiereIndexUnder(inst.shapes, j, m.counting);
  return m;
}

std::vector<double> readTransitionValues(const PremiereTransitionInstance& inst, int64_t clipTime, bool log) {
  std::vector<double> values(inst.shapes.size(), 0.0);
  // Every entry starts at its default, so a control that is skipped, unreadable or NaN below needs
  // no handling of its own.
  for (size_t j = 0; j < inst.shapes.size(); ++j) values[j] = inst.shapes[j].dephault;
  std::vector<std::pair<size_t, double>> popups;
  std::string items;
  auto item = [&](size_t j, int tag, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %d:%d=%.4g", (int)j, tag, x);
    items += buf;
  };
  for (size_t j = 1; j < inst.shapes.size(); ++j) {
    const ParamShape& s = inst.shapes[j];
    if (!isValueControl(s.kind)) continue;
    PrParam p;
    double x = 0;
    const int32_t index = j < inst.premiereIndex.size() ? inst.premiereIndex[j] : 0;
    if (!readParam(inst.segment, inst.nodeId, index, clipTime, p, x)) {
      if (log) item(j, -1, 0.0);
      continue;
    }
    if (log) item(j, (int)p.mType, x);
    if (std::isnan(x)) continue;
    if (s.kind != 4) {
      values[j] = std::min(std::max(x, s.minimum), s.maximum);
      continue;
    }
    // Popups wait until the whole list has been read, because a later one may prove the base an
    // earlier one needs.
    popups.emplace_back(j, x);
    // A value above the last choice fits only a list numbered from 1; a 0 only one numbered from 0.
    if (x > s.maximum + 0.5)
      popupBase.store(1);
    else if (x < 0.5)
      popupBase.store(0);
  }
  const int32_t base = popupBase.load();
  // Without proof, base 1 is assumed. For a popup of shape 0 to 2, a value of 3 proves base 1 and
  // becomes 2, and a 0 proves base 0. A 1 or 2 proves nothing and becomes 0 or 1 under the
  // assumption.
  const int32_t b = base >= 0 ? base : (popups.empty() ? 0 : 1);
  for (const auto& [j, x] : popups)
    values[j] = std::min(std::max(x - b, inst.shapes[j].minimum), inst.shapes[j].maximum);
  if (log)
    logHostLine(transitionName() + ": Premiere GPU params (ae:type=value)" + items + " | popup base " +
                std::to_string(b) + (base < 0 ? " (assumed)" : ""));
  return values;
}

// ---- the bridge road ----

namespace prb {

bool renderTransition(CUcontext context, CUstream stream, const std::vector<double>& values, double progress,
                      double t, double fps, int32_t w, int32_t h, const SizedImg& outgoing, const SizedImg& incoming,
                      const SizedImg& out, std::string* errorOut, int64_t node, bool forgetFailure,
                      bool* gpuFailed) {
  const auto start = std::chrono::steady_clock::now();
  if (gpuFailed) *gpuFailed = false;
  const bool hasOutgoing = outgoing.data != nullptr, hasIncoming = incoming.data != nullptr;
  if (!hasOutgoing && !hasIncoming) {
    if (errorOut) *errorOut = "no clip";
    return false;
  }
  if (w <= 0 || h <= 0 || !out.data) {
    if (errorOut) *errorOut = "no output frame";
    return false;
  }
  // NaN is handled first because min and max do not reliably remove it; it counts as the finished
  // transition.
  const float p = std::isnan(progress) ? 1.0f : (float)std::min(std::max(progress, 0.0), 1.0);
  TransitionSettings st;
  st.switchPoint = (float)(values.size() > kTrSwitchPoint ? values[kTrSwitchPoint] : 0.5);
  st.dissolveWidth = (float)(values.size() > kTrDissolveWidth ? values[kTrDissolveWidth] : 0.2);
  // Used here just to pick the clip that supplies the alpha. trCore computes its own weight from
  // the same two settings.
  const float weight = crossfadeWeight(st, p);
  const size_t bytes = (size_t)w * (size_t)h * 16;

  // Held through the GPU attempt and the CPU fallback, since the caches, the scratch images and
  // the plain counters are shared by all instances.
  std::lock_guard<std::mutex> lock(renderMutex());
  // Declared after the lock, so the context is popped before the lock is released, whichever
  // return is taken.
  const ContextPops pops{aePushContext(context)};
  selectInstance(nodeToken(node));
  lastTransitionInstance() = node;

  std::string error;
  {  // Every frame is tried on the GPU first.
    // Declared outside the try block so that the out-of-memory handler can still reach it.
    lume::BufferPool* pool = nullptr;
    try {
      std::string reason;
      lume::CudaBackend* backend = lume::cudaBackendFor(stream, &reason);
      if (!backend) {
        error = "CUDA backend unavailable: " + reason;
      } else {
        pool = lume::poolFor(backend);
        lume::DBufPtr result = lume::poolAlloc(pool, bytes);
        lume::DBufPtr outgoingBlock, incomingBlock;
        // Brings one clip into a working block of four floats a pixel. Both clips must have the
        // output's size, because the kernels address them with the same w and h.
        auto convert = [&](const SizedImg& clip, lume::DBufPtr& block) {
          if (clip.width != w || clip.height != h) {
            error = "the two clips have different sizes";
            return false;
          }
          block = lume::poolAlloc(pool, bytes);
          return importFrame(stream, clip, block->ptr, w, h, error);
        };
        // An absent clip is passed over, but one that is present must convert, or the GPU attempt
        // fails as a whole.
        if ((!hasOutgoing || convert(outgoing, outgoingBlock)) && (!hasIncoming || convert(incoming, incomingBlock))) {
          const HostImg outgoingImg = workingImg(hasOutgoing ? outgoingBlock->ptr : nullptr, w, h);
          const HostImg incomingImg = workingImg(hasIncoming ? incomingBlock->ptr : nullptr, w, h);
          // The alpha comes from the incoming clip from weight 0.5 on, or when it is the only
          // clip, and from the outgoing one otherwise.
          const lume::DBufPtr& alpha =
              hasIncoming && (weight >= 0.5f || !hasOutgoing) ? incomingBlock : outgoingBlock;
          if (!trCore(backend, stream, values, p, t, fps, w, h, hasOutgoing ? &outgoingImg : nullptr,
                      hasIncoming ? &incomingImg : nullptr, workingImg(result->ptr, w, h), "pr-gpu", start, &error)) {
            if (error.empty()) error = "transition failed on GPU";
          } else if (exportFrame(stream, result->ptr, alpha->ptr, out, w, h, error)) {
            logCudaOk(trSuccessLogged, transitionName(), w, h, out.half);
            return true;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      error = outOfGpuMemory(pool);
    }
    // Reached only when the GPU attempt did not return a finished frame.
    if (gpuFailed) *gpuFailed = true;
    if (failureLines < kFailureLines) {
      ++failureLines;
      lume::logLine(transitionName() + ": Premiere GPU render failed (" + error + "), this frame on the CPU");
    }
    settleGpuFailure(nodeToken(node), stream, forgetFailure);
  }

  // The frame on the CPU from downloaded copies of the clips.
  std::vector<float>& outgoingCopy = scratch(kScratchTrOutgoing);
  std::vector<float>& incomingCopy = scratch(kScratchTrIncoming);
  std::vector<float>& resultCopy = scratch(kScratchTrResult);
  const bool outgoingRead = hasOutgoing && downloadClipFrame(stream, outgoing, outgoingCopy, w, h);
  const bool incomingRead = hasIncoming && downloadClipFrame(stream, incoming, incomingCopy, w, h);
  // Keeps the GPU's error in front of the CPU's reason, so the host line shows why both attempts
  // failed.
  auto failed = [&](const std::string& why) {
    if (errorOut) *errorOut = error.empty() ? why : error + "; " + why;
    return false;
  };
  // The frame is made from every clip the host gave, as on the GPU: without
  // one of them it would be another picture.
  if (!outgoingRead && !incomingRead) return failed("no clip could be read");
  if (hasOutgoing && !outgoingRead) return failed("the outgoing clip could not be read");
  if (hasIncoming && !incomingRead) return failed("the incoming clip could not be read");
  resultCopy.assign((size_t)w * (size_t)h * 4, 0.0f);
  // The same choice as for the GPU's alpha block, so a fallback frame does not switch clips in the
  // middle of a transition.
  const std::vector<float>& dominant = hasIncoming && (weight >= 0.5f || !hasOutgoing) ? incomingCopy : outgoingCopy;
  const HostImg outgoingImg = floatImg(outgoingCopy, w, h), incomingImg = floatImg(incomingCopy, w, h);
  std::string cpuError;
  if (!trCore(lume::cpuBackend(), nullptr, values, p, t, fps, w, h, hasOutgoing ? &outgoingImg : nullptr,
              hasIncoming ? &incomingImg : nullptr, floatImg(resultCopy, w, h), "pr-gpu-fallback-cpu", start,
              &cpuError))
    // Never the raw clip passed off as the transition.
    return failed("transition failed on the CPU" + (cpuError.empty() ? std::string() : " (" + cpuError + ")"));
  if (!uploadResult(stream, resultCopy, dominant, w, h, out)) return failed("copy to the GPU failed");
  return true;
}

}  // namespace prb

const PrGPUFilter& pr::transitionFilter() {
  static const PrGPUFilter filter{createInstance, disposeInstance, noDependencies, precompute, render};
  return filter;
}

}  // namespace tandrell
