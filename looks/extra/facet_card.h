// Facet helpers that no kernel launches: the pattern lookup in the glass
// frame with its cut-gem crown, and a bevelled glass card seen over a lens
// aperture. Host-and-device functions, kept with the family they belong to.
#pragma once

#include "looks/extra/facet_kernels.h"

namespace lume {
namespace extra {

// A crown of eight facet planes around a table, lit from the record's light.
LUME_FN FacetCell gemCell(const FacetArgs& g, float x, float y, int j) {
  FacetCell c = facetDefaults();
  c.curved = 1;
  // The size never drops below 4 units, so the divisions by r further down stay finite for a zero
  // or tiny size.
  const float r = fmaxf(g.size, 4.0f);
  float w = -3.0f * g.depth * r * g.tiltSinX, A = -3.0f * g.depth * r * g.tiltSinY;
  const float al = sqrtf(w * w + A * A);
  // Tilt slides the table centre by (w, A), capped at half of r. With the plain plane distance
  // 0.94 r, the divisor of sk is then at least 0.44 r and cannot reach zero or change sign.
  if (al > 0.5f * r) w *= 0.5f * r / al, A *= 0.5f * r / al;
  const float Y = 0.34f * g.strength * g.strengthScale * r, B = 0.94f * r;
  const float px = x - w, py = y - A;
  const float dx[8] = {1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f, 0.0f, 0.70710677f};
  const float dy[8] = {0.0f, 0.70710677f, 1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f};
  const float shade[8] = {0.1f, -0.42f, 0.3f, -0.12f, 0.45f, -0.3f, 0.22f, -0.48f};
  float Bk[8];
  int f = 0, s2 = -1;
  float h = -3.4e38f, l = -3.4e38f;
  for (int k = 0; k < 8; ++k) {
    Bk[k] = B;
    if (g.edgeGlint > 0.0f && g.invert == 0) {
      const float t = g.tiltSinX * dx[k] + g.tiltSinY * dy[k];
      // Tilt pulls a plane inwards whichever way it faces, at three quarters of the rate on the
      // side facing away. With depth 0.35 and t = 0.2 the plane moves in by (0.0378 + 0.013) r,
      // from 0.94 r to about 0.889 r.
      Bk[k] = B - (0.54f * g.depth * (t > 0.0f ? t : -0.75f * t) + 0.013f) * r;
    }
    // sk is 0 at the shifted table centre and 1 on the plane's outer line. The plane with the
    // largest sk is therefore the facet under the point, and the runner-up is the neighbour across
    // the nearest edge.
    const float sk = (px * dx[k] + py * dy[k]) / (Bk[k] - (w * dx[k] + A * dy[k]));
    if (sk > h) {
      l = h, s2 = f, h = sk, f = k;
    } else if (sk > l) {
      l = sk, s2 = k;
    }
  }
  // s2 stays negative only if every comparison above failed, as with NaN input. The next plane
  // then stands in, so that the array lookups below keep a valid index.
  if (s2 < 0) s2 = (f + 1) & 7;
  const float ca = cosf(g.angle), sa = sinf(g.angle);
  const float Lx = ca * g.lightX + sa * g.lightY, Ly = -sa * g.lightX + ca * g.lightY;
  // The table limit varies per sample, so averaging softens the table's edge. As 37 and 64 share
  // no factor, 64 successive j give 64 different factors from 0.74 to about 1.25; j = 1 gives 37 *
  // 0.0081 + 0.74 = 1.04. Adding 64 keeps the remainder positive for negative j.
  const float T = ((float)((37 * j % 64 + 64) % 64) * 0.0081f + 0.74f) * g.clearCentre;
  if (h < T) {
    c.slope = 0.2f;
    // With frost, two of every five samples on the table are displaced and reweighted, which lays
    // a faint second image over the clear view.
    if ((j % 5 + 5) % 5 < 2 && g.frost > 0.0f) {
      c.offsetX = 0.3f * Y * (0.55f * Lx - 0.8f * Ly), c.offsetY = 0.3f * Y * (0.55f * Ly + 0.8f * Lx);
      c.weight = fminf(2.2f * g.frost, 1.5f);
    }
    return c;
  }
  c.offsetX = -Y * dx[f], c.offsetY = -Y * dy[f];
  const float e = fmaxf(fmaxf(0.0021f * r, 0.9f), 0.2f * (g.defocus - 2.0f));
  const float Pf = 1.0f / (Bk[f] - (w * dx[f] + A * dy[f])), Pg = 1.0f / (Bk[s2] - (w * dx[s2] + A * dy[s2]));
  const float qx = Pf * dx[f] - Pg * dx[s2], qy = Pf * dy[f] - Pg * dy[s2];
  // Dividing the lead of the best plane over the runner-up by the length of its gradient turns it
  // into a distance to their shared edge in glass units. Edge lines thus keep an even width for
  // every pair of planes.
  const float eps = (h - l) / fmaxf(sqrtf(qx * qx + qy * qy), 1e-6f);
  const float tau = py * dx[f] - px * dy[f], lam = dx[f] * Lx + dy[f] * Ly;
  const float N = clampf((g.strength * g.strengthScale - 0.2f) / 0.9f, 0.0f, 1.0f) * g.bevel;
  const float e1 = (0.35f * h * r + tau + (shade[f] - 0.2f) * 0.3f * r) / (0.085f * r), ba = expf(-e1 * e1);
  const float sn = sinf((float)((f + s2) % 8) * 2.1f + 2.6f * h), sn4 = sn * sn * sn * sn;
  const float bf = (0.9f * sn4 + 0.1f) * expf(-(eps / e) * (eps / e));
  // The highlight fades in over 0.12 r outside the table edge, so it does not start with a hard
  // step there.
  const float bg = clampf((h - T) / Pf / (0.12f * r), 0.0f, 1.0f);
  const float e3 = (eps - 2.3f * e) / e, bk = expf(-e3 * e3);
  const float S = fmaxf((((Lx * -dy[f] + Ly * dx[f]) * tau / (0.42f * r) + (h - 0.6f) * lam) * 0.22f + 0.16f * lam + 0.12f * shade[f]) * N +
                            1.0f + fmaxf(lam + 0.35f, 0.0f) * 0.2f * N * ba,
                        0.25f);
  c.glint = 0.006f * N * bf * bg;
  c.transmission = (1.0f - 0.08f * N * bk) * S + 0.18f * N * bf * bg;
  return c;
}

// The pattern lookup with the point and the results in the glass frame; the
// gem crown when a backdrop is given.
LUME_FN FacetCell facetCellRotated(const FacetArgs& g, float x, float y, int j, float h) {
  // The crown takes the unrotated point and ignores h; the pattern angle has no effect on it.
  if (g.backdrop) return gemCell(g, x, y, j);
  FacetCell c = facetCell(g, x * g.patternCos + y * g.patternSin, y * g.patternCos - x * g.patternSin, j, h);
  // Both components of each rotated pair need both old ones, hence the copies. With patternCos 0
  // and patternSin 1, the point (1, 0) is looked up at (0, -1), and an offset (0, -1) comes back
  // as (1, 0).
  const float ox = c.offsetX, oy = c.offsetY, nx = c.normalX, ny = c.normalY;
  c.offsetX = ox * g.patternCos - oy * g.patternSin, c.offsetY = ox * g.patternSin + oy * g.patternCos;
  c.normalX = nx * g.patternCos - ny * g.patternSin, c.normalY = nx * g.patternSin + ny * g.patternCos;
  return c;
}

// One aperture sample of the glass card: the sample's pixel position (px, py),
// its offset (dx, dy) from the centre, the glass angle's cosine and sine.
LUME_FN Rgb cardSample(const FacetArgs& g, float px, float py, float dx, float dy, float cs, float sn, Rgb base, Rgb environment) {
  const float a = fmaxf(g.size, 4.0f);
  const GlassFrame fr = glassFrame(g);
  float u, v;
  glassPoint(g, fr, dx, dy, &u, &v);
  const float A = u / a, E = v / a;
  const float qa = fabsf(A) - 0.592f, qe = fabsf(E) - 0.795f, ma = fmaxf(qa, 0.0f), me = fmaxf(qe, 0.0f);
  // Signed distance to a rounded rectangle in units of a. The half extents are 0.592 + 0.075 =
  // 0.667 and 0.795 + 0.075 = 0.87, the same figures that cardPixel uses for its bounding box.
  const float I = sqrtf(ma * ma + me * me) + fminf(fmaxf(qa, qe), 0.0f) - 0.075f;
  if (I > 0.0f) return base;
  const float J = g.depth / 0.35f, K = clampf(0.55f * g.tiltSinX * J, -0.4f, 0.4f), nu = fmaxf(1.0f / a, 0.003f);
  // P runs from 0 on the vertical ridge at A = K to 1 at the side edge. K is limited to 0.4 either
  // way, so both divisors stay at 0.267 or more.
  const float P = K > A ? fminf(fabsf(A - K) / (0.667f + K), 1.0f) : fminf(fabsf(A - K) / (0.667f - K), 1.0f);
  const float q = (1.0f - P) * clampf(0.185f * J * ((E >= 0.0f ? 2.5f : -2.5f) * g.tiltSinY + 1.0f), 0.0f, 0.5f);
  // q is the height of the folded strip at the top or bottom, largest at the ridge and zero at the
  // sides. R splits the card: zero or more is the front face, negative is the strip. Untilted with
  // depth 0.35, the strip is 0.185 high at the ridge.
  const float sg = K > A ? -1.0f : 1.0f, R = 0.87f - q - fabsf(E), st = g.strength * g.strengthScale;
  float W, V, U;
  if (R >= 0.0f) {
    const float X = 1.0f - (0.667f - fabsf(A)) / 0.045f, cx = clampf(X, 0.0f, 1.0f);
    W = (0.273f * st + 0.16f * cx * cx) * (-sg) * a, V = 0.0f, U = X < 0.0f ? 1.0f : 1.0f - 0.06f * cx;
  } else {
    // X measures how far into the strip the sample lies, 0 at the fold and 1 at the outer edge.
    // The sine terms make the borders between the strip's three areas wavy.
    const float X = fminf(-R / fmaxf(q, 0.001f), 1.0f), Z = sinf(9.0f * P + 1.7f + (E < 0.0f ? 2.0f : 0.0f));
    const float side = E < 0.0f ? 1.0f : -1.0f;
    if (X > 0.1f * Z + 0.7f) {
      W = (0.1f - 0.75f * P) * sg * a, V = (0.8004f - 1.2f * (1.0f - X) * q + 0.12f * P) * side * a, U = 1.0f;
    } else if (P < 0.05f * sinf(7.0f * X + (E < 0.0f ? 1.0f : 0.0f)) + 0.17f) {
      W = (1.6f * P + 0.3f) * sg * a, V = (0.42f - 2.6f * R) * side * a, U = 0.97f;
    } else {
      W = 0.1f * sg * a * P - 0.273f * sg * st * a, V = (0.34f - 3.4f * R) * side * a, U = 0.92f;
    }
  }
  // The shift is scaled along the glass axes before it is turned by the glass angle; the other
  // order would stretch it along the picture axes.
  const float Dx = cs * W * fr.sx - sn * V * fr.sy, Dy = sn * W * fr.sx + cs * V * fr.sy;
  Rgb colour = sampleScene(g, px + Dx, py + Dy, true);
  if (g.dispersion > 0.0f) {
    // Red bends a little less and blue a little more, while green keeps the first lookup. A
    // dispersion of 5 gives factors 0.94 and 1.06.
    colour.r = sampleScene(g, px + (1.0f - 0.012f * g.dispersion) * Dx, py + (1.0f - 0.012f * g.dispersion) * Dy, true).r;
    colour.b = sampleScene(g, px + (1.0f + 0.012f * g.dispersion) * Dx, py + (1.0f + 0.012f * g.dispersion) * Dy, true).b;
  }
  colour = colour * U;
  const float sheen = clampf(2.5f * g.edgeGlint, 0.0f, 1.0f);
  if (sheen > 0.0f) {
    const float ad = 0.5f + 0.5f * sinf(2.2f * E + 3.1f * A * sg + 0.6f), ae = 0.5f + 0.5f * sinf(2.6f * E + 1.9f * sg + 0.4f);
    // Three thin lines: t1 peaks just beyond the fold, t2 on the ridge and t3 just inside the
    // outline. Their widths follow nu, about one unit on a large card.
    const float t1 = (0.8f * nu + R) / (1.5f * nu), t2 = (A - K) / (1.25f * nu), t3 = (1.4f * nu + I) / (1.3f * nu);
    const float k = (0.55f * ad + 0.45f) * 0.85f * expf(-t1 * t1) * fminf(q / 0.02f, 1.0f) +
                    expf(-t2 * t2) * (R >= 0.0f ? 0.42f * (0.65f * ae + 0.35f) : 0.65f) +
                    ((fabsf(E) > 0.795f ? ad : ae) * 0.8f + 0.2f) * 0.7f * expf(-t3 * t3);
    colour = colour + environment * (2.4f * k * sheen);
  }
  return blendTo(base, colour, clampf(-I * a / 0.7f, 0.0f, 1.0f));
}

// The glass card at pixel (x, y): writes output and glow like k_facet.
LUME_FN void cardPixel(int x, int y, const FacetArgs& g) {
  const float px = (float)x + 0.5f, py = (float)y + 0.5f, a = fmaxf(g.size, 4.0f);
  Rgb base = sampleScene(g, (float)x, (float)y, false);
  if (g.cardBase) base = decodeRgb(g, loadImage(g.cardBase, g.width, g.height, x, y));
  if (g.outsideDarken > 0.0f) {
    const float ex = px - g.centreX, ey = py - g.centreY - 0.16f * a, rho = sqrtf(ex * ex + ey * ey) / a;
    // Red and blue darken over slightly different radii and green takes the mean, which tints the
    // rim of the shadow.
    const float fR = 1.0f - g.outsideDarken * smoothStep(1.17f, 1.33f, rho), fB = 1.0f - g.outsideDarken * smoothStep(1.163f, 1.317f, rho);
    base = rgb(base.r * fR, base.g * 0.5f * (fR + fB), base.b * fB);
  }
  const GlassFrame fr = glassFrame(g);
  const float dx = px - g.centreX, dy = py - g.centreY;
  float u, v;
  glassPoint(g, fr, dx, dy, &u, &v);
  // The margin widens the bounding box by more than the lens radius, so a pixel outside the card
  // whose aperture still reaches it is not skipped.
  const float m = (1.5f * g.defocus + 3.0f) / fmaxf(fminf(fr.sx, fr.sy), 0.05f);
  Rgb colour = base;
  float glowWeight = 0.35f;
  if (fabsf(u) < 0.667f * a + m && fabsf(v) < 0.87f * a + m) {
    Rgb env = rgb(0.0f);
    for (int j = 0; j < 8; ++j) {
      const float rr = (j & 1) ? 0.2f * a : 0.5f * a, ang = (float)j * 0.78539816f;
      // Eight picture samples on two alternating radii give one average surrounding colour, worked
      // out once per pixel and shared by all aperture samples for the sheen.
      env = env + sampleScene(g, g.centreX - 0.5f + rr * cosf(ang), g.centreY - 0.5f + rr * sinf(ang), true);
    }
    env = env * 0.125f;
    // A per-pixel value in [0, 1) turns the sample spiral, so that the pattern of a large blur
    // differs between neighbouring pixels.
    const float q = fracf(52.982918f * fracf(0.06711056f * (float)x + 0.00583715f * (float)y));
    int n;
    float rot, radius;
    if (g.defocus > 2.5f) {
      n = g.samples, rot = 6.2831855f * q, radius = g.defocus;
    } else {
      // A nearly sharp card needs few samples: a request of 20 uses 8, and even a request of 0
      // uses 5.
      n = g.samples > 24 ? 16 : (g.samples < 17 ? 5 : 8), rot = 0.0f, radius = fmaxf(g.defocus, 0.75f);
    }
    // Without samples there is nothing to average: the card shows its base.
    if (n >= 1) {
      Rgb sum = rgb(0.0f);
      for (int i = 0; i < n; ++i) {
        // The golden angle with a square-root radius spreads the samples evenly over the disc. For
        // n = 8 the first lies at sqrt(0.5 / 8) = 0.25 of the radius.
        const float phi = 2.3999631f * (float)i + rot, rad = sqrtf(((float)i + 0.5f) / (float)n) * radius;
        const float ox = cosf(phi) * rad, oy = sinf(phi) * rad;
        sum = sum + cardSample(g, (float)x + ox, (float)y + oy, dx + ox, dy + oy, fr.c, fr.s, base, env);
      }
      colour = highlightShoulder(sum * (1.0f / (float)n), 1.0f);
    }
    glowWeight = 1.0f;
  }
  facetWrite(g, x, y, colour, 1.0f, glowWeight);
}

}  // namespace extra
}  // namespace lume
