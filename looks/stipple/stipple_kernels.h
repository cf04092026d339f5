// STIPPLE kernels: cell averaging, palette mapping through ordered and noise
// patterns, line art, the small copy for the clip palette and the screen finish.
// One source: compiled by stipple_kernels.cpp for the CPU and into the GPU module.
// The pattern offset and the palette mapping are shared with the host road.
#pragma once

#include "kernels/lanes.h"
#include "kernels/pixel.h"

namespace lume {

constexpr int kStippleMaxColours = 16;
constexpr int kStippleMaxTiles = 16;
constexpr int kStippleStretch = 256;  // columns the CPU rows take at a time

// The palette of one tile. mode 0 nearest colour, 1 luminance ramp (entries
// dark to light), 2 per-channel levels. Entries from count on are zero.
struct StipplePalette {
  int32_t mode;
  int32_t count;
  int32_t levels;
  float spread;  // 1 / sqrt(count): scales the pattern offset in mode 0
  float colours[kStippleMaxColours][3];
};
static_assert(sizeof(StipplePalette) == 208, "StipplePalette layout");

struct CellsArgs {
  int32_t width, height;  // cells across and down
  const uint32_t* source;
  int32_t frameWidth, frameHeight;
  float cellW, cellH;  // in working pixels
  float gain;          // 2 ^ exposure
  float contrast;
  F4* out;
};
static_assert(sizeof(CellsArgs) == 48, "CellsArgs layout");

struct QuantArgs {
  int32_t width, height;  // cells across and down
  const F4* cells;
  F4* out;
  StipplePalette palette;
  int32_t method;  // pattern 0-7
  int32_t seed;    // added to the column before the pattern is read
  float strength;
  int32_t pad;
};
static_assert(sizeof(QuantArgs) == 248, "QuantArgs layout");

struct EdgeArgs {
  int32_t width, height;  // cells across and down
  const F4* cells;        // averaged cells: the luma source
  const F4* quant;        // quantised cells
  F4* out;                // a block other than quant
  float threshold;
  float lineR, lineG, lineB, lineA;
  int32_t pad;
};
static_assert(sizeof(EdgeArgs) == 56, "EdgeArgs layout");

struct SmallArgs {
  int32_t width, height;  // the small image
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  F4* out;
};
static_assert(sizeof(SmallArgs) == 32, "SmallArgs layout");

struct DisplayArgs {
  int32_t width, height;  // the working size
  const F4* image[kStippleMaxTiles];  // each tile's cell image
  int32_t gridW[kStippleMaxTiles], gridH[kStippleMaxTiles];
  float cellW[kStippleMaxTiles], cellH[kStippleMaxTiles];
  int32_t cols, rows;
  int32_t mode;  // 0 none, 1 LCD, 2 CRT monitor, 3 two-drum print
  float amount;  // grid & scanlines
  float mask;    // phosphor pattern
  float curve;   // tube bulge
  float misreg;  // ink offset in working pixels
  float paper;   // paper grain
  float vignette;
  float scale;  // working height / 1080
  int32_t pad;
  F4* out;
};
static_assert(sizeof(DisplayArgs) == 448, "DisplayArgs layout");

LUME_FN float stippleLuma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The entry of a table of n >= 1 entries at floor(v), clamped to the table:
// negative values, NaN and values past the end land on the table's ends. For
// v > -1 this is also trunc(v) clamped. (Truncation equals floor for the
// positive values that reach it.)
LUME_FN int tableIndex(float v, int n) {
  if (!(v > 0.0f)) return 0;
  return v < (float)n ? (int)v : n - 1;
}

// The same 24-bit hash of an integer position as the white-noise pattern.
LUME_FN float positionHash(uint32_t x, uint32_t y) {
  const uint32_t h = lowbias32((x * 73856093u) ^ lowbias32(y + 0x9E3779B9u));
  return (float)(h & 0xFFFFFFu) / 16777215.0f;
}

// The ordered or noise pattern's offset in [-0.5, 0.5) at cell (x, y).
LUME_FN float patternThreshold(int32_t method, int32_t xi, int32_t yi) {
  const uint32_t x = (uint32_t)xi, y = (uint32_t)yi, d = x ^ y;
  switch (method) {
    case 1: {  // Bayer 2x2
      const uint32_t i = 2u * (d & 1u) + (y & 1u);
      return ((float)i + 0.5f) / 4.0f - 0.5f;
    }
    case 2: {  // Bayer 4x4
      const uint32_t i = 4u * (2u * (d & 1u) + (y & 1u)) + (2u * ((d >> 1) & 1u) + ((y >> 1) & 1u));
      return ((float)i + 0.5f) / 16.0f - 0.5f;
    }
    case 3: {  // Bayer 8x8
      const uint32_t i = 16u * (2u * (d & 1u) + (y & 1u)) + 4u * (2u * ((d >> 1) & 1u) + ((y >> 1) & 1u)) +
                         (2u * ((d >> 2) & 1u) + ((y >> 2) & 1u));
      return ((float)i + 0.5f) / 64.0f - 0.5f;
    }
    case 4:  // lines
      return ((float)(y & 3u) + 0.5f) / 4.0f - 0.5f;
    case 5: {  // crosshatch
      const uint32_t i = 4u * ((x + y) & 3u) + ((x - y) & 3u);
      return ((float)i + 0.5f) / 16.0f - 0.5f;
    }
    case 6: {  // blue noise (interleaved gradient noise)
      float v = 0.06711056f * (float)xi + 0.00583715f * (float)yi;
      v = v - floorf(v);
      v = 52.982918f * v;
      return v - floorf(v) - 0.5f;
    }
    case 7:  // white noise
      return positionHash(x, y) - 0.5f;
    default:
      return 0.0f;
  }
}

// Number of entries a palette may be read at: never past its table.
LUME_FN int paletteCount(const StipplePalette& p) { return clampi(p.count, 1, kStippleMaxColours); }

// The palette entry nearest to (r, g, b) by the weighted distance
// 2 dr^2 + 4 dg^2 + 3 db^2; ties and NaN keep the earliest entry. (Chosen
// without a branch: the host's error diffusion runs it in its chain of cells.)
LUME_FN int nearestColour(const StipplePalette& p, float r, float g, float b) {
  const int n = paletteCount(p);
  float best = 1e9f;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const float dr = r - p.colours[i][0], dg = g - p.colours[i][1], db = b - p.colours[i][2];
    const float dist = 2.0f * dr * dr + 4.0f * dg * dg + 3.0f * db * db;
    const bool nearer = dist < best;
    k = nearer ? i : k;
    best = nearer ? dist : best;
  }
  return k;
}

// One channel in per-channel-levels mode; NaN maps to 0.
LUME_FN float levelChannel(float v, int32_t levels, float d) {
  const float steps = (float)(levels - 1);
  const float q = floorf(v * steps + 0.5f + d) / steps;
  if (q > 1.0f) return 1.0f;
  return q >= 0.0f ? q : 0.0f;
}

// Maps a colour to the palette with pattern offset d. The result is always a
// finite colour in [0, 1], whatever (r, g, b) and d hold.
LUME_FN F4 mapToPalette(const StipplePalette& p, float r, float g, float b, float d) {
  if (p.mode == 2) {
    const int32_t L = p.levels < 2 ? 2 : p.levels;
    return f4(levelChannel(r, L, d), levelChannel(g, L, d), levelChannel(b, L, d), 1.0f);
  }
  int k;
  if (p.mode == 1) {
    const int n = paletteCount(p);
    k = tableIndex(stippleLuma(r, g, b) * (float)(n - 1) + 0.5f + d, n);
  } else {
    const float o = d * p.spread;
    k = nearestColour(p, r + o, g + o, b + o);
  }
  return f4(p.colours[k][0], p.colours[k][1], p.colours[k][2], 1.0f);
}

// v - floor(v); truncation stands in for floor where the two agree.
LUME_FN float fraction(float v) { return v >= 0.0f && v < 8388608.0f ? v - (float)(int)v : v - floorf(v); }

// The cell colour of the tile under working position (px, py) and, when fu
// and fv are given, the position inside the cell.
LUME_FN F4 tileSample(const DisplayArgs& a, float px, float py, float* fu, float* fv) {
  const int cols = clampi(a.cols, 1, 4), rows = clampi(a.rows, 1, 4);
  const int tx = cols == 1 ? 0 : tableIndex(px / ((float)a.width / (float)cols), cols);
  const int ty = rows == 1 ? 0 : tableIndex(py / ((float)a.height / (float)rows), rows);
  const int t = ty * cols + tx;
  const float u = px / a.cellW[t], v = py / a.cellH[t];
  if (fu) {
    *fu = fraction(u);
    *fv = fraction(v);
  }
  const int gw = a.gridW[t], gh = a.gridH[t];
  if (!a.image[t] || gw < 1 || gh < 1) return f4(0, 0, 0, 1);
  return a.image[t][(int64_t)tableIndex(v, gh) * gw + tableIndex(u, gw)];
}

LUME_FN float smoothWeight(float f) { return f * f * (3.0f - 2.0f * f); }

#if !defined(__CUDACC__)
// tileSample at the positions (x + dx, y + dy) of the columns [x0, x0 + n) of
// a row (n at most kStippleStretch), for the CPU rows of k_display: the
// columns' tiles, cells and positions in them are worked out once per row of
// tiles, each tile's row of cells once per row.
struct TileGrid {
  float dx = 0, dy = 0;
  int x0 = 0, n = 0, tileRow = -1;
  int32_t tile[kStippleStretch];
  int32_t cell[kStippleStretch];
  alignas(32) float fu[kStippleStretch];
  const F4* row[kStippleMaxTiles];  // null where the tile has no cells
  float fv[kStippleMaxTiles];

  void begin(int columnsFrom, int count, float offsetX, float offsetY) {
    x0 = columnsFrom;
    n = count;
    dx = offsetX;
    dy = offsetY;
    tileRow = -1;
  }

  void prepareRow(const DisplayArgs& a, int y) {
    const int cols = clampi(a.cols, 1, 4), rows = clampi(a.rows, 1, 4);
    const float py = (float)y + dy;
    const int ty = rows == 1 ? 0 : tableIndex(py / ((float)a.height / (float)rows), rows);
    if (ty != tileRow) {
      tileRow = ty;
      for (int j = 0; j < n; ++j) {
        const float px = (float)(x0 + j) + dx;
        const int tx = cols == 1 ? 0 : tableIndex(px / ((float)a.width / (float)cols), cols);
        const int t = ty * cols + tx;
        const float u = px / a.cellW[t];
        tile[j] = t;
        fu[j] = fraction(u);
        cell[j] = tableIndex(u, a.gridW[t] < 1 ? 1 : a.gridW[t]);
      }
    }
    for (int tx = 0; tx < cols; ++tx) {
      const int t = ty * cols + tx, gw = a.gridW[t], gh = a.gridH[t];
      const float v = py / a.cellH[t];
      fv[t] = fraction(v);
      row[t] = !a.image[t] || gw < 1 || gh < 1 ? nullptr : a.image[t] + (int64_t)tableIndex(v, gh) * gw;
    }
  }

  // The cell of column x0 + j.
  const F4* at(int j) const {
    const F4* r = row[tile[j]];
    return r ? r + cell[j] : &kNoCell;
  }
  static constexpr F4 kNoCell = {0, 0, 0, 1};  // what tileSample gives for a tile without cells
};

// The grids of the samples of one stretch of columns, without the bulge: the
// pixels' own, the LCD's shadow and the print's ink offset.
struct DisplayGrids {
  TileGrid own, shadow, ink;

  void begin(const DisplayArgs& a, int x0, int n) {
    const float off = 0.5f * a.cellW[0];
    own.begin(x0, n, 0.0f, 0.0f);
    shadow.begin(x0, n, -off, -off);
    ink.begin(x0, n, a.misreg, 0.6f * a.misreg);
  }
};
#endif

// Paper fibre: smooth value noise on a lattice of s working pixels.
LUME_FN float fibreHash(int32_t i, int32_t j) {
  const uint32_t h = lowbias32(((uint32_t)i * 73856093u) ^ lowbias32(((uint32_t)j * 19349663u) ^ 0xA4DD7D38u));
  return (float)(h & 0xFFFFFFu) / 16777215.0f;
}

}  // namespace lume

// Averages four source pixels per cell, then exposure and contrast.
// The CPU rows (k_cells_rows, k_quant_rows, k_display_rows) take several
// cells or pixels at a time.
LUME_KERNEL_ROWS(k_cells, lume::CellsArgs, k_cells_rows) {
  using namespace lume;
  const int fw = a.frameWidth, fh = a.frameHeight;
  if (!a.source || fw < 1 || fh < 1) {
    a.out[(int64_t)y * a.width + x] = f4(0, 0, 0, 0);
    return;
  }
  const int xa = tableIndex(a.cellW * ((float)x + 0.25f), fw), xb = tableIndex(a.cellW * ((float)x + 0.75f), fw);
  const int ya = tableIndex(a.cellH * ((float)y + 0.25f), fh), yb = tableIndex(a.cellH * ((float)y + 0.75f), fh);
  const F4 p0 = unpackPixel(a.source[(int64_t)ya * fw + xa]), p1 = unpackPixel(a.source[(int64_t)ya * fw + xb]);
  const F4 p2 = unpackPixel(a.source[(int64_t)yb * fw + xa]), p3 = unpackPixel(a.source[(int64_t)yb * fw + xb]);
  const float mr = (p0.r + p1.r + p2.r + p3.r) / 4.0f, mg = (p0.g + p1.g + p2.g + p3.g) / 4.0f;
  const float mb = (p0.b + p1.b + p2.b + p3.b) / 4.0f, ma = (p0.a + p1.a + p2.a + p3.a) / 4.0f;
  const float k = a.contrast, g = a.gain;
  a.out[(int64_t)y * a.width + x] = f4(clamp01(k * (g * mr - 0.45f) + 0.45f), clamp01(k * (g * mg - 0.45f) + 0.45f),
                                       clamp01(k * (g * mb - 0.45f) + 0.45f), ma);
}

// Maps each cell to the palette through an ordered or noise pattern.
LUME_KERNEL_ROWS(k_quant, lume::QuantArgs, k_quant_rows) {
  using namespace lume;
  const F4 c = a.cells[(int64_t)y * a.width + x];
  const float t = patternThreshold(a.method, x + a.seed, y);
  a.out[(int64_t)y * a.width + x] = mapToPalette(a.palette, c.r, c.g, c.b, t * a.strength);
}

// Line art: the line colour where the luma steps to the right and below exceed the threshold.
LUME_KERNEL(k_edge, lume::EdgeArgs) {
  using namespace lume;
  const int w = a.width;
  const int64_t i = (int64_t)y * w + x;
  const F4 c = a.cells[i];
  const F4 cr = a.cells[(int64_t)y * w + (x + 1 < w ? x + 1 : x)];
  const F4 cd = a.cells[(int64_t)(y + 1 < a.height ? y + 1 : y) * w + x];
  const float l = stippleLuma(c.r, c.g, c.b);
  const float e = fabsf(stippleLuma(cr.r, cr.g, cr.b) - l) + fabsf(stippleLuma(cd.r, cd.g, cd.b) - l);
  a.out[i] = e > a.threshold ? f4(a.lineR, a.lineG, a.lineB, a.lineA) : a.quant[i];
}

// Bilinear copy of the source frame at the small image's size.
LUME_KERNEL(k_small, lume::SmallArgs) {
  using namespace lume;
  const int sw = a.sourceWidth, sh = a.sourceHeight;
  if (!a.source || sw < 1 || sh < 1) {
    a.out[(int64_t)y * a.width + x] = f4(0, 0, 0, 0);
    return;
  }
  const float sx = ((float)x + 0.5f) * (float)sw / (float)a.width - 0.5f;
  const float sy = ((float)y + 0.5f) * (float)sh / (float)a.height - 0.5f;
  a.out[(int64_t)y * a.width + x] = samplePacked(a.source, sw, sh, sx, sy);
}

// The frame: each tile's cells as hard blocks inside the tile's region, then
// the screen finish (LCD, CRT monitor or two-drum print) and the vignette.
LUME_KERNEL_ROWS(k_display, lume::DisplayArgs, k_display_rows) {
  using namespace lume;
  F4* out = a.out + (int64_t)y * a.width + x;
  const float nx = (float)x / (float)a.width * 2.0f - 1.0f, ny = (float)y / (float)a.height * 2.0f - 1.0f;
  float px = (float)x, py = (float)y;
  if (a.curve > 0.0f) {
    const float k = 1.0f + (nx * nx + ny * ny) * a.curve;
    const float bx = nx * k, by = ny * k;
    if (fabsf(bx) > 1.0f || fabsf(by) > 1.0f) {
      *out = f4(0, 0, 0, 1);
      return;
    }
    px = (bx + 1.0f) * 0.5f * (float)a.width;
    py = (by + 1.0f) * 0.5f * (float)a.height;
  }
  float fu = 0, fv = 0;
  F4 c = tileSample(a, px, py, a.mode == 1 || a.mode == 2 ? &fu : nullptr, &fv);
  if (a.mode == 1) {  // LCD
    const float g = a.cellW[0] >= 3.0f ? 0.14f : 0.0f;
    if (fu < g || fv < g) {
      const float k = 1.0f - 0.7f * a.amount;
      c.r *= k;
      c.g *= k;
      c.b *= k;
    }
    const float off = 0.5f * a.cellW[0];
    const F4 c2 = tileSample(a, px - off, py - off, nullptr, nullptr);
    const float step = stippleLuma(c.r, c.g, c.b) - stippleLuma(c2.r, c2.g, c2.b);
    const float d = step > 0.0f ? step : 0.0f;
    const float k = 1.0f - 0.25f * a.amount * d;
    c.r *= k;
    c.g *= k;
    c.b *= k;
  } else if (a.mode == 2) {  // CRT monitor
    const float scan = 1.0f - 0.85f * a.amount * (0.5f + 0.5f * cosTurns(fv));
    const float boost = 1.0f + 0.35f * a.amount;
    const float m = 0.6f * a.mask;
    const float lit = boost * scan * (1.0f + 0.6f * m), dim = lit * (1.0f - m);
    const int ch = x % 3;
    c.r *= ch == 0 ? lit : dim;
    c.g *= ch == 1 ? lit : dim;
    c.b *= ch == 2 ? lit : dim;
  } else if (a.mode == 3) {  // two-drum print
    if (a.misreg > 0.0f) c.r = tileSample(a, px + a.misreg, py + 0.6f * a.misreg, nullptr, nullptr).r;
    const float n = positionHash((uint32_t)x, (uint32_t)y);
    const float s = 1.0f + 3.0f * a.scale;
    const float gx = (float)x / s, gy = (float)y / s;
    const int ix = floorToInt(gx), iy = floorToInt(gy);
    const float wx = smoothWeight(gx - (float)ix), wy = smoothWeight(gy - (float)iy);
    const float fibre = lerpf(lerpf(fibreHash(ix, iy), fibreHash(ix + 1, iy), wx),
                              lerpf(fibreHash(ix, iy + 1), fibreHash(ix + 1, iy + 1), wx), wy);
    const float grain = 1.0f - a.paper * (0.14f * fibre + 0.1f * n);
    c.r = c.r * 0.97f * grain;
    c.g = c.g * 0.95f * grain;
    c.b = c.b * 0.89f * grain;
  }
  if (a.vignette > 0.0f) {
    const float k = 1.0f - 0.6f * a.vignette * (nx * nx + ny * ny);
    c.r *= k;
    c.g *= k;
    c.b *= k;
  }
  *out = f4(c.r, c.g, c.b, 1.0f);
}

#if !defined(__CUDACC__)
#define LUME_STIPPLE_NS stipple4
#define LUME_STIPPLE_LANES ::lume::Lanes4
#include "looks/stipple/stipple_rows.h"
#undef LUME_STIPPLE_NS
#undef LUME_STIPPLE_LANES
#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
#define LUME_STIPPLE_NS stipple8
#define LUME_STIPPLE_LANES ::lume::Lanes8
#include "looks/stipple/stipple_rows.h"
#undef LUME_STIPPLE_NS
#undef LUME_STIPPLE_LANES
#pragma GCC pop_options
#define STIPPLE_HAS_AVX2 ::lume::cpuHasAvx2()
#else
#define STIPPLE_HAS_AVX2 false
#endif

namespace lume {

// The columns [x0, x0 + n) of rows [y0, y1), eight or four at a time where
// span8 or span4 takes them (span8 only with avx2), the rest by px, the rule.
template <class Span8, class Span4, class Px>
inline void stippleLaneRows(int x0, int n, int y0, int y1, bool avx2, Span8 span8, Span4 span4, Px px) {
  const int wide = avx2 ? n / 8 * 8 : 0, narrow = wide + (n - wide) / 4 * 4;
  for (int y = y0; y < y1; ++y) {
    if (wide > 0) span8(y, x0, wide);
    if (narrow > wide) span4(y, x0 + wide, narrow - wide);
    for (int x = x0 + narrow; x < x0 + n; ++x) px(x, y);
  }
}

#if defined(LUME_CPU_AVX2)
#define STIPPLE_SPAN8(call) [&](int y, int x, int n) { stipple8::call; }
#else
#define STIPPLE_SPAN8(call) [&](int, int, int) {}
#endif

}  // namespace lume

// The CPU rows of k_cells, k_quant and k_display; avx2 takes eight at a time
// where the processor has it.
static inline void k_cells_rows_on(const lume::CellsArgs& args, int y0, int y1, bool avx2 = STIPPLE_HAS_AVX2) {
  using namespace lume;
  const CellsArgs a = args;
  if (!a.source || a.frameWidth < 1 || a.frameHeight < 1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < a.width; ++x) k_cells_px(a, x, y);
    return;
  }
  alignas(32) int32_t xa[kStippleStretch], xb[kStippleStretch];
  for (int x0 = 0; x0 < a.width; x0 += kStippleStretch) {
    const int n = a.width - x0 < kStippleStretch ? a.width - x0 : kStippleStretch;
    for (int i = 0; i < n; ++i) {
      xa[i] = tableIndex(a.cellW * ((float)(x0 + i) + 0.25f), a.frameWidth);
      xb[i] = tableIndex(a.cellW * ((float)(x0 + i) + 0.75f), a.frameWidth);
    }
    stippleLaneRows(x0, n, y0, y1, avx2, STIPPLE_SPAN8(cellsSpan(a, y, x, n, xa - x0, xb - x0)),
                    [&](int y, int x, int n) { stipple4::cellsSpan(a, y, x, n, xa - x0, xb - x0); },
                    [&](int x, int y) { k_cells_px(a, x, y); });
  }
}
static void k_cells_rows(const lume::CellsArgs& a, int y0, int y1) { k_cells_rows_on(a, y0, y1); }

static inline void k_quant_rows_on(const lume::QuantArgs& args, int y0, int y1, bool avx2 = STIPPLE_HAS_AVX2) {
  using namespace lume;
  const QuantArgs a = args;
  stippleLaneRows(0, a.width, y0, y1, avx2, STIPPLE_SPAN8(quantSpan(a, y, x, n)),
                  [&](int y, int x, int n) { stipple4::quantSpan(a, y, x, n); },
                  [&](int x, int y) { k_quant_px(a, x, y); });
}
static void k_quant_rows(const lume::QuantArgs& a, int y0, int y1) { k_quant_rows_on(a, y0, y1); }

static inline void k_display_rows_on(const lume::DisplayArgs& args, int y0, int y1, bool avx2 = STIPPLE_HAS_AVX2) {
  using namespace lume;
  const DisplayArgs a = args;
  for (int x0 = 0; x0 < a.width; x0 += kStippleStretch) {
    const int n = a.width - x0 < kStippleStretch ? a.width - x0 : kStippleStretch;
    // The eight- and four-pixel parts of the stretch, each with its grids.
    const int wide = avx2 ? n / 8 * 8 : 0, narrow = wide + (n - wide) / 4 * 4;
    DisplayGrids grids8, grids4;
    grids8.begin(a, x0, wide);
    grids4.begin(a, x0 + wide, narrow - wide);
#if defined(LUME_CPU_AVX2)
    stipple8::FibreRow fibre8;
#endif
    stipple4::FibreRow fibre4;
    stippleLaneRows(x0, n, y0, y1, avx2, STIPPLE_SPAN8(displaySpan(a, y, x, n, fibre8, grids8)),
                    [&](int y, int x, int n) { stipple4::displaySpan(a, y, x, n, fibre4, grids4); },
                    [&](int x, int y) { k_display_px(a, x, y); });
  }
}
static void k_display_rows(const lume::DisplayArgs& a, int y0, int y1) { k_display_rows_on(a, y0, y1); }
#endif
