// The facet slab: the solid glass of the spectral facet kernel as a signed
// distance in slab space (x, y across the slab, z up from its bottom face),
// the height field of the facet relief on its top face, its normal and the
// reflection sampler, and the kernel that traces rays through it.
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/facet_kernels.h"

namespace lume {
namespace extra {

// Traces a ray from the eye through a solid slab whose shape is given by slabDistance and whose
// top relief comes from facetHeight. traceSlabRay turns the ray into slab space, marches and
// bisects to the surface, refracts in, follows internal reflections, and splits into three colours
// on leaving. It then goes back to picture space to sample the picture and add surface light and
// rim. facet3Pixel shoots one ray, adds three more where the first reports an edge or softness,
// and writes the average. Positions inside the slab are relative to the glass centre, so the
// centre must be added before a picture lookup.
struct V3 {
  float x, y, z;
};
LUME_FN V3 v3(float x, float y, float z) {
  V3 v;
  v.x = x, v.y = y, v.z = z;
  return v;
}
LUME_FN V3 operator+(V3 a, V3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
LUME_FN V3 operator-(V3 a, V3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
LUME_FN V3 operator*(V3 a, float k) { return v3(a.x * k, a.y * k, a.z * k); }
LUME_FN float dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
LUME_FN float len3(V3 a) { return sqrtf(dot3(a, a)); }

// Slab vector = M^T x picture vector; picture vector = M x slab vector.
LUME_FN V3 toSlab(const float* M, V3 p) {
  return v3(M[0] * p.x + M[3] * p.y + M[6] * p.z, M[1] * p.x + M[4] * p.y + M[7] * p.z, M[2] * p.x + M[5] * p.y + M[8] * p.z);
}
LUME_FN V3 toPicture(const float* M, V3 s) {
  return v3(M[0] * s.x + M[1] * s.y + M[2] * s.z, M[3] * s.x + M[4] * s.y + M[5] * s.z, M[6] * s.x + M[7] * s.y + M[8] * s.z);
}

// A maximum with its corner rounded over a width k. Equal inputs are raised by k / 4, and inputs
// more than k apart give the plain maximum. The small floor lets k be zero.
LUME_FN float smax(float p, float q, float k) {
  const float t = fmaxf(k - fabsf(p - q), 0.0f) / fmaxf(k, 1e-4f);
  return fmaxf(p, q) + t * t * 0.25f * k;
}

// The slab's shared sizes.
struct Slab {
  float a, o, es, n;
};
// Derives the sizes the relief, outline and normal share: a radius of at least 4, the corner
// rounding o, the facet edge softness es and a pattern count of at least 1. Size 200 with rimWidth
// 1 gives o = 16 and es = 1.2.
LUME_FN Slab slabOf(const FacetArgs& g) {
  Slab s;
  s.a = fmaxf(g.size, 4.0f);
  s.o = 0.08f * g.rimWidth * s.a;
  s.es = fminf(0.6f * g.rimWidth + 0.6f, fmaxf(s.o, 0.5f));
  s.n = (float)(g.patternCount > 1 ? g.patternCount : 1);
  return s;
}

// The profile of a row of `count` strips at strip coordinate d, blended over `blend`.
LUME_FN float stripProfile(float d, float count, float blend) {
  const float fl = floorf(d), c = (count - 1.0f) * 0.5f, f = d - fl;
  // Strip k is a ramp through zero at its middle, and its slope grows with its distance from the
  // centre strip. With 5 strips, the last one climbs from -1 to 1.
  auto rampAt = [&](float k) { return (k - c) * (d - k - 0.5f); };
  auto S = [](float t) {
    if (t < 0.0f) return 0.0f;
    const float u = fminf(t, 1.0f);
    return u * u * (3.0f - 2.0f * u);
  };
  // Clamping the index lets the end strips run on past the row instead of starting new ones.
  const float k0 = clampf(fl, 0.0f, count - 1.0f), span = fmaxf(2.0f * blend, 1e-6f);
  // Each half of a strip blends only with the neighbour on its own side. The halves meet without a
  // step as long as blend is at most 0.5, and callers cap it at 0.45. With 5 strips, d = 4 lies
  // midway between 0.5 and -1, giving -0.25.
  if (f < 0.5f) {
    const float kp = clampf(fl - 1.0f, 0.0f, count - 1.0f), A = rampAt(kp);
    return A + (rampAt(k0) - A) * S((f + blend) / span);
  }
  const float kn = clampf(fl + 1.0f, 0.0f, count - 1.0f), A = rampAt(k0);
  return A + (rampAt(kn) - A) * S((f - 1.0f + blend) / span);
}

// The height of the facet relief at slab-plane point (x, y), mostly in [-1, 0].
LUME_CALL float facetHeight(const FacetArgs& g, float x, float y) {
  const Slab sl = slabOf(g);
  const float a = sl.a, n = sl.n, es = sl.es, pi = 3.14159265f;
  const float xp = x * g.patternCos + y * g.patternSin, yp = y * g.patternCos - x * g.patternSin;
  const float th = atan2f(yp, xp), rr = sqrtf(xp * xp + yp * yp) + 0.001f, q = rr / a;
  // thc is the middle angle of the wedge this point falls in, so patterns built on it are flat
  // within a wedge and fold at its borders.
  const float w = 6.2831855f / n, sig = (th + pi) / w, thc = (floorf(sig) + 0.5f) * w - pi, xs = xp / (2.0f * a / n);
  const uint32_t s = (uint32_t)g.seed;
  switch (g.pattern) {
    // Each wedge is a plane falling away from the centre, which makes a pyramid with n sides.
    case 0: return -(cosf(thc) * xp + sinf(thc) * yp) / a;
    case 1: return -(0.5f + 0.5f * yp / a);
    case 2: return -0.5f - 1.6f * stripProfile(0.5f * n + xs, n, fminf(es / (2.0f * a / n), 0.45f)) / n;
    case 3: return yp < 0.0f ? yp / a : 0.0f;
    case 4: {
      // The grid is limited to 8 cells a side, and to 2 when no usable count is given.
      // slabDistance repeats these limits for its facet size, so the two must change together.
      const float A = g.patternCount < 2 ? 2.0f : fminf(n, 8.0f), c = 2.0f * a / A, b = fminf(es / c, 0.45f);
      return -0.5f - (stripProfile(xp / c + A * 0.5f, A, b) + stripProfile(yp / c + A * 0.5f, A, b)) * 1.6f / A;
    }
    case 5: {
      const float P = 2.0f * a / fmaxf(n, 2.0f), H = 1.7320508f * P;
      // Two rectangular grids, one shifted by half a cell, together hold the centres of a
      // hexagonal layout. The nearer centre wins, so each dome falls to about -0.73 at the far
      // corners of its hexagon.
      const float ax = xp - 0.5f * P - P * floorf((xp - 0.5f * P) / P + 0.5f), ay = yp - 0.5f * H - H * floorf((yp - 0.5f * H) / H + 0.5f);
      const float bx = xp - P * floorf(xp / P + 0.5f), by = yp - H * floorf(yp / H + 0.5f);
      return -fminf(ax * ax + ay * ay, bx * bx + by * by) / (P * P) * 2.2f;
    }
    case 6: {
      // Seeds are scattered one per cell, and the 3 by 3 neighbourhood is searched for the nearest
      // two. Each seed carries its own tilted plane.
      const float r = 2.2f * a / sqrtf(n + 1.0f), X = xp / r, Y = yp / r;
      const int32_t ci = floorToInt32(X), ck = floorToInt32(Y);
      float F1 = 3.4e38f, F2 = 3.4e38f, G = 0.0f, E2 = 0.0f;
      for (int dk = -1; dk <= 1; ++dk)
        for (int di = -1; di <= 1; ++di) {
          const int32_t i = wrapAdd(ci, di), k = wrapAdd(ck, dk);
          const float Hx = hash01(i, k, s + 7u) + (float)i - X, Hy = hash01(i, k, s + 108u) + (float)k - Y;
          const float J = sqrtf(Hx * Hx + Hy * Hy);
          const float E = 1.4f * (Hx * (hash01(i, k, s + 13u) - 0.5f) + Hy * (hash01(i, k, s + 114u) - 0.5f)) - 0.5f;
          if (!(J < F2)) continue;
          if (J < F1) {
            // The old nearest seed must move to second place before it is overwritten.
            F2 = F1, E2 = G, F1 = J, G = E;
          } else {
            F2 = J, E2 = E;
          }
        }
      const float I = expf(-(F2 - F1) / fmaxf(es * 0.12f / r, 0.001f));
      return (E2 * I + G) / (1.0f + I);
    }
    case 8: {
      // b marks where the sawtooth starts to climb back. The return is sized by the arc length w *
      // rr, so it keeps a similar width in pixels along a wedge's edge.
      const float b = 1.0f - 2.0f * fminf(es / fmaxf(w * rr, 1.0f), 0.45f), F = fmaxf(1.0f - b, 1e-6f);
      const float C = fracf(g.twist * q * 0.6f + sig), t = (C - b) / F;
      const float h = t >= 0.0f ? -C * (1.0f - ramp01(t)) : -C;
      return h * fminf(3.0f * q, 1.0f);
    }
    // The dome reaches 1.2 at the centre, above the usual top of 0. traceSlabRay raises its
    // starting plane for this pattern because of it.
    case 9: return 2.2f * sqrtf(fmaxf(1.0f - q * q, 0.0f)) - 1.0f;
    case 10: return 0.5f * sinf(rr / (a / n) * 6.2831855f - g.time * g.speed * 3.0f) - 0.5f;
    // Three whole waves per turn, so the pattern closes where the angle jumps from pi to -pi. The
    // last factor flattens the centre, where the arms would crowd together.
    case 11: return 0.5f * sinf(3.0f * th + 6.0f * g.twist * q) * fminf(3.0f * q, 1.0f) - 0.5f;
    case 12: return -fabsf(2.0f * fracf(xs) - 1.0f);
    case 13: {
      const float A = fmaxf(1.4f * a / n, 8.0f), tau = g.time * g.speed;
      return 0.66f * (valueNoise(0.3f * tau + xp / A, yp / A - 0.2f * tau, s) +
                      0.5f * valueNoise(2.1f * xp / A - 0.45f * tau, 2.1f * yp / A, s + 1u)) -
             1.0f;
    }
    case 14: {
      const float cs = fmaxf(2.0f * a / fmaxf(n, 2.0f), 6.0f);
      const int32_t i = floorToInt32(xp / cs), k = floorToInt32(yp / cs);
      // A bead's radius is at most 0.3 of the cell and its centre stays between 0.32 and 0.68, so
      // it can't cross a cell border and one cell is enough to test.
      const float R = (0.2f * hash01(i, k, s + 22u) + 0.1f) * cs;
      const float dx = xp - (0.36f * hash01(i, k, s + 21u) + (float)i + 0.32f) * cs;
      const float dy = yp - (0.36f * hash01(i, k, s + 122u) + (float)k + 0.32f) * cs;
      const float e = (dx * dx + dy * dy) / (R * R);
      return e < 1.0f ? R * sqrtf(1.0f - e) / a * 3.0f - 1.0f : -1.0f;
    }
    case 15: return -1.5f * fmaxf((cosf(thc) * xp + sinf(thc) * yp) / a - 0.34f, 0.0f);
    case 19: {
      const float e = fmaxf(q - 0.52f, 0.0f);
      // Flat out to 0.52 of the radius, then curving down to about -0.92 at the edge.
      return -4.0f * e * e;
    }
    default: return 0.0f;  // 7, 16-18, 20 and above: a flat top
  }
}

// Positive inside the slab of thickness th and relief W, negative outside.
LUME_CALL float slabDistance(const FacetArgs& g, float x, float y, float z, float th, float W) {
  const Slab sl = slabOf(g);
  const float a = sl.a, o = sl.o, s = g.size;
  // The outline narrows towards the top, by up to 45 percent at full topShrink. The point is
  // divided by m here and the distance multiplied by it later to keep the units right.
  const float m = 1.0f - 0.45f * g.topShrink * clampf(z / fmaxf(th, 1.0f), 0.0f, 1.0f);
  const float u = x / (g.stretchX * m), v = y / (g.stretchY * m);
  float d0;
  switch (g.shape) {
    case 1: {
      const float rc = fminf(0.7f * s, fmaxf(o, 0.12f * s));
      // A rounded rectangle: outside a corner the length term applies, elsewhere the larger side
      // distance does. Taking rc off both half sizes first keeps the overall size fixed.
      const float qx = fabsf(u) - 1.25f * s + rc, qy = fabsf(v) - 0.78f * s + rc, mx = fmaxf(qx, 0.0f), my = fmaxf(qy, 0.0f);
      d0 = sqrtf(mx * mx + my * my) + fminf(fmaxf(qx, qy), 0.0f) - rc;
      break;
    }
    case 3: {
      // The root replaces the absolute value so that the fold at the axis is rounded instead of
      // sharp; the other cases below do the same.
      const float A = sqrtf(u * u + 0.0625f * o * o), B = sqrtf(v * v + 0.0625f * o * o);
      d0 = smax((A + B) * 0.70710677f, smax(A, B, o), o) - 0.94f * s;
      break;
    }
    case 4: {
      const float t = sqrtf(u * u + 0.25f * o * o);
      d0 = smax(v, 0.8660254f * t - 0.5f * v, o) - 0.56f * s;
      break;
    }
    case 5: {
      const float t = sqrtf(u * u + 0.25f * o * o);
      d0 = 0.8f * sqrtf(v * v + 0.25f * o * o) + 0.6f * t - 0.72f * s;
      break;
    }
    default:
      d0 = shapeDistance(g.shape, s, u, v);
  }
  float d = m * d0;
  // The hole is cut by keeping the larger of the outline distance and the depth into the hole,
  // with its lip rounded.
  if (g.size * g.clearCentre > 1.0f) d = smax(d, g.size * g.clearCentre - sqrtf(u * u + v * v), 0.04f * g.rimWidth * a);
  // Points beside the slab return before the relief is evaluated, which is the costly part and has
  // no meaning there.
  if (d > 0.0f) return -d;
  // The rounding radius is held to half the thickness so that the top and bottom curves don't pass
  // each other.
  const float r = fminf(0.5f * th, fmaxf(0.022f * g.edgeRound * a, 1.5f));
  float A = 0.0f;
  if (r > 0.25f && d > -r) {
    const float t = d / r + 1.0f;
    // How far both faces draw back near the outline, following a quarter circle: nothing at depth
    // r, the full r at the outline.
    A = (1.0f - sqrtf(fmaxf(1.0f - t * t, 0.0f))) * r;
  }
  float gs = a;
  switch (g.pattern) {
    case 2: case 5: case 12: case 14: gs = 2.0f * a / sl.n; break;
    case 4: gs = g.patternCount < 2 ? a : 2.0f * a / fminf(sl.n, 8.0f); break;
    case 6: gs = 2.2f * a / sqrtf(sl.n + 1.0f); break;
    case 10: gs = a / sl.n; break;
    default: break;
  }
  // Relief is smoothed over at most 22 percent of a facet so that small facets don't melt
  // together. Below half a unit the four extra reads are skipped.
  const float B = fminf(0.22f * gs, sl.es);
  const float h0 = facetHeight(g, u, v);
  const float h = B < 0.5f ? h0
                           : (2.0f * h0 + facetHeight(g, u + B, v) + facetHeight(g, u - B, v) + facetHeight(g, u, v + B) +
                              facetHeight(g, u, v - B)) /
                                 6.0f;
  const float C = (h + 1.0f) * W + th;
  // The smaller vertical gap to the top or bottom face. It is not a true distance, so callers
  // should rely on its sign and gradient, not on its size for stepping.
  return fminf(C - A - z, z - A);
}

LUME_FN float slabNormalStep(const FacetArgs& g) { return fmaxf(0.012f * g.rimWidth * slabOf(g).a, 1.5f * g.bevelWidth); }

// The outward surface normal: minus the gradient of the distance, by central differences.
LUME_FN V3 slabNormal(const FacetArgs& g, float x, float y, float z, float th, float W) {
  const float k = slabNormalStep(g);
  const V3 gr = v3(slabDistance(g, x + k, y, z, th, W) - slabDistance(g, x - k, y, z, th, W),
                   slabDistance(g, x, y + k, z, th, W) - slabDistance(g, x, y - k, z, th, W),
                   slabDistance(g, x, y, z + k, th, W) - slabDistance(g, x, y, z - k, th, W));
  const float l = len3(gr);
  // The value grows inwards, so the gradient is negated to point out. A flat gradient falls back
  // to straight up instead of dividing by almost zero.
  return l < 1e-6f ? v3(0, 0, 1) : gr * (-1.0f / l);
}

// The picture seen along a reflected direction from pixel position (px, py).
LUME_CALL Rgb sampleReflection(const FacetArgs& g, float px, float py, float dirX, float dirY) {
  const float H = (float)g.height;
  const float X = px - 0.5f + 1.1f * H * dirX, Y = py - 0.5f + 1.1f * H * dirY;
  // The tap spread shrinks as the slab gets deeper, from 3 percent of the height to 0.8 percent at
  // depth 0.5. At height 1080 that is about 32 down to 9 pixels.
  const float s = g.depth < 0.2f ? H * 0.03f : H * (0.03f - 0.022f * fminf((g.depth - 0.2f) / 0.3f, 1.0f));
  return (sampleScene(g, X - s, Y, false) + sampleScene(g, X + s, Y, false) + sampleScene(g, X, Y - s, false) +
          sampleScene(g, X, Y + s, false) + sampleScene(g, X, Y, false)) *
         0.2f;
}

// Refraction of direction T leaving through normal N (T.N = ce > 0) with ratio eta;
// false when the ray reflects internally.
LUME_FN bool refractOut(V3 T, V3 N, float eta, V3* out) {
  const float ce = dot3(T, N), k = 1.0f - eta * eta * (1.0f - ce * ce);
  if (k < 0.0f) return false;
  *out = T * eta + N * (sqrtf(k) - eta * ce);
  return true;
}

// One traced ray's result.
struct SlabRay {
  Rgb colour;
  bool hit;
  float softness, coarse, edge;
};

LUME_CALL SlabRay traceSlabRay(const FacetArgs& g, int x, int y, float ox, float oy, Rgb B0) {
  SlabRay out;
  out.colour = B0, out.hit = false, out.softness = 0.0f, out.coarse = 3.4e38f, out.edge = 0.0f;
  const float Wd = (float)g.width, Hd = (float)g.height;
  const Slab sl = slabOf(g);
  const float a = sl.a, th = fmaxf(g.depth, 0.02f) * a, W = 0.45f * g.strength * a;
  // A plane just above the highest relief, where the march begins. Pattern 9 peaks at 2.2 * W over
  // th, hence the factor 2.3.
  const float zt = W * (g.pattern == 9 ? 2.3f : 1.0f) + th + 1.0f;
  const float nd = g.refractiveIndex, Bc = (nd - 1.0f) / fmaxf(g.abbe, 10.0f) / 1.9103887f, Ac = nd - Bc / 0.34527376f;
  const float F0 = ((nd - 1.0f) / (nd + 1.0f)) * ((nd - 1.0f) / (nd + 1.0f));
  const float E = g.eyeDistance, Db = g.backdropDistance;
  const float* M = g.orientation;
  const float ks = g.dispersionOn ? 2.0f * g.dispersion : 0.0f;
  // Each channel's index is pushed away from nd by ks. The divisors are the squares of 0.61, 0.54
  // and 0.462 micrometres, matching the band centres in facetPixel.
  const float nR = nd + ks * (Ac + Bc / 0.37210003f - nd), nG = nd + ks * (Ac + Bc / 0.29160002f - nd),
              nB = nd + ks * (Ac + Bc / 0.21344401f - nd);
  const float spx = (float)x + 0.5f + ox, spy = (float)y + 0.5f + oy;
  // The eye sits E in front of the picture centre, and the ray aims at the sample point on the
  // plane z = 0. Both are taken relative to the glass centre before turning.
  const V3 O = toSlab(M, v3(0.5f * Wd - g.centreX, 0.5f * Hd - g.centreY, E));
  V3 D = toSlab(M, v3(spx - 0.5f * Wd, spy - 0.5f * Hd, -E));
  D = D * (1.0f / len3(D));
  // 3. Finding the slab.
  if (!(D.z < -0.001f && O.z > zt)) return out;
  const float tt = (zt - O.z) / D.z, tb = (-1.0f - O.z) / D.z;
  const V3 Pt = O + D * tt, Pb = O + D * tb;
  // A cheap rejection: the nearer end's distance to the outline, less the length of the ray
  // between the planes. If that still leaves more than 3 units, the march is skipped.
  const float c = fminf(shapeDistance(g.shape, g.size, Pt.x / g.stretchX, Pt.y / g.stretchY),
                        shapeDistance(g.shape, g.size, Pb.x / g.stretchX, Pb.y / g.stretchY)) -
                  len3(Pt - Pb) / fminf(g.stretchX, g.stretchY);
  out.coarse = c;
  if (c > 3.0f) return out;
  float prev = tt, ent = -1.0f;
  // Walks from the top plane to just below the bottom and stops at the first point inside, so the
  // nearest surface wins.
  for (int i = 1; i <= 56; ++i) {
    const float t = tt + (tb - tt) * (float)i / 56.0f;
    const V3 p = O + D * t;
    if (slabDistance(g, p.x, p.y, p.z, th, W) > 0.0f) {
      float lo = prev, hi = t;
      // Nine halvings cut the step to 1/512. hi stays on the inside throughout, so the entry point
      // taken from it lies in the glass.
      for (int b = 0; b < 9; ++b) {
        const float mid = 0.5f * (lo + hi);
        const V3 q = O + D * mid;
        if (slabDistance(g, q.x, q.y, q.z, th, W) > 0.0f) hi = mid;
        else lo = mid;
      }
      ent = hi;
      break;
    }
    prev = t;
  }
  if (!(ent >= 0.0f)) return out;
  // 5. Entry.
  const V3 Pe = O + D * ent;
  V3 N = slabNormal(g, Pe.x, Pe.y, Pe.z, th, W);
  // A normal facing away from the eye would turn the reflection and refraction below the wrong
  // way.
  if (dot3(N, D) > 0.0f) N = N * -1.0f;
  const float ci = fabsf(dot3(N, D));
  const float om = 1.0f - ci, F = F0 + (1.0f - F0) * om * om * om * om * om;
  const V3 Rs = D + N * (2.0f * ci), Rp = toPicture(M, Rs);
  const Rgb env = sampleReflection(g, spx, spy, Rp.x, Rp.y);
  // A soft-edged window of light around the reflected direction 0.55 times the light vector,
  // taller than it is wide.
  const float win = (1.0f - smoothStep(0.05f, 0.3f, fabsf(Rp.x - 0.55f * g.lightX))) * 0.75f *
                    (1.0f - smoothStep(0.12f, 0.45f, fabsf(Rp.y - 0.55f * g.lightY)));
  // 6-7. Into and through the glass.
  const float eta = 1.0f / nG;
  // Bends the ray in with the green index. One path through the glass serves all three channels;
  // they part only at the exit.
  V3 T = D * eta + N * (eta * ci - sqrtf(fmaxf(1.0f - eta * eta * (1.0f - ci * ci), 0.0f)));
  float tau = 1.0f, path = 0.0f;
  V3 cur = Pe, Nx = v3(0, 0, 1);
  bool through = false;
  // 44 steps cover 2.2 slab radii on each leg.
  const float step = 2.2f * a / 44.0f, kn = slabNormalStep(g);
  for (int bounce = 0; bounce <= 4; ++bounce) {
    // Starting 1.5 units along the ray keeps the march from finding the surface it has just left.
    const V3 S = cur + T * 1.5f;
    float prevT = 0.0f, ex = -1.0f;
    for (int i = 1; i <= 44; ++i) {
      const float t = step * (float)i;
      const V3 p = S + T * t;
      if (slabDistance(g, p.x, p.y, p.z, th, W) <= 0.0f) {
        float lo = prevT, hi = t;
        for (int b = 0; b < 9; ++b) {
          const float mid = 0.5f * (lo + hi);
          const V3 q = S + T * mid;
          if (slabDistance(g, q.x, q.y, q.z, th, W) <= 0.0f) hi = mid;
          else lo = mid;
        }
        ex = hi;
        break;
      }
      prevT = t;
    }
    // With no exit in range, through stays false and the mixing step falls back to the reflected
    // picture.
    if (!(ex >= 0.0f)) break;
    path += ex;
    cur = S + T * ex;
    const V3 gr = v3(slabDistance(g, cur.x + kn, cur.y, cur.z, th, W) - slabDistance(g, cur.x - kn, cur.y, cur.z, th, W),
                     slabDistance(g, cur.x, cur.y + kn, cur.z, th, W) - slabDistance(g, cur.x, cur.y - kn, cur.z, th, W),
                     slabDistance(g, cur.x, cur.y, cur.z + kn, th, W) - slabDistance(g, cur.x, cur.y, cur.z - kn, th, W));
    const float gl = len3(gr);
    Nx = gl < 1e-6f ? v3(0, 0, 1) : gr * (-1.0f / gl);
    // Here the normal has to point along the ray, the opposite of the entry, because refractOut
    // expects a positive cosine.
    if (dot3(Nx, T) < 0.0f) Nx = Nx * -1.0f;
    const float ce = dot3(Nx, T);
    // The same test as refractOut with the green index, so the later green refraction is sure to
    // succeed and its result needs no check.
    if (1.0f - nG * nG * (1.0f - ce * ce) >= 0.0f) {
      through = true;
      break;
    }
    if (bounce == 4) break;  // the fourth internal reflection ends the trace
    // Each internal reflection costs 4 percent; after two, tau is 0.9216.
    tau *= 0.96f;
    T = T - Nx * (2.0f * ce);
  }
  // 8. Out of the glass, per channel.
  float smp[3] = {-1.0f, -1.0f, -1.0f};
  bool has[3] = {false, false, false};
  float bm = 1.0f;
  if (through) {
    // Turns the bounce loss into a 0 to 1 measure: 0.48 after one reflection, 0.94 after two and 1
    // from three on.
    bm = clampf(12.0f * (1.0f - tau), 0.0f, 1.0f);
    const V3 exitP = toPicture(M, cur) + v3(g.centreX, g.centreY, 0.0f);
    V3 dG;
    refractOut(T, Nx, nG, &dG);
    auto channelSample = [&](V3 dir, int ch) {
      const V3 o = toPicture(M, dir);
      Rgb s;
      // A ray heading down meets the backdrop plane at -Db. One leaving sideways or upwards would
      // meet it far off or not at all, so it samples the reflection instead.
      if (o.z < -0.05f) {
        const float t = (-Db - exitP.z) / o.z;
        const float qx = exitP.x + t * o.x, qy = exitP.y + t * o.y;
        // The eye sees the picture plane scaled by E / (Db + E); a zero sum has no view.
        const float den = Db + E, sc = fabsf(den) > 1e-6f ? E / den : 0.0f;
        const float sx = (qx - 0.5f * Wd) * sc + 0.5f * Wd - 0.5f, sy = (qy - 0.5f * Hd) * sc + 0.5f * Hd - 0.5f;
        s = sampleScene(g, sx, sy, true);
        if (g.backdropBlur > 0.0f) {
          const float bb = 0.012f * g.backdropBlur * Hd;
          s = (s + sampleScene(g, sx - bb, sy, true) + sampleScene(g, sx + bb, sy, true) + sampleScene(g, sx, sy - bb, true) +
               sampleScene(g, sx, sy + bb, true)) *
              0.2f;
        }
      } else {
        s = sampleReflection(g, spx, spy, o.x, o.y);
      }
      return ch == 0 ? s.r : (ch == 1 ? s.g : s.b);
    };
    smp[1] = channelSample(dG, 1), has[1] = true;
    if (!g.dispersionOn) {
      smp[0] = channelSample(dG, 0), smp[2] = channelSample(dG, 2);
    } else {
      V3 d;
      // Blue or red may still reflect internally where green gets out. They then borrow the green
      // direction, which avoids reading an unset vector.
      smp[0] = nR == nG ? channelSample(dG, 0) : channelSample(refractOut(T, Nx, nR, &d) ? d : dG, 0);
      smp[2] = nB == nG ? channelSample(dG, 2) : channelSample(refractOut(T, Nx, nB, &d) ? d : dG, 2);
    }
    has[0] = has[2] = true;
  }
  // 9. Mixing.
  const float r = clampf((0.035f + 1.6f * F) * g.reflection, 0.0f, 1.0f);
  const float kappa[3] = {0.03f, 0.012f, 0.03f}, delta[3] = {0.012f, 0.0f, -0.01f};
  const float envc[3] = {env.r, env.g, env.b};
  float col[3];
  for (int ch = 0; ch < 3; ++ch) {
    const float Tc = (has[ch] && smp[ch] >= 0.0f) ? smp[ch] : 0.6f * envc[ch];
    // Absorption grows exponentially with the path measured in slab radii. Green is absorbed
    // least, so long paths take on a green cast, and haze of 1 makes it five times stronger.
    const float ab = expf(-(path / a) * kappa[ch] * (4.0f * g.haze + 1.0f));
    // Reflected and transmitted shares add up to one through r, with the light window added on
    // top.
    float u = envc[ch] * r + tau * Tc * ab * (1.0f - r) + ((1.0f - N.z) * 0.5f + 1.6f * F + 0.12f) * g.bevel * g.reflection * win;
    // Blurring also flattens contrast: values are drawn towards 0.75 * u + 0.09, which darkens
    // brights and lifts darks around 0.36.
    u += (0.75f * u + 0.09f + delta[ch] - u) * 0.35f * g.backdropBlur;
    col[ch] = u;
  }
  Rgb C = rgb(col[0], col[1], col[2]);
  // 10. Surface light.
  const V3 Np = toPicture(M, N);
  const float gx = Np.x, gy = Np.y, h = sqrtf(gx * gx + gy * gy);
  // lam is 1 where the surface leans against the light vector and -1 where it leans along it; a
  // nearly level surface gets 0 because its direction is undefined.
  const float lam = h > 0.001f ? -(g.lightX * gx + g.lightY * gy) / h : 0.0f;
  if (N.z > 0.5f && g.bevel > 0.0f) {
    if (h > 0.001f) {
      const float s = fminf(3.5f * h, 1.0f) * clampf(0.7f * g.reflection, 0.0f, 1.0f) * fminf(g.bevel, 1.0f);
      const float kap = 0.8f * lam + 0.5f;
      // Lit slopes rise to 1.16 times the colour plus a small lift, and slopes turned away settle
      // at 0.8.
      const Rgb target = kap < 0.0f ? C * 0.8f : C * (0.36f * fminf(kap, 1.0f) + 0.8f) + (lam >= 0.0f ? 0.02f * fminf(lam, 1.0f) : 0.0f);
      C = blendTo(C, target, s);
    }
    const float hx = Pe.x / g.stretchX, hy = Pe.y / g.stretchY;
    // Sums the absolute second differences of the height. They vanish on a plane, so only creases
    // and curves respond.
    auto lap = [&](float px, float py) {
      const float h0 = facetHeight(g, px, py);
      return fabsf(facetHeight(g, px - 1.25f, py) + facetHeight(g, px + 1.25f, py) - 2.0f * h0) +
             fabsf(facetHeight(g, px, py - 1.25f) + facetHeight(g, px, py + 1.25f) - 2.0f * h0);
    };
    const float bv = fminf(g.bevel, 1.0f);
    float e1 = 2.5f * W * lap(hx, hy) * bv;
    // The second probe is moved 2 units against the light vector, which lays a bright line beside
    // the dark crease line. Scaling e2 by 1 - e1 keeps the bright one off the dark one.
    const float sx = hx - 2.0f * (M[0] * g.lightX + M[3] * g.lightY), sy = hy - 2.0f * (M[1] * g.lightX + M[4] * g.lightY);
    float e2 = 2.5f * W * lap(sx, sy) * bv;
    e1 = fminf(e1, 1.0f);
    e2 = clampf(e2, 0.0f, 1.0f) * (1.0f - e1);
    C = C * (1.0f - 0.35f * e1) + 0.2f * e2;
    out.edge = fmaxf(out.edge, e1 + e2);
  }
  if (h > 0.001f) C = C * (1.0f + lam * 0.3f * g.bevel * fminf(4.0f * h, 1.0f));
  // 11. Rim.
  const float o = 1.0f - fabsf(N.z), rw = smoothStep(0.3f, 0.7f, o);
  if (g.finish != 1 && rw > 0.0f) {
    // A bright line where the rim begins to turn, at o = 0.62, and a darker one near the side at o
    // = 0.9.
    const float e1 = (o - 0.62f) / 0.07f, g1 = expf(-e1 * e1), sp = (0.5f * win * g.reflection + 0.16f) * g1;
    const float e2 = (o - 0.9f) / 0.06f, g2 = 1.0f - 0.35f * expf(-e2 * e2);
    C = rgb(C.r + (B0.r * 0.82f * g2 + sp - C.r) * rw, C.g + (B0.g * 0.82f * g2 + sp - C.g) * rw,
            C.b + (B0.b * 0.84f * g2 + 1.04f * sp - C.b) * rw);
  } else if (g.finish == 1 && rw > 0.0f) {
    const float sg = 0.035f * Hd * (0.4f + o), hk = h + 1e-6f;
    // Looks up the picture outward from the rim, along the surface's sideways lean. The small term
    // in hk keeps a level normal from dividing by zero.
    const float bx = spx - 0.5f + sg * gx / hk, by = spy - 0.5f + sg * gy / hk, d3 = 0.003f * Hd;
    const Rgb Fr = (sampleScene(g, bx, by, true) + sampleScene(g, bx - d3, by, true) + sampleScene(g, bx + d3, by, true) +
                    sampleScene(g, bx, by - d3, true) + sampleScene(g, bx, by + d3, true)) *
                   0.2f;
    const float lp = -(g.lightX * gx + g.lightY * gy) / sqrtf(h * h + 1e-6f);
    const float ea = (o - 0.93f) / 0.06f, eb = (o - 0.6f) / 0.09f, ec = (o - 0.62f) / 0.36f;
    const float k1 = (1.05f + 0.15f * lp) * (1.0f - 0.3f * expf(-ea * ea)) * ((2.0f * smoothStep(0.15f, 0.95f, o) - 1.0f) * lp * 0.1f + 0.9f);
    const float hi = (0.05f + 0.3f * clampf(lp, 0.0f, 1.0f) + 0.6f * g.bevel * g.reflection * win) * expf(-eb * eb) * (0.5f + g.reflection);
    // Draws the rim's grey level 80 percent of the way to a dark tone that follows the light; g5
    // limits this to the middle of the rim.
    const float m = (Fr.r + Fr.g + Fr.b) * 0.333f, t = m + (0.07f * lp + 0.11f - m) * 0.8f, g5 = 0.88f * expf(-ec * ec);
    C = rgb(C.r + (0.6f * hi + k1 * Fr.r + g5 * (1.02f * t - k1 * Fr.r) - C.r) * rw,
            C.g + (0.6f * hi + k1 * Fr.g + g5 * (t - k1 * Fr.g) - C.g) * rw,
            C.b + ((0.97f * t - k1 * Fr.b) * g5 + k1 * Fr.b + 0.62f * hi - C.b) * rw);
  }
  if (g.finish == 1) {
    const float ux = Pe.x / g.stretchX, uy = Pe.y / g.stretchY;
    const float m = shapeDistance(g.shape, g.size, ux, uy);
    const float q = fmaxf(g.shape == 2 ? 0.05f * a : 0.026f * a, 4.0f);
    if (m > -1.3f * q) {
      const V3 dir = toPicture(M, v3(shapeDistance(g.shape, g.size, ux + 1.0f, uy) - m, shapeDistance(g.shape, g.size, ux, uy + 1.0f) - m, 0.0f));
      const float dl = sqrtf(dir.x * dir.x + dir.y * dir.y) + 1e-6f, ex = dir.x / dl, ey = dir.y / dl;
      // p is 0 at the band's inner side and 1 at the outline. Between 1.3 and 1 band widths
      // inside, t is negative and p stays 0.
      const float t = m / q + 1.0f, p = t < 0.0f ? 0.0f : clampf(t, 0.0f, 1.0f), reach = t < 0.0f ? 0.8f : 0.8f + 1.6f * p;
      const float bx = spx - 0.5f + reach * q * ex, by = spy - 0.5f + reach * q * ey, sd = 0.6f * q;
      const Rgb Ce = (sampleScene(g, bx, by, true) * 2.0f + sampleScene(g, bx - sd * ey, by + sd * ex, true) +
                      sampleScene(g, bx + sd * ey, by - sd * ex, true)) *
                     0.25f;
      const float mu = g.lightX * ex + g.lightY * ey, Y = lumaRgb(Ce), Yp = Y + (0.045f - 0.06f * mu - Y) * 0.86f;
      const float e1 = (p - 0.24f) / 0.11f, e2 = (p - 0.06f) / 0.07f;
      const float d = expf(-e1 * e1) * (mu > 0.0f ? 0.04f : 0.2f * fminf(-mu, 1.0f) + 0.04f) * (0.5f + g.reflection);
      const float k2 = (0.93f - 0.07f * mu) * (1.0f - 0.22f * expf(-e2 * e2)), hB = 0.88f * smoothStep(0.18f, 0.55f, p);
      // At p = 0 the first term is 0, so the innermost part of the band shows only for rays that
      // reflected internally.
      const float v = fmaxf(smoothStep(0.0f, 0.1f, p), fminf(1.5f * bm, 1.0f));
      C = rgb(C.r + (k2 * Ce.r + (1.02f * Yp - k2 * Ce.r) * hB + d - C.r) * v, C.g + (k2 * Ce.g + (Yp - k2 * Ce.g) * hB + d - C.g) * v,
              C.b + (k2 * Ce.b + (0.97f * Yp - k2 * Ce.b) * hB + 1.03f * d - C.b) * v);
      out.edge = fmaxf(out.edge, 1.0f);
    }
  }
  // 12. The ray's blend toward the picture.
  const float b2 = smoothStep(0.02f, 0.16f, ci) * smoothStep(0.05f, 0.25f, 0.5f * ci + fabsf(N.z));
  // Grazing rays fade into the picture to hide a ragged silhouette. Up to depth 0.2 the wide ramps
  // in b2 apply, from 0.4 on only the narrow one, and 0.3 mixes them equally.
  const float blend = b2 + (smoothStep(0.0f, 0.04f, ci) - b2) * clampf((g.depth - 0.2f) / 0.2f, 0.0f, 1.0f);
  out.colour = blendTo(B0, C, blend);
  out.hit = true;
  // Internal reflections, faded rays and steep sides all count as soft, which asks for more rays
  // and lowers the output alpha.
  out.softness = fmaxf(0.8f * bm, 1.0f - blend + smoothStep(0.12f, 0.5f, o) * blend);
  return out;
}

LUME_FN void facet3Pixel(int x, int y, const FacetArgs& g) {
  Rgb B0 = sampleScene(g, (float)x, (float)y, false);
  // The darkening is applied to B0 before tracing, so missed rays and faded edges carry it too.
  if (g.outsideDarken > 0.0f && g.shape >= 0 && g.shape <= 5) {
    const float ux = ((float)x + 0.5f - g.centreX) / g.stretchX, uy = ((float)y + 0.5f - g.centreY) / g.stretchY;
    const float d = sqrtf(ux * ux + uy * uy) - 1.04f * outerRadius(g.shape) * g.size, k = 1.0f + 0.03f * g.size;
    B0 = B0 * (1.0f - g.outsideDarken * 0.995f * ramp01((d + k) / fmaxf(2.0f * k, 1e-6f)));
  }
  // The first ray goes through the pixel centre and decides alone whether the pixel needs more.
  const SlabRay first = traceSlabRay(g, x, y, 0.0f, 0.0f, B0);
  Rgb sum = first.colour;
  float hits = first.hit ? 1.0f : 0.0f, soft = first.softness, coarse = first.coarse, edge = first.edge;
  int rays = 1;
  bool refine;
  if (first.hit)
    refine = g.quality < 2 ? (first.softness > 0.002f || edge > 0.03f) : (first.softness > 5e-4f || edge > 0.01f);
  else
    refine = coarse < (g.quality < 2 ? 2.5f : 4.0f);
  if (refine) {
    const float offs[3][2] = {{0.25f, -0.25f}, {-0.25f, 0.25f}, {0.25f, 0.25f}};
    // The three extra rays share the centre ray's B0, so missed ones blend in the same picture
    // colour.
    for (int i = 0; i < 3; ++i) {
      const SlabRay r = traceSlabRay(g, x, y, offs[i][0], offs[i][1], B0);
      sum = sum + r.colour;
      hits += r.hit ? 1.0f : 0.0f;
      soft += r.softness;
      edge = fmaxf(edge, r.edge);
    }
    rays = 4;
  }
  Rgb C = sum * (1.0f / (float)rays);
  const float c = hits / (float)rays, softness = soft / (float)rays;
  // Compression follows coverage, which leaves pixels with no glass at the picture's own tone.
  if (c > 0.0f) C = highlightShoulder(C, c);
  const int64_t o = (int64_t)y * g.width + x;
  g.output[o] = f4(C.r, C.g, C.b, 1.0f - clampf(softness, 0.0f, 1.0f));
  // Glow fades out as coverage rises, so full glass writes none, while an uncovered pixel gets the
  // 0.35 that facetPixel uses for pass-through.
  const float k = 0.35f * smoothStep(g.glowThreshold, g.glowThreshold + 0.5f, maxOf(C)) * (1.0f - c);
  g.glow[o] = f4(C.r * k, C.g * k, C.b * k, 1.0f);
}

LUME_KERNEL(k_facet3, lume::extra::FacetArgs) { facet3Pixel(x, y, a); }

}  // namespace extra
}  // namespace lume
