// The SLURRY render: analysis sizes, frame walk, melt cache and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "melt_fixture.h"

namespace {

using lume::F4;
using lume::MeltCache;
using lume::MeltSizes;
using melt_test::Clip;
using melt_test::defaults;
using melt_test::RecordingBackend;

struct SizeCase {
  int W, H;
  int blockSize;
  int factor, aw, ah;
  float step;
  int block, range, gw, gh;
  const char* key;
};

TEST(MeltSizes, FollowTheWorkedNumbers) {
  const SizeCase cases[] = {
      {1920, 1080, 2, 4, 480, 270, 4.0f, 4, 6, 120, 68, "1920x1080:4:6:480"},
      {1920, 1080, 4, 4, 480, 270, 4.0f, 16, 6, 30, 17, "1920x1080:16:6:480"},
      {3840, 2160, 2, 8, 480, 270, 8.0f, 4, 6, 120, 68, "3840x2160:4:6:480"},
      {1280, 720, 2, 3, 426, 240, 1280.0f / 426.0f, 4, 5, 107, 60, "1280x720:4:5:426"},
      {720, 480, 2, 2, 360, 240, 2.0f, 4, 5, 90, 60, "720x480:4:5:360"},
      {64, 36, 2, 1, 64, 36, 1.0f, 4, 1, 16, 9, "64x36:4:1:64"},
      {5, 3, 2, 1, 5, 3, 1.0f, 4, 1, 2, 1, "5x3:4:1:5"},  // never finer than the frame
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.key);
    const MeltSizes z = lume::meltSizes(c.W, c.H, (float)c.H / 1080.0f, defaults({{lume::kSlBlockSize, c.blockSize}}));
    EXPECT_EQ(z.factor, c.factor);
    EXPECT_EQ(z.aw, c.aw);
    EXPECT_EQ(z.ah, c.ah);
    EXPECT_FLOAT_EQ(z.step, c.step);
    EXPECT_EQ(z.block, c.block);
    EXPECT_EQ(z.range, c.range);
    EXPECT_EQ(z.gw, c.gw);
    EXPECT_EQ(z.gh, c.gh);
    EXPECT_FLOAT_EQ(z.blockPx, (float)c.block * c.step);
    EXPECT_EQ(z.settingsKey, c.key);
    EXPECT_EQ(z.steps, 12);
  }
  // Degenerate sizes stay defined.
  const MeltSizes zero = lume::meltSizes(0, 0, 0.0f, defaults());
  EXPECT_EQ(zero.aw, 8);
  EXPECT_GE(zero.gw, 1);
  EXPECT_EQ(lume::meltSizes(-4, 2, 0.0f, defaults()).settingsKey.substr(0, 5), "-4x2:");
}

// The frames a render asks for: t, t - M and every step's frame, once each.
TEST(MeltRender, AsksForTheWholeWindowOnce) {
  RecordingBackend rec;
  Clip clip;
  clip.width = 64;
  clip.height = 36;
  lume::StateStore store;
  melt_test::render(&rec, clip, 30, defaults(), &store);
  std::set<int64_t> keys;
  for (auto [k, n] : clip.asked) {
    EXPECT_EQ(n, 1) << k;
    keys.insert(k);
  }
  std::set<int64_t> want;
  for (int f = 18; f <= 30; ++f) want.insert(f * 1000);
  EXPECT_EQ(keys, want);

  // A zero-size frame draws nothing but still asks for the same window.
  Clip empty;
  empty.width = 0;
  empty.height = 0;
  RecordingBackend rec0;
  melt_test::render(&rec0, empty, 30, defaults({{lume::kSlMemory, 3}}), &store);
  EXPECT_EQ(empty.asked.size(), 4u);
  EXPECT_TRUE(rec0.launches.empty());
}

TEST(MeltRender, NoCurrentFrameDrawsNothing) {
  RecordingBackend rec;
  Clip clip;
  clip.first = 1000;  // nothing exists
  lume::StateStore store;
  lume::Ctx ctx = melt_test::makeCtx(&rec, clip, 5, &store);
  F4* o = ctx.out->as<F4>();
  std::fill(o, o + clip.width * clip.height, lume::f4(0.125f, 0.25f, 0.5f, 1));
  lume::slurryRender(ctx, defaults());
  EXPECT_TRUE(rec.launches.empty());
  EXPECT_EQ(o[17].g, 0.25f);
  EXPECT_TRUE(store.empty());
}

// Motion found between consecutive frames moves the old picture onto the new one:
// on a clip that slides 3 px a frame the melt rebuilds the current frame, while
// without push it shows the frame `memory` steps back.
TEST(MeltRender, MeasuredMotionCarriesTheOldPictureAlong) {
  RecordingBackend rec;
  Clip clip;
  clip.width = 480;
  clip.height = 270;
  clip.vx = 3;
  clip.vy = 0;
  for (int memory : {1, 4}) {
    SCOPED_TRACE(memory);
    lume::StateStore store;
    const double t = 40;
    const std::vector<F4> pushed = melt_test::render(&rec, clip, t, defaults({{lume::kSlMemory, memory}}), &store);
    const std::vector<F4> held =
        melt_test::render(&rec, clip, t, defaults({{lume::kSlMemory, memory}, {lume::kSlMotionStrength, 0}}), &store);
    const std::vector<uint32_t> now = melt_test::movingFrame(clip.width, clip.height, t, clip.vx, clip.vy);
    const std::vector<uint32_t> back = melt_test::movingFrame(clip.width, clip.height, t - memory, clip.vx, clip.vy);
    std::vector<std::vector<uint32_t>> steps(memory + 1);
    for (int k = 1; k <= memory; ++k)
      steps[k] = melt_test::movingFrame(clip.width, clip.height, t - memory + k, clip.vx, clip.vy);
    int same = 0, total = 0, heldBack = 0;
    for (int y = 24; y < clip.height - 24; ++y)
      for (int x = 24 + 3 * memory; x < clip.width - 24; ++x) {
        const size_t i = (size_t)y * clip.width + x;
        const F4 live = lume::unpackPixel(now[i]);
        same += pushed[i].r == live.r && pushed[i].g == live.g && pushed[i].b == live.b;
        // Held, the picture is the old frame eased toward each step's frame by recovery.
        float r = lume::unpackPixel(back[i]).r;
        for (int k = 1; k <= memory; ++k) r += (lume::unpackPixel(steps[k][i]).r - r) * 0.03f;
        heldBack += std::fabs(held[i].r - r) < 1e-4f;
        ++total;
      }
    EXPECT_EQ(same, total);
    EXPECT_EQ(heldBack, total);
  }
}

TEST(MeltCache, ReusesLumaAndMotionAcrossRenders) {
  RecordingBackend rec;
  Clip clip;
  lume::StateStore store;
  const lume::Params p = defaults();
  auto renderAt = [&](double t, const lume::Params& q) {
    rec.launches.clear();
    melt_test::render(&rec, clip, t, q, &store);
  };

  renderAt(20, p);
  EXPECT_EQ(rec.count("k_lums"), 13);
  EXPECT_EQ(rec.count("k_bm"), 12);
  EXPECT_EQ(rec.count("k_coh"), 12);
  EXPECT_EQ(rec.count("k_warp"), 12);
  EXPECT_EQ(rec.count("k_meltinit"), 1);
  EXPECT_EQ(rec.count("k_meltfinal"), 1);
  EXPECT_EQ(rec.count("k_bits"), 0);

  const MeltCache& cache = *static_cast<const MeltCache*>(store.at("melt").get());
  EXPECT_EQ(cache.settingsKey, lume::meltSizes(clip.width, clip.height, (float)clip.height / 1080, p).settingsKey);
  EXPECT_EQ(cache.lumas.size(), 13u);
  EXPECT_EQ(cache.motions.size(), 12u);
  EXPECT_EQ(cache.motions.begin()->first, 9000);  // filed under the later frame

  renderAt(20, p);  // a re-render reads everything from the cache
  EXPECT_EQ(rec.count("k_lums"), 0);
  EXPECT_EQ(rec.count("k_bm"), 0);
  EXPECT_EQ(rec.count("k_warp"), 12);

  renderAt(21, p);  // the next frame adds one of each
  EXPECT_EQ(rec.count("k_lums"), 1);
  EXPECT_EQ(rec.count("k_bm"), 1);

  // Flow unity works on a copy: the cache stays valid, and 0 skips smoothing.
  renderAt(21, defaults({{lume::kSlCoherence, 0.9}, {lume::kSlBlocky, 0.1}, {lume::kSlHoles, 1}}));
  EXPECT_EQ(rec.count("k_lums") + rec.count("k_bm"), 0);
  renderAt(21, defaults({{lume::kSlCoherence, 0}}));
  EXPECT_EQ(rec.count("k_lums") + rec.count("k_bm") + rec.count("k_coh"), 0);

  // A shorter memory reads a window already cached.
  renderAt(21, defaults({{lume::kSlMemory, 5}}));
  EXPECT_EQ(rec.count("k_lums") + rec.count("k_bm"), 0);

  // A new search range changes the settings key and empties the cache. (At this
  // small size every block size rounds to 4 analysis pixels.)
  renderAt(21, defaults({{lume::kSlBlockSize, 4}}));
  EXPECT_EQ(rec.count("k_lums"), 4);  // only what the memory of 5 had pruned
  renderAt(21, defaults({{lume::kSlSearchRange, 96}}));
  EXPECT_EQ(rec.count("k_lums"), 13);
  EXPECT_EQ(rec.count("k_bm"), 12);

  // A jump keeps only entries within [t - M - 3, t + 3].
  renderAt(21, p);
  renderAt(60, p);
  EXPECT_EQ(rec.count("k_lums"), 13);
  for (const auto& m : {cache.lumas, cache.motions})
    for (const auto& [key, block] : m) {
      EXPECT_GE(key, 45000);
      EXPECT_LE(key, 63000);
    }
  EXPECT_EQ(cache.lumas.size(), 13u);
  renderAt(58, p);  // back two frames: within the window, all cached
  EXPECT_EQ(rec.count("k_lums"), 2);

  // Without a state store nothing survives the render.
  rec.launches.clear();
  melt_test::render(&rec, clip, 60, p, nullptr);
  EXPECT_EQ(rec.count("k_lums"), 13);
}

// Damage that depends on the frame index only shows up in the render as well.
lume::Params busy() {
  return defaults({{lume::kSlMemory, 5},
                   {lume::kSlBitErrors, 0.7},
                   {lume::kSlColErrors, 0.5},
                   {lume::kSlShards, 0.6},
                   {lume::kSlDrip, 0.5},
                   {lume::kSlHeal, 0.3},
                   {lume::kSlDrift, 0.8},
                   {lume::kSlHoles, 0.7},
                   {lume::kSlWhere, 4},
                   {lume::kSlZoneThreshold, 0.1},
                   {lume::kSlColourSplit, 30},
                   {lume::kSlSplitDir, 40}});
}

TEST(MeltRender, SamePicturesInAnyRenderOrder) {
  Clip clip;
  clip.width = 64;
  clip.height = 28;
  clip.vx = 1.5f;
  clip.vy = -1;
  for (const lume::Params& p : {defaults({{lume::kSlMemory, 4}}), busy()}) {
    std::map<int, std::vector<F4>> fresh;
    for (int t = 8; t <= 16; ++t) fresh[t] = melt_test::render(lume::cpuBackend(), clip, t, p, nullptr);

    const std::vector<std::vector<int>> orders = {
        {8, 9, 10, 11, 12, 13, 14, 15, 16}, {16, 15, 14, 13, 12, 11, 10, 9, 8}, {12, 8, 16, 9, 13, 10, 15, 11, 14, 12}};
    for (const std::vector<int>& order : orders) {
      lume::StateStore store;
      for (int t : order)
        EXPECT_TRUE(melt_test::samePixels(melt_test::render(lume::cpuBackend(), clip, t, p, &store), fresh[t]))
            << "frame " << t;
    }
  }
}

TEST(MeltRender, BandsAreChosenPerFrameAndOnlyThenPainted) {
  lume::BitsArgs a{}, b{};
  EXPECT_EQ(lume::chooseBands(7, 0.0f, 1920, 1080, 1.0f, a), 0);
  int withBands = 0;
  for (int fi = -20; fi < 300; ++fi) {
    lume::BitsArgs r{};
    const int n = lume::chooseBands(fi, 1.6f, 1920, 1080, 1.0f, r);
    ASSERT_LE(n, 16);
    ASSERT_EQ(r.count, n);
    withBands += n > 0;
    for (int j = 0; j < n; ++j) {
      EXPECT_GE(r.top[j], 0);
      EXPECT_LT(r.top[j], 1080);
      EXPECT_GE(r.rows[j], 2);
      EXPECT_LE(r.rows[j], 30);
      EXPECT_LE(std::abs(r.shift[j]), 288);
      EXPECT_GE(r.hue[j], 0.0f);
      EXPECT_LE(r.hue[j], 1.0f);
    }
    for (int j = n; j < 16; ++j) EXPECT_EQ(r.rows[j], 0);
  }
  EXPECT_GT(withBands, 200);
  // Small frames keep bands at least one row high.
  lume::chooseBands(3, 1.6f, 64, 36, 36.0f / 1080.0f, a);
  for (int j = 0; j < a.count; ++j) EXPECT_EQ(a.rows[j], 1);
  lume::chooseBands(3, 1.6f, 64, 36, 36.0f / 1080.0f, b);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));

  // k_bits runs on exactly the steps that have bands.
  RecordingBackend rec;
  Clip clip;
  lume::StateStore store;
  const float E = 0.4f;
  melt_test::render(&rec, clip, 30, defaults({{lume::kSlBitErrors, E}}), &store);
  int steps = 0;
  for (int fi = 19; fi <= 30; ++fi) {
    lume::BitsArgs r{};
    steps += lume::chooseBands(fi, E, clip.width, clip.height, (float)clip.height / 1080, r) > 0;
  }
  EXPECT_GT(steps, 0);
  EXPECT_EQ(rec.count("k_bits"), steps);
}

TEST(PunchMask, GrowsFromMovingBlocks) {
  const int gw = 5, gh = 4;
  std::vector<lume::BlockMotion> field(gw * gh, lume::BlockMotion{0, 0, 0, 0});
  field[2 * gw + 2].magnitude = 0.3f;   // eases to 0.5
  field[0 * gw + 4].magnitude = 0.1f;   // below the onset
  std::vector<float> m = lume::punchMask(field.data(), gw, gh, 0.3f);  // reach 1 block
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
      EXPECT_FLOAT_EQ(m[y * gw + x], near ? 0.5f : 0.0f) << x << "," << y;
    }
  m = lume::punchMask(field.data(), gw, gh, 0.0f);
  EXPECT_FLOAT_EQ(m[2 * gw + 2], 0.5f);
  EXPECT_EQ(m[2 * gw + 3], 0.0f);
  field[2 * gw + 2].magnitude = 1.41f;
  m = lume::punchMask(field.data(), gw, gh, 1.0f);  // reach 3: the whole grid
  for (float v : m) EXPECT_EQ(v, 1.0f);
}

// The current frame stays in the per-render map even when the last step's time,
// (t - M) + M in floating point, is not exactly t.
TEST(MeltRender, KeepsTheCurrentFrameWhenTheLastStepRoundsAway) {
  // Early in a clip, for instance at 0.1.
  double t = 0;
  for (int i = 1; i < 480 && t == 0; ++i)
    if (((double)i / 40 - 12.0) + 12.0 != (double)i / 40) t = (double)i / 40;
  ASSERT_NE(t, 0.0);
  RecordingBackend rec;
  Clip clip;
  lume::StateStore store;
  lume::Ctx ctx = melt_test::makeCtx(&rec, clip, t, &store);
  const lume::DBufPtr current = ctx.frames.at(lume::frameKey(t));
  lume::slurryRender(ctx, defaults());
  ASSERT_EQ(ctx.frames.count(lume::frameKey(t)), 1u);
  EXPECT_EQ(ctx.frames.at(lume::frameKey(t)), current);
  EXPECT_EQ(clip.asked[lume::frameKey(t)], 1);
  // Earlier steps' frames were let go.
  EXPECT_EQ(ctx.frames.count(lume::frameKey(t - 5)), 0u);
}

TEST(MeltRender, ControlsThatAreNotFiniteTakeTheirDefaults) {
  Clip clip;
  lume::Params bad = defaults();
  for (double& v : bad.values) v = std::nan("");
  bad.values[lume::kSlPosterize] = INFINITY;
  const std::vector<F4> got = melt_test::render(lume::cpuBackend(), clip, 20, bad, nullptr);
  EXPECT_TRUE(melt_test::samePixels(got, melt_test::render(lume::cpuBackend(), clip, 20, defaults(), nullptr)));
}

TEST(MeltRender, SmallAndEarlyFramesRender) {
  // Early in a clip the walk starts from the first frame there is.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{96, 54}, std::pair{1, 4097}}) {
    Clip clip;
    clip.width = w;
    clip.height = h;
    lume::StateStore store;
    for (double t : {0.0, 2.0, 2.5}) {
      clip.asked.clear();
      const std::vector<F4> o = melt_test::render(lume::cpuBackend(), clip, t, busy(), &store);
      for (const F4& p : o) {
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && std::isfinite(p.a));
        EXPECT_GE(p.g, -1e-6f);
        EXPECT_LE(p.g, 1.0f + 1e-6f);
      }
      // Frames before the first were asked once each and stood in for by it.
      for (auto [k, n] : clip.asked) EXPECT_EQ(n, 1) << k;
    }
  }
}

// Frames narrower or lower than the 8-pixel analysis floor: the analysis never
// samples finer than the frame, and the motion search costs no more than on a
// full HD frame (a 3 x 4097 layer once took minutes a frame).
TEST(MeltSizes, NarrowFramesNeverSampleFinerThanThePixels) {
  const MeltSizes hd = lume::meltSizes(1920, 1080, 1.0f, defaults());
  const double hdWork = (double)hd.aw * hd.ah * (2.0 * hd.range + 1) * (2.0 * hd.range + 1);
  for (auto [w, h] : {std::pair{3, 4097}, std::pair{1, 4097}, std::pair{4097, 3}, std::pair{7, 3}, std::pair{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const MeltSizes z = lume::meltSizes(w, h, (float)h / 1080.0f, defaults({{lume::kSlSearchRange, 96}}));
    EXPECT_GE(z.step, 1.0f);
    EXPECT_LE(z.aw, w);
    EXPECT_LE(z.ah, h);
    EXPECT_GE(z.range, 1);
    EXPECT_LE(z.range, std::min(z.aw, z.ah));
    EXPECT_LE((double)z.aw * z.ah * (2.0 * z.range + 1) * (2.0 * z.range + 1), hdWork);
  }
}

}  // namespace
