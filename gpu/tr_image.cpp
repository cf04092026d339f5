/*
 * Hands out the embedded transition PTX with its stored length.
 */
#include "gpu/gpu_images.h"

#include <stdint.h>

#include "lume_tr_ptx.inc"

namespace lume::gpu {

Image transitionPtx() { return {lume_tr_ptx, lume_tr_ptxLength}; }

}  // namespace lume::gpu
