// Ids across frames: the id hash, grid ids, matching, the frame limit, one
// target, the settings key and the history.
#include <gtest/gtest.h>

#include "sentry_test_util.h"

using namespace lume;
using sentry_test::defaults;

namespace {

constexpr float kW = 640, kH = 360;

Box box(float x0, float y0, float w, float h, float weight = 1) { return Box{x0, y0, x0 + w, y0 + h, weight, 0.5f, 0}; }

struct Tracker {
  TraceState st;
  Params p = defaults();
  std::string key() const { return traceSettingsKey((int32_t)kW, (int32_t)kH, p); }
  std::vector<Box> run(int64_t frame, std::vector<Box> boxes) {
    traceBoxes(st, boxes, key(), p, frame, kW, kH);
    return boxes;
  }
};

std::vector<int32_t> ids(const std::vector<Box>& b) {
  std::vector<int32_t> v;
  for (const Box& x : b) v.push_back(x.id);
  return v;
}

}  // namespace

TEST(SentryIds, Hash) {
  EXPECT_EQ(idHash(0, 0), 766669161u);
  EXPECT_EQ(idHash(0, 0), 0x2DB27169u);
  EXPECT_EQ(idHash(1, 0), 2857739263u);
  EXPECT_NEAR(idUnit(idHash(1, 0)), 0.3345f, 1e-4);
  EXPECT_EQ(idHash(1, 77), 4191712044u);
  EXPECT_EQ(gridId(0, 0, kW, kH), 362);
  // The cell is that of the top-left corner: 1/64 of the frame each way.
  EXPECT_EQ(gridId(9.9f, 5.5f, kW, kH), 362);
  EXPECT_EQ(gridId(10.0f, 0, kW, kH), (int32_t)(idHash(1, 0) % 400) + 1);
}

TEST(SentryIds, FrameLimitFollowsTheSquareRootOfIntensity) {
  struct Case {
    int intensity, maxBoxes;
    size_t kept;
  };
  for (const Case& c : {Case{0, 12, 9}, Case{1, 12, 12}, Case{2, 12, 15}, Case{2, 64, 64}, Case{0, 1, 1}}) {
    Tracker t;
    t.p.values[kSnIntensity] = c.intensity;
    t.p.values[kSnMaxBoxes] = c.maxBoxes;
    std::vector<Box> many;
    for (int i = 0; i < 80; ++i) many.push_back(box((float)(i % 10) * 60, (float)(i / 10) * 40, 10, 10, 100.0f - i));
    const auto kept = t.run(0, many);
    ASSERT_EQ(kept.size(), c.kept) << c.intensity << " " << c.maxBoxes;
    EXPECT_EQ(kept.back().weight, 100.0f - (float)(c.kept - 1));  // the first ones of the list
  }
}

TEST(SentryIds, PlayingForwardKeepsIdsAndAJumpGivesGridIds) {
  Tracker t;
  const auto first = t.run(10, {box(100, 100, 40, 40, 2), box(400, 200, 30, 30, 1)});
  EXPECT_EQ(ids(first), (std::vector<int32_t>{gridId(100, 100, kW, kH), gridId(400, 200, kW, kH)}));
  EXPECT_GT(t.st.nextId, std::max(first[0].id, first[1].id));

  // Next frame: both moved a little (and swapped strength); each keeps its id,
  // and is moved toward its previous place by 0.85 x Steadiness.
  const auto second = t.run(11, {box(405, 203, 30, 30, 3), box(106, 102, 40, 40, 2)});
  EXPECT_EQ(ids(second), (std::vector<int32_t>{first[1].id, first[0].id}));
  const float a = 0.85f * 0.5f;
  EXPECT_FLOAT_EQ(second[1].x0, 100 * a + 106 * (1 - a));
  EXPECT_FLOAT_EQ(second[1].y1, 140 * a + 142 * (1 - a));

  // A new shape far from both takes the next free id.
  const int32_t next = t.st.nextId;
  const auto third = t.run(12, {second[0], second[1], box(10, 300, 20, 20)});
  EXPECT_EQ(third[2].id, next);
  EXPECT_EQ(t.st.nextId, next + 1);

  // A jump: frame 20 has no predecessor in the history.
  const auto jump = t.run(20, {box(300, 50, 20, 20)});
  EXPECT_EQ(jump[0].id, gridId(300, 50, kW, kH));
}

TEST(SentryIds, MatchingRadiusAndOneMatchPerPreviousBox) {
  Tracker t;
  t.p.values[kSnTrackSmooth] = 0;
  const auto a = t.run(0, {box(100, 100, 40, 40)});
  // radius = 40 x 0.75 + 640 x 0.04 = 55.6: a centre 55 away matches, 56 away does not.
  EXPECT_EQ(t.run(1, {box(155, 100, 40, 40)})[0].id, a[0].id);
  Tracker u;
  u.p.values[kSnTrackSmooth] = 0;
  const auto b = u.run(0, {box(100, 100, 40, 40)});
  EXPECT_NE(u.run(1, {box(156, 100, 40, 40)})[0].id, b[0].id);
  // Two boxes near one previous box: the first takes it, the second a fresh id.
  Tracker v;
  const auto c = v.run(0, {box(100, 100, 40, 40)});
  const auto d = v.run(1, {box(102, 100, 40, 40, 2), box(98, 100, 40, 40, 1)});
  EXPECT_EQ(d[0].id, c[0].id);
  EXPECT_NE(d[1].id, c[0].id);
}

TEST(SentryIds, KeepIdsOffGivesFreshIdsEveryFrame) {
  Tracker t;
  t.p.values[kSnTrackObjects] = 0;
  const auto a = t.run(0, {box(100, 100, 40, 40)});
  const auto b = t.run(1, {box(100, 100, 40, 40)});
  const auto c = t.run(2, {box(100, 100, 40, 40)});
  EXPECT_EQ(b[0].id, a[0].id + 1);
  EXPECT_EQ(c[0].id, b[0].id + 1);
}

TEST(SentryIds, AnEmptyFrameStillCountsAsThePreviousFrame) {
  Tracker t;
  t.run(0, {box(100, 100, 40, 40)});
  EXPECT_TRUE(t.run(1, {}).empty());
  ASSERT_EQ(t.st.history.count(1), 1u);
  // Frame 2 has a predecessor (without boxes): its box takes nextId, not a grid id.
  const int32_t next = t.st.nextId;
  EXPECT_EQ(t.run(2, {box(300, 300, 20, 20)})[0].id, next);
}

TEST(SentryIds, ChangedSettingsStartANewHistory) {
  Tracker t;
  t.run(0, {box(100, 100, 40, 40)});
  t.run(1, {box(101, 100, 40, 40)});
  const std::string before = t.key();
  t.p.values[kSnThreshold] = 0.5;  // index 8, inside the key
  EXPECT_NE(t.key(), before);
  const auto b = t.run(2, {box(102, 100, 40, 40)});
  EXPECT_EQ(b[0].id, gridId(102, 100, kW, kH));
  EXPECT_EQ(t.st.history.size(), 1u);
  EXPECT_EQ(t.st.nextId, b[0].id + 1);
  // Controls outside indices 2-18 leave the key alone; the size is part of it.
  Params q = t.p;
  q.values[kSnTrackSmooth] = 0.9;
  q.values[kSnSeed] = 5;
  EXPECT_EQ(traceSettingsKey(640, 360, q), t.key());
  EXPECT_NE(traceSettingsKey(641, 360, q), t.key());
  EXPECT_EQ(traceSettingsKey(64, 36, defaults()).rfind("64x36,0.000000,0.000000,1.000000", 0), 0u);
}

TEST(SentryIds, OneTarget) {
  Tracker t;
  t.p.values[kSnSelect] = 1;
  t.p.values[kSnPickX] = 0.9;
  t.p.values[kSnPickY] = 0.9;  // y from the bottom: (576, 36)
  const auto a = t.run(0, {box(100, 100, 40, 40, 3), box(560, 20, 30, 30, 1), box(300, 300, 20, 20, 2)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].x0, 560);
  // Next frame the target is that box's centre, however far the nearest box lies.
  const auto b = t.run(1, {box(100, 100, 40, 40, 3), box(300, 300, 20, 20, 2)});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].x0, 300);  // too far from the previous box to match it
  EXPECT_EQ(t.st.history[1].size(), 1u);
}

TEST(SentryIds, HistoryKeepsTheNewest96Frames) {
  Tracker t;
  for (int64_t f = 100; f < 100 + 120; ++f) t.run(f, {box(100, 100, 40, 40)});
  ASSERT_EQ(t.st.history.size(), kTraceHistory);
  EXPECT_EQ(t.st.history.begin()->first, 124);
  // A frame below all of them is stored and removed again at once.
  t.run(5, {box(100, 100, 40, 40)});
  EXPECT_EQ(t.st.history.size(), kTraceHistory);
  EXPECT_EQ(t.st.history.begin()->first, 124);
  // Rendering a kept frame again replaces its entry.
  t.run(150, {});
  EXPECT_TRUE(t.st.history[150].empty());
}
