// Premiere Pro's GPU filter entry. The filter is not built yet: the entry
// answers that it is not implemented, and Premiere Pro renders the effect
// through EffectMain.
#include "host/ae/export.h"
#include "platform/ae/ae.h"

TANDRELL_EXPORT prSuiteError xGPUFilterEntry(csSDK_uint32 inHostInterfaceVersion, csSDK_int32* ioIndex,
                                             prBool inStartup, piSuitesPtr piSuites, PrGPUFilter* outFilter,
                                             PrGPUFilterInfo* outFilterInfo) {
  (void)inHostInterfaceVersion;
  (void)inStartup;
  (void)piSuites;
  (void)outFilter;
  (void)outFilterInfo;
  if (!ioIndex) return (prSuiteError)suiteError_InvalidParms;
  return (prSuiteError)suiteError_NotImplemented;
}
