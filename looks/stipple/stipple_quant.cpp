// STIPPLE host quantisation: error diffusion and two colours per cell. Both
// need the cells in sequence (or per block), so they run on the calling thread.
#include <algorithm>
#include <cmath>
#include <vector>

#include "looks/stipple/stipple.h"

namespace lume {

namespace {

struct Share {
  int dx, dy;  // dx in the row's direction of travel
  float weight;
};
constexpr Share kFloydSteinberg[] = {{1, 0, 7.0f / 16.0f}, {-1, 1, 3.0f / 16.0f}, {0, 1, 5.0f / 16.0f},
                                     {1, 1, 1.0f / 16.0f}};
// A quarter of the error is dropped.
constexpr Share kAtkinson[] = {{1, 0, 0.125f}, {2, 0, 0.125f}, {-1, 1, 0.125f},
                               {0, 1, 0.125f}, {1, 1, 0.125f}, {0, 2, 0.125f}};

// An error that overflowed (or came from a NaN) carries nothing.
float finiteOrZero(float e) { return std::isfinite(e) ? e : 0.0f; }

float luma(const F4& c) { return stippleLuma(c.r, c.g, c.b); }

}  // namespace

namespace {

// The working colours of error diffusion for the rows from y on: as many rows
// as the error reaches down, each with room for the shares that fall past its
// ends (never read). A row enters as the averaged cells and takes the shares
// in the order the cells hand them out, as a full copy of the cells would.
class DiffusionRows {
 public:
  static constexpr int kRows = 3, kPad = 2;

  DiffusionRows(const F4* cells, int32_t gridW, int32_t gridH)
      : cells_(cells), w_(gridW), h_(gridH), stride_((size_t)gridW + 2 * kPad), rows_(kRows * stride_ * 3) {
    for (int32_t y = 0; y < kRows && y < h_; ++y) enter(y);
  }

  // Row y's colour channels c (0 red, 1 green, 2 blue), index x from -kPad.
  float* channel(int32_t y, int c) { return rows_.data() + ((size_t)(y % kRows) * 3 + c) * stride_ + kPad; }

  // Done with row y: row y + kRows takes its place.
  void next(int32_t y) {
    if (y + kRows < h_) enter(y + kRows);
  }

 private:
  void enter(int32_t y) {
    float *r = channel(y, 0), *g = channel(y, 1), *b = channel(y, 2);
    const F4* c = cells_ + (size_t)y * w_;
    for (int32_t x = 0; x < w_; ++x) {
      r[x] = c[x].r;
      g[x] = c[x].g;
      b[x] = c[x].b;
    }
  }

  const F4* cells_;
  int32_t w_, h_;
  size_t stride_;
  std::vector<float> rows_;
};

template <int Shares>
void diffuseWith(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal, float strength,
                 const Share (&shares)[Shares]) {
  DiffusionRows rows(cells, gridW, gridH);
  // Up to strength 1 the error of the cell as it stands (its own and what it
  // received) is scaled by the strength. Above 1 only the cell's own error is
  // amplified and what it received passes on whole: the carried error stays
  // bounded and the mean tone is kept instead of running away.
  const float carried = strength > 1.0f ? 1.0f : strength;
  const float own = strength > 1.0f ? strength - 1.0f : 0.0f;
  float lumas[kStippleMaxColours];  // of the palette entries, for the luminance ramp's error
  for (int i = 0; i < kStippleMaxColours; ++i) lumas[i] = stippleLuma(pal.colours[i][0], pal.colours[i][1], pal.colours[i][2]);
  const bool ramp = pal.mode == 1;
  for (int32_t y = 0; y < gridH; ++y) {
    const int dir = (y & 1) ? -1 : 1;
    float* target[Shares][3];
    for (int s = 0; s < Shares; ++s)
      for (int c = 0; c < 3; ++c) target[s][c] = rows.channel(y + shares[s].dy, c);
    const float *wr = rows.channel(y, 0), *wg = rows.channel(y, 1), *wb = rows.channel(y, 2);
    for (int32_t i = 0; i < gridW; ++i) {
      const int32_t x = dir > 0 ? i : gridW - 1 - i;
      const float cr = wr[x], cg = wg[x], cb = wb[x];
      const F4& a = cells[(size_t)y * gridW + x];
      float er, eg, eb;
      F4 q;
      // (Without an own share the error is the carried product alone: adding a
      // zero to it could only turn -0 into +0, which spreads nothing either way,
      // since no working colour is ever -0.)
      if (ramp) {
        // mapToPalette's luminance ramp with offset 0, the entry's luma from the table.
        const int n = paletteCount(pal);
        const float lc = stippleLuma(cr, cg, cb);
        const int k = tableIndex(lc * (float)(n - 1) + 0.5f, n);
        q = f4(pal.colours[k][0], pal.colours[k][1], pal.colours[k][2], 1.0f);
        const float lq = lumas[k];
        const float e = (lc - lq) * carried;
        er = eg = eb = finiteOrZero(own > 0.0f ? e + (luma(a) - lq) * own : e);
      } else {
        q = mapToPalette(pal, cr, cg, cb, 0.0f);
        const float e0 = (cr - q.r) * carried, e1 = (cg - q.g) * carried, e2 = (cb - q.b) * carried;
        er = finiteOrZero(own > 0.0f ? e0 + (a.r - q.r) * own : e0);
        eg = finiteOrZero(own > 0.0f ? e1 + (a.g - q.g) * own : e1);
        eb = finiteOrZero(own > 0.0f ? e2 + (a.b - q.b) * own : e2);
      }
      out[(size_t)y * gridW + x] = q;
      if (er == 0.0f && eg == 0.0f && eb == 0.0f) continue;
      for (int s = 0; s < Shares; ++s) {
        const int32_t tx = x + shares[s].dx * dir;  // past the ends: padding, never read
        if (y + shares[s].dy >= gridH) continue;
        target[s][0][tx] += er * shares[s].weight;
        target[s][1][tx] += eg * shares[s].weight;
        target[s][2][tx] += eb * shares[s].weight;
      }
    }
    rows.next(y);
  }
}

}  // namespace

void diffuseCells(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal,
                  int32_t method, float strength) {
  if (gridW <= 0 || gridH <= 0) return;
  if (method == kMethodAtkinson)
    diffuseWith(cells, out, gridW, gridH, pal, strength, kAtkinson);
  else
    diffuseWith(cells, out, gridW, gridH, pal, strength, kFloydSteinberg);
}

void twoColourCells(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal,
                    int32_t method, float strength, int32_t block) {
  struct Entry {
    int32_t count;
    F4 colour;
  };
  block = std::max(block, 2);
  const int32_t pattern = (method == kMethodFloydSteinberg || method == kMethodAtkinson) ? kMethodBayer4 : method;
  Entry hist[kStippleMaxColours];
  for (int32_t by = 0; by < gridH; by += block) {
    const int32_t ey = std::min(by + block, gridH);
    for (int32_t bx = 0; bx < gridW; bx += block) {
      const int32_t ex = std::min(bx + block, gridW);
      int found = 0;
      for (int32_t y = by; y < ey; ++y)
        for (int32_t x = bx; x < ex; ++x) {
          const F4& c = cells[(size_t)y * gridW + x];
          const int k = nearestColour(pal, c.r, c.g, c.b);
          const F4 e = f4(pal.colours[k][0], pal.colours[k][1], pal.colours[k][2], 1.0f);
          int j = 0;
          while (j < found && !(hist[j].colour.r == e.r && hist[j].colour.g == e.g && hist[j].colour.b == e.b)) ++j;
          if (j < found) {
            ++hist[j].count;
          } else {
            hist[found++] = Entry{1, e};  // at most one entry per palette colour
          }
        }
      std::stable_sort(hist, hist + found, [](const Entry& a, const Entry& b) { return a.count > b.count; });
      F4 dark = hist[0].colour, light = found > 1 ? hist[1].colour : hist[0].colour;
      if (luma(dark) > luma(light)) std::swap(dark, light);
      const float lDark = luma(dark), range = luma(light) - lDark;
      for (int32_t y = by; y < ey; ++y)
        for (int32_t x = bx; x < ex; ++x) {
          const float v = range > 0.0001f ? (luma(cells[(size_t)y * gridW + x]) - lDark) / range : 0.5f;
          const float t = patternThreshold(pattern, x, y);
          out[(size_t)y * gridW + x] = v + t * strength > 0.5f ? light : dark;
        }
    }
  }
}

void quantiseOnHost(Ctx& ctx, const DBuf& cells, DBuf& image, int32_t gridW, int32_t gridH,
                    const StipplePalette& pal, int32_t method, float strength, bool twoColours, int32_t block) {
  const size_t n = (size_t)std::max(gridW, 0) * (size_t)std::max(gridH, 0);
  if (n == 0) return;
  const auto quantise = [&](const F4* a, F4* o) {
    if (twoColours)
      twoColourCells(a, o, gridW, gridH, pal, method, strength, block);
    else
      diffuseCells(a, o, gridW, gridH, pal, method, strength);
  };
  // The CPU backend's blocks are host memory, and its launches are done when
  // they return: the cells are read and the image written where they lie.
  if (ctx.backend == cpuBackend()) {
    quantise(cells.as<const F4>(), image.as<F4>());
    return;
  }
  std::vector<F4> a(n, f4(0, 0, 0, 0)), o(n, f4(0, 0, 0, 0));
  ctx.backend->download(a.data(), cells.ptr, n * sizeof(F4));
  quantise(a.data(), o.data());
  ctx.backend->upload(image.ptr, o.data(), n * sizeof(F4));
}

}  // namespace lume
