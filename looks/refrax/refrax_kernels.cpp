// CPU bodies of the REFRAX kernels: the rows of refrax_lanes.h for SSE2, the
// tables both lane widths share, and the choice of the widest rows the
// processor takes (the AVX2 rows are in refrax_kernels_avx2.cpp, built apart
// so that the two compile side by side).
#include "looks/refrax/refrax_kernels.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <type_traits>

#include "kernels/lanes.h"
#include "looks/refrax/refrax_rows.h"

#if defined(LUME_CPU_SSE)
namespace lume {

namespace {

// The table of x^g, in double precision and rounded once: the polynomial
// through m^g at the Degree + 1 Chebyshev points of [1, 2), by divided
// differences (Newton's form), then multiplied out in powers of m - 1.
template <class Table>
Table powerTable(float gamma) {
  constexpr int n = Table::kDegree;
  Table t{};
  const double g = gamma;  // the curve's exponent, the float it is
  double d[n + 1], c[n + 1];
  for (int j = 0; j <= n; ++j) {
    d[j] = 0.5 + 0.5 * std::cos((2 * j + 1) * 3.14159265358979324 / (2 * (n + 1)));  // m - 1
    c[j] = std::pow(1.0 + d[j], g);
  }
  for (int k = 1; k <= n; ++k)
    for (int j = n; j >= k; --j) c[j] = (c[j] - c[j - 1]) / (d[j] - d[j - k]);
  double p[n + 1] = {c[n]};  // p = c[n], then p (m - 1 - d[k]) + c[k]
  for (int k = n - 1; k >= 0; --k) {
    for (int q = n; q > 0; --q) p[q] = p[q - 1] - p[q] * d[k];
    p[0] = c[k] - p[0] * d[k];
  }
  for (int k = 0; k <= n; ++k) t.coef[k] = (float)p[k];
  for (int e = Table::kLow; e < Table::kLow + Table::kCount; ++e)
    t.scale[(e + 127) % Table::kCount] = (float)std::exp2(g * e);
  return t;
}

}  // namespace

const ShardGammaTable& shardGammaTable(int32_t code) {
  static const ShardGammaTable g24 = powerTable<ShardGammaTable>(2.4f), g22 = powerTable<ShardGammaTable>(2.2f);
  return code == 1 ? g22 : g24;
}

const float* shardDecodedCodes(int32_t code) {
  // Codes below 0 decode as 0 does, and those above 12 as 12 (ACEScct).
  static const auto tables = [] {
    std::array<std::array<float, 1024>, 13> t;
    for (int32_t c = 0; c < 13; ++c)
      for (int n = 0; n < 1024; ++n) t[c][n] = transferToLinear(c, kUnpackTable.unit10[n]);
    return t;
  }();
  return tables[code < 0 ? 0 : code > 12 ? 12 : code].data();
}

const ShardEncodeTable& shardEncodeTable(uint32_t code) {
  static const ShardEncodeTable g24 = powerTable<ShardEncodeTable>(0.41666666f),
                                g22 = powerTable<ShardEncodeTable>(0.45454544f);
  return code == 1 ? g22 : g24;
}

}  // namespace lume
#endif

#if defined(LUME_CPU_SSE)
namespace lume {
namespace shard_base {

// Four floats side by side: the shared lanes, and the steps the rows take
// besides.
struct Lanes : Lanes4 {
  using V = F;
  using VI = I;

  static V unordered(V a) { return _mm_cmpunord_ps(a, a); }
  // a b + c, for the curves' polynomials.
  static V mulAdd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  // Whether a lane of u, v or w is below k, all taken unsigned.
  static bool anyBelowUnsigned(VI u, VI v, VI w, uint32_t k) {
    const VI bias = _mm_set1_epi32(INT32_MIN), top = _mm_set1_epi32((int32_t)(k ^ 0x80000000u));
    const auto below = [&](VI x) { return _mm_cmpgt_epi32(top, _mm_xor_si128(x, bias)); };
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(below(u), below(v)), below(w))) != 0;
  }
  // Whether a lane of u, v or w is above k, all taken unsigned.
  static bool anyAboveUnsigned(VI u, VI v, VI w, uint32_t k) {
    const VI bias = _mm_set1_epi32(INT32_MIN), top = _mm_set1_epi32((int32_t)(k ^ 0x80000000u));
    const auto above = [&](VI x) { return _mm_cmpgt_epi32(_mm_xor_si128(x, bias), top); };
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(above(u), above(v)), above(w))) != 0;
  }
  // v where the mask is set, else 0; v where it is clear, else 0.
  static V keep(V mask, V v) { return _mm_and_ps(mask, v); }
  static V drop(V mask, V v) { return _mm_andnot_ps(mask, v); }
  static bool all(V mask) { return _mm_movemask_ps(mask) == 0xF; }
  static bool any(V mask) { return _mm_movemask_ps(mask) != 0; }
  static int bits(V mask) { return _mm_movemask_ps(mask); }
  static V notMask(V mask) { return _mm_xor_ps(mask, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
  // table[i mod Count] (a power of two), lane by lane.
  template <int Count>
  static V lookup(const float* table, VI i) {
    alignas(16) int32_t k[4];
    _mm_store_si128((__m128i*)k, _mm_and_si128(i, _mm_set1_epi32(Count - 1)));
    return _mm_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
  }
  // floor() for |v| < 2^31 (every value the rows floor), in fewer steps than
  // the shared one.
  static V floor(V v) {
    const V t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
  }
  // floorf of any value, huge ones, infinities and NaN too.
  static V floorOfAny(V v) { return Lanes4::floor(v); }
  // table[i], lane by lane.
  static V gather(const float* table, VI i) {
    alignas(16) int32_t k[4];
    _mm_store_si128((__m128i*)k, i);
    return _mm_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
  }
  // Lane 0 in every lane; lane 0 (a whole number) as an int; lane 0.
  static V broadcastFirst(V v) { return _mm_shuffle_ps(v, v, 0); }
  static int32_t firstLane(V v) { return (int32_t)_mm_cvtss_f32(v); }
  static float first(V v) { return _mm_cvtss_f32(v); }
  static VI andBits(VI v, int32_t m) { return _mm_and_si128(v, _mm_set1_epi32(m)); }
  static VI orBits(VI v, int32_t m) { return _mm_or_si128(v, _mm_set1_epi32(m)); }
  // m in every lane, from memory.
  template <int32_t M>
  static VI constant() {
    alignas(16) static constexpr int32_t k[4] = {M, M, M, M};
    return _mm_load_si128((const __m128i*)k);
  }
  template <int S>
  static VI shiftRightSigned(VI v) {
    return _mm_srai_epi32(v, S);
  }
  // 2^k for whole k in [-126, 127].
  static V pow2(VI k) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23)); }
  // The words at rows r0, r1 and columns c0, c1 of a frame w wide, lane by
  // lane: (r0, c0), (r0, c1), (r1, c0), (r1, c1); with Rows 1, the first two
  // only.
  template <int Rows = 2>
  static void fetch(const uint32_t* px, int32_t w, VI r0, VI r1, VI c0, VI c1, VI out[4]) {
    alignas(16) int32_t rows[2][4], cols[2][4];
    _mm_store_si128((__m128i*)rows[0], r0);
    _mm_store_si128((__m128i*)rows[1], r1);
    _mm_store_si128((__m128i*)cols[0], c0);
    _mm_store_si128((__m128i*)cols[1], c1);
    alignas(16) uint32_t words[4][4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t* top = px + (int64_t)rows[0][k] * w;
      words[0][k] = top[cols[0][k]];
      words[1][k] = top[cols[1][k]];
      if constexpr (Rows == 2) {
        const uint32_t* bottom = px + (int64_t)rows[1][k] * w;
        words[2][k] = bottom[cols[0][k]];
        words[3][k] = bottom[cols[1][k]];
      }
    }
    for (int j = 0; j < 2 * Rows; ++j) out[j] = _mm_load_si128((const __m128i*)words[j]);
  }
};

}  // namespace shard_base
}  // namespace lume

#define LUME_SHARD_NS shard_base
#include "looks/refrax/refrax_lanes.h"
#undef LUME_SHARD_NS
#endif


namespace lume {

void shardTraceRows(const ShardArgs& a, int y0, int y1) {
#if defined(LUME_CPU_AVX2)
  if (shardRowsHaveAvx2()) return shard_avx2::traceRows(a, y0, y1);
#endif
#if defined(LUME_CPU_SSE)
  shard_base::traceRows(a, y0, y1);
#else
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.width; ++x) shardPixel(x, y, a);
#endif
}

bool shardTracesInto(const ShardArgs& a) {
#if defined(LUME_CPU_SSE)
  return shardTracesByLanes(a);
#else
  (void)a;
  return false;
#endif
}

void shardTraceRowsInto(const ShardArgs& a, int y0, int y1, const ShardRowsInto& into) {
#if defined(LUME_CPU_AVX2)
  if (shardRowsHaveAvx2()) return shard_avx2::traceRowsInto(a, y0, y1, into);
#endif
#if defined(LUME_CPU_SSE)
  shard_base::traceRowsInto(a, y0, y1, into);
#endif
}

// Equal shares of rows would leave a strip of glass to a few threads.
void shardRowsInBlocks(const ShardArgs& a, void (*rows)(const ShardArgs&, int, int)) {
  if (a.width <= 0 || a.height <= 0) return;
  constexpr int kBlock = 8;
  const int blocks = (a.height + kBlock - 1) / kBlock;
  std::atomic<int> next{0};
  parallelRows(blocks, (int64_t)a.width * kBlock, [&](int, int) {
    for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
      const int y0 = b * kBlock;
      rows(a, y0, y0 + kBlock < a.height ? y0 + kBlock : a.height);
    }
  });
}

void shardFinishRows(const ShardfinArgs& a, int y0, int y1) {
#if defined(LUME_CPU_AVX2)
  if (shardRowsHaveAvx2()) return shard_avx2::finishRows(a, y0, y1);
#endif
#if defined(LUME_CPU_SSE)
  shard_base::finishRows(a, y0, y1);
#else
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.width; ++x) shardfinPixel(x, y, a);
#endif
}

}  // namespace lume
