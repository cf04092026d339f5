// CAMCORD kernels: the camera stage (lens, exposure, sensor noise into
// Y/Cb/Cr), chroma smear and tape wear, the 8 x 8 block codec, the monitor that
// shows the camera raster at output size, the night glow and the battery icon.
// One source: compiled by camcord_kernels.cpp for the CPU and into the GPU module.
//
// Working images of this look hold (Y, Cb, Cr, A) from the camera stage up to
// the monitor stage, with Y = 0.299 R + 0.587 G + 0.114 B, Cb = 0.565 (B - Y)
// and Cr = 0.713 (R - Y); the monitor stage turns them back into RGB.
#pragma once

#include "kernels/pixel.h"

#if !defined(__CUDACC__)
#include <vector>
#endif

namespace lume {

struct FsenseArgs {
  int32_t width, height;  // the camera raster
  const uint32_t* frame;
  const uint32_t* prevFrame;  // null: every row from frame
  int32_t srcWidth, srcHeight;
  int32_t interlace;  // non-zero: odd rows from prevFrame
  uint32_t seed;
  float lensBlur;
  float chromAb;  // per cent of the picture per unit
  float vignette;
  float noiseGain;
  float gainR, gainB;
  float saturation;
  float bloom;
  float noise;
  float chromaNoise;
  float knee;
  float mono;
  F4* out;
  float barOffset, barWidth;  // the sampled band of the source, in source pixels
  float blackLift;
  float exposureGain;
};
static_assert(sizeof(FsenseArgs) == 112, "FsenseArgs layout");

struct FchromaArgs {
  int32_t width, height;
  const F4* in;
  F4* out;
  int32_t chromaRadius;  // horizontal half-width of the chroma mean
  int32_t lumaRadius;    // horizontal half-width of the luma mean; < 1: none
  int32_t rowShare;      // non-zero: rows 2k and 2k + 1 share their chroma
  float chromaShift;     // pixels the colour lands right of the luma
  float sharpen;
  int32_t pad;
};
static_assert(sizeof(FchromaArgs) == 48, "FchromaArgs layout");

struct FwearArgs {
  int32_t width, height;
  const F4* in;
  F4* out;
  uint32_t seed;
  float jitter, wobble;
  float time;  // clip time in frames
  float tearHeight, tearShift;
  float tracking, trackSpeed;
  float dropouts;
  float streaks;
  float wear;
  int32_t pad;
};
static_assert(sizeof(FwearArgs) == 72, "FwearArgs layout");

struct FdctArgs {
  int32_t width, height;
  const F4* in;
  F4* coeffs;
  int32_t imageWidth, imageHeight;  // block pixels beyond these repeat the last column and row
  float qScale;
  int32_t pad;
};
static_assert(sizeof(FdctArgs) == 40, "FdctArgs layout");

struct FidctArgs {
  int32_t width, height;
  const F4* coeffs;
  F4* out;
  int32_t imageWidth, imageHeight;
};
static_assert(sizeof(FidctArgs) == 32, "FidctArgs layout");

struct FdisplayArgs {
  int32_t width, height;  // the output
  const F4* in;           // the camera raster (Y, Cb, Cr, A)
  int32_t srcWidth, srcHeight;
  int32_t nearest;
  int32_t monitor;  // 0 none, 1 CRT TV, 2 LCD viewfinder, 3 black-and-white monitor
  float amount;
  float scanlines;
  float night;  // <= 0: off
  int32_t pad;
  F4* out;
  float barOffset, barWidth;  // the picture band, in output pixels; black outside
};
static_assert(sizeof(FdisplayArgs) == 64, "FdisplayArgs layout");

struct FglowArgs {
  int32_t width, height;
  F4* image;  // read and written in place
  const F4* blurred;
  float amount;
  float glowThreshold;
  float barOffset, barWidth;
};
static_assert(sizeof(FglowArgs) == 40, "FglowArgs layout");

struct FviewArgs {
  int32_t width, height;
  F4* out;  // read and written in place
  float iconX, iconY;  // top-left corner of the battery body
  float iconWidth, iconHeight;
  float strokeWidth;
  int32_t pad;
};
static_assert(sizeof(FviewArgs) == 40, "FviewArgs layout");

}  // namespace lume

// The kernels' helpers live in the look's own namespace: every kernel header
// of the tree meets every other in the one GPU module source.
namespace lume {
namespace camcord {

// ---- helpers of the kernels ----

// The 24-bit fraction of a one-dimensional hash of a row number.
LUME_FN float hashRow(uint32_t n, uint32_t seed) {
  return (float)(lowbias32((n * 73856093u) ^ lowbias32(seed + 0x9E3779B9u)) & 0xFFFFFFu) / 16777215.0f;
}

LUME_FN float fracf(float v) { return v - floorf(v); }

// max(0, v), NaN to 0 (as fmaxf gives it), in one instruction on the CPU.
LUME_FN float aboveZero(float v) { return v > 0.0f ? v : 0.0f; }

// The JPEG quantisation steps (ITU-T T.81, Annex K, Tables K.1 and K.2), row =
// vertical frequency, column = horizontal frequency.
#if defined(__CUDACC__)
#define CAMCORD_TABLE static __constant__ const
#else
#define CAMCORD_TABLE inline constexpr
#endif
CAMCORD_TABLE uint8_t kJpegLumaSteps[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99};
CAMCORD_TABLE uint8_t kJpegChromaSteps[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99};
#undef CAMCORD_TABLE

#if !defined(__CUDA_ARCH__)
// cos((2i + 1) k pi / 16) for k, i = 0..7, from cos(m pi / 16), m = 0..8.
struct DctCosTable {
  float v[8][8];
  constexpr DctCosTable() : v() {
    constexpr float c[9] = {1.0f,        0.98078528f, 0.92387953f, 0.83146961f, 0.70710678f,
                            0.55557023f, 0.38268343f, 0.19509032f, 0.0f};
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 8; ++i) {
        const int m = ((2 * i + 1) * k) % 32;
        v[k][i] = m <= 8 ? c[m] : m <= 16 ? -c[16 - m] : m <= 24 ? -c[m - 16] : c[32 - m];
      }
  }
};
inline constexpr DctCosTable kDctCos{};
#endif

// cos((2i + 1) k pi / 16): read from the table on the CPU, computed on the GPU.
LUME_FN float dctCos(int k, int i) {
#if defined(__CUDA_ARCH__)
  return cosf((float)((2 * i + 1) * k) * 0.19634954f);
#else
  return kDctCos.v[k][i];
#endif
}

// The DCT's alpha(k): 1 / sqrt(2) for k = 0, else 1.
LUME_FN float dctAlpha(int k) { return k == 0 ? 0.70710678f : 1.0f; }

// The monitor stage's colour of a (Y, Cb, Cr) sample, each channel clamped to 0..1.
LUME_FN F4 yccToRgb(float Y, float Cb, float Cr) {
  return f4(clamp01(Y + 1.403f * Cr), clamp01(Y - 0.344f * Cb - 0.714f * Cr), clamp01(Y + 1.77f * Cb), 1.0f);
}

}  // namespace camcord
}  // namespace lume

namespace lume {
namespace camcord {

// ---- the camera stage, split into what a column, a row and a pixel need ----
//
// A pixel's sample positions are a column part and a row part: the CPU rows
// compute the column parts once per band of rows and the row parts once per
// row; the GPU computes both per pixel. Both run the same functions, so every
// pixel gets the same value either way.

// One sample position along one axis: both clamped neighbours and the weight
// of the second, as samplePacked takes them.
struct Tap {
  int32_t i0, i1;
  float f;
};
LUME_FN Tap tapAt(float v, int32_t n) {
  const int i = floorToInt(v);
  Tap t;
  t.f = v - (float)i;
  t.i0 = clampi(i, 0, n - 1);
  t.i1 = clampi(i + 1, 0, n - 1);
  return t;
}

struct Rgb {
  float r, g, b;
};

// samplePacked's red, green and blue at the taps (zero without a frame).
LUME_FN Rgb sampleAt(const uint32_t* p, int32_t w, const Tap& cx, const Tap& ry) {
  Rgb o;
  if (!p) {
    o.r = o.g = o.b = 0.0f;
    return o;
  }
  const uint32_t* r0 = p + (int64_t)ry.i0 * w;
  const uint32_t* r1 = p + (int64_t)ry.i1 * w;
  const F4 p00 = unpackPixel(r0[cx.i0]), p10 = unpackPixel(r0[cx.i1]);
  const F4 p01 = unpackPixel(r1[cx.i0]), p11 = unpackPixel(r1[cx.i1]);
  o.r = lerpf(lerpf(p00.r, p10.r, cx.f), lerpf(p01.r, p11.r, cx.f), ry.f);
  o.g = lerpf(lerpf(p00.g, p10.g, cx.f), lerpf(p01.g, p11.g, cx.f), ry.f);
  o.b = lerpf(lerpf(p00.b, p10.b, cx.f), lerpf(p01.b, p11.b, cx.f), ry.f);
  return o;
}

// The green of sampleAt alone.
LUME_FN float greenAt(const uint32_t* p, int32_t w, const Tap& cx, const Tap& ry) {
  if (!p) return 0.0f;
  const uint32_t* r0 = p + (int64_t)ry.i0 * w;
  const uint32_t* r1 = p + (int64_t)ry.i1 * w;
  const float g00 = unpackPixel(r0[cx.i0]).g, g10 = unpackPixel(r0[cx.i1]).g;
  const float g01 = unpackPixel(r1[cx.i0]).g, g11 = unpackPixel(r1[cx.i1]).g;
  return lerpf(lerpf(g00, g10, cx.f), lerpf(g01, g11, cx.f), ry.f);
}

// hash01 (x, y, seed) in two steps: the part of the row, then the pixel's.
LUME_FN uint32_t hashRowKey(int32_t y, uint32_t seed) {
  const uint32_t s = lowbias32(seed + 0x632BE5ABu);
  return lowbias32(((uint32_t)y * 19349663u) ^ s);
}
LUME_FN float hashAt(int32_t x, uint32_t rowKey) {
  const uint32_t c = lowbias32(((uint32_t)x * 73856093u) ^ rowKey);
  return (float)(c & 0xFFFFFFu) / 16777215.0f;
}

// valueNoise (x, y, seed) in the same two steps.
struct NoiseAxis {
  int32_t i, j;  // lattice line and the next one
  float s;       // smoothed fraction
};
LUME_FN NoiseAxis noiseAxis(float v) {
  NoiseAxis n;
  n.i = floorToInt32(v);
  n.j = (int32_t)((uint32_t)n.i + 1u);
  const float f = v - floorf(v);
  n.s = f * f * (3.0f - 2.0f * f);
  return n;
}
struct NoiseRow {
  uint32_t k0, k1;  // row keys of the two lattice rows
  float s;
};
LUME_FN NoiseRow noiseRow(const NoiseAxis& y, uint32_t seed) {
  NoiseRow r;
  r.k0 = hashRowKey(y.i, seed);
  r.k1 = hashRowKey(y.j, seed);
  r.s = y.s;
  return r;
}
LUME_FN float noiseAt(const NoiseAxis& x, const NoiseRow& r) {
  const float h00 = hashAt(x.i, r.k0), h10 = hashAt(x.j, r.k0);
  const float h01 = hashAt(x.i, r.k1), h11 = hashAt(x.j, r.k1);
  const float a = h00 + (h10 - h00) * x.s;
  const float b = h01 + (h11 - h01) * x.s;
  return a + (b - a) * r.s;
}

struct SenseColumn {
  Tap lo, hi;         // soft-lens taps
  Tap red, blue;      // chromatic aberration
  Tap left, right;    // bloom
  float u;            // vignette position
  NoiseAxis noise;    // chroma blotches
};
struct SenseRow {
  const uint32_t* frame;
  Tap lo, hi, red, blue, up, down;
  float w;
  NoiseRow cb, cr;
  uint32_t grain;  // row key of the luma noise
};

LUME_FN SenseColumn senseColumn(const FsenseArgs& a, int x) {
  const int32_t sw = a.srcWidth;
  const float xs = a.barWidth / (float)a.width;
  const float sx = ((float)x + 0.5f) * xs + a.barOffset - 0.5f;
  const float l = (a.lensBlur + 0.5f) * xs * 0.5f;
  const float dx = (((float)x + 0.5f) / (float)a.width - 0.5f) * a.chromAb * a.barWidth * 0.01f;
  const float ox = 2.0f * xs;
  SenseColumn c;
  c.lo = tapAt(sx - l, sw);
  c.hi = tapAt(sx + l, sw);
  c.red = tapAt(sx + dx, sw);
  c.blue = tapAt(sx - dx, sw);
  c.left = tapAt(sx - ox, sw);
  c.right = tapAt(sx + ox, sw);
  c.u = (float)x / (float)a.width * 2.0f - 1.0f;
  c.noise = noiseAxis((float)x / 3.0f);
  return c;
}

LUME_FN SenseRow senseRow(const FsenseArgs& a, int y) {
  const int32_t sh = a.srcHeight;
  const float xs = a.barWidth / (float)a.width, ys = (float)sh / (float)a.height;
  const float sy = ((float)y + 0.5f) * ys - 0.5f;
  const float l = (a.lensBlur + 0.5f) * xs * 0.5f;  // the same half-size on both axes
  const float dy = (((float)y + 0.5f) / (float)a.height - 0.5f) * a.chromAb * (float)sh * 0.01f;
  const float oy = 2.0f * ys;
  SenseRow r;
  const uint32_t* p = (a.interlace != 0 && a.prevFrame && (y & 1)) ? a.prevFrame : a.frame;
  r.frame = p && a.srcWidth > 0 && sh > 0 ? p : nullptr;
  r.lo = tapAt(sy - l, sh);
  r.hi = tapAt(sy + l, sh);
  r.red = tapAt(sy + dy, sh);
  r.blue = tapAt(sy - dy, sh);
  r.up = tapAt(sy - oy, sh);
  r.down = tapAt(sy + oy, sh);
  r.w = (float)y / (float)a.height * 2.0f - 1.0f;
  const NoiseAxis ny = noiseAxis((float)y / 2.0f);
  r.cb = noiseRow(ny, 3u * a.seed + 1u);
  r.cr = noiseRow(ny, 3u * a.seed + 2u);
  r.grain = hashRowKey(y, a.seed);
  return r;
}

LUME_FN float bloomLuma(const Rgb& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

LUME_FN F4 sensePixel(const FsenseArgs& a, const SenseColumn& c, const SenseRow& r, int x) {
  const uint32_t* p = r.frame;
  const int32_t sw = a.srcWidth;
  float R0, G0, B0;
  if (a.chromAb > 0.0f) {
    // Red and blue come from the aberration taps alone: the lens taps give green.
    G0 = 0.25f * (greenAt(p, sw, c.lo, r.lo) + greenAt(p, sw, c.lo, r.hi) + greenAt(p, sw, c.hi, r.lo) +
                  greenAt(p, sw, c.hi, r.hi));
    R0 = sampleAt(p, sw, c.red, r.red).r;
    B0 = sampleAt(p, sw, c.blue, r.blue).b;
  } else {
    const Rgb t0 = sampleAt(p, sw, c.lo, r.lo);
    const Rgb t1 = sampleAt(p, sw, c.lo, r.hi);
    const Rgb t2 = sampleAt(p, sw, c.hi, r.lo);
    const Rgb t3 = sampleAt(p, sw, c.hi, r.hi);
    R0 = 0.25f * (t0.r + t1.r + t2.r + t3.r);
    G0 = 0.25f * (t0.g + t1.g + t2.g + t3.g);
    B0 = 0.25f * (t0.b + t1.b + t2.b + t3.b);
  }

  float R = a.gainR * a.exposureGain * R0;
  float G = a.exposureGain * G0;
  float B = a.gainB * a.exposureGain * B0;

  if (a.bloom > 0.0f) {
    const float sum = bloomLuma(sampleAt(p, sw, c.left, r.up)) + bloomLuma(sampleAt(p, sw, c.right, r.down)) +
                      bloomLuma(sampleAt(p, sw, c.right, r.up)) + bloomLuma(sampleAt(p, sw, c.left, r.down));
    const float h = aboveZero(0.25f * sum * a.exposureGain - 0.75f);
    R += a.bloom * h;
    G += a.bloom * h;
    B += a.bloom * h;
  }

  const float knee = a.knee, room = 1.0f - a.knee, soft = room + 0.001f;
  if (R > knee) R = knee + room * (1.0f - expf(-(R - knee) / soft));
  if (G > knee) G = knee + room * (1.0f - expf(-(G - knee) / soft));
  if (B > knee) B = knee + room * (1.0f - expf(-(B - knee) / soft));

  if (a.vignette > 0.0f) {
    const float v = 1.0f - (c.u * c.u + r.w * r.w) * a.vignette * 0.5f;
    R *= v;
    G *= v;
    B *= v;
  }

  float Y = 0.299f * R + 0.587f * G + 0.114f * B;
  const float k = a.saturation * (1.0f - a.mono);
  float Cb = 0.565f * (B - Y) * k;
  float Cr = 0.713f * (R - Y) * k;

  if (a.chromaNoise > 0.0f) {
    Cb += (noiseAt(c.noise, r.cb) - 0.5f) * a.chromaNoise * 0.08f;
    Cr += (noiseAt(c.noise, r.cr) - 0.5f) * a.chromaNoise * 0.08f;
  }

  const float L = (1.0f - a.blackLift) * Y + a.blackLift;
  Y = L + a.noise * a.noiseGain * (hashAt(x, r.grain) - 0.5f) * 0.12f * (1.2f - L);
  return f4(Y, Cb, Cr, 1.0f);
}

}  // namespace camcord
}  // namespace lume

LUME_KERNEL_ROWS(k_fsense, lume::FsenseArgs, camcordSenseRows) {
  using namespace lume;
  a.out[(int64_t)y * a.width + x] = camcord::sensePixel(a, camcord::senseColumn(a, x), camcord::senseRow(a, y), x);
}

#if !defined(__CUDACC__)
// CPU rows of k_fsense: the column parts once per band of rows, the row parts once per row.
static void camcordSenseRows(const lume::FsenseArgs& args, int y0, int y1) {
  using namespace lume;
  const FsenseArgs a = args;
  if (a.width <= 0) return;
  std::vector<camcord::SenseColumn> columns((size_t)a.width);
  for (int x = 0; x < a.width; ++x) columns[(size_t)x] = camcord::senseColumn(a, x);
  for (int y = y0; y < y1; ++y) {
    const camcord::SenseRow r = camcord::senseRow(a, y);
    F4* out = a.out + (int64_t)y * a.width;
    for (int x = 0; x < a.width; ++x) out[x] = camcord::sensePixel(a, columns[(size_t)x], r, x);
  }
}
#endif

LUME_KERNEL_ROWS(k_fchroma, lume::FchromaArgs, camcordChromaRows) {
  using namespace lume;
  const int w = a.width, h = a.height;
  const F4* row = a.in + (int64_t)y * w;
  const F4 c = row[x];
  float Y = c.r;
  if (a.lumaRadius >= 1) {
    float s = 0.0f;
    for (int j = -a.lumaRadius; j <= a.lumaRadius; ++j) s += row[clampi(x + j, 0, w - 1)].r;
    Y = s / (float)(2 * a.lumaRadius + 1);
  }
  if (a.sharpen > 0.0f) Y += a.sharpen * (Y - 0.5f * (row[clampi(x - 2, 0, w - 1)].r + row[clampi(x + 2, 0, w - 1)].r));

  const int share = a.rowShare != 0 ? 1 : 0;
  const int radius = a.chromaRadius > 0 ? a.chromaRadius : 0;
  const int64_t cx = (int64_t)x - floorToInt(a.chromaShift + 0.5f);
  const int first = y & ~share;
  float cb = 0.0f, cr = 0.0f;
  for (int k = 0; k <= share; ++k) {
    const F4* src = a.in + (int64_t)clampi(first + k, 0, h - 1) * w;
    for (int j = -radius; j <= radius; ++j) {
      const int64_t col = cx + j;
      const F4 q = src[col < 0 ? 0 : (col >= w ? w - 1 : col)];
      cb += q.g;
      cr += q.b;
    }
  }
  const float n = (float)((share + 1) * (2 * radius + 1));
  a.out[(int64_t)y * w + x] = f4(Y, cb / n, cr / n, c.a);
}

#if !defined(__CUDACC__)
// CPU rows of k_fchroma: where no read of a pixel reaches past the ends of its
// rows, the rule's sums in the rule's order without the clamps; the rule itself elsewhere.
static void camcordChromaRows(const lume::FchromaArgs& args, int y0, int y1) {
  using namespace lume;
  const FchromaArgs a = args;
  const int w = a.width, h = a.height;
  const int luma = a.lumaRadius >= 1 ? a.lumaRadius : 0;
  const int reach = a.sharpen > 0.0f && luma < 2 ? 2 : luma;
  const int share = a.rowShare != 0 ? 1 : 0;
  const int radius = a.chromaRadius > 0 ? a.chromaRadius : 0;
  const int64_t shift = floorToInt(a.chromaShift + 0.5f);
  const int64_t lo = reach > shift + radius ? reach : shift + radius;
  const int64_t hi = (int64_t)w - reach < (int64_t)w + shift - radius ? (int64_t)w - reach : (int64_t)w + shift - radius;
  const int xa = (int)(lo < 0 ? 0 : lo > w ? w : lo), xb = (int)(hi < xa ? xa : hi > w ? w : hi);
  const float n = (float)((share + 1) * (2 * radius + 1));
  for (int y = y0; y < y1; ++y) {
    const F4* row = a.in + (int64_t)y * w;
    const int first = y & ~share;
    const F4* src[2] = {a.in + (int64_t)clampi(first, 0, h - 1) * w, a.in + (int64_t)clampi(first + 1, 0, h - 1) * w};
    F4* out = a.out + (int64_t)y * w;
    for (int x = 0; x < xa; ++x) k_fchroma_px(a, x, y);
    for (int x = xa; x < xb; ++x) {
      const F4 c = row[x];
      float Y = c.r;
      if (a.lumaRadius >= 1) {
        float s = 0.0f;
        for (int j = -a.lumaRadius; j <= a.lumaRadius; ++j) s += row[x + j].r;
        Y = s / (float)(2 * a.lumaRadius + 1);
      }
      if (a.sharpen > 0.0f) Y += a.sharpen * (Y - 0.5f * (row[x - 2].r + row[x + 2].r));
      const int cx = x - (int)shift;
      float cb = 0.0f, cr = 0.0f;
      for (int k = 0; k <= share; ++k)
        for (int j = -radius; j <= radius; ++j) {
          const F4 q = src[k][cx + j];
          cb += q.g;
          cr += q.b;
        }
      out[x] = f4(Y, cb / n, cr / n, c.a);
    }
    for (int x = xb; x < w; ++x) k_fchroma_px(a, x, y);
  }
}
#endif

namespace lume {
namespace camcord {

// ---- tape wear: everything but the pixel's own hashes is the row's ----

struct TapeRow {
  const F4* src;
  float d;   // the row's displacement in pixels
  float g;   // damage
  float b0;  // tracking-band lift
  uint32_t grain, dropout, streak, streakLevel;  // row keys of the hashes
  NoiseRow wear;
};

LUME_FN TapeRow tapeRow(const FwearArgs& a, int y) {
  const float fy = (float)y;
  TapeRow r;
  r.d = a.jitter * 2.0f * (hashRow((uint32_t)y, a.seed) - 0.5f) + a.wobble * sinf(0.031f * fy + 0.9f * a.time) +
        0.5f * a.wobble * sinf(0.11f * fy + 2.3f * a.time);
  r.g = 0.0f;
  r.b0 = 0.0f;
  const float bandTop = (float)a.height - a.tearHeight;
  if (fy >= bandTop) {
    const float u = (fy - bandTop) / fmaxf(1.0f, a.tearHeight);
    r.d += a.tearShift * (u + 0.3f) * (0.6f + 0.4f * hashRow((uint32_t)y, a.seed + 9u));
    r.g = 0.15f * u;
  }
  if (a.tracking > 0.0f) {
    const float q = a.time * a.trackSpeed * 0.02f;
    const float centre = (1.0f - (q - floorf(q))) * ((float)a.height + 40.0f) - 20.0f;
    const float half = 18.0f * a.tracking + 6.0f;
    const float e = fabsf(fy - centre);
    if (e < half) {
      const float v = 1.0f - e / half;
      r.d += v * a.tracking * 60.0f * (hashRow((uint32_t)y, a.seed + 5u) - 0.5f);
      r.g += 0.5f * a.tracking * v;
      r.b0 = 0.15f * a.tracking * v;
    }
  }
  r.src = a.in + (int64_t)clampi(y, 0, a.height - 1) * a.width;
  r.grain = hashRowKey(y, a.seed);
  r.dropout = hashRowKey(y, a.seed + 13u);
  r.streak = hashRowKey(y, a.seed + 21u);
  r.streakLevel = hashRowKey(y, a.seed + 22u);
  r.wear = noiseRow(noiseAxis(0.4f * fy), a.seed + 30u);
  return r;
}

LUME_FN F4 tapePixel(const FwearArgs& a, const TapeRow& r, int x) {
  const F4 s = r.src[clampi(floorToInt((float)x + r.d + 0.5f), 0, a.width - 1)];
  float Y = s.r, Cb = s.g, Cr = s.b;
  if (r.g > 0.0f) {
    Y += r.g * (hashAt(x, r.grain) - 0.5f) + r.b0;
    Cb *= 1.0f - r.g;
    Cr *= 1.0f - r.g;
  }
  if (a.dropouts > 0.0f && hashAt(x / 24, r.dropout) < a.dropouts * 0.004f) {
    const float m = (float)(x % 24);
    const float v = 1.0f - fabsf(m - 12.0f) / 12.0f;
    Y += (1.0f - Y) * 0.9f * v;
    Cb *= 1.0f - v;
    Cr *= 1.0f - v;
  }
  if (a.streaks > 0.0f && hashAt(x / 6, r.streak) < a.streaks * 0.01f) Y += 0.35f * hashAt(x, r.streakLevel);
  if (a.wear > 0.0f) Y += a.wear * (noiseAt(noiseAxis(0.02f * (float)x), r.wear) - 0.5f) * 0.08f;
  return f4(Y, Cb, Cr, s.a);
}

// ---- the block codec ----

// The sums over one row of a block of (channel - shift) x k[i], i = 0..7, for
// Y (shifted), Cb and Cr; columns past lastCol repeat it.
LUME_FN Rgb blockRowSum(const F4* row, int bx, int lastCol, const float* k, float shift) {
  Rgb s;
  s.r = s.g = s.b = 0.0f;
  for (int i = 0; i < 8; ++i) {
    const F4 p = row[bx + i < lastCol ? bx + i : lastCol];
    s.r += (p.r - shift) * k[i];
    s.g += p.g * k[i];
    s.b += p.b * k[i];
  }
  return s;
}

// The coefficient (u, v) of block sums S, quantised by the JPEG steps at qScale.
LUME_FN F4 quantised(int u, int v, float sY, float sCb, float sCr, float qScale) {
  const float norm = dctAlpha(u) * dctAlpha(v) * 0.25f;
  const float qy = (float)kJpegLumaSteps[v * 8 + u] / 255.0f * qScale;
  const float qc = (float)kJpegChromaSteps[v * 8 + u] / 255.0f * qScale;
  sY *= norm;
  sCb *= norm;
  sCr *= norm;
  // A step that is not positive would divide by zero: the coefficient passes unquantised.
  if (qy > 0.0f) sY = floorf(sY / qy + 0.5f) * qy;
  if (qc > 0.0f) {
    sCb = floorf(sCb / qc + 0.5f) * qc;
    sCr = floorf(sCr / qc + 0.5f) * qc;
  }
  return f4(sY, sCb, sCr, 0.0f);
}

}  // namespace camcord
}  // namespace lume

LUME_KERNEL_ROWS(k_ftape, lume::FwearArgs, camcordTapeRows) {
  using namespace lume;
  a.out[(int64_t)y * a.width + x] = camcord::tapePixel(a, camcord::tapeRow(a, y), x);
}

LUME_KERNEL_ROWS(k_fdct, lume::FdctArgs, camcordDctRows) {
  using namespace lume;
  const int u = x & 7, v = y & 7, bx = x - u, by = y - v;
  const int w = a.width;
  // Never past the launch's own image, whatever the record says.
  const int lastCol = (a.imageWidth < w ? a.imageWidth : w) - 1;
  const int lastRow = (a.imageHeight < a.height ? a.imageHeight : a.height) - 1;
  if (lastCol < 0 || lastRow < 0) {
    a.coeffs[(int64_t)y * w + x] = f4(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  float cu[8];
  for (int i = 0; i < 8; ++i) cu[i] = camcord::dctCos(u, i);
  float sY = 0.0f, sCb = 0.0f, sCr = 0.0f;
  for (int j = 0; j < 8; ++j) {
    const camcord::Rgb r = camcord::blockRowSum(a.in + (int64_t)(by + j < lastRow ? by + j : lastRow) * w, bx, lastCol, cu, 0.5f);
    const float cv = camcord::dctCos(v, j);
    sY += r.r * cv;
    sCb += r.g * cv;
    sCr += r.b * cv;
  }
  a.coeffs[(int64_t)y * w + x] = camcord::quantised(u, v, sY, sCb, sCr, a.qScale);
}

LUME_KERNEL_ROWS(k_fidct, lume::FidctArgs, camcordIdctRows) {
  using namespace lume;
  const int i = x & 7, j = y & 7, bx = x - i, by = y - j;
  const int w = a.width;
  const int lastCol = (a.imageWidth < w ? a.imageWidth : w) - 1;
  const int lastRow = (a.imageHeight < a.height ? a.imageHeight : a.height) - 1;
  if (lastCol < 0 || lastRow < 0) {
    a.out[(int64_t)y * w + x] = f4(0.5f, 0.0f, 0.0f, 1.0f);
    return;
  }
  float ci[8];
  for (int u = 0; u < 8; ++u) ci[u] = camcord::dctAlpha(u) * camcord::dctCos(u, i);
  float pY = 0.0f, pCb = 0.0f, pCr = 0.0f;
  for (int v = 0; v < 8; ++v) {
    const camcord::Rgb r = camcord::blockRowSum(a.coeffs + (int64_t)(by + v < lastRow ? by + v : lastRow) * w, bx, lastCol, ci, 0.0f);
    const float cv = camcord::dctAlpha(v) * camcord::dctCos(v, j);
    pY += r.r * cv;
    pCb += r.g * cv;
    pCr += r.b * cv;
  }
  a.out[(int64_t)y * w + x] = f4(0.25f * pY + 0.5f, 0.25f * pCb, 0.25f * pCr, 1.0f);
}

#if !defined(__CUDACC__)
// CPU rows of k_ftape: the row's displacement, damage and hash keys once per row.
static void camcordTapeRows(const lume::FwearArgs& args, int y0, int y1) {
  using namespace lume;
  const FwearArgs a = args;
  for (int y = y0; y < y1; ++y) {
    const camcord::TapeRow r = camcord::tapeRow(a, y);
    F4* out = a.out + (int64_t)y * a.width;
    // The hashes of a dropout dash, a streak segment and a wear lattice cell
    // are the same for every pixel of it: taken once each.
    int dash = -1, segment = -1;
    float dashHash = 0.0f, segmentHash = 0.0f;
    int32_t cell = 0;
    bool haveCell = false;
    float h00 = 0.0f, h10 = 0.0f, h01 = 0.0f, h11 = 0.0f;
    for (int x = 0; x < a.width; ++x) {
      const F4 s = r.src[clampi(floorToInt((float)x + r.d + 0.5f), 0, a.width - 1)];
      float Y = s.r, Cb = s.g, Cr = s.b;
      if (r.g > 0.0f) {
        Y += r.g * (camcord::hashAt(x, r.grain) - 0.5f) + r.b0;
        Cb *= 1.0f - r.g;
        Cr *= 1.0f - r.g;
      }
      if (a.dropouts > 0.0f) {
        if (x / 24 != dash) dash = x / 24, dashHash = camcord::hashAt(dash, r.dropout);
        if (dashHash < a.dropouts * 0.004f) {
          const float m = (float)(x % 24);
          const float v = 1.0f - fabsf(m - 12.0f) / 12.0f;
          Y += (1.0f - Y) * 0.9f * v;
          Cb *= 1.0f - v;
          Cr *= 1.0f - v;
        }
      }
      if (a.streaks > 0.0f) {
        if (x / 6 != segment) segment = x / 6, segmentHash = camcord::hashAt(segment, r.streak);
        if (segmentHash < a.streaks * 0.01f) Y += 0.35f * camcord::hashAt(x, r.streakLevel);
      }
      if (a.wear > 0.0f) {
        const camcord::NoiseAxis nx = camcord::noiseAxis(0.02f * (float)x);
        if (!haveCell || nx.i != cell) {
          cell = nx.i;
          haveCell = true;
          h00 = camcord::hashAt(nx.i, r.wear.k0), h10 = camcord::hashAt(nx.j, r.wear.k0);
          h01 = camcord::hashAt(nx.i, r.wear.k1), h11 = camcord::hashAt(nx.j, r.wear.k1);
        }
        const float top = h00 + (h10 - h00) * nx.s, bottom = h01 + (h11 - h01) * nx.s;
        Y += a.wear * (top + (bottom - top) * r.wear.s - 0.5f) * 0.08f;
      }
      out[x] = f4(Y, Cb, Cr, s.a);
    }
  }
}

// CPU rows of the block codec: the sums of each block row (the same sums in
// the same order as the rule) once per block, shared by the block's rows.
static void camcordDctRows(const lume::FdctArgs& args, int y0, int y1) {
  using namespace lume;
  const FdctArgs a = args;
  const int w = a.width;
  const int lastCol = (a.imageWidth < w ? a.imageWidth : w) - 1;
  const int lastRow = (a.imageHeight < a.height ? a.imageHeight : a.height) - 1;
  if (lastCol < 0 || lastRow < 0) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) k_fdct_px(a, x, y);
    return;
  }
  for (int by = y0 & ~7; by < y1; by += 8) {
    const int ya = by > y0 ? by : y0, yb = by + 8 < y1 ? by + 8 : y1;
    for (int bx = 0; bx < w; bx += 8) {
      const int n = w - bx < 8 ? w - bx : 8;
      camcord::Rgb R[8][8];  // [j][u]
      for (int j = 0; j < 8; ++j) {
        const F4* row = a.in + (int64_t)(by + j < lastRow ? by + j : lastRow) * w;
        for (int u = 0; u < n; ++u) R[j][u] = camcord::blockRowSum(row, bx, lastCol, camcord::kDctCos.v[u], 0.5f);
      }
      for (int y = ya; y < yb; ++y) {
        const int v = y - by;
        F4* out = a.coeffs + (int64_t)y * w + bx;
        for (int u = 0; u < n; ++u) {
          float sY = 0.0f, sCb = 0.0f, sCr = 0.0f;
          for (int j = 0; j < 8; ++j) {
            const float cv = camcord::dctCos(v, j);
            sY += R[j][u].r * cv;
            sCb += R[j][u].g * cv;
            sCr += R[j][u].b * cv;
          }
          out[u] = camcord::quantised(u, v, sY, sCb, sCr, a.qScale);
        }
      }
    }
  }
}

static void camcordIdctRows(const lume::FidctArgs& args, int y0, int y1) {
  using namespace lume;
  const FidctArgs a = args;
  const int w = a.width;
  const int lastCol = (a.imageWidth < w ? a.imageWidth : w) - 1;
  const int lastRow = (a.imageHeight < a.height ? a.imageHeight : a.height) - 1;
  if (lastCol < 0 || lastRow < 0) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) k_fidct_px(a, x, y);
    return;
  }
  float ci[8][8];  // [i][u]
  for (int i = 0; i < 8; ++i)
    for (int u = 0; u < 8; ++u) ci[i][u] = camcord::dctAlpha(u) * camcord::dctCos(u, i);
  for (int by = y0 & ~7; by < y1; by += 8) {
    const int ya = by > y0 ? by : y0, yb = by + 8 < y1 ? by + 8 : y1;
    for (int bx = 0; bx < w; bx += 8) {
      const int n = w - bx < 8 ? w - bx : 8;
      camcord::Rgb Q[8][8];  // [v][i]
      for (int v = 0; v < 8; ++v) {
        const F4* row = a.coeffs + (int64_t)(by + v < lastRow ? by + v : lastRow) * w;
        for (int i = 0; i < n; ++i) Q[v][i] = camcord::blockRowSum(row, bx, lastCol, ci[i], 0.0f);
      }
      for (int y = ya; y < yb; ++y) {
        const int j = y - by;
        F4* out = a.out + (int64_t)y * w + bx;
        for (int i = 0; i < n; ++i) {
          float pY = 0.0f, pCb = 0.0f, pCr = 0.0f;
          for (int v = 0; v < 8; ++v) {
            const float cv = camcord::dctAlpha(v) * camcord::dctCos(v, j);
            pY += Q[v][i].r * cv;
            pCb += Q[v][i].g * cv;
            pCr += Q[v][i].b * cv;
          }
          out[i] = f4(0.25f * pY + 0.5f, 0.25f * pCb, 0.25f * pCr, 1.0f);
        }
      }
    }
  }
}
#endif

namespace lume {
namespace camcord {

// ---- the monitor stage, split like the camera stage ----

struct DisplayColumn {
  bool inBand;
  Tap bilinear;
  int32_t nearest;
  float sx;  // raster position
  float nx;  // -1 .. 1 across the band
};
struct DisplayRow {
  const F4* r0;  // bilinear rows
  const F4* r1;
  const F4* nearest;
  float fy;
  float sy;
  float ny;
  float line;  // 1 in the middle of a raster row (monitors 1 and 3 only)
};

LUME_FN DisplayColumn displayColumn(const FdisplayArgs& a, int x) {
  DisplayColumn c;
  const float px = (float)x + 0.5f;
  c.inBand = px >= a.barOffset && px < a.barOffset + a.barWidth && a.in && a.srcWidth > 0 && a.srcHeight > 0;
  c.sx = (px - a.barOffset) * (float)a.srcWidth / a.barWidth - 0.5f;
  c.bilinear = tapAt(c.sx, a.srcWidth);
  c.nearest = clampi(floorToInt(c.sx + 0.5f), 0, a.srcWidth - 1);
  c.nx = (px - a.barOffset) / a.barWidth * 2.0f - 1.0f;
  return c;
}

LUME_FN DisplayRow displayRow(const FdisplayArgs& a, int y) {
  DisplayRow r;
  const int32_t sw = a.srcWidth, sh = a.srcHeight;
  r.sy = ((float)y + 0.5f) * (float)sh / (float)a.height - 0.5f;
  const Tap t = tapAt(r.sy, sh);
  r.fy = t.f;
  const bool any = a.in && sw > 0 && sh > 0;
  r.r0 = any ? a.in + (int64_t)t.i0 * sw : nullptr;
  r.r1 = any ? a.in + (int64_t)t.i1 * sw : nullptr;
  r.nearest = any ? a.in + (int64_t)clampi(floorToInt(r.sy + 0.5f), 0, sh - 1) * sw : nullptr;
  r.ny = (float)y / (float)a.height * 2.0f - 1.0f;
  r.line = a.monitor == 1 || a.monitor == 3 ? 0.5f - 0.5f * cosf(6.28318531f * fracf(r.sy + 0.5f)) : 0.0f;
  return r;
}

LUME_FN F4 displayPixel(const FdisplayArgs& a, const DisplayColumn& c, const DisplayRow& r) {
  if (!c.inBand) return f4(0.0f, 0.0f, 0.0f, 1.0f);
  float Y, Cb, Cr;
  if (a.nearest != 0) {
    const F4 q = r.nearest[c.nearest];
    Y = q.r, Cb = q.g, Cr = q.b;
  } else {
    const float fx = c.bilinear.f, fy = r.fy;
    const F4 p00 = r.r0[c.bilinear.i0], p10 = r.r0[c.bilinear.i1];
    const F4 p01 = r.r1[c.bilinear.i0], p11 = r.r1[c.bilinear.i1];
    Y = lerpf(lerpf(p00.r, p10.r, fx), lerpf(p01.r, p11.r, fx), fy);
    Cb = lerpf(lerpf(p00.g, p10.g, fx), lerpf(p01.g, p11.g, fx), fy);
    Cr = lerpf(lerpf(p00.b, p10.b, fx), lerpf(p01.b, p11.b, fx), fy);
  }
  const F4 rgb = yccToRgb(Y, Cb, Cr);
  float R = rgb.r, G = rgb.g, B = rgb.b;

  if (a.monitor == 1) {
    const float f = (1.0f - 0.35f * a.amount * (c.nx * c.nx + r.ny * r.ny)) * (1.0f - 0.45f * a.scanlines * r.line);
    R = 1.06f * f * R;
    G = 1.02f * f * G;
    B = f * B;
  } else if (a.monitor == 2) {
    const float gx = fracf(0.5f * (c.sx + 0.5f)), gy = fracf(0.5f * (r.sy + 0.5f));
    const float k = gx < 0.12f || gy < 0.12f ? 1.0f - 0.35f * a.amount : 1.0f;
    R = (0.85f * R + 0.06f) * k;
    G = (0.85f * G + 0.06f) * k;
    B = (0.9f * B + 0.07f) * k;
  } else if (a.monitor == 3) {
    const float L = 0.2126f * R + 0.7152f * G + 0.0722f * B;
    const float f = 1.0f - 0.3f * a.scanlines * r.line;
    R = G = L * f;
    B = 1.03f * L * f;
  }

  if (a.night > 0.0f) {
    const float n = clampf((0.62f * R + 0.3f * G + 0.08f * B - 0.03f) * 1.25f, 0.0f, 1.0f);
    float tr, tg, tb;
    if (n < 0.55f) {
      const float s = n / 0.55f;
      tr = 0.03f + 0.44f * s, tg = 0.075f + 0.615f * s, tb = 0.065f + 0.525f * s;
    } else {
      const float s = (n - 0.55f) / 0.45f;
      tr = 0.47f + 0.47f * s, tg = 0.69f + 0.31f * s, tb = 0.59f + 0.38f * s;
    }
    R += a.night * (tr - R);
    G += a.night * (tg - G);
    B += a.night * (tb - B);
  }
  return f4(R, G, B, 1.0f);
}

}  // namespace camcord
}  // namespace lume

LUME_KERNEL_ROWS(k_fdisplay, lume::FdisplayArgs, camcordDisplayRows) {
  using namespace lume;
  a.out[(int64_t)y * a.width + x] = camcord::displayPixel(a, camcord::displayColumn(a, x), camcord::displayRow(a, y));
}

#if !defined(__CUDACC__)
// CPU rows of k_fdisplay: the column parts once per band of rows, the row parts once per row.
static void camcordDisplayRows(const lume::FdisplayArgs& args, int y0, int y1) {
  using namespace lume;
  const FdisplayArgs a = args;
  if (a.width <= 0) return;
  std::vector<camcord::DisplayColumn> columns((size_t)a.width);
  for (int x = 0; x < a.width; ++x) columns[(size_t)x] = camcord::displayColumn(a, x);
  for (int y = y0; y < y1; ++y) {
    const camcord::DisplayRow r = camcord::displayRow(a, y);
    F4* out = a.out + (int64_t)y * a.width;
    for (int x = 0; x < a.width; ++x) out[x] = camcord::displayPixel(a, columns[(size_t)x], r);
  }
}
#endif

LUME_KERNEL(k_fglow, lume::FglowArgs) {
  using namespace lume;
  const float px = (float)x + 0.5f;
  if (!(px >= a.barOffset && px < a.barOffset + a.barWidth)) return;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 b = a.blurred[i];
  F4 p = a.image[i];
  const float gr = clampf(a.amount * camcord::aboveZero(b.r - a.glowThreshold), 0.0f, 1.0f);
  const float gg = clampf(a.amount * camcord::aboveZero(b.g - a.glowThreshold), 0.0f, 1.0f);
  const float gb = clampf(a.amount * camcord::aboveZero(b.b - a.glowThreshold), 0.0f, 1.0f);
  p.r = 1.0f - (1.0f - p.r) * (1.0f - gr);
  p.g = 1.0f - (1.0f - p.g) * (1.0f - gg);
  p.b = 1.0f - (1.0f - p.b) * (1.0f - gb);
  p.a = 1.0f;
  a.image[i] = p;
}

LUME_KERNEL(k_fview, lume::FviewArgs) {
  using namespace lume;
  const float t = a.strokeWidth, m = 2.0f * t + 2.0f;
  const float X0 = a.iconX, Y0 = a.iconY, X1 = a.iconX + a.iconWidth, Y1 = a.iconY + a.iconHeight;
  const float fx = (float)x, fy = (float)y;
  if (fx < X0 - m || fx > X0 + 1.1f * a.iconWidth + m || fy < Y0 - m || fy > Y1 + m) return;
  const float px = fx + 0.5f, py = fy + 0.5f;
  const bool interior = px >= X0 + t && px < X1 - t && py >= Y0 + t && py < Y1 - t;
  const bool outline = px >= X0 && px < X1 && py >= Y0 && py < Y1 && !interior;
  const float tipX1 = X1 + 0.08f * a.iconWidth;
  const float tipY0 = Y0 + 0.3f * a.iconHeight, tipY1 = Y0 + 0.7f * a.iconHeight;
  const bool terminal = px >= X1 && px < tipX1 && py >= tipY0 && py < tipY1;
  bool bar = false;
  if (interior) {
    const float s = (px - X0 - 2.0f * t) / (a.iconWidth - 4.0f * t);
    const float v = py - Y0 - 2.0f * t;
    bar = s >= 0.0f && s < 1.0f && v >= 0.0f && v < a.iconHeight - 4.0f * t && camcord::fracf(3.0f * s) < 0.78f;
  }
  F4* o = a.out + (int64_t)y * a.width + x;
  if (outline || terminal || bar) {
    *o = f4(0.96f, 0.96f, 0.96f, 1.0f);
    return;
  }
  const bool edge = px >= X0 - t && px < X1 + t && py >= Y0 - t && py < Y1 + t && !interior;
  const bool tipEdge = px >= X1 + t && px < tipX1 + 2.0f * t && py >= tipY0 - t && py < tipY1 + t;
  if (edge || tipEdge) {
    F4 p = *o;
    p.r *= 0.4f;
    p.g *= 0.4f;
    p.b *= 0.4f;
    p.a += 0.6f * (1.0f - p.a);
    *o = p;
  }
}
