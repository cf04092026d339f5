// PNG files of every kind read with their stored values, fast writes read
// back (the quick ones by libpng too, at both depths), and the quick zlib
// streams inflated by zlib and libdeflate.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernels/pixel.h"
#include "platform/os/os.h"
#include "tools/common/png_io.h"
#include "tools/common/quick_deflate.h"

namespace {

std::string tempPath(const std::string& name) {
  const std::string dir = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(dir);
  return dir + "/png_io_" + name + ".png";
}

struct Kind {
  const char* name;
  int colorType;  // PNG_COLOR_TYPE_*
  int depth;
  int channels;   // stored samples per pixel
  bool srgbChunks;  // sRGB and gAMA chunks, as most programs write them
};

// What pixel i of a file of kind k written from value (its samples' top
// value top) reads as: the palette's entry as writeRaw makes it, grey in
// red, green and blue alike, alpha 1 where the kind stores none.
template <class Value>
void wantedPixel(const Kind& k, unsigned top, const Value& value, int i, float want[4]) {
  if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
    const unsigned e = value(i, 0);
    want[0] = (float)e / 255.0f;
    want[1] = (float)(255 - e) / 255.0f;
    want[2] = (float)(e / 2) / 255.0f;
    want[3] = 1.0f;
    return;
  }
  const bool grey = k.channels <= 2, alpha = k.channels == 2 || k.channels == 4;
  for (int c = 0; c < 3; ++c) want[c] = (float)value(i, grey ? 0 : c) / (float)top;
  want[3] = alpha ? (float)value(i, k.channels - 1) / (float)top : 1.0f;
}

// A w x h file of the given kind; sample s of pixel i holds value(i, s).
// filter: libpng's PNG_FILTER_* choice for every row (its own by default).
template <class Value>
void writeRaw(const std::string& path, const Kind& k, int w, int h, Value value, int filter = -1) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, k.depth, k.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  std::vector<png_color> palette;
  if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i) palette.push_back(png_color{(png_byte)i, (png_byte)(255 - i), (png_byte)(i / 2)});
    png_set_PLTE(png, info, palette.data(), 256);
  }
  if (k.srgbChunks) {
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_gAMA(png, info, 1.0 / 2.2);
  }
  png_write_info(png, info);
  const int bytes = k.depth / 8;
  std::vector<png_byte> row((size_t)w * k.channels * bytes);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < k.channels; ++s) {
        const unsigned v = value(y * w + x, s);
        png_byte* p = &row[((size_t)x * k.channels + s) * bytes];
        if (bytes == 2) {
          p[0] = (png_byte)(v >> 8);
          p[1] = (png_byte)v;
        } else {
          p[0] = (png_byte)v;
        }
      }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

TEST(PngRead, EveryKindGivesItsStoredValuesScaledByItsDepth) {
  const Kind kinds[] = {
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, 3, false},        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false},
      {"rgb16_srgb", PNG_COLOR_TYPE_RGB, 16, 3, true},    {"grey16", PNG_COLOR_TYPE_GRAY, 16, 1, false},
      {"greya16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, true}, {"rgb8", PNG_COLOR_TYPE_RGB, 8, 3, true},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false},   {"grey8", PNG_COLOR_TYPE_GRAY, 8, 1, false},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, 1, false},
  };
  const int w = 7, h = 5;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const unsigned top = k.depth == 16 ? 65535u : 255u;
    // Values across the whole range, mid-grey among them (32768 of 65535
    // would come out near 0.73 if the file were taken for linear light).
    auto value = [&](int i, int s) { return (unsigned)(((uint64_t)(i * 4 + s) * 2654435761u) % (top + 1)); };
    const std::string path = tempPath(k.name);
    writeRaw(path, k, w, h, value);
    tools::FloatPicture pic;
    std::string err;
    ASSERT_TRUE(tools::readPngFloat(path, pic, &err)) << err;
    ASSERT_EQ(pic.width, w);
    ASSERT_EQ(pic.height, h);
    EXPECT_EQ(pic.bitDepth, k.depth);
    ASSERT_EQ(pic.rgba.size(), (size_t)w * h * 4);
    for (int i = 0; i < w * h; ++i) {
      float want[4];
      wantedPixel(k, top, value, i, want);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(pic.rgba[(size_t)i * 4 + c], want[c]) << "pixel " << i << " channel " << c;
    }
  }
}

// Reads path in both channel orders and holds every channel of its w x h
// pixels (red, green, blue, alpha) to want(pixel, channel), exactly.
template <class Want>
void expectReadsAs(const std::string& path, int w, int h, const Want& want) {
  for (bool alphaFirst : {false, true}) {
    SCOPED_TRACE(testing::Message() << "alpha first " << alphaFirst);
    tools::FloatPicture pic;
    pic.alphaFirst = alphaFirst;
    std::string err;
    ASSERT_TRUE(tools::readPngFloat(path, pic, &err)) << err;
    ASSERT_EQ(pic.rgba.size(), (size_t)w * h * 4);
    for (int i = 0; i < w * h; ++i)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(pic.rgba[(size_t)i * 4 + (alphaFirst ? (c + 1) % 4 : c)], want(i, c))
            << "pixel " << i << " channel " << c;
  }
}

TEST(PngRead, RowsOfEveryFilterGiveTheirStoredValues) {
  const Kind kinds[] = {{"rgb8", PNG_COLOR_TYPE_RGB, 8, 3, false}, {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false},
                        {"rgb16", PNG_COLOR_TYPE_RGB, 16, 3, false}, {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false}};
  const struct {
    const char* name;
    int filter;
  } filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                 {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}};
  const int w = 19, h = 9;
  for (const Kind& k : kinds)
    for (const auto& f : filters) {
      SCOPED_TRACE(testing::Message() << k.name << " " << f.name);
      const unsigned top = k.depth == 16 ? 65535u : 255u;
      // Smooth ramps with noise on them, so that each filter's predictions matter.
      auto value = [&](int i, int s) {
        const unsigned ramp = (unsigned)((i % w) * 7 + (i / w) * 11 + s * 40) * (top / 255u);
        return (ramp + (unsigned)(((uint64_t)(i * 4 + s) * 2654435761u) >> 9) % 97u) % (top + 1);
      };
      const std::string path = tempPath(std::string("filter_") + k.name + "_" + f.name);
      writeRaw(path, k, w, h, value, f.filter);
      expectReadsAs(path, w, h, [&](int i, int c) {
        return c == 3 && k.channels == 3 ? 1.0f : (float)value(i, c) / (float)top;
      });
    }
}

TEST(PngRead, EveryStoredValueReadsAsItsQuotientByTheDepthsTop) {
  // Every value of each depth once, in rows of more pixels than a vector holds and an odd remainder.
  const Kind kinds[] = {{"all8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false}, {"all16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false}};
  for (const Kind& k : kinds) {
    const unsigned top = k.depth == 16 ? 65535u : 255u;
    const int w = k.depth == 16 ? 1023 : 13, h = (int)((top + 1) / 4 + (unsigned)w - 1) / w;
    auto value = [&](int i, int s) { return (unsigned)(i * 4 + s) % (top + 1); };
    const std::string path = tempPath(k.name);
    SCOPED_TRACE(k.name);
    writeRaw(path, k, w, h, value);
    expectReadsAs(path, w, h, [&](int i, int c) { return (float)value(i, c) / (float)top; });
  }
}

TEST(PngRead, APictureReadAgainHoldsEachFileAlone) {
  // One picture read from files of other sizes and kinds in turn (larger,
  // smaller, the same size, through our reader and libpng's), as a reader
  // thread's pictures are: each time the file's values, of its size alone.
  const struct {
    Kind kind;
    int w, h;
  } files[] = {{{"again_rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false}, 9, 4},
               {{"again_rgb16", PNG_COLOR_TYPE_RGB, 16, 3, false}, 21, 6},
               {{"again_grey8", PNG_COLOR_TYPE_GRAY, 8, 1, false}, 21, 6},
               {{"again_rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false}, 5, 3},
               {{"again_palette", PNG_COLOR_TYPE_PALETTE, 8, 1, false}, 30, 7},
               {{"again_rgb8", PNG_COLOR_TYPE_RGB, 8, 3, false}, 30, 7}};
  tools::FloatPicture pic;
  pic.alphaFirst = true;
  for (const auto& f : files) {
    SCOPED_TRACE(f.kind.name);
    const unsigned top = f.kind.depth == 16 ? 65535u : 255u;
    auto value = [&](int i, int s) { return (unsigned)(((uint64_t)(i * 4 + s + f.w) * 2654435761u) >> 11) % (top + 1); };
    const std::string path = tempPath(f.kind.name);
    writeRaw(path, f.kind, f.w, f.h, value);
    std::string err;
    ASSERT_TRUE(tools::readPngFloat(path, pic, &err)) << err;
    ASSERT_EQ(pic.width, f.w);
    ASSERT_EQ(pic.height, f.h);
    ASSERT_EQ(pic.rgba.size(), (size_t)f.w * f.h * 4);
    for (int i = 0; i < f.w * f.h; ++i) {
      float want[4];
      wantedPixel(f.kind, top, value, i, want);
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(pic.rgba[(size_t)i * 4 + (c + 1) % 4], want[c]) << "pixel " << i << " channel " << c;
    }
  }
}

TEST(PngRead, MidGreyOfASixteenBitFileStaysMidGrey) {
  const Kind k{"mid16", PNG_COLOR_TYPE_RGB, 16, 3, false};
  const std::string path = tempPath(k.name);
  writeRaw(path, k, 2, 2, [](int, int) { return 32768u; });
  tools::FloatPicture pic;
  std::string err;
  ASSERT_TRUE(tools::readPngFloat(path, pic, &err)) << err;
  const tools::Picture eight = tools::fromFloatRgba(pic.rgba.data(), pic.width, pic.height);
  EXPECT_EQ(eight.rgba[0], 128);  // not 186: the values are not taken for linear light
}

TEST(PngRead, BrokenFilesFailWithAReason) {
  const std::string notPng = tempPath("not_png");
  std::FILE* f = std::fopen(notPng.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("GIF89a, not a PNG at all", f);
  std::fclose(f);

  const Kind k{"cut", PNG_COLOR_TYPE_RGB, 16, 3, false};
  const std::string cut = tempPath(k.name);
  writeRaw(cut, k, 64, 64, [](int i, int s) { return (unsigned)(i * 977 + s * 131) % 65536u; });
  std::vector<char> bytes;
  {
    std::FILE* r = std::fopen(cut.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, r)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(r);
  }
  std::FILE* w = std::fopen(cut.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size() / 2, w);  // the second half is missing
  std::fclose(w);

  const struct {
    std::string path, reason;
  } cases[] = {{notPng, "not a PNG file"}, {cut, "cannot decode"}, {tempPath("missing_file"), "cannot open"}};
  std::remove(tempPath("missing_file").c_str());
  for (const auto& c : cases) {
    tools::FloatPicture pic;
    std::string err;
    EXPECT_FALSE(tools::readPngFloat(c.path, pic, &err)) << c.path;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

TEST(PngWrite, AFastWriteReadsBackTheSameBytes) {
  tools::Picture pic;
  pic.width = 33;
  pic.height = 17;
  for (int i = 0; i < pic.width * pic.height * 4; ++i) pic.rgba.push_back((uint8_t)((i * 37) ^ (i >> 3)));
  for (bool fast : {false, true}) {
    const std::string path = tempPath(fast ? "write_fast" : "write_default");
    std::string err;
    ASSERT_TRUE(tools::writePng(path, pic, &err, fast)) << err;
    tools::FloatPicture back;
    ASSERT_TRUE(tools::readPngFloat(path, back, &err)) << err;
    const tools::Picture again = tools::fromFloatRgba(back.rgba.data(), back.width, back.height);
    EXPECT_EQ(again.rgba, pic.rgba) << fast;
  }
}

TEST(PngWrite, FloatsAreRoundedAsLroundAtBothDepthsAndReadBack) {
  // Values on and just beside every rounding edge of both depths, out of range and NaN.
  std::vector<float> values = {0.0f, -0.5f, 1.0f, 2.0f, std::nanf(""), 0.49999997f / 255.0f, 0.5f / 255.0f};
  for (int k = 0; k <= 255; ++k)
    for (float d : {-0.5f, 0.5f, 0.0f}) values.push_back(((float)k + d) / 255.0f);
  for (int k = 0; k <= 65535; k += 97) values.push_back(((float)k + 0.5f) / 65535.0f);
  while (values.size() % 4) values.push_back(0.25f);
  const int w = (int)values.size() / 4;
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const float top = depth == 16 ? 65535.0f : 255.0f;
    std::vector<uint8_t> png;
    std::string err;
    ASSERT_TRUE(tools::encodePng(values.data(), w, 1, depth, true, png, &err)) << err;
    const std::string path = tempPath("floats" + std::to_string(depth));
    ASSERT_TRUE(tools::writeFile(path, png, &err)) << err;
    tools::FloatPicture back;
    ASSERT_TRUE(tools::readPngFloat(path, back, &err)) << err;
    ASSERT_EQ(back.bitDepth, depth);
    ASSERT_EQ(back.rgba.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      float v = values[i];
      if (!(v > 0.0f)) v = 0.0f;
      if (v > 1.0f) v = 1.0f;
      ASSERT_EQ(std::lround(back.rgba[i] * top), std::lround(v * top)) << "value " << i << " " << values[i];
    }
  }
}

TEST(PngWrite, PicturesOfManyRowsReadBackExactlyInEitherChannelOrder) {
  // Values on the sample grid of each depth, so that a lossless round trip gives them back bit for bit.
  const int w = 61, h = 23;
  for (int depth : {8, 16})
    for (bool alphaFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, alpha first " << alphaFirst);
      const float top = depth == 16 ? 65535.0f : 255.0f;
      std::vector<float> pixels((size_t)w * h * 4);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (float)(unsigned)(((uint64_t)i * 2654435761u >> 7) % ((unsigned)top + 1)) / top;
      std::vector<uint8_t> png;
      std::string err;
      ASSERT_TRUE(tools::encodePng(pixels.data(), w, h, depth, true, png, &err, alphaFirst)) << err;
      const std::string path = tempPath("rows" + std::to_string(depth) + (alphaFirst ? "_argb" : "_rgba"));
      ASSERT_TRUE(tools::writeFile(path, png, &err)) << err;
      for (bool readAlphaFirst : {false, true}) {
        tools::FloatPicture back;
        back.alphaFirst = readAlphaFirst;
        ASSERT_TRUE(tools::readPngFloat(path, back, &err)) << err;
        ASSERT_EQ(back.bitDepth, depth);
        ASSERT_EQ(back.rgba.size(), pixels.size());
        // Channel c of the file's RGBA sits at slot (c + 1) % 4 of an ARGB pixel.
        for (size_t p = 0; p < (size_t)w * h; ++p)
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(back.rgba[p * 4 + (readAlphaFirst ? (c + 1) % 4 : c)],
                      pixels[p * 4 + (alphaFirst ? (c + 1) % 4 : c)])
                << "pixel " << p << " channel " << c;
      }
    }
}

namespace {

// A PNG file read by libpng alone: its size, bit depth, colour type and the
// rows' samples as stored (big-endian at 16 bits); width 0 when libpng fails.
struct RawPng {
  int width = 0, height = 0, depth = 0, colorType = 0;
  std::vector<uint8_t> samples;
};

bool readRawInto(std::FILE* f, png_structp png, png_infop info, RawPng& raw) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_read_info(png, info);
  raw.width = (int)png_get_image_width(png, info);
  raw.height = (int)png_get_image_height(png, info);
  raw.depth = png_get_bit_depth(png, info);
  raw.colorType = png_get_color_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  raw.samples.resize(rowBytes * (size_t)raw.height);
  for (int y = 0; y < raw.height; ++y) png_read_row(png, raw.samples.data() + rowBytes * (size_t)y, nullptr);
  png_read_end(png, nullptr);
  return true;
}

RawPng readRaw(const std::string& path) {
  RawPng raw;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return raw;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!readRawInto(f, png, info, raw)) raw = RawPng{};
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return raw;
}

constexpr auto mixed = lume::lowbias32;  // a well-spread hash

}  // namespace

TEST(PngWrite, QuickFilesReadBackExactlyThroughLibpngAndOurReader) {
  // Sample c (RGBA) of pixel (x, y) of each picture, 0 to 65535 (its high byte at 8 bits).
  using Value = unsigned (*)(int x, int y, int c);
  const struct {
    const char* name;
    int w, h;
    Value value;
  } pictures[] = {
      {"one pixel", 1, 1, [](int, int, int c) { return 1234u + 20000u * (unsigned)c; }},
      {"one colour", 37, 19, [](int, int, int c) { return c == 3 ? 65535u : 40000u - 9000u * (unsigned)c; }},
      {"black, transparent", 16, 16, [](int, int, int) { return 0u; }},
      {"white", 16, 16, [](int, int, int) { return 65535u; }},
      {"a column", 1, 300, [](int, int y, int c) { return (unsigned)(y * 211 + c) % 65536u; }},
      {"a row", 1001, 1, [](int x, int, int c) { return mixed((unsigned)(x * 4 + c)) >> 16; }},
      {"noise, odd size", 203, 67, [](int x, int y, int c) { return mixed((unsigned)((y * 203 + x) * 4 + c)) >> 16; }},
      // Smooth ramps with noise in the low bits, over more rows than one band.
      {"grain", 640, 64,
       [](int x, int y, int c) { return (unsigned)(x * 90 + y * 300 + c * 5000) % 60000u + (mixed((unsigned)(y * 640 + x) * 4u + (unsigned)c) >> 24); }},
      // Two colours in a dither pattern and flat blocks: runs, repeated pixels and patterns.
      {"dither and blocks", 257, 43,
       [](int x, int y, int c) {
         const bool dot = x < 128 ? ((x ^ y) & 3) == 0 : (x / 40 + y / 9) % 2 == 0;
         return dot ? 5000u + 100u * (unsigned)c : 61000u - 7u * (unsigned)c;
       }},
  };
  for (int depth : {8, 16})
    for (const auto& p : pictures) {
      SCOPED_TRACE(testing::Message() << p.name << ", " << depth << " bits");
      const unsigned shift = 16 - (unsigned)depth;
      const float top = depth == 16 ? 65535.0f : 255.0f;
      std::vector<float> floats((size_t)p.w * p.h * 4);
      std::vector<uint8_t> want(floats.size() * (size_t)(depth / 8));  // big-endian samples
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
          for (int c = 0; c < 4; ++c) {
            const size_t i = ((size_t)y * p.w + x) * 4 + c;
            const unsigned v = p.value(x, y, c) >> shift;
            floats[i] = (float)v / top;
            if (depth == 16) {
              want[2 * i] = (uint8_t)(v >> 8);
              want[2 * i + 1] = (uint8_t)v;
            } else {
              want[i] = (uint8_t)v;
            }
          }
      std::vector<uint8_t> png;
      std::string err;
      ASSERT_TRUE(tools::encodePng(floats.data(), p.w, p.h, depth, true, png, &err)) << err;
      const std::string path = tempPath("quick" + std::to_string(depth));
      ASSERT_TRUE(tools::writeFile(path, png, &err)) << err;

      const RawPng raw = readRaw(path);
      ASSERT_EQ(raw.width, p.w) << "libpng failed";
      ASSERT_EQ(raw.height, p.h);
      EXPECT_EQ(raw.depth, depth);
      EXPECT_EQ(raw.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
      EXPECT_TRUE(raw.samples == want);

      tools::FloatPicture back;
      ASSERT_TRUE(tools::readPngFloat(path, back, &err)) << err;
      ASSERT_EQ(back.bitDepth, depth);
      ASSERT_EQ(back.rgba.size(), floats.size());
      for (size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(back.rgba[i], floats[i]) << "sample " << i;
    }
}

TEST(PngWrite, ARowEncodersFileHoldsTheRowsGivenBandByBand) {
  // Bands of one row, of none, of several and of more rows than a
  // compressed band, the rest left to finish; in either channel order.
  const int w = 97, h = 700;
  for (int depth : {8, 16})
    for (bool alphaFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, alpha first " << alphaFirst);
      std::vector<float> pixels((size_t)w * h * 4);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (float)((i / 4 % w) * 3 + (i / 4 / w) + (mixed((uint32_t)i) >> 28) * (i % 4)) / 2000.0f;
      tools::RowEncoder encoder(w, h, depth, alphaFirst);
      for (int y1 : {1, 1, 4, 300, 650}) {
        encoder.add(pixels.data(), y1);
        EXPECT_EQ(encoder.rowsAdded(), y1);
      }
      std::vector<uint8_t> png;
      std::string err;
      ASSERT_TRUE(encoder.finish(pixels.data(), png, &err)) << err;
      std::vector<uint8_t> again;
      EXPECT_FALSE(encoder.finish(pixels.data(), again, &err));  // the stream is ended
      std::vector<uint8_t> whole;
      ASSERT_TRUE(tools::encodePng(pixels.data(), w, h, depth, true, whole, &err, alphaFirst)) << err;
      const std::string a = tempPath("band_rows"), b = tempPath("band_whole");
      ASSERT_TRUE(tools::writeFile(a, png, &err) && tools::writeFile(b, whole, &err)) << err;
      const RawPng banded = readRaw(a), once = readRaw(b);
      ASSERT_EQ(banded.width, w) << "libpng failed";
      EXPECT_EQ(banded.depth, depth);
      EXPECT_TRUE(banded.samples == once.samples);
    }
}

TEST(PngWrite, TheQuickWritesPaethFilterPredictsEveryNeighbourhoodByTheRule) {
  // With bpp = n the left (a) and upper-left (c) neighbours of byte x are
  // bytes x of separate arrays: every (b, c) pair in one row, for each a.
  constexpr size_t n = 65536;
  std::vector<uint8_t> row(2 * n), up(2 * n), out(n);
  for (size_t x = 0; x < n; ++x) {
    up[x] = (uint8_t)(x >> 8);  // c
    up[n + x] = (uint8_t)x;     // b
    row[n + x] = (uint8_t)(x * 7 + (x >> 8));
  }
  for (int a = 0; a < 256; ++a) {
    std::fill(row.begin(), row.begin() + n, (uint8_t)a);
    tools::paethFiltered(row.data() + n, up.data() + n, n, n, out.data());
    for (size_t x = 0; x < n; ++x) {
      const int b = up[n + x], c = up[x], p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      ASSERT_EQ(out[x], (uint8_t)(row[n + x] - predicted)) << "a " << a << " b " << b << " c " << c;
    }
  }
}

TEST(QuickDeflate, StreamsOfEveryKindInflateToTheirBytes) {
  auto noise = [](size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(mixed((uint32_t)i + seed) >> 24);
    return v;
  };
  auto repeated = [](const std::vector<uint8_t>& piece, size_t times) {
    std::vector<uint8_t> v;
    for (size_t k = 0; k < times; ++k) v.insert(v.end(), piece.begin(), piece.end());
    return v;
  };
  // A pattern of 40 bytes, one byte in 50 changed: repeats found by their hash.
  std::vector<uint8_t> pattern = repeated(noise(40, 7), 5000);
  for (size_t i = 0; i < pattern.size(); i += 50) pattern[i] ^= 0x5a;
  // Counts 1, 1, 2, 3, 5, ... of 25 values, spread: a Huffman code 24 bits deep.
  std::vector<uint8_t> skewed;
  for (int v = 0, a = 1, b = 1; v < 25; ++v, std::swap(a, b), b += a) skewed.insert(skewed.end(), (size_t)a, (uint8_t)v);
  for (size_t i = skewed.size() - 1; i > 0; --i) std::swap(skewed[i], skewed[mixed((uint32_t)i) % (i + 1)]);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t block;       // bytes a block
    size_t mostOut;     // the stream's size at most
  } cases[] = {
      {"nothing", {}, 1, 11},
      {"one byte", {42}, 1, 20},
      {"seven bytes", {1, 2, 3, 4, 5, 6, 7}, 7, 40},
      {"noise: stored", noise(200000, 1), 70000, 200000 + 5 * 6 + 11},
      {"zeros", std::vector<uint8_t>(1 << 20, 0), 100000, 6000},
      {"one pixel over and over", repeated({1, 2, 3, 4, 250, 251, 252, 253}, 40000), 65536, 3000},
      {"a pattern", pattern, 30000, 60000},
      {"repeats 2000 bytes back", repeated(noise(2000, 2), 20), 1 << 20, 20000},
      {"repeats past the window", repeated(noise(40000, 3), 2), 50000, 80000 + 5 * 3 + 11},
      {"skewed counts", skewed, 1 << 20, 196418},
      {"blocks of a byte", noise(300, 4), 1, 300 * 6 + 11},
  };
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream;
    tools::QuickDeflate deflate(stream, 8);
    for (size_t at = 0; at < c.bytes.size(); at += c.block)
      deflate.add(c.bytes.data(), at, std::min(c.bytes.size(), at + c.block));
    const size_t size = deflate.finish();
    EXPECT_LE(size, c.mostOut);
    ASSERT_LE(size, stream.size());
    std::vector<uint8_t> back(c.bytes.size() + 1);
    uLongf got = (uLongf)back.size();
    ASSERT_EQ(uncompress(back.data(), &got, stream.data(), (uLong)size), Z_OK) << "zlib";
    back.resize(got);
    EXPECT_TRUE(back == c.bytes) << "zlib";
    size_t inflated = 0;
    back.assign(c.bytes.size() + 1, 0);
    ASSERT_EQ(libdeflate_zlib_decompress(inflater, stream.data(), size, back.data(), back.size(), &inflated),
              LIBDEFLATE_SUCCESS);
    back.resize(inflated);
    EXPECT_TRUE(back == c.bytes) << "libdeflate";
  }
  libdeflate_free_decompressor(inflater);
}
