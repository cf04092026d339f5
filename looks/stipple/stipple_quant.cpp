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

void diffuseCells(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal,
                  int32_t method, float strength) {
  if (gridW <= 0 || gridH <= 0) return;
  const size_t n = (size_t)gridW * gridH;
  std::vector<F4> w(cells, cells + n);
  const Share* shares = method == kMethodAtkinson ? kAtkinson : kFloydSteinberg;
  const int shareCount = method == kMethodAtkinson ? 6 : 4;
  // Up to strength 1 the error of the cell as it stands (its own and what it
  // received) is scaled by the strength. Above 1 only the cell's own error is
  // amplified and what it received passes on whole: the carried error stays
  // bounded and the mean tone is kept instead of running away.
  const float carried = strength > 1.0f ? 1.0f : strength;
  const float own = strength > 1.0f ? strength - 1.0f : 0.0f;
  for (int32_t y = 0; y < gridH; ++y) {
    const int dir = (y & 1) ? -1 : 1;
    for (int32_t i = 0; i < gridW; ++i) {
      const int32_t x = dir > 0 ? i : gridW - 1 - i;
      const F4 c = w[(size_t)y * gridW + x];
      const F4& a = cells[(size_t)y * gridW + x];
      const F4 q = mapToPalette(pal, c.r, c.g, c.b, 0.0f);
      out[(size_t)y * gridW + x] = q;
      float er, eg, eb;
      if (pal.mode == 1) {
        const float lq = luma(q);
        er = eg = eb = finiteOrZero((luma(c) - lq) * carried + (own > 0.0f ? (luma(a) - lq) * own : 0.0f));
      } else {
        er = finiteOrZero((c.r - q.r) * carried + (own > 0.0f ? (a.r - q.r) * own : 0.0f));
        eg = finiteOrZero((c.g - q.g) * carried + (own > 0.0f ? (a.g - q.g) * own : 0.0f));
        eb = finiteOrZero((c.b - q.b) * carried + (own > 0.0f ? (a.b - q.b) * own : 0.0f));
      }
      if (er == 0.0f && eg == 0.0f && eb == 0.0f) continue;
      for (int s = 0; s < shareCount; ++s) {
        const int32_t tx = x + shares[s].dx * dir, ty = y + shares[s].dy;
        if (tx < 0 || tx >= gridW || ty >= gridH) continue;
        F4& t = w[(size_t)ty * gridW + tx];
        t.r += er * shares[s].weight;
        t.g += eg * shares[s].weight;
        t.b += eb * shares[s].weight;
      }
    }
  }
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
  std::vector<F4> a(n, f4(0, 0, 0, 0)), o(n, f4(0, 0, 0, 0));
  ctx.backend->download(a.data(), cells.ptr, n * sizeof(F4));
  if (twoColours)
    twoColourCells(a.data(), o.data(), gridW, gridH, pal, method, strength, block);
  else
    diffuseCells(a.data(), o.data(), gridW, gridH, pal, method, strength);
  ctx.backend->upload(image.ptr, o.data(), n * sizeof(F4));
}

}  // namespace lume
