// What the exports of a transition build serve (the transition dispatcher as
// EffectMain, the transition category), the registration under the effect
// builds' category, and (from the generated wiring unit) the effect
// dispatcher under TandrellTrBase_ followed by the look index.
#include <vector>

#include "host/ae/entry.h"
#include "host/ae/export.h"
#include "host/premiere/premiere_filter.h"
#include "host/premiere/transition.h"

namespace tandrell {

namespace {

PF_Err paramsSetupTransition(PF_InData* in_data, PF_OutData* out_data) {
  if (PF_Err e = addTransitionParams(in_data)) return e;
  const PF_Err e = ParamsSetup(in_data, out_data);
  if (e == PF_Err_NONE) out_data->num_params = transitionParamCount();
  return e;
}

// Parameter changes in the effect numbering: the input layer, then host
// parameters 10 onwards. Changes of the transition parameters do nothing.
void userChangedTransition(PF_OutData* out_data, PF_ParamDef** params, PF_UserChangedParamExtra* extra) {
  if (!extra || !params || extra->param_index < kTrFirstEffectParam) return;
  std::vector<PF_ParamDef*> renumbered((size_t)effectParamCount(), nullptr);
  renumbered[0] = params[0];
  for (size_t i = 1; i < renumbered.size(); ++i) renumbered[i] = params[kTrFirstEffectParam - 1 + i];
  PF_UserChangedParamExtra shifted = *extra;
  shifted.param_index = extra->param_index - (kTrFirstEffectParam - 1);
  UserChangedParam(out_data, renumbered.data(), &shifted);
}

PF_Err dispatchTransition(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                          PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
    case PF_Cmd_GLOBAL_SETUP:
      return dispatchEffect(cmd, in_data, out_data, params, output, extra);
    case PF_Cmd_PARAMS_SETUP:
      if (!in_data || !out_data) return PF_Err_BAD_CALLBACK_PARAM;
      return paramsSetupTransition(in_data, out_data);
    case PF_Cmd_RENDER:
      return TrRender(in_data, out_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      userChangedTransition(out_data, params, static_cast<PF_UserChangedParamExtra*>(extra));
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

}  // namespace tandrell

namespace tandrell::entry {

Dispatcher dispatcher() { return dispatchTransition; }
const char* category() { return kTransitionCategory; }
const PrGPUFilter& gpuFilter() { return pr::transitionFilter(); }

}  // namespace tandrell::entry

// The same registration under the effect builds' category; nothing calls it.
TANDRELL_EXPORT PF_Err TandrellTrBaseReg(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback, SPBasicSuite* basic,
                                         const char* hostName, const char* hostVersion) {
  (void)basic;
  (void)hostName;
  (void)hostVersion;
  return tandrell::registerEffect(inPtr, callback, tandrell::kCategory);
}
