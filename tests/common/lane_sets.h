// The instruction sets the CPU rows of a kernel can take on this processor, for
// tests that run the rows with each: false for four lanes (SSE2), then true
// for eight (AVX2) where the processor has it.
#pragma once

#include <vector>

#include "kernels/device.h"

namespace lane_sets {

inline std::vector<bool> all() {
  std::vector<bool> wide = {false};
#if defined(LUME_CPU_AVX2)
  if (lume::cpuHasAvx2()) wide.push_back(true);
#endif
  return wide;
}

}  // namespace lane_sets
