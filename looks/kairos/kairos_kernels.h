// The KAIROS kernels: every output pixel is taken from one or several earlier
// frames of the clip. One source: kairos_kernels.cpp compiles the CPU bodies,
// the GPU module compiles the same rules.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// ---- argument records ----

struct SlitArgs {
  int32_t width, height;
  const uint32_t* frame[64];  // frame[0] is the current frame, higher indices are older
  int32_t frameCount;         // 2..64
  int32_t shape;              // 0 rows, 1 columns, 2 rings, 3 luma, 4 saturation, 5 hue, 6 angle, 7 swirl, 8+ centre line
  int32_t flip;
  int32_t mirror;             // at least 1
  int32_t smooth;             // 1 blends neighbouring moments
  float centreX, centreY;     // pixels
  float radius;               // largest distance from the centre to a corner
  float wobble, wobbleFreq, wobbleSpeed;
  float time;                 // frame time in frames
  float ceiling;              // shape ceiling, at least 0.05
  float smoothWidth;          // 0..1
  const uint32_t* current;
  F4* out;
  float scanAngle;            // radians
  float drift;                // time value per frame
};
static_assert(sizeof(SlitArgs) == 600, "SlitArgs layout");

struct EchoArgs {
  int32_t width, height;
  const uint32_t* frame[32];  // frame[0] is the current frame
  float weight[32];
  float tint[32][3];
  int32_t frameCount;  // 0..32
  int32_t colourMode;  // 0 Original, 1 Rainbow, 2 Single Tint, 3 Two Colours, 4 RGB Split
  int32_t keepStill;
  int32_t blend;       // 0 Average, 1 Lighten, 2 Screen, 3 Darken, 4 Add
  F4* out;
};
static_assert(sizeof(EchoArgs) == 800, "EchoArgs layout");

struct SplitArgs {
  int32_t width, height;
  const uint32_t* red;
  const uint32_t* green;
  const uint32_t* blue;
  F4* out;
};
static_assert(sizeof(SplitArgs) == 40, "SplitArgs layout");

struct MotionArgs {
  int32_t width, height;
  const uint32_t* current;
  const uint32_t* older;
  int32_t style;  // 0 Grey Emboss, 1 Glow Over Original, 2 Coloured Motion, 3 Motion On Black
  float gain;
  float dim;
  int32_t pad0;
  F4* out;
  int32_t colourMode;  // 0 Original, 1 Single Colour, 2 Heat
  float red, green, blue;
};
static_assert(sizeof(MotionArgs) == 64, "MotionArgs layout");

struct StutArgs {
  int32_t width, height;
  const uint32_t* chosen;
  const uint32_t* live;
  F4* out;
  float underlay;
  float flash;
};
static_assert(sizeof(StutArgs) == 40, "StutArgs layout");

struct FinishArgs {
  int32_t width, height;
  F4* image;  // read and written in place
  float gain, contrast, saturation;
  float tintAmount, tintRed, tintGreen, tintBlue;
  float vignette, grain;
  int32_t seed;
};
static_assert(sizeof(FinishArgs) == 56, "FinishArgs layout");

struct BlocksArgs {
  int32_t width, height;
  const uint32_t* frame[64];  // by slot; slot 0 is the current frame
  const int32_t* table;       // rows x cols slot numbers, row-major
  int32_t cols, rows;
  float blockWidth, blockHeight;
  F4* out;
  float border;
  int32_t pad0;
};
static_assert(sizeof(BlocksArgs) == 560, "BlocksArgs layout");

struct StripArgs {
  int32_t width, height;
  const uint32_t* frame[256];  // frame[k] is k frames old; the render fills at most 64
  int32_t frameCount;
  int32_t direction;  // 0 newest on the right, 1 on the left, 2 at the bottom, 3 at the top
  float speed;        // output pixels per frame, at least 0.25
  float slitPos;      // pixels, in the source frame
  float slitWidth;    // pixels
  int32_t pad0;
  F4* out;
};
static_assert(sizeof(StripArgs) == 2088, "StripArgs layout");

struct ContactArgs {
  int32_t width, height;
  const uint32_t* frame[64];  // one per cell, row-major
  int32_t cols, rows;
  float gutter, cellWidth, cellHeight;
  int32_t pad0;
  F4* out;
};
static_assert(sizeof(ContactArgs) == 552, "ContactArgs layout");

// ---- helpers of the KAIROS kernels and of its render ----
namespace kairos {

LUME_FN float luma(F4 p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

// s x s x (3 - 2s) of s clamped to [0, 1].
LUME_FN float smooth01(float s) {
  const float m = fminf(fmaxf(s, 0.0f), 1.0f);
  return m * m * (3.0f - 2.0f * m);
}

LUME_FN F4 mix4(F4 a, F4 b, float t) { return f4(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t); }

// The standard HSV-to-RGB conversion; alpha 1.
LUME_FN F4 hsvToRgb(float h, float s, float v) {
  const float h6 = (h - floorf(h)) * 6.0f;
  const int i = (int)h6;
  const float fr = h6 - (float)i;
  const float p = v * (1.0f - s), q = v * (1.0f - s * fr), u = v * (1.0f - s * (1.0f - fr));
  switch (i) {
    case 0: return f4(v, u, p, 1.0f);
    case 1: return f4(q, v, p, 1.0f);
    case 2: return f4(p, v, u, 1.0f);
    case 3: return f4(p, q, v, 1.0f);
    case 4: return f4(u, p, v, 1.0f);
    default: return f4(v, p, q, 1.0f);
  }
}

// The time value (0 now .. 1 oldest, before clamping) of a slit-scan pixel.
LUME_FN float slitTime(const SlitArgs& a, int x, int y, F4 c) {
  const float W = (float)a.width, H = (float)a.height;
  const float fx = (float)x, fy = (float)y;
  const float kTau = 6.2831855f;
  float g = fx / W, d;
  switch (a.shape) {
    case 0:
      d = fy / (a.height < 2 ? 1.0f : H - 1.0f);
      break;
    case 1:
      d = fx / (a.width < 2 ? 1.0f : W - 1.0f);
      g = fy / H;
      break;
    case 2:
      d = hypotf(fx - a.centreX, fy - a.centreY) / a.radius;
      g = atan2f(fy - a.centreY, fx - a.centreX) / kTau + 0.5f;
      break;
    case 3:
      d = luma(c) / a.ceiling;
      break;
    case 4: {
      const float mx = fmaxf(c.r, fmaxf(c.g, c.b)), mn = fminf(c.r, fminf(c.g, c.b));
      d = (mx > 1e-6f ? (mx - mn) / mx : 0.0f) / a.ceiling;
      break;
    }
    case 5: {
      const float mx = fmaxf(c.r, fmaxf(c.g, c.b)), mn = fminf(c.r, fminf(c.g, c.b));
      const float dl = mx - mn;
      if (dl < 1e-6f) {
        d = 0.0f;
      } else if (c.r == mx) {
        d = ((c.g - c.b) / dl + (c.b > c.g ? 6.0f : 0.0f)) / 6.0f;
      } else if (c.g == mx) {
        d = (2.0f + (c.b - c.r) / dl) / 6.0f;
      } else {
        d = (4.0f + (c.r - c.g) / dl) / 6.0f;
      }
      break;
    }
    case 6: {
      const float cs = cosf(a.scanAngle), sn = sinf(a.scanAngle);
      const float dx = fx - W * 0.5f, dy = fy - H * 0.5f;
      d = (cs * dx + sn * dy) / (fabsf(cs) * W + fabsf(sn) * H) + 0.5f;
      g = (cs * dy - sn * dx) / (W + H) + 0.5f;
      break;
    }
    case 7:
      d = atan2f(fy - a.centreY, fx - a.centreX) / kTau + 0.5f + a.scanAngle / kTau;
      d = d - floorf(d);
      g = hypotf(fx - a.centreX, fy - a.centreY) / a.radius;
      break;
    default:
      d = fabsf(fy - a.centreY) / fmaxf(a.centreY, H - a.centreY);
      break;
  }
  if (a.drift != 0.0f) {
    d = d + a.drift * a.time;
    d = d - floorf(d);
  }
  if (a.wobble > 0.0f) d = d + 0.25f * a.wobble * sinf((a.wobbleSpeed * a.time / 24.0f + g * a.wobbleFreq) * kTau);
  return d;
}

// One corner of the heat ramp of the motion view: Q in [0, 1].
LUME_FN F4 heatColour(float q) {
  if (q < 0.0f) return f4(0, 0, 0, 0);
  const float s = fminf(q, 1.0f) * 4.0f;
  const int i = s >= 4.0f ? 3 : (int)s;
  const float fr = s - (float)i;
  const float R[5] = {0.0f, 0.35f, 0.95f, 1.0f, 1.0f};
  const float G[5] = {0.0f, 0.0f, 0.1f, 0.65f, 1.0f};
  const float B[5] = {0.0f, 0.55f, 0.1f, 0.0f, 0.85f};
  return f4(R[i] + (R[i + 1] - R[i]) * fr, G[i] + (G[i + 1] - G[i]) * fr, B[i] + (B[i + 1] - B[i]) * fr, 0.0f);
}

// Truncation of a non-negative cell coordinate, clamped to [0, top]; NaN reads as 0.
LUME_FN int cellIndex(float v, int top) {
  const float c = fminf(fmaxf(v, 0.0f), (float)(top > 0 ? top : 0));
  return (int)c;
}

}  // namespace kairos
}  // namespace lume

// Slit-scan / displace: the pixel comes from the loaded frame at its place in time.
LUME_KERNEL(k_slit, lume::SlitArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const int n = clampi(a.frameCount, 1, 64);
  const F4 c = unpackPixel(a.current[i]);
  const float d = kairos::slitTime(a, x, y, c);
  float v = 0.0f;  // a negative (or undefined) time value is now, unmirrored
  if (d >= 0.0f) {
    v = fminf(d, 1.0f);
    if (a.mirror > 1) {
      const float mv = (float)a.mirror * v;
      const int k = (int)mv;
      const float fr = mv - (float)k;
      v = fminf((k & 1) ? 1.0f - fr : fr, 1.0f);
    }
  }
  const float p = (float)(n - 1) * (a.flip ? 1.0f - v : v);
  const int lo = clampi((int)floorf(p), 0, n - 1);
  const float fr = p - (float)lo;
  const int hi = lo + 1 < n ? lo + 1 : n - 1;
  const F4 f0 = unpackPixel(a.frame[lo][i]);
  const F4 f1 = unpackPixel(a.frame[hi][i]);
  if (a.smooth) {
    const float h = a.smoothWidth * 0.5f;
    const float w = clampf((fr - (0.5f - h)) / fmaxf(2.0f * h, 1e-6f), 0.0f, 1.0f);
    a.out[i] = kairos::mix4(f0, f1, w * w * (3.0f - 2.0f * w));
  } else {
    a.out[i] = fr < 0.5f ? f0 : f1;
  }
}

// Trails, long exposure and layered multi-exposure: weighted, tinted frames under one blend rule.
LUME_KERNEL(k_echo, lume::EchoArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 c = unpackPixel(a.frame[0][i]);
  const float Lc = kairos::luma(c);
  const int n = clampi(a.frameCount, 0, 32);
  const int blend = a.blend;
  const bool tinted = a.colourMode >= 1 && a.colourMode <= 3;
  float Ar = 0, Ag = 0, Ab = 0;
  if (blend == 4) {
    Ar = c.r;
    Ag = c.g;
    Ab = c.b;
  }
  float T = 0;
  float Xr = c.r, Xg = c.g, Xb = c.b;
  float Pr = 1, Pg = 1, Pb = 1;
  for (int k = 0; k < n; ++k) {
    F4 p = k == 0 ? c : unpackPixel(a.frame[k][i]);
    if (k >= 1 && tinted) {
      const float Lk = kairos::luma(p);
      const float J = a.keepStill ? kairos::smooth01((fabsf(Lk - Lc) - 0.02f) / 0.08f) : 1.0f;
      p.r = p.r + (a.tint[k][0] * Lk * 1.35f - p.r) * J;
      p.g = p.g + (a.tint[k][1] * Lk * 1.35f - p.g) * J;
      p.b = p.b + (a.tint[k][2] * Lk * 1.35f - p.b) * J;
    }
    const float w = a.weight[k];
    if (blend == 0) {
      Ar += p.r * w;
      Ag += p.g * w;
      Ab += p.b * w;
      T += w;
    } else if (blend == 1) {
      if (k >= 1) {
        Xr = fmaxf(Xr, p.r * w);
        Xg = fmaxf(Xg, p.g * w);
        Xb = fmaxf(Xb, p.b * w);
      }
    } else if (blend == 2) {
      const float sr = p.r * w, sg = p.g * w, sb = p.b * w;
      Pr *= sr < 0.0f ? 1.0f : 1.0f - fminf(sr, 1.0f);
      Pg *= sg < 0.0f ? 1.0f : 1.0f - fminf(sg, 1.0f);
      Pb *= sb < 0.0f ? 1.0f : 1.0f - fminf(sb, 1.0f);
    } else if (blend == 3) {
      if (k >= 1) {
        Xr = fminf(Xr, (p.r - 1.0f) * w + 1.0f);
        Xg = fminf(Xg, (p.g - 1.0f) * w + 1.0f);
        Xb = fminf(Xb, (p.b - 1.0f) * w + 1.0f);
      }
    } else if (k >= 1) {
      Ar += 0.5f * p.r * w;
      Ag += 0.5f * p.g * w;
      Ab += 0.5f * p.b * w;
    }
  }
  F4 o;
  if (blend == 0) {
    // No weight at all gives black rather than 0 / 0.
    o = T != 0.0f ? f4(Ar / T, Ag / T, Ab / T, c.a) : f4(0.0f, 0.0f, 0.0f, c.a);
  } else if (blend == 1 || blend == 3) {
    o = f4(Xr, Xg, Xb, c.a);
  } else if (blend == 2) {
    o = f4(1.0f - Pr, 1.0f - Pg, 1.0f - Pb, c.a);
  } else {
    o = f4(Ar, Ag, Ab, c.a);
  }
  if (a.colourMode == 4) o.r = c.r;
  a.out[i] = o;
}

// Colour out of step: each channel from its own frame.
LUME_KERNEL(k_split, lume::SplitArgs) {
  const int64_t i = (int64_t)y * a.width + x;
  const uint32_t r = a.red[i], g = a.green[i], b = a.blue[i];
  a.out[i] = lume::f4((float)(r & 1023u) / 1023.0f, (float)((g >> 10) & 1023u) / 1023.0f,
                      (float)((b >> 20) & 1023u) / 1023.0f, (float)(r >> 30) / 3.0f);
}

// Motion only: what changed between the current frame and an older one.
LUME_KERNEL(k_motion, lume::MotionArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 c = unpackPixel(a.current[i]);
  const F4 o = unpackPixel(a.older[i]);
  const float gain = a.gain, dim = a.dim;
  F4 r;
  if (a.style == 0) {
    r.r = (0.5f * c.r + 0.5f * (1.0f - o.r) - 0.5f) * gain + 0.5f;
    r.g = (0.5f * c.g + 0.5f * (1.0f - o.g) - 0.5f) * gain + 0.5f;
    r.b = (0.5f * c.b + 0.5f * (1.0f - o.b) - 0.5f) * gain + 0.5f;
  } else if (a.style == 1) {
    r.r = c.r * (1.0f - dim) + fabsf(c.r - o.r) * gain;
    r.g = c.g * (1.0f - dim) + fabsf(c.g - o.g) * gain;
    r.b = c.b * (1.0f - dim) + fabsf(c.b - o.b) * gain;
  } else if (a.style == 2) {
    const float m = (fabsf(kairos::luma(c) - kairos::luma(o)) * gain - 0.015f) / 0.065f;
    const float k = (1.0f - dim) + dim * kairos::smooth01(m);
    r.r = c.r * k;
    r.g = c.g * k;
    r.b = c.b * k;
  } else {
    const float dr = fabsf(c.r - o.r), dg = fabsf(c.g - o.g), db = fabsf(c.b - o.b);
    const float g = kairos::smooth01((fmaxf(dr, fmaxf(dg, db)) - 0.03f) / 0.07f);
    const float mr = dr * gain * g, mg = dg * gain * g, mb = db * gain * g;
    const float Q = fmaxf(mr, fmaxf(mg, mb));
    if (a.colourMode == 1) {
      r.r = Q * a.red;
      r.g = Q * a.green;
      r.b = Q * a.blue;
    } else if (a.colourMode == 2) {
      r = kairos::heatColour(Q);
    } else {
      r.r = mr;
      r.g = mg;
      r.b = mb;
    }
    if (dim < 1.0f) {
      const float k = 0.5f * (1.0f - dim);
      r.r += k * c.r;
      r.g += k * c.g;
      r.b += k * c.b;
    }
  }
  r.a = c.a;
  a.out[i] = r;
}

// Stutter: the chosen frame, the live frame showing through where brighter, a flash on jumps.
LUME_KERNEL(k_stut, lume::StutArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  F4 p = unpackPixel(a.chosen[i]);
  if (a.underlay > 0.0f) {
    const F4 l = unpackPixel(a.live[i]);
    const float k = 0.35f * a.underlay;
    p.r = fmaxf(p.r, p.r + k * (l.r - p.r));
    p.g = fmaxf(p.g, p.g + k * (l.g - p.g));
    p.b = fmaxf(p.b, p.b + k * (l.b - p.b));
  }
  if (a.flash > 0.0f) {
    p.r = p.r + a.flash * (1.0f - p.r);
    p.g = p.g + a.flash * (1.0f - p.g);
    p.b = p.b + a.flash * (1.0f - p.b);
  }
  a.out[i] = p;
}

// The "Output" grade, in place: exposure, contrast, saturation, tint, vignette, grain.
LUME_KERNEL(k_finish, lume::FinishArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 p = a.image[i];
  const float qr = (p.r * a.gain - 0.45f) * a.contrast + 0.45f;
  const float qg = (p.g * a.gain - 0.45f) * a.contrast + 0.45f;
  const float qb = (p.b * a.gain - 0.45f) * a.contrast + 0.45f;
  const float L = 0.2126f * qr + 0.7152f * qg + 0.0722f * qb;
  float sr = L + (qr - L) * a.saturation, sg = L + (qg - L) * a.saturation, sb = L + (qb - L) * a.saturation;
  if (a.tintAmount > 0.0f) {
    sr = sr + (a.tintRed * L * 1.6f - sr) * a.tintAmount;
    sg = sg + (a.tintGreen * L * 1.6f - sg) * a.tintAmount;
    sb = sb + (a.tintBlue * L * 1.6f - sb) * a.tintAmount;
  }
  if (a.vignette > 0.0f) {
    const float nx = (float)x / (float)a.width * 2.0f - 1.0f, ny = (float)y / (float)a.height * 2.0f - 1.0f;
    const float k = 1.0f - 0.6f * a.vignette * (nx * nx + ny * ny);
    sr *= k;
    sg *= k;
    sb *= k;
  }
  if (a.grain > 0.0f) {
    const float n = (hash01(x, y, (uint32_t)a.seed) - 0.5f) * a.grain * 0.25f;
    sr += n;
    sg += n;
    sb += n;
  }
  a.image[i] = f4(sr, sg, sb, p.a);
}

// Time blocks: each tile from the frame its table entry names, with a light border top and left.
LUME_KERNEL(k_blocks, lume::BlocksArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const int col = kairos::cellIndex((float)x / a.blockWidth, a.cols - 1);
  const int row = kairos::cellIndex((float)y / a.blockHeight, a.rows - 1);
  const int slot = clampi(a.table[row * a.cols + col], 0, 63);
  if (a.border > 0.0f &&
      ((float)x - (float)col * a.blockWidth < a.border || (float)y - (float)row * a.blockHeight < a.border)) {
    a.out[i] = f4(0.93f, 0.93f, 0.9f, 1.0f);
    return;
  }
  a.out[i] = unpackPixel(a.frame[slot][i]);
}

// Strip scan: every strip of `speed` pixels is the slit of one frame, stepping back a frame each.
LUME_KERNEL(k_strip, lume::StripArgs) {
  using namespace lume;
  const bool across = a.direction <= 1;
  const float L = (float)(across ? a.width : a.height);
  const float c = (float)(across ? x : y);
  const bool fromEnd = a.direction == 0 || a.direction == 2;
  const float s = (fromEnd ? L - 1.0f - c : c) / a.speed;
  const float fl = floorf(s);
  const int k = (int)fminf(fmaxf(fl, 0.0f), (float)(clampi(a.frameCount, 1, 256) - 1));
  const float fr = s - fl;
  const float u = fromEnd ? 1.0f - fr : fr;
  const float src = a.slitPos - 0.5f * a.slitWidth + u * a.slitWidth;
  a.out[(int64_t)y * a.width + x] = across ? samplePacked(a.frame[k], a.width, a.height, src, (float)y)
                                           : samplePacked(a.frame[k], a.width, a.height, (float)x, src);
}

// Frame grid: frames shrunk into cells with gutters, as on a contact sheet.
LUME_KERNEL(k_contact, lume::ContactArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const float g = a.gutter, cw = a.cellWidth, ch = a.cellHeight;
  const float px = (float)x - g, py = (float)y - g;
  F4 o = f4(0.03f, 0.03f, 0.03f, 1.0f);
  if (px >= 0.0f && py >= 0.0f && cw > 0.0f && ch > 0.0f && g + cw > 0.0f && g + ch > 0.0f) {
    const float qc = px / (g + cw), qr = py / (g + ch);
    if (qc < (float)a.cols && qr < (float)a.rows) {
      const int col = (int)qc, row = (int)qr;
      const float lx = px - (float)col * (g + cw), ly = py - (float)row * (g + ch);
      if (lx >= 0.0f && lx < cw && ly >= 0.0f && ly < ch)
        o = samplePacked(a.frame[clampi(row * a.cols + col, 0, 63)], a.width, a.height, lx / cw * (float)a.width,
                         ly / ch * (float)a.height);
    }
  }
  a.out[i] = o;
}
