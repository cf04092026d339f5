/*
 * Hands out the embedded main module, as PTX or as the cubin matching an SM number.
 */
#include "gpu/gpu_images.h"

#include <stdint.h>

#include "lume_main_ptx.inc"
#include "lume_main_sm120.inc"
#include "lume_main_sm86.inc"
#include "lume_main_sm89.inc"

namespace lume::gpu {

Image mainPtx() { return {lume_main_ptx, lume_main_ptxLength}; }

Image mainCubin(int sm) {
  switch (sm) {
    case 120:
      // Cubin sizes leave out the array's last byte; the PTX size keeps it.
      return {lume_main_sm120, lume_main_sm120Length - 1};
    case 89:
      return {lume_main_sm89, lume_main_sm89Length - 1};
    case 86:
      return {lume_main_sm86, lume_main_sm86Length - 1};
    default:
      return {};
  }
}

}  // namespace lume::gpu
