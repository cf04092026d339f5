#include "tools/common/png_io.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

#include "platform/os/os.h"

namespace tools {

bool writePng(const std::string& path, const Picture& pic, std::string* error, bool fast) {
  if (pic.width <= 0 || pic.height <= 0 || pic.rgba.size() != (size_t)pic.width * pic.height * 4) {
    if (error) *error = "empty picture";
    return false;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)pic.width;
  img.height = (png_uint_32)pic.height;
  img.format = PNG_FORMAT_RGBA;
  img.flags = fast ? PNG_IMAGE_FLAG_FAST : 0;
  if (!png_image_write_to_file(&img, path.c_str(), 0, pic.rgba.data(), 0, nullptr)) {
    if (error) *error = std::string("cannot write ") + path + ": " + img.message;
    return false;
  }
  return true;
}

namespace {

struct ReadError {
  char text[200] = "";
};

void onError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<ReadError*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg ? msg : "libpng error");
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// Decodes fp into RGBA of 8 or 16 bits (big-endian) per channel. Every object
// with a destructor is the caller's or lives before setjmp: a libpng error
// returns here by longjmp.
bool decode(std::FILE* fp, png_structp png, png_infop info, ReadError& err, std::vector<uint8_t>& bytes,
            std::vector<png_bytep>& rows, int& width, int& height, int& depth, int& fileDepth) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, fp);
  png_read_info(png, info);
  fileDepth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  width = (int)png_get_image_width(png, info);
  height = (int)png_get_image_height(png, info);
  depth = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 4 || rowBytes != (size_t)width * 4 * (depth / 8)) {
    std::snprintf(err.text, sizeof err.text, "unexpected layout after conversion to RGBA");
    return false;
  }
  bytes.resize(rowBytes * (size_t)height);
  rows.resize((size_t)height);
  for (int y = 0; y < height; ++y) rows[(size_t)y] = bytes.data() + rowBytes * (size_t)y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool readPngFloat(const std::string& path, FloatPicture& pic, std::string* error) {
  std::FILE* fp = os::openFile(path, "rb");
  if (!fp) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  ReadError err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
  int w = 0, h = 0, depth = 0, fileDepth = 0;
  uint8_t sig[8] = {};
  bool ok = png && info && std::fread(sig, 1, 8, fp) == 8 && png_sig_cmp(sig, 0, 8) == 0;
  if (!ok && png && info) std::snprintf(err.text, sizeof err.text, "not a PNG file");
  if (ok) {
    png_set_sig_bytes(png, 8);
    ok = decode(fp, png, info, err, bytes, rows, w, h, depth, fileDepth);
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(fp);
  if (!ok) {
    if (error) *error = std::string("cannot decode ") + path + ": " + (err.text[0] ? err.text : "out of memory");
    return false;
  }
  pic.width = w;
  pic.height = h;
  pic.bitDepth = fileDepth;
  pic.rgba.resize((size_t)w * h * 4);
  if (depth == 16) {
    for (size_t i = 0; i < pic.rgba.size(); ++i)
      pic.rgba[i] = (float)((unsigned)bytes[2 * i] << 8 | bytes[2 * i + 1]) / 65535.0f;
  } else {
    for (size_t i = 0; i < pic.rgba.size(); ++i) pic.rgba[i] = (float)bytes[i] / 255.0f;
  }
  return true;
}

bool pngSize(const std::string& path, int& width, int& height, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    if (error) *error = std::string("cannot read ") + path + ": " + img.message;
    return false;
  }
  width = (int)img.width;
  height = (int)img.height;
  png_image_free(&img);
  return true;
}

Picture fromFloatRgba(const float* rgba, int width, int height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.rgba.resize((size_t)width * height * 4);
  for (size_t i = 0; i < pic.rgba.size(); ++i) {
    float v = rgba[i];
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    pic.rgba[i] = (uint8_t)std::lround(v * 255.0f);
  }
  return pic;
}

}  // namespace tools
