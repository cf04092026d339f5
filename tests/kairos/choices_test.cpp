// The chance-driven choices of Stutter and Time Blocks, negative frame numbers included.
#include <set>

#include "kairos_test_util.h"

namespace {

using namespace lume::kairos;

// Intensity is fixed at 1, so the chances given in the overrides apply unscaled.
StutterPick stutterAt(int64_t F, std::initializer_list<std::pair<const char*, double>> o) {
  return stutterChoice((double)F, kt::params(o), 1.0f);
}

TEST(KairosStutterChoice, HeldFramesWithoutChance) {
  // Each entry is 3 * floor(F / 3), the first frame of its group of three: F = 5 shows 3.
  const int64_t want[] = {0, 0, 0, 3, 3, 3, 6, 6, 6};
  for (int64_t F = 0; F < 9; ++F) {
    // With all three chances at zero no segment can freeze, repeat or reverse, so the time is the
    // held frame alone.
    const StutterPick s =
        stutterAt(F, {{"holdEvery", 3}, {"repeatChance", 0}, {"reverseChance", 0}, {"freezeChance", 0}});
    EXPECT_EQ(s.time, want[F]) << "F " << F;
    EXPECT_EQ(s.flash, 0.0f);
  }
  // Holding counts down from zero too: -1 and -3 hold -3, -4 holds -6.
  for (auto [F, held] : {std::pair<int64_t, int64_t>{-1, -3}, {-3, -3}, {-4, -6}, {-7, -9}})
    EXPECT_EQ(stutterAt(F, {{"holdEvery", 3}, {"repeatChance", 0}, {"reverseChance", 0}, {"freezeChance", 0}}).time,
              held)
        << "F " << F;
}

TEST(KairosStutterChoice, HiccupShowsTheSegmentStartWithAFlash) {
  const lume::LookDescriptor& d = lume::kairosDescriptor();
  // The preset is picked by position, so the name check below stops the test if the preset order
  // changes.
  const lume::Params hiccup = kt::presetParams(d.presets[13]);
  ASSERT_EQ(d.presets[13].name, "Hiccup");
  std::set<int64_t> seen;
  for (int64_t F = -40; F < 80; ++F) {
    const StutterPick s = stutterChoice((double)F, hiccup, 1.0f);
    // Holding comes first, then the segment. F = -1 holds -4, which lies in the segment starting
    // at -8. Inside a segment the held offset is 0 or 4, and both are 0 modulo the repeat length
    // of 2, so a repeat shows the same frame as a freeze.
    const int64_t start = 8 * floorDiv(4 * floorDiv(F, 4), 8);
    EXPECT_EQ(s.time, start) << "F " << F;
    // The flash counts from the real frame, not the held one: start + 1 still holds start, yet its
    // flash has already halved.
    const float flash = F == start ? 0.4f : (F == start + 1 ? 0.2f : 0.0f);
    EXPECT_FLOAT_EQ(s.flash, flash) << "F " << F;
    seen.insert(s.time);
  }
  // The 120 frames from -40 to 79 cover 15 segments of 8, each showing one frame.
  EXPECT_EQ(seen.size(), 15u);
}

TEST(KairosStutterChoice, EachSegmentKindAtFrameMinusOne) {
  // F = -1, one frame held, segments of 8: held -1, segment -1 starts at -8, offset 7.
  const std::pair<const char*, int64_t> kinds[] = {
      {"freezeChance", -8},   // the segment start
      {"repeatChance", -7},   // -8 + 7 mod 3
      {"reverseChance", -16}, // -8 - 1 - 7: the frames before the segment, backwards
  };
  for (const auto& [chance, time] : kinds) {
    // All chances start at zero and one is then raised to 1, which makes the kind of segment
    // certain whatever the random draw.
    lume::Params p = kt::params({{"holdEvery", 1}, {"segLen", 8}, {"repeatLen", 3}, {"freezeChance", 0},
                                 {"repeatChance", 0}, {"reverseChance", 0}, {"flash", 1}});
    p.values[(size_t)lume::paramIndex(lume::kairosDescriptor(), chance)] = 1;
    const StutterPick s = stutterChoice(-1.0, p, 1.0f);
    EXPECT_EQ(s.time, time) << chance;
    EXPECT_FLOAT_EQ(s.flash, 0.0f) << chance;  // seven frames after the segment start
    EXPECT_FLOAT_EQ(stutterChoice(-8.0, p, 1.0f).flash, 1.0f) << chance;
  }
  // With no chance set the segment plays normally, so frame -1 shows itself.
  EXPECT_EQ(stutterAt(-1, {{"segLen", 8}, {"freezeChance", 0}, {"repeatChance", 0}, {"reverseChance", 0}}).time, -1);
}

TEST(KairosStutterChoice, IntensityScalesTheChances) {
  const lume::Params p = kt::params({{"freezeChance", 0.8}});
  // 0.8 * 1.6 would be 1.28, above what a chance can be.
  EXPECT_FLOAT_EQ(glitchChances(p, 1.6f).freeze, 1.0f);  // clamped
  EXPECT_FLOAT_EQ(glitchChances(p, 0.55f).freeze, 0.8f * 0.55f);
  // A full freeze chance at Light intensity is 0.55: some segments now play normally.
  const lume::Params all = kt::params({{"freezeChance", 1}, {"repeatChance", 0}, {"reverseChance", 0}});
  int normal = 0;
  // F takes offset 3 in each of 100 segments. A normal segment shows F itself and a frozen one F -
  // 3, so the sum counts the normal ones. About 45 are expected; the wide bounds only rule out
  // nearly none and nearly all.
  for (int64_t F = 3; F < 800; F += 8) normal += stutterChoice((double)F, all, 0.55f).time == F;  // a freeze shows F - 3
  EXPECT_GT(normal, 10);
  EXPECT_LT(normal, 90);
}

TEST(KairosBlockGrid, GeometryFromTheWorkedSizes) {
  // The height is 300 * 0.78 = 234. Counts round up so that the last, partial tile is covered:
  // 1920 / 300 = 6.4 gives 7 columns, 1080 / 234 = 4.6 gives 5 rows.
  BlockGrid g = blockGrid(kt::params({{"blockSize", 300}, {"blockAspect", 0.78}}), 1920, 1080, 1.0f);
  EXPECT_FLOAT_EQ(g.blockWidth, 300);
  EXPECT_NEAR(g.blockHeight, 234, 1e-3);
  EXPECT_EQ(g.cols, 7);
  EXPECT_EQ(g.rows, 5);
  EXPECT_EQ(g.border, 0.0f);

  // Horizontal strips span the full width and are 0.35 of the block size high: 120 * 0.35 = 42,
  // and 1080 / 42 = 25.7 rounds up to 26 rows.
  g = blockGrid(kt::params({{"blockLayout", 1}, {"blockSize", 120}}), 1920, 1080, 1.0f);
  EXPECT_FLOAT_EQ(g.blockWidth, 1920);
  EXPECT_NEAR(g.blockHeight, 42, 1e-4);
  EXPECT_EQ(g.cols, 1);
  EXPECT_EQ(g.rows, 26);

  // Vertical strips at half scale: 120 * 0.35 * 0.5 = 21 pixels wide, so 1920 / 21 = 91.4 gives 92
  // columns. The gap is scaled as well, from 4 to 2.
  g = blockGrid(kt::params({{"blockLayout", 2}, {"blockSize", 120}, {"blockGap", 4}}), 1920, 1080, 0.5f);
  EXPECT_NEAR(g.blockWidth, 21, 1e-4);
  EXPECT_FLOAT_EQ(g.blockHeight, 1080);
  EXPECT_EQ(g.cols, 92);
  EXPECT_EQ(g.rows, 1);
  EXPECT_FLOAT_EQ(g.border, 2);

  // Pixel sizes follow the scale, with a two-pixel floor at tiny sizes.
  g = blockGrid(kt::params({{"blockSize", 8}}), 64, 36, 36.0f / 1080.0f);
  // 8 * 36 / 1080 is about 0.27 pixels, so the floor of 2 applies and the grid is 64 / 2 by 36 /
  // 2.
  EXPECT_FLOAT_EQ(g.blockWidth, 2);
  EXPECT_EQ(g.cols, 32);
  EXPECT_EQ(g.rows, 18);
  // An empty picture at scale zero must give an empty grid.
  EXPECT_EQ(blockGrid(kt::params(), 0, 0, 0).cols, 0);
}

// Builds a rule with 24 loaded frames and a reach of 30, the defaults of the frame budget and
// reach controls. The time and the frame number both come from F and so agree.
BlockRule rule(int64_t F, int64_t P, bool stagger, Chances c) {
  BlockRule r;
  r.t = (double)F;
  r.frame = F;
  r.period = P;
  r.staggered = stagger;
  r.loaded = 24;
  r.reach = 30;
  r.chances = c;
  return r;
}
// One certain outcome each, in the member order freeze, repeat, reverse. For blocks, repeat means
// showing some earlier frame.
const Chances kFreeze{1, 0, 0}, kRepeat{0, 1, 0}, kReverse{0, 0, 1};

TEST(KairosBlockChoice, FrozenAndBackwardsBlocksAroundZero) {
  // Without stagger every block changes pattern on multiples of P, also below zero.
  for (int64_t F = -13; F <= 13; ++F) {
    // E is the frame of the latest pattern change. A frozen block shows E; a reversed one starts
    // at E - 1 and steps back one frame for each frame since E.
    const int64_t E = 6 * floorDiv(F, 6);
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blockTime(rule(F, 6, false, kFreeze), j, i), (double)E) << F;
        EXPECT_EQ(blockTime(rule(F, 6, false, kReverse), j, i), (double)(E - 1 - (F - E))) << F;
        EXPECT_EQ(blockTime(rule(F, 6, false, Chances{}), j, i), (double)F) << F;
      }
  }
  // The same rule as plain numbers: -5 is one frame after the change at -6, so reverse gives -6 -
  // 1 - 1 = -8.
  EXPECT_EQ(blockTime(rule(-5, 6, false, kFreeze), 0, 0), -6.0);
  EXPECT_EQ(blockTime(rule(-5, 6, false, kReverse), 0, 0), -8.0);
}

TEST(KairosBlockChoice, StaggerShiftsEachBlocksChanges) {
  const int64_t P = 6;
  std::set<int64_t> phases;
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      std::vector<int64_t> changes;
      for (int64_t F = -30; F <= 30; ++F) {
        const double now = blockTime(rule(F, P, true, kFreeze), j, i);
        // A frozen block shows the frame of its own last change, which is at most P - 1 = 5 frames
        // old.
        EXPECT_LE(now, (double)F);
        EXPECT_GT(now, (double)(F - P));
        // A frozen time differs from that of the frame before exactly when the block changes
        // pattern.
        if (now != blockTime(rule(F - 1, P, true, kFreeze), j, i)) changes.push_back(F);
      }
      ASSERT_GE(changes.size(), 9u);
      for (size_t k = 1; k < changes.size(); ++k) EXPECT_EQ(changes[k] - changes[k - 1], P);
      // The remainder of a negative number is negative or zero in C++, so P is added before the
      // second modulo: -28 gives -4, then 2.
      phases.insert(((changes[0] % P) + P) % P);
    }
  EXPECT_GT(phases.size(), 1u) << "every block changes on the same frames";
}

TEST(KairosBlockChoice, EarlierFramesStayWithinTheReach) {
  // Over many blocks and frames an earlier-frame pick lands in [t - R, t - 1].
  std::set<double> times;
  for (int64_t F = -50; F < 50; F += 7)
    for (int32_t j = 0; j < 12; ++j)
      for (int32_t i = 0; i < 12; ++i) {
        // A period of 1 makes each frame a pattern change, so F itself enters the draw.
        const double t = blockTime(rule(F, 1, false, kRepeat), j, i);
        EXPECT_GE(t, (double)(F - 30));
        EXPECT_LE(t, (double)(F - 1));
        times.insert((double)F - t);
      }
  // The 24 loaded frames include the current one, which leaves 23 distances into the past.
  EXPECT_EQ(times.size(), 23u);  // one step per loaded frame
}

TEST(KairosBlockChoice, ADrawOfExactlyOneStaysAtTheOldestLoadedFrame) {
  // These blocks draw exactly 1 for their earlier frame: uncapped they would
  // reach one step past the oldest loaded frame (31 frames back with a reach of 30).
  struct Case {
    int64_t e;
    int32_t j, i;
  };
  for (const Case& c : {Case{5834, 14, 21}, Case{-14773, 28, 8}}) {
    // Repeats the chained hash of change frame, row and column. With period 1 and no stagger the
    // change frame is e itself; a negative e wraps to 32 bits.
    const uint32_t draw = lume::lowbias32(lume::lowbias32(lume::lowbias32((uint32_t)c.e + 0x632BE98Au) ^
                                                          ((uint32_t)c.j * 0x127409Fu)) ^
                                          ((uint32_t)c.i * 0x466F45Du));
    // Proves that the chosen block really hits the edge; with an ordinary draw the next check
    // would say nothing about the cap.
    ASSERT_EQ(unit(draw), 1.0f);
    EXPECT_EQ(blockTime(rule(c.e, 1, false, kRepeat), c.j, c.i), (double)(c.e - 30)) << c.e;
  }
}

TEST(KairosBlockPlan, TheBudgetCapsTheFramesHeld) {
  kt::Scene s(64, 36, 100, false);
  const lume::Params p = kt::params({{"mode", 6}, {"maxFrames", 2}, {"stagger", 1}, {"blockSize", 8}});
  // The last two arguments are the reach and the budget. One of the two budgeted frames is the
  // current one.
  const BlockPlan plan = planTimeBlocks(s.ctx, p, s.ctx.frames.begin()->second, 1.0f, 30, 2);
  ASSERT_EQ(plan.frames.size(), 2u);
  EXPECT_EQ(s.clip.asked.size(), 1u);  // one earlier frame; every further one shows the current frame
  std::set<int32_t> slots(plan.table.begin(), plan.table.end());
  // Both slots must be in use, and no block may point past the frames held.
  EXPECT_EQ(slots, (std::set<int32_t>{0, 1}));
}

TEST(KairosBlockPlan, SlotsHoldEachBlocksTimeOnce) {
  kt::Scene s(640, 360, 77, false);
  const lume::Params p = kt::params({{"mode", 6}, {"maxFrames", 64}, {"blockSize", 60}, {"stagger", 1}});
  // A budget of 64 exceeds the 31 frames within reach, so nothing is capped and each block can be
  // compared with blockTime directly.
  const BlockPlan plan = planTimeBlocks(s.ctx, p, s.ctx.frames.begin()->second, 1.0f, 30, 64);
  const BlockRule r = [&] {
    BlockRule b = rule(77, 6, true, glitchChances(p, 1.0f));
    // 30 earlier frames plus the current one.
    b.loaded = 31;
    return b;
  }();
  ASSERT_EQ(plan.table.size(), (size_t)plan.grid.cols * plan.grid.rows);
  std::set<double> distinct;
  for (int32_t j = 0; j < plan.grid.rows; ++j)
    for (int32_t i = 0; i < plan.grid.cols; ++i) {
      // The table is stored row by row and holds an index into the plan's times, not a time.
      const int32_t slot = plan.table[(size_t)j * plan.grid.cols + i];
      EXPECT_EQ(plan.times[(size_t)slot], blockTime(r, j, i));
      distinct.insert(blockTime(r, j, i));
    }
  // Blocks that share a time must share a slot, so there are as many frames as different times.
  EXPECT_EQ(plan.frames.size(), distinct.size());
  EXPECT_EQ(s.clip.asked.size(), distinct.size() - 1);  // the current frame came from the map
}

}  // namespace
