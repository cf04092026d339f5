// The KAIROS render: fetches the frames a mode reads, fills that mode's record,
// launches its kernel, grades the result with k_finish and waits for the backend.
// Both launches write the output image row by row from the frames, so they run
// as the render's last launches, a band of rows at a time.
//
// Which frames a render reads depends only on the working size, the time and
// the control values, never on what the backend computes: pre-render planning
// learns the frames by running this render on a backend that launches nothing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "kernels/shared_kernels.h"
#include "looks/kairos/kairos.h"
#include "looks/kairos/kairos_kernels.h"

namespace lume {

using namespace kairos;

namespace {

// Looked up by control index, so an echoes control of 3 gives 16 frames. The largest count, 31,
// stays below the cap of 32 that trails() applies.
constexpr int32_t kTrailCounts[5] = {2, 4, 8, 16, 31};
constexpr int32_t kTrailSpacings[4] = {1, 2, 4, 8};

// The clamp keeps the index inside the table whatever the control holds: 9 reads the last entry,
// 31.
int32_t trailCount(const Params& p) { return kTrailCounts[std::clamp<int64_t>(whole(p, kEchoes), 0, 4)]; }
int32_t trailSpacing(const Params& p) { return kTrailSpacings[std::clamp<int64_t>(whole(p, kEchoGap), 0, 3)]; }
// Spacings and delays read through this are at least one frame. multiExposure() divides by such a
// value, and a delay of zero would make motionOnly() compare the current frame with itself.
int64_t atLeastOne(const Params& p, int32_t control) { return std::max<int64_t>(1, whole(p, control)); }

const uint32_t* words(const DBufPtr& frame) { return frame->as<const uint32_t>(); }

// One render's frames and launches. Frames and tables stay held until the
// render ends, so every pointer a record carries outlives the launches that read it.
struct Render {
  // The control values are held by reference, so they must outlive the Render, while the current
  // frame is moved in and kept.
  Render(Ctx& c, const Params& values, DBufPtr now) : ctx(c), p(values), current(std::move(now)) {}

  Ctx& ctx;
  const Params& p;
  DBufPtr current;
  // When false, launch() drops the record, but frameAt() still fetches, so the set of frames asked
  // for stays the same. kairosRender sets it before any mode runs.
  bool launches = false;  // false at a size of zero or without an output image
  std::vector<DBufPtr> held;
  // Moving a vector in keeps its heap buffer, so the address already given to upload() stays
  // valid.
  std::vector<std::vector<int32_t>> tables;  // host tables uploaded, until the render's end
  // The launches kept until the render's end, and the copies of their records.
  std::vector<KernelLaunch> queued;
  // The records have different types, so they are held as pointers to const void; make_shared
  // remembers how to destroy each one. When this vector grows, only the pointers move, so the
  // addresses stored in queued stay good.
  std::vector<std::shared_ptr<const void>> records;

  // Falls back to the current frame when the wanted one is missing or too small. The returned
  // pointer is good for as long as held keeps the buffer.
  const uint32_t* frameAt(double time) {
    held.push_back(fetchOr(ctx, time, current));
    return words(held.back());
  }
  F4* out() const { return ctx.out ? ctx.out->as<F4>() : nullptr; }
  template <class R>
  void launch(const char* name, const R& rec) {
    if (!launches) return;
    // The caller's record is a local that is gone when its mode method returns, while the queue
    // runs only after finish(). Hence the copy, and the queued pointer to the copy rather than to
    // rec.
    records.push_back(std::make_shared<const R>(rec));
    queued.push_back(KernelLaunch{name, records.back().get(), sizeof rec});
  }

  // Weights and tints of Trails and Long Exposure.
  void stackWeights(EchoArgs& a, float base, bool tinted) {
    const int32_t blend = (int32_t)whole(p, kBlend);
    const float spread = (float)value(p, kRainSpread), offset = (float)value(p, kRainOffset);
    const int32_t colour = (int32_t)whole(p, kEchoColor);
    for (int32_t l = 0; l < a.frameCount; ++l) {
      // Frame 0 gets weight 1 even at a base of 0, since pow(0, 0) is 1. A base of 0.5 gives 1,
      // 0.5, 0.25 and so on.
      float w = std::pow(base, (float)l);
      // Under these two blends the older frames weigh less as the stack grows: with 16 frames the
      // factor is 2.5 / 17.5, about 0.14, and with 2 frames about 0.71. The current frame keeps
      // its weight.
      if (l >= 1 && (blend == 2 || blend == 4)) w *= 2.5f / ((float)a.frameCount + 1.5f);
      a.weight[l] = w;
      F4 tint;
      // Colour 1 moves the hue on by the spread with each frame, colour 3 alternates between two
      // hues 0.5 apart, and anything else gives all frames one hue.
      if (tinted && colour == 1)
        tint = hsvToRgb((float)l * spread + offset, 0.85f, 1.0f);
      else if (tinted && colour == 3)
        tint = hsvToRgb((float)(l % 2) * 0.5f + offset, 0.8f, 1.0f);
      else
        tint = hsvToRgb(offset, 0.7f, 1.0f);
      a.tint[l][0] = tint.r;
      a.tint[l][1] = tint.g;
      a.tint[l][2] = tint.b;
    }
  }

  void slitScan(int32_t R, int32_t B, float f) {
    SlitArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    // R is at least 1 and B at least 2, so there are at least two frames and the divisor below is
    // never zero. The frames are spread evenly over the whole reach: R = 10 and B = 4 read 0, 3, 7
    // and 10 frames back.
    a.frameCount = std::min(R + 1, B);
    for (int32_t i = 0; i < a.frameCount; ++i)
      a.frame[i] = frameAt(ctx.time - (double)std::llround((double)i * R / (double)(a.frameCount - 1)));
    a.shape = (int32_t)whole(p, kShape);
    a.flip = value(p, kReverse) > 0.5;
    a.mirror = (int32_t)std::max<int64_t>(1, whole(p, kRepeats));
    a.smooth = (float)value(p, kSmooth) > 0.0f;
    a.centreX = (float)(value(p, kCenterX) * ctx.width);
    a.centreY = (float)(value(p, kCenterY) * ctx.height);
    const float W = (float)ctx.width, H = (float)ctx.height;
    // The distance to the farthest corner, so a pixel's distance from the centre divided by it
    // stays within 0 to 1, even with the centre outside the image.
    a.radius = std::max({std::hypot(a.centreX, a.centreY), std::hypot(W - a.centreX, a.centreY),
                         std::hypot(a.centreX, H - a.centreY), std::hypot(W - a.centreX, H - a.centreY)});
    a.wobble = (float)value(p, kWobble) * f;
    a.wobbleFreq = (float)value(p, kWobbleFreq);
    a.wobbleSpeed = (float)value(p, kWobbleSpeed);
    a.time = (float)ctx.time;
    // The row code divides by this, so it is kept away from zero.
    a.ceiling = std::max((float)value(p, kMapWhite), 0.05f);
    a.smoothWidth = (float)value(p, kSmooth);
    a.current = words(current);
    a.out = out();
    a.scanAngle = (float)(value(p, kScanAngle) * 3.1415927 / 180.0);
    a.drift = (float)value(p, kScanDrift);
    launch("k_slit", a);
  }

  void trails(int32_t B, float f) {
    EchoArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    a.frameCount = std::min({trailCount(p), B, 32});
    const int32_t s = trailSpacing(p);
    // Frame l lies l spacings back: 8 frames at a spacing of 4 reach 28 frames into the past.
    for (int32_t l = 0; l < a.frameCount; ++l) a.frame[l] = frameAt(ctx.time - (double)l * s);
    // Intensity can only shorten the trails: a factor of 0 multiplies the decay by 0.75, a factor
    // of 1 leaves it as it is, and larger factors are capped at 1.
    const float base = clampf(std::min(1.0f, 0.25f * f + 0.75f) * (float)value(p, kDecay), 0.0f, 1.0f);
    stackWeights(a, base, true);
    a.colourMode = (int32_t)whole(p, kEchoColor);
    a.keepStill = value(p, kKeepStill) > 0.5;
    a.blend = (int32_t)whole(p, kBlend);
    a.out = out();
    launch("k_echo", a);
  }

  void colourOutOfStep(float f) {
    int32_t s = trailSpacing(p);
    // Strong intensity doubles the spacing. At the widest, 8 becomes 16 and blue reads 32 frames
    // back, which is the four spacings kairosFramesNeeded counts.
    if (f > 1.2f) s *= 2;
    SplitArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    a.red = words(current);
    a.green = frameAt(ctx.time - s);
    a.blue = frameAt(ctx.time - 2.0 * s);
    a.out = out();
    launch("k_split", a);
  }

  void longExposure(int32_t R, int32_t B) {
    EchoArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    // At least two frames, as in slitScan(), so the division below is sound; the cap is 32 here.
    a.frameCount = std::min({R + 1, B, 32});
    for (int32_t l = 0; l < a.frameCount; ++l)
      a.frame[l] = frameAt(ctx.time - (double)std::llround((double)l * R / (double)(a.frameCount - 1)));
    // A base of 1 weighs all frames alike, apart from the scaling stackWeights() applies under
    // blends 2 and 4.
    stackWeights(a, 1.0f, false);
    a.colourMode = 0;
    a.keepStill = value(p, kKeepStill) > 0.5;
    a.blend = (int32_t)whole(p, kBlend);
    a.out = out();
    launch("k_echo", a);
  }

  void motionOnly(float f) {
    MotionArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    a.current = words(current);
    a.older = frameAt(ctx.time - (double)atLeastOne(p, kMotionDelay));
    a.style = (int32_t)whole(p, kMotionStyle);
    a.gain = (float)value(p, kMotionGain) * f;
    a.dim = (float)value(p, kMotionDark);
    a.out = out();
    a.colourMode = (int32_t)whole(p, kMotionColor);
    const F4 c = hsvToRgb((float)value(p, kMotionHue), 0.85f, 1.0f);
    a.red = c.r;
    a.green = c.g;
    a.blue = c.b;
    launch("k_motion", a);
  }

  void stutter(float f) {
    const StutterPick pick = stutterChoice(ctx.time, p, f);
    const uint32_t* chosen = frameAt((double)pick.time);
    const float ghost = (float)value(p, kGhost);
    // With neither ghost nor flash there is nothing to mix, so the chosen frame is only unpacked
    // into the output.
    if (ghost > 0.0f || pick.flash > 0.0f) {
      StutArgs a{};
      a.width = ctx.width;
      a.height = ctx.height;
      a.chosen = chosen;
      a.live = words(current);
      a.out = out();
      a.underlay = ghost;
      a.flash = pick.flash;
      launch("k_stut", a);
    } else {
      UnpackArgs a{};
      a.width = ctx.width;
      a.height = ctx.height;
      a.src = chosen;
      a.dst = out();
      launch("k_h2f", a);
    }
  }

  void timeBlocks(int32_t R, int32_t B, float f) {
    BlockPlan plan = planTimeBlocks(ctx, p, current, f, R, B);
    const size_t bytes = plan.table.size() * sizeof(int32_t);
    // At least 4 bytes are asked for, so an empty table still gets a buffer for the record to
    // point at.
    DBufPtr table = poolAlloc(ctx.pool, std::max<size_t>(4, bytes));
    if (bytes) ctx.backend->upload(table->ptr, plan.table.data(), bytes);
    BlocksArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    for (size_t s = 0; s < plan.frames.size() && s < 64; ++s) a.frame[s] = words(plan.frames[s]);
    a.table = table->as<const int32_t>();
    a.cols = plan.grid.cols;
    a.rows = plan.grid.rows;
    a.blockWidth = plan.grid.blockWidth;
    a.blockHeight = plan.grid.blockHeight;
    a.out = out();
    a.border = plan.grid.border;
    // An empty grid launches no kernel, but its frames are still held below like any others.
    if (a.cols > 0 && a.rows > 0) launch("k_blocks", a);
    held.push_back(table);
    held.insert(held.end(), plan.frames.begin(), plan.frames.end());
    // Moved last, because the upload above still reads the table through plan.
    tables.push_back(std::move(plan.table));
  }

  void stripScan(int32_t R, int32_t B) {
    StripArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    a.direction = (int32_t)whole(p, kStripDir);
    // The floor keeps the division by speed below finite.
    a.speed = std::max(0.25f, (float)value(p, kScanSpeed) * ctx.scale);
    const float L = (float)(a.direction <= 1 ? ctx.width : ctx.height);
    const float strips = std::min(std::ceil(L / a.speed), (float)R);  // strips that fit, at most the reach
    // One frame per strip plus the current one. A width of 1920 at speed 8 holds 240 strips; a
    // reach of 60 cuts that to 60, giving 61 frames, and B = 16 cuts it further to 48.
    a.frameCount = std::min(std::min(3 * B, 64), (int32_t)std::max(strips, 0.0f) + 1);
    for (int32_t l = 0; l < a.frameCount; ++l) a.frame[l] = frameAt(ctx.time - (double)l);
    a.slitPos = (L - 1.0f) * (float)value(p, kSlitPos);
    // At least one pixel wide, but never wider than the speed, which wins even when it is below
    // one.
    a.slitWidth = std::min(a.speed, std::max(1.0f, (float)value(p, kSlitWidth) * ctx.scale));
    a.out = out();
    launch("k_strip", a);
  }

  // A contact sheet of cols x rows cells; cell j shows the frame at times[j].
  void contactSheet(int32_t cols, int32_t rows, const double* times) {
    ContactArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    // Callers must keep cols * rows within 64, the size of their times arrays.
    for (int32_t j = 0; j < cols * rows; ++j) a.frame[j] = frameAt(times[j]);
    a.cols = cols;
    a.rows = rows;
    a.gutter = (float)value(p, kCellGap) * ctx.scale;
    // There is a gutter on both sides of each column, hence cols + 1 of them: 1920 pixels, 4
    // columns and a gutter of 8 leave (1920 - 40) / 4 = 470 per cell.
    a.cellWidth = ((float)ctx.width - (float)(cols + 1) * a.gutter) / (float)cols;
    a.cellHeight = ((float)ctx.height - (float)(rows + 1) * a.gutter) / (float)rows;
    a.out = out();
    launch("k_contact", a);
  }

  void frameGrid() {
    const int32_t n = (int32_t)std::clamp<int64_t>(whole(p, kCols), 1, 8);
    const int64_t step = atLeastOne(p, kCellStep);
    double times[64];
    // The oldest frame comes first and the last cell shows the current time. With n = 3 and a step
    // of 2, cell 0 is 16 frames back and cell 8 is 0 back.
    for (int32_t i = 0; i < n * n; ++i) times[i] = ctx.time - (double)((n * n - 1 - i) * step);
    contactSheet(n, n, times);
  }

  void multiExposure() {
    const int32_t n = (int32_t)std::clamp<int64_t>(whole(p, kExposures), 2, 32);
    const int64_t gap = atLeastOne(p, kExposureGap);
    // With the strobe on, the newest exposure snaps back to a multiple of the gap, so the set
    // stands still between multiples: a gap of 5 at time 23 gives 20.
    const double t0 = value(p, kStrobe) > 0.5 ? (double)gap * std::floor(ctx.time / (double)gap) : ctx.time;
    if (whole(p, kChronoLayout) != 0) {
      EchoArgs a{};
      a.width = ctx.width;
      a.height = ctx.height;
      a.frameCount = n;
      // The live frame heads the stack even when the strobe holds the other exposures back at t0.
      a.frame[0] = words(current);
      for (int32_t l = 1; l < n; ++l) a.frame[l] = frameAt(t0 - (double)(l * gap));
      for (int32_t l = 0; l < n; ++l) a.weight[l] = 1.0f;
      a.colourMode = 0;
      a.keepStill = 0;
      a.blend = (int32_t)whole(p, kBlend);
      a.out = out();
      launch("k_echo", a);
      return;
    }
    const double W = ctx.width, H = ctx.height;
    // Picks enough columns to make cells of about 16:9. Twelve exposures on a 1920 x 1080 image
    // give sqrt(12), rounded up to 4 columns, and so 3 rows.
    const double wide = std::ceil(std::sqrt((double)n * W / H * 9.0 * 0.0625));
    // A size of 0 x 0 makes the ratio NaN, which must not reach the integer conversion.
    const int32_t c = std::isnan(wide) ? 1 : (int32_t)std::clamp(wide, 1.0, 8.0);
    const int32_t q = (n + c - 1) / c;
    const int32_t r = q == 0 ? 1 : std::min(q, 8);
    const int32_t last = std::min(c * r, n) - 1;
    double times[64];
    // Exposures run from oldest to newest, and cells past the last one repeat the newest. Five
    // exposures in 3 x 2 cells: cell 0 is 4 gaps back, cells 4 and 5 both show t0.
    for (int32_t j = 0; j < c * r; ++j) times[j] = t0 - (double)((last - std::min(j, last)) * gap);
    contactSheet(c, r, times);
  }

  void finish() {
    const float exposure = (float)value(p, kFExposure), contrast = (float)value(p, kFContrast);
    const float saturation = (float)value(p, kFSaturation), tint = (float)value(p, kTintAmount);
    const float vignette = (float)value(p, kFVignette), grain = (float)value(p, kFGrain);
    // Neutral settings would leave the picture as it is, so the whole pass is skipped.
    if (exposure == 0.0f && contrast == 1.0f && saturation == 1.0f && tint <= 0.0f && vignette <= 0.0f &&
        grain <= 0.0f)
      return;
    FinishArgs a{};
    a.width = ctx.width;
    a.height = ctx.height;
    // The grade works in place on the output, so it must be queued after the mode's own launch.
    a.image = out();
    // Exposure counts in stops: 1 doubles the values and -1 halves them.
    a.gain = std::pow(2.0f, exposure);
    a.contrast = contrast;
    a.saturation = saturation;
    a.tintAmount = tint;
    const F4 c = hsvToRgb((float)value(p, kTintHue), 0.6f, 1.0f);
    a.tintRed = c.r;
    a.tintGreen = c.g;
    a.tintBlue = c.b;
    a.vignette = vignette;
    a.grain = grain;
    // Seeded by frame number, so the grain differs from frame to frame but repeats when the same
    // frame is rendered again.
    a.seed = (int32_t)frameOf(ctx.time);
    launch("k_finish", a);
  }
};

}  // namespace

namespace kairos {

DBufPtr fetchOr(Ctx& ctx, double t, const DBufPtr& fallback) {
  DBufPtr frame = fetchFrameNearest(ctx, t);
  // Negative sizes become 0 before the cast; otherwise they would wrap to huge byte counts.
  const size_t need = (size_t)std::max(ctx.width, 0) * (size_t)std::max(ctx.height, 0) * sizeof(uint32_t);
  return frame && frame->ptr && frame->bytes >= need ? frame : fallback;
}

}  // namespace kairos

void kairosRender(Ctx& ctx, const Params& p) {
  if (!(std::fabs(ctx.time) <= kLatestTime)) return;  // not a time any clip has (NaN included)
  const int64_t mode = whole(p, kMode);
  const float f = intensityFactor(p);
  const double depth = value(p, kDepth);
  // Only the slit scan scales its reach by intensity. The inner clamp bounds the product before it
  // is rounded, the outer one keeps the reach within 1 to 220.
  const int32_t R = (int32_t)std::clamp<int64_t>(
      mode == kSlitScan ? std::lround(std::clamp(depth * f, -1.0e6, 1.0e6)) : whole(p, kDepth), 1, 220);
  const int32_t B = (int32_t)std::clamp<int64_t>(whole(p, kMaxFrames), 2, 64);

  Render r{ctx, p, fetchFrameNearest(ctx, ctx.time)};
  if (!r.current) return;
  // A block too small for the working size is never read; the frames are fetched all the same.
  const size_t pixels = (size_t)std::max(ctx.width, 0) * (size_t)std::max(ctx.height, 0);
  r.launches = pixels > 0 && ctx.out && ctx.out->ptr && ctx.out->bytes >= pixels * sizeof(F4) && r.current->ptr &&
               r.current->bytes >= pixels * sizeof(uint32_t);

  switch (mode) {
    case kSlitScan: r.slitScan(R, B, f); break;
    case kTrails: r.trails(B, f); break;
    case kColourOutOfStep: r.colourOutOfStep(f); break;
    case kLongExposure: r.longExposure(R, B); break;
    case kMotionOnly: r.motionOnly(f); break;
    case kStutter: r.stutter(f); break;
    case kTimeBlocks: r.timeBlocks(R, B, f); break;
    case kStripScan: r.stripScan(R, B); break;
    case kFrameGrid: r.frameGrid(); break;
    case kMultiExposure: r.multiExposure(); break;
    default: break;
  }
  r.finish();
  // The queue holds the mode's launch first and the grade after it, and that order must be kept.
  if (r.launches) launchLast(ctx, r.queued.data(), r.queued.size());
  // Must come before r goes out of scope, since its destruction releases the frames, tables and
  // records the launches read.
  ctx.backend->sync();
}

bool kairosCurrentByRows(const Params& p) { return whole(p, kMode) == kSlitScan; }

// Estimates how far back a mode may read from the controls alone, without a working size or time.
// Sums are made in 64 bits and clamped to the 32-bit range at the end, so large control values do
// not wrap.
int32_t kairosFramesNeeded(const Params& p) {
  const int64_t mode = whole(p, kMode);
  int64_t n;
  switch (mode) {
    case kSlitScan: {
      const double reach = std::clamp(value(p, kDepth) * intensityFactor(p), -1.0e12, 1.0e12);
      n = std::max<int64_t>(1, std::lround(reach)) + 2 * atLeastOne(p, kRepeatLen);
      break;
    }
    case kTrails: n = (int64_t)trailCount(p) * trailSpacing(p); break;
    case kColourOutOfStep: n = (int64_t)trailSpacing(p) * 4; break;
    case kMotionOnly: n = atLeastOne(p, kMotionDelay); break;
    case kStutter: n = 2 * atLeastOne(p, kSegLen) + atLeastOne(p, kHoldEvery); break;
    case kTimeBlocks: n = atLeastOne(p, kDepth) + 2 * atLeastOne(p, kReroll); break;
    case kStripScan: n = atLeastOne(p, kDepth) + 1; break;
    case kFrameGrid: {
      const int64_t c = std::clamp<int64_t>(whole(p, kCols), 1, 8);
      n = c * c * atLeastOne(p, kCellStep);
      break;
    }
    case kMultiExposure:
      // The extra gap covers the strobe, which can move the newest exposure back by almost one
      // gap.
      n = std::clamp<int64_t>(whole(p, kExposures), 2, 32) * atLeastOne(p, kExposureGap) + atLeastOne(p, kExposureGap);
      break;
    default: n = atLeastOne(p, kDepth) + 2 * atLeastOne(p, kRepeatLen); break;  // as Long Exposure
  }
  return (int32_t)std::clamp<int64_t>(n, 1, std::numeric_limits<int32_t>::max());
}

}  // namespace lume
