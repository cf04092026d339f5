// The JOSTLE kernels: the warp that resamples the source frame through the
// camera's sub-frame poses (motion blur, rolling shutter), and the diagnostics
// overlay drawn in place over the finished image. One source: jostle_kernels.cpp
// compiles the CPU bodies, the GPU module compiles the same rules.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// ---- argument records ----

// One affine map from an output position (pixel centres at +0.5) to the
// source position (a x + b y + tx, c x + d y + ty) in the same convention.
struct WarpPose {
  float a, b, tx, c, d, ty;
};
static_assert(sizeof(WarpPose) == 24, "WarpPose layout");

struct OpwarpArgs {
  int32_t width, height;  // output size
  const uint32_t* src;    // packed source frame
  int32_t srcWidth, srcHeight;
  const WarpPose* poses;  // bands x samples, band-major
  int32_t bands;          // row bands, 17 or 1
  int32_t samples;        // poses per band
  int32_t edgeMode;       // 1 mirror, 2 black, any other value clamp
  int32_t linearize;      // non-zero: average in linear light (gamma 2.2)
  F4* out;
};
static_assert(sizeof(OpwarpArgs) == 56, "OpwarpArgs layout");

struct OpdebugArgs {
  int32_t width, height;
  F4* image;           // read and written in place
  const float* graph;  // count triples (pan, tilt, roll)
  int32_t count;
  float boxX, boxY, boxW, boxH;  // graph box in pixels
  float scale;         // graph value that reaches 0.45 of the box height
  const float* path;   // pathCount pairs (x, y), oldest first, or null
  int32_t pathCount;
  float uiScale;       // line-width scale (working height / 1080)
};
static_assert(sizeof(OpdebugArgs) == 64, "OpdebugArgs layout");

// The warp's row functions hold at most this many blended poses per row.
constexpr int kOpwarpRowPoses = 16;

// ---- the power curve of linear-light averaging ----
//
// x^p for x >= 0 as 2^(p log2 x): log2 from the exponent and an odd series of
// the mantissa around 1, 2^y from a rounded integer part and a series of the
// rest (both series summed in pairs, so that few steps wait on each other).
// Within a few millionths of powf (relative) for positive x; 0 for zero,
// subnormal and NaN x; exactly 1 at x = 1. The CPU's four- and eight-lane
// forms below do the very same operations lane by lane.

constexpr float kOpLog2C1 = 2.8853900817779268f;   // 2 / ln 2
constexpr float kOpLog2C3 = 0.96179669392597560f;  // 2 / (3 ln 2)
constexpr float kOpLog2C5 = 0.57707801635558536f;  // 2 / (5 ln 2)
constexpr float kOpLog2C7 = 0.41219858311113240f;  // 2 / (7 ln 2)
constexpr float kOpExp2C1 = 0.69314718055994531f;  // ln 2
constexpr float kOpExp2C2 = 0.24022650695910071f;  // ln2^2 / 2
constexpr float kOpExp2C3 = 0.055504108664821580f;
constexpr float kOpExp2C4 = 0.0096181291076284772f;
constexpr float kOpExp2C5 = 0.0013333558146428443f;
constexpr float kOpExp2C6 = 0.00015403530393381609f;
constexpr float kOpSqrt2 = 1.41421356f;
constexpr float kOpRoundMagic = 12582912.0f;  // 1.5 x 2^23: adding it rounds to a whole number
constexpr float kOpTiny = 1.17549435e-38f;    // the smallest normal float

LUME_FN float opPow(float x, float p) {
  const uint32_t bits = bitsFromFloat(x);
  int32_t e = (int32_t)((bits >> 23) & 0xFFu) - 127;
  float m = floatFromBits((bits & 0x7FFFFFu) | 0x3F800000u);
  if (m > kOpSqrt2) {
    m = m * 0.5f;
    e = e + 1;
  }
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  const float s4 = s2 * s2;
  const float lg = (float)e + s * ((kOpLog2C1 + s2 * kOpLog2C3) + s4 * (kOpLog2C5 + s2 * kOpLog2C7));
  float y = p * lg;
  y = y < -126.0f ? -126.0f : y;
  y = y > 126.0f ? 126.0f : y;
  const float n = (y + kOpRoundMagic) - kOpRoundMagic;
  const float f = y - n;
  const float f2 = f * f;
  const float f4 = f2 * f2;
  const float poly = ((1.0f + f * kOpExp2C1) + f2 * (kOpExp2C2 + f * kOpExp2C3)) +
                     f4 * ((kOpExp2C4 + f * kOpExp2C5) + f2 * kOpExp2C6);
  const float r = poly * floatFromBits((uint32_t)((int32_t)n + 127) << 23);
  return x > kOpTiny ? r : 0.0f;
}

constexpr float kOpGamma = 2.2f;
constexpr float kOpInvGamma = 0.45454544f;

// ---- the warp ----

// Mirror about the border of an axis of n pixels (s in pixel-index units).
// fmod of a value inside (-2n, 2n) is the value itself, so only samples that
// land farther out pay for the division.
LUME_FN float opMirror(float s, int32_t n) {
  const float n2 = 2.0f * (float)n;
  const float v = s + 0.5f;
  float u = (v > -n2 && v < n2) ? v : fmodf(v, n2);
  if (u < 0.0f) u += n2;
  if (u > (float)n) u = n2 - u;
  return u - 0.5f;
}

// The row band position of row centre yc: the lower band, the weight of the upper one.
LUME_FN void opBand(const OpwarpArgs& a, float yc, int32_t& i0, int32_t& i1, float& f) {
  const float bp = a.bands > 1 ? yc / (float)a.height * (float)(a.bands - 1) : 0.0f;
  const int32_t last = a.bands > 1 ? a.bands - 1 : 0;
  i0 = clampi(floorToInt(bp), 0, last);
  f = bp - (float)i0;
  i1 = i0 + 1 < last ? i0 + 1 : last;
}

// The samples a pixel takes: none without a band to take them from.
LUME_FN int32_t opSampleCount(const OpwarpArgs& a) { return a.bands >= 1 && a.samples > 0 ? a.samples : 0; }

// Pose (i0, j) blended toward pose (i1, j) by f, componentwise.
LUME_FN WarpPose opBlend(const OpwarpArgs& a, int32_t i0, int32_t i1, float f, int32_t j) {
  const WarpPose p = a.poses[i0 * a.samples + j];
  const WarpPose q = a.poses[i1 * a.samples + j];
  WarpPose r;
  r.a = p.a + f * (q.a - p.a);
  r.b = p.b + f * (q.b - p.b);
  r.tx = p.tx + f * (q.tx - p.tx);
  r.c = p.c + f * (q.c - p.c);
  r.d = p.d + f * (q.d - p.d);
  r.ty = p.ty + f * (q.ty - p.ty);
  return r;
}

// The source position of output centre (xc, yc) through pose w, after the
// edge rule: false when the sample is black (outside, black edges).
LUME_FN bool opSourcePos(const OpwarpArgs& a, const WarpPose& w, float xc, float yc, float& sx, float& sy) {
  sx = w.a * xc + w.b * yc + w.tx - 0.5f;
  sy = w.c * xc + w.d * yc + w.ty - 0.5f;
  if (a.edgeMode == 2) {
    if (sx < -0.5f || sy < -0.5f || sx > (float)a.srcWidth - 0.5f || sy > (float)a.srcHeight - 0.5f) return false;
  } else if (a.edgeMode == 1) {
    sx = opMirror(sx, a.srcWidth);
    sy = opMirror(sy, a.srcHeight);
  }
  return true;
}

// Texel indices and weights of a bilinear fetch at (sx, sy); indices clamped
// to the frame, weights held in [0, 1] (0 for positions that are no number).
struct OpTaps {
  int32_t i00, i10, i01, i11;
  float fx, fy;
};
LUME_FN OpTaps opTaps(const OpwarpArgs& a, float sx, float sy) {
  const int32_t x0 = floorToInt(sx), y0 = floorToInt(sy);
  const int32_t xa = clampi(x0, 0, a.srcWidth - 1), xb = clampi(x0 + 1, 0, a.srcWidth - 1);
  const int32_t ya = clampi(y0, 0, a.srcHeight - 1), yb = clampi(y0 + 1, 0, a.srcHeight - 1);
  OpTaps t;
  t.i00 = ya * a.srcWidth + xa;
  t.i10 = ya * a.srcWidth + xb;
  t.i01 = yb * a.srcWidth + xa;
  t.i11 = yb * a.srcWidth + xb;
  t.fx = clamp01(sx - floorf(sx));
  t.fy = clamp01(sy - floorf(sy));
  return t;
}

#if defined(LUME_CPU_SSE)

// ---- the CPU's four-lane forms (red, green, blue, 0 in the lanes) ----

inline __m128 opTexel4(uint32_t w) {
  const float* t = kUnpackTable.unit10;
  return _mm_set_ps(0.0f, t[(w >> 20) & 1023u], t[(w >> 10) & 1023u], t[w & 1023u]);
}

inline __m128 opLerp4(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

// opPow lane by lane.
inline __m128 opPow4(__m128 x, float p) {
  const __m128i bits = _mm_castps_si128(x);
  __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127));
  __m128 m = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 big = _mm_cmpgt_ps(m, _mm_set1_ps(kOpSqrt2));
  m = _mm_mul_ps(m, _mm_or_ps(_mm_and_ps(big, _mm_set1_ps(0.5f)), _mm_andnot_ps(big, _mm_set1_ps(1.0f))));
  e = _mm_sub_epi32(e, _mm_castps_si128(big));  // the mask is -1 where the mantissa was halved
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 s = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
  const __m128 s2 = _mm_mul_ps(s, s);
  const __m128 s4 = _mm_mul_ps(s2, s2);
  const __m128 lo = _mm_add_ps(_mm_set1_ps(kOpLog2C1), _mm_mul_ps(s2, _mm_set1_ps(kOpLog2C3)));
  const __m128 hi = _mm_add_ps(_mm_set1_ps(kOpLog2C5), _mm_mul_ps(s2, _mm_set1_ps(kOpLog2C7)));
  const __m128 lg = _mm_add_ps(_mm_cvtepi32_ps(e), _mm_mul_ps(s, _mm_add_ps(lo, _mm_mul_ps(s4, hi))));
  __m128 y = _mm_mul_ps(_mm_set1_ps(p), lg);
  y = _mm_max_ps(y, _mm_set1_ps(-126.0f));
  y = _mm_min_ps(y, _mm_set1_ps(126.0f));
  const __m128 magic = _mm_set1_ps(kOpRoundMagic);
  const __m128 n = _mm_sub_ps(_mm_add_ps(y, magic), magic);
  const __m128 f = _mm_sub_ps(y, n);
  const __m128 f2 = _mm_mul_ps(f, f);
  const __m128 f4 = _mm_mul_ps(f2, f2);
  const __m128 p01 = _mm_add_ps(one, _mm_mul_ps(f, _mm_set1_ps(kOpExp2C1)));
  const __m128 p23 = _mm_add_ps(_mm_set1_ps(kOpExp2C2), _mm_mul_ps(f, _mm_set1_ps(kOpExp2C3)));
  const __m128 p45 = _mm_add_ps(_mm_set1_ps(kOpExp2C4), _mm_mul_ps(f, _mm_set1_ps(kOpExp2C5)));
  const __m128 p46 = _mm_add_ps(p45, _mm_mul_ps(f2, _mm_set1_ps(kOpExp2C6)));
  const __m128 poly = _mm_add_ps(_mm_add_ps(p01, _mm_mul_ps(f2, p23)), _mm_mul_ps(f4, p46));
  const __m128 scale =
      _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23));
  return _mm_and_ps(_mm_cmpgt_ps(x, _mm_set1_ps(kOpTiny)), _mm_mul_ps(poly, scale));
}

// One sample of output centre (xc, yc) through pose w, added to sum.
inline void opSample4(const OpwarpArgs& a, const WarpPose& w, float xc, float yc, __m128& sum) {
  float sx, sy;
  if (!opSourcePos(a, w, xc, yc, sx, sy)) return;  // black: adds nothing
  const OpTaps t = opTaps(a, sx, sy);
  const __m128 fx = _mm_set1_ps(t.fx), fy = _mm_set1_ps(t.fy);
  const __m128 top = opLerp4(opTexel4(a.src[t.i00]), opTexel4(a.src[t.i10]), fx);
  const __m128 bottom = opLerp4(opTexel4(a.src[t.i01]), opTexel4(a.src[t.i11]), fx);
  const __m128 v = opLerp4(top, bottom, fy);
  sum = _mm_add_ps(sum, a.linearize ? opPow4(v, kOpGamma) : v);
}

inline void opFinish4(const OpwarpArgs& a, __m128 sum, int x, int y) {
  const float inv = a.samples > 0 ? 1.0f / (float)a.samples : 0.0f;
  __m128 avg = _mm_mul_ps(sum, _mm_set1_ps(inv));
  if (a.linearize) avg = opPow4(avg, kOpInvGamma);
  // Lane 3 holds 0: adding (0, 0, 0, 1) makes the alpha 1 and keeps the colour.
  _mm_storeu_ps(&a.out[(size_t)y * (size_t)a.width + (size_t)x].r,
                _mm_add_ps(avg, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f)));
}


#if defined(LUME_CPU_AVX2)
// Eight pixels side by side (one lane each) with AVX2 where the processor has
// it: the same operations on every lane as the pixel rule, so the same bits.
#define LUME_OPWARP_AVX2 1

#define LUME_AVX2 __attribute__((target("avx2")))

// opPow lane by lane, on three registers at once (the three chains interleave).
LUME_AVX2 inline void opPow8x3(__m256 v[3], float p) {
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int c = 0; c < 3; ++c) {
    const __m256 x = v[c];
    const __m256i bits = _mm256_castps_si256(x);
    __m256i e = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)),
                                 _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x3F800000)));
    const __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(kOpSqrt2), _CMP_GT_OQ);
    m = _mm256_mul_ps(m, _mm256_blendv_ps(one, _mm256_set1_ps(0.5f), big));
    e = _mm256_sub_epi32(e, _mm256_castps_si256(big));
    const __m256 s = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
    const __m256 s2 = _mm256_mul_ps(s, s);
    const __m256 s4 = _mm256_mul_ps(s2, s2);
    const __m256 lo = _mm256_add_ps(_mm256_set1_ps(kOpLog2C1), _mm256_mul_ps(s2, _mm256_set1_ps(kOpLog2C3)));
    const __m256 hi = _mm256_add_ps(_mm256_set1_ps(kOpLog2C5), _mm256_mul_ps(s2, _mm256_set1_ps(kOpLog2C7)));
    const __m256 lg = _mm256_add_ps(_mm256_cvtepi32_ps(e), _mm256_mul_ps(s, _mm256_add_ps(lo, _mm256_mul_ps(s4, hi))));
    __m256 y = _mm256_mul_ps(_mm256_set1_ps(p), lg);
    y = _mm256_max_ps(y, _mm256_set1_ps(-126.0f));
    y = _mm256_min_ps(y, _mm256_set1_ps(126.0f));
    const __m256 magic = _mm256_set1_ps(kOpRoundMagic);
    const __m256 n = _mm256_sub_ps(_mm256_add_ps(y, magic), magic);
    const __m256 f = _mm256_sub_ps(y, n);
    const __m256 f2 = _mm256_mul_ps(f, f);
    const __m256 f4 = _mm256_mul_ps(f2, f2);
    const __m256 p01 = _mm256_add_ps(one, _mm256_mul_ps(f, _mm256_set1_ps(kOpExp2C1)));
    const __m256 p23 = _mm256_add_ps(_mm256_set1_ps(kOpExp2C2), _mm256_mul_ps(f, _mm256_set1_ps(kOpExp2C3)));
    const __m256 p45 = _mm256_add_ps(_mm256_set1_ps(kOpExp2C4), _mm256_mul_ps(f, _mm256_set1_ps(kOpExp2C5)));
    const __m256 p46 = _mm256_add_ps(p45, _mm256_mul_ps(f2, _mm256_set1_ps(kOpExp2C6)));
    const __m256 poly = _mm256_add_ps(_mm256_add_ps(p01, _mm256_mul_ps(f2, p23)), _mm256_mul_ps(f4, p46));
    const __m256 scale = _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23));
    v[c] = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(kOpTiny), _CMP_GT_OQ), _mm256_mul_ps(poly, scale));
  }
}

// opMirror on eight lanes; lanes that land beyond twice the size take the scalar rule.
LUME_AVX2 inline __m256 opMirror8(__m256 s, int32_t n) {
  const float n2f = 2.0f * (float)n;
  const __m256 n2 = _mm256_set1_ps(n2f);
  const __m256 v = _mm256_add_ps(s, _mm256_set1_ps(0.5f));
  const __m256 inside =
      _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(-n2f), _CMP_GT_OQ), _mm256_cmp_ps(v, n2, _CMP_LT_OQ));
  if (_mm256_movemask_ps(inside) != 0xFF) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, s);
    for (int l = 0; l < 8; ++l) lanes[l] = opMirror(lanes[l], n);
    return _mm256_load_ps(lanes);
  }
  __m256 u = v;
  u = _mm256_blendv_ps(u, _mm256_add_ps(u, n2), _mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_LT_OQ));
  u = _mm256_blendv_ps(u, _mm256_sub_ps(n2, u), _mm256_cmp_ps(u, _mm256_set1_ps((float)n), _CMP_GT_OQ));
  return _mm256_sub_ps(u, _mm256_set1_ps(0.5f));
}

// floorToInt on eight lanes (NaN and far values to the ends of +-1e9).
LUME_AVX2 inline __m256i opFloor8(__m256 v) {
  __m256 f = _mm256_floor_ps(v);
  f = _mm256_max_ps(f, _mm256_set1_ps(-1.0e9f));  // NaN takes the low end, as floorToInt does
  f = _mm256_min_ps(f, _mm256_set1_ps(1.0e9f));
  return _mm256_cvttps_epi32(f);
}

LUME_AVX2 inline __m256 opClamp01x8(__m256 c) {
  return _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

LUME_AVX2 inline __m256 opLerp8(__m256 a, __m256 b, __m256 t) {
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

// The channel at bit `shift` of eight packed words as the unpack table holds it (code / 1023).
LUME_AVX2 inline __m256 opUnit8(__m256i w, int shift) {
  const __m256i code = _mm256_and_si256(_mm256_srl_epi32(w, _mm_cvtsi32_si128(shift)), _mm256_set1_epi32(1023));
  return _mm256_div_ps(_mm256_cvtepi32_ps(code), _mm256_set1_ps(1023.0f));
}

// One sample of eight output pixels (centres xc, row centre yc) through pose w, added to the sums.
LUME_AVX2 inline void opSample8(const OpwarpArgs& a, const WarpPose& w, __m256 xc, float yc, __m256 sum[3]) {
  __m256 sx = _mm256_sub_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w.a), xc), _mm256_set1_ps(w.b * yc)),
                    _mm256_set1_ps(w.tx)),
      _mm256_set1_ps(0.5f));
  __m256 sy = _mm256_sub_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w.c), xc), _mm256_set1_ps(w.d * yc)),
                    _mm256_set1_ps(w.ty)),
      _mm256_set1_ps(0.5f));
  __m256 keep = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  if (a.edgeMode == 2) {
    const __m256 out = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(sx, _mm256_set1_ps(-0.5f), _CMP_LT_OQ),
                     _mm256_cmp_ps(sy, _mm256_set1_ps(-0.5f), _CMP_LT_OQ)),
        _mm256_or_ps(_mm256_cmp_ps(sx, _mm256_set1_ps((float)a.srcWidth - 0.5f), _CMP_GT_OQ),
                     _mm256_cmp_ps(sy, _mm256_set1_ps((float)a.srcHeight - 0.5f), _CMP_GT_OQ)));
    if (_mm256_movemask_ps(out) == 0xFF) return;  // all black: adds nothing
    keep = _mm256_andnot_ps(out, keep);
  } else if (a.edgeMode == 1) {
    sx = opMirror8(sx, a.srcWidth);
    sy = opMirror8(sy, a.srcHeight);
  }
  const __m256i x0 = opFloor8(sx), y0 = opFloor8(sy);
  const __m256i zero = _mm256_setzero_si256(), oneI = _mm256_set1_epi32(1);
  const __m256i wMax = _mm256_set1_epi32(a.srcWidth - 1), hMax = _mm256_set1_epi32(a.srcHeight - 1);
  const __m256i xa = _mm256_min_epi32(_mm256_max_epi32(x0, zero), wMax);
  const __m256i xb = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(x0, oneI), zero), wMax);
  const __m256i ya = _mm256_min_epi32(_mm256_max_epi32(y0, zero), hMax);
  const __m256i yb = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y0, oneI), zero), hMax);
  const __m256i stride = _mm256_set1_epi32(a.srcWidth);
  const __m256i rowA = _mm256_mullo_epi32(ya, stride), rowB = _mm256_mullo_epi32(yb, stride);
  const int* src = (const int*)a.src;
  const __m256i i00 = _mm256_add_epi32(rowA, xa), i10 = _mm256_add_epi32(rowA, xb);
  const __m256i i01 = _mm256_add_epi32(rowB, xa), i11 = _mm256_add_epi32(rowB, xb);
  __m256 v[3];
  // Near the identity the eight lanes read eight neighbouring texels of one
  // row pair: plain loads then fetch the very words the gathers would.
  const int32_t top = _mm_cvtsi128_si32(_mm256_castsi256_si128(i00));
  const int32_t bottom = _mm_cvtsi128_si32(_mm256_castsi256_si128(i01));
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i run00 = _mm256_add_epi32(_mm256_set1_epi32(top), iota);
  const __m256i run01 = _mm256_add_epi32(_mm256_set1_epi32(bottom), iota);
  const __m256i same = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi32(i00, run00), _mm256_cmpeq_epi32(i10, _mm256_add_epi32(run00, oneI))),
      _mm256_and_si256(_mm256_cmpeq_epi32(i01, run01), _mm256_cmpeq_epi32(i11, _mm256_add_epi32(run01, oneI))));
  const __m256 fx = opClamp01x8(_mm256_sub_ps(sx, _mm256_floor_ps(sx)));
  const __m256 fy = opClamp01x8(_mm256_sub_ps(sy, _mm256_floor_ps(sy)));
  if (_mm256_movemask_epi8(same) == -1) {
    // The right-hand texels are the left-hand ones one lane on, and a ninth.
    const __m256i w00 = _mm256_loadu_si256((const __m256i*)(src + top));
    const __m256i w01 = _mm256_loadu_si256((const __m256i*)(src + bottom));
    const uint32_t topNinth = a.src[top + 8], bottomNinth = a.src[bottom + 8];
    const __m256i next = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    for (int c = 0; c < 3; ++c) {
      const int shift = 10 * c;
      const __m256 u00 = opUnit8(w00, shift), u01 = opUnit8(w01, shift);
      const __m256 u10 = _mm256_blend_ps(_mm256_permutevar8x32_ps(u00, next),
                                         _mm256_set1_ps(kUnpackTable.unit10[(topNinth >> shift) & 1023u]), 0x80);
      const __m256 u11 = _mm256_blend_ps(_mm256_permutevar8x32_ps(u01, next),
                                         _mm256_set1_ps(kUnpackTable.unit10[(bottomNinth >> shift) & 1023u]), 0x80);
      v[c] = opLerp8(opLerp8(u00, u10, fx), opLerp8(u01, u11, fx), fy);
    }
  } else {
    const __m256i w00 = _mm256_i32gather_epi32(src, i00, 4);
    const __m256i w10 = _mm256_i32gather_epi32(src, i10, 4);
    const __m256i w01 = _mm256_i32gather_epi32(src, i01, 4);
    const __m256i w11 = _mm256_i32gather_epi32(src, i11, 4);
    for (int c = 0; c < 3; ++c) {
      const int shift = 10 * c;
      const __m256 topRow = opLerp8(opUnit8(w00, shift), opUnit8(w10, shift), fx);
      const __m256 bottomRow = opLerp8(opUnit8(w01, shift), opUnit8(w11, shift), fx);
      v[c] = opLerp8(topRow, bottomRow, fy);
    }
  }
  if (a.linearize) opPow8x3(v, kOpGamma);
  for (int c = 0; c < 3; ++c) sum[c] = _mm256_add_ps(sum[c], _mm256_and_ps(v[c], keep));
}

// Eight finished pixels written as (red, green, blue, 1).
LUME_AVX2 inline void opFinish8(const OpwarpArgs& a, __m256 sum[3], int x, int y) {
  const float inv = a.samples > 0 ? 1.0f / (float)a.samples : 0.0f;
  __m256 ch[3];
  for (int c = 0; c < 3; ++c) ch[c] = _mm256_mul_ps(sum[c], _mm256_set1_ps(inv));
  if (a.linearize) opPow8x3(ch, kOpInvGamma);
  for (int c = 0; c < 3; ++c) ch[c] = _mm256_add_ps(ch[c], _mm256_setzero_ps());  // as the rule adds 0 to them
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 rgLo = _mm256_unpacklo_ps(ch[0], ch[1]), rgHi = _mm256_unpackhi_ps(ch[0], ch[1]);
  const __m256 baLo = _mm256_unpacklo_ps(ch[2], one), baHi = _mm256_unpackhi_ps(ch[2], one);
  const __m256 p0 = _mm256_shuffle_ps(rgLo, baLo, 0x44), p1 = _mm256_shuffle_ps(rgLo, baLo, 0xEE);
  const __m256 p2 = _mm256_shuffle_ps(rgHi, baHi, 0x44), p3 = _mm256_shuffle_ps(rgHi, baHi, 0xEE);
  float* o = &a.out[(size_t)y * (size_t)a.width + (size_t)x].r;
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// The pixels [x0, x1) of row y, eight at a time, with the row's blended poses.
LUME_AVX2 inline int opRow8(const OpwarpArgs& a, const WarpPose* row, int32_t n, int y, int x1) {
  const float yc = (float)y + 0.5f;
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int x = 0;
  for (; x + 8 <= x1; x += 8) {
    const __m256 xc =
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), iota)), _mm256_set1_ps(0.5f));
    __m256 sum[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int32_t j = 0; j < n; ++j) opSample8(a, row[j], xc, yc, sum);
    opFinish8(a, sum, x, y);
  }
  return x;
}

#endif

#else

// ---- the scalar forms (GPU and CPUs without SSE2) ----

LUME_FN void opSample1(const OpwarpArgs& a, const WarpPose& w, float xc, float yc, float sum[3]) {
  float sx, sy;
  if (!opSourcePos(a, w, xc, yc, sx, sy)) return;
  const OpTaps t = opTaps(a, sx, sy);
  const F4 c00 = unpackPixel(a.src[t.i00]), c10 = unpackPixel(a.src[t.i10]);
  const F4 c01 = unpackPixel(a.src[t.i01]), c11 = unpackPixel(a.src[t.i11]);
  float v[3];
  v[0] = lerpf(lerpf(c00.r, c10.r, t.fx), lerpf(c01.r, c11.r, t.fx), t.fy);
  v[1] = lerpf(lerpf(c00.g, c10.g, t.fx), lerpf(c01.g, c11.g, t.fx), t.fy);
  v[2] = lerpf(lerpf(c00.b, c10.b, t.fx), lerpf(c01.b, c11.b, t.fx), t.fy);
  for (int c = 0; c < 3; ++c) sum[c] += a.linearize ? opPow(v[c], kOpGamma) : v[c];
}

LUME_FN void opFinish1(const OpwarpArgs& a, const float sum[3], int x, int y) {
  const float inv = a.samples > 0 ? 1.0f / (float)a.samples : 0.0f;
  float avg[3];
  for (int c = 0; c < 3; ++c) {
    avg[c] = sum[c] * inv;
    if (a.linearize) avg[c] = opPow(avg[c], kOpInvGamma);
  }
  a.out[(size_t)y * (size_t)a.width + (size_t)x] = f4(avg[0], avg[1], avg[2], 1.0f);
}

#endif

// ---- the diagnostics overlay ----

LUME_FN F4 opToward(F4 u, float r, float g, float b, float al, float t) {
  u.r += (r - u.r) * t;
  u.g += (g - u.g) * t;
  u.b += (b - u.b) * t;
  u.a += (al - u.a) * t;
  return u;
}

// The graph curve's coverage at the pixel (values C to D across the segment).
LUME_FN float opCurve(const OpdebugArgs& a, float C, float D, float v, float ym, float py) {
  const float yl = ym - ((D - C) * v + C) / a.scale * a.boxH * 0.45f;
  const float seg = a.boxW / (float)(a.count - 1);
  const float F = (D - C) / a.scale * a.boxH * 0.45f / (seg > 0.001f ? seg : 0.001f);
  const float E = 0.5f + 1.2f * a.uiScale;
  return clampf(E - fabsf(py - yl) / sqrtf(F * F + 1.0f), 0.0f, 1.0f);
}

LUME_FN void opdebugPixel(const OpdebugArgs& a, int x, int y) {
  F4* px0 = &a.image[(size_t)y * (size_t)a.width + (size_t)x];
  F4 c = *px0;
  const float px = (float)x + 0.5f, py = (float)y + 0.5f;
  const float fx = (float)x, fy = (float)y;
  if (a.count > 1 && a.boxX <= fx && fx < a.boxX + a.boxW && a.boxY <= fy && fy < a.boxY + a.boxH) {
    F4 u = opToward(c, 0.0f, 0.0f, 0.0f, 1.0f, 0.55f);
    const float ym = a.boxY + 0.5f * a.boxH;
    if (fabsf(py - ym) < 0.6f) u = opToward(u, 1.0f, 1.0f, 1.0f, 1.0f, 0.3f);
    if (fabsf(px - a.boxX - 0.5f * a.boxW) < 0.6f) u = opToward(u, 1.0f, 1.0f, 1.0f, 1.0f, 0.3f);
    float v = (px - a.boxX) / a.boxW * (float)(a.count - 1);
    const int32_t w = floorToInt(v);
    int32_t k = 0;
    if (w >= 0) {
      k = w < a.count - 2 ? w : a.count - 2;
      v -= (float)k;
    }
    const float* g0 = a.graph + (size_t)k * 3;
    const float* g1 = g0 + 3;
    u = opToward(u, 1.0f, 0.35f, 0.3f, 1.0f, opCurve(a, g0[0], g1[0], v, ym, py));
    u = opToward(u, 0.35f, 1.0f, 0.45f, 1.0f, opCurve(a, g0[1], g1[1], v, ym, py));
    u = opToward(u, 0.4f, 0.6f, 1.0f, 1.0f, opCurve(a, g0[2], g1[2], v, ym, py));
    c = u;
  }
  if (a.path && a.pathCount > 0) {
    const float r = 2.5f * a.uiScale;
    const float reach = (r + 1.0f) * (r + 1.0f);
    for (int32_t i = 0; i < a.pathCount; ++i) {
      const float dx = px - a.path[2 * i], dy = py - a.path[2 * i + 1];
      const float d2 = dx * dx + dy * dy;
      if (d2 < reach) {
        const float t = clampf(r + 0.5f - sqrtf(d2), 0.0f, 1.0f);
        c = opToward(c, 1.0f, 0.85f, 0.2f, 1.0f, (0.3f + 0.7f * (float)i / (float)a.pathCount) * t);
      }
    }
  }
  *px0 = c;
}

}  // namespace lume

// ---- kernels ----

// For each output pixel: every sample of its row's band blend, resampled and
// averaged (in linear light when asked).
LUME_KERNEL_ROWS(k_opwarp, lume::OpwarpArgs, opwarpRows) {
  using namespace lume;
  const float xc = (float)x + 0.5f, yc = (float)y + 0.5f;
  int32_t i0, i1;
  float f;
  opBand(a, yc, i0, i1, f);
#if defined(LUME_CPU_SSE)
  __m128 sum = _mm_setzero_ps();
  for (int32_t j = 0; j < opSampleCount(a); ++j) opSample4(a, opBlend(a, i0, i1, f, j), xc, yc, sum);
  opFinish4(a, sum, x, y);
#else
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int32_t j = 0; j < opSampleCount(a); ++j) opSample1(a, opBlend(a, i0, i1, f, j), xc, yc, sum);
  opFinish1(a, sum, x, y);
#endif
}

LUME_KERNEL_ROWS(k_opdebug, lume::OpdebugArgs, opdebugRows) { lume::opdebugPixel(a, x, y); }

#if !defined(__CUDACC__)

// The warp's CPU rows: the band blend of a row is the same for every pixel of
// it, so it is made once per row (the same operations as the pixel rule).
static void opwarpRows(const lume::OpwarpArgs& args, int y0, int y1) {
  using namespace lume;
  const OpwarpArgs a = args;
  const int32_t n = opSampleCount(a);
  if (n > kOpwarpRowPoses) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < a.width; ++x) k_opwarp_px(a, x, y);
    return;
  }
  WarpPose row[kOpwarpRowPoses];
  for (int y = y0; y < y1; ++y) {
    const float yc = (float)y + 0.5f;
    int32_t i0, i1;
    float f;
    opBand(a, yc, i0, i1, f);
    for (int32_t j = 0; j < n; ++j) row[j] = opBlend(a, i0, i1, f, j);
    int first = 0;
#if defined(LUME_OPWARP_AVX2)
    if (cpuHasAvx2()) first = opRow8(a, row, n, y, a.width);
#endif
    for (int x = first; x < a.width; ++x) {
      const float xc = (float)x + 0.5f;
#if defined(LUME_CPU_SSE)
      __m128 sum = _mm_setzero_ps();
      for (int32_t j = 0; j < n; ++j) opSample4(a, row[j], xc, yc, sum);
      opFinish4(a, sum, x, y);
#else
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (int32_t j = 0; j < n; ++j) opSample1(a, row[j], xc, yc, sum);
      opFinish1(a, sum, x, y);
#endif
    }
  }
}

static void opdebugRows(const lume::OpdebugArgs& args, int y0, int y1) {
  const lume::OpdebugArgs a = args;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.width; ++x) lume::opdebugPixel(a, x, y);
}

#endif
