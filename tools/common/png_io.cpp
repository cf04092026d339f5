#include "tools/common/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/os/os.h"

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

// Stored values of 8 or 16 bits (big-endian) as floats scaled by their depth.
void toFloats(const uint8_t* src, size_t n, int depth, float* out) {
  if (depth == 16) {
    for (size_t i = 0; i < n; ++i) out[i] = (float)((unsigned)src[2 * i] << 8 | src[2 * i + 1]) / 65535.0f;
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = (float)src[i] / 255.0f;
  }
}

// Decodes fp into pic as RGBA floats, row by row (an interlaced file whole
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
  pic.rgba.resize(rowValues * (size_t)height);  // a picture of this size keeps its storage
  if (passes > 1) {
    bytes.resize(rowBytes * (size_t)height);
    rows.resize((size_t)height);
    for (int y = 0; y < height; ++y) rows[(size_t)y] = bytes.data() + rowBytes * (size_t)y;
    png_read_image(png, rows.data());
    toFloats(bytes.data(), pic.rgba.size(), depth, pic.rgba.data());
  } else {
    bytes.resize(rowBytes);
    for (int y = 0; y < height; ++y) {
      png_read_row(png, bytes.data(), nullptr);
      toFloats(bytes.data(), rowValues, depth, pic.rgba.data() + rowValues * (size_t)y);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// v (NaN as 0, clamped to 0..1) scaled by top and rounded half away from
// zero: std::lround(v * top) without the call.
inline unsigned quantised(float v, float top) {
  const float p = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * top;
  const unsigned i = (unsigned)p;
  return i + (p - (float)i >= 0.5f ? 1u : 0u);
}

// The pixels to encode: 8-bit bytes, or floats written at 8 or 16 bits.
struct Rows {
  const uint8_t* bytes = nullptr;
  const float* floats = nullptr;
  int width = 0, height = 0, depth = 8;

  void fill(int y, uint8_t* row) const {
    const size_t n = (size_t)width * 4;
    if (bytes) {
      std::memcpy(row, bytes + n * (size_t)y, n);
      return;
    }
    const float* src = floats + n * (size_t)y;
    if (depth == 16) {
      for (size_t i = 0; i < n; ++i) {
        const unsigned q = quantised(src[i], 65535.0f);
        row[2 * i] = (uint8_t)(q >> 8);
        row[2 * i + 1] = (uint8_t)q;
      }
    } else {
      for (size_t i = 0; i < n; ++i) row[i] = (uint8_t)quantised(src[i], 255.0f);
    }
  }
};

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void noFlush(png_structp) {}

// Every object with a destructor is the caller's: a libpng error returns here by longjmp.
bool encode(png_structp png, png_infop info, const Rows& rows, bool fast, std::vector<uint8_t>& out,
            std::vector<uint8_t>& row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, (png_uint_32)rows.width, (png_uint_32)rows.height, rows.depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (fast) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < rows.height; ++y) {
    rows.fill(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

bool encodeRows(const Rows& rows, bool fast, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  if (rows.width <= 0 || rows.height <= 0 || (rows.depth != 8 && rows.depth != 16)) {
    if (error) *error = "empty picture";
    return false;
  }
  PngError err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row((size_t)rows.width * 4 * (size_t)(rows.depth / 8));
  const bool ok = png && info && encode(png, info, rows, fast, out, row);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok && error) *error = std::string("cannot encode PNG: ") + (err.text[0] ? err.text : "out of memory");
  return ok;
}

}  // namespace

bool encodePng(const float* rgba, int width, int height, int bitDepth, bool fast, std::vector<uint8_t>& png,
               std::string* error) {
  Rows rows;
  rows.floats = rgba;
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
