// KAIROS: bends time inside the frame. Every output pixel is taken from one or
// several earlier frames of the clip, chosen by position, by picture content,
// by chance or by a grid.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// The process-wide KAIROS descriptor, built on the first call.
const LookDescriptor& kairosDescriptor();
// Fills an empty descriptor with the KAIROS identity, controls, presets and callables.
void makeChrono(LookDescriptor& d);
// Renders the current frame of ctx into ctx.out.
void kairosRender(Ctx& ctx, const Params& p);
// How many frames before the current one a render with these values reads.
int32_t kairosFramesNeeded(const Params& p);
// Whether a render with these values reads the current frame only row by row
// in its last launches: slit-scan, whose k_slit reads pixel i of each frame
// for output pixel i (and k_finish the image alone).
bool kairosCurrentByRows(const Params& p);

namespace kairos {

// Control indices (descriptor order).
enum Control : int32_t {
  kMode, kIntensity, kDepth, kMaxFrames, kShape, kReverse, kCenterX, kCenterY, kWobble, kWobbleFreq,
  kWobbleSpeed, kRepeats, kMapWhite, kSmooth, kStripDir, kScanSpeed, kSlitPos, kSlitWidth, kEchoes, kEchoGap,
  kDecay, kBlend, kEchoColor, kRainSpread, kRainOffset, kKeepStill, kMotionStyle, kMotionGain, kMotionDark,
  kRepeatLen, kRepeatChance, kReverseChance, kFreezeChance, kBlockLayout, kBlockSize, kBlockAspect, kCols,
  kCellStep, kCellGap, kScanAngle, kScanDrift, kMotionDelay, kMotionColor, kMotionHue, kHoldEvery, kSegLen,
  kGhost, kFlash, kReroll, kStagger, kBlockGap, kChronoLayout, kExposures, kExposureGap, kStrobe, kFExposure,
  kFContrast, kFSaturation, kTintHue, kTintAmount, kFVignette, kFGrain, kMix,
  kControlCount
};
static_assert(kControlCount == 63, "KAIROS has 63 controls");

enum Mode : int32_t {
  kSlitScan, kTrails, kColourOutOfStep, kLongExposure, kMotionOnly, kStutter, kTimeBlocks, kStripScan,
  kFrameGrid, kMultiExposure
};

// A control's value; a value the host did not send, or one that is not a
// number, reads as the control's default.
double value(const Params& p, int32_t control);
// lround of a control's value.
int64_t whole(const Params& p, int32_t control);
// 0.55 for Light, 1.6 for Heavy, 1 otherwise.
float intensityFactor(const Params& p);

// Frame times beyond this many frames are not rendered.
constexpr double kLatestTime = 1.0e9;
// floor(t) as a frame number (t clamped to +-kLatestTime).
int64_t frameOf(double t);

// The 24-bit fraction of a hash: (x & 0xFFFFFF) / 16777215, in [0, 1].
float unit(uint32_t x);
// floor(a / b) for b > 0, also for negative a.
int64_t floorDiv(int64_t a, int64_t b);

// The three chances of the time-glitch modes, each x intensity and clamped to [0, 1].
struct Chances {
  float freeze = 0, repeat = 0, reverse = 0;
};
Chances glitchChances(const Params& p, float f);

// Stutter: the frame time a render at t shows, and the flash toward white.
struct StutterPick {
  int64_t time = 0;
  float flash = 0;
};
StutterPick stutterChoice(double t, const Params& p, float f);

// The frame at t through ctx (fetchFrameNearest), or `fallback` when none
// comes back or the block is smaller than a frame of the working size.
DBufPtr fetchOr(Ctx& ctx, double t, const DBufPtr& fallback);

// Time Blocks geometry at a working size.
struct BlockGrid {
  float blockWidth = 0, blockHeight = 0;
  int32_t cols = 0, rows = 0;
  float border = 0;
};
BlockGrid blockGrid(const Params& p, int32_t width, int32_t height, float scale);

// The frame time of block (row j, column i) at frame time t.
struct BlockRule {
  double t = 0;           // frame time
  int64_t frame = 0;      // floor(t)
  int64_t period = 1;     // frames per pattern
  bool staggered = false;
  int32_t loaded = 2;     // N: frames an earlier-frame pick spreads over (at least 2)
  int32_t reach = 1;      // R
  Chances chances;
};
double blockTime(const BlockRule& rule, int32_t j, int32_t i);

// The frames by slot and the slot table of a Time Blocks render. Every time is
// fetched through ctx; at most `budget` frames are held and slot 0 is the
// current frame. A time whose fetch comes back empty shows the current frame.
struct BlockPlan {
  BlockGrid grid;
  std::vector<DBufPtr> frames;   // by slot
  std::vector<double> times;     // by slot
  std::vector<int32_t> table;    // rows x cols slots, row-major
};
BlockPlan planTimeBlocks(Ctx& ctx, const Params& p, const DBufPtr& current, float f, int32_t reach, int32_t budget);

}  // namespace kairos
}  // namespace lume
