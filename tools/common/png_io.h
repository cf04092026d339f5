// PNG reading and writing for the tools (8-bit RGBA).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

// False with a reason on failure.
bool writePng(const std::string& path, const Picture& pic, std::string* error);
bool readPng(const std::string& path, Picture& pic, std::string* error);

// Float RGBA (0..1, rows top to bottom) to 8-bit; NaN becomes 0.
Picture fromFloatRgba(const float* rgba, int width, int height);

}  // namespace tools
