// The AVX2 rows of the REFRAX kernels: refrax_lanes.h on eight lanes, for
// processors that have AVX2 and FMA (refrax_kernels.cpp chooses them).
#include "looks/refrax/refrax_kernels.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <type_traits>

#include "kernels/lanes.h"
#include "looks/refrax/refrax_rows.h"

#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace lume {
namespace shard_avx2 {

// Eight floats side by side: the shared lanes, and the steps the rows take
// besides.
struct Lanes : Lanes8 {
  using V = F;
  using VI = I;

  static V unordered(V a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  // a b + c in one rounding, for the curves' polynomials.
  static V mulAdd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static bool anyBelowUnsigned(VI u, VI v, VI w, uint32_t k) {
    const VI least = _mm256_min_epu32(_mm256_min_epu32(u, v), w);
    // The least is below k where it is its own minimum with k - 1 (k > 0).
    const VI top = _mm256_set1_epi32((int32_t)(k - 1));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(least, top), least)) != 0;
  }
  static bool anyAboveUnsigned(VI u, VI v, VI w, uint32_t k) {
    const VI most = _mm256_max_epu32(_mm256_max_epu32(u, v), w);
    // The most is above k where k is not its own maximum with it.
    const VI top = _mm256_set1_epi32((int32_t)k);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(most, top), top)) != -1;
  }
  static V keep(V mask, V v) { return _mm256_and_ps(mask, v); }
  static V drop(V mask, V v) { return _mm256_andnot_ps(mask, v); }
  static bool all(V mask) { return _mm256_movemask_ps(mask) == 0xFF; }
  static bool any(V mask) { return _mm256_movemask_ps(mask) != 0; }
  static int bits(V mask) { return _mm256_movemask_ps(mask); }
  static V notMask(V mask) { return _mm256_xor_ps(mask, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
  // table[i mod Count] (8, 16 or 32), lane by lane, from registers: eight
  // entries at a time, the halves of larger tables chosen by the index's
  // next bit (moved to the sign).
  template <int Count>
  static V lookup(const float* table, VI i) {
    if constexpr (Count == 8) {
      return _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), i);
    } else {
      constexpr int bit = std::countr_zero((unsigned)Count) - 1;
      const V low = lookup<Count / 2>(table, i), high = lookup<Count / 2>(table + Count / 2, i);
      return _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(i, 31 - bit)));
    }
  }
  static V floor(V v) { return _mm256_floor_ps(v); }
  static V floorOfAny(V v) { return _mm256_floor_ps(v); }
  static V gather(const float* table, VI i) { return _mm256_i32gather_ps(table, i, 4); }
  static V broadcastFirst(V v) { return _mm256_broadcastss_ps(_mm256_castps256_ps128(v)); }
  static int32_t firstLane(V v) { return (int32_t)_mm256_cvtss_f32(v); }
  static float first(V v) { return _mm256_cvtss_f32(v); }
  static VI andBits(VI v, int32_t m) { return _mm256_and_si256(v, _mm256_set1_epi32(m)); }
  static VI orBits(VI v, int32_t m) { return _mm256_or_si256(v, _mm256_set1_epi32(m)); }
  template <int32_t M>
  static VI constant() {
    alignas(32) static constexpr int32_t k[8] = {M, M, M, M, M, M, M, M};
    return _mm256_load_si256((const __m256i*)k);
  }
  template <int S>
  static VI shiftRightSigned(VI v) {
    return _mm256_srai_epi32(v, S);
  }
  static V pow2(VI k) {
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(127)), 23));
  }
  // Each row's two words lie side by side, but at the frame's left and right
  // edges, where both are the edge word: one 8-byte load per row from column
  // b = min(c0, w - 2) (so that it stays inside the row), each word then
  // taken from the half it lies in. (Frames one pixel wide read every word.)
  template <int Rows = 2>
  static void fetch(const uint32_t* px, int32_t w, VI r0, VI r1, VI c0, VI c1, VI out[4]) {
    const VI width = _mm256_set1_epi32(w);
    if (w < 2) {
      const int* base = (const int*)px;
      out[0] = out[1] = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(r0, width), c0), 4);
      out[2] = out[3] = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(r1, width), c0), 4);
      return;
    }
    const VI b = _mm256_min_epi32(c0, _mm256_set1_epi32(w - 2));
    alignas(32) int32_t at[2][8];
    _mm256_store_si256((__m256i*)at[0], _mm256_add_epi32(_mm256_mullo_epi32(r0, width), b));
    if (Rows == 2) _mm256_store_si256((__m256i*)at[1], _mm256_add_epi32(_mm256_mullo_epi32(r1, width), b));
    for (int row = 0; row < Rows; ++row) {
      const int32_t* i = at[row];
      // Lanes 0, 1, 4, 5 and 2, 3, 6, 7, so that the shuffles below put the words in lane order.
      const __m256 p = _mm256_set_m128(pair(px, i[4], i[5]), pair(px, i[0], i[1]));
      const __m256 q = _mm256_set_m128(pair(px, i[6], i[7]), pair(px, i[2], i[3]));
      const VI lo = _mm256_castps_si256(_mm256_shuffle_ps(p, q, 0x88));
      const VI hi = _mm256_castps_si256(_mm256_shuffle_ps(p, q, 0xDD));
      out[2 * row] = _mm256_blendv_epi8(hi, lo, _mm256_cmpeq_epi32(c0, b));
      out[2 * row + 1] = _mm256_blendv_epi8(hi, lo, _mm256_cmpeq_epi32(c1, b));
    }
  }
  // The words at i, i + 1, j and j + 1.
  static __m128 pair(const uint32_t* px, int32_t i, int32_t j) {
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(px + i)));
    return _mm_loadh_pi(low, (const __m64*)(px + j));
  }
};

}  // namespace shard_avx2
}  // namespace lume

#define LUME_SHARD_NS shard_avx2
#include "looks/refrax/refrax_lanes.h"
#undef LUME_SHARD_NS
#pragma GCC pop_options
#endif
