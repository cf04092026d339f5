#include "tools/common/png_io.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace tools {

bool writePng(const std::string& path, const Picture& pic, std::string* error) {
  if (pic.width <= 0 || pic.height <= 0 || pic.rgba.size() != (size_t)pic.width * pic.height * 4) {
    if (error) *error = "empty picture";
    return false;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)pic.width;
  img.height = (png_uint_32)pic.height;
  img.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&img, path.c_str(), 0, pic.rgba.data(), 0, nullptr)) {
    if (error) *error = std::string("cannot write ") + path + ": " + img.message;
    return false;
  }
  return true;
}

bool readPng(const std::string& path, Picture& pic, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    if (error) *error = std::string("cannot read ") + path + ": " + img.message;
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  pic.width = (int)img.width;
  pic.height = (int)img.height;
  pic.rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, pic.rgba.data(), 0, nullptr)) {
    if (error) *error = std::string("cannot decode ") + path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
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
