// The effect dispatcher: every host command to its handler.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/ae/glue.h"
#include "host/ae/suites.h"
#include "runtime/log.h"

namespace tandrell {

namespace {

// Routes host commands to their handlers and turns what comes back, exceptions included, into
// PF_Err codes. guardedDispatch is the outer layer: it calls a dispatcher with the signature of
// dispatchEffect, whose switch picks the handler. At global setup the output flags come from
// buildInfo(), and under Premiere GlobalSetupPremiere then declares pixel formats. registerEffect
// stands apart from the command path and hands the host's callback the effect's name, category and
// entry point.
void globalSetup(PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = kEffectVersion;
  out_data->out_flags = buildInfo().globalOutFlags;
  const bool transition = buildInfo().transition;
  out_data->out_flags2 = transition ? kOutFlags2Transition : kOutFlags2Effect;
  if (isPremiere(in_data)) {
    // A transition keeps its own flags under Premiere; just the plain effect swaps to a Premiere
    // set.
    if (!transition) out_data->out_flags2 = kOutFlags2EffectPremiere;
    GlobalSetupPremiere(in_data);
  }
}

void gpuDeviceSetup(PF_OutData* out_data, void* extra) {
  const PF_GPUDeviceSetupExtra* e = static_cast<const PF_GPUDeviceSetupExtra*>(extra);
  // A null extra or input counts as no framework, so it ends in the log line below instead of
  // being dereferenced.
  const PF_GPU_Framework what = (e && e->input) ? e->input->what_gpu : PF_GPU_Framework_NONE;
  std::string reason;
  // aeAvailable runs for CUDA only, so for another framework reason is still empty and the log
  // line ends after the framework number.
  if (what == PF_GPU_Framework_CUDA && aeAvailable(&reason)) {
    out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
    return;
  }
  lume::logLine(wiredLook().title + ": AE GPU device not used (framework " + std::to_string(what) + ") " + reason);
}

}  // namespace

void About(PF_OutData* out_data) {
  const lume::LookDescriptor& d = wiredLook();
  const std::string text = d.title + "\r" + d.description;
  // One byte is kept for the terminator: with a 256-byte buffer, a 300-byte text is cut to 255
  // bytes and the zero lands at index 255.
  const size_t n = std::min(text.size(), sizeof(out_data->return_msg) - 1);
  std::memcpy(out_data->return_msg, text.data(), n);
  out_data->return_msg[n] = '\0';
}

PF_Err GlobalSetupPremiere(PF_InData* in_data) {
  {
    ScopedSuite<PF_PixelFormatSuite1> ps(in_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
    if (ps) {
      // Clearing has to come before adding, or it would drop the two formats declared below.
      if (ps->ClearSupportedPixelFormats) ps->ClearSupportedPixelFormats(in_data->effect_ref);
      if (ps->AddSupportedPixelFormat) {
        ps->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
        ps->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
      }
    }
  }
  ScopedSuite<PF_UtilitySuite4> us(in_data, kPFUtilitySuite, kPFUtilitySuiteVersion4);
  if (us && us->EffectWantsCheckedOutFramesToMatchRenderPixelFormat)
    us->EffectWantsCheckedOutFramesToMatchRenderPixelFormat(in_data->effect_ref);
  return PF_Err_NONE;
}

PF_Err dispatchEffect(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      PF_LayerDef* output, void* extra) {
  // Commands that write results need the host's records.
  const bool needsRecords = cmd == PF_Cmd_ABOUT || cmd == PF_Cmd_GLOBAL_SETUP || cmd == PF_Cmd_PARAMS_SETUP ||
                            cmd == PF_Cmd_GPU_DEVICE_SETUP;
  // The handlers for these commands write through out_data, so a null record is refused before the
  // switch.
  if (needsRecords && (!in_data || !out_data)) return PF_Err_BAD_CALLBACK_PARAM;
  switch (cmd) {
    case PF_Cmd_ABOUT:
      About(out_data);
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
      globalSetup(in_data, out_data);
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data);
    case PF_Cmd_RENDER:
      return Render(in_data, out_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      UserChangedParam(out_data, params, static_cast<PF_UserChangedParamExtra*>(extra));
      return PF_Err_NONE;
    case PF_Cmd_SMART_PRE_RENDER:
      return PreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra), false);
    case PF_Cmd_SMART_RENDER_GPU:
      return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra), true);
    case PF_Cmd_GPU_DEVICE_SETUP:
      gpuDeviceSetup(out_data, extra);
      return PF_Err_NONE;
    // A command without a case reports success, so the host does not see an error for something
    // the effect ignores.
    default:
      return PF_Err_NONE;
  }
}

PF_Err guardedDispatch(Dispatcher dispatch, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  try {
    return dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (int e) {
    // A thrown int is taken as a PF_Err code and reaches the host unchanged.
    return (PF_Err)e;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

PF_Err registerEffect(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback, const char* category) {
  if (!callback) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    const std::string name = effectName();
    auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
    // The name pointers refer to a local string, so they are valid only until this function
    // returns. The callback's own result is passed back as it is.
    return callback(inPtr, text(name.c_str()), text(name.c_str()), text(category), text(kEntryPointName),
                    kEffectKind, 13, 29, 8, text(kMakerUrl));
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace tandrell
