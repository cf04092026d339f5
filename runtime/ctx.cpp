#include "runtime/ctx.h"

namespace lume {

DBufPtr fetchSourceFrame(Ctx& ctx, double t) {
  const int64_t key = frameKey(t);
  auto it = ctx.frames.find(key);
  if (it != ctx.frames.end()) return it->second;
  DBufPtr r = ctx.frame(t);
  ctx.frames[key] = r;
  return r;
}

namespace {

// A nearest-frame search walks the whole way to the current time; this cap on
// its steps lies far beyond the reach of any look.
constexpr int64_t kMaxNearestSteps = 65536;

// A time that is a number, has a frame key, and changes by a step of one frame.
bool usableTime(double t) { return std::fabs(t) < 1.0e15; }

}  // namespace

DBufPtr fetchFrameNearest(Ctx& ctx, double t) {
  if (!usableTime(t) || !usableTime(ctx.time)) return fetchSourceFrame(ctx, ctx.time);
  DBufPtr r = fetchSourceFrame(ctx, t);
  if (r) return r;
  const double step = ctx.time > t ? 1.0 : -1.0;
  double f = t + step;
  for (int64_t n = 0; n < kMaxNearestSteps && (step > 0 ? f <= ctx.time : f >= ctx.time); ++n, f += step) {
    r = fetchSourceFrame(ctx, f);
    if (r) return r;
  }
  return fetchSourceFrame(ctx, ctx.time);
}

void launchLast(Ctx& ctx, const KernelLaunch* launches, size_t count) {
  const RowsDone none;
  const RowsDone& ready = ctx.currentDelivered ? none : ctx.currentRows;
  ctx.backend->launchRows(launches, count, ctx.width, ctx.height, ready, ctx.outRows);
  if (ready) ctx.currentDelivered = true;
  if (ctx.outRows) ctx.outDelivered = true;
}

}  // namespace lume
