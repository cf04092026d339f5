// The KAIROS kernels: every output pixel is taken from one or several earlier
// frames of the clip. One source: kairos_kernels.cpp compiles the CPU bodies,
// the GPU module compiles the same rules.
#pragma once

#include "kernels/lanes.h"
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


// The larger and the smaller of two numbers. For numbers these are fmaxf and
// fminf, which on the CPU are library calls (their NaN rule stops the
// compiler from using the max and min instructions).
LUME_FN float maxf(float a, float b) { return a > b ? a : b; }
LUME_FN float minf(float a, float b) { return a < b ? a : b; }

// floorf without the library call: values of 2^23 and more have no fraction;
// NaN stays NaN.
LUME_FN float floorFast(float v) {
  if (!(fabsf(v) < 8388608.0f)) return v;
  const float t = (float)(int)v;
  return t > v ? t - 1.0f : t;
}

// floorToInt (kernels/pixel.h) on floorFast.
LUME_FN int floorIndex(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return (int)floorFast(v);
}

// One axis of a bilinear sample: the two neighbouring pixels (clamped to the
// image) and the blend weight between them.
struct Tap {
  int i0, i1;
  float f;
};
LUME_FN Tap tapAt(float v, int32_t size) {
  const int v0 = floorIndex(v);
  Tap t;
  t.f = v - (float)v0;
  t.i0 = clampi(v0, 0, size - 1);
  t.i1 = clampi(v0 + 1, 0, size - 1);
  return t;
}

// The bilinear sample of samplePacked (kernels/pixel.h), value for value, from
// its two taps and on the table unpack.
LUME_FN F4 sampleTaps(const uint32_t* image, int32_t width, Tap tx, Tap ty) {
  const uint32_t* r0 = image + (int64_t)ty.i0 * width;
  const uint32_t* r1 = image + (int64_t)ty.i1 * width;
  const F4 p00 = unpackPixel(r0[tx.i0]), p10 = unpackPixel(r0[tx.i1]);
  const F4 p01 = unpackPixel(r1[tx.i0]), p11 = unpackPixel(r1[tx.i1]);
  const float fx = tx.f, fy = ty.f;
  const F4 top = f4(lerpf(p00.r, p10.r, fx), lerpf(p00.g, p10.g, fx), lerpf(p00.b, p10.b, fx), lerpf(p00.a, p10.a, fx));
  const F4 bot = f4(lerpf(p01.r, p11.r, fx), lerpf(p01.g, p11.g, fx), lerpf(p01.b, p11.b, fx), lerpf(p01.a, p11.a, fx));
  return f4(lerpf(top.r, bot.r, fy), lerpf(top.g, bot.g, fy), lerpf(top.b, bot.b, fy), lerpf(top.a, bot.a, fy));
}

#if !defined(__CUDACC__)
// The column halves of a stretch of pixels that sample frames bilinearly
// (k_strip and k_contact on the CPU): each pixel's frame (empty reads as zero),
// column tap and whether it shows the background instead.
constexpr int kColumnTile = 256;
struct SampleStretch {
  const uint32_t* frame[kColumnTile];
  alignas(32) int32_t x0[kColumnTile];
  alignas(32) int32_t x1[kColumnTile];
  alignas(32) float fx[kColumnTile];
  alignas(32) int32_t background[kColumnTile];  // all bits set: the background

  void column(int i, const uint32_t* f, Tap t, bool fill) {
    frame[i] = f;
    x0[i] = t.i0;
    x1[i] = t.i1;
    fx[i] = t.f;
    background[i] = fill ? -1 : 0;
  }
};
#endif

LUME_FN F4 sample(const uint32_t* image, int32_t width, int32_t height, float x, float y) {
  if (!image || width <= 0 || height <= 0) return f4(0, 0, 0, 0);
  return sampleTaps(image, width, tapAt(x, width), tapAt(y, height));
}

LUME_FN float luma(F4 p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

// s x s x (3 - 2s) of s clamped to [0, 1]; NaN reads as 0.
LUME_FN float smooth01(float s) {
  const float m = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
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

// The secondary coordinate of a slit-scan pixel, along which the wobble runs.
LUME_FN float slitAcross(const SlitArgs& a, float fx, float fy) {
  const float W = (float)a.width, H = (float)a.height;
  switch (a.shape) {
    case 1:
      return fy / H;
    case 2:
      return arcTan2(fy - a.centreY, fx - a.centreX) / 6.2831855f + 0.5f;
    case 6: {
      const float cs = cosf(a.scanAngle), sn = sinf(a.scanAngle);
      return (cs * (fy - H * 0.5f) - sn * (fx - W * 0.5f)) / (W + H) + 0.5f;
    }
    case 7:
      return distanceOf(fx - a.centreX, fy - a.centreY) / a.radius;
    default:
      return fx / W;
  }
}

// The time value (0 now .. 1 oldest, before clamping) of a slit-scan pixel.
LUME_FN float slitTime(const SlitArgs& a, int x, int y, F4 c) {
  const float W = (float)a.width, H = (float)a.height;
  const float fx = (float)x, fy = (float)y;
  const float kTau = 6.2831855f;
  float d;
  switch (a.shape) {
    case 0:
      d = fy / (a.height < 2 ? 1.0f : H - 1.0f);
      break;
    case 1:
      d = fx / (a.width < 2 ? 1.0f : W - 1.0f);
      break;
    case 2:
      d = distanceOf(fx - a.centreX, fy - a.centreY) / a.radius;
      break;
    case 3:
      d = luma(c) / a.ceiling;
      break;
    case 4: {
      const float mx = maxf(c.r, maxf(c.g, c.b)), mn = minf(c.r, minf(c.g, c.b));
      d = (mx > 1e-6f ? (mx - mn) / mx : 0.0f) / a.ceiling;
      break;
    }
    case 5: {
      const float mx = maxf(c.r, maxf(c.g, c.b)), mn = minf(c.r, minf(c.g, c.b));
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
      d = (cs * (fx - W * 0.5f) + sn * (fy - H * 0.5f)) / (fabsf(cs) * W + fabsf(sn) * H) + 0.5f;
      break;
    }
    case 7:
      d = arcTan2(fy - a.centreY, fx - a.centreX) / kTau + 0.5f + a.scanAngle / kTau;
      d = d - floorFast(d);
      break;
    default:
      d = fabsf(fy - a.centreY) / maxf(a.centreY, H - a.centreY);
      break;
  }
  if (a.drift != 0.0f) {
    d = d + a.drift * a.time;
    d = d - floorFast(d);
  }
  // The wobble's phase in turns.
  if (a.wobble > 0.0f)
    d = d + 0.25f * a.wobble * sinTurns(a.wobbleSpeed * a.time / 24.0f + slitAcross(a, fx, fy) * a.wobbleFreq);
  return d;
}

// One corner of the heat ramp of the motion view: Q in [0, 1].
LUME_FN F4 heatColour(float q) {
  if (q < 0.0f) return f4(0, 0, 0, 0);
  const float s = minf(q, 1.0f) * 4.0f;
  const int i = s >= 4.0f ? 3 : (int)s;
  const float fr = s - (float)i;
  const float R[5] = {0.0f, 0.35f, 0.95f, 1.0f, 1.0f};
  const float G[5] = {0.0f, 0.0f, 0.1f, 0.65f, 1.0f};
  const float B[5] = {0.0f, 0.55f, 0.1f, 0.0f, 0.85f};
  return f4(R[i] + (R[i + 1] - R[i]) * fr, G[i] + (G[i + 1] - G[i]) * fr, B[i] + (B[i + 1] - B[i]) * fr, 0.0f);
}

// Truncation of a non-negative cell coordinate, clamped to [0, top]; NaN reads as 0.
LUME_FN int cellIndex(float v, int top) {
  if (!(v > 0.0f) || top <= 0) return 0;
  return v < (float)top ? (int)v : top;
}

}  // namespace kairos
}  // namespace lume

// Slit-scan / displace: the pixel comes from the loaded frame at its place in time.
// The CPU rows (k_slit_rows) take several pixels at a time.
LUME_KERNEL_ROWS(k_slit, lume::SlitArgs, k_slit_rows) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const int n = clampi(a.frameCount, 1, 64);
  const F4 c = unpackPixel(a.current[i]);
  const float d = kairos::slitTime(a, x, y, c);
  float v = 0.0f;  // a negative (or undefined) time value is now, unmirrored
  if (d >= 0.0f) {
    v = kairos::minf(d, 1.0f);
    if (a.mirror > 1) {
      const float mv = (float)a.mirror * v;
      const int k = (int)mv;
      const float fr = mv - (float)k;
      v = kairos::minf((k & 1) ? 1.0f - fr : fr, 1.0f);
    }
  }
  const float p = (float)(n - 1) * (a.flip ? 1.0f - v : v);
  const int lo = clampi((int)p, 0, n - 1);  // p >= 0: truncation is the floor
  const float fr = p - (float)lo;
  const int hi = lo + 1 < n ? lo + 1 : n - 1;
  const F4 f0 = unpackPixel(a.frame[lo][i]);
  const F4 f1 = unpackPixel(a.frame[hi][i]);
  if (a.smooth) {
    const float h = a.smoothWidth * 0.5f;
    const float w = clampf((fr - (0.5f - h)) / kairos::maxf(2.0f * h, 1e-6f), 0.0f, 1.0f);
    a.out[i] = kairos::mix4(f0, f1, w * w * (3.0f - 2.0f * w));
  } else {
    a.out[i] = fr < 0.5f ? f0 : f1;
  }
}

// ---- k_echo: trails, long exposure and layered multi-exposure ----
//
// Weighted, tinted frames under one blend rule. The maths of one pixel are the
// echo* steps below; the GPU runs them pixel by pixel, the CPU frame by frame
// over a tile of a row (each pixel still sees frame 0, 1, 2, ... in order, so
// both give the same values) where the steps vectorise.
namespace lume {
namespace kairos {

// The blend rules: 0 Average, 1 Lighten, 2 Screen, 3 Darken, 4 Add (and any other value).
LUME_FN int echoRule(int blend) { return blend >= 0 && blend <= 3 ? blend : 4; }

// The first frame that takes part: Lighten, Darken and Add start from the current pixel.
template <int B>
LUME_FN int echoFirst() {
  return B == 0 || B == 2 ? 0 : 1;
}

// Start values from the current pixel c.
template <int B>
LUME_FN void echoBegin(float cr, float cg, float cb, float& r, float& g, float& b, float& t) {
  t = 0.0f;
  if (B == 0) {
    r = g = b = 0.0f;
  } else if (B == 2) {
    r = g = b = 1.0f;
  } else {
    r = cr;
    g = cg;
    b = cb;
  }
}

// One frame's pixel p with weight w.
template <int B>
LUME_FN void echoStep(float& r, float& g, float& b, float& t, float pr, float pg, float pb, float w) {
  if (B == 0) {
    r += pr * w;
    g += pg * w;
    b += pb * w;
    t += w;
  } else if (B == 1) {
    r = maxf(r, pr * w);
    g = maxf(g, pg * w);
    b = maxf(b, pb * w);
  } else if (B == 2) {
    const float sr = pr * w, sg = pg * w, sb = pb * w;
    r *= sr < 0.0f ? 1.0f : 1.0f - minf(sr, 1.0f);
    g *= sg < 0.0f ? 1.0f : 1.0f - minf(sg, 1.0f);
    b *= sb < 0.0f ? 1.0f : 1.0f - minf(sb, 1.0f);
  } else if (B == 3) {
    r = minf(r, (pr - 1.0f) * w + 1.0f);
    g = minf(g, (pg - 1.0f) * w + 1.0f);
    b = minf(b, (pb - 1.0f) * w + 1.0f);
  } else {
    r += 0.5f * pr * w;
    g += 0.5f * pg * w;
    b += 0.5f * pb * w;
  }
}

// The result colour; a stack without any weight averages to black, not 0 / 0.
template <int B>
LUME_FN void echoEnd(float& r, float& g, float& b, float t) {
  if (B == 0) {
    const bool any = t != 0.0f;
    r = any ? r / t : 0.0f;
    g = any ? g / t : 0.0f;
    b = any ? b / t : 0.0f;
  } else if (B == 2) {
    r = 1.0f - r;
    g = 1.0f - g;
    b = 1.0f - b;
  }
}

// The tint of frame k >= 1 in the tint colour modes. With keep-still, pixels
// whose brightness barely changed keep their own colour.
LUME_FN void echoTint(const EchoArgs& a, int k, float Lc, float& pr, float& pg, float& pb) {
  const float Lk = 0.2126f * pr + 0.7152f * pg + 0.0722f * pb;
  const float J = a.keepStill ? smooth01((fabsf(Lk - Lc) - 0.02f) / 0.08f) : 1.0f;
  pr = pr + (a.tint[k][0] * Lk * 1.35f - pr) * J;
  pg = pg + (a.tint[k][1] * Lk * 1.35f - pg) * J;
  pb = pb + (a.tint[k][2] * Lk * 1.35f - pb) * J;
}

LUME_FN bool echoTinted(const EchoArgs& a) { return a.colourMode >= 1 && a.colourMode <= 3; }

// One output pixel of k_echo.
template <int B>
LUME_FN F4 echoPixel(const EchoArgs& a, int64_t i) {
  const F4 c = unpackPixel(a.frame[0][i]);
  const float Lc = luma(c);
  const int n = clampi(a.frameCount, 0, 32);
  const bool tinted = echoTinted(a);
  float r, g, b, t;
  echoBegin<B>(c.r, c.g, c.b, r, g, b, t);
  for (int k = echoFirst<B>(); k < n; ++k) {
    F4 p = k == 0 ? c : unpackPixel(a.frame[k][i]);
    if (k >= 1 && tinted) echoTint(a, k, Lc, p.r, p.g, p.b);
    echoStep<B>(r, g, b, t, p.r, p.g, p.b, a.weight[k]);
  }
  echoEnd<B>(r, g, b, t);
  return f4(a.colourMode == 4 ? c.r : r, g, b, c.a);
}

LUME_FN F4 echoPixelAny(const EchoArgs& a, int64_t i) {
  switch (echoRule(a.blend)) {
    case 0: return echoPixel<0>(a, i);
    case 1: return echoPixel<1>(a, i);
    case 2: return echoPixel<2>(a, i);
    case 3: return echoPixel<3>(a, i);
    default: return echoPixel<4>(a, i);
  }
}

}  // namespace kairos
}  // namespace lume

#if !defined(__CUDACC__)
#define LUME_KAIROS_NS lanes4
#define LUME_KAIROS_LANES ::lume::Lanes4
#include "looks/kairos/kairos_rows.h"
#undef LUME_KAIROS_NS
#undef LUME_KAIROS_LANES
#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
#define LUME_KAIROS_NS lanes8
#define LUME_KAIROS_LANES ::lume::Lanes8
#include "looks/kairos/kairos_rows.h"
#undef LUME_KAIROS_NS
#undef LUME_KAIROS_LANES
#pragma GCC pop_options
#define KAIROS_HAS_AVX2 ::lume::cpuHasAvx2()
#else
#define KAIROS_HAS_AVX2 false
#endif

namespace lume {
namespace kairos {

// Rows [y0, y1) of k_echo: eight or four pixels at a time (kairos_rows.h), the
// rest of each row by the rule.
template <int B, bool Tinted>
void echoRows(const EchoArgs& args, int y0, int y1, bool avx2) {
  const EchoArgs a = args;  // a local copy: the stores below cannot alias it
  if (a.width <= 0) return;
  const int n = clampi(a.frameCount, 0, 32);
  float total = 0.0f;  // Average's weight total, the same for every pixel
  for (int k = 0; k < n; ++k) total += a.weight[k];
  bool unitLighten = B == 1 && !Tinted;
  for (int k = 1; k < n; ++k) unitLighten = unitLighten && a.weight[k] == 1.0f;
  for (int y = y0; y < y1; ++y) {
    const int64_t row = (int64_t)y * a.width;
    int x = 0;
#if defined(LUME_CPU_AVX2)
    if (avx2) {
      const int m = a.width - a.width % 8;
      if (unitLighten)
        lanes8::echoLightenSpan(a, row, m);
      else
        lanes8::echoSpan<B, Tinted>(a, row, m, total);
      x = m;
    }
#endif
    const int m = x + (a.width - x) / 4 * 4;
    if (unitLighten)
      lanes4::echoLightenSpan(a, row + x, m - x);
    else
      lanes4::echoSpan<B, Tinted>(a, row + x, m - x, total);
    for (x = m; x < a.width; ++x) a.out[row + x] = echoPixel<B>(a, row + x);
  }
  (void)avx2;
}

template <bool Tinted>
void echoRowsTinted(const EchoArgs& a, int y0, int y1, bool avx2) {
  switch (echoRule(a.blend)) {
    case 0: return echoRows<0, Tinted>(a, y0, y1, avx2);
    case 1: return echoRows<1, Tinted>(a, y0, y1, avx2);
    case 2: return echoRows<2, Tinted>(a, y0, y1, avx2);
    case 3: return echoRows<3, Tinted>(a, y0, y1, avx2);
    default: return echoRows<4, Tinted>(a, y0, y1, avx2);
  }
}

// The CPU rows of k_echo; avx2 takes eight pixels at a time where the processor has it.
inline void echoRowsAny(const EchoArgs& a, int y0, int y1, bool avx2 = KAIROS_HAS_AVX2) {
  if (echoTinted(a))
    echoRowsTinted<true>(a, y0, y1, avx2);
  else
    echoRowsTinted<false>(a, y0, y1, avx2);
}

inline void echoRowsCpu(const EchoArgs& a, int y0, int y1) { echoRowsAny(a, y0, y1); }

// Rows [y0, y1) of a kernel whose rows kairos_rows.h takes eight or four
// pixels at a time (span8, span4), the rest of each row by px, the rule.
template <class Args, void (*span8)(const Args&, int, int, int), void (*span4)(const Args&, int, int, int),
          void (*px)(const Args&, int, int)>
void laneRows(const Args& args, int y0, int y1, bool avx2) {
  const Args a = args;  // a local copy: the stores below cannot alias it
  for (int y = y0; y < y1; ++y) {
    int x = 0;
    if (span8 && avx2) {
      x = a.width / 8 * 8;
      span8(a, y, 0, x);
    }
    const int m = x + (a.width - x) / 4 * 4;
    span4(a, y, x, m - x);
    for (x = m; x < a.width; ++x) px(a, x, y);
  }
}

#if defined(LUME_CPU_AVX2)
#define KAIROS_SPAN8(name) &lanes8::name
#else
#define KAIROS_SPAN8(name) nullptr
#endif

}  // namespace kairos
}  // namespace lume
#endif


#if defined(__CUDACC__)
LUME_KERNEL(k_echo, lume::EchoArgs) { a.out[(int64_t)y * a.width + x] = lume::kairos::echoPixelAny(a, (int64_t)y * a.width + x); }
#else
static const ::lume::KernelReg reg_k_echo = ::lume::rowKernel<lume::EchoArgs, &lume::kairos::echoRowsCpu>("k_echo");
#endif

// Colour out of step: each channel from its own frame.
LUME_KERNEL(k_split, lume::SplitArgs) {
  const int64_t i = (int64_t)y * a.width + x;
  const lume::F4 r = lume::unpackPixel(a.red[i]), g = lume::unpackPixel(a.green[i]),
                 b = lume::unpackPixel(a.blue[i]);
  a.out[i] = lume::f4(r.r, g.g, b.b, r.a);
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
    const float g = kairos::smooth01((kairos::maxf(dr, kairos::maxf(dg, db)) - 0.03f) / 0.07f);
    const float mr = dr * gain * g, mg = dg * gain * g, mb = db * gain * g;
    const float Q = kairos::maxf(mr, kairos::maxf(mg, mb));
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
    p.r = kairos::maxf(p.r, p.r + k * (l.r - p.r));
    p.g = kairos::maxf(p.g, p.g + k * (l.g - p.g));
    p.b = kairos::maxf(p.b, p.b + k * (l.b - p.b));
  }
  if (a.flash > 0.0f) {
    p.r = p.r + a.flash * (1.0f - p.r);
    p.g = p.g + a.flash * (1.0f - p.g);
    p.b = p.b + a.flash * (1.0f - p.b);
  }
  a.out[i] = p;
}

// The "Output" grade, in place: exposure, contrast, saturation, tint, vignette, grain.
// The CPU rows (k_finish_rows) take several pixels at a time.
LUME_KERNEL_ROWS(k_finish, lume::FinishArgs, k_finish_rows) {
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

// ---- k_strip and k_contact ----
//
// Both sample one frame per pixel; which frame and where depends on the
// column alone or on the row alone. The GPU works pixel by pixel; the CPU
// works the column half once per tile of columns and reuses it down the rows
// (the same operations per pixel, so the same values).
namespace lume {
namespace kairos {

// Strip scan along one axis: the frame of position c and the source tap across the slit.
struct StripAt {
  int frame;
  Tap slit;
};
LUME_FN StripAt stripAt(const StripArgs& a, int c) {
  const bool across = a.direction <= 1;
  const float L = (float)(across ? a.width : a.height);
  const bool fromEnd = a.direction == 0 || a.direction == 2;
  const float s = (fromEnd ? L - 1.0f - (float)c : (float)c) / a.speed;
  const float fl = floorFast(s);  // s >= 0
  const int last = clampi(a.frameCount, 1, 256) - 1;
  const float fr = s - fl;
  const float u = fromEnd ? 1.0f - fr : fr;
  StripAt r;
  r.frame = fl < (float)last ? (fl > 0.0f ? (int)fl : 0) : last;
  r.slit = tapAt(a.slitPos - 0.5f * a.slitWidth + u * a.slitWidth, across ? a.width : a.height);
  return r;
}

// Frame grid along one axis: the cell of pixel v (-1 in a gutter or past the
// last cell) and the tap of the position it shows in the frame.
struct CellAt {
  int cell;
  Tap tap;
};
LUME_FN CellAt cellAt(int v, float g, float cellSize, int cells, int size) {
  CellAt r;
  r.cell = -1;
  r.tap.i0 = r.tap.i1 = 0;
  r.tap.f = 0.0f;
  const float p = (float)v - g;
  if (!(p >= 0.0f && cellSize > 0.0f && g + cellSize > 0.0f)) return r;
  const float q = p / (g + cellSize);
  if (!(q < (float)cells)) return r;
  const int c = (int)q;
  const float l = p - (float)c * (g + cellSize);
  if (!(l >= 0.0f && l < cellSize)) return r;
  r.cell = c;
  r.tap = tapAt(l / cellSize * (float)size, size);
  return r;
}

LUME_FN F4 contactPixel(const ContactArgs& a, CellAt cx, CellAt cy) {
  if (cx.cell < 0 || cy.cell < 0) return f4(0.03f, 0.03f, 0.03f, 1.0f);
  const uint32_t* f = a.frame[clampi(cy.cell * a.cols + cx.cell, 0, 63)];
  return f ? sampleTaps(f, a.width, cx.tap, cy.tap) : f4(0, 0, 0, 0);
}

// A strip pixel from its frame and its two taps; an empty slot reads as zero.
LUME_FN F4 stripPixel(const StripArgs& a, int frame, Tap tx, Tap ty) {
  const uint32_t* f = a.frame[frame];
  return f ? sampleTaps(f, a.width, tx, ty) : f4(0, 0, 0, 0);
}

#if !defined(__CUDACC__)
// sampleSpan (kairos_rows.h) over the n pixels of a stretch, eight or four at
// a time, the rest by the rule's pixel px(j).
template <class Px>
inline void sampleRow(const SampleStretch& s, int n, int width, Tap ty, F4 background, F4* out, bool avx2, Px px) {
  int j = 0;
#if defined(LUME_CPU_AVX2)
  if (avx2) {
    j = n / 8 * 8;
    lanes8::sampleSpan(s, 0, j, width, ty, background, out);
  }
#endif
  const int m = j + (n - j) / 4 * 4;
  lanes4::sampleSpan(s, j, m, width, ty, background, out);
  for (j = m; j < n; ++j) out[j] = px(j);
  (void)avx2;
}

inline void stripRows(const StripArgs& args, int y0, int y1, bool avx2 = KAIROS_HAS_AVX2) {
  const StripArgs a = args;
  if (a.width <= 0 || a.height <= 0) return;
  const F4 none = f4(0, 0, 0, 0);
  SampleStretch s;
  StripAt cols[kColumnTile];
  for (int x0 = 0; x0 < a.width; x0 += kColumnTile) {
    const int m = a.width - x0 < kColumnTile ? a.width - x0 : kColumnTile;
    if (a.direction <= 1) {
      for (int x = 0; x < m; ++x) {
        cols[x] = stripAt(a, x0 + x);
        s.column(x, a.frame[cols[x].frame], cols[x].slit, false);
      }
      for (int y = y0; y < y1; ++y) {
        const Tap ty = tapAt((float)y, a.height);
        sampleRow(s, m, a.width, ty, none, a.out + (int64_t)y * a.width + x0, avx2,
                  [&](int x) { return stripPixel(a, cols[x].frame, cols[x].slit, ty); });
      }
    } else {
      Tap tx[kColumnTile];
      for (int x = 0; x < m; ++x) tx[x] = tapAt((float)(x0 + x), a.width);
      for (int y = y0; y < y1; ++y) {
        const StripAt r = stripAt(a, y);
        for (int x = 0; x < m; ++x) s.column(x, a.frame[r.frame], tx[x], false);
        sampleRow(s, m, a.width, r.slit, none, a.out + (int64_t)y * a.width + x0, avx2,
                  [&](int x) { return stripPixel(a, r.frame, tx[x], r.slit); });
      }
    }
  }
}

inline void contactRows(const ContactArgs& args, int y0, int y1, bool avx2 = KAIROS_HAS_AVX2) {
  const ContactArgs a = args;
  const F4 background = f4(0.03f, 0.03f, 0.03f, 1.0f);
  SampleStretch s;
  CellAt cols[kColumnTile];
  for (int x0 = 0; x0 < a.width; x0 += kColumnTile) {
    const int m = a.width - x0 < kColumnTile ? a.width - x0 : kColumnTile;
    for (int x = 0; x < m; ++x) cols[x] = cellAt(x0 + x, a.gutter, a.cellWidth, a.cols, a.width);
    int cellRow = -1;  // the row of cells whose frames s holds
    for (int y = y0; y < y1; ++y) {
      const CellAt cy = cellAt(y, a.gutter, a.cellHeight, a.rows, a.height);
      F4* out = a.out + (int64_t)y * a.width + x0;
      if (cy.cell < 0) {
        for (int x = 0; x < m; ++x) out[x] = background;
        continue;
      }
      if (cy.cell != cellRow) {
        cellRow = cy.cell;
        for (int x = 0; x < m; ++x) {
          const bool fill = cols[x].cell < 0;
          s.column(x, fill ? nullptr : a.frame[clampi(cy.cell * a.cols + cols[x].cell, 0, 63)], cols[x].tap, fill);
        }
      }
      sampleRow(s, m, a.width, cy.tap, background, out, avx2, [&](int x) { return contactPixel(a, cols[x], cy); });
    }
  }
}

inline void stripRowsCpu(const StripArgs& a, int y0, int y1) { stripRows(a, y0, y1); }
inline void contactRowsCpu(const ContactArgs& a, int y0, int y1) { contactRows(a, y0, y1); }
#endif

}  // namespace kairos
}  // namespace lume

#if defined(__CUDACC__)
// Strip scan: every strip of `speed` pixels is the slit of one frame, stepping back a frame each.
LUME_KERNEL(k_strip, lume::StripArgs) {
  using namespace lume;
  F4 o;
  if (a.direction <= 1) {
    const kairos::StripAt c = kairos::stripAt(a, x);
    o = kairos::stripPixel(a, c.frame, c.slit, kairos::tapAt((float)y, a.height));
  } else {
    const kairos::StripAt r = kairos::stripAt(a, y);
    o = kairos::stripPixel(a, r.frame, kairos::tapAt((float)x, a.width), r.slit);
  }
  a.out[(int64_t)y * a.width + x] = o;
}

// Frame grid: frames shrunk into cells with gutters, as on a contact sheet.
LUME_KERNEL(k_contact, lume::ContactArgs) {
  using namespace lume;
  a.out[(int64_t)y * a.width + x] = kairos::contactPixel(a, kairos::cellAt(x, a.gutter, a.cellWidth, a.cols, a.width),
                                                         kairos::cellAt(y, a.gutter, a.cellHeight, a.rows, a.height));
}
#else
static const ::lume::KernelReg reg_k_strip =
    ::lume::rowKernel<lume::StripArgs, &lume::kairos::stripRowsCpu>("k_strip");
static const ::lume::KernelReg reg_k_contact =
    ::lume::rowKernel<lume::ContactArgs, &lume::kairos::contactRowsCpu>("k_contact");
#endif

#if !defined(__CUDACC__)
// The CPU rows of k_slit and k_finish; avx2 takes eight pixels at a time where
// the processor has it.
static inline void k_slit_rows_on(const lume::SlitArgs& a, int y0, int y1, bool avx2 = KAIROS_HAS_AVX2) {
  using namespace lume::kairos;
  laneRows<lume::SlitArgs, KAIROS_SPAN8(slitSpan), &lanes4::slitSpan, &k_slit_px>(a, y0, y1, avx2);
}
static void k_slit_rows(const lume::SlitArgs& a, int y0, int y1) { k_slit_rows_on(a, y0, y1); }
static inline void k_finish_rows_on(const lume::FinishArgs& a, int y0, int y1, bool avx2 = KAIROS_HAS_AVX2) {
  using namespace lume::kairos;
  laneRows<lume::FinishArgs, KAIROS_SPAN8(finishSpan), &lanes4::finishSpan, &k_finish_px>(a, y0, y1, avx2);
}
static void k_finish_rows(const lume::FinishArgs& a, int y0, int y1) { k_finish_rows_on(a, y0, y1); }
#endif
