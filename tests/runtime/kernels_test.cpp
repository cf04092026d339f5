/*
 * Runs the k_import, k_h2f, k_export, k_sig and k_blur kernels on the CPU backend with small
 * images and compares the results with values worked out by hand or recomputed in the test.
 * Helpers fill a kernel's argument record, prefill the destination with a sentinel, launch the
 * kernel by name and hand back the buffer, so a test can also see which pixels were left
 * unwritten. Packed frames hold one 32-bit word per pixel, working images hold F4 floats, and
 * import and export turn the rows over between host and working images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/shared_kernels.h"
#include "runtime/backend.h"

using lume::F4;
using lume::HostImg;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A host image of w x h pixels of `ch` floats, valid area at (left, top).
struct Host {
  // Rows are tightly packed, so a row takes w * ch floats and img() reports no padding in
  // rowBytes.
  int w, h, ch;
  std::vector<float> px;
  Host(int w_, int h_, int ch_, float fill = 0) : w(w_), h(h_), ch(ch_), px((size_t)w_ * h_ * ch_, fill) {}
  // x and y count from the start of the buffer, whatever left and top img() is given; nothing
  // checks their range.
  float* at(int x, int y) { return &px[((size_t)y * w + x) * ch]; }
  // The view points into px, so it holds only while this Host lives and px is not reallocated.
  HostImg img(int left = 0, int top = 0) {
    HostImg i;
    i.data = px.data();
    i.rowBytes = (int64_t)w * ch * 4;
    i.channels = ch;
    i.left = left;
    i.top = top;
    i.right = left + w;
    i.bottom = top + h;
    return i;
  }
};

// Red takes bits 0 to 9, green 10 to 19, blue 20 to 29 and alpha 30 and 31. Nothing is masked, so
// a colour code over 1023 would spill into the next channel.
uint32_t word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 10 | b << 20 | a << 30; }

// `rec` has to be the record type that the named kernel reads, and `bytes` its size; the tests
// pass the record's own width and height again as w and h.
void launch(const char* name, const void* rec, size_t bytes, int w, int h) {
  lume::cpuBackend()->launch(name, rec, bytes, w, h);
}

// Packs a w x h area of `src` with factor f; every word starts as a sentinel.
std::vector<uint32_t> import(const HostImg& src, int w, int h, int originX, int originY, int areaHeight, int f) {
  // At least one word is allocated even for a zero or negative size, so a caller can read element
  // 0 and find the sentinel still there.
  std::vector<uint32_t> dst((size_t)(w > 0 && h > 0 ? w * h : 1), 0xDEADBEEFu);
  lume::ImportArgs a{w, h, src, originX, originY, areaHeight, f, dst.data()};
  launch("k_import", &a, sizeof a, w, h);
  return dst;
}

// Area height and factor are both 1, so word 0 is the packing of this one pixel with no averaging.
std::vector<uint32_t> importPixel(float r, float g, float b, float al) {
  Host h(1, 1, 4);
  float* p = h.at(0, 0);
  p[0] = r, p[1] = g, p[2] = b, p[3] = al;
  return import(h.img(), 1, 1, 0, 0, 1, 1);
}

std::vector<F4> unpack(const std::vector<uint32_t>& words, int w, int h) {
  // The size follows the number of words, not w * h, so a caller can pass extra words and check
  // that their pixels keep the -1 fill.
  std::vector<F4> dst(words.size(), F4{-1, -1, -1, -1});
  lume::UnpackArgs a{w, h, words.data(), dst.data()};
  launch("k_h2f", &a, sizeof a, w, h);
  return dst;
}

// EXPECT_FLOAT_EQ accepts a few units in the last place and never matches a NaN, so NaN results
// need std::isnan instead.
void expectF4(const F4& p, float r, float g, float b, float a, const char* what = "") {
  EXPECT_FLOAT_EQ(p.r, r) << what;
  EXPECT_FLOAT_EQ(p.g, g) << what;
  EXPECT_FLOAT_EQ(p.b, b) << what;
  EXPECT_FLOAT_EQ(p.a, a) << what;
}

}  // namespace

TEST(Import, PacksChannelsByTheRoundingRule) {
  // Values are held to 0..1, scaled by 1023 (by 3 for alpha), raised by a half and truncated: 0.5
  // gives exactly 512.0 and 2.0.
  EXPECT_EQ(importPixel(-0.2f, 1.7f, 0.5f, 0.5f)[0], word(0, 1023, 512, 2));
  EXPECT_EQ(importPixel(0, 1, 1.0f / 1023, 1.0f / 3)[0], word(0, 1023, 1, 1));
  // Red, green and alpha each fall just short of the next code: 0.9995 x 1023 + 0.5 = 1022.99 is
  // cut to 1022, and 0.16 x 3 + 0.5 = 0.98 to 0.
  EXPECT_EQ(importPixel(0.5f / 1023 - 1e-6f, 0.9995f, 1, 0.16f)[0], word(0, 1022, 1023, 0));
  // Not-a-number packs to 0, +infinity to the top code, -infinity to 0.
  EXPECT_EQ(importPixel(kNaN, kInf, -kInf, kNaN)[0], word(0, 1023, 0, 0));
  EXPECT_EQ(importPixel(0.25f, 0.25f, 0.25f, kInf)[0], word(256, 256, 256, 3));
}

TEST(Import, ChannelCountsAndTheMissingImage) {
  // The grey value goes to all three colours (0.25 x 1023 + 0.5 = 256.25, cut to 256) and alpha is
  // full. A second channel is not taken as alpha, or its 0.25 would pack to 1 instead of 3.
  for (int ch : {1, 2}) {
    Host grey(1, 1, ch, 0.25f);
    EXPECT_EQ(import(grey.img(), 1, 1, 0, 0, 1, 1)[0], word(256, 256, 256, 3)) << ch << " channels";
  }
  Host rgb(1, 1, 3);
  rgb.px = {0.1f, 0.2f, 0.3f};
  // Before truncation the colours are 102.8, 205.1 and 307.4; with no fourth channel, alpha packs
  // as 3.
  EXPECT_EQ(import(rgb.img(), 1, 1, 0, 0, 1, 1)[0], word(102, 205, 307, 3));
  HostImg none = rgb.img();
  none.data = nullptr;
  // Without pixels the whole word is 0, alpha included, unlike an image that merely has no alpha
  // channel.
  EXPECT_EQ(import(none, 1, 1, 0, 0, 1, 1)[0], 0u);
}

TEST(Import, TurnsTheAreaOverAndReadsItsOrigin) {
  // Host rows hold their own row number / 10 in red; the area starts at (1, 2).
  Host h(4, 6, 4);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) {
      float* p = h.at(x, y);
      p[0] = y / 10.0f, p[1] = x / 10.0f, p[2] = 0, p[3] = 1;
    }
  const int W = 3, H = 3;  // packs host rows 4, 3, 2 (top row first) of columns 1..3
  const auto packed = import(h.img(), W, H, 1, 2, 3, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The host row is originY + areaHeight - 1 - y and the column originX + x: packed pixel (0,
      // 0) reads host column 1, row 4, so its red is 0.4 and its green 0.1.
      const float r = (2 + 3 - 1 - y) / 10.0f, g = (1 + x) / 10.0f;
      EXPECT_EQ(packed[(size_t)y * W + x], word((uint32_t)(r * 1023 + 0.5f), (uint32_t)(g * 1023 + 0.5f), 0, 3))
          << x << "," << y;
    }
  // A valid area that does not start at 0: host pixel (X, Y) lives at data + (Y - top) rows.
  const auto shifted = import(h.img(10, 20), 1, 1, 11, 22, 1, 1);
  EXPECT_EQ(shifted[0], word(205, 102, 0, 3));  // data pixel (1, 2)
}

TEST(Import, FactorTwoAveragesAndCountsMissingPixelsAsZero) {
  Host h(3, 2, 4);
  for (size_t i = 0; i < h.px.size(); ++i) h.px[i] = i % 4 == 3 ? 1.0f : 0.8f;
  // 2 x 1 packed pixels over a 3 x 2 host area: the second one reaches column 3, outside.
  const auto packed = import(h.img(), 2, 1, 0, 0, 2, 2);
  EXPECT_EQ(packed[0], word(818, 818, 818, 3));  // 0.8 x 1023 + 0.5 = 818.9
  // The divisor stays 4 at the edge: 0.4 x 1023 + 0.5 = 409.7 is cut to 409. Averaging just the
  // two pixels that exist would give 818 again.
  EXPECT_EQ(packed[1], word(409, 409, 409, 2));  // two of four pixels are zero: 0.4, alpha 0.5
  // A factor below 1 works as 1.
  for (int f : {0, -2}) EXPECT_EQ(import(h.img(), 1, 1, 0, 0, 2, f)[0], word(818, 818, 818, 3)) << f;
}

TEST(Import, OddSizesAndZeroSizes) {
  Host h(5, 3, 4);
  // Values cycle through eleven steps from 0.0 to 1.0; 11 shares no factor with the 4 channels or
  // the 20 floats of a row, so a swapped channel or a wrong row changes the result.
  for (size_t i = 0; i < h.px.size(); ++i) h.px[i] = (float)(i % 11) / 10.0f;
  const auto packed = import(h.img(), 5, 3, 0, 0, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const float* p = h.at(x, 2 - y);
      // Capping at 1 is enough here, since the test image holds no negative values.
      auto q = [](float c, float top) { return (uint32_t)(std::fmin(c, 1.0f) * top + 0.5f); };
      EXPECT_EQ(packed[(size_t)y * 5 + x], word(q(p[0], 1023), q(p[1], 1023), q(p[2], 1023), q(p[3], 3)));
    }
  // An empty or negative launch covers no pixel, so the single word that import() allocates keeps
  // its sentinel.
  EXPECT_EQ(import(h.img(), 0, 3, 0, 0, 3, 1)[0], 0xDEADBEEFu);
  EXPECT_EQ(import(h.img(), 5, 0, 0, 0, 3, 1)[0], 0xDEADBEEFu);
  EXPECT_EQ(import(h.img(), -1, -1, 0, 0, 3, 1)[0], 0xDEADBEEFu);
}

TEST(Unpack, WordsBecomeFloats) {
  // The second word has only bit 30 set, which is alpha code 1 of 3.
  const auto f = unpack({0xFFFFFFFFu, 0x40000000u, word(512, 1, 1023, 2)}, 3, 1);
  expectF4(f[0], 1, 1, 1, 1);
  expectF4(f[1], 0, 0, 0, 1.0f / 3);
  expectF4(f[2], 512.0f / 1023, 1.0f / 1023, 1, 2.0f / 3);
  // Odd sizes: every pixel, nothing more.
  std::vector<uint32_t> words(15 + 1);
  // There is one word more than the 5 x 3 pixels; running past the end would turn g[15] into 15 /
  // 1023 instead of leaving the -1 fill.
  for (size_t i = 0; i < words.size(); ++i) words[i] = word((uint32_t)i, 0, 0, 3);
  const auto g = unpack(words, 5, 3);
  for (int i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(g[i].r, i / 1023.0f);
  EXPECT_EQ(g[15].r, -1.0f);
  EXPECT_EQ(unpack({1u}, 0, 1)[0].r, -1.0f);
  EXPECT_EQ(unpack({1u}, 1, 0)[0].r, -1.0f);
}

namespace {

// Keeps the buffers of one export together with its record. The constructor sets up the plain
// case, with launch, source, destination and covered area all w x h at origin 0 and the look taken
// in full; a test then changes what it needs before run().
struct ExportCase {
  std::vector<F4> image;
  int iw, ih;
  Host src, dst;
  lume::ExportArgs a{};
  // dstCh applies to the destination alone, as the source has four channels. The -7 fill marks
  // destination floats that the kernel did not write.
  ExportCase(int iw_, int ih_, int w, int h, int dstCh)
      : image((size_t)iw_ * ih_), iw(iw_), ih(ih_), src(w, h, 4), dst(w, h, dstCh, -7.0f) {
    a.width = w;
    a.height = h;
    a.imageWidth = iw;
    a.imageHeight = ih;
    a.upscale = 1;
    a.areaWidth = w;
    a.areaHeight = h;
    a.mix = 1;
  }
  // The pointers are taken here rather than in the constructor because tests replace or grow the
  // buffers in between, which would leave earlier views dangling.
  void run() {
    a.image = image.data();
    a.src = src.img();
    a.dst = dst.img();
    launch("k_export", &a, sizeof a, a.width, a.height);
  }
};

}  // namespace

TEST(Export, MixChoosesBetweenSourceAndLook) {
  for (float mix : {0.9995f, 0.999f, 1.0f, 0.0f, 0.25f}) {
    ExportCase c(1, 1, 1, 1, 4);
    c.image[0] = F4{0.8f, 0.6f, 0.4f, 0.0f};  // the look's alpha is never read
    float* s = c.src.at(0, 0);
    s[0] = 0.2f, s[1] = 0.4f, s[2] = 0.6f, s[3] = 0.0f;
    c.a.mix = mix;
    c.run();
    const float* d = c.dst.at(0, 0);
    // From 0.999 on the look is copied exactly, hence EXPECT_EQ; below that the result is source +
    // (look - source) * mix, so red at 0.25 is 0.2 + 0.6 x 0.25 = 0.35.
    if (mix >= 0.999f) {
      EXPECT_EQ(d[0], 0.8f) << mix;
      EXPECT_EQ(d[1], 0.6f) << mix;
      EXPECT_EQ(d[2], 0.4f) << mix;
    } else {
      EXPECT_FLOAT_EQ(d[0], 0.2f + (0.8f - 0.2f) * mix) << mix;
      EXPECT_FLOAT_EQ(d[1], 0.4f + (0.6f - 0.4f) * mix) << mix;
      EXPECT_FLOAT_EQ(d[2], 0.6f + (0.4f - 0.6f) * mix) << mix;
    }
    // Source and look both have alpha 0 here, so the 1 comes from the kernel itself.
    EXPECT_EQ(d[3], 1.0f) << mix;
  }
}

TEST(Export, OneChannelDestinationsGetTheLuma) {
  for (int ch : {1, 2}) {
    ExportCase c(1, 1, 1, 1, ch);
    c.image[0] = F4{0.8f, 0.6f, 0.4f, 1};
    float* s = c.src.at(0, 0);
    s[0] = 0.2f, s[1] = 0.4f, s[2] = 0.6f;
    c.a.mix = 0.5f;
    c.run();
    // Halfway between source and look each channel is 0.5 (0.2 and 0.8, 0.4 and 0.6, 0.6 and 0.4),
    // and the luma weights add up to 1, so the expected luma is 0.5.
    const double r = 0.5, g = 0.5, b = 0.5;
    EXPECT_NEAR(c.dst.at(0, 0)[0], 0.2126 * r + 0.7152 * g + 0.0722 * b, 1e-6);
    if (ch == 2) {
      EXPECT_EQ(c.dst.at(0, 0)[1], -7.0f) << "only the first channel is written";
    }
  }
  ExportCase three(1, 1, 1, 1, 3);
  three.image[0] = F4{0.8f, 0.6f, 0.4f, 1};
  three.dst.px.push_back(-7.0f);  // a guard float after the pixel
  three.run();
  EXPECT_EQ(three.dst.px[2], 0.4f);
  EXPECT_EQ(three.dst.px[3], -7.0f) << "no alpha for three channels";
}

TEST(Export, TurnsRowsOverAndRespectsBothAreas) {
  // A 4 x 4 launch into a 3 x 3 destination at (0, 0); the look covers the
  // host rectangle x 1..2, y 0..1 (2 x 2 working pixels).
  ExportCase c(2, 2, 4, 4, 4);
  // Only the destination shrinks to 3 x 3; the launch and the source stay 4 x 4 as the constructor
  // made them.
  c.dst = Host(3, 3, 4, -7.0f);
  for (int i = 0; i < 4; ++i) c.image[i] = F4{(float)i, 0, 0, 0};
  c.a.areaX = 1, c.a.areaY = 0, c.a.areaWidth = 2, c.a.areaHeight = 2;
  c.run();
  // Working row 0 is the last host row of the area (host row 1).
  EXPECT_EQ(c.dst.at(1, 1)[0], 0.0f);
  EXPECT_EQ(c.dst.at(2, 1)[0], 1.0f);
  // image[2] is working pixel (0, 1): its host x is areaX + 0 = 1 and its host y is areaY +
  // areaHeight - 1 - 1 = 0.
  EXPECT_EQ(c.dst.at(1, 0)[0], 2.0f);
  EXPECT_EQ(c.dst.at(2, 0)[0], 3.0f);
  EXPECT_EQ(c.dst.at(2, 0)[3], 1.0f);
  // Inside the destination, outside the covered rectangle: transparent black.
  for (int y = 0; y < 3; ++y)
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(c.dst.at(0, y)[ch], 0.0f);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(c.dst.at(x, 2)[3], 0.0f);
  // The launch's fourth row and column fall outside the destination and are
  // not written (the sanitizer build would see a write past the buffer).
}

TEST(Export, LaunchPixelsOutsideTheDestinationWriteNothing) {
  ExportCase c(1, 1, 2, 2, 4);
  c.image[0] = F4{0.5f, 0.5f, 0.5f, 1};
  c.run();
  // Host (1, 1) corresponds to working column 1 of a look that is one pixel wide, so the edge
  // pixel is repeated over the 2 x 2 area.
  EXPECT_EQ(c.dst.at(1, 1)[0], 0.5f);
  // A destination whose valid area is [1, 3) x [1, 3): of the launch's
  // pixels (0..1, 0..1) only (1, 1) lies inside it.
  c.dst = Host(2, 2, 4, -7.0f);
  // Set by hand and launched directly, because run() would put the destination back at (0, 0).
  c.a.dst = c.dst.img(1, 1);
  lume::cpuBackend()->launch("k_export", &c.a, sizeof c.a, 2, 2);
  EXPECT_EQ(c.dst.at(0, 0)[0], 0.5f);
  EXPECT_EQ(c.dst.at(0, 0)[3], 1.0f);
  // Buffer pixels (1, 0), (0, 1) and (1, 1) are host (2, 1), (1, 2) and (2, 2), beyond the 2 x 2
  // launch, so they keep the fill.
  EXPECT_EQ(c.dst.at(1, 0)[0], -7.0f);
  EXPECT_EQ(c.dst.at(0, 1)[0], -7.0f);
  EXPECT_EQ(c.dst.at(1, 1)[0], -7.0f);
  HostImg none = c.dst.img(1, 1);
  none.data = nullptr;
  c.a.dst = none;
  lume::cpuBackend()->launch("k_export", &c.a, sizeof c.a, 2, 2);  // nothing to write into
  // Zero sizes write nothing.
  ExportCase z(1, 1, 1, 1, 4);
  z.a.width = 0;
  z.run();
  z.a.width = 1, z.a.height = 0;
  z.run();
  EXPECT_EQ(z.dst.at(0, 0)[0], -7.0f);
}

TEST(Export, UpscaleBlendsTheFourNearestWorkingPixels) {
  const int s = 2, iw = 3, ih = 2, W = iw * s, H = ih * s;
  ExportCase c(iw, ih, W, H, 4);
  // Red holds the column, green the row and blue their product, so blue checks that both
  // directions are blended together.
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x) c.image[(size_t)y * iw + x] = F4{(float)x, (float)y, (float)(x * y), 0};
  c.a.upscale = s;
  c.run();
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      // v counts from the last host row, since working row 0 lies there.
      const int u = X, v = H - 1 - Y;
      // Positions are measured between pixel centres: u = 1 maps to 1.5 / 2 - 0.5 = 0.25, three
      // quarters of column 0 and one quarter of column 1.
      const double sx = (u + 0.5) / s - 0.5, sy = (v + 0.5) / s - 0.5;
      // A cast would round the first position, -0.25, to 0 and give a weight of -0.25; floor gives
      // -1 and 0.75, and px() then clamps both neighbours to column 0.
      const int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
      const double fx = sx - x0, fy = sy - y0;
      auto px = [&](int x, int y) {
        x = std::min(std::max(x, 0), iw - 1), y = std::min(std::max(y, 0), ih - 1);
        return c.image[(size_t)y * iw + x];
      };
      auto blend = [&](float F4::*ch) {
        const double top = px(x0, y0).*ch + (px(x0 + 1, y0).*ch - px(x0, y0).*ch) * fx;
        const double bot = px(x0, y0 + 1).*ch + (px(x0 + 1, y0 + 1).*ch - px(x0, y0 + 1).*ch) * fx;
        return top + (bot - top) * fy;
      };
      EXPECT_NEAR(c.dst.at(X, Y)[0], blend(&F4::r), 1e-5) << X << "," << Y;
      EXPECT_NEAR(c.dst.at(X, Y)[1], blend(&F4::g), 1e-5) << X << "," << Y;
      EXPECT_NEAR(c.dst.at(X, Y)[2], blend(&F4::b), 1e-5) << X << "," << Y;
    }
  // Edge pixels repeat: the first host column is the first working column.
  EXPECT_EQ(c.dst.at(0, H - 1)[0], 0.0f);
}

TEST(Export, BadPixelsPassThroughWithoutHarm) {
  ExportCase c(1, 1, 1, 1, 4);
  c.image[0] = F4{kNaN, kInf, -kInf, kNaN};
  c.run();
  // At mix 1 the look is copied without arithmetic, so NaN and infinity arrive unchanged, while
  // alpha is written as 1 although the look's is NaN.
  EXPECT_TRUE(std::isnan(c.dst.at(0, 0)[0]));
  EXPECT_EQ(c.dst.at(0, 0)[1], kInf);
  EXPECT_EQ(c.dst.at(0, 0)[3], 1.0f);
}

namespace {

// The launch is one row of 256 samples whatever the frame's size; fw and fh only place the sample
// points, and `frame` has to hold fw * fh words.
std::vector<F4> signature(const std::vector<uint32_t>& frame, int fw, int fh) {
  std::vector<F4> out(256, F4{-1, -1, -1, -1});
  lume::SigArgs a{256, 1, frame.data(), fw, fh, out.data()};
  launch("k_sig", &a, sizeof a, 256, 1);
  return out;
}

}  // namespace

TEST(Signature, SamplesTheFixedPoints) {
  const int W = 1920, H = 1080;
  std::vector<uint32_t> frame((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) frame[(size_t)y * W + x] = word((uint32_t)(x & 1023), (uint32_t)(y & 1023), 0, 3);
  const auto sig = signature(frame, W, H);
  expectF4(sig[0], 0, 0, 0, 1, "sample 0 reads (0, 0)");
  // Sample 1: trunc(37 / 251 x 1919) = 282, trunc(91 / 241 x 1079) = 407.
  expectF4(sig[1], 282 / 1023.0f, 407 / 1023.0f, 0, 1, "sample 1");
  for (int k = 0; k < 256; ++k) {
    // Sample 8 has 296 mod 251 = 45, so it reads x = trunc(45 / 251 x 1919) = 344. The steps stay
    // in float because near a whole number double could truncate to a neighbouring pixel.
    const int sx = (int)((float)((37 * k) % 251) / 251.0f * (float)(W - 1));
    const int sy = (int)((float)((91 * k) % 241) / 241.0f * (float)(H - 1));
    ASSERT_FLOAT_EQ(sig[k].r, (float)(sx & 1023) / 1023.0f) << k;
    ASSERT_FLOAT_EQ(sig[k].g, (float)(sy & 1023) / 1023.0f) << k;
  }
  // A 1 x 1 frame: every sample is its one pixel.
  const auto one = signature({word(5, 6, 7, 1)}, 1, 1);
  for (const F4& p : one) expectF4(p, 5 / 1023.0f, 6 / 1023.0f, 7 / 1023.0f, 1 / 3.0f);
}

namespace {

// One call is one pass, along rows when `horizontal` is 1 and along columns when it is 0,
// averaging 2 * radius + 1 pixels into a separate buffer.
std::vector<F4> blur(const std::vector<F4>& src, int w, int h, int radius, int horizontal) {
  std::vector<F4> dst(src.size(), F4{-1, -1, -1, -1});
  lume::BlurArgs a{w, h, src.data(), dst.data(), radius, horizontal};
  launch("k_blur", &a, sizeof a, w, h);
  return dst;
}

}  // namespace

TEST(Blur, RadiusZeroCopiesAndNegativeClears) {
  std::vector<F4> img(15);
  for (size_t i = 0; i < img.size(); ++i) img[i] = F4{(float)i, 1.5f, -2, 0.25f};
  for (int horizontal : {0, 1}) {
    const auto same = blur(img, 5, 3, 0, horizontal);
    for (size_t i = 0; i < img.size(); ++i) expectF4(same[i], img[i].r, img[i].g, img[i].b, img[i].a);
    // A negative radius still writes every pixel: skipped ones would show the -1 fill rather than
    // 0.
    for (const F4& p : blur(img, 5, 3, -1, horizontal)) expectF4(p, 0, 0, 0, 0);
  }
}

TEST(Blur, EdgesRepeatAlongRowsAndColumns) {
  const int w = 5, h = 3;
  std::vector<F4> img((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[(size_t)y * w + x] = F4{(float)(x * x), (float)(y * 10), 1, (float)(x + y)};
  // With radius 7 every window reaches past both ends of the 5 x 3 image.
  for (int radius : {1, 2, 7}) {
    for (int horizontal : {0, 1}) {
      const auto out = blur(img, w, h, radius, horizontal);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double r = 0, g = 0, b = 0, a = 0;
          for (int k = -radius; k <= radius; ++k) {
            // Clamping repeats the edge pixel: at x = 0 with radius 7, offsets -7 to 0 all read
            // column 0 and 4 to 7 all read column 4.
            const int xx = horizontal ? std::min(std::max(x + k, 0), w - 1) : x;
            const int yy = horizontal ? y : std::min(std::max(y + k, 0), h - 1);
            const F4& p = img[(size_t)yy * w + xx];
            r += p.r, g += p.g, b += p.b, a += p.a;
          }
          // Repeated pixels count in full, so the divisor does not shrink at the edges.
          const double n = 2 * radius + 1;
          const F4& q = out[(size_t)y * w + x];
          EXPECT_NEAR(q.r, r / n, 1e-4) << radius << " " << horizontal << " " << x << "," << y;
          EXPECT_NEAR(q.g, g / n, 1e-4);
          EXPECT_NEAR(q.b, b / n, 1e-6);
          EXPECT_NEAR(q.a, a / n, 1e-4);
        }
    }
  }
  // Radius 1 along a row: the first pixel is (2 x p0 + p1) / 3.
  const auto row = blur(img, w, h, 1, 1);
  EXPECT_FLOAT_EQ(row[0].r, (2 * 0.0f + 1.0f) / 3.0f);
  EXPECT_FLOAT_EQ(row[0].a, (2 * 0.0f + 1.0f) / 3.0f);
}

TEST(Blur, TinyAndEmptyImages) {
  const std::vector<F4> one{F4{0.3f, 0.6f, 0.9f, 1}};
  for (int horizontal : {0, 1}) {
    // All seven reads of the window hit the one pixel, so the average gives it back.
    const F4 p = blur(one, 1, 1, 3, horizontal)[0];
    expectF4(p, 0.3f, 0.6f, 0.9f, 1);
  }
  EXPECT_EQ(blur(one, 0, 1, 1, 1)[0].r, -1.0f);
  EXPECT_EQ(blur(one, 1, 0, 1, 0)[0].r, -1.0f);
  // Bad values stay in the pixels they touch.
  std::vector<F4> bad{F4{kNaN, 1, 1, 1}, F4{1, 1, 1, 1}, F4{1, 1, 1, 1}, F4{1, 1, 1, 1}};
  // The window of pixel 1 includes the NaN of pixel 0, that of pixel 3 does not. A running sum
  // that adds and subtracts along the row would carry the NaN on to the end.
  const auto out = blur(bad, 4, 1, 1, 1);
  EXPECT_TRUE(std::isnan(out[1].r));
  EXPECT_FLOAT_EQ(out[3].r, 1.0f);
  EXPECT_FLOAT_EQ(out[0].g, 1.0f);
}
