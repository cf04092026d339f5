// A small look used by the host tests and, until a real look module exists,
// by the render tool: it reads earlier frames of the clip, so every road that
// plans, checks out, caches and imports other frames is exercised.
//
// Controls: "mode" (0 "Trail": the frame with fading echoes of earlier ones;
// 1 "Time probe": red, green and blue are the red of frames t - 1, t - 2 and
// t - reach, 1 where a frame is missing), "reach" (frames back), "sizeReach"
// (adds working width / 200 frames to the reach), "gain", "note" (text),
// "hidden" (no host control), "steady" (cannot vary), "mix".
#pragma once

#include "runtime/look.h"

namespace lume {

const LookDescriptor& probeDescriptor();
// The farthest frame back that a render with these values reads at this working width.
int probeReach(const Params& p, int workingWidth);

}  // namespace lume
