// The overlay layout on the host: connection patterns, bent links and their
// dash phase, the colour cycle, frame rectangles, tag places, echo opacities
// and the tag texts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sentry_test_util.h"

using namespace lume;
using sentry_test::defaults;

namespace {

std::vector<std::pair<int, int>> pairs(const std::vector<Link>& links) {
  std::vector<std::pair<int, int>> v;
  for (const Link& l : links) v.push_back({l.a, l.b});
  return v;
}

using P = std::vector<std::pair<int, int>>;

}  // namespace

TEST(SentryLinks, Patterns) {
  // A unit square: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right (x 100 pixels).
  const std::vector<LinkItem> sq = {{0, 0, 1}, {100, 0, 2}, {0, 100, 3}, {100, 100, 4}};
  EXPECT_EQ(pairs(buildLinks(sq, 1, 2, 0)), (P{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(pairs(buildLinks(sq, 3, 2, 0)), (P{{0, 1}, {0, 2}, {0, 3}}));
  // Far pairs: the two diagonals, then two sides, and it stops at n = 4 links.
  EXPECT_EQ(pairs(buildLinks(sq, 5, 2, 0)), (P{{0, 3}, {1, 2}, {0, 1}, {2, 3}}));
  // Mesh within the reach: the sides (100) but not the diagonals (141).
  EXPECT_EQ(pairs(buildLinks(sq, 4, 2, 120)), (P{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
  EXPECT_TRUE(buildLinks(sq, 0, 2, 1000).empty());
  EXPECT_TRUE(buildLinks({}, 5, 2, 1000).empty());
  EXPECT_TRUE(buildLinks({{5, 5, 1}}, 1, 2, 1000).empty());
}

TEST(SentryLinks, NearestNeighboursSkipLinksAlreadyMadeTheOtherWay) {
  // Four points on a line at 0, 10, 30, 70.
  const std::vector<LinkItem> row = {{0, 0, 1}, {10, 0, 2}, {30, 0, 3}, {70, 0, 4}};
  EXPECT_EQ(pairs(buildLinks(row, 2, 1, 0)), (P{{0, 1}, {2, 1}, {3, 2}}));
  const auto two = pairs(buildLinks(row, 2, 2, 0));
  EXPECT_EQ(two, (P{{0, 1}, {0, 2}, {1, 2}, {3, 2}, {3, 1}}));
  // Links per item are held to 1..6, and never more than n - 1 per item.
  EXPECT_EQ(buildLinks(row, 2, 0, 0).size(), 3u);
  EXPECT_EQ(pairs(buildLinks(row, 2, 9, 0)), (P{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
}

TEST(SentryLinks, AtMost150) {
  std::vector<LinkItem> items;
  for (int i = 0; i < 20; ++i) items.push_back({(float)(i % 5) * 10, (float)(i / 5) * 10, i});
  // 190 candidate pairs within reach: the first 150 in (i, j) order are kept.
  const auto mesh = buildLinks(items, 4, 2, 1e6f);
  ASSERT_EQ(mesh.size(), 150u);
  P want;
  for (int i = 0; i < 20; ++i)
    for (int j = i + 1; j < 20; ++j) want.push_back({i, j});
  want.resize(150);
  EXPECT_EQ(pairs(mesh), want);
  std::vector<LinkItem> many;
  for (int i = 0; i < 300; ++i) many.push_back({(float)i, 0, i});
  EXPECT_EQ(buildLinks(many, 1, 2, 0).size(), 150u);
  EXPECT_EQ(buildLinks(many, 3, 2, 0).size(), 150u);
  EXPECT_EQ(buildLinks(many, 5, 2, 0).size(), 150u);
}

TEST(SentryLinks, BentLinksCarryTheDashPhase) {
  // Straight: one piece from A to B.
  const auto straight = linkPieces(10, 20, 110, 20, 0.005f, 1);
  ASSERT_EQ(straight.size(), 1u);
  EXPECT_EQ(straight[0].phase, 0);
  EXPECT_EQ(straight[0].x1, 110);

  struct Case {
    float length, c, scale;
    size_t pieces;
  };
  // s = clamp((int)(|B - A| (|c| + 0.5) / (40 scale)), 4, 20).
  for (const Case& k : {Case{100, 0.7f, 1, 4}, Case{400, 0.7f, 1, 12}, Case{400, -1, 0.5f, 20}, Case{2000, 1, 1, 20}}) {
    SCOPED_TRACE(k.length);
    const auto pieces = linkPieces(0, 0, k.length, 0, k.c, k.scale);
    ASSERT_EQ(pieces.size(), k.pieces);
    float drawn = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_FLOAT_EQ(pieces[i].phase, drawn);
      if (i > 0) {
        EXPECT_EQ(pieces[i].x0, pieces[i - 1].x1);
        EXPECT_EQ(pieces[i].y0, pieces[i - 1].y1);
      }
      drawn += std::hypot(pieces[i].x1 - pieces[i].x0, pieces[i].y1 - pieces[i].y0);
    }
    EXPECT_NEAR(pieces.back().x1, k.length, 1e-3);
    // The curve bends to the side of c: the middle lies off the line by c x length / 4.
    const LinkPiece& mid = pieces[pieces.size() / 2];
    EXPECT_NEAR(mid.y0, k.c * k.length * 0.25f, k.length * 0.02f);
  }
  // The dash pattern runs on across a joint: the line kernel's position at the
  // end of one piece equals that at the start of the next.
  const auto p = linkPieces(0, 0, 300, 0, 1, 1);
  for (size_t i = 1; i < p.size(); ++i) {
    const float len = std::hypot(p[i - 1].x1 - p[i - 1].x0, p[i - 1].y1 - p[i - 1].y0);
    for (float into : {-0.25f, 0.25f})  // just before and after the joint
      EXPECT_EQ(dashVisible(p[i - 1].phase + len + into, 6, 6), dashVisible(p[i].phase + into, 6, 6)) << i;
  }
}

TEST(SentryLayout, ColourCycle) {
  Params p = defaults();
  const float W = 500;
  struct Case {
    int mode, position, id;
    float x;
    double t;
    int want;
  };
  const Case cases[] = {
      {1, 7, 0, 0, 0, 2},   {2, 0, 13, 0, 0, 3},     {2, 0, -3, 0, 0, 2},  {3, 0, 13, 0, 5.9, 3},
      {3, 0, 13, 0, 6, 4},  {3, 0, 13, 0, 12, 0},    {5, 0, 0, 99, 0, 0},  {5, 0, 0, 100, 0, 1},
      {5, 0, 0, 499, 0, 4}, {9, 0, 0, 250, 0, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cycleIndex(c.mode, c.position, c.id, c.x, c.t, p, W), c.want)
        << "mode " << c.mode << " id " << c.id << " t " << c.t;
  // Random per frame: every colour turns up among 100 ids, and the choice changes with the frame.
  std::set<int> seen;
  int moved = 0;
  for (int id = 0; id < 100; ++id) {
    const int got = cycleIndex(4, 0, id, 0, 3, p, W);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, 5);
    seen.insert(got);
    moved += got != cycleIndex(4, 0, id, 0, 4, p, W);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_GT(moved, 50);
}

TEST(SentryLayout, FrameRectangles) {
  Params p = defaults();
  const Box b{100, 50, 140, 70, 1, 1, 1};  // 40 x 20, centre (120, 60)
  struct Case {
    double padding, fixed;
    bool square;
    float scale;
    FrameRect want;
  };
  const Case cases[] = {
      {4, 0, false, 0.5f, {98, 48, 142, 72}},
      {4, 0, true, 0.5f, {98, 38, 142, 82}},
      {-10, 0, false, 1, {110, 59, 130, 61}},   // the half height never falls below 1
      {0, 0.1, false, 1, {95, 35, 145, 85}},    // a fixed square of 0.1 x 500
  };
  for (const Case& c : cases) {
    p.values[kSnPadding] = c.padding;
    p.values[kSnFixedSize] = c.fixed;
    p.values[kSnSquareBoxes] = c.square;
    const FrameRect r = frameRectOf(b, p, c.scale, 500);
    EXPECT_FLOAT_EQ(r.x0, c.want.x0);
    EXPECT_FLOAT_EQ(r.y0, c.want.y0);
    EXPECT_FLOAT_EQ(r.x1, c.want.x1);
    EXPECT_FLOAT_EQ(r.y1, c.want.y1);
  }
}

TEST(SentryLayout, TagPlacesAndEchoes) {
  const FrameRect r{100, 50, 200, 90};
  struct Case {
    int pos;
    FrameRect rect;
    float x, y;
  };
  const Case cases[] = {
      {0, r, 100, 50 - 23}, {1, r, 106, 55}, {2, r, 100, 93}, {3, r, 208, 50},
      {0, {100, 10, 200, 90}, 100, 93},  // above a frame at the top edge: below it
  };
  for (const Case& c : cases) {
    float x, y;
    tagPosition(c.rect, c.pos, 20, x, y);
    EXPECT_FLOAT_EQ(x, c.x) << c.pos;
    EXPECT_FLOAT_EQ(y, c.y) << c.pos;
  }
  const float want[5] = {0.09167f, 0.18333f, 0.275f, 0.36667f, 0.45833f};
  for (int k = 5; k >= 1; --k) EXPECT_NEAR(echoOpacity(k, 5, 1), want[5 - k], 1e-4) << k;
}

TEST(SentryTags, FormatTag) {
  const Box b{10, 20, 50, 41, 3, 0.4567f, 7};
  struct Case {
    const char* tmpl;
    const char* want;
  };
  const Case cases[] = {
      {"x: {x}  y: {y}", "x: 30  y: 31"},
      {"{w}x{h}", "40x21"},
      {"ID {id} {n}", "ID 7 07"},
      {"{conf} {pct}", "0.46 46%"},
      {"{frame}/{count}", "12/3"},
      {"{word}!", "object!"},
      {"{cou} {} {", "{cou} {} {"},
      {"a{x", "a{x"},
      {"}{id}{", "}7{"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTag(c.tmpl, b, 12, 3, "object", 640, 640), c.want) << c.tmpl;
  }
  Box one = b;
  one.id = 1;
  EXPECT_EQ(formatTag("{num}", one, 0, 0, "", 640, 640), "044");
  one.id = 9;
  EXPECT_EQ(formatTag("{num}", one, 0, 0, "", 640, 640).size(), 3u);
  // Confidence is shown at most 0.99.
  Box sure = b;
  sure.conf = 1.0f;
  EXPECT_EQ(formatTag("{conf} {pct}", sure, 0, 0, "", 640, 640), "0.99 99%");
  // Coordinates print in outW / refW units.
  EXPECT_EQ(formatTag("{x}", b, 0, 0, "", 320, 640), "60");
  // A long word gives its first 24 bytes; far-out values stay bounded.
  EXPECT_EQ(formatTag("{word}", b, 0, 0, std::string(30, 'w'), 640, 640), std::string(24, 'w'));
  const Box huge{-3e38f, 0, 3e38f, 0, 0, std::nanf(""), INT32_MIN};
  const std::string t = formatTag("{x}{w}{id}{n}{num}{conf}{pct}", huge, INT32_MAX, INT32_MIN, "", 640, 640);
  EXPECT_LT(t.size(), 7u * 32u);
}

TEST(SentryTags, ShuffleAndGlyphs) {
  // Without shuffle the text stays; more than 48 glyphs draw the first 48.
  std::string plain = "TRK 01";
  EXPECT_EQ(tagGlyphs(plain, 0, 0, 5, 0).size(), 6u);
  EXPECT_EQ(plain, "TRK 01");
  std::string longText(60, 'A');
  EXPECT_EQ(tagGlyphs(longText, 0, 0, 5, 0).size(), 48u);

  // Shuffle 1: about half of the non-space bytes change, spaces never, and
  // every replacement comes from the shuffle's characters.
  const std::string source = "abcdefghij klmnopqrst uvwxyzabcd efghijklmn";
  size_t changed = 0, letters = 0;
  for (int32_t salt = 0; salt < 40; ++salt) {
    std::string s = source;
    tagGlyphs(s, 1, 3, 17, salt);
    for (size_t i = 0; i < s.size(); ++i) {
      if (source[i] == ' ') {
        EXPECT_EQ(s[i], ' ');
        continue;
      }
      ++letters;
      if (s[i] != source[i]) {
        ++changed;
        EXPECT_NE(std::string("0123456789ABCDEFXYZ#%").find(s[i]), std::string::npos);
      }
    }
  }
  EXPECT_NEAR((double)changed / (double)letters, 0.5, 0.06);
  // Echo copies (another salt) and other frames shuffle differently.
  std::string a = source, b = source, c = source;
  tagGlyphs(a, 1, 3, 17, 31);
  tagGlyphs(b, 1, 3, 17, 32);
  tagGlyphs(c, 1, 3, 18, 31);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);

  // A shuffle that cuts a UTF-8 sequence leaves bytes the decoding takes
  // without reading past the text.
  struct Cut {
    std::string text;
    size_t glyphs;
  };
  for (const Cut& k : {Cut{"AB\xC3", 2}, Cut{"\xE2\x82", 0}, Cut{"\xA9Z", 1}, Cut{"A\xF0\x9F\x98", 1},
                       Cut{"\xC3" "A", 1}, Cut{"\xFF\xFE" "ok", 2}}) {
    std::string s = k.text;
    EXPECT_EQ(tagGlyphs(s, 0, 0, 0, 0).size(), k.glyphs) << k.text;
  }
  std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC";
  for (int32_t salt = 0; salt < 64; ++salt) {
    std::string s = umlauts;
    EXPECT_LE(tagGlyphs(s, 1, 0, 2, salt).size(), s.size());
  }
}
