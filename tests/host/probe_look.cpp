/*
 * Builds a look that blends a frame with up to three earlier ones, or shows which earlier frames
 * arrived. The descriptor is made once, on the first request; its render callback fetches the
 * frames, packs raw pointers to them into one argument block and launches the kernel over every
 * pixel. Control values are read by position, so the order in which the controls are pushed fixes
 * what each index in the render, the reach and the presets means.
 */
#include "tests/host/probe_look.h"

#include <algorithm>
#include <cmath>

#include "kernels/pixel.h"
#include "runtime/ctx.h"

namespace lume {

struct ProbeArgs {
  int32_t width, height;
  const uint32_t* cur;
  const uint32_t* p1;
  const uint32_t* p2;
  const uint32_t* pn;
  float gain;
  int32_t mode;
  F4* out;
};

}  // namespace lume

LUME_KERNEL(k_probe, lume::ProbeArgs) {
  using namespace lume;
  // Rows are packed with no padding. Widening y first keeps the product from overflowing 32 bits
  // on very large frames.
  const int64_t i = (int64_t)y * a.width + x;
  const F4 c = a.cur ? unpackPixel(a.cur[i]) : f4(0, 0, 0, 1);
  if (a.mode == 1) {
    a.out[i] = f4(a.p1 ? unpackPixel(a.p1[i]).r : 1.0f, a.p2 ? unpackPixel(a.p2[i]).r : 1.0f,
                  a.pn ? unpackPixel(a.pn[i]).r : 1.0f, 1.0f);
    return;
  }
  F4 s = f4(c.r * 0.55f, c.g * 0.55f, c.b * 0.55f, 1.0f);
  const uint32_t* echoes[3] = {a.p1, a.p2, a.pn};
  const float weights[3] = {0.25f, 0.12f, 0.08f};
  for (int k = 0; k < 3; ++k) {
    // A missing echo falls back to the current pixel. The weights 0.55, 0.25, 0.12 and 0.08 add up
    // to 1, so with no echoes the result is the current colour times the gain.
    const F4 e = echoes[k] ? unpackPixel(echoes[k][i]) : c;
    s.r += e.r * weights[k];
    s.g += e.g * weights[k];
    s.b += e.b * weights[k];
  }
  a.out[i] = f4(s.r * a.gain, s.g * a.gain, s.b * a.gain, 1.0f);
}

namespace lume {

int probeReach(const Params& p, int workingWidth) {
  int reach = std::clamp((int)std::lround(p.values[1]), 1, 8);
  // The division drops the remainder: a reach of 3 at width 1920 becomes 3 + 9 = 12.
  if (p.values[2] > 0.5) reach += workingWidth / 200;
  return reach;
}

namespace {

void probeRender(Ctx& ctx, const Params& p) {
  const DBufPtr cur = fetchSourceFrame(ctx, ctx.time);
  const int reach = probeReach(p, ctx.width);
  DBufPtr back[65];
  for (int k = 1; k <= reach && k <= 64; ++k) back[k] = fetchSourceFrame(ctx, ctx.time - k);
  auto ptr = [](const DBufPtr& b) { return b ? b->as<uint32_t>() : nullptr; };
  // Values follow the field order of ProbeArgs. At reach 1 the nearest and farthest frames are the
  // same one, and the second is null.
  ProbeArgs a{ctx.width, ctx.height, ptr(cur), ptr(back[1]), reach >= 2 ? ptr(back[2]) : nullptr,
              ptr(back[std::min(reach, 64)]), (float)p.values[3], (int32_t)std::lround(p.values[0]),
              ctx.out->as<F4>()};
  ctx.backend->launch("k_probe", &a, sizeof a, ctx.width, ctx.height);
}

LookDescriptor makeProbe() {
  LookDescriptor d;
  d.id = "com.tandrellfx.probe";
  d.title = "TANDRELL FX PROBE v1.0";
  d.description = "Reads earlier frames of the clip: echoes, or which frames a render received.";
  d.needsOtherFrames = true;
  d.params.push_back(makePopupParam("mode", "Mode", 0, {"Trail", "Time probe"}, "Main", ""));
  d.params.push_back(makeIntParam("reach", "Reach Back (frames)", 3, 1, 8, "Main", ""));
  d.params.push_back(makeCheckboxParam("sizeReach", "Size Reach", false, "Extras", ""));
  d.params.push_back(makeFloatParam("gain", "Gain", 1.0, 0.0, 2.0, "Basics"));
  ParamSpec note;
  note.key = "note";
  note.label = "Note";
  note.kind = kParamText;
  note.group = "Notes";
  note.defaultText = "probe";
  d.params.push_back(note);
  ParamSpec hidden = makeFloatParam("hidden", "Hidden", 0.5, 0.0, 1.0, "Main");
  hidden.flags = kParamNotHost;
  d.params.push_back(hidden);
  ParamSpec steady = makeFloatParam("steady", "Steady | Value", 0.1, -2.7, 3.0, "Extras");
  steady.flags = kParamNoVary;
  d.params.push_back(steady);
  d.params.push_back(makeFloatParam("mix", "Mix", 1.0, 0.0, 1.0, "Main"));
  d.presets.push_back(Preset{"Echo", {{0, 0}, {1, 5}, {3, 1.5}}, {}});
  d.presets.push_back(Preset{"Probe", {{0, 1}}, {}});
  d.presets.push_back(Preset{"Wild", {{0, 7}, {1, 2}}, {}});
  d.render = probeRender;
  d.framesNeeded = [](const Params& p) { return (int32_t)std::clamp((int)std::lround(p.values[1]), 1, 8); };
  return d;
}

}  // namespace

const LookDescriptor& probeDescriptor() {
  static const LookDescriptor d = makeProbe();
  return d;
}

}  // namespace lume
