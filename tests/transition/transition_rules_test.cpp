// The transition rules: crossfade weight, strength envelope, identity and the
// GPU trim target.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/transition/transition_test.h"

namespace tandrell {
namespace {

TransitionSettings settings(float sw, float dw, float hold = 0.2f, int curve = 0) {
  TransitionSettings s;
  s.switchPoint = sw;
  s.dissolveWidth = dw;
  s.holdAtPeak = hold;
  s.buildCurve = curve;
  return s;
}

TEST(TransitionWeight, Table) {
  struct Case {
    float sw, dw, p, w;
  };
  const Case cases[] = {
      {0.5f, 0.2f, 0.0f, 0.0f},      {0.5f, 0.2f, 0.4f, 0.0f},  {0.5f, 0.2f, 0.45f, 0.15625f},
      {0.5f, 0.2f, 0.6f, 1.0f},      {0.5f, 0.2f, 1.0f, 1.0f},  {0.5f, 0.2f, 0.55f, 27.0f / 32.0f},
      // A cut at the switch point: no dissolve, one below 0.001, a negative one.
      {0.5f, 0.0f, 0.49f, 0.0f},     {0.5f, 0.0f, 0.5f, 1.0f},  {0.5f, 0.0005f, 0.5f, 1.0f},
      {0.5f, -1.0f, 0.49f, 0.0f},    {0.5f, -1.0f, 0.5f, 1.0f},
      // Switch points outside 0.05..0.95 count as those.
      {0.02f, 0.0f, 0.04f, 0.0f},    {0.02f, 0.0f, 0.05f, 1.0f}, {0.99f, 0.0f, 0.949f, 0.0f},
      {0.99f, 0.0f, 0.95f, 1.0f},
      // The dissolve starts before the transition: the first frame is a crossfade.
      {0.1f, 0.6f, 0.0f, 7.0f / 27.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(crossfadeWeight(settings(c.sw, c.dw), c.p), c.w, 1e-6f) << "switch " << c.sw << " dissolve " << c.dw
                                                                       << " p " << c.p;
}

TEST(TransitionWeight, OneStepBelowHalfAtTheSwitchPoint) {
  // In single precision the weight at p = 0.5 comes out just below 0.5, so
  // the outgoing clip still dominates there.
  const float w = crossfadeWeight(settings(0.5f, 0.2f), 0.5f);
  EXPECT_EQ(w, 0.49999994f);
  EXPECT_LT(w, 0.5f);
  EXPECT_GE(crossfadeWeight(settings(0.5f, 0.2f), std::nextafter(0.5f, 1.0f)), 0.5f);
}

TEST(TransitionEnvelope, Table) {
  struct Case {
    float sw, hold;
    int curve;
    float mix, p, env;
  };
  const Case cases[] = {
      // Linear, hold 0.2, switch 0.5, mix 1.
      {0.5f, 0.2f, 1, 1.0f, 0.25f, 0.625f}, {0.5f, 0.2f, 1, 1.0f, 0.4f, 1.0f}, {0.5f, 0.2f, 1, 1.0f, 0.5f, 1.0f},
      {0.5f, 0.2f, 1, 1.0f, 0.6f, 1.0f},    {0.5f, 0.2f, 1, 1.0f, 0.9f, 0.25f}, {0.5f, 0.2f, 1, 1.0f, 0.0f, 0.0f},
      {0.5f, 0.2f, 1, 1.0f, 1.0f, 0.0f},
      // v = 0.5: Sharp peak 0.125, Smooth 0.5; unknown curves are Smooth.
      {0.5f, 0.0f, 2, 1.0f, 0.25f, 0.125f}, {0.5f, 0.0f, 0, 1.0f, 0.25f, 0.5f}, {0.5f, 0.0f, 7, 1.0f, 0.25f, 0.5f},
      {0.5f, 0.0f, 0, 1.0f, 0.125f, 0.15625f},
      // Hold 0.9 gives q = 0.1; above 0.95 counts as 0.95; negative: a pure triangle.
      {0.5f, 0.9f, 1, 1.0f, 0.025f, 0.5f},  {0.5f, 2.0f, 1, 1.0f, 0.0125f, 0.5f}, {0.5f, -1.0f, 1, 1.0f, 0.25f, 0.5f},
      // Mix scales the envelope; mix 0 removes the look.
      {0.5f, 0.2f, 1, 0.5f, 0.5f, 0.5f},    {0.5f, 0.2f, 1, 0.0f, 0.5f, 0.0f}, {0.5f, 0.2f, 1, 3.0f, 0.25f, 1.0f},
      // Progress outside 0..1 is clamped; switch points too.
      {0.5f, 0.2f, 1, 1.0f, -0.5f, 0.0f},   {0.5f, 0.2f, 1, 1.0f, 1.5f, 0.0f}, {0.99f, 0.0f, 1, 1.0f, 0.475f, 0.5f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(transitionEnvelope(settings(c.sw, 0.2f, c.hold, c.curve), c.p, c.mix), c.env, 2e-6f)
        << "switch " << c.sw << " hold " << c.hold << " curve " << c.curve << " mix " << c.mix << " p " << c.p;
}

TEST(TransitionEnvelope, NaNProgressGivesNoLook) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(transitionEnvelope(settings(0.5f, 0.2f), nan, 1.0f), 0.0f);
  EXPECT_EQ(crossfadeWeight(settings(0.5f, 0.2f), nan), 0.0f);
}

TEST(TransitionIdentity, SizeScaleSwitchAndDissolve) {
  EXPECT_EQ(transitionIdentity(1920, 1080, 2, settings(0.5f, 0.2f)), "1920x1080/2|0.5000|0.2000");
  EXPECT_NE(transitionIdentity(320, 180, 1, settings(0.5f, 0.2f)), transitionIdentity(320, 180, 1, settings(0.5f, 0.3f)));
  EXPECT_EQ(transitionIdentity(320, 180, 1, settings(0.5f, 0.2f, 0.1f, 2)),
            transitionIdentity(320, 180, 1, settings(0.5f, 0.2f, 0.7f, 0)));
  // Draft on 320 x 180: 40 is not above 63, so the scale falls to 4.
  const WorkingSize ws = workingSize(320, 180, 4);
  EXPECT_EQ(ws.scale, 4);
  EXPECT_EQ(ws.width, 80);
  EXPECT_EQ(ws.height, 45);
}

TEST(TransitionTrim, GpuTargetIsComputedIn64Bits) {
  const size_t MiB = 1048576u;
  EXPECT_EQ(gpuTrimTarget(1920, 1080), (size_t)1920 * 1080 * 96 + 64 * MiB);
  // 8192 x 8192 x 96 does not fit 32 bits; the target is the ceiling, not a wrapped small number.
  EXPECT_EQ(gpuTrimTarget(8192, 8192), 768 * MiB);
  EXPECT_EQ(gpuTrimTarget(7000, 7000), 768 * MiB);
  EXPECT_EQ(gpuTrimTarget(0, 0), 64 * MiB);
}

TEST(TransitionName, TitleAndTransition) {
  EXPECT_EQ(transitionName(), testLook().title + " Transition");
  EXPECT_EQ(effectName(), "TANDRELL PROBE Transition");
}

}  // namespace
}  // namespace tandrell
