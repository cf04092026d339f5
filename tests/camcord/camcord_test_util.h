// Shared pieces of the CAMCORD tests: a clip that records the times asked of
// it, a render context around it on the recording backend, and control values
// by key.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/look_params.h"
#include "common/recording_backend.h"
#include "kernels/pixel.h"
#include "looks/camcord/camcord.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace ct {

using lume::DBufPtr;
using lume::F4;

using lume_test::RecordingBackend;

// A packed frame of w x h pixels whose colour at (x, y) comes from fn.
inline DBufPtr packedFrame(lume::Backend* backend, int w, int h, const std::function<F4(int, int)>& fn) {
  DBufPtr f = lume::poolAlloc(lume::poolFor(backend), (size_t)w * h * 4 + 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->as<uint32_t>()[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return f;
}

// A render context of w x h at time t and fps. The clip hands out a frame of
// that size for every time that `has` accepts (all by default) and records
// every time asked; the current frame is in the frame map, as the render core puts it.
struct Scene {
  Scene(int w, int h, double t, double fps, bool runKernels) : backend(runKernels) {
    ctx.backend = &backend;
    ctx.pool = lume::poolFor(&backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = t;
    ctx.scale = (float)h / 1080.0f;
    ctx.fps = fps;
    ctx.store = &store;
    ctx.frame = [this](double time) -> DBufPtr {
      asked.push_back(time);
      return has(time) ? frameFor(time) : nullptr;
    };
    ctx.frames[lume::frameKey(t)] = frameFor(t);
    ctx.out = lume::poolAlloc(ctx.pool, (size_t)std::max(w, 0) * std::max(h, 0) * sizeof(F4) + 16);
    F4* o = ctx.out->as<F4>();
    for (int i = 0; i < std::max(w, 0) * std::max(h, 0); ++i) o[i] = lume::f4(NAN, NAN, NAN, NAN);
  }
  // A frame whose every pixel is grey at a level that names its time.
  DBufPtr frameFor(double time) {
    const float v = (float)std::fmod(std::fabs(time) * 0.01 + 0.2, 0.8);
    return packedFrame(&backend, std::max(ctx.width, 1), std::max(ctx.height, 1),
                       [v](int, int) { return lume::f4(v, v, v, 1); });
  }
  void render(const lume::Params& p) { lume::camcordRender(ctx, p); }
  F4 out(int x, int y) const { return ctx.out->as<F4>()[(size_t)y * ctx.width + x]; }

  RecordingBackend backend;  // declared first: its pool outlives every block below
  lume::StateStore store;
  std::function<bool(double)> has = [](double) { return true; };
  std::vector<double> asked;
  lume::Ctx ctx;
};

using Overrides = lume_test::KeyValues;

// Control values at their defaults, with overrides by key.
inline lume::Params params(Overrides overrides = {}) { return lume_test::paramsByKey(lume::camcordDescriptor(), overrides); }

// Control values after choosing the named preset.
inline lume::Params presetParams(const std::string& name) {
  const lume::LookDescriptor& d = lume::camcordDescriptor();
  return lume_test::presetParams(d, lume_test::presetNamed(d, name));
}

}  // namespace ct
