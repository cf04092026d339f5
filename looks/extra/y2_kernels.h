// The y2 family's support kernels: the guide image, the highlights and the
// finish. One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

struct Y2prepArgs {
  int32_t width, height;
  const uint32_t* src;  // width x height
  const F4* map;        // low-resolution map, first channel read
  int32_t mapWidth, mapHeight;
  int32_t mode;  // 3: no band
  float bandCentre, bandHalfWidth;
  F4* out;
};
static_assert(sizeof(Y2prepArgs) == 56, "Y2prepArgs layout");

struct Y2hotArgs {
  int32_t width, height;
  const F4* src;
  float threshold;
  F4* out;
};
static_assert(sizeof(Y2hotArgs) == 32, "Y2hotArgs layout");

struct Y2finArgs {
  int32_t width, height;
  const F4* base;
  const F4* glowA;  // glowWidth x glowHeight; null: no glow
  const F4* glowB;  // same size; null: no glow
  int32_t glowWidth, glowHeight;
  float glowStrength, grainAmount;
  float grainSeed;  // truncated toward zero
  F4* out;
};
static_assert(sizeof(Y2finArgs) == 64, "Y2finArgs layout");

LUME_KERNEL(k_y2prep, lume::extra::Y2prepArgs) {
  const F4 s = loadPacked(a.src, a.width, a.height, x, y);
  const float luma = luma709(s);
  float d = 0.0f;
  if (a.map && a.mapWidth > 0 && a.mapHeight > 0)
    d = sampleImage(a.map, a.mapWidth, a.mapHeight, mapCoord(x, a.width, a.mapWidth), mapCoord(y, a.height, a.mapHeight)).r;
  const float band = a.mode == 3 ? 0.0f : smoothStep(a.bandCentre - a.bandHalfWidth, a.bandCentre + a.bandHalfWidth, d);
  a.out[(int64_t)y * a.width + x] = f4(luma, band, d, 1.0f);
}

LUME_KERNEL(k_y2hot, lume::extra::Y2hotArgs) {
  const F4 c = a.src[(int64_t)y * a.width + x];
  a.out[(int64_t)y * a.width + x] =
      f4(fmaxf(c.r - a.threshold, 0.0f), fmaxf(c.g - a.threshold, 0.0f), fmaxf(c.b - a.threshold, 0.0f), 1.0f);
}

LUME_KERNEL(k_y2fin, lume::extra::Y2finArgs) {
  F4 A = f4(0, 0, 0, 0), B = f4(0, 0, 0, 0);
  if (a.glowA && a.glowB && a.glowWidth > 0 && a.glowHeight > 0) {
    const float u = mapCoord(x, a.width, a.glowWidth), v = mapCoord(y, a.height, a.glowHeight);
    A = sampleImage(a.glowA, a.glowWidth, a.glowHeight, u, v);
    B = sampleImage(a.glowB, a.glowWidth, a.glowHeight, u, v);
  }
  const float n = hash01(x, y, (uint32_t)truncToInt32(a.grainSeed)) - 0.5f;
  const F4 c = a.base[(int64_t)y * a.width + x];
  const float g = a.grainAmount * n;
  a.out[(int64_t)y * a.width + x] = f4(clampf(c.r + a.glowStrength * (0.9f * A.r + 0.5f * B.r) + g, 0.0f, 1.0f),
                                       clampf(c.g + a.glowStrength * (0.9f * A.g + 0.5f * B.g) + g, 0.0f, 1.0f),
                                       clampf(c.b + a.glowStrength * (0.9f * A.b + 0.5f * B.b) + g, 0.0f, 1.0f), 1.0f);
}

}  // namespace extra
}  // namespace lume
