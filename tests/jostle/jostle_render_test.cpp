// The JOSTLE render on the CPU backend: what it launches for each shutter and
// edge setting, the auto zoom and its cache, the crop rule, a still camera,
// frames without a source and frames without size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/recording_backend.h"
#include "jostle_test_util.h"

using jostle_test::Render;
using lume::F4;

namespace {

// Every call hands back the same object, emptied. A test takes it before building its Render, so
// the launches, uploads and syncs counted afterwards belong to that run alone; a second call wipes
// the records of the first.
lume_test::RecordingBackend& recorder() {
  static lume_test::RecordingBackend r;  // its pool lives as long as the process
  r.clear();
  return r;
}

// Starts from the defaults and overwrites the listed indices, so a case names just what it
// changes. An index given twice keeps its last value. Nothing checks the index, so it must lie
// inside the parameter list.
lume::Params with(std::initializer_list<std::pair<int32_t, double>> values) {
  lume::Params p = jostle_test::defaults();
  for (const auto& [i, v] : values) p.values[(size_t)i] = v;
  return p;
}

// Null means no auto zoom was stored. The entry stays owned by the store, and the cast is
// unchecked: it relies on "opzoom" holding a ZoomCacheEntry and nothing else.
const lume::ZoomCacheEntry* zoomEntry(lume::StateStore& store) {
  auto it = store.find("opzoom");
  return it == store.end() ? nullptr : static_cast<const lume::ZoomCacheEntry*>(it->second.get());
}

constexpr int kW = 64, kH = 36;

}  // namespace

TEST(JostleRender, ShutterQualityAndRollingShutterInTheWarp) {
  // Quality picks 12, 6 or 3 samples, but an off shutter needs one whatever the quality. Rolling
  // shutter alone decides between 17 bands and 1. The linear flag needs both gamma 2.2 footage and
  // more than one sample, since a single sample has nothing to average.
  const struct {
    const char* what;
    std::initializer_list<std::pair<int32_t, double>> set;
    int samples, bands, linear;
  } cases[] = {
      {"defaults", {}, 6, 17, 1},
      {"Best with rolling shutter", {{lume::kJoQuality, 0}}, 12, 17, 1},
      {"Fast", {{lume::kJoQuality, 2}}, 3, 17, 1},
      {"Shutter Off", {{lume::kJoShutter, 0}}, 1, 17, 0},
      {"Shutter Off, gamma off", {{lume::kJoShutter, 0}, {lume::kJoDisplayRef, 0}}, 1, 17, 0},
      {"no rolling shutter", {{lume::kJoRollingShutter, 0}}, 6, 1, 1},
      {"footage not gamma 2.2", {{lume::kJoDisplayRef, 0}}, 6, 17, 0},
      {"360 degrees, Best", {{lume::kJoShutter, 2}, {lume::kJoQuality, 0}}, 12, 17, 1},
      {"a shutter past the list is the last one", {{lume::kJoShutter, 9}}, 6, 17, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lume_test::RecordingBackend& rec = recorder();
    Render r(kW, kH, jostle_test::busyFrame(kW, kH), &rec);
    r.run(with(c.set));
    // Has to stop the test on failure, because the lines below index the first launch.
    ASSERT_EQ(rec.launches.size(), 1u);
    EXPECT_EQ(rec.launches[0].name, "k_opwarp");
    EXPECT_EQ(rec.launches[0].w, kW);
    EXPECT_EQ(rec.launches[0].h, kH);
    const lume::OpwarpArgs a = rec.launches.at(0).as<lume::OpwarpArgs>();
    EXPECT_EQ(a.samples, c.samples);
    EXPECT_EQ(a.bands, c.bands);
    EXPECT_EQ(a.linearize, c.linear);
    EXPECT_EQ(a.srcWidth, kW);
    EXPECT_EQ(a.out, r.ctx.out->as<F4>());
    ASSERT_EQ(rec.uploads.size(), 1u);
    // One pose per band and sample: the defaults upload 6 x 17 = 102 poses, the off shutter 17. A
    // shorter upload would let the warp read past its end.
    EXPECT_EQ(rec.uploads[0].size(), (size_t)c.samples * c.bands * sizeof(lume::WarpPose));
    EXPECT_EQ(rec.syncs, 1);
  }
}

TEST(JostleRender, EdgeModeSentToTheWarp) {
  // Settings 0 and 1 both mirror in the warp; what separates them is the auto zoom, which setting
  // 0 adds. Setting 2 leaves the outside black.
  for (const auto& [edges, sent] : {std::pair{0, 1}, {1, 1}, {2, 2}}) {
    lume_test::RecordingBackend& rec = recorder();
    Render r(kW, kH, jostle_test::busyFrame(kW, kH), &rec);
    r.run(with({{lume::kJoEdges, edges}}));
    ASSERT_EQ(rec.launches.size(), 1u);
    EXPECT_EQ(rec.launches.at(0).as<lume::OpwarpArgs>().edgeMode, sent) << edges;
    // Only the auto zoom keeps anything between frames.
    EXPECT_EQ(zoomEntry(r.store) != nullptr, edges == 0) << edges;
  }
}

TEST(JostleRender, AutoZoomLimits) {
  // Equal lo and hi ask for that exact double, so a limit has to be returned as it is, not
  // approached by a search. A 1 % limit still allows the 1.01 minimum, while limit 0 turns the
  // zoom off and gives 1.
  const struct {
    const char* what;
    std::initializer_list<std::pair<int32_t, double>> set;
    double lo, hi;
  } cases[] = {
      {"still camera", {{lume::kJoAmount, 0}}, 1.01, 1.01},
      {"still camera, limit 1 %", {{lume::kJoAmount, 0}, {lume::kJoZoomLimit, 1}}, 1.01, 1.01},
      {"limit 0", {{lume::kJoZoomLimit, 0}}, 1, 1},
      {"a wild wander on a long lens stops at 10 %", {{lume::kJoDrift, 4}, {lume::kJoCorrections, 0}, {lume::kJoLens, 200}},
       1.1, 1.1},
      {"defaults", {}, 1.01, 1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const lume::JostleSetup s = lume::jostleSetup(with(c.set), 1920, 1080, 24, 0);
    const double zoom = lume::computeAutoZoom(s);
    EXPECT_GE(zoom, c.lo);
    EXPECT_LE(zoom, c.hi);
    if (c.lo == c.hi) {
      EXPECT_EQ(zoom, c.lo);
    }
  }
  // The default motion needs more than the still minimum.
  EXPECT_GT(lume::computeAutoZoom(lume::jostleSetup(jostle_test::defaults(), 1920, 1080, 24, 0)), 1.011);
}

TEST(JostleRender, CropForALongerLens) {
  // The crop is lens / clipLens when switched on, and never below 1: 70 / 35 gives 2 and 200 / 8
  // gives 25, but 24 on 35 stays 1 because a wider view cannot be cropped out of the clip.
  const struct {
    double lens, clipLens;
    bool on;
    double want;
  } cases[] = {
      {70, 35, true, 2}, {70, 35, false, 1}, {24, 35, true, 1},
      {35, 35, true, 1}, {200, 8, true, 25}, {50, 100, true, 1},
  };
  for (const auto& c : cases) {
    const lume::JostleSetup s = lume::jostleSetup(
        with({{lume::kJoLens, c.lens}, {lume::kJoClipLens, c.clipLens}, {lume::kJoDigitalZoom, c.on ? 1.0 : 0.0}}),
        640, 360, 24, 0);
    EXPECT_EQ(s.crop, c.want) << c.lens << " on " << c.clipLens << (c.on ? " cropped" : "");
  }
  // With a still camera and mirrored edges the crop alone scales the picture about the pivot.
  Render r(kW, kH, jostle_test::busyFrame(kW, kH));
  // Each setting removes one other influence: amount 0 the motion, mirrored edges the auto zoom,
  // the off shutter the averaging and its gamma round trip, and pivot 0 the offset of the scaling
  // centre from the middle of the frame.
  const lume::Params p = with({{lume::kJoAmount, 0},
                               {lume::kJoLens, 70},
                               {lume::kJoDigitalZoom, 1},
                               {lume::kJoEdges, 1},
                               {lume::kJoShutter, 0},
                               {lume::kJoRollPivot, 0}});
  r.run(p);
  // Output (x, y) reads source (W/2 + (x + 0.5 - W/2) / 2, H/2 + (y + 0.5 - H/2) / 2) in centre
  // coordinates: pixel-index position 30.75, 16.75 for output 30, 16.
  const F4 a = r.out()[16 * kW + 30], b = r.out()[20 * kW + 34];
  // Written out by hand so that the expected value does not come from the warp itself. It does not
  // clamp, so all four neighbours must lie inside the frame. At 30.75 it weighs column 30 by 0.25
  // and column 31 by 0.75.
  auto bilinear = [&](float sx, float sy) {
    const lume::DBufPtr f = r.ctx.frame(12);
    const int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
    const float fx = sx - x0, fy = sy - y0;
    const F4 p00 = jostle_test::texel(f, kW, x0, y0), p10 = jostle_test::texel(f, kW, x0 + 1, y0);
    const F4 p01 = jostle_test::texel(f, kW, x0, y0 + 1), p11 = jostle_test::texel(f, kW, x0 + 1, y0 + 1);
    const float top = p00.r + (p10.r - p00.r) * fx, bottom = p01.r + (p11.r - p01.r) * fx;
    return top + (bottom - top) * fy;
  };
  EXPECT_NEAR(a.r, bilinear(30.75f, 16.75f), 1e-5);
  // A second point across the centre tells scaling from a plain shift: output x 34 reads 32 + 2.5
  // / 2 - 0.5 = 32.75, so four pixels of output span two of source.
  EXPECT_NEAR(b.r, bilinear(32.75f, 18.75f), 1e-5);
}

TEST(JostleRender, TheZoomKeyAndItsCache) {
  const lume::Params base = jostle_test::defaults();
  const std::string key = lume::autoZoomKey(base, kW, kH);
  // With start position 0, rfind matches at the beginning or not at all, which makes this a prefix
  // test.
  EXPECT_EQ(key.rfind("opzoom:64x36,", 0), 0u) << key;
  EXPECT_NE(key, lume::autoZoomKey(base, kW + 1, kH));
  // Walks the whole parameter list, so a new control fails here until it either enters the key or
  // joins the ignored ones. The quarter step also catches a key that rounds list choices to whole
  // numbers.
  for (int32_t i = 0; i < lume::kJostleParamCount; ++i) {
    lume::Params p = base;
    p.values[(size_t)i] += 0.25;
    const bool ignored = i == lume::kJoQuality || i == lume::kJoTimeOffset || i == lume::kJoShow || i == lume::kJoMix;
    EXPECT_EQ(lume::autoZoomKey(p, kW, kH) == key, ignored) << lume::jostleDescriptor().params[(size_t)i].key;
  }

  Render r(kW, kH, jostle_test::busyFrame(kW, kH));
  r.run(base);
  const lume::ZoomCacheEntry* first = zoomEntry(r.store);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->key, key);
  // Exact equality: the cached zoom has to be the very number a direct computation gives.
  EXPECT_EQ(first->zoom, lume::computeAutoZoom(lume::jostleSetup(base, kW, kH, 24, 12)));
  // Another start offset, view, blur quality or time: the same entry serves.
  for (auto [i, v] : {std::pair{lume::kJoTimeOffset, 7.5}, {lume::kJoShow, 2.0}, {lume::kJoQuality, 0.0}}) {
    // Starting again from the base keeps one control changed per pass. The time stays at 30
    // throughout, so the first pass covers the new time together with the offset.
    lume::Params p = base;
    p.values[(size_t)i] = v;
    r.ctx.time = 30;
    r.run(p);
    EXPECT_EQ(zoomEntry(r.store), first);
  }
  // Another variation replaces it.
  lume::Params other = base;
  other.values[lume::kJoTake] = 2;
  r.run(other);
  const lume::ZoomCacheEntry* second = zoomEntry(r.store);
  ASSERT_NE(second, nullptr);
  // Compares keys rather than addresses, and against the saved string: the first entry may be gone
  // by now, and a new one could sit at its old address.
  EXPECT_NE(second->key, key);
  EXPECT_EQ(second->key, lume::autoZoomKey(other, kW, kH));
}

TEST(JostleRender, StillCameraPassesTheFrameThrough) {
  const lume::DBufPtr frame = jostle_test::busyFrame(kW, kH);
  // One sample skips the gamma conversion and must return the source exactly. Six samples go to
  // linear light and back through the approximate power curve, which costs a little precision.
  const struct {
    const char* what;
    double shutter;
    float tolerance;
  } cases[] = {{"Shutter Off", 0, 0.0f}, {"six identical samples in linear light", 1, 2e-5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Render r(kW, kH, frame);
    // Amount 0 is not enough, since the auto zoom would still enlarge a still picture by 1.01;
    // limit 0 removes that too.
    r.run(with({{lume::kJoAmount, 0}, {lume::kJoZoomLimit, 0}, {lume::kJoShutter, c.shutter}}));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const F4 want = jostle_test::texel(frame, kW, x, y), got = r.out()[y * kW + x];
        ASSERT_NEAR(got.r, want.r, c.tolerance) << x << "," << y;
        ASSERT_NEAR(got.g, want.g, c.tolerance) << x << "," << y;
        ASSERT_NEAR(got.b, want.b, c.tolerance) << x << "," << y;
        ASSERT_EQ(got.a, 1.0f);
      }
  }
}

TEST(JostleRender, WithoutASourceFrameTheOutputIsBlack) {
  lume_test::RecordingBackend& rec = recorder();
  Render r(kW, kH, nullptr, &rec);
  r.run(jostle_test::defaults());
  for (int i = 0; i < kW * kH; ++i) ASSERT_TRUE(jostle_test::same(r.out()[i], lume::f4(0, 0, 0, 1))) << i;
  // No poses are uploaded and no zoom is cached, so a missing frame leaves nothing behind for
  // later renders. The sync still happens.
  EXPECT_TRUE(rec.uploads.empty());
  EXPECT_EQ(zoomEntry(r.store), nullptr);
  EXPECT_EQ(rec.syncs, 1);
  // A block too small for the working size is no frame either.
  Render small(kW, kH, lume::poolAlloc(jostle_test::cpuPool(), 16));
  // The 64 x 36 frame needs 2304 packed pixels of 4 bytes, 9216 bytes in all, so a 16 byte block
  // has to be refused before the warp reads beyond it. The last pixel stands for the rest.
  small.run(jostle_test::defaults());
  EXPECT_TRUE(jostle_test::same(small.out()[kW * kH - 1], lume::f4(0, 0, 0, 1)));
}

TEST(JostleRender, TinyAndEmptyFrames) {
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {3, 1}, {1, 5}, {2, 2}};
  for (const auto& s : sizes)
    for (int32_t show : {0, 2}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " view " << show);
      Render r(s.w, s.h, jostle_test::busyFrame(s.w, s.h));
      // Best quality takes the most samples, and view 2 also draws the graph and path into a box
      // that can be smaller than a pixel.
      r.run(with({{lume::kJoShow, show}, {lume::kJoQuality, 0}}));
      for (int i = 0; i < s.w * s.h; ++i) {
        const F4 v = r.out()[i];
        EXPECT_TRUE(std::isfinite(v.r) && std::isfinite(v.g) && std::isfinite(v.b) && v.a == 1.0f);
      }
    }
  // No pixels: nothing is launched, the render still syncs.
  lume_test::RecordingBackend& rec = recorder();
  // The source is a real 1 x 1 frame, so it is the empty size that stops the work, not a missing
  // source. View 2 shows that the overlay is skipped as well.
  Render empty(0, 0, jostle_test::busyFrame(1, 1), &rec);
  empty.run(with({{lume::kJoShow, 2}}));
  EXPECT_TRUE(rec.launches.empty());
  EXPECT_EQ(rec.syncs, 1);
}

TEST(JostleRender, DiagnosticsViews) {
  for (int32_t show : {1, 2}) {
    SCOPED_TRACE(show);
    lume_test::RecordingBackend& rec = recorder();
    Render r(kW, kH, jostle_test::busyFrame(kW, kH), &rec);
    // Half scale must reach the overlay as uiScale, while the box keeps following the size of the
    // frame.
    r.ctx.scale = 0.5f;
    r.run(with({{lume::kJoShow, show}}));
    ASSERT_EQ(rec.launches.size(), 2u);
    EXPECT_EQ(rec.launches[1].name, "k_opdebug");
    const lume::OpdebugArgs d = rec.launches.at(1).as<lume::OpdebugArgs>();
    // The overlay draws in place over the warp's result, so it has to be launched second.
    EXPECT_EQ(d.image, r.ctx.out->as<F4>());
    EXPECT_EQ(d.count, 121);
    EXPECT_FLOAT_EQ(d.boxX, 0.05f * kW);
    // For 36 rows the box starts at 36 - 6.48 - 1.8 = 27.72 and ends at 34.2, 5 % above the
    // bottom.
    EXPECT_FLOAT_EQ(d.boxY, kH - 0.18f * kH - 0.05f * kH);
    EXPECT_FLOAT_EQ(d.boxW, 0.9f * kW);
    EXPECT_FLOAT_EQ(d.boxH, 0.18f * kH);
    EXPECT_GE(d.scale, 0.2f);
    EXPECT_EQ(d.uiScale, 0.5f);
    EXPECT_EQ(d.pathCount, show == 2 ? 61 : 0);
    EXPECT_EQ(d.path != nullptr, show == 2);
    // Poses, then the graph (and the path).
    ASSERT_EQ(rec.uploads.size(), show == 2 ? 3u : 2u);
    // 121 graph samples with three curve values each, pan first and roll last.
    EXPECT_EQ(rec.uploads[1].size(), 363 * sizeof(float));
    if (show == 2) {
      // 61 path points as x, y pairs.
      EXPECT_EQ(rec.uploads[2].size(), 122 * sizeof(float));
    }
  }
}
