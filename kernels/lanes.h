// Lanes of floats and 32-bit integers side by side for the CPU bodies of
// kernels: Lanes4 in an SSE2 register, Lanes8 in an AVX2 register (inside a
// target region; callers test cpuHasAvx2()). A row body written once over L
// (typically a header included once per instruction set, in a namespace of
// its own) takes L::N pixels at a time.
//
// Every operation is the scalar operation it is named after, lane by lane,
// rounded the same way: add, sub, mul, div and sqrt as IEEE single precision;
// max(a, b) is (a > b ? a : b) and min(a, b) is (a < b ? a : b), NaN and all
// (the maxf / minf of the kernels); comparisons are ordered (false for NaN)
// and give masks for select(m, a, b) = (m ? a : b). A body that takes the
// rule's operations in the rule's order therefore gives every lane the rule's
// bits. The helpers of pixel.h that work on lanes (kernels/lane_math.h) are
// members of every lane type.
#pragma once

#include "kernels/pixel.h"

#if defined(LUME_CPU_SSE) && !defined(__CUDACC__)

namespace lume {

// n / 1023 for every 10-bit code n is t + t x (1 / 1023) with t = n / 1024 (an
// exact product), and n / 3 for every alpha code is n x (1 / 3): three and one
// rounded operations in place of a division, for the same values (checked
// here for every code at compile time).
constexpr bool unit10ByProducts() {
  for (int n = 0; n < 1024; ++n) {
    const float t = (float)n * 0x1p-10f;
    if (t + t * (1.0f / 1023.0f) != (float)n / 1023.0f) return false;
  }
  for (int n = 0; n < 4; ++n)
    if ((float)n * (1.0f / 3.0f) != (float)n / 3.0f) return false;
  return true;
}
static_assert(unit10ByProducts(), "the unpacked channels by products");

// Asks for the cache line of p ahead of its use.
inline void prefetchWord(const void* p) { _mm_prefetch((const char*)p, _MM_HINT_T0); }

struct Lanes4 {
  static constexpr int N = 4;
  using F = __m128;
  using I = __m128i;

  static F load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F v) { _mm_storeu_ps(p, v); }
  static F set(float v) { return _mm_set1_ps(v); }
  static F zero() { return _mm_setzero_ps(); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F div(F a, F b) { return _mm_div_ps(a, b); }
  static F sqrt(F a) { return _mm_sqrt_ps(a); }
  static F max(F a, F b) { return _mm_max_ps(a, b); }
  static F min(F a, F b) { return _mm_min_ps(a, b); }
  static F abs(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static F neg(F a) { return _mm_xor_ps(_mm_set1_ps(-0.0f), a); }
  static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static F le(F a, F b) { return _mm_cmple_ps(a, b); }
  static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static F eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
  static F neq(F a, F b) { return _mm_cmpneq_ps(a, b); }  // true for NaN, as a != b
  static F both(F m, F n) { return _mm_and_ps(m, n); }
  static F either(F m, F n) { return _mm_or_ps(m, n); }
  static F select(F m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
  static F signs(F a) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31)); }  // sign bit set
  static bool none(F m) { return _mm_movemask_ps(m) == 0; }

  static I loadI(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
  static void storeI(void* p, I v) { _mm_storeu_si128((__m128i*)p, v); }
  static I setI(int32_t v) { return _mm_set1_epi32(v); }
  static I iota() { return _mm_setr_epi32(0, 1, 2, 3); }
  static I andI(I a, I b) { return _mm_and_si128(a, b); }
  static I xorI(I a, I b) { return _mm_xor_si128(a, b); }
  static I orI(I a, I b) { return _mm_or_si128(a, b); }
  // The low 32 bits of the products (SSE2 multiplies the even lanes and the odd ones apart).
  static I mulI(I a, I b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  static I addI(I a, I b) { return _mm_add_epi32(a, b); }
  static I subI(I a, I b) { return _mm_sub_epi32(a, b); }
  static I eqI(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  template <int K>
  static I shiftRight(I a) { return _mm_srli_epi32(a, K); }
  template <int K>
  static I shiftLeft(I a) { return _mm_slli_epi32(a, K); }
  static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
  static I truncate(F a) { return _mm_cvttps_epi32(a); }  // |a| < 2^31
  static I roundToEven(F a) { return _mm_cvtps_epi32(a); }  // |a| < 2^31, as lume::roundToEven
  static F asFloat(I a) { return _mm_castsi128_ps(a); }
  static I asInt(F a) { return _mm_castps_si128(a); }
  // The larger of two non-negative values below 2^15, lane by lane.
  static I maxSmall(I a, I b) { return _mm_max_epi16(a, b); }

  // The channels of packed pixels (kernels/pixel.h), as unpackPixel gives them
  // (see unit10ByProducts).
  static F unit10(I codes) {
    const F t = _mm_mul_ps(_mm_cvtepi32_ps(codes), _mm_set1_ps(0x1p-10f));
    return _mm_add_ps(t, _mm_mul_ps(t, _mm_set1_ps(1.0f / 1023.0f)));
  }
  static F red(I p) { return unit10(_mm_and_si128(p, _mm_set1_epi32(1023))); }
  static F green(I p) { return unit10(_mm_and_si128(_mm_srli_epi32(p, 10), _mm_set1_epi32(1023))); }
  static F blue(I p) { return unit10(_mm_and_si128(_mm_srli_epi32(p, 20), _mm_set1_epi32(1023))); }
  static F alpha(I p) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(p, 30)), _mm_set1_ps(1.0f / 3.0f)); }

  // The channels of the N pixels in[0 .. N), and N pixels from their channels to out[0 .. N).
  static void loadPixels(const F4* in, F& r, F& g, F& b, F& a) {
    r = _mm_loadu_ps(&in[0].r);
    g = _mm_loadu_ps(&in[1].r);
    b = _mm_loadu_ps(&in[2].r);
    a = _mm_loadu_ps(&in[3].r);
    _MM_TRANSPOSE4_PS(r, g, b, a);
  }
  // The channels of the N pixels at p[0 .. N).
  static void gatherPixels(const F4* const* p, F& r, F& g, F& b, F& a) {
    r = _mm_loadu_ps(&p[0]->r);
    g = _mm_loadu_ps(&p[1]->r);
    b = _mm_loadu_ps(&p[2]->r);
    a = _mm_loadu_ps(&p[3]->r);
    _MM_TRANSPOSE4_PS(r, g, b, a);
  }
  static void storePixels(F4* out, F r, F g, F b, F a) {
    _MM_TRANSPOSE4_PS(r, g, b, a);
    _mm_storeu_ps(&out[0].r, r);
    _mm_storeu_ps(&out[1].r, g);
    _mm_storeu_ps(&out[2].r, b);
    _mm_storeu_ps(&out[3].r, a);
  }

#include "kernels/lane_math.h"
};

}  // namespace lume

#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lume {

struct Lanes8 {
  static constexpr int N = 8;
  using F = __m256;
  using I = __m256i;

  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F set(float v) { return _mm256_set1_ps(v); }
  static F zero() { return _mm256_setzero_ps(); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F sqrt(F a) { return _mm256_sqrt_ps(a); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static F neg(F a) { return _mm256_xor_ps(_mm256_set1_ps(-0.0f), a); }
  static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static F ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static F eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static F neq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
  static F both(F m, F n) { return _mm256_and_ps(m, n); }
  static F either(F m, F n) { return _mm256_or_ps(m, n); }
  static F select(F m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  static F signs(F a) { return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31)); }
  static bool none(F m) { return _mm256_movemask_ps(m) == 0; }

  static I loadI(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
  static void storeI(void* p, I v) { _mm256_storeu_si256((__m256i*)p, v); }
  static I setI(int32_t v) { return _mm256_set1_epi32(v); }
  static I iota() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static I andI(I a, I b) { return _mm256_and_si256(a, b); }
  static I xorI(I a, I b) { return _mm256_xor_si256(a, b); }
  static I orI(I a, I b) { return _mm256_or_si256(a, b); }
  static I mulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static I addI(I a, I b) { return _mm256_add_epi32(a, b); }
  static I subI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I eqI(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  template <int K>
  static I shiftRight(I a) { return _mm256_srli_epi32(a, K); }
  template <int K>
  static I shiftLeft(I a) { return _mm256_slli_epi32(a, K); }
  static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
  static I truncate(F a) { return _mm256_cvttps_epi32(a); }
  static I roundToEven(F a) { return _mm256_cvtps_epi32(a); }
  static F asFloat(I a) { return _mm256_castsi256_ps(a); }
  static I asInt(F a) { return _mm256_castps_si256(a); }
  static I maxSmall(I a, I b) { return _mm256_max_epi32(a, b); }

  static F unit10(I codes) {
    const F t = _mm256_mul_ps(_mm256_cvtepi32_ps(codes), _mm256_set1_ps(0x1p-10f));
    return _mm256_add_ps(t, _mm256_mul_ps(t, _mm256_set1_ps(1.0f / 1023.0f)));
  }
  static F red(I p) { return unit10(_mm256_and_si256(p, _mm256_set1_epi32(1023))); }
  static F green(I p) { return unit10(_mm256_and_si256(_mm256_srli_epi32(p, 10), _mm256_set1_epi32(1023))); }
  static F blue(I p) { return unit10(_mm256_and_si256(_mm256_srli_epi32(p, 20), _mm256_set1_epi32(1023))); }
  static F alpha(I p) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 30)), _mm256_set1_ps(1.0f / 3.0f));
  }

  static void loadPixels(const F4* in, F& r, F& g, F& b, F& a) {
    // Pixels 0|4, 1|5, 2|6, 3|7 side by side, then each register transposed as four.
    const __m256 p0 = _mm256_permute2f128_ps(_mm256_loadu_ps(&in[0].r), _mm256_loadu_ps(&in[4].r), 0x20);
    const __m256 p1 = _mm256_permute2f128_ps(_mm256_loadu_ps(&in[0].r), _mm256_loadu_ps(&in[4].r), 0x31);
    const __m256 p2 = _mm256_permute2f128_ps(_mm256_loadu_ps(&in[2].r), _mm256_loadu_ps(&in[6].r), 0x20);
    const __m256 p3 = _mm256_permute2f128_ps(_mm256_loadu_ps(&in[2].r), _mm256_loadu_ps(&in[6].r), 0x31);
    transposePairs(p0, p1, p2, p3, r, g, b, a);
  }
  static void gatherPixels(const F4* const* p, F& r, F& g, F& b, F& a) {
    const auto pair = [p](int i) {
      return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&p[i]->r)), _mm_loadu_ps(&p[i + 4]->r), 1);
    };
    transposePairs(pair(0), pair(1), pair(2), pair(3), r, g, b, a);
  }
  // Registers holding pixels 0|4, 1|5, 2|6, 3|7 to the four channels.
  static void transposePairs(F p0, F p1, F p2, F p3, F& r, F& g, F& b, F& a) {
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
    const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
    r = _mm256_shuffle_ps(t0, t2, 0x44);
    g = _mm256_shuffle_ps(t0, t2, 0xEE);
    b = _mm256_shuffle_ps(t1, t3, 0x44);
    a = _mm256_shuffle_ps(t1, t3, 0xEE);
  }
  static void storePixels(F4* out, F r, F g, F b, F a) {
    const __m256 rg0 = _mm256_unpacklo_ps(r, g), ba0 = _mm256_unpacklo_ps(b, a);
    const __m256 rg1 = _mm256_unpackhi_ps(r, g), ba1 = _mm256_unpackhi_ps(b, a);
    const __m256 q0 = _mm256_shuffle_ps(rg0, ba0, 0x44), q1 = _mm256_shuffle_ps(rg0, ba0, 0xEE);  // 0|4, 1|5
    const __m256 q2 = _mm256_shuffle_ps(rg1, ba1, 0x44), q3 = _mm256_shuffle_ps(rg1, ba1, 0xEE);  // 2|6, 3|7
    _mm256_storeu_ps(&out[0].r, _mm256_permute2f128_ps(q0, q1, 0x20));
    _mm256_storeu_ps(&out[2].r, _mm256_permute2f128_ps(q2, q3, 0x20));
    _mm256_storeu_ps(&out[4].r, _mm256_permute2f128_ps(q0, q1, 0x31));
    _mm256_storeu_ps(&out[6].r, _mm256_permute2f128_ps(q2, q3, 0x31));
  }

#include "kernels/lane_math.h"
};

}  // namespace lume
#pragma GCC pop_options
#endif

#endif
