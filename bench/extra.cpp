// Kernel families that no look launches: milliseconds per 1920 x 1080 frame on
// the CPU backend for the traced facet slab, the facet pane and the y2 style
// kernel at a middle style, beside a copy of the same frame (k_copyf) as the
// same-run baseline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "looks/extra/facet_slab.h"
#include "looks/extra/signal_kernels.h"
#include "looks/extra/y2_styles.h"
#include "runtime/backend.h"

namespace {

// Times single kernel launches on the CPU backend, with no look or render context around them. The
// benchmarks take their pictures from one shared set of images, put pointers to them in a kernel's
// argument record and hand that record to a common timing loop. The record is built once before
// the loop, so the iterations repeat the same launch on the same input and overwrite the same
// output.
constexpr int kW = 1920, kH = 1080;

struct Images {
  std::vector<uint32_t> frame = std::vector<uint32_t>((size_t)kW * kH);
  // guide must stay declared before out and glow: members initialise in declaration order, and
  // these two take their size by copying it. The copy happens before the constructor body fills
  // guide, so the pattern is not in them.
  std::vector<lume::F4> guide = std::vector<lume::F4>((size_t)kW * kH), out = guide, glow = guide;
  Images() {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = (float)x / kW, v = (float)y / kH;
        frame[(size_t)y * kW + x] = lume::packPixel(0.5f + 0.5f * std::sin(9.0f * u + 3.0f * v), u, v, 1.0f);
        // The second channel is a hard step between rows: row 540 gives v = 0.5 exactly and so 0,
        // row 541 gives 1.
        guide[(size_t)y * kW + x] = lume::f4(u, v > 0.5f ? 1.0f : 0.0f, v, 1.0f);
      }
  }
};
Images& images() {
  // Built on the first call and kept until the program ends, so the raw pointers in the records
  // stay valid. Callers fill their record before launchLoop, which keeps this setup out of the
  // timing.
  static Images i;
  return i;
}

// R needs width and height, which become the launch size. The record is passed as an address and a
// byte count, so the compiler can't check that name and R belong together.
template <class R>
void launchLoop(benchmark::State& state, const char* name, const R& rec) {
  for (auto _ : state) {
    lume::cpuBackend()->launch(name, &rec, sizeof rec, rec.width, rec.height);
    benchmark::DoNotOptimize(images().out.data());
  }
}

void BM_CopyBaseline(benchmark::State& state) {
  Images& im = images();
  lume::extra::CopyfArgs a{kW, kH, im.guide.data(), im.out.data()};
  launchLoop(state, "k_copyf", a);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared by the pane and the slab, so their times differ by kernel and not by settings. Fields not
// set here stay zero from the braces.
lume::extra::FacetArgs facetRecord() {
  Images& im = images();
  lume::extra::FacetArgs a{};
  a.width = kW, a.height = kH, a.source = im.frame.data(), a.sourceWidth = kW, a.sourceHeight = kH;
  a.shape = 0, a.pattern = 5, a.patternCount = 6, a.samples = 8, a.colourSpace = 1, a.seed = 3;
  a.centreX = kW * 0.5f, a.centreY = kH * 0.5f, a.tiltCosX = a.tiltCosY = 1, a.size = 380;
  a.stretchX = a.stretchY = 1, a.strength = a.strengthScale = 1, a.defocus = 2, a.refractiveIndex = 1.5f, a.abbe = 40;
  a.dispersionOn = 1, a.dispersion = 0.5f, a.reflection = 0.3f, a.bevel = 0.5f, a.edgeGlint = 0.5f, a.lightX = -0.5f;
  a.lightY = -0.7f, a.patternCos = 1, a.bevelWidth = 1.5f, a.rimWidth = 1, a.depth = 0.3f, a.eyeDistance = 3000;
  a.backdropDistance = 200, a.glowThreshold = 0.6f;
  // Identity matrix: no rotation.
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(a.orientation, id, sizeof id);
  a.output = im.out.data(), a.glow = im.glow.data();
  return a;
}

void BM_FacetPane(benchmark::State& state) { launchLoop(state, "k_facet", facetRecord()); }
BENCHMARK(BM_FacetPane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FacetSlab(benchmark::State& state) { launchLoop(state, "k_facet3", facetRecord()); }
BENCHMARK(BM_FacetSlab)->Unit(benchmark::kMillisecond)->UseRealTime();

// Style 7 (perspective floor with rings and tiles) and style 10 (torn, streaked gradient map).
void BM_Y2Style(benchmark::State& state) {
  Images& im = images();
  lume::extra::Y2kArgs a{};
  a.width = kW, a.height = kH, a.src = im.frame.data(), a.guide = a.guideB = a.guideC = a.guideD = im.guide.data();
  a.env = im.guide.data(), a.envWidth = kW, a.envHeight = kH, a.out = im.out.data();
  // Runs from (0, 0, 1) at i = 0 to (1, 0.8, 0) at i = 4.
  for (int i = 0; i < 5; ++i) a.palette[i] = lume::f4(i / 4.0f, i / 5.0f, 1 - i / 4.0f, 0);
  a.style = (int)state.range(0), a.scale = 1, a.levelLow = 0.05f, a.levelHigh = 0.95f, a.shapeSize = 1, a.driveGain = 1;
  a.focusX = 0.5f, a.focusY = 0.45f, a.pulse = 0.3f, a.lightGain = 1, a.maskAmount = 0.5f, a.cue = 0.1f;
  launchLoop(state, "k_y2k", a);
}
BENCHMARK(BM_Y2Style)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
