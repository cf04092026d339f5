// The overlay line kernel and what every overlay primitive shares: the record
// head, the max-blend write, segment distance and the dash test. The line
// record is also filled by other looks that draw lines into an overlay of
// their own (premultiplied colour in R, G, B, coverage in A).
// One source: compiled for the CPU by sentry_kernels.cpp and into the GPU module.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// The head of every overlay primitive record: the launch grid is the
// primitive's clipped box, placed at (originX, originY) of the overlay.
struct OverlayHead {
  int32_t width, height;
  F4* overlay;
  int32_t overlayWidth, overlayHeight;
  int32_t originX, originY;
};
static_assert(sizeof(OverlayHead) == 32, "OverlayHead layout");

struct TlineArgs {
  int32_t width, height;  // launch grid (the segment's clipped box)
  F4* overlay;
  int32_t overlayWidth, overlayHeight;
  int32_t originX, originY;  // overlay pixel of grid cell (0, 0)
  float x0, y0, x1, y1;      // the segment in overlay pixels (pixel centres at +0.5)
  float thickness;
  float r, g, b;
  float opacity;
  float dash, gap;  // dash and gap lengths along the segment; either <= 0 draws solid
  float phase;      // added to the position along the segment before the dash test
};
static_assert(sizeof(TlineArgs) == 80, "TlineArgs layout");

// The distance from (px, py) to the segment P-Q, and the parameter u of the nearest point.
LUME_FN float overlaySegmentDistance(float px, float py, float ax, float ay, float bx, float by, float* uOut) {
  const float dx = bx - ax, dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  float u = 0.0f;
  if (len2 > 0.0f) u = clampf(((px - ax) * dx + (py - ay) * dy) / len2, 0.0f, 1.0f);
  if (uOut) *uOut = u;
  const float ex = ax + u * dx - px, ey = ay + u * dy - py;
  return sqrtf(ex * ex + ey * ey);
}

// False when position s along an outline falls into a gap of the dash pattern.
LUME_FN bool dashVisible(float s, float dash, float gap) {
  if (!(dash > 0.0f && gap > 0.0f)) return true;
  const float period = dash + gap;
  float m = fmodf(s, period);
  if (m < 0.0f) m += period;
  return m < dash;
}

// Max-blends coverage c of colour (r, g, b) at the given opacity into the
// overlay pixel of grid cell (x, y); cells outside the overlay and coverage at
// or below 0.002 (or NaN) leave it untouched.
LUME_FN void overlayBlend(const OverlayHead& h, int x, int y, float c, float r, float g, float b, float opacity) {
  const int px = h.originX + x, py = h.originY + y;
  if (px < 0 || py < 0 || px >= h.overlayWidth || py >= h.overlayHeight) return;
  if (!(c > 0.002f)) return;
  const float a = (c < 1.0f ? c : 1.0f) * opacity;
  F4* o = h.overlay + (int64_t)py * h.overlayWidth + px;
  o->r = fmaxf(o->r, r * a);
  o->g = fmaxf(o->g, g * a);
  o->b = fmaxf(o->b, b * a);
  o->a = fmaxf(o->a, a);
}

// True when grid cell (x, y) of a primitive record falls on the overlay. The
// kernels test it before any shape work; the blend tests it again.
template <class R>
LUME_FN bool overlayHolds(const R& a, int x, int y) {
  const int px = a.originX + x, py = a.originY + y;
  return px >= 0 && py >= 0 && px < a.overlayWidth && py < a.overlayHeight;
}

template <class R>
LUME_FN OverlayHead overlayHeadOf(const R& a) {
  OverlayHead h;
  h.width = a.width;
  h.height = a.height;
  h.overlay = a.overlay;
  h.overlayWidth = a.overlayWidth;
  h.overlayHeight = a.overlayHeight;
  h.originX = a.originX;
  h.originY = a.originY;
  return h;
}

// The coverage of the line record at overlay point (X, Y), dashes applied.
LUME_FN float lineCoverage(const TlineArgs& a, float X, float Y) {
  float u = 0.0f;
  const float d = overlaySegmentDistance(X, Y, a.x0, a.y0, a.x1, a.y1, &u);
  const float hw = a.thickness * 0.5f + 0.5f;
  float c = clampf(hw - d, 0.0f, 1.0f);
  const float dx = a.x1 - a.x0, dy = a.y1 - a.y0;
  if (!dashVisible(u * sqrtf(dx * dx + dy * dy) + a.phase, a.dash, a.gap)) c = 0.0f;
  return c;
}

}  // namespace lume

// One antialiased segment of the given thickness, solid or dashed.
LUME_KERNEL(k_tline, lume::TlineArgs) {
  using namespace lume;
  if (!overlayHolds(a, x, y)) return;
  const float X = (float)(a.originX + x) + 0.5f, Y = (float)(a.originY + y) + 0.5f;
  overlayBlend(overlayHeadOf(a), x, y, lineCoverage(a, X, Y), a.r, a.g, a.b, a.opacity);
}
