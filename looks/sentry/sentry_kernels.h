// SENTRY kernels: the score image of the analysis, the graded picture with its
// inside and outside treatments, the overlay primitives (rectangles, rings,
// markers; lines in sentry_line.h), the composite and the tag text.
// One source: compiled for the CPU by sentry_kernels.cpp and into the GPU module.
#pragma once

#include "kernels/pixel.h"
#include "looks/sentry/sentry_line.h"

#if !defined(__CUDACC__)
#include <vector>
#endif

// Forced inlining of the grade helpers on the CPU, so that the grade rows see
// through them; on the GPU every helper is inlined anyway.
#if defined(__CUDACC__)
#define SENTRY_FN LUME_FN
#elif defined(_MSC_VER)
#define SENTRY_FN __forceinline
#else
#define SENTRY_FN inline __attribute__((always_inline))
#endif

namespace lume {

constexpr int kTagMaxGlyphs = 48;

// The columns of one frame rectangle, [x0, x1).
struct FrameSpan {
  float x0, x1;
};

struct TscoreArgs {
  int32_t width, height;  // the analysis image
  const uint32_t* source;
  const uint32_t* previous;  // null: no earlier frame
  int32_t sourceWidth, sourceHeight;
  int32_t findBy;
  int32_t invert;
  float keyR, keyG, keyB;
  float hueTolerance;
  F4* scores;  // x search score, y edge strength, z luma, w 1
};
static_assert(sizeof(TscoreArgs) == 64, "TscoreArgs layout");

struct TgradeArgs {
  int32_t width, height;
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  const float* rects;  // x0, y0, x1, y1 per frame rectangle
  int32_t rectCount;
  int32_t grade;
  float contrast;
  float dim;
  float grain;
  int32_t grainSeed;
  int32_t inside;
  float insideAmount;
  float insidePunch;
  F4 duoDark;
  F4 duoLight;
  int32_t pattern;
  float patternSize;
  int32_t keepHighlights;
  int32_t outside;
  float outsideAmount;
  float scale;
  F4* out;
};
static_assert(sizeof(TgradeArgs) == 136, "TgradeArgs layout");

struct TrectArgs {
  int32_t width, height;
  F4* overlay;
  int32_t overlayWidth, overlayHeight;
  int32_t originX, originY;
  float x0, y0, x1, y1;
  float radius;
  float thickness;
  float fill;  // coverage inside; 0 draws the outline only
  float r, g, b, opacity;
  float dash, gap;
};
static_assert(sizeof(TrectArgs) == 88, "TrectArgs layout");

struct TringArgs {
  int32_t width, height;
  F4* overlay;
  int32_t overlayWidth, overlayHeight;
  int32_t originX, originY;
  float cx, cy;
  float rx, ry;
  float thickness;
  float fill;
  float r, g, b, opacity;
  float dash, gap;
};
static_assert(sizeof(TringArgs) == 80, "TringArgs layout");

struct TmarkArgs {
  int32_t width, height;
  F4* overlay;
  int32_t overlayWidth, overlayHeight;
  int32_t originX, originY;
  float x, y;
  float size;
  float thickness;
  int32_t style;  // 0-13; other values draw the Bar
  float r, g, b, opacity;
};
static_assert(sizeof(TmarkArgs) == 72, "TmarkArgs layout");

struct TclearArgs {
  int32_t width, height;
  F4* image;
};
static_assert(sizeof(TclearArgs) == 16, "TclearArgs layout");

struct TcompArgs {
  int32_t width, height;
  const F4* graded;
  const F4* overlay;
  const F4* glow;  // null: no glow
  float glowAmount;
  F4* out;
};
static_assert(sizeof(TcompArgs) == 48, "TcompArgs layout");

struct TtextArgs {
  int32_t width, height;  // launch grid (the tag's clipped box)
  F4* target;
  int32_t targetWidth, targetHeight;
  int32_t originX, originY;
  const uint8_t* atlas;
  int32_t glyphs[kTagMaxGlyphs];
  int32_t glyphCount;
  float x, y;  // top-left of the text
  float size;
  float advance;
  float r, g, b, a;
  float opacity;
  int32_t backing;
  float backR, backG, backB, backOpacity;
  float halo;
};
static_assert(sizeof(TtextArgs) == 296, "TtextArgs layout");

// ---- helpers of the score and grade kernels ----

LUME_FN float sentryLum(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// u clamped to [0, 1] (NaN to 0), then u^2 (3 - 2u).
LUME_FN float sentrySmooth(float u) {
  const float v = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
  return v * v * (3.0f - 2.0f * v);
}

LUME_FN float sentryUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// HSV hue in [0, 1); 0 for colours of (almost) no chroma.
LUME_FN float sentryHue(float r, float g, float b) {
  const float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b));
  const float ch = mx - mn;
  if (!(ch >= 1e-5f)) return 0.0f;
  float h;
  if (r == mx)
    h = (g - b) / ch;
  else if (g == mx)
    h = (b - r) / ch + 2.0f;
  else
    h = (r - g) / ch + 4.0f;
  h /= 6.0f;
  if (h < 0.0f) h += 1.0f;
  return h;
}

// Mean of four bilinear reads of the packed frame inside analysis pixel (x, y).
LUME_FN F4 analysisSample(const uint32_t* frame, int32_t sw, int32_t sh, int32_t aw, int32_t ah, int x, int y) {
  const float kx = (float)sw / (float)aw, ky = (float)sh / (float)ah;
  F4 s = f4(0, 0, 0, 0);
  const float offs[2] = {0.25f, 0.75f};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const F4 p = samplePacked(frame, sw, sh, ((float)x + offs[i]) * kx - 0.5f, ((float)y + offs[j]) * ky - 0.5f);
      s.r += p.r;
      s.g += p.g;
      s.b += p.b;
      s.a += p.a;
    }
  return f4(s.r * 0.25f, s.g * 0.25f, s.b * 0.25f, s.a * 0.25f);
}

LUME_FN float analysisLum(const TscoreArgs& a, int x, int y) {
  const F4 p = analysisSample(a.source, a.sourceWidth, a.sourceHeight, a.width, a.height,
                              clampi(x, 0, a.width - 1), clampi(y, 0, a.height - 1));
  return sentryLum(p.r, p.g, p.b);
}

// The thermal ramp through five stops at u = 0, 0.25, 0.5, 0.75 and 1.
SENTRY_FN F4 thermalRamp(float u) {
  const float sr[5] = {0.02f, 0.30f, 0.85f, 1.0f, 1.0f};
  const float sg[5] = {0.0f, 0.0f, 0.10f, 0.60f, 1.0f};
  const float sb[5] = {0.12f, 0.55f, 0.35f, 0.05f, 0.75f};
  const float q = 4.0f * u;
  const int j = clampi(floorToInt(q), 0, 3);
  const float t = q - (float)j;
  return f4(sr[j] + (sr[j + 1] - sr[j]) * t, sg[j] + (sg[j + 1] - sg[j]) * t, sb[j] + (sb[j + 1] - sb[j]) * t, 1.0f);
}

// The base grade of one colour (alpha 1).
SENTRY_FN F4 gradeColour(int32_t grade, float contrast, float R, float G, float B) {
  const float r = clampf((R - 0.5f) * contrast + 0.5f, 0.0f, 1.0f);
  const float g = clampf((G - 0.5f) * contrast + 0.5f, 0.0f, 1.0f);
  const float b = clampf((B - 0.5f) * contrast + 0.5f, 0.0f, 1.0f);
  const float L = clampf((sentryLum(R, G, B) - 0.5f) * contrast + 0.5f, 0.0f, 1.0f);
  switch (grade) {
    case 0: return f4(r, g, b, 1.0f);
    case 1: return f4(L, L, L, 1.0f);
    case 2: return thermalRamp(L);
    case 3: return f4(0.35f * L + 0.02f, 0.62f * L + 0.05f, 0.85f * L + 0.12f, 1.0f);
    case 4: {
      const float nr = 1.0f - r, ng = 1.0f - g, nb = 1.0f - b;
      const float nl = sentryLum(nr, ng, nb);
      return f4(nr + (nl - nr) * 0.55f, ng + (nl - ng) * 0.55f, nb + (nl - nb) * 0.55f, 1.0f);
    }
    case 5: return f4(L, 0.12f * L, 0.1f * L, 1.0f);
    case 6: {
      const float v = 0.8f * L + sentryHue(R, G, B);
      const float q = (v - floorf(v)) * 6.0f;
      const float cr = sentryUnit(fabsf(q - 3.0f) - 1.0f);
      const float cg = sentryUnit(2.0f - fabsf(q - 2.0f));
      const float cb = sentryUnit(2.0f - fabsf(q - 4.0f));
      return f4(L + (cr - L) * 0.75f, L + (cg - L) * 0.75f, L + (cb - L) * 0.75f, 1.0f);
    }
    case 7: return f4(0.25f * L, 0.95f * L, 0.4f * L, 1.0f);
    case 8: return f4(L + 0.04f, 0.82f * L + 0.02f, 0.6f * L, 1.0f);
    case 9: return f4(0.12f * L + 0.01f, 0.42f * L + 0.03f, 0.48f * L + 0.05f, 1.0f);
    case 10: return f4(0.55f * L + 0.04f, 0.2f * L + 0.01f, 0.95f * L + 0.06f, 1.0f);
    case 11: return f4(0.95f * L + 0.03f, 0.72f * L + 0.02f, 0.3f * L, 1.0f);
    case 12: {
      const float k = 0.6f * L + 0.18f;
      return f4(k, k, 1.02f * k, 1.0f);
    }
    default: return f4(0.85f * L + 0.05f, 0.6f * L + 0.04f, 0.5f * L + 0.04f, 1.0f);
  }
}

// Nearest distance from p to the segments of a list (pairs of end points).
LUME_FN float segmentsDistance(float px, float py, const float* seg, int count) {
  float d = 3.0e38f;
  for (int i = 0; i < count; ++i) {
    const float* s = seg + 4 * i;
    d = fminf(d, overlaySegmentDistance(px, py, s[0], s[1], s[2], s[3], nullptr));
  }
  return d;
}

LUME_FN void addSegment(float* seg, int& n, float ax, float ay, float bx, float by) {
  seg[4 * n + 0] = ax;
  seg[4 * n + 1] = ay;
  seg[4 * n + 2] = bx;
  seg[4 * n + 3] = by;
  ++n;
}

// The coverage of marker style at offset (px, py) from its centre, y down.
LUME_FN float markerCoverage(int32_t style, float s, float d, float px, float py) {
  const float rho = sqrtf(px * px + py * py);
  float seg[24];
  int n = 0;
  switch (style) {
    case 0: return sentryUnit(s * 0.5f + 0.5f - rho);
    case 1: return sentryUnit(d - fabsf(rho - s));
    case 2:
      addSegment(seg, n, 0, -s, 0, s);
      addSegment(seg, n, -s, 0, s, 0);
      break;
    case 3:
      addSegment(seg, n, -s, s, s, -s);
      addSegment(seg, n, -s, -s, s, s);
      break;
    case 4: return sentryUnit(d - fabsf(fmaxf(fabsf(px), fabsf(py)) - s));
    case 5: return sentryUnit(s + 0.5f - fmaxf(fabsf(px), fabsf(py)));
    case 6: return sentryUnit(d - fabsf(fabsf(px) + fabsf(py) - s));
    case 7:
      addSegment(seg, n, -s, 0.8f * s, 0, -s);
      addSegment(seg, n, s, 0.8f * s, -s, 0.8f * s);
      addSegment(seg, n, 0, -s, s, 0.8f * s);
      break;
    case 8: {
      addSegment(seg, n, 0, -1.6f * s, 0, -0.4f * s);
      addSegment(seg, n, 0, 0.4f * s, 0, 1.6f * s);
      addSegment(seg, n, -1.6f * s, 0, -0.4f * s, 0);
      addSegment(seg, n, 0.4f * s, 0, 1.6f * s, 0);
      const float arms = sentryUnit(d - segmentsDistance(px, py, seg, n));
      return fmaxf(arms, sentryUnit(d - fabsf(rho - 0.7f * s)));
    }
    case 9:
      addSegment(seg, n, s, -s, s, s);
      addSegment(seg, n, -s, -s, -s, s);
      addSegment(seg, n, s, s, s * 0.5f, s);
      addSegment(seg, n, s, -s, s * 0.5f, -s);
      addSegment(seg, n, -s, s, -s * 0.5f, s);
      addSegment(seg, n, -s, -s, -s * 0.5f, -s);
      break;
    case 10:
      addSegment(seg, n, 0, -s, 0, s);
      addSegment(seg, n, -s, 0, s, 0);
      addSegment(seg, n, -0.7f * s, 0.7f * s, 0.7f * s, -0.7f * s);
      addSegment(seg, n, -0.7f * s, -0.7f * s, 0.7f * s, 0.7f * s);
      break;
    case 11: return fmaxf(sentryUnit(d - fabsf(rho - s)), sentryUnit(0.3f * s + 0.5f - rho));
    case 12: addSegment(seg, n, 0, -s, 0, s); break;
    default: addSegment(seg, n, -s, 0, s, 0); break;
  }
  return sentryUnit(d - segmentsDistance(px, py, seg, n));
}

// The rectangle record's coverage at overlay point (X, Y).
LUME_FN float rectCoverage(const TrectArgs& a, float X, float Y) {
  const float hx = (a.x1 - a.x0) * 0.5f, hy = (a.y1 - a.y0) * 0.5f;
  const float rr = fminf(fminf(hx, hy), a.radius);
  const float qx = fabsf(X - (a.x0 + a.x1) * 0.5f) - (hx - rr);
  const float qy = fabsf(Y - (a.y0 + a.y1) * 0.5f) - (hy - rr);
  const float mx = fmaxf(qx, 0.0f), my = fmaxf(qy, 0.0f);
  const float sd = sqrtf(mx * mx + my * my) + fminf(fmaxf(qx, qy), 0.0f) - rr;
  const float hw = a.thickness * 0.5f + 0.5f;
  float c = clampf(hw - fabsf(sd), 0.0f, 1.0f);
  // Position along the outline, clockwise from the top-left corner, on the nearest edge line.
  const float rw = a.x1 - a.x0, rh = a.y1 - a.y0;
  const float dTop = fabsf(Y - a.y0), dRight = fabsf(X - a.x1), dBottom = fabsf(Y - a.y1), dLeft = fabsf(X - a.x0);
  float s = X - a.x0, best = dTop;
  if (dRight < best) best = dRight, s = rw + (Y - a.y0);
  if (dBottom < best) best = dBottom, s = rw + rh + (a.x1 - X);
  if (dLeft < best) best = dLeft, s = 2.0f * rw + rh + (a.y1 - Y);
  if (!dashVisible(s, a.dash, a.gap)) c = 0.0f;
  if (a.fill > 0.0f && sd < 0.0f) c = fmaxf(a.fill, c);
  return c;
}

LUME_FN float ringCoverage(const TringArgs& a, float X, float Y) {
  const float nx = (X - a.cx) / fmaxf(a.rx, 1.0f), ny = (Y - a.cy) / fmaxf(a.ry, 1.0f);
  const float rho = sqrtf(nx * nx + ny * ny);
  const float hw = a.thickness * 0.5f + 0.5f;
  float c = clampf(hw - fabsf((rho - 1.0f) * fminf(a.rx, a.ry)), 0.0f, 1.0f);
  const float s = (atan2f(ny, nx) + 3.14159265f) * (a.rx + a.ry) * 0.5f;
  if (!dashVisible(s, a.dash, a.gap)) c = 0.0f;
  if (a.fill > 0.0f && rho < 1.0f) c = fmaxf(a.fill, c);
  return c;
}

// Bilinear glyph coverage of the tag kernel: 0 for negative ids and outside [-0.5, 31.5].
LUME_FN float tagGlyphSample(const uint8_t* atlas, int32_t glyph, float u, float v) {
  if (glyph < 0 || !atlas) return 0.0f;
  return sampleGlyph(atlas, glyph, u, v);
}

}  // namespace lume

// ---- score and grade ----

namespace lume {

// Luma of the analysis sample at (x, y), coordinates clamped into the analysis image.
struct DirectLum {
  const TscoreArgs* a;
  LUME_FN float operator()(int x, int y) const { return analysisLum(*a, x, y); }
};

// The score of analysis pixel (x, y); lum gives the luma of the analysis
// sample at any (clamped) position.
template <class Lum>
LUME_FN void scorePixel(const TscoreArgs& a, int x, int y, const Lum& lum) {
  const int aw = a.width, ah = a.height;
  const F4 C = analysisSample(a.source, a.sourceWidth, a.sourceHeight, aw, ah, x, y);
  const float R = C.r, G = C.g, B = C.b;
  const float gx = lum(x + 1 < aw ? x + 1 : aw - 1, y) - lum(x > 0 ? x - 1 : 0, y);
  const float gy = lum(x, y + 1 < ah ? y + 1 : ah - 1) - lum(x, y > 0 ? y - 1 : 0);
  const float edge = clampf(3.0f * sqrtf(gx * gx + gy * gy), 0.0f, 1.0f);
  const float v = sentryLum(R, G, B);
  const float mx = fmaxf(R, fmaxf(G, B));
  const float ch = mx - fminf(R, fminf(G, B));
  // Black has no saturation (not 0 / 0).
  const float S = mx > 0.0f ? ch / mx : 0.0f;

  float score;
  switch (a.findBy) {
    case 0: score = edge; break;
    case 1: score = v; break;
    case 2: score = 1.0f - v; break;
    case 3: {
      if (!a.previous) {
        score = 0.0f;
        break;
      }
      const F4 P = analysisSample(a.previous, a.sourceWidth, a.sourceHeight, aw, ah, x, y);
      score = fminf((fabsf(R - P.r) + fabsf(G - P.g) + fabsf(B - P.b)) * 2.5f, 1.0f);
      break;
    }
    case 4: {
      const float dr = R - a.keyR, dg = G - a.keyG, db = B - a.keyB;
      score = clampf(1.0f - sqrtf(dr * dr + dg * dg + db * db) / fmaxf(2.0f * a.hueTolerance, 0.02f), 0.0f, 1.0f);
      break;
    }
    case 5: {
      if (!(mx > 0.0f)) {
        score = 0.0f;
        break;
      }
      const float d = sentryHue(R, G, B) - sentryHue(a.keyR, a.keyG, a.keyB);
      const float dist = fminf(1.0f - fabsf(d), fabsf(d));
      score = clampf(1.0f - dist / fmaxf(a.hueTolerance, 0.01f), 0.0f, 1.0f) * sentrySmooth((S - 0.12f) / 0.18f) *
              sentrySmooth((mx - 0.05f) / 0.1f);
      break;
    }
    case 6: score = C.a; break;
    case 7: score = clampf(1.6f * ch, 0.0f, 1.0f); break;
    case 8: score = sentrySmooth((v - 0.75f) / 0.23f); break;
    case 9: {
      if (!(mx > 0.0f) || !(ch >= 1e-5f)) {
        score = 0.0f;
        break;
      }
      const float h = sentryHue(R, G, B);
      const float hueWin = sentrySmooth(h / 0.03f) * (1.0f - sentrySmooth((h - 0.1f) / 0.04f));
      const float satWin = S < 0.15f ? 0.0f : sentrySmooth((S - 0.15f) / 0.1f) * (1.0f - sentrySmooth((S - 0.6f) / 0.15f));
      score = hueWin * satWin * sentrySmooth((mx - 0.2f) / 0.15f);
      break;
    }
    default: {
      // Eight points on a circle of radius 4: lroundf of 4 cos and 4 sin of k x 45 degrees.
      const int ox[8] = {4, 3, 0, -3, -4, -3, 0, 3};
      const int oy[8] = {0, 3, 4, 3, 0, -3, -4, -3};
      float m = 0.0f;
      for (int k = 0; k < 8; ++k) m += lum(x + ox[k], y + oy[k]);
      m *= 0.125f;
      score = fminf(fabsf(v - m) * 3.0f, 1.0f);
      break;
    }
  }
  if (a.invert != 0) score = 1.0f - score;
  a.scores[(int64_t)y * aw + x] = f4(score, edge, v, 1.0f);
}

}  // namespace lume

LUME_KERNEL_ROWS(k_tscore, lume::TscoreArgs, k_tscore_cpu_rows) { lume::scorePixel(a, x, y, lume::DirectLum{&a}); }

#if !defined(__CUDACC__)
namespace lume {

// Lumas of the analysis samples of rows [first, first + rows), computed once
// per row range: the edge and local-contrast reads look them up instead of
// sampling again. Each entry is analysisLum itself, so every score keeps its value.
struct CachedLum {
  const float* luma;
  int first, width, height;
  float operator()(int x, int y) const {
    return luma[(size_t)(clampi(y, 0, height - 1) - first) * (size_t)width + (size_t)clampi(x, 0, width - 1)];
  }
};

}  // namespace lume

static void k_tscore_cpu_rows(const lume::TscoreArgs& args, int y0, int y1) {
  using namespace lume;
  const TscoreArgs a = args;
  if (a.width <= 0 || a.height <= 0 || y0 >= y1) return;
  // Edges read one row above and below; Local contrast (and any mode past 9) four.
  const bool wide = !(a.findBy >= 0 && a.findBy <= 9);
  const int reach = wide ? 4 : 1;
  const int first = y0 - reach > 0 ? y0 - reach : 0;
  const int last = y1 - 1 + reach < a.height - 1 ? y1 - 1 + reach : a.height - 1;
  std::vector<float> luma((size_t)(last - first + 1) * (size_t)a.width);
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < a.width; ++x) luma[(size_t)(y - first) * (size_t)a.width + (size_t)x] = analysisLum(a, x, y);
  const CachedLum lum{luma.data(), first, a.width, a.height};
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.width; ++x) scorePixel(a, x, y, lum);
}
#endif

namespace lume {

// True when pixel centre (X, Y) lies in one of the grade's frame rectangles (half-open).
LUME_FN bool gradeInside(const TgradeArgs& a, float X, float Y) {
  for (int i = 0; i < a.rectCount; ++i) {
    const float* r = a.rects + 4 * i;
    if (r[0] <= X && X < r[2] && r[1] <= Y && Y < r[3]) return true;
  }
  return false;
}

// The grade of pixel (x, y) before its grain, told whether it lies inside a frame.
SENTRY_FN F4 gradeUngrained(const TgradeArgs& a, int x, int y, bool inside) {
  const int sx = clampi(x, 0, a.sourceWidth - 1), sy = clampi(y, 0, a.sourceHeight - 1);
  const F4 src = unpackPixel(a.source[(int64_t)sy * a.sourceWidth + sx]);
  const float R = src.r, G = src.g, B = src.b;
  F4 base = gradeColour(a.grade, a.contrast, R, G, B);
  const float keep = 1.0f - a.dim;
  base.r *= keep;
  base.g *= keep;
  base.b *= keep;
  const float X = (float)x + 0.5f, Y = (float)y + 0.5f;

  if (inside) {
    if (a.inside > 0) {
      const float L = sentryLum(R, G, B);
      const float P = clampf((L - 0.5f) * a.insidePunch + 0.5f, 0.0f, 1.0f), I = 1.0f - P;
      F4 c;
      switch (a.inside) {
        case 1: c = thermalRamp(P); break;
        case 2: c = f4(1.0f - R, 1.0f - G, 1.0f - B, 1.0f); break;
        case 3: c = f4(I + 0.04f, 0.8f * I + 0.02f, 0.58f * I, 1.0f); break;
        case 4:
          c = f4(a.duoDark.r + P * (a.duoLight.r - a.duoDark.r), a.duoDark.g + P * (a.duoLight.g - a.duoDark.g),
                 a.duoDark.b + P * (a.duoLight.b - a.duoDark.b), 1.0f);
          break;
        case 5:
          c = f4(a.duoDark.r + I * (a.duoLight.r - a.duoDark.r), a.duoDark.g + I * (a.duoLight.g - a.duoDark.g),
                 a.duoDark.b + I * (a.duoLight.b - a.duoDark.b), 1.0f);
          break;
        case 6: c = f4(P, P, P, 1.0f); break;
        default: c = f4(R, G, B, 1.0f); break;
      }
      base.r += (c.r - base.r) * a.insideAmount;
      base.g += (c.g - base.g) * a.insideAmount;
      base.b += (c.b - base.b) * a.insideAmount;
      if (a.pattern > 0) {
        const float cell = fmaxf(a.patternSize * a.scale, 2.0f);
        const float Lp = a.keepHighlights != 0 ? 1.0f - L : L;
        const float fy = Y / cell - floorf(Y / cell) - 0.5f, fx = X / cell - floorf(X / cell) - 0.5f;
        float r, dist;
        if (a.pattern == 1) {
          r = sqrtf(fmaxf(Lp, 0.0f)) * 0.62f;
          dist = sqrtf(fx * fx + fy * fy);
        } else {
          r = Lp * 0.5f;
          dist = fabsf(fy);
        }
        const float ink = clampf((r - dist) * cell + 0.5f, 0.0f, 1.0f);
        const float k = 0.15f + 0.85f * ink;
        base.r *= k;
        base.g *= k;
        base.b *= k;
      }
    }
  } else if (a.outside == 1) {
    const float k = 1.0f - 0.75f * a.outsideAmount;
    base.r *= k;
    base.g *= k;
    base.b *= k;
  } else if (a.outside >= 2) {
    const float cell = fmaxf(7.0f * a.scale, 3.0f);
    const float fi = floorf(X / cell), fj = floorf(Y / cell);
    const F4 s = samplePacked(a.source, a.sourceWidth, a.sourceHeight, (fi + 0.5f) * cell - 0.5f,
                              (fj + 0.5f) * cell - 0.5f);
    const F4 q = gradeColour(a.grade, a.contrast, s.r, s.g, s.b);
    const float dx = X / cell - fi - 0.5f, dy = Y / cell - fj - 0.5f;
    const float dist = sqrtf(dx * dx + dy * dy);
    const float ink = clampf(0.5f + (sqrtf(fmaxf(sentryLum(q.r, q.g, q.b), 0.0f)) * 0.5f - dist) * cell, 0.0f, 1.0f);
    base.r += (q.r * ink - base.r) * a.outsideAmount;
    base.g += (q.g * ink - base.g) * a.outsideAmount;
    base.b += (q.b * ink - base.b) * a.outsideAmount;
  }

  return base;
}

// The grain of hash value h added to the grade, stored at (x, y).
SENTRY_FN void gradeStore(const TgradeArgs& a, int x, int y, F4 base, float h) {
  if (a.grain > 0.0f) {
    const float n = (h - 0.5f) * a.grain * 0.25f;
    base.r += n;
    base.g += n;
    base.b += n;
  }
  a.out[(int64_t)y * a.width + x] = f4(base.r, base.g, base.b, 1.0f);
}

// The grade of pixel (x, y), told whether it lies inside a frame.
LUME_FN void gradePixel(const TgradeArgs& a, int x, int y, bool inside) {
  const F4 base = gradeUngrained(a, x, y, inside);
  gradeStore(a, x, y, base, a.grain > 0.0f ? hash01(x, y, (uint32_t)a.grainSeed) : 0.0f);
}

}  // namespace lume

LUME_KERNEL_ROWS(k_tgrade, lume::TgradeArgs, k_tgrade_cpu_rows) {
  lume::gradePixel(a, x, y, lume::gradeInside(a, (float)x + 0.5f, (float)y + 0.5f));
}

#if !defined(__CUDACC__)
namespace lume {

// hash01(x, y, seed) along row y: the seed's and the row's steps are taken
// once, each pixel takes only its column's.
struct HashRow {
  uint32_t r;
  HashRow(int32_t y, uint32_t seed) : r(lowbias32(((uint32_t)y * 19349663u) ^ lowbias32(seed + 0x632BE5ABu))) {}
  float operator()(int32_t x) const { return (float)(lowbias32(((uint32_t)x * 73856093u) ^ r) & 0xFFFFFFu) / 16777215.0f; }
};

}  // namespace lume

// The same rule with the rectangle test split: the rectangles whose rows hold
// a row's pixel centres are listed once per row, then only their columns are
// tested per pixel (either way: inside when some rectangle holds the centre);
// the grain's hash takes its row part once per row.
static void k_tgrade_cpu_rows(const lume::TgradeArgs& args, int y0, int y1) {
  const lume::TgradeArgs a = args;
  const bool grain = a.grain > 0.0f;
  std::vector<lume::FrameSpan> row;
  row.reserve(a.rectCount > 0 ? (size_t)a.rectCount : 0);
  for (int y = y0; y < y1; ++y) {
    const float Y = (float)y + 0.5f;
    row.clear();
    for (int i = 0; i < a.rectCount; ++i) {
      const float* r = a.rects + 4 * i;
      if (r[1] <= Y && Y < r[3]) row.push_back(lume::FrameSpan{r[0], r[2]});
    }
    const lume::HashRow hash(y, (uint32_t)a.grainSeed);
    for (int x = 0; x < a.width; ++x) {
      const float X = (float)x + 0.5f;
      bool inside = false;
      for (const lume::FrameSpan& s : row)
        if (s.x0 <= X && X < s.x1) {
          inside = true;
          break;
        }
      const lume::F4 base = lume::gradeUngrained(a, x, y, inside);
      lume::gradeStore(a, x, y, base, grain ? hash(x) : 0.0f);
    }
  }
}
#endif

// ---- overlay primitives ----

LUME_KERNEL(k_trect, lume::TrectArgs) {
  using namespace lume;
  if (!overlayHolds(a, x, y)) return;
  const float X = (float)(a.originX + x) + 0.5f, Y = (float)(a.originY + y) + 0.5f;
  overlayBlend(overlayHeadOf(a), x, y, rectCoverage(a, X, Y), a.r, a.g, a.b, a.opacity);
}

LUME_KERNEL(k_tring, lume::TringArgs) {
  using namespace lume;
  if (!overlayHolds(a, x, y)) return;
  const float X = (float)(a.originX + x) + 0.5f, Y = (float)(a.originY + y) + 0.5f;
  overlayBlend(overlayHeadOf(a), x, y, ringCoverage(a, X, Y), a.r, a.g, a.b, a.opacity);
}

LUME_KERNEL(k_tmark, lume::TmarkArgs) {
  using namespace lume;
  if (!overlayHolds(a, x, y)) return;
  const float X = (float)(a.originX + x) + 0.5f, Y = (float)(a.originY + y) + 0.5f;
  const float c = markerCoverage(a.style, a.size, a.thickness * 0.5f + 0.5f, X - a.x, Y - a.y);
  overlayBlend(overlayHeadOf(a), x, y, c, a.r, a.g, a.b, a.opacity);
}

LUME_KERNEL(k_tclear, lume::TclearArgs) { a.image[(int64_t)y * a.width + x] = lume::f4(0, 0, 0, 0); }

// Picture under the premultiplied overlay, plus the weighted glow; not clamped.
LUME_KERNEL(k_tcomp, lume::TcompArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 o = a.overlay[i], p = a.graded[i];
  float r = p.r * (1.0f - o.a) + o.r, g = p.g * (1.0f - o.a) + o.g, b = p.b * (1.0f - o.a) + o.b;
  if (a.glow && a.glowAmount > 0.0f) {
    const F4 q = a.glow[i];
    r += a.glowAmount * q.r;
    g += a.glowAmount * q.g;
    b += a.glowAmount * q.b;
  }
  a.out[i] = f4(r, g, b, 1.0f);
}

// ---- tags ----

namespace lume {

// The tag's last steps at target pixel centre (X, Y) over *d, once the glyph
// coverage and the halo are known: the backing band, the halo and the text.
LUME_FN void tagFinish(const TtextArgs& a, F4* d, float X, float Y, int count, float cov, float halo) {
  float R = d->r, G = d->g, B = d->b, A = d->a;
  const float m = 0.12f * a.size;
  if (a.backing != 0 && X >= a.x - m && X < a.x + (float)count * a.advance + m && Y >= a.y - m * 0.5f &&
      Y < a.y + a.size + m * 0.5f) {
    const float k = a.backOpacity * a.opacity;
    R += (a.backR - R) * k;
    G += (a.backG - G) * k;
    B += (a.backB - B) * k;
    A += (1.0f - A) * k;
  }
  const float h = halo * a.halo * 0.5f * a.opacity;
  const float br = R + a.r * h, bg = G + a.g * h, bb = B + a.b * h;
  const float t = clampf(cov * a.opacity, 0.0f, 1.0f);
  *d = f4(br + (a.r - br) * t, bg + (a.g - bg) * t, bb + (a.b - bb) * t, A);
}

}  // namespace lume

// One line of glyphs at a fixed advance, with an optional backing band and a
// horizontal halo, drawn over the target.
LUME_KERNEL_ROWS(k_ttext, lume::TtextArgs, k_ttext_cpu_rows) {
  using namespace lume;
  const int px = a.originX + x, py = a.originY + y;
  if (px < 0 || py < 0 || px >= a.targetWidth || py >= a.targetHeight) return;
  F4* d = a.target + (int64_t)py * a.targetWidth + px;
  const float X = (float)px + 0.5f, Y = (float)py + 0.5f;
  const int count = clampi(a.glyphCount, 0, kTagMaxGlyphs);

  float cov = 0.0f, halo = 0.0f;
  if (a.size > 0.0f && a.advance > 0.0f) {
    const int gi = floorToInt((X - a.x) / a.advance);
    const float v = (Y - a.y) * 32.0f / a.size;
    for (int q = gi - 1; q <= gi + 1; ++q) {
      if (q < 0 || q >= count) continue;
      const int32_t id = a.glyphs[q];
      const float u = (X - (a.x + ((float)q + 0.5f) * a.advance)) * 32.0f / a.size + 16.0f;
      cov = fmaxf(cov, tagGlyphSample(a.atlas, id, u, v));
      if (a.halo > 0.0f) {
        halo = fmaxf(halo, tagGlyphSample(a.atlas, id, u + 2.0f, v));
        halo = fmaxf(halo, tagGlyphSample(a.atlas, id, u - 2.0f, v));
      }
    }
  }
  tagFinish(a, d, X, Y, count, cov, halo);
}

#if !defined(__CUDACC__)
namespace lume {

// floor() of a value known to lie in (-1e9, 1e9): truncation stepped down
// below zero, the same integer as floorf.
inline int floorNear(float v) {
  const int i = (int)v;
  return (float)i > v ? i - 1 : i;
}

// b / 255 for every coverage byte, divided once at compile time: the very
// value sampleGlyph divides.
struct ByteUnitTable {
  float unit[256];
  constexpr ByteUnitTable() : unit() {
    for (int n = 0; n < 256; ++n) unit[n] = (float)n / 255.0f;
  }
};
inline constexpr ByteUnitTable kByteUnit{};

// sampleGlyph split into its column and row parts. A tap is the column part
// of one sample that can be non-zero: its glyph cell and the two texel
// columns with their weight. A sample that the rule finds outside its glyph
// or the atlas is 0 and leaves the maximum it enters alone (coverage is
// never below 0, never NaN), so no tap stands for it.
struct GlyphTap {
  const uint8_t* glyph;
  int ca, cb;
  float fu;
};
inline bool glyphTap(const uint8_t* atlas, int32_t glyph, float gx, GlyphTap& t) {
  if (glyph < 0 || glyph >= kAtlasGlyphs || !(gx >= -0.5f && gx <= 31.5f)) return false;
  const float u = gx - 0.5f;
  const int c0 = floorNear(u);
  t = GlyphTap{atlas + (int64_t)glyph * 1024, clampi(c0, 0, 31), clampi(c0 + 1, 0, 31), u - (float)c0};
  return true;
}
struct GlyphRowPart {
  bool inRange = false;  // gy within [-0.5, 31.5]: otherwise every sample of the row is 0
  int ra = 0, rb = 0;
  float fv = 0.0f;
};
inline GlyphRowPart glyphRowPart(float gy) {
  GlyphRowPart r;
  if (!(gy >= -0.5f && gy <= 31.5f)) return r;
  const float v = gy - 0.5f;
  const int r0 = floorNear(v);
  r.inRange = true;
  r.fv = v - (float)r0;
  r.ra = clampi(r0, 0, 31);
  r.rb = clampi(r0 + 1, 0, 31);
  return r;
}
inline float tapSample(const GlyphTap& t, const GlyphRowPart& r) {
  const float* u = kByteUnit.unit;
  const uint8_t* a = t.glyph + r.ra * 32;
  const uint8_t* b = t.glyph + r.rb * 32;
  return lerpf(lerpf(u[a[t.ca]], u[a[t.cb]], t.fu), lerpf(u[b[t.ca]], u[b[t.cb]], t.fu), r.fv);
}
// fmaxf of two samples that are neither NaN nor -0.
inline float maxCoverage(float a, float b) { return b > a ? b : a; }

// The taps of one column of a tag: up to three glyphs for the coverage, two
// halo samples each.
struct TagColumn {
  int taps = 0, haloTaps = 0;
  GlyphTap tap[3], halo[6];
};

}  // namespace lume

// The same rule a row at a time. The rule's column parts (the glyph cells a
// column meets and their texel columns) do not change down the tag, so each
// call works them out once per column and each row once, and only the texel
// reads and blends are left per pixel: every pixel keeps its value.
static void k_ttext_cpu_rows(const lume::TtextArgs& args, int y0, int y1) {
  using namespace lume;
  const TtextArgs a = args;
  const int count = clampi(a.glyphCount, 0, kTagMaxGlyphs);
  const bool glyphs = a.size > 0.0f && a.advance > 0.0f && a.atlas;
  const bool halos = a.halo > 0.0f;
  const int x0 = a.originX < 0 ? -a.originX : 0;
  const int x1 = a.targetWidth - a.originX < a.width ? a.targetWidth - a.originX : a.width;
  if (x1 <= x0) return;
  std::vector<TagColumn> columns(glyphs ? (size_t)(x1 - x0) : 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    TagColumn& c = columns[i];
    const float X = (float)(a.originX + x0 + (int)i) + 0.5f;
    const float cell = (X - a.x) / a.advance;
    const int gi = cell > -1.0e9f && cell < 1.0e9f ? floorNear(cell) : floorToInt(cell);
    const int qa = gi - 1 > 0 ? gi - 1 : 0, qb = gi + 1 < count - 1 ? gi + 1 : count - 1;
    for (int q = qa; q <= qb; ++q) {
      const int32_t id = a.glyphs[q];
      const float u = (X - (a.x + ((float)q + 0.5f) * a.advance)) * 32.0f / a.size + 16.0f;
      c.taps += glyphTap(a.atlas, id, u, c.tap[c.taps]);
      if (halos) {
        c.haloTaps += glyphTap(a.atlas, id, u + 2.0f, c.halo[c.haloTaps]);
        c.haloTaps += glyphTap(a.atlas, id, u - 2.0f, c.halo[c.haloTaps]);
      }
    }
  }
  for (int y = y0; y < y1; ++y) {
    const int py = a.originY + y;
    if (py < 0 || py >= a.targetHeight) continue;
    const float Y = (float)py + 0.5f;
    const GlyphRowPart r = glyphs ? glyphRowPart((Y - a.y) * 32.0f / a.size) : GlyphRowPart{};
    F4* row = a.target + (int64_t)py * a.targetWidth + a.originX;
    for (int x = x0; x < x1; ++x) {
      float cov = 0.0f, halo = 0.0f;
      if (r.inRange) {
        const TagColumn& c = columns[(size_t)(x - x0)];
        for (int k = 0; k < c.taps; ++k) cov = maxCoverage(cov, tapSample(c.tap[k], r));
        for (int k = 0; k < c.haloTaps; ++k) halo = maxCoverage(halo, tapSample(c.halo[k], r));
      }
      tagFinish(a, row + x, (float)(a.originX + x) + 0.5f, Y, count, cov, halo);
    }
  }
}
#endif
