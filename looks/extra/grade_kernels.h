// The grade family: camera-log decode, input matrix and filmic tone map, an
// optional 3-D look-up table and a tone stage (k_mtapply); the highlight mask
// and glow colour at a lower resolution (k_mtglow); the film finish with its
// compare views and inset panel (k_mtfin).
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

// Develops a picture pixel by pixel in up to three passes that hand float images on. The first
// decodes packed code values, maps them to display values, then applies the table and mtapplyTone.
// The second thresholds an image and shrinks it by block averages into a mask and a glow colour,
// the form the third samples back at full size. The third works on one running colour in a fixed
// order, so later effects cover earlier ones, and clamps it at the end. Its random effects depend
// on position and seed alone.
struct MtToneParams {
  F4 shadowTint, highlightTint, monoWeights;
  float amount, contrast, pivot, saturation, greenHueShift, redBoost, mono, softClip, pop, fade;
};
static_assert(sizeof(MtToneParams) == 88, "MtToneParams layout");

struct MtapplyArgs {
  int32_t width, height;
  const uint32_t* src;
  F4* out;
  uint32_t curve;
  float matrix[9];
  F4 gains;
  const F4* lut;  // lutSize^3 entries, red fastest; null: no table
  int32_t lutSize;
  float lutAmount, offsetX, offsetY, outputGain;
  MtToneParams tone;
};
// CPU and GPU code read the same bytes, so a layout change on one side would shift the fields. The
// members end at byte 196; four bytes of padding complete the 8-byte alignment the pointers need.
static_assert(sizeof(MtapplyArgs) == 200, "MtapplyArgs layout");

struct MtglowArgs {
  int32_t width, height;
  const F4* src;
  int32_t srcWidth, srcHeight;
  F4* maskOut;
  F4* glowOut;
  float maskThreshold, glowThreshold;
};
static_assert(sizeof(MtglowArgs) == 48, "MtglowArgs layout");

constexpr int kMtSwatches = 8;

struct MtfinArgs {
  int32_t width, height;
  const F4* image;
  const uint32_t* src;  // read by the compare views; null: no compare view
  F4* out;
  const F4* maskImage;  // null: no halation
  const F4* glowImage;  // null: no glow
  int32_t glowWidth, glowHeight;
  float halation, glow;
  F4 halationTint;
  float grain, grainSize, grainColour;
  uint32_t seed;
  float vignette, dust, gate, aspect, scale;
  int32_t compareMode;
  float splitPosition;
  uint32_t curve;
  float matrix[9];
  F4 gains;
  const F4* panelImage;  // null: no picture in the panel
  int32_t panelImageWidth, panelImageHeight, panelX, panelY, panelWidth, panelHeight;
  F4 swatches[kMtSwatches];
  int32_t swatchCount;
};
// Four bytes of padding sit before panelImage, which needs 8-byte alignment, and four more follow
// swatchCount. Reordering members can move these gaps even when the total stays 352.
static_assert(sizeof(MtfinArgs) == 352, "MtfinArgs layout");

// 10^y as e^(y ln 10).
LUME_FN float pow10f(float y) { return expf(y * 2.3025851f); }

// One channel's code value decoded from a camera log curve to linear light.
LUME_FN float decodeCameraLog(uint32_t curve, float x) {
  // Each curve pairs a logarithmic part with a different formula near black, where the logarithm
  // would fall too steeply. Results are scene-linear and may be slightly negative, so callers
  // clamp after the matrix. Curve 12 has no case here because mtInputTransform handles it before
  // decoding.
  switch (curve) {
    case 0:  // S-Log3
      // Code 420 of 1023 makes the exponent zero, so the result is 0.19 - 0.01 = 0.18, middle
      // grey.
      return x >= 0.16736099f ? pow10f((1023.0f * x - 420.0f) / 261.5f) * 0.19f - 0.01f
                              : (1023.0f * x - 95.0f) * 0.01125f / 76.2103f;
    case 1:  // LogC3 (EI 800)
      return x > 0.14965783f ? (pow10f((x - 0.385537f) / 0.24719f) - 0.052272f) / 5.555556f : (x - 0.092809f) / 5.367655f;
    case 2:  // LogC4
      return x >= 0.0f ? (exp2f(14.0f * (x - 0.092864126f) / 0.9071359f + 6.0f) - 64.0f) / 2231.8264f
                       : 0.11359722f * x - 0.018056994f;
    case 3:  // V-Log
      return x < 0.181f ? (x - 0.125f) / 5.6f : pow10f((x - 0.598206f) / 0.241514f) - 0.00873f;
    case 4: {  // Canon Log 3, reflectance form
      float v;
      if (x < 0.04076162f)
        v = -(pow10f((0.07623209f - x) / 0.4288991f) - 1.0f) / 14.98325f;
      else if (x <= 0.1053571f)
        v = (x - 0.07305936f) / 2.3069816f;
      else
        v = (pow10f((x - 0.06988663f) / 0.4288991f) - 1.0f) / 14.98325f;
      // The three branches above share this factor, so a change to it scales the whole curve
      // without opening a step at the joins.
      return v * 0.9f;
    }
    case 5:  // F-Log
      return x >= 0.10053778f ? pow10f((x - 0.790453f) / 0.344676f) / 0.555556f - 0.017042387f
                              : (x - 0.092864f) / 8.735631f;
    case 6:  // F-Log2
      return x >= 0.100686684f ? pow10f((x - 0.384316f) / 0.245281f) / 5.555556f - 0.0116692195f
                               : (x - 0.092864f) / 8.799461f;
    case 7: {  // N-Log
      if (x < 0.44183773f) {
        const float t = x / 0.6353861f;
        return t * t * t - 0.0075f;
      }
      return expf((x - 0.6050831f) / 0.14662756f);
    }
    case 8:  // Apple Log
      if (x >= 0.20855531f) return exp2f((x - 0.69336945f) / 0.08550479f) - 0.00964052f;
      if (x >= 0.0f) return sqrtf(x / 47.287113f) - 0.05641088f;
      // The square root above reaches this same value at x = 0. Holding it for negative codes
      // keeps the curve continuous and avoids the root of a negative number.
      return -0.05641088f;
    case 9:  // Blackmagic Film Generation 5
      return x < 0.13388377f ? (x - 0.09246575f) / 8.283606f : expf((x - 0.5300133f) / 0.08692876f) - 0.0054940726f;
    case 10:  // D-Log
      return x <= 0.14f ? (x - 0.0929f) / 6.025f : (pow10f(3.89616f * x - 2.27752f) - 0.0108f) / 0.9892f;
    case 11:  // Log3G10
      // Both parts give -0.01 at x = 0. A code of 1/3 gives about (30.6 - 1) / 156 - 0.01 = 0.18.
      return x < 0.0f ? x / 15.1927f - 0.01f : (pow10f(x / 0.224282f) - 1.0f) / 155.97533f - 0.01f;
    default:
      // The lower clamp matters because powf of a negative base with a fractional exponent is NaN.
      return powf(fmaxf(x, 0.0f), 2.2f);
  }
}

// Code values through the input curve, matrix and gains, then the filmic tone
// map; display material (curve 12) only through its gains.
LUME_FN F4 mtInputTransform(float r, float g, float b, const float* m, uint32_t curve, float gr, float gg, float gb) {
  const float k = 0.45454544f;
  // The matrix and tone map are skipped here. The gain is applied in linear light between decoding
  // and encoding: 0.5 becomes 0.218, a gain of 2 makes it 0.435, and encoding returns about 0.685.
  if (curve == 12)
    return f4(powf(clampf(powf(fmaxf(r, 0.0f), 2.2f) * gr, 0.0f, 1.0f), k), powf(clampf(powf(fmaxf(g, 0.0f), 2.2f) * gg, 0.0f, 1.0f), k),
              powf(clampf(powf(fmaxf(b, 0.0f), 2.2f) * gb, 0.0f, 1.0f), k), 1.0f);
  const float lr = decodeCameraLog(curve, r), lg = decodeCameraLog(curve, g), lb = decodeCameraLog(curve, b);
  float R = fmaxf((m[0] * lr + m[1] * lg + m[2] * lb) * gr, 0.0f);
  float G = fmaxf((m[3] * lr + m[4] * lg + m[5] * lb) * gg, 0.0f);
  float B = fmaxf((m[6] * lr + m[7] * lg + m[8] * lb) * gb, 0.0f);
  // The small addend keeps the division T / P defined for a black pixel.
  const float P = fmaxf(fmaxf(R, G), B) + 1e-6f;
  const float x = 0.62f * P;
  // The curve is evaluated once, on the largest channel, and the three channels are then scaled by
  // the same factor, which preserves their ratios and so the hue. For P = 1, x is 0.62 and T is
  // about 0.68. The fraction tends to 2.51 / 2.43, slightly above 1, hence the upper limit.
  const float T = fminf(1.0f, (2.51f * x + 0.03f) * x / ((2.43f * x + 0.59f) * x + 0.14f));
  const float f = T / P;
  R *= f, G *= f, B *= f;
  // Very bright colours fade towards neutral white instead of staying saturated. The blend starts
  // at P = 4, is half done at P = 10 and complete at P = 16.
  const float s = clampf((P - 4.0f) / 12.0f, 0.0f, 1.0f);
  R += (T - R) * s, G += (T - G) * s, B += (T - B) * s;
  return f4(powf(clampf(R, 0.0f, 1.0f), k), powf(clampf(G, 0.0f, 1.0f), k), powf(clampf(B, 0.0f, 1.0f), k), 1.0f);
}

// The HSV colour of hue h (degrees), saturation s and value v.
LUME_FN F4 hsvToRgb(float h, float s, float v) {
  // Adding 1 makes hues down to -360 wrap correctly, which mtapplyTone may need after shifting a
  // hue. A hue of 120 gives pos = 2, so sector 2 with f = 0, and t equals p: pure green at full
  // saturation.
  const float pos = fracf(h / 360.0f + 1.0f) * 6.0f;
  // The clamp keeps a position rounded up to 6 inside the last sector.
  const int sector = clampi((int)floorf(pos), 0, 5);
  const float f = pos - (float)sector;
  const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: return f4(v, t, p, 1.0f);
    case 1: return f4(q, v, p, 1.0f);
    case 2: return f4(p, v, t, 1.0f);
    case 3: return f4(p, q, v, 1.0f);
    case 4: return f4(t, p, v, 1.0f);
    default: return f4(v, p, q, 1.0f);
  }
}

// The HSV hue of a colour in degrees, [0, 360); 0 for a grey.
LUME_FN float hsvHue(float r, float g, float b) {
  const float V = fmaxf(fmaxf(r, g), b), d = V - fminf(fminf(r, g), b);
  // Written as a negated comparison so that a NaN difference also returns 0 instead of reaching
  // the divisions.
  if (!(d >= 1e-6f)) return 0.0f;
  float h;
  // V is a copy of one channel, so the exact comparison is reliable. When blue exceeds green the
  // quotient is negative, and adding 6 wraps it: red 1, green 0, blue 0.1 gives 5.9, or 354
  // degrees.
  if (V == r) h = (g - b) / d + (b > g ? 6.0f : 0.0f);
  else if (V == g) h = (b - r) / d + 2.0f;
  else h = (r - g) / d + 4.0f;
  return h * 60.0f;
}

// The block under amount builds a graded colour and blends it with the input; soft clip, pop and
// fade follow with their own strengths and run even when amount is 0. The order matters, since the
// fade lifts blacks that the earlier contrast has set. The result is not clamped here.
LUME_FN F4 mtapplyTone(const MtToneParams& t, F4 p) {
  F4 c = p;
  if (t.amount > 0.0f) {
    const float p0 = t.pivot, k = t.contrast;
    float ch[3] = {p.r, p.g, p.b};
    for (float& v : ch) {
      v = clampf(v, 0.0f, 1.0f);
      // Two power curves meet at the pivot and leave 0, the pivot and 1 in place. With pivot 0.5
      // and contrast 2, 0.25 falls to 0.125 and 0.75 rises to 0.875. The pivot must stay below 1,
      // or an input of 1 divides zero by zero.
      v = v < p0 ? p0 * powf(v / p0, k) : 1.0f - (1.0f - p0) * powf((1.0f - v) / (1.0f - p0), k);
    }
    const float w = luma709(ch[0], ch[1], ch[2]);
    const float st[3] = {t.shadowTint.r, t.shadowTint.g, t.shadowTint.b};
    const float ht[3] = {t.highlightTint.r, t.highlightTint.g, t.highlightTint.b};
    // The weight w is taken before the tints are added, so the channels share it. At w = 0.5 both
    // tints count a quarter; at black or white one of them acts alone.
    for (int i = 0; i < 3; ++i) ch[i] += st[i] * (1.0f - w) * (1.0f - w) + ht[i] * w * w;
    const float E = luma709(ch[0], ch[1], ch[2]);
    // Luma is measured again because the tints changed it. The clamp also keeps the HSV step below
    // within its range.
    for (float& v : ch) v = clampf(E + (v - E) * t.saturation, 0.0f, 1.0f);
    if (t.greenHueShift != 0.0f || t.redBoost != 0.0f) {
      const float V = fmaxf(fmaxf(ch[0], ch[1]), ch[2]), d = V - fminf(fminf(ch[0], ch[1]), ch[2]);
      // kk fades the hue effects out below a saturation of 0.5, because the hue of a near-grey is
      // unstable. It also stops greys, whose h stays 0, from being treated as red.
      const float S = V > 1e-6f ? d / V : 0.0f, kk = fminf(2.0f * S, 1.0f);
      float h = 0.0f, gw = 0.0f;
      if (d >= 1e-6f) {
        h = hsvHue(ch[0], ch[1], ch[2]);
        // A triangle centred on 120 degrees that reaches zero at 65 and 175.
        gw = fmaxf(0.0f, 1.0f - fabsf(h - 120.0f) / 55.0f) * kk;
      }
      const float h2 = h + t.greenHueShift * 22.0f * gw;
      // Distance to red measured both ways round the circle: a hue of 350 is 10 degrees away, not
      // 350. The weight q then falls to zero at 32 degrees.
      const float dd = fminf(fabsf(h2), fabsf(h2 - 360.0f));
      const float q = fmaxf(0.0f, 1.0f - dd / 32.0f) * kk;
      const float S2 = clampf(S * (1.0f + 0.12f * t.redBoost * q), 0.0f, 1.0f);
      const float V2 = V * (1.0f - 0.16f * t.redBoost * q);
      const F4 o = hsvToRgb(h2, S2, V2);
      ch[0] = o.r, ch[1] = o.g, ch[2] = o.b;
    }
    if (t.mono > 0.0f) {
      const float m = clampf(ch[0] * t.monoWeights.r + ch[1] * t.monoWeights.g + ch[2] * t.monoWeights.b, 0.0f, 1.0f);
      for (float& v : ch) v += (m - v) * t.mono;
    }
    // The blend starts from p as it came in, so an amount of 1 replaces it entirely.
    c = f4(p.r + (ch[0] - p.r) * t.amount, p.g + (ch[1] - p.g) * t.amount, p.b + (ch[2] - p.b) * t.amount, 1.0f);
  }
  float ch[3] = {c.r, c.g, c.b};
  if (t.softClip > 0.0f)
    for (float& v : ch) {
      // Values up to 0.72 pass unchanged, and the tanh shoulder joins with slope 1, so no edge
      // shows. An input of 1 becomes about 0.933. The cubic term in the next step raises black by
      // 0.035 and vanishes at white.
      const float s = v < 0.72f ? v : 0.72f + 0.28f * tanhf((v - 0.72f) / 0.28f);
      const float o = 1.0f - v;
      v = v + (s + 0.035f * o * o * o - v) * t.softClip;
    }
  if (t.pop > 0.0f) {
    const float L = luma709(ch[0], ch[1], ch[2]);
    float ov[3];
    // An overlay of the pixel on its own luma. The branch tests L, not the channel, so the
    // channels take the same formula. Both formulas return the channel unchanged at L = 0.5, which
    // makes the switch seamless.
    for (int i = 0; i < 3; ++i) ov[i] = L < 0.5f ? 2.0f * ch[i] * L : 1.0f - 2.0f * (1.0f - ch[i]) * (1.0f - L);
    const float w = luma709(ov[0], ov[1], ov[2]);
    // The overlay keeps 45 percent of its colour difference from its own luma before being mixed
    // in.
    for (int i = 0; i < 3; ++i) ch[i] = ch[i] + (w + (ov[i] - w) * 0.45f - ch[i]) * t.pop;
  }
  if (t.fade > 0.0f) {
    // At full fade black becomes 0.13, 0.126 and 0.121, a slightly warm grey, while red at 1 stays
    // at 1.
    const float f = 0.13f * t.fade;
    ch[0] = ch[0] * (1.0f - f) + f;
    ch[1] = ch[1] * (1.0f - f) + 0.97f * f;
    ch[2] = ch[2] * (1.0f - f) + 0.93f * f;
  }
  return f4(ch[0], ch[1], ch[2], 1.0f);
}

// The table comes after the input transform, so its entries are addressed by display-encoded
// values, not by camera codes or linear light. Pixels are stored without row padding, in both src
// and out.
LUME_FN void mtapplyPixel(const MtapplyArgs& a, int x, int y) {
  F4 s;
  // With no offset the pixel is read directly, avoiding the cost of resampling.
  if (a.offsetX != 0.0f || a.offsetY != 0.0f)
    s = samplePacked(a.src, a.width, a.height, (float)x + a.offsetX, (float)y + a.offsetY);
  else
    s = unpackPixel(a.src[(int64_t)y * a.width + x]);
  F4 c = mtInputTransform(s.r, s.g, s.b, a.matrix, a.curve, a.gains.r, a.gains.g, a.gains.b);
  // A table needs at least two entries per axis to form a cell to interpolate in.
  if (a.lut && a.lutSize >= 2 && a.lutAmount > 0.0f) {
    const int N = a.lutSize;
    const float v[3] = {c.r, c.g, c.b};
    int i[3];
    float t[3];
    for (int k = 0; k < 3; ++k) {
      const float f = clampf(v[k], 0.0f, 1.0f) * (float)(N - 1);
      // Stopping at N - 2 keeps the upper neighbour inside the table. For N = 33 an input of 1
      // gives f = 32, cell 31 and t = 1, so entry 32 gets the full weight.
      i[k] = clampi((int)f, 0, N - 2);
      t[k] = f - (float)i[k];
    }
    float o[3] = {0, 0, 0};
    // Bits 0, 1 and 2 of corner choose the upper neighbour in red, green and blue; corner 5 is
    // upper red, lower green, upper blue. The eight weights sum to 1.
    for (int corner = 0; corner < 8; ++corner) {
      const int dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
      const float w = (dr ? t[0] : 1.0f - t[0]) * (dg ? t[1] : 1.0f - t[1]) * (db ? t[2] : 1.0f - t[2]);
      const F4 e = a.lut[(int64_t)(i[0] + dr) + (int64_t)N * ((i[1] + dg) + (int64_t)N * (i[2] + db))];
      o[0] += w * e.r, o[1] += w * e.g, o[2] += w * e.b;
    }
    c = f4(v[0] + (o[0] - v[0]) * a.lutAmount, v[1] + (o[1] - v[1]) * a.lutAmount, v[2] + (o[2] - v[2]) * a.lutAmount, 1.0f);
  }
  // Table entries may lie outside 0 to 1, so the range is restored before the tone stage.
  c = f4(clampf(c.r, 0.0f, 1.0f), clampf(c.g, 0.0f, 1.0f), clampf(c.b, 0.0f, 1.0f), 1.0f);
  c = mtapplyTone(a.tone, c);
  // The gain comes after the last clamp, so stored values can exceed 1.
  a.out[(int64_t)y * a.width + x] = f4(c.r * a.outputGain, c.g * a.outputGain, c.b * a.outputGain, 1.0f);
}

LUME_KERNEL(k_mtapply, lume::extra::MtapplyArgs) { mtapplyPixel(a, x, y); }

// Rows [y0, y1) of an output of `size` over a source of `srcSize` rows: the
// block of source rows that output row y averages (at least one row).
LUME_FN void reduceBlock(int y, int size, int srcSize, int* y0, int* y1) {
  *y0 = (int)((int64_t)y * srcSize / size);
  // A block ends where the next begins, so shrinking leaves no gaps or overlaps: 10 rows into 3
  // gives 0-3, 3-6 and 6-10. When enlarging 2 rows to 4, the one-row minimum makes rows repeat.
  // The product is formed in 64 bits to avoid overflow.
  int e = (int)((int64_t)(y + 1) * srcSize / size);
  if (e > srcSize) e = srcSize;
  *y1 = e > *y0 ? e : *y0 + 1;
}

// Thresholding happens per source pixel, before averaging, so a tiny highlight still contributes
// its share instead of being averaged below the threshold first.
LUME_KERNEL(k_mtglow, lume::extra::MtglowArgs) {
  int y0, y1, x0, x1;
  reduceBlock(y, a.height, a.srcHeight, &y0, &y1);
  reduceBlock(x, a.width, a.srcWidth, &x0, &x1);
  // The floor of 0.02 prevents division by zero when a threshold is 1.
  const float md = fmaxf(1.0f - a.maskThreshold, 0.02f), gd = fmaxf(1.0f - a.glowThreshold, 0.02f);
  float mask = 0.0f, gr = 0.0f, gg = 0.0f, gb = 0.0f;
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) {
      const F4 p = loadImage(a.src, a.srcWidth, a.srcHeight, i, j);
      const float L = luma709(p);
      const float m = clampf((L - a.maskThreshold) / md, 0.0f, 1.0f);
      // Squaring favours strong highlights: halfway between threshold and white adds 0.25 to the
      // mask, while the glow weight below stays linear.
      mask += m * m;
      const float g = clampf((L - a.glowThreshold) / gd, 0.0f, 1.0f);
      gr += p.r * g, gg += p.g * g, gb += p.b * g;
    }
  const float n = (float)((y1 - y0) * (x1 - x0));
  const int64_t o = (int64_t)y * a.width + x;
  a.maskOut[o] = f4(mask / n, mask / n, mask / n, 1.0f);
  a.glowOut[o] = f4(gr / n, gg / n, gb / n, 1.0f);
}

// Gaussian lattice noise: a normal value per lattice point, blended with
// smoothstep weights.
LUME_FN float grainNoise(float x, float y, uint32_t seed) {
  const int32_t ix = floorToInt32(x), iy = floorToInt32(y);
  const float fx = x - floorf(x), fy = y - floorf(y);
  // wrapAdd keeps the neighbour defined at the largest integer, where a plain signed addition
  // would overflow.
  const int32_t jx = wrapAdd(ix, 1), jy = wrapAdd(iy, 1);
  const float sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
  const float a = boxMullerHash(ix, iy, seed) + (boxMullerHash(jx, iy, seed) - boxMullerHash(ix, iy, seed)) * sx;
  const float b = boxMullerHash(ix, jy, seed) + (boxMullerHash(jx, jy, seed) - boxMullerHash(ix, jy, seed)) * sx;
  // Blending lowers the spread: at a cell centre four independent unit normals weighted 0.25 have
  // a deviation of 0.5, which the factor raises to 0.825.
  return (a + (b - a) * sy) * 1.65f;
}

// Twenty-four bits fit a float exactly, so the result covers 0 to 1 with both ends included.
LUME_FN float hashOnce(uint32_t v) { return (float)(lowbias32(v) & 0xFFFFFFu) / 16777215.0f; }

LUME_FN float srgbDecode(float c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }
// The straight segment avoids the infinite slope of the cube root at 0. It gives 0.1379 there,
// which makes the lightness 116 * 0.1379 - 16 = 0.
LUME_FN float labF(float t) { return t > 0.008856f ? cbrtf(t) : 7.787f * t + 0.13793103f; }

// c may leave 0 to 1 between steps and is clamped once at the end. Because the compare views
// overwrite c, the earlier finish does not show in the source part of the picture.
LUME_FN void mtfinPixel(const MtfinArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height, fx = (float)x, fy = (float)y;
  const F4 im = a.image[(int64_t)y * a.width + x];
  float c[3] = {im.r, im.g, im.b};
  const bool glowSized = a.glowWidth > 0 && a.glowHeight > 0;
  const float gx = mapCoord(x, a.width, a.glowWidth), gy = mapCoord(y, a.height, a.glowHeight);
  // 1. Halation.
  if (a.halation > 0.0f && a.maskImage && glowSized) {
    const float m = sampleImage(a.maskImage, a.glowWidth, a.glowHeight, gx, gy).r;
    const float u = a.halation * m * 1.6f;
    const float tint[3] = {a.halationTint.r, a.halationTint.g, a.halationTint.b};
    // A screen blend brightens without a hard clip: 0.5 with an added 0.4 gives 1 - 0.5 * 0.6 =
    // 0.7.
    for (int i = 0; i < 3; ++i) c[i] = 1.0f - (1.0f - c[i]) * (1.0f - clampf(tint[i] * u, 0.0f, 1.0f));
  }
  // 2. Glow.
  if (a.glow > 0.0f && a.glowImage && glowSized) {
    const F4 q = sampleImage(a.glowImage, a.glowWidth, a.glowHeight, gx, gy);
    const float v = 0.9f * a.glow, qc[3] = {q.r, q.g, q.b};
    for (int i = 0; i < 3; ++i) c[i] = 1.0f - (1.0f - c[i]) * (1.0f - clampf(qc[i] * v, 0.0f, 1.0f));
  }
  // 3. Grain.
  if (a.grain > 0.0f) {
    const float s = fmaxf(a.grainSize, 0.35f), u = fx / s, v = fy / s;
    // The second layer is 1.9 times finer; its offset and separate seed keep its lattice from
    // lining up with the first.
    const float n = 0.7f * grainNoise(u, v, a.seed) + 0.3f * grainNoise(1.9f * u + 17.3f, 1.9f * v + 5.1f, a.seed + 11u);
    float nc[3] = {0, 0, 0};
    if (a.grainColour > 0.0f) {
      nc[0] = grainNoise(u + 31.7f, v, a.seed + 101u);
      nc[1] = grainNoise(u, v + 47.1f, a.seed + 211u);
      nc[2] = grainNoise(u + 13.3f, v + 71.9f, a.seed + 307u);
    }
    const float L = luma709(c[0], c[1], c[2]);
    // Grain is strongest at mid grey, with weight 1 at L = 0.5, and falls to 0.22 at black and
    // white.
    const float w = (0.22f + 0.78f * clampf(4.0f * L * (1.0f - L), 0.0f, 1.0f)) * a.grain;
    for (int i = 0; i < 3; ++i) c[i] += (nc[i] * a.grainColour + n * (1.0f - a.grainColour)) * w;
  }
  // 4-5. Dust and scratch.
  if (a.dust > 0.0f) {
    // A speck is decided by its cell and the seed, so neighbouring pixels agree on its place and
    // shape. The scale must be positive, as the cell size is a divisor.
    const float cell = 46.0f * a.scale;
    const int32_t pcx = floorToInt32(fx / cell), pcy = floorToInt32(fy / cell);
    // A speck can spill over its cell border, so the neighbours are checked too. At scale 1 it
    // reaches at most (2.8 + 0.5) * 2.5 = 8.25 pixels sideways, well within one cell of 46.
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const int32_t cx = wrapAdd(pcx, i), cy = wrapAdd(pcy, j);
        if (!(hash01(cx, cy, a.seed + 501u) <= 0.035f * a.dust)) continue;
        const float ox = ((float)cx + hash01(cx, cy, a.seed + 502u)) * cell;
        const float oy = ((float)cy + hash01(cx, cy, a.seed + 503u)) * cell;
        const float dx = (fx - ox) / (1.0f + 1.5f * hash01(cx, cy, a.seed + 505u)), dy = fy - oy;
        const float t = 0.85f * clampf((2.2f * hash01(cx, cy, a.seed + 504u) + 0.6f) * a.scale + 0.5f - sqrtf(dx * dx + dy * dy),
                                       0.0f, 1.0f);
        const float shade = hash01(cx, cy, a.seed + 506u) < 0.7f ? 0.04f : 0.95f;
        for (float& v : c) v += (shade - v) * t;
      }
    // These draws use the seed without the position, so the whole frame shares one scratch or
    // none. At dust 1 about 35 percent of seeds have one.
    const uint32_t P = a.seed * 73856093u;
    if (0.35f * a.dust > hashOnce(P ^ 0x42DBEAF8u)) {
      const float column = hashOnce(P ^ 0x2C1A567Du) * W + 6.0f * a.scale * sinf(6.0f * hashOnce(P ^ 0x39CC7678u) + 0.01f * fy);
      const float al = clampf(0.9f * a.scale + 0.5f - fabsf(fx - column), 0.0f, 1.0f);
      const float add = (0.25f * valueNoise(0.0f, 0.02f * fy, a.seed) + 0.25f) * al;
      for (float& v : c) v += add;
    }
  }
  // 6. Vignette.
  if (a.vignette > 0.0f) {
    // Both distances are in units of picture width, so the shape follows the frame proportions. At
    // 1920 by 1080 and full strength, a corner keeps about 28 percent of its light.
    const float dy = ((fy + 0.5f) / H - 0.5f) * H / W * 1.35f, dx = (fx + 0.5f) / W - 0.5f;
    float r = clampf((sqrtf(dx * dx + dy * dy) * 1.55f - 0.35f) / 0.7f, 0.0f, 1.0f);
    r = r * r * (3.0f - 2.0f * r);
    for (float& v : c) v *= 1.0f - 0.75f * a.vignette * r;
  }
  // 7. Gate.
  if (a.gate > 0.0f) {
    const float rho = 0.11f * a.gate * H, inset = 0.018f * a.gate * H;
    const float qx = fabsf(fx + 0.5f - W * 0.5f) - (W * 0.5f - inset - rho);
    const float qy = fabsf(fy + 0.5f - H * 0.5f) - (H * 0.5f - inset - rho);
    const float mx = fmaxf(qx, 0.0f), my = fmaxf(qy, 0.0f);
    // The signed distance to a rounded rectangle: negative inside, zero on its edge. There k is
    // 0.5, and the fade widens with gate and scale.
    const float d = sqrtf(mx * mx + my * my) + fminf(fmaxf(qx, qy), 0.0f) - rho;
    const float k = clampf(0.5f - d / (5.0f * a.gate * a.scale + 1.5f), 0.0f, 1.0f);
    for (float& v : c) v *= k;
  }
  // 8. Letterbox.
  if (a.aspect > 0.0f) {
    const float ar = W / H;
    // The tolerance avoids hairline bars when the ratios practically match. A 1920 by 1080 frame
    // with aspect 2.4 gets bars of (1080 - 800) / 2 = 140 rows.
    if (a.aspect - 0.001f > ar) {
      const float b = (H - W / a.aspect) * 0.5f;
      if (fy < b || fy >= H - b) c[0] = c[1] = c[2] = 0.0f;
    } else if (ar > a.aspect + 0.001f) {
      const float b = (W - a.aspect * H) * 0.5f;
      if (fx < b || fx >= W - b) c[0] = c[1] = c[2] = 0.0f;
    }
  }
  // 9. Compare views (they need the source frame).
  if (a.compareMode == 1 && a.src) {
    if (fx + 0.5f < W * a.splitPosition) {
      const F4 s = loadPacked(a.src, a.width, a.height, x, y);
      const F4 t = mtInputTransform(s.r, s.g, s.b, a.matrix, a.curve, a.gains.r, a.gains.g, a.gains.b);
      c[0] = t.r, c[1] = t.g, c[2] = t.b;
    }
    // Drawn outside the test above so that the divider covers both sides of the split.
    const float al = 0.85f * clampf(1.2f * a.scale + 0.5f - fabsf(fx + 0.5f - W * a.splitPosition), 0.0f, 1.0f);
    for (float& v : c) v += (0.95f - v) * al;
  } else if (a.compareMode == 2 && a.src) {
    const F4 s0 = loadPacked(a.src, a.width, a.height, x, y);
    const F4 s = mtInputTransform(s0.r, s0.g, s0.b, a.matrix, a.curve, a.gains.r, a.gains.g, a.gains.b);
    const float r = srgbDecode(clampf(s.r, 0.0f, 1.0f)), g = srgbDecode(clampf(s.g, 0.0f, 1.0f)), b = srgbDecode(clampf(s.b, 0.0f, 1.0f));
    const float X = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float Y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
    const float Z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
    const float fX = labF(X), fY = labF(Y), fZ = labF(Z);
    const float Ls = 116.0f * fY - 16.0f, as = 500.0f * (fX - fY), bs = 200.0f * (fY - fZ);
    const float h = atan2f(bs, as) * 57.29578f, ch = sqrtf(as * as + bs * bs);
    // The hue term is full within 15 degrees of 55 and zero beyond 40. Chroma ramps in from 4 to
    // 10 and out from 40 to 55, and lightness from 5 to 15. The product demands that they hold
    // together.
    const float k = clampf(1.6f - fabsf(h - 55.0f) / 25.0f, 0.0f, 1.0f) * clampf((ch - 4.0f) / 6.0f, 0.0f, 1.0f) *
                    clampf((55.0f - ch) / 15.0f, 0.0f, 1.0f) * clampf((Ls - 5.0f) / 10.0f, 0.0f, 1.0f);
    const float o = 0.35f * luma709(s);
    c[0] = o + (1.0f - o) * k, c[1] = o + (0.55f - o) * k, c[2] = o + (0.35f - o) * 0.6f * k;
  }
  // 10. Inset panel.
  if (a.panelWidth > 0) {
    const int swatches = clampCount(a.swatchCount, kMtSwatches);
    // The strip height includes a two-row gap: a panel 100 rows high gives 22, and the swatches
    // fill rows 102 to 121.
    const int sh = swatches < 1 ? 0 : (int)(0.2f * (float)a.panelHeight) + 2;
    if (x >= a.panelX - 2 && x <= a.panelX + a.panelWidth + 1 && y >= a.panelY - 2 && y <= a.panelY + a.panelHeight + sh + 1) {
      const int e = x - a.panelX, d = y - a.panelY;
      if (e >= 0 && e < a.panelWidth && d >= 0 && d < a.panelHeight && a.panelImage && a.panelImageWidth >= 1 &&
          a.panelImageHeight >= 1) {
        // Pixel centres are mapped onto centres, so a panel of the same size as its image reads
        // the pixels unshifted.
        const F4 p = sampleImage(a.panelImage, a.panelImageWidth, a.panelImageHeight,
                                 ((float)e + 0.5f) * (float)a.panelImageWidth / (float)a.panelWidth - 0.5f,
                                 ((float)d + 0.5f) * (float)a.panelImageHeight / (float)a.panelHeight - 0.5f);
        c[0] = p.r, c[1] = p.g, c[2] = p.b;
      } else if (e >= 0 && e < a.panelWidth && swatches >= 1 && d > a.panelHeight + 1 && d < a.panelHeight + sh) {
        const int i = (int)((int64_t)e * swatches / a.panelWidth);
        const F4 s = a.swatches[i < swatches - 1 ? i : swatches - 1];
        c[0] = s.r, c[1] = s.g, c[2] = s.b;
      } else {
        // Fills the two-pixel border and the gap, and also the picture area when there is no
        // image.
        c[0] = 0.06f, c[1] = 0.06f, c[2] = 0.07f;
      }
    }
  }
  // 11.
  a.out[(int64_t)y * a.width + x] = f4(clampf(c[0], 0.0f, 1.0f), clampf(c[1], 0.0f, 1.0f), clampf(c[2], 0.0f, 1.0f), 1.0f);
}

LUME_KERNEL(k_mtfin, lume::extra::MtfinArgs) { mtfinPixel(a, x, y); }

}  // namespace extra
}  // namespace lume
