// The CPU rows of the REFRAX kernels, several pixels at a time: SSE2 (four
// lanes, namespace shard_base) and, where the processor has it, AVX2 (eight
// lanes, shard_avx2). The registered kernels take the widest set the
// processor has (refrax_kernels.cpp); the rows themselves are in
// refrax_lanes.h.
//
// k_shard works out the rays of N neighbouring pixels side by side, passes
// the pixels without glass through, and traces those with glass N at a time:
// every step of the per-pixel rule in every lane, with the rule's operations
// in the rule's order, so that every lane keeps the rule's bits but for one
// step, the decode of the frame reads (`transferToLinear` of each bilinear
// value), which the lanes evaluate by polynomials (Curves::toLinear) rather
// than by the standard powf and exp2f. The untouched picture is decoded by a
// table of the rule's own values. k_shardfin encodes with Curves::fromLinear,
// the same kind of evaluation of `transferFromLinear`. The gammas both ways
// take a table of powers and polynomials (ShardPowerTable) over the values
// pictures hold, and the general power beyond them.
//
// The curves keep the rule's values within its rounding: a curve rounds at
// the scale of its largest term, the exponential, power or logarithm before
// the constant the curve takes away or adds, and the lanes' curves lie
// within 4 units in the last place of the standard functions' value plus
// that constant. The GPU, which runs the rule with approximate exp2 and log2
// (each off by up to 2^-22 of the term), lies further from them.
#pragma once

#include "looks/refrax/refrax_kernels.h"

#if !defined(__CUDACC__) && defined(LUME_CPU_SSE)
namespace lume {

// x^g for the gammas where x lies in [2^Low, 2^(Low + Count)): with
// x = 2^e m (m in [1, 2)), m^g is one polynomial of degree Degree in m - 1
// (through m^g at the Chebyshev points of [1, 2)), and 2^(g e) a table. No
// division, no logarithm, and but one lookup in registers, the power of two:
// on some processors a lookup costs several multiply-adds. The values lie
// within 3.2 ulps of the exact power (2.5 where the multiply-adds are fused),
// and within 3 of the standard powf.
template <int Low, int Count, int Degree>
struct ShardPowerTable {
  static constexpr int kLow = Low, kCount = Count, kDegree = Degree;
  float coef[Degree + 1];  // of (m - 1)^k
  float scale[Count];      // 2^(g e) for e = Low .. Low + Count - 1, at (e + 127) mod Count
};
// The decodes' gammas, 2.4 and 2.2, over [2^-15, 2) (all but the darkest
// bilinear reads); the encodes', 1/2.4 and 1/2.2, over [2^-30, 4).
using ShardGammaTable = ShardPowerTable<-15, 16, 7>;
using ShardEncodeTable = ShardPowerTable<-30, 32, 8>;
const ShardGammaTable& shardGammaTable(int32_t code);     // code 1: 2.2, any other: 2.4
const ShardEncodeTable& shardEncodeTable(uint32_t code);  // code 1: 1/2.2, any other: 1/2.4

// transferToLinear of every 10-bit code (n / 1023), for colour space code:
// the rule's own values, worked out once per process.
const float* shardDecodedCodes(int32_t code);

// The most wavelengths the lanes take (Light Quality asks for at most 16).
constexpr int kShardMaxLines = 16;

// Whether the rows trace a by lanes: its frame is there, its positions are
// floats that hold every half pixel and its words are indexed by 32 bits,
// and it asks for no more wavelengths than the lanes take. Other records
// run the rule pixel by pixel.
inline bool shardTracesByLanes(const ShardArgs& a) {
  const uint32_t* frame = shardFrame(a);
  return frame && a.srcW > 0 && a.srcH > 0 && a.srcW < (1 << 23) && a.srcH < (1 << 23) &&
         (int64_t)a.srcW * a.srcH <= 0x7FFFFFFF && a.wavelengths <= kShardMaxLines;
}

// Rows [y0, y1) of k_shard and of k_shardfin; transferToLinear and
// transferFromLinear of n values as the rows evaluate them. traceRowsInto
// puts the rows of a record the lanes take (shardTracesByLanes) into other
// images (ShardRowsInto).
namespace shard_base {
void traceRows(const ShardArgs& a, int y0, int y1);
void traceRowsInto(const ShardArgs& a, int y0, int y1, const ShardRowsInto& into);
void finishRows(const ShardfinArgs& a, int y0, int y1);
void toLinear(int32_t code, const float* x, float* out, int n);
void fromLinear(uint32_t code, const float* x, float* out, int n);
}  // namespace shard_base

#if defined(LUME_CPU_AVX2)
// Whether the processor runs the AVX2 rows, which take FMA too for the
// curves' polynomials.
inline bool shardRowsHaveAvx2() {
  static const bool has = cpuHasAvx2() && __builtin_cpu_supports("fma");
  return has;
}

namespace shard_avx2 {
void traceRows(const ShardArgs& a, int y0, int y1);
void traceRowsInto(const ShardArgs& a, int y0, int y1, const ShardRowsInto& into);
void finishRows(const ShardfinArgs& a, int y0, int y1);
void toLinear(int32_t code, const float* x, float* out, int n);
void fromLinear(uint32_t code, const float* x, float* out, int n);
}  // namespace shard_avx2
#endif

}  // namespace lume
#endif
