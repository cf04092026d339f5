// One-source kernels.
//
// A kernel is written once, as a per-pixel rule, in a kernel header:
//
//     LUME_KERNEL(k_name, NameArgs) { ... a.width, a.height, x, y ... }
//
// With g++ the header yields a CPU body that visits its rows and a static
// registration object `reg_k_name` that puts it into the KernelRegistry under
// "k_name". With nvcc the same header yields `extern "C" __global__ void
// k_name(NameArgs)`, which takes the record by value, guards x < width and
// y < height and applies the same rule. Helpers shared by both forms are
// declared LUME_FN.
#pragma once

#include <stdint.h>
#include <math.h>
#include <string.h>

#if defined(__CUDACC__)
#define LUME_FN __host__ __device__ __forceinline__
#else
#define LUME_FN inline
#include <atomic>
#if defined(__SSE2__) || defined(_M_X64)
// CPU helpers may use SSE2 where it gives the same results in fewer steps.
#define LUME_CPU_SSE 1
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(LUME_UNALIGNED_VECTOR_MOVES))
// And AVX2, in functions compiled for it (a target region), where the
// processor has it. (Windows builds only where every vector move is written
// unaligned: MinGW-w64's compiler does not align the stack for 32-byte
// registers.)
#define LUME_CPU_AVX2 1
#include <immintrin.h>
namespace lume {
inline bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
}  // namespace lume
#endif
#include "runtime/registry.h"
#endif

namespace lume {

// One pixel of a working image.
struct F4 {
  float r, g, b, a;
};
static_assert(sizeof(F4) == 16, "F4 is four floats");

// A float's bits, and the float of some bits.
LUME_FN uint32_t bitsFromFloat(float f) {
#if defined(__CUDA_ARCH__)
  return __float_as_uint(f);
#else
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
#endif
}
LUME_FN float floatFromBits(uint32_t u) {
#if defined(__CUDA_ARCH__)
  return __uint_as_float(u);
#else
  float f;
  memcpy(&f, &u, 4);
  return f;
#endif
}

LUME_FN F4 f4(float r, float g, float b, float a) {
  F4 p;
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
  return p;
}

// Atomic float add for kernels that scatter into pixels other than their own.
LUME_FN void atomicAddF(float* p, float v) {
#if defined(__CUDA_ARCH__)
  atomicAdd(p, v);
#else
  std::atomic_ref<float>(*p).fetch_add(v, std::memory_order_relaxed);
#endif
}

// Atomic unsigned max, for depth tests and the like.
LUME_FN void atomicMaxU(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
  atomicMax(p, v);
#else
  std::atomic_ref<uint32_t> r(*p);
  uint32_t cur = r.load(std::memory_order_relaxed);
  while (cur < v && !r.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
#endif
}

}  // namespace lume

#if defined(__CUDACC__)

#define LUME_KERNEL(NAME, REC)                                                 \
  static __device__ __forceinline__ void NAME##_px(const REC& a, int x, int y); \
  extern "C" __global__ void NAME(const REC a) {                               \
    const int x = (int)(blockIdx.x * blockDim.x + threadIdx.x);                \
    const int y = (int)(blockIdx.y * blockDim.y + threadIdx.y);                \
    if (x >= a.width || y >= a.height) return;                                 \
    NAME##_px(a, x, y);                                                        \
  }                                                                            \
  static __device__ __forceinline__ void NAME##_px(const REC& a, int x, int y)

// A kernel whose CPU form runs a row function of its own (see below): on the
// GPU it is the plain per-pixel kernel.
#define LUME_KERNEL_ROWS(NAME, REC, ROWS) LUME_KERNEL(NAME, REC)
#define LUME_KERNEL_CPU(NAME, REC, RUN) LUME_KERNEL(NAME, REC)

#else

#define LUME_KERNEL(NAME, REC)                                                         \
  static inline void NAME##_px(const REC& a, int x, int y);                            \
  static void NAME##_rows(const REC& args, int y0, int y1) {                           \
    /* A local copy: the pixels' stores cannot alias it, so the record's */            \
    /* fields stay in registers and uniform tests leave the pixel loop. */             \
    const REC a = args;                                                                \
    const int w = a.width;                                                             \
    for (int y = y0; y < y1; ++y)                                                      \
      for (int x = 0; x < w; ++x) NAME##_px(a, x, y);                                  \
  }                                                                                    \
  static const ::lume::KernelReg reg_##NAME = ::lume::rowKernel<REC, &NAME##_rows>(#NAME);  \
  static inline void NAME##_px(const REC& a, int x, int y)

// The same per-pixel rule, with the CPU rows run by ROWS(const REC&, int y0,
// int y1), which the header defines after the rule. ROWS must give every
// pixel exactly the rule's value (typically it takes a stretch of a row where
// the rule's tests are known to pass at once, and calls NAME##_px elsewhere).
#define LUME_KERNEL_ROWS(NAME, REC, ROWS)                                                 \
  static inline void NAME##_px(const REC& a, int x, int y);                               \
  static void ROWS(const REC& a, int y0, int y1);                                         \
  static const ::lume::KernelReg reg_##NAME = ::lume::rowKernel<REC, &ROWS>(#NAME);     \
  static inline void NAME##_px(const REC& a, int x, int y)

// The same per-pixel rule, with the CPU form run by RUN(const void* record),
// which the header defines after the rule: for kernels whose work is better
// split in another way than by rows. RUN must give every pixel exactly the
// rule's value.
#define LUME_KERNEL_CPU(NAME, REC, RUN)                           \
  static inline void NAME##_px(const REC& a, int x, int y);       \
  static void RUN(const void* record);                            \
  static const ::lume::KernelReg reg_##NAME(#NAME, &RUN, sizeof(REC)); \
  static inline void NAME##_px(const REC& a, int x, int y)

#endif
