// The operator camera: the primitives bit for bit on chosen inputs, the pose
// model's switches and limits, the reframing spring and the motion presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "looks/jostle/operator_camera.h"

using lume::OperatorParams;
using lume::OperatorPose;

namespace {

constexpr uint64_t kK1 = 0x9E3779B97F4A7C15ull, kK2 = 0xBF58476D1CE4E5B9ull, kK3 = 0x94D049BB133111EBull;
using u128 = unsigned __int128;
const u128 kMod = (u128)1 << 64;

// The hash worked out in 128-bit arithmetic: the two's complement of the
// inputs and the products taken modulo 2^64 explicitly, the shifts as
// divisions, the scaling by 2^-53 with ldexp.
double hashByHand(int64_t k, int32_t m) {
  const u128 kk = k < 0 ? kMod - (u128)(-(__int128)k) : (u128)k;
  const u128 mm = m < 0 ? kMod - (u128)(-(__int128)m) : (u128)m;
  u128 z = ((kk * kK1) % kMod) ^ ((mm * kK2) % kMod);
  z ^= z / ((u128)1 << 31);
  z = (z * kK3) % kMod;
  z ^= z / ((u128)1 << 29);
  return std::ldexp((double)(uint64_t)(z / ((u128)1 << 11)), -53);
}

// The inverse of an odd number modulo 2^64 (Newton's iteration).
uint64_t inverseOdd(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
// The inverse of z ^= z >> s.
uint64_t unxorshift(uint64_t y, int s) {
  uint64_t x = y;
  for (int i = 0; i < 64 / s + 1; ++i) x = y ^ (x >> s);
  return x;
}

double lattice(int64_t k, int32_t n) { return 2.0 * lume::latticeHash(k, n) - 1.0; }

// An operator with every amplitude at zero (rates, seed and switches set).
OperatorParams stillOperator(int32_t seed) {
  OperatorParams p;
  p.driftSpeed = 0.3;
  p.corrections = 0.7;
  p.glanceEvery = 3;
  p.bpm = 15;
  p.spm = 105;
  p.stepNod = 0.15;
  p.bumpEvery = 2;
  p.bumpRing = 5;
  p.recSource = 3;
  p.recBlend = 1;
  p.seed = seed;
  return p;
}

bool samePose(const OperatorPose& a, const OperatorPose& b) {
  return a.pan == b.pan && a.tilt == b.tilt && a.roll == b.roll && a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

TEST(OperatorPrimitives, LatticeHashBitForBit) {
  const struct {
    int64_t k;
    int32_t m;
  } cases[] = {{0, 0},         {1, 0},         {0, 1},          {-1, 0},          {0, -1},
               {123456789, 7}, {-987654321, -42}, {INT64_MAX, INT32_MAX}, {INT64_MIN, INT32_MIN},
               {1LL << 40, 1000}, {-3, 8919}};
  for (const auto& c : cases) {
    const double v = lume::latticeHash(c.k, c.m);
    EXPECT_EQ(v, hashByHand(c.k, c.m)) << c.k << ", " << c.m;
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
  EXPECT_EQ(lume::latticeHash(0, 0), 0.0);
  // The index and seed terms are combined by XOR: when they are equal they cancel.
  const uint64_t k = kK2 * inverseOdd(kK1);
  EXPECT_EQ(lume::latticeHash((int64_t)k, 1), 0.0);
}

TEST(OperatorPrimitives, LatticeHashNeverReachesOne) {
  // The index whose mixed word is all ones gives the largest value there is.
  uint64_t z = ~0ull;
  z = unxorshift(z, 29);
  z *= inverseOdd(kK3);
  z = unxorshift(z, 31);
  const int64_t k = (int64_t)(z * inverseOdd(kK1));
  EXPECT_EQ(lume::latticeHash(k, 0), 1.0 - std::ldexp(1.0, -53));
}

TEST(OperatorPrimitives, NoiseAtLatticePointsAndBetween) {
  const struct {
    int64_t k;
    int32_t n;
  } cases[] = {{0, 0}, {5, 3}, {-1, 0}, {-7, 11}, {1000003, -1}, {-123456, INT32_MAX}, {42, INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.k << ", " << c.n);
    // The hash seed is the noise seed plus one (wrapping at 32 bits).
    const int32_t m = (int32_t)((uint32_t)c.n + 1u);
    const double x = (double)c.k;
    EXPECT_EQ(lume::noise1d(x, c.n), lattice(c.k, m));
    // Halfway the cubic is (-p0 + 9 p1 + 9 p2 - p3) / 16 of the lattice values
    // around it; x = -0.5 lies between the points -1 and 0 (floor, not truncation).
    const double mid = (-lattice(c.k - 1, m) + 9 * lattice(c.k, m) + 9 * lattice(c.k + 1, m) - lattice(c.k + 2, m)) / 16;
    EXPECT_NEAR(lume::noise1d(x + 0.5, c.n), mid, 1e-15);
    // Continuous through the lattice point.
    EXPECT_NEAR(lume::noise1d(std::nextafter(x, -1e300), c.n), lume::noise1d(x, c.n), 1e-9);
    EXPECT_NEAR(lume::noise1d(x - 1e-7, c.n), lume::noise1d(x + 1e-7, c.n), 1e-5);
  }
}

TEST(OperatorPrimitives, FractalSumsAtLatticePoints) {
  // At an integer x every octave sits on a lattice point.
  for (int64_t k : {0LL, 3LL, -9LL, 250LL})
    for (int32_t n : {0, 17, -1}) {
      SCOPED_TRACE(testing::Message() << k << ", " << n);
      const double a = lattice(k, n + 1), b = lattice(2 * k, n + 32), c = lattice(4 * k, n + 63),
                   d = lattice(8 * k, n + 94);
      EXPECT_EQ(lume::fbm2((double)k, n), (a + 0.5 * b) / 1.5);
      EXPECT_EQ(lume::fbm3((double)k, n), (a + 0.5 * b + 0.25 * c) / 1.75);
      EXPECT_EQ(lume::fbm4x2((double)k, n), (a + 0.5 * b + 0.25 * c + 0.125 * d) / 1.875);
    }
}

TEST(OperatorPrimitives, GaitWithoutWobbleSteps) {
  const int32_t seed = 1040;
  const double rate = 2;
  for (int j = -5; j <= 6; ++j) {
    SCOPED_TRACE(j);
    const double t = j / rate;  // a step start
    const lume::GaitSample g = lume::gaitCycle(t, rate, seed, 0);
    EXPECT_EQ(g.side, (j & 1) ? 1.0 : -1.0);
    EXPECT_EQ(g.bob, -(0.75 + 0.5 * lume::latticeHash(j, seed + 4)));
    EXPECT_EQ(g.jolt, 0.0);
    EXPECT_NEAR(g.sway, 0.0, 1e-14);
    // Half a step later: the swing is at its widest, its strength shared by the stride.
    const lume::GaitSample h = lume::gaitCycle(t + 0.5 / rate, rate, seed, 0);
    const int64_t stride = j >> 1;
    EXPECT_NEAR(std::fabs(h.sway), 0.8 + 0.4 * lume::latticeHash(stride, seed + 6), 1e-12);
    EXPECT_EQ(h.side, g.side);
  }
}

TEST(OperatorPrimitives, JitterScalesWithItsAmplitude) {
  for (double t : {0.0, 1.3, -7.25, 100.0}) {
    OperatorPose none, one, two;
    lume::jitterNoise(t, 0.0, 5, none);
    EXPECT_TRUE(samePose(none, OperatorPose{}));
    lume::jitterNoise(t, 1.0, 5, one);
    lume::jitterNoise(t, 2.0, 5, two);
    EXPECT_NE(one.pan, 0.0);
    EXPECT_EQ(two.pan, 2 * one.pan);
    EXPECT_EQ(two.tilt, 2 * one.tilt);
    EXPECT_EQ(two.roll, 2 * one.roll);
    EXPECT_EQ(one.x + one.y + one.z, 0.0);
  }
}

TEST(OperatorPose, ZeroAmplitudesGiveAZeroPose) {
  for (int32_t seed : {1000, 8919, -5, INT32_MAX}) {
    OperatorParams p = stillOperator(seed);
    lume::simulateReframing(p, -3, 70);
    for (double t : {-3.0, 0.0, 0.51, 2.0, 17.3, 59.9, 70.0}) {
      const OperatorPose q = lume::operatorPoseAt(p, t);
      EXPECT_TRUE(samePose(q, OperatorPose{})) << seed << " at " << t << ": " << q.pan << " " << q.roll;
    }
  }
}

TEST(OperatorPose, ReframingPullsTheWanderBack) {
  OperatorParams free;
  free.drift = 2;
  free.driftSpeed = 0.3;
  free.seed = 8919;
  OperatorParams held = free;
  held.corrections = 1;
  lume::simulateReframing(held, 10, 60);
  double wander = 0, corrected = 0;
  for (double t = 10; t <= 60; t += 0.05) {
    const OperatorPose a = lume::operatorPoseAt(free, t), b = lume::operatorPoseAt(held, t);
    // Without corrections the wander is the raw noise.
    ASSERT_EQ(a.pan, 2 * lume::fbm4x2(0.3 * t, 8920));
    wander = std::max(wander, std::fabs(a.pan));
    corrected = std::max(corrected, std::fabs(b.pan));
    // Full corrections keep 40 % of the roll wander (the roll that follows pan aside).
    EXPECT_NEAR(b.roll - 0.2 * b.pan, 0.4 * (a.roll - 0.2 * a.pan), 1e-12);
  }
  EXPECT_GT(wander, 0.8);
  EXPECT_LT(corrected, 0.5 * wander);
}

TEST(OperatorPose, ReframingPathLookup) {
  OperatorParams p;
  p.corrections = 1;
  p.gridStart = 10;
  p.gridStep = 1;
  const struct {
    std::vector<double> path;
    double t, want;
  } cases[] = {
      {{1, 2, 3}, 0, 1},     {{1, 2, 3}, 10, 1},   {{1, 2, 3}, 10.5, 1.5}, {{1, 2, 3}, 11.25, 2.25},
      {{1, 2, 3}, 12, 3},    {{1, 2, 3}, 100, 3},  {{4, 8}, 10.75, 7},     {{5}, 12, 5},
      {{5}, -1e9, 5},        {{}, 11, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path.size() << " samples at " << c.t);
    p.panPath = c.path;
    p.tiltPath = c.path;
    const OperatorPose q = lume::operatorPoseAt(p, c.t);
    EXPECT_EQ(q.pan, -c.want);
    EXPECT_EQ(q.tilt, -c.want);
    EXPECT_EQ(q.roll, 0.2 * q.pan);
  }
}

TEST(OperatorPose, SimulationWindow) {
  const struct {
    double start, end;
  } cases[] = {{0, 60}, {-3.7, 2.1}, {12.3456, 12.3457}, {100, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " .. " << c.end);
    OperatorParams p;
    p.drift = 1;
    p.driftSpeed = 0.4;
    p.corrections = 0.5;
    lume::simulateReframing(p, c.start, c.end);
    const double dt = p.gridStep;
    EXPECT_EQ(p.gridStart, std::floor((c.start - 10) / dt) * dt);
    EXPECT_LE(p.gridStart, c.start - 10);
    ASSERT_EQ(p.panPath.size(), p.tiltPath.size());
    ASSERT_GE(p.panPath.size(), 2u);
    EXPECT_GE(p.gridStart + (double)(p.panPath.size() - 1) * dt, std::max(c.end, c.start - 10));
    // From rest: the first step moves only by the spring's first push.
    EXPECT_LT(std::fabs(p.panPath[0]), 0.01);
  }
  // A window that is no time simulates nothing, and the pose stays a number.
  OperatorParams p;
  p.drift = 1;
  p.corrections = 1;
  lume::simulateReframing(p, std::nan(""), 5);
  EXPECT_TRUE(p.panPath.empty());
  const OperatorPose q = lume::operatorPoseAt(p, 3);
  EXPECT_TRUE(std::isfinite(q.pan) && std::isfinite(q.tilt) && std::isfinite(q.roll));
}

TEST(OperatorPose, SwitchesThatTurnBehavioursOff) {
  OperatorParams base;
  base.seed = 1000;
  OperatorParams glance = base;
  glance.aimError = 0.5;
  glance.glances = 5;
  OperatorParams knock = base;
  knock.bumps = 2;
  knock.bumpRing = 5;
  const struct {
    const char* what;
    OperatorParams p;
  } cases[] = {{"aim misses and look-aways", glance}, {"knocks", knock}};
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    double& every = c.p.aimError > 0 ? c.p.glanceEvery : c.p.bumpEvery;
    bool moved = false;
    for (double interval : {0.05, 0.0, -1.0}) {
      every = interval;
      for (double t = 0; t < 20; t += 0.37) EXPECT_TRUE(samePose(lume::operatorPoseAt(c.p, t), OperatorPose{}));
    }
    every = 0.06;
    for (double t = 0; t < 20; t += 0.37) moved |= !samePose(lume::operatorPoseAt(c.p, t), OperatorPose{});
    EXPECT_TRUE(moved);
  }
}

TEST(OperatorPose, MotionPresetNeedsAnAmount) {
  OperatorParams p;
  p.drift = 0.5;
  p.driftSpeed = 0.3;
  p.seed = 1000;
  OperatorParams none = p, zero = p, some = p;
  zero.recSource = 2;
  zero.recBlend = 3;
  zero.recAmount = 0;
  some.recSource = 2;
  some.recAmount = 0.5;
  for (double t : {0.0, 1.7, 33.3}) {
    const OperatorPose a = lume::operatorPoseAt(none, t), b = lume::operatorPoseAt(zero, t);
    EXPECT_TRUE(samePose(a, b));
    EXPECT_EQ(b.roll, 0.45 * 0.5 * lume::fbm3(0.87 * (0.3 * t), 1003) + 0.2 * b.pan);  // roll still follows pan
    EXPECT_FALSE(samePose(a, lume::operatorPoseAt(some, t)));
  }
}

TEST(OperatorPose, SameSeedSameMotionInAnyOrder) {
  OperatorParams p;
  p.drift = 0.6;
  p.driftSpeed = 0.3;
  p.nervousness = 0.3;
  p.corrections = 0.7;
  p.aimError = 0.08;
  p.glances = 3;
  p.glanceEvery = 2.5;
  p.breathing = 0.12;
  p.bpm = 15;
  p.breathRise = 0.3;
  p.walk = 1;
  p.spm = 105;
  p.stepNod = 0.15;
  p.bumps = 1;
  p.bumpEvery = 1.8;
  p.bumpRing = 5;
  p.recSource = 1;
  p.recBlend = 3;
  p.recAmount = 1;
  p.seed = 8919;
  lume::simulateReframing(p, 0, 10);
  std::vector<double> times;
  for (double t = 0; t <= 10; t += 0.1) times.push_back(t);
  std::vector<OperatorPose> forward;
  for (double t : times) forward.push_back(lume::operatorPoseAt(p, t));
  OperatorParams other = p;
  other.seed = 16838;
  lume::simulateReframing(other, 0, 10);
  int differ = 0;
  for (size_t i = times.size(); i-- > 0;) {
    EXPECT_TRUE(samePose(lume::operatorPoseAt(p, times[i]), forward[i]));
    const OperatorPose q = lume::operatorPoseAt(other, times[i]);
    differ += q.pan != forward[i].pan && q.y != forward[i].y;
    EXPECT_TRUE(std::isfinite(q.pan) && std::isfinite(q.tilt) && std::isfinite(q.roll) && std::isfinite(q.x) &&
                std::isfinite(q.y) && std::isfinite(q.z));
  }
  EXPECT_EQ(differ, (int)times.size());
}

TEST(MotionPresets, NumbersAmountsAndRepeats) {
  OperatorPose start;
  start.pan = 0.25;
  start.tilt = -0.5;
  start.roll = 1;
  start.x = 2;
  start.y = -3;
  start.z = 4;
  for (uint32_t number : {0u, 7u, 100u, 0xFFFFFFFFu}) {
    OperatorPose q = start;
    lume::presetMotion(1000, number, 3.3, 1.0, q);
    EXPECT_TRUE(samePose(q, start)) << number;
  }
  for (uint32_t number = 1; number <= 6; ++number)
    for (double t : {0.0, 0.9, 5.1, 61.7}) {
      SCOPED_TRACE(testing::Message() << "preset " << number << " at " << t);
      OperatorPose zero;
      lume::presetMotion(1000, number, t, 0.0, zero);
      EXPECT_TRUE(samePose(zero, OperatorPose{}));
      OperatorPose once, twice;
      lume::presetMotion(1000, number, t, 1.2, once);
      lume::presetMotion(1000, number, t, 1.2, twice);
      lume::presetMotion(1000, number, t, 0.6, twice);
      // Both calls draw the same noise: 1.5 times the motion, nothing new.
      for (auto [a, b] : {std::pair{once.pan, twice.pan}, {once.tilt, twice.tilt}, {once.roll, twice.roll},
                          {once.x, twice.x}, {once.y, twice.y}})
        EXPECT_NEAR(b, 1.5 * a, 1e-12 * (1 + std::fabs(a)));
      EXPECT_EQ(once.z, 0.0);  // no preset moves forward
      EXPECT_NE(once.pan, 0.0);
    }
}
