// The CRT monitor family: the tube's input and composite signal, the beam and
// phosphor mask, the glass finish and three overlay kernels.
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

// Turns a picture into that of a tube monitor, one output pixel at a time. k_crtdown reduces
// packed frames to an F4 image, k_crtsig degrades it as a luma and chroma signal, k_crtbeam
// converts it to linear light and draws beams and mask, and k_crtfin adds glow and reflections
// before encoding for display. That order matters, since the beam stage expects encoded values and
// the finish expects linear ones. The overlay kernels instead blend boxes, markers and curves into
// an existing image in place. The argument structs carry fixed-size arrays and raw pointers, and
// their sizes are checked at compile time.
struct CrtdownArgs {
  int32_t width, height;
  const uint32_t* src;
  const uint32_t* prev1;  // may be null
  const uint32_t* prev2;  // may be null
  int32_t srcWidth, srcHeight;
  float persistence;
  F4* dst;
};
// Counts 8 bytes of size, 24 of pointers, 8 of source size, 4 for persistence, 4 of padding and 8
// for dst. A field change that alters the size stops the build here.
static_assert(sizeof(CrtdownArgs) == 56, "CrtdownArgs layout");

struct CrtsigArgs {
  int32_t width, height;
  const F4* src;
  F4* dst;
  float lumaBlur, chromaBlur, smear, peaking, streak, streakLevel, noise, rfNoise, noiseFrame;
  float saturation, contrast, brightness, gradeAmount;
  F4 gain, shadowColour, midColour, highColour, bloomColour;
  float bloom, knee, threshold, dotCrawl, phaseFrame, edge, tintMix;
  F4 tint;
  float rainbow, streakLines, grain, grainSize, grainColour, falseSmooth, falseSteps, falsePhase, falseChroma;
  float sparkle, falseColour, falseScale;
};
static_assert(sizeof(CrtsigArgs) == 248, "CrtsigArgs layout");

struct CrtbeamArgs {
  int32_t width, height;
  const F4* src;
  int32_t srcWidth, srcHeight;
  float beamMin, beamMax, beamLift, convergence, curvature, vignette, maskPitch, maskStrength, maskGlow, brightness;
  float humPosition, humAmount, scale;
  int32_t maskPattern;
  F4* dst;
  float greenOffset, triadNoise, noiseFrame, contour, trackingBar, trackingPosition, interlace, field, ghost;
  float ghostOffset, ripple, ripplePhase, bandAmount, bandMode, bandPosition, cornerRadius, edgeGlow;
  F4 edgeColour;
  float bezelGlow;
  F4 bezelColour;
};
static_assert(sizeof(CrtbeamArgs) == 192, "CrtbeamArgs layout");

struct CrtfinArgs {
  int32_t width, height;
  const F4* src;
  const F4* glowA;  // may be null: no halation, glow or veil
  const F4* glowB;  // null: no glow or veil
  int32_t glowAWidth, glowAHeight, glowBWidth, glowBHeight;
  float glow, veil, moire, reflection, curvature, noise, noiseFrame, scale, exposure;
  F4 veilTint;
  F4* dst;
  float interference, interferenceAngle, interferencePeriod, interferencePhase, halation;
  F4 halationColour;
  float glowSpread;
};
static_assert(sizeof(CrtfinArgs) == 152, "CrtfinArgs layout");

// These sizes are part of the argument structs' layout, so changing one also changes the size
// asserted for the struct that uses it.
constexpr int kCrtHudBoxes = 4, kCrtHudMarkers = 8, kCrtBoxes = 12, kCrtCurves = 24, kCrtLinks = 24;

struct CrthudArgs {
  int32_t width, height;
  F4* image;
  int32_t boxCount, markerCount;
  float boxes[kCrtHudBoxes][4];
  float markers[kCrtHudMarkers][4];
  F4 colour;
  float opacity, cellWidth;
};
static_assert(sizeof(CrthudArgs) == 240, "CrthudArgs layout");

struct CrtboxArgs {
  int32_t width, height;
  F4* image;
  int32_t boxCount, curveCount;
  float boxes[kCrtBoxes][4];
  float boxStyles[kCrtBoxes][4];
  float curves[kCrtCurves][4];
  F4 colourA, colourB;
  float opacity, cellWidth, lineWidth, bend, linePattern, fillMode;
};
// The three arrays take 192, 192 and 384 bytes, the leading fields 24, the colours 32 and the last
// six floats 24.
static_assert(sizeof(CrtboxArgs) == 848, "CrtboxArgs layout");

struct CrtlinkArgs {
  int32_t width, height;
  F4* image;
  int32_t linkCount;
  float links[kCrtLinks][4];
  float bends[kCrtLinks];
  F4 colour;
  float curvature, lineWidth, linePattern, opacity, dashScale;
};
static_assert(sizeof(CrtlinkArgs) == 536, "CrtlinkArgs layout");

// ---- k_crtdown ----

LUME_FN F4 crtRead(const uint32_t* img, const CrtdownArgs& a, float x, float y) {
  return samplePacked(img, a.srcWidth, a.srcHeight, x, y);
}

// Averages a grid of samples over the source area under each output pixel. Older frames join by
// maximum, so a bright spot that has moved on leaves a fading trail.
LUME_KERNEL(k_crtdown, lume::extra::CrtdownArgs) {
  const float rx = (float)a.srcWidth / (float)a.width, ry = (float)a.srcHeight / (float)a.height;
  // About one sample per source pixel, up to 4 across and 6 down: 1920 to 640 gives a ratio of 3
  // and 3 samples. The inner limit of 8 bounds the value before the integer cast.
  const int nx = clampi((int)ceilf(fminf(rx, 8.0f)), 1, 4), ny = clampi((int)ceilf(fminf(ry, 8.0f)), 1, 6);
  const bool p1 = a.persistence > 0.0f && a.prev1, p2 = a.persistence > 0.0f && a.prev2;
  // The frame before last fades twice: with a persistence of 0.5 it counts for 0.25.
  const float k2 = a.persistence * a.persistence;
  float r = 0, g = 0, b = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // Samples sit at the centres of equal parts. With rx = 3 and nx = 3, the first sample of
      // pixel 0 lands on source coordinate 0, the centre of the first source pixel.
      const float px = ((float)x + ((float)i + 0.5f) / (float)nx) * rx - 0.5f;
      const float py = ((float)y + ((float)j + 0.5f) / (float)ny) * ry - 0.5f;
      F4 c = crtRead(a.src, a, px, py);
      if (p1) {
        const F4 q = crtRead(a.prev1, a, px, py);
        // Taking the larger value, not the sum, means a still picture does not brighten as long as
        // persistence is at most 1.
        c.r = fmaxf(c.r, a.persistence * q.r), c.g = fmaxf(c.g, a.persistence * q.g), c.b = fmaxf(c.b, a.persistence * q.b);
      }
      if (p2) {
        const F4 q = crtRead(a.prev2, a, px, py);
        c.r = fmaxf(c.r, k2 * q.r), c.g = fmaxf(c.g, k2 * q.g), c.b = fmaxf(c.b, k2 * q.b);
      }
      r += c.r, g += c.g, b += c.b;
    }
  const float n = (float)(nx * ny);
  a.dst[(int64_t)y * a.width + x] = f4(r / n, g / n, b / n, 1.0f);
}

// ---- k_crtsig ----

LUME_FN float yiqI(F4 c) { return 0.596f * c.r - 0.274f * c.g - 0.322f * c.b; }
LUME_FN float yiqQ(F4 c) { return 0.211f * c.r - 0.523f * c.g + 0.312f * c.b; }

// Rec. 709 luma of the pixel at (i, j), both clamped to the image.
LUME_FN float crtE(const CrtsigArgs& a, int i, int j) { return luma709(loadImage(a.src, a.width, a.height, i, j)); }

LUME_FN void crtsigPixel(const CrtsigArgs& a, int x, int y) {
  const float W = (float)a.width;
  const int F = truncToInt32(a.noiseFrame);
  const uint32_t uF = (uint32_t)F;
  const float P = a.phaseFrame;
  const F4* row = a.src + (int64_t)y * a.width;
  // 1-2. Window and row filters, in one pass.
  const float sY = fmaxf(a.lumaBlur, 0.3f), sW = 2.5f * sY + 1.0f, sC = fmaxf(a.chromaBlur, 0.3f);
  // The floor keeps the exponential below from dividing by zero when smear is off.
  const float s = fmaxf(a.smear, 0.05f);
  const float reach = 3.0f * fmaxf(fmaxf(sW, sC), 2.0f * s + 2.0f);
  // The window covers three widths of the widest filter, up to 48 pixels a side. With the filters
  // at their floors, reach is 3 * 2.1 = 6.3 and n is 7.
  const int n = clampi((int)ceilf(fminf(reach, 64.0f)), 1, 48);
  float ys = 0, ysw = 0, yw = 0, yww = 0, ci = 0, cq = 0, cw = 0, ysm = 0, ysmw = 0, V = 0;
  F4 self = row[x];
  for (int k = -n; k <= n; ++k) {
    // Positions past the ends repeat the edge pixel, so the borders do not darken.
    const F4 p = row[clampi(x + k, 0, a.width - 1)];
    const float Yk = luma601(p.r, p.g, p.b);
    const float kk = (float)(k * k);
    // Three Gaussians share one loop: a narrow and a wide one for luma, whose difference drives
    // the peaking, and one for chroma.
    const float wY = expf(-kk / (2.0f * sY * sY)), wW = expf(-kk / (2.0f * sW * sW)), wC = expf(-kk / (2.0f * sC * sC));
    ys += Yk * wY, ysw += wY;
    yw += Yk * wW, yww += wW;
    ci += yiqI(p) * wC, cq += yiqQ(p) * wC, cw += wC;
    // Uses only this pixel and those to its left, so the smear trails to the right.
    if (k <= 0) {
      const float wS = expf((float)k / s);
      ysm += Yk * wS, ysmw += wS;
    }
    // Keeps the strongest decayed excess over streakLevel from the left, so one bright spot draws
    // a streak and several do not add up.
    if (k < 0) V = fmaxf(V, expf((float)k / (3.0f * s + 4.0f)) * clampf(Yk - a.streakLevel, 0.0f, 1.0f));
  }
  // No weight sum can be zero, since k = 0 adds a weight of 1 to each.
  const float Ys = ys / ysw, Yw = yw / yww, Ysm = ysm / ysmw;
  float I = ci / cw, Q = cq / cw;
  const float I0 = yiqI(self), Q0 = yiqQ(self);
  // 3.
  float L = Ys + a.peaking * (Ys - Yw);
  if (a.smear > 0.0f) L += (Ysm - L) * clampf(a.smear, 0.0f, 1.0f);
  L += a.streak * V;
  // 4. Dot crawl.
  if (a.dotCrawl > 0.0f) {
    // The dots are strongest where the chroma blur changed the colour, at coloured edges, with a
    // little from the chroma itself; the strength stops at 0.5.
    const float h = fminf(3.0f * (fabsf(I0 - I) + fabsf(Q0 - Q)) + 0.12f * sqrtf(I * I + Q * Q), 0.5f);
    // The parity gives a checkerboard that swaps its light and dark cells when the truncated phase
    // moves by one.
    const int32_t parity = wrapAdd(x + y, truncToInt32(P));
    L += (parity & 1) ? h * a.dotCrawl * 0.5f : -h * a.dotCrawl * 0.5f;
  }
  // 5. Edge.
  if (a.edge > 0.0f)
    L += a.edge * (1.2f * (crtE(a, x, y) - crtE(a, x - 2, y - 1)) + 0.45f * fabsf(crtE(a, x + 2, y + 1) - crtE(a, x - 2, y - 1)));
  // 6. False colour.
  if (a.falseColour > 0.0f) {
    // The smooth variant colours from a luma averaged along the row and over seven rows, so the
    // bands ignore fine detail. The other uses L itself and drifts with the phase.
    const bool smooth = a.falseSmooth > 0.0f;
    float Lb, t, gate0, gateSpan, cut0, cutSpan, depth;
    if (smooth) {
      float M = 0.0f;
      for (int d = -3; d <= 3; ++d) M += crtE(a, x, y + d);
      M /= 7.0f;
      // falseSmooth pulls the luma towards the mean of the wide row blur and the column average;
      // at 1 it replaces L.
      Lb = L + a.falseSmooth * ((Yw + M) * 0.5f - L);
      t = powf(clampf(Lb, 0.0f, 1.0f), 1.5f) * a.falseScale;
      gate0 = 0.025f, gateSpan = 0.065f, cut0 = 0.55f, cutSpan = 0.3f, depth = 0.9f;
    } else {
      Lb = L;
      t = L * a.falseScale + 0.008f * P;
      gate0 = 0.06f, gateSpan = 0.22f, cut0 = 0.78f, cutSpan = 0.22f, depth = 0.75f;
    }
    // Rounds down to even steps: with 4 steps, 0.6 becomes 0.5, giving flat areas of colour.
    if (a.falseSteps > 0.0f) t = floorf(t * a.falseSteps) / a.falseSteps;
    const float ang = 6.2831855f * t + a.falsePhase;
    // The effect fades in above gate0, which keeps blacks neutral, and weakens in highlights. In
    // the unsmoothed variant L = 1 leaves a quarter of it.
    const float k = a.falseColour * ramp01((Lb - gate0) / gateSpan) * (1.0f - depth * ramp01((L - cut0) / cutSpan));
    // Without a set chroma, the radius follows the present chroma plus 0.15, so grey areas also
    // gain colour.
    const float r = a.falseChroma > 0.0f ? a.falseChroma : 0.5f * sqrtf(I * I + Q * Q) + 0.15f;
    if (smooth) L = fmaxf(L, k * (0.16f + 0.5f * Lb));
    I += 0.85f * k * (r * cosf(ang) - I);
    Q += 0.85f * k * (r * sinf(ang) - Q);
  }
  // 7. Sparkles.
  if (a.sparkle > 0.0f) {
    // Halving the frame number holds a pattern of sparkles for two frames. At strength 1 about 0.6
    // % of the pixels light up.
    const uint32_t q = (uint32_t)(F / 2);
    if (hash01(x, y, q + 91u) > 1.0f - 0.006f * a.sparkle) {
      const float ang = 6.2831855f * hash01(x, y, q + 92u);
      L += 0.22f;
      I += 0.3f * cosf(ang);
      Q += 0.3f * sinf(ang);
    }
  }
  // 8. Rainbow.
  if (a.rainbow > 0.0f) {
    // Grows from luma 0.38 to full at 0.9, so dark areas keep their own chroma.
    const float w = ramp01((L - 0.38f) / 0.52f);
    const float ang = 6.2831855f * (1.6f * L + 0.0045f * (float)x + 0.0075f * (float)y + 0.004f * P);
    I = I * (1.0f - 0.6f * a.rainbow * w) + 0.11f * a.rainbow * w * cosf(ang);
    Q = Q * (1.0f - 0.6f * a.rainbow * w) + 0.11f * a.rainbow * w * sinf(ang);
  }
  // 9. Line segments.
  if (a.streakLines > 0.0f && hash01(y, F, 31u) > 1.0f - 0.035f * a.streakLines) {
    // A hash of row and frame decides which rows get a segment; it covers 8 to 38 % of the width
    // and may run off the right side.
    const float start = hash01(y, F, 32u) * W, length = (0.08f + 0.3f * hash01(y, F, 33u)) * W;
    const float m = ((float)x - start) / length;
    // The sine fades both ends of the segment, and x / 3 breaks it into grains three pixels wide.
    if (m > 0.0f && m < 1.0f) L += 0.35f * sinf(3.14159f * m) * (0.6f + 0.4f * hash01(x / 3, y, uF));
  }
  // 10. Noise.
  L += (hash01(x, y, uF) - 0.5f) * a.noise;
  // 11. RF noise.
  if (a.rfNoise > 0.0f) {
    const float fx = (float)x, fy = (float)y;
    // Coordinates are divided across the row only, so the noise forms short horizontal dashes and
    // not round blobs.
    const float A = valueNoise(fx / 7.0f, fy, uF), B = valueNoise(fx / 2.0f, fy, uF + 1u);
    const float C = valueNoise(fx / 11.0f, fy, uF + 2u), D = valueNoise(fx / 11.0f, fy, uF + 3u);
    // Bands of 12 rows are picked anew with the frame number; about one in five gets noise 2.5
    // times as strong.
    const float m = hash01(y / 12, F, 5u) > 0.8f ? 2.5f : 1.0f;
    L = (1.0f - 0.35f * a.rfNoise) * L + 0.22f * a.rfNoise * m * (2.0f * (A - 0.5f) + 1.2f * (B - 0.5f)) + 0.12f * a.rfNoise;
    I += 0.24f * a.rfNoise * (C - 0.5f);
    Q += 0.24f * a.rfNoise * (D - 0.5f);
  }
  // 12. Decode.
  float c[3] = {L + 0.956f * I + 0.621f * Q, L - 0.272f * I - 0.647f * Q, L - 1.106f * I + 1.703f * Q};
  // Yl is kept for the grain below, so its strength depends on the luma before the picture
  // controls.
  const float Yl = luma601(c[0], c[1], c[2]);
  for (float& v : c) v = Yl + a.saturation * (v - Yl);
  // 13. Grain.
  if (a.grain > 0.0f) {
    const float g = fmaxf(a.grainSize, 1.0f), fx = (float)x, fy = (float)y;
    const float gA = valueNoise(fx / g, fy, uF + 41u), gB = valueNoise(fx / (0.35f * g), fy, uF + 42u);
    const float nc[3] = {valueNoise(fx / g, fy, uF + 43u), valueNoise(fx / g, fy, uF + 44u), valueNoise(fx / g, fy, uF + 45u)};
    const float mono = 2.0f * (gA - 0.5f) + 0.9f * (gB - 0.5f);
    const float Yc = clampf(Yl, 0.0f, 1.0f);
    // Grain is weakest in black, 0.05, and rises to 0.13 at white; a luma of 0.25 gives 0.11.
    const float amp = a.grain * (0.05f + 0.16f * sqrtf(Yc) - 0.08f * Yc);
    for (int i = 0; i < 3; ++i)
      c[i] = fmaxf(c[i] + amp * ((1.0f - a.grainColour) * mono + 1.3f * a.grainColour * 2.0f * (nc[i] - 0.5f)), 0.0f);
  }
  // 14. Picture controls.
  const float gc[3] = {a.gain.r, a.gain.g, a.gain.b};
  // Contrast turns about mid grey, which it leaves at 0.5, before gain and brightness scale the
  // result.
  for (int i = 0; i < 3; ++i) c[i] = ((c[i] - 0.5f) * a.contrast + 0.5f) * gc[i] * a.brightness;
  // 15. Knee.
  if (a.knee > 0.0f) {
    const float Y = fmaxf(luma601(c[0], c[1], c[2]), 0.0001f);
    if (Y > a.knee) {
      // Above the knee, luma bends towards knee + 0.85 * (1 - knee). With a knee of 0.6 that limit
      // is 0.94, and a luma of 1 becomes about 0.81. Scaling the channels by one factor keeps the
      // hue. The knee must stay below 1, as 1 - knee is a divisor.
      const float f = (a.knee + 0.85f * (1.0f - a.knee) * (1.0f - expf(-(Y - a.knee) / (1.0f - a.knee)))) / Y;
      for (float& v : c) v *= f;
    }
  }
  // 16. Threshold.
  if (a.threshold > 0.0f) {
    // The step is 0.05 wide, centred on the threshold, which keeps its edges from being jagged.
    const float v = ramp01((luma601(c[0], c[1], c[2]) - (a.threshold - 0.025f)) / 0.05f);
    c[0] = c[1] = c[2] = v;
  }
  // 17. Grade.
  if (a.gradeAmount > 0.0f) {
    const float t = clampf(luma601(c[0], c[1], c[2]), 0.0f, 1.0f);
    const float sh[3] = {a.shadowColour.r, a.shadowColour.g, a.shadowColour.b};
    const float md[3] = {a.midColour.r, a.midColour.g, a.midColour.b};
    const float hi[3] = {a.highColour.r, a.highColour.g, a.highColour.b};
    for (int i = 0; i < 3; ++i) {
      // Two straight blends that meet at the mid colour when t = 0.5; t = 0.25 is halfway from
      // shadow to mid.
      const float G = t < 0.5f ? sh[i] + (md[i] - sh[i]) * 2.0f * t : md[i] + (hi[i] - md[i]) * (2.0f * t - 1.0f);
      c[i] += a.gradeAmount * (G - c[i]);
    }
  }
  // 18. Highlight colour.
  if (a.bloom > 0.0f) {
    // Starts at luma 0.62 and is full at 1.05, so it relies on values above 1 not having been cut
    // yet.
    const float w = a.bloom * ramp01((luma601(c[0], c[1], c[2]) - 0.62f) / 0.43f);
    const float bc[3] = {a.bloomColour.r, a.bloomColour.g, a.bloomColour.b};
    for (int i = 0; i < 3; ++i) c[i] += w * (1.15f * bc[i] - c[i]);
  }
  // 19. Tint.
  if (a.tintMix > 0.0f) {
    const float tc[3] = {a.tint.r, a.tint.g, a.tint.b};
    for (int i = 0; i < 3; ++i) c[i] = (1.0f - a.tintMix) * c[i] + a.tintMix * tc[i];
  }
  // 20.
  a.dst[(int64_t)y * a.width + x] = f4(clampf(c[0], 0.0f, 1.3f), clampf(c[1], 0.0f, 1.3f), clampf(c[2], 0.0f, 1.3f), 1.0f);
}

LUME_KERNEL(k_crtsig, lume::extra::CrtsigArgs) { crtsigPixel(a, x, y); }

// ---- k_crtbeam ----

// Tube geometry: the point on the tube face under output pixel (x, y).
struct TubePoint {
  // cx and cy are centred, with the frame edges at -1 and 1; px and py are the same point in
  // pixels. Both can lie outside the frame near the corners.
  float cx, cy, px, py;
};
LUME_FN TubePoint tubePoint(int x, int y, float W, float H, float k) {
  const float nx = ((float)x + 0.5f) / W * 2.0f - 1.0f, ny = ((float)y + 0.5f) / H * 2.0f - 1.0f;
  TubePoint t;
  // With k = 0 the point is unchanged. With k = 0.2 the middle of the right side gives 1 / 1.07 =
  // 0.93, inside the picture, while the corner gives 1.16 / 1.07 = 1.08, outside it.
  t.cx = nx * (1.0f + 0.8f * k * ny * ny) / (1.0f + 0.35f * k);
  t.cy = ny * (1.0f + k * nx * nx) / (1.0f + 0.35f * k);
  t.px = (t.cx + 1.0f) * 0.5f * W;
  t.py = (t.cy + 1.0f) * 0.5f * H;
  return t;
}

// The limit at 0 is needed because powf of a negative base with this exponent is NaN.
LUME_FN float linGamma(float v) { return powf(fmaxf(v, 0.0f), 2.2f); }

// Row r of the beam input (clamped) at column s, linear along the row.
LUME_FN F4 beamRow(const CrtbeamArgs& a, int r, float s) {
  const F4* row = a.src + (int64_t)clampi(r, 0, a.srcHeight - 1) * a.srcWidth;
  const int c0 = floorToInt(s);
  const float f = s - floorf(s);
  // The test avoids overflow when c0 is already the largest int; both columns are clamped to the
  // row.
  const F4 p = row[clampi(c0, 0, a.srcWidth - 1)], q = row[clampi(c0 == 2147483647 ? c0 : c0 + 1, 0, a.srcWidth - 1)];
  return f4(p.r + (q.r - p.r) * f, p.g + (q.g - p.g) * f, p.b + (q.b - p.b) * f, p.a + (q.a - p.a) * f);
}

// Gathers light from nearby source rows as Gaussian beams, shapes it with the bands and the mask,
// and fades it out at the glass edge. Sums stay in linear light and are not clamped here.
LUME_FN void crtbeamPixel(const CrtbeamArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height, Ws = (float)a.srcWidth, Hs = (float)a.srcHeight;
  // A zero or negative scale would divide the edge fade and the rim by zero.
  const float scale = a.scale > 1e-6f ? a.scale : 1e-6f;
  const float yv = (float)y / H;
  F4* out = a.dst + (int64_t)y * a.width + x;
  // 1. Tube geometry.
  const float k = a.curvature;
  const TubePoint tp = tubePoint(x, y, W, H, k);
  const float px = tp.px, py = tp.py;
  // 2. Tube edge.
  float R = 0.0f, dx = 0.0f, dy = 0.0f, dist = 0.0f, e = 1.0f;
  // A negative radius switches the edge off and leaves e at 1; zero means the standard rounding
  // that follows the curvature.
  if (a.cornerRadius >= 0.0f) {
    const float f = a.cornerRadius > 0.0f ? a.cornerRadius : 1.0f;
    // At least 3 * scale, so that points well inside the glass, with dist = 0, reach e = 1 in the
    // fade below.
    R = fmaxf(3.0f * scale, 0.9f * k * H * f);
    dx = fmaxf(fmaxf(R - px, px - (W - R)), 0.0f);
    dy = fmaxf(fmaxf(R - py, py - (H - R)), 0.0f);
    dist = sqrtf(dx * dx + dy * dy);
    // e falls from 1 to 0 over the last 2 * scale pixels before the border: with R = 20, scale 1
    // and dist 19 it is 0.5.
    e = clampf((R - dist) / (2.0f * scale), 0.0f, 1.0f);
  }
  // 3. Bezel light.
  float bz[3] = {0, 0, 0};
  if (a.bezelGlow > 0.0f) {
    const float g = expf(-2.2f * fmaxf(dist - R, 0.0f) / (0.12f * H));
    // The light drops with distance from the glass to 30 % of its strength. The grain's seed is
    // fixed, so it does not flicker.
    const float m = a.bezelGlow * (0.3f + 0.7f * g) * (0.9f + 0.2f * hash01(x, y, 5u));
    bz[0] = m * a.bezelColour.r, bz[1] = m * a.bezelColour.g, bz[2] = m * a.bezelColour.b;
  }
  // Beyond the glass only the bezel light is written, which skips the costly beam work.
  if (!(e > 0.0f)) {
    *out = f4(bz[0], bz[1], bz[2], 1.0f);
    return;
  }
  // 4. Sampling position.
  const float p = fmaxf(a.maskPitch, 1.0f);
  float sx = px * Ws / W;
  // Samples at the centre of a triad, so its three stripes share one picture colour. With p = 2
  // triads are 6 wide, and px = 8 reads at 9.
  if (a.maskPattern == 3) sx = (floorf(px / (3.0f * p)) + 0.5f) * 3.0f * p * Ws / W;
  const float s0 = sx - 0.5f, sy = py * Hs / H - 0.5f;
  // Red and blue separate more towards the sides, up to 1.8 times the centre amount at cx = 1.
  const float m = a.convergence * scale * (1.0f + 0.8f * fabsf(tp.cx)) * Ws / W;
  // 5. Beams.
  float sum[3] = {0, 0, 0};
  const int r0 = floorToInt(sy);
  // Four rows around the point are enough for narrow beams; beamRow repeats the edge row where r
  // falls outside.
  for (int r = r0 - 1; r <= r0 + 2; ++r) {
    const F4 c = beamRow(a, r, s0);
    float lr, lg = linGamma(c.g), lb;
    // Without an offset the row already read serves for red and blue, which saves two reads.
    if (m != 0.0f) {
      lr = linGamma(beamRow(a, r, s0 - m).r);
      lb = linGamma(beamRow(a, r, s0 + m).b);
    } else {
      lr = linGamma(c.r);
      lb = linGamma(c.b);
    }
    if (a.ghost > 0.0f) {
      const F4 gh = beamRow(a, r, s0 - a.ghostOffset);
      // The direct picture is dimmed by up to 35 % before its shifted copy is added, which limits
      // the gain in brightness.
      lr = lr * (1.0f - 0.35f * a.ghost) + a.ghost * linGamma(gh.r);
      lg = lg * (1.0f - 0.35f * a.ghost) + a.ghost * linGamma(gh.g);
      lb = lb * (1.0f - 0.35f * a.ghost) + a.ghost * linGamma(gh.b);
    }
    const float b = clampf(fmaxf(fmaxf(lr, lg), lb), 0.0f, 1.0f);
    // Brighter rows get wider beams, from beamMin at black to beamMax at full drive.
    float sigma = a.beamMin + (a.beamMax - a.beamMin) * powf(b, 0.6f);
    // A zero (or negative) beam width has no Gaussian: keep it a hair wide.
    sigma = sigma > 1e-4f ? sigma : 1e-4f;
    // A bright row's beam centre moves to a smaller row position by up to beamLift, which bends
    // the lines slightly along the picture.
    const float d = sy - ((float)r - a.beamLift * clampf(luma709(c), 0.0f, 1.0f));
    // Dividing by the width times the square root of 2 pi keeps a beam's total light the same
    // whether it is narrow or wide.
    float wRB = expf(-d * d / (2.0f * sigma * sigma)) / (2.5066f * sigma);
    float wG = wRB;
    if (a.greenOffset != 0.0f) {
      const float dg = d - a.greenOffset;
      wG = expf(-dg * dg / (2.0f * sigma * sigma)) / (2.5066f * sigma);
    }
    // Rows of the other parity lose up to 80 %. The clamped index is used so that a repeated edge
    // row keeps the parity of its real row.
    if (a.interlace > 0.0f && (clampi(r, 0, a.srcHeight - 1) & 1) != (truncToInt32(a.field) & 1)) {
      wRB *= 1.0f - 0.8f * a.interlace;
      wG *= 1.0f - 0.8f * a.interlace;
    }
    sum[0] += lr * wRB, sum[1] += lg * wG, sum[2] += lb * wRB;
  }
  // 6. Phosphor noise.
  if (a.triadNoise > 0.0f) {
    const float M = fmaxf(fmaxf(sum[0], sum[1]), sum[2]);
    // One random number per triad and beam row, so the noise switches whole phosphor groups and
    // not single pixels.
    const float h = hash01(floorToInt32(px / (3.0f * p)), floorToInt32(sy + 0.5f), (uint32_t)truncToInt32(a.noiseFrame));
    // Noise is full up to a light of 0.45 and gone at 0.85, leaving highlights steady.
    const float kn = a.triadNoise * (1.0f - ramp01((M - 0.45f) / 0.4f));
    // The chance of a brighter triad rises with the light and reaches certainty at M = 0.625; the
    // rest are dimmed.
    const float f = h < powf(clampf(1.6f * M, 0.0f, 1.0f), 0.7f) ? 1.0f + 0.7f * kn : 1.0f - kn;
    for (float& v : sum) v *= f;
  }
  // 7. Contour.
  if (a.contour > 0.0f) {
    // Reads the picture again and replaces the beam sums, so the beam shape and triad noise have
    // no effect when contours are on. Lines follow equal luma.
    const F4 v = sampleImage(a.src, a.srcWidth, a.srcHeight, s0, sy);
    const float Y = clampf(luma709(v), 0.0f, 1.0f);
    float f = 1.9f * ramp01((0.5f + 0.5f * cosf(6.2831855f * (5.0f * a.contour * Y + sy / 2.2f)) - 0.3f) / 0.4f) *
              (0.15f + 0.85f * ramp01((Y - 0.04f) / 0.26f));
    // Above a luma of 0.78 the lines give way to an even 1.15, so bright areas fill in.
    f = f + (1.15f - f) * ramp01((Y - 0.78f) / 0.19f);
    sum[0] = linGamma(v.r) * f, sum[1] = linGamma(v.g) * f, sum[2] = linGamma(v.b) * f;
  }
  // 8. Tracking bar.
  if (a.trackingBar > 0.0f) {
    // Signed distance to the bar, wrapped to -0.5..0.5, so a bar at the bottom continues at the
    // top: yv 0.95 and position 0.05 give -0.1.
    const float t = fracf(yv - a.trackingPosition + 0.5f) - 0.5f;
    if (fabsf(t) < 0.085f) {
      const float v = hash01(floorToInt32(px / fmaxf(2.0f * scale, 1.0f)), floorToInt32(sy + 0.5f),
                             (uint32_t)truncToInt32(a.noiseFrame) + 77u);
      const float n = v > 0.45f ? 1.8f * (v - 0.45f) : 0.0f;
      // Full inside 0.065 of the height, fading to nothing at the 0.085 limit, so the bar has soft
      // edges.
      const float kb = 0.9f * a.trackingBar * (1.0f - ramp01((fabsf(t) - 0.065f) / 0.02f));
      const float target[3] = {1.1f * n + 0.05f, 0.12f * n, n + 0.06f};
      for (int i = 0; i < 3; ++i) sum[i] += (target[i] - sum[i]) * kb;
    } else if (fabsf(t + 0.09f) < 0.004f) {
      // A thin bright line just outside the bar, centred at t = -0.09.
      const float g = 1.4f * a.trackingBar * (1.0f - fabsf(t + 0.09f) / 0.004f);
      for (float& v : sum) v += g;
    }
  }
  // 9. Brightness factor.
  float S = a.brightness;
  if (a.humAmount > 0.0f) {
    const float u = fracf(yv - a.humPosition + 0.5f) - 0.5f;
    S *= (1.0f - 0.85f * a.humAmount * expf(-u * u / 0.02f)) *
         (1.0f + 0.6f * a.humAmount * expf(-(u - 0.11f) * (u - 0.11f) / 0.00008f));
  }
  // Makes up for the dimmed rows: at full interlace they average (1 + 0.2) / 2 = 0.6, and 1.55
  // times that is 0.93.
  if (a.interlace > 0.0f) S *= 1.0f + 0.55f * a.interlace;
  if (a.ripple > 0.0f) S *= 1.0f - 0.5f * a.ripple * (0.5f + 0.5f * cosf(6.2831855f * (1.6f * yv - a.ripplePhase)));
  if (a.bandAmount > 0.0f && a.bandMode > 0.5f) {
    const int mode = truncToInt32(a.bandMode + 0.5f);
    if (mode == 1) {
      const float u = fracf(yv - a.bandPosition + 0.5f) - 0.5f;
      S *= 1.0f - 0.6f * a.bandAmount * expf(-u * u / 0.03f);
    } else if (mode == 2) {
      const float u = fracf(yv - a.bandPosition);
      // e2 marks 30 % of the height after the band position, wrapping at the frame's end. At
      // amount 1 that part gets 1.5 times the light and the rest 0.62.
      const float e2 = ramp01(u / 0.012f) * (1.0f - ramp01((u - 0.3f) / 0.03f));
      S *= 1.0f + a.bandAmount * (0.5f * e2 - 0.38f * (1.0f - e2));
    } else {
      // Five bars down the frame; a whole step of bandPosition moves them by three bars, so a
      // wrapping position shows no jump.
      S *= 1.0f - 0.42f * a.bandAmount *
                      ramp01((0.5f + 0.5f * cosf(6.2831855f * (5.0f * yv - 3.0f * a.bandPosition)) - 0.55f) / 0.35f);
    }
  }
  // 10. Mask.
  float A, w, f;
  // The branches set f, the place across a triad; w, the stripe width; and A, a gain chosen so
  // that the mask averages close to 1. Raising maskStrength therefore changes the texture more
  // than the overall brightness. In patterns 2 and 3 a triad is 3 * p wide, in the others p.
  if (a.maskPattern == 3) {
    f = fracf(px / (3.0f * p));
    // The height of one source row in output pixels, at least 1, so the gaps between cells line up
    // with the beam rows.
    const float h = fmaxf(H / Hs, 1.0f), v = fracf(py / h);
    A = ramp01(v / 0.16f) * (1.0f - ramp01((v - 0.84f) / 0.16f)) / 0.21f;
    w = 0.18f;
  } else if (a.maskPattern == 2) {
    const float q = py / (0.9f * p), row = floorf(q);
    A = expf(-(q - row - 0.5f) * (q - row - 0.5f) / 0.0968f) / (0.5515f * 0.234f);
    const float odd = (floorToInt32(row) & 1) ? 1.0f : 0.0f;
    // Odd rows shift by half a triad, 1.5 * p of 3 * p, which staggers the dots.
    f = fracf((1.5f * p * odd + px) / (3.0f * p));
    w = 0.1568f;
  } else if (a.maskPattern == 1) {
    f = fracf(px / p);
    const float odd = (floorToInt32(px / p) & 1) ? 1.0f : 0.0f;
    // Neighbouring triads shift by p in a period of 2 * p, so the slots alternate like bricks.
    const float v = fracf((p * odd + py) / (2.0f * p));
    A = (0.25f + 0.75f * (1.0f - ramp01((fabsf(v - 0.5f) - 0.37f) / 0.1f))) / 0.87f * 3.1496062f;
    w = 0.2888f;
  } else {
    f = fracf(px / p);
    A = 3.1496062f;
    w = 0.2888f;
  }
  float col[3];
  for (int i = 0; i < 3; ++i) {
    float d = fabsf(3.0f * f - (0.5f + (float)i));
    // Distance wraps round the triad: at f = 0.95 red's stripe is 2.35 away on one side but 0.65
    // from the next triad's, and the shorter one counts.
    d = fminf(d, 3.0f - d);
    const float mk = A * expf(-d * d / w);
    // With maskStrength 0 the light passes unchanged. maskGlow adds a faint glow that needs no
    // signal, so the mask shows in black areas too.
    col[i] = sum[i] * S * (1.0f + a.maskStrength * (mk - 1.0f)) + 0.12f * a.maskGlow * (0.25f + 0.75f * mk);
  }
  // 11. Rim.
  if (a.edgeGlow > 0.0f) {
    float ed = fminf(fminf(px, W - px), fminf(py, H - py));
    // In a rounded corner the straight edges are too far away to describe the glass, so the
    // distance to the arc takes over.
    if (dx > 0.0f || dy > 0.0f) ed = fminf(ed, R - dist);
    // The rim peaks 2.5 * scale pixels inside the glass edge.
    const float kr = a.edgeGlow * expf(-(ed - 2.5f * scale) * (ed - 2.5f * scale) / (2.0f * scale * scale)) *
                     (0.55f + 0.45f * cosf(6.2831855f * sy));
    col[0] += kr * a.edgeColour.r, col[1] += kr * a.edgeColour.g, col[2] += kr * a.edgeColour.b;
  }
  // 12. Output.
  const float vg = 1.0f - a.vignette * powf(fminf(0.6f * tp.cx * tp.cx + 0.8f * tp.cy * tp.cy, 1.0f), 1.3f);
  *out = f4(col[0] * e * vg + (1.0f - e) * bz[0], col[1] * e * vg + (1.0f - e) * bz[1], col[2] * e * vg + (1.0f - e) * bz[2], 1.0f);
}

LUME_KERNEL(k_crtbeam, lume::extra::CrtbeamArgs) { crtbeamPixel(a, x, y); }

// ---- k_crtfin ----

LUME_FN void crtfinPixel(const CrtfinArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height;
  const float u = (float)x / W - 0.5f, v = (float)y / H - 0.5f;
  const F4 s = a.src[(int64_t)y * a.width + x];
  float c[3] = {s.r, s.g, s.b};
  // The images may be missing, so the effects that need them are skipped then; the coordinates
  // computed below are used only after these tests.
  const bool hasA = a.glowA && a.glowAWidth > 0 && a.glowAHeight > 0;
  const bool hasB = a.glowB && a.glowBWidth > 0 && a.glowBHeight > 0;
  const float ax = mapCoord(x, a.width, a.glowAWidth), ay = mapCoord(y, a.height, a.glowAHeight);
  const float bx = mapCoord(x, a.width, a.glowBWidth), by = mapCoord(y, a.height, a.glowBHeight);
  // 2. Halation.
  if (a.halation > 0.0f && hasA) {
    const F4 A = sampleImage(a.glowA, a.glowAWidth, a.glowAHeight, ax, ay);
    // Counts only where the blurred light is well above the pixel's own, so the halo shows around
    // bright things and not on them. d / (d + 1) keeps it below the set strength.
    const float d = fmaxf(2.2f * luma709(A) - 1.1f * luma709(c[0], c[1], c[2]), 0.0f);
    const float k = a.halation * d / (d + 1.0f);
    c[0] += k * a.halationColour.r, c[1] += k * a.halationColour.g, c[2] += k * a.halationColour.b;
  }
  // 3. Glow and veil (both glow images are needed).
  if ((a.glow > 0.0f || a.veil > 0.0f) && hasA && hasB) {
    F4 A = sampleImage(a.glowA, a.glowAWidth, a.glowAHeight, ax, ay);
    F4 B = sampleImage(a.glowB, a.glowBWidth, a.glowBHeight, bx, by);
    if (a.glowSpread > 0.0f) {
      // Converts an offset in output pixels to one in glowA's pixels. Red and blue are read on
      // opposite sides to give coloured fringes, and glowB uses half the offset.
      const float sp = a.glowSpread * a.scale * (float)a.glowAWidth / W;
      A.r = sampleImage(a.glowA, a.glowAWidth, a.glowAHeight, ax - sp, ay).r;
      A.b = sampleImage(a.glowA, a.glowAWidth, a.glowAHeight, ax + sp, ay).b;
      B.r = sampleImage(a.glowB, a.glowBWidth, a.glowBHeight, bx - sp * 0.5f, by).r;
      B.b = sampleImage(a.glowB, a.glowBWidth, a.glowBHeight, bx + sp * 0.5f, by).b;
    }
    const float lum = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    // Bright pixels receive less glow: q falls from 1 at black to 0.35 from a luma of about 0.71
    // up, which protects detail in highlights.
    const float q = lum < 0.0f ? 1.0f : 1.0f - 0.65f * fminf(1.4f * lum, 1.0f);
    const float veil = (B.r + B.g + B.b) / 3.0f * a.veil * q;
    c[0] += a.glow * q * (0.6f * A.r + 0.4f * B.r) + a.veilTint.r * veil;
    c[1] += a.glow * q * (0.6f * A.g + 0.4f * B.g) + a.veilTint.g * veil;
    c[2] += a.glow * q * (0.6f * A.b + 0.4f * B.b) + a.veilTint.b * veil;
  }
  // 4. Moire.
  if (a.moire > 0.0f) {
    const float w = 60.0f * a.curvature * (u * u + v * v) + (0.019f * (float)x + 0.011f * (float)y) / a.scale +
                    2.0f * sinf(3.1f * (float)y / H);
    const float rb = 1.0f - a.moire * (0.5f + 0.5f * sinf(1.5707963f * w));
    c[0] *= rb, c[2] *= rb;
    // Green runs 1.3 radians apart from red and blue, which turns plain stripes into coloured
    // ones.
    c[1] *= 1.0f - a.moire * (0.5f + 0.5f * sinf(1.5707963f * w + 1.3f));
  }
  // 5. Reflection.
  if (a.reflection > 0.0f) {
    const float hl = expf(-14.0f * (2.0f * (u + 0.28f) * (u + 0.28f) + 5.0f * (v + 0.3f) * (v + 0.3f)));
    // A diagonal streak of light, joined to the soft spot centred left of and above the middle.
    const float st = clampf(1.0f - 3.2f * fabsf(0.7f * v + u + 0.32f), 0.0f, 1.0f);
    const float r = a.reflection * (0.1f * hl + 0.05f * st);
    c[0] += 0.85f * r, c[1] += 0.92f * r, c[2] += r;
  }
  // 6. Interference.
  if (a.interference > 0.0f) {
    // Position along the chosen direction in periods; interferencePeriod and scale must not be
    // zero.
    const float t = ((float)x * cosf(a.interferenceAngle) + (float)y * sinf(a.interferenceAngle)) /
                    (a.interferencePeriod * a.scale);
    const float phi = 6.2831855f * (t + 3.0f * sinf(1.7f * u + 2.6f * v) + 40.0f * a.curvature * (u * u + v * v) +
                                    a.interferencePhase);
    const float env = clampf(0.5f + 0.7f * sinf(0.067f * phi + 1.3f + 2.0f * u), 0.0f, 1.0f);
    const float k = 0.55f * a.interference * env;
    // The three channels are a third of a turn apart, so their swings cancel out: grey changes hue
    // in bands while the channel sum stays steady.
    c[0] *= 1.0f + k * sinf(phi), c[1] *= 1.0f + k * sinf(phi + 2.0944f), c[2] *= 1.0f + k * sinf(phi + 4.1888f);
  }
  // 7. Noise.
  const float n = (hash01(x, y, (uint32_t)truncToInt32(a.noiseFrame)) - 0.5f) * a.noise;
  // 8-9. Exposure, shoulder and encode.
  float o[3];
  for (int i = 0; i < 3; ++i) {
    float e = c[i] * a.exposure;
    // Above 0.7 the curve bends towards 1 without reaching it: 1 becomes about 0.89. Value and
    // slope match at 0.7, so no edge shows.
    if (e >= 0.7f) e = 0.7f + 0.3f * (1.0f - expf(-(e - 0.7f) / 0.3f));
    // Noise joins after the encoding, so it has the same strength in dark and bright areas; the
    // outer clamp catches what it pushes out of range.
    o[i] = clampf(powf(clampf(e, 0.0f, 1.0f), 1.0f / 2.2f) + n, 0.0f, 1.0f);
  }
  a.dst[(int64_t)y * a.width + x] = f4(o[0], o[1], o[2], 1.0f);
}

LUME_KERNEL(k_crtfin, lume::extra::CrtfinArgs) { crtfinPixel(a, x, y); }

// ---- overlays ----

// Distance from (u, v) to the segment from (x0, y0) to (x1, y1), and the
// projection parameter.
LUME_FN float segmentDistance(float u, float v, float x0, float y0, float x1, float y1, float* tOut) {
  const float ex = x1 - x0, ey = y1 - y0;
  // The floor turns a segment of zero length into a point and avoids dividing by zero.
  const float l2 = fmaxf(ex * ex + ey * ey, 1e-6f);
  const float t = clampf(((u - x0) * ex + (v - y0) * ey) / l2, 0.0f, 1.0f);
  if (tOut) *tOut = t;
  const float dx = u - (x0 + ex * t), dy = v - (y0 + ey * t);
  return sqrtf(dx * dx + dy * dy);
}

// Works in character cells across and pixel rows down, so shapes look drawn from text. Marks
// combine by maximum and are blended once at the end, and cellWidth must not be zero.
LUME_FN void crthudPixel(const CrthudArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height, cw = a.cellWidth;
  const float u = ((float)x + 0.5f) / cw, v = (float)y + 0.5f;
  // The limits are the sizes of the arrays, so a larger count cannot read past them.
  const int boxes = clampCount(a.boxCount, kCrtHudBoxes), markers = clampCount(a.markerCount, kCrtHudMarkers);
  float h = 0.0f;
  float mx = 0.0f, my = 0.0f;
  float cxs[kCrtHudBoxes], cys[kCrtHudBoxes];
  for (int i = 0; i < boxes; ++i) {
    const float bx0 = a.boxes[i][0] * W / cw, by0 = a.boxes[i][1] * H, bx1 = a.boxes[i][2] * W / cw, by1 = a.boxes[i][3] * H;
    cxs[i] = (bx0 + bx1) * 0.5f, cys[i] = (by0 + by1) * 0.5f;
    mx += cxs[i], my += cys[i];
    // 1. Brackets.
    const float arm = 0.28f * fminf(bx1 - bx0, by1 - by0);
    // The lines follow the box sides but stay within arm of a corner, 28 % of the shorter side,
    // which leaves four brackets and no closed frame.
    const bool vert = v > by0 - 0.6f && v < by1 + 0.6f && (fabsf(u - bx0) < 0.6f || fabsf(u - bx1) < 0.6f) &&
                      fminf(fabsf(v - by0), fabsf(v - by1)) < arm;
    const bool horz = u > bx0 - 0.6f && u < bx1 + 0.6f && (fabsf(v - by0) < 0.55f || fabsf(v - by1) < 0.55f) &&
                      fminf(fabsf(u - bx0), fabsf(u - bx1)) < arm;
    const float bracket = (float)((vert ? 1 : 0) + (horz ? 1 : 0));
    h = fmaxf(h, bracket);
    // 2. Centre cross.
    const float cx = cxs[i], cy = cys[i];
    if ((fabsf(u - cx) < 0.5f && fabsf(v - cy) < 1.5f) || (fabsf(v - cy) < 0.45f && fabsf(u - cx) < 1.5f)) h = fmaxf(h, 0.8f);
  }
  // 3. Lines to the common centre and between the boxes.
  if (boxes >= 2) {
    mx /= (float)boxes;
    // The common centre sits two rows below the mean of the box centres.
    my = my / (float)boxes + 2.0f;
    for (int i = 0; i < boxes; ++i) {
      if (segmentDistance(u, v, cxs[i], cys[i], mx, my, nullptr) < 0.45f) h = fmaxf(h, 0.6f);
      // A small hollow frame at the common centre; the test on i draws it once, not once per box.
      if (i == 0 && fabsf(u - mx) < 1.6f && fabsf(v - my) < 1.2f && !(fabsf(u - mx) <= 1.0f && fabsf(v - my) <= 0.6f))
        h = fmaxf(h, 0.8f);
      // Links each box to the next in the list; the last is not joined back to the first.
      if (i + 1 < boxes && segmentDistance(u, v, cxs[i], cys[i], cxs[i + 1], cys[i + 1], nullptr) < 0.4f) h = fmaxf(h, 0.45f);
    }
  }
  // 4. Markers.
  for (int i = 0; i < markers; ++i) {
    const float px = a.markers[i][0] * W / cw, py = a.markers[i][1] * H;
    if ((fabsf(u - px) < 0.45f && fabsf(v - py) < 1.6f) || (fabsf(v - py) < 0.45f && fabsf(u - px) < 1.6f)) h = fmaxf(h, 0.75f);
  }
  // 5.
  if (h > 0.0f) {
    F4* p = a.image + (int64_t)y * a.width + x;
    const float k = h * a.opacity;
    *p = f4(p->r + (a.colour.r - p->r) * k, p->g + (a.colour.g - p->g) * k, p->b + (a.colour.b - p->b) * k, 1.0f);
  }
}

LUME_KERNEL(k_crthud, lume::extra::CrthudArgs) { crthudPixel(a, x, y); }

// A hash of a label's character cell n in box i: 0..1.
LUME_FN float labelHash(int32_t n, int32_t i) {
  auto mix = [](uint32_t v) {
    v ^= v >> 16;
    v *= 2146121005u;
    v ^= v >> 15;
    v *= 2221713035u;
    return v;
  };
  const uint32_t m = mix(31u * (uint32_t)i + 2654435776u);
  uint32_t g = mix((73856093u * (uint32_t)n) ^ m ^ (m >> 16));
  // Uses the low 24 bits, so the result reaches 1 exactly. No frame number goes in, so a label's
  // pattern stands still.
  return (float)((g ^ (g >> 16)) & 0xFFFFFFu) / 16777215.0f;
}

// The quadratic Bezier from P0 through the bend's control point to P1, walked
// in `steps` equal steps of its parameter: the smallest distance to (u, v),
// the arc length there and the whole length.
struct CurveHit {
  float dist, at, length;
};
LUME_FN CurveHit walkCurve(float u, float v, float x0, float y0, float x1, float y1, float bend, int steps) {
  // The control point lies bend times the chord's length to the side of its middle, and the curve
  // itself goes half as far. From (0, 0) to (10, 0) with bend 0.2 it is (5, 2), and the curve
  // passes through (5, 1).
  const float cx = (x0 + x1) * 0.5f - (y1 - y0) * bend, cy = (y0 + y1) * 0.5f + (x1 - x0) * bend;
  CurveHit h;
  h.dist = 3.4e38f, h.at = 0.0f, h.length = 0.0f;
  float px = x0, py = y0;
  for (int i = 1; i <= steps; ++i) {
    const float t = (float)i / (float)steps, s = 1.0f - t;
    const float qx = s * s * x0 + 2.0f * s * t * cx + t * t * x1, qy = s * s * y0 + 2.0f * s * t * cy + t * t * y1;
    float tt;
    const float d = segmentDistance(u, v, px, py, qx, qy, &tt);
    const float seg = sqrtf((qx - px) * (qx - px) + (qy - py) * (qy - py));
    // The length so far is read here and extended only below, so at includes just the part of this
    // step up to the nearest point.
    if (d < h.dist) {
      h.dist = d;
      h.at = h.length + seg * tt;
    }
    h.length += seg;
    px = qx, py = qy;
  }
  return h;
}

// Finds the strongest fill, box line and curve at the pixel first and blends afterwards, so
// overlapping shapes do not add up. Distances are in cells across and rows down.
LUME_FN void crtboxPixel(const CrtboxArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height, cw = a.cellWidth, lw = a.lineWidth;
  const float u = ((float)x + 0.5f) / cw, v = (float)y + 0.5f;
  const int boxes = clampCount(a.boxCount, kCrtBoxes), curves = clampCount(a.curveCount, kCrtCurves);
  float line = 0.0f, fill = 0.0f, hue = 0.0f;
  bool lineB = false;
  for (int i = 0; i < boxes; ++i) {
    const float bx0 = a.boxes[i][0] * W / cw, by0 = a.boxes[i][1] * H, bx1 = a.boxes[i][2] * W / cw, by1 = a.boxes[i][3] * H;
    const float f = a.boxStyles[i][0], kind = a.boxStyles[i][1], choice = a.boxStyles[i][2], e = a.boxStyles[i][3];
    // Where boxes overlap the largest fill wins and brings its own hue value; at a tie the earlier
    // box stays.
    if (f > 0.0f && u > bx0 && u < bx1 && v > by0 && v < by1 && f > fill) fill = f, hue = e;
    float val = ((v > by0 - 0.55f * lw && v < by1 + 0.55f * lw && fminf(fabsf(u - bx0), fabsf(u - bx1)) < 0.55f * lw) ||
                 (u > bx0 - 0.6f * lw && u < bx1 + 0.6f * lw && fminf(fabsf(v - by0), fabsf(v - by1)) < 0.5f * lw))
                    ? 0.9f
                    : 0.0f;
    if (kind > 0.5f) {
      // The label takes 38 % of the box's width, held between 5 and 22 cells.
      const float tw = clampf(0.38f * (bx1 - bx0), 5.0f, 22.0f);
      if (u > bx0 && u < bx0 + tw && v > by0 - 3.2f && v < by0 - 0.4f) {
        // The label is a solid tab in which about 70 % of the 1.3-cell slots get a weaker value,
        // so they look like letters cut into it.
        const bool text = v > by0 - 2.5f && v < by0 - 1.1f && labelHash(floorToInt32((u - bx0) / 1.3f), i) > 0.3f;
        val = fmaxf(val, text ? 0.45f : 1.0f);
      }
      if (kind > 1.5f && u > bx1 - 0.6f * tw && u < bx1 && v > by1 + 0.4f && v < by1 + 2.4f) val = fmaxf(val, 0.85f);
    }
    // The strongest line also decides the colour; equal ones leave the first choice standing.
    if (val > line) line = val, lineB = choice > 0.5f;
  }
  for (int i = 0; i < curves; ++i) {
    const float x0 = a.curves[i][0] * W / cw, y0 = a.curves[i][1] * H, x1 = a.curves[i][2] * W / cw, y1 = a.curves[i][3] * H;
    const float L = sqrtf((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // Skips curves too short to draw; written this way, it also skips a NaN length.
    if (!(L >= 4.0f)) continue;
    // The curve strays at most half of bend times L from its chord, so 0.55 with the extra margin
    // encloses it. The box test then spares most pixels the 24-step walk.
    const float grow = L * (0.55f * fabsf(a.bend) + 0.1f) + 2.0f * lw;
    if (u < fminf(x0, x1) - grow || u > fmaxf(x0, x1) + grow || v < fminf(y0, y1) - grow || v > fmaxf(y0, y1) + grow) continue;
    const CurveHit hit = walkCurve(u, v, x0, y0, x1, y1, a.bend, 24);
    // A soft edge 0.7 wide: with lw = 1 the line is full up to 0.6 from its centre and gone at
    // 1.3.
    const float al = clampf((0.45f * lw + 0.5f + 0.35f - hit.dist) / 0.7f, 0.0f, 1.0f);
    // Leaves 1.5 units free at both ends, so a curve does not touch the points it joins.
    if (!(al > 0.0f && hit.at > 1.5f && hit.at < hit.length - 1.5f)) continue;
    float pat = 1.0f;
    // Below 0.5 gives dashes of period 3.2, above 1.5 gives dots of period 1.6, and values between
    // leave the line whole. Measuring along the arc keeps the dashes even on bends.
    if (a.linePattern < 0.5f) {
      const float f = fracf(hit.at / 3.2f);
      pat = clampf(6.0f * (0.55f - f), 0.0f, 1.0f) * clampf(6.0f * f + 0.3f, 0.0f, 1.0f);
    } else if (a.linePattern > 1.5f) {
      const float f = fracf(hit.at / 1.6f);
      pat = clampf(5.0f * (0.4f - f), 0.0f, 1.0f) * clampf(5.0f * f + 0.2f, 0.0f, 1.0f);
    }
    const float val = 0.75f * al * pat;
    if (val > line) line = val, lineB = false;
  }
  if (!(line > 0.0f) && !(fill > 0.0f)) return;
  F4* p = a.image + (int64_t)y * a.width + x;
  float c[3] = {p->r, p->g, p->b};
  if (fill > 0.0f) {
    const float g = fill;
    if (a.fillMode < 0.5f) {
      static const float kTable[5][3] = {
          {1.3f, 1.3f, 1.25f}, {1.25f, 1.15f, 0.3f}, {0.35f, 1.2f, 1.25f}, {0.45f, 1.2f, 0.3f}, {1.25f, 0.5f, 1.05f}};
      const float Y = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
      // Luma and hue choose one of five colours, repeating 3.2 times from black to white. Luma 0.2
      // with hue 0 gives 0.64 * 5 = 3.2, so entry 3. The clamp covers rounding up to 5.
      const int n = clampi(floorToInt(fracf(3.2f * Y + hue) * 5.0f), 0, 4);
      const float o = Y < 0.0f ? fminf(0.55f * g, 1.0f) : fminf(g * (0.55f + 0.35f * fminf(2.0f * Y, 1.0f)), 1.0f);
      const float add[3] = {0.12f * g, 0.12f * g, 0.14f * g};
      for (int i = 0; i < 3; ++i) {
        // The picture is brightened first and then mixed with the table colour by o, which is at
        // most 1, so detail below still shows.
        const float base = c[i] * (1.15f + 0.9f * g) + add[i];
        c[i] = base + (kTable[n][i] - base) * o;
      }
    } else if (a.fillMode < 1.5f) {
      for (float& ch : c) ch = ch * (1.4f + 1.6f * g) + 0.25f * g;
    } else {
      for (float& ch : c) ch = ch * (1.3f + 1.1f * g) + 0.05f * g;
    }
  }
  // Lines go on after the fill, so the fill does not brighten or tint them.
  if (line > 0.0f) {
    const F4 col = lineB ? a.colourB : a.colourA;
    const float k = line * a.opacity;
    c[0] += (col.r - c[0]) * k, c[1] += (col.g - c[1]) * k, c[2] += (col.b - c[2]) * k;
  }
  *p = f4(c[0], c[1], c[2], 1.0f);
}

LUME_KERNEL(k_crtbox, lume::extra::CrtboxArgs) { crtboxPixel(a, x, y); }

// Uses the same tube geometry as the beam stage, so with an equal curvature the links bend with
// the picture. Distances here are in pixels, not cells.
LUME_FN void crtlinkPixel(const CrtlinkArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height;
  const TubePoint tp = tubePoint(x, y, W, H, a.curvature);
  const float px = tp.px, py = tp.py;
  const int links = clampCount(a.linkCount, kCrtLinks);
  const float d = a.dashScale;
  float value = 0.0f;
  for (int i = 0; i < links; ++i) {
    const float x0 = a.links[i][0] * W, y0 = a.links[i][1] * H, x1 = a.links[i][2] * W, y1 = a.links[i][3] * H;
    const float b = a.bends[i];
    const float L = sqrtf((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    if (!(L >= 6.0f)) continue;
    const float grow = L * (0.55f * fabsf(b) + 0.05f) + a.lineWidth + 3.0f;
    if (px < fminf(x0, x1) - grow || px > fmaxf(x0, x1) + grow || py < fminf(y0, y1) - grow || py > fmaxf(y0, y1) + grow)
      continue;
    CurveHit hit;
    // A nearly straight link is one segment, which saves walking 32 steps.
    if (fabsf(b) > 0.01f) {
      hit = walkCurve(px, py, x0, y0, x1, y1, b, 32);
    } else {
      float t;
      hit.dist = segmentDistance(px, py, x0, y0, x1, y1, &t);
      hit.at = t * L;
      hit.length = L;
    }
    // The edge fades over one pixel: with a lineWidth of 2 the value is 1 up to 0.5 from the
    // centre and 0 at 1.5.
    float al = clampf(0.5f + 0.5f * a.lineWidth - hit.dist, 0.0f, 1.0f);
    if (!(al > 0.0f)) continue;
    if (a.linePattern < 0.5f) {
      // Dashes 6 * d long in a period of 12 * d, with one-pixel soft ends; dashScale must not be
      // zero. The dotted pattern below uses 1.6 * d out of 5 * d.
      const float f = fmodf(hit.at, 12.0f * d);
      al *= clampf(6.0f * d - f + 0.5f, 0.0f, 1.0f) * clampf(f + 0.5f, 0.0f, 1.0f);
    } else if (a.linePattern > 1.5f) {
      const float f = fmodf(hit.at, 5.0f * d);
      al *= clampf(1.6f * d - f + 0.5f, 0.0f, 1.0f) * clampf(f + 0.5f, 0.0f, 1.0f);
    }
    // The maximum, not the sum, so crossing links are no brighter where they meet.
    value = fmaxf(value, al);
  }
  if (value > 0.0f) {
    F4* p = a.image + (int64_t)y * a.width + x;
    const float k = value * a.opacity;
    *p = f4(p->r + (a.colour.r - p->r) * k, p->g + (a.colour.g - p->g) * k, p->b + (a.colour.b - p->b) * k, 1.0f);
  }
}

LUME_KERNEL(k_crtlink, lume::extra::CrtlinkArgs) { crtlinkPixel(a, x, y); }

}  // namespace extra
}  // namespace lume
