// The exports of an effect build.
#include <new>

#include "host/ae/export.h"
#include "host/ae/glue.h"
#include "host/ae/premiere_filter.h"

TANDRELL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                  PF_LayerDef* output, void* extra) {
  try {
    return tandrell::dispatchEffect(cmd, in_data, out_data, params, output, extra);
  } catch (int e) {
    return (PF_Err)e;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

TANDRELL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback,
                                                SPBasicSuite* basic, const char* hostName,
                                                const char* hostVersion) {
  (void)basic;
  (void)hostName;
  (void)hostVersion;
  if (!callback) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    const std::string name = tandrell::effectName();
    auto text = [](const std::string& s) { return reinterpret_cast<const A_u_char*>(s.c_str()); };
    return callback(inPtr, text(name), text(name), reinterpret_cast<const A_u_char*>(tandrell::kCategory),
                    reinterpret_cast<const A_u_char*>(tandrell::kEntryPointName), kEffectKind, 13, 29, 8,
                    reinterpret_cast<const A_u_char*>(tandrell::kMakerUrl));
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

TANDRELL_EXPORT prSuiteError xGPUFilterEntry(csSDK_uint32 inHostInterfaceVersion, csSDK_int32* ioIndex,
                                             prBool inStartup, piSuitesPtr piSuites, PrGPUFilter* outFilter,
                                             PrGPUFilterInfo* outFilterInfo) {
  (void)inHostInterfaceVersion;
  (void)piSuites;
  return tandrell::pr::filterEntry(ioIndex, inStartup, outFilter, outFilterInfo, tandrell::pr::effectFilter());
}
