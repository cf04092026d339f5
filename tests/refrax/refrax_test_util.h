// Shared helpers of the REFRAX tests: packed frames and a render context.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/recording_backend.h"
#include "looks/refrax/refrax.h"
#include "runtime/backend.h"
#include "runtime/ctx.h"
#include "runtime/pool.h"

namespace rx {

using lume::DBufPtr;
using lume::F4;

using lume_test::RecordingBackend;

// Host words of a packed frame whose colour at (x, y) comes from fn.
inline std::vector<uint32_t> packedWords(int w, int h, const std::function<F4(int, int)>& fn) {
  std::vector<uint32_t> v((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return v;
}

// A colourful picture with hard edges and a few bright lights.
inline F4 testColour(int x, int y) {
  const bool block = (x / 7 + y / 5) % 2 == 0;
  const bool lamp = (x % 23 == 4 && y % 17 == 3);
  if (lamp) return lume::f4(1, 1, 1, 1);
  return lume::f4(block ? 0.9f : 0.1f, (float)((x * 37 + y * 11) % 64) / 63.0f, (float)y / 40.0f, 1);
}

// A k_shard record over a w x h frame src: the whole frame under the optic,
// centred, sixteen wavelengths at the strongest dispersion.
inline lume::ShardArgs traceRecord(int optic, const std::vector<uint32_t>& src, int w, int h) {
  lume::ShardArgs a{};
  a.width = w;
  a.height = h;
  a.src = src.data();
  a.srcW = w;
  a.srcH = h;
  a.optic = (uint32_t)optic;
  a.placement = 3;
  a.copies = 3;
  a.colourSpace = 0;
  a.wavelengths = 16;
  a.centreX = (float)w * 0.5f;
  a.centreY = (float)h * 0.5f;
  a.coverage = 0.3f;
  a.strength = 1;
  a.focal = 35;
  a.aperture = 2.8f;
  a.gap = 3;
  a.chromAb = 2;
  a.patternSize = 20;
  a.n_d = 1.62f;
  a.abbe = 36.37f;
  a.timeSec = 0.5f;
  a.texSeed = 80;
  return a;
}

// A render context on a backend; frame n of the clip comes from `clip` (null: no frame).
struct Scene {
  lume::StateStore store;
  lume::Ctx ctx;
  std::vector<double> asked;
  std::map<long long, DBufPtr> made;
  std::function<std::vector<uint32_t>(long long)> clip;

  Scene(lume::Backend* backend, int w, int h, double time, std::function<std::vector<uint32_t>(long long)> c)
      : clip(std::move(c)) {
    ctx.backend = backend;
    ctx.pool = lume::poolFor(backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = time;
    ctx.fps = 24;
    ctx.scale = (float)h / 1080.0f;
    ctx.store = &store;
    ctx.frame = [this](double t) -> DBufPtr {
      asked.push_back(t);
      if (t < 0 || t != (double)(long long)t || !clip) return nullptr;
      std::vector<uint32_t> words = clip((long long)t);
      if (words.empty()) return nullptr;
      DBufPtr b = lume::poolAlloc(ctx.pool, words.size() * 4);
      std::memcpy(b->ptr, words.data(), words.size() * 4);
      made[(long long)t] = b;
      return b;
    };
    if (w > 0 && h > 0) {
      ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * h * sizeof(F4));
      for (int i = 0; i < w * h; ++i) ctx.out->as<F4>()[i] = lume::f4(0.25f, 0.5f, 0.75f, 0.5f);
    }
  }
  const F4* out() const { return ctx.out->as<F4>(); }
};

// Control values at their defaults with overrides by index.
inline lume::Params params(std::initializer_list<std::pair<int32_t, double>> overrides = {}) {
  lume::Params p = lume::defaultParams(lume::refraxDescriptor());
  for (const auto& [i, v] : overrides) p.values[(size_t)i] = v;
  return p;
}

}  // namespace rx
