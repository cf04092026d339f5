// The operator camera. Every expression is evaluated in the order written,
// left to right, so that the model gives the same bits on every build (this
// file is compiled without floating-point contraction).
#include "looks/jostle/operator_camera.h"

#include <cmath>

namespace lume {

namespace {

// Computes a camera operator's pose at a time t by adding up layers of motion whose randomness
// comes from hashing integers, not from stored random state. latticeHash feeds noise1d, the fbm
// sums stack noise1d, and gaitCycle and jitterNoise turn those into steps and tremor, which
// operatorPoseAt and presetMotion add to one OperatorPose. Reframing is the part that cannot be
// computed from t alone: simulateReframing must run once the parameters are set, because it fills
// the paths that operatorPoseAt then subtracts. Seed offsets and the order of operations are part
// of the result, so altering either changes the camera.
constexpr uint64_t kK1 = 0x9E3779B97F4A7C15ull;  // lattice index
constexpr uint64_t kK2 = 0xBF58476D1CE4E5B9ull;  // seed
constexpr uint64_t kK3 = 0x94D049BB133111EBull;  // mixing

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647692;
// The look-away envelope's own value of pi.
constexpr double kEnvelopePi = 3.14159265;

// s + d with 32-bit wrap-around.
inline int32_t seedPlus(int32_t s, int32_t d) { return (int32_t)((uint32_t)s + (uint32_t)d); }
// k + d with 64-bit wrap-around.
inline int64_t indexPlus(int64_t k, int64_t d) { return (int64_t)((uint64_t)k + (uint64_t)d); }

// floor(v) as a lattice index; saturating beyond the int64 range, NaN to 0.
inline int64_t latticeIndex(double v) {
  // The test is a negated >= so that NaN lands here too. Both limits sit just inside the int64
  // range of about 9.223e18, because casting a double beyond it is undefined.
  if (!(v >= -9.2e18)) return v != v ? 0 : INT64_MIN;
  if (v >= 9.2e18) return INT64_MAX;
  return (int64_t)std::floor(v);
}

inline double h(int64_t k, int32_t m) { return latticeHash(k, m); }

}  // namespace

// ---- primitives ----

double latticeHash(int64_t k, int32_t m) {
  uint64_t z = ((uint64_t)k * kK1) ^ ((uint64_t)(int64_t)m * kK2);
  z ^= z >> 31;
  z *= kK3;
  z ^= z >> 29;
  // Dropping 11 bits leaves 53, which a double holds exactly. The largest result is 1 - 2^-53, so
  // 1 itself is never returned.
  return (double)(z >> 11) * 0x1p-53;
}

double noise1d(double x, int32_t n) {
  // x = 2.25 gives i = 2 and f = 0.25, and blends the hashed values of lattice points 1 to 4.
  const int64_t i = latticeIndex(x);
  const double f = x - (double)i;
  const int32_t m = seedPlus(n, 1);
  const double p0 = 2.0 * latticeHash(indexPlus(i, -1), m) - 1.0;
  const double p1 = 2.0 * latticeHash(i, m) - 1.0;
  const double p2 = 2.0 * latticeHash(indexPlus(i, 1), m) - 1.0;
  const double p3 = 2.0 * latticeHash(indexPlus(i, 2), m) - 1.0;
  const double f2 = f * f, f3 = f * f * f;
  // Neighbouring cells share both value and slope where they meet, so motion built on this has no
  // kinks. The curve can leave [-1, 1] between points: p0 = -1, p1 = 1, p2 = 1, p3 = -1 gives 1.25
  // at f = 0.5.
  return 0.5 * (2.0 * p1 + (p2 - p0) * f + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * f2 +
                (3.0 * p1 - p0 - 3.0 * p2 + p3) * f3);
}

// Dividing by the sum of the weights, 1 + 0.5, keeps the nominal range of a single octave. The
// seed step of 31 gives the second octave its own lattice values.
double fbm2(double x, int32_t n) { return (noise1d(x, n) + 0.5 * noise1d(2.0 * x, seedPlus(n, 31))) / 1.5; }

double fbm3(double x, int32_t n) {
  return (noise1d(x, n) + 0.5 * noise1d(2.0 * x, seedPlus(n, 31)) + 0.25 * noise1d(4.0 * x, seedPlus(n, 62))) /
         1.75;
}

double fbm4x2(double x, int32_t n) {
  double sum = 0.0, weight = 1.0, freq = 1.0;
  for (int32_t i = 0; i < 4; ++i) {
    // The octaves run at frequencies 1, 2, 4 and 8 with seeds n, n + 31, n + 62 and n + 93; their
    // weights add up to the 1.875 divided out below.
    sum += weight * noise1d(freq * x, seedPlus(n, 31 * i));
    weight *= 0.5;
    freq *= 2.0;
  }
  return sum / 1.875;
}

GaitSample gaitCycle(double t, double rate, int32_t seed, double wobble) {
  // phi counts steps: its whole part numbers the step and its fraction p runs through it. The
  // noise makes the pace uneven without accumulating an error over time.
  const double phi = rate * t + 1.6 * wobble * fbm2(0.21 * t, seed);
  const int64_t L = latticeIndex(phi);
  const double p = phi - (double)L;
  const int32_t strength = seedPlus(seed, 4);
  const double a0 = 0.75 + 0.5 * h(L, strength);
  const double a1 = 0.75 + 0.5 * h(indexPlus(L, 1), strength);
  GaitSample g;
  // The strength eases from a0 to a1, which is the next step's own a0, so bob stays continuous
  // when p falls from 1 back to 0.
  g.bob = (a0 + (a1 - a0) * (p * p) * (3.0 - 2.0 * p)) * -std::cos(kTwoPi * p);
  // Zero at the start of the step and damped to exp(-13), about 2e-6, by its end, so the restart
  // at the next step does not show.
  g.jolt = std::exp(-13.0 * p) * std::sin(38.0 * p) * a0;
  // One sway spans two steps. L >> 1 is the same for steps 2 and 3 and changes only at an even
  // phi, where the sine is zero, so a new amplitude causes no jump.
  g.sway = (0.8 + 0.4 * h(L >> 1, seedPlus(seed, 6))) * std::sin(kPi * phi);
  g.side = (L & 1) != 0 ? 1.0 : -1.0;
  return g;
}

void jitterNoise(double t, double amplitude, int32_t seed, OperatorPose& pose) {
  // The tremor's strength itself drifts, nominally between 0.2 and 1 times the amplitude.
  const double e = amplitude * (0.6 + 0.4 * fbm2(0.5 * t, seed));
  pose.pan += e * noise1d(9.3 * t, seedPlus(seed, 1));
  pose.tilt += e * noise1d(10.7 * t, seedPlus(seed, 2));
  pose.roll += 0.7 * e * noise1d(8.1 * t, seedPlus(seed, 3));
}

// ---- operator ----

double reframingPathAt(const std::vector<double>& path, double gridStart, double gridStep, double t) {
  const size_t n = path.size();
  if (n == 0) return 0.0;
  if (n == 1) return path[0];
  const double v = (t - gridStart) / gridStep;
  const int64_t i = latticeIndex(v);
  const int64_t last = (int64_t)n - 2;
  // Capping j at the last segment and limiting w to [0, 1] yields the end values outside the grid.
  // With 5 samples and v = 7.3, j is 3 and w = 4.3 becomes 1, which returns path[4]; a negative v
  // gives path[0].
  int64_t j = i < last ? i : last;
  double w;
  if (j > 0) {
    w = v - (double)j;
  } else {
    j = 0;
    w = v;
  }
  if (!(w > 0.0)) w = 0.0;  // NaN too
  if (w > 1.0) w = 1.0;
  return (1.0 - w) * path[(size_t)j] + w * path[(size_t)j + 1];
}

OperatorPose operatorPoseAt(const OperatorParams& p, double t) {
  const int32_t s = p.seed;
  OperatorPose pose;

  // 1. Wander.
  const double c = std::fmax(p.driftSpeed, 0.01) * t;
  // The pan and tilt wander must stay identical to wp and wt in simulateReframing, including the
  // speed floor, the seeds and the factor 1.13. Otherwise the path subtracted in step 2 would
  // follow a different wander.
  pose.pan = p.drift * fbm4x2(c, seedPlus(s, 1));
  pose.tilt = 0.7 * p.drift * fbm4x2(1.13 * c, seedPlus(s, 2));
  pose.roll = 0.45 * p.drift * fbm3(0.87 * c, seedPlus(s, 3));

  // 2. Reframing.
  if (p.corrections > 0) {
    // The path trails the wander, so subtracting it leaves what the operator has not yet
    // corrected. It comes before the later layers so that tremor, breath and steps are not
    // reduced. Roll has no path and is scaled instead, to 0.4 of its size at corrections = 1.
    pose.pan -= p.corrections * reframingPathAt(p.panPath, p.gridStart, p.gridStep, t);
    pose.tilt -= p.corrections * reframingPathAt(p.tiltPath, p.gridStart, p.gridStep, t);
    pose.roll = pose.roll * (1.0 - 0.6 * p.corrections);
  }

  // 3. Nervous hands.
  const double e = p.nervousness * (1.0 + 0.6 * fbm2(0.17 * t, seedPlus(s, 10)));
  pose.pan += e * (0.22 * fbm3(3.1 * t, seedPlus(s, 11)) + 0.05 * noise1d(9.0 * t, seedPlus(s, 12)));
  pose.tilt += e * (0.18 * fbm3(3.7 * t, seedPlus(s, 13)) + 0.04 * noise1d(11.0 * t, seedPlus(s, 14)));
  pose.roll += 0.22 * e * fbm3(2.3 * t, seedPlus(s, 15));
  if (p.nervousness > 0) jitterNoise(t, 0.04 * p.nervousness, seedPlus(s, 17), pose);

  // 4. Forward sway.
  pose.z = p.lean * fbm3(0.23 * t, seedPlus(s, 16));

  // 5. Aim misses and look-aways.
  if (p.glanceEvery > 0.05) {
    const double O = p.glanceEvery;
    const int64_t P = latticeIndex(t / O);
    for (int64_t d = -1; d <= 1; ++d) {
      const int64_t k = indexPlus(P, d);
      // Overlapping tents blend the aim misses of neighbouring intervals, with weights that add up
      // to 1. For O = 4 and t = 5 the centres 2, 6 and 10 get 0.25, 0.75 and 0, so the aim glides
      // from one miss to the next.
      const double w = std::fmax(0.0, 1.0 - std::fabs(t - ((double)k + 0.5) * O) / O);
      pose.pan += p.aimError * w * (2.0 * h(k, seedPlus(s, 21)) - 1.0);
      pose.tilt += 0.7 * p.aimError * w * (2.0 * h(k, seedPlus(s, 22)) - 1.0);
    }
    if (p.glances > 0) {
      for (int64_t d = -1; d <= 0; ++d) {
        const int64_t k = indexPlus(P, d);
        // About 65% of the intervals hold a look-away. Its start falls 0.2 to 0.7 of the way
        // through the interval, so the previous interval is examined too for one still running.
        if (!(h(k, seedPlus(s, 23)) <= 0.65)) continue;
        const double start = ((double)k + 0.2 + 0.5 * h(k, seedPlus(s, 24))) * O;
        const double tau = t - start;
        double a = (0.5 + 0.5 * h(k, seedPlus(s, 26))) * p.glances;
        if (h(k, seedPlus(s, 27)) < 0.5) a = -a;
        const double turn = 0.25 + 0.2 * h(k, seedPlus(s, 29));
        const double hold = 0.3 + 0.6 * h(k, seedPlus(s, 25));
        const double back = 0.45 + 0.3 * h(k, seedPlus(s, 30));
        double g = 0.0;
        if (tau < 0) {
          g = 0.0;
        } else if (tau < turn) {
          const double u = tau / turn;
          // Eased turn with a slight overshoot near the end; halfway it is at 0.5 * 1.1 = 0.55.
          // Swapping kEnvelopePi for kPi would change the output bits.
          g = (3.0 - 2.0 * u) * (u * u) * (1.0 + 0.1 * std::sin(kEnvelopePi * u));
        } else if (tau < turn + hold) {
          g = 1.0 + 0.04 * std::sin(7.0 * (tau - turn));
        } else if (tau < turn + hold + back) {
          const double u = (tau - turn - hold) / back;
          g = 1.0 - (3.0 - 2.0 * u) * (u * u) + 0.1 * std::sin(kEnvelopePi * u);
        }
        pose.pan += g * a;
        pose.tilt += (h(k, seedPlus(s, 28)) - 0.5) * 0.25 * a * g;
      }
    }
  }

  // 6. Breathing.
  if (p.breathing > 0 || p.breathRise > 0) {
    const double theta = kTwoPi * p.bpm / 60.0 * t + 1.2063715789784806 * fbm2(0.21 * t, seedPlus(s, 30));
    const double b =
        0.85 * (1.0 + 0.3 * fbm2(0.17 * t, seedPlus(s, 31))) * (std::sin(theta) + 0.28 * std::sin(0.7 + 2.0 * theta));
    pose.tilt += p.breathing * b;
    pose.roll += 0.25 * p.breathing * std::sin(1.1 + theta);
    // Plain assignment works because no earlier step writes y. Walking then has to add the
    // existing value back in, as it does below.
    pose.y = b * p.breathRise;
  }

  // 7. Walking.
  if (p.walk > 0) {
    const GaitSample G = gaitCycle(t, p.spm / 60.0, seedPlus(s, 40), 0.05);
    pose.y = (1.5 * G.bob + 0.5 * G.jolt) * p.walk + pose.y;
    pose.x = 1.4 * p.walk * G.sway;
    // side flips sign on each step, so the jolt tips the camera to alternate sides.
    pose.roll += 0.1 * p.walk * fbm3(2.0 * t, seedPlus(s, 41)) + (0.15 * G.side * G.jolt + 0.5 * G.sway) * p.walk;
    pose.pan += 0.18 * p.walk * fbm3(0.7 * t, seedPlus(s, 42)) + 0.3 * p.walk * G.sway;
    pose.tilt += 2.0 * p.stepNod * p.walk * (1.6 * G.jolt + G.bob);
  }

  // 8. Knocks.
  if (p.bumps > 0 && p.bumpEvery > 0.05) {
    const double B = p.bumpEvery;
    const int64_t E = latticeIndex(t / B);
    // Each interval has at most one knock, at a hashed moment within it. One that drops out of
    // these three intervals is more than 2B old; with B = 0.5 it has already decayed below
    // exp(-7), about 0.0009.
    for (int64_t d = -2; d <= 0; ++d) {
      const int64_t j = indexPlus(E, d);
      if (h(j, seedPlus(s, 51)) > 0.7) continue;
      const double tau = t - ((double)j + h(j, seedPlus(s, 52))) * B;
      if (tau < 0) continue;
      const double U = std::exp(-7.0 * tau) * std::sin((1.0 + 0.2 * h(j, seedPlus(s, 57))) * kTwoPi * p.bumpRing * tau);
      const double S = (0.4 + 0.6 * h(j, seedPlus(s, 53))) * p.bumps;
      pose.roll += (h(j, seedPlus(s, 55)) - 0.5) * 0.6 * S * U;
      pose.y += 0.8 * S * U;
      pose.pan += (h(j, seedPlus(s, 56)) - 0.5) * 0.4 * S * U;
      // Subtracting 0.3 rather than 0.5 biases the tilt kick to one side, from -0.3 to 0.7, while
      // roll and pan kicks are even about zero.
      pose.tilt += (h(j, seedPlus(s, 54)) - 0.3) * S * U;
    }
  }

  // 9. Motion presets.
  if (p.recSource != 0 && p.recAmount > 0) {
    presetMotion(s, p.recSource, t, p.recAmount, pose);
    // The second preset plays only alongside a first one. Naming the same number twice repeats the
    // same motion, so it ends up 1.5 times as strong.
    if (p.recBlend != 0) presetMotion(s, p.recBlend, t, 0.5 * p.recAmount, pose);
  }

  // 10. Roll follows pan.
  pose.roll += 0.2 * pose.pan;
  return pose;
}

void simulateReframing(OperatorParams& p, double tStart, double tEnd) {
  const double dt = p.gridStep;
  // The ten seconds of lead-in let the spring, which starts at rest, settle before tStart.
  // Rounding down puts the first sample on a multiple of dt.
  p.gridStart = std::floor((tStart - 10.0) / dt) * dt;
  p.panPath.clear();
  p.tiltPath.clear();
  // A window that is no number of steps (or absurdly many: more than a day at
  // 240 Hz) simulates nothing; the pose then holds an empty path as zero.
  const double steps = std::ceil((tEnd - p.gridStart) / dt);
  if (!(steps >= -2.0 && steps <= 24.0 * 3600.0 * 240.0)) return;
  const int64_t m = (int64_t)steps;
  // Two extra samples carry the grid past tEnd. With dt = 0.5, tStart = 0 and tEnd = 1, the grid
  // starts at -10, steps is 22 and the 24th sample lies at 1.5.
  const int64_t n = m + 2;
  if (n <= 0) return;
  p.panPath.assign((size_t)n, 0.0);
  p.tiltPath.assign((size_t)n, 0.0);

  const int32_t s = p.seed;
  // Stronger corrections tolerate less error: at drift = 2 the band shrinks from 0.9 at
  // corrections = 0 to 0.3 at 1.
  const double band = std::fmax(0.03, (0.45 - 0.3 * p.corrections) * p.drift);
  const double tiltBand = 0.8 * band;
  const double omega = kTwoPi * (0.6 + 1.6 * p.corrections);
  // Damping of 1.2 omega is a damping ratio of 0.6, so the spring overshoots a little before it
  // settles.
  const double stiffness = omega * omega, damping = 1.2 * omega;
  const double speed = std::fmax(p.driftSpeed, 0.01);
  double targetP = 0, posP = 0, velP = 0, targetT = 0, posT = 0, velT = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double ti = (double)i * dt + p.gridStart;
    const double c = speed * ti;
    const double wp = p.drift * fbm4x2(c, seedPlus(s, 1));
    const double wt = 0.7 * p.drift * fbm4x2(1.13 * c, seedPlus(s, 2));
    // The target stays put until the wander leaves the band, then jumps to it. With a band of 0.3,
    // a wander of 0.25 leaves a target of 0 alone and 0.31 moves it to 0.31.
    if (std::fabs(wp - targetP) > band) targetP = wp;
    if (std::fabs(wt - targetT) > tiltBand) targetT = wt;
    // Velocity is updated first and the position uses the new value. Swapping the two would feed
    // energy into the spring and change the path.
    velP += dt * (stiffness * (targetP - posP) - damping * velP);
    posP += dt * velP;
    velT += dt * (stiffness * (targetT - posT) - damping * velT);
    posT += dt * velT;
    p.panPath[(size_t)i] = posP;
    p.tiltPath[(size_t)i] = posT;
  }
}

void presetMotion(int32_t seed, uint32_t number, double t, double A, OperatorPose& pose) {
  if (number < 1 || number > 6) return;
  // Gives each preset its own seed range, so blended presets do not move in step; preset 2 uses
  // seed + 134.
  const int32_t a = seedPlus(seedPlus(seed, (int32_t)(17u * number)), 100);
  switch (number) {
    case 1: {  // Phone Vlog
      const double g = A * (1.0 + 0.35 * fbm2(0.17 * t, a));
      pose.pan += 0.4 * g * fbm4x2(1.2 * t, a);
      pose.tilt += 0.32 * g * fbm4x2(1.05 * t, seedPlus(a, 2));
      pose.roll += 0.45 * g * fbm4x2(0.85 * t, seedPlus(a, 4));
      pose.x += 0.6 * A * fbm3(0.7 * t, seedPlus(a, 6));
      pose.y += 0.5 * A * fbm3(0.8 * t, seedPlus(a, 7));
      jitterNoise(t, 0.05 * A, seedPlus(a, 8), pose);
      break;
    }
    case 2: {  // Walk & Talk
      const GaitSample G = gaitCycle(t, 1.85, a, 0.05);
      pose.y += (1.3 * G.bob + 0.35 * G.jolt) * A;
      pose.pan += 0.25 * A * fbm3(0.5 * t, seedPlus(a, 2)) + 0.28 * G.sway * A;
      pose.tilt += (0.22 * G.bob + 0.25 * G.jolt) * A;
      pose.roll += (0.12 * G.side * G.jolt + 0.45 * G.sway) * A + 0.12 * A * fbm3(1.8 * t, seedPlus(a, 1));
      pose.x += 1.2 * G.sway * A;
      jitterNoise(t, 0.03 * A, seedPlus(a, 9), pose);
      break;
    }
    case 3: {  // Running
      const GaitSample G = gaitCycle(t, 2.75, a, 0.06);
      pose.y += (2.2 * G.bob + 1.3 * G.jolt) * A;
      pose.pan += 0.45 * A * fbm3(1.2 * t, seedPlus(a, 2)) + (0.25 * G.side * G.jolt + 0.7 * G.sway) * A;
      pose.tilt += (0.6 * G.bob + 0.8 * G.jolt) * A;
      pose.roll += (0.4 * G.side * G.jolt + 1.1 * G.sway) * A + 0.3 * A * fbm3(2.6 * t, seedPlus(a, 1));
      pose.x += 1.6 * G.sway * A;
      jitterNoise(t, 0.06 * A, seedPlus(a, 9), pose);
      break;
    }
    case 4: {  // Gimbal
      const GaitSample G = gaitCycle(t, 1.75, a, 0.05);
      pose.pan += 0.55 * A * fbm3(0.13 * t, a);
      pose.tilt += 0.3 * A * fbm3(0.11 * t, seedPlus(a, 1));
      pose.y += 0.4 * A * fbm2(0.25 * t, seedPlus(a, 2)) + (0.45 * G.bob + 0.05 * G.jolt) * A;
      pose.roll += 0.06 * A * fbm2(0.3 * t, seedPlus(a, 4));
      pose.x += 0.8 * A * fbm3(0.18 * t, seedPlus(a, 3));
      break;
    }
    case 5: {  // Car
      pose.roll += (0.28 * fbm4x2(1.3 * t, seedPlus(a, 3)) + 0.03 * noise1d(19.0 * t, seedPlus(a, 2))) * A;
      pose.pan += 0.22 * A * fbm3(0.45 * t, seedPlus(a, 4));
      pose.tilt += (0.22 * fbm4x2(2.1 * t, seedPlus(a, 1)) + 0.035 * noise1d(23.0 * t, a)) * A;
      pose.y += 0.7 * A * fbm3(2.4 * t, seedPlus(a, 5));
      const int64_t E = latticeIndex(t / 1.7);
      for (int64_t d = -1; d <= 0; ++d) {
        const int64_t i = indexPlus(E, d);
        // Fewer than half of the 1.7 s intervals hold a bump. The current and previous intervals
        // suffice, since an older bump has decayed below exp(-8.5), about 0.0002.
        if (h(i, seedPlus(a, 7)) > 0.45) continue;
        const double D = t - ((double)i + h(i, seedPlus(a, 8))) * 1.7;
        if (D < 0) continue;
        const double r = (h(i, seedPlus(a, 9)) + 0.5) * std::exp(-5.0 * D) * std::sin(28.274333882308138 * D);
        pose.y += 0.9 * A * r;
        pose.tilt += 0.35 * A * r;
        pose.roll += (h(i, seedPlus(a, 10)) - 0.5) * 0.15 * A * r;
      }
      break;
    }
    case 6: {  // Shoulder Rig
      const double g = A * (1.0 + 0.3 * fbm2(0.17 * t, a));
      pose.pan += 0.38 * g * fbm4x2(0.55 * t, a);
      const int64_t F = latticeIndex(t / 3.1);
      // f is a fraction of the 3.1 s slot, not seconds. The shrug q starts from zero in every
      // slot, and the hash sets its size and direction.
      const double f = t / 3.1 - (double)F;
      const double q = std::exp(-4.0 * f) * std::sin(9.0 * f) * 0.25 * (h(F, seedPlus(a, 4)) - 0.5) * A;
      pose.tilt += 0.5 * q + 0.22 * g * fbm4x2(0.7 * t, seedPlus(a, 1));
      pose.roll += q + 0.32 * g * fbm4x2(0.45 * t, seedPlus(a, 2));
      jitterNoise(t, 0.015 * A, seedPlus(a, 9), pose);
      break;
    }
    default: break;
  }
}

}  // namespace lume
