// The exports every build has: EffectMain, PluginDataEntryFunction2 and
// xGPUFilterEntry, serving the build's own kind (entry.h).
#include "host/ae/entry.h"

#include "host/ae/export.h"
#include "host/premiere/premiere_filter.h"

// Gives the host its exported entry points, each a thin forwarder that keeps no state here. What
// differs between builds comes from tandrell::entry: the dispatcher for commands, the category for
// registration and the filter for GPU use. EffectMain goes through guardedDispatch, so exceptions
// thrown while a command runs return as error codes.
TANDRELL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                  PF_LayerDef* output, void* extra) {
  return tandrell::guardedDispatch(tandrell::entry::dispatcher(), cmd, in_data, out_data, params, output, extra);
}

TANDRELL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback,
                                                SPBasicSuite* basic, const char* hostName,
                                                const char* hostVersion) {
  (void)basic;
  (void)hostName;
  (void)hostVersion;
  // registerEffect returns PF_Err_BAD_CALLBACK_PARAM when callback is null.
  return tandrell::registerEffect(inPtr, callback, tandrell::entry::category());
}

TANDRELL_EXPORT prSuiteError xGPUFilterEntry(csSDK_uint32 inHostInterfaceVersion, csSDK_int32* ioIndex,
                                             prBool inStartup, piSuitesPtr piSuites, PrGPUFilter* outFilter,
                                             PrGPUFilterInfo* outFilterInfo) {
  (void)inHostInterfaceVersion;
  (void)piSuites;
  // ioIndex is passed on as a pointer, so filterEntry can both read and change the host's value.
  return tandrell::pr::filterEntry(ioIndex, inStartup, outFilter, outFilterInfo, tandrell::entry::gpuFilter());
}
