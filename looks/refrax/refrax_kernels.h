// The REFRAX kernels: k_shard traces every pixel through the optic over
// sampled wavelengths (Cauchy dispersion, Gaussian RGB weights) into the traced
// picture and a glow source; k_shardfin adds the blurred glow and encodes the
// result back into the footage's colour space. One source: refrax_kernels.cpp
// compiles the CPU bodies, the GPU module compiles the same rules.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// ---- argument records ----

struct ShardArgs {
  int32_t width, height;   // working size
  const uint32_t* src;     // current packed frame
  const uint32_t* prev;    // earlier packed frame, or null
  int32_t srcW, srcH;      // size of both frames
  uint32_t optic;          // 0..17 (larger indices: 17)
  uint32_t placement;      // 0 edge strip, 1 band, 2 clear middle, 3 (and above) whole frame
  int32_t copies;
  int32_t layout;          // 0 side by side, 1 stepped
  int32_t outsideMode;     // 0 mirrored picture, 1 earlier frame
  int32_t colourSpace;     // input colour space 0..12
  int32_t wavelengths;     // traced per pixel
  float centreX, centreY;  // optic centre in pixels from the top left
  float angle;             // radians
  float coverage;          // Size as a fraction
  float strength;          // bend, with intensity and the holding zoom
  float focal;             // mm
  float aperture;          // f-number
  float gap;               // glass to lens, cm
  float chromAb;
  float smudge;
  float patternSize;  // percent
  float n_d;          // refractive index at 587.6 nm
  float abbe;         // Abbe number V_d
  float highlightStops;
  float timeSec;
  int32_t texSeed;
  F4* traced;   // out: the traced picture, linear light
  F4* glowSrc;  // out: the glow source
};
static_assert(sizeof(ShardArgs) == 144, "ShardArgs layout");

struct ShardfinArgs {
  int32_t width, height;
  const F4* traced;
  const F4* glow;  // the blurred glow source, or null
  float glowGain;
  int32_t colourSpace;
  F4* out;
};
static_assert(sizeof(ShardfinArgs) == 40, "ShardfinArgs layout");

// What the glass does at one point in the optic's own axes.
struct OpticSample {
  float weight;      // how much of the point is glass
  float dx1, dy1;    // displacement to the source point, local axes, pixels
  float dx2, dy2;    // displacement through the neighbouring facet
  float blend;       // share of the second displacement
  float dispersion;  // scale of the wavelength spread
  float rim;         // brightness of edges and rims
};
static_assert(sizeof(OpticSample) == 32, "OpticSample layout");

// ---- helpers ----

constexpr float kShardPi = 3.14159265f;
constexpr float kShardTwoPi = 6.2831853f;

LUME_FN float shardSmooth(float v) { return v * v * (3.0f - 2.0f * v); }

// smooth(min(v, 1)) for v >= 0 and 0 below: the soft ramps of the optics.
LUME_FN float shardRamp(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return shardSmooth(v < 1.0f ? v : 1.0f);
}

// The optics whose surfaces are sampled four times per pixel (6, 7, 8, 10, 12).
LUME_FN bool opticIsTextured(uint32_t optic) { return optic < 13u && ((0x15C0u >> optic) & 1u) != 0u; }

// The smears read five taps along their displacement.
LUME_FN bool opticIsSmear(uint32_t optic) { return optic >= 16u; }

// The glass ball, the one optic that sets its own glass weight.
constexpr uint32_t kShardGlassBall = 15u;

// trunc() as an int32, saturating outside the int32 range, NaN to 0.
LUME_FN int32_t shardTruncToInt32(float v) {
  if (!(v >= -2147483648.0f)) return v != v ? 0 : (int32_t)(-2147483647 - 1);
  if (v >= 2147483648.0f) return 2147483647;
  return (int32_t)v;
}

// Cauchy's n(lambda) = A + B / lambda^2 (lambda in micrometres), fitted to the
// index at 587.6 nm and the Abbe number.
struct ShardCauchy {
  float A, B;
};
LUME_FN ShardCauchy shardCauchy(float nd, float abbe) {
  ShardCauchy c;
  c.B = (nd - 1.0f) / (abbe > 10.0f ? abbe : 10.0f) / 1.9103887f;
  c.A = nd - c.B / 0.34527376f;
  return c;
}

LUME_FN float shardGauss(float lambda, float mu, float sigma) {
  const float d = (lambda - mu) / sigma;
  return expf(-0.5f * (d * d));
}

// One traced wavelength of W: its red, green and blue weights and the part of
// its ray scale that depends on the wavelength alone (the ray scale is
// spread x chromatic aberration x 2.2 x the optic's dispersion + 1).
struct ShardLine {
  float wR, wG, wB;
  float spread;
};
LUME_FN ShardLine shardLine(int i, int W, ShardCauchy cauchy, float nd) {
  ShardLine l;
  float lambda = 550.0f;
  if (W >= 2) {
    lambda = 400.0f + ((float)i + 0.5f) * 300.0f / (float)W;
    l.wR = shardGauss(lambda, 600.0f, 38.0f) + 0.32f * shardGauss(lambda, 445.0f, 20.0f);
    l.wG = shardGauss(lambda, 545.0f, 40.0f);
    l.wB = shardGauss(lambda, 452.0f, 28.0f);
  } else {
    l.wR = l.wG = l.wB = 1.0f;
  }
  const float um = lambda / 1000.0f;
  l.spread = ((cauchy.A + cauchy.B / (um * um)) - 1.0f) / (nd - 1.0f) - 1.0f;
  return l;
}

// ---- optic surfaces ----

// What optic a.optic does at the local position (lx, ly): e is the placement's
// edge distance, h the working height, Z the placement weight, u the edge softness.
LUME_FN OpticSample opticSurface(const ShardArgs& a, float e, float lx, float ly, float h, float Z, float u) {
  OpticSample o;
  o.weight = Z;
  o.dx1 = o.dy1 = o.dx2 = o.dy2 = 0.0f;
  o.blend = 0.0f;
  o.dispersion = 1.0f;
  o.rim = 0.0f;
  const float k = a.strength * a.focal / 50.0f;
  const int32_t nInt = a.copies > 1 ? a.copies : 1;
  const float n = (float)nInt;
  const float r = sqrtf(lx * lx + ly * ly);
  const float T = a.timeSec;
  const uint32_t s = (uint32_t)a.texSeed;
  const float ePos = e > 0.0f ? e : 0.0f;
  switch (a.optic) {
    case 0:  // Prism: triangle
      o.dy1 = -(0.32f * k * h + 0.25f * ePos);
      break;
    case 1:  // Prism: wedge
      o.dy1 = -(0.16f * k * h + 0.9f * k * ePos);
      break;
    case 2:    // Facets: line
    case 5: {  // Facets: fan
      const bool line = a.optic == 2u;
      const float cell = (line ? 1.2f : 1.4f) * h / n;
      const float p = lx / cell + n / 2.0f - 0.5f;
      const float i = floorf(p);
      const float ha = u / cell, aa = ha < 0.5f ? ha : 0.5f;
      const float span = 2.0f * aa;
      o.blend = shardRamp(((p - i) - (0.5f - aa)) / (span > 1e-6f ? span : 1e-6f));
      float m1 = fmodf(i, n), m2 = fmodf(i + 1.0f, n);
      if (m1 < 0.0f) m1 += n;
      if (m2 < 0.0f) m2 += n;
      const float half = truncf(n / 2.0f);
      if (line) {
        const float d1 = (half - m1) * cell, d2 = (half - m2) * cell;
        o.dx1 = 0.85f * k * d1;
        o.dx2 = 0.85f * k * d2;
        if (a.layout == 1) {
          o.dy1 = 0.35f * k * d1;
          o.dy2 = 0.35f * k * d2;
        }
      } else {
        const float f1 = (m1 - half) * 0.12f * k, f2 = (m2 - half) * 0.12f * k;
        const float c1 = cosf(f1), s1 = sinf(f1), c2 = cosf(f2), s2 = sinf(f2);
        o.dx1 = lx * c1 - ly * s1 - lx;
        o.dy1 = ly * c1 + lx * s1 - ly;
        o.dx2 = lx * c2 - ly * s2 - lx;
        o.dy2 = ly * c2 + lx * s2 - ly;
      }
      const float edge = 2.0f * o.blend - 1.0f;
      o.rim = (1.0f - fabsf(edge)) * 0.5f;
      break;
    }
    case 3: {  // Facets: ring
      const float theta = atan2f(ly, lx) + kShardPi;
      const float sector = kShardTwoPi / n;
      const float p = theta / sector - 0.5f;
      const float i = floorf(p);
      const float A = r * sector > 1.0f ? r * sector : 1.0f;
      const float ha = u / A, aa = ha < 0.5f ? ha : 0.5f;
      const float span = 2.0f * aa;
      const float v = ((p - i) - (0.5f - aa)) / (span > 1e-6f ? span : 1e-6f);
      if (v >= 0.0f) {
        o.blend = shardSmooth(v < 1.0f ? v : 1.0f);
        o.rim = (1.0f - fabsf(2.0f * o.blend - 1.0f)) * 0.4f;
      }
      const float p1 = (i + 0.5f) * sector - kShardPi + 0.5f * sector;
      const float p2 = (i + 1.5f) * sector - kShardPi + 0.5f * sector;
      const float reach = 0.22f * k * h;
      o.dx1 = -cosf(p1) * reach;
      o.dy1 = -sinf(p1) * reach;
      o.dx2 = -cosf(p2) * reach;
      o.dy2 = -sinf(p2) * reach;
      break;
    }
    case 4: {  // Facets: shards (nearest and second-nearest random cell points)
      const float F = 1.1f * h / sqrtf(n);
      const float X = lx / F, Y = ly / F;
      const int32_t ix = floorToInt32(X), iy = floorToInt32(Y);
      float best1 = 1e9f, best2 = 1e9f;
      int32_t c1x = ix, c1y = iy, c2x = ix, c2y = iy;
      for (int dyc = -1; dyc <= 1; ++dyc)
        for (int dxc = -1; dxc <= 1; ++dxc) {
          const int32_t cx = (int32_t)((uint32_t)ix + (uint32_t)dxc), cy = (int32_t)((uint32_t)iy + (uint32_t)dyc);
          const float qx = (float)cx + hash01(cx, cy, s + 7u) - X;
          const float qy = (float)cy + hash01(cx, cy, s + 108u) - Y;
          const float d = qx * qx + qy * qy;
          if (d < best1) {
            best2 = best1;
            c2x = c1x;
            c2y = c1y;
            best1 = d;
            c1x = cx;
            c1y = cy;
          } else if (d < best2) {
            best2 = d;
            c2x = cx;
            c2y = cy;
          }
        }
      const float reach = 0.22f * k * h;
      o.dx1 = (hash01(c1x, c1y, s + 13u) - 0.5f) * reach;
      o.dy1 = (hash01(c1x, c1y, s + 114u) - 0.5f) * reach;
      o.dx2 = (hash01(c2x, c2y, s + 13u) - 0.5f) * reach;
      o.dy2 = (hash01(c2x, c2y, s + 114u) - 0.5f) * reach;
      const float g = (sqrtf(best2) - sqrtf(best1)) * F;
      const float soft = 1.5f * u + 1.0f;
      const float v = g / (soft > 1e-6f ? soft : 1e-6f);
      o.blend = 0.5f * (1.0f - shardSmooth(v < 1.0f ? v : 1.0f));
      o.rim = 1.0f - smoothStep(0.0f, 0.3f * u + 2.0f, g);
      break;
    }
    case 6:    // Plate: reeded
    case 7: {  // Plate: fluted
      const float pp = 0.004f * a.patternSize * h, P = pp > 4.0f ? pp : 4.0f;
      const float t = (a.optic == 6u ? lx : ly) / P;
      const float f = t - floorf(t) - 0.5f;
      const float d = -f * P * 2.2f * k;
      if (a.optic == 6u)
        o.dx1 = d;
      else
        o.dy1 = d;
      o.rim = shardRamp((fabsf(f) - 0.42f) / 0.08f) * 0.5f;
      break;
    }
    case 8: {  // Plate: frosted
      const float S = 0.01f * h + 1.0f;
      const float na = valueNoise(lx / S, ly / S, s);
      const float nb = valueNoise(lx / S + 9.1f, ly / S, s);
      const int32_t tx = shardTruncToInt32(lx), ty = shardTruncToInt32(ly);
      const float ga = hash01(tx, ty, s + 3u), gb = hash01(tx, ty, s + 4u);
      o.dx1 = ((ga - 0.5f) + (na - 0.5f) * 0.6f) * k * 0.04f * h;
      o.dy1 = ((gb - 0.5f) + (nb - 0.5f) * 0.6f) * k * 0.04f * h;
      o.dispersion = 0.4f;
      break;
    }
    case 9: {  // Texture: water, a moving height field
      const float ps = 0.01f * a.patternSize;
      const float S = (ps > 0.01f ? ps : 0.01f) * h * 0.6f;
      const float X = lx / S, Y = ly / S;
      const float H0 = valueNoise(X + 0.25f * T, Y - 0.18f * T, s) +
                       0.5f * valueNoise(2.1f * X - 0.4f * T, 2.1f * Y, s + 1u);
      const float X1 = X + 0.02f, Y1 = Y + 0.02f;
      const float Hx = valueNoise(X1 + 0.25f * T, Y - 0.18f * T, s) +
                       0.5f * valueNoise(2.1f * X1 - 0.4f * T, 2.1f * Y, s + 1u);
      const float Hy = valueNoise(X + 0.25f * T, Y1 - 0.18f * T, s) +
                       0.5f * valueNoise(2.1f * X - 0.4f * T, 2.1f * Y1, s + 1u);
      o.dx1 = (Hx - H0) / 0.02f * k * 0.03f * h;
      o.dy1 = (Hy - H0) / 0.02f * k * 0.03f * h;
      break;
    }
    case 10: {  // Texture: hammered, a brick-offset grid of dimples
      const float pp = 0.003f * a.patternSize * h, P = pp > 4.0f ? pp : 4.0f;
      const float X = lx / P;
      const int32_t i = floorToInt32(X);
      const float V = ly / P + 0.5f * (float)(i & 1);
      o.dx1 = ((X - floorf(X)) - 0.5f) * P * 1.4f * k;
      o.dy1 = ((V - floorf(V)) - 0.5f) * P * 1.4f * k;
      break;
    }
    case 11: {  // Texture: ripple, rings travelling outward
      const float rho = r + 0.001f;
      const float pp = 0.004f * a.patternSize * h, P = pp > 4.0f ? pp : 4.0f;
      const float w = sinf(rho / P * kShardTwoPi - 2.0f * T);
      o.dx1 = lx / rho * w * k * 0.012f * h;
      o.dy1 = ly / rho * w * k * 0.012f * h;
      break;
    }
    case 12: {  // Texture: rain, one drop per grid cell
      const float pp = 0.004f * a.patternSize * h, P = pp > 6.0f ? pp : 6.0f;
      const int32_t i = floorToInt32(lx / P), j = floorToInt32(ly / P);
      const float cx = (hash01(i, j, s + 21u) * 0.6f + (float)i + 0.2f) * P;
      const float cy = (hash01(i, j, s + 122u) * 0.6f + (float)j + 0.2f) * P;
      const float R = (hash01(i, j, s + 22u) * 0.3f + 0.15f) * P;
      const float ddx = lx - cx, ddy = ly - cy;
      const float d = sqrtf(ddx * ddx + ddy * ddy);
      if (d < R) {
        const float q = d / R;
        const float g = (2.0f * k + 1.0f) * (1.0f - q) + 1.0f;
        o.dx1 = -ddx * g;
        o.dy1 = -ddy * g;
        o.rim = smoothStep(0.8f, 1.0f, q) * 0.6f;
      }
      break;
    }
    case 13:  // Mirror: front mirror, reflected about the placement's edge line
      o.dy1 = -2.0f * e;
      o.dispersion = 0.0f;
      break;
    case 14:  // Mirror: book match
      o.dx1 = lx < 0.0f ? -2.0f * lx : 0.0f;
      o.dispersion = 0.0f;
      break;
    case 15: {  // Glass ball
      const float R0 = 0.5f * a.coverage * h, R = R0 > 4.0f ? R0 : 4.0f;
      const float q = r / R;
      const float ee = u / R * 0.6f, eps = ee > 0.01f ? ee : 0.01f;
      o.weight = 1.0f - smoothStep(1.0f - eps, 1.0f + eps, q);
      const float g = (0.4f * k + 0.6f) * (0.35f * q * q + 0.55f);
      o.dx1 = -lx * (1.0f + g);
      o.dy1 = -ly * (1.0f + g);
      o.rim = shardSmooth(clampf((q - 0.82f) / 0.18f, 0.0f, 1.0f)) * o.weight * 0.8f;
      break;
    }
    case 16: {  // Smear: one side
      const float reach = ePos / (0.2f * h + 1.0f);
      o.dy1 = -0.08f * k * h * (reach < 1.0f ? reach : 1.0f);
      o.dispersion = 0.7f;
      break;
    }
    default: {  // Smear: ring
      const float rho = r + 0.001f;
      const float g = smoothStep(0.0f, 0.5f * h, rho) * 0.06f * k * h;
      o.dx1 = lx / rho * g;
      o.dy1 = ly / rho * g;
      o.dispersion = 0.7f;
      break;
    }
  }
  return o;
}

// ---- frame reads ----

// One axis of a read mirrored into [-0.5, n - 0.5]: the edge row or column
// repeats once, then the picture runs backwards.
LUME_FN float shardMirror(float q, int32_t n) {
  const float period = 2.0f * (float)n;
  float t = q + 0.5f;
  // fmodf leaves a value in [0, period) as it is; only others need it.
  if (!(t >= 0.0f && t < period)) t = fmodf(t, period);
  if (t < 0.0f) t += period;
  if (t > (float)n) t = period - t;
  if (!(t >= 0.0f)) t = 0.0f;  // a position that is not a number
  return t - 0.5f;
}

// The frame at (qx, qy) in pixels, mirrored at the edges, bilinear, decoded to linear light.
LUME_FN F4 shardRead(const uint32_t* frame, int32_t w, int32_t h, int32_t colourSpace, float qx, float qy) {
  const F4 p = samplePacked(frame, w, h, shardMirror(qx, w), shardMirror(qy, h));
  return f4(transferToLinear(colourSpace, p.r), transferToLinear(colourSpace, p.g),
            transferToLinear(colourSpace, p.b), 1.0f);
}

// The brightest of three channels.
LUME_FN float shardMax3(float r, float g, float b) {
  const float m = r > g ? r : g;
  return m > b ? m : b;
}

// The highlight boost: bright reads gain up to `gain` (2^stops - 1) on top.
LUME_FN F4 shardBoost(F4 c, float gain) {
  const float M = shardMax3(c.r, c.g, c.b);
  const float t = (M - 0.55f) / 0.45f;
  const float b = shardRamp(t);
  const float f = 1.0f + gain * (b * b);
  return f4(c.r * f, c.g * f, c.b * f, c.a);
}

// The soft knee's factor for a brightest channel M above 0.85: it brings M
// toward 1.25, never above.
LUME_FN float shardKnee(float M) { return ((1.0f - expf(-(M - 0.85f) / 0.4f)) * 0.4f + 0.85f) / M; }

// ---- the trace of one pixel ----

// The values of the rule that are the same for every pixel of a record. The
// GPU works them out per pixel; the CPU rows once per row range, with the same
// helpers, so every pixel gets the very values of the rule.
struct ShardUniform {
  float s, c;  // sine and cosine of the rotation
  float u;     // edge softness in pixels
  float gain;  // highlight boost: 2^stops - 1
  ShardCauchy cauchy;
};
LUME_FN ShardUniform shardUniform(const ShardArgs& a) {
  ShardUniform un;
  un.s = sinf(a.angle);
  un.c = cosf(a.angle);
  const float w = (float)a.width;
  const float gmm = 10.0f * a.gap, g = gmm > 5.0f ? gmm : 5.0f;  // the gap in mm, at least 5
  const float N = a.aperture > 1.0f ? a.aperture : 1.0f;
  const float soft = a.focal * a.focal / (N * g) / 36.0f * w * 0.5f;
  const float softer = soft > 0.75f ? soft : 0.75f;
  un.u = 0.45f * w < softer ? 0.45f * w : softer;
  un.gain = a.highlightStops > 0.0f ? exp2f(a.highlightStops) - 1.0f : 0.0f;
  un.cauchy = shardCauchy(a.n_d, a.abbe);
  return un;
}

// The frame every read of a pixel takes: the earlier one when asked for and there.
LUME_FN const uint32_t* shardFrame(const ShardArgs& a) { return (a.outsideMode == 1 && a.prev) ? a.prev : a.src; }

// Where the glass sends the rays of one pixel: the glass weight and, for a
// pixel with glass, every sample's first displacement and sample 0's second
// one in picture axes, with what sample 0 says of blend, dispersion and rim.
struct ShardRays {
  float weight;
  float d1x[4], d1y[4];
  float d2x, d2y;
  float blend;
  float dispersion;
  float rim;
  int32_t samples;  // 1, or 4 for the textured optics
};

// The rays of pixel (x, y); false when the pixel holds no glass (weight at
// most 0.001) and passes the picture through.
LUME_FN bool shardRays(const ShardArgs& a, int x, int y, const ShardUniform& un, ShardRays& rays) {
  const float w = (float)a.width, h = (float)a.height;

  // The pixel in the optic's own axes (x along the optic, y across it).
  const float px = (float)x + 0.5f, py = (float)y + 0.5f;
  const float dx = px - a.centreX, dy = py - a.centreY;
  const float s = un.s, c = un.c;
  const float lx = c * dx + s * dy, ly = -s * dx + c * dy;

  // Edge softness: longer lenses, wider apertures and a closer glass blur more.
  const float u = un.u;

  // Placement: weight Z and edge distance e.
  float Z = 1.0f, e = h;
  const float twoU = 2.0f * u, ramp = twoU > 1e-6f ? twoU : 1e-6f;
  if (a.placement == 0u) {
    const float E = fabsf(s) * w + fabsf(c) * h;
    e = (px - w / 2.0f) * (-s) + (py - h / 2.0f) * c - (E / 2.0f - E * a.coverage);
    Z = shardRamp((u + e) / ramp);
  } else if (a.placement == 1u) {
    e = a.coverage * h * 0.5f - fabsf(ly);
    Z = shardRamp((u + e) / ramp);
  } else if (a.placement == 2u) {
    e = sqrtf(dx * dx + dy * dy) - sqrtf(w * w + h * h) * a.coverage * 0.5f * 0.6f;
    Z = smoothStep(-u, u, e);
  }
  // The glass ball alone weighs itself; every other optic's weight is Z.
  rays.weight = Z;
  if (a.optic != kShardGlassBall && Z <= 0.001f) return false;

  // Optic samples.
  OpticSample sm[4];
  int S = 1;
  if (opticIsTextured(a.optic)) {
    const float bb = 0.0025f * a.patternSize * h, b0 = bb > 2.0f ? bb : 2.0f;
    const float b = b0 < u * 0.5f ? b0 : u * 0.5f;
    const float o = 0.7f * b;
    sm[0] = opticSurface(a, e, lx - o, ly - o, h, Z, u);
    sm[1] = opticSurface(a, e, lx + o, ly - o, h, Z, u);
    sm[2] = opticSurface(a, e, lx - o, ly + o, h, Z, u);
    sm[3] = opticSurface(a, e, lx + o, ly + o, h, Z, u);
    S = 4;
  } else {
    sm[0] = opticSurface(a, e, lx, ly, h, Z, u);
  }
  rays.weight = sm[0].weight;
  if (rays.weight <= 0.001f) return false;

  // Displacements in picture axes.
  for (int j = 0; j < S; ++j) {
    rays.d1x[j] = c * sm[j].dx1 - s * sm[j].dy1;
    rays.d1y[j] = s * sm[j].dx1 + c * sm[j].dy1;
  }
  rays.d2x = c * sm[0].dx2 - s * sm[0].dy2;
  rays.d2y = s * sm[0].dx2 + c * sm[0].dy2;
  rays.blend = sm[0].blend;
  rays.dispersion = sm[0].dispersion;
  rays.rim = sm[0].rim;
  rays.samples = S;
  return true;
}

// The untouched picture at pixel (x, y): a read at whole pixel positions, so
// that with a decode table (the decoded value of every 10-bit code, or null)
// it is a look-up of the pixel's own codes.
LUME_FN F4 shardDirect(const uint32_t* frame, int32_t w, int32_t h, int32_t colourSpace, int x, int y,
                       const float* decoded) {
  if (!decoded || !frame || w <= 0 || h <= 0) return shardRead(frame, w, h, colourSpace, (float)x, (float)y);
  // The mirrored position of a whole pixel is a whole pixel (itself inside the
  // frame), so the bilinear read is that pixel.
  const bool inside = x >= 0 && x < w && y >= 0 && y < h;
  const int cx = inside ? x : clampi((int)shardMirror((float)x, w), 0, w - 1);
  const int cy = inside ? y : clampi((int)shardMirror((float)y, h), 0, h - 1);
  const uint32_t p = frame[(int64_t)cy * w + cx];
  return f4(decoded[p & 1023u], decoded[(p >> 10) & 1023u], decoded[(p >> 20) & 1023u], 1.0f);
}

// A pixel without glass: the picture passed through, no glow.
LUME_FN void shardPassThrough(const ShardArgs& a, int64_t at, F4 direct) {
  storeFloats4(&a.traced[at].r, direct.r, direct.g, direct.b, 1.0f);
  storeFloats4(&a.glowSrc[at].r, 0.0f, 0.0f, 0.0f, 0.0f);
}

// What follows the spectral sums of a pixel with glass: (r, g, b) is the
// normalised colour; smudge, rim light and the soft knee, then both outputs.
LUME_FN void shardFinish(const ShardArgs& a, int64_t at, F4 direct, const ShardRays& rays, float r, float gg,
                         float bl) {
  // Smudge: a faintly blue veil that also desaturates.
  if (a.smudge > 0.0f) {
    const float av = 0.25f * a.smudge;
    const float L = 0.2126f * r + 0.7152f * gg + 0.0722f * bl;
    r += (L - r) * 0.5f * av + 0.08f * av;
    gg += (L - gg) * 0.5f * av + 0.08f * av;
    bl += (L - bl) * 0.5f * av + 0.09f * av;
  }
  // Rim light.
  const float rim = rays.rim;
  const float lift = (0.22f * a.smudge + 0.06f) * rim;
  r += lift;
  gg += lift;
  bl += lift;
  // Soft knee toward 1.25.
  const float M = shardMax3(r, gg, bl);
  if (M > 0.85f) {
    const float k = shardKnee(M);
    r *= k;
    gg *= k;
    bl *= k;
  }
  // Outputs.
  const float weight = rays.weight;
  storeFloats4(&a.traced[at].r, direct.r + (r - direct.r) * weight, direct.g + (gg - direct.g) * weight,
               direct.b + (bl - direct.b) * weight, 1.0f);
  const float M2 = shardMax3(r, gg, bl);
  const float q = shardRamp((M2 - 0.6f) / 0.6f);
  const float G = (0.6f * weight + 3.6f * weight * (1.0f - weight)) * q + 0.3f * rim;
  storeFloats4(&a.glowSrc[at].r, r * G, gg * G, bl * G, 1.0f);
}

// One pixel of k_shard.
LUME_FN void shardPixel(int x, int y, const ShardArgs& a) {
  const ShardUniform un = shardUniform(a);
  const int64_t at = (int64_t)y * a.width + x;
  const uint32_t* frame = shardFrame(a);

  // The untouched picture; pixels without glass pass it through.
  const F4 direct = shardRead(frame, a.srcW, a.srcH, a.colourSpace, (float)x, (float)y);
  ShardRays rays;
  if (!shardRays(a, x, y, un, rays)) {
    shardPassThrough(a, at, direct);
    return;
  }
  const int S = rays.samples;
  const float blend = rays.blend;
  const bool twoFacets = blend > 0.002f;
  const bool boost = a.highlightStops > 0.0f;
  const float gain = un.gain;

  // Wavelengths, each bent by its own index.
  const int W = a.wavelengths > 1 ? a.wavelengths : 1;
  const bool smear = opticIsSmear(a.optic);
  const int taps = smear ? 5 : 1;
  const float perTap = (float)(S * taps);
  const float scale = a.chromAb * 2.2f * rays.dispersion;
  float sr = 0.0f, sg = 0.0f, sb = 0.0f, wr = 0.0f, wg = 0.0f, wb = 0.0f;
  for (int i = 0; i < W; ++i) {
    const ShardLine l = shardLine(i, W, un.cauchy, a.n_d);
    const float m = l.spread * scale + 1.0f;
    float tr = 0.0f, tg = 0.0f, tb = 0.0f;
    for (int j = 0; j < S; ++j)
      for (int t = 0; t < taps; ++t) {
        const float f = smear ? 0.2f + 0.4f * (float)t : 1.0f;
        const float d1x = rays.d1x[j], d1y = rays.d1y[j];
        F4 c1 = shardRead(frame, a.srcW, a.srcH, a.colourSpace, (float)x + d1x * m * f, (float)y + d1y * m * f);
        if (boost) c1 = shardBoost(c1, gain);
        if (twoFacets) {
          F4 c2 = shardRead(frame, a.srcW, a.srcH, a.colourSpace, (float)x + rays.d2x * m * f,
                            (float)y + rays.d2y * m * f);
          if (boost) c2 = shardBoost(c2, gain);
          c1.r = c1.r + (c2.r - c1.r) * blend;
          c1.g = c1.g + (c2.g - c1.g) * blend;
          c1.b = c1.b + (c2.b - c1.b) * blend;
        }
        tr += c1.r;
        tg += c1.g;
        tb += c1.b;
      }
    sr += tr / perTap * l.wR;
    sg += tg / perTap * l.wG;
    sb += tb / perTap * l.wB;
    wr += l.wR;
    wg += l.wG;
    wb += l.wB;
  }
  shardFinish(a, at, direct, rays, sr / (wr > 1e-5f ? wr : 1e-5f), sg / (wg > 1e-5f ? wg : 1e-5f),
              sb / (wb > 1e-5f ? wb : 1e-5f));
}

// The output encode of one pixel: traced plus gained glow, encoded.
LUME_FN void shardfinPixel(int x, int y, const ShardfinArgs& a) {
  const int64_t at = (int64_t)y * a.width + x;
  const F4 t = a.traced[at];
  float r = t.r, g = t.g, b = t.b;
  if (a.glow && a.glowGain > 0.0f) {
    const F4 gl = a.glow[at];
    r += a.glowGain * gl.r;
    g += a.glowGain * gl.g;
    b += a.glowGain * gl.b;
  }
  const uint32_t cs = (uint32_t)a.colourSpace;
  storeFloats4(&a.out[at].r, transferFromLinear(cs, r), transferFromLinear(cs, g), transferFromLinear(cs, b), 1.0f);
}

}  // namespace lume

#if !defined(__CUDACC__)
namespace lume {
// The CPU rows of both kernels (refrax_kernels.cpp): several pixels at a
// time, with the decode and encode curves evaluated side by side (see
// refrax_rows.h).
void shardTraceRows(const ShardArgs& a, int y0, int y1);
void shardFinishRows(const ShardfinArgs& a, int y0, int y1);
// Rows y0 .. y1 - 1 of k_shard put elsewhere than the record's images: row y
// at (y - y0) x width of traced and of glow, and glass[y - y0] set to 1
// where the row holds a pixel with glass, 0 where every pixel of it passed
// through (its glow source all zeros).
struct ShardRowsInto {
  F4* traced;
  F4* glow;
  uint8_t* glass;
};
// Whether shardTraceRowsInto takes a's rows; when it does not it does nothing.
bool shardTracesInto(const ShardArgs& a);
void shardTraceRowsInto(const ShardArgs& a, int y0, int y1, const ShardRowsInto& into);
// Runs rows over every row of a, in blocks of a few rows that the threads
// of the launch claim one after another until none is left.
void shardRowsInBlocks(const ShardArgs& a, void (*rows)(const ShardArgs&, int, int));
}  // namespace lume
#endif

// The spectral trace. On the CPU its row body takes small blocks of rows as
// threads ask for them, since the glass may cover a part of the frame only.
LUME_KERNEL_CPU(k_shard, lume::ShardArgs, shardRun) { lume::shardPixel(x, y, a); }

// Glow and output encode.
LUME_KERNEL_ROWS(k_shardfin, lume::ShardfinArgs, shardfinRows) { lume::shardfinPixel(x, y, a); }

#if !defined(__CUDACC__)
static void shardRows(const lume::ShardArgs& a, int y0, int y1) { lume::shardTraceRows(a, y0, y1); }
static void shardRun(const void* record) {
  lume::shardRowsInBlocks(*static_cast<const lume::ShardArgs*>(record), &shardRows);
}
static void shardfinRows(const lume::ShardfinArgs& a, int y0, int y1) { lume::shardFinishRows(a, y0, y1); }
#endif
