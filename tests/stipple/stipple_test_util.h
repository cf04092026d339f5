// Shared helpers of the STIPPLE tests: a CPU render context over a packed frame.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "looks/stipple/stipple.h"
#include "runtime/backend.h"
#include "runtime/pool.h"

namespace stipple_test {

using lume::F4;

// A packed frame of w x h pixels whose colour at (x, y) comes from fn.
inline lume::DBufPtr packedFrame(int w, int h, const std::function<F4(int, int)>& fn) {
  lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
  lume::DBufPtr f = lume::poolAlloc(pool, (size_t)w * h * 4 + 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->as<uint32_t>()[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return f;
}

inline lume::DBufPtr flatFrame(int w, int h, float v) {
  return packedFrame(w, h, [v](int, int) { return lume::f4(v, v, v, 1); });
}

// A colourful test picture: hue sweeps across, brightness down.
inline lume::DBufPtr testPicture(int w, int h) {
  return packedFrame(w, h, [w, h](int x, int y) {
    const float u = (float)x / (float)(w > 1 ? w - 1 : 1), v = (float)y / (float)(h > 1 ? h - 1 : 1);
    return lume::f4(u, 0.5f + 0.5f * (u - v), v, 1);
  });
}

// A palette record of the given mode and colours.
inline lume::StipplePalette palette(int mode, std::vector<F4> colours, int levels = 2) {
  lume::StipplePalette p{};
  p.mode = mode;
  p.count = (int)colours.size();
  p.levels = levels;
  p.spread = 1.0f / std::sqrt((float)p.count);
  for (size_t i = 0; i < colours.size(); ++i) {
    p.colours[i][0] = colours[i].r;
    p.colours[i][1] = colours[i].g;
    p.colours[i][2] = colours[i].b;
  }
  return p;
}

// A render context on the CPU backend whose current frame is `frame`.
struct CpuRender {
  lume::StateStore store;
  lume::Ctx ctx;

  CpuRender(int w, int h, lume::DBufPtr frame) {
    ctx.backend = lume::cpuBackend();
    ctx.pool = lume::poolFor(ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = 10;
    ctx.scale = (float)h / 1080.0f;
    ctx.store = &store;
    ctx.frame = [frame](double t) { return t == 10 ? frame : lume::DBufPtr(); };
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * h * 16 + 16);
  }
  const F4* out() const { return ctx.out->as<F4>(); }
};

// Control values at their defaults, with optional overrides.
inline lume::Params defaults() { return lume::defaultParams(lume::stippleDescriptor()); }

inline lume::Params withPreset(int index) {
  lume::Params p = defaults();
  for (const auto& [i, v] : lume::stippleDescriptor().presets[(size_t)index].values) p.values[(size_t)i] = v;
  return p;
}

}  // namespace stipple_test
