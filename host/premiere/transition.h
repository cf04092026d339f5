// The transition road of transition builds: the "Transition" parameters, the
// crossfade weight and strength envelope, the transition core on any backend,
// the After Effects transition render and its frame source, and the loader of
// the transition GPU module.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "host/ae/glue.h"
#include "platform/cuda/cuda_api.h"

namespace tandrell {

// Host indices of the transition dispatcher (0 is the input layer, the outgoing clip).
enum TransitionParam {
  kTrGroupStart = 1,
  kTrIncoming = 2,
  kTrCompletion = 3,
  kTrSwitchPoint = 4,
  kTrDissolveWidth = 5,
  kTrHoldAtPeak = 6,
  kTrPeakPush = 7,
  kTrBuildCurve = 8,
  kTrGroupEnd = 9,
  kTrFirstEffectParam = 10,  // the Look popup; the effect numbering's 1
};

struct TransitionSettings {
  float switchPoint = 0.5f;
  float dissolveWidth = 0.2f;
  float holdAtPeak = 0.2f;
  int32_t buildCurve = 0;  // 0 Smooth, 1 Linear, 2 Sharp peak
};

// Share of the incoming clip in the crossfade at progress p.
float crossfadeWeight(const TransitionSettings& s, float p);
// Strength of the look at progress p, scaled by the look's mix.
float transitionEnvelope(const TransitionSettings& s, float p, float mix);
// The value of the look's control keyed "mix" (the last such), 1 without one.
float lookMix(const lume::LookDescriptor& d, const lume::Params& params);
// The cache identity of a transition render.
std::string transitionIdentity(int w, int h, int scale, const TransitionSettings& s);
// The wired look's title followed by " Transition".
const std::string& transitionName();

// Adds the "Transition" group (host indices 1 to 9).
PF_Err addTransitionParams(PF_InData* in_data);

// One transition frame on `backend` (see trCore's callers). `params` holds the
// host values by transition index (popups from 0); the caller holds renderMutex().
bool trCore(lume::Backend* backend, void* stream, const std::vector<double>& params, float progress, double time,
            double fps, int32_t width, int32_t height, const HostImg* outgoing, const HostImg* incoming,
            const HostImg& out, const char* path, std::chrono::steady_clock::time_point start, std::string* error);

// The After Effects render of a transition build, on the CPU.
PF_Err TrRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output);

// ---------------------------------------------------------------- transition GPU module

struct TransitionModule {
  CUmodule module = nullptr;
  CUfunction blend = nullptr;
  CUfunction mix = nullptr;
};

struct TransitionDriver {
  cuapi::CuCtxGetCurrent ctxGetCurrent = nullptr;
  cuapi::CuModuleLoadDataEx moduleLoadDataEx = nullptr;
  cuapi::CuModuleGetFunction moduleGetFunction = nullptr;
  cuapi::CuLaunchKernel launchKernel = nullptr;
  std::map<CUcontext, TransitionModule> modules;  // guarded by renderMutex()
};

TransitionDriver& transitionDriver();
// Queues k_trblend (blend) or k_trmix on `stream` in the current context.
bool launchTransitionKernel(TransitionDriver& driver, CUstream stream, bool blend, const void* record, int32_t width,
                            int32_t height, std::string* error);

}  // namespace tandrell
