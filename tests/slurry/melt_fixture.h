// Synthetic clips, render contexts and a launch-recording backend for the SLURRY tests.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernels/pixel.h"
#include "looks/slurry/slurry.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"
#include "runtime/registry.h"

namespace melt_test {

using lume::F4;

// A smooth, non-repeating texture: a few slow waves plus value noise.
inline float texture(float x, float y) {
  return 0.5f + 0.2f * std::sin(0.31f * x + 0.17f * y) + 0.15f * std::sin(0.11f * x - 0.29f * y) +
         0.15f * (lume::valueNoise(x / 5.0f, y / 5.0f, 3u) - 0.5f);
}

// The packed frame of a clip whose picture slides by (vx, vy) pixels per frame.
inline std::vector<uint32_t> movingFrame(int w, int h, double t, float vx, float vy) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float X = (float)x - vx * (float)t, Y = (float)y - vy * (float)t;
      const float v = texture(X, Y);
      px[(size_t)y * w + x] = lume::packPixel(v, 0.8f * v + 0.1f, 1.0f - v, 1.0f);
    }
  return px;
}

inline lume::DBufPtr upload(lume::Backend* b, const void* data, size_t bytes) {
  lume::DBufPtr d = lume::poolAlloc(lume::poolFor(b), bytes);
  b->upload(d->ptr, data, bytes);
  return d;
}

// Records every launch by name and runs the CPU body from the registry.
// Its pool dies with it: every block taken from it must be let go first.
class RecordingBackend final : public lume::Backend {
 public:
  RecordingBackend() = default;
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;
  ~RecordingBackend() override {
    if (!pool) return;
    lume::poolTrim(pool, 0);
    for (auto& [bytes, ptr] : pool->free) release(ptr, bytes);  // empty blocks add no bytes to trim
    delete pool;
  }
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void release(void* p, size_t) override { std::free(p); }
  void upload(void* dst, const void* src, size_t n) override {
    if (n) std::memcpy(dst, src, n);
  }
  void download(void* dst, const void* src, size_t n) override {
    if (n) std::memcpy(dst, src, n);
  }
  void launch(const char* name, const void* args, size_t, int, int) override {
    ++launches[name];
    lume::kernelRegistry().at(name)(args);
  }
  void sync() override {}

  int count(const std::string& name) const {
    auto it = launches.find(name);
    return it == launches.end() ? 0 : it->second;
  }
  std::map<std::string, int> launches;
};

// The default control values of the look, with overrides by index.
inline lume::Params defaults(std::initializer_list<std::pair<int, double>> overrides = {}) {
  lume::Params p = lume::defaultParams(lume::slurryDescriptor());
  for (auto [i, v] : overrides) p.values[i] = v;
  return p;
}

// A clip of packed frames made on demand; counts the callback's calls per time.
struct Clip {
  int width = 96, height = 54;
  float vx = 2, vy = 1;
  double first = 0;  // no frame before this time
  std::map<int64_t, int> asked;
  std::vector<double> times;

  lume::FrameFn source(lume::Backend* b) {
    return [this, b](double t) -> lume::DBufPtr {
      ++asked[lume::frameKey(t)];
      times.push_back(t);
      if (t < first - 1e-9) return nullptr;
      const std::vector<uint32_t> px = movingFrame(width, height, t, vx, vy);
      return upload(b, px.data(), px.size() * 4);
    };
  }
};

// A render context as the render core fills it, the current frame already in its map.
inline lume::Ctx makeCtx(lume::Backend* b, int width, int height, double t, lume::FrameFn frame,
                         lume::StateStore* store) {
  lume::Ctx ctx;
  ctx.backend = b;
  ctx.pool = lume::poolFor(b);
  ctx.width = width;
  ctx.height = height;
  ctx.time = t;
  ctx.scale = (float)height / 1080.0f;
  ctx.frame = std::move(frame);
  ctx.store = store;
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)width * height * sizeof(F4));
  ctx.frames[lume::frameKey(t)] = ctx.frame(t);
  return ctx;
}
inline lume::Ctx makeCtx(lume::Backend* b, Clip& clip, double t, lume::StateStore* store) {
  return makeCtx(b, clip.width, clip.height, t, clip.source(b), store);
}

// Renders one frame and returns its output pixels.
inline std::vector<F4> render(lume::Backend* b, Clip& clip, double t, const lume::Params& p,
                              lume::StateStore* store) {
  lume::Ctx ctx = makeCtx(b, clip, t, store);
  lume::slurryRender(ctx, p);
  const F4* o = ctx.out->as<const F4>();
  return std::vector<F4>(o, o + (size_t)clip.width * clip.height);
}

inline bool samePixels(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

}  // namespace melt_test
