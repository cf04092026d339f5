// The two kernels of the transition road, one source for both forms:
// k_trblend crossfades two packed frames into a third, k_trmix pulls a working
// image back toward a packed frame. Only transition builds include this
// header (their CPU bodies are registered there, and tr_module.cu makes their
// own small GPU module from it); the main GPU module does not carry them.
#pragma once

#include "kernels/device.h"

namespace lume {

struct TrBlendArgs {
  int32_t width, height;
  const uint32_t* from;  // shown at weight 0 (the outgoing clip)
  const uint32_t* to;    // shown at weight 1 (the incoming clip)
  float weight;          // not clamped
  int32_t pad;
  uint32_t* dst;
};
static_assert(sizeof(TrBlendArgs) == 40, "TrBlendArgs layout");

struct TrMixArgs {
  int32_t width, height;
  F4* image;             // read and written in place
  const uint32_t* base;  // the picture the image is pulled toward
  float weight;          // share of the image that stays; not clamped
  int32_t pad;
};
static_assert(sizeof(TrMixArgs) == 32, "TrMixArgs layout");

#if !defined(__CUDACC__)
// code / 1023 and code / 3 for every code, divided once (the same quotients as
// the rule's single-precision division, looked up instead of divided per pixel).
struct TrUnpackTables {
  float c10[1024];
  float c2[4];
};
inline constexpr TrUnpackTables kTrUnpack = [] {
  TrUnpackTables t{};
  for (int k = 0; k < 1024; ++k) t.c10[k] = (float)k / 1023.0f;
  for (int k = 0; k < 4; ++k) t.c2[k] = (float)k / 3.0f;
  return t;
}();
#endif

// A channel of a packed pixel: (v >> shift & 1023) / 1023.
LUME_FN float trUnpack10(uint32_t v, int shift) {
#if defined(__CUDA_ARCH__)
  return __fdividef((float)((v >> shift) & 1023u), 1023.0f);
#else
  return kTrUnpack.c10[(v >> shift) & 1023u];
#endif
}

// The alpha of a packed pixel: (v >> 30) / 3.
LUME_FN float trUnpackAlpha(uint32_t v) {
#if defined(__CUDA_ARCH__)
  return __fdividef((float)(v >> 30), 3.0f);
#else
  return kTrUnpack.c2[v >> 30];
#endif
}

// A channel packed to n levels: below 0 (and NaN) gives 0, above 1 gives n.
LUME_FN uint32_t trQuant(float c, float n) {
  if (!(c >= 0.0f)) return 0u;
  return (uint32_t)(fminf(c, 1.0f) * n + 0.5f);
}

LUME_FN float trLerp(float a, float b, float w) {
#if defined(__CUDA_ARCH__)
  return fmaf(w, b - a, a);
#else
  return a + (b - a) * w;
#endif
}

}  // namespace lume

LUME_KERNEL_ROWS(k_trblend, lume::TrBlendArgs, k_trblend_cpu_rows) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const uint32_t p = a.from[i], q = a.to[i];
  const uint32_t r = trQuant(trLerp(trUnpack10(p, 0), trUnpack10(q, 0), a.weight), 1023.0f);
  const uint32_t g = trQuant(trLerp(trUnpack10(p, 10), trUnpack10(q, 10), a.weight), 1023.0f);
  const uint32_t b = trQuant(trLerp(trUnpack10(p, 20), trUnpack10(q, 20), a.weight), 1023.0f);
  const uint32_t al = trQuant(trLerp(trUnpackAlpha(p), trUnpackAlpha(q), a.weight), 3.0f);
  a.dst[i] = r | (g << 10) | (b << 20) | (al << 30);
}

LUME_KERNEL(k_trmix, lume::TrMixArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const uint32_t p = a.base[i];
  F4& o = a.image[i];
  o.r = trLerp(trUnpack10(p, 0), o.r, a.weight);
  o.g = trLerp(trUnpack10(p, 10), o.g, a.weight);
  o.b = trLerp(trUnpack10(p, 20), o.b, a.weight);
  o.a = 1.0f;
}

#if !defined(__CUDACC__)
// CPU rows of k_trblend: four pixels at a time with SSE2 where the processor
// has it, each step the rule's own single-precision operation (the quotient,
// the lerp without a fused multiply-add, the clamp and the truncation), so
// every word equals the rule's; the rest of a row through the rule.
static void k_trblend_cpu_rows(const lume::TrBlendArgs& args, int y0, int y1) {
  const lume::TrBlendArgs a = args;
  for (int y = y0; y < y1; ++y) {
    int x = 0;
#if defined(LUME_CPU_SSE)
    const uint32_t* from = a.from + (int64_t)y * a.width;
    const uint32_t* to = a.to + (int64_t)y * a.width;
    uint32_t* dst = a.dst + (int64_t)y * a.width;
    const __m128 w = _mm_set1_ps(a.weight), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(),
                 half = _mm_set1_ps(0.5f), n10 = _mm_set1_ps(1023.0f), n2 = _mm_set1_ps(3.0f);
    const __m128i mask = _mm_set1_epi32(1023);
    auto level = [&](__m128 pa, __m128 pb, __m128 n) {
      const __m128 c = _mm_add_ps(pa, _mm_mul_ps(_mm_sub_ps(pb, pa), w));
      const __m128 ok = _mm_cmpge_ps(c, zero);  // false for NaN: packs as 0
      const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(c, one), n), half));
      return _mm_and_si128(q, _mm_castps_si128(ok));
    };
    for (; x + 4 <= a.width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + x));
      auto unpack = [&](__m128i v, int shift) {
        const __m128i code = _mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(shift)), mask);
        return _mm_div_ps(_mm_cvtepi32_ps(code), n10);
      };
      const __m128i r = level(unpack(p, 0), unpack(q, 0), n10);
      const __m128i g = level(unpack(p, 10), unpack(q, 10), n10);
      const __m128i b = level(unpack(p, 20), unpack(q, 20), n10);
      const __m128i al = level(_mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(p, 30)), n2),
                               _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(q, 30)), n2), n2);
      const __m128i word = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 10)),
                                        _mm_or_si128(_mm_slli_epi32(b, 20), _mm_slli_epi32(al, 30)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), word);
    }
#endif
    for (; x < a.width; ++x) k_trblend_px(a, x, y);
  }
}
#endif
