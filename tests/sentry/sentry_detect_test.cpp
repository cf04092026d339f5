// Shape detection and marker candidates on hand-made score images.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "sentry_test_util.h"

using namespace lume;
using sentry_test::blobs;
using sentry_test::defaults;
using sentry_test::Fill;
using sentry_test::scoreImage;

namespace {

// Fixed threshold 0.5, no joining, no size limits unless a case sets them.
Params fixedParams(int merge = 0) {
  Params p = defaults();
  p.values[kSnAdaptive] = 0;
  p.values[kSnThreshold] = 0.5;
  p.values[kSnMergeNearby] = merge;
  p.values[kSnMinBlob] = 0;
  p.values[kSnMaxBlob] = 1;
  return p;
}

struct Expect {
  float x0, y0, x1, y1;
};

void expectBoxes(const std::vector<Box>& got, const std::vector<Expect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(got[i].x0, want[i].x0);
    EXPECT_FLOAT_EQ(got[i].y0, want[i].y0);
    EXPECT_FLOAT_EQ(got[i].x1, want[i].x1);
    EXPECT_FLOAT_EQ(got[i].y1, want[i].y1);
    EXPECT_EQ(got[i].id, 0);
  }
}

}  // namespace

// Joining, corner contact and the join radius, on a 40 x 20 image in its own pixel units.
TEST(SentryDetect, JoiningAndConnectivity) {
  struct Case {
    const char* name;
    std::vector<Fill> fills;
    int merge;
    std::vector<Expect> want;  // strongest first
  };
  const std::vector<Case> cases = {
      // Two blobs of a row with 2 unset pixels between them.
      {"gap 2, no join", {{2, 2, 6, 5, 0.9f}, {8, 2, 11, 5, 0.9f}}, 0, {{2, 2, 6, 5}, {8, 2, 11, 5}}},
      {"gap 2, join 1", {{2, 2, 6, 5, 0.9f}, {8, 2, 11, 5, 0.9f}}, 1, {{2, 2, 11, 5}}},
      {"gap 3, join 1", {{2, 2, 6, 5, 0.9f}, {9, 2, 12, 5, 0.9f}}, 1, {{2, 2, 6, 5}, {9, 2, 12, 5}}},
      // Diagonal contact alone does not connect.
      {"corner touch", {{2, 2, 5, 5, 0.9f}, {5, 5, 9, 8, 0.9f}}, 0, {{5, 5, 9, 8}, {2, 2, 5, 5}}},
      // A join radius above 8 is 8: a gap of 16 closes, 17 does not.
      {"join 12 as 8, gap 16", {{0, 0, 3, 2, 0.9f}, {19, 0, 21, 2, 0.9f}}, 12, {{0, 0, 21, 2}}},
      {"join 12 as 8, gap 17", {{0, 0, 3, 2, 0.9f}, {20, 0, 22, 2, 0.9f}}, 12, {{0, 0, 3, 2}, {20, 0, 22, 2}}},
      // A shape at the image edge, and one analysis pixel at (0, 0).
      {"edge", {{35, 15, 40, 20, 0.9f}}, 1, {{35, 15, 40, 20}}},
      {"one pixel", {{0, 0, 1, 1, 0.9f}}, 0, {{0, 0, 1, 1}}},
      // A U shape whose arms meet only through the bottom row: one component.
      {"u shape", {{2, 2, 4, 8, 0.9f}, {8, 2, 10, 8, 0.9f}, {2, 7, 10, 8, 0.9f}}, 0, {{2, 2, 10, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = blobs(40, 20, c.fills);
    expectBoxes(detect(s, 40, 20, fixedParams(c.merge), 40, 20), c.want);
  }
}

TEST(SentryDetect, JoinedShapesCountOnlyTheirOwnPixels) {
  const auto s = blobs(40, 20, {{2, 2, 6, 5, 0.9f}, {8, 2, 11, 5, 0.6f}});
  const auto one = detect(s, 40, 20, fixedParams(1), 40, 20);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].weight, 12 * 0.9 + 9 * 0.6, 1e-4);
  EXPECT_NEAR(one[0].conf, (12 * 0.9 + 9 * 0.6) / 21, 1e-6);
  const auto two = detect(s, 40, 20, fixedParams(0), 40, 20);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0].weight, 12 * 0.9, 1e-4);  // the stronger first
  EXPECT_NEAR(two[1].weight, 9 * 0.6, 1e-4);
}

TEST(SentryDetect, ScalesToTheWorkingImage) {
  // 40 x 20 analysis pixels shown on 400 x 100 working pixels.
  const auto s = blobs(40, 20, {{3, 4, 5, 6, 0.9f}});
  expectBoxes(detect(s, 40, 20, fixedParams(), 400, 100), {{30, 20, 50, 30}});
}

// Size limits are shares of the working width, for either side.
TEST(SentryDetect, SizeLimits) {
  // maxSide = 0.1 x 100 = 10: a shape 25 wide and 5 high.
  const auto wide = blobs(100, 20, {{10, 4, 35, 9, 0.8f}});
  Params p = fixedParams();
  p.values[kSnMaxBlob] = 0.1;

  p.values[kSnLargeBlobs] = 1;  // Break into tiles
  const auto tiles = detect(wide, 100, 20, p, 100, 20);
  expectBoxes(tiles, {{10, 4, 10 + 25.f / 3, 9}, {10 + 25.f / 3, 4, 10 + 50.f / 3, 9}, {10 + 50.f / 3, 4, 35, 9}});
  float sum = 0;
  for (const Box& b : tiles) {
    sum += b.weight;
    EXPECT_FLOAT_EQ(b.conf, 0.8f);
  }
  EXPECT_NEAR(sum, 125 * 0.8, 1e-3);

  p.values[kSnLargeBlobs] = 0;  // Drop
  EXPECT_TRUE(detect(wide, 100, 20, p, 100, 20).empty());
  p.values[kSnLargeBlobs] = 2;  // Keep
  expectBoxes(detect(wide, 100, 20, p, 100, 20), {{10, 4, 35, 9}});

  // minSide = 0.05 x 100 = 5: a line one pixel high and 6 wide passes, 4 wide does not.
  Params q = fixedParams();
  q.values[kSnMinBlob] = 0.05;
  expectBoxes(detect(blobs(100, 20, {{10, 4, 16, 5, 0.8f}, {40, 4, 44, 5, 0.8f}}), 100, 20, q, 100, 20),
              {{10, 4, 16, 5}});
}

TEST(SentryDetect, AdaptiveThreshold) {
  Params p = fixedParams();
  p.values[kSnAdaptive] = 1;
  // Zero everywhere: t = 0.02 and nothing is above it. Uniform 0.5: t = 0.5, nothing above.
  EXPECT_TRUE(detect(scoreImage(64, 16, [](int, int) { return 0.0f; }), 64, 16, p, 64, 16).empty());
  EXPECT_TRUE(detect(scoreImage(64, 16, [](int, int) { return 0.5f; }), 64, 16, p, 64, 16).empty());
  // Values at or below 0.02 never pass, however few are brighter.
  EXPECT_TRUE(detect(scoreImage(64, 16, [](int x, int) { return x < 60 ? 0.0f : 0.015f; }), 64, 16, p, 64, 16).empty());

  // A ramp along one row of 1000: the k-th smallest of the values is the threshold.
  struct Case {
    double threshold;
    int firstKept;  // k + 1, k = (int)(q n)
  };
  for (const Case& c : {Case{0.45, 958}, Case{0.05, 930}, Case{0.95, 993}}) {
    SCOPED_TRACE(c.threshold);
    p.values[kSnThreshold] = c.threshold;
    const float thr = (float)c.threshold;
    const float q = 1.0f - ((1.0f - thr) * 0.07f + 0.004f);
    ASSERT_EQ((int)(q * 1000.0f) + 1, c.firstKept);
    const auto ramp = scoreImage(1000, 1, [](int x, int) { return (float)x / 999.0f; });
    expectBoxes(detect(ramp, 1000, 1, p, 1000, 1), {{(float)c.firstKept, 0, 1000, 1}});
  }
}

// Scores that are not numbers (a dry run's undefined block) count as 0, in the
// threshold selection too.
TEST(SentryDetect, ScoresThatAreNotNumbersCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Params p = fixedParams();
  p.values[kSnAdaptive] = 1;
  for (int merge : {0, 1}) {
    p.values[kSnMergeNearby] = merge;
    const auto clean = blobs(64, 32, {{10, 10, 16, 16, 0.9f}, {40, 5, 44, 9, 0.7f}});
    auto dirty = clean;
    for (size_t i = 0; i < dirty.size(); ++i)
      if (dirty[i].r == 0.0f && i % 3 != 0) dirty[i].r = nan;
    const auto want = detect(clean, 64, 32, p, 64, 32);
    ASSERT_EQ(want.size(), 2u);
    const auto got = detect(dirty, 64, 32, p, 64, 32);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x0, want[i].x0);
      EXPECT_EQ(got[i].x1, want[i].x1);
      EXPECT_EQ(got[i].weight, want[i].weight);
    }
  }
}

TEST(SentryDetect, UnionFindHalvesPaths) {
  std::vector<int32_t> parent = {0, 0, 1, 2, 3};
  EXPECT_EQ(ufFind(parent, 4), 0);
  EXPECT_EQ(parent[4], 2);  // 4 -> its grandparent 2, then 2 -> 0
  EXPECT_EQ(parent[2], 0);
}

namespace {

// An image whose channel 1 (edge strength) holds peaks of the given values.
std::vector<F4> peaks(int w, int h, const std::vector<std::array<float, 3>>& at) {
  std::vector<F4> s((size_t)w * h, f4(0, 0, 0, 1));
  for (const auto& a : at) s[(size_t)a[1] * w + (size_t)a[0]].g = a[2];
  return s;
}

}  // namespace

TEST(SentryPoints, Candidates) {
  const std::vector<Box> none;
  const auto img = peaks(20, 12, {{5, 5, 0.5f}, {12, 6, 0.3f}, {16, 9, 0.12f}, {3, 9, 0.11f}, {1, 5, 0.9f}});
  // Corner mode reads the edge strength alone; 0.11 is no point; two pixels from the border never qualify.
  const auto pts = findPoints(img, 20, 12, true, 10, 20, 12, none, false);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_FLOAT_EQ(pts[0].x, 5.5f);
  EXPECT_FLOAT_EQ(pts[0].y, 5.5f);
  EXPECT_FLOAT_EQ(pts[0].score, 0.5f);
  EXPECT_FLOAT_EQ(pts[1].score, 0.3f);
  EXPECT_FLOAT_EQ(pts[2].score, 0.12f);
  // Otherwise edge and search score are averaged: 0.5 -> 0.25, 0.3 -> 0.15, the others fall below 0.12.
  const auto avg = findPoints(img, 20, 12, false, 10, 20, 12, none, false);
  ASSERT_EQ(avg.size(), 2u);
  EXPECT_FLOAT_EQ(avg[0].score, 0.25f);
  // The limit cuts the strongest-first list.
  EXPECT_EQ(findPoints(img, 20, 12, true, 2, 20, 12, none, false).size(), 2u);
  EXPECT_TRUE(findPoints(img, 20, 12, true, 0, 20, 12, none, false).empty());
  // Too small an image has no candidates.
  EXPECT_TRUE(findPoints(peaks(4, 12, {{2, 5, 0.9f}}), 4, 12, true, 10, 4, 12, none, false).empty());
}

TEST(SentryPoints, PlateausAndInsideOnly) {
  // A flat pair of equal neighbours gives a point at each; a greater neighbour disqualifies.
  const auto img = peaks(20, 12, {{6, 6, 0.4f}, {7, 6, 0.4f}, {12, 6, 0.4f}, {13, 7, 0.41f}});
  const auto pts = findPoints(img, 20, 12, true, 10, 20, 12, {}, false);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_FLOAT_EQ(pts[0].score, 0.41f);

  // Only inside: boxes are half-open, and no box keeps nothing.
  EXPECT_TRUE(findPoints(img, 20, 12, true, 10, 20, 12, {}, true).empty());
  const Box edge{0, 0, 6.5f, 12, 1, 1, 1};  // the point at x = 6.5 lies on its right edge
  EXPECT_TRUE(findPoints(img, 20, 12, true, 10, 20, 12, {edge}, true).empty());
  const Box holds{0, 0, 6.6f, 12, 1, 1, 1};
  const auto in = findPoints(img, 20, 12, true, 10, 20, 12, {edge, holds}, true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_FLOAT_EQ(in[0].x, 6.5f);
}
