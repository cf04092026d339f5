// GLYPHIC kernels: cell measurement, grid statistics, tone and subject, subject
// growth, glyph choice, glyph drawing over fills and backdrops, and the screen
// finish. One source: compiled by glyphic_kernels.cpp for the CPU and into the
// GPU module.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// One cell of the grid, stored row by row. Plain 32-bit values only, so that
// both forms lay it out alike.
struct GlyphCell {
  float colour[4];   // mean colour (alpha 1); after k_gmap the ink colour
  int32_t glyph;     // atlas glyph id, -1 for none
  float visibility;  // 0..1
  float mask;        // placement mask 0..1
  float tone;        // final tone 0..1
  float luma;        // Rec. 709 luma of the mean colour
  float gradX;       // luma right minus left
  float gradY;       // luma below minus above
  float chroma;      // max - min of the mean colour
  float subject;     // subject weight
  float grown;       // subject weight after growing or shrinking
  float head;        // 1 at the head of a rain stream
};
static_assert(sizeof(GlyphCell) == 60, "GlyphCell is fifteen 32-bit values");

// Whole-grid statistics of the cell lumas.
struct ToneStats {
  float low, high;  // where the darkest and the brightest 2 % of the cells begin
  float mean;
  float unused;     // written as 0
};
static_assert(sizeof(ToneStats) == 16, "ToneStats layout");

struct GcellArgs {
  int32_t width, height;  // grid
  const uint32_t* src;    // packed source frame
  int32_t frameWidth, frameHeight;
  float cellWidth, cellHeight;  // pixels
  GlyphCell* cells;
};
static_assert(sizeof(GcellArgs) == 40, "GcellArgs layout");

struct GstatsArgs {
  int32_t width, height;  // 1 x 1
  const GlyphCell* cells;
  int32_t count;
  ToneStats* stats;
};
static_assert(sizeof(GstatsArgs) == 32, "GstatsArgs layout");

struct GtoneArgs {
  int32_t width, height;  // grid
  GlyphCell* cells;
  const ToneStats* stats;
  float autoLevels, localContrast, gamma, brightness, contrast;
  int32_t window;  // cells
  int32_t invert, posterize, subjectMode;
  float subjectLevel, subjectSoftness, centreWeight;
};
static_assert(sizeof(GtoneArgs) == 72, "GtoneArgs layout");

struct GgrowArgs {
  int32_t width, height;  // grid
  GlyphCell* cells;
  int32_t grow;  // -3..3
};
static_assert(sizeof(GgrowArgs) == 24, "GgrowArgs layout");

struct GmapArgs {
  int32_t width, height;  // grid
  GlyphCell* cells;
  const int32_t* glyphTable;  // alphabet slot -> atlas glyph id
  int32_t firstGlyph, glyphCount;
  int32_t outlineGlyphs[4];  // vertical bar, slash, hyphen, backslash
  const int32_t* text;       // atlas glyph ids of the text
  int32_t textCount;
  int32_t mapping;  // 0 brightness, 1 repeat the text, 2 random, 3 words (as 1)
  int32_t motion;   // 0 none, 1 falling rain, 2 scrolling lines, 3 unlock, 4 shimmer
  int32_t place;    // 0 on the subject, 1 around it, else everywhere
  int32_t outlines;
  int32_t colourMode;  // 0 single colour, 2 two-tone gradient, else the cell's colour
  int32_t ownOutlineColour;
  int32_t seed;
  int32_t smooth;  // half size of the mask box, 0..4
  int32_t textFade;
  float blankBelow;
  float speed;
  float time;  // frames
  float outlineSens, outlineCover;
  float unlockTime;
  float rainTail, rainGlow, pictureInRain, rainDensity;
  F4 colour1, colour2, outlineColour;
};
static_assert(sizeof(GmapArgs) == 184, "GmapArgs layout");

struct GrenderArgs {
  int32_t width, height;  // working frame
  const GlyphCell* cells;
  int32_t gridWidth, gridHeight;
  float cellWidth, cellHeight;
  float glyphScale;      // glyph size over the cell height
  const uint8_t* atlas;  // 32 x 32 coverage bytes per glyph
  const uint32_t* src;   // packed source frame
  int32_t srcWidth, srcHeight;
  int32_t emptyMode;     // fill outside the type area
  int32_t backdropMode;  // fill behind the letters
  int32_t colourMode;    // 3: ink from the source pixel
  int32_t showMask;
  F4 backdrop, fillInk;
  float jumpRate;  // four times the share of bands that jump in a frame
  float jumpSize;  // pixels
  float time;      // frames
  int32_t bandHeight;
  F4* out;
  F4* glow;  // may be null
  float emptySaturation, emptyBrightness;
  float pixelGlyphs;  // glyph pixel size in atlas pixels, 0 for smooth glyphs
  float weight;       // -1 thin .. 1 bold
  float dotSize;      // dot diameter over the smaller cell side
  int32_t dotSpacing;
};
static_assert(sizeof(GrenderArgs) == 168, "GrenderArgs layout");

struct GfxArgs {
  int32_t width, height;
  F4* out;         // read and written
  const F4* glow;  // blurred glow source, may be null
  float glowGain, scanlines, flicker, vignette, grain;
  float time;        // frames
  float scanPeriod;  // pixels
};
static_assert(sizeof(GfxArgs) == 56, "GfxArgs layout");

// Fill modes of the empty area and the backdrop.
enum GlyphFill : int32_t {
  kFillImage = 0,
  kFillSolid = 1,
  kFillOneBit = 2,
  kFillToneBlocks = 3,
  kFillDotGrid = 4,
  kFillDimmedImage = 5,
};

// Motion modes as k_gmap reads them.
enum GlyphMotion : int32_t {
  kMotionNone = 0,
  kMotionRain = 1,
  kMotionScroll = 2,
  kMotionUnlock = 3,
  kMotionShimmer = 4,
};

// ---- hashes (unsigned 32-bit arithmetic with wrap-around) ----

LUME_FN uint32_t mixBits(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x;
}

LUME_FN float unitOf(uint32_t x) { return (float)((x & 0xFFFFFFu) ^ (x >> 16)) / 16777215.0f; }

// A value in [0, 1] of one integer and a seed.
LUME_FN float hashAxis01(int32_t a, uint32_t s) {
  const uint32_t h = mixBits(s + 0x9E3779B9u);
  return unitOf(mixBits(((uint32_t)a * 73856093u) ^ h ^ (h >> 16)));
}

// hash01 with its seed stage replaced by the fixed word k.
LUME_FN float hashWord(int32_t x, int32_t y, uint32_t k) {
  const uint32_t r = mixBits(((uint32_t)y * 19349663u) ^ k);
  return unitOf(mixBits(((uint32_t)x * 73856093u) ^ r ^ (r >> 16)));
}

LUME_FN float glyphLuma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The mean colour of cell (c, r): four samples at the quarter points of the cell.
LUME_FN F4 cellMean(const GcellArgs& a, int c, int r) {
  float R = 0.0f, G = 0.0f, B = 0.0f;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float fx = i ? 0.75f : 0.25f, fy = j ? 0.75f : 0.25f;
      const F4 s = samplePacked(a.src, a.frameWidth, a.frameHeight, ((float)c + fx) * a.cellWidth - 0.5f,
                                ((float)r + fy) * a.cellHeight - 0.5f);
      R += s.r;
      G += s.g;
      B += s.b;
    }
  return f4(R * 0.25f, G * 0.25f, B * 0.25f, 1.0f);
}

// Auto levels between lo and hi (hi - lo >= 0.05), by the given amount.
LUME_FN float autoLevel(float v, float lo, float hi, float amount) {
  return v + (clampf((v - lo) / (hi - lo), 0.0f, 1.0f) - v) * amount;
}

// The outline glyph index p for the gradient's direction class q.
LUME_FN int outlineSlot(int q) { return q == 1 ? 3 : (q == 3 ? 1 : (q == 2 ? 2 : 0)); }

// The direction class 0..3 of a gradient (0 near 0 degrees, 1 towards 45, 2 near
// 90, 3 towards 135, modulo 180).
LUME_FN int outlineClass(float gx, float gy) {
  const float an = fmodf(atan2f(gy, gx) + 3.1415927f + 0.3926991f, 3.1415927f);
  const float q = an / 0.7853982f;
  return q < 1.0f ? 0 : (q < 2.0f ? 1 : (q < 3.0f ? 2 : 3));
}

// The 4 x 4 Bayer threshold index at (column, row).
LUME_FN int bayer4(int c, int r) {
  const int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  return m[(r & 3) * 4 + (c & 3)];
}

// The glyph choice of one level: the alphabet as a ramp, or the first glyph when blank.
struct GlyphRamp {
  int32_t slot;
  float visible, level;
};
LUME_FN GlyphRamp rampOf(float tone, float blankBelow, int n) {
  GlyphRamp g;
  if (tone < blankBelow) {
    g.slot = 0;
    g.visible = 0.0f;
    g.level = 0.0f;
  } else {
    g.visible = 1.0f;
    g.level = (tone - blankBelow) / fmaxf(1.0f - blankBelow, 0.001f);
    const float s = floorf(g.level * (float)(n - 1) + 0.5f);
    g.slot = s < (float)(n - 1) ? (s > 0.0f ? (int32_t)s : 0) : n - 1;
  }
  return g;
}

// A fill of the empty area or the backdrop at one pixel.
struct FillPixel {
  float xs;    // the (shifted) pixel column
  int32_t y;
  int32_t col, row;
  float tone;  // the cell's tone
  F4 src;      // the source colour there
};
LUME_FN F4 fillColour(const GrenderArgs& a, int32_t mode, float saturation, float brightness, const FillPixel& p) {
  const float cw = a.cellWidth, ch = a.cellHeight;
  const F4 bk = a.backdrop, ink = a.fillInk;
  if (mode == kFillImage || mode == kFillDimmedImage) {
    const float sat = mode == kFillImage ? saturation : 0.6f, br = mode == kFillImage ? brightness : 0.3f;
    const float z = glyphLuma(p.src.r, p.src.g, p.src.b);
    return f4(br * (z + (p.src.r - z) * sat), br * (z + (p.src.g - z) * sat), br * (z + (p.src.b - z) * sat),
              br * (z + (p.src.a - z) * sat));
  }
  if (mode == kFillSolid) return bk;
  if (mode == kFillOneBit) {
    const float q = fmaxf(0.25f * cw, 1.0f);
    const int bx = floorToInt(p.xs / q), by = floorToInt((float)p.y / q);
    const F4 s = samplePacked(a.src, a.srcWidth, a.srcHeight, ((float)bx + 0.5f) * q - 0.5f,
                              ((float)by + 0.5f) * q - 0.5f);
    const float threshold = ((float)bayer4(bx, by) + 0.5f) / 16.0f;
    return glyphLuma(s.r, s.g, s.b) > threshold ? ink : bk;
  }
  if (mode == kFillToneBlocks) {
    const float t = floorf(clampf(p.tone, 0.0f, 1.0f) * 3.99f) / 3.0f;
    F4 c = f4(bk.r + (ink.r - bk.r) * t, bk.g + (ink.g - bk.g) * t, bk.b + (ink.b - bk.b) * t,
              bk.a + (ink.a - bk.a) * t);
    if (fabsf(p.xs - ((float)p.col + 0.5f) * cw) > 0.5f * cw - 0.5f ||
        fabsf((float)p.y + 0.5f - ((float)p.row + 0.5f) * ch) > 0.5f * ch - 0.5f)
      c = f4(c.r + (bk.r - c.r) * 0.5f, c.g + (bk.g - c.g) * 0.5f, c.b + (bk.b - c.b) * 0.5f,
             c.a + (bk.a - c.a) * 0.5f);
    return c;
  }
  // Dot grid (any other mode).
  const float n = (float)(a.dotSpacing > 1 ? a.dotSpacing : 1);
  const float gx = cw * n, gy = ch * n;
  const float dx = p.xs - (floorf(p.xs / gx) + 0.5f) * gx;
  const float dy = (float)p.y + 0.5f - (floorf((float)p.y / gy) + 0.5f) * gy;
  const float d = a.dotSize * fminf(cw, ch) * 0.5f - sqrtf(dx * dx + dy * dy) + 0.5f;
  const float t = 0.55f * clampf(d, 0.0f, 1.0f);
  return f4(bk.r + (ink.r - bk.r) * t, bk.g + (ink.g - bk.g) * t, bk.b + (ink.b - bk.b) * t,
            bk.a + (ink.a - bk.a) * t);
}

// Glyph coverage at glyph texel (u, v) with the pixel-glyph and weight rules.
LUME_FN float glyphCoverage(const GrenderArgs& a, int32_t glyph, float u, float v) {
  if (glyph < 0) return 0.0f;
  const float p = a.pixelGlyphs, w = a.weight;
  if (p > 0.0f) {
    u = (floorf(u / p) + 0.5f) * p;
    v = (floorf(v / p) + 0.5f) * p;
    return sampleGlyph(a.atlas, glyph, u, v) > 0.5f - 0.3f * w ? 1.0f : 0.0f;
  }
  float c = sampleGlyph(a.atlas, glyph, u, v);
  if (w > 0.01f) {
    const float o = 1.2f * w;
    c = fmaxf(c, sampleGlyph(a.atlas, glyph, u - o, v));
    c = fmaxf(c, sampleGlyph(a.atlas, glyph, u + o, v));
    c = fmaxf(c, sampleGlyph(a.atlas, glyph, u, v - o));
    c = fmaxf(c, sampleGlyph(a.atlas, glyph, u, v + o));
  } else if (w < -0.01f) {
    const float e = 0.5f - 0.4f * w;
    c = smoothStep(e - 0.15f, e + 0.15f, c);
  }
  return c;
}

}  // namespace lume

// Measures cell (x, y): mean colour, luma, chroma and the luma gradient of its
// neighbours (whose samples may fall outside the frame and clamp to its edge).
LUME_KERNEL(k_gcell, lume::GcellArgs) {
  using namespace lume;
  const F4 m = cellMean(a, x, y);
  const F4 l = cellMean(a, x - 1, y), r = cellMean(a, x + 1, y);
  const F4 u = cellMean(a, x, y - 1), d = cellMean(a, x, y + 1);
  GlyphCell& c = a.cells[(int64_t)y * a.width + x];
  c.colour[0] = m.r;
  c.colour[1] = m.g;
  c.colour[2] = m.b;
  c.colour[3] = 1.0f;
  c.glyph = -1;
  c.visibility = 0.0f;
  c.mask = 0.0f;
  c.tone = 0.0f;
  c.luma = glyphLuma(m.r, m.g, m.b);
  c.gradX = glyphLuma(r.r, r.g, r.b) - glyphLuma(l.r, l.g, l.b);
  c.gradY = glyphLuma(d.r, d.g, d.b) - glyphLuma(u.r, u.g, u.b);
  c.chroma = fmaxf(m.r, fmaxf(m.g, m.b)) - fminf(m.r, fminf(m.g, m.b));
  c.subject = 0.0f;
  c.grown = 0.0f;
  c.head = 0.0f;
}

// One thread: the 64-bin luma histogram of every cell, its 2 % ends and the mean.
LUME_KERNEL(k_gstats, lume::GstatsArgs) {
  using namespace lume;
  if (x != 0 || y != 0) return;
  int32_t hist[64];
  for (int i = 0; i < 64; ++i) hist[i] = 0;
  float sum = 0.0f;
  for (int32_t i = 0; i < a.count; ++i) {
    const float v = clamp01(a.cells[i].luma);
    hist[clampi((int)(v * 63.99f), 0, 63)] += 1;
    sum += v;
  }
  const int32_t e = a.count / 50;
  float low = 0.0f, high = 1.0f;
  int32_t run = 0;
  for (int j = 0; j < 64; ++j) {
    run += hist[j];
    if (run > e) {
      low = (float)j / 64.0f;
      break;
    }
  }
  run = 0;
  for (int j = 63; j >= 0; --j) {
    run += hist[j];
    if (run > e) {
      high = (float)(j + 1) / 64.0f;
      break;
    }
  }
  a.stats->low = low;
  a.stats->high = high;
  a.stats->mean = a.count < 1 ? 0.5f : sum / (float)a.count;
  a.stats->unused = 0.0f;
}

// Tone (levels, local contrast, contrast, brightness, gamma, invert, posterise)
// and subject weight of one cell.
LUME_KERNEL(k_gtone, lume::GtoneArgs) {
  using namespace lume;
  const int gw = a.width, gh = a.height;
  GlyphCell& c = a.cells[(int64_t)y * gw + x];
  const float L = c.luma;
  const float lo = a.stats->low, hi = fmaxf(lo + 0.05f, a.stats->high);
  float h = autoLevel(L, lo, hi, a.autoLevels);

  if (a.localContrast > 0.0f && a.window > 0) {
    // cos and sin of i x pi / 4, exact on the axes.
    const float dirX[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
    const float dirY[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};
    float s = 0.0f;
    for (int k = 0; k < 2; ++k) {
      const float rho = k == 0 ? 0.5f * (float)a.window : (float)a.window;
      for (int i = 0; i < 8; ++i) {
        const int cx = clampi(x + (int)lroundf(dirX[i] * rho), 0, gw - 1);
        const int cy = clampi(y + (int)lroundf(dirY[i] * rho), 0, gh - 1);
        s += autoLevel(a.cells[(int64_t)cy * gw + cx].luma, lo, hi, a.autoLevels);
      }
    }
    const float mean = s / 16.0f;
    h = clampf(h + (h - mean) * a.localContrast * 2.0f, 0.0f, 1.0f);
  }

  const float m = (h - 0.5f) * a.contrast + 0.5f + a.brightness;
  float o = powf(clampf(m, 0.0f, 1.0f), a.gamma);
  if (a.invert != 0) o = 1.0f - o;
  if (a.posterize > 1) {
    const float p = (float)a.posterize;
    o = fminf(floorf(o * p) / (p - 1.0f), 1.0f);
  }
  c.tone = o;

  const float u = a.subjectLevel, w = a.subjectSoftness;
  const float X = ((float)x + 0.5f) / (float)gw * 2.0f - 1.0f;
  const float Y = ((float)y + 0.5f) / (float)gh * 2.0f - 1.0f;
  float S;
  if (a.subjectMode == 0) {
    S = 1.0f - smoothStep(1.0f - u - w, 1.0f - u + w, L);
  } else if (a.subjectMode == 1) {
    S = smoothStep(u - w, u + w, L);
  } else if (a.subjectMode == 2) {
    S = smoothStep(0.6f * u - w, 0.6f * u + w, c.chroma);
  } else {
    const float prior = fmaxf(1.25f - (X * X + Y * Y) * 0.9f, 0.0f);
    const float score = prior * (sqrtf(c.gradX * c.gradX + c.gradY * c.gradY) * 1.5f +
                                 fabsf(L - a.stats->mean) * 0.8f + c.chroma * 1.3f);
    S = smoothStep(0.8f * u - w, 0.8f * u + w, score);
  }
  if (a.centreWeight > 0.0f) {
    const float d = (sqrtf(X * X + Y * Y) - 0.2f) / 0.90000004f;
    float f = 0.0f;
    if (d >= 0.0f) {
      const float s = fminf(d, 1.0f);
      f = s * s * (3.0f - 2.0f * s);
    }
    S = S * (1.0f - a.centreWeight * f);
  }
  c.subject = S;
}

// Grows (grow > 0) or shrinks the subject weight over a disc of |grow| cells.
LUME_KERNEL(k_ggrow, lume::GgrowArgs) {
  using namespace lume;
  const int gw = a.width, gh = a.height;
  const int g = clampi(a.grow, -3, 3), r = g < 0 ? -g : g;
  float v = a.cells[(int64_t)y * gw + x].subject;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      if (dx * dx + dy * dy > r * r + r) continue;
      const float s = a.cells[(int64_t)clampi(y + dy, 0, gh - 1) * gw + clampi(x + dx, 0, gw - 1)].subject;
      v = g > 0 ? fmaxf(v, s) : fminf(v, s);
    }
  a.cells[(int64_t)y * gw + x].grown = v;
}

// The glyph, ink, visibility and placement of one cell.
LUME_KERNEL(k_gmap, lume::GmapArgs) {
  using namespace lume;
  const int gw = a.width, gh = a.height;
  GlyphCell& cell = a.cells[(int64_t)y * gw + x];
  const int n = a.glyphCount > 1 ? a.glyphCount : 1;
  const int32_t* slots = a.glyphTable + a.firstGlyph;
  const uint32_t seed = (uint32_t)a.seed;
  const float v = a.speed, t = a.time, b = a.blankBelow;

  // 1. Placement mask: the box mean of the grown subject.
  const int sm = clampi(a.smooth, 0, 4);
  float sum = 0.0f;
  for (int dy = -sm; dy <= sm; ++dy)
    for (int dx = -sm; dx <= sm; ++dx)
      sum += a.cells[(int64_t)clampi(y + dy, 0, gh - 1) * gw + clampi(x + dx, 0, gw - 1)].grown;
  const float m = sum / (float)((2 * sm + 1) * (2 * sm + 1));
  const float mask = a.place == 0 ? m : (a.place == 1 ? 1.0f - m : 1.0f);

  // 2.-4. Ramp glyph, shadow dimming and the scroll shift.
  const GlyphRamp ramp = rampOf(cell.tone, b, n);
  float visible = ramp.visible;
  const float level = ramp.level;
  int32_t glyph = slots[ramp.slot];
  const float dim = visible * fminf(0.15f + level, 1.0f);
  const int64_t shift = (int64_t)floorToInt32((y & 1) ? 0.5f * v * t : -0.5f * v * t);
  const bool scroll = a.motion == kMotionScroll;

  // 5. Fill rule.
  bool textGlyph = false;
  if ((a.mapping == 1 || a.mapping == 3) && a.textCount >= 1) {
    const int64_t c = a.textCount;
    const int64_t i = (int64_t)x + (int64_t)y * gw + (scroll ? shift : 0);
    glyph = a.text[((i % c) + c) % c];
    textGlyph = true;
    if (a.textFade) visible = dim;
  } else if (a.mapping == 2) {
    const int64_t cs = (int64_t)x + (scroll ? shift : 0);
    glyph = slots[(int)(hash01((int32_t)cs, y, seed) * (float)n) % n];
    if (a.textFade) visible = dim;
  } else if (scroll) {
    const int64_t cs = (int64_t)x + shift;
    const int src = cs < 0 ? 0 : (cs > gw - 1 ? gw - 1 : (int)cs);
    glyph = slots[rampOf(a.cells[(int64_t)y * gw + src].tone, b, n).slot];
  }

  // 6. Animation.
  float head = 0.0f;
  if (a.motion == kMotionRain) {
    const float L = fmaxf((0.6f + 0.8f * hashAxis01(x, seed + 912u)) * a.rainTail, 2.0f);
    const float C = (2.0f * a.rainGlow + 1.0f) * L + (float)gh;
    const float X = hashAxis01(x, seed + 913u) + (0.45f + 0.9f * hashAxis01(x, seed + 911u)) * (t * v) * 0.35f / C;
    const float d = C * (X - floorf(X)) - (float)y;
    float Y = 0.0f;
    if (d >= 0.0f) Y = powf(clampf(1.0f - d / ((a.rainGlow + 1.0f) * L), 0.0f, 1.0f), 1.5f - a.rainGlow);
    if (!textGlyph) {
      const uint32_t s = seed + (uint32_t)floorToInt32(7.0f * hashAxis01(x, (uint32_t)y) + 0.5f * v * t);
      glyph = slots[(int)(hash01(x, y, s) * (float)n) % n];
    }
    const float P = level > 0.0f ? (0.85f * level + 0.15f) * a.pictureInRain * 0.75f : 0.0f;
    visible = fmaxf(P, Y * a.rainDensity * (0.65f * fmaxf(level, 0.2f) + 0.35f));
    if (d >= 0.0f && d < 1.0f) {
      visible = fmaxf(0.95f * a.rainDensity, visible);
      head = 1.0f;
    }
  } else if (a.motion == kMotionUnlock) {
    const float U = fmaxf(a.unlockTime, 4.0f);
    const float phase = unitOf(mixBits(((uint32_t)y * 73856093u) ^ 0x529FBFA8u)) * U * 0.5f + t;
    const float K = fmodf(phase, 2.0f * U);
    const float settle = hashAxis01(x, (uint32_t)y + seed) * U;
    if (K < settle) {
      glyph = slots[(int)(hash01(x, y, (uint32_t)floorToInt32(t) + seed) * (float)n) % n];
      if (visible == 0.0f) visible = 0.5f;
    }
  } else if (a.motion == kMotionShimmer) {
    if (hash01(x, y, seed + (uint32_t)floorToInt32(v * t)) < 0.12f)
      glyph = slots[(int)(hash01(x, y, (uint32_t)floorToInt32(t) + 77u) * (float)n) % n];
  }

  // 7. Ink colour.
  F4 ink;
  if (a.colourMode == 0) {
    ink = a.colour1;
  } else if (a.colourMode == 2) {
    const float k = powf(level, 1.5f);
    ink = f4(a.colour1.r + (a.colour2.r - a.colour1.r) * k, a.colour1.g + (a.colour2.g - a.colour1.g) * k,
             a.colour1.b + (a.colour2.b - a.colour1.b) * k, a.colour1.a + (a.colour2.a - a.colour1.a) * k);
  } else {
    ink = f4(cell.colour[0], cell.colour[1], cell.colour[2], 1.0f);
  }

  // 8. Outline characters along strong edges.
  if (a.outlines && mask > 0.5f && sqrtf(cell.gradX * cell.gradX + cell.gradY * cell.gradY) > a.outlineSens &&
      hash01(x, y, seed + 5u) < a.outlineCover) {
    glyph = a.outlineGlyphs[outlineSlot(outlineClass(cell.gradX, cell.gradY))];
    visible = 1.0f;
    if (a.ownOutlineColour) ink = a.outlineColour;
  }

  // 9. The cell.
  cell.colour[0] = ink.r;
  cell.colour[1] = ink.g;
  cell.colour[2] = ink.b;
  cell.colour[3] = ink.a;
  cell.glyph = glyph;
  cell.visibility = clampf(visible, 0.0f, 1.0f);
  cell.mask = mask;
  cell.head = head;
}

// Draws one pixel: the cell's glyph over the backdrop inside the type area and
// the empty-area fill outside it; also the glow source and the mask view.
LUME_KERNEL(k_grender, lume::GrenderArgs) {
  using namespace lume;
  const float cw = a.cellWidth, ch = a.cellHeight;

  // 1. Row jumps: whole bands slide sideways for one frame.
  float xs = (float)x;
  if (a.jumpRate > 0.0f) {
    const int32_t band = y / (a.bandHeight > 1 ? a.bandHeight : 1);
    const int32_t f = floorToInt32(a.time);
    if (hashWord(band, f, 0x9BB752ADu) < a.jumpRate * 0.25f)
      xs = (float)x + (hashWord(band, f, 0x09A489C4u) - 0.5f) * 2.0f * a.jumpSize;
  }

  // 2. The cell.
  const int col = clampi(floorToInt(xs / cw), 0, a.gridWidth - 1);
  const int row = clampi(floorToInt((float)y / ch), 0, a.gridHeight - 1);
  const GlyphCell& cell = a.cells[(int64_t)row * a.gridWidth + col];

  // 3.-4. Coverage and ink alpha; the half-pixel offset is on y only.
  float cov = 0.0f;
  if (cell.glyph >= 0) {
    const float k = 32.0f / (ch * a.glyphScale);
    const float u = (xs - ((float)col + 0.5f) * cw) * k + 16.0f;
    const float v = ((float)y + 0.5f - ((float)row + 0.5f) * ch) * k + 16.0f;
    cov = glyphCoverage(a, cell.glyph, u, v);
  }
  const float alpha = cov * cell.visibility * cell.mask;

  // 5. Source colour.
  const F4 S = samplePacked(a.src, a.srcWidth, a.srcHeight, xs - 0.5f, (float)y - 0.5f);
  F4* out = a.out + (int64_t)y * a.width + x;

  // 6. Mask view.
  if (a.showMask) {
    *out = f4(cell.mask, cell.mask, cell.mask, 1.0f);
    return;
  }

  // 7.-8. Fills and background.
  FillPixel fp;
  fp.xs = xs;
  fp.y = y;
  fp.col = col;
  fp.row = row;
  fp.tone = cell.tone;
  fp.src = S;
  const F4 E = fillColour(a, a.emptyMode, a.emptySaturation, a.emptyBrightness, fp);
  const F4 B = fillColour(a, a.backdropMode, 1.0f, 1.0f, fp);
  const float mk = cell.mask;
  const F4 G = f4(E.r + (B.r - E.r) * mk, E.g + (B.g - E.g) * mk, E.b + (B.b - E.b) * mk, 1.0f);

  // 9. Ink; rain heads glow white.
  F4 I = a.colourMode == 3 ? S : f4(cell.colour[0], cell.colour[1], cell.colour[2], cell.colour[3]);
  if (cell.head > 0.0f) I = f4(I.r + (1.0f - I.r) * 0.7f, I.g + (1.0f - I.g) * 0.7f, I.b + (1.0f - I.b) * 0.7f, I.a);

  // 10. The pixel at its own (unshifted) place.
  const float ca = clampf(alpha, 0.0f, 1.0f);
  *out = f4(G.r + (I.r - G.r) * ca, G.g + (I.g - G.g) * ca, G.b + (I.b - G.b) * ca, 1.0f);
  if (a.glow) a.glow[(int64_t)y * a.width + x] = f4(alpha * I.r, alpha * I.g, alpha * I.b, 1.0f);
}

// Glow, flicker, scanlines, vignette and grain; nothing is clamped.
LUME_KERNEL(k_gfx, lume::GfxArgs) {
  using namespace lume;
  F4* p = a.out + (int64_t)y * a.width + x;
  F4 P = *p;
  if (a.glow && a.glowGain > 0.0f) {
    const F4 g = a.glow[(int64_t)y * a.width + x];
    P.r += g.r * a.glowGain;
    P.g += g.g * a.glowGain;
    P.b += g.b * a.glowGain;
  }
  float f = 1.0f;
  if (a.flicker > 0.0f)
    f = 1.0f - 0.35f * a.flicker * unitOf(mixBits(((uint32_t)floorToInt32(a.time) * 73856093u) ^ 0x0F8B8B36u));
  if (a.scanlines > 0.0f)
    f *= 1.0f - 0.5f * a.scanlines * (cosf(6.2831853f * ((float)y + 0.5f) / a.scanPeriod) * 0.5f + 0.5f);
  if (a.vignette > 0.0f) {
    const float X = (float)x / (float)a.width * 2.0f - 1.0f, Y = (float)y / (float)a.height * 2.0f - 1.0f;
    f *= 1.0f - (X * X + Y * Y) * 0.6f * a.vignette;
  }
  float g = 0.0f;
  if (a.grain > 0.0f) g = (hash01(x, y, (uint32_t)floorToInt32(a.time)) - 0.5f) * a.grain * 0.2f;
  *p = f4(P.r * f + g, P.g * f + g, P.b * f + g, P.a);
}
