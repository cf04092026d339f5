// The KAIROS render: which frames each mode reads, the records it launches,
// and what the pictures show on a clip whose pixels encode their frame number.
#include <algorithm>
#include <mutex>
#include <set>

#include "kairos_test_util.h"
#include "kernels/shared_kernels.h"
#include "looks/kairos/kairos_kernels.h"

namespace {

using kt::params;
using kt::Scene;
using lume::F4;
using Overrides = std::initializer_list<std::pair<const char*, double>>;

// Keeps the order in which the offsets are listed. The vectors are compared whole, so a test fixes
// the order of the requests as well as the set: back(100, {8, 16}) is 92, then 84.
std::vector<double> back(double t, std::initializer_list<double> offsets) {
  std::vector<double> v;
  for (double o : offsets) v.push_back(t - o);
  return v;
}
// Both ends are included and the step multiplies the index, so steps(100, 1, 5, 4) is 96, 92, 88,
// 84, 80. Starting at 1 leaves out the current frame.
std::vector<double> steps(double t, int first, int last, double step) {
  std::vector<double> v;
  for (int l = first; l <= last; ++l) v.push_back(t - l * step);
  return v;
}

// The times a render asks of the clip (the current frame is already in the frame map).
std::vector<double> asked(int w, int h, double t, Overrides o) {
  // The scene's clip logs each request in order. A fresh scene per call keeps one render's frames
  // from satisfying the next render's requests.
  Scene s(w, h, t, false, true);
  s.render(params(o));
  return s.clip.asked;
}

// Two limits decide the list: the reach, which is the depth scaled by intensity, and the budget of
// frames. In the first case the reach of 30 shrinks to 17, which with the current frame makes 18
// and fits in 24, so every whole frame is asked for. In the second a depth of 2 asks for two
// frames however large the budget is.
TEST(KairosFrames, SlitScanReachAndBudget) {
  EXPECT_EQ(asked(64, 36, 100, {{"intensity", 0}, {"depth", 30}, {"maxFrames", 24}}), steps(100, 1, 17, 1));
  EXPECT_EQ(asked(64, 36, 100, {{"depth", 2}, {"maxFrames", 64}}), back(100, {1, 2}));
  std::vector<double> spread;
  // The current frame takes one of the 24 slots, so 23 older ones cover 30 frames and some are
  // skipped: i = 1 rounds 1.30 to 1 and i = 2 rounds 2.61 to 3, giving 99, then 97 without 98. The
  // last, i = 23, lands exactly on 70.
  for (int i = 1; i < 24; ++i) spread.push_back(100 - (double)std::llround(i * 30.0 / 23.0));
  EXPECT_EQ(asked(64, 36, 100, {}), spread);  // Standard: 24 frames over 30
  // Heavy: reach lround(30 x 1.6) = 48, capped by the budget of 24 frames.
  const std::vector<double> heavy = asked(64, 36, 100, {{"intensity", 2}});
  // The size is asserted first because back() on an empty vector is undefined.
  ASSERT_EQ(heavy.size(), 23u);
  EXPECT_EQ(heavy.back(), 52);
}

TEST(KairosFrames, TrailsAndColourOutOfStep) {
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 1}}), steps(100, 1, 7, 2));  // 8 trails, 2 apart
  // This setting allows 31 trails counting the current frame. The default budget of 24 cuts them
  // to 23 older frames, and the next case raises the budget to 64 so that all 30 show.
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 1}, {"echoes", 4}, {"echoGap", 0}}), steps(100, 1, 23, 1));
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 1}, {"echoes", 4}, {"echoGap", 0}, {"maxFrames", 64}}),
            steps(100, 1, 30, 1));
  // Here echoGap 2 stands for 4 frames, so green and blue read 4 and 8 back. Only the highest
  // intensity doubles that to 8 and 16; the lowest leaves the spacing as it is.
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 2}, {"echoGap", 2}, {"intensity", 2}}), back(100, {8, 16}));
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 2}, {"echoGap", 2}}), back(100, {4, 8}));
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 2}, {"echoGap", 2}, {"intensity", 0}}), back(100, {4, 8}));
}

TEST(KairosFrames, LongExposureMotionAndStutter) {
  // A depth of 16 needs 17 frames and fits the default budget, so no frame is skipped. The default
  // depth of 30 does not fit and is spread with the same rounding as slit-scan.
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 3}, {"depth", 16}}), steps(100, 1, 16, 1));
  std::vector<double> spread;
  for (int l = 1; l < 24; ++l) spread.push_back(100 - (double)std::llround(l * 30.0 / 23.0));
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 3}}), spread);
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 4}, {"motionDelay", 3}}), back(100, {3}));
  // With the three chances at zero only the hold decides. Holding by 3 sends 100 to 99, while 99
  // is itself the start of a hold and asks for nothing beyond the current frame.
  const Overrides choppy = {{"mode", 5}, {"holdEvery", 3}, {"repeatChance", 0}, {"reverseChance", 0},
                            {"freezeChance", 0}};
  EXPECT_EQ(asked(64, 36, 100, choppy), back(100, {1}));
  EXPECT_TRUE(asked(64, 36, 99, choppy).empty());
  // Before zero the hold must round down, not toward zero: -2 belongs to the hold that starts at
  // -3. Rounding toward zero would give 0, a frame ahead of the current one.
  EXPECT_EQ(asked(64, 36, -2, choppy), back(-2, {1}));
}

TEST(KairosFrames, StripFrameGridAndMultiExposure) {
  EXPECT_EQ(asked(1920, 1080, 100, {{"mode", 7}}), steps(100, 1, 30, 1));  // min(64, min(160, 30) + 1)
  // The wider reach runs into the cap of 64 strips, so 63 older frames are left after the current
  // one.
  EXPECT_EQ(asked(1920, 1080, 100, {{"mode", 7}, {"stripDir", 3}, {"scanSpeed", 8}, {"depth", 110}}),
            steps(100, 1, 63, 1));
  // Frame Grid: 4 x 4 cells 6 frames apart, the oldest top left.
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 8}}), back(100, {90, 84, 78, 72, 66, 60, 54, 48, 42, 36, 30, 24, 18, 12, 6}));
  // Layered exposures are asked for from the newest to the oldest; the grid layout below reverses
  // that, because its cells are filled oldest first.
  EXPECT_EQ(asked(64, 36, 100, {{"mode", 9}}), steps(100, 1, 5, 4));  // layered
  // With strobe on, the older exposures sit on multiples of the gap instead of moving with the
  // current time. At 101 they are 96, 92 down to 80, the same as at 100, and not 97, 93 and so on.
  EXPECT_EQ(asked(64, 36, 101, {{"mode", 9}, {"strobe", 1}}), steps(100, 1, 5, 4));
  EXPECT_EQ(asked(1920, 1080, 100, {{"mode", 9}, {"chronoLayout", 0}}), back(100, {20, 16, 12, 8, 4}));
  EXPECT_EQ(asked(1920, 1080, 100, {{"mode", 9}, {"chronoLayout", 0}, {"exposures", 32}, {"exposureGap", 1}}),
            [] {
              std::vector<double> v;
              for (int i = 31; i >= 1; --i) v.push_back(100 - i);
              return v;
            }());
}

// The value checked here is how far back a render may look. The sweep over the presets below holds
// the real requests to it, so it may be generous but must not be too small.
TEST(KairosFrames, FramesNeededTable) {
  struct Row {
    Overrides o;
    int32_t want;
  };
  // Some rows go past a control's range to show that the limit is applied before the sum: 9
  // columns count as 8, giving 8 x 8 x 6 = 384, and 40 exposures count as 32, giving 32 x 2 + 2 =
  // 66. Mode 12 does not exist and gets the slit-scan sum, 20 + 12. The heavy slit-scan row scales
  // its depth first: 110 x 1.6 = 176.
  const Row rows[] = {
      {{{"mode", 0}}, 30 + 12},
      {{{"mode", 0}, {"intensity", 0}}, 17 + 12},
      {{{"mode", 0}, {"intensity", 2}, {"depth", 110}}, 176 + 12},
      {{{"mode", 1}}, 8 * 2},
      {{{"mode", 1}, {"echoes", 4}, {"echoGap", 3}}, 31 * 8},
      {{{"mode", 2}, {"echoGap", 2}}, 16},
      {{{"mode", 3}, {"depth", 16}, {"repeatLen", 2}}, 16 + 4},
      {{{"mode", 4}, {"motionDelay", 7}}, 7},
      {{{"mode", 5}, {"segLen", 8}, {"holdEvery", 3}}, 19},
      {{{"mode", 6}, {"depth", 40}, {"reroll", 12}}, 64},
      {{{"mode", 7}, {"depth", 110}}, 111},
      {{{"mode", 8}, {"cols", 9}, {"cellStep", 6}}, 8 * 8 * 6},
      {{{"mode", 9}, {"exposures", 40}, {"exposureGap", 2}}, 32 * 2 + 2},
      {{{"mode", 12}, {"depth", 20}}, 20 + 12},
  };
  for (const Row& r : rows) EXPECT_EQ(lume::kairosFramesNeeded(params(r.o)), r.want);
}

// Ties the requests to the promised bound for every preset. A repeated request would mean that the
// frame map was bypassed, and one older than the bound would mean that kairosFramesNeeded is too
// small for what the render reads.
TEST(KairosFrames, EveryTimeIsAskedOnceAndNoneLiesAhead) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  for (const lume::Preset& preset : d.presets) {
    Scene s(320, 180, 200, false, true);
    const lume::Params p = kt::presetParams(preset);
    s.render(p);
    // A set drops duplicates, so equal sizes prove that no time was asked for twice.
    std::set<double> unique(s.clip.asked.begin(), s.clip.asked.end());
    EXPECT_EQ(unique.size(), s.clip.asked.size()) << preset.name;
    for (double t : s.clip.asked) {
      EXPECT_LT(t, 200.0) << preset.name;
      EXPECT_GE(t, 200.0 - lume::kairosFramesNeeded(p)) << preset.name;
    }
  }
}

// ---- the frames planned on a backend that launches nothing are the frames the CPU render reads ----

TEST(KairosFrames, NullBackendAsksWhatTheCpuRenderReads) {
  // Planning can only stand in for a render if the choice of frames does not depend on results
  // computed from pixels. The same parameters therefore run once dry and once for real, and the
  // logs must agree.
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  std::vector<lume::Params> sets;
  for (const lume::Preset& preset : d.presets) sets.push_back(kt::presetParams(preset));
  // The presets need not reach every mode, so each is added once more with a fast scan and full
  // stagger.
  for (int mode = 0; mode < 10; ++mode) sets.push_back(params({{"mode", mode}, {"scanSpeed", 96}, {"stagger", 1}}));
  // The wide size makes Strip Scan's strip count and Time Blocks' grid depend on the aspect ratio.
  const std::pair<int, int> sizes[] = {{160, 90}, {384, 54}};
  for (auto [w, h] : sizes)
    for (const lume::Params& p : sets) {
      // At 57 much of the history exists; at 3 most reaches go below frame zero, and both runs
      // must treat those times alike.
      for (double t : {57.0, 3.0}) {
        Scene dry(w, h, t, false, true), cpu(w, h, t, true);
        dry.render(p);
        cpu.render(p);
        // The vectors are compared in order, so this is stricter than asking for the same set of
        // frames.
        EXPECT_EQ(dry.clip.asked, cpu.clip.asked) << "mode " << p.values[0] << " at " << w << "x" << h;
        // Both backends record their launches, even the one that does not run them, so the counts
        // show that the two renders took the same path.
        EXPECT_TRUE(dry.backend.launches.size() == cpu.backend.launches.size());
      }
    }
  // The planning size matters: a 4:3 frame's block grid asks for other frames than a 64 x 36 one.
  const lume::Params blocks = kt::presetParams(d.presets[14]);
  Scene small(64, 36, 90, false, true), full(1440, 1080, 90, false, true);
  small.render(blocks);
  full.render(blocks);
  EXPECT_NE(small.clip.asked, full.clip.asked);
}

// ---- records ----

TEST(KairosRecords, TrailsWeightsAndTints) {
  // Checks the argument record handed to the kernel, with no pixels computed. An exact list of
  // kernel names also proves that no finish launch follows when its controls are at their
  // defaults.
  Scene s(64, 36, 50, false, true);
  s.render(params({{"mode", 1}, {"blend", 2}}));  // Screen, 8 trails
  ASSERT_EQ(s.backend.names(), (std::vector<std::string>{"k_echo"}));
  const lume::EchoArgs& a = s.backend.launches[0].as<lume::EchoArgs>();
  ASSERT_EQ(a.frameCount, 8);
  EXPECT_EQ(a.blend, 2);
  EXPECT_EQ(a.keepStill, 1);
  EXPECT_FLOAT_EQ(a.weight[0], 1.0f);
  // The current frame keeps weight 1, and with Screen each older trail is its fade times 2.5 /
  // 9.5. Trail 1 gets 0.75 x 0.263, about 0.197, so eight screened layers add less light than the
  // plain fades would.
  for (int l = 1; l < 8; ++l) EXPECT_FLOAT_EQ(a.weight[l], std::pow(0.75f, (float)l) * 2.5f / 9.5f) << l;
  // Slots past the count must be null and not hold stale pointers.
  for (int l = 8; l < 32; ++l) EXPECT_EQ(a.frame[l], nullptr);
  EXPECT_EQ(s.backend.launches[0].w, 64);
  EXPECT_EQ(s.backend.launches[0].h, 36);

  Scene candy(64, 36, 50, false, true);
  candy.render(kt::presetParams(lume::kairosDescriptor().presets[4]));  // "Candy Echo": Rainbow
  const lume::EchoArgs& c = candy.backend.launches[0].as<lume::EchoArgs>();
  EXPECT_EQ(c.colourMode, 1);
  for (int l = 0; l < c.frameCount; ++l) {
    // The hue moves by 0.85 per trail and is not reduced first, so trail 2 passes 1.70, which
    // wraps to 0.70. The expectation relies on hsvToRgb accepting hues above 1.
    const F4 want = lume::kairos::hsvToRgb((float)l * 0.85f, 0.85f, 1.0f);
    EXPECT_FLOAT_EQ(c.tint[l][0], want.r);
    EXPECT_FLOAT_EQ(c.tint[l][1], want.g);
    EXPECT_FLOAT_EQ(c.tint[l][2], want.b);
  }
  // Heavy intensity fades less: base = min(1, 0.25 x 1.6 + 0.75) x 0.7 = 0.7.
  Scene heavy(64, 36, 50, false, true);
  heavy.render(params({{"mode", 1}, {"intensity", 2}, {"decay", 0.7}}));
  // The third slot is two fades deep: 0.7 x 0.7 = 0.49. Without the cap at 1 the base would be
  // 1.15 x 0.7 = 0.805. This blend also shows no extra scaling of the older trails, unlike Screen
  // above.
  EXPECT_FLOAT_EQ(heavy.backend.launches[0].as<lume::EchoArgs>().weight[2], std::pow(0.7f, 2.0f));
}

TEST(KairosRecords, HsvToRgbSectors) {
  using lume::kairos::hsvToRgb;
  // The sixths are the sector borders, and the last two rows test wrapping on both sides: 1.25
  // becomes 0.25, halfway through sector 1, where red is falling; -0.25 becomes 0.75, halfway
  // through sector 4, where red is rising.
  const struct {
    float h;
    F4 want;
  } rows[] = {
      {0.0f, {1, 0, 0, 1}},        {1.0f / 6, {1, 1, 0, 1}}, {2.0f / 6, {0, 1, 0, 1}}, {0.5f, {0, 1, 1, 1}},
      {4.0f / 6, {0, 0, 1, 1}},    {5.0f / 6, {1, 0, 1, 1}}, {1.25f, {0.5f, 1, 0, 1}}, {-0.25f, {0.5f, 0, 1, 1}},
  };
  for (const auto& r : rows) {
    const F4 c = hsvToRgb(r.h, 1, 1);
    // A hue such as 1/6 is not exact in float and can land on either side of its border.
    // Neighbouring sectors meet there, so a small tolerance covers both.
    EXPECT_NEAR(c.r, r.want.r, 1e-5f) << r.h;
    EXPECT_NEAR(c.g, r.want.g, 1e-5f) << r.h;
    EXPECT_NEAR(c.b, r.want.b, 1e-5f) << r.h;
    EXPECT_EQ(c.a, 1.0f);
  }
  // 0.08 x 6 = 0.48 of the way through the sector, so green is 1 - 0.6 x 0.52 = 0.688, and the
  // lowest channel is 1 - 0.6 = 0.4.
  const F4 c = hsvToRgb(0.08f, 0.6f, 1);  // sector 0: (v, u, p)
  EXPECT_FLOAT_EQ(c.r, 1);
  EXPECT_NEAR(c.g, 1 - 0.6f * (1 - 0.48f), 1e-5f);
  EXPECT_NEAR(c.b, 0.4f, 1e-6f);
}

TEST(KairosRecords, SlitScanRecord) {
  // The fractional time shows that the record carries 12.5 unrounded.
  Scene s(1920, 1080, 12.5, false, true);
  s.render(params({{"shape", 6}, {"scanAngle", 90}, {"centerX", 0.25}, {"wobble", 0.5}, {"intensity", 2},
                   {"mapWhite", 0.01}, {"smooth", 0}, {"repeats", 0}, {"reverse", 1}}));
  ASSERT_EQ(s.backend.names(), (std::vector<std::string>{"k_slit"}));
  const lume::SlitArgs& a = s.backend.launches[0].as<lume::SlitArgs>();
  EXPECT_EQ(a.frameCount, 24);  // reach 48, budget 24
  EXPECT_EQ(a.shape, 6);
  EXPECT_EQ(a.flip, 1);
  EXPECT_EQ(a.mirror, 1);
  EXPECT_EQ(a.smooth, 0);
  EXPECT_FLOAT_EQ(a.centreX, 480);
  EXPECT_FLOAT_EQ(a.centreY, 540);
  // The radius reaches the corner farthest from the centre. With the centre at 480 of 1920 that
  // corner is 1440 across and 540 down, about 1538 pixels away, so distances inside the picture
  // stay within 0 to 1.
  EXPECT_FLOAT_EQ(a.radius, std::hypot(1440.0f, 540.0f));
  EXPECT_FLOAT_EQ(a.wobble, 0.5f * 1.6f);
  EXPECT_FLOAT_EQ(a.time, 12.5f);
  // The requested 0.01 is raised to a floor of 0.05, which keeps the range mapped by the ceiling
  // from closing to almost nothing.
  EXPECT_FLOAT_EQ(a.ceiling, 0.05f);
  EXPECT_FLOAT_EQ(a.scanAngle, 3.1415927f / 2);
  // Slot 0 is the current frame, so the older frames start at slot 1 and slot 24 is the first one
  // unused.
  EXPECT_EQ(a.current, a.frame[0]);
  for (int i = 0; i < 24; ++i) EXPECT_NE(a.frame[i], nullptr) << i;
  EXPECT_EQ(a.frame[24], nullptr);
  EXPECT_EQ(a.out, s.ctx.out->as<F4>());
}

TEST(KairosRecords, MotionStutterAndSplit) {
  Scene m(64, 36, 9, false, true);
  m.render(params({{"mode", 4}, {"intensity", 2}, {"motionColor", 1}, {"motionHue", 0.5}}));
  const lume::MotionArgs& a = m.backend.launches.at(0).as<lume::MotionArgs>();
  EXPECT_FLOAT_EQ(a.gain, 2 * 1.6f);
  EXPECT_FLOAT_EQ(a.dim, 0.85f);
  EXPECT_EQ(a.colourMode, 1);
  // The motion colour has a saturation of 0.85: at hue 0.5 red is the low channel, 1 - 0.85 =
  // 0.15, while green and blue stay full.
  EXPECT_NEAR(a.red, 0.15f, 1e-6f);
  EXPECT_FLOAT_EQ(a.green, 1);
  EXPECT_FLOAT_EQ(a.blue, 1);

  Scene plain(64, 36, 9, false, true);
  plain.render(params({{"mode", 5}}));
  // A held frame with no effect over it only has to be unpacked, so the plain kernel is launched
  // in place of the stutter one.
  EXPECT_EQ(plain.backend.names(), (std::vector<std::string>{"k_h2f"}));
  Scene hiccup(64, 36, 16, false, true);
  hiccup.render(kt::presetParams(lume::kairosDescriptor().presets[13]));
  // This preset at frame 16 has both an underlay and a flash to draw, which is what calls for the
  // full stutter kernel.
  ASSERT_EQ(hiccup.backend.names(), (std::vector<std::string>{"k_stut"}));
  const lume::StutArgs& st = hiccup.backend.launches[0].as<lume::StutArgs>();
  EXPECT_FLOAT_EQ(st.underlay, 1);
  EXPECT_FLOAT_EQ(st.flash, 0.4f);

  Scene split(64, 36, 9, false, true);
  split.render(params({{"mode", 2}}));
  EXPECT_EQ(split.backend.names(), (std::vector<std::string>{"k_split"}));
}

TEST(KairosRecords, StripAndGrids) {
  Scene strip(1920, 1080, 200, false, true);
  strip.render(params({{"mode", 7}, {"slitWidth", 30}}));
  const lume::StripArgs& a = strip.backend.launches.at(0).as<lume::StripArgs>();
  EXPECT_EQ(a.frameCount, 31);
  EXPECT_EQ(a.direction, 0);
  EXPECT_FLOAT_EQ(a.speed, 12);
  // The slit is placed over the pixel positions 0 to 1919, so the middle is 959.5 and not 960.
  EXPECT_FLOAT_EQ(a.slitPos, 1919 * 0.5f);
  EXPECT_FLOAT_EQ(a.slitWidth, 12);  // never wider than a strip

  Scene press(1920, 1080, 200, false, true);
  press.render(kt::presetParams(lume::kairosDescriptor().presets[27]));  // "Press Check"
  const lume::ContactArgs& c = press.backend.launches.at(0).as<lume::ContactArgs>();
  EXPECT_EQ(c.cols, 4);
  EXPECT_EQ(c.rows, 4);
  EXPECT_FLOAT_EQ(c.gutter, 12);
  // Four cells have five gutters around them: (1920 - 5 x 12) / 4 = 465 across and (1080 - 60) / 4
  // = 255 down.
  EXPECT_FLOAT_EQ(c.cellWidth, 465);
  EXPECT_FLOAT_EQ(c.cellHeight, 255);

  // The expected shapes fit a column count of the square root rounded up, with as many rows as the
  // exposures then need: 12 gives 4 columns and 3 rows, and 32 gives 6 columns and 6 rows.
  const struct {
    double exposures;
    int cols, rows;
  } grids[] = {{6, 3, 2}, {2, 2, 1}, {32, 6, 6}, {12, 4, 3}};
  for (const auto& g : grids) {
    Scene s(1920, 1080, 200, false, true);
    s.render(params({{"mode", 9}, {"chronoLayout", 0}, {"exposures", g.exposures}}));
    const lume::ContactArgs& r = s.backend.launches.at(0).as<lume::ContactArgs>();
    EXPECT_EQ(r.cols, g.cols) << g.exposures;
    EXPECT_EQ(r.rows, g.rows) << g.exposures;
    // Runs over the cells, not the exposures: 32 exposures leave four of the 36 cells over, and
    // those need a valid pointer too.
    for (int j = 0; j < r.cols * r.rows; ++j) EXPECT_NE(r.frame[j], nullptr);
  }
}

TEST(KairosRecords, TimeBlocksTableIsUploaded) {
  Scene s(1920, 1080, 300, false, true);
  const lume::Params p = kt::presetParams(lume::kairosDescriptor().presets[14]);  // "Polaroid Mosaic"
  s.render(p);
  const lume::BlocksArgs& a = s.backend.launches.at(0).as<lume::BlocksArgs>();
  // The grid may overhang the picture: 7 x 300 = 2100 is wider than 1920, and 5 x 234 = 1170 is
  // taller than 1080.
  EXPECT_EQ(a.cols, 7);
  EXPECT_EQ(a.rows, 5);
  EXPECT_FLOAT_EQ(a.blockWidth, 300);
  EXPECT_NEAR(a.blockHeight, 234, 1e-3);
  EXPECT_FLOAT_EQ(a.border, 4);
  // The table the kernel reads is the plan's table, uploaded once.
  Scene again(1920, 1080, 300, false, true);
  // The plan is made again on an untouched scene, whose frame map still begins with the current
  // frame. The first scene has already read its older frames.
  const lume::kairos::BlockPlan plan =
      lume::kairos::planTimeBlocks(again.ctx, p, again.ctx.frames.begin()->second, 1.0f, 40, 24);
  ASSERT_EQ(s.backend.uploads.size(), 1u);
  // Asserted before the copy below, which would otherwise read past the end of a shorter upload.
  // The 7 x 5 table has 35 entries.
  ASSERT_EQ(s.backend.uploads[0].size(), 35 * sizeof(int32_t));
  std::vector<int32_t> uploaded(35);
  std::memcpy(uploaded.data(), s.backend.uploads[0].data(), 35 * sizeof(int32_t));
  EXPECT_EQ(uploaded, plan.table);
}

TEST(KairosRecords, FinishStageAndSync) {
  Scene plain(64, 36, 10, false, true);
  plain.render(params());
  EXPECT_EQ(plain.backend.names(), (std::vector<std::string>{"k_slit"}));
  EXPECT_GE(plain.backend.syncs, 1);

  Scene lab(64, 36, 10.7, false, true);
  lab.render(kt::presetParams(lume::kairosDescriptor().presets[17]));  // "Lab Plates"
  // The order matters: the finish kernel works in place on the output image, so the grid has to be
  // written first.
  ASSERT_EQ(lab.backend.names(), (std::vector<std::string>{"k_contact", "k_finish"}));
  const lume::FinishArgs& f = lab.backend.launches[1].as<lume::FinishArgs>();
  EXPECT_FLOAT_EQ(f.gain, 1);
  EXPECT_FLOAT_EQ(f.contrast, 1);
  EXPECT_FLOAT_EQ(f.saturation, 0);
  EXPECT_FLOAT_EQ(f.tintAmount, 0.55f);
  const F4 tint = lume::kairos::hsvToRgb(0.07f, 0.6f, 1);
  EXPECT_FLOAT_EQ(f.tintRed, tint.r);
  EXPECT_FLOAT_EQ(f.tintGreen, tint.g);
  EXPECT_FLOAT_EQ(f.tintBlue, tint.b);
  // The grain seed is the whole part of the time, so 10.7 gives the same seed as 10.
  EXPECT_EQ(f.seed, 10);
  EXPECT_EQ(f.image, lab.ctx.out->as<F4>());

  Scene grade(64, 36, 10, false, true);
  grade.render(params({{"fExposure", -1}, {"fGrain", 0.5}}));
  // The exposure is in stops, so -1 gives a gain of 2 to the power -1, or 0.5. at(1) throws if the
  // finish launch is absent, where plain indexing would read out of bounds.
  const lume::FinishArgs& g = grade.backend.launches.at(1).as<lume::FinishArgs>();
  EXPECT_FLOAT_EQ(g.gain, 0.5f);
  EXPECT_FLOAT_EQ(g.grain, 0.5f);
}

TEST(KairosRecords, NothingIsLaunchedWithoutSizeOrCurrentFrame) {
  // Counts one past the last mode, so an unknown mode is covered as well.
  for (int mode = 0; mode < 11; ++mode) {
    for (auto [w, h] : {std::pair{0, 36}, std::pair{64, 0}}) {
      Scene s(w, h, 40, false, true);
      s.render(params({{"mode", mode}, {"fGrain", 1}}));
      EXPECT_TRUE(s.backend.launches.empty()) << "mode " << mode;
      EXPECT_GE(s.backend.syncs, 1);
    }
  }
  Scene none(64, 36, 40, false, true);
  none.ctx.frames.clear();
  // Both sources of the current frame have to go, the map and the callback, or the render could
  // still find it.
  none.ctx.frame = [](double) { return lume::DBufPtr(); };
  none.render(params({{"mode", 1}}));
  EXPECT_TRUE(none.backend.launches.empty());
  // An empty size still reaches the final sync, but without a current frame the render returns
  // before it.
  EXPECT_EQ(none.backend.syncs, 0);
  // Without an output image every frame is still asked for, but nothing runs.
  for (int mode = 0; mode < 10; ++mode) {
    Scene s(64, 36, 40, false, true);
    // The comparison is with a render that has an output and no grain, so it also shows that the
    // finish stage asks for no frames of its own.
    s.ctx.out.reset();
    s.render(params({{"mode", mode}, {"fGrain", 1}}));
    EXPECT_TRUE(s.backend.launches.empty()) << "mode " << mode;
    EXPECT_EQ(s.clip.asked, asked(64, 36, 40, {{"mode", mode}})) << "mode " << mode;
  }
  // Not a frame time at all.
  Scene nan(64, 36, NAN, false, true);
  nan.render(params());
  EXPECT_TRUE(nan.backend.launches.empty());
}

TEST(KairosRecords, MissingEarlierFramesShowTheCurrentFrame) {
  // A source that has only the current frame: every slot falls back along the
  // way to the current frame, never to a null pointer.
  for (int mode : {1, 5, 6, 8}) {
    Scene s(64, 36, 20.5, false);
    // Replaced after the scene was built, so the current frame is already in the map and only the
    // older ones fail.
    s.ctx.frame = [](double) { return lume::DBufPtr(); };
    s.render(params({{"mode", mode}, {"repeatChance", 1}}));
    // Frame keys count thousandths of a frame, so time 20.5 is found under 20500.
    const uint32_t* now = s.ctx.frames.at(20500)->as<uint32_t>();
    const kt::RecordingBackend::Launch& l = s.backend.launches.at(0);
    if (mode == 1) {
      const lume::EchoArgs& a = l.as<lume::EchoArgs>();
      for (int k = 0; k < a.frameCount; ++k) EXPECT_EQ(a.frame[k], now) << k;
    } else if (mode == 5) {
      EXPECT_EQ(l.as<lume::UnpackArgs>().src, now);
    } else if (mode == 6) {
      const lume::BlocksArgs& a = l.as<lume::BlocksArgs>();
      // A filled second slot shows that the plan wanted more than the current frame. Without this
      // the loop below would also pass for a plan that used slot 0 alone.
      ASSERT_NE(a.frame[1], nullptr);
      for (int k = 0; k < 64; ++k) EXPECT_TRUE(a.frame[k] == now || a.frame[k] == nullptr) << k;
    } else {
      const lume::ContactArgs& a = l.as<lume::ContactArgs>();
      for (int k = 0; k < 16; ++k) EXPECT_EQ(a.frame[k], now) << k;
    }
  }
}

TEST(KairosRecords, ControlsTheHostDidNotSendReadAsDefaults) {
  Scene s(64, 36, 30, false, true);
  lume::Params p = params({{"mode", 1}});
  // Covers two ways for a value to be missing: everything from index 2 on is cut off, and index 1
  // is present but not a number. The mode at index 0 is all that is left.
  p.values.resize(2);
  p.values[1] = NAN;
  s.render(p);  // mode 1 survives; everything else at its default
  ASSERT_EQ(s.backend.names(), (std::vector<std::string>{"k_echo"}));
  EXPECT_EQ(s.backend.launches[0].as<lume::EchoArgs>().frameCount, 8);
}

// ---- pictures on the CPU: the output shows the frames the mode says ----

int64_t shown(const Scene& s, int x, int y) { return kt::frameOfChannel(s.out(x, y).r); }

TEST(KairosPictures, EachModeShowsItsFrames) {
  const int W = 160, H = 90;
  {
    Scene s(W, H, 100, true);
    s.render(params({{"depth", 2}, {"maxFrames", 64}}));  // rows: now at the top, t - 2 at the bottom
    EXPECT_EQ(shown(s, 5, 0), 100);
    EXPECT_EQ(shown(s, 5, H / 2), 99);
    EXPECT_EQ(shown(s, 5, H - 1), 98);
  }
  {
    Scene s(W, H, 100, true);
    s.render(params({{"mode", 2}}));
    const F4 o = s.out(3, 3);
    EXPECT_EQ(kt::frameOfChannel(o.r), 100);
    EXPECT_EQ(kt::frameOfChannel(o.g), 98);
    EXPECT_EQ(kt::frameOfChannel(o.b), 96);
  }
  {
    Scene s(W, H, 100, true);
    s.render(params({{"mode", 3}, {"depth", 4}}));  // the mean of 100 .. 96
    // Pixel values are linear in the frame number, so averaging the pixels averages the frames:
    // (100 + 99 + 98 + 97 + 96) / 5 = 98. The mean is compared with a tolerance, since rounding to
    // a whole frame would hide small errors in the weights.
    EXPECT_NEAR(s.out(7, 7).r * 1023.0f - 512.0f, 98.0f, 1e-3f);
  }
  {
    Scene s(W, H, 100, true);
    s.render(params({{"mode", 5}, {"holdEvery", 3}, {"repeatChance", 0}, {"reverseChance", 0}, {"freezeChance", 0}}));
    EXPECT_EQ(shown(s, 0, 0), 99);
  }
  {
    Scene s(W, H, 100, true);
    s.render(params({{"mode", 7}}));  // speed 12 / 12 = 1 px per frame, newest on the right
    EXPECT_EQ(shown(s, W - 1, 5), 100);
    EXPECT_EQ(shown(s, W - 11, 5), 90);
    // The left edge is 159 pixels from the newest strip and would be frame -59 at one pixel per
    // frame. The reach stops it at 100 - 30.
    EXPECT_EQ(shown(s, 0, 5), 70);  // 30 frames back at most
  }
  {
    Scene s(W, H, 100, true);
    s.render(kt::presetParams(lume::kairosDescriptor().presets[27]));  // 4 x 4 cells, 6 frames apart
    // The gutter of 12 scales with the height to 1 pixel at 90 lines, so cells are 38.75 by 21.25.
    // The centre of cell 0 falls on pixel (20, 11), which shows frame 100 - 15 x 6 = 10.
    const float g = 12 * (float)H / 1080, cw = (W - 5 * g) / 4, ch = (H - 5 * g) / 4;
    for (int i = 0; i < 16; ++i) {
      const int x = (int)(g + (i % 4) * (g + cw) + cw / 2), y = (int)(g + (i / 4) * (g + ch) + ch / 2);
      EXPECT_EQ(shown(s, x, y), 100 - (15 - i) * 6) << "cell " << i;
    }
    EXPECT_NEAR(s.out(0, 0).r, 0.03f, 1e-6f);
  }
  {
    Scene s(W, H, 100, true);
    const lume::Params p = kt::presetParams(lume::kairosDescriptor().presets[15]);  // "Cut Timeline"
    s.render(p);
    Scene plan(W, H, 100, false, true);
    const lume::kairos::BlockPlan b = lume::kairos::planTimeBlocks(plan.ctx, p, plan.ctx.frames.begin()->second,
                                                                   1.0f, 30, 24);
    for (int j = 0; j < b.grid.rows; ++j) {
      // The last strip can run past the bottom edge, so its middle is clamped to the last row.
      const int y = std::min(H - 1, (int)((j + 0.5f) * b.grid.blockHeight));
      // The lookup has two steps: the table gives a strip's slot, and the slot gives its time.
      // Indexing by j alone relies on this preset's grid being one column wide.
      EXPECT_EQ((double)shown(s, 80, y), b.times[(size_t)b.table[(size_t)j]]) << "strip " << j;
    }
  }
}

TEST(KairosPictures, EveryPresetRendersTheClip) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  for (const lume::Preset& preset : d.presets) {
    // At 0 all earlier frames lie before the clip, so every preset is drawn from fallbacks; at 240
    // there is a long history to read.
    for (double t : {0.0, 240.0}) {
      Scene s(96, 54, t, true);
      s.render(kt::presetParams(preset));
      EXPECT_EQ(s.backend.lastError(), "") << preset.name;
      ASSERT_FALSE(s.backend.launches.empty()) << preset.name;
      bool finite = true;
      for (int y = 0; y < 54; ++y)
        for (int x = 0; x < 96; ++x) {
          const F4 o = s.out(x, y);
          finite = finite && std::isfinite(o.r) && std::isfinite(o.g) && std::isfinite(o.b) && std::isfinite(o.a);
        }
      EXPECT_TRUE(finite) << preset.name << " at " << t;
    }
  }
}

// On the CPU backend the render's launches run a band of rows at a time and
// hand every band to the road that takes the rows: the picture is the one of
// the launches run one after the other, and each row is handed over once,
// with its final values.
TEST(KairosPictures, BandedLaunchesGiveThePictureOfWholeLaunches) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  std::vector<lume::Params> sets;
  for (const lume::Preset& preset : d.presets) sets.push_back(kt::presetParams(preset));
  for (int mode = 0; mode < 10; ++mode)
    sets.push_back(
        params({{"mode", mode}, {"fVignette", 0.7}, {"fGrain", 0.5}, {"tintAmount", 0.3}, {"fExposure", 0.4}}));
  // A single pixel, odd sizes that do not divide evenly into bands, and a picture far wider than
  // it is tall.
  const std::pair<int, int> sizes[] = {{1, 1}, {97, 61}, {2500, 7}};
  for (auto [w, h] : sizes)
    for (const lume::Params& p : sets) {
      SCOPED_TRACE("mode " + std::to_string(p.values[0]) + " at " + std::to_string(w) + "x" + std::to_string(h));
      Scene whole(w, h, 150, true), banded(w, h, 150, true);
      whole.render(p);
      // Only this scene gets the plain CPU backend; the other keeps its recording backend as the
      // reference that runs each launch whole.
      banded.ctx.backend = lume::cpuBackend();
      std::vector<F4> handed((size_t)w * h, lume::f4(0, 0, 0, 0));
      std::vector<int> times((size_t)h, 0);
      std::mutex m;
      banded.ctx.outRows = [&](int y0, int y1) {
        // Bands can finish on several pool threads at once, so the counts and the copy are
        // guarded.
        std::lock_guard<std::mutex> lock(m);
        for (int y = y0; y < y1; ++y) ++times[(size_t)y];
        const size_t first = (size_t)y0 * w;
        // Copied at the moment of handover, so a launch that changed a row afterwards would leave
        // the copy different from the finished picture.
        std::memcpy(&handed[first], banded.ctx.out->as<F4>() + first, (size_t)(y1 - y0) * w * sizeof(F4));
      };
      banded.render(p);
      EXPECT_TRUE(banded.ctx.outDelivered);
      // A zero would be a row that was not handed over and a two a row handed over twice.
      EXPECT_EQ(times, std::vector<int>((size_t)h, 1));
      const size_t bytes = (size_t)w * h * sizeof(F4);
      // Compared byte for byte: working in bands must not change even the last bit of a float.
      EXPECT_EQ(std::memcmp(banded.ctx.out->ptr, whole.ctx.out->ptr, bytes), 0);
      EXPECT_EQ(std::memcmp(handed.data(), whole.ctx.out->ptr, bytes), 0);
    }
}

// A render whose values let the road fill the current frame row by row
// reads it only in its last launches and only at the rows they write: with
// the frame filled a band at a time just ahead of them (from a block that
// held other pixels), the picture is the one of the frame filled at once.
TEST(KairosPictures, CurrentFrameFilledByRowsGivesThePictureOfAFilledFrame) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  // Asserted, not expected, because calling an empty function object below would throw.
  ASSERT_TRUE(d.currentByRows);
  std::vector<lume::Params> sets;
  for (const lume::Preset& preset : d.presets) sets.push_back(kt::presetParams(preset));
  for (int shape = 0; shape < 9; ++shape)
    sets.push_back(params({{"mode", 0}, {"shape", shape}, {"wobble", 0.5}, {"smooth", 0.4}, {"fVignette", 0.7}}));
  EXPECT_TRUE(d.currentByRows(params())) << "slit-scan, the default mode";
  EXPECT_FALSE(d.currentByRows(params({{"mode", 7}}))) << "strip scan reads the current frame across rows";
  const std::pair<int, int> sizes[] = {{1, 1}, {97, 61}, {2500, 7}};
  for (auto [w, h] : sizes)
    for (const lume::Params& p : sets) {
      // The sets are drawn from all presets, so those that read the current frame across rows are
      // skipped here.
      if (!d.currentByRows(p)) continue;
      SCOPED_TRACE("mode " + std::to_string(p.values[0]) + " shape " + std::to_string(p.values[4]) + " at " +
                   std::to_string(w) + "x" + std::to_string(h));
      // A current frame whose pixels all differ, so that a pixel read from
      // another row, or before its row was filled, shows.
      const size_t n = (size_t)w * h;
      std::vector<uint32_t> pixels(n);
      // Multiplying by an odd number modulo 2 to the 32 maps different indices to different
      // values, and the exclusive or keeps them different.
      for (size_t i = 0; i < n; ++i) pixels[i] = (uint32_t)(i * 2654435761u) ^ 0x5BD1E995u;
      const int64_t key = lume::frameKey(150);
      Scene filled(w, h, 150, true), byRows(w, h, 150, true);
      std::memcpy(filled.ctx.frames[key]->ptr, pixels.data(), n * 4);
      // Both scenes use the same backend, so the way the current frame is filled is the only
      // difference between them.
      filled.ctx.backend = lume::cpuBackend();
      filled.render(p);

      byRows.ctx.backend = lume::cpuBackend();
      uint32_t* current = byRows.ctx.frames[key]->as<uint32_t>();
      // Stands for the old contents of a reused block. A row read before its callback gives these
      // pixels and fails the final comparison.
      std::fill(current, current + n, 0xFFFFFFFFu);
      std::vector<int> times((size_t)h, 0);
      std::mutex m;
      byRows.ctx.currentRows = [&](int y0, int y1) {
        std::lock_guard<std::mutex> lock(m);
        for (int y = y0; y < y1; ++y) ++times[(size_t)y];
        // Fills just the rows asked for, so a launch that reads outside its own band meets the old
        // contents.
        std::memcpy(current + (size_t)y0 * w, pixels.data() + (size_t)y0 * w, (size_t)(y1 - y0) * w * 4);
      };
      byRows.render(p);
      EXPECT_TRUE(byRows.ctx.currentDelivered);
      // Each row must be requested exactly once; a missed row could otherwise go unnoticed where
      // its pixels do not affect the result.
      EXPECT_EQ(times, std::vector<int>((size_t)h, 1));
      EXPECT_EQ(std::memcmp(byRows.ctx.out->ptr, filled.ctx.out->ptr, n * sizeof(F4)), 0);
    }
}

// With one pixel, width and height minus one are both zero, so a position divided by them would be
// zero over zero. The grid layout, vignette and grain are switched on to bring in their size
// arithmetic too.
TEST(KairosPictures, OneByOneFrames) {
  for (int mode = 0; mode < 10; ++mode) {
    Scene s(1, 1, 30, true);
    s.render(params({{"mode", mode}, {"chronoLayout", 0}, {"fVignette", 1}, {"fGrain", 1}}));
    EXPECT_TRUE(std::isfinite(s.out(0, 0).r)) << "mode " << mode;
  }
}

}  // namespace
