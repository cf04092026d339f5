/*
 * Builds a look descriptor on first request and hands out that same one afterwards. Its render
 * picks a source frame, unpacks it with k_h2f into a temporary float buffer, then blurs that into
 * ctx.out with k_blur, so the launches must keep this order.
 */
#include "tests/gpu_road/gpu_look.h"

#include <cmath>
#include <stdexcept>

#include "kernels/shared_kernels.h"
#include "runtime/ctx.h"

namespace lume {

namespace {

void render(Ctx& ctx, const Params& p) {
  const bool previous = std::lround(p.values[0]) == 1;
  const int radius = (int)std::lround(p.values[1]);
  // Thrown before any fetch or launch, so a requested failure leaves ctx.out unwritten.
  if (p.values[2] > 0.5) throw std::runtime_error("the test look was asked to fail");
  DBufPtr src = fetchSourceFrame(ctx, ctx.time);
  if (previous) {
    if (DBufPtr before = fetchSourceFrame(ctx, ctx.time - 1)) src = before;
  }
  const int w = ctx.width, h = ctx.height;
  DBufPtr unpacked = poolAlloc(ctx.pool, (size_t)w * h * sizeof(F4));
  const UnpackArgs u{w, h, src->as<const uint32_t>(), unpacked->as<F4>()};
  ctx.backend->launch("k_h2f", &u, sizeof u, w, h);
  const BlurArgs b{w, h, unpacked->as<const F4>(), ctx.out->as<F4>(), radius, 1};
  ctx.backend->launch("k_blur", &b, sizeof b, w, h);
}

LookDescriptor make() {
  LookDescriptor d;
  d.id = "com.tandrellfx.gputest";
  d.title = "TANDRELL FX GPUTEST v1.0";
  d.description = "Blurs the current or the previous frame; fails on request.";
  d.needsOtherFrames = true;
  // render reads values by position: source 0, radius 1, fail 2. Reordering these calls changes
  // what it reads.
  d.params.push_back(makePopupParam("source", "Source", 0, {"Current", "Previous"}, "Main", ""));
  d.params.push_back(makeIntParam("radius", "Radius (pixels)", 2, 0, 8, "Main", ""));
  d.params.push_back(makeCheckboxParam("fail", "Fail", false, "Main", ""));
  d.params.push_back(makeFloatParam("mix", "Mix", 1.0, 0.0, 1.0, "Main"));
  d.render = render;
  // One frame back covers the ctx.time - 1 fetch.
  d.framesNeeded = [](const Params&) { return 1; };
  return d;
}

}  // namespace

const LookDescriptor& gpuTestDescriptor() {
  static const LookDescriptor d = make();
  return d;
}

}  // namespace lume
