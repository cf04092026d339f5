#include <cmath>
#include <cstring>
#include <limits>

#include "host/ae/ae_conv_kernels.h"
#include "tests/ae_glue/glue_test.h"

using namespace tandrell;
using gluetest::TestWorld;

namespace {

struct FormatCase {
  PF_PixelFormat tag;
  int bpp;
  // One pixel in memory and the R, G, B, A it reads as.
  std::vector<uint8_t> bytes;
  float r, g, b, a;
};

std::vector<uint8_t> floats(std::initializer_list<float> v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}
std::vector<uint8_t> shorts(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

}  // namespace

TEST(PixelConversion, EveryFormatReadsItsChannelOrderAndWritesItBack) {
  const FormatCase cases[] = {
      {kTagArgb, 4, {255, 0, 128, 255}, 0.0f, 128.0f / 255.0f, 1.0f, 1.0f},
      {kTagBgra, 4, {10, 20, 30, 40}, 30.0f / 255.0f, 20.0f / 255.0f, 10.0f / 255.0f, 40.0f / 255.0f},
      {kTagAe16, 8, shorts({32768, 16384, 0, 8192}), 0.5f, 0.0f, 0.25f, 1.0f},
      {kTagAe32, 16, floats({0.75f, 1.5f, -0.25f, 0.125f}), 1.5f, -0.25f, 0.125f, 0.75f},
      {kTagBGra, 16, floats({0.1f, 0.2f, 0.3f, 0.4f}), 0.3f, 0.2f, 0.1f, 0.4f},
  };
  for (const FormatCase& c : cases) {
    TestWorld w(1, 1, c.bpp);
    std::memcpy(w.row(0), c.bytes.data(), c.bytes.size());
    std::vector<float> buf;
    int width = 0, height = 0;
    ASSERT_TRUE(toFloat(nullptr, &w.def, buf, width, height, c.tag)) << std::hex << c.tag;
    ASSERT_EQ(buf.size(), 4u);
    EXPECT_EQ(buf[0], c.r) << std::hex << c.tag;
    EXPECT_EQ(buf[1], c.g) << std::hex << c.tag;
    EXPECT_EQ(buf[2], c.b) << std::hex << c.tag;
    EXPECT_EQ(buf[3], c.a) << std::hex << c.tag;
    TestWorld back(1, 1, c.bpp);
    ASSERT_TRUE(fromFloat(nullptr, &back.def, buf, nullptr, 0, 0, 1, 1, c.tag));
    EXPECT_EQ(0, std::memcmp(back.row(0), c.bytes.data(), c.bytes.size())) << std::hex << c.tag;
  }
}

TEST(PixelConversion, IntegerFormatsDivideExactlyAndQuantiseWithoutWrapping) {
  TestWorld w(256, 1, 4);
  for (int k = 0; k < 256; ++k) w.row(0)[k * 4 + 1] = (uint8_t)k;
  std::vector<float> buf;
  int width, height;
  ASSERT_TRUE(toFloat(nullptr, &w.def, buf, width, height, kTagArgb));
  for (int k = 0; k < 256; ++k) EXPECT_EQ(buf[(size_t)k * 4], (float)k / 255.0f);

  // 16-bit: 1.0 and above write 32768, negatives and NaN 0.
  const float values[] = {1.0f, 7.0f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  const uint16_t expect[] = {32768, 32768, 0, 0, 16384};
  for (size_t i = 0; i < 5; ++i) {
    std::vector<float> px{values[i], values[i], values[i], values[i]};
    TestWorld out(1, 1, 8);
    ASSERT_TRUE(fromFloat(nullptr, &out.def, px, nullptr, 0, 0, 1, 1, kTagAe16));
    uint16_t s[4];
    std::memcpy(s, out.row(0), 8);
    for (uint16_t v : s) EXPECT_EQ(v, expect[i]) << values[i];
  }
}

TEST(PixelConversion, RowsRunBottomUpAndWindowsMustFit) {
  TestWorld w(1, 2, 4);
  w.row(0)[1] = 255;  // top row red
  w.row(1)[2] = 255;  // bottom row green
  std::vector<float> buf;
  int width, height;
  ASSERT_TRUE(toFloat(nullptr, &w.def, buf, width, height, kTagArgb));
  EXPECT_EQ(buf[4 + 0], 1.0f);  // buffer row 1 = host top row
  EXPECT_EQ(buf[0 + 1], 1.0f);  // buffer row 0 = host bottom row

  TestWorld out(1, 2, 4);
  EXPECT_TRUE(fromFloat(nullptr, &out.def, buf, nullptr, 0, 0, -1, 0, kTagArgb));  // the world's own size
  EXPECT_EQ(out.row(0)[1], 255);
  EXPECT_EQ(out.row(1)[2], 255);
  EXPECT_FALSE(fromFloat(nullptr, &out.def, buf, nullptr, 1, 0, 1, 2, kTagArgb));  // one column too far
  EXPECT_FALSE(fromFloat(nullptr, &out.def, buf, nullptr, 0, 0, 1, 2, kTagBadf + 1));

  // A negative row pitch walks upward through memory.
  TestWorld flipped(1, 2, 4);
  flipped.def.data = flipped.row(1);
  flipped.def.rowbytes = -4;
  ASSERT_TRUE(toFloat(nullptr, &flipped.def, buf, width, height, kTagArgb));
}

TEST(PixelConversion, MalformedWorldsAreRejectedNotRead) {
  std::vector<float> buf;
  int width = -1, height = -1;
  struct Bad {
    const char* what;
    int w, h, rowPad;
    bool nullData;
  };
  const Bad bad[] = {{"zero width", 0, 4, 0, false},
                     {"negative height", 4, -3, 0, false},
                     {"rows shorter than the pixels", 8, 4, -4, false},
                     {"no data", 4, 4, 0, true}};
  for (const Bad& b : bad) {
    TestWorld w(std::max(b.w, 1), std::max(b.h, 1), 16, b.rowPad);
    w.def.width = b.w;
    w.def.height = b.h;
    if (b.nullData) w.def.data = nullptr;
    EXPECT_FALSE(toFloat(nullptr, &w.def, buf, width, height, kTagAe32)) << b.what;
    EXPECT_EQ(width, b.w) << b.what;
    std::vector<float> src((size_t)64 * 64 * 4, 0.5f);
    EXPECT_FALSE(fromFloat(nullptr, &w.def, src, nullptr, 0, 0, 64, 64, kTagAe32)) << b.what;
  }
  // A colour buffer smaller than the window it claims.
  TestWorld ok(4, 4, 4);
  std::vector<float> small(4 * 4);
  EXPECT_FALSE(fromFloat(nullptr, &ok.def, small, nullptr, 0, 0, 4, 4, kTagArgb));

  std::vector<uint8_t> rows(64 * 2);
  std::vector<float> out;
  EXPECT_FALSE(hostRowsToFloat(rows.data(), 32, false, 4, 2, out));  // 4 float pixels need 64 bytes
  EXPECT_FALSE(hostRowsToFloat(rows.data(), 64, false, 0, 2, out));
  EXPECT_FALSE(hostRowsToFloat(rows.data(), 64, true, 4, -1, out));
  EXPECT_TRUE(hostRowsToFloat(rows.data(), 64, false, 4, 2, out));
  EXPECT_TRUE(hostRowsToFloat(rows.data(), 32, true, 4, 2, out));
}

TEST(PixelConversion, DeepWorldsWithoutAFormatSuiteReadAs16Bit) {
  TestWorld deep(1, 1, 8, 0, true);
  TestWorld plain(1, 1, 4);
  EXPECT_EQ(worldPixelFormat(nullptr, &deep.def), kTagAe16);
  EXPECT_EQ(worldPixelFormat(nullptr, &plain.def), kTagArgb);
  // Rows long enough for float pixels could hold 8-bit or float pixels: unknown, never guessed.
  TestWorld wide(3, 2, 16);
  TestWorld padded(2, 2, 4, 28);
  EXPECT_EQ(worldPixelFormat(nullptr, &wide.def), kTagBadf);
  EXPECT_EQ(worldPixelFormat(nullptr, &padded.def), kTagBadf);
  std::vector<float> buf;
  int w = 0, h = 0;
  EXPECT_FALSE(toFloat(nullptr, &wide.def, buf, w, h, kTagBadf));
}

TEST(PixelConversion, DownloadedPremiereRowsWidenHalfFloats) {
  const uint16_t px[4] = {floatToHalf(0.25f), floatToHalf(0.5f), floatToHalf(1.0f), floatToHalf(0.75f)};
  std::vector<float> out;
  ASSERT_TRUE(hostRowsToFloat(px, 8, true, 1, 1, out));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.25f);
  EXPECT_EQ(out[3], 0.75f);
}

TEST(FloatToHalf, RoundsToNearestEvenAndKeepsSpecials) {
  struct Case {
    float in;
    uint16_t out;
  };
  const Case cases[] = {
      {65504.0f, 0x7BFF},          {65520.0f, 0x7C00},        {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0000}, {-0.0f, 0x8000},        {1.0f, 0x3C00},
      {-2.0f, 0xC000},             {std::ldexp(1.0f, -14), 0x0400}, {1e10f, 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00}, {std::ldexp(1.5f, -25), 0x0001},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // a tie rounds to the even mantissa
      {1.0f + std::ldexp(3.0f, -11), 0x3C02},
  };
  for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
  const uint16_t nan = floatToHalf(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(nan == 0x7E00 || nan == 0xFE00);
  EXPECT_EQ(floatToHalf(-std::numeric_limits<float>::quiet_NaN()) & 0x7FFF, 0x7E00);
}

TEST(FitTo, CoversAndCentres) {
  // 1920 x 1080 into 1080 x 1080 keeps the height and crops 420 columns each side.
  const int sw = 1920, sh = 4;
  std::vector<float> src((size_t)sw * sh * 4);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[((size_t)y * sw + x) * 4] = (float)x;
  std::vector<float> dst;
  fitTo(src, sw, sh, dst, 1080, 4);  // scale 1 (height bound), offset 420
  EXPECT_FLOAT_EQ(dst[0], 420.0f);
  EXPECT_FLOAT_EQ(dst[(size_t)1079 * 4], 1499.0f);

  // 4 x 4 into 8 x 8: the first pixel samples -0.25, which clamps to the first source pixel.
  std::vector<float> s4(4 * 4 * 4);
  for (int i = 0; i < 16; ++i) s4[(size_t)i * 4] = (float)i;
  fitTo(s4, 4, 4, dst, 8, 8);
  ASSERT_EQ(dst.size(), 8u * 8u * 4u);
  EXPECT_FLOAT_EQ(dst[0], 0.0f);
  EXPECT_FLOAT_EQ(dst[(size_t)63 * 4], 15.0f);

  fitTo(s4, 0, 4, dst, 2, 2);  // no source: zeros, no read
  EXPECT_EQ(dst, std::vector<float>(16, 0.0f));
}

TEST(PixelConversion, AlphaReachesTheHostCleanedInEveryFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float in[] = {nan, -inf, -0.5f, 0.3f, 1.5f, inf};
  const float wantFloat[] = {0.0f, 0.0f, -0.5f, 0.3f, 1.5f, 1.0f};  // float worlds keep finite values
  const float wantWhole[] = {0.0f, 0.0f, 0.0f, 0.3f, 1.0f, 1.0f};
  for (PF_PixelFormat tag : {kTagAe32, kTagBGra, kTagAe16, kTagArgb, kTagBgra}) {
    const float* want = tag == kTagAe32 || tag == kTagBGra ? wantFloat : wantWhole;
    for (size_t i = 0; i < std::size(in); ++i) {
      std::vector<float> colour{0.5f, 0.5f, 0.5f, 1.0f}, alpha{0, 0, 0, in[i]};
      TestWorld out(1, 1, bytesPerPixel(tag));
      ASSERT_TRUE(fromFloat(nullptr, &out.def, colour, &alpha, 0, 0, 1, 1, tag));
      std::vector<float> back;
      int w = 0, h = 0;
      ASSERT_TRUE(toFloat(nullptr, &out.def, back, w, h, tag));
      EXPECT_NEAR(back[3], want[i], tag == kTagAe32 || tag == kTagBGra ? 0.0f : 0.003f) << std::hex << tag << " " << in[i];
    }
  }
}

// Row bytes that are not a multiple of the channel size leave 16-bit and float
// channels unaligned in memory; they are read and written all the same.
TEST(PixelConversion, RowsOfAnyByteLengthConvert) {
  for (PF_PixelFormat tag : {kTagAe16, kTagAe32, kTagBGra}) {
    const int bpp = bytesPerPixel(tag);
    TestWorld odd(3, 3, bpp, 3);  // rows of 3 x bpp + 3 bytes
    odd.def.data = odd.bytes.data() + 1;  // and the first row off by one byte
    std::vector<float> src((size_t)3 * 3 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (float)(i % 7) / 8.0f;
    ASSERT_TRUE(fromFloat(nullptr, &odd.def, src, nullptr, 0, 0, 3, 3, tag)) << std::hex << tag;
    std::vector<float> back;
    int w = 0, h = 0;
    ASSERT_TRUE(toFloat(nullptr, &odd.def, back, w, h, tag));
    EXPECT_EQ(back, src) << std::hex << tag;
  }
  std::vector<uint8_t> rows(2 * 65 + 8, 0);
  std::vector<float> out;
  const uint16_t one = floatToHalf(1.0f);
  std::memcpy(rows.data() + 1 + 65 + 2 * 2, &one, 2);  // second row, first pixel, red (BGRA)
  ASSERT_TRUE(hostRowsToFloat(rows.data() + 1, 65, true, 8, 2, out));
  EXPECT_EQ(out[0], 1.0f);  // the bottom row first
}

// Rows of 8-bit pixels converted four at a time give every pixel the values of
// the one-pixel rule: n / 255 on the way in; on the way out 0 for NaN and
// values at or below 0, 255 from 1 on, else trunc(v x 255 + 0.5), with alpha
// taken from the alpha source. Widths of 1 to 13 put pixels in the blocks of
// four and in the remainders.
TEST(PixelConversion, EightBitRowsMatchTheOnePixelRuleInEveryPosition) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, -1.0f, 1.0f, 2.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            0.5f / 255.0f, 1.5f / 255.0f, 254.5f / 255.0f, std::nextafter(0.5f / 255.0f, 0.0f)};
  auto rule = [](float v) -> uint8_t {
    if (!(v > 0.0f)) return 0;
    return (uint8_t)(uint32_t)((v < 1.0f ? v : 1.0f) * 255.0f + 0.5f);
  };
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const PF_PixelFormat tag : {kTagArgb, kTagBgra}) {
    // Byte order of R, G, B, A in memory.
    const int at[4] = {tag == kTagArgb ? 1 : 2, tag == kTagArgb ? 2 : 1, tag == kTagArgb ? 3 : 0,
                       tag == kTagArgb ? 0 : 3};
    for (int width = 1; width <= 13; ++width)
      for (int round = 0; round < 40; ++round) {
        TestWorld w(width, 3, 4);
        for (int y = 0; y < 3; ++y)
          for (int i = 0; i < width * 4; ++i) w.row(y)[i] = (uint8_t)(next() >> 24);
        std::vector<float> buf;
        int W = 0, H = 0;
        ASSERT_TRUE(toFloat(nullptr, &w.def, buf, W, H, tag));
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(buf[((size_t)(2 - y) * width + x) * 4 + c], (float)w.row(y)[x * 4 + at[c]] / 255.0f)
                  << std::hex << tag << std::dec << " width " << width << " x " << x << " channel " << c;

        std::vector<float> colour(buf.size()), alpha(buf.size());
        for (size_t i = 0; i < colour.size(); ++i) {
          const uint32_t r = next();
          colour[i] = r % 7 == 0 ? specials[(r >> 8) % 12] : (float)(r >> 8) / 16777216.0f * 1.2f - 0.1f;
          alpha[i] = (r >> 3) % 5 == 0 ? specials[(r >> 12) % 12] : (float)(next() >> 8) / 16777216.0f;
        }
        TestWorld out(width, 3, 4);
        ASSERT_TRUE(fromFloat(nullptr, &out.def, colour, &alpha, 0, 0, width, 3, tag));
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x) {
            const size_t i = ((size_t)(2 - y) * width + x) * 4;
            const float v[4] = {colour[i], colour[i + 1], colour[i + 2], alpha[i + 3]};
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(out.row(y)[x * 4 + at[c]], rule(v[c]))
                  << std::hex << tag << std::dec << " width " << width << " x " << x << " channel " << c << " value "
                  << v[c];
          }
      }
  }
}

// The same for 16-bit rows, converted two pixels at a time: n / 32768 on the
// way in for every 16-bit value (those above 32768 too); on the way out 0 for
// NaN and values at or below 0, 32768 from 1 on, else trunc(v x 32768 + 0.5).
TEST(PixelConversion, SixteenBitRowsMatchTheOnePixelRuleInEveryPosition) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, -1.0f, 1.0f, 2.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            0.5f / 32768.0f, std::nextafter(0.5f / 32768.0f, 0.0f), 32767.5f / 32768.0f,
                            std::nextafter(1.0f, 0.0f)};
  const uint16_t edges[] = {0, 1, 16384, 32767, 32768, 32769, 65534, 65535};
  auto rule = [](float v) -> uint16_t {
    if (!(v > 0.0f)) return 0;
    return (uint16_t)(uint32_t)((v < 1.0f ? v : 1.0f) * 32768.0f + 0.5f);
  };
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int width = 1; width <= 7; ++width)
    for (int round = 0; round < 40; ++round) {
      TestWorld w(width, 2, 8, 3);  // rows padded to an odd length
      for (int y = 0; y < 2; ++y)
        for (int i = 0; i < width * 4; ++i) {
          const uint32_t r = next();
          const uint16_t v = r % 4 == 0 ? edges[(r >> 8) % 8] : (uint16_t)(r >> 16);
          std::memcpy(w.row(y) + 2 * i, &v, 2);
        }
      std::vector<float> buf;
      int W = 0, H = 0;
      ASSERT_TRUE(toFloat(nullptr, &w.def, buf, W, H, kTagAe16));
      const int at[4] = {1, 2, 3, 0};  // R, G, B, A in ARGB order
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 4; ++c) {
            uint16_t n = 0;
            std::memcpy(&n, w.row(y) + (x * 4 + at[c]) * 2, 2);
            ASSERT_EQ(buf[((size_t)(1 - y) * width + x) * 4 + c], (float)n / 32768.0f)
                << "width " << width << " x " << x << " channel " << c;
          }

      std::vector<float> colour(buf.size()), alpha(buf.size());
      for (size_t i = 0; i < colour.size(); ++i) {
        const uint32_t r = next();
        colour[i] = r % 5 == 0 ? specials[(r >> 8) % 12] : (float)(r >> 8) / 16777216.0f * 1.2f - 0.1f;
        alpha[i] = (r >> 3) % 5 == 0 ? specials[(r >> 12) % 12] : (float)(next() >> 8) / 16777216.0f;
      }
      TestWorld out(width, 2, 8, 3);
      ASSERT_TRUE(fromFloat(nullptr, &out.def, colour, &alpha, 0, 0, width, 2, kTagAe16));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t i = ((size_t)(1 - y) * width + x) * 4;
          const float v[4] = {colour[i], colour[i + 1], colour[i + 2], alpha[i + 3]};
          for (int c = 0; c < 4; ++c) {
            uint16_t n = 0;
            std::memcpy(&n, out.row(y) + (x * 4 + at[c]) * 2, 2);
            ASSERT_EQ(n, rule(v[c])) << "width " << width << " x " << x << " channel " << c << " value " << v[c];
          }
        }
    }
}

// Float worlds large enough to be written past the caches get the bytes of
// the one-pixel rule, whether their rows are aligned for that or not: colour
// as it is (NaN and signed zeros too), alpha cleaned.
TEST(PixelConversion, LargeFloatWorldsWriteTheOnePixelRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, -0.0f, inf, -inf, 3.3e38f, 3.402e38f, -1.5f, 2.0f};
  constexpr int W = 1100, H = 1000;  // 17.6 MB of float pixels
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<float> colour((size_t)W * H * 4), alpha(colour.size());
  for (size_t i = 0; i < colour.size(); ++i) {
    const uint32_t r = next();
    colour[i] = r % 11 == 0 ? specials[(r >> 8) % 8] : (float)(r >> 8) / 16777216.0f;
    alpha[i] = r % 13 == 0 ? specials[(r >> 12) % 8] : (float)(next() >> 8) / 16777216.0f;
  }
  for (const PF_PixelFormat tag : {kTagAe32, kTagBGra})
    for (const int offset : {0, 4}) {
      TestWorld out(W, H, 16);
      out.def.data = out.bytes.data() + offset;
      ASSERT_TRUE(fromFloat(nullptr, &out.def, colour, &alpha, 0, 0, W, H, tag));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const size_t i = ((size_t)(H - 1 - y) * W + x) * 4;
          const float a = aegpu::cleanAlpha(alpha[i + 3]);
          const float want[4] = {tag == kTagAe32 ? a : colour[i + 2], tag == kTagAe32 ? colour[i] : colour[i + 1],
                                 tag == kTagAe32 ? colour[i + 1] : colour[i], tag == kTagAe32 ? colour[i + 2] : a};
          ASSERT_EQ(0, std::memcmp(out.row(y) + offset + (size_t)x * 16, want, 16))
              << std::hex << tag << std::dec << " offset " << offset << " x " << x << " y " << y;
        }
    }
}
