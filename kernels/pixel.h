// Pixel helpers shared by the kernel bodies of both forms and by host code.
#pragma once

#include "kernels/device.h"

namespace lume {

// Number of glyphs in the built-in glyph atlas; glyph g starts at byte g x 1024.
constexpr int kAtlasGlyphs = 973;

LUME_FN float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
LUME_FN int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
LUME_FN float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// floor() as an int that is safe to clamp into an image: NaN and values far
// outside the int range map to the nearest representable end.
LUME_FN int floorToInt(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return (int)floorf(v);
}

// ---- packed frames: R bits 0-9, G 10-19, B 20-29, A 30-31 ----

// c clamped into [0, 1], NaN to 0: (c > 0 ? c : 0), then (m < 1 ? m : 1). On
// the CPU these are the max and min instructions themselves, so that packing
// never branches on pixel values.
LUME_FN float clamp01(float c) {
#if defined(LUME_CPU_SSE)
  return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(c), _mm_setzero_ps()), _mm_set_ss(1.0f)));
#else
  const float pos = c > 0.0f ? c : 0.0f;
  return pos < 1.0f ? pos : 1.0f;
#endif
}

// NaN and values at or below 0 pack to 0; values at or above 1 to the top code.
LUME_FN uint32_t packChannel(float c, float top) { return (uint32_t)(int32_t)(clamp01(c) * top + 0.5f); }

#if defined(LUME_CPU_SSE)
// The packing rule on the four channels of one register at once (red in the
// lowest lane): the same operations as packChannel, lane by lane.
inline uint32_t packLanes(__m128 rgba) {
  const __m128 m = _mm_min_ps(_mm_max_ps(rgba, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128i q =
      _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(m, _mm_set_ps(3.0f, 1023.0f, 1023.0f, 1023.0f)), _mm_set1_ps(0.5f)));
  // Codes fit 16 bits: one multiply-add gives r + (g << 10) and b + (a << 10).
  const __m128i pairs = _mm_madd_epi16(_mm_packs_epi32(q, q), _mm_set_epi16(1024, 1, 1024, 1, 1024, 1, 1024, 1));
  return (uint32_t)_mm_cvtsi128_si32(pairs) | ((uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(pairs, 4)) << 20);
}

// packLanes of the four RGBA pixels at p (16 floats), as four words: the
// same operations lane by lane, the words gathered four at a time.
inline __m128i packLanes4(const float* p) {
  const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 top = _mm_set_ps(3.0f, 1023.0f, 1023.0f, 1023.0f);
  __m128i q[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 m = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p + 4 * i), lo), hi);
    q[i] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(m, top), half));
  }
  const __m128i mul = _mm_set_epi16(1024, 1, 1024, 1, 1024, 1, 1024, 1);
  // Per pixel: r + (g << 10) and b + (a << 10), pixels 0, 1 then 2, 3.
  const __m128i p01 = _mm_madd_epi16(_mm_packs_epi32(q[0], q[1]), mul);
  const __m128i p23 = _mm_madd_epi16(_mm_packs_epi32(q[2], q[3]), mul);
  const __m128 low = _mm_shuffle_ps(_mm_castsi128_ps(p01), _mm_castsi128_ps(p23), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 high = _mm_shuffle_ps(_mm_castsi128_ps(p01), _mm_castsi128_ps(p23), _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_or_si128(_mm_castps_si128(low), _mm_slli_epi32(_mm_castps_si128(high), 20));
}
#endif

LUME_FN uint32_t packPixel(float r, float g, float b, float a) {
#if defined(LUME_CPU_SSE)
  return packLanes(_mm_set_ps(a, b, g, r));
#else
  return packChannel(r, 1023.0f) | (packChannel(g, 1023.0f) << 10) | (packChannel(b, 1023.0f) << 20) |
         (packChannel(a, 3.0f) << 30);
#endif
}
LUME_FN uint32_t packPixel(F4 p) { return packPixel(p.r, p.g, p.b, p.a); }

// Writes four floats to p (in one store on the CPU).
LUME_FN void storeFloats4(float* p, float r, float g, float b, float a) {
#if defined(LUME_CPU_SSE)
  _mm_storeu_ps(p, _mm_set_ps(a, b, g, r));
#else
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
#endif
}

// packPixel of the four floats at p.
LUME_FN uint32_t packFloats4(const float* p) {
#if defined(LUME_CPU_SSE)
  return packLanes(_mm_loadu_ps(p));
#else
  return packPixel(p[0], p[1], p[2], p[3]);
#endif
}

#if !defined(__CUDACC__)
// n / 1023 for every 10-bit code and n / 3 for every alpha code, divided once
// at compile time: on the CPU a table read gives the very value of the division.
struct UnpackTable {
  float unit10[1024];
  float unit2[4];
  constexpr UnpackTable() : unit10(), unit2() {
    for (int n = 0; n < 1024; ++n) unit10[n] = (float)n / 1023.0f;
    for (int n = 0; n < 4; ++n) unit2[n] = (float)n / 3.0f;
  }
};
inline constexpr UnpackTable kUnpackTable{};
#endif

LUME_FN F4 unpackPixel(uint32_t p) {
#if defined(__CUDACC__)
  return f4((float)(p & 1023u) / 1023.0f, (float)((p >> 10) & 1023u) / 1023.0f,
            (float)((p >> 20) & 1023u) / 1023.0f, (float)(p >> 30) / 3.0f);
#else
  const float* t = kUnpackTable.unit10;
  return f4(t[p & 1023u], t[(p >> 10) & 1023u], t[(p >> 20) & 1023u], kUnpackTable.unit2[p >> 30]);
#endif
}

// ---- hashes and noise ----

LUME_FN uint32_t lowbias32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

LUME_FN float hash01(int32_t x, int32_t y, uint32_t seed) {
  const uint32_t s = lowbias32(seed + 0x632BE5ABu);
  const uint32_t r = lowbias32(((uint32_t)y * 19349663u) ^ s);
  const uint32_t c = lowbias32(((uint32_t)x * 73856093u) ^ r);
  return (float)(c & 0xFFFFFFu) / 16777215.0f;
}

// floor() as an int32 over the whole int32 range (saturating beyond it, NaN
// to 0), for lattice coordinates that are hashed rather than used as indices.
LUME_FN int32_t floorToInt32(float v) {
  if (!(v >= -2147483648.0f)) return v != v ? 0 : (int32_t)(-2147483647 - 1);
  if (v >= 2147483648.0f) return 2147483647;
  return (int32_t)floorf(v);
}

// One axis of valueNoise: the lattice line at or below v and the smoothed
// weight of the next one. A kernel whose noise coordinate along an axis
// depends on the column (or row) alone works this out once per column (row).
struct NoiseAxis {
  int32_t cell;
  float weight;
};

LUME_FN NoiseAxis noiseAxis(float v) {
  NoiseAxis n;
  n.cell = floorToInt32(v);
  // v - cell, also for lattice coordinates beyond the int32 range.
  const float f = v - floorf(v);
  n.weight = f * f * (3.0f - 2.0f * f);
  return n;
}

// The next lattice line wraps like the hash's own arithmetic.
LUME_FN int32_t nextCell(int32_t cell) { return (int32_t)((uint32_t)cell + 1u); }

// The blend along x of the lattice values of row iy: valueNoise's lower (iy)
// and upper (iy + 1) rows, which depend on x's axis and one lattice row.
LUME_FN float noiseAlongX(NoiseAxis x, int32_t iy, uint32_t seed) {
  const float h0 = hash01(x.cell, iy, seed), h1 = hash01(nextCell(x.cell), iy, seed);
  return h0 + (h1 - h0) * x.weight;
}

// valueNoise from its two blends along x and the weight along y.
LUME_FN float noiseAcrossY(float lower, float upper, float weightY) { return lower + (upper - lower) * weightY; }

LUME_FN float valueNoise(float x, float y, uint32_t seed) {
  const NoiseAxis nx = noiseAxis(x), ny = noiseAxis(y);
  return noiseAcrossY(noiseAlongX(nx, ny.cell, seed), noiseAlongX(nx, nextCell(ny.cell), seed), ny.weight);
}

// ---- sine and cosine ----

// The nearest integer to v, ties to even, for |v| < 2^31 (on the CPU the
// conversion instruction itself, as the lane forms use it).
LUME_FN float roundToEven(float v) {
#if defined(LUME_CPU_SSE)
  return (float)_mm_cvtss_si32(_mm_set_ss(v));
#else
  return rintf(v);
#endif
}

// sin and cos of r + k pi / 2 for r in [-pi / 4, pi / 4]: the Taylor series of
// both to within two float ulps, then k's quadrant. Each step is one rounded
// product or sum in a fixed order, so that the lane forms (kernels/lanes.h)
// give every lane the same bits, on every processor; the GPU, which fuses
// multiply-adds, agrees to rounding.
LUME_FN void sinCosQuadrant(float r, int k, float& s, float& c) {
  const float z = r * r;
  float ps = 0x1.71de3ap-19f;  // 1 / 9!, then -1 / 7!, 1 / 5!, -1 / 3!
  ps = ps * z - 0x1.a01a02p-13f;
  ps = ps * z + 0x1.111112p-7f;
  ps = ps * z - 0x1.555556p-3f;
  const float sr = r + (r * z) * ps;
  float pc = -0x1.27e4fcp-22f;  // -1 / 10!, then 1 / 8!, -1 / 6!, 1 / 4!
  pc = pc * z + 0x1.a01a02p-16f;
  pc = pc * z - 0x1.6c16c2p-10f;
  pc = pc * z + 0x1.555556p-5f;
  const float cr = (1.0f - 0.5f * z) + (z * z) * pc;
  const float a = (k & 1) ? cr : sr, b = (k & 1) ? sr : cr;
  s = (k & 2) ? -a : a;
  c = ((k + 1) & 2) ? -b : b;
}

// The largest argument of sinCos.
constexpr float kSinCosLimit = 8192.0f;

// sin x and cos x within two float ulps for |x| <= kSinCosLimit, NaN beyond it
// and for NaN: x less the nearest multiple q of pi / 2 (pi / 2 in three parts,
// the first two short enough that q times them is exact), then sinCosQuadrant.
LUME_FN void sinCos(float x, float& s, float& c) {
  if (!(fabsf(x) <= kSinCosLimit)) {
    s = c = floatFromBits(0x7FC00000u);
    return;
  }
  const float q = roundToEven(x * 0x1.45f306p-1f);
  const float r = ((x - q * 0x1.92p+0f) - q * 0x1.fb4p-12f) - q * 0x1.4442d2p-24f;
  sinCosQuadrant(r, (int)q, s, c);
}

// sin and cos of 2 pi u, for every finite u (NaN for infinities and NaN): u
// less the nearest quarter turn q / 4, which leaves an exact fraction within
// an eighth of a turn (from 2^23 on every float is a whole turn), in radians,
// then sinCosQuadrant.
LUME_FN void sinCosTurns(float u, float& s, float& c) {
  if (!(fabsf(u) < 8388608.0f)) {
    if (!(fabsf(u) <= 3.4028235e38f)) {
      s = c = floatFromBits(0x7FC00000u);
      return;
    }
    u = 0.0f;
  }
  const float q = roundToEven(u * 4.0f);
  sinCosQuadrant((u - q * 0.25f) * 6.2831855f, (int)q, s, c);
}

LUME_FN float sinTurns(float u) {
  float s, c;
  sinCosTurns(u, s, c);
  return s;
}

LUME_FN float cosTurns(float u) {
  float s, c;
  sinCosTurns(u, s, c);
  return c;
}

// atan2(y, x) within three float ulps for finite arguments (NaN for NaN), with
// the signs of zeros as atan2 has them: the smaller of |x| and |y| over the
// larger, above tan(pi / 8) moved by a quarter turn's eighth, the Taylor series
// there, then the octant. Plain rounded steps in a fixed order, like sinCos,
// for the lane form (kernels/lanes.h).
LUME_FN float arcTan2(float y, float x) {
  const float ax = fabsf(x), ay = fabsf(y);
  const bool swap = ay > ax;
  const float num = swap ? ax : ay, den = swap ? ay : ax;
  float t = den == 0.0f ? 0.0f : num / den;
  const bool far = t > 0x1.a8279ap-2f;
  if (far) t = (t - 1.0f) / (t + 1.0f);
  const float z = t * t;
  float p = 0x1.e1e1e2p-5f;  // 1 / 17, then -1 / 15, 1 / 13, ... -1 / 3
  p = p * z - 0x1.111112p-4f;
  p = p * z + 0x1.3b13b2p-4f;
  p = p * z - 0x1.745d18p-4f;
  p = p * z + 0x1.c71c72p-4f;
  p = p * z - 0x1.24924ap-3f;
  p = p * z + 0x1.99999ap-3f;
  p = p * z - 0x1.555556p-2f;
  float a = t + (t * z) * p;
  if (far) a = a + 0x1.921fb6p-1f;    // pi / 4
  if (swap) a = 0x1.921fb6p+0f - a;   // pi / 2
  if (signbit(x)) a = 0x1.921fb6p+1f - a;  // pi
  return signbit(y) ? -a : a;
}

// hypot(x, y) as the square root of the sum of squares: for the pixel
// distances of the kernels, where neither square overflows.
LUME_FN float distanceOf(float x, float y) { return sqrtf(x * x + y * y); }

LUME_FN float smoothStep(float edge0, float edge1, float x) {
  const float span = edge1 - edge0;
  const float t = (x - edge0) / (span > 1e-6f ? span : 1e-6f);
  if (t < 0.0f) return 0.0f;
  const float m = t < 1.0f ? t : 1.0f;
  return m * m * (3.0f - 2.0f * m);
}

// ---- samplers ----

// Bilinear sample of a packed frame; pixel centres at integer coordinates,
// coordinates clamped to the edge; zero for an empty frame.
LUME_FN F4 samplePacked(const uint32_t* image, int32_t width, int32_t height, float x, float y) {
  if (!image || width <= 0 || height <= 0) return f4(0, 0, 0, 0);
  const int x0 = floorToInt(x), y0 = floorToInt(y);
  const float fx = x - (float)x0, fy = y - (float)y0;
  const int c0 = clampi(x0, 0, width - 1), c1 = clampi(x0 + 1, 0, width - 1);
  const int r0 = clampi(y0, 0, height - 1), r1 = clampi(y0 + 1, 0, height - 1);
  const F4 p00 = unpackPixel(image[(int64_t)r0 * width + c0]);
  const F4 p10 = unpackPixel(image[(int64_t)r0 * width + c1]);
  const F4 p01 = unpackPixel(image[(int64_t)r1 * width + c0]);
  const F4 p11 = unpackPixel(image[(int64_t)r1 * width + c1]);
  const F4 top = f4(lerpf(p00.r, p10.r, fx), lerpf(p00.g, p10.g, fx), lerpf(p00.b, p10.b, fx), lerpf(p00.a, p10.a, fx));
  const F4 bot = f4(lerpf(p01.r, p11.r, fx), lerpf(p01.g, p11.g, fx), lerpf(p01.b, p11.b, fx), lerpf(p01.a, p11.a, fx));
  return f4(lerpf(top.r, bot.r, fy), lerpf(top.g, bot.g, fy), lerpf(top.b, bot.b, fy), lerpf(top.a, bot.a, fy));
}

// Bilinear coverage (0..1) of one 32 x 32 glyph of the atlas, in glyph texels
// with row 0 at the top; 0 outside [-0.5, 31.5] and for ids outside the atlas.
LUME_FN float sampleGlyph(const uint8_t* atlas, int32_t glyph, float gx, float gy) {
  if (glyph < 0 || glyph >= kAtlasGlyphs) return 0.0f;
  if (!(gx >= -0.5f && gx <= 31.5f && gy >= -0.5f && gy <= 31.5f)) return 0.0f;
  const float u = gx - 0.5f, v = gy - 0.5f;
  const int c0 = (int)floorf(u), r0 = (int)floorf(v);
  const float fu = u - (float)c0, fv = v - (float)r0;
  const uint8_t* g = atlas + (int64_t)glyph * 1024;
  const int ca = clampi(c0, 0, 31), cb = clampi(c0 + 1, 0, 31);
  const int ra = clampi(r0, 0, 31), rb = clampi(r0 + 1, 0, 31);
  const float t00 = (float)g[ra * 32 + ca] / 255.0f, t10 = (float)g[ra * 32 + cb] / 255.0f;
  const float t01 = (float)g[rb * 32 + ca] / 255.0f, t11 = (float)g[rb * 32 + cb] / 255.0f;
  return lerpf(lerpf(t00, t10, fu), lerpf(t01, t11, fu), fv);
}

// ---- camera transfer curves ----

// One channel decoded from the transfer curve with the given code to linear light.
LUME_FN float transferToLinear(int32_t code, float x) {
  switch (code) {
    case 0:
      return powf(x > 0.0f ? x : 0.0f, 2.4f);
    case 1:
      return powf(x > 0.0f ? x : 0.0f, 2.2f);
    case 2:
      return x;
    case 3:  // DaVinci Intermediate
      return x <= 0.02740668f ? x / 10.444268f : exp2f(x / 0.07329248f - 7.0f) - 0.0075f;
    case 4:  // ARRI LogC3 (EI 800)
      return x > 0.149658f ? (powf(10.0f, (x - 0.385537f) / 0.24719f) - 0.052272f) / 5.555556f
                           : (x - 0.092809f) / 5.367655f;
    case 5:  // Sony S-Log3
      return x >= 0.16736099f ? powf(10.0f, (1023.0f * x - 420.0f) / 261.5f) * 0.19f - 0.01f
                              : (1023.0f * x - 95.0f) * 0.01125f / 76.2103f;
    case 6:  // Canon Log 3
      if (x < 0.09746547f) return -(powf(10.0f, (0.12783901f - x) / 0.36726844f) - 1.0f) / 14.98325f;
      if (x <= 0.15277891f) return (x - 0.12512219f) / 1.9754798f;
      return (powf(10.0f, (x - 0.12240537f) / 0.36726844f) - 1.0f) / 14.98325f;
    case 7:  // RED Log3G10
      return x < 0.0f ? x / 15.1927f - 0.01f : (powf(10.0f, x / 0.224282f) - 1.0f) / 155.97533f - 0.01f;
    case 8:
    case 10:
    case 11:  // Panasonic V-Log
      return x < 0.181f ? (x - 0.125f) / 5.6f : powf(10.0f, (x - 0.598206f) / 0.241514f) - 0.00873f;
    case 9:  // Fujifilm F-Log
      return x >= 0.10053778f ? powf(10.0f, (x - 0.790453f) / 0.344676f) / 0.555556f - 0.017042387f
                              : (x - 0.092864f) / 8.735631f;
    default:
      if (code < 0) return powf(x > 0.0f ? x : 0.0f, 2.4f);
      // ACEScct
      return x <= 0.15525115f ? (x - 0.07290553f) / 10.540237f : exp2f(17.52f * x - 9.72f);
  }
}

// One linear channel encoded with the transfer curve of the given code: the
// inverse of transferToLinear, with the same numbering (12 and above ACEScct).
//
// F-Log keeps its published constants although its two cut points disagree:
// the straight part ends at 0.00089, where it gives 0.100639, while the decode
// switches to the log part at 0.10053778. Linear values in [0.0008785, 0.00089)
// therefore come back from a decode up to 1.2 % off; footage made with the
// published curve depends on these very numbers.
LUME_FN float transferFromLinear(uint32_t code, float x) {
  switch (code) {
    case 0:
      return powf(x > 0.0f ? x : 0.0f, 0.41666666f);
    case 1:
      return powf(x > 0.0f ? x : 0.0f, 0.45454544f);
    case 2:
      return x;
    case 3:  // DaVinci Intermediate
      return x <= 0.00262409f ? x * 10.444268f : (log2f(x + 0.0075f) + 7.0f) * 0.07329248f;
    case 4:  // ARRI LogC3 (EI 800)
      return x > 0.010591f ? log10f(x * 5.555556f + 0.052272f) * 0.24719f + 0.385537f : x * 5.367655f + 0.092809f;
    case 5:  // Sony S-Log3
      return x >= 0.01125f ? (log10f((x + 0.01f) / 0.19f) * 261.5f + 420.0f) / 1023.0f
                           : (x * 76.2103f / 0.01125f + 95.0f) / 1023.0f;
    case 6:  // Canon Log 3
      if (x < -0.014f) return 0.12783901f - 0.36726844f * log10f(1.0f - 14.98325f * x);
      if (x <= 0.014f) return x * 1.9754798f + 0.12512219f;
      return log10f(14.98325f * x + 1.0f) * 0.36726844f + 0.12240537f;
    case 7: {  // RED Log3G10
      const float a = x + 0.01f;
      return a < 0.0f ? a * 15.1927f : log10f(a * 155.97533f + 1.0f) * 0.224282f;
    }
    case 8:
    case 10:
    case 11:  // Panasonic V-Log
      return x < 0.01f ? x * 5.6f + 0.125f : log10f(x + 0.00873f) * 0.241514f + 0.598206f;
    case 9:  // Fujifilm F-Log
      return x >= 0.00089f ? log10f(x * 0.555556f + 0.009468f) * 0.344676f + 0.790453f : x * 8.735631f + 0.092864f;
    default:  // ACEScct
      return x <= 0.0078125f ? x * 10.540237f + 0.07290553f : (log2f(x > 1e-10f ? x : 1e-10f) + 9.72f) / 17.52f;
  }
}

}  // namespace lume
