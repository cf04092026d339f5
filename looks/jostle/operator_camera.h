// The operator camera: a deterministic model of a camera operator who holds a
// camera on a subject. Lattice hash, value noise and its fractal sums, a
// walking gait and hand jitter; the operator pose built from them, the
// reframing spring and the six procedural motion presets.
//
// Everything here is double precision on the host, a pure function of its
// arguments (the reframing paths excepted, which the caller owns), and gives
// the same bits on every build: same parameters, seed and time, same camera.
#pragma once

#include <cstdint>
#include <vector>

namespace lume {

// ---- primitives ----

// A double in [0, 1) from a lattice index and a hash seed.
double latticeHash(int64_t k, int32_t m);
// One-dimensional value noise (Catmull-Rom between hashed lattice values),
// nominally in [-1, 1]; at an integer x exactly the lattice value.
double noise1d(double x, int32_t n);
// Fractal sums of two, three and four octaves (frequency ratio 2).
double fbm2(double x, int32_t n);
double fbm3(double x, int32_t n);
double fbm4x2(double x, int32_t n);

struct GaitSample {
  double bob = 0, jolt = 0, sway = 0, side = 0;
};
// One walking step cycle at t seconds, rate steps per second.
GaitSample gaitCycle(double t, double rate, int32_t seed, double wobble);

// Angles in degrees; x sideways, y vertical, z forward in centimetres.
struct OperatorPose {
  double pan = 0, tilt = 0, roll = 0, x = 0, y = 0, z = 0;
};
// Adds hand tremor to the pan, tilt and roll of the pose.
void jitterNoise(double t, double amplitude, int32_t seed, OperatorPose& pose);

// ---- operator ----

// The operator's settings for one render (amplitudes already scaled by the
// look's intensity factor), and the reframing paths simulated for it.
struct OperatorParams {
  double drift = 0;        // wander amplitude, degrees
  double driftSpeed = 0;   // wander speed, Hz
  double lean = 0;         // forward sway amplitude, cm
  double nervousness = 0;  // nervous-hands amplitude
  double corrections = 0;  // reframing strength 0..1
  double aimError = 0;     // aim miss, degrees
  double glances = 0;      // look-away size, degrees
  double glanceEvery = 0;  // look-away and aim interval, s
  double breathing = 0;    // breath sway, degrees
  double bpm = 0;          // breaths per minute
  double breathRise = 0;   // breath rise, cm
  double walk = 0;         // walking strength
  double spm = 0;          // steps per minute
  double stepNod = 0;      // step dip, degrees
  double bumps = 0;        // knock size, degrees
  double bumpEvery = 0;    // knock interval, s
  double bumpRing = 0;     // knock wobble frequency, Hz
  double recAmount = 0;    // motion preset strength
  uint32_t recSource = 0;  // motion preset number (0 none, 1..6)
  uint32_t recBlend = 0;   // second motion preset number, added at half strength
  int32_t seed = 0;
  double gridStart = 0;        // time of the first reframing sample, s
  double gridStep = 1.0 / 240;  // reframing time step, s
  std::vector<double> panPath, tiltPath;  // one value per grid step
};

// The pose at absolute time t (seconds). Reads the reframing paths only when
// corrections > 0; outside them the nearest end value holds.
OperatorPose operatorPoseAt(const OperatorParams& p, double t);

// Simulates the reframing spring from rest over [tStart - 10, tEnd] (and a
// little beyond) and replaces gridStart and the two paths.
void simulateReframing(OperatorParams& p, double tStart, double tEnd);

// The reframing path's value at t: linear between grid samples, the end
// values outside; 0 for an empty path.
double reframingPathAt(const std::vector<double>& path, double gridStart, double gridStep, double t);

// Adds motion preset `number` (1 Phone Vlog, 2 Walk & Talk, 3 Running,
// 4 Gimbal, 5 Car, 6 Shoulder Rig; any other number adds nothing) at strength A.
void presetMotion(int32_t seed, uint32_t number, double t, double A, OperatorPose& pose);

}  // namespace lume
