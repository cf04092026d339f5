// The CAMCORD kernels on tiny rasters, through the CPU backend.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camcord_test_util.h"
#include "looks/camcord/camcord_kernels.h"

namespace {

using lume::F4;
using lume::f4;

template <class R>
void run(const char* name, const R& rec) {
  lume::cpuBackend()->launch(name, &rec, sizeof rec, rec.width, rec.height);
  ASSERT_EQ(lume::cpuBackend()->lastError(), "");
}

std::vector<uint32_t> packed(int w, int h, const std::function<F4(int, int)>& fn) {
  std::vector<uint32_t> v((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  return v;
}

// A Y/Cb/Cr picture with detail in every channel.
std::vector<F4> ycc(int w, int h) {
  std::vector<F4> v((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[(size_t)y * w + x] = f4(0.5f + 0.4f * std::sin(0.9f * x + 0.4f * y), 0.2f * std::cos(0.7f * x - 0.3f * y),
                                0.15f * std::sin(0.5f * x * y + 1.0f), 0.25f + 0.01f * (x % 5));
  return v;
}

// A camera stage that only converts: unit gains, no noise, lens, bloom or vignette.
lume::FsenseArgs plainSense(int w, int h, const uint32_t* frame, int sw, int sh, F4* out) {
  lume::FsenseArgs a{};
  a.width = w;
  a.height = h;
  a.frame = frame;
  a.srcWidth = sw;
  a.srcHeight = sh;
  a.gainR = a.gainB = 1;
  a.saturation = 1;
  a.knee = 1;
  a.exposureGain = 1;
  a.barWidth = (float)sw;
  a.out = out;
  return a;
}

bool samePixels(const std::vector<F4>& a, const std::vector<F4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

}  // namespace

// ---- camera stage ----

TEST(CamcordSense, SoftKneeClipsHighlights) {
  // Grey source pushed to v by the exposure gain: the soft clip of each channel.
  struct Case {
    float knee, v, expected, tolerance;
  };
  const Case cases[] = {
      {0.85f, 0.9f, 0.892f, 1e-3f},  // 0.85 + 0.15 (1 - e^(-0.05/0.151))
      {0.85f, 2.0f, 1.0f, 2e-3f},
      {0.85f, 0.8f, 0.8f, 1e-6f},    // below the knee: unchanged
      {1.0f, 1.5f, 1.0f, 1e-6f},     // knee 1 clips at 1
      {1.0f, 0.95f, 0.95f, 1e-6f},
  };
  const float grey = 512.0f / 1023.0f;
  const std::vector<uint32_t> src = packed(4, 4, [grey](int, int) { return f4(grey, grey, grey, 1); });
  for (const Case& c : cases) {
    std::vector<F4> out(4);
    lume::FsenseArgs a = plainSense(2, 2, src.data(), 4, 4, out.data());
    a.knee = c.knee;
    a.exposureGain = c.v / grey;
    run("k_fsense", a);
    for (const F4& p : out) {
      EXPECT_NEAR(p.r, c.expected, c.tolerance) << c.knee << " " << c.v;
      EXPECT_NEAR(p.g, 0.0f, 1e-6f);
      EXPECT_NEAR(p.b, 0.0f, 1e-6f);
      EXPECT_EQ(p.a, 1.0f);
    }
  }
}

TEST(CamcordSense, InterlacedRowsAndMissingField) {
  const std::vector<uint32_t> now = packed(8, 8, [](int, int) { return f4(0.8f, 0.2f, 0.1f, 1); });
  const std::vector<uint32_t> before = packed(8, 8, [](int, int) { return f4(0.1f, 0.3f, 0.9f, 1); });
  std::vector<F4> plain(16), laced(16), missing(16);
  lume::FsenseArgs a = plainSense(4, 4, now.data(), 8, 8, plain.data());
  a.noise = 0.5f;  // noise and seed as a render would set them
  a.seed = 1234;
  run("k_fsense", a);
  a.interlace = 1;
  a.out = missing.data();
  run("k_fsense", a);  // no previous frame: every row from the current one
  EXPECT_TRUE(samePixels(plain, missing));
  a.prevFrame = before.data();
  a.out = laced.data();
  run("k_fsense", a);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const F4 p = laced[(size_t)y * 4 + x], q = plain[(size_t)y * 4 + x];
      if (y % 2 == 0) {
        EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << x << "," << y;
      } else {
        EXPECT_GT(p.g, 0.1f) << "odd rows show the bluer earlier frame";  // Cb = 0.565 (B - Y) > 0
        EXPECT_LT(q.g, 0.0f);
      }
    }
}

TEST(CamcordSense, SoftLensNeverPointSamples) {
  // Every third source column white; three source columns per raster pixel, so
  // each raster pixel centre falls on a white column. Soft Lens 0 still
  // averages four taps a quarter raster pixel to either side: 0.25, not 1.
  const std::vector<uint32_t> src = packed(24, 4, [](int x, int) {
    const float v = x % 3 == 1 ? 1.0f : 0.0f;
    return f4(v, v, v, 1);
  });
  std::vector<F4> out(8 * 4);
  lume::FsenseArgs a = plainSense(8, 4, src.data(), 24, 4, out.data());
  run("k_fsense", a);
  for (const F4& p : out) EXPECT_NEAR(p.r, 0.25f, 1e-5f);
}

TEST(CamcordSense, MonochromeChromaNoiseAndBlackLift) {
  const std::vector<uint32_t> src = packed(16, 16, [](int x, int y) { return f4(0.9f, 0.3f * (x % 3), 0.1f * y / 4, 1); });
  std::vector<F4> mono(64), blotched(64);
  lume::FsenseArgs a = plainSense(8, 8, src.data(), 16, 16, mono.data());
  a.mono = 1;
  run("k_fsense", a);
  for (const F4& p : mono) {
    EXPECT_EQ(p.g, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
  }
  a.chromaNoise = 1;
  a.seed = 7;
  a.out = blotched.data();
  run("k_fsense", a);
  float spread = 0;
  for (size_t i = 0; i < blotched.size(); ++i) {
    EXPECT_EQ(blotched[i].r, mono[i].r);  // luma untouched
    EXPECT_LE(std::fabs(blotched[i].g), 0.04f);
    spread = std::max(spread, std::fabs(blotched[i].g) + std::fabs(blotched[i].b));
  }
  EXPECT_GT(spread, 0.01f) << "chroma noise still colours a monochrome picture";

  // Lifted blacks: black becomes the lift level.
  const std::vector<uint32_t> black = packed(4, 4, [](int, int) { return f4(0, 0, 0, 1); });
  std::vector<F4> lifted(4);
  lume::FsenseArgs b = plainSense(2, 2, black.data(), 4, 4, lifted.data());
  b.blackLift = 0.08f;
  run("k_fsense", b);
  for (const F4& p : lifted) EXPECT_FLOAT_EQ(p.r, 0.08f);
}

TEST(CamcordSense, SideBarsCropTheSource) {
  // A source whose left and right quarters are red and the middle green: with
  // a band over the middle half only green is sampled.
  const int sw = 32, sh = 8;
  const std::vector<uint32_t> src = packed(sw, sh, [](int x, int) {
    return x < 8 || x >= 24 ? f4(1, 0, 0, 1) : f4(0, 1, 0, 1);
  });
  std::vector<F4> out(8 * 4);
  lume::FsenseArgs a = plainSense(8, 4, src.data(), sw, sh, out.data());
  a.barOffset = 8;
  a.barWidth = 16;
  a.chromAb = 0.5f;  // the aberration reach stays inside the band here
  run("k_fsense", a);
  for (const F4& p : out) EXPECT_NEAR(p.r, 0.587f, 1e-3f);  // Y of pure green
}

TEST(CamcordSense, EmptySourceGivesBlack) {
  std::vector<F4> out(4, f4(NAN, NAN, NAN, NAN));
  lume::FsenseArgs a = plainSense(2, 2, nullptr, 0, 0, out.data());
  run("k_fsense", a);
  for (const F4& p : out) EXPECT_EQ(p.r + p.g + p.b, 0.0f);
}

// ---- chroma smear and tape wear ----

TEST(CamcordChroma, IdentitySettingsCopyTheInput) {
  for (int w : {1, 5, 16})
    for (int h : {1, 3}) {
      const std::vector<F4> in = ycc(w, h);
      std::vector<F4> out(in.size());
      lume::FchromaArgs a{};
      a.width = w;
      a.height = h;
      a.in = in.data();
      a.out = out.data();
      run("k_fchroma", a);
      EXPECT_TRUE(samePixels(in, out)) << w << "x" << h;
    }
}

TEST(CamcordChroma, ShiftRoundsAndRowsShare) {
  const int w = 12, h = 5;
  const std::vector<F4> in = ycc(w, h);
  const auto at = [&](int x, int y) { return in[(size_t)std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; };
  struct Case {
    float shift;
    int expected;  // the whole-pixel shift
  };
  for (const Case c : {Case{1.5f, 2}, Case{-0.5f, 0}, Case{0.49f, 0}, Case{2.6f, 3}, Case{-1.6f, -2}}) {
    std::vector<F4> out(in.size());
    lume::FchromaArgs a{};
    a.width = w;
    a.height = h;
    a.in = in.data();
    a.out = out.data();
    a.chromaShift = c.shift;
    run("k_fchroma", a);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const F4 o = out[(size_t)y * w + x];
        EXPECT_EQ(o.r, at(x, y).r);
        EXPECT_EQ(o.g, at(x - c.expected, y).g) << c.shift << " at " << x;
        EXPECT_EQ(o.b, at(x - c.expected, y).b);
        EXPECT_EQ(o.a, at(x, y).a);
      }
  }
  // Shared rows: rows 2k and 2k + 1 carry the mean of both; the last row of an
  // odd height shares with a clamped copy of itself.
  std::vector<F4> out(in.size());
  lume::FchromaArgs a{};
  a.width = w;
  a.height = h;
  a.in = in.data();
  a.out = out.data();
  a.rowShare = 1;
  run("k_fchroma", a);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r0 = y & ~1;
      const float cb = (at(x, r0).g + at(x, r0 + 1).g) / 2.0f;
      EXPECT_NEAR(out[(size_t)y * w + x].g, cb, 1e-6f) << x << "," << y;
    }
  for (int x = 0; x < w; ++x) EXPECT_NEAR(out[(size_t)4 * w + x].g, at(x, 4).g, 1e-6f);
}

TEST(CamcordChroma, SmearAndSharpenHalo) {
  // A luma step: the sharpening halo overshoots on both sides; a chroma spike
  // spreads over 2r + 1 columns.
  const int w = 16;
  std::vector<F4> in((size_t)w);
  for (int x = 0; x < w; ++x) in[(size_t)x] = f4(x < 8 ? 0.2f : 0.8f, x == 8 ? 0.7f : 0.0f, 0, 1);
  std::vector<F4> out(in.size());
  lume::FchromaArgs a{};
  a.width = w;
  a.height = 1;
  a.in = in.data();
  a.out = out.data();
  a.chromaRadius = 2;
  a.sharpen = 1;
  run("k_fchroma", a);
  EXPECT_LT(out[7].r, 0.2f);
  EXPECT_GT(out[8].r, 0.8f);
  EXPECT_FLOAT_EQ(out[2].r, 0.2f);  // flat away from the step
  for (int x = 0; x < w; ++x) EXPECT_NEAR(out[(size_t)x].g, std::abs(x - 8) <= 2 ? 0.7f / 5.0f : 0.0f, 1e-6f) << x;
}

TEST(CamcordTape, NoWearCopiesTheInput) {
  const int w = 30, h = 7;
  const std::vector<F4> in = ycc(w, h);
  std::vector<F4> out(in.size());
  lume::FwearArgs a{};
  a.width = w;
  a.height = h;
  a.in = in.data();
  a.out = out.data();
  a.seed = 99;
  a.time = 17;
  a.trackSpeed = 1;
  run("k_ftape", a);
  EXPECT_TRUE(samePixels(in, out));
}

TEST(CamcordTape, TearTrackingAndDropouts) {
  const int w = 60, h = 40;
  std::vector<F4> in((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[(size_t)y * w + x] = f4((float)x / w, 0.1f, -0.1f, 1);
  std::vector<F4> out(in.size());
  lume::FwearArgs a{};
  a.width = w;
  a.height = h;
  a.in = in.data();
  a.out = out.data();
  a.seed = 5;
  a.trackSpeed = 1;
  a.tearHeight = 8;
  a.tearShift = 6;
  run("k_ftape", a);
  // Above the band every row is untouched; inside it rows move by whole pixels and lose colour.
  for (int y = 0; y < h - 8; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[(size_t)y * w + x].r, in[(size_t)y * w + x].r);
  int moved = 0;
  for (int y = h - 8; y < h; ++y) {
    moved += out[(size_t)y * w + 10].r != in[(size_t)y * w + 10].r;
    if (y > h - 8) {
      EXPECT_LT(out[(size_t)y * w + 10].g, 0.1f);
    }
  }
  EXPECT_GE(moved, 6);

  // The tracking band at time 0 sits below the picture (centre at height + 20).
  a.tearHeight = 0;
  a.tracking = 0.5f;
  run("k_ftape", a);
  EXPECT_TRUE(samePixels(in, out));
  a.time = 20;  // q = 0.4: centre at 0.6 (h + 40) - 20 = 28
  run("k_ftape", a);
  EXPECT_EQ(out[(size_t)10 * w + 30].r, in[(size_t)10 * w + 30].r);
  EXPECT_LT(out[(size_t)28 * w + 30].g, 0.1f);

  // Every dash a dropout: brightest in its middle, cut short by the right edge.
  a.tracking = 0;
  a.time = 0;
  a.dropouts = 1000;
  run("k_ftape", a);
  for (int x = 0; x < w; ++x) {
    const float v = 1.0f - std::fabs((float)(x % 24) - 12.0f) / 12.0f;
    const F4 i = in[(size_t)3 * w + x];
    EXPECT_NEAR(out[(size_t)3 * w + x].r, i.r + (1.0f - i.r) * 0.9f * v, 1e-6f) << x;
  }
}

// ---- block codec ----

namespace {

// k_fdct then k_fidct over a w x h picture at qScale; the coefficients too.
std::vector<F4> codec(const std::vector<F4>& in, int w, int h, float q, std::vector<F4>* coefficients = nullptr) {
  std::vector<F4> coeffs(in.size()), out(in.size());
  lume::FdctArgs d{w, h, in.data(), coeffs.data(), w, h, q, 0};
  run("k_fdct", d);
  lume::FidctArgs i{w, h, coeffs.data(), out.data(), w, h};
  run("k_fidct", i);
  if (coefficients) *coefficients = coeffs;
  return out;
}

}  // namespace

TEST(CamcordCodec, CosineTableMatchesTheCosines) {
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i)
      EXPECT_NEAR(lume::camcord::dctCos(k, i), std::cos((2 * i + 1) * k * M_PI / 16.0), 1e-7) << k << "," << i;
}

TEST(CamcordCodec, FlatBlockKeepsOnlyItsQuantisedDc) {
  for (float a : {0.113f, 0.362f, 0.5f, 0.833f, 1.0f})
    for (float q : {0.05f, 0.7f, 2.0f, 4.0f}) {
      std::vector<F4> in(64, f4(a, 0, 0, 0.3f)), coeffs;
      const std::vector<F4> out = codec(in, 8, 8, q, &coeffs);
      const float step = 16.0f / 255.0f * q;
      const float dc = std::floor(8.0f * (a - 0.5f) / step + 0.5f) * step;
      EXPECT_NEAR(coeffs[0].r, dc, 1e-5f);
      for (size_t i = 1; i < 64; ++i) EXPECT_NEAR(coeffs[i].r, 0.0f, 1e-5f);
      // Back flat at 0.5 plus the multiple of 2 q / 255 nearest to a - 0.5.
      const float unit = 2.0f * q / 255.0f;
      const float expected = 0.5f + std::floor((a - 0.5f) / unit + 0.5f) * unit;
      for (const F4& p : out) {
        EXPECT_NEAR(p.r, expected, 2e-5f) << a << " q " << q;
        EXPECT_NEAR(p.g, 0.0f, 1e-6f);
        EXPECT_NEAR(p.b, 0.0f, 1e-6f);
        EXPECT_EQ(p.a, 1.0f);
      }
    }
}

TEST(CamcordCodec, CoefficientsUseTheirOwnTableEntries) {
  // A horizontal cosine of frequency u = 3 lands at column 3 of the block and is
  // quantised by the luminance step at row 0, column 3 (16); the vertical one of
  // frequency 3 lands at row 3 with the step of row 3, column 0 (14). In Cb a
  // horizontal frequency 4 uses the chrominance step 99.
  struct Case {
    bool vertical;
    int k;
    int channel;  // 0 Y, 1 Cb
    int step;
  };
  for (const Case c : {Case{false, 3, 0, 16}, Case{true, 3, 0, 14}, Case{false, 4, 1, 99}, Case{true, 2, 1, 24},
                       Case{false, 7, 0, 61}, Case{true, 7, 0, 72}}) {
    std::vector<F4> in(64), coeffs;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        const float wave = 0.3f * (float)std::cos((2 * (c.vertical ? j : i) + 1) * c.k * M_PI / 16.0);
        in[(size_t)j * 8 + i] = c.channel == 0 ? f4(0.5f + wave, 0, 0, 1) : f4(0.5f, wave, 0, 1);
      }
    codec(in, 8, 8, 0.2f, &coeffs);
    const int at = c.vertical ? c.k * 8 : c.k;
    const float step = (float)c.step / 255.0f * 0.2f;
    const float s = c.channel == 0 ? coeffs[(size_t)at].r : coeffs[(size_t)at].g;
    EXPECT_GT(std::fabs(s), 0.5f);
    EXPECT_NEAR(s / step, std::round(s / step), 1e-3f) << c.step;
    for (int i = 0; i < 64; ++i)
      if (i != at) {
        EXPECT_NEAR(c.channel == 0 ? coeffs[(size_t)i].r : coeffs[(size_t)i].g, 0.0f, 1e-5f) << i;
      }
  }
}

TEST(CamcordCodec, FineStepsGiveThePictureBack) {
  // qScale 0.05 makes every step tiny: the picture comes back within a few thousandths.
  const int w = 24, h = 16;
  std::vector<F4> in((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      in[(size_t)y * w + x] = f4(0.5f + 0.3f * std::sin(0.3f * x + 0.2f * y), 0.1f * std::cos(0.25f * x),
                                 0.1f * std::sin(0.2f * y), 1);
  const std::vector<F4> out = codec(in, w, h, 0.05f);
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_NEAR(out[i].r, in[i].r, 6e-3f) << i;
    EXPECT_NEAR(out[i].g, in[i].g, 6e-3f) << i;
    EXPECT_NEAR(out[i].b, in[i].b, 6e-3f) << i;
  }
}

TEST(CamcordCodec, PartialBlocksRepeatTheLastColumnAndRow) {
  // A 12 x 10 picture: its partial blocks transform as the 16 x 16 picture that
  // repeats its last column and row would.
  const int w = 12, h = 10, W = 16, H = 16;
  const std::vector<F4> small = ycc(w, h);
  std::vector<F4> padded((size_t)W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) padded[(size_t)y * W + x] = small[(size_t)std::min(y, h - 1) * w + std::min(x, w - 1)];
  std::vector<F4> a((size_t)w * h), b((size_t)W * H);
  lume::FdctArgs d{w, h, small.data(), a.data(), w, h, 0.3f, 0};
  run("k_fdct", d);
  lume::FdctArgs e{W, H, padded.data(), b.data(), W, H, 0.3f, 0};
  run("k_fdct", e);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const F4 p = a[(size_t)y * w + x], q = b[(size_t)y * W + x];
      EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << x << "," << y;
    }
}

TEST(CamcordCodec, CoarseChromaStepsLeaveBlocks) {
  // qScale 4: the chroma steps of 99/255 x 4 remove the detail of a small
  // colour ripple; each block keeps only its mean.
  const int w = 16, h = 8;
  std::vector<F4> in((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[(size_t)y * w + x] = f4(0.5f, (x < 8 ? 0.3f : -0.3f) + 0.05f * ((x + y) % 2), 0, 1);
  const std::vector<F4> out = codec(in, w, h, 4.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_NEAR(out[(size_t)y * w + x].g, out[(size_t)(x < 8 ? 0 : 8)].g, 1e-5f);
}

// ---- monitor, glow and battery icon ----

namespace {

lume::FdisplayArgs display(int w, int h, const std::vector<F4>& raster, int sw, int sh, std::vector<F4>& out) {
  out.assign((size_t)w * h, f4(NAN, NAN, NAN, NAN));
  lume::FdisplayArgs a{};
  a.width = w;
  a.height = h;
  a.in = raster.data();
  a.srcWidth = sw;
  a.srcHeight = sh;
  a.out = out.data();
  a.barWidth = (float)w;
  return a;
}

}  // namespace

TEST(CamcordDisplay, PlainConversionAndBars) {
  const int w = 12, h = 6;
  const std::vector<F4> raster = ycc(w, h);
  std::vector<F4> out;
  lume::FdisplayArgs a = display(w, h, raster, w, h, out);
  run("k_fdisplay", a);
  for (size_t i = 0; i < out.size(); ++i) {
    const F4 q = raster[i];
    EXPECT_FLOAT_EQ(out[i].r, std::clamp(q.r + 1.403f * q.b, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(out[i].g, std::clamp(q.r - 0.344f * q.g - 0.714f * q.b, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(out[i].b, std::clamp(q.r + 1.77f * q.g, 0.0f, 1.0f));
    EXPECT_EQ(out[i].a, 1.0f);
  }
  // A 4:3 band in a 16:9 output: black bars whatever the monitor and the night mode.
  const int W = 32, H = 9;  // band 12 wide at offset 10
  for (int monitor = 0; monitor < 4; ++monitor) {
    lume::FdisplayArgs b = display(W, H, raster, w, h, out);
    b.barWidth = 12;
    b.barOffset = 10;
    b.monitor = monitor;
    b.night = 1;
    b.amount = 1;
    b.scanlines = 1;
    run("k_fdisplay", b);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const F4 p = out[(size_t)y * W + x];
        if (x < 10 || x >= 22) {
          EXPECT_EQ(p.r + p.g + p.b, 0.0f) << x;
          EXPECT_EQ(p.a, 1.0f);
        } else {
          EXPECT_GT(p.g, 0.0f) << x;  // the night mode's green is never black
        }
      }
  }
}

TEST(CamcordDisplay, NightModeMonitorsAndNearest) {
  const std::vector<F4> grey(4, f4(0.5f, 0, 0, 1));
  std::vector<F4> out;
  lume::FdisplayArgs a = display(2, 2, grey, 2, 2, out);
  a.night = 1;
  run("k_fdisplay", a);
  // n = (0.5 - 0.03) x 1.25 = 0.5875, s = 0.0833: (0.51, 0.72, 0.62).
  EXPECT_NEAR(out[0].r, 0.5092f, 1e-3f);
  EXPECT_NEAR(out[0].g, 0.7158f, 1e-3f);
  EXPECT_NEAR(out[0].b, 0.6217f, 1e-3f);
  a.night = 0.5f;
  run("k_fdisplay", a);
  EXPECT_NEAR(out[0].g, 0.5f + 0.5f * (0.7158f - 0.5f), 1e-3f);

  // CRT scanlines 1 with no rim: the middle of a raster row 45 % darker (blue
  // has no gain), its edge rows nearly untouched.
  const std::vector<F4> rows(2, f4(0.5f, 0, 0, 1));
  lume::FdisplayArgs c = display(1, 10, rows, 1, 2, out);
  c.monitor = 1;
  c.scanlines = 1;
  run("k_fdisplay", c);
  EXPECT_NEAR(out[2].b, 0.5f * 0.55f, 1e-5f);  // output row 2 is the middle of raster row 0
  EXPECT_NEAR(out[7].b, 0.5f * 0.55f, 1e-5f);  // and row 7 that of raster row 1
  EXPECT_NEAR(out[0].b, 0.5f, 0.025f);         // near the top edge of a raster row
  EXPECT_NEAR(out[2].r, 1.06f * out[2].b, 1e-5f);
  // Black-and-white monitor: R = G, B 3 % above.
  const std::vector<F4> colour(1, f4(0.4f, 0.1f, 0.2f, 1));
  lume::FdisplayArgs m = display(1, 1, colour, 1, 1, out);
  m.monitor = 3;
  run("k_fdisplay", m);
  EXPECT_EQ(out[0].r, out[0].g);
  EXPECT_NEAR(out[0].b, 1.03f * out[0].r, 1e-6f);

  // Nearest against bilinear: a two-pixel raster over eight output columns.
  const std::vector<F4> pair = {f4(0.2f, 0, 0, 1), f4(0.8f, 0, 0, 1)};
  lume::FdisplayArgs n = display(8, 1, pair, 2, 1, out);
  n.nearest = 1;
  run("k_fdisplay", n);
  for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(out[(size_t)x].r, x < 4 ? 0.2f : 0.8f) << x;
  n.nearest = 0;
  run("k_fdisplay", n);
  EXPECT_FLOAT_EQ(out[0].r, 0.2f);
  EXPECT_GT(out[3].r, 0.2f);
  EXPECT_LT(out[3].r, 0.8f);

  // The LCD grid: a dark line at the start of every two raster pixels.
  const std::vector<F4> flat(16, f4(0.5f, 0, 0, 1));
  lume::FdisplayArgs l = display(16, 16, flat, 4, 4, out);
  l.monitor = 2;
  l.amount = 1;
  run("k_fdisplay", l);
  const float light = 0.85f * 0.5f + 0.06f;
  EXPECT_NEAR(out[(size_t)3 * 16 + 3].r, light, 1e-6f);                 // inside a cell
  EXPECT_NEAR(out[(size_t)3 * 16 + 0].r, light * 0.65f, 1e-6f);         // on the grid line
}

TEST(CamcordDisplay, EmptyBandOrRasterIsBlack) {
  std::vector<F4> out;
  const std::vector<F4> raster(4, f4(0.7f, 0, 0, 1));
  lume::FdisplayArgs a = display(3, 2, raster, 2, 2, out);
  a.barWidth = 0;
  a.night = 1;
  run("k_fdisplay", a);
  for (const F4& p : out) EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 1);
  lume::FdisplayArgs b = display(3, 2, raster, 0, 2, out);
  run("k_fdisplay", b);
  for (const F4& p : out) EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 1);
}

TEST(CamcordGlow, ScreenBlendInsideTheBand) {
  const int w = 8, h = 2;
  std::vector<F4> image((size_t)w * h, f4(0.2f, 0.4f, 0.6f, 0.5f)), blurred((size_t)w * h, f4(0.9f, 0.3f, 0.55f, 1));
  lume::FglowArgs a{w, h, image.data(), blurred.data(), 0.0f, 0.35f, 2.0f, 4.0f};
  run("k_fglow", a);
  for (int x = 0; x < w; ++x) {
    const F4 p = image[(size_t)x];
    EXPECT_FLOAT_EQ(p.r, 0.2f);
    EXPECT_EQ(p.a, x >= 2 && x < 6 ? 1.0f : 0.5f) << x;  // amount 0: only the alpha inside the band
  }
  a.amount = 1;
  run("k_fglow", a);
  const float g = 0.9f - 0.35f;
  EXPECT_NEAR(image[3].r, 1.0f - 0.8f * (1.0f - g), 1e-6f);
  EXPECT_FLOAT_EQ(image[3].g, 0.4f);  // below the threshold
  EXPECT_NEAR(image[3].b, 1.0f - 0.4f * (1.0f - 0.2f), 1e-6f);
  EXPECT_FLOAT_EQ(image[0].r, 0.2f);
  EXPECT_FLOAT_EQ(image[7].r, 0.2f);
}

TEST(CamcordView, BatteryIconParts) {
  const int w = 40, h = 24;
  const F4 bg = f4(0.3f, 0.5f, 0.7f, 0.2f);
  std::vector<F4> img((size_t)w * h, bg);
  lume::FviewArgs a{w, h, img.data(), 5, 5, 20, 12, 1, 0};
  run("k_fview", a);
  const auto at = [&](int x, int y) { return img[(size_t)y * w + x]; };
  const auto light = [](const F4& p) { return p.r == 0.96f && p.g == 0.96f && p.a == 1.0f; };
  const auto dark = [&](const F4& p) { return std::fabs(p.r - 0.4f * bg.r) < 1e-6f && std::fabs(p.a - 0.68f) < 1e-6f; };
  const auto same = [&](const F4& p) { return std::memcmp(&p, &bg, sizeof p) == 0; };
  EXPECT_TRUE(light(at(5, 10)));   // left outline
  EXPECT_TRUE(light(at(15, 5)));   // top outline
  EXPECT_TRUE(light(at(25, 10)));  // terminal (x 25..26, y 8.6..13.4)
  EXPECT_TRUE(light(at(8, 10)));   // first charge bar (s = 0.09)
  EXPECT_TRUE(same(at(11, 10)));   // the gap after it (s = 0.28, frac(3 s) = 0.84)
  EXPECT_TRUE(light(at(12, 10)));  // the second bar
  EXPECT_TRUE(same(at(6, 10)));    // between outline and bars
  EXPECT_TRUE(dark(at(4, 10)));    // the dark edge outside the outline
  EXPECT_TRUE(dark(at(26, 8)));    // around the terminal
  EXPECT_TRUE(same(at(1, 1)));
  EXPECT_TRUE(same(at(35, 20)));
  // A body no taller than four strokes has no bars, but its outline and terminal.
  std::vector<F4> flat((size_t)w * h, bg);
  lume::FviewArgs b{w, h, flat.data(), 5, 5, 20, 4, 1, 0};
  run("k_fview", b);
  for (int x = 7; x < 23; ++x) EXPECT_FALSE(light(flat[(size_t)7 * w + x])) << x;
  EXPECT_TRUE(light(flat[(size_t)5 * w + 10]));
  EXPECT_TRUE(light(flat[(size_t)7 * w + 25]));
}

// ---- the CPU rows keep the per-pixel rule ----
//
// The CPU forms of the camera, tape, codec and monitor kernels share the
// column and row parts of a pixel's work; every pixel must still get exactly
// the value of the rule the GPU runs pixel by pixel.

namespace {

template <class R>
std::vector<F4> byRule(const R& a, F4* target, void (*px)(const R&, int, int)) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) px(a, x, y);
  return std::vector<F4>(target, target + (size_t)a.width * a.height);
}

}  // namespace

TEST(CamcordRows, HashesAndSamplesInTwoStepsAreTheSharedHelpers) {
  const std::vector<uint32_t> frame = packed(9, 7, [](int x, int y) { return f4(0.1f * x, 0.13f * y, 0.5f, 1); });
  for (uint32_t seed : {0u, 7u, 0xFFFFFFFFu})
    for (int y = -3; y < 12; ++y) {
      const uint32_t key = lume::camcord::hashRowKey(y, seed);
      const lume::camcord::NoiseRow row = lume::camcord::noiseRow(lume::camcord::noiseAxis(0.4f * (float)y), seed);
      for (int x = -3; x < 40; ++x) {
        ASSERT_EQ(lume::camcord::hashAt(x, key), lume::hash01(x, y, seed));
        ASSERT_EQ(lume::camcord::noiseAt(lume::camcord::noiseAxis(0.37f * (float)x), row),
                  lume::valueNoise(0.37f * (float)x, 0.4f * (float)y, seed));
        const float sx = 0.3f * (float)x - 0.7f, sy = 0.45f * (float)y - 0.2f;
        const lume::camcord::Rgb s = lume::camcord::sampleAt(frame.data(), 9, lume::camcord::tapAt(sx, 9), lume::camcord::tapAt(sy, 7));
        const F4 q = lume::samplePacked(frame.data(), 9, 7, sx, sy);
        ASSERT_EQ(s.r, q.r);
        ASSERT_EQ(s.g, q.g);
        ASSERT_EQ(s.b, q.b);
      }
    }
}

TEST(CamcordRows, CameraAndTapeRowsKeepTheRule) {
  const int sw = 50, sh = 31, w = 37, h = 23;
  const std::vector<uint32_t> now = packed(sw, sh, [](int x, int y) {
    return f4(0.5f + 0.5f * std::sin(0.3f * x), 0.02f * y, (x * y) % 7 / 6.0f, 1);
  });
  const std::vector<uint32_t> before = packed(sw, sh, [](int x, int y) { return f4(0.9f, 0.03f * x, 0.01f * y, 1); });
  std::vector<F4> out((size_t)w * h);
  lume::FsenseArgs a = plainSense(w, h, now.data(), sw, sh, out.data());
  a.prevFrame = before.data();
  a.interlace = 1;
  a.seed = 4711;
  a.lensBlur = 1.3f;
  a.chromAb = 2.5f;
  a.vignette = 0.6f;
  a.noiseGain = 1.9f;
  a.gainR = 1.1f;
  a.gainB = 0.9f;
  a.saturation = 1.4f;
  a.bloom = 1.2f;
  a.noise = 0.8f;
  a.chromaNoise = 0.7f;
  a.knee = 0.8f;
  a.blackLift = 0.05f;
  a.exposureGain = 1.7f;
  a.barOffset = 6.5f;
  a.barWidth = 38;
  run("k_fsense", a);
  const std::vector<F4> rows = out;
  EXPECT_TRUE(samePixels(rows, byRule(a, out.data(), &k_fsense_px)));

  const std::vector<F4> picture = ycc(w, h);
  lume::FwearArgs t{};
  t.width = w;
  t.height = h;
  t.in = picture.data();
  t.out = out.data();
  t.seed = 99;
  t.jitter = 3;
  t.wobble = 2;
  t.time = 21;
  t.tearHeight = 6;
  t.tearShift = 9;
  t.tracking = 0.6f;
  t.trackSpeed = 1;
  t.dropouts = 300;
  t.streaks = 30;
  t.wear = 1.5f;
  run("k_ftape", t);
  const std::vector<F4> tapeRows = out;
  EXPECT_TRUE(samePixels(tapeRows, byRule(t, out.data(), &k_ftape_px)));
}

TEST(CamcordRows, CodecRowsKeepTheRuleInAnyBandOfRows) {
  for (const auto& [w, h] : {std::pair{24, 16}, std::pair{13, 11}, std::pair{5, 3}}) {
    const std::vector<F4> in = ycc(w, h);
    std::vector<F4> coeffs((size_t)w * h), out((size_t)w * h);
    lume::FdctArgs d{w, h, in.data(), coeffs.data(), w, h, 0.9f, 0};
    const std::vector<F4> ruleCoeffs = byRule(d, coeffs.data(), &k_fdct_px);
    lume::FidctArgs i{w, h, ruleCoeffs.data(), out.data(), w, h};
    const std::vector<F4> rulePicture = byRule(i, out.data(), &k_fidct_px);
    // Bands that start and end inside blocks, and the whole image at once.
    for (const auto& [y0, y1] : {std::pair{0, h}, std::pair{3, h}, std::pair{1, 2}, std::pair{5, 9}}) {
      if (y1 > h || y0 >= y1) continue;
      std::fill(coeffs.begin(), coeffs.end(), f4(NAN, NAN, NAN, NAN));
      std::fill(out.begin(), out.end(), f4(NAN, NAN, NAN, NAN));
      camcordDctRows(d, y0, y1);
      camcordIdctRows(i, y0, y1);
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t k = (size_t)y * w + x;
          ASSERT_EQ(std::memcmp(&coeffs[k], &ruleCoeffs[k], sizeof(F4)), 0) << w << "x" << h << " " << x << "," << y;
          ASSERT_EQ(std::memcmp(&out[k], &rulePicture[k], sizeof(F4)), 0) << w << "x" << h << " " << x << "," << y;
        }
    }
  }
}

TEST(CamcordRows, MonitorRowsKeepTheRule) {
  const int sw = 11, sh = 7, W = 45, H = 26;
  const std::vector<F4> raster = ycc(sw, sh);
  for (int monitor = 0; monitor < 4; ++monitor)
    for (int nearest : {0, 1}) {
      std::vector<F4> out;
      lume::FdisplayArgs a = display(W, H, raster, sw, sh, out);
      a.monitor = monitor;
      a.nearest = nearest;
      a.amount = 0.7f;
      a.scanlines = 0.8f;
      a.night = monitor == 2 ? 0.6f : 0.0f;
      a.barOffset = 5.5f;
      a.barWidth = 31;
      run("k_fdisplay", a);
      const std::vector<F4> rows = out;
      EXPECT_TRUE(samePixels(rows, byRule(a, out.data(), &k_fdisplay_px))) << monitor << " " << nearest;
    }
}

TEST(CamcordRows, ChromaRowsKeepTheRule) {
  struct Case {
    int w, h, chromaRadius, lumaRadius, rowShare;
    float shift, sharpen;
  };
  const Case cases[] = {{37, 9, 3, 1, 1, 1.5f, 0.4f},  {37, 9, 7, 3, 0, -2.6f, 1.2f}, {37, 9, 0, 0, 0, 0.0f, 0.0f},
                        {12, 5, 9, 0, 1, 4.0f, 0.0f},  {6, 3, 2, 4, 1, -0.5f, 2.0f},  {1, 1, 2, 2, 1, 1.0f, 1.0f},
                        {40, 4, 2, 0, 0, 1.0e9f, 0.5f}};
  for (const Case& c : cases) {
    const std::vector<F4> in = ycc(c.w, c.h);
    std::vector<F4> out(in.size(), f4(NAN, NAN, NAN, NAN));
    lume::FchromaArgs a{c.w, c.h, in.data(), out.data(), c.chromaRadius, c.lumaRadius, c.rowShare, c.shift, c.sharpen, 0};
    run("k_fchroma", a);
    const std::vector<F4> rows = out;
    EXPECT_TRUE(samePixels(rows, byRule(a, out.data(), &k_fchroma_px))) << c.w << "x" << c.h << " r " << c.chromaRadius;
  }
}

TEST(CamcordRows, GreenAloneIsTheSampledGreen) {
  const std::vector<uint32_t> frame = packed(9, 7, [](int x, int y) { return f4(0.1f * x, 0.13f * y + 0.02f * x, 0.5f, 1); });
  for (float sy = -1.5f; sy < 8.0f; sy += 0.37f)
    for (float sx = -1.2f; sx < 10.0f; sx += 0.41f) {
      const lume::camcord::Tap cx = lume::camcord::tapAt(sx, 9), ry = lume::camcord::tapAt(sy, 7);
      ASSERT_EQ(lume::camcord::greenAt(frame.data(), 9, cx, ry), lume::camcord::sampleAt(frame.data(), 9, cx, ry).g);
    }
  EXPECT_EQ(lume::camcord::greenAt(nullptr, 9, lume::camcord::tapAt(1, 9), lume::camcord::tapAt(1, 7)), 0.0f);
}
