/*
 * Hands out the embedded host-conversion PTX with its stored length.
 */
#include "gpu/gpu_images.h"

#include <stdint.h>

#include "lume_ae_ptx.inc"

namespace lume::gpu {

Image aePtx() { return {lume_ae_ptx, lume_ae_ptxLength}; }

}  // namespace lume::gpu
