// The facet family's finish: softens where the sharpness mask says the glass
// structure was blurred, adds the glow and the warm halo, and encodes linear
// light back into the input colour space.
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/facet_kernels.h"

namespace lume {
namespace extra {

LUME_FN void facetfinPixel(int x, int y, const FacetfinArgs& a) {
  const int w = a.width, h = a.height;
  const F4 p = a.image[(int64_t)y * w + x];
  Rgb c = rgbOf(p);
  const float k = p.a;
  if (a.smoothMask) {
    const int s = h > 1400 ? 3 : 2;
    bool soft = k < 0.999f;
    const int nx[4] = {x - s, x + s, x, x}, ny[4] = {y, y, y - s, y + s};
    for (int i = 0; i < 4 && !soft; ++i) soft = loadImage(a.image, w, h, nx[i], ny[i]).a < 0.999f;
    if (soft) {
      Rgb sum = rgb(0.0f);
      float ws = 0.0f;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          const float wt = expf(-(float)(i * i + j * j) / 1.1f);
          sum = sum + rgbOf(loadImage(a.image, w, h, x + i, y + j)) * wt;
          ws += wt;
        }
      c = sum * (1.0f / ws);
    }
  } else if (k < 0.999f) {
    const int D = k < 0.7f ? 2 : 1, R = h > 1400 ? 4 : 3;
    Rgb sum = rgb(0.0f);
    float ws = 0.0f;
    for (int j = -R; j <= R; ++j)
      for (int i = -R; i <= R; ++i) {
        const F4 t = loadImage(a.image, w, h, x + D * i, y + D * j);
        const float wt = 1.05f - t.a;
        sum = sum + rgbOf(t) * wt;
        ws += wt;
      }
    // The weights stay positive for masks up to 1, so the mean is defined.
    if (ws > 0.0f) c = blendTo(c, sum * (1.0f / ws), fminf(2.5f * (1.0f - k), 1.0f));
  }
  if (a.glow && a.glowAmount > 0.0f) c = c + rgbOf(a.glow[(int64_t)y * w + x]) * a.glowAmount;
  if (a.halo && a.haloAmount > 0.0f) {
    const float L = luma709(a.halo[(int64_t)y * w + x]) * a.haloAmount;
    c = c + rgb(L, (0.38f * a.haloTint + 0.22f) * L, (0.1f * a.haloTint + 0.05f) * L);
  }
  const uint32_t cs = (uint32_t)a.colourSpace;
  a.output[(int64_t)y * w + x] = f4(transferFromLinear(cs, c.r), transferFromLinear(cs, c.g), transferFromLinear(cs, c.b), 1.0f);
}

LUME_KERNEL(k_facetfin, lume::extra::FacetfinArgs) { facetfinPixel(x, y, a); }

}  // namespace extra
}  // namespace lume
