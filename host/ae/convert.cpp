// Host pixel conversion: host worlds <-> float RGBA buffers (rows bottom-up).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "host/ae/ae_conv_kernels.h"
#include "host/ae/glue.h"
#include "host/ae/suites.h"
#include "runtime/log.h"
#include "runtime/registry.h"

namespace tandrell {

namespace {

// k / 255 for every 8-bit value, each exactly the quotient of the division.
const std::array<float, 256>& by255() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> a{};
    for (int k = 0; k < 256; ++k) a[(size_t)k] = (float)k / 255.0f;
    return a;
  }();
  return t;
}

// 0 below 0 and for NaN, else trunc(min(v, 1) x n + 0.5); branch-free so that rows vectorise.
inline uint32_t quant(float v, float n) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return (uint32_t)(c * n + 0.5f);
}

// Alpha as the host receives it, by the rule of the conversion kernels.
using aegpu::cleanAlpha;

// Pixels of host rows are read and written through byte copies: row bytes
// need not keep 16-bit or float channels aligned.
template <class T>
inline void loadPixel(const uint8_t* s, T (&p)[4]) {
  std::memcpy(p, s, sizeof p);
}
template <class T>
inline void storePixel(uint8_t* o, const T (&p)[4]) {
  std::memcpy(o, p, sizeof p);
}

#if defined(__SSE2__) || defined(_M_X64)
#define TANDRELL_CONVERT_SSE 1
// Four 8-bit pixels at s as four registers of floats, channel n / 255 in the
// order the bytes come (the division the table holds, lane by lane), each
// then put in RGBA order by shuffle S.
template <int S>
inline void bytesToFloats4(const uint8_t* s, float* d) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
  const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                        _mm_unpackhi_epi16(hi, zero)};
  const __m128 k = _mm_set1_ps(255.0f);
  for (int i = 0; i < 4; ++i) {
    const __m128 v = _mm_div_ps(_mm_cvtepi32_ps(q[i]), k);
    _mm_storeu_ps(d + 4 * i, _mm_shuffle_ps(v, v, S));
  }
}

// quant(v, 255) lane by lane: the same clamp (NaN and -0 to +0), multiply, add
// and truncation.
inline __m128i quant255(__m128 v) {
  const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// Four pixels of colour c and alpha a[3] as 8-bit ARGB (bgra false) or BGRA.
inline void floatsToBytes4(const float* c, const float* a, uint8_t* o, bool bgra) {
  __m128i q[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 C = _mm_loadu_ps(c + 4 * i);
    const __m128 A = _mm_shuffle_ps(_mm_load_ss(a + 4 * i + 3), _mm_load_ss(a + 4 * i + 3), 0);
    // ARGB: (a, r, g, b); BGRA: (b, g, r, a).
    const __m128 v = bgra ? _mm_shuffle_ps(C, _mm_shuffle_ps(C, A, 0), _MM_SHUFFLE(2, 0, 1, 2))
                          : _mm_move_ss(_mm_shuffle_ps(C, C, _MM_SHUFFLE(2, 1, 0, 3)), A);
    q[i] = quant255(v);
  }
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
}

// Two 16-bit ARGB pixels at s as eight floats in RGBA order, n / 32768 lane
// by lane (exact: every 16-bit value is a float, and the scale a power of two).
inline void shortsToFloats2(const uint8_t* s, float* d) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i zero = _mm_setzero_si128();
  const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
  const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(px, zero)), k);
  const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(px, zero)), k);
  _mm_storeu_ps(d, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(0, 3, 2, 1)));
  _mm_storeu_ps(d + 4, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 3, 2, 1)));
}

// Two pixels of colour c and alpha a[3] as 16-bit ARGB: quant(v, 32768) lane
// by lane, the same clamp, multiply, add and truncation.
inline void floatsToShorts2(const float* c, const float* a, uint8_t* o) {
  __m128i q[2];
  for (int i = 0; i < 2; ++i) {
    const __m128 C = _mm_loadu_ps(c + 4 * i);
    const __m128 v = _mm_move_ss(_mm_shuffle_ps(C, C, _MM_SHUFFLE(2, 1, 0, 3)), _mm_load_ss(a + 4 * i + 3));
    const __m128 m = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    // Codes 0 to 32768, moved down by 32768 to pack without saturating, and back.
    q[i] = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(m, _mm_set1_ps(32768.0f)), _mm_set1_ps(0.5f))),
                         _mm_set1_epi32(32768));
  }
  const __m128i words = _mm_xor_si128(_mm_packs_epi32(q[0], q[1]), _mm_set1_epi16((short)0x8000));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), words);
}
#endif

inline const uint8_t* hostRow(const PF_LayerDef* w, int i) {
  return static_cast<const uint8_t*>(w->data) + (ptrdiff_t)i * (ptrdiff_t)w->rowbytes;
}

// A world's rows can be read or written as `tag` pixels: data present, sizes
// of at least 1 and row bytes that hold a row of pixels.
bool worldFits(const PF_LayerDef* w, PF_PixelFormat tag) {
  const int bpp = bytesPerPixel(tag);
  if (!w || !w->data || w->width < 1 || w->height < 1 || bpp == 0) return false;
  const int64_t need = (int64_t)w->width * bpp;
  return std::llabs((long long)w->rowbytes) >= need;
}

void convertRowToFloat(const uint8_t* s, float* d, int width, PF_PixelFormat tag) {
  switch (tag) {
    case kTagAe32:
      for (int x = 0; x < width; ++x, s += 16, d += 4) {
        float p[4];
        loadPixel(s, p);
        d[0] = p[1];
        d[1] = p[2];
        d[2] = p[3];
        d[3] = p[0];
      }
      break;
    case kTagAe16: {
      const float k = 1.0f / 32768.0f;  // a power of two: exact
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 2 <= width; x += 2, s += 16, d += 8) shortsToFloats2(s, d);
#endif
      for (; x < width; ++x, s += 8, d += 4) {
        uint16_t p[4];
        loadPixel(s, p);
        d[0] = (float)p[1] * k;
        d[1] = (float)p[2] * k;
        d[2] = (float)p[3] * k;
        d[3] = (float)p[0] * k;
      }
      break;
    }
    case kTagArgb: {
      const float* t = by255().data();
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 4 <= width; x += 4, s += 16, d += 16) bytesToFloats4<_MM_SHUFFLE(0, 3, 2, 1)>(s, d);
#endif
      for (; x < width; ++x, s += 4, d += 4) {
        d[0] = t[s[1]];
        d[1] = t[s[2]];
        d[2] = t[s[3]];
        d[3] = t[s[0]];
      }
      break;
    }
    case kTagBgra: {
      const float* t = by255().data();
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 4 <= width; x += 4, s += 16, d += 16) bytesToFloats4<_MM_SHUFFLE(3, 0, 1, 2)>(s, d);
#endif
      for (; x < width; ++x, s += 4, d += 4) {
        d[0] = t[s[2]];
        d[1] = t[s[1]];
        d[2] = t[s[0]];
        d[3] = t[s[3]];
      }
      break;
    }
    case kTagBGra:
      for (int x = 0; x < width; ++x, s += 16, d += 4) {
        float p[4];
        loadPixel(s, p);
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        d[3] = p[3];
      }
      break;
    default:
      break;
  }
}

// Float worlds at least this large are written past the caches: the host
// reads them long after, and a store that first fetches its line would move
// every byte of the world twice.
constexpr int64_t kStreamBytes = (int64_t)16 << 20;

bool streamsRows(const PF_LayerDef* w, PF_PixelFormat tag) {
  return (tag == kTagAe32 || tag == kTagBGra) && w &&
         (int64_t)w->height * std::llabs((long long)w->rowbytes) >= kStreamBytes;
}

#if defined(TANDRELL_CONVERT_SSE)
// Float pixels p(c, a) at o, whole lines written past the caches when o is
// 16-byte aligned; false (nothing written) otherwise.
template <class Pixel>
bool streamFloatRow(const float* c, const float* a, uint8_t* o, int width, Pixel p) {
  if (reinterpret_cast<uintptr_t>(o) % 16 != 0) return false;
  for (int x = 0; x < width; ++x, c += 4, a += 4, o += 16) _mm_stream_ps(reinterpret_cast<float*>(o), p(c, a));
  _mm_sfence();  // the row is in memory before another thread learns it is done
  return true;
}
#endif

// stream: float rows may be written past the caches (streamsRows).
void convertRowFromFloat(const float* c, const float* a, uint8_t* o, int width, PF_PixelFormat tag,
                         bool stream = false) {
  (void)stream;
  switch (tag) {
    case kTagAe32:
#if defined(TANDRELL_CONVERT_SSE)
      if (stream && streamFloatRow(c, a, o, width, [](const float* c, const float* a) {
            return _mm_setr_ps(cleanAlpha(a[3]), c[0], c[1], c[2]);
          }))
        break;
#endif
      for (int x = 0; x < width; ++x, c += 4, a += 4, o += 16) {
        const float p[4] = {cleanAlpha(a[3]), c[0], c[1], c[2]};
        storePixel(o, p);
      }
      break;
    case kTagAe16: {
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 2 <= width; x += 2, c += 8, a += 8, o += 16) floatsToShorts2(c, a, o);
#endif
      for (; x < width; ++x, c += 4, a += 4, o += 8) {
        const uint16_t p[4] = {(uint16_t)quant(a[3], 32768.0f), (uint16_t)quant(c[0], 32768.0f),
                               (uint16_t)quant(c[1], 32768.0f), (uint16_t)quant(c[2], 32768.0f)};
        storePixel(o, p);
      }
      break;
    }
    case kTagArgb: {
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 4 <= width; x += 4, c += 16, a += 16, o += 16) floatsToBytes4(c, a, o, false);
#endif
      for (; x < width; ++x, c += 4, a += 4, o += 4) {
        o[0] = (uint8_t)quant(a[3], 255.0f);
        o[1] = (uint8_t)quant(c[0], 255.0f);
        o[2] = (uint8_t)quant(c[1], 255.0f);
        o[3] = (uint8_t)quant(c[2], 255.0f);
      }
      break;
    }
    case kTagBgra: {
      int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
      for (; x + 4 <= width; x += 4, c += 16, a += 16, o += 16) floatsToBytes4(c, a, o, true);
#endif
      for (; x < width; ++x, c += 4, a += 4, o += 4) {
        o[0] = (uint8_t)quant(c[2], 255.0f);
        o[1] = (uint8_t)quant(c[1], 255.0f);
        o[2] = (uint8_t)quant(c[0], 255.0f);
        o[3] = (uint8_t)quant(a[3], 255.0f);
      }
      break;
    }
    case kTagBGra:
#if defined(TANDRELL_CONVERT_SSE)
      if (stream && streamFloatRow(c, a, o, width, [](const float* c, const float* a) {
            return _mm_setr_ps(c[2], c[1], c[0], cleanAlpha(a[3]));
          }))
        break;
#endif
      for (int x = 0; x < width; ++x, c += 4, a += 4, o += 16) {
        const float p[4] = {c[2], c[1], c[0], cleanAlpha(a[3])};
        storePixel(o, p);
      }
      break;
    default:
      break;
  }
}

std::atomic<int32_t> premiereFormatLines{0};

void printableTag(PF_PixelFormat tag, char out[4]) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char ch = (unsigned char)((tag >> (8 * i)) & 0xFF);
    out[i] = (ch >= 0x20 && ch <= 0x7E) ? (char)ch : '?';
  }
}

}  // namespace

int bytesPerPixel(PF_PixelFormat tag) {
  switch (tag) {
    case kTagAe32:
    case kTagBGra:
      return 16;
    case kTagAe16:
      return 8;
    case kTagArgb:
    case kTagBgra:
      return 4;
    default:
      return 0;
  }
}

bool isConvertible(PF_PixelFormat tag) { return bytesPerPixel(tag) != 0; }

bool isPremiere(const PF_InData* in_data) { return in_data && in_data->appl_id == kApplIdPremiere; }

PF_PixelFormat worldPixelFormat(PF_InData* in_data, PF_LayerDef* world) {
  if (isPremiere(in_data)) return premiereFrameFormat(in_data, world);
  PF_PixelFormat fmt = kTagBadf;
  {
    ScopedSuite<PF_WorldSuite2> ws(in_data, kPFWorldSuite, kPFWorldSuiteVersion2);
    if (ws && ws->PF_GetPixelFormat) {
      if (ws->PF_GetPixelFormat(world, &fmt) != PF_Err_NONE) fmt = kTagBadf;
    }
  }
  if (fmt != kTagBadf) return fmt;
  // Without the suite: the deep flag marks 16-bit worlds, and rows too short
  // for float pixels are 8-bit; anything else cannot be told apart from a
  // float world and is not read at all.
  if (!world) return kTagBadf;
  if (world->world_flags & PF_WorldFlag_DEEP) return kTagAe16;
  if (world->width > 0 && std::llabs((long long)world->rowbytes) < 16LL * world->width) return kTagArgb;
  return kTagBadf;
}

PF_PixelFormat premiereFrameFormat(PF_InData* in_data, PF_LayerDef* world) {
  PF_PixelFormat label = kTagBadf;
  bool gotValue = false;
  {
    ScopedSuite<PF_PixelFormatSuite1> ps(in_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
    if (ps && ps->GetPixelFormat) {
      PrPixelFormat f = kTagBadf;
      if (ps->GetPixelFormat(world, &f) == PF_Err_NONE) {
        label = f;
        gotValue = true;
      }
    }
  }
  const int64_t a = world ? std::llabs((long long)world->rowbytes) : 0;
  const int64_t W = world ? world->width : 0;
  PF_PixelFormat verdict = kTagBadf;
  if (label == kTagBGra || label == kTagBGrx || label == kTagBadf) {
    verdict = a >= 16 * W ? kTagBGra : (a >= 4 * W ? kTagBgra : kTagBadf);
  } else if (label == kTagBgra || label == kTagBgrx) {
    verdict = a >= 4 * W ? kTagBgra : kTagBadf;
  }
  // A world without a usable width converts as nothing.
  if (!world || W < 1) verdict = kTagBadf;
  const int32_t limit = verdict == kTagBadf ? 29 : 3;
  if (premiereFormatLines.load() <= limit) {
    premiereFormatLines.fetch_add(1);
    char tag[4];
    printableTag(label, tag);
    char line[240];
    std::snprintf(line, sizeof line, "%s: Premiere CPU frame %dx%d rowbytes=%ld label=%s%c%c%c%c -> %s",
                  wiredLook().title.c_str(), world ? (int)world->width : 0, world ? (int)world->height : 0,
                  world ? (long)world->rowbytes : 0L, gotValue ? "" : "(none) ", tag[0], tag[1], tag[2], tag[3],
                  verdict == kTagBGra ? "float BGRA" : verdict == kTagBgra ? "8-bit BGRA" : "NOT SUPPORTED");
    lume::logLine(line);
  }
  return verdict;
}

bool toFloat(PF_InData* in_data, PF_LayerDef* world, std::vector<float>& out, int& width, int& height,
             PF_PixelFormat tag) {
  width = world ? world->width : 0;
  height = world ? world->height : 0;
  if (!world || width < 1 || height < 1 || !world->data) return false;
  out.resize((size_t)width * (size_t)height * 4);
  if (tag == kTagBadf) tag = worldPixelFormat(in_data, world);
  if (!isConvertible(tag) || !worldFits(world, tag)) return false;
  float* base = out.data();
  const int w = width, h = height;
  lume::parallelRows(h, [&](int y0, int y1) {
    for (int i = y0; i < y1; ++i) convertRowToFloat(hostRow(world, i), base + (size_t)(h - 1 - i) * w * 4, w, tag);
  });
  return true;
}

bool fromFloat(PF_InData* in_data, PF_LayerDef* out, const std::vector<float>& colour,
               const std::vector<float>* alpha, int x0, int y0, int srcW, int srcH, PF_PixelFormat tag) {
  if (!out || !out->data || out->width < 1 || out->height < 1) return false;
  if (srcW < 0) {
    srcW = out->width;
    srcH = out->height;
  }
  if (tag == kTagBadf) tag = worldPixelFormat(in_data, out);
  if (!isConvertible(tag) || !worldFits(out, tag)) return false;
  if (x0 < 0 || y0 < 0 || srcW < 1 || srcH < 1) return false;
  if ((int64_t)x0 + out->width > srcW || (int64_t)y0 + out->height > srcH) return false;
  const size_t need = (size_t)srcW * (size_t)srcH * 4;
  const std::vector<float>& a = alpha ? *alpha : colour;
  if (colour.size() < need || a.size() < need) return false;
  const float* cb = colour.data();
  const float* ab = a.data();
  const int W = out->width;
  const bool stream = streamsRows(out, tag);
  lume::parallelRows(out->height, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      const size_t idx = ((size_t)(srcH - 1 - (y0 + i)) * srcW + x0) * 4;
      convertRowFromFloat(cb + idx, ab + idx, const_cast<uint8_t*>(hostRow(out, i)), W, tag, stream);
    }
  });
  return true;
}

namespace {

// Float rows that world rows are staged in, kept by each thread that converts.
std::vector<float>& stagedRows(int which) {
  thread_local std::vector<float> rows[2];
  return rows[which];
}

// The bytes [first, end) that a world's rows span.
void worldSpan(const PF_LayerDef* w, int bpp, uintptr_t& first, uintptr_t& end) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(w->data);
  const int64_t last = (int64_t)(w->height - 1) * (int64_t)w->rowbytes;
  const uintptr_t lo = last < 0 ? base - (uintptr_t)(-last) : base;
  const uintptr_t hi = (last < 0 ? base : base + (uintptr_t)last) + (uintptr_t)w->width * (uintptr_t)bpp;
  first = lo;
  end = hi;
}

// Float RGBA of `count` input pixels of row i from column x0.
void stageInputRow(const HostWorlds& w, int i, int x0, int count, float* d) {
  convertRowToFloat(hostRow(w.input, i) + (ptrdiff_t)x0 * bytesPerPixel(w.inFormat), d, count, w.inFormat);
}

bool isEightBit(PF_PixelFormat tag) { return tag == kTagArgb || tag == kTagBgra; }

// Byte offsets of R, G, B and A in an 8-bit pixel.
struct ByteOrder {
  int r, g, b, a;
};
ByteOrder byteOrder(PF_PixelFormat tag) { return tag == kTagArgb ? ByteOrder{1, 2, 3, 0} : ByteOrder{2, 1, 0, 3}; }

// The packed word of an 8-bit pixel as the OR of one word per channel: the
// import rule packs each channel of the pixel's floats (n / 255) on its own,
// so that the word of a pixel with only that channel set is that channel's
// code in its place.
struct PackTables {
  uint32_t word[4][256];  // R, G, B, A by byte value
};
const PackTables& packTables() {
  static const PackTables t = [] {
    PackTables p{};
    const float* u = by255().data();
    for (int c = 0; c < 4; ++c)
      for (int n = 0; n < 256; ++n) {
        float px[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        px[c] = u[n];
        p.word[c][n] = lume::packFloats4(px);
      }
    return p;
  }();
  return t;
}

// The 8-bit alpha that fromFloat writes for an 8-bit input alpha byte.
const std::array<uint8_t, 256>& alphaBytes() {
  static const std::array<uint8_t, 256> t = [] {
    std::array<uint8_t, 256> a{};
    for (int n = 0; n < 256; ++n) a[(size_t)n] = (uint8_t)quant(by255()[(size_t)n], 255.0f);
    return a;
  }();
  return t;
}

// Packed row of an 8-bit world row at factor 1.
void packEightBitRow(const uint8_t* s, uint32_t* out, int width, PF_PixelFormat tag) {
  const PackTables& t = packTables();
  const ByteOrder o = byteOrder(tag);
  for (int x = 0; x < width; ++x, s += 4)
    out[x] = t.word[0][s[o.r]] | t.word[1][s[o.g]] | t.word[2][s[o.b]] | t.word[3][s[o.a]];
}

// An 8-bit output row from working pixels L (colour as they are, no mix) and
// the 8-bit input row `in` (alpha): fromFloat of k_export's unblended colour
// with the input's alpha.
void exportEightBitRow(const lume::F4* L, const uint8_t* in, PF_PixelFormat inTag, uint8_t* o, int width,
                       PF_PixelFormat tag) {
  const std::array<uint8_t, 256>& alpha = alphaBytes();
  const int ia = byteOrder(inTag).a;
  const ByteOrder d = byteOrder(tag);
  const bool bgra = tag == kTagBgra;
  int x = 0;
#if defined(TANDRELL_CONVERT_SSE)
  const __m128i keep = _mm_set1_epi32(bgra ? 0x00FFFFFF : (int)0xFFFFFF00u);
  const int shift = bgra ? 24 : 0;
  for (; x + 4 <= width; x += 4, L += 4, in += 16, o += 16) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) {
      const __m128 C = _mm_loadu_ps(&L[k].r);
      // ARGB: (-, r, g, b); BGRA: (b, g, r, -); the alpha lane is replaced below.
      q[k] = quant255(bgra ? _mm_shuffle_ps(C, C, _MM_SHUFFLE(3, 0, 1, 2))
                           : _mm_shuffle_ps(C, C, _MM_SHUFFLE(2, 1, 0, 3)));
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    auto at = [&](int k) { return (int)((uint32_t)alpha[in[4 * k + ia]] << shift); };
    const __m128i a = _mm_set_epi32(at(3), at(2), at(1), at(0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_and_si128(bytes, keep), a));
  }
#endif
  for (; x < width; ++x, ++L, in += 4, o += 4) {
    o[d.r] = (uint8_t)quant(L->r, 255.0f);
    o[d.g] = (uint8_t)quant(L->g, 255.0f);
    o[d.b] = (uint8_t)quant(L->b, 255.0f);
    o[d.a] = alpha[in[ia]];
  }
}

}  // namespace

bool worldReadable(const PF_LayerDef* w, PF_PixelFormat tag) { return isConvertible(tag) && worldFits(w, tag); }

bool worldsFit(const HostWorlds& w) {
  if (!isConvertible(w.inFormat) || !isConvertible(w.outFormat)) return false;
  if (!worldFits(w.input, w.inFormat) || !worldFits(w.output, w.outFormat)) return false;
  if (w.ox < 0 || w.oy < 0 || (int64_t)w.ox + w.output->width > w.input->width ||
      (int64_t)w.oy + w.output->height > w.input->height)
    return false;
  uintptr_t a0, a1, b0, b1;
  worldSpan(w.input, bytesPerPixel(w.inFormat), a0, a1);
  worldSpan(w.output, bytesPerPixel(w.outFormat), b0, b1);
  return a1 <= b0 || b1 <= a0;
}

namespace {

// At factor 1 packed row y of an 8-bit world is world row y, every pixel inside the picture.
bool packsEightBitRows(const ImportState& s, const HostWorlds& w) {
  return s.factor <= 1 && isEightBit(w.inFormat) && s.width <= w.input->width && s.height <= w.input->height &&
         s.fullHeight == w.input->height;
}

}  // namespace

void importWorldRows(const ImportState& s, const HostWorlds& w, const lume::DBufPtr& block, int y0, int y1) {
  if (s.width <= 0 || s.height <= 0) return;
  const int W = w.input->width, H = w.input->height;
  const int f = s.factor < 1 ? 1 : s.factor;
  const lume::ImportArgs a{s.width, s.height, HostImg{}, 0, 0, s.fullHeight, s.factor, block->as<uint32_t>()};
  if (packsEightBitRows(s, w)) {
    for (int y = y0; y < y1; ++y)
      packEightBitRow(hostRow(w.input, y), a.dst + (int64_t)y * s.width, s.width, w.inFormat);
    return;
  }
  std::vector<float>& buf = stagedRows(0);
  buf.resize((size_t)W * (size_t)f * 4);
  lume::ImportArgs r = a;
  for (int y = y0; y < y1; ++y) {
    // Packed row y reads float rows H - 1 - f y - dy (dy < f), which hold
    // world rows f y + dy; the valid area is those rows of the picture.
    const int64_t end = (int64_t)H - (int64_t)f * y;
    const int64_t top = std::max<int64_t>(0, end - f), bottom = std::max<int64_t>(top, end);
    for (int64_t k = 0; top + k < bottom; ++k)
      stageInputRow(w, (int)(H - 1 - top - k), 0, W, buf.data() + (size_t)k * W * 4);
    r.src = HostImg{buf.data(), (int64_t)W * 16, 4, 0, (int32_t)top, W, (int32_t)bottom, 0};
    k_import_cpu_rows(r, y, y + 1);
  }
}

void importWorldInto(const ImportState& s, const HostWorlds& w, const lume::DBufPtr& block) {
  if (s.width > 0 && s.height > 0)
    lume::parallelRows(s.height, s.width, [&](int y0, int y1) { importWorldRows(s, w, block, y0, y1); });
}

lume::DBufPtr importWorld(const ImportState& s, const HostWorlds& w) {
  lume::DBufPtr block = lume::poolAlloc(s.pool, (size_t)s.ctx->width * (size_t)s.ctx->height * 4);
  importWorldInto(s, w, block);
  return block;
}

lume::DBufPtr importWorldSamples(const ImportState& s, const HostWorlds& w) {
  lume::DBufPtr block = lume::poolAlloc(s.pool, (size_t)s.ctx->width * (size_t)s.ctx->height * 4);
  if (s.width <= 0 || s.height <= 0 || s.factor > 1) return block;
  uint32_t* dst = block->as<uint32_t>();
  const int H = w.input->height;
  const bool eightBit = packsEightBitRows(s, w);
  for (int k = 0; k < kSignatureSamples; ++k) {
    int x, y;
    lume::sigSamplePoint(k, s.width, s.height, x, y);
    uint32_t* word = dst + (int64_t)y * s.width + x;
    if (eightBit) {
      packEightBitRow(hostRow(w.input, y) + (ptrdiff_t)x * 4, word, 1, w.inFormat);
      continue;
    }
    // Packed pixel (x, y) is the pixel of float row H - 1 - y (world row y)
    // at column x, imported alone by the rule.
    float pixel[4];
    stageInputRow(w, y, x, 1, pixel);
    const int32_t Y = H - 1 - y;
    const lume::ImportArgs one{1, 1, HostImg{pixel, 16, 4, x, Y, x + 1, Y + 1, 0}, x, Y, 1, 1, word};
    k_import_cpu_rows(one, 0, 1);
  }
  return block;
}

lume::DBufPtr importWorldInPlace(PF_InData* in_data, const ImportState& s, PF_LayerDef* world,
                                 PF_PixelFormat format) {
  if (!world || world->width != s.fullWidth || world->height != s.fullHeight) return nullptr;
  const PF_PixelFormat tag = format == kTagBadf ? worldPixelFormat(in_data, world) : format;
  if (!worldReadable(world, tag)) return nullptr;
  HostWorlds w;
  w.input = world;
  w.inFormat = tag;
  return importWorld(s, w);
}

namespace {

// Output rows [i0, i1) of exportToWorld, on the calling thread.
void exportWorldRows(const lume::ExportArgs& e, const HostWorlds& w, int i0, int i1) {
  const int outW = w.output->width, H = w.input->height;
  // Between 8-bit worlds, without mix or upscale, every pixel of a row whose
  // working row and columns all lie in the covered image takes its colour as
  // it is; the window's columns [ox, ox + outW) are launch columns.
  const int64_t u0 = (int64_t)w.ox - e.areaX, u1 = u0 + outW;
  const bool eightBit = isEightBit(w.inFormat) && isEightBit(w.outFormat) && e.upscale <= 1 && !(e.mix < 0.999f) &&
                        e.image && e.originX == 0 && e.originY == 0 && e.width >= w.ox + outW && u0 >= 0 &&
                        u1 <= std::min(e.areaWidth, e.imageWidth);
  const bool stream = streamsRows(w.output, w.outFormat);
  std::vector<float>& src = stagedRows(0);
  std::vector<float>& dst = stagedRows(1);
  lume::ExportArgs r = e;
  for (int i = i0; i < i1; ++i) {
    // Output row i is float row Y of the input's size, columns from ox.
    const int Y = H - 1 - (w.oy + i);
    const int v = (e.areaY + e.areaHeight - 1) - Y;
    if (eightBit && Y < e.height && v >= 0 && v < e.areaHeight && v < e.imageHeight) {
      exportEightBitRow(e.image + (int64_t)v * e.imageWidth + u0,
                        hostRow(w.input, w.oy + i) + (ptrdiff_t)w.ox * 4, w.inFormat,
                        const_cast<uint8_t*>(hostRow(w.output, i)), outW, w.outFormat);
      continue;
    }
    src.resize((size_t)outW * 4);
    dst.resize((size_t)outW * 4);
    stageInputRow(w, w.oy + i, w.ox, outW, src.data());
    r.src = HostImg{src.data(), (int64_t)outW * 16, 4, w.ox, Y, w.ox + outW, Y + 1, 0};
    r.dst = HostImg{dst.data(), (int64_t)outW * 16, 4, w.ox, Y, w.ox + outW, Y + 1, 0};
    k_export_cpu_rows(r, Y, Y + 1);
    convertRowFromFloat(dst.data(), src.data(), const_cast<uint8_t*>(hostRow(w.output, i)), outW, w.outFormat,
                        stream);
  }
}

}  // namespace

void exportToWorld(const lume::ExportArgs& e, const HostWorlds& w) {
  lume::parallelRows(w.output->height, w.output->width, [&](int i0, int i1) { exportWorldRows(e, w, i0, i1); });
}

void exportImageRows(const lume::ExportArgs& e, const HostWorlds& w, int v0, int v1) {
  // Output row i is float row H - 1 - (oy + i) of the input's size, which
  // reads working row areaY + oy + i (areaHeight = H).
  const int64_t first = (int64_t)v0 - e.areaY - w.oy, end = (int64_t)v1 - e.areaY - w.oy;
  const int i0 = (int)std::clamp<int64_t>(first, 0, w.output->height);
  const int i1 = (int)std::clamp<int64_t>(end, 0, w.output->height);
  if (i0 < i1) exportWorldRows(e, w, i0, i1);
}

void passWorldThrough(const HostWorlds& w) {
  const int outW = w.output->width;
  const bool stream = streamsRows(w.output, w.outFormat);
  lume::parallelRows(w.output->height, outW, [&](int i0, int i1) {
    std::vector<float>& row = stagedRows(0);
    row.resize((size_t)outW * 4);
    for (int i = i0; i < i1; ++i) {
      stageInputRow(w, w.oy + i, w.ox, outW, row.data());
      convertRowFromFloat(row.data(), row.data(), const_cast<uint8_t*>(hostRow(w.output, i)), outW, w.outFormat,
                          stream);
    }
  });
}

void fitTo(const std::vector<float>& src, int srcW, int srcH, std::vector<float>& dst, int dstW, int dstH) {
  dst.assign((size_t)std::max(dstW, 0) * (size_t)std::max(dstH, 0) * 4, 0.0f);
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || src.size() < (size_t)srcW * srcH * 4) return;
  const float s = std::max((float)dstH / (float)srcH, (float)dstW / (float)srcW);
  const float ox = ((float)srcW - (float)dstW / s) * 0.5f;
  const float oy = ((float)srcH - (float)dstH / s) * 0.5f;
  const float* S = src.data();
  float* D = dst.data();
  lume::parallelRows(dstH, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      float gy = ((float)i + 0.5f) / s + oy - 0.5f;
      gy = std::min(gy, (float)(srcH - 1));
      int y0 = 0;
      float fy = 0;
      if (gy > 0) {
        y0 = (int)gy;
        fy = gy - (float)y0;
      }
      const int y1 = std::min(y0 + 1, srcH - 1);
      for (int j = 0; j < dstW; ++j) {
        float gx = ((float)j + 0.5f) / s + ox - 0.5f;
        gx = std::min(gx, (float)(srcW - 1));
        int x0 = 0;
        float fx = 0;
        if (gx > 0) {
          x0 = (int)gx;
          fx = gx - (float)x0;
        }
        const int x1 = std::min(x0 + 1, srcW - 1);
        const float* p00 = S + ((size_t)y0 * srcW + x0) * 4;
        const float* p01 = S + ((size_t)y0 * srcW + x1) * 4;
        const float* p10 = S + ((size_t)y1 * srcW + x0) * 4;
        const float* p11 = S + ((size_t)y1 * srcW + x1) * 4;
        float* d = D + ((size_t)i * dstW + j) * 4;
        for (int c = 0; c < 4; ++c)
          d[c] = (p00[c] * (1 - fx) + p01[c] * fx) * (1 - fy) + (p10[c] * (1 - fx) + p11[c] * fx) * fy;
      }
    }
  });
}

// One rule for the host side and the conversion kernels.
uint16_t floatToHalf(float v) { return aegpu::floatToHalf(v); }

float halfToFloat(uint16_t h) { return aegpu::halfToFloat(h); }

bool hostRowsToFloat(const void* bytes, int32_t rowBytes, bool half, int width, int height, std::vector<float>& out) {
  out.resize((size_t)std::max(width, 0) * (size_t)std::max(height, 0) * 4);
  if (!bytes || width < 1 || height < 1) return false;
  const int64_t need = (int64_t)width * (half ? 8 : 16);
  if (rowBytes < need) return false;
  const uint8_t* base = static_cast<const uint8_t*>(bytes);
  float* o = out.data();
  lume::parallelRows(height, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      const uint8_t* row = base + (size_t)i * (size_t)rowBytes;
      float* d = o + (size_t)(height - 1 - i) * width * 4;
      const uint8_t* s = row;
      if (half) {
        for (int x = 0; x < width; ++x, s += 8, d += 4) {
          uint16_t p[4];
          loadPixel(s, p);
          d[0] = halfToFloat(p[2]);
          d[1] = halfToFloat(p[1]);
          d[2] = halfToFloat(p[0]);
          d[3] = halfToFloat(p[3]);
        }
      } else {
        for (int x = 0; x < width; ++x, s += 16, d += 4) {
          float p[4];
          loadPixel(s, p);
          d[0] = p[2];
          d[1] = p[1];
          d[2] = p[0];
          d[3] = p[3];
        }
      }
    }
  });
  return true;
}

bool incomingFrameToFloat(PF_InData* in_data, PF_LayerDef* layer, std::vector<float>& out, int width, int height) {
  if (!layer || !layer->data || layer->width < 1 || layer->height < 1) return false;
  int w = 0, h = 0;
  if (layer->width == width && layer->height == height) return toFloat(in_data, layer, out, w, h, kTagBadf);
  std::vector<float>& fit = scratch(kScratchFit);
  if (!toFloat(in_data, layer, fit, w, h, kTagBadf)) return false;
  fitTo(fit, w, h, out, width, height);
  return true;
}

HostImg floatImg(std::vector<float>& buf, int width, int height) {
  return HostImg{buf.data(), (int64_t)width * 16, 4, 0, 0, width, height, 0};
}

void logHostLine(const std::string& text) { lume::logLine(text); }

bool aeAvailableFor(std::string* reason) { return aeAvailable(reason); }

}  // namespace tandrell
