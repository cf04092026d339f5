// The ECHOLOT render on the recording backend: what a frame of an extreme
// shape asks of the backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/recording_backend.h"
#include "looks/echolot/echolot.h"
#include "platform/os/os.h"

using namespace lume;

namespace {

// What one render asked for: the depth grid's cells, the splat launches'
// points, and the largest point size and line width handed to the splat.
struct Work {
  int64_t gridCells = 0, points = 0;
  float pointSize = 0, lineWidth = 0;
};

Work renderWork(int w, int h, const std::string& presetName) {
  const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(base);
  os::makeFolder(base + "/echolot_render");
  os::setEnv("XDG_CACHE_HOME", (base + "/echolot_render").c_str());
  os::setEnv("TEMP", (base + "/echolot_render").c_str());
  lume_test::RecordingBackend be;
  StateStore store;
  Ctx ctx;
  ctx.backend = &be;
  ctx.pool = poolFor(&be);
  ctx.width = w;
  ctx.height = h;
  ctx.scale = (float)h / 1080.0f;
  ctx.fps = 24;
  ctx.time = 12;
  ctx.store = &store;
  const DBufPtr frame = poolAlloc(ctx.pool, (size_t)w * h * 4);
  for (int i = 0; i < w * h; ++i) frame->as<uint32_t>()[i] = packPixel((i % 7) / 6.0f, (i % 13) / 12.0f, 0.5f, 1.0f);
  ctx.frame = [frame](double) { return frame; };
  ctx.out = poolAlloc(ctx.pool, (size_t)w * h * sizeof(F4));
  const LookDescriptor& d = echolotDescriptor();
  Params p = defaultParams(d);
  for (const Preset& preset : d.presets)
    if (preset.name == presetName)
      for (const auto& [index, value] : preset.values) p.values[(size_t)index] = value;
  p.values[kEcDepthFrom] = 1;
  echolotRender(ctx, p);
  Work work;
  for (const auto& l : be.launches) {
    if (l.name == "k_sdown") work.gridCells += (int64_t)l.w * l.h;
    if (l.name != "k_ssplat") continue;
    const SsplatArgs s = l.as<SsplatArgs>();
    work.points += (int64_t)l.w * l.h;
    work.pointSize = std::max(work.pointSize, s.pointSize);
    work.lineWidth = std::max(work.lineWidth, s.lineWidth);
  }
  return work;
}

}  // namespace

// A sliver of a frame asks for no more than a frame of 1:4 (or 4:1) as wide
// (or as high) would: no bigger depth grid, no more points (the line styles'
// depth pass included), no wider points or lines.
TEST(EcholotRender, ThinFramesAskForNoMoreThanAFourToOneFrame) {
  const char* presets[] = {"Vector Monitor", "Pulse Lines", "Range Finder", "Dandelion", "Hologrid"};
  for (const char* preset : presets) {
    for (const auto& [w, h, w4, h4] : {std::tuple{3, 4097, 3, 12}, std::tuple{4097, 3, 12, 3}}) {
      SCOPED_TRACE(std::string(preset) + " " + std::to_string(w) + "x" + std::to_string(h));
      const Work thin = renderWork(w, h, preset), bound = renderWork(w4, h4, preset);
      EXPECT_GT(thin.points, 0);
      EXPECT_LE(thin.gridCells, bound.gridCells);
      EXPECT_LE(thin.points, bound.points);
      EXPECT_LE(thin.pointSize, std::max(bound.pointSize, 0.5f));
      EXPECT_LE(thin.lineWidth, std::max(bound.lineWidth, 0.6f));
    }
  }
}
