#include "tools/common/png_io.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "platform/os/os.h"
#include "tools/common/quick_deflate.h"

namespace tools {

namespace {

struct PngError {
  char text[200] = "";
};

void onError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg ? msg : "libpng error");
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// IDAT chunks of at most 1 GiB (a chunk's length must stay below 2^31).
constexpr size_t kMaxChunk = (size_t)1 << 30;

// Pixels of RGBA samples of 8 or 16 bits (big-endian) as floats scaled by
// their depth (v / 255 or v / 65535, each rounded once as the division
// rounds it), in RGBA order or (alphaFirst) ARGB.
template <int Depth, bool AlphaFirst>
void samplesToFloats(const uint8_t* src, size_t pixels, float* out) {
  constexpr float kTop = Depth == 16 ? 65535.0f : 255.0f;
  constexpr size_t kBytes = Depth / 8;
  size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Four pixels at a time: the samples widened to 32 bits, converted exactly
  // and divided (the vector division rounds as the scalar one does).
  const __m128 top = _mm_set1_ps(kTop);
  const __m128i zero = _mm_setzero_si128();
  auto store = [&](__m128i samples, float* o) {
    __m128 v = _mm_div_ps(_mm_cvtepi32_ps(samples), top);
    if (AlphaFirst) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3));
    _mm_storeu_ps(o, v);
  };
  for (; i + 4 <= pixels; i += 4, src += 4 * 4 * kBytes, out += 16) {
    if (Depth == 16) {
      for (int half = 0; half < 2; ++half) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * half));
        w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));  // big-endian to native
        store(_mm_unpacklo_epi16(w, zero), out + 8 * half);
        store(_mm_unpackhi_epi16(w, zero), out + 8 * half + 4);
      }
    } else {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
      store(_mm_unpacklo_epi16(lo, zero), out);
      store(_mm_unpackhi_epi16(lo, zero), out + 4);
      store(_mm_unpacklo_epi16(hi, zero), out + 8);
      store(_mm_unpackhi_epi16(hi, zero), out + 12);
    }
  }
#endif
  for (; i < pixels; ++i, out += 4)
    for (int c = 0; c < 4; ++c, src += kBytes) {
      const unsigned v = Depth == 16 ? (unsigned)src[0] << 8 | src[1] : src[0];
      out[AlphaFirst ? (c + 1) % 4 : c] = (float)v / kTop;
    }
}

void toFloats(const uint8_t* src, size_t pixels, int depth, bool alphaFirst, float* out) {
  if (depth == 16)
    alphaFirst ? samplesToFloats<16, true>(src, pixels, out) : samplesToFloats<16, false>(src, pixels, out);
  else
    alphaFirst ? samplesToFloats<8, true>(src, pixels, out) : samplesToFloats<8, false>(src, pixels, out);
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The Paeth filter's prediction of a byte from its left, upper and upper-left
// neighbours: the one nearest to a + b - c, a first, then b.
inline int paethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__SSE2__) || defined(_M_X64)
inline __m128i selected(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
inline __m128i absoluteDifference(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }
inline __m128i atMost(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }

// paethPredictor() of 16 bytes at once, in bytes: pa = |b - c|, pb = |a - c|,
// and pc = |(b - c) + (a - c)| their sum where the two differences have one
// sign (saturated at 255, which changes no comparison with pa or pb), else
// the difference of the two.
inline __m128i paethPredictor16(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = absoluteDifference(b, c), pb = absoluteDifference(a, c);
  const __m128i oneSign = _mm_cmpeq_epi8(atMost(c, b), atMost(c, a));
  const __m128i pc = selected(oneSign, _mm_adds_epu8(pa, pb), absoluteDifference(pa, pb));
  const __m128i takeA = _mm_and_si128(atMost(pa, pb), atMost(pa, pc));
  return selected(takeA, a, selected(atMost(pb, pc), b, c));
}

// Undoes the Paeth filter of a row of pixels of Bytes bytes (the row above
// given), a pixel at a time: its left neighbour is the pixel just decoded.
template <size_t Bytes>
void unPaeth(uint8_t* row, const uint8_t* prev, size_t n) {
  static_assert(Bytes == 4 || Bytes == 8);
  auto load = [](const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, Bytes);
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v));
  };
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t x = 0; x < n; x += Bytes) {
    const __m128i b = load(prev + x);
    a = _mm_add_epi8(load(row + x), paethPredictor16(a, b, c));
    uint64_t v;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), a);
    std::memcpy(row + x, &v, Bytes);
    c = b;
  }
}

// Undoes the Sub filter of a row of pixels of Bytes bytes, 16 bytes at a
// time: each pixel plus the sum of those before it in the vector (two
// shifted adds), plus the last pixel decoded before the vector. The bytes
// past the last whole vector are left to the caller.
template <size_t Bytes>
size_t unSub(uint8_t* row, size_t n) {
  static_assert(Bytes == 4 || Bytes == 8);
  __m128i last = _mm_setzero_si128();  // the pixel before, in every lane
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    if (Bytes == 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
    last = Bytes == 4 ? _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)) : _mm_unpackhi_epi64(v, v);
  }
  return x;
}
#endif

// Undoes a row's filter in place (bpp: bytes a pixel; prev: the row above,
// decoded, or null for the first). False for an unknown filter.
bool unfiltered(int filter, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1: {
      size_t x = bpp;
#if defined(__SSE2__) || defined(_M_X64)
      if (bpp == 4) x = std::max(x, unSub<4>(row, n));
      if (bpp == 8) x = std::max(x, unSub<8>(row, n));
#endif
      for (; x < n; ++x) row[x] = (uint8_t)(row[x] + row[x - bpp]);
      return true;
    }
    case 2:
      if (prev)
        for (size_t x = 0; x < n; ++x) row[x] = (uint8_t)(row[x] + prev[x]);
      return true;
    case 3:
      for (size_t x = 0; x < n; ++x) {
        const unsigned a = x >= bpp ? row[x - bpp] : 0, b = prev ? prev[x] : 0;
        row[x] = (uint8_t)(row[x] + ((a + b) >> 1));
      }
      return true;
    case 4:
      if (!prev) return unfiltered(1, row, prev, n, bpp);  // above the first row are zeros: Sub
#if defined(__SSE2__) || defined(_M_X64)
      if (bpp == 4) return unPaeth<4>(row, prev, n), true;
      if (bpp == 8) return unPaeth<8>(row, prev, n), true;
#endif
      for (size_t x = 0; x < n; ++x)
        row[x] = (uint8_t)(row[x] + (x < bpp ? prev[x] : paethPredictor(row[x - bpp], prev[x], prev[x - bpp])));
      return true;
    default:
      return false;
  }
}

// The storage of a picture's rows as they are decoded: a picture of this
// size keeps its own as it stands; any other has storage for every row made
// at once but grows into it a row at a time, so that fresh memory is first
// touched a row at a time, in cache, just before the row's values are
// written over it (zeroing a whole fresh frame first would cost a pass of
// its own over memory).
class RowStore {
 public:
  RowStore(std::vector<float>& values, size_t rowValues, size_t rows)
      : values_(values), rowValues_(rowValues), grows_(values.size() != rowValues * rows) {
    if (!grows_) return;
    values.clear();
    values.reserve(rowValues * rows);
  }
  float* row(size_t y) {
    if (grows_ && values_.size() < rowValues_ * (y + 1)) values_.resize(rowValues_ * (y + 1));
    return values_.data() + rowValues_ * y;
  }

 private:
  std::vector<float>& values_;
  size_t rowValues_;
  bool grows_;
};

// What one thread keeps between the files it reads.
constexpr size_t kReadStep = (size_t)1 << 20;  // the least a file's buffer grows by while it is read
struct DecodeScratch {
  libdeflate_decompressor* inflater = nullptr;
  std::vector<uint8_t> file, compressed, raw;
  ~DecodeScratch() { libdeflate_free_decompressor(inflater); }
};

// The files most frames are, RGB or RGBA of 8 or 16 bits, not interlaced,
// without a transparent colour, decoded from the whole file in memory (size
// bytes, a PNG signature first): every chunk's CRC checked, the rows inflated
// at once by libdeflate (straight from the file when it has one IDAT chunk).
// False for any other file and for anything amiss, which libpng then reads or
// tells.
bool decodedQuickly(const uint8_t* file, size_t size, DecodeScratch& scratch, FloatPicture& pic) {
  if (size < 8 + 25 || bigEndian32(&file[8]) != 13 || std::memcmp(&file[12], "IHDR", 4) != 0) return false;
  const uint8_t* h = &file[16];
  const uint32_t width = bigEndian32(h), height = bigEndian32(h + 4);
  const int depth = h[8], type = h[9];
  if ((depth != 8 && depth != 16) || (type != 2 && type != 6) || h[10] || h[11] || h[12] || width == 0 ||
      height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || (size_t)width * height > ((size_t)1 << 31))
    return false;
  scratch.compressed.clear();
  const uint8_t* idat = nullptr;  // the stream while it is one chunk's data
  size_t idatBytes = 0;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (at + 12 > size) return false;  // cut short
    const uint32_t n = bigEndian32(&file[at]);
    if (n > size - at - 12) return false;
    const uint8_t* type4 = &file[at + 4];
    if (libdeflate_crc32(0, type4, (size_t)n + 4) != bigEndian32(type4 + 4 + n)) return false;
    if (std::memcmp(type4, "tRNS", 4) == 0) return false;
    if (std::memcmp(type4, "IDAT", 4) == 0) {
      if (!idat && scratch.compressed.empty()) {
        idat = type4 + 4;
        idatBytes = n;
      } else {
        if (idat) scratch.compressed.assign(idat, idat + idatBytes);
        idat = nullptr;
        scratch.compressed.insert(scratch.compressed.end(), type4 + 4, type4 + 4 + n);
      }
    }
    ended = std::memcmp(type4, "IEND", 4) == 0;
    at += 12 + (size_t)n;
  }
  if (!idat) {
    idat = scratch.compressed.data();
    idatBytes = scratch.compressed.size();
  }
  const size_t channels = type == 6 ? 4 : 3, bpp = channels * (size_t)(depth / 8), stride = bpp * width;
  scratch.raw.resize((stride + 1) * height);
  if (!scratch.inflater) scratch.inflater = libdeflate_alloc_decompressor();
  // Exactly the rows' bytes, or the stream is damaged.
  if (!scratch.inflater || libdeflate_zlib_decompress(scratch.inflater, idat, idatBytes, scratch.raw.data(),
                                                      scratch.raw.size(), nullptr) != LIBDEFLATE_SUCCESS)
    return false;
  pic.bitDepth = depth;
  pic.width = (int)width;
  pic.height = (int)height;
  RowStore out(pic.rgba, (size_t)width * 4, height);
  std::vector<uint8_t> rgba(channels == 3 ? (size_t)width * 4 * (size_t)(depth / 8) : 0);
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = scratch.raw.data() + (stride + 1) * y;
    const uint8_t* prev = y ? row + 1 - (stride + 1) : nullptr;  // the row above, decoded in place
    if (!unfiltered(row[0], row + 1, prev, stride, bpp)) return false;
    const uint8_t* samples = row + 1;
    if (channels == 3) {  // opaque: alpha of the full value
      const size_t sample = (size_t)(depth / 8);
      for (size_t x = 0; x < width; ++x) {
        std::memcpy(&rgba[x * 4 * sample], samples + x * 3 * sample, 3 * sample);
        std::memset(&rgba[(x * 4 + 3) * sample], 0xff, sample);
      }
      samples = rgba.data();
    }
    toFloats(samples, width, depth, pic.alphaFirst, out.row(y));
  }
  return true;
}

// Decodes fp into pic as floats, row by row (an interlaced file whole
// first). Every object with a destructor is the caller's: a libpng error
// returns here by longjmp.
bool decode(std::FILE* fp, png_structp png, png_infop info, PngError& err, FloatPicture& pic,
            std::vector<uint8_t>& bytes, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, fp);
  png_read_info(png, info);
  pic.bitDepth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int width = (int)png_get_image_width(png, info), height = (int)png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info), rowValues = (size_t)width * 4;
  if (png_get_channels(png, info) != 4 || rowBytes != rowValues * (size_t)(depth / 8)) {
    std::snprintf(err.text, sizeof err.text, "unexpected layout after conversion to RGBA");
    return false;
  }
  pic.width = width;
  pic.height = height;
  if (passes > 1) {
    pic.rgba.resize(rowValues * (size_t)height);  // a picture of this size keeps its storage
    bytes.resize(rowBytes * (size_t)height);
    rows.resize((size_t)height);
    for (int y = 0; y < height; ++y) rows[(size_t)y] = bytes.data() + rowBytes * (size_t)y;
    png_read_image(png, rows.data());
    toFloats(bytes.data(), (size_t)width * (size_t)height, depth, pic.alphaFirst, pic.rgba.data());
  } else {
    bytes.resize(rowBytes);
    RowStore out(pic.rgba, rowValues, (size_t)height);
    for (int y = 0; y < height; ++y) {
      png_read_row(png, bytes.data(), nullptr);
      toFloats(bytes.data(), (size_t)width, depth, pic.alphaFirst, out.row((size_t)y));
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// v (NaN as 0, clamped to 0..1) scaled by top and rounded half away from
// zero: std::lround(v * top) without the call (p - i is exact, so the
// rounding edge is too).
inline unsigned quantised(float v, float top) {
  const float p = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * top;
  const unsigned i = (unsigned)p;
  return i + (p - (float)i >= 0.5f ? 1u : 0u);
}

#if defined(__SSE2__) || defined(_M_X64)
// quantised() of four values at once, bit for bit: max(v, 0) gives 0 for NaN
// as the comparison does, and the conversion truncates as the cast does.
inline __m128i quantised4(__m128 v, __m128 top) {
  const __m128 p = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)), top);
  const __m128i i = _mm_cvttps_epi32(p);
  const __m128 up = _mm_cmpge_ps(_mm_sub_ps(p, _mm_cvtepi32_ps(i)), _mm_set1_ps(0.5f));
  return _mm_sub_epi32(i, _mm_castps_si128(up));  // the mask is -1 where it rounds up
}

// Pixel x of src in RGBA order (from ARGB when alphaFirst).
inline __m128 pixelRgba(const float* src, int x, bool alphaFirst) {
  const __m128 v = _mm_loadu_ps(src + 4 * (size_t)x);
  return alphaFirst ? _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)) : v;
}
#endif

// The pixels to encode: 8-bit RGBA bytes, or floats (RGBA, or ARGB with
// alphaFirst) written as RGBA at 8 or 16 bits.
struct Rows {
  const uint8_t* bytes = nullptr;
  const float* floats = nullptr;
  bool alphaFirst = false;
  int width = 0, height = 0, depth = 8;
  const RowsRead* rowsRead = nullptr;  // told of the rows filled, band by band

  // Rows [y0, y1), filled, are not read again.
  void read(int y0, int y1) const {
    if (rowsRead && *rowsRead) (*rowsRead)(y0, y1);
  }

  size_t rowBytes() const { return (size_t)width * 4 * (size_t)(depth / 8); }

  // Row y as the file's samples (big-endian at 16 bits).
  void fill(int y, uint8_t* row) const {
    const size_t n = (size_t)width * 4;
    if (bytes) {
      std::memcpy(row, bytes + n * (size_t)y, n);
      return;
    }
    const float* src = floats + n * (size_t)y;
    const float top = depth == 16 ? 65535.0f : 255.0f;
    int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Four pixels at a time: 16 samples packed to bytes, or to 16 bits
    // (offset by 32768 through the signed pack) with their bytes swapped.
    const __m128 top4 = _mm_set1_ps(top);
    for (; x + 4 <= width; x += 4) {
      __m128i q[4];
      for (int k = 0; k < 4; ++k) q[k] = quantised4(pixelRgba(src, x + k, alphaFirst), top4);
      if (depth == 16) {
        const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16((short)0x8000);
        for (int k = 0; k < 4; k += 2) {
          __m128i w = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(q[k], bias), _mm_sub_epi32(q[k + 1], bias)), flip);
          w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8 * (size_t)(x + k)), w);
        }
      } else {
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * (size_t)x), b);
      }
    }
#endif
    const int c0 = alphaFirst ? 1 : 0;
    for (; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        const unsigned q = quantised(src[4 * (size_t)x + (size_t)((c + c0) % 4)], top);
        if (depth == 16) {
          row[8 * (size_t)x + 2 * c] = (uint8_t)(q >> 8);
          row[8 * (size_t)x + 2 * c + 1] = (uint8_t)q;
        } else {
          row[4 * (size_t)x + c] = (uint8_t)q;
        }
      }
  }
};

void appendBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, and the CRC of type and data.
void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t n) {
  appendBigEndian(out, (uint32_t)n);
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  appendBigEndian(out, libdeflate_crc32(0, out.data() + at, n + 4));
}

// What one thread keeps between pictures: the compressor it made for the
// small writes and the buffers of the filtered rows and of their compressed
// stream (a frame's worth each: allocating them anew for every frame costs
// their page faults).
struct EncodeScratch {
  libdeflate_compressor* small = nullptr;
  std::vector<uint8_t> filtered, deflated, row, twoRows;
  ~EncodeScratch() { libdeflate_free_compressor(small); }
  libdeflate_compressor* compressor() {
    if (!small) small = libdeflate_alloc_compressor(kSmallLevel);
    return small;
  }
  static constexpr int kSmallLevel = 6;  // libdeflate's default
};

// Every row with the Sub filter (each byte less the same channel's byte of the
// pixel before it): cheap to compute, and it turns smooth runs into small
// repeating values that compress quickly.
void subFiltered(const Rows& rows, std::vector<uint8_t>& row, std::vector<uint8_t>& filtered) {
  const size_t stride = rows.rowBytes(), bpp = (size_t)4 * (size_t)(rows.depth / 8);
  row.resize(stride);
  filtered.resize((stride + 1) * (size_t)rows.height);
  const uint8_t* r = row.data();  // (plain pointers: the byte stores would otherwise reload the vectors' own)
  for (int y = 0; y < rows.height; ++y) {
    rows.fill(y, row.data());
    uint8_t* f = filtered.data() + (stride + 1) * (size_t)y;
    f[0] = 1;  // Sub
    for (size_t x = 0; x < bpp; ++x) f[1 + x] = r[x];
    for (size_t x = bpp; x < stride; ++x) f[1 + x] = (uint8_t)(r[x] - r[x - bpp]);
    rows.read(y, y + 1);
  }
}

// Rows of a quick write, filtered and compressed by QuickDeflate a band at a
// time (while the band is in cache), in order, into `deflated`. Every row
// has the Paeth filter: of smooth areas, edges and flat ones it leaves more
// zeros and repeats than Sub or Up (and the low bytes of 16-bit samples are
// mostly noise that no filter predicts).
class QuickRows {
 public:
  QuickRows(const Rows& rows, std::vector<uint8_t>& filtered, std::vector<uint8_t>& twoRows,
            std::vector<uint8_t>& deflated)
      : stride_(rows.rowBytes()),
        line_(stride_ + 1),
        bpp_((size_t)4 * (size_t)(rows.depth / 8)),
        filtered_(filtered),
        stream_(deflated, bpp_) {
    filtered.resize(line_ * (size_t)rows.height);
    twoRows.assign(2 * (bpp_ + stride_), 0);  // each with a pixel of zeros before it
    row_ = twoRows.data() + bpp_;
    up_ = row_ + stride_ + bpp_;
  }
  // Rows [y(), y1) of `rows`.
  void add(const Rows& rows, int y1) {
    constexpr size_t kBandBytes = (size_t)1 << 18;
    const int band = (int)std::max<size_t>(1, kBandBytes / line_);
    for (int y0 = y_; y0 < y1; y0 += band) {
      const int end = std::min(y1, y0 + band);
      for (int y = y0; y < end; ++y) {
        rows.fill(y, row_);
        uint8_t* f = filtered_.data() + line_ * (size_t)y;
        f[0] = 4;  // Paeth
        paethFiltered(row_, up_, stride_, bpp_, f + 1);
        std::swap(row_, up_);
      }
      rows.read(y0, end);
      stream_.add(filtered_.data(), line_ * (size_t)y0, line_ * (size_t)end);
    }
    y_ = std::max(y_, y1);
  }
  int y() const { return y_; }
  size_t finish() { return stream_.finish(); }  // the stream's size

 private:
  size_t stride_, line_, bpp_;
  std::vector<uint8_t>& filtered_;
  uint8_t* row_;
  uint8_t* up_;  // the row above
  QuickDeflate stream_;
  int y_ = 0;
};

bool validRows(const Rows& rows, std::string* error) {
  if (rows.width > 0 && rows.height > 0 && (rows.depth == 8 || rows.depth == 16)) return true;
  if (error) *error = "empty picture";
  return false;
}

// The PNG file of compressed rows: signature, header, the compressed rows in
// IDAT chunks, end.
void assembled(const Rows& rows, const uint8_t* deflated, size_t n, std::vector<uint8_t>& out) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.reserve(sizeof kSignature + 25 + n + 12 * (n / kMaxChunk + 1) + 12);
  out.assign(kSignature, kSignature + sizeof kSignature);
  std::vector<uint8_t> header;
  appendBigEndian(header, (uint32_t)rows.width);
  appendBigEndian(header, (uint32_t)rows.height);
  const uint8_t rest[5] = {(uint8_t)rows.depth, 6 /* RGBA */, 0 /* deflate */, 0 /* adaptive filters */,
                           0 /* not interlaced */};
  header.insert(header.end(), rest, rest + 5);
  appendChunk(out, "IHDR", header.data(), header.size());
  for (size_t at = 0; at < n; at += kMaxChunk) appendChunk(out, "IDAT", deflated + at, std::min(kMaxChunk, n - at));
  appendChunk(out, "IEND", nullptr, 0);
}

// The PNG file of the rows.
bool encodeRows(const Rows& rows, bool fast, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  if (!validRows(rows, error)) return false;
  thread_local EncodeScratch scratch;
  size_t deflated = 0;
  if (fast) {
    QuickRows quick(rows, scratch.filtered, scratch.twoRows, scratch.deflated);
    quick.add(rows, rows.height);
    deflated = quick.finish();
  } else {
    libdeflate_compressor* c = scratch.compressor();
    if (!c) {
      if (error) *error = "cannot encode PNG: out of memory";
      return false;
    }
    subFiltered(rows, scratch.row, scratch.filtered);
    scratch.deflated.resize(libdeflate_zlib_compress_bound(c, scratch.filtered.size()));
    deflated = libdeflate_zlib_compress(c, scratch.filtered.data(), scratch.filtered.size(), scratch.deflated.data(),
                                        scratch.deflated.size());
    if (deflated == 0) {
      if (error) *error = "cannot encode PNG: the compressed rows do not fit";
      return false;
    }
  }
  assembled(rows, scratch.deflated.data(), deflated, out);
  return true;
}

}  // namespace

void paethFiltered(const uint8_t* row, const uint8_t* up, size_t n, size_t bpp, uint8_t* out) {
  const uint8_t* left = row - bpp;
  const uint8_t* upLeft = up - bpp;
  size_t x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; x + 16 <= n; x += 16) {
    const __m128i predicted = paethPredictor16(load(left + x), load(up + x), load(upLeft + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_sub_epi8(load(row + x), predicted));
  }
#endif
  for (; x < n; ++x) out[x] = (uint8_t)(row[x] - paethPredictor(left[x], up[x], upLeft[x]));
}

struct RowEncoder::State {
  Rows rows;
  std::vector<uint8_t> filtered, twoRows, deflated;
  std::unique_ptr<QuickRows> quick;  // made with the first rows
  bool ended = false;
};

RowEncoder::RowEncoder(int width, int height, int bitDepth, bool alphaFirst) : s_(std::make_unique<State>()) {
  s_->rows.alphaFirst = alphaFirst;
  s_->rows.width = width;
  s_->rows.height = height;
  s_->rows.depth = bitDepth;
}

RowEncoder::~RowEncoder() = default;

int RowEncoder::rowsAdded() const { return s_->quick ? s_->quick->y() : 0; }

void RowEncoder::add(const float* rgba, int y1) {
  if (s_->ended || !validRows(s_->rows, nullptr)) return;
  if (!s_->quick) s_->quick = std::make_unique<QuickRows>(s_->rows, s_->filtered, s_->twoRows, s_->deflated);
  s_->rows.floats = rgba;
  s_->quick->add(s_->rows, std::min(y1, s_->rows.height));
}

bool RowEncoder::finish(const float* rgba, std::vector<uint8_t>& png, std::string* error) {
  png.clear();
  if (!validRows(s_->rows, error)) return false;
  if (s_->ended) {
    if (error) *error = "the picture's file is made already";
    return false;
  }
  add(rgba, s_->rows.height);
  const size_t deflated = s_->quick->finish();  // (which may grow the buffer)
  assembled(s_->rows, s_->deflated.data(), deflated, png);
  s_->ended = true;
  return true;
}

bool encodePng(const float* rgba, int width, int height, int bitDepth, bool fast, std::vector<uint8_t>& png,
               std::string* error, bool alphaFirst, const RowsRead& rowsRead) {
  Rows rows;
  rows.floats = rgba;
  rows.rowsRead = &rowsRead;
  rows.alphaFirst = alphaFirst;
  rows.width = width;
  rows.height = height;
  rows.depth = bitDepth;
  return encodeRows(rows, fast, png, error);
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::FILE* f = os::openFile(path, "wb");
  if (!f) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int writeErr = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErr);
    return false;
  }
  return true;
}

bool writePng(const std::string& path, const Picture& pic, std::string* error, bool fast) {
  if (pic.rgba.size() != (size_t)std::max(pic.width, 0) * std::max(pic.height, 0) * 4) {
    if (error) *error = "empty picture";
    return false;
  }
  Rows rows;
  rows.bytes = pic.rgba.data();
  rows.width = pic.width;
  rows.height = pic.height;
  std::vector<uint8_t> png;
  return encodeRows(rows, fast, png, error) && writeFile(path, png, error);
}

bool readPngFloat(const std::string& path, FloatPicture& pic, std::string* error) {
  std::FILE* fp = os::openFile(path, "rb");
  if (!fp) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  PngError err;
  thread_local DecodeScratch scratch;
  // The whole file, read straight into the thread's buffer, which only grows
  // (a file no larger than the last one is read in one call).
  std::vector<uint8_t>& file = scratch.file;
  size_t size = 0;
  for (;;) {
    if (size == file.size()) file.resize(std::max(kReadStep, 2 * size));
    const size_t n = std::fread(file.data() + size, 1, file.size() - size, fp);
    size += n;
    if (size < file.size()) break;  // the end of the file (or an error, which libpng then tells)
  }
  if (size >= 8 && png_sig_cmp(file.data(), 0, 8) == 0 && decodedQuickly(file.data(), size, scratch, pic)) {
    std::fclose(fp);
    return true;
  }
  std::rewind(fp);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
  uint8_t sig[8] = {};
  bool ok = png && info && std::fread(sig, 1, 8, fp) == 8 && png_sig_cmp(sig, 0, 8) == 0;
  if (!ok && png && info) std::snprintf(err.text, sizeof err.text, "not a PNG file");
  if (ok) {
    png_set_sig_bytes(png, 8);
    ok = decode(fp, png, info, err, pic, bytes, rows);
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(fp);
  if (!ok && error) *error = std::string("cannot decode ") + path + ": " + (err.text[0] ? err.text : "out of memory");
  return ok;
}

bool pngHeader(const std::string& path, int& width, int& height, int& bitDepth, std::string* error) {
  std::FILE* fp = os::openFile(path, "rb");
  const bool opened = fp != nullptr;
  uint8_t head[29] = {};
  const bool read = opened && std::fread(head, 1, sizeof head, fp) == sizeof head;
  if (opened) std::fclose(fp);
  // The signature, then the IHDR chunk: length, type, width, height, bit depth.
  if (!read || png_sig_cmp(head, 0, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    if (error) *error = opened ? "not a PNG file: " + path : "cannot open " + path;
    return false;
  }
  auto be32 = [&](int at) { return (uint32_t)head[at] << 24 | (uint32_t)head[at + 1] << 16 | (uint32_t)head[at + 2] << 8 | head[at + 3]; };
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || (size_t)w * h > ((size_t)1 << 31)) {
    if (error) *error = "a PNG of no or too large a size: " + path;
    return false;
  }
  width = (int)w;
  height = (int)h;
  bitDepth = head[24];
  return true;
}

Picture fromFloatRgba(const float* rgba, int width, int height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.rgba.resize((size_t)width * height * 4);
  for (size_t i = 0; i < pic.rgba.size(); ++i) pic.rgba[i] = (uint8_t)quantised(rgba[i], 255.0f);
  return pic;
}

}  // namespace tools
