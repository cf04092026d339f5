// The render context, parameter values, state store and frame fetch.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/backend.h"
#include "runtime/pool.h"

namespace lume {

// Process-wide map from a text key to the shared state of a look.
using StateStore = std::map<std::string, std::shared_ptr<void>>;

// A look's control values in descriptor order, and the text values.
struct Params {
  std::vector<double> values;
  std::vector<std::string> texts;
};

// The frame callback: the packed source frame at a time in frames, or empty.
using FrameFn = std::function<DBufPtr(double)>;

struct Ctx {
  Backend* backend = nullptr;
  BufferPool* pool = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  double time = 0;   // current time in frames
  float scale = 0;   // height / 1080
  double fps = 24;
  FrameFn frame;
  std::map<int64_t, DBufPtr> frames;  // every frame fetched during this render
  StateStore* store = nullptr;
  DBufPtr out;  // the output working image, width x height F4
  // Set by a render road that takes the finished rows of `out` a band at a
  // time (the CPU road writing straight into host worlds). A look whose last
  // launches write `out` row by row hands them over through launchLast; the
  // road then makes no pass of its own over `out` (outDelivered).
  RowsDone outRows;
  bool outDelivered = false;
  // Set by a render road that fills the current frame's block a band at a
  // time (the CPU road reading straight from host worlds), only for a look
  // whose currentByRows holds for the render's values: launchLast fills each
  // band's rows of it just before its launches read them (currentDelivered).
  // Until then the block holds no pixels but those the road needed itself.
  RowsDone currentRows;
  bool currentDelivered = false;
};

// The key of a frame time in every frame map and in the frame cache.
inline int64_t frameKey(double t) { return std::llround(t * 1000.0); }

// The source frame at time t (through the per-render map, then the callback), or empty.
DBufPtr fetchSourceFrame(Ctx& ctx, double t);
// The frame at t or, when there is none, the nearest one stepping toward the
// current time; finally the frame at the current time as the map holds it.
DBufPtr fetchFrameNearest(Ctx& ctx, double t);

// A look's last launches, which write `out` row by row (as launchRows takes
// them) and after which the look leaves `out` as it is: launchRows over the
// working size, the current frame's rows filled through ctx.currentRows
// (once) ahead of them when the road fills them so, and every band of
// finished rows handed to ctx.outRows when the road takes them.
void launchLast(Ctx& ctx, const KernelLaunch* launches, size_t count);

// The look's state object under key, created with make_shared on first use.
template <class T>
T& stateFor(Ctx& ctx, const std::string& key) {
  std::shared_ptr<void>& slot = (*ctx.store)[key];
  if (!slot) slot = std::make_shared<T>();
  return *static_cast<T*>(slot.get());
}

}  // namespace lume
