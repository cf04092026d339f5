// The text kernel: draws a run of up to 96 atlas glyphs into a working image,
// with optional glow, outline and drop shadow. One source for CPU and GPU.
#pragma once

#include "kernels/pixel.h"

namespace lume {

constexpr int kTextMaxGlyphs = 96;

struct TextArgs {
  int32_t width, height;  // the working image drawn into; the launch size
  F4* dst;                // read and written in place
  const uint8_t* atlas;
  int32_t glyphs[kTextMaxGlyphs];
  // penX[i]: left edge of glyph i's advance cell relative to x, in pixels;
  // penX[count] is the width of the run.
  float penX[kTextMaxGlyphs + 1];
  int32_t count;
  float x, y;        // left edge of the run, top of the glyph cells
  float size;        // height of a glyph cell in pixels
  float widthScale;  // horizontal scale (glyphs are never drawn narrower than 0.2)
  F4 colour;         // alpha unused
  float glow;
  float opacity;
  float outline;     // outline and shadow width in pixels
  F4 outlineColour;  // alpha scales outline and shadow
};
static_assert(sizeof(TextArgs) == 864, "TextArgs layout");

// v clamped into [0, 1]; NaN gives 0.
LUME_FN float unitClamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace lume

LUME_KERNEL_ROWS(k_text, lume::TextArgs, k_text_cpu_rows) {
  using namespace lume;
  // A size of 0 or less (or not finite) has no glyph texels to show.
  if (!(a.size > 0.0f && a.size < 3.0e38f)) return;
  const int count = clampi(a.count, 0, kTextMaxGlyphs);
  const float px = (float)x, py = (float)y;
  const float m = 0.2f * a.size + a.outline + 1.0f;
  if (a.x - m > px || px >= a.x + a.penX[count] + m || a.y - m > py || py >= a.y + a.size + m) return;

  F4* p = a.dst + (int64_t)y * a.width + x;
  float r = p->r, g = p->g, b = p->b;

  const float cx = px + 0.5f;
  int w = 0;
  for (int i = count - 1; i >= 1; --i)
    if (cx >= a.x + a.penX[i]) {
      w = i;
      break;
    }
  const float kx = 32.0f / a.size / fmaxf(0.2f, a.widthScale);
  const float ky = 32.0f / a.size;

  // cos and sin of k x pi / 4, exact at the axes.
  const float dirX[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
  const float dirY[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};

  float D = 0.0f, E = 0.0f, C = 0.0f;
  for (int i = w - 1; i <= w + 1; ++i) {
    if (i < 0 || i >= count) continue;
    const int id = a.glyphs[i];
    const float gx = kx * (cx - (a.x + (a.penX[i] + a.penX[i + 1]) * 0.5f)) + 16.0f;
    const float gy = (py + 0.5f - a.y) * ky;
    D = fmaxf(D, sampleGlyph(a.atlas, id, gx, gy));
    if (a.glow > 0.0f) {
      E = fmaxf(E, sampleGlyph(a.atlas, id, gx, gy - 1.5f));
      E = fmaxf(E, sampleGlyph(a.atlas, id, gx, gy + 1.5f));
      E = fmaxf(E, sampleGlyph(a.atlas, id, gx - 1.5f, gy));
      E = fmaxf(E, sampleGlyph(a.atlas, id, gx + 1.5f, gy));
    }
    if (a.outline > 0.0f) {
      const float ox = a.outline * kx, oy = a.outline * ky;
      for (int k = 0; k < 8; ++k) C = fmaxf(C, sampleGlyph(a.atlas, id, gx + ox * dirX[k], gy + oy * dirY[k]));
      C = fmaxf(C, sampleGlyph(a.atlas, id, gx + 0.5f * ox, gy + 0.7f * oy));
    }
  }

  // Blends written as v (1 - t) + target t, so that full coverage gives the
  // target exactly; a NaN opacity or strength draws nothing.
  const float op = a.opacity == a.opacity ? a.opacity : 0.0f;
  if (a.outline > 0.0f) {
    const float t = unitClamp(C * a.outlineColour.a * op);
    r = r * (1.0f - t) + a.outlineColour.r * t;
    g = g * (1.0f - t) + a.outlineColour.g * t;
    b = b * (1.0f - t) + a.outlineColour.b * t;
  }
  if (a.glow > 0.0f && E > 0.0f) {
    const float halo = E * a.glow * 0.6f * op;
    r += a.colour.r * halo;
    g += a.colour.g * halo;
    b += a.colour.b * halo;
  }
  const float t = unitClamp(D * op);
  r = r * (1.0f - t) + a.colour.r * t;
  g = g * (1.0f - t) + a.colour.g * t;
  b = b * (1.0f - t) + a.colour.b * t;
  p->r = r;
  p->g = g;
  p->b = b;
}

#if !defined(__CUDACC__)
// CPU rows of k_text: the rule's box test along y holds for a whole row, so a
// row outside the run's box is passed over without visiting its pixels; the
// rule runs on every pixel of the other rows.
static void k_text_cpu_rows(const lume::TextArgs& a, int y0, int y1) {
  if (!(a.size > 0.0f && a.size < 3.0e38f)) return;
  const float m = 0.2f * a.size + a.outline + 1.0f;
  for (int y = y0; y < y1; ++y) {
    const float py = (float)y;
    if (a.y - m > py || py >= a.y + a.size + m) continue;
    for (int x = 0; x < a.width; ++x) k_text_px(a, x, y);
  }
}
#endif
