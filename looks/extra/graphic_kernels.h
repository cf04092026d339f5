// The two-tone graphic family: a levelled luma and red mask (k_grprep), area
// shrinking (k_grdown), one separable Gaussian pass (k_grblur), the ink and
// paper picture with a noisy soft threshold (k_grcomp) and the detail finish
// (k_grfin). One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/extra_image.h"
#include "looks/extra/grade_kernels.h"

namespace lume {
namespace extra {

// Turns a photograph into ink and paper tones through images whose channels carry different data.
// k_grprep packs levelled luma in red, plain luma in green and a red-hue mask in blue; shrinking
// and blurring treat the channels alike, so this packing survives them. k_grcomp reads the
// levelled luma and mask to choose between an ink and a paper colour per pixel. k_grfin takes
// plain luma from three levels to add detail, then can bring source colour back.
struct GrprepArgs {
  int32_t width, height;
  const uint32_t* src;
  F4* out;
  float saturation;
};
static_assert(sizeof(GrprepArgs) == 32, "GrprepArgs layout");

struct GrdownArgs {
  int32_t width, height;
  const F4* src;
  int32_t srcWidth, srcHeight;
  F4* out;
};
static_assert(sizeof(GrdownArgs) == 32, "GrdownArgs layout");

struct GrblurArgs {
  int32_t width, height;
  const F4* src;
  F4* out;
  float sigma;
  int32_t horizontal;
};
static_assert(sizeof(GrblurArgs) == 32, "GrblurArgs layout");

struct GrcompArgs {
  int32_t width, height;
  const uint32_t* src;
  const F4* prepImage;
  const F4* maskImage;  // null: no red keep
  const F4* lowImage;   // null: no local contrast
  int32_t lowWidth, lowHeight;
  F4* out;
  float blackLevel, whiteLevel, localPower, localAmount, toneGamma, thresholdSpread, thresholdSoftness, noiseSize;
  float colourKeep, saturationKeep, redKeep, paperLevel, inkLevel, inkColourAmount, continuousMix, saturation;
  F4 tint, inkColour;
  uint32_t seed;
};
static_assert(sizeof(GrcompArgs) == 160, "GrcompArgs layout");

struct GrfinArgs {
  int32_t width, height;
  const F4* image;
  const F4* level0;
  const F4* level1;
  const F4* level2;
  const uint32_t* src;  // null: no colour transfer
  float detail, colourTransfer;
  F4* out;
};
static_assert(sizeof(GrfinArgs) == 64, "GrfinArgs layout");

LUME_FN float smooth01(float t) { return ramp01(t); }

// Saturation about luma, a black point of 0.03, a white point of 0.95 and a
// smoothstep curve, on one channel c of a colour of luma Y.
LUME_FN float levelChannel(float c, float Y, float s) { return smooth01(((c - Y) * s + Y - 0.03f) / 0.92f); }

LUME_KERNEL(k_grprep, lume::extra::GrprepArgs) {
  const F4 p = unpackPixel(a.src[(int64_t)y * a.width + x]);
  const float Y = luma709(p);
  const float lr = levelChannel(p.r, Y, a.saturation), lg = levelChannel(p.g, Y, a.saturation),
              lb = levelChannel(p.b, Y, a.saturation);
  const float V = fmaxf(fmaxf(p.r, p.g), p.b), d = V - fminf(fminf(p.r, p.g), p.b);
  // Saturation counts from 0.1 and fully from 0.2. This weight also cancels greys, for which
  // hsvHue returns 0, the same as pure red.
  const float sat = V <= 1e-6f ? 0.0f : smooth01((d / V - 0.1f) / 0.1f);
  const float h = hsvHue(p.r, p.g, p.b);
  // Red lies on both sides of the hue wrap, so two ramps are added: one falls from 28 to 42
  // degrees, the other rises from 340 to 355.
  const float q = clampf(1.0f - smooth01((h - 28.0f) / 14.0f) + smooth01((h - 340.0f) / 15.0f), 0.0f, 1.0f);
  const float v = smooth01((V - 0.12f) / 0.13f);
  a.out[(int64_t)y * a.width + x] = f4(luma709(lr, lg, lb), Y, sat * q * v, 1.0f);
}

// Uses the same blocks as k_mtglow but averages the four channels without a threshold.
LUME_KERNEL(k_grdown, lume::extra::GrdownArgs) {
  int y0, y1, x0, x1;
  reduceBlock(y, a.height, a.srcHeight, &y0, &y1);
  reduceBlock(x, a.width, a.srcWidth, &x0, &x1);
  float r = 0, g = 0, b = 0, al = 0;
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) {
      const F4 p = loadImage(a.src, a.srcWidth, a.srcHeight, i, j);
      r += p.r, g += p.g, b += p.b, al += p.a;
    }
  const float n = (float)((y1 - y0) * (x1 - x0));
  a.out[(int64_t)y * a.width + x] = f4(r / n, g / n, b / n, al / n);
}

// Run once horizontally and once vertically for a two-dimensional blur. Neighbours are read while
// pixels are written, so src and out must be different buffers.
LUME_KERNEL(k_grblur, lume::extra::GrblurArgs) {
  const float sg = a.sigma;
  // Sigma 3 gives radius 9. The inner limit keeps the conversion to int in range, and the outer
  // one cuts the tails for sigmas above about 21. Sigma must not be zero, as it is a divisor
  // below.
  const int R = clampi((int)ceilf(fminf(3.0f * sg, 256.0f)), 1, 64);
  float r = 0, g = 0, b = 0, al = 0, wsum = 0;
  for (int k = -R; k <= R; ++k) {
    const float w = expf(-(float)(k * k) / (2.0f * sg * sg));
    const F4 p = a.horizontal ? loadImage(a.src, a.width, a.height, x + k, y) : loadImage(a.src, a.width, a.height, x, y + k);
    r += p.r * w, g += p.g * w, b += p.b * w, al += p.a * w, wsum += w;
  }
  // Dividing by the summed weights preserves flat areas despite the cut tails.
  a.out[(int64_t)y * a.width + x] = f4(r / wsum, g / wsum, b / wsum, al / wsum);
}

LUME_FN void grcompPixel(const GrcompArgs& a, int x, int y) {
  const int64_t o = (int64_t)y * a.width + x;
  const F4 p = unpackPixel(a.src[o]);
  const float Y = luma709(p);
  const float lv[3] = {levelChannel(p.r, Y, a.saturation), levelChannel(p.g, Y, a.saturation),
                       levelChannel(p.b, Y, a.saturation)};
  float e = a.prepImage[o].r;
  // 3. Local contrast.
  if (a.localAmount > 0.0f && a.lowImage && a.lowWidth > 0 && a.lowHeight > 0) {
    // The floor keeps close black and white levels from dividing by almost zero.
    const float range = fmaxf(a.whiteLevel - a.blackLevel, 0.08f);
    const float E = powf(clampf((e - a.blackLevel) / range, 0.0f, 1.0f), a.localPower);
    const float m = sampleImage(a.lowImage, a.lowWidth, a.lowHeight, mapCoord(x, a.width, a.lowWidth), mapCoord(y, a.height, a.lowHeight)).r;
    const float F = powf(clampf((m - a.blackLevel) / range, 0.0f, 1.0f), a.localPower);
    // A pixel equal to its surroundings gives 0.5; one brighter by 0.25 gives 0.9.
    const float lc = clampf((E - F) * 1.6f + 0.5f, 0.0f, 1.0f);
    // The share of local contrast fades out near black, where the neutral 0.5 would otherwise lift
    // shadows to grey.
    const float k = 0.35f * smooth01((e - 0.01f) / 0.05f);
    e = e * (1.0f - a.localAmount) + (E * (1.0f - k) + lc * k) * a.localAmount;
  }
  // 4. Tone.
  const float C = powf(clampf(e, 0.0f, 1.0f), a.toneGamma);
  // 5. Noise, a unit normal value at every filter size.
  float n;
  if (a.noiseSize < 0.3f) {
    n = boxMullerHash(x, y, a.seed);
  } else {
    // Size 1 gives radius 3, so 49 samples; the limit of 4 bounds the cost at 81.
    const int R = clampi((int)ceilf(fminf(2.5f * a.noiseSize, 16.0f)), 1, 4);
    float sum = 0.0f, w2 = 0.0f;
    for (int i = -R; i <= R; ++i)
      for (int j = -R; j <= R; ++j) {
        const float w = expf(-(float)(i * i + j * j) / (2.0f * a.noiseSize * a.noiseSize));
        sum += boxMullerHash(x + j, y + i, a.seed) * w;
        w2 += w * w;
      }
    // Dividing by the root of the summed squared weights, not by their sum, keeps the deviation at
    // 1, so grain size does not alter threshold strength.
    n = sum / sqrtf(w2);
  }
  // 6. Threshold.
  const float t = 0.5f + ((1.0f + erff(n / 1.4142135f)) * 0.5f - 0.5f) * a.thresholdSpread;
  const float s = a.thresholdSoftness;
  // The error function has turned the normal value into a uniform one, so a spread of 0.4 puts t
  // between 0.3 and 0.7. Softness 0.1 makes a ramp 0.202 wide around t; at 0 a width of 0.002
  // remains, which avoids division by zero.
  const float G = smooth01((C - t + s + 0.001f) / fmaxf(2.0f * s + 0.002f, 1e-6f));
  // 7. Colour-keep mask.
  const float V = fmaxf(fmaxf(p.r, p.g), p.b), S = (V - fminf(fminf(p.r, p.g), p.b)) / (V + 0.001f);
  // Strong colours count by themselves, while saturationKeep admits weaker ones. The last factor
  // excludes dark pixels, whose ratio S is unreliable.
  float M = fmaxf(smooth01((S - 0.38f) / 0.4f), a.saturationKeep * smooth01((S - 0.04f) / 0.16f)) * smooth01((V - 0.06f) / 0.14f);
  if (a.redKeep > 0.0f && a.maskImage) M = fmaxf(M, a.redKeep * a.maskImage[o].b);
  const float K = M * a.colourKeep;
  // 8. Paper colour.
  const float tint[3] = {a.tint.r, a.tint.g, a.tint.b}, ink[3] = {a.inkColour.r, a.inkColour.g, a.inkColour.b};
  float Pc[3];
  // Dividing by the largest channel leaves the kept hue without its brightness, which C supplies.
  const float X = fmaxf(fmaxf(lv[0], lv[1]), lv[2]) + 0.001f;
  for (int i = 0; i < 3; ++i) {
    Pc[i] = a.inkColourAmount > 0.0f ? tint[i] * (0.65f * C + 0.35f) * a.paperLevel
                                     : (0.78f * C + 0.22f) * a.paperLevel * ((1.0f - K) * tint[i] + K * lv[i] / X);
    // The shoulder starts with slope 1 at 0.55 and approaches about 1.005; an input of 1 becomes
    // 0.776.
    if (Pc[i] > 0.55f) Pc[i] = 0.55f + (Pc[i] - 0.55f) / (2.2f * (Pc[i] - 0.55f) + 1.0f);
  }
  // 9. Ink colour.
  const float ly = luma709(lv[0], lv[1], lv[2]);
  float out[3];
  for (int i = 0; i < 3; ++i) {
    const float base = a.colourKeep > 0.0f ? lv[i] : ly * tint[i];
    const float Ic = base * a.inkLevel * (1.0f - a.inkColourAmount) + ink[i] * a.inkColourAmount;
    // 10. Hard and continuous results.
    const float Hh = Ic + (Pc[i] - Ic) * G, T = Ic + (Pc[i] - Ic) * C;
    // G switches between ink and paper, C blends them smoothly, and continuousMix moves from the
    // first result to the second.
    out[i] = Hh + (T - Hh) * a.continuousMix;
  }
  a.out[o] = f4(out[0], out[1], out[2], 1.0f);
}

LUME_KERNEL(k_grcomp, lume::extra::GrcompArgs) { grcompPixel(a, x, y); }

LUME_KERNEL(k_grfin, lume::extra::GrfinArgs) {
  const int64_t o = (int64_t)y * a.width + x;
  const float L0 = a.level0[o].g, L1 = a.level1[o].g, L2 = a.level2[o].g;
  // Flat areas give d = 0. Levels of 0.6, 0.5 and 0.4 give 0.09 + 0.1 = 0.19 before scaling.
  const float d = ((L0 - L2) * 0.45f + (L0 - L1)) * a.detail;
  const F4 im = a.image[o];
  float P[3] = {clampf(im.r + d, 0.0f, 1.0f), clampf(im.g + d, 0.0f, 1.0f), clampf(im.b + d, 0.0f, 1.0f)};
  if (a.colourTransfer > 0.0f && a.src) {
    const F4 s = unpackPixel(a.src[o]);
    const float Ys = luma709(s), Yp = luma709(P[0], P[1], P[2]);
    // The target luma moves at most halfway to the source for a transfer up to 1, so the graphic
    // tones still dominate.
    const float E = Yp + 0.5f * a.colourTransfer * (Ys - Yp);
    // The floor of 0.03 limits the gain on dark source pixels.
    const float f = E / fmaxf(Ys, 0.03f);
    float c[3] = {clampf(s.r * f, 0.0f, 1.0f), clampf(s.g * f, 0.0f, 1.0f), clampf(s.b * f, 0.0f, 1.0f)};
    const float K = luma709(c[0], c[1], c[2]);
    // Clipping or the floor can leave the colour darker than E, so the missing luma is added
    // equally to the channels.
    if (K < E)
      for (float& v : c) v = clampf(v + (E - K), 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) P[i] += (c[i] - P[i]) * a.colourTransfer;
  }
  a.out[o] = f4(P[0], P[1], P[2], 1.0f);
}

}  // namespace extra
}  // namespace lume
