// The REFRAX render: the frames it fetches, the records it fills and the
// launches it makes, on a backend that records them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/shared_kernels.h"
#include "refrax/refrax_test_util.h"

using lume::BlurArgs;
using lume::ShardArgs;
using lume::ShardfinArgs;
using rx::params;
using rx::RecordingBackend;
using rx::Scene;

namespace {

constexpr int kW = 64, kH = 36;

std::vector<uint32_t> grey(long long) { return std::vector<uint32_t>((size_t)kW * kH, lume::packPixel(0.5f, 0.5f, 0.5f, 1)); }

// The k_shard record of one render at frame time `frames` (24 fps).
ShardArgs shardRecord(const lume::Params& p, double frames, int w = kW, int h = kH) {
  RecordingBackend rec(false);
  Scene s(&rec, w, h, frames, [w, h](long long) {
    return std::vector<uint32_t>((size_t)w * h, lume::packPixel(0.5f, 0.5f, 0.5f, 1));
  });
  lume::refraxRender(s.ctx, p);
  // The record is returned by value, but its src, traced and prev point into buffers held by the
  // scene, which ends here. Callers may read its numbers or test prev for null, not follow the
  // pointers.
  return rec.first("k_shard").as<ShardArgs>();
}

}  // namespace

TEST(RefraxRender, LockedOrNoHoldingAmountLeavesTheOpticWhereItIsPut) {
  const double posX = 0.3, posY = 0.7, angle = 20;
  // The casts through float and the order of the arithmetic matter, because the results are
  // compared with EXPECT_EQ. Position Y counts upwards while rows count downwards: 0.7 gives 36 x
  // 0.3 = 10.8.
  const float cx = (float)((double)(float)posX * kW), cy = (float)(kH * (1.0 - (double)(float)posY));
  const float rad = (float)((double)(float)angle * 3.14159265 / 180);
  struct Row {
    int style;
    double amount;
  };
  // Locked ignores the amount, the moving styles stand still at amount 0, and style 99, outside
  // the table of 13, acts as Locked even at amount 1.
  for (const Row r : {Row{lume::kHoldLocked, 1}, Row{lume::kHoldLocked, 2}, Row{lume::kHoldNervous, 0},
                      Row{lume::kHoldFrenzy, 0}, Row{lume::kHoldOnTheBeat, 0}, Row{99, 1}}) {
    SCOPED_TRACE(r.style);
    for (double t : {0.0, 31.0, 250.0}) {
      const ShardArgs a = shardRecord(params({{lume::kRxPosX, posX},
                                              {lume::kRxPosY, posY},
                                              {lume::kRxAngle, angle},
                                              {lume::kRxHand, r.style},
                                              {lume::kRxHandAmount, r.amount}}),
                                      t);
      EXPECT_EQ(a.centreX, cx);
      EXPECT_EQ(a.centreY, cy);
      EXPECT_EQ(a.angle, rad);
      EXPECT_EQ(a.strength, 1.0f);
    }
  }
}

TEST(RefraxRender, SweepsStartAndEndWhereTheyShould) {
  // Sweep In starts 0.9 x amount x height to the right and arrives after
  // max(6 / speed, 0.5) s; Sweep Out does the reverse; each with a little noise
  // (position amplitude 0.008 x amount x height).
  const double amount = 1.5, speed = 2;  // 3 s sweeps
  // 0.008 x 1.5 x 36 = 0.432 px, used as the tolerance. The sweep itself spans 0.9 x 1.5 x 36 =
  // 48.6 px, so Sweep In starts at 32 + 48.6 = 80.6, outside the 64 px frame.
  const double noise = 0.008 * amount * kH;
  const float home = 0.5f * kW;
  struct Row {
    int style;
    double startShift, endShift;
  };
  for (const Row r : {Row{lume::kHoldSweepIn, 0.9, 0}, Row{lume::kHoldSweepOut, 0, 0.9},
                      Row{lume::kHoldSweepAcross, 0.9, -0.9}}) {
    SCOPED_TRACE(r.style);
    const lume::Params p = params({{lume::kRxHand, r.style}, {lume::kRxHandAmount, amount}, {lume::kRxSpeed, speed}});
    const ShardArgs start = shardRecord(p, 0), end = shardRecord(p, 3 * 24), later = shardRecord(p, 5 * 24);
    EXPECT_NEAR(start.centreX, home + r.startShift * amount * kH, noise);
    EXPECT_NEAR(end.centreX, home + r.endShift * amount * kH, noise);
    EXPECT_NEAR(later.centreX, home + r.endShift * amount * kH, noise);
  }
  // A very slow sweep takes 6 / 0.01 s: half way after 300 s.
  const ShardArgs mid = shardRecord(params({{lume::kRxHand, lume::kHoldSweepIn}, {lume::kRxSpeed, 0}}), 300 * 24);
  // Speed 0 is raised to 0.01, so the sweep lasts 600 s, and at half time half of 0.9 x 36 is
  // left: 32 + 16.2 = 48.2, give or take 0.288 px.
  EXPECT_NEAR(mid.centreX, home + 0.45 * kH, 0.008 * kH);
}

TEST(RefraxRender, SpeedsBelowTheFloorBehaveAsTheFloor) {
  for (int style : {(int)lume::kHoldNervous, (int)lume::kHoldTwist, (int)lume::kHoldPushPull}) {
    // The reference sits exactly at the floor of 0.01. The speeds tried here all lie below the
    // control's own minimum of 0.1, so it is the render that has to hold them.
    const ShardArgs floor = shardRecord(params({{lume::kRxHand, style}, {lume::kRxSpeed, 0.01}}), 300);
    for (double slow : {0.0, 0.004, -3.0}) {
      const ShardArgs a = shardRecord(params({{lume::kRxHand, style}, {lume::kRxSpeed, slow}}), 300);
      EXPECT_EQ(a.centreX, floor.centreX) << style << " " << slow;
      EXPECT_EQ(a.centreY, floor.centreY);
      EXPECT_EQ(a.angle, floor.angle);
      EXPECT_EQ(a.strength, floor.strength);
    }
  }
}

TEST(RefraxRender, OnTheBeatHoldsEachPoseForOneBeat) {
  // BPM below 30 (outside the control's range) gives the 2 s beat of 30 BPM.
  auto at = [](double bpm, double seconds) {
    // seconds x 24 must be a whole number, since the scene has no frame for a fractional time and
    // then no k_shard record would exist: 1.875 s is frame 45.
    return shardRecord(params({{lume::kRxHand, lume::kHoldOnTheBeat}, {lume::kRxBpm, bpm}}), seconds * 24);
  };
  // 0.5 s and 1.875 s both lie in the first 2 s beat, after its jump; 2.5 s lies in the second.
  // Without the floor at 30 BPM, 20 BPM would make a 3 s beat and 2.5 s would still show the first
  // pose.
  for (double bpm : {20.0, 30.0, 12.0}) {
    SCOPED_TRACE(bpm);
    // The pose jumps in the first 12 % of a beat (0.24 s) and then holds.
    const ShardArgs held1 = at(bpm, 0.5), held2 = at(bpm, 1.875), next = at(bpm, 2.5);
    EXPECT_EQ(held1.centreX, held2.centreX);
    EXPECT_EQ(held1.angle, held2.angle);
    EXPECT_NE(held1.centreX, next.centreX);
    const ShardArgs ref = at(30, 2.5);
    EXPECT_EQ(next.centreX, ref.centreX);
    EXPECT_EQ(next.centreY, (float)(kH * 0.5));  // no vertical offset
  }
  // At 40 BPM the beat is 1.5 s: 1.875 s already lies in the second beat.
  EXPECT_NE(at(40, 0.5).centreX, at(40, 1.875).centreX);
}

TEST(RefraxRender, PushPullChangesOnlyTheBend) {
  const lume::Params p = params({{lume::kRxHand, lume::kHoldPushPull}});
  double lo = 10, hi = -10;
  // Sixteen samples over two seconds need not meet the exact peaks, so the limits 0.8 and 1.2 lie
  // inside the full swing of 0.65 to 1.35.
  for (int f = 0; f < 48; f += 3) {
    const ShardArgs a = shardRecord(p, f);
    EXPECT_NEAR(a.centreX, 0.5f * kW, 0.005 * kH);
    EXPECT_NEAR(a.centreY, 0.5f * kH, 0.005 * kH);
    lo = std::min(lo, (double)a.strength);
    hi = std::max(hi, (double)a.strength);
  }
  EXPECT_LT(lo, 0.8);  // 1 +- 0.35
  EXPECT_GT(hi, 1.2);
}

TEST(RefraxRender, RecordFieldsFromTheControls) {
  const ShardArgs a = shardRecord(params({{lume::kRxIntensity, 2},
                                          {lume::kRxGlass, lume::kOpticFacetsShards},
                                          {lume::kRxPlacement, 2},
                                          {lume::kRxCoverage, 45},
                                          {lume::kRxStrength, 1.5},
                                          {lume::kRxCopies, 7},
                                          {lume::kRxLayout, 1},
                                          {lume::kRxMaterial, 9},
                                          {lume::kRxFootage, 5},
                                          {lume::kRxTake, 12},
                                          {lume::kRxOffSource, 0}}),
                                  48);
  EXPECT_EQ(a.width, kW);
  EXPECT_EQ(a.height, kH);
  EXPECT_EQ(a.srcW, kW);
  EXPECT_EQ(a.srcH, kH);
  EXPECT_EQ(a.optic, 4u);
  EXPECT_EQ(a.placement, 2u);
  EXPECT_EQ(a.copies, 7);
  EXPECT_EQ(a.layout, 1);
  EXPECT_EQ(a.colourSpace, 5);
  EXPECT_EQ(a.coverage, (float)(45.0f * 0.01));
  // Intensity scales the bend: index 2 by 1.6, giving 2.4 here, and index 0 by 0.55, as checked
  // below.
  EXPECT_EQ(a.strength, 1.5f * 1.6f);  // "Heavy"
  EXPECT_EQ(a.n_d, 1.8052f);           // the material index held to the table: Lead Glass
  EXPECT_EQ(a.abbe, 25.36f);
  EXPECT_EQ(a.texSeed, 3 * 12 + 77);
  EXPECT_EQ(a.timeSec, 2.0f);
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(shardRecord(params({{lume::kRxIntensity, 0}, {lume::kRxMaterial, -1}}), 0).strength, 0.55f);
  EXPECT_EQ(shardRecord(params({{lume::kRxMaterial, -1}}), 0).n_d, 1.5168f);
}

TEST(RefraxRender, WavelengthCountFollowsQualityOpticAndDispersion) {
  struct Row {
    int quality, optic;
    double chromAb;
    int wavelengths;
  };
  // Prism, ring facets, glass ball and water follow the series 16, 9, 5 for qualities 0, 1, 2; the
  // plates, rain and hammered texture follow 8, 4, 3. Quality 7 counts as 2. A dispersion of 0.001
  // or less comes down to a single wavelength, and 0.0011 already brings back all 16.
  const Row rows[] = {
      {0, lume::kOpticPrismTriangle, 1, 16},   {0, lume::kOpticPlateReeded, 1, 8},
      {1, lume::kOpticFacetsRing, 1, 9},       {1, lume::kOpticPlateFrosted, 1, 4},
      {2, lume::kOpticGlassBall, 1, 5},        {2, lume::kOpticTextureRain, 1, 3},
      {0, lume::kOpticTextureWater, 2, 16},    {1, lume::kOpticTextureHammered, 2, 4},
      {7, lume::kOpticPlateFluted, 1, 3},      {0, lume::kOpticPrismTriangle, 0, 1},
      {0, lume::kOpticPlateReeded, 0.001, 1},  {0, lume::kOpticPrismTriangle, 0.0011, 16},
  };
  for (const Row& r : rows) {
    const ShardArgs a = shardRecord(
        params({{lume::kRxQuality, r.quality}, {lume::kRxGlass, r.optic}, {lume::kRxChromAb, r.chromAb}}), 0);
    EXPECT_EQ(a.wavelengths, r.wavelengths) << r.quality << " " << r.optic << " " << r.chromAb;
  }
}

TEST(RefraxRender, GlowBlursOnlyWhenAskedFor) {
  for (double glow : {0.0, 0.5}) {
    SCOPED_TRACE(glow);
    // The blur radius follows the height: 18 px at 1080 lines, while 18 x 36 / 1080 = 0.6 px at 36
    // lines is raised to 2.
    for (int h : {36, 1080}) {
      RecordingBackend rec(false);
      Scene s(&rec, 16, h, 0, [h](long long) { return std::vector<uint32_t>((size_t)16 * h, 0u); });
      lume::refraxRender(s.ctx, params({{lume::kRxGlow, glow}}));
      const ShardArgs a = rec.first("k_shard").as<ShardArgs>();
      const ShardfinArgs f = rec.first("k_shardfin").as<ShardfinArgs>();
      EXPECT_EQ(f.traced, a.traced);
      EXPECT_EQ(f.out, s.ctx.out->as<lume::F4>());
      EXPECT_EQ(f.colourSpace, a.colourSpace);
      EXPECT_NE(a.traced, a.glowSrc);
      EXPECT_GE(rec.syncs, 1);
      for (const RecordingBackend::Launch& l : rec.launches) {
        EXPECT_EQ(l.w, 16);
        EXPECT_EQ(l.h, h);
      }
      if (glow == 0) {
        EXPECT_EQ(rec.names(), (std::vector<std::string>{"k_shard", "k_shardfin"}));
        EXPECT_EQ(f.glow, nullptr);
        continue;
      }
      ASSERT_EQ(rec.names(), (std::vector<std::string>{"k_shard", "k_blur", "k_blur", "k_shardfin"}));
      const BlurArgs across = rec.launches[1].as<BlurArgs>(), down = rec.launches[2].as<BlurArgs>();
      EXPECT_EQ(across.radius, h == 1080 ? 18 : 2);
      EXPECT_EQ(down.radius, across.radius);
      EXPECT_EQ(across.horizontal, 1);
      EXPECT_EQ(down.horizontal, 0);
      // The blur goes out and back: glowSrc to a scratch buffer, then the scratch to glowSrc, so
      // the result ends where it began. The scratch must be neither glowSrc, which is being read,
      // nor traced, which k_shardfin still needs.
      EXPECT_EQ(across.src, a.glowSrc);
      EXPECT_EQ(down.src, across.dst);
      EXPECT_EQ(down.dst, a.glowSrc);
      EXPECT_NE(across.dst, a.glowSrc);
      EXPECT_NE(across.dst, a.traced);
      EXPECT_EQ(f.glow, a.glowSrc);
      EXPECT_EQ(f.glowGain, 0.5f * 0.8f);
    }
  }
}

TEST(RefraxRender, EarlierFrameOnlyWhenAskedForAndNeverTheCurrentOne) {
  struct Row {
    int offSource;
    double earlierBy, time;
    std::vector<double> asked;
    bool prev;
  };
  // asked is the exact order of requests. At time 2 with 3 back, frame -1 is missing, so the
  // search steps forward and takes 0. At time 0 with 6 back, -6 to -1 are all missing and the
  // search stops, since the current frame does not stand in for an earlier one.
  const Row rows[] = {
      {0, 4, 30, {30}, false},
      {1, 4, 30, {30, 26}, true},
      {1, 0.2, 30, {30, 29}, true},  // rounds to 0, raised to 1
      {1, 6, 0, {0, -6, -5, -4, -3, -2, -1}, false},  // the search ends on the current frame
      {1, 3, 2, {2, -1, 0}, true},  // finds frame 0 on the way
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time);
    RecordingBackend rec(false);
    Scene s(&rec, kW, kH, r.time, grey);
    lume::refraxRender(s.ctx, params({{lume::kRxOffSource, r.offSource}, {lume::kRxEarlierBy, r.earlierBy}}));
    EXPECT_EQ(s.asked, r.asked);
    const ShardArgs a = rec.first("k_shard").as<ShardArgs>();
    EXPECT_EQ(a.src, s.made.at((long long)r.time)->as<const uint32_t>());
    EXPECT_EQ(a.prev != nullptr, r.prev);
    if (r.prev) {
      EXPECT_NE(a.prev, a.src);
    }
    // outsideMode follows the control even when no earlier frame was found: in the fourth row it
    // is 1 while prev is null, a pair k_shard has to cope with.
    EXPECT_EQ(a.outsideMode, r.offSource);
  }
}

TEST(RefraxRender, WithoutAFrameTheOutputIsBlackAndNothingRuns) {
  RecordingBackend rec(false);
  // A null clip yields no frame at any time. The scene fills the output with a colour beforehand,
  // so reading black below proves that the render wrote it.
  Scene s(&rec, 8, 6, 3, nullptr);
  lume::refraxRender(s.ctx, params());
  EXPECT_TRUE(rec.launches.empty());
  for (int i = 0; i < 48; ++i) {
    const lume::F4 p = s.out()[i];
    ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 1) << i;
  }
  // A block too small for the working size is no frame either.
  Scene small(&rec, 8, 6, 3, [](long long) { return std::vector<uint32_t>(10, 0u); });
  // Ten words are fewer than the 8 x 6 = 48 needed, and reading them as a picture would run past
  // the block.
  lume::refraxRender(small.ctx, params());
  EXPECT_TRUE(rec.launches.empty());
  EXPECT_EQ(small.out()[47].a, 1.0f);
  EXPECT_EQ(small.out()[47].r, 0.0f);
}

TEST(RefraxRender, EmptySizesLaunchNothingButStillAskForTheirFrames) {
  for (auto [w, h] : {std::pair{0, 36}, std::pair{64, 0}, std::pair{-3, -3}}) {
    RecordingBackend rec(false);
    Scene s(&rec, w, h, 10, [](long long) { return std::vector<uint32_t>(4, 0u); });
    // Frames 10 and 10 - 2 = 8 are requested though nothing will be drawn, so the requests do not
    // depend on the size.
    lume::refraxRender(s.ctx, params({{lume::kRxOffSource, 1}, {lume::kRxEarlierBy, 2}}));
    EXPECT_TRUE(rec.launches.empty());
    EXPECT_EQ(s.asked, (std::vector<double>{10, 8}));
  }
  // Without an output image nothing is launched either.
  RecordingBackend rec(false);
  Scene s(&rec, kW, kH, 10, grey);
  s.ctx.out.reset();
  lume::refraxRender(s.ctx, params());
  EXPECT_TRUE(rec.launches.empty());
}

TEST(RefraxRender, ShakeNoiseIsSmoothBoundedAndSeeded) {
  // Each axis is a fractal noise in [-1, 1] times its amplitude; the zoom stays.
  double maxStep = 0, maxAbs = 0;
  lume::RefraxMotion prev;
  lume::refraxShakeNoise(prev, 0, 1, 4131, 0.45, 1, 1);
  // 4000 steps of 1 ms span 4 s, nearly two periods at 0.45 Hz, which gives the noise time to pass
  // 0.2 and show that it is not flat.
  for (int i = 1; i <= 4000; ++i) {
    lume::RefraxMotion m;
    m.zoom = 0.25;
    lume::refraxShakeNoise(m, i * 0.001, 1, 4131, 0.45, 1, 1);
    EXPECT_EQ(m.zoom, 0.25);
    maxAbs = std::max({maxAbs, std::fabs(m.x), std::fabs(m.y), std::fabs(m.roll)});
    maxStep = std::max(maxStep, std::fabs(m.x - prev.x));
    prev = m;
  }
  EXPECT_LE(maxAbs, 1.0);
  EXPECT_GT(maxAbs, 0.2);
  EXPECT_LT(maxStep, 0.01);  // 1 ms apart at 0.45 Hz: no jumps
  lume::RefraxMotion a, b;
  lume::refraxShakeNoise(a, 1.7, 1, 4131, 0.45, 1, 1);
  lume::refraxShakeNoise(b, 1.7, 1, 4262, 0.45, 1, 1);
  EXPECT_NE(a.x, b.x);
  // Variation changes the seed of every random style: take 1 and 2 differ.
  for (int style : {(int)lume::kHoldHandheld, (int)lume::kHoldFrenzy, (int)lume::kHoldOnTheBeat}) {
    const ShardArgs one = shardRecord(params({{lume::kRxHand, style}, {lume::kRxTake, 1}}), 37);
    const ShardArgs two = shardRecord(params({{lume::kRxHand, style}, {lume::kRxTake, 2}}), 37);
    EXPECT_NE(one.centreX, two.centreX) << style;
    // A repeat of take 1 in a new scene gives the same centre, so the motion depends on its inputs
    // and not on earlier renders.
    EXPECT_EQ(shardRecord(params({{lume::kRxHand, style}, {lume::kRxTake, 1}}), 37).centreX, one.centreX);
  }
}
