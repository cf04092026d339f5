// A small look for the GPU road tests: it reads the frame before the current
// one, launches only kernels the GPU module carries, and fails on request.
//
// Controls: "source" (0 "Current", 1 "Previous": the frame t - 1, the current
// one when it is missing), "radius" (horizontal box blur), "fail" (the render
// throws), "mix".
#pragma once

#include "runtime/look.h"

namespace lume {

const LookDescriptor& gpuTestDescriptor();

}  // namespace lume
