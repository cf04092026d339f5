// GLYPHIC kernels: cell measurement, grid statistics, tone and subject, subject
// growth, glyph choice, glyph drawing over fills and backdrops, and the screen
// finish. One source: compiled by glyphic_kernels.cpp for the CPU and into the
// GPU module.
#pragma once

#include "kernels/lanes.h"
#include "kernels/pixel.h"

#if !defined(__CUDACC__)
#include <vector>
#endif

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
  float unused;  // written as 0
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
  kGlyphFillImage = 0,
  kGlyphFillSolid = 1,
  kGlyphFillOneBit = 2,
  kGlyphFillToneBlocks = 3,
  kGlyphFillDotGrid = 4,
  kGlyphFillDimmedImage = 5,
};

// Motion modes as k_gmap reads them.
enum GlyphMotion : int32_t {
  kGlyphMotionNone = 0,
  kGlyphMotionRain = 1,
  kGlyphMotionScroll = 2,
  kGlyphMotionUnlock = 3,
  kGlyphMotionShimmer = 4,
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

// Forced inlining of the pixel helpers on the CPU, so that the row loops see
// through them; on the GPU every helper is inlined anyway.
#if defined(__CUDACC__)
#define GLYPHIC_FN LUME_FN
#else
#define GLYPHIC_FN inline __attribute__((always_inline))
#endif

// floor(v). On the CPU without a library call: the same value, only a zero
// may come out without its sign.
GLYPHIC_FN float glyphFloor(float v) {
#if defined(__CUDA_ARCH__)
  return floorf(v);
#else
  if (!(v > -8388608.0f && v < 8388608.0f)) return floorf(v);
  const float t = (float)(int)v;
  return t > v ? t - 1.0f : t;
#endif
}

// floorToInt (pixel.h) by glyphFloor: NaN and values far outside the int range
// map to the nearest representable end.
GLYPHIC_FN int glyphFloorToInt(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return (int)glyphFloor(v);
}

// The two rows of a packed frame that bilinear samples at row coordinate y
// read, and the weight between them: samplePacked (pixel.h) split into its
// row part and its column part, with the same arithmetic.
struct GlyphSrcRows {
  const uint32_t* r0;  // null for an empty frame
  const uint32_t* r1;
  int32_t width;
  float fy;
};
GLYPHIC_FN GlyphSrcRows glyphSrcRows(const uint32_t* image, int32_t width, int32_t height, float y) {
  GlyphSrcRows p;
  p.r0 = p.r1 = nullptr;
  p.width = 0;
  p.fy = 0.0f;
  if (!image || width <= 0 || height <= 0) return p;
  const int y0 = glyphFloorToInt(y);
  p.fy = y - (float)y0;
  p.r0 = image + (int64_t)clampi(y0, 0, height - 1) * width;
  p.r1 = image + (int64_t)clampi(y0 + 1, 0, height - 1) * width;
  p.width = width;
  return p;
}
GLYPHIC_FN F4 glyphSampleRows(const GlyphSrcRows& p, float x) {
  if (!p.r0) return f4(0, 0, 0, 0);
  const int x0 = glyphFloorToInt(x);
  const float fx = x - (float)x0;
  const int c0 = clampi(x0, 0, p.width - 1), c1 = clampi(x0 + 1, 0, p.width - 1);
  const F4 p00 = unpackPixel(p.r0[c0]), p10 = unpackPixel(p.r0[c1]);
  const F4 p01 = unpackPixel(p.r1[c0]), p11 = unpackPixel(p.r1[c1]);
  const F4 top = f4(lerpf(p00.r, p10.r, fx), lerpf(p00.g, p10.g, fx), lerpf(p00.b, p10.b, fx), lerpf(p00.a, p10.a, fx));
  const F4 bot = f4(lerpf(p01.r, p11.r, fx), lerpf(p01.g, p11.g, fx), lerpf(p01.b, p11.b, fx), lerpf(p01.a, p11.a, fx));
  return f4(lerpf(top.r, bot.r, p.fy), lerpf(top.g, bot.g, p.fy), lerpf(top.b, bot.b, p.fy), lerpf(top.a, bot.a, p.fy));
}
// samplePacked (pixel.h) of the frame at (x, y).
GLYPHIC_FN F4 glyphSamplePacked(const uint32_t* image, int32_t width, int32_t height, float x, float y) {
  return glyphSampleRows(glyphSrcRows(image, width, height, y), x);
}

// Coverage bytes as floats, n / 255 (on the CPU from a table that holds the
// quotients themselves).
#if !defined(__CUDACC__)
struct GlyphTexelTable {
  float v[256];
  constexpr GlyphTexelTable() : v() {
    for (int n = 0; n < 256; ++n) v[n] = (float)n / 255.0f;
  }
};
inline constexpr GlyphTexelTable kGlyphTexelTable{};
#endif
GLYPHIC_FN float glyphTexel(uint8_t n) {
#if defined(__CUDACC__)
  return (float)n / 255.0f;
#else
  return kGlyphTexelTable.v[n];
#endif
}

// sampleGlyph (pixel.h) split into its row part and its column part, with the
// same arithmetic: the texel rows (or columns) either side of the coordinate
// and the weight between them.
struct GlyphAxis {
  int32_t inside;  // the coordinate lies within [-0.5, 31.5]
  int32_t a, b;    // the two texel indices
  float f;
};
GLYPHIC_FN GlyphAxis glyphAxis(float t) {
  GlyphAxis g;
  g.inside = t >= -0.5f && t <= 31.5f;
  g.a = g.b = 0;
  g.f = 0.0f;
  if (g.inside) {
    const float w = t - 0.5f;
    const int i0 = (int)glyphFloor(w);
    g.f = w - (float)i0;
    g.a = clampi(i0, 0, 31);
    g.b = clampi(i0 + 1, 0, 31);
  }
  return g;
}
// sampleGlyph (pixel.h) at the column U and the row V.
GLYPHIC_FN float glyphSample(const uint8_t* atlas, int32_t glyph, const GlyphAxis& U, const GlyphAxis& V) {
  if (glyph < 0 || glyph >= kAtlasGlyphs) return 0.0f;
  if (!(U.inside && V.inside)) return 0.0f;
  const uint8_t* g = atlas + (int64_t)glyph * 1024;
  const uint8_t* ra = g + V.a * 32;
  const uint8_t* rb = g + V.b * 32;
  const float t00 = glyphTexel(ra[U.a]), t10 = glyphTexel(ra[U.b]);
  const float t01 = glyphTexel(rb[U.a]), t11 = glyphTexel(rb[U.b]);
  return lerpf(lerpf(t00, t10, U.f), lerpf(t01, t11, U.f), V.f);
}

// The mean colour of cell (c, r): four samples at the quarter points of the cell.
GLYPHIC_FN F4 glyphCellMean(const GcellArgs& a, int c, int r) {
  float R = 0.0f, G = 0.0f, B = 0.0f;
  for (int j = 0; j < 2; ++j) {
    const float fy = j ? 0.75f : 0.25f;
    const GlyphSrcRows rows = glyphSrcRows(a.src, a.frameWidth, a.frameHeight, ((float)r + fy) * a.cellHeight - 0.5f);
    for (int i = 0; i < 2; ++i) {
      const float fx = i ? 0.75f : 0.25f;
      const F4 s = glyphSampleRows(rows, ((float)c + fx) * a.cellWidth - 0.5f);
      R += s.r;
      G += s.g;
      B += s.b;
    }
  }
  return f4(R * 0.25f, G * 0.25f, B * 0.25f, 1.0f);
}

// Auto levels between lo and hi (hi - lo >= 0.05), by the given amount.
LUME_FN float glyphAutoLevel(float v, float lo, float hi, float amount) {
  return v + (clampf((v - lo) / (hi - lo), 0.0f, 1.0f) - v) * amount;
}

// The outline glyph index p for the gradient's direction class q.
LUME_FN int glyphOutlineSlot(int q) { return q == 1 ? 3 : (q == 3 ? 1 : (q == 2 ? 2 : 0)); }

// The direction class 0..3 of a gradient (0 near 0 degrees, 1 towards 45, 2 near
// 90, 3 towards 135, modulo 180).
LUME_FN int glyphOutlineClass(float gx, float gy) {
  const float an = fmodf(atan2f(gy, gx) + 3.1415927f + 0.3926991f, 3.1415927f);
  const float q = an / 0.7853982f;
  return q < 1.0f ? 0 : (q < 2.0f ? 1 : (q < 3.0f ? 2 : 3));
}

// The 4 x 4 Bayer threshold index at (column, row).
LUME_FN int glyphBayer4(int c, int r) {
  const int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  return m[(r & 3) * 4 + (c & 3)];
}

// The glyph choice of one level: the alphabet as a ramp, or the first glyph when blank.
struct GlyphRamp {
  int32_t slot;
  float visible, level;
};
LUME_FN GlyphRamp glyphRampOf(float tone, float blankBelow, int n) {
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

// What k_grender computes once per pixel row: the band's jump, the cell row,
// the glyph's texel rows and the source rows. Every value is computed as the
// per-pixel rule would compute it at any pixel of the row.
struct GrenderRow {
  int32_t jump;  // the band slides sideways by `shift`
  float shift;
  int32_t row;              // cell row
  GlyphAxis v, vUp, vDown;  // the glyph's texel row; those `weight` reaches above and below
  GlyphSrcRows src;         // the source at y - 0.5
  int32_t edgeRow;          // tone blocks: the pixel's row is on the block's edge
  GlyphSrcRows bitRows;     // 1-bit pixels: the source at the block row's centre
  int32_t bayerRow;
  float dotDy;  // dot grid: distance from the dot row's centre
};

// Atlas texels per pixel.
GLYPHIC_FN float glyphTexelsPerPixel(const GrenderArgs& a) { return 32.0f / (a.cellHeight * a.glyphScale); }

GLYPHIC_FN GrenderRow grenderRow(const GrenderArgs& a, int y) {
  GrenderRow R;
  const float cw = a.cellWidth, ch = a.cellHeight;
  R.jump = 0;
  R.shift = 0.0f;
  if (a.jumpRate > 0.0f) {
    const int32_t band = y / (a.bandHeight > 1 ? a.bandHeight : 1);
    const int32_t f = floorToInt32(a.time);
    if (hashWord(band, f, 0x9BB752ADu) < a.jumpRate * 0.25f) {
      R.jump = 1;
      R.shift = (hashWord(band, f, 0x09A489C4u) - 0.5f) * 2.0f * a.jumpSize;
    }
  }
  R.row = clampi(glyphFloorToInt((float)y / ch), 0, a.gridHeight - 1);
  float v = ((float)y + 0.5f - ((float)R.row + 0.5f) * ch) * glyphTexelsPerPixel(a) + 16.0f;
  const float p = a.pixelGlyphs, o = 1.2f * a.weight;
  if (p > 0.0f) v = (glyphFloor(v / p) + 0.5f) * p;
  R.v = glyphAxis(v);
  R.vUp = R.vDown = R.v;
  if (!(p > 0.0f) && a.weight > 0.01f) {
    R.vUp = glyphAxis(v - o);
    R.vDown = glyphAxis(v + o);
  }
  R.src = glyphSrcRows(a.src, a.srcWidth, a.srcHeight, (float)y - 0.5f);
  R.edgeRow = fabsf((float)y + 0.5f - ((float)R.row + 0.5f) * ch) > 0.5f * ch - 0.5f;
  const float q = fmaxf(0.25f * cw, 1.0f);
  const int by = glyphFloorToInt((float)y / q);
  R.bayerRow = by & 3;
  R.bitRows = glyphSrcRows(a.src, a.srcWidth, a.srcHeight, ((float)by + 0.5f) * q - 0.5f);
  const float gy = ch * (float)(a.dotSpacing > 1 ? a.dotSpacing : 1);
  R.dotDy = (float)y + 0.5f - (glyphFloor((float)y / gy) + 0.5f) * gy;
  return R;
}

// What k_grender computes once per pixel column xs (the column after the row
// jump): the cell column, the glyph's texel columns and the source columns.
struct GrenderCol {
  float xs;
  int32_t col;
  GlyphAxis u, uLeft, uRight;  // the glyph's texel column; those `weight` reaches either side
  int32_t s0, s1;              // the source columns either side of xs - 0.5
  float sf;
};

GLYPHIC_FN GrenderCol grenderCol(const GrenderArgs& a, float xs) {
  GrenderCol C;
  const float cw = a.cellWidth;
  C.xs = xs;
  C.col = clampi(glyphFloorToInt(xs / cw), 0, a.gridWidth - 1);
  float u = (xs - ((float)C.col + 0.5f) * cw) * glyphTexelsPerPixel(a) + 16.0f;
  const float p = a.pixelGlyphs, o = 1.2f * a.weight;
  if (p > 0.0f) u = (glyphFloor(u / p) + 0.5f) * p;
  C.u = glyphAxis(u);
  C.uLeft = C.uRight = C.u;
  if (!(p > 0.0f) && a.weight > 0.01f) {
    C.uLeft = glyphAxis(u - o);
    C.uRight = glyphAxis(u + o);
  }
  // The column part of samplePacked at xs - 0.5.
  const int x0 = glyphFloorToInt(xs - 0.5f);
  C.sf = (xs - 0.5f) - (float)x0;
  const int w = a.srcWidth > 0 ? a.srcWidth : 1;
  C.s0 = clampi(x0, 0, w - 1);
  C.s1 = clampi(x0 + 1, 0, w - 1);
  return C;
}

// glyphSampleRows at the column of C.
GLYPHIC_FN F4 glyphSampleAt(const GlyphSrcRows& p, const GrenderCol& C) {
  if (!p.r0) return f4(0, 0, 0, 0);
  const F4 p00 = unpackPixel(p.r0[C.s0]), p10 = unpackPixel(p.r0[C.s1]);
  const F4 p01 = unpackPixel(p.r1[C.s0]), p11 = unpackPixel(p.r1[C.s1]);
  const float fx = C.sf;
  const F4 top = f4(lerpf(p00.r, p10.r, fx), lerpf(p00.g, p10.g, fx), lerpf(p00.b, p10.b, fx), lerpf(p00.a, p10.a, fx));
  const F4 bot = f4(lerpf(p01.r, p11.r, fx), lerpf(p01.g, p11.g, fx), lerpf(p01.b, p11.b, fx), lerpf(p01.a, p11.a, fx));
  return f4(lerpf(top.r, bot.r, p.fy), lerpf(top.g, bot.g, p.fy), lerpf(top.b, bot.b, p.fy), lerpf(top.a, bot.a, p.fy));
}

// A fill of the empty area or the backdrop at the pixel of row R and column C;
// S is the source colour there.
GLYPHIC_FN F4 glyphFill(const GrenderArgs& a, const GrenderRow& R, const GrenderCol& C, int32_t mode, float saturation,
                        float brightness, float tone, const F4& S) {
  const float cw = a.cellWidth, ch = a.cellHeight;
  const float xs = C.xs;
  const F4 bk = a.backdrop, ink = a.fillInk;
  if (mode == kGlyphFillImage || mode == kGlyphFillDimmedImage) {
    const float sat = mode == kGlyphFillImage ? saturation : 0.6f, br = mode == kGlyphFillImage ? brightness : 0.3f;
    const float z = glyphLuma(S.r, S.g, S.b);
    return f4(br * (z + (S.r - z) * sat), br * (z + (S.g - z) * sat), br * (z + (S.b - z) * sat),
              br * (z + (S.a - z) * sat));
  }
  if (mode == kGlyphFillSolid) return bk;
  if (mode == kGlyphFillOneBit) {
    const float q = fmaxf(0.25f * cw, 1.0f);
    const int bx = glyphFloorToInt(xs / q);
    const F4 s = glyphSampleRows(R.bitRows, ((float)bx + 0.5f) * q - 0.5f);
    const float threshold = ((float)glyphBayer4(bx, R.bayerRow) + 0.5f) / 16.0f;
    return glyphLuma(s.r, s.g, s.b) > threshold ? ink : bk;
  }
  if (mode == kGlyphFillToneBlocks) {
    const float t = glyphFloor(clampf(tone, 0.0f, 1.0f) * 3.99f) / 3.0f;
    F4 c =
        f4(bk.r + (ink.r - bk.r) * t, bk.g + (ink.g - bk.g) * t, bk.b + (ink.b - bk.b) * t, bk.a + (ink.a - bk.a) * t);
    if (fabsf(xs - ((float)C.col + 0.5f) * cw) > 0.5f * cw - 0.5f || R.edgeRow)
      c = f4(c.r + (bk.r - c.r) * 0.5f, c.g + (bk.g - c.g) * 0.5f, c.b + (bk.b - c.b) * 0.5f,
             c.a + (bk.a - c.a) * 0.5f);
    return c;
  }
  // Dot grid (any other mode).
  const float gx = cw * (float)(a.dotSpacing > 1 ? a.dotSpacing : 1);
  const float dx = xs - (glyphFloor(xs / gx) + 0.5f) * gx;
  const float dy = R.dotDy;
  const float d = a.dotSize * fminf(cw, ch) * 0.5f - sqrtf(dx * dx + dy * dy) + 0.5f;
  const float t = 0.55f * clampf(d, 0.0f, 1.0f);
  return f4(bk.r + (ink.r - bk.r) * t, bk.g + (ink.g - bk.g) * t, bk.b + (ink.b - bk.b) * t, bk.a + (ink.a - bk.a) * t);
}

// Glyph coverage at row R and column C, with the pixel-glyph and weight rules.
GLYPHIC_FN float glyphCoverage(const GrenderArgs& a, const GrenderRow& R, const GrenderCol& C, int32_t glyph) {
  const float w = a.weight;
  if (a.pixelGlyphs > 0.0f) return glyphSample(a.atlas, glyph, C.u, R.v) > 0.5f - 0.3f * w ? 1.0f : 0.0f;
  float c = glyphSample(a.atlas, glyph, C.u, R.v);
  if (w > 0.01f) {
    c = fmaxf(c, glyphSample(a.atlas, glyph, C.uLeft, R.v));
    c = fmaxf(c, glyphSample(a.atlas, glyph, C.uRight, R.v));
    c = fmaxf(c, glyphSample(a.atlas, glyph, C.u, R.vUp));
    c = fmaxf(c, glyphSample(a.atlas, glyph, C.u, R.vDown));
  } else if (w < -0.01f) {
    const float e = 0.5f - 0.4f * w;
    c = smoothStep(e - 0.15f, e + 0.15f, c);
  }
  return c;
}

// One pixel of k_grender, from its row's and its column's values.
GLYPHIC_FN void grenderPixel(const GrenderArgs& a, const GrenderRow& R, const GrenderCol& C, int x, int y) {
  // 2. The cell.
  const GlyphCell& cell = a.cells[(int64_t)R.row * a.gridWidth + C.col];

  // 3.-4. Coverage and ink alpha; the half-pixel offset is on y only (in R.v).
  const float cov = cell.glyph >= 0 ? glyphCoverage(a, R, C, cell.glyph) : 0.0f;
  const float alpha = cov * cell.visibility * cell.mask;

  // 5. Source colour at (xs - 0.5, y - 0.5).
  const F4 S = glyphSampleAt(R.src, C);
  F4* out = a.out + (int64_t)y * a.width + x;

  // 6. Mask view.
  if (a.showMask) {
    *out = f4(cell.mask, cell.mask, cell.mask, 1.0f);
    return;
  }

  // 7.-8. Fills and background.
  const F4 E = glyphFill(a, R, C, a.emptyMode, a.emptySaturation, a.emptyBrightness, cell.tone, S);
  const F4 B = glyphFill(a, R, C, a.backdropMode, 1.0f, 1.0f, cell.tone, S);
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

// 1. Row jumps: the column of pixel x after its band's jump.
GLYPHIC_FN float glyphJumpedColumn(const GrenderRow& R, int x) { return R.jump ? (float)x + R.shift : (float)x; }

// Whether k_gtone reads the ring of neighbours (local contrast).
GLYPHIC_FN bool glyphToneUsesRing(const GtoneArgs& a) { return a.localContrast > 0.0f && a.window > 0; }

// The sixteen neighbour offsets of the local contrast: eight directions at
// half the window and at the window.
struct ToneRing {
  int dx[16], dy[16];
};
GLYPHIC_FN ToneRing toneRing(int32_t window) {
  // cos and sin of i x pi / 4, exact on the axes.
  const float dirX[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
  const float dirY[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};
  ToneRing ring;
  for (int k = 0; k < 2; ++k) {
    const float rho = k == 0 ? 0.5f * (float)window : (float)window;
    for (int i = 0; i < 8; ++i) {
      ring.dx[k * 8 + i] = (int)lroundf(dirX[i] * rho);
      ring.dy[k * 8 + i] = (int)lroundf(dirY[i] * rho);
    }
  }
  return ring;
}

// Tone and subject weight of cell (x, y); mean is the local mean of the
// auto-levelled lumas (read only with local contrast).
GLYPHIC_FN void gtoneWrite(const GtoneArgs& a, int x, int y, float lo, float hi, float mean) {
  const int gw = a.width, gh = a.height;
  GlyphCell& c = a.cells[(int64_t)y * gw + x];
  const float L = c.luma;
  float h = glyphAutoLevel(L, lo, hi, a.autoLevels);
  if (glyphToneUsesRing(a)) h = clampf(h + (h - mean) * a.localContrast * 2.0f, 0.0f, 1.0f);

  const float m = (h - 0.5f) * a.contrast + 0.5f + a.brightness;
  float o = powf(clampf(m, 0.0f, 1.0f), a.gamma);
  if (a.invert != 0) o = 1.0f - o;
  if (a.posterize > 1) {
    const float p = (float)a.posterize;
    o = fminf(glyphFloor(o * p) / (p - 1.0f), 1.0f);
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
    const float score = prior * (sqrtf(c.gradX * c.gradX + c.gradY * c.gradY) * 1.5f + fabsf(L - a.stats->mean) * 0.8f +
                                 c.chroma * 1.3f);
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

// Writes cell (x, y) of k_gcell from its mean and those of its four neighbours.
GLYPHIC_FN void gcellWrite(const GcellArgs& a, int x, int y, const F4& m, const F4& l, const F4& r, const F4& u,
                           const F4& d) {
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

}  // namespace lume

// Measures cell (x, y): mean colour, luma, chroma and the luma gradient of its
// neighbours (whose samples may fall outside the frame and clamp to its edge).
// The CPU rows take every cell's mean once and share it with the neighbours.
LUME_KERNEL_ROWS(k_gcell, lume::GcellArgs, k_gcell_cpu_rows) {
  using namespace lume;
  gcellWrite(a, x, y, glyphCellMean(a, x, y), glyphCellMean(a, x - 1, y), glyphCellMean(a, x + 1, y),
             glyphCellMean(a, x, y - 1), glyphCellMean(a, x, y + 1));
}

#if !defined(__CUDACC__)
static void k_gcell_cpu_rows(const lume::GcellArgs& args, int y0, int y1) {
  using namespace lume;
  const GcellArgs a = args;
  if (a.width <= 0 || y1 <= y0) return;
  const int stride = a.width + 2;
  // Means of the cells of rows y0 - 1 .. y1 and columns -1 .. width.
  std::vector<F4> means((size_t)(y1 - y0 + 2) * (size_t)stride);
  for (int r = y0 - 1; r <= y1; ++r)
    for (int c = -1; c <= a.width; ++c) means[(size_t)(r - y0 + 1) * stride + (size_t)(c + 1)] = glyphCellMean(a, c, r);
  for (int y = y0; y < y1; ++y) {
    const F4* up = &means[(size_t)(y - y0) * stride + 1];
    const F4* mid = up + stride;
    const F4* down = mid + stride;
    for (int x = 0; x < a.width; ++x) gcellWrite(a, x, y, mid[x], mid[x - 1], mid[x + 1], up[x], down[x]);
  }
}
#endif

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
// and subject weight of one cell. The CPU rows take the ring of neighbours and
// the auto-levelled lumas once for all their cells.
LUME_KERNEL_ROWS(k_gtone, lume::GtoneArgs, k_gtone_cpu_rows) {
  using namespace lume;
  const float lo = a.stats->low, hi = fmaxf(lo + 0.05f, a.stats->high);
  float mean = 0.0f;
  if (glyphToneUsesRing(a)) {
    const ToneRing ring = toneRing(a.window);
    float s = 0.0f;
    for (int i = 0; i < 16; ++i) {
      const int cx = clampi(x + ring.dx[i], 0, a.width - 1), cy = clampi(y + ring.dy[i], 0, a.height - 1);
      s += glyphAutoLevel(a.cells[(int64_t)cy * a.width + cx].luma, lo, hi, a.autoLevels);
    }
    mean = s / 16.0f;
  }
  gtoneWrite(a, x, y, lo, hi, mean);
}

#if !defined(__CUDACC__)
static void k_gtone_cpu_rows(const lume::GtoneArgs& args, int y0, int y1) {
  using namespace lume;
  const GtoneArgs a = args;
  const int gw = a.width, gh = a.height;
  if (gw <= 0 || y1 <= y0) return;
  const float lo = a.stats->low, hi = fmaxf(lo + 0.05f, a.stats->high);
  if (!glyphToneUsesRing(a)) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < gw; ++x) gtoneWrite(a, x, y, lo, hi, 0.0f);
    return;
  }
  const ToneRing ring = toneRing(a.window);
  int reach = 0;
  for (int i = 0; i < 16; ++i) reach = ring.dy[i] > reach ? ring.dy[i] : (-ring.dy[i] > reach ? -ring.dy[i] : reach);
  // The auto-levelled lumas of every row the ring reaches from these rows.
  const int r0 = y0 - reach < 0 ? 0 : y0 - reach, r1 = y1 - 1 + reach > gh - 1 ? gh - 1 : y1 - 1 + reach;
  std::vector<float> levelled((size_t)(r1 - r0 + 1) * (size_t)gw);
  for (int r = r0; r <= r1; ++r)
    for (int c = 0; c < gw; ++c)
      levelled[(size_t)(r - r0) * gw + (size_t)c] =
          glyphAutoLevel(a.cells[(int64_t)r * gw + c].luma, lo, hi, a.autoLevels);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < gw; ++x) {
      float s = 0.0f;
      for (int i = 0; i < 16; ++i) {
        const int cx = clampi(x + ring.dx[i], 0, gw - 1), cy = clampi(y + ring.dy[i], 0, gh - 1);
        s += levelled[(size_t)(cy - r0) * gw + (size_t)cx];
      }
      gtoneWrite(a, x, y, lo, hi, s / 16.0f);
    }
}
#endif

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
  const GlyphRamp ramp = glyphRampOf(cell.tone, b, n);
  float visible = ramp.visible;
  const float level = ramp.level;
  int32_t glyph = slots[ramp.slot];
  const float dim = visible * fminf(0.15f + level, 1.0f);
  const int64_t shift = (int64_t)floorToInt32((y & 1) ? 0.5f * v * t : -0.5f * v * t);
  const bool scroll = a.motion == kGlyphMotionScroll;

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
    glyph = slots[glyphRampOf(a.cells[(int64_t)y * gw + src].tone, b, n).slot];
  }

  // 6. Animation.
  float head = 0.0f;
  if (a.motion == kGlyphMotionRain) {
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
  } else if (a.motion == kGlyphMotionUnlock) {
    const float U = fmaxf(a.unlockTime, 4.0f);
    const float phase = unitOf(mixBits(((uint32_t)y * 73856093u) ^ 0x529FBFA8u)) * U * 0.5f + t;
    const float K = fmodf(phase, 2.0f * U);
    const float settle = hashAxis01(x, (uint32_t)y + seed) * U;
    if (K < settle) {
      glyph = slots[(int)(hash01(x, y, (uint32_t)floorToInt32(t) + seed) * (float)n) % n];
      if (visible == 0.0f) visible = 0.5f;
    }
  } else if (a.motion == kGlyphMotionShimmer) {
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
    glyph = a.outlineGlyphs[glyphOutlineSlot(glyphOutlineClass(cell.gradX, cell.gradY))];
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
// the empty-area fill outside it; also the glow source and the mask view. The
// CPU rows compute each row's values once, and the column values once for
// every row that does not jump.
LUME_KERNEL_ROWS(k_grender, lume::GrenderArgs, k_grender_cpu_rows) {
  using namespace lume;
  const GrenderRow R = grenderRow(a, y);
  grenderPixel(a, R, grenderCol(a, glyphJumpedColumn(R, x)), x, y);
}

#if !defined(__CUDACC__)
static void k_grender_cpu_rows(const lume::GrenderArgs& args, int y0, int y1) {
  using namespace lume;
  const GrenderArgs a = args;
  if (a.width <= 0) return;
  std::vector<GrenderCol> cols((size_t)a.width);
  for (int x = 0; x < a.width; ++x) cols[(size_t)x] = grenderCol(a, (float)x);
  for (int y = y0; y < y1; ++y) {
    const GrenderRow R = grenderRow(a, y);
    if (R.jump) {
      for (int x = 0; x < a.width; ++x) grenderPixel(a, R, grenderCol(a, glyphJumpedColumn(R, x)), x, y);
    } else {
      for (int x = 0; x < a.width; ++x) grenderPixel(a, R, cols[(size_t)x], x, y);
    }
  }
}
#endif

// Glow, flicker, scanlines, vignette and grain; nothing is clamped.
// The row's part of k_gfx: the flicker of the frame times the scanline of the row.
LUME_FN float gfxRowFactor(const lume::GfxArgs& a, int y) {
  using namespace lume;
  float f = 1.0f;
  if (a.flicker > 0.0f)
    f = 1.0f - 0.35f * a.flicker * unitOf(mixBits(((uint32_t)floorToInt32(a.time) * 73856093u) ^ 0x0F8B8B36u));
  if (a.scanlines > 0.0f)
    f *= 1.0f - 0.5f * a.scanlines * (cosf(6.2831853f * ((float)y + 0.5f) / a.scanPeriod) * 0.5f + 0.5f);
  return f;
}

// The CPU rows (k_gfx_rows) work out each row's part once and take several
// pixels at a time.
LUME_KERNEL_ROWS(k_gfx, lume::GfxArgs, k_gfx_rows) {
  using namespace lume;
  F4* p = a.out + (int64_t)y * a.width + x;
  F4 P = *p;
  if (a.glow && a.glowGain > 0.0f) {
    const F4 g = a.glow[(int64_t)y * a.width + x];
    P.r += g.r * a.glowGain;
    P.g += g.g * a.glowGain;
    P.b += g.b * a.glowGain;
  }
  float f = gfxRowFactor(a, y);
  if (a.vignette > 0.0f) {
    const float X = (float)x / (float)a.width * 2.0f - 1.0f, Y = (float)y / (float)a.height * 2.0f - 1.0f;
    f *= 1.0f - (X * X + Y * Y) * 0.6f * a.vignette;
  }
  float g = 0.0f;
  if (a.grain > 0.0f) g = (hash01(x, y, (uint32_t)floorToInt32(a.time)) - 0.5f) * a.grain * 0.2f;
  *p = f4(P.r * f + g, P.g * f + g, P.b * f + g, P.a);
}

#if !defined(__CUDACC__)
#define LUME_GLYPHIC_NS glyphic4
#define LUME_GLYPHIC_LANES ::lume::Lanes4
#include "looks/glyphic/glyphic_rows.h"
#undef LUME_GLYPHIC_NS
#undef LUME_GLYPHIC_LANES
#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
#define LUME_GLYPHIC_NS glyphic8
#define LUME_GLYPHIC_LANES ::lume::Lanes8
#include "looks/glyphic/glyphic_rows.h"
#undef LUME_GLYPHIC_NS
#undef LUME_GLYPHIC_LANES
#pragma GCC pop_options
#define GLYPHIC_HAS_AVX2 ::lume::cpuHasAvx2()
#else
#define GLYPHIC_HAS_AVX2 false
#endif

// The CPU rows of k_gfx: eight (avx2, where the processor has it) or four
// pixels at a time, the rest of each row by the rule.
static inline void k_gfx_rows_on(const lume::GfxArgs& args, int y0, int y1, bool avx2 = GLYPHIC_HAS_AVX2) {
  using namespace lume;
  const GfxArgs a = args;  // a local copy: the stores below cannot alias it
  const uint32_t seed = (uint32_t)floorToInt32(a.time);
  const int wide = avx2 ? a.width / 8 * 8 : 0, narrow = wide + (a.width - wide) / 4 * 4;
  for (int y = y0; y < y1; ++y) {
    const float f = gfxRowFactor(a, y);
    const uint32_t grainRow = lowbias32(((uint32_t)y * 19349663u) ^ lowbias32(seed + 0x632BE5ABu));
#if defined(LUME_CPU_AVX2)
    if (wide > 0) glyphic8::gfxSpan(a, y, 0, wide, f, grainRow);
#endif
    glyphic4::gfxSpan(a, y, wide, narrow - wide, f, grainRow);
    for (int x = narrow; x < a.width; ++x) k_gfx_px(a, x, y);
  }
}
static void k_gfx_rows(const lume::GfxArgs& a, int y0, int y1) { k_gfx_rows_on(a, y0, y1); }
#endif
