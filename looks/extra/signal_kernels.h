// The copy kernel and the analog signal kernel: a packed frame turned into a
// damaged analog picture (tube curve, roll, tears, blocks, channel split,
// pixelation, recolour, streaks, dropouts, scan lines and noise). Every random
// decision hashes integer cell coordinates with a seed.
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/extra_image.h"

namespace lume {
namespace extra {

// Produces a float picture from an input image, either by a plain copy or through a chain of
// numbered damage steps. signalPixel works on one output pixel: the early steps only move the
// coordinate to be read, the middle steps sample the source there, and the later steps alter the
// colour and write it. The tear id, tear strength and block hit found while moving the coordinate
// are kept in locals and read again by the colour steps, so the order of the steps matters. The
// result is not clamped and may leave 0 to 1.
struct CopyfArgs {
  int32_t width, height;
  const F4* src;
  F4* dst;
};
// Two 4-byte integers and two 8-byte pointers fill 24 bytes without padding. The check stops a
// build in which the CPU and GPU would disagree on the record.
static_assert(sizeof(CopyfArgs) == 24, "CopyfArgs layout");

struct SignalArgs {
  int32_t width, height;
  const uint32_t* src;
  const uint32_t* altA;  // may be null
  const uint32_t* altB;  // may be null
  F4* dst;
  // seed drives tears, blocks, pixelation, recolour and streak lengths; frameSeed drives line
  // jitter, dropouts and noise. Holding the first while changing the second keeps the tears in
  // place under moving noise.
  int32_t seed, frameSeed;
  // amount is the overall strength, and tears, blocks, pixelation and dropouts are skipped unless
  // it is above zero. scale multiplies the effect lengths that are given in pixels.
  float amount, scale;
  // 0 tears rows, 1 tears columns, and other values do both.
  int32_t tearMode;
  float tearAmount, tearSize, tearShift, tearJitter, tearChroma, tearSlip, tearEdge;
  // 0 exchanges red and blue, 1 tints, 3 lets each tear draw one of the three treatments, and
  // other values reduce the number of levels.
  int32_t recolourMode;
  float recolourChance;
  // 0 displaces the block, 1 reads it from altA, 2 inverts it, 3 cuts it to few levels.
  int32_t blockMode;
  float blockAmount, blockSize, pixelateAmount, pixelateSize;
  int32_t chromaMode;
  float chromaX, chromaY, bleed;
  int32_t smearDir;
  float smearMix, smearLength, smearLow, smearHigh, smearVary;
  float roll, bandTear, bandCentre, bandHeight, wobble, wobblePhase, bulge, scanlines, noise, gain;
  float lineJitter, dropout, interlace;
  int32_t maskMode, maskInvert;
  float maskCentre, maskSoftness;
};
static_assert(sizeof(SignalArgs) == 224, "SignalArgs layout");

LUME_KERNEL(k_copyf, lume::extra::CopyfArgs) { a.dst[(int64_t)y * a.width + x] = loadImage(a.src, a.width, a.height, x, y); }

// The alternates are read with the main frame's width and height, so altA and altB must have its
// size.
LUME_FN Rgb signalSample(const uint32_t* img, const SignalArgs& a, float x, float y) {
  return rgbOf(samplePacked(img, a.width, a.height, x, y));
}

// Two rows are tracked: ly is the row on the curved screen and sy the row to read. Bands, row
// tears and scan lines follow ly, so they stay put while the roll moves the picture beneath them.
LUME_FN void signalPixel(const SignalArgs& a, int x, int y) {
  const float W = (float)a.width, H = (float)a.height;
  F4* out = a.dst + (int64_t)y * a.width + x;
  const uint32_t seed = (uint32_t)a.seed, fseed = (uint32_t)a.frameSeed;

  // 1. Tube curve.
  float sx = (float)x, ly = (float)y;
  if (a.bulge > 0.0f) {
    float nx = ((float)x + 0.5f) / W * 2.0f - 1.0f, ny = ((float)y + 0.5f) / H * 2.0f - 1.0f;
    // The factor is 1 at the centre and grows outward. With bulge 1 a corner has nx and ny near 1,
    // so k is about 1.44 and the corner falls outside the picture.
    const float k = 1.0f + 0.22f * a.bulge * (nx * nx + ny * ny);
    nx *= k;
    ny *= k;
    // Written as a negated test so that NaN also ends in black. The early return skips gain, scan
    // lines and noise too.
    if (!(nx >= -1.0f && nx <= 1.0f && ny >= -1.0f && ny <= 1.0f)) {
      *out = f4(0, 0, 0, 1);
      return;
    }
    sx = (nx + 1.0f) * 0.5f * W - 0.5f;
    ly = (ny + 1.0f) * 0.5f * H - 0.5f;
  }
  // 2. Roll.
  float sy = ly, shade = 1.0f;
  if (a.roll != 0.0f) {
    const float v = ly + a.roll;
    // Wrapping with floor also works for a negative roll: H = 100 and v = -10 give -10 + 100 = 90.
    sy = v - floorf(v / H) * H;
    const float d = fminf(sy, H - sy) / (0.035f * H + 1.0f);
    // Darkens the seam where the rolled picture wraps: 0.25 at the seam, back to 1 after about 4.5
    // rows when H is 100.
    shade = d < 0.0f ? 0.25f : 0.25f + 0.75f * fminf(d, 1.0f);
  }
  // 3. Band tear.
  if (a.bandTear > 0.0f) {
    const float q = fabsf(ly - a.bandCentre) / fmaxf(a.bandHeight, 1.0f);
    if (q < 1.0f)
      sx += (0.6f + 0.4f * hash01(truncToInt32(ly / (2.0f * a.scale + 1.0f)), a.seed, 5u)) * a.bandTear * W * 0.25f *
            (1.0f - q) * (1.0f - q);
  }
  // 4. Wobble.
  if (a.wobble > 0.0f)
    sx += 18.0f * a.wobble * a.scale * sinf(ly / H * 21.0f + a.wobblePhase) *
          (0.5f + 0.5f * sinf(ly / H * 5.3f - 0.7f * a.wobblePhase));
  // 5. Line jitter.
  if (a.lineJitter > 0.0f) {
    const int32_t r = floorToInt32(ly / fmaxf(a.scale, 1.0f));
    if (hash01(r, a.frameSeed, 41u) < 0.5f * a.amount + 0.2f)
      sx += (hash01(r, a.frameSeed, 42u) - 0.5f) * 2.0f * a.lineJitter * a.scale * (0.7f * a.amount + 0.3f);
  }
  // 6. Tears.
  int32_t id = -1;
  // id stays -1 while no tear is hit. top is the first row of a row tear, mag its strength from 0
  // to 1, and tc an extra sideways channel offset.
  float top = 0.0f, mag = 0.0f, tc = 0.0f;
  if (a.tearAmount > 0.0f && a.amount > 0.0f) {
    const float u = fmaxf(a.tearSize, 1.0f);
    if (a.tearMode != 1) {
      const int32_t g = floorToInt32(ly / (3.0f * u));
      const float hg = hash01(g, a.seed, 10u);
      // Each group of 3u rows is cut into 1, 3, 6 or 12 equal strips.
      const float s = hg < 0.3f ? 3.0f * u : (hg < 0.6f ? u : (hg < 0.85f ? u * 0.5f : u * 0.25f));
      const int32_t j = floorToInt32((ly - 3.0f * u * (float)g) / s);
      // A group has at most 12 strips, so a stride of 16 keeps ids of different groups apart: g =
      // 2, j = 5 gives 37.
      const int32_t cand = wrapAdd(wrapMul(16, g), j);
      if (hash01(cand, a.seed, 12u) < a.tearAmount * a.amount) {
        id = cand;
        const float v = 2.0f * (hash01(id, a.seed, 13u) - 0.5f);
        // The power favours small shifts: v = 0.25 moves by only 0.125 of the full shift.
        mag = powf(fabsf(v), 1.5f);
        sx += a.tearShift * (v < 0.0f ? -mag : mag) * W;
        top = 3.0f * u * (float)g + (float)j * s;
        if (a.tearJitter > 0.0f) {
          const int32_t k = floorToInt32((ly - top) / fmaxf(2.0f * a.scale, 1.0f));
          if (hash01(k, id, seed + 31u) < 0.6f * a.tearJitter)
            sx += (hash01(k, id, seed + 32u) - 0.5f) * a.tearJitter * W * 0.05f;
        }
        tc = (hash01(id, a.seed, 33u) - 0.5f) * a.tearChroma * W * 0.035f;
        // Cancels the advance within the strip, so its rows repeat the strip's first source row.
        if (a.tearSlip > 0.0f && hash01(id, a.seed, 34u) < a.tearSlip) sy -= ly - top;
      }
    }
    if (a.tearMode != 0) {
      // Uses the already shifted sx, so column tears break where a row tear crosses them.
      const int32_t c = floorToInt32(sx / u);
      if (hash01(c, a.seed, 14u) < 0.8f * a.tearAmount * a.amount) {
        const float v = 2.0f * (hash01(c, a.seed, 15u) - 0.5f);
        mag = fmaxf(mag, fabsf(v));
        sy += a.tearShift * v * H;
        if (id < 0) {
          // A row tear keeps its id; otherwise columns from zero on are numbered from 9000, beyond
          // the range that the tear edge step accepts.
          id = wrapAdd(c, 9000);
          tc = (hash01(c, a.seed, 33u) - 0.5f) * a.tearChroma * W * 0.035f;
        }
      }
    }
  }
  // 7. Blocks.
  const uint32_t* source = a.src;
  int blockHit = -1;
  if (a.blockAmount > 0.0f && a.amount > 0.0f) {
    float b = fmaxf(a.blockSize, 2.0f);
    int32_t bx = floorToInt32(sx / b), by = floorToInt32(sy / b);
    if (hash01(wrapAdd(wrapMul(2, bx), 1), by, seed + 104u) < 0.4f) {
      b *= 0.5f;
      // The offset keeps half-size cells from drawing the same hashes as full-size cells with
      // equal indices.
      bx = wrapAdd(floorToInt32(sx / b), 7919);
      by = wrapAdd(floorToInt32(sy / b), 7919);
    }
    if (hash01(wrapAdd(wrapMul(7, bx), 3), wrapAdd(wrapMul(13, by), 1), seed + 101u) < 0.5f * a.blockAmount * a.amount) {
      blockHit = a.blockMode;
      if (a.blockMode == 0) {
        // Moves by whole blocks: a hash of 0.8 gives floor(2.4) = 2 blocks.
        sx += floorf(8.0f * (hash01(bx, by, seed + 102u) - 0.5f)) * b;
        sy += floorf(4.0f * (hash01(bx, by, seed + 103u) - 0.5f)) * b;
      } else if (a.blockMode == 1 && a.altA) {
        source = a.altA;
      }
    }
  }
  // 8. Interlace.
  if (a.interlace > 0.0f && (y & 1)) {
    // A block already switched to altA keeps it; only pixels still on the main frame change to
    // altB.
    if (a.altB && source == a.src) source = a.altB;
    sx += a.interlace * 12.0f * a.scale * (0.6f * a.amount + 0.4f);
  }
  // 9. Channel split.
  const float sa = a.amount * (1.0f + 0.8f * mag);
  float ox, oy;
  if (a.chromaMode == 1) {
    const float r = sa * sqrtf(a.chromaX * a.chromaX + a.chromaY * a.chromaY);
    // The split is radial here: nothing at the centre, the full r at the left and right edges.
    ox = tc + 2.0f * (sx / W - 0.5f) * r;
    oy = 2.0f * (sy / H - 0.5f) * r;
  } else {
    ox = tc + a.chromaX * sa;
    oy = a.chromaY * sa;
  }
  // 10. Sampling.
  Rgb c = rgb(signalSample(source, a, sx + ox, sy + oy).r, signalSample(source, a, sx, sy).g,
              signalSample(source, a, sx - ox, sy - oy).b);
  // 11. Bleed.
  if (a.bleed > 0.0f && (ox != 0.0f || oy != 0.0f)) {
    const Rgb P = signalSample(source, a, sx + 2.2f * ox, sy + 2.2f * oy);
    const Rgb M = signalSample(source, a, sx - 2.2f * ox, sy - 2.2f * oy);
    // Only bright samples bleed: luma 0.45 or less gives 0, 0.725 gives 0.5.
    const float wp = ramp01((lumaRgb(P) - 0.45f) / 0.55f), wm = ramp01((lumaRgb(M) - 0.45f) / 0.55f);
    c.r += 0.7f * a.bleed * wp * P.r;
    c.b += 0.7f * a.bleed * wm * M.b;
    c.g += 0.15f * a.bleed * (wp * P.g + wm * M.g);
  }
  // 12. Pixelation.
  if (a.pixelateAmount > 0.0f && a.amount > 0.0f) {
    const float p = fmaxf(a.pixelateSize, 2.0f);
    float e = 2.0f * p;
    int32_t cx = floorToInt32(sx / e), cy = floorToInt32(sy / e);
    if (hash01(cx, cy, seed + 51u) >= 0.35f) {
      e = p;
      cx = floorToInt32(sx / e);
      cy = floorToInt32(sy / e);
    }
    // Mixed into the hash so that large and small cells decide independently.
    const int32_t ratio = e > p ? 2 : 1;
    if (hash01(wrapAdd(wrapMul(3, cx), ratio), cy, seed + 52u) < 0.6f * a.pixelateAmount * a.amount) {
      const float x0 = (float)cx * e, y0 = (float)cy * e;
      const float fx = (sx - x0) / e, fy = (sy - y0) / e;
      const Rgb c00 = signalSample(source, a, x0, y0), c10 = signalSample(source, a, x0 + e, y0);
      const Rgb c01 = signalSample(source, a, x0, y0 + e), c11 = signalSample(source, a, x0 + e, y0 + e);
      const float ripple = 0.035f * cosf(12.566f * fx) * cosf(12.566f * fy);
      const float n = floorf(4.0f * hash01(cx, cy, seed + 53u)) + 5.0f;
      const bool border = e * fminf(fminf(fx, 1.0f - fx), fminf(fy, 1.0f - fy)) < 0.75f * a.scale + 0.5f;
      const float dark = border ? 0.88f : 1.0f;
      float ch[3];
      const float v00[3] = {c00.r, c00.g, c00.b}, v10[3] = {c10.r, c10.g, c10.b};
      const float v01[3] = {c01.r, c01.g, c01.b}, v11[3] = {c11.r, c11.g, c11.b};
      for (int i = 0; i < 3; ++i) {
        const float t = v00[i] + (v10[i] - v00[i]) * fx, bm = v01[i] + (v11[i] - v01[i]) * fx;
        const float v = t + (bm - t) * fy + ripple;
        // Rounds to n steps: v = 0.47 with n = 5 gives 2 / 5 = 0.4.
        ch[i] = floorf(v * n + 0.5f) / n * dark;
      }
      // Replaces the colour built so far, so split and bleed vanish inside a pixelated cell.
      c = rgb(ch[0], ch[1], ch[2]);
    }
  }
  // 13. Block colour.
  if (blockHit == 2) {
    const Rgb i = rgb(1.0f - c.r, 1.0f - c.g, 1.0f - c.b);
    const float L = lumaRgb(i);
    c = rgb(0.8f * (i.r + 0.55f * (L - i.r)), 0.8f * (i.g + 0.55f * (L - i.g)), 0.8f * (i.b + 0.55f * (L - i.b)));
  } else if (blockHit == 3) {
    c = rgb(floorf(3.0f * c.r + 0.5f) / 3.0f, floorf(3.0f * c.g + 0.5f) / 3.0f, floorf(3.0f * c.b + 0.5f) / 3.0f);
  }
  // 14. Recolour.
  if (id >= 0 && a.recolourChance > 0.0f && hash01(id, a.seed, 61u) < a.recolourChance) {
    int mode = a.recolourMode;
    // The factor just under 3 keeps the choice at 0 to 2 even for a hash of 1.
    if (mode == 3) mode = truncToInt32(2.999f * hash01(id, a.seed, 62u));
    const float v = hash01(id, a.seed, 63u);
    if (mode == 0) {
      const float f = v < 0.5f ? 1.0f : 0.6f;
      const float r = c.r, b = c.b;
      c.r = r + (b - r) * f;
      c.b = b + (r - b) * f;
    } else if (mode == 1) {
      const Rgb tint = v < 0.4f ? rgb(1.25f, 0.35f, 1.2f) : (v < 0.75f ? rgb(0.4f, 1.0f, 1.3f) : rgb(1.35f, 1.2f, 1.05f));
      const float m = 1.15f * lumaRgb(c);
      c = rgb(c.r + (m * tint.r - c.r) * 0.85f, c.g + (m * tint.g - c.g) * 0.85f, c.b + (m * tint.b - c.b) * 0.85f);
    } else {
      const float n = floorf(3.0f * v) + 2.0f;
      c = rgb(floorf(c.r * n + 0.5f) / n, floorf(c.g * n + 0.5f) / n, floorf(c.b * n + 0.5f) / n);
    }
  }
  // 15. Streaks.
  if (a.smearMix > 0.0f && a.smearLength > 1.0f) {
    const float l0 = lumaRgb(c);
    if (a.smearLow <= l0 && l0 <= a.smearHigh) {
      float dx = 0.0f, dy = 0.0f;
      if (a.smearDir == 0) dy = -1.0f;
      else if (a.smearDir == 1) dx = -1.0f;
      else if (a.smearDir == 2) dy = 1.0f;
      else if (a.smearDir == 3) dx = 1.0f;
      const bool vertical = a.smearDir == 0 || a.smearDir == 2;
      // One key per column or row gives a whole streak the same length; k / 7 adds a variation
      // shared by neighbours.
      const int32_t k = floorToInt32(vertical ? sx : sy);
      const float step = a.smearLength *
                         (1.0f - a.smearVary * hash01(k, a.seed, 71u) * (0.5f + 0.5f * hash01(k / 7, a.seed, 72u))) /
                         40.0f;
      Rgb best = c;
      float bestL = l0;
      for (int i = 1; i <= 40; ++i) {
        const Rgb S = signalSample(source, a, sx + dx * step * (float)i, sy + dy * step * (float)i);
        const float ls = lumaRgb(S);
        // The walk ends at the first sample outside the luma range, so a streak cannot jump over a
        // gap.
        if (!(ls >= a.smearLow && ls <= a.smearHigh)) break;
        if (ls > bestL) {
          best = S;
          bestL = ls;
        }
      }
      const float m = clampf(a.smearMix, 0.0f, 1.0f);
      c = rgb(c.r + (best.r - c.r) * m, c.g + (best.g - c.g) * m, c.b + (best.b - c.b) * m);
    }
  }
  // 16. Tear edge.
  if (a.tearEdge > 0.0f && id >= 0 && id <= 8999 && ly - top < fmaxf(1.5f * a.scale, 1.0f)) {
    const float e = clampf(0.7f * a.tearEdge * (mag + 0.3f), 0.0f, 1.0f);
    c = rgb(c.r + (1.0f - c.r) * e, c.g + (1.0f - c.g) * e, c.b + (1.0f - c.b) * e);
  }
  // 17. Mask.
  if (a.maskMode != 0) {
    // Reads the undamaged frame at the output pixel, so the mask does not move with tears or roll.
    const F4 O = loadPacked(a.src, a.width, a.height, x, y);
    // Centre 0.5 and softness 0.1 turn luma 0.55 into 0.15 / 0.2 = 0.75. Mode 2 and maskInvert
    // both flip this, so together they cancel.
    float m = ramp01((luma709(O) - (a.maskCentre - a.maskSoftness)) / fmaxf(2.0f * a.maskSoftness, 1e-6f));
    if (a.maskMode == 2) m = 1.0f - m;
    if (a.maskInvert != 0) m = 1.0f - m;
    c = rgb(O.r + (c.r - O.r) * m, O.g + (c.g - O.g) * m, O.b + (c.b - O.b) * m);
  }
  // 18. Dropouts.
  if (a.dropout > 0.0f && a.amount > 0.0f) {
    const int32_t qx = floorToInt32((float)x / fmaxf(7.0f * a.scale, 2.0f));
    const int32_t qy = floorToInt32((float)y / fmaxf(a.scale, 1.0f));
    if (hash01(qx, qy, 3u * fseed + 11u) < 0.006f * a.dropout * a.amount) {
      const float v = hash01(qx, qy, fseed + 77u);
      c = v < 0.4f ? rgb(1, 1, 1) : (v < 0.6f ? rgb(0, 0, 0) : (v < 0.8f ? rgb(1.0f, 0.15f, 0.9f) : rgb(0.2f, 0.9f, 1.0f)));
    }
  }
  // 19. Shade and gain.
  const float sg = shade * a.gain;
  c = rgb(c.r * sg, c.g * sg, c.b * sg);
  // 20. Scan lines.
  if (a.scanlines > 0.0f) {
    const float f =
        1.0f - 0.55f * a.scanlines * (0.5f + 0.5f * cosf(6.2831855f * ly / fmaxf(3.0f * a.scale, 2.0f)));
    c = rgb(c.r * f, c.g * f, c.b * f);
  }
  // 21. Noise.
  if (a.noise > 0.0f) {
    const float n = hash01(x, y, 7u * fseed + 3u);
    float s = a.noise * (0.75f * a.amount + 0.25f);
    // Rows that miss the draw keep 30 percent of the noise, which makes it gather in bands.
    if (!(hash01(truncToInt32(ly / fmaxf(2.0f * a.scale, 1.0f)), a.frameSeed, 9u) < 0.5f * a.noise + 0.35f)) s *= 0.3f;
    const float k = clampf(0.6f * s, 0.0f, 1.0f);
    c = rgb(c.r + (n - c.r) * k, c.g + (n - c.g) * k, c.b + (n - c.b) * k);
  }
  // 22.
  *out = f4(c.r, c.g, c.b, 1.0f);
}

LUME_KERNEL(k_signal, lume::extra::SignalArgs) { signalPixel(a, x, y); }

}  // namespace extra
}  // namespace lume
