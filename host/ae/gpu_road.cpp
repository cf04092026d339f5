// The GPU road of a smart render. Until it is built, a GPU command is
// declined; the pre-render offers the GPU only where the host-conversion
// layer can run (aeAvailable).
#include "host/ae/glue.h"

namespace tandrell {

PF_Err smartRenderGpu(PF_InData* in_data, PF_SmartRenderExtra* extra, SmartFrames& frames) {
  (void)frames;
  if (!extra->input || extra->input->what_gpu != PF_GPU_Framework_CUDA) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  (void)in_data;
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

}  // namespace tandrell
