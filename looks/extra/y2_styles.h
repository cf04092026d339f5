// The y2 family's style kernel: one of seventeen picture styles per launch,
// chosen by the record's style number, from the source frame, guide images,
// earlier frames, an environment image, overlays, a label map and the
// shapes, palettes and numbers of the record.
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/colour_helpers.h"
#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

// Computes one stylised pixel from the frame and its guide images. y2kPixel reads the guides once
// into a Y2In record, calls the function for the record's style number and stores the colour it
// returns, unclamped. The style functions share the small operations above them, such as level
// mapping, screen blending, halftone dots and glints, and two of them also use the pictograms,
// which return a coverage and a colour for the caller to blend. Within a style the order of the
// blends decides what lies in front, and the band channel of the guide usually marks where the
// plain picture shows through.
constexpr int kY2Swatches = 8, kY2Marks = 10, kY2Items = 48, kY2Stops = 5, kY2Leaks = 4;

// The meaning of marks, items, swatches and cue depends on the style that reads them, so a change
// to one of these fields must be checked against each reader.
struct Y2kArgs {
  int32_t width, height;
  const uint32_t* src;  // may be null in style 2 (and reads as black elsewhere)
  // The four guides are read with the frame's width and height. In guide the channels are luma,
  // band and map, the order in which k_y2prep writes them.
  const F4* guide;
  const F4* guideB;
  const F4* guideC;
  const F4* guideD;
  // Has its own size, so callers scale frame positions by envWidth / width and envHeight / height
  // before reading.
  const F4* env;
  int32_t envWidth, envHeight;
  F4* out;
  const uint32_t* past1;  // may be null
  const uint32_t* past2;  // may be null
  const uint32_t* past3;  // may be null
  // The first channel holds a swatch index, rounded to the nearest integer and limited to the
  // swatch array when read.
  const F4* labelMap;
  int32_t labelWidth, labelHeight;
  // The fourth component is a switch rather than an opacity: style 5 tests it per swatch, style 12
  // tests that of swatch 2, and style 18 feeds that of swatch 0 into a hash.
  F4 swatches[kY2Swatches];
  // The first two entries hold four corners as x, y pairs in order around the shape. The third
  // holds the colour, and bit 0 of its fourth component marks a translucent one.
  const F4* quads;  // three entries per quadrilateral
  int32_t quadCount;
  const F4* overlayA;
  const F4* overlayB;
  // Read as x, y, strength and size for glints, as x, y, width and height for windows in style 15,
  // and as centre, half width and height in the default style.
  F4 marks[kY2Marks];
  int32_t markCount;
  // Glints in styles 0, 1 and the default, windows in style 15, and bubbles in style 16 with x, y,
  // radius and a layer sign.
  F4 items[kY2Items];
  int32_t itemCount;
  F4 palette[kY2Stops];
  float leakPos[kY2Leaks];
  float leakGain[kY2Leaks];
  int32_t style, plateStep;
  // levelLow and levelHigh are the black and white points used by lvl. The styles that read cue
  // act on it only from 0 upward, so a negative value switches those effects off.
  float scale, levelLow, levelHigh, inkThreshold, phase, pulse, drive, energy, driveGain, cue, lightGain;
  float focusX, focusY, ringX, ringY, shapeSize, maskAmount, hueShift, seed, shiftEven, shiftOdd;
  float flashPower, exposure, cellOffsetX, cellOffsetY;
};
// The total includes four bytes of padding after quadCount and four at the end. It holds only
// while F4 has 4-byte alignment, so adding a field or reordering needs a new count.
static_assert(sizeof(Y2kArgs) == 1432, "Y2kArgs layout");

// ---- shared operations ----

LUME_FN float linearStep(float a, float b, float v) { return clampf((v - a) / fmaxf(b - a, 0.05f), 0.0f, 1.0f); }

// Moves each channel away from the luma for k above 1 and toward it below. With luma 0.5, a
// channel of 0.3 and k = 1.2 gives 0.26. The floor is needed because strong factors push weak
// channels below zero; there is no upper limit.
LUME_FN Rgb saturate(Rgb c, float k) {
  const float L = lumaRgb(c);
  return rgb(fmaxf(L + k * (c.r - L), 0.0f), fmaxf(L + k * (c.g - L), 0.0f), fmaxf(L + k * (c.b - L), 0.0f));
}

// Both inputs are clamped first, since a value above 1 would make its factor negative and could
// darken the result. Two halves give 1 - 0.5 * 0.5 = 0.75.
LUME_FN Rgb screenBlend(Rgb c, Rgb l) {
  const Rgb a = clamp01(c), b = clamp01(l);
  return rgb(1.0f - (1.0f - a.r) * (1.0f - b.r), 1.0f - (1.0f - a.g) * (1.0f - b.g), 1.0f - (1.0f - a.b) * (1.0f - b.b));
}

// The arithmetic is unsigned, so negative keys wrap in a defined way. The low 24 bits fit a float
// exactly, and dividing by 16777215 gives 0 to 1 with both ends included, so a caller must allow
// for exactly 1.
LUME_FN float hash2(int32_t a, int32_t b) {
  uint32_t h = lowbias32((uint32_t)b + 2654435769u);
  h = lowbias32(h ^ ((uint32_t)a * 73856093u));
  return (float)(h & 0xFFFFFFu) / 16777215.0f;
}

// Turns the grid by 45 degrees and measures the distance to the nearest cell centre in cell units.
// The radius follows the square root of the tone so that dot area grows evenly: tone 0.25 gives
// 0.32. At full tone it is 0.64, so neighbours merge while the cell corners, 0.707 away, stay
// open. cell must not be zero.
LUME_FN float halftoneDot(float px, float py, float cell, float tone) {
  const float u = (px + py) * 0.70710677f / cell, v = (px - py) * 0.70710677f / cell;
  const float fu = u - floorf(u + 0.5f), fv = v - floorf(v + 0.5f);
  const float radius = tone < 0.0f ? 0.0f : sqrtf(fminf(tone, 1.0f)) * 0.64f;
  return clampf((radius - sqrtf(fu * fu + fv * fv)) / 0.07f, 0.0f, 1.0f);
}

// p must point to five stops.
LUME_FN Rgb gradientMap(float t, const F4* p) {
  // The negated test sends NaN to the first stop as well, so it never reaches the index conversion
  // below.
  if (!(t >= 0.0f)) return rgbOf(p[0]);
  if (t >= 1.0f) return rgbOf(p[4]);
  const float u = 4.0f * fminf(t, 1.0f);
  // t = 0.6 gives u = 2.4, so stops 2 and 3 are mixed at 0.4. The limit of 3 keeps p[k + 1] inside
  // the five stops.
  const int k = (int)fminf(floorf(u), 3.0f);
  return blendTo(rgbOf(p[k]), rgbOf(p[k + 1]), u - (float)k);
}

// Four linear pieces with a narrow dark line in the middle. Each piece starts at the colour where
// the previous one ends, so changing an end colour means changing the next start as well, or the
// ramp will jump.
LUME_FN Rgb chromeRamp(float t) {
  if (!(t >= 0.0f)) return rgb(1.0f);
  t = fminf(t, 1.0f);
  if (t < 0.45f) {
    const float u = t / 0.45f;
    return rgb(1.0f - 0.38f * u, 1.0f - 0.3f * u, 1.0f - 0.1f * u);
  }
  if (t < 0.5f) {
    const float u = (t - 0.45f) / 0.05f;
    return rgb(0.62f - 0.52f * u, 0.7f - 0.58f * u, 0.9f - 0.7f * u);
  }
  if (t < 0.55f) {
    const float u = (t - 0.5f) / 0.05f;
    return rgb(0.1f + 0.85f * u, 0.12f + 0.63f * u, 0.2f + 0.8f * u);
  }
  const float u = (t - 0.55f) / 0.45f;
  return rgb(0.95f + 0.05f * u, 0.75f + 0.25f * u, 1.0f);
}

// The remainder lets the caller ask for stop 5 and get stop 0, which closes the colour circle.
LUME_FN Rgb iridescentStop(int k) {
  switch (k % 5) {
    case 0: return rgb(0.72f, 1.0f, 0.3f);
    case 1: return rgb(1.0f, 0.95f, 0.35f);
    case 2: return rgb(1.0f, 0.55f, 0.4f);
    case 3: return rgb(1.0f, 0.42f, 0.72f);
    default: return rgb(0.3f, 0.95f, 0.95f);
  }
}

LUME_FN Rgb iridescent(float t) {
  const float u = fracf(t) * 5.0f;
  // t = 0.9 gives u = 4.5, so stops 4 and 0 are mixed evenly. The clamp covers a fraction that
  // rounds up to 1.
  const int k = clampi((int)floorf(u), 0, 4);
  const float f = u - (float)k, e = f * f * (3.0f - 2.0f * f);
  return blendTo(iridescentStop(k), iridescentStop(k + 1), e);
}

// Draws a star with horizontal and vertical arms of length size, weaker diagonal arms and a round
// core. The result is 2 at the centre for diagonal weights up to 1, because the core is added to
// the arms, so callers scale, clamp or screen it.
LUME_FN float glint(float px, float py, float cx, float cy, float size, float diagonal) {
  const float a = px - cx, b = py - cy, aa = fabsf(a), ab = fabsf(b);
  // Arm thickness has a floor of 0.6 pixel so that small stars do not fall between pixels. Past
  // four thicknesses an arm is treated as gone.
  const float t = fmaxf(0.025f * size, 0.6f), reach = 4.0f * t;
  if (size < aa && size < ab) return 0.0f;
  // The tests run before the power, which keeps its base positive and avoids a division by a zero
  // size.
  const float hor = (ab < reach && aa < size) ? powf(1.0f - aa / size, 2.2f) * expf(-ab / t) : 0.0f;
  const float ver = (aa < reach && ab < size) ? powf(1.0f - ab / size, 2.2f) * expf(-aa / t) : 0.0f;
  float diag = 0.0f;
  if (diagonal > 0.0f) {
    const float s2 = 0.55f * size, p = fabsf((a + b) * 0.7071f), q = fabsf((a - b) * 0.7071f);
    const float d1 = (p < s2 && q < reach) ? powf(1.0f - p / s2, 2.6f) * expf(-q / t) : 0.0f;
    const float d2 = (q < s2 && p < reach) ? powf(1.0f - q / s2, 2.6f) * expf(-p / t) : 0.0f;
    diag = fmaxf(d1, d2);
  }
  const float core = expf(-(a * a + b * b) / (4.0f * t * t));
  return fmaxf(diagonal * diag, fmaxf(hor, ver)) + core;
}

// ---- image reads: absent images read as 0 ----

// The pixel at (trunc(a), trunc(b)) clamped to the image.
LUME_FN F4 y2Pixel(const F4* img, int32_t w, int32_t h, float a, float b) {
  // Styles can read optional guides without testing them; a missing one contributes zeros.
  if (!img || w < 1 || h < 1) return f4(0, 0, 0, 0);
  return loadImage(img, w, h, truncToInt32(a), truncToInt32(b));
}
LUME_FN F4 y2Guide(const Y2kArgs& a, const F4* img, float x, float y) { return y2Pixel(img, a.width, a.height, x, y); }
LUME_FN Rgb y2Sample(const Y2kArgs& a, const uint32_t* frame, float x, float y) {
  return rgbOf(samplePacked(frame, a.width, a.height, x, y));
}
LUME_FN F4 y2Env(const Y2kArgs& a, float x, float y) {
  if (!a.env || a.envWidth < 1 || a.envHeight < 1) return f4(0, 0, 0, 0);
  return sampleImage(a.env, a.envWidth, a.envHeight, x, y);
}

// What every style reads at the pixel.
struct Y2In {
  // Position, frame size and scale as floats in frame pixels, so that styles need no casts.
  float X, Y, W, H, s;
  int32_t S;
  Rgb src;
  // Lg, band and map come from guide, B1 and B2 from the first two channels of guideB, C1 from
  // guideC, and D1 and D2 from guideD.
  float Lg, band, map, B1, B2, C1, D1, D2;
};

// Puts a luma between the record's black and white points. linearStep keeps the span at 0.05 or
// more, so equal or reversed points give a steep ramp instead of a division by zero.
LUME_FN float lvl(const Y2kArgs& a, float v) { return linearStep(a.levelLow, a.levelHigh, v); }

// ---- styles 0 to 7 ----

LUME_FN Rgb y2Style0(const Y2kArgs& a, const Y2In& p, int x, int y) {
  // Raises local contrast by pushing the level away from guide D: levels 0.6 and 0.5 give 0.6 +
  // 0.8 * 0.1 = 0.68.
  float t = clampf(lvl(a, p.Lg) + 0.8f * (lvl(a, p.Lg) - lvl(a, p.D1)), 0.0f, 1.0f);
  const Rgb Gc = gradientMap(t * t * (3.0f - 2.0f * t), a.palette);
  // Both axes are divided by the height, which keeps the ring round at any aspect ratio. The radii
  // below are therefore fractions of the height.
  const float dx = p.X - a.ringX, dy = p.Y - a.ringY, d = sqrtf(dx * dx + dy * dy) / p.H;
  const float R0 = 0.36f * a.shapeSize * (1.0f + 0.045f * a.drive + 0.12f * a.energy);
  const float ring = 0.9f * expf(-((d - R0) / 0.0035f) * ((d - R0) / 0.0035f));
  // Outside the ring a short and a long falloff add up; inside there is one short falloff, so the
  // glow spreads mostly outward.
  const float glow = d > R0 ? 0.3f * expf(-(d - R0) / 0.03f) + 0.12f * expf(-(d - R0) / 0.15f) : 0.14f * expf(-(R0 - d) / 0.02f);
  float ripples = 0.0f;
  for (int i = 0; i < 2; ++i) {
    // Two ripples run half a cycle apart. Each fades to zero as its phase nears 1, so the jump
    // back to the ring is not seen.
    const float ph = fracf(a.pulse + 0.5f * (float)i), e = (d - R0 - 0.35f * ph) / 0.004f;
    ripples += (1.0f - ph) * 0.5f * expf(-e * e);
  }
  const float light = (ring + glow + a.driveGain * ripples) * (1.0f + 0.6f * a.energy) * a.lightGain;
  const Rgb cool = rgb(0.88f, 0.94f, 1.0f);
  Rgb C = screenBlend(0.42f * Gc, light * cool);
  // Restores the unlit picture inside the band, which puts the ring behind it. The next step adds
  // light only where band is high and D2 is low.
  C = blendTo(C, Gc, p.band);
  C = C + clampf(p.band * (1.0f - p.D2) * 2.2f, 0.0f, 1.0f) * 0.45f * a.lightGain * (1.0f + 0.6f * a.energy) * cool;
  float Sn = 0.0f, Sp = 0.0f;
  const int items = clampCount(a.itemCount, kY2Items);
  for (int i = 0; i < items; ++i) {
    const F4 it = a.items[i];
    const float v = fabsf(it.b) * glint(p.X, p.Y, it.r, it.g, it.a, 0.45f);
    // The sign of the strength picks the layer: negative glints are hidden by the band, positive
    // ones lie over the whole picture.
    if (it.b < 0.0f) Sn += v;
    else Sp += v;
  }
  const Rgb star = rgb(0.92f, 0.9f, 1.0f);
  C = screenBlend(C, (1.0f - p.band) * 1.3f * Sn * star);
  C = screenBlend(C, Sp * star);
  if (a.maskAmount > 0.0f) {
    // Each pixel column keeps one channel and dims the other two. With maskAmount 1, m is 0.2 and
    // the boost 1.17, which brings the average of 0.867 back to about 1.01.
    const float m = 0.2f * a.maskAmount, boost = 1.0f + 0.85f * m;
    const int keep = x % 3;
    C = rgb(keep == 0 ? C.r : C.r * (1.0f - m), keep == 1 ? C.g : C.g * (1.0f - m), keep == 2 ? C.b : C.b * (1.0f - m)) * boost;
    if (y % 3 == 2) C = C * (1.0f - m * 0.5f);
  }
  return C;
}

LUME_FN Rgb y2Style1(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const float c = fmaxf(2.0f * p.s, 1.0f);
  // Snaps the position to a grid of cells so that a whole cell takes one ink decision. The cell
  // offset moves the grid against the picture.
  const float sx = floorf((p.X - a.cellOffsetX) / c) * c, sy = floorf((p.Y - a.cellOffsetY) / c) * c;
  const F4 gc = y2Guide(a, a.guide, sx, sy);
  const float Lc = lvl(a, gc.r), bc = gc.g, Dc = lvl(a, y2Guide(a, a.guideD, sx, sy).r);
  // Exaggerates the difference from guide D before the threshold, and more so inside the band, to
  // keep contours readable in two tones.
  float e = Lc + 1.7f * (Lc - Dc);
  e = e + 0.8f * bc * (e - Dc);
  const float thr = a.inkThreshold - 0.16f * bc + 0.08f * (1.0f - bc);
  const float n = valueNoise(sx / (1.5f * p.s), sy / (1.5f * p.s), (uint32_t)p.S);
  // Smooth noise of up to 0.05 either way is added to the level, which roughens the ink edges.
  float ink = thr < e + 0.1f * (n - 0.5f) ? 1.0f : 0.0f;
  const float q = (e - thr) * 2.5f;
  // The further the level lies above the threshold, the larger the dot: an excess of 0.2 gives q =
  // 0.5 and tone 0.75.
  const float dot = halftoneDot(sx, sy, 5.0f * p.s, q < 0.0f ? 0.5f : 0.5f + 0.5f * fminf(q, 1.0f));
  const float m = smoothStep(0.3f, 0.6f, bc);
  // Inside the band m is 1 and the ink stays solid; outside m is 0 and the ink is broken into
  // dots.
  ink = ink * (1.0f - (1.0f - m) * (1.0f - dot));
  const float ground = 0.06f + 0.05f * (valueNoise(p.X / (6.0f * p.s), p.Y / (6.0f * p.s), (uint32_t)p.S + 5u) - 0.5f);
  float lit = 0.8f + 0.06f * (valueNoise(p.X / (2.0f * p.s), p.Y / (2.0f * p.s), 3u) - 0.5f) + 0.04f * (p.X / p.W - 0.5f);
  // About 1.5 percent of the pixels become dark specks, visible only where there is ink to light.
  if (hash01(x, y, (uint32_t)p.S + 17u) > 0.985f) lit -= 0.35f;
  const float v = ground * (1.0f - ink) + lit * ink;
  float gl = 0.0f;
  const int items = clampCount(a.itemCount, kY2Items);
  for (int i = 0; i < items; ++i) gl += a.items[i].b * glint(p.X, p.Y, a.items[i].r, a.items[i].g, a.items[i].a, 0.6f);
  gl = items < 1 ? 0.0f : clampf(1.4f * gl, 0.0f, 1.0f);
  return rgb(v + gl * (1.0f - v));
}

LUME_FN Rgb y2Style2(const Y2kArgs& a, const Y2In& p) {
  const float cell = 6.5f * p.s * a.shapeSize;
  const int yi = (int)p.Y;
  // Odd and even rows may shift by different amounts, which gives the colour plates a combed edge.
  const float shift = p.s * ((yi & 1) ? a.shiftOdd : a.shiftEven);
  const float P = (float)a.plateStep;
  const uint32_t* frames[4] = {a.src, a.past1, a.past2, a.past3};
  float Cv = 0.0f, A = 0.0f, Bp = 0.0f;
  float wk = 1.0f;
  for (int k = 0; k < 4; ++k) {
    // The weight is advanced before the null test, so a missing frame does not make older ones
    // stronger. The weights are 0.405, 0.3645 and about 0.328.
    if (k >= 1) wk = (k == 1 ? 0.45f * 0.9f : wk * 0.9f);
    if (!frames[k]) continue;
    for (int j = -1; j <= 1; ++j) {
      // Earlier frames supply only the sideways copies; the centre comes from the current frame
      // alone.
      if (k > 0 && j == 0) continue;
      const float xs = p.X - shift * (1.0f + 0.4f * (float)k) * (float)j * P;
      const Rgb col = y2Sample(a, frames[k], xs, p.Y);
      const float tone = 0.9f * lvl(a, lumaRgb(col));
      float m;
      // Guides exist for the current frame only, so it gets a mask from band and guide C, while
      // earlier frames fall back on their own tone.
      if (k == 0)
        m = fmaxf(y2Guide(a, a.guide, xs, p.Y).g, smoothStep(0.08f, 0.2f, lvl(a, y2Guide(a, a.guideC, xs, p.Y).r)));
      else
        m = smoothStep(0.08f, 0.2f, tone);
      const float cov = halftoneDot(xs, p.Y, cell, tone);
      // Outside the mask the dots stay faintly visible, at no more than 9 percent.
      const float v = m * cov + (1.0f - m) * 0.09f * cov * tone;
      const float w = k == 0 ? 1.0f : wk;
      if (k == 0 && j == 0) Cv = v;
      else if (j < 0) A = fmaxf(A, w * v);
      else if (j > 0) Bp = fmaxf(Bp, w * v);
    }
  }
  const float boost = 1.0f + 0.8f * a.energy;
  // The centre feeds all three channels, while one side copy feeds only red and the other only
  // blue. Misaligned plates therefore show as coloured fringes.
  return rgb(fmaxf(Cv, 1.15f * A) * boost, 0.9f * Cv * boost, fmaxf(Cv, 1.15f * Bp) * boost);
}

LUME_FN Rgb y2Style3(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const float q0 = lvl(a, p.B1);
  const float t3 = clampf((q0 + 1.4f * (q0 - lvl(a, p.D1))) * 0.86f, 0.0f, 1.0f);
  const float per = 7.0f * p.s;
  const float fx = fmodf(p.X, per) - 3.5f * p.s, fy = fmodf(p.Y, per) - 3.5f * p.s;
  const float rho = sqrtf(fx * fx + fy * fy) / (3.5f * p.s);
  // Three tones: paper above 0.78, dots on paper between, and near black up to 0.42. The dot
  // radius grows a little with the level, from 0.55 to about 0.66 of the half period.
  float ink = t3 > 0.78f ? 1.0f : (t3 > 0.42f ? (rho <= 0.55f + 0.3f * (t3 - 0.42f) ? 0.08f : 0.95f) : 0.04f);
  // Draws an outline where the level lies below guide C: a difference of -0.05 gives 0.45 - 0.12 =
  // 0.33 of darkening.
  const float o = clampf((lvl(a, p.Lg) - lvl(a, p.C1)) * -9.0f - 0.12f, 0.0f, 1.0f);
  ink = clampf(ink - o, 0.0f, 1.0f);
  const float yy = clampf((p.Y / p.H - 0.75f) / 0.25f, 0.0f, 1.0f), xx = p.X / p.W - 0.5f;
  Rgb C = rgb(0.93f - 0.1f * yy - 0.05f * xx * xx);
  // The fourth disc appears only while cue is between 0 and 1.5.
  const int n = (a.cue >= 0.0f && a.cue < 1.5f) ? 4 : 3;
  const float k = 1.0f + 0.09f * a.drive * a.driveGain + 0.2f * a.energy;
  const float ax[4] = {0.15f, 0.86f, 0.8f, 0.33f}, ay[4] = {0.3f, 0.66f, 0.13f, 0.86f}, ar[4] = {0.27f, 0.33f, 0.15f, 0.2f};
  for (int i = 0; i < n; ++i) {
    // Odd discs shrink while even ones grow: k = 1.1 scales the odd ones by 2 - 1.067 = 0.933.
    const float radius = ar[i] * p.H * a.shapeSize * ((i & 1) ? 2.0f - 0.97f * k : k);
    const float dx = p.X - ax[i] * p.W, dy = p.Y - ay[i] * p.H;
    // The small addend keeps the normal computation below from dividing by zero at the disc
    // centre.
    const float d = sqrtf(dx * dx + dy * dy) + 0.001f, q = d / radius;
    const float cov = clampf(radius * (1.0f - q) / 1.5f, 0.0f, 1.0f);
    if (!(cov > 0.0f)) continue;
    // Four full waves run from centre to rim. Where the wave is negative the blend weight is zero,
    // so the disc appears as separate raised rings.
    const float phi = 8.0f * 3.14159265f * q;
    const float shade = (1.0f - 0.3f * q) * cosf(phi);
    const float nx = -sinf(phi) * dx / d, ny = -sinf(phi) * dy / d;
    // Shifts the environment lookup along the ripple's slope, which makes the reflection bend with
    // the surface.
    const F4 E = y2Env(a, (p.X + 60.0f * p.s * nx) * (float)a.envWidth / p.W, (p.Y + 60.0f * p.s * ny) * (float)a.envHeight / p.H);
    const float spec = 0.9f * powf(clampf(-0.5f * nx - 0.7f * ny, 0.0f, 1.0f), 12.0f);
    const Rgb colour = 0.45f * rgbOf(E) + 0.7f * chromeRamp(clampf(0.45f * ny + 0.5f, 0.0f, 1.0f)) + spec;
    C = blendTo(C, colour, cov * clampf((shade - 0.05f) * 8.0f, 0.0f, 1.0f));
  }
  // Reads the mask up and to the left, so the shadow falls down and to the right. The next line
  // keeps it off the band itself.
  const float sh = y2Guide(a, a.guideD, p.X - 0.03f * p.W, p.Y - 0.02f * p.H).g;
  C = C * (1.0f - 0.32f * (1.0f - p.band) * sh);
  return blendTo(C, rgb(ink), p.band) + (0.05f * (hash01(x, y, (uint32_t)p.S) - 0.5f) + 0.25f * a.energy);
}

LUME_FN Rgb y2Style4(const Y2kArgs& a, const Y2In& p, int x, int y) {
  // Lighting is multiplied in approximately linear light; the inverse power is applied after the
  // flash. Negative input is cut because the power is undefined for it.
  const Rgb l = rgb(powf(fmaxf(p.src.r, 0.0f), 2.2f), powf(fmaxf(p.src.g, 0.0f), 2.2f), powf(fmaxf(p.src.b, 0.0f), 2.2f));
  const float ex = (p.X - 0.5f * p.W) / (0.6f * p.W), ey = (p.Y - 0.42f * p.H) / (0.7f * p.H);
  const float gs = expf(-(ex * ex + ey * ey));
  const float sh = clampf(1.2f * y2Guide(a, a.guideB, p.X - 0.028f * p.W, p.Y - 0.045f * p.H).g, 0.0f, 1.0f) * (1.0f - p.band);
  const float fall = 1.0f - p.map;
  // A high map value is lit hardest: the divisor is 0.35 at map 1 and 2.95 at map 0. The constant
  // 0.78 remains as ambient light when flashPower is 0.
  const float flash = (1.5f * a.flashPower * gs * (1.0f - 0.85f * sh) / (2.6f * fall * fall + 0.35f) + 0.78f) * a.exposure *
                      (1.0f - 0.45f * a.flashPower * sh);
  float lk = 0.0f;
  // Each leak is a vertical line that fades within a few pixels to either side; a gain of zero
  // turns it off.
  for (int i = 0; i < kY2Leaks; ++i) lk += a.leakGain[i] * expf(-fabsf(p.X - a.leakPos[i]) / (1.5f * p.s));
  lk *= 0.12f * a.flashPower;
  const float inv = 1.0f / 2.2f;
  // Limits the lit value to 1.2 before the inverse power, so highlights may still end slightly
  // above 1.
  Rgb C = rgb(powf(fmaxf(fminf(0.94f * l.r * flash, 1.2f), 0.0f), inv) + lk, powf(fmaxf(fminf(0.98f * l.g * flash, 1.2f), 0.0f), inv) + lk,
              powf(fmaxf(fminf(1.1f * l.b * flash, 1.2f), 0.0f), inv) + lk);
  const F4 E = y2Env(a, p.X * (float)a.envWidth / p.W, p.Y * (float)a.envHeight / p.H);
  const float f = 1.3f * fminf(flash, 1.0f);
  C = screenBlend(C, rgb(0.26f * E.r * f, 0.17f * E.g * f, 0.3f * E.b * f));
  C = saturate(C, 1.18f);
  const float dark = 1.0f - lumaRgb(C);
  // Grain follows the square of the darkness, so it shows in shadows and fades in bright areas.
  const float n = (hash01(x, y, (uint32_t)p.S) - 0.5f) * 0.06f * dark * dark;
  // Whitening starts only when flashPower exceeds 1: a value of 1.4 adds 0.2.
  const float over = a.flashPower > 1.0f ? 0.5f * (a.flashPower - 1.0f) : 0.0f;
  return rgb(C.r + n + over, C.g + 0.8f * n + over, C.b + 1.2f * n + over);
}

LUME_FN Rgb y2Style5(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const float j1 = hash01(x, y, (uint32_t)p.S) - 0.5f, j2 = hash01(x, y, (uint32_t)p.S + 9u) - 0.5f;
  // Jitters the label lookup by up to 1.5 scaled pixels each way, so borders between colour areas
  // look grainy instead of stepped.
  const F4 lab = y2Pixel(a.labelMap, a.labelWidth, a.labelHeight, (p.X + 3.0f * p.s * j1) * (float)a.labelWidth / p.W,
                         (p.Y + 3.0f * p.s * j2) * (float)a.labelHeight / p.H);
  // Adding a half before truncation picks the nearest index. The clamp keeps a bad label inside
  // the eight swatches.
  const int k = clampi(truncToInt32(lab.r + 0.5f), 0, kY2Swatches - 1);
  const F4 sw = a.swatches[k];
  Rgb C = rgb(clampf(1.12f * p.src.r + 0.03f, 0.0f, 1.0f) * 0.97f, clampf(1.12f * p.src.g + 0.03f, 0.0f, 1.0f) * 1.02f,
              clampf(1.12f * p.src.b + 0.03f, 0.0f, 1.0f) * 1.06f);
  if (sw.a > 0.5f) {
    const Rgb I = iridescent((0.8f * p.X + 0.5f * p.Y) / (2.2f * p.W) + 0.06f * a.phase);
    const Rgb tint = rgbOf(sw) + (I - rgb(0.5f)) * 0.08f;
    // The flat colour gives way to the photo as band rises and is gone from about 0.77.
    C = blendTo(C, tint, 1.0f - clampf(1.3f * p.band, 0.0f, 1.0f));
  }
  C = C + (1.0f - p.band) * 0.6f * a.energy;
  return saturate(C, 1.08f);
}

// Works like hash2 without the first mixing round: K goes in as it is, so it should be a
// well-mixed constant, a different one for each property of a spoke.
LUME_FN float spokeHash(int32_t i, uint32_t K) {
  return (float)(lowbias32(K ^ ((uint32_t)i * 73856093u)) & 0xFFFFFFu) / 16777215.0f;
}

LUME_FN Rgb y2Style6(const Y2kArgs& a, const Y2In& p) {
  const float hw = p.W * 0.5f, hh = p.H * 0.5f;
  // The factor is 0.86 at the centre and reaches 1 at the corners, where the squares sum to 2. The
  // lens therefore enlarges the middle without reading beyond the frame.
  const float nx = (p.X - hw) / hw, ny = (p.Y - hh) / hh, k = 0.86f + 0.07f * (nx * nx + ny * ny);
  const float px = nx * k * hw + hw, py = ny * k * hh + hh;
  Rgb P = saturate(y2Sample(a, a.src, px, py), 1.12f);
  const float zx = a.focusX * p.W, zy = a.focusY * p.H, dx = px - zx, dy = py - zy;
  if (a.energy > 0.05f) {
    Rgb A = P;
    for (int i = 1; i <= 4; ++i) {
      const float f = 1.0f + 0.028f * (float)i;
      // Samples are drawn toward the focus in four steps and averaged with the pixel itself, hence
      // the factor 0.2 below. This gives a zoom blur that grows with energy.
      A = A + saturate(y2Sample(a, a.src, zx + dx / f, zy + dy / f), 1.12f);
    }
    P = P + (A * 0.2f - P) * (0.5f * a.energy);
  }
  float bl = 0.0f, bd = 0.0f;
  // The guides are read at the lens position, because p.band belongs to the undistorted pixel and
  // would not line up with P.
  if (a.guide) bl = sampleImage(a.guide, a.width, a.height, px, py).g;
  if (a.guideD) bd = sampleImage(a.guideD, a.width, a.height, px, py).g;
  const float theta = atan2f(dy, dx), rho = sqrtf(dx * dx + dy * dy) + 0.001f;
  const float twoPi = 6.2831855f;
  // Finds which of 44 equal sectors the direction falls in.
  const int k0 = (int)floorf((theta + 3.14159265f) / twoPi * 44.0f);
  float cb = 0.0f;
  Rgb Cb = rgb(0.0f);
  for (int o = -1; o <= 1; ++o) {
    // The double remainder wraps negative indices: k0 = 0 with o = -1 gives 43. Neighbours are
    // tried because spokes are jittered away from their sector's middle.
    const int i = ((k0 + o) % 44 + 44) % 44;
    // Chance that a spoke is drawn: 0.35 with driveGain 0 and certain with driveGain 1. During a
    // cue below 0.5 the added 1 shows them all for any driveGain from zero up.
    const float exists = 0.65f * a.driveGain + 0.35f + ((a.cue >= 0.0f && a.cue < 0.5f) ? 1.0f : 0.0f);
    if (!(spokeHash(i, 4098776818u) <= exists)) continue;
    const float ti = (((float)i + 0.5f + 0.08f * (spokeHash(i, 260803382u) - 0.5f)) / 44.0f) * twoPi - 3.14159265f +
                     0.05f * sinf(1.7f * (float)i + 0.3f * a.phase);
    float d = fabsf(theta - ti);
    // Takes the shorter way round the circle, so a spoke near the seam at plus or minus pi stays
    // whole.
    d = fminf(d, twoPi - d);
    // Multiplying the angle by the radius turns it into a length in pixels, so the edge stays one
    // pixel soft at any distance.
    const float al = clampf(rho * (a.shapeSize * (0.006f + 0.016f * spokeHash(i, 2803216774u)) - d) + 0.5f, 0.0f, 1.0f);
    const float c = clampf((rho - 0.015f * p.W) / (0.12f * p.W), 0.0f, 1.0f) * al;
    if (!(c > 0.0f)) continue;
    // A bright spot runs outward along the spoke and restarts when its phase wraps; each spoke has
    // its own offset.
    const float bright =
        0.55f + 0.45f * expf(-fabsf(rho - 1.6f * fracf(a.phase + spokeHash(i, 1534179274u)) * p.W) / (0.12f * p.W));
    const Rgb irid = iridescent(0.15f * spokeHash(i, 782747238u) + 2.0f * (float)i / 44.0f + 0.5f * rho / p.W + a.hueShift);
    const Rgb colour = clamp01(bright * irid + (bright - 0.55f) * 0.6f);
    // Overlapping spokes do not add up; the one with the larger coverage wins.
    if (c > cb) cb = c, Cb = colour;
  }
  Rgb C = P + (Cb - P) * (0.9f * cb);
  const float core = 0.8f * a.driveGain * expf(-rho / (0.05f * p.W));
  C = screenBlend(C, core * rgb(1.0f, 0.98f, 0.92f));
  // Puts the picture back over the spokes inside the band; the following line returns some of
  // their colour as a rim light.
  C = blendTo(C, P, bl);
  C = C + Cb * (clampf(bl * (1.0f - bd) * 2.2f, 0.0f, 1.0f) * cb * 0.9f);
  return C + 0.3f * a.energy;
}

LUME_FN Rgb y2Style7(const Y2kArgs& a, const Y2In& p) {
  const Rgb Sc = 1.03f * p.src;
  float best = 0.0f;
  Rgb Cb = rgb(0.0f);
  const float yh = a.focusY * p.H;
  // Starts two pixels below the horizon, because the depth below divides by the distance to it.
  if (p.Y > yh + 2.0f) {
    // Projects the pixel onto a floor: half a frame height below the horizon gives z = 3, a
    // quarter gives z = 6.
    const float z = 1.5f * p.H / (p.Y - yh), u = (p.X - a.focusX * p.W) * z / (0.9f * p.W);
    // Approximates how far the floor position moves per pixel. The line width and the soft edge
    // are built from it, so distant rings blur instead of flickering.
    const float fw = z / (0.9f * p.W) + z * z / (1.5f * p.H);
    const float ringW = 0.6f * fw + 0.022f * a.shapeSize, aa = fmaxf(fw, 1e-4f);
    for (int i = 0; i < 9; ++i) {
      // The layout depends only on the index and the seed, so the shapes stay in place as long as
      // the seed does.
      const float h1 = hash2(i, p.S + 1), h2 = hash2(i, p.S + 2), h3 = hash2(i, p.S + 3), h4 = hash2(i, p.S + 4);
      const float ui = 2.6f * h1 - 1.6f, zi = 5.3f * h2 + 2.2f, si = a.shapeSize * (0.3f * h3 + 0.3f);
      const Rgb colour = iridescent(h4 + 0.1f * sinf(0.5f * a.phase) + a.hueShift);
      const float du = u - ui, dz = z - zi;
      // Every third shape is a patch of moving stripes; the others are four concentric rings.
      if (i % 3 == 2) {
        if (fabsf(du) < 0.9f * si && fabsf(dz) < 0.6f * si) {
          const float v = 2.5f * (du + dz) - 0.5f * a.phase;
          const float c = clampf((0.4f - 2.0f * fabsf(fracf(v) - 0.2f)) / fmaxf(2.5f * fw, 0.02f), 0.0f, 1.0f);
          if (c > best) best = c, Cb = colour;
        }
      } else {
        const float d = sqrtf(du * du + dz * dz);
        // The pulse ring below reaches at most 2.6 times the size when pulse is 1, so this early
        // rejection leaves it room.
        if (d <= 2.8f * si) {
          for (int k = 1; k <= 4; ++k) {
            const float radius = (float)k * 0.25f * si * (1.0f + 0.12f * a.drive);
            const float c = clampf((ringW - fabsf(d - radius)) / aa, 0.0f, 1.0f);
            if (c > best) best = c, Cb = colour;
          }
          const float radius = si * (1.0f + 1.6f * a.pulse);
          // The expanding ring fades with 1 - pulse, so it is gone when the pulse restarts.
          const float c = clampf((0.6f * ringW - fabsf(d - radius)) / aa, 0.0f, 1.0f) * (1.0f - a.pulse) * a.driveGain;
          if (c > best) best = c, Cb = rgb(1.0f);
        }
      }
    }
  }
  Rgb C = Sc + (Cb - Sc) * (0.92f * best);
  C = blendTo(C, Sc, p.band);
  // Adds the difference between guide luma and guide B across the whole picture, which brings fine
  // detail back over the floor shapes too.
  C = C + (p.Lg - p.B1);
  C = saturate(C, 1.1f);
  return 0.97f * C + (0.025f + 0.4f * a.energy);
}

// ---- styles 8 and 10 to 14 ----

LUME_FN Rgb y2Style8(const Y2kArgs& a, const Y2In& p, int x, int y) {
  Rgb C = p.src;
  float bestA = 0.0f;
  Rgb Cb = rgb(0.0f);
  // A faint copy of the frame, read six scaled pixels to the right, is added to the quads so that
  // they look slightly glassy.
  const Rgb t = 0.15f * rgbOf(a.src ? loadPacked(a.src, a.width, a.height, x + truncToInt32(6.0f * p.s), y) : f4(0, 0, 0, 0));
  // A null list or a negative count draws nothing.
  const int quads = a.quads ? (a.quadCount > 0 ? a.quadCount : 0) : 0;
  for (int q = 0; q < quads; ++q) {
    const F4 e0 = a.quads[3 * (int64_t)q], e1 = a.quads[3 * (int64_t)q + 1], e2 = a.quads[3 * (int64_t)q + 2];
    const float qx[4] = {e0.r, e0.b, e1.r, e1.b}, qy[4] = {e0.g, e0.a, e1.g, e1.a};
    // The box is one pixel larger than the shape so that the soft edge is not cut off.
    const float x0 = fminf(fminf(qx[0], qx[1]), fminf(qx[2], qx[3])) - 1.0f, x1 = fmaxf(fmaxf(qx[0], qx[1]), fmaxf(qx[2], qx[3])) + 1.0f;
    const float y0 = fminf(fminf(qy[0], qy[1]), fminf(qy[2], qy[3])) - 1.0f, y1 = fmaxf(fmaxf(qy[0], qy[1]), fmaxf(qy[2], qy[3])) + 1.0f;
    if (!(p.X >= x0 && p.X <= x1 && p.Y >= y0 && p.Y <= y1)) continue;
    float dmin = 1e9f;
    int pos = 0, neg = 0;
    for (int k = 0; k < 4; ++k) {
      const float ax = qx[k], ay = qy[k], bx = qx[(k + 1) & 3], by = qy[(k + 1) & 3];
      const float len = sqrtf((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
      // Distance to the edge line, with a sign for the side. The small addend covers two equal
      // corners.
      const float sd = ((p.X - ax) * (by - ay) - (p.Y - ay) * (bx - ax)) / (len + 1e-4f);
      dmin = fminf(dmin, fabsf(sd));
      if (sd >= 0.0f) ++pos;
      else ++neg;
    }
    // Equal signs on all four edges mean inside, so both corner orders work, but the quadrilateral
    // must be convex.
    const bool inside = pos == 4 || neg == 4;
    const float cov = clampf((inside ? dmin : -dmin) + 0.5f, 0.0f, 1.0f);
    if (!(cov > 0.0f)) continue;
    const float rim = (inside && dmin <= 1.2f) ? 0.6f * fminf(1.2f - dmin, 1.0f) : 0.0f;
    const Rgb fill = 0.85f * rgbOf(e2) + t + rim;
    const float al = 0.88f * cov;
    // Translucent quads are blended at once in list order. Of the solid ones only the best covered
    // is kept, and on a tie the earlier entry wins.
    const bool translucent = (truncToInt32(e2.a) & 1) != 0;
    if (translucent) C = blendTo(C, fill, al);
    else if (al > bestA) bestA = al, Cb = fill;
  }
  // The band hides translucent quads, while the solid one is blended afterwards and lies in front
  // of it.
  Rgb D = blendTo(C, p.src, p.band);
  D = blendTo(D, Cb, bestA);
  return D + 0.2f * a.energy;
}

LUME_FN Rgb y2Style10or11(const Y2kArgs& a, const Y2In& p, int y, bool echoes) {
  float tear = 0.0f, j = 0.0f;
  if (!echoes) {
    // The tear lasts while cue is below 0.35 and touches only a band of rows that moves with cue.
    // Its shift shrinks to zero by the end.
    if (a.cue >= 0.0f && a.cue < 0.35f && fracf(1.3f * p.Y / p.H - 2.5f * a.cue) < 0.16f)
      tear = 46.0f * p.s * (hash2(truncToInt32(p.Y / fmaxf(2.0f * p.s, 1.0f)), p.S) - 0.3f) * (1.0f - a.cue / 0.35f);
    j = 1.4f * p.s * (hash2(y, p.S) - 0.5f);
  }
  const float xs = p.X + tear + j;
  const float L = lvl(a, lumaRgb(y2Sample(a, a.src, xs, p.Y)));
  float tone, mix = 0.0f, motion = 0.0f;
  if (!echoes) {
    float ws = 0.0f, avg = 0.0f, st = 0.0f;
    // Reads seven points to the left, so bright areas trail to the right. The weights fall from
    // about 0.66 to 0.05.
    for (int l = 1; l <= 7; ++l) {
      const float wl = expf(-0.42f * (float)l);
      const float Ll = lvl(a, lumaRgb(y2Sample(a, a.src, xs - 2.6f * (float)l * p.s, p.Y)));
      ws += wl, avg += wl * Ll;
      // Only levels above 0.7 leave a streak; the factor 3.3 stretches the remaining 0.3 to about
      // 1.
      st = fmaxf(st, wl * fmaxf(Ll - 0.7f, 0.0f) * 3.3f);
    }
    // Dividing by the weight sum keeps the trail at the brightness of its source. ws cannot be
    // zero because the loop always runs.
    tone = fmaxf(0.7f * L + 0.3f * avg / ws, 0.85f * st);
  } else {
    const float shift = p.s * a.shiftEven * (float)a.plateStep;
    const uint32_t* frames[3] = {a.past1, a.past2, a.past3};
    const float w[3] = {0.85f, 0.68f, 0.5f};
    float ghost = 0.0f, L1 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      if (!frames[k]) continue;
      const float Lk = lvl(a, lumaRgb(y2Sample(a, frames[k], xs - (float)(k + 1) * shift, p.Y)));
      // Keeps the newest earlier frame apart for the motion measure, which stays zero without that
      // frame.
      if (k == 0) L1 = Lk;
      ghost = fmaxf(ghost, w[k] * Lk);
    }
    if (a.past1) motion = clampf((L - L1) * 2.5f - 0.08f, 0.0f, 1.0f);
    // Measures how far the echo outshines the current frame; only there does the colour shift
    // below take effect.
    mix = clampf((ghost - L) * 3.5f, 0.0f, 1.0f) * 0.9f;
    tone = fmaxf(L, ghost);
  }
  const float Ld = lvl(a, p.D1);
  tone = clampf(tone + 0.45f * (L - Ld), 0.0f, 1.0f);
  float g;
  if (!echoes) {
    g = powf(clampf((tone - 0.06f) / 0.94f, 0.0f, 1.0f), 1.3f);
    g = g * g * (3.0f - 2.0f * g);
  } else {
    g = clampf((tone - 0.02f) / 0.98f, 0.0f, 1.0f);
  }
  Rgb C = gradientMap(g, a.palette);
  if (echoes) {
    C = rgb(C.r + mix * (0.1f * C.r + 0.1f), C.g - 0.5f * mix * C.g, C.b + mix * (0.05f * C.b + 0.1f));
    const float k = 0.6f * motion;
    C = rgb(C.r * (1.0f - 0.45f * k), C.g + 0.06f * k, C.b + k * (0.1f * C.b + 0.1f));
  }
  const float h = clampf((Ld - 0.62f) * 2.2f, 0.0f, 1.0f) * (echoes ? 0.3f : 0.45f);
  C = screenBlend(C, h * rgb(0.86f, 0.93f, 1.0f));
  C = C * (1.0f + a.lightGain * (0.06f * a.drive * a.driveGain + 0.35f * a.energy));
  if (a.maskAmount > 0.0f) {
    // The cosine repeats every three scaled rows, giving scan lines that maskAmount fades in.
    const float c = cosf(3.14159265f * p.Y / fmaxf(1.5f * p.s, 1.0f));
    C = C * (1.0f - (echoes ? 0.1f : 0.2f) * a.maskAmount * (1.0f - (0.5f * c + 0.5f)));
  }
  const float vx = p.X / p.W - 0.5f, vy = p.Y / p.H - 0.5f;
  return C * (1.0f - 0.35f * (vx * vx + vy * vy));
}

LUME_FN Rgb y2Style12(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const float m = smoothStep(0.35f, 0.6f, p.band);
  const float n = valueNoise(p.X / (5.0f * p.s), p.Y / (5.0f * p.s), 77u);
  // Noise of up to 0.025 either way is added before the step, which makes the rim look torn
  // instead of evenly cut.
  const float e = smoothStep(0.04f, 0.1f, (n - 0.5f) * 0.05f + p.D2);
  const float sh = smoothStep(0.04f, 0.12f, y2Guide(a, a.guideD, p.X - 0.016f * p.W, p.Y - 0.024f * p.H).g);
  Rgb colour;
  // The switch selects a dark dot screen made from the luma; otherwise the ground is two swatches
  // mixed by a coarser screen made from guide D.
  if (a.swatches[2].a > 0.5f) {
    const float dot = halftoneDot(p.X, p.Y, 5.5f * p.s * a.shapeSize, (1.0f - lvl(a, p.Lg)) * 0.6f + 0.1f);
    colour = rgb(0.95f - 0.9f * dot, 0.94f - 0.89f * dot, 0.9f - 0.83f * dot);
  } else {
    const float dot = 0.8f * halftoneDot(p.X, p.Y, 8.0f * p.s * a.shapeSize, (1.0f - lvl(a, p.D1)) * 0.5f + 0.15f);
    colour = blendTo(rgbOf(a.swatches[0]), rgbOf(a.swatches[1]), dot);
  }
  // The shadow is left out where the rim covers the ground.
  colour = colour * (1.0f - 0.38f * sh * (1.0f - e));
  const float pp = 0.96f + 0.04f * (valueNoise(p.X / (2.0f * p.s), p.Y / (2.0f * p.s), 5u) - 0.5f);
  const Rgb base = blendTo(colour, rgb(pp, 0.99f * pp, 0.96f * pp), e);
  const Rgb photo = saturate(clamp01(p.src + (p.src - rgb(0.5f)) * 0.15f), 1.2f);
  // The photo goes on last, over ground and rim, and the grain covers everything.
  return blendTo(base, photo, m) + 0.035f * (hash01(x, y, (uint32_t)p.S) - 0.5f);
}

LUME_FN Rgb y2Style13(const Y2kArgs& a, const Y2In& p) {
  // Imitates a frame 176 pixels wide with blocks of 8: a width of 1760 gives px = 10 and blk = 80.
  // Narrower frames keep px at 1.
  const float px = fmaxf(p.W / 176.0f, 1.0f), blk = 8.0f * px;
  const Rgb A = y2Sample(a, a.src, (floorf(p.X / px) + 0.5f) * px, (floorf(p.Y / px) + 0.5f) * px);
  const float bx = (floorf(p.X / blk) + 0.5f) * blk, by = (floorf(p.Y / blk) + 0.5f) * blk;
  const Rgb E = rgbOf(y2Env(a, bx * (float)a.envWidth / p.W - 0.5f, by * (float)a.envHeight / p.H - 0.5f));
  const Rgb Bs = y2Sample(a, a.src, bx, by);
  const float la = lumaRgb(A), lb = lumaRgb(Bs), le = lumaRgb(E);
  // Where pixel and block centre are close in luma the block is flattened; where they differ,
  // contrast is overshot instead. Values 0.5 and 0.45 give q = 0.7.
  const float q = clampf(1.0f - 6.0f * fabsf(la - lb), 0.0f, 1.0f);
  const float y1 = la + (lb - la) * 0.55f * q, y2 = y1 + (y1 - lb) * 0.35f * (1.0f - q);
  // Brightness comes from the frame and colour from the environment image at the block centre, so
  // colour is coarser than detail.
  Rgb C = rgb(y2) + (E - rgb(le)) * 0.8f;
  if (fmodf(p.X, blk) < px || fmodf(p.Y, blk) < px) C = 0.95f * C;
  const float fl = (1.0f + 0.45f * a.energy - 0.12f * a.drive * a.driveGain) * (1.0f + 0.05f * sinf(0.9f * a.phase));
  float c[3] = {fminf(1.22f * (0.86f * C.r * fl + 0.06f), 0.96f), fminf(1.22f * (0.95f * 1.05f * C.g * fl + 0.08f), 0.98f),
                fminf(1.22f * (0.84f * C.b * fl + 0.08f), 0.94f)};
  const float vx = p.X / p.W - 0.5f, vy = p.Y / p.H - 0.5f, vig = 1.0f - 0.5f * (vx * vx + vy * vy);
  // The vignette is applied after rounding to 24 steps, so it stays smooth while the colour bands
  // remain.
  for (float& v : c) v = floorf(24.0f * v + 0.5f) / 24.0f * vig;
  const int32_t lx = truncToInt32(p.X / px), ly = truncToInt32(p.Y / px);
  const float na = hash01(lx, ly, (uint32_t)p.S) - 0.5f, nb = hash01(lx, ly, (uint32_t)p.S + 3u) - 0.5f;
  const float dk = 1.0f - luma709(c[0], c[1], c[2]), k = dk * dk;
  return saturate(rgb(c[0] + 0.1f * na * k, c[1] + 0.08f * nb * k, c[2] + 0.12f * na * k), 0.8f);
}

LUME_FN Rgb y2Style14(const Y2kArgs& a, const Y2In& p) {
  const float zx = a.focusX * p.W, zy = a.focusY * p.H, h2 = p.H * 0.5f;
  const float u = (p.X - zx) / h2, v = (p.Y - zy) / h2, q = u * u + v * v, rho = sqrtf(q);
  // The factor is below 1 at the centre and exactly 1 where q = 0.5. With shapeSize 1 the centre
  // is 1 / 1.12, about 0.89, which enlarges it.
  const float k = 0.24f * a.shapeSize, f = (1.0f + k * q) / (1.0f + 0.5f * k);
  const float du = h2 * u * f, dv = h2 * v * f;
  // Red is read slightly further out and blue slightly further in, by 0.7 percent times q, so
  // fringes appear only away from the focus.
  Rgb C = rgb(y2Sample(a, a.src, zx + (1.0f + 0.007f * q) * du, zy + (1.0f + 0.007f * q) * dv).r, y2Sample(a, a.src, zx + du, zy + dv).g,
              y2Sample(a, a.src, zx + (1.0f - 0.007f * q) * du, zy + (1.0f - 0.007f * q) * dv).b);
  const float dt = p.Lg - p.B1;
  C = clamp01((C + 0.8f * dt - rgb(0.5f)) * 1.12f + 0.5f);
  C = rgb(1.03f * C.r, C.g, 0.96f * C.b);
  C = saturate(C, 1.12f);
  const float cx = zx + du, cy = zy + dv;
  // Fades to black over three pixels at the frame border and at a circle of 1.5 half heights. The
  // energy flash is multiplied by the same mask and cannot light the outside.
  const float m = clampf(fminf(fminf(cx, p.W - cx), fminf(cy, p.H - cy)) / 3.0f, 0.0f, 1.0f) *
                  clampf(h2 * (1.5f - rho) / 3.0f, 0.0f, 1.0f);
  const float vig = 1.0f - 0.55f * smoothStep(0.95f, 1.5f, rho);
  return C * (m * vig) + 0.25f * a.energy * m;
}

// ---- pictograms of styles 15 and 16 ----

struct Cover {
  // 0 leaves the picture as it is and 1 replaces it with col; values between soften edges or make
  // shadows.
  float cov;
  Rgb col;
};
LUME_FN Cover cover(float c, Rgb col) {
  Cover r;
  r.cov = c;
  r.col = col;
  return r;
}

// Draws a window whose shadow falls four units right and down. The parts are fractions of the
// window's size, while border and corner radius follow c, so lines keep their thickness. The width
// and height must be positive.
LUME_FN Cover uiWindow(float px, float py, F4 rect, float c, bool content) {
  const float x0 = rect.r, y0 = rect.g, w = rect.b, h = rect.a, x1 = x0 + w, y1 = y0 + h, d = 4.0f * c;
  if (!(px >= x0 - 1.0f && px <= x1 + d + 1.0f && py >= y0 - 1.0f && py <= y1 + d + 1.0f)) return cover(0.0f, rgb(0.0f));
  if (px >= x0 && px < x1 && py >= y0 && py < y1) {
    const float rc = 6.0f * c;
    const float ex = fmaxf(fmaxf(px - (x1 - rc), x0 + rc - px), 0.0f), ey = fmaxf(fmaxf(py - (y1 - rc), y0 + rc - py), 0.0f);
    // A pixel in a cut corner leaves at once, so the picture shows there and not the shadow.
    if (ex * ex + ey * ey > rc * rc) return cover(0.0f, rgb(0.0f));
    const float e = fminf(fminf(py - y0, y1 - py), fminf(px - x0, x1 - px));
    const float A = (py - y0) / h;
    Rgb col;
    // The upper 22 percent is the title bar with three round buttons counted from the right; the
    // rest is the body.
    if (A < 0.22f) {
      const float al = A / 0.22f, sh = (0.5f * sinf(px / (3.0f * c)) + 0.5f) * 0.15f * al;
      col = rgb(0.97f - 0.37f * al + 0.2f * sh, 0.97f - 0.39f * al + 0.1f * sh, 1.0f - 0.24f * al + 0.3f * sh);
      const float Rb = 0.066f * h, by = y0 + 0.11f * h;
      for (int j = 0; j < 3; ++j) {
        const float bx = x1 - (1.6f + 2.6f * (float)j) * Rb - 3.0f * c;
        const float db = sqrtf((px - bx) * (px - bx) + (py - by) * (py - by));
        if (!(db < Rb)) continue;
        const float t = (by - py) * 0.3f / Rb + 0.85f;
        const float ox = px - bx + 0.3f * Rb, oy = py - by + 0.4f * Rb;
        const float sp = 0.5f * expf(-(ox * ox + oy * oy) / (0.1f * Rb * Rb));
        const Rgb bc = j == 0 ? rgb(0.98f * t, 0.55f * t, 0.8f * t) : (j == 1 ? rgb(0.72f * t, 0.6f * t, t) : rgb(0.4f * t, 0.9f * t, t));
        col = blendTo(col, bc + sp, clampf(Rb - db + 0.5f, 0.0f, 1.0f));
      }
    } else {
      const float F = (A - 0.22f) / 0.78f;
      col = rgb(0.97f - 0.09f * F, 0.97f - 0.07f * F, 1.0f - 0.02f * F);
      const float Rc = 0.17f * h, u = px - (x0 + 0.13f * w), v = py - (y0 + 0.52f * h), rho = sqrtf(u * u + v * v);
      if (rho < Rc + 0.7f) {
        Rgb bc;
        // A bar with a dot below it, cut out of the round icon in white.
        if (fabsf(u) < 0.13f * Rc && v > -0.62f * Rc && (v < 0.18f * Rc || (v > 0.36f * Rc && v < 0.6f * Rc))) {
          bc = rgb(1.0f);
        } else {
          const float t = (v + Rc) / (2.0f * Rc), ku = u + 0.3f * Rc, kv = v + 0.45f * Rc;
          const float k = expf(-(ku * ku + kv * kv) / (0.08f * Rc * Rc));
          bc = rgb(0.55f - 0.5f * t + 0.45f * k, 0.95f - 0.5f * t + 0.45f * k, 1.0f - 0.15f * t + 0.45f * k);
        }
        col = blendTo(col, bc, clampf(Rc - rho + 0.5f, 0.0f, 1.0f));
      } else {
        const float ap = (px - x0) / w;
        // Two bars stand in for text. Without content only these are left out; the icon and the
        // button remain.
        if (content && ap > 0.27f && A > 0.38f && (A < 0.45f ? ap < 0.86f : (A > 0.53f && A < 0.6f && ap < 0.68f))) {
          col = rgb(0.55f, 0.52f, 0.7f);
        } else {
          // Distance to a horizontal segment, which gives the button round ends of radius G.
          const float G = 0.09f * h, hx = fmaxf(fabsf((ap - 0.58f) * w) - (0.12f * w - G), 0.0f), vy = (A - 0.81f) * h;
          const float db = sqrtf(hx * hx + vy * vy);
          if (db < G) {
            const float K = (vy + G) / (2.0f * G);
            const Rgb bc = db > G - 1.2f * c ? rgb(0.35f, 0.32f, 0.58f) : rgb(0.85f - 0.4f * K, 0.97f - 0.27f * K, 1.0f - 0.05f * K);
            col = blendTo(col, bc, clampf(G - db + 0.5f, 0.0f, 1.0f));
          }
        }
      }
    }
    // The border comes last so that it covers whatever was drawn near the edge.
    if (e < 1.4f * c) col = rgb(0.42f, 0.38f, 0.62f);
    return cover(1.0f, col);
  }
  if (px >= x0 + d && py >= y0 + d) return cover(0.3f, rgb(0.0f));
  return cover(0.0f, rgb(0.0f));
}

LUME_FN Cover deskIcon(float px, float py, float cx, float cy, float e, int type) {
  // Works in units of the icon size, so the shapes below are the same at any size. e must not be
  // zero.
  const float a = (px - cx) / e, b = (py - cy) / e;
  if (!(fabsf(a) <= 0.6f && fabsf(b) <= 0.6f)) return cover(0.0f, rgb(0.0f));
  // A shine shared by the icons: full 0.28 from b = -0.45 upward on screen, gone by b = 0.05.
  const float hl = 0.28f * clampf(0.1f - 2.0f * b, 0.0f, 1.0f);
  switch (type) {
    case 0: {
      const bool in = (a > -0.48f && a < -0.1f && b > -0.38f && b < 0.36f) || (a >= -0.1f && a < 0.48f && b > -0.28f && b < 0.36f);
      if (!in) return cover(0.0f, rgb(0.0f));
      const float v = (0.38f + b) / 0.74f;
      Rgb col = rgb(1.0f - 0.08f * v, 0.9f - 0.28f * v, 0.45f - 0.35f * v);
      if (b > -0.28f && b < -0.18f) col = 0.88f * col;
      return cover(1.0f, col + hl);
    }
    case 1: {
      const float rho = sqrtf(a * a + b * b);
      if (!(rho < 0.44f)) return cover(0.0f, rgb(0.0f));
      // Only this round icon has a soft edge; the straight-sided ones are fully on or off.
      const float cov = clampf(0.5f + (0.44f - rho) * e, 0.0f, 1.0f);
      const float t = clampf((0.44f + b) / 0.88f, 0.0f, 1.0f);
      Rgb col = rgb(0.45f - 0.4f * t, 0.78f - 0.48f * t, 1.0f - 0.2f * t);
      if (valueNoise(5.0f * a + 3.0f, 5.0f * b, 9u) > 0.58f) col = blendTo(col, rgb(0.25f, 0.75f, 0.25f), 0.85f);
      if (fabsf(fracf(a / 0.22f + 0.5f) - 0.5f) < 0.05f || fabsf(fracf(b / 0.22f + 0.5f) - 0.5f) < 0.05f) col = 0.85f * col;
      return cover(cov, cov > 0.0f ? col + hl : col);
    }
    case 2: {
      const bool corner = a > 0.14f && b < -0.24f;
      // Cuts the upper right corner along a diagonal to suggest a folded sheet.
      if (!(fabsf(a) < 0.34f && fabsf(b) < 0.44f) || (corner && a - 0.14f > 0.44f + b)) return cover(0.0f, rgb(0.0f));
      const bool edge = fabsf(a) > 0.32f || fabsf(b) > 0.42f;
      Rgb col = rgb(0.98f, 0.98f, 0.97f);
      if (edge) col = rgb(0.55f, 0.58f, 0.64f);
      else if (corner) col = rgb(0.8f, 0.82f, 0.86f);
      else if (fabsf(a) < 0.22f && b > -0.2f && fabsf(b) <= 0.42f && fabsf(fracf((0.3f + b) / 0.14f) - 0.5f) < 0.14f)
        col = rgb(0.5f, 0.6f, 0.8f);
      return cover(1.0f, col + hl);
    }
    case 3: {
      // The half width grows from 0.3 at the top to about 0.36 at the bottom.
      if (!(b > -0.4f && b < 0.42f && fabsf(a) < 0.3f + 0.075f * (0.4f + b))) return cover(0.0f, rgb(0.0f));
      const float t = clampf((0.3f + a) / 0.6f, 0.0f, 1.0f);
      Rgb col = rgb(0.78f - 0.38f * t, 0.9f - 0.35f * t, 0.84f - 0.34f * t);
      if (fabsf(fracf(a / 0.14f) - 0.5f) < 0.1f) col = 0.85f * col;
      if (b < -0.3f) col = rgb(0.6f, 0.72f, 0.68f);
      return cover(1.0f, col + hl);
    }
    default:
      return cover(0.0f, rgb(0.0f));
  }
}

// Draws a thin coloured film over the given base. Callers pass the colour painted so far, so
// overlapping bubbles show through each other. R must not be zero.
LUME_FN Cover bubble(float px, float py, float cx, float cy, float R, Rgb base) {
  const float dx = px - cx, dy = py - cy, d = sqrtf(dx * dx + dy * dy);
  if (!(d <= R + 1.5f)) return cover(0.0f, rgb(0.0f));
  // The seventh power keeps the film close to the edge: q = 0.9 gives about 0.41, q = 0.5 less
  // than 0.01.
  const float q = d / fmaxf(R, 1.0f), rim = 0.85f * powf(clampf(q, 0.0f, 1.0f), 7.0f);
  const Rgb ir = iridescent((dx - dy) / (5.0f * R) + 0.7f * q + 0.45f);
  const Rgb film = rgb(0.55f * ir.r + 0.45f, 0.55f * ir.g + 0.45f, 0.5f * ir.b + 0.5f);
  const float ax = dx + 0.38f * R, ay = dy + 0.4f * R, bx = dx - 0.34f * R, by = dy - 0.36f * R;
  const float spec = 0.9f * expf(-(ax * ax + ay * ay) / (0.022f * R * R)) + 0.55f * expf(-(bx * bx + by * by) / (0.006f * R * R));
  const Rgb col = film * rim + rgb(0.88f * base.r + 0.04f, 0.94f * base.g + 0.07f, 0.98f * base.b + 0.12f) * (1.0f - rim) + spec;
  return cover(clampf(R - d + 0.5f, 0.0f, 1.0f), col);
}

// ---- styles 15 to 18 and the default style ----

LUME_FN Rgb desktopPhoto(Rgb c, float sat) {
  // Adds a little contrast around the middle and a slight lift that is stronger in blue: a grey of
  // 0.5 becomes 0.51, 0.51, 0.52.
  const Rgb c1 = rgb(clampf((c.r - 0.5f) * 1.06f + 0.51f, 0.0f, 1.0f), clampf((c.g - 0.5f) * 1.06f + 0.51f, 0.0f, 1.0f),
                     clampf((c.b - 0.5f) * 1.06f + 0.52f, 0.0f, 1.0f));
  return saturate(c1, sat);
}

LUME_FN Rgb y2Style15(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const Rgb photo = desktopPhoto(p.src, 1.08f);
  const float m = smoothStep(0.3f, 0.65f, p.band);
  Rgb C = photo;
  const int items = clampCount(a.itemCount, kY2Items), marks = clampCount(a.markCount, kY2Marks);
  for (int i = 0; i < items; ++i) {
    const Cover w = uiWindow(p.X, p.Y, a.items[i], p.s, true);
    if (w.cov > 0.0f) C = blendTo(C, w.col, w.cov);
  }
  // Brings the photo back inside the band, so the item windows lie behind it. Icons, mark windows
  // and the bottom bar are drawn later and lie in front.
  C = blendTo(C, photo, m);
  for (int l = 0; l < 4; ++l) {
    const Cover ic = deskIcon(p.X, p.Y, 0.05f * p.W, (0.2f * (float)l + 0.1f) * p.H, 0.095f * p.H * a.shapeSize, l);
    if (ic.cov > 0.0f) C = blendTo(C, ic.col, ic.cov);
  }
  for (int j = 0; j < marks; ++j) {
    // The last mark window is drawn without its text bars.
    const Cover w = uiWindow(p.X, p.Y, a.marks[j], p.s, j < marks - 1);
    if (w.cov > 0.0f) C = blendTo(C, w.col, w.cov);
  }
  const float tb = 0.06f * p.H, top = p.H - tb;
  if (p.Y >= top) {
    const float t = (p.Y - top) / tb;
    // Leaves 38 percent of the picture visible through the bar and adds a bright line along its
    // upper edge.
    C = C + (rgb(0.9f - 0.28f * t, 0.9f - 0.32f * t, 1.0f - 0.18f * t) - C) * 0.62f + 0.45f * expf(-(p.Y - top) / (1.2f * p.s));
    const float Rs = 0.36f * tb, cy = top + 0.5f * tb;
    // Rounded button shape: the distance is zero between the two end centres and grows only past
    // them.
    const float ex = fmaxf(fmaxf(0.02f * p.W + Rs - p.X, p.X - (0.11f * p.W - Rs)), 0.0f), ey = p.Y - cy;
    const float dd = sqrtf(ex * ex + ey * ey);
    if (dd < Rs) {
      const float t2 = (ey + Rs) / (2.0f * Rs);
      const Rgb face = rgb(0.75f - 0.45f * t2, 0.98f - 0.43f * t2, 1.0f - 0.05f * t2) +
                       0.35f * clampf(1.0f - 1.6f * (ey + Rs) / Rs, 0.0f, 1.0f);
      C = blendTo(C, face, clampf(Rs - dd + 0.5f, 0.0f, 1.0f));
    }
  }
  const F4 ob = y2Guide(a, a.overlayB, (float)x, (float)y);
  const float o1 = clampf(ob.r, 0.0f, 1.0f), o2 = clampf(0.8f * ob.g, 0.0f, 1.0f), o3 = clampf(ob.b, 0.0f, 1.0f);
  // The first overlay channel is kept out of the dark layer and then painted white, so it keeps
  // its colour above its surroundings. The third channel is darkened last.
  C = blendTo(C, rgb(0.03f, 0.05f, 0.15f), (1.0f - o1) * o2);
  C = blendTo(C, rgb(1.0f), o1);
  C = blendTo(C, rgb(0.05f, 0.05f, 0.07f), o3);
  return C + 0.3f * a.energy * a.lightGain;
}

LUME_FN Rgb y2Style16(const Y2kArgs& a, const Y2In& p) {
  const Rgb ph = desktopPhoto(p.src, 1.15f);
  const Rgb photo = rgb(clampf(1.03f * ph.r + 0.015f, 0.0f, 1.0f), clampf(1.04f * ph.g + 0.025f, 0.0f, 1.0f),
                        clampf(1.05f * ph.b + 0.04f, 0.0f, 1.0f));
  const float m = smoothStep(0.3f, 0.65f, p.band);
  Rgb C = photo;
  const float rx = 0.34f * p.W * a.shapeSize, ry = 0.13f * p.H * a.shapeSize;
  const float u = (p.X - a.ringX) / rx;
  // Adds a slow wave along x to the ring's centre line, so the ellipse ripples as phase advances.
  const float v = (p.Y - (0.14f * p.H + a.ringY) - 0.04f * p.H * a.shapeSize * sinf(7.0f * p.X / p.W + 0.8f * a.phase)) / ry;
  const float th = atan2f(v, u);
  const float thick = 0.3f * (1.0f + 0.55f * sinf(2.0f * th + 0.7f * a.phase)) * (1.0f + 0.25f * a.drive * a.driveGain);
  const float e = sqrtf(u * u + v * v) - 1.0f;
  // Turns the distance from ellipse units into pixels with the vertical radius, so the soft edge
  // is only approximate at the sides.
  const float cov = clampf((thick - fabsf(e)) * ry * 0.5f, 0.0f, 1.0f);
  float op = 0.0f;
  Rgb ring = rgb(0.0f);
  if (cov > 0.0f) {
    const float q = e / thick, q4 = q * q * q * q;
    const float s1 = 0.5f + 0.5f * sinf(2.0f * q + 16.0f * th - 3.0f * a.phase);
    const float b0 = clampf(1.0f - 2.2f * fabsf(q + 0.35f), 0.0f, 1.0f), b3 = b0 * b0 * b0;
    op = cov * (0.5f + 0.25f * s1 + 0.25f * q4);
    ring = rgb(b3 * (0.4f * s1 + 0.6f) + 0.35f + 0.5f * q4, b3 * (0.4f * s1 + 0.6f) + 0.8f + 0.2f * q4, 1.0f);
  }
  const int items = clampCount(a.itemCount, kY2Items), marks = clampCount(a.markCount, kY2Marks);
  for (int i = 0; i < items; ++i) {
    // The sign of the fourth component picks the layer: negative bubbles lie behind the band,
    // positive ones in front, and zero is not drawn.
    if (!(a.items[i].a < 0.0f)) continue;
    const Cover b = bubble(p.X, p.Y, a.items[i].r, a.items[i].g, a.items[i].b, C);
    if (b.cov > 0.0f) C = blendTo(C, b.col, 0.9f * b.cov);
  }
  // The upper half of the ring is painted before the photo returns and the lower half after it, so
  // the ring seems to pass around the band.
  if (v <= 0.0f && op > 0.0f) C = blendTo(C, 0.6f * C + 0.4f * ring, op);
  C = blendTo(C, photo, m);
  if (v > 0.0f && op > 0.0f) C = blendTo(C, 0.55f * C + 0.45f * ring, op);
  for (int i = 0; i < items; ++i) {
    if (!(a.items[i].a > 0.0f)) continue;
    const Cover b = bubble(p.X, p.Y, a.items[i].r, a.items[i].g, a.items[i].b, C);
    if (b.cov > 0.0f) C = blendTo(C, b.col, 0.9f * b.cov);
  }
  float gsum = 0.0f;
  for (int j = 0; j < marks; ++j) gsum += a.marks[j].b * glint(p.X, p.Y, a.marks[j].r, a.marks[j].g, a.marks[j].a, 0.4f);
  C = screenBlend(C, rgb(gsum));
  return C + 0.3f * a.energy * a.lightGain;
}

LUME_FN Rgb y2Style17(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const float A = lvl(a, p.Lg), Bd = lvl(a, p.D1);
  const float t = clampf(A + 0.6f * (A - Bd), 0.0f, 1.0f);
  const float f = powf(smoothStep(0.2f - 0.05f * a.drive * a.driveGain, 0.86f, t), 1.5f);
  const float n = hash01(x, y, (uint32_t)p.S) - 0.5f;
  // For the first 0.3 of a cue the picture flickers between two looks: 24 * cue is truncated and
  // even numbers select the two-tone one.
  const bool oneBit = a.cue >= 0.0f && a.cue < 0.3f && (truncToInt32(24.0f * a.cue) & 1) == 0;
  float level;
  if (oneBit) {
    level = 0.9f * n + f > 0.56f ? 1.0f : 0.0f;
  } else {
    // The noise weight 4f(1 - f) is zero at both ends, so black and white stay clean while middle
    // tones are dithered.
    const float v = f + 0.55f * n * 4.0f * f * (1.0f - f);
    // Rounds to five levels, which fall exactly on the five stops below, so no mixed colours
    // arise: f near 0.6 gives 0.5, the third stop.
    level = v < 0.0f ? 0.0f : floorf(4.0f * fminf(v, 1.0f) + 0.5f) / 4.0f;
  }
  const F4 stops[5] = {f4(0, 0, 0, 0), f4(0.3f, 0, 0.02f, 0), f4(0.9f, 0.08f, 0.04f, 0), f4(1, 0.5f, 0.22f, 0), f4(1, 0.93f, 0.86f, 0)};
  Rgb C = gradientMap(level, stops);
  if (oneBit) {
    C = level > 0.5f ? rgb(1.0f, 0.9f, 0.86f) : rgb(0.03f, 0.0f, 0.0f);
  } else {
    // Pixels whose red lies below the mean of green and blue turn teal, which sets cool subjects
    // apart from the red ramp.
    const float al = 0.8f * clampf(((p.src.g + p.src.b) * 0.5f - p.src.r) * 2.5f, 0.0f, 1.0f) * smoothStep(0.45f, 0.8f, f);
    C = blendTo(C, rgb(0.05f + 0.25f * level, 0.95f * level, 0.78f * level), al);
  }
  const F4 h = hueRotate(C.r, C.g, C.b, a.hueShift);
  C = rgb(h.r, h.g, h.b);
  if ((y & 1) && a.maskAmount > 0.0f) C = C * (1.0f - 0.14f * a.maskAmount);
  return C;
}

LUME_FN Rgb y2Style18(const Y2kArgs& a, const Y2In& p, int x, int y) {
  float L = lvl(a, p.Lg);
  const int32_t rb = truncToInt32(p.Y / fmaxf(5.0f * p.s, 1.0f));
  // The row key is hashed with half steps of phase, so a new set of rows is chosen twice per unit
  // of phase.
  const float hv = hash2(rb, wrapAdd(wrapMul(17, truncToInt32(a.swatches[0].a)), wrapMul(131, floorToInt32(2.0f * a.phase))));
  // About 3 percent of the row groups smear at rest, and 15 percent at full energy.
  if (hv < 0.12f * a.energy + 0.03f) {
    float sm = L;
    for (int k = 1; k <= 7; ++k) {
      const float wk = 1.0f - 0.11f * (float)k;
      const F4 c = a.src ? loadPacked(a.src, a.width, a.height, x - truncToInt32(3.0f * (float)k * p.s), y) : f4(0, 0, 0, 0);
      // The brightest weighted sample to the left wins, so highlights are dragged to the right and
      // fade with distance.
      sm = fmaxf(sm, wk * lvl(a, luma709(c)));
    }
    L = L + (sm - L) * 0.8f;
  }
  const float gg = smoothStep(0.12f, 0.45f, p.band);
  // Folds the tone so that the brightest parts turn dark again: L = 1 outside the band gives 1 -
  // 0.78 = 0.22 before the power. Inside the band the fold is weaker. The floor protects the power
  // from a negative base.
  const float fz = powf(fmaxf(L + ((1.0f - fabsf(2.0f * L - 1.0f)) - L) * (0.78f - 0.3f * gg), 0.0f), 1.7f - 0.4f * gg);
  // Contours are differences between the guide luma, guide B and guide C; the factor after them
  // weakens contours outside the band.
  const float ed = clampf((9.0f * fabsf(p.Lg - p.B1) + 2.0f * fabsf(p.B1 - p.C1)) * (1.0f + 0.6f * a.drive * a.driveGain), 0.0f, 1.0f) *
                   (0.22f + 0.78f * gg);
  const float v = (0.47f * gg + 0.45f) * fz + 0.75f * ed;
  // Rounds to seven levels, which are finer than the five colour stops, so some levels are
  // mixtures of two stops.
  const float level = floorf(6.0f * clampf(v, 0.0f, 1.0f) + 0.5f) / 6.0f;
  const F4 stops[5] = {f4(0, 0, 0, 0), f4(0.07f, 0.09f, 0.08f, 0), f4(0.42f, 0.46f, 0.44f, 0), f4(0.82f, 0.88f, 0.85f, 0),
                       f4(0.96f, 1, 0.9f, 0)};
  Rgb C = gradientMap(level, stops) + 0.35f * ed * rgb(0.35f, 0.9f, 0.25f);
  const F4 h = hueRotate(C.r, C.g, C.b, a.hueShift);
  return rgb(h.r, h.g, h.b) + 0.25f * a.energy;
}

LUME_FN Rgb y2StyleDefault(const Y2kArgs& a, const Y2In& p, int x, int y) {
  const Rgb P = saturate(p.src, 1.12f);
  const float oa = y2Guide(a, a.overlayA, (float)x, (float)y).r;
  const F4 ob = y2Guide(a, a.overlayB, (float)x, (float)y);
  float wL = 0.5f, best = 1e9f;
  const int marks = clampCount(a.markCount, kY2Marks), items = clampCount(a.itemCount, kY2Items);
  for (int i = 0; i < marks; ++i) {
    const F4 m = a.marks[i];
    const float dx = fabsf(p.X - m.r);
    // Of the marks that contain the pixel, the one nearest in x supplies the height for the metal
    // ramp. Without one the middle value 0.5 is used.
    if (dx < m.b + 4.0f && fabsf(p.Y - m.g) < m.a && dx < best) {
      // 0.5 at the mark's centre and 1 half a height below it, so each mark carries the full ramp
      // by itself.
      wL = (p.Y - m.g + 0.5f * m.a) / fmaxf(m.a, 1.0f);
      best = dx;
    }
  }
  const Rgb metal = 0.6f * chromeRamp(clampf(wL, 0.0f, 1.0f)) + 0.4f * iridescent(0.6f * wL + a.hueShift);
  const float hk = clampf(0.75f * oa, 0.0f, 1.0f);
  const float glow = 0.6f * oa * clampf(p.band * (1.0f - p.D2) * 2.2f, 0.0f, 1.0f);
  const Rgb base = 1.03f * P;
  const Rgb a1 = blendTo(base, metal, hk);
  // The band hides the first overlay's metal, but the glow is added afterwards and remains on its
  // rim.
  Rgb c = blendTo(a1, base, p.band) + metal * glow;
  // The dark layer leaves out the pixels that the next line paints with metal, so it shows only
  // around them.
  const float dk = clampf(0.85f * ob.g, 0.0f, 1.0f) * (1.0f - clampf(ob.r, 0.0f, 1.0f));
  c = blendTo(c, rgb(0.04f, 0.03f, 0.1f), dk);
  c = blendTo(c, metal, clampf(ob.r, 0.0f, 1.0f));
  float gsum = 0.0f;
  for (int i = 0; i < items; ++i) gsum += a.items[i].b * glint(p.X, p.Y, a.items[i].r, a.items[i].g, a.items[i].a, 0.45f);
  return screenBlend(c, rgb(gsum)) + 0.3f * a.energy;
}

// Gathers what the styles share, then dispatches. The guide reads happen for each style, so null
// guides must be acceptable here; they become zeros in the record.
LUME_FN void y2kPixel(const Y2kArgs& a, int x, int y) {
  Y2In p;
  p.X = (float)x, p.Y = (float)y, p.W = (float)a.width, p.H = (float)a.height, p.s = a.scale;
  // The seed arrives as a float and loses its fraction, so seeds that differ only after the point
  // give the same picture.
  p.S = truncToInt32(a.seed);
  p.src = a.src ? rgbOf(loadPacked(a.src, a.width, a.height, x, y)) : rgb(0.0f);
  const F4 g = y2Guide(a, a.guide, p.X, p.Y), gb = y2Guide(a, a.guideB, p.X, p.Y);
  const F4 gc = y2Guide(a, a.guideC, p.X, p.Y), gd = y2Guide(a, a.guideD, p.X, p.Y);
  p.Lg = g.r, p.band = g.g, p.map = g.b, p.B1 = gb.r, p.B2 = gb.g, p.C1 = gc.r, p.D1 = gd.r, p.D2 = gd.g;
  Rgb C;
  switch (a.style) {
    case 0: C = y2Style0(a, p, x, y); break;
    case 1: C = y2Style1(a, p, x, y); break;
    case 2: C = y2Style2(a, p); break;
    case 3: C = y2Style3(a, p, x, y); break;
    case 4: C = y2Style4(a, p, x, y); break;
    case 5: C = y2Style5(a, p, x, y); break;
    case 6: C = y2Style6(a, p); break;
    case 7: C = y2Style7(a, p); break;
    case 8: C = y2Style8(a, p, x, y); break;
    case 10: C = y2Style10or11(a, p, y, false); break;
    case 11: C = y2Style10or11(a, p, y, true); break;
    case 12: C = y2Style12(a, p, x, y); break;
    case 13: C = y2Style13(a, p); break;
    case 14: C = y2Style14(a, p); break;
    case 15: C = y2Style15(a, p, x, y); break;
    case 16: C = y2Style16(a, p); break;
    case 17: C = y2Style17(a, p, x, y); break;
    case 18: C = y2Style18(a, p, x, y); break;
    // Style 9 has no case of its own, so it ends here together with unknown numbers.
    default: C = y2StyleDefault(a, p, x, y); break;
  }
  a.out[(int64_t)y * a.width + x] = f4(C.r, C.g, C.b, 1.0f);
}

LUME_KERNEL(k_y2k, lume::extra::Y2kArgs) { y2kPixel(a, x, y); }

}  // namespace extra
}  // namespace lume
