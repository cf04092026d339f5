// Image access and small helpers shared by the registered kernel families
// that no look launches (signal, CRT, grade, two-tone, y2, facet).
// One source for the CPU bodies and the GPU module.
#pragma once

#include "kernels/pixel.h"

// A helper that many call sites share: the GPU compile keeps it as one
// function instead of inlining it at every call (the facet tracer calls its
// distance and pattern functions from nested loops).
#if defined(__CUDACC__)
#define LUME_CALL __host__ __device__ __noinline__
#else
#define LUME_CALL inline
#endif

namespace lume {
namespace extra {

// Bilinear, edge-clamped sample of a working image; pixel (i, j) lies at the
// integer point (i, j). The fractions come from the unclamped corner, so
// outside the image both corners clamp to the edge pixel.
LUME_FN F4 sampleImage(const F4* image, int32_t width, int32_t height, float x, float y) {
  const int x0 = floorToInt(x), y0 = floorToInt(y);
  const float fx = x - floorf(x), fy = y - floorf(y);
  const int c0 = clampi(x0, 0, width - 1), c1 = clampi(x0 == 2147483647 ? x0 : x0 + 1, 0, width - 1);
  const int r0 = clampi(y0, 0, height - 1), r1 = clampi(y0 == 2147483647 ? y0 : y0 + 1, 0, height - 1);
  const F4 p00 = image[(int64_t)r0 * width + c0], p10 = image[(int64_t)r0 * width + c1];
  const F4 p01 = image[(int64_t)r1 * width + c0], p11 = image[(int64_t)r1 * width + c1];
  const F4 top = f4(p00.r + (p10.r - p00.r) * fx, p00.g + (p10.g - p00.g) * fx, p00.b + (p10.b - p00.b) * fx,
                    p00.a + (p10.a - p00.a) * fx);
  const F4 bot = f4(p01.r + (p11.r - p01.r) * fx, p01.g + (p11.g - p01.g) * fx, p01.b + (p11.b - p01.b) * fx,
                    p01.a + (p11.a - p01.a) * fx);
  return f4(top.r + (bot.r - top.r) * fy, top.g + (bot.g - top.g) * fy, top.b + (bot.b - top.b) * fy,
            top.a + (bot.a - top.a) * fy);
}

// The coordinate, in the pixels of another image otherSize wide (or high),
// under the centre of output pixel x of an image outSize wide (or high).
LUME_FN float mapCoord(int x, int outSize, int otherSize) {
  return ((float)x + 0.5f) * (float)otherSize / (float)outSize - 0.5f;
}

// The packed pixel at (x, y), clamped to the frame, unpacked.
LUME_FN F4 loadPacked(const uint32_t* image, int32_t width, int32_t height, int32_t x, int32_t y) {
  return unpackPixel(image[(int64_t)clampi(y, 0, height - 1) * width + clampi(x, 0, width - 1)]);
}

// The working-image pixel at (x, y), clamped to the image.
LUME_FN F4 loadImage(const F4* image, int32_t width, int32_t height, int32_t x, int32_t y) {
  return image[(int64_t)clampi(y, 0, height - 1) * width + clampi(x, 0, width - 1)];
}

// trunc() as an int32, saturating beyond the int32 range and NaN to 0, for
// values that become hash arguments or seeds.
LUME_FN int32_t truncToInt32(float v) {
  if (!(v >= -2147483648.0f)) return v != v ? 0 : (int32_t)(-2147483647 - 1);
  if (v >= 2147483648.0f) return 2147483647;
  return (int32_t)v;
}

// Wrapping 32-bit integer arithmetic for hash arguments.
LUME_FN int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
LUME_FN int32_t wrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// t clamped to 0..1, then t * t * (3 - 2t).
LUME_FN float ramp01(float t) {
  const float m = clampf(t, 0.0f, 1.0f);
  return m * m * (3.0f - 2.0f * m);
}

LUME_FN float fracf(float t) { return t - floorf(t); }

LUME_FN float luma709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
LUME_FN float luma709(F4 c) { return luma709(c.r, c.g, c.b); }
LUME_FN float luma601(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// A standard normal value per integer position (Box-Muller on two hashes).
LUME_FN float boxMullerHash(int32_t x, int32_t y, uint32_t seed) {
  const float u = hash01(x, y, seed);
  return sqrtf(-2.0f * logf(u > 1e-7f ? u : 1e-7f)) * cosf(6.2831855f * hash01(x, y, seed + 7919u));
}

// An RGB colour; the families' per-pixel arithmetic works on three channels.
struct Rgb {
  float r, g, b;
};
LUME_FN Rgb rgb(float r, float g, float b) {
  Rgb c;
  c.r = r;
  c.g = g;
  c.b = b;
  return c;
}
LUME_FN Rgb rgb(float v) { return rgb(v, v, v); }
LUME_FN Rgb rgbOf(F4 p) { return rgb(p.r, p.g, p.b); }
LUME_FN Rgb operator+(Rgb a, Rgb b) { return rgb(a.r + b.r, a.g + b.g, a.b + b.b); }
LUME_FN Rgb operator-(Rgb a, Rgb b) { return rgb(a.r - b.r, a.g - b.g, a.b - b.b); }
LUME_FN Rgb operator*(Rgb a, Rgb b) { return rgb(a.r * b.r, a.g * b.g, a.b * b.b); }
LUME_FN Rgb operator*(Rgb a, float k) { return rgb(a.r * k, a.g * k, a.b * k); }
LUME_FN Rgb operator*(float k, Rgb a) { return a * k; }
LUME_FN Rgb operator+(Rgb a, float k) { return rgb(a.r + k, a.g + k, a.b + k); }
// a + (b - a) * t: a blended toward b.
LUME_FN Rgb blendTo(Rgb a, Rgb b, float t) { return a + (b - a) * t; }
LUME_FN Rgb clamp01(Rgb c) { return rgb(clampf(c.r, 0.0f, 1.0f), clampf(c.g, 0.0f, 1.0f), clampf(c.b, 0.0f, 1.0f)); }
LUME_FN float lumaRgb(Rgb c) { return luma709(c.r, c.g, c.b); }

// A count from a record, clamped to its array.
LUME_FN int clampCount(int32_t n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

}  // namespace extra
}  // namespace lume
