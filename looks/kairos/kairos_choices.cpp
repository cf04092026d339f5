// The chance-driven KAIROS modes: Stutter and Time Blocks. Every choice is a
// hash of frame numbers and tile positions, so a frame time and a set of
// control values always give the same frames, in the planning dry run too.
#include <algorithm>
#include <cmath>

#include "kernels/pixel.h"
#include "looks/kairos/kairos.h"

namespace lume::kairos {

// Decides which frames the Stutter and Time Blocks modes show, by hashing frame numbers and tile
// positions instead of keeping state between renders. value reads a control or falls back to the
// descriptor's default, and the other settings are read through it. stutterChoice settles one
// frame time for the whole picture, while planTimeBlocks lays out tiles with blockGrid, asks
// blockTime for the time of each tile and gathers the distinct frames into slots.
double value(const Params& p, int32_t control) {
  if (control >= 0 && (size_t)control < p.values.size() && std::isfinite(p.values[(size_t)control]))
    return p.values[(size_t)control];
  return kairosDescriptor().params[(size_t)control].defaultValue;
}

int64_t whole(const Params& p, int32_t control) {
  // Clamped first so that lround stays defined for values far outside every range.
  return std::lround(std::clamp(value(p, control), -1.0e12, 1.0e12));
}

float intensityFactor(const Params& p) {
  const int64_t i = whole(p, kIntensity);
  return i == 0 ? 0.55f : (i == 2 ? 1.6f : 1.0f);
}

int64_t frameOf(double t) { return (int64_t)std::floor(std::clamp(t, -kLatestTime, kLatestTime)); }

// 24 bits fit a float exactly, and dividing by 2^24 - 1 makes 1 a possible result, so scaling this
// to an index needs a cap.
float unit(uint32_t x) { return (float)(x & 0xFFFFFFu) / 16777215.0f; }

int64_t floorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero, so a negative a with a remainder needs one less: -7 / 4 gives
  // -1, corrected to -2. Segments thus keep their length across frame 0.
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

Chances glitchChances(const Params& p, float f) {
  // Each chance is clamped alone, so the three can add up to more than 1; the later branches of
  // the caller then get only what is left.
  auto chance = [&](int32_t control) { return clampf((float)value(p, control) * f, 0.0f, 1.0f); };
  Chances c;
  c.freeze = chance(kFreezeChance);
  c.repeat = chance(kRepeatChance);
  c.reverse = chance(kReverseChance);
  return c;
}

StutterPick stutterChoice(double t, const Params& p, float f) {
  const int64_t F = frameOf(t);
  const int64_t hold = std::max<int64_t>(1, whole(p, kHoldEvery));
  const int64_t seg = std::max<int64_t>(1, whole(p, kSegLen));
  const int64_t beat = std::max<int64_t>(1, std::min(whole(p, kRepeatLen), seg));
  // With hold 2, seg 12 and beat 4, frame 31 is held at 30, in the segment starting at 24 with r =
  // 6. Freeze shows 24, repeat 26, reverse 17, and otherwise 30.
  const int64_t held = hold * floorDiv(F, hold);
  const int64_t q = floorDiv(held, seg);
  const int64_t start = q * seg;
  const int64_t r = held - start;
  // Hashing the segment number rather than the frame keeps one choice for the whole segment.
  const float u = unit(lowbias32(((uint32_t)q * 73856093u) ^ 0xEC88651Cu));
  const Chances c = glitchChances(p, f);

  StutterPick pick;
  bool jump = true;
  if (u < c.freeze) {
    pick.time = start;
  } else if (u < c.freeze + c.repeat) {
    pick.time = start + r % beat;
  } else if (u < c.freeze + c.repeat + c.reverse) {
    pick.time = start - 1 - r;  // the frames before the segment, backwards
  } else {
    pick.time = held;
    jump = false;
  }
  const float flash = (float)value(p, kFlash);
  // The flash fades over the segment's first frames: full at start, half one frame later, then
  // nothing.
  if (jump && flash > 0.0f) pick.flash = flash * std::max(0.0f, 1.0f - 0.5f * (float)(F - start));
  return pick;
}

BlockGrid blockGrid(const Params& p, int32_t width, int32_t height, float scale) {
  const float size = std::max(2.0f, (float)value(p, kBlockSize) * scale);
  const float aspect = (float)value(p, kBlockAspect);
  BlockGrid g;
  switch (whole(p, kBlockLayout)) {
    case 1:  // horizontal strips
      g.blockWidth = (float)width;
      g.blockHeight = std::max(1.0f, aspect * size * 0.35f);
      break;
    case 2:  // vertical strips
      g.blockWidth = std::max(1.0f, size * 0.35f);
      g.blockHeight = (float)height;
      break;
    default:
      g.blockWidth = size;
      g.blockHeight = aspect * size;
      break;
  }
  // Out-of-range aspects must not make a degenerate grid; the control's range never gets here.
  g.blockWidth = std::max(g.blockWidth, 0.1f);
  g.blockHeight = std::max(g.blockHeight, 0.1f);
  // Rounding up keeps a partly visible last block: 1000 pixels at a width of 64 need 16 columns.
  g.cols = width > 0 ? (int32_t)std::ceil((float)width / g.blockWidth) : 0;
  g.rows = height > 0 ? (int32_t)std::ceil((float)height / g.blockHeight) : 0;
  g.border = (float)value(p, kBlockGap) * scale;
  return g;
}

double blockTime(const BlockRule& rule, int32_t j, int32_t i) {
  const uint32_t rs = lowbias32(17u * (uint32_t)j + 0x9E3779BCu);
  const uint32_t ca = (uint32_t)i * 0x466F45Du;
  const uint32_t cb = 0x1ED0AE8Bu - (uint32_t)i * 0x778868BDu;
  const int64_t P = rule.period;
  // The tile's own phase makes tiles change their choice at different frames. It is added before
  // dividing into periods and subtracted again from the results.
  const int64_t ph = rule.staggered ? (int64_t)(unit(lowbias32(rs ^ cb)) * (float)P) : 0;
  const int64_t e = floorDiv(rule.frame + ph, P);
  const int64_t E = e * P;
  auto pick = [&](uint32_t salt) {
    return unit(lowbias32(lowbias32(lowbias32((uint32_t)e + salt) ^ ((uint32_t)j * 0x127409Fu)) ^ ca));
  };
  const float u = pick(0x632BE5ABu);
  const Chances& c = rule.chances;
  if (u < c.repeat) {
    // An earlier frame within the reach. unit() can return exactly 1, which
    // would land one step past the oldest loaded frame: the step is capped.
    const int64_t steps = rule.loaded - 1;
    // The picks spread evenly over the reach: with loaded = 5 and reach = 12, k = 1 to 4 goes back
    // 3, 6, 9 or 12 frames.
    const int64_t k = std::min<int64_t>((int64_t)(pick(0x632BE98Au) * (float)steps) + 1, steps);
    return rule.t - (double)std::llround((double)k * rule.reach / (double)steps);
  }
  // With P = 8, frame 21 and ph = 6, E is 24: freeze holds frame 18, while reverse shows 14 now
  // and 13 on the next frame.
  if (u < c.repeat + c.freeze) return (double)(E - ph);
  if (u < c.repeat + c.freeze + c.reverse) return (double)(E - 1 - ((rule.frame + ph) - E) - ph);
  return rule.t;
}

BlockPlan planTimeBlocks(Ctx& ctx, const Params& p, const DBufPtr& current, float f, int32_t reach, int32_t budget) {
  BlockPlan plan;
  plan.grid = blockGrid(p, ctx.width, ctx.height, ctx.scale);
  BlockRule rule;
  rule.t = ctx.time;
  rule.frame = frameOf(ctx.time);
  rule.period = std::max<int64_t>(1, whole(p, kReroll));
  rule.staggered = value(p, kStagger) > 0.5;
  rule.loaded = std::min(reach + 1, budget);
  rule.reach = reach;
  rule.chances = glitchChances(p, f);

  // Tiles with the same time share a slot, so it is fetched once, even if the fetch fell back to
  // the current frame.
  std::map<double, int32_t> slotOf{{ctx.time, 0}};
  plan.frames.push_back(current);
  plan.times.push_back(ctx.time);
  plan.table.resize((size_t)plan.grid.rows * (size_t)plan.grid.cols);
  for (int32_t j = 0; j < plan.grid.rows; ++j) {
    for (int32_t i = 0; i < plan.grid.cols; ++i) {
      const double time = blockTime(rule, j, i);
      int32_t slot = 0;
      auto it = slotOf.find(time);
      if (it != slotOf.end()) {
        // Slots go out in row order. Once the budget is used up, tiles with a new time keep slot
        // 0, while times already held are still found.
        slot = it->second;
      } else if ((int32_t)plan.frames.size() < budget) {
        slot = (int32_t)plan.frames.size();
        plan.frames.push_back(fetchOr(ctx, time, current));
        plan.times.push_back(time);
        slotOf.emplace(time, slot);
      }
      plan.table[(size_t)j * (size_t)plan.grid.cols + (size_t)i] = slot;
    }
  }
  return plan;
}

}  // namespace lume::kairos
