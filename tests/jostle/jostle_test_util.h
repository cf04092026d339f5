// Shared helpers of the JOSTLE tests: packed frames and a CPU render context.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "looks/jostle/jostle.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace jostle_test {

using lume::F4;

inline lume::BufferPool* cpuPool() { return lume::poolFor(lume::cpuBackend()); }

// A packed frame of w x h pixels whose 10-bit codes at (x, y) come from fn (red, green, blue).
inline lume::DBufPtr packedCodes(int w, int h, const std::function<void(int, int, uint32_t[3])>& fn) {
  lume::DBufPtr f = lume::poolAlloc(cpuPool(), (size_t)w * h * 4 + 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c[3];
      fn(x, y, c);
      f->as<uint32_t>()[(size_t)y * w + x] = c[0] | (c[1] << 10) | (c[2] << 20) | (3u << 30);
    }
  return f;
}

// A busy picture: every pixel its own colour.
inline lume::DBufPtr busyFrame(int w, int h) {
  return packedCodes(w, h, [](int x, int y, uint32_t c[3]) {
    uint32_t v = ((uint32_t)x * 73856093u) ^ ((uint32_t)y * 19349663u);
    v = (v ^ (v >> 13)) * 0x5bd1e995u;
    c[0] = v & 1023u;
    c[1] = (v >> 10) & 1023u;
    c[2] = (v >> 20) & 1023u;
  });
}

// The colour of code c as the kernels read it.
inline float unit(uint32_t c) { return (float)c / 1023.0f; }
inline F4 texel(const lume::DBufPtr& f, int w, int x, int y) {
  const uint32_t p = f->as<uint32_t>()[(size_t)y * w + x];
  return lume::f4(unit(p & 1023u), unit((p >> 10) & 1023u), unit((p >> 20) & 1023u), 1.0f);
}

inline bool same(const F4& a, const F4& b) { return std::memcmp(&a, &b, sizeof(F4)) == 0; }

// A working image filled with NaN (what a pool block may hold).
inline lume::DBufPtr nanImage(int w, int h) {
  lume::DBufPtr b = lume::poolAlloc(cpuPool(), (size_t)w * h * 16 + 16);
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) b->as<float>()[i] = std::nanf("");
  return b;
}

// A render context on the given backend at time 12, whose frame at every time is `frame`.
struct Render {
  lume::StateStore store;
  lume::Ctx ctx;

  Render(int w, int h, lume::DBufPtr frame, lume::Backend* backend = lume::cpuBackend()) {
    ctx.backend = backend;
    ctx.pool = lume::poolFor(backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = 12;
    ctx.fps = 24;
    ctx.scale = (float)h / 1080.0f;
    ctx.store = &store;
    ctx.frame = [frame](double) { return frame; };
    ctx.out = nanImage(w, h);
  }
  const F4* out() const { return ctx.out->as<F4>(); }
  void run(const lume::Params& p) {
    ctx.frames.clear();
    lume::jostleRender(ctx, p);
  }
};

inline lume::Params defaults() { return lume::defaultParams(lume::jostleDescriptor()); }

}  // namespace jostle_test
