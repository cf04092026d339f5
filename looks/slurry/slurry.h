// SLURRY: a datamosh. Motion found in the clip keeps pushing an older picture
// around, as if the stream had lost its keyframe, with compression damage on top.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "looks/slurry/slurry_records.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices, in descriptor order.
enum SlurryControl : int32_t {
  kSlIntensity,
  kSlMotionStrength,
  kSlBlockSize,
  kSlSearchRange,
  kSlCoherence,
  kSlBlocky,
  kSlDrift,
  kSlDriftSize,
  kSlDriftLean,
  kSlMemory,
  kSlReturns,
  kSlHeal,
  kSlShards,
  kSlDrip,
  kSlDripWidth,
  kSlHoles,
  kSlHoleGrowth,
  kSlHoleFill,
  kSlBitErrors,
  kSlColErrors,
  kSlWhere,
  kSlZoneThreshold,
  kSlZoneSoftness,
  kSlZoneInvert,
  kSlBlend,
  kSlMirror,
  kSlColourSplit,
  kSlSplitDir,
  kSlPosterize,
  kSlMix,
  kSlurryControls
};

void makeMelt(LookDescriptor& d);
const LookDescriptor& slurryDescriptor();

void slurryRender(Ctx& ctx, const Params& p);
int32_t slurryFramesNeeded(const Params& p);

// Luminance images and raw motion fields per source frame, keyed by frame key.
// Lives in the state store under "melt"; a motion field is filed under the
// later of its two frames.
struct MeltCache {
  std::string settingsKey;
  std::map<int64_t, DBufPtr> lumas;
  std::map<int64_t, DBufPtr> motions;
};

// The analysis sizes of one render, derived from the working size and the controls.
struct MeltSizes {
  int32_t factor = 1;        // full-size pixels per analysis pixel, rounded
  int32_t aw = 8, ah = 8;    // analysis size
  float step = 0;            // full-size pixels per analysis pixel, exact
  int32_t block = 2;         // block edge, analysis pixels
  int32_t range = 1;         // search range, analysis pixels
  int32_t steps = 1;         // melt steps (frames walked)
  int32_t gw = 1, gh = 1;    // motion grid
  float blockPx = 0;         // block edge, full-size pixels
  std::string settingsKey;   // "WxH:block:range:aw"
};
MeltSizes meltSizes(int32_t width, int32_t height, float scale, const Params& p);

// Chooses the stream-fault bands of frame index `frame` into rec (count and the
// band arrays; the rest of rec is left alone). Returns the band count.
int32_t chooseBands(int32_t frame, float faults, int32_t width, int32_t height, float scale, BitsArgs& rec);

// One melt step as the CPU walk runs it: the motion smoothed first when
// coh.out is set (warp.motion is then coh.out), the warp, then, when
// bits.count > 0, the stream-fault bands painted from bits.in (the warp's
// output) into bits.out.
struct MeltWalkStep {
  CohArgs coh;
  WarpArgs warp;
  BitsArgs bits;
};

// The farthest a pixel of this warp step reads from its own row in the
// previous picture, in rows; the picture's height when that cannot be bounded.
int32_t warpReachRows(const WarpArgs& a);

// The farthest below its own row a pixel of the final composite reads the
// melt, in rows; the picture's height when that cannot be bounded.
int32_t finalReachRows(const MeltFinalArgs& f);

// The seed (when given), each step in turn and the final composite (when
// given) on the CPU, as launching k_meltinit, each step's k_coh, k_warp and
// k_bits, and k_meltfinal would leave every pixel. The
// pictures are worked a band of rows at a time, each step following close
// behind the one before it while the rows it reads are still in the caches.
// Each step reads the picture the one before it wrote (the seed's for the
// first); a step may write over any picture no later than two steps back,
// and a step's warp output, when it is not the step's picture, is read by
// its own bands only.
void walkMeltCpu(const MeltInitArgs* seed, const MeltWalkStep* steps, int32_t count,
                 const MeltFinalArgs* finish = nullptr);

// The punch-through mask of a motion field: per block, the largest motion
// magnitude within `growth` x 3 blocks, eased from 0.15 .. 0.45 to 0 .. 1.
std::vector<float> punchMask(const BlockMotion* field, int32_t gw, int32_t gh, float growth);

}  // namespace lume
