// Per-pixel rules of the host-conversion kernels, one source for both sides:
// ae_conv.cu wraps them into the GPU kernels ae_in, ae_in_h, ae_out and
// ae_out_h; host code and tests run the same rules on the CPU.
//
// Host GPU frames are float (16-byte) or half-float (8-byte) BGRA pixels, top
// row first, with a pitch in pixels. Float RGBA buffers are dense R, G, B, A
// floats of width x height with the bottom row first.
#pragma once

#include "kernels/device.h"

namespace aegpu {

using lume::bitsFromFloat;
using lume::floatFromBits;

struct alignas(16) Px32 {
  float c0, c1, c2, c3;
};
struct alignas(8) Px16 {
  uint16_t c0, c1, c2, c3;
};

// IEEE binary16 to float, exactly.
LUME_FN float halfToFloat(uint16_t h) {
  const uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1Fu, m = h & 0x3FFu;
  if (e == 0) {
    const float v = (float)m * 5.9604644775390625e-8f;  // m x 2^-24
    return sign ? -v : v;
  }
  if (e == 31) return floatFromBits(sign | 0x7F800000u | (m << 13));
  return floatFromBits(sign | ((e + 112u) << 23) | (m << 13));
}

// Float to IEEE binary16, rounded to nearest even; NaN stays a quiet NaN,
// overflow becomes infinity.
LUME_FN uint16_t floatToHalf(float f) {
  const uint32_t u = bitsFromFloat(f);
  const uint32_t sign = (u >> 16) & 0x8000u;
  const uint32_t e = (u >> 23) & 0xFFu, m = u & 0x7FFFFFu;
  if (e == 255) return (uint16_t)(sign | (m ? 0x7E00u : 0x7C00u));
  if (e > 142) return (uint16_t)(sign | 0x7C00u);
  if (e >= 113) {
    uint32_t r = sign | ((e - 112u) << 10) | (m >> 13);
    const uint32_t rest = m & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (r & 1u))) ++r;  // a carry may reach infinity
    return (uint16_t)r;
  }
  if (e >= 102) {
    const uint32_t M = m | 0x800000u, k = 126u - e;
    uint32_t r = M >> k;
    const uint32_t rest = M & ((1u << k) - 1u), half = 1u << (k - 1u);
    if (rest > half || (rest == half && (r & 1u))) ++r;
    return (uint16_t)(sign | r);
  }
  return (uint16_t)sign;
}

// Destination pixel of source row y in a bottom-up buffer of w x h.
LUME_FN int64_t bottomUpIndex(int w, int h, int x, int y) { return (int64_t)(h - 1 - y) * w + x; }

// ae_in: host float BGRA pixel (x, y) into the float RGBA buffer.
LUME_FN void inPixel(const void* src, int pitch, void* dst, int w, int h, int x, int y) {
  if (x >= w || y >= h) return;
  const Px32 s = ((const Px32*)src)[(int64_t)pitch * y + x];
  Px32 d;
  d.c0 = s.c2;
  d.c1 = s.c1;
  d.c2 = s.c0;
  d.c3 = s.c3;
  ((Px32*)dst)[bottomUpIndex(w, h, x, y)] = d;
}

// ae_in_h: host half BGRA pixel (x, y) into the float RGBA buffer.
LUME_FN void inHalfPixel(const void* src, int pitch, void* dst, int w, int h, int x, int y) {
  if (x >= w || y >= h) return;
  const Px16 s = ((const Px16*)src)[(int64_t)pitch * y + x];
  Px32 d;
  d.c0 = halfToFloat(s.c2);
  d.c1 = halfToFloat(s.c1);
  d.c2 = halfToFloat(s.c0);
  d.c3 = halfToFloat(s.c3);
  ((Px32*)dst)[bottomUpIndex(w, h, x, y)] = d;
}

// The buffer pixel that output pixel (x, y) shows, or -1 outside the buffer.
LUME_FN int64_t outSource(int x, int y, int ox, int oy, int sw, int sh) {
  const int64_t sx = (int64_t)x + ox, sy = (int64_t)y + oy;
  if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return -1;
  return (int64_t)(sh - 1 - sy) * sw + sx;
}

// Alpha as the host receives it: NaN gives 0, infinities 0 and 1, every finite value stays.
LUME_FN float cleanAlpha(float v) { return v == v ? (v <= 3.4e38f ? (v >= -3.4e38f ? v : 0.0f) : 1.0f) : 0.0f; }

// ae_out: output pixel (x, y) in host float BGRA from the buffer pixel at
// (x + ox, y + oy), alpha from the alpha source; zero outside the buffer.
LUME_FN void outPixel(const void* image, const void* alpha, void* dst, int pitch, int ow, int oh, int ox, int oy,
                      int sw, int sh, int x, int y) {
  if (x >= ow || y >= oh) return;
  Px32 d;
  d.c0 = d.c1 = d.c2 = d.c3 = 0.0f;
  const int64_t i = outSource(x, y, ox, oy, sw, sh);
  if (i >= 0) {
    const Px32 s = ((const Px32*)image)[i];
    d.c0 = s.c2;
    d.c1 = s.c1;
    d.c2 = s.c0;
    d.c3 = cleanAlpha(((const Px32*)alpha)[i].c3);
  }
  ((Px32*)dst)[(int64_t)pitch * y + x] = d;
}

// ae_out_h: the same in host half BGRA.
LUME_FN void outHalfPixel(const void* image, const void* alpha, void* dst, int pitch, int ow, int oh, int ox, int oy,
                          int sw, int sh, int x, int y) {
  if (x >= ow || y >= oh) return;
  Px16 d;
  d.c0 = d.c1 = d.c2 = d.c3 = 0;
  const int64_t i = outSource(x, y, ox, oy, sw, sh);
  if (i >= 0) {
    const Px32 s = ((const Px32*)image)[i];
    d.c0 = floatToHalf(s.c2);
    d.c1 = floatToHalf(s.c1);
    d.c2 = floatToHalf(s.c0);
    d.c3 = floatToHalf(cleanAlpha(((const Px32*)alpha)[i].c3));
  }
  ((Px16*)dst)[(int64_t)pitch * y + x] = d;
}

}  // namespace aegpu
