// Shared helpers of the SENTRY tests: score images, CPU images and a render
// context over packed frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "looks/sentry/sentry.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace sentry_test {

using lume::F4;

// A w x h score image, channel 0 from fn (edges and luma 0).
inline std::vector<F4> scoreImage(int w, int h, const std::function<float(int, int)>& fn) {
  std::vector<F4> s((size_t)w * h, lume::f4(0, 0, 0, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s[(size_t)y * w + x].r = fn(x, y);
  return s;
}

// A score image of zeros with filled rectangles [x0, x1) x [y0, y1) of value v.
struct Fill {
  int x0, y0, x1, y1;
  float v;
};
inline std::vector<F4> blobs(int w, int h, const std::vector<Fill>& fills) {
  return scoreImage(w, h, [&](int x, int y) {
    float v = 0;
    for (const Fill& f : fills)
      if (x >= f.x0 && x < f.x1 && y >= f.y0 && y < f.y1) v = f.v;
    return v;
  });
}

inline lume::Params defaults() { return lume::defaultParams(lume::sentryDescriptor()); }

// The controls at their defaults with a preset's numbers applied.
inline lume::Params withPreset(const std::string& name) {
  lume::Params p = defaults();
  for (const lume::Preset& pr : lume::sentryDescriptor().presets)
    if (pr.name == name)
      for (const auto& [i, v] : pr.values) p.values[(size_t)i] = v;
  return p;
}

// A block of the CPU pool holding the values.
template <class T>
inline lume::DBufPtr hostBlock(const std::vector<T>& v) {
  lume::DBufPtr b = lume::poolAlloc(lume::poolFor(lume::cpuBackend()), std::max<size_t>(v.size() * sizeof(T), 16));
  if (!v.empty()) std::memcpy(b->ptr, v.data(), v.size() * sizeof(T));
  return b;
}

inline std::vector<F4> zeros(int w, int h) { return std::vector<F4>((size_t)w * h, lume::f4(0, 0, 0, 0)); }

inline std::vector<F4> readBlock(const lume::DBufPtr& b, int w, int h) {
  std::vector<F4> v((size_t)w * h);
  std::memcpy(v.data(), b->ptr, v.size() * sizeof(F4));
  return v;
}

// A packed frame of w x h pixels whose colour comes from fn.
inline lume::DBufPtr packedFrame(int w, int h, const std::function<F4(int, int)>& fn) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return hostBlock(px);
}

// A render context on the CPU backend over frames by time.
struct CpuRender {
  lume::StateStore store;
  lume::Ctx ctx;
  std::vector<double> asked;  // times the frame callback was asked for

  CpuRender(int w, int h, std::function<lume::DBufPtr(double)> frames, double t) {
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.scale = (float)h / 1080.0f;
    ctx.store = &store;
    ctx.frame = [this, frames](double at) {
      asked.push_back(at);
      return frames(at);
    };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * h * 16);
    at(t);
  }
  // A new render at time t: the per-render frame map starts empty.
  void at(double t) {
    ctx.time = t;
    ctx.frames.clear();
    asked.clear();
  }
  std::vector<F4> out() const { return readBlock(ctx.out, ctx.width, ctx.height); }
  lume::TraceState* trace() {
    auto it = store.find("trace");
    return it == store.end() ? nullptr : static_cast<lume::TraceState*>(it->second.get());
  }
};

}  // namespace sentry_test
