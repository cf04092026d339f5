// Facet glass: the argument record shared by the two facet kernels, the
// outline distances and the facet cell patterns that decide how each point of
// the glass plane bends the picture behind it.
// One source for the CPU bodies and the GPU module.
#pragma once

#include <stddef.h>

#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

// Plain arguments read by the facet helpers. Order and types fix the byte layout: the fields up to
// topShrink end at byte 268, four bytes of padding follow, and the pointers start at 272. Moving
// or adding a field shifts this, so whoever fills the record must change with it.
struct FacetArgs {
  int32_t width, height;
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  int32_t shape, pattern, patternCount, samples, colourSpace, seed, dispersionOn, invert;
  float centreX, centreY, angle, tiltCosX, tiltSinX, tiltCosY, tiltSinY, size, stretchX, stretchY, clearCentre;
  // The pattern code uses strength only as the product strength * strengthScale.
  float strength, strengthScale, defocus, refractiveIndex, abbe, dispersion, reflection, iridescence, frost, edgeGlint;
  float haze, highlightStops, time, speed, twist, glowThreshold, bevel, lightX, lightY, rimWidth, bevelWidth;
  float depth, backdropDistance, eyeDistance;
  float orientation[9];
  int32_t quality, finish;
  float edgeRound, backdropBlur, patternCos, patternSin, outsideDarken, slopeDarken, topShrink;
  F4* output;
  F4* glow;
  // Besides being an image, a non-null backdrop makes facetCellRotated choose the gem crown over
  // the pattern lookup.
  const F4* backdrop;  // may be null
  // One 8-byte slot: surround mode (non-zero) for k_facet and k_facet3; for
  // the glass card (cardPixel), which has no surround mode, its optional
  // linear base image (width x height; null: the picture). The pointer comes
  // first, so that a zeroed record zeroes the whole slot.
  union {
    const F4* cardBase;
    int32_t surround;
  };
};
// The same layout on every compiler, the GPU module's included.
static_assert(sizeof(FacetArgs) == 304 && offsetof(FacetArgs, surround) == 296, "FacetArgs layout");

// Result of one lookup. The offset is the displacement of the picture lookup in the frame of the
// point passed in. When facetCell sets inside to 0 the point lies on clear glass, and all other
// fields still hold their defaults.
struct FacetCell {
  float offsetX, offsetY, dispersionWeight, weight, slope, transmission, normalX, normalY, glint;
  int32_t inside, curved;
};

// Signed distance to the outline of the given kind (negative inside), in
// glass-plane units; a is the outline radius.
LUME_FN float shapeDistance(int32_t kind, float a, float u, float v) {
  // The absolute values mirror the point into one quadrant, so the symmetric outlines need only a
  // single corner or side.
  const float au = fabsf(u), av = fabsf(v);
  switch (kind) {
    case 0: return sqrtf(u * u + v * v) - a;
    // Rounded rectangle: the corner radius 0.12 a is added to the core, which gives half extents
    // of 1.25 a and 0.78 a.
    case 1: {
      const float qx = au - 1.13f * a, qy = av - 0.66f * a, mx = fmaxf(qx, 0.0f), my = fmaxf(qy, 0.0f);
      return sqrtf(mx * mx + my * my) + fminf(fmaxf(qx, qy), 0.0f) - 0.12f * a;
    }
    // Capsule: distance to a segment of half length 0.8 a, less the radius 0.52 a, so it reaches
    // 1.32 a sideways.
    case 2: {
      const float d = fmaxf(au - 0.8f * a, 0.0f);
      return sqrtf(d * d + v * v) - 0.52f * a;
    }
    // Kinds 3 to 5 are an octagon, a triangle and a rhombus, built from distances to their side
    // lines. Each side normal has unit length, so inside the value is a true distance; outside
    // near a corner it falls short of the distance to the corner.
    case 3: return fmaxf(fmaxf((au + av) * 0.70710677f, au), av) - 0.94f * a;
    case 4: return fmaxf(v, 0.8660254f * au - 0.5f * v) - 0.56f * a;
    case 5: return 0.6f * au + 0.8f * av - 0.72f * a;
    case 6: return av - 0.45f * a;
    case 7: return -v;
    // Any other kind has no outline: every point counts as far inside.
    default: return -1e9f;
  }
}

// The outline distance with a regular-polygon case: pattern 23 with the flag
// set on shape 3 is an n-gon whose sides lie 0.97 size from the centre.
LUME_FN float polygonShapeDistance(int32_t shape, int32_t pattern, int32_t patternCount, float size, int32_t polygon, float u,
                                   float v) {
  if (pattern == 23 && polygon != 0 && shape == 3) {
    const int n = patternCount > 3 ? patternCount : 3;
    const float step = 6.2831855f / (float)n;
    // Rounds the point's angle to the nearest side normal. With six sides a point at 40 degrees
    // gives 40 / 60 + 0.5 = 1.17, so side 1, whose normal is at 60 degrees.
    const float phi = floorf(atan2f(v, u) / step + 0.5f) * step;
    return u * cosf(phi) + v * sinf(phi) - 0.97f * size;
  }
  return shapeDistance(shape, size, u, v);
}

// Outer radius of the outlines 0..5 as a factor of the size (outside darkening).
LUME_FN float outerRadius(int32_t kind) {
  switch (kind) {
    case 0: return 1.0f;
    case 1: return 1.47f;
    case 2: return 1.32f;
    case 3: return 0.97f;
    case 4: return 1.12f;
    default: return 1.2f;
  }
}

// A neutral cell: no shift, no glint, full transmission and a flat normal. Patterns only write
// what differs from this.
LUME_FN FacetCell facetDefaults() {
  FacetCell c;
  c.offsetX = c.offsetY = 0.0f;
  c.dispersionWeight = c.weight = c.slope = c.transmission = 1.0f;
  c.normalX = c.normalY = c.glint = 0.0f;
  c.inside = 1;
  c.curved = 0;
  return c;
}

// The two remainders of a point in the hexagonal lattices of pitch P and row
// pitch H; the nearer one (strictly) is the first.
LUME_FN void hexRemainder(float x, float y, float P, float H, float* rx, float* ry) {
  // Two rectangular grids, one shifted by half a pitch both ways, together form the hexagonal
  // lattice when H is sqrt(3) P. For P = 10, H = 17.32 and the point (4, 8) the remainders are
  // (-1, -0.66) and (4, 8), so the shifted grid wins.
  const float ax = x - 0.5f * P - P * floorf((x - 0.5f * P) / P + 0.5f), ay = y - 0.5f * H - H * floorf((y - 0.5f * H) / H + 0.5f);
  const float bx = x - P * floorf(x / P + 0.5f), by = y - H * floorf(y / H + 0.5f);
  if (ax * ax + ay * ay < bx * bx + by * by) {
    *rx = ax, *ry = ay;
  } else {
    *rx = bx, *ry = by;
  }
}

LUME_FN void reededStrips(const FacetArgs& g, float x, float y, float a, float n, float E, float stc, FacetCell& c) {
  const float yp = y / a, s = (float)g.seed;
  // Bends the strip coordinate with slow sine waves, so the strip edges run slightly uneven. The
  // seed only moves the phases, so one seed gives the same glass each time.
  const float xw = (0.16f * yp * yp + 1.0f) * x + 0.05f * a * sinf(2.1f * yp + 0.6f + 0.37f * s) +
                   0.02f * a * sinf(1.3f + 3.3f * x / a + 0.11f * s) + 0.045f * a * yp * yp * sinf(2.2f + 4.7f * x / a + 0.53f * s) +
                   0.012f * a * sinf(5.3f * yp + 2.9f * x / a + 0.71f * s);
  const float sg = xw < 0.0f ? -1.0f : 1.0f, B = fabsf(xw);
  const int ni = (int)n;
  float u, t, edge;
  if (ni & 1) {
    // An odd count has a clear middle strip. Its half width is at least 0.675 E but at most 0.9 a,
    // which leaves room for the side strips. With a = 100 and n = 5, E is 40, cc is at least 27
    // and each side strip at most 36.5 wide.
    const float cc = fminf(fmaxf(g.clearCentre * a, 0.675f * E), 0.9f * a);
    if (B < cc) {
      u = 0.0f, t = 0.0f, edge = cc - B;
    } else {
      // The floor of 1 covers a single strip, where 0.5 * (n - 1) would be zero.
      const float sw = (a - cc) / fmaxf(0.5f * (n - 1.0f), 1.0f), Bp = (B - cc) / sw;
      u = sg * fminf(floorf(Bp) + 1.0f, (float)((ni - 1) / 2));
      t = fabsf(u);
      edge = sw * fabsf(Bp - floorf(Bp + 0.5f));
    }
  } else {
    const float xs = xw / E;
    const float k = clampf(floorf(0.5f * n + xs), 0.0f, n - 1.0f);
    // Even counts give half-integer positions around the centre: n = 4 yields -1.5, -0.5, 0.5 and
    // 1.5. Points beyond the outline fall into the outermost strip through the clamp.
    u = k - (n - 1.0f) * 0.5f;
    t = fabsf(u);
    // Past the middle of the last strip there is no further joint, so a huge distance suppresses
    // the glint on the outer rim.
    edge = B > a - 0.5f * E ? 1e9f : fabsf(xs - floorf(xs + 0.5f)) * E;
  }
  const float ew = edge / fmaxf(0.004f * a, 1.0f);
  c.glint = 0.06f * expf(-ew * ew);
  // Doubling u makes its half steps whole and 40 lifts them above zero for ordinary counts: -1.5
  // becomes 37 and 0.5 becomes 41. Each strip thus hashes to its own random values.
  const int32_t i = floorToInt32(2.0f * u + 40.5f);
  const float h1 = hash01(i, 5, (uint32_t)g.seed + 31u), h2 = hash01(i, 9, (uint32_t)g.seed + 37u);
  c.offsetY = (h2 - 0.5f) * t * E * 0.12f * stc;
  // The shift points back to the centre and grows with the strip's position, so each strip repeats
  // part of the picture's middle with a random variation.
  c.offsetX = -u * E * 0.62f * stc * (0.36f * h1 + 0.82f) - yp * t * E * 0.06f * stc * sg;
  c.slope = t;
  c.transmission = 1.0f - (0.16f * h2 + 0.24f) * (t > 1.0f ? 1.0f : t);
}

LUME_FN float wrapPi(float d) {
  const float twoPi = 6.2831855f;
  // Brings an angle into [-pi, pi) by taking off whole turns; 4 becomes about -2.28.
  d = d - floorf((d + 3.14159265f) / twoPi) * twoPi;
  return d;
}

// Which facet the glass-plane point (x, y) lies on and how it bends light.
// j is the caller's sample index and h a hash in [0, 1) that it varies per sample.
LUME_CALL FacetCell facetCell(const FacetArgs& g, float x, float y, int j, float h) {
  FacetCell c = facetDefaults();
  const float pi = 3.14159265f, twoPi = 6.2831855f;
  const float a = fmaxf(g.size, 4.0f);
  const float st = g.strength * g.strengthScale, stc = fminf(st, 2.0f);
  // rr is slightly above r so that the divisions by it also work at the exact centre.
  const float th = atan2f(y, x), r = sqrtf(x * x + y * y), rr = r + 0.001f, q = rr / a;
  const float m = 0.34f * st * a;
  const float n = (float)(g.patternCount > 1 ? g.patternCount : 1);
  const bool single = g.patternCount < 2;
  const float cap = fminf(n, 8.0f);
  // thc is the middle angle of the sector that holds the point. With n = 6 and th = 0.2, the floor
  // gives 3 and 3.5 * 1.0472 - pi = 0.52.
  const float w = twoPi / n, thc = (floorf((th + pi) / w) + 0.5f) * w - pi;
  const float E = 2.0f * a / n;
  const uint32_t s = (uint32_t)g.seed;
  bool ownNormal = false;
  switch (g.pattern) {
    case 0:
      // Projecting onto the sector's middle direction makes the clear centre a polygon with
      // straight sides rather than a circle.
      if (g.clearCentre > 0.0f && g.clearCentre * a > cosf(th - thc) * rr) {
        c.inside = 0;
        return c;
      }
      c.offsetX = -m * cosf(thc), c.offsetY = -m * sinf(thc);
      break;
    case 1:
      c.offsetY = m;
      break;
    case 2:
      reededStrips(g, x, y, a, n, E, stc, c);
      break;
    case 3:
      if (y <= 0.0f) {
        c.inside = 0;
        return c;
      }
      // The lookup lands at -y - 0.15 m, so the half with positive y mirrors the other half; the
      // glint marks the seam at y = 0.
      c.offsetY = -2.0f * y - 0.15f * m;
      c.transmission = 0.82f, c.dispersionWeight = 0.4f, c.glint = 0.05f * expf(-0.25f * y * y);
      break;
    case 4: {
      const float gn = single ? 2.0f : cap, T = 2.0f * a / gn;
      // Tile numbers are centred on zero, such as -1, 0 and 1 for three tiles. The clamp gives
      // points beyond the grid to the outer tiles.
      const float i = clampf(floorf(x / T + 0.5f * gn), 0.0f, gn - 1.0f) - (gn - 1.0f) * 0.5f;
      const float k = clampf(floorf(y / T + 0.5f * gn), 0.0f, gn - 1.0f) - (gn - 1.0f) * 0.5f;
      c.slope = sqrtf(i * i + k * k);
      c.offsetX = -i * T * 0.85f * stc, c.offsetY = -k * T * 0.85f * stc;
      break;
    }
    case 5: {
      const float P = 2.0f * a / fmaxf(n, 2.0f), H = 1.7320508f * P;
      float rx, ry;
      hexRemainder(x, y, P, H, &rx, &ry);
      c.slope = 2.0f * q;
      // x - rx is the centre of the hexagon, so the shift is the same all over one cell and leads
      // back towards the middle of the glass.
      c.offsetX = -(x - rx) * 0.9f * stc, c.offsetY = -(y - ry) * 0.9f * stc;
      break;
    }
    case 6: {
      const float cs = 2.2f * a / sqrtf(n + 1.0f), X = x / cs, Y = y / cs;
      const int32_t ci = floorToInt32(X), ck = floorToInt32(Y);
      float best = 3.4e38f;
      int32_t bi = ci, bk = ck;
      // Each grid cell holds one random point. The nearest one may sit in a neighbouring cell, so
      // all nine are searched; on a tie the first one found stays.
      for (int dk = -1; dk <= 1; ++dk)
        for (int di = -1; di <= 1; ++di) {
          const int32_t i = wrapAdd(ci, di), k = wrapAdd(ck, dk);
          const float fx = (float)i + hash01(i, k, s + 7u) - X, fy = (float)k + hash01(i, k, s + 108u) - Y;
          const float d2 = fx * fx + fy * fy;
          if (d2 < best) best = d2, bi = i, bk = k;
        }
      const float hx = hash01(bi, bk, s + 13u) - 0.5f, hy = hash01(bi, bk, s + 114u) - 0.5f;
      c.offsetX = 2.2f * m * hx, c.offsetY = 2.2f * m * hy;
      c.slope = 2.0f * (fabsf(hx) + fabsf(hy));
      break;
    }
    case 7: {
      // 20 pi is a whole number of turns, so it keeps the angle positive for moderate twists
      // without changing the pattern.
      const float half = pi / n, thp = th + g.twist + 20.0f * pi;
      float D = thp - floorf(thp / (2.0f * half)) * (2.0f * half);
      if (D > half) D = 2.0f * half - D;
      // The fold leaves D between 0 and half, so every sector reads the same wedge around -90
      // degrees. With n = 6 that wedge runs from -105 to -75 degrees. Strength blends from the
      // plain view to this one.
      const float al = D - 0.5f * pi - 0.5f * half, k = clampf(st, 0.0f, 1.0f);
      c.offsetX = (rr * cosf(al) - x) * k, c.offsetY = (rr * sinf(al) - y) * k;
      c.dispersionWeight = 0.15f, c.slope = 0.3f, c.curved = 1;
      const float beta = (floorf(thp / half) + 0.5f) * half - g.twist;
      c.normalX = 0.45f * cosf(beta), c.normalY = 0.45f * sinf(beta);
      ownNormal = true;
      break;
    }
    case 8: {
      const float t = g.twist * q * 1.5f, phi = w * (floorf((th + t + pi) / w) + 0.5f) - pi - t;
      c.offsetX = m * sinf(phi), c.offsetY = -m * cosf(phi);
      break;
    }
    case 9: {
      // The lookup lands at -k times the point, so the picture appears turned upside down. At the
      // centre with strength 1, k is 0.55.
      const float k = (0.35f * q * q + 0.55f) * (0.4f * st + 0.6f);
      c.offsetX = -(1.0f + k) * x, c.offsetY = -(1.0f + k) * y;
      c.dispersionWeight = 0.5f, c.curved = 1, c.slope = 2.5f * q;
      c.normalX = 1.3f * x / a, c.normalY = 1.3f * y / a;
      ownNormal = true;
      break;
    }
    case 10: {
      const float A = sinf(rr / (a / n) * twoPi - g.time * g.speed * 3.0f) * m * 0.3f;
      c.offsetX = x / rr * A, c.offsetY = y / rr * A;
      c.slope = fabsf(A) / (0.3f * m + 0.001f);
      break;
    }
    case 11: {
      // The turning angle falls to zero at the outline radius, so the swirl joins the unturned
      // picture without a step.
      const float b = fmaxf(1.0f - q, 0.0f), al = 2.5f * g.twist * st * b * b;
      const float ca = cosf(al), sa = sinf(al);
      c.offsetX = ca * x - sa * y - x, c.offsetY = sa * x + ca * y - y;
      c.slope = b, c.dispersionWeight = 0.35f, c.curved = 1;
      c.normalX = x * 0.5f * b / rr, c.normalY = y * 0.5f * b / rr;
      ownNormal = true;
      break;
    }
    case 12:
      c.offsetX = fracf(x / E) < 0.5f ? 0.7f * m : -0.7f * m;
      break;
    case 13: {
      const float b = fmaxf(1.4f * a / n, 8.0f), tau = g.time * g.speed, k = 0.3f * tau;
      const float X = x / b, Y = y / b;
      auto f = [&](float u, float v) {
        return valueNoise(u + k, v - 0.2f * tau, s) + 0.5f * valueNoise(2.1f * u - 1.5f * k, 2.1f * v, s + 1u);
      };
      // The slope of the noise surface is taken by finite differences of 0.03 and must be divided
      // by the same step. Changing one without the other alters the strength of the bend.
      const float f0 = f(X, Y), gx = f(X + 0.03f, Y) - f0, gy = f(X, Y + 0.03f) - f0;
      c.offsetX = gx / 0.03f * m * 0.35f, c.offsetY = gy / 0.03f * m * 0.35f;
      c.dispersionWeight = 0.7f, c.slope = (fabsf(gx) + fabsf(gy)) / 0.03f;
      break;
    }
    case 14: {
      const float cs = fmaxf(2.0f * a / fmaxf(n, 2.0f), 6.0f);
      const int32_t i = floorToInt32(x / cs), k = floorToInt32(y / cs);
      // The drop radius is at most 0.3 of a cell and its centre stays 0.32 or more from each cell
      // side. A drop never crosses into the next cell, so only the point's own cell is checked.
      const float R = (0.2f * hash01(i, k, s + 22u) + 0.1f) * cs;
      const float dx = x - (0.36f * hash01(i, k, s + 21u) + (float)i + 0.32f) * cs;
      const float dy = y - (0.36f * hash01(i, k, s + 122u) + (float)k + 0.32f) * cs;
      const float d = sqrtf(dx * dx + dy * dy);
      if (!(d < R)) {
        c.inside = 0;
        return c;
      }
      // z is always above 1 for a non-negative strength, so the lookup crosses the drop's centre
      // and shows a small inverted picture.
      const float t = d / R, z = (0.4f * t * t + 0.6f) * (2.5f * st + 3.0f) + 1.0f;
      c.curved = 1, c.slope = 2.5f * t, c.dispersionWeight = 0.5f;
      c.offsetX = -z * dx, c.offsetY = -z * dy;
      c.normalX = 1.4f * dx / R, c.normalY = 1.4f * dy / R;
      c.transmission = 1.0f - 0.55f * smoothStep(0.72f, 1.0f, t) + 0.25f * (1.0f - smoothStep(0.0f, 0.5f, t));
      ownNormal = true;
      break;
    }
    case 15: {
      const float cv = fmaxf(g.clearCentre, 0.3f), b = cosf(th - thc);
      if (cv > b * q) {
        c.inside = 0;
        return c;
      }
      float k, shift, factor;
      int32_t id;
      if (n > 6.0f && b * q > 0.62f * (1.0f - cv) + cv) {
        // For more than six sectors an outer ring is turned by half a sector, so its facets sit
        // over the joints of the inner ring. Adding 50 gives them other random values than the
        // inner facets with the same k.
        k = floorf((th + pi + 0.5f * w) / w), id = (int32_t)k + 50, shift = 0.5f * w, factor = 1.4f, c.slope = 1.6f;
      } else {
        k = floorf((th + pi) / w), id = (int32_t)k, shift = 0.0f, factor = 0.8f, c.slope = 0.8f;
      }
      const float h1 = hash01(id, 3, s + 11u), h2 = hash01(id, 7, s + 13u);
      const float phi = (k + 0.5f) * w - pi - shift + (h1 - 0.5f) * 0.5f * w;
      const float mm = -factor * m * (0.5f * h2 + 0.75f);
      c.offsetX = mm * cosf(phi), c.offsetY = mm * sinf(phi);
      break;
    }
    case 16:
      c.offsetX = 0.8f * m, c.slope = 0.4f, c.dispersionWeight = 0.6f, c.curved = 1;
      ownNormal = true;
      break;
    case 17: {
      // About 55 percent of evenly spread h values keep the straight view and the others take the
      // shifted one. The second image appears only once a caller averages several samples.
      const float mp = h < 0.55f ? 0.0f : 1.1f * m;
      c.offsetX = mp * cosf(g.twist), c.offsetY = mp * sinf(g.twist);
      c.dispersionWeight = 0.4f, c.slope = 0.5f, c.curved = 1;
      ownNormal = true;
      break;
    }
    case 18: {
      const int period = single ? 2 : (int)cap;
      // Samples take turns at the echoes, each fainter by 0.7 and shifted further. The second
      // remainder keeps k positive: with period 3, j = -1 gives 2.
      const int k = (j % period + period) % period;
      c.offsetX = -0.6f * (float)k * m;
      c.weight = powf(0.7f, (float)k), c.dispersionWeight = 0.5f, c.slope = 0.3f * (float)k, c.curved = 1;
      ownNormal = true;
      break;
    }
    case 20: {
      const float gg = fmaxf(0.0035f * a, 1.0f);
      c.glint = 0.5f * expf(-(y / gg) * (y / gg));
      if (y > 0.0f) {
        c.offsetX = 0.45f * m, c.dispersionWeight = 0.6f, c.transmission = 1.04f, c.glint += 0.02f;
      } else {
        c.slope = 0.0f, c.dispersionWeight = 0.0f;
      }
      break;
    }
    case 21: {
      if (q < 0.42f) {
        c.inside = 0;
        return c;
      }
      // Ring steps 0 to 2 fill the span from 0.42 to the outline, and 3 applies from the outline
      // outwards. Each step magnifies the offset and darkens by a further 0.9.
      const float k = fminf(floorf((q - 0.42f) / (1.0f - 0.42f) * 3.0f), 3.0f);
      const float z = powf(0.03f * stc + 1.1f, 1.0f + k);
      c.offsetX = (z - 1.0f) * x, c.offsetY = (z - 1.0f) * y;
      c.transmission = powf(0.9f, k), c.dispersionWeight = 0.3f, c.slope = 0.3f * k + 0.4f;
      break;
    }
    case 22: {
      const float c0 = g.clearCentre;
      const float K = fracf(fmaxf(q - c0, 0.0f) / fmaxf(1.45f - c0, 0.2f) * n + 0.12f * sinf(5.3f * q + 0.5f));
      const float J = K - 0.5f, ring = expf(-(J / 0.16f) * (J / 0.16f)), fade = smoothStep(c0, c0 + 0.22f, q);
      // h turns the lookup by a small angle either way, so averaged samples smear the picture
      // along the grooves, most strongly at the middle of each ring.
      const float al = (2.0f * h - 1.0f) * 0.12f * st * (0.6f + 0.4f * fminf(q, 1.0f)) * fade * (1.5f * ring + 1.0f);
      const float Jp = m * J * 0.1f * fade, ca = cosf(al), sa = sinf(al);
      c.offsetX = x * ca - y * sa - x - x * Jp / rr, c.offsetY = x * sa + y * ca - y - y * Jp / rr;
      c.dispersionWeight = 0.5f, c.slope = 0.4f;
      float tb = 0.1f * sinf(K * pi) + 0.72f + 0.2f * ring;
      if (q > c0) tb -= 0.16f * fminf((q - c0) / 0.7f, 1.0f);
      c.transmission = (tb - 1.0f) * fade + 1.0f;
      c.glint = 0.004f * fade * ring;
      break;
    }
    case 23: {
      const float ths = floorf(th / w + 0.5f) * w, sn = sinf(ths), cs = cosf(ths);
      const float S = fmaxf(g.clearCentre, 0.08f) * a;
      const float along = cs * x + sn * y, across = cs * y - sn * x;
      float L = 1.0f;
      if (g.surround) {
        // With a surround the clear opening has a soft border from 0.9 S to 1.35 S. L is that
        // blend, and it scales shift, slope, glint and darkening together at the end.
        L = smoothStep(0.9f * S, 1.35f * S, r);
        if (along <= S && L <= 0.0f) {
          c.inside = 0;
          return c;
        }
      }
      const float R = fmaxf(along - S, 0.0f), O = fminf(R / fmaxf(a - S, 1.0f), 1.0f);
      const float t = (0.5f * st + 0.9f) * R;
      float P = t - floorf(t / (4.0f * S)) * (4.0f * S);
      // Folds the path into a back-and-forth run between S and -S with period 4 S, like a view
      // reflected between facing walls. With S = 10, t = 25 gives 25 - 30 = -5.
      P = P < 2.0f * S ? S - P : P - 3.0f * S;
      c.dispersionWeight = 0.3f;
      float M, tb;
      if (g.surround) {
        const float Q = S - 1.96f * S * O, ac = across * S / (S + R);
        c.offsetX = cs * Q - sn * ac - x, c.offsetY = sn * Q + cs * ac - y;
        M = 1.0f;
        tb = 0.03f + 0.55f * (1.0f - O) * (1.0f - O) * (1.0f - O);
      } else {
        // M brings the walls in over the first 0.03 a past the opening, so the picture does not
        // jump at its border.
        M = smoothStep(0.0f, 0.03f * a, R);
        const float ac = across * S / (0.35f * R + S);
        c.offsetX = M * (cs * P - sn * ac - x), c.offsetY = M * (sn * P + cs * ac - y);
        // Every further reflection, one per 2 S of path, multiplies the light by 0.6.
        tb = powf(0.6f, floorf(t / (2.0f * S))) * 0.45f * (1.0f - 0.3f * O);
      }
      c.slope = (O + 1.0f) * M;
      c.transmission = (tb - 1.0f) * M + 1.0f;
      const float bm = fmaxf(0.004f * a, 1.0f), ed = (0.5f * w - fabsf(wrapPi(th - ths))) * rr / bm;
      if (g.surround) {
        const float e2 = 0.35f * (1.0f - O) * (a - S) / bm;
        c.glint = (0.018f * O * expf(-ed * ed * 0.5f) + 0.1f * expf(-e2 * e2)) * L;
        c.offsetX *= L, c.offsetY *= L, c.slope *= L;
        c.transmission = (c.transmission - 1.0f) * L + 1.0f;
      } else {
        c.glint = 0.035f * M * expf(-ed * ed) * (O + 0.4f) * (1.0f - 0.75f * g.slopeDarken);
      }
      break;
    }
    default: {  // radial zoom (19 and every other value)
      if (q < 0.52f) {
        c.inside = 0;
        return c;
      }
      const float t = (q - 0.52f) / 0.48f;
      c.slope = t + 0.6f;
      // Dividing by rr makes the direction a unit vector, so the inward pull is (1.3 t + 0.5) m
      // long and grows towards the rim.
      const float k = -(1.3f * t + 0.5f) * m / rr;
      c.offsetX = x * k, c.offsetY = y * k;
      break;
    }
  }
  // Patterns that set ownNormal keep their normal, even when it is the flat default; deriving one
  // from their offset would overwrite it.
  if (ownNormal) return c;
  // For the others the normal leans against the offset. A shift of 0.34 a at strength 1 gives
  // length 1, and the length is capped at 1.6. The floor of 0.25 keeps the divisor above zero for
  // weak glass.
  const float dn = 0.34f * a * fmaxf(st, 0.25f);
  float nx = -c.offsetX / dn, ny = -c.offsetY / dn;
  const float len = sqrtf(nx * nx + ny * ny);
  if (len > 1.6f) nx *= 1.6f / len, ny *= 1.6f / len;
  c.normalX = nx, c.normalY = ny;
  return c;
}

}  // namespace extra
}  // namespace lume
