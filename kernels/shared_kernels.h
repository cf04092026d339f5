// The shared kernels: import, export, signature, unpack and box blur.
// One source: compiled by shared_kernels.cpp for the CPU and into the GPU module.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// A host image of 32-bit floats: pixel (x, y) of the valid area
// [left, right) x [top, bottom) holds `channels` floats at
// data + (y - top) x rowBytes + (x - left) x channels x 4.
struct HostImg {
  void* data = nullptr;
  int64_t rowBytes = 0;
  int32_t channels = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t pad = 0;
};
static_assert(sizeof(HostImg) == 40, "HostImg layout");

// True when (X, Y) lies in the image's valid area and the image has pixels.
LUME_FN bool hostHas(const HostImg& img, int X, int Y) {
  return img.data && img.channels > 0 && X >= img.left && X < img.right && Y >= img.top && Y < img.bottom;
}

// The floats of host pixel (X, Y), which must lie in the valid area.
LUME_FN float* hostPixel(const HostImg& img, int X, int Y) {
  return (float*)((char*)img.data + (int64_t)(Y - img.top) * img.rowBytes + (int64_t)(X - img.left) * img.channels * 4);
}

// A host pixel read as RGBA: zero outside the valid area or without data;
// one or two channels read as grey with alpha 1, three as RGB with alpha 1.
LUME_FN F4 readHost(const HostImg& img, int X, int Y) {
  if (!hostHas(img, X, Y)) return f4(0, 0, 0, 0);
  const float* p = hostPixel(img, X, Y);
  if (img.channels >= 4) return f4(p[0], p[1], p[2], p[3]);
  if (img.channels == 3) return f4(p[0], p[1], p[2], 1.0f);
  return f4(p[0], p[0], p[0], 1.0f);
}

struct ImportArgs {
  int32_t width, height;
  HostImg src;
  int32_t originX, originY;
  int32_t areaHeight;
  int32_t factor;
  uint32_t* dst;
};
static_assert(sizeof(ImportArgs) == 72, "ImportArgs layout");

struct ExportArgs {
  int32_t width, height;
  const F4* image;
  int32_t imageWidth, imageHeight;
  int32_t upscale;
  int32_t pad0;
  HostImg src;
  HostImg dst;
  int32_t originX, originY;
  int32_t areaX, areaY, areaWidth, areaHeight;
  float mix;
  int32_t pad1;
};
static_assert(sizeof(ExportArgs) == 144, "ExportArgs layout");

struct SigArgs {
  int32_t width, height;
  const uint32_t* frame;
  int32_t frameWidth, frameHeight;
  F4* out;
};
static_assert(sizeof(SigArgs) == 32, "SigArgs layout");

struct UnpackArgs {
  int32_t width, height;
  const uint32_t* src;
  F4* dst;
};
static_assert(sizeof(UnpackArgs) == 24, "UnpackArgs layout");

struct BlurArgs {
  int32_t width, height;
  const F4* src;
  F4* dst;
  int32_t radius;
  int32_t horizontal;
};
static_assert(sizeof(BlurArgs) == 32, "BlurArgs layout");

}  // namespace lume

// Packs the mean of factor x factor host pixels; packed row 0 comes from the
// last host row of the area.
LUME_KERNEL_ROWS(k_import, lume::ImportArgs, k_import_cpu_rows) {
  using namespace lume;
  const int f = a.factor < 1 ? 1 : a.factor;
  const int X0 = a.originX + f * x, Y0 = a.originY + a.areaHeight - 1 - f * y;
  uint32_t word;
  if (f == 1 && a.src.channels >= 4 && hostHas(a.src, X0, Y0)) {
    // The mean of one pixel is the pixel: the common case, read in one go.
    word = packFloats4(hostPixel(a.src, X0, Y0));
  } else if (f == 1) {
    word = packPixel(readHost(a.src, X0, Y0));
  } else {
    float r = 0, g = 0, b = 0, al = 0;
    for (int dy = 0; dy < f; ++dy) {
      for (int dx = 0; dx < f; ++dx) {
        const F4 p = readHost(a.src, X0 + dx, Y0 - dy);
        r += p.r;
        g += p.g;
        b += p.b;
        al += p.a;
      }
    }
    const float inv = 1.0f / ((float)f * (float)f);
    word = packPixel(r * inv, g * inv, b * inv, al * inv);
  }
  a.dst[(int64_t)y * a.width + x] = word;
}

#if !defined(__CUDACC__)
// CPU rows of k_import. With factor 1 and a four-channel host image, the
// stretch of a row whose host pixels all lie in the valid area is packed
// straight along the host row (four pixels at a time when they are packed
// tightly): the rule's own common case without its per-pixel tests. Every
// other pixel goes through the rule.
static void k_import_cpu_rows(const lume::ImportArgs& args, int y0, int y1) {
  using namespace lume;
  const ImportArgs a = args;
  if (a.width <= 0) return;
  const HostImg& s = a.src;
  const bool direct = a.factor <= 1 && s.data && s.channels >= 4;
  // Packed columns whose host column lies in [left, right).
  auto column = [&](int64_t x) { return (int)(x < 0 ? 0 : x > a.width ? a.width : x); };
  const int xa = column((int64_t)s.left - a.originX), xb = column((int64_t)s.right - a.originX);
  for (int y = y0; y < y1; ++y) {
    const int Y = a.originY + a.areaHeight - 1 - y;
    if (!direct || Y < s.top || Y >= s.bottom || xa >= xb) {
      for (int x = 0; x < a.width; ++x) k_import_px(a, x, y);
      continue;
    }
    for (int x = 0; x < xa; ++x) k_import_px(a, x, y);
    uint32_t* out = a.dst + (int64_t)y * a.width;
    const float* p = hostPixel(s, a.originX + xa, Y);
    int x = xa;
#if defined(LUME_CPU_SSE)
    if (s.channels == 4)
      for (; x + 4 <= xb; x += 4, p += 16) _mm_storeu_si128((__m128i*)(out + x), packLanes4(p));
#endif
    for (; x < xb; ++x, p += s.channels) out[x] = packFloats4(p);
    for (int x = xb; x < a.width; ++x) k_import_px(a, x, y);
  }
}
#endif

// Blends the source toward the look's image by mix and writes the host image.
LUME_KERNEL_ROWS(k_export, lume::ExportArgs, k_export_cpu_rows) {
  using namespace lume;
  const int X = a.originX + x, Y = a.originY + y;
  const HostImg& d = a.dst;
  if (!hostHas(d, X, Y)) return;
  float* out = hostPixel(d, X, Y);
  const int u = X - a.areaX, v = (a.areaY + a.areaHeight - 1) - Y;
  float cr = 0, cg = 0, cb = 0, ca = 0;
  if (u >= 0 && v >= 0 && u < a.areaWidth && v < a.areaHeight && a.image && a.imageWidth > 0 && a.imageHeight > 0) {
    const int iw = a.imageWidth, ih = a.imageHeight;
    F4 L;
    if (a.upscale <= 1) {
      L = a.image[(int64_t)clampi(v, 0, ih - 1) * iw + clampi(u, 0, iw - 1)];
    } else {
      const float s = (float)a.upscale;
      const float sx = ((float)u + 0.5f) / s - 0.5f, sy = ((float)v + 0.5f) / s - 0.5f;
      const int x0 = (int)floorf(sx), y0 = (int)floorf(sy);
      const float fx = sx - (float)x0, fy = sy - (float)y0;
      const int c0 = clampi(x0, 0, iw - 1), c1 = clampi(x0 + 1, 0, iw - 1);
      const int r0 = clampi(y0, 0, ih - 1), r1 = clampi(y0 + 1, 0, ih - 1);
      const F4 p00 = a.image[(int64_t)r0 * iw + c0], p10 = a.image[(int64_t)r0 * iw + c1];
      const F4 p01 = a.image[(int64_t)r1 * iw + c0], p11 = a.image[(int64_t)r1 * iw + c1];
      L.r = lerpf(lerpf(p00.r, p10.r, fx), lerpf(p01.r, p11.r, fx), fy);
      L.g = lerpf(lerpf(p00.g, p10.g, fx), lerpf(p01.g, p11.g, fx), fy);
      L.b = lerpf(lerpf(p00.b, p10.b, fx), lerpf(p01.b, p11.b, fx), fy);
    }
    if (a.mix < 0.999f) {
      const F4 S = readHost(a.src, X, Y);
      cr = lerpf(S.r, L.r, a.mix);
      cg = lerpf(S.g, L.g, a.mix);
      cb = lerpf(S.b, L.b, a.mix);
    } else {
      cr = L.r;
      cg = L.g;
      cb = L.b;
    }
    ca = 1.0f;
  }
  if (d.channels >= 4) {
    storeFloats4(out, cr, cg, cb, ca);
  } else if (d.channels == 3) {
    out[0] = cr;
    out[1] = cg;
    out[2] = cb;
  } else {
    out[0] = 0.2126f * cr + 0.7152f * cg + 0.0722f * cb;
  }
}

#if !defined(__CUDACC__)
// CPU rows of k_export. At full quality into a four-channel destination (and,
// when the source is blended in, from a four-channel source), the stretch of
// a row that lies inside the destination, the covered rectangle, the working
// image and the source is written straight along the rows: the rule's own
// common case without its per-pixel tests. Every other pixel goes through
// the rule.
static void k_export_cpu_rows(const lume::ExportArgs& args, int y0, int y1) {
  using namespace lume;
  const ExportArgs a = args;
  if (a.width <= 0) return;
  const HostImg &d = a.dst, &s = a.src;
  const bool blend = a.mix < 0.999f;
  const bool direct = a.upscale <= 1 && d.data && d.channels >= 4 && a.image && a.imageWidth > 0 &&
                      a.imageHeight > 0 && (!blend || (s.data && s.channels >= 4));
  // Launch columns [xa, xb) whose host column X lies in the destination, in
  // the covered rectangle with u = X - areaX inside the image and, when
  // blending, in the source.
  int64_t lo = 0, hi = a.width;
  auto keep = [&](int64_t first, int64_t end) {
    lo = first > lo ? first : lo;
    hi = end < hi ? end : hi;
  };
  keep((int64_t)d.left - a.originX, (int64_t)d.right - a.originX);
  keep((int64_t)a.areaX - a.originX,
       (int64_t)a.areaX + (a.areaWidth < a.imageWidth ? a.areaWidth : a.imageWidth) - a.originX);
  if (blend) keep((int64_t)s.left - a.originX, (int64_t)s.right - a.originX);
  const int xa = (int)lo, xb = (int)(hi > lo ? hi : lo);
  for (int y = y0; y < y1; ++y) {
    const int Y = a.originY + y;
    const int v = (a.areaY + a.areaHeight - 1) - Y;
    const bool rowDirect = direct && xa < xb && Y >= d.top && Y < d.bottom && v >= 0 && v < a.areaHeight &&
                           v < a.imageHeight && (!blend || (Y >= s.top && Y < s.bottom));
    if (!rowDirect) {
      for (int x = 0; x < a.width; ++x) k_export_px(a, x, y);
      continue;
    }
    for (int x = 0; x < xa; ++x) k_export_px(a, x, y);
    const int X = a.originX + xa;
    float* out = hostPixel(d, X, Y);
    const F4* L = a.image + (int64_t)v * a.imageWidth + (X - a.areaX);
    if (blend) {
      const float* S = hostPixel(s, X, Y);
      for (int x = xa; x < xb; ++x, out += d.channels, S += s.channels, ++L)
        storeFloats4(out, lerpf(S[0], L->r, a.mix), lerpf(S[1], L->g, a.mix), lerpf(S[2], L->b, a.mix), 1.0f);
    } else {
      for (int x = xa; x < xb; ++x, out += d.channels, ++L) storeFloats4(out, L->r, L->g, L->b, 1.0f);
    }
    for (int x = xb; x < a.width; ++x) k_export_px(a, x, y);
  }
}
#endif

namespace lume {

// Sample point k (0 to 255) of k_sig in a packed frame of w x h (both at least 1).
LUME_FN void sigSamplePoint(int k, int w, int h, int& sx, int& sy) {
  const float qx = (float)((37 * k) % 251) / 251.0f;
  const float qy = (float)((91 * k) % 241) / 241.0f;
  sx = clampi((int)(qx * (float)(w - 1)), 0, w - 1);
  sy = clampi((int)(qy * (float)(h - 1)), 0, h - 1);
}

}  // namespace lume

// 256 fixed sample points of a packed frame, unpacked.
LUME_KERNEL(k_sig, lume::SigArgs) {
  using namespace lume;
  const int k = x;
  if (!a.frame || a.frameWidth <= 0 || a.frameHeight <= 0) {
    a.out[k] = f4(0, 0, 0, 0);
    return;
  }
  int sx, sy;
  sigSamplePoint(k, a.frameWidth, a.frameHeight, sx, sy);
  a.out[k] = unpackPixel(a.frame[(int64_t)sy * a.frameWidth + sx]);
}

// Unpacks a packed frame into a working image.
LUME_KERNEL(k_h2f, lume::UnpackArgs) {
  const int64_t i = (int64_t)y * a.width + x;
  a.dst[i] = lume::unpackPixel(a.src[i]);
}

// One pass of a box blur along rows (horizontal) or columns, edges repeating.
LUME_KERNEL_CPU(k_blur, lume::BlurArgs, k_blur_cpu) {
  using namespace lume;
  F4 s = f4(0, 0, 0, 0);
  if (a.radius >= 0) {
    const int w = a.width, h = a.height;
    for (int k = -a.radius; k <= a.radius; ++k) {
      const F4 p = a.horizontal ? a.src[(int64_t)y * w + clampi(x + k, 0, w - 1)]
                                : a.src[(int64_t)clampi(y + k, 0, h - 1) * w + x];
      s.r += p.r;
      s.g += p.g;
      s.b += p.b;
      s.a += p.a;
    }
    const float inv = 1.0f / (2.0f * (float)a.radius + 1.0f);
    s.r *= inv;
    s.g *= inv;
    s.b *= inv;
    s.a *= inv;
  }
  a.dst[(int64_t)y * a.width + x] = s;
}

#if !defined(__CUDACC__)
#include <algorithm>
#include <utility>
#include <vector>

#include "runtime/backend.h"
namespace lume {
// Both passes of the box blur on a backend: along rows from src into tmp,
// then along columns from tmp into dst.
inline void launchBoxBlur(Backend& be, int32_t w, int32_t h, const F4* src, F4* tmp, F4* dst, int32_t radius) {
  const BlurArgs rows{w, h, src, tmp, radius, 1};
  be.launch("k_blur", &rows, sizeof rows, w, h);
  const BlurArgs columns{w, h, tmp, dst, radius, 0};
  be.launch("k_blur", &columns, sizeof columns, w, h);
}

// One pixel in a register: four floats added lane by lane, as the rule adds a
// pixel's channels.
struct BlurOnePixel {
#if defined(LUME_CPU_SSE)
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V load(const F4* p) { return _mm_loadu_ps(&p->r); }
  static V add(V s, V p) { return _mm_add_ps(s, p); }
  static void store(F4* d, V s, float inv) { _mm_storeu_ps(&d->r, _mm_mul_ps(s, _mm_set1_ps(inv))); }
  static V loadFloats(const float* p) { return _mm_loadu_ps(p); }
  static void storeFloats(float* d, V s, float inv) { _mm_storeu_ps(d, _mm_mul_ps(s, _mm_set1_ps(inv))); }
#else
  using V = F4;
  static V zero() { return f4(0, 0, 0, 0); }
  static V load(const F4* p) { return *p; }
  static V add(V s, V p) { return f4(s.r + p.r, s.g + p.g, s.b + p.b, s.a + p.a); }
  static void store(F4* d, V s, float inv) { *d = f4(s.r * inv, s.g * inv, s.b * inv, s.a * inv); }
  static V loadFloats(const float* p) { return f4(p[0], p[1], p[2], p[3]); }
  static void storeFloats(float* d, V s, float inv) {
    d[0] = s.r * inv;
    d[1] = s.g * inv;
    d[2] = s.b * inv;
    d[3] = s.a * inv;
  }
#endif
  static constexpr int P = 1, kFloats = 4;
};
// Asks for the cache line of p ahead of its use.
inline void blurPrefetch(const void* p) {
#if defined(LUME_CPU_SSE)
  _mm_prefetch((const char*)p, _MM_HINT_T0);
#else
  (void)p;
#endif
}
}  // namespace lume

#define LUME_BLUR_NS blur_base
#define LUME_BLUR_LANES BlurOnePixel
#include "kernels/blur_rows.h"
#undef LUME_BLUR_NS
#undef LUME_BLUR_LANES

#if defined(LUME_CPU_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lume {
// Two neighbouring pixels in one register.
struct BlurTwoPixels {
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V load(const F4* p) { return _mm256_loadu_ps(&p->r); }
  static V add(V s, V p) { return _mm256_add_ps(s, p); }
  static void store(F4* d, V s, float inv) { _mm256_storeu_ps(&d->r, _mm256_mul_ps(s, _mm256_set1_ps(inv))); }
  static V loadFloats(const float* p) { return _mm256_loadu_ps(p); }
  static void storeFloats(float* d, V s, float inv) { _mm256_storeu_ps(d, _mm256_mul_ps(s, _mm256_set1_ps(inv))); }
  static constexpr int P = 2, kFloats = 8;
};
}  // namespace lume
#define LUME_BLUR_NS blur_avx2
#define LUME_BLUR_LANES BlurTwoPixels
#include "kernels/blur_rows.h"
#undef LUME_BLUR_NS
#undef LUME_BLUR_LANES
#pragma GCC pop_options
#endif

// The CPU form of k_blur: every pixel gets exactly the rule's value (see
// blur_rows.h), with AVX2 where the processor has it. It runs its own
// launches, because long windows along columns are split by strips of
// columns rather than by rows.
static void k_blur_cpu(const void* record) {
  using namespace lume;
  const BlurArgs& a = *static_cast<const BlurArgs*>(record);
  if (a.width <= 0 || a.height <= 0) return;
  // A negative radius writes zeros; windows of more than 65,537 pixels (far
  // beyond any frame) are left to the rule itself.
  if (a.radius < 0 || a.radius > 32768) {
    parallelRows(a.height, a.width, [&a](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < a.width; ++x) k_blur_px(a, x, y);
    });
    return;
  }
#if defined(LUME_CPU_AVX2)
  if (cpuHasAvx2()) return blur_avx2::blurPass(a);
#endif
  blur_base::blurPass(a);
}

namespace lume {
// The CPU pieces of k_blur for a caller that walks its own rows, each value
// the rule's; radius in [0, 32768]. blurColumnBlockCpu: kBlurBlockRows
// output rows of the pass along columns over the columns [x0, x0 + n), from
// the window rows of the first (rows[k] at its window position k, k = 0 ..
// 2 radius + kBlurBlockRows - 1, edges already repeated) into out[i]. It sums
// the floats at the same place of each row, so the rows may as well be
// packed rows (below) seen four floats at a time.
constexpr int kBlurBlockRows = 8;
static_assert(blur_base::B == kBlurBlockRows, "rows of a column block");
// packRgbRow: the red, green and blue of a row of w pixels (w >= 1) as r g
// b r g b ..., radius copies of each end pixel beyond its ends, into ext
// (3 (w + 2 radius) floats): the row blurRgbRowCpu sums along.
// blurRgbRowCpu: the pass along rows of one row of w pixels over red, green
// and blue alone, into out as r g b r g b ... (3w floats), each float the
// rule's value of its channel; ext is the caller's room for the packed row.
inline void packRgbRow(const F4* row, int w, int radius, float* ext) {
  const auto put = [&ext](const F4& p) {
    ext[0] = p.r;
    ext[1] = p.g;
    ext[2] = p.b;
    ext += 3;
  };
  for (int k = 0; k < radius; ++k) put(row[0]);
  int x = 0;
#if defined(LUME_CPU_SSE)
  for (; x + 4 <= w; x += 4, ext += 12) {  // four pixels into three registers
    const __m128 p0 = _mm_loadu_ps(&row[x].r), p1 = _mm_loadu_ps(&row[x + 1].r);
    const __m128 p2 = _mm_loadu_ps(&row[x + 2].r), p3 = _mm_loadu_ps(&row[x + 3].r);
    const __m128 b0r1 = _mm_shuffle_ps(p1, p0, _MM_SHUFFLE(2, 2, 0, 0));  // r1 r1 b0 b0
    const __m128 b2r3 = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(0, 0, 2, 2));  // b2 b2 r3 r3
    _mm_storeu_ps(ext, _mm_shuffle_ps(p0, b0r1, _MM_SHUFFLE(0, 2, 1, 0)));      // r0 g0 b0 r1
    _mm_storeu_ps(ext + 4, _mm_shuffle_ps(p1, p2, _MM_SHUFFLE(1, 0, 2, 1)));    // g1 b1 r2 g2
    _mm_storeu_ps(ext + 8, _mm_shuffle_ps(b2r3, p3, _MM_SHUFFLE(2, 1, 2, 0)));  // b2 r3 g3 b3
  }
#endif
  for (; x < w; ++x) put(row[x]);
  for (int k = 0; k < radius; ++k) put(row[w - 1]);
}
inline void blurRgbRowCpu(const F4* row, int w, int radius, std::vector<float>& ext, float* out) {
  ext.resize((size_t)3 * ((size_t)w + 2 * (size_t)radius));
  packRgbRow(row, w, radius, ext.data());
  const float inv = 1.0f / (2.0f * (float)radius + 1.0f);
#if defined(LUME_CPU_AVX2)
  if (cpuHasAvx2()) return blur_avx2::blurAlongPackedRow(ext.data(), w, radius, out, inv);
#endif
  blur_base::blurAlongPackedRow(ext.data(), w, radius, out, inv);
}
inline void blurColumnBlockCpu(const F4* const* rows, int radius, int x0, int n, F4* const* out) {
  const float inv = 1.0f / (2.0f * (float)radius + 1.0f);
#if defined(LUME_CPU_AVX2)
  static_assert(blur_avx2::B == kBlurBlockRows, "rows of a column block");
  if (cpuHasAvx2()) return blur_avx2::blurColumnBlock(rows, radius, x0, n, out, inv);
#endif
  blur_base::blurColumnBlock(rows, radius, x0, n, out, inv);
}
}  // namespace lume
#endif
