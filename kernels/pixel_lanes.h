// Pixel helpers of pixel.h on several lanes at once, for the CPU bodies of
// kernels: four lanes with SSE2, eight with AVX2 (in target regions, for
// processors that have it). Every lane gets exactly the bits of the scalar
// helper, because each takes the same rounded operations in the same order.
#pragma once

#include "kernels/pixel.h"

#if defined(LUME_CPU_SSE) && !defined(__CUDACC__)

namespace lume {

// sinCos on four lanes.
inline void sinCos4(__m128 x, __m128& s, __m128& c) {
  const __m128 absX = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  const __m128 inside = _mm_cmple_ps(absX, _mm_set1_ps(kSinCosLimit));  // false for NaN
  const __m128i qi = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(0x1.45f306p-1f)));
  const __m128 q = _mm_cvtepi32_ps(qi);
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(q, _mm_set1_ps(0x1.92p+0f)));
  r = _mm_sub_ps(r, _mm_mul_ps(q, _mm_set1_ps(0x1.fb4p-12f)));
  r = _mm_sub_ps(r, _mm_mul_ps(q, _mm_set1_ps(0x1.4442d2p-24f)));
  const __m128 z = _mm_mul_ps(r, r);
  __m128 ps = _mm_set1_ps(0x1.71de3ap-19f);
  ps = _mm_sub_ps(_mm_mul_ps(ps, z), _mm_set1_ps(0x1.a01a02p-13f));
  ps = _mm_add_ps(_mm_mul_ps(ps, z), _mm_set1_ps(0x1.111112p-7f));
  ps = _mm_sub_ps(_mm_mul_ps(ps, z), _mm_set1_ps(0x1.555556p-3f));
  const __m128 sr = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(r, z), ps));
  __m128 pc = _mm_set1_ps(-0x1.27e4fcp-22f);
  pc = _mm_add_ps(_mm_mul_ps(pc, z), _mm_set1_ps(0x1.a01a02p-16f));
  pc = _mm_sub_ps(_mm_mul_ps(pc, z), _mm_set1_ps(0x1.6c16c2p-10f));
  pc = _mm_add_ps(_mm_mul_ps(pc, z), _mm_set1_ps(0x1.555556p-5f));
  const __m128 cr = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.5f), z)),
                               _mm_mul_ps(_mm_mul_ps(z, z), pc));
  const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(qi, one), one));
  const __m128 a = _mm_or_ps(_mm_and_ps(odd, cr), _mm_andnot_ps(odd, sr));
  const __m128 b = _mm_or_ps(_mm_and_ps(odd, sr), _mm_andnot_ps(odd, cr));
  // Bit 1 of the quadrant (of quadrant + 1 for the cosine), moved to the sign bit.
  const __m128 signS = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(qi, two), 30));
  const __m128 signC = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(qi, one), two), 30));
  const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
  s = _mm_or_ps(_mm_and_ps(inside, _mm_xor_ps(a, signS)), _mm_andnot_ps(inside, nan));
  c = _mm_or_ps(_mm_and_ps(inside, _mm_xor_ps(b, signC)), _mm_andnot_ps(inside, nan));
}

}  // namespace lume

#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lume {

// sinCos on eight lanes.
inline void sinCos8(__m256 x, __m256& s, __m256& c) {
  const __m256 absX = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 inside = _mm256_cmp_ps(absX, _mm256_set1_ps(kSinCosLimit), _CMP_LE_OQ);  // false for NaN
  const __m256i qi = _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(0x1.45f306p-1f)));
  const __m256 q = _mm256_cvtepi32_ps(qi);
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(q, _mm256_set1_ps(0x1.92p+0f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(q, _mm256_set1_ps(0x1.fb4p-12f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(q, _mm256_set1_ps(0x1.4442d2p-24f)));
  const __m256 z = _mm256_mul_ps(r, r);
  __m256 ps = _mm256_set1_ps(0x1.71de3ap-19f);
  ps = _mm256_sub_ps(_mm256_mul_ps(ps, z), _mm256_set1_ps(0x1.a01a02p-13f));
  ps = _mm256_add_ps(_mm256_mul_ps(ps, z), _mm256_set1_ps(0x1.111112p-7f));
  ps = _mm256_sub_ps(_mm256_mul_ps(ps, z), _mm256_set1_ps(0x1.555556p-3f));
  const __m256 sr = _mm256_add_ps(r, _mm256_mul_ps(_mm256_mul_ps(r, z), ps));
  __m256 pc = _mm256_set1_ps(-0x1.27e4fcp-22f);
  pc = _mm256_add_ps(_mm256_mul_ps(pc, z), _mm256_set1_ps(0x1.a01a02p-16f));
  pc = _mm256_sub_ps(_mm256_mul_ps(pc, z), _mm256_set1_ps(0x1.6c16c2p-10f));
  pc = _mm256_add_ps(_mm256_mul_ps(pc, z), _mm256_set1_ps(0x1.555556p-5f));
  const __m256 cr = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(0.5f), z)),
                                  _mm256_mul_ps(_mm256_mul_ps(z, z), pc));
  const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
  const __m256 odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(qi, one), one));
  const __m256 a = _mm256_blendv_ps(sr, cr, odd);
  const __m256 b = _mm256_blendv_ps(cr, sr, odd);
  const __m256 signS = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(qi, two), 30));
  const __m256 signC =
      _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(qi, one), two), 30));
  const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000));
  s = _mm256_blendv_ps(nan, _mm256_xor_ps(a, signS), inside);
  c = _mm256_blendv_ps(nan, _mm256_xor_ps(b, signC), inside);
}

// sinCos8 of eight floats in memory, for callers outside a target region.
inline void sinCos8Into(const float* x, float* s, float* c) {
  __m256 vs, vc;
  sinCos8(_mm256_loadu_ps(x), vs, vc);
  _mm256_storeu_ps(s, vs);
  _mm256_storeu_ps(c, vc);
}

}  // namespace lume
#pragma GCC pop_options
#endif

#endif
