// The CPU backend's walk of the REFRAX kernels against their launches: the
// same output, bit for bit, whatever the size, the glow and where the glass
// lies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/shared_kernels.h"
#include "refrax/refrax_test_util.h"

namespace {

using lume::F4;
using lume::kRxCoverage;
using lume::kRxGlass;
using lume::kRxEarlierBy;
using lume::kRxFootage;
using lume::kRxGlow;
using lume::kRxOffSource;
using lume::kRxPlacement;
using lume::kRxPosY;
using lume::kRxQuality;

// One row of the table. The text in what labels a failure, and moving picks the clip that the
// scene serves.
struct Case {
  const char* what;
  int w, h;
  float scale;  // 0: the working height's (a glow radius of 2 at these sizes)
  lume::Params p;
  bool moving = false;  // every frame of the clip its own picture (else one picture throughout)
};

// Renders the case on the given backend and hands back a copy of the pixels, so the result
// outlives the scene that owns the output. Everything but the backend is built the same way, so
// two calls with one case may differ only through the backend.
std::vector<F4> rendered(lume::Backend* backend, const Case& c) {
  rx::Scene s(backend, c.w, c.h, 12, [&c](long long t) {
    // A moving clip slides the test picture 3 columns per frame, so frame 4 shows it 12 columns
    // further on. Reading the wrong frame then changes the pixels, which a still clip would hide.
    const int shift = c.moving ? (int)t * 3 : 0;
    return rx::packedWords(c.w, c.h, [shift](int x, int y) { return rx::testColour(x + shift, y); });
  });
  // A scale of 0 leaves the scene's own value in place.
  if (c.scale > 0) s.ctx.scale = c.scale;
  lume::refraxRender(s.ctx, c.p);
  return std::vector<F4>(s.out(), s.out() + (size_t)c.w * c.h);
}

TEST(RefraxWalk, GivesTheLaunchesOutputToTheBit) {
  const Case cases[] = {
      {"1 x 1", 1, 1, 0, rx::params()},
      {"a glow window taller than the frame", 5, 3, 1.0f, rx::params({{kRxGlow, 2}})},
      {"one column, a glow window wider than the frame", 1, 9, 1.0f, rx::params()},
      {"two columns", 2, 7, 1.0f, rx::params()},
      {"three columns, the whole frame", 3, 8, 1.0f, rx::params({{kRxPlacement, 3}})},
      {"seven columns", 7, 40, 1.0f, rx::params({{kRxPlacement, 3}})},
      {"widths between whole registers", 43, 30, 1.0f, rx::params({{kRxPlacement, 3}})},
      {"one column past a stretch", 641, 24, 1.0f, rx::params({{kRxPlacement, 3}})},
      {"the default strip", 64, 36, 0, rx::params()},
      {"without glow", 64, 36, 0, rx::params({{kRxGlow, 0}})},
      {"three stretches of columns, odd sizes", 997, 83, 1.0f, rx::params()},
      {"the whole frame, Best", 997, 61, 0.5f, rx::params({{kRxPlacement, 3}, {kRxQuality, 0}, {kRxGlow, 1.5}})},
      {"a thin band, most rows without glass", 130, 90, 1.0f,
       rx::params({{kRxPlacement, 1}, {kRxCoverage, 2}, {kRxGlass, 4}})},
      {"no glass in the frame", 40, 50, 1.0f, rx::params({{kRxPlacement, 1}, {kRxCoverage, 2}, {kRxPosY, 1.5}})},
      {"rows without glass far from the glow, S-Log3", 130, 90, 0,
       rx::params({{kRxPlacement, 1}, {kRxCoverage, 2}, {kRxGlass, 4}, {kRxFootage, 5}})},
      {"rows without glass, without glow, ARRI LogC3", 61, 40, 0,
       rx::params({{kRxPlacement, 1}, {kRxCoverage, 5}, {kRxGlow, 0}, {kRxFootage, 4}})},
      {"a band read from an earlier frame, S-Log3", 70, 64, 1.0f,
       rx::params({{kRxPlacement, 1}, {kRxCoverage, 20}, {kRxOffSource, 1}, {kRxEarlierBy, 4}, {kRxFootage, 5}}),
       true},
      {"a band without glow, from an earlier frame", 70, 64, 1.0f,
       rx::params({{kRxPlacement, 1}, {kRxCoverage, 20}, {kRxOffSource, 1}, {kRxGlow, 0}}), true},
  };
  // The launches give the reference for each case, and the CPU backend's own path is held against
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rx::RecordingBackend launches;  // runs every launch through the registered kernels
    const std::vector<F4> want = rendered(&launches, c);
    // Makes sure the reference really came from launches. Had k_shard not been recorded, the test
    // could be comparing the walk with itself.
    ASSERT_NE(launches.find("k_shard"), nullptr);
    const std::vector<F4> got = rendered(lume::cpuBackend(), c);
    // The bytes are compared, not the values, so 0 against -0 counts as a difference and equal NaN
    // bits do not. Index i is column i % w of row i / w, and the first mismatch ends the test.
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(F4)), 0)
          << "pixel " << i % c.w << ", " << i / c.w << ": " << got[i].r << " " << got[i].g << " " << got[i].b << " "
          << got[i].a << " against " << want[i].r << " " << want[i].g << " " << want[i].b << " " << want[i].a;
  }
}

// A record the lanes do not trace (more wavelengths than they take) is traced
// by the rule straight into the frame's images, which the walk then blurs
// and finishes in place: still the launches' output to the bit.
TEST(RefraxWalk, TracesStraightIntoTheImagesWhereTheLanesDoNot) {
  // The first two sizes have a blur radius larger than either side of the frame, and the other two
  // a radius smaller than both.
  struct Size {
    int w, h, radius;
  };
  for (const Size s : {Size{1, 4, 18}, Size{7, 9, 18}, Size{43, 12, 2}, Size{700, 6, 3}}) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", radius " + std::to_string(s.radius));
    const std::vector<uint32_t> src = rx::packedWords(s.w, s.h, rx::testColour);
    lume::ShardArgs a = rx::traceRecord(lume::kOpticPrismTriangle, src, s.w, s.h);
    // Seventeen wavelengths put the record beyond the lanes. The assertion below holds that
    // precondition, as otherwise this test would exercise the lane path again.
    a.wavelengths = 17;
    ASSERT_FALSE(lume::shardTracesInto(a));
    // Takes the record through tracing, blur and finish, by the walk or by separate launches. Each
    // call has its own copy of the record and fresh buffers, so no run sees what an earlier one
    // left.
    const auto rendered = [&](bool walk, float glowGain) {
      const size_t n = (size_t)s.w * s.h;
      // The output starts at -7, so a pixel that just one of the two paths writes shows up as a
      // mismatch.
      std::vector<F4> traced(n), glow(n), scratch(n), out(n, F4{-7, -7, -7, -7});
      lume::ShardArgs t = a;
      t.traced = traced.data();
      t.glowSrc = glow.data();
      lume::ShardfinArgs f{};
      f.width = s.w;
      f.height = s.h;
      f.traced = traced.data();
      f.glow = glow.data();
      f.glowGain = glowGain;
      f.out = out.data();
      lume::Backend& be = *lume::cpuBackend();
      if (walk) {
        lume::walkShardCpu(t, s.radius, f);
      } else {
        // The order matters: tracing fills both images, the blur then works on the glow image in
        // place with scratch between its passes, and the finish combines the traced image with the
        // blurred glow.
        be.launch("k_shard", &t, sizeof t, s.w, s.h);
        lume::launchBoxBlur(be, s.w, s.h, glow.data(), scratch.data(), glow.data(), s.radius);
        be.launch("k_shardfin", &f, sizeof f, s.w, s.h);
      }
      // The work holds pointers into this call's vectors, so it must be complete before they are
      // read and destroyed.
      be.sync();
      return out;
    };
    const std::vector<F4> want = rendered(false, 0.8f), got = rendered(true, 0.8f);
    // With the gain at 0 the picture must change. If it did not, the glow would add nothing and a
    // wrong blur would pass unnoticed.
    ASSERT_NE(std::memcmp(want.data(), rendered(false, 0.0f).data(), want.size() * sizeof(F4)), 0) << "no glow";
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(F4)), 0) << "pixel " << i % s.w << ", " << i / s.w;
  }
}

}  // namespace
