// Stacks the contact sheets of several renders into one index sheet, each
// under its name (drawn with the built-in glyph atlas).
//
//   render_index OUT.png NAME=SHEET.png ...
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "resources/glyph_atlas.h"
#include "tools/common/png_io.h"

namespace {

constexpr int kWidth = 1280, kLabel = 40, kGap = 12;

struct Sheet {
  std::string name;
  tools::FloatPicture pic;
};

// Writes text in white from x, y being the top of the 32-pixel glyph cells;
// each glyph sits centred in its cell, and the cell centred on its advance.
void drawText(tools::Picture& out, const std::string& text, int pen, int y) {
  const uint8_t* atlas = lume::glyphAtlas();
  for (unsigned char c : text) {
    if (c < 32 || c > 126) c = '?';
    const uint8_t* g = atlas + (size_t)lume::asciiGlyph(c, true) * 1024;
    const int advance = (int)(lume::AsciiAdvanceBold[c - 32] * 32.0f + 0.5f);
    const int x = pen + advance / 2 - 16;
    for (int gy = 0; gy < 32; ++gy)
      for (int gx = 0; gx < 32; ++gx) {
        const int px = x + gx, py = y + gy;
        if (px < 0 || py < 0 || px >= out.width || py >= out.height) continue;
        uint8_t* d = &out.rgba[((size_t)py * out.width + px) * 4];
        const int a = g[gy * 32 + gx];
        for (int k = 0; k < 3; ++k) d[k] = (uint8_t)((d[k] * (255 - a) + 255 * a) / 255);
      }
    pen += advance;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_index OUT.png NAME=SHEET.png ...\n");
    return 2;
  }
  std::vector<Sheet> sheets;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "render_index: %s is not NAME=SHEET.png\n", a.c_str());
      return 2;
    }
    Sheet s{a.substr(0, eq), {}};
    std::string err;
    if (!tools::readPngFloat(a.substr(eq + 1), s.pic, &err)) {
      std::fprintf(stderr, "render_index: %s\n", err.c_str());
      return 2;
    }
    sheets.push_back(std::move(s));
  }
  // Each sheet at the index's width, under a label strip.
  std::vector<int> heights;
  int total = kGap;
  for (const Sheet& s : sheets) {
    heights.push_back(std::max(1, (int)((double)s.pic.height * (kWidth - 2 * kGap) / std::max(s.pic.width, 1))));
    total += kLabel + heights.back() + kGap;
  }
  tools::Picture out;
  out.width = kWidth;
  out.height = total;
  out.rgba.assign((size_t)out.width * out.height * 4, 20);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  int y = kGap;
  for (size_t n = 0; n < sheets.size(); ++n) {
    const Sheet& s = sheets[n];
    drawText(out, s.name, kGap, y + (kLabel - 32) / 2);
    y += kLabel;
    const int w = kWidth - 2 * kGap, h = heights[n];
    for (int ty = 0; ty < h; ++ty)
      for (int tx = 0; tx < w; ++tx) {
        const int sx = std::min(s.pic.width - 1, (int)((int64_t)tx * s.pic.width / w));
        const int sy = std::min(s.pic.height - 1, (int)((int64_t)ty * s.pic.height / h));
        const float* p = &s.pic.rgba[((size_t)sy * s.pic.width + sx) * 4];
        uint8_t* d = &out.rgba[((size_t)(y + ty) * out.width + kGap + tx) * 4];
        for (int k = 0; k < 3; ++k) d[k] = (uint8_t)std::clamp((int)(p[k] * 255.0f + 0.5f), 0, 255);
      }
    y += h + kGap;
  }
  std::string err;
  if (!tools::writePng(argv[1], out, &err)) {
    std::fprintf(stderr, "render_index: %s\n", err.c_str());
    return 2;
  }
  std::printf("render_index: %zu looks in %s\n", sheets.size(), argv[1]);
  return 0;
}
