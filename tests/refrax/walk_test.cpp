// The CPU backend's walk of the REFRAX kernels against their launches: the
// same output, bit for bit, whatever the size, the glow and where the glass
// lies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

struct Case {
  const char* what;
  int w, h;
  float scale;  // 0: the working height's (a glow radius of 2 at these sizes)
  lume::Params p;
  bool moving = false;  // every frame of the clip its own picture (else one picture throughout)
};

std::vector<F4> rendered(lume::Backend* backend, const Case& c) {
  rx::Scene s(backend, c.w, c.h, 12, [&c](long long t) {
    const int shift = c.moving ? (int)t * 3 : 0;
    return rx::packedWords(c.w, c.h, [shift](int x, int y) { return rx::testColour(x + shift, y); });
  });
  if (c.scale > 0) s.ctx.scale = c.scale;
  lume::refraxRender(s.ctx, c.p);
  return std::vector<F4>(s.out(), s.out() + (size_t)c.w * c.h);
}

TEST(RefraxWalk, GivesTheLaunchesOutputToTheBit) {
  const Case cases[] = {
      {"1 x 1", 1, 1, 0, rx::params()},
      {"a glow window taller than the frame", 5, 3, 1.0f, rx::params({{kRxGlow, 2}})},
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rx::RecordingBackend launches;  // runs every launch through the registered kernels
    const std::vector<F4> want = rendered(&launches, c);
    ASSERT_NE(launches.find("k_shard"), nullptr);
    const std::vector<F4> got = rendered(lume::cpuBackend(), c);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(F4)), 0)
          << "pixel " << i % c.w << ", " << i / c.w << ": " << got[i].r << " " << got[i].g << " " << got[i].b << " "
          << got[i].a << " against " << want[i].r << " " << want[i].g << " " << want[i].b << " " << want[i].a;
  }
}

}  // namespace
