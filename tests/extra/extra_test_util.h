// Small fixtures for the kernel families no look launches: images filled
// with known or random pixels, a launch by name on the CPU backend and the
// checks every kernel of these families shares.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/pixel.h"
#include "runtime/backend.h"

namespace extra_test {

using lume::F4;

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class R>
void run(const char* name, const R& rec) {
  lume::cpuBackend()->launch(name, &rec, sizeof rec, rec.width, rec.height);
  ASSERT_EQ(lume::cpuBackend()->lastError(), "") << name;
}

inline uint32_t word(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 3) { return r | g << 10 | b << 20 | a << 30; }

// A packed frame of random opaque pixels.
inline std::vector<uint32_t> noiseFrame(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> f((size_t)w * h);
  for (auto& p : f) p = word(rng() % 1024, rng() % 1024, rng() % 1024);
  return f;
}

inline std::vector<F4> noiseImage(int w, int h, uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<F4> f((size_t)w * h);
  for (auto& p : f) p = F4{d(rng), d(rng), d(rng), d(rng)};
  return f;
}

inline std::vector<F4> flat(int w, int h, F4 c) { return std::vector<F4>((size_t)w * h, c); }

// Every pixel of an output is written, finite, with alpha exactly 1.
inline void expectWrittenOpaque(const std::vector<F4>& img, const char* what) {
  for (size_t i = 0; i < img.size(); ++i) {
    const F4& p = img[i];
    ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b)) << what << " pixel " << i;
    ASSERT_EQ(p.a, 1.0f) << what << " pixel " << i;
  }
}

inline bool sameBits(const F4& a, const F4& b) {
  return std::memcmp(&a, &b, sizeof(F4)) == 0;
}

}  // namespace extra_test
