// The CAMCORD render: the frames it asks for, the raster sizes, the stage
// order with its buffers, the record fields, the text records of the burn-in
// and the viewfinder, and renders that cannot draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "camcord_test_util.h"
#include "kernels/shared_kernels.h"
#include "kernels/text_kernels.h"
#include "looks/camcord/camcord_kernels.h"
#include "runtime/text.h"

namespace {

using ct::Overrides;
using ct::params;
using ct::Scene;
using lume::F4;
namespace cc = lume::camcord;

std::vector<std::string> stages(Overrides o, int w = 320, int h = 180) {
  Scene s(w, h, 10, 24, false);
  s.render(params(o));
  return s.backend.names();
}

std::vector<int32_t> glyphsOf(const lume::TextArgs& a) { return std::vector<int32_t>(a.glyphs, a.glyphs + a.count); }

}  // namespace

TEST(CamcordRaster, SizesFollowTheLinesTheBandAndTheCodec) {
  struct Case {
    int W, H;
    Overrides o;
    int width, height;
    float barOffset, barWidth;
  };
  const Case cases[] = {
      {1920, 1080, {}, 853, 480, 0, 1920},
      {1920, 1080, {{"lines", 72}}, 128, 72, 0, 1920},
      {1920, 1080, {{"lines", 50}}, 128, 72, 0, 1920},       // fewer than 72 lines: 72
      {1280, 720, {{"lines", 1080}}, 1280, 720, 0, 1280},    // never above the source height
      {1920, 1080, {{"codec", 2}}, 856, 480, 0, 1920},       // a codec rounds up to multiples of 8
      {480, 270, {{"codec", 1}}, 480, 272, 0, 480},
      {1920, 1080, {{"format", 1}}, 640, 480, 240, 1440},    // the 4:3 band
      {640, 480, {{"format", 1}}, 640, 480, 0, 640},         // a 4:3 clip keeps its width
      {400, 600, {{"format", 1}}, 320, 480, 0, 400},         // and so does a narrower one
      {4, 1000, {}, 8, 480, 0, 4},                           // at least 8 wide
      {1, 1, {}, 72, 72, 0, 1},
      {100, 0, {}, 8, 72, 0, 100},                           // no height: no aspect to keep
      {1920, 1080, {{"codec", 9}}, 856, 480, 0, 1920},       // a popup beyond its choices is clamped
  };
  for (const Case& c : cases) {
    const cc::Raster r = cc::cameraRaster(c.W, c.H, params(c.o));
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_FLOAT_EQ(r.barOffset, c.barOffset);
    EXPECT_FLOAT_EQ(r.barWidth, c.barWidth);
    EXPECT_FLOAT_EQ(r.c, (float)c.height / 480.0f);
  }
}

TEST(CamcordRender, StageOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(stages({}), (V{"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay"}));
  EXPECT_EQ(stages({{"tape", 0}}), (V{"k_fsense", "k_fchroma", "k_fdisplay"}));
  EXPECT_EQ(stages({{"tape", 0}, {"codec", 1}}), (V{"k_fsense", "k_fchroma", "k_fdct", "k_fidct", "k_fdisplay"}));
  EXPECT_EQ(stages({{"codec", 3}}),
            (V{"k_fsense", "k_fchroma", "k_ftape", "k_fdct", "k_fidct", "k_blur", "k_blur", "k_fdisplay"}));
  EXPECT_EQ(stages({{"stamp", 1}}), (V{"k_fsense", "k_text", "k_text", "k_fchroma", "k_ftape", "k_fdisplay"}));
  EXPECT_EQ(stages({{"stamp", 2}}), (V{"k_fsense", "k_text", "k_fchroma", "k_ftape", "k_fdisplay"}));
  EXPECT_EQ(stages({{"nightVision", 0.5}}),
            (V{"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "k_blur", "k_blur", "k_fglow"}));
  EXPECT_EQ(stages({{"nightVision", 1}, {"bloom", 0}}), (V{"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay"}));
  EXPECT_EQ(stages({{"osd", 1}}),
            (V{"k_fsense", "k_fchroma", "k_ftape", "k_fdisplay", "k_fview", "k_text", "k_text", "k_text", "k_text"}));
  EXPECT_EQ(stages({{"codec", -2}}), stages({}));  // below the first choice: no codec
}

TEST(CamcordRender, BuffersPingPong) {
  for (int tape : {0, 1}) {
    SCOPED_TRACE(tape);
    Scene s(320, 180, 10, 24, false);
    s.render(params({{"codec", 3}, {"tape", tape}, {"stamp", 1}}));
    const auto& b = s.backend;
    const auto sense = b.find("k_fsense")->as<lume::FsenseArgs>();
    const auto text = b.find("k_text")->as<lume::TextArgs>();
    const auto chroma = b.find("k_fchroma")->as<lume::FchromaArgs>();
    const auto dct = b.find("k_fdct")->as<lume::FdctArgs>();
    const auto idct = b.find("k_fidct")->as<lume::FidctArgs>();
    const auto rows = b.all("k_blur")[0]->as<lume::BlurArgs>();
    const auto cols = b.all("k_blur")[1]->as<lume::BlurArgs>();
    const auto shown = b.find("k_fdisplay")->as<lume::FdisplayArgs>();
    const F4* A = sense.out;
    EXPECT_EQ(text.dst, A);  // the date goes into the camera picture
    EXPECT_EQ(chroma.in, A);
    const F4* B = chroma.out;
    EXPECT_NE(A, B);
    const F4* current = B;
    if (tape) {
      const auto t = b.find("k_ftape")->as<lume::FwearArgs>();
      EXPECT_EQ(t.in, B);
      EXPECT_EQ(t.out, A);
      current = A;
    }
    const F4* spare = current == A ? B : A;
    EXPECT_EQ(dct.in, current);
    EXPECT_EQ(idct.coeffs, dct.coeffs);
    EXPECT_NE((const void*)dct.coeffs, (const void*)A);
    EXPECT_NE((const void*)dct.coeffs, (const void*)B);
    EXPECT_EQ(idct.out, spare);
    EXPECT_EQ(rows.src, spare);
    EXPECT_EQ(rows.dst, current);
    EXPECT_EQ(rows.horizontal, 1);
    EXPECT_EQ(rows.radius, 1);
    EXPECT_EQ(cols.src, current);
    EXPECT_EQ(cols.dst, spare);
    EXPECT_EQ(cols.horizontal, 0);
    EXPECT_EQ(shown.in, spare);
    EXPECT_EQ(shown.out, s.ctx.out->as<F4>());
  }
}

TEST(CamcordRender, RecordFields) {
  Scene s(640, 360, 10, 24, false);
  s.render(params({{"lines", 240}, {"intensity", 2}, {"temperature", 0.5}, {"tint", 0.25}, {"exposure", 1},
                   {"gainDb", 12}, {"generation", 1}, {"chromaBleed", 2}, {"damage", 0.5}, {"tracking", 1}}));
  const auto& b = s.backend;
  const auto a = b.find("k_fsense")->as<lume::FsenseArgs>();
  EXPECT_EQ(b.find("k_fsense")->w, 427);  // rnd(640 x 240 / 360)
  EXPECT_EQ(b.find("k_fsense")->h, 240);
  EXPECT_EQ(a.width, 427);
  EXPECT_EQ(a.height, 240);
  EXPECT_EQ(a.srcWidth, 640);
  EXPECT_EQ(a.srcHeight, 360);
  EXPECT_EQ(a.seed, 73u);  // floor(10) x 7 + 3
  EXPECT_EQ(a.interlace, 0);
  EXPECT_EQ(a.prevFrame, nullptr);
  EXPECT_FLOAT_EQ(a.lensBlur, 1.0f);
  EXPECT_FLOAT_EQ(a.noiseGain, 2.2f);
  EXPECT_FLOAT_EQ(a.gainR, 1.105f);
  EXPECT_FLOAT_EQ(a.gainB, 0.925f);
  EXPECT_FLOAT_EQ(a.noise, 0.4f * 1.6f);
  EXPECT_FLOAT_EQ(a.chromaNoise, 0.4f * 1.6f);
  EXPECT_FLOAT_EQ(a.exposureGain, 1.2f * 2.0f);
  EXPECT_FLOAT_EQ(a.barWidth, 640.0f);

  const float c = 240.0f / 480.0f;
  const auto ch = b.find("k_fchroma")->as<lume::FchromaArgs>();
  EXPECT_EQ(ch.chromaRadius, (int)std::lround(2 * 3 * c * 2));  // tape on: 3 x the smear, doubled by one dub
  EXPECT_EQ(ch.lumaRadius, (int)std::lround(1.5 * c));
  EXPECT_EQ(ch.rowShare, 1);
  EXPECT_FLOAT_EQ(ch.chromaShift, 1.5f * c * 2);
  EXPECT_FLOAT_EQ(ch.sharpen, 0.4f * 1.4f);

  const float w = 0.5f * 1.6f * 1.6f;  // damage x intensity x (1 + 0.6 generation)
  const auto t = b.find("k_ftape")->as<lume::FwearArgs>();
  EXPECT_EQ(t.seed, 73u);
  EXPECT_FLOAT_EQ(t.wear, w);
  EXPECT_FLOAT_EQ(t.jitter, 0.5f * c * (0.4f + w));
  EXPECT_FLOAT_EQ(t.tearHeight, 8.0f * c);
  EXPECT_FLOAT_EQ(t.tearShift, 14.0f * c * (0.5f + w));
  EXPECT_FLOAT_EQ(t.tracking, w);
  EXPECT_FLOAT_EQ(t.trackSpeed, 1.0f);
  EXPECT_FLOAT_EQ(t.time, 10.0f);

  const auto d = b.find("k_fdisplay")->as<lume::FdisplayArgs>();
  EXPECT_EQ(b.find("k_fdisplay")->w, 640);
  EXPECT_EQ(d.srcWidth, 427);
  EXPECT_EQ(d.srcHeight, 240);
  EXPECT_EQ(d.nearest, 0);
  EXPECT_EQ(b.syncs, 1);
}

TEST(CamcordRender, CodecQualityAndUpscale) {
  struct Case {
    Overrides o;
    float quality;
    int nearest;
    float tolerance;
  };
  const Case cases[] = {
      {{{"codec", 4}, {"intensity", 2}}, 5.0596f, 1, 1e-3f},  // sqrt(1.6) x 4
      {{{"codec", 1}, {"intensity", 0}, {"compression", 0.1}}, 0.05192f, 0, 1e-4f},
      {{{"codec", 1}, {"intensity", 0}, {"compression", 0.01}}, 0.05f, 0, 0.0f},  // the floor
      {{{"codec", 2}}, 2.0f, 1, 1e-6f},
      {{{"codec", 3}, {"compression", 1.4}}, 2.1f, 0, 1e-6f},
      {{{"codec", 7}}, 4.0f, 1, 1e-6f},  // beyond the last choice: "Phone 3GP"
  };
  for (const Case& c : cases) {
    Scene s(64, 36, 3, 24, false);
    s.render(params(c.o));
    const auto* fdct = s.backend.find("k_fdct");
    ASSERT_NE(fdct, nullptr);
    EXPECT_NEAR(fdct->as<lume::FdctArgs>().qScale, c.quality, c.tolerance);
    EXPECT_EQ(s.backend.find("k_fdisplay")->as<lume::FdisplayArgs>().nearest, c.nearest);
    EXPECT_EQ(fdct->w % 8, 0);
    EXPECT_EQ(fdct->h % 8, 0);
  }
  // Row-shared chroma for the digital kinds 2-4 even without tape.
  EXPECT_EQ(stages({{"tape", 0}, {"codec", 2}}).size(), 5u);
  Scene s(64, 36, 3, 24, false);
  s.render(params({{"tape", 0}, {"codec", 1}}));
  EXPECT_EQ(s.backend.find("k_fchroma")->as<lume::FchromaArgs>().rowShare, 0);
  Scene s2(64, 36, 3, 24, false);
  s2.render(params({{"tape", 0}, {"codec", 4}}));
  EXPECT_EQ(s2.backend.find("k_fchroma")->as<lume::FchromaArgs>().rowShare, 1);
}

TEST(CamcordHold, HeldTimesAndSeeds) {
  // 30 frames per second at "12": 2.5 frames per picture, held at 0, 2.5, 5, ...
  const double held[] = {0, 0, 0, 2.5, 2.5, 5, 5, 5, 7.5};
  for (int t = 0; t < 9; ++t) {
    Scene s(64, 36, t, 30, false);
    s.render(params({{"fpsLimit", 4}}));
    const std::vector<double> expected = held[t] == t ? std::vector<double>{} : std::vector<double>{held[t]};
    EXPECT_EQ(s.asked, expected) << t;
    const uint32_t seed = (uint32_t)std::floor(held[t]) * 7 + 3;
    EXPECT_EQ(s.backend.find("k_fsense")->as<lume::FsenseArgs>().seed, seed) << t;
    EXPECT_EQ(s.backend.find("k_ftape")->as<lume::FwearArgs>().seed, seed) << t;
    EXPECT_FLOAT_EQ(s.backend.find("k_ftape")->as<lume::FwearArgs>().time, (float)t);  // the wobble keeps moving
  }
  // "2 (timelapse)" at 25 frames per second: 12.5 frames per picture.
  EXPECT_EQ(cc::heldPicture(20, 25, params({{"fpsLimit", 7}})).time, 12.5);
  EXPECT_EQ(cc::heldPicture(24.9, 25, params({{"fpsLimit", 7}})).time, 12.5);
  EXPECT_EQ(cc::heldPicture(25, 25, params({{"fpsLimit", 7}})).time, 25);
  EXPECT_EQ(cc::heldPicture(-1, 25, params({{"fpsLimit", 7}})).time, -12.5);
  EXPECT_EQ(cc::heldPicture(-1, 25, params({{"fpsLimit", 7}})).seed, (uint32_t)(-13 * 7 + 3));
  EXPECT_EQ(cc::heldPicture(7.5, 25, params()).time, 7.5);  // "Original"
}

TEST(CamcordHold, EveryChoiceShowsItsPicturesPerSecondAtEveryClipRate) {
  // Over a minute of clip time each choice shows its own number of pictures a
  // second, or every frame of a clip slower than that; every picture is held
  // for the same number of frames and never shows a later frame than the
  // current one (the held time is floor(t / u) u, within rounding of t).
  constexpr double kSeconds = 60;
  for (double fps : {24.0, 25.0, 29.97, 50.0, 59.94, 60.0, 120.0})
    for (int k = 1; k < 8; ++k) {
      const lume::Params p = params({{"fpsLimit", k}});
      const double shown = std::min<double>(cc::kFrameRateDivisors[k], fps);
      std::set<double> pictures;
      const int frames = (int)std::llround(kSeconds * fps);
      for (int t = 0; t < frames; ++t) {
        const cc::Hold h = cc::heldPicture(t, fps, p);
        ASSERT_LE(h.time, t + 1e-9);
        ASSERT_DOUBLE_EQ(h.framesPerPicture, fps / shown) << fps << " fps, choice " << k;
        pictures.insert(h.time);
      }
      EXPECT_NEAR((double)pictures.size() / kSeconds, shown, 1.0 / kSeconds) << fps << " fps, choice " << k;
    }
  // 60 frames per second at "2": pictures of 30 frames.
  EXPECT_EQ(cc::heldPicture(31, 60, params({{"fpsLimit", 7}})).time, 30);
  EXPECT_EQ(cc::heldPicture(59, 60, params({{"fpsLimit", 7}})).time, 30);
  EXPECT_EQ(cc::heldPicture(60, 60, params({{"fpsLimit", 7}})).time, 60);
}

TEST(CamcordHold, DryRunFetchesOnlyTheHeldTimeAndTheField) {
  // A dry run that launches nothing asks for the held picture and, interlaced,
  // the field before it, whatever else the controls switch on.
  struct Case {
    double t, fps;
    Overrides o;
    std::vector<double> asked;
  };
  const Overrides everything = {{"interlace", 1}, {"fpsLimit", 3}, {"stamp", 6}, {"osd", 2},
                                {"codec", 3},     {"nightVision", 1}, {"tracking", 1}};
  const Case cases[] = {
      {7, 30, {{"interlace", 1}, {"fpsLimit", 3}}, {6, 5}},
      {6, 30, {{"interlace", 1}, {"fpsLimit", 3}}, {5}},  // the held picture is the current one
      {4, 30, {{"interlace", 1}, {"fpsLimit", 4}}, {2.5, 1.5}},
      {7, 30, everything, {6, 5}},
      {7, 30, {{"fpsLimit", 3}}, {6}},
      {7, 30, {}, {}},
      {7, 24, {{"interlace", 1}}, {6}},
  };
  for (const Case& c : cases) {
    Scene s(64, 36, c.t, c.fps, false);
    s.render(params(c.o));
    EXPECT_EQ(s.asked, c.asked) << c.t;
  }
}

TEST(CamcordRender, MissingFramesAndEmptySizes) {
  // No frame at all: the output is opaque black, nothing else is launched or fetched.
  {
    Scene s(8, 4, 5, 24, true);
    s.ctx.frames.clear();
    s.has = [](double) { return false; };
    s.render(params({{"interlace", 1}}));
    EXPECT_EQ(s.asked, std::vector<double>{5});
    EXPECT_EQ(s.backend.names(), std::vector<std::string>{"k_fdisplay"});
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const F4 p = s.out(x, y);
        EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 1) << x << "," << y;
      }
  }
  // Interlaced without an earlier field: the nearest frame toward now is the
  // current one, which the camera then reads on every row.
  {
    Scene s(16, 9, 5, 24, false);
    s.has = [](double t) { return t != 4; };
    s.render(params({{"interlace", 1}}));
    const auto a = s.backend.find("k_fsense")->as<lume::FsenseArgs>();
    EXPECT_EQ(a.interlace, 1);
    EXPECT_EQ(a.prevFrame, a.frame);
    EXPECT_EQ(s.asked, std::vector<double>{4});
  }
  // A source without pixels: the frames are asked for all the same, nothing is launched.
  for (const auto& [w, h] : {std::pair{0, 36}, std::pair{64, 0}, std::pair{0, 0}}) {
    Scene s(w, h, 9, 30, false);
    s.render(params({{"fpsLimit", 4}, {"interlace", 1}, {"osd", 1}, {"stamp", 1}}));
    EXPECT_EQ(s.asked, (std::vector<double>{7.5, 6.5})) << w << "x" << h;
    EXPECT_TRUE(s.backend.launches.empty()) << w << "x" << h;
  }
}

TEST(CamcordRender, TinyOutputsOfEveryPresetStayFinite) {
  for (const lume::Preset& preset : lume::camcordDescriptor().presets)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{7, 3}, std::pair{33, 17}}) {
      Scene s(w, h, 40, 29.97, true);
      s.render(ct::presetParams(preset.name));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const F4 p = s.out(x, y);
          ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && p.a == 1.0f)
              << preset.name << " " << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(CamcordRender, HeldPicturesFreezeTheNoiseWhileTheTapeMoves) {
  // One source picture for the whole clip: only the render's own choices of
  // seed and time change the output.
  const auto frame = [](double t, Overrides o) {
    Scene s(96, 54, t, 30, true);
    const ct::DBufPtr still = ct::packedFrame(&s.backend, 96, 54, [](int x, int y) {
      return lume::f4(0.3f + 0.004f * x, 0.5f, 0.2f + 0.01f * y, 1);
    });
    s.ctx.frames.clear();
    s.ctx.frame = [still](double) { return still; };
    s.render(params(o));
    return std::vector<F4>(s.ctx.out->as<F4>(), s.ctx.out->as<F4>() + 96 * 54);
  };
  const auto same = [](const std::vector<F4>& a, const std::vector<F4>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
  };
  // "12" at 30 frames per second: t 30 and 31 show the picture held at 30, t 33 the one at 32.5.
  const Overrides still = {{"fpsLimit", 4}, {"tape", 0}};
  EXPECT_TRUE(same(frame(30, still), frame(31, still)));
  EXPECT_FALSE(same(frame(31, still), frame(33, still)));  // a new picture: new noise
  const Overrides tape = {{"fpsLimit", 4}, {"tracking", 2}};
  EXPECT_FALSE(same(frame(30, tape), frame(31, tape)));  // the tracking band follows the clip time
  EXPECT_TRUE(same(frame(31, tape), frame(31, tape)));
}

TEST(CamcordBurnIn, PlacementFromTheTextRecords) {
  // A 1280 x 720 clip at 240 lines: a 427 x 240 camera raster.
  struct Case {
    int pos;
    int style;
    bool right, top;
  };
  const Case cases[] = {{0, 1, true, false}, {1, 1, false, false}, {2, 1, true, true}, {3, 1, false, true},
                        {0, 2, true, false}, {3, 7, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.pos) + " style " + std::to_string(c.style));
    Scene s(1280, 720, 0, 30, false);
    lume::Params p = ct::presetParams("Living Room '88");
    p.values[cc::kStampPos] = c.pos;
    p.values[cc::kStamp] = c.style;
    p.values[cc::kStampWidth] = 1.2;
    s.render(p);
    const auto texts = s.backend.all("k_text");
    const cc::DateLines lines = cc::dateLines(c.style, cc::burnInClock(p, 0, 30));
    ASSERT_EQ(texts.size(), lines.second.empty() ? 1u : 2u);
    const float cw = 427, ch = 240;
    const float size = 3.6f * 0.01f * ch * 1.35f, mx = 0.08f * cw, my = 0.1f * ch;
    const float top = c.top ? my - 0.2f * size : ch - my - size - (texts.size() == 2 ? 0.95f * size : 0.0f);
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto a = texts[i]->as<lume::TextArgs>();
      EXPECT_EQ(texts[i]->w, 427);
      EXPECT_EQ(texts[i]->h, 240);
      EXPECT_EQ(a.dst, s.backend.find("k_fsense")->as<lume::FsenseArgs>().out);
      EXPECT_EQ(glyphsOf(a), lume::asciiToGlyphs(i == 0 ? lines.first : lines.second, false).glyphs);
      EXPECT_NEAR(a.size, size, 1e-4f);
      EXPECT_NEAR(a.y, top + (float)i * 0.95f * size, 1e-3f);
      EXPECT_FLOAT_EQ(a.widthScale, 1.2f);
      // Right positions end at the margin, left ones start there.
      EXPECT_NEAR(c.right ? a.x + a.penX[a.count] : a.x, c.right ? cw - mx : mx, 1e-3f);
      EXPECT_NEAR(a.outline, 0.05f * size, 1e-5f);
      EXPECT_FLOAT_EQ(a.outlineColour.a, 0.75f);
      EXPECT_FLOAT_EQ(a.glow, 0.2f);
      // White, in the working space: Y about 0.968, Cb slightly negative, Cr positive.
      EXPECT_NEAR(a.colour.r, 0.968f, 1e-3f);
      EXPECT_LT(a.colour.g, 0.0f);
      EXPECT_GT(a.colour.g, -0.02f);
      EXPECT_GT(a.colour.b, 0.0f);
    }
  }
}

TEST(CamcordBurnIn, BlinkAndColours) {
  // Blink on at 25 frames per second: the date shows while the position in the second is below 15 frames.
  for (const auto& [t, shown] : {std::pair{0, true}, std::pair{14, true}, std::pair{15, false}, std::pair{24, false},
                                 std::pair{39, true}, std::pair{40, false}}) {
    Scene s(64, 36, t, 25, false);
    s.render(params({{"stamp", 2}, {"stampBlink", 1}}));
    EXPECT_EQ(s.backend.all("k_text").size(), shown ? 1u : 0u) << t;
  }
  // A style beyond the table draws its last style.
  Scene late(64, 36, 0, 25, false);
  const lume::Params p = params({{"stamp", 9}});
  late.render(p);
  const auto texts = late.backend.all("k_text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(glyphsOf(texts[0]->as<lume::TextArgs>()),
            lume::asciiToGlyphs(cc::dateLines(7, cc::burnInClock(p, 0, 25)).first, false).glyphs);
  // The colour popup, clamped into its table.
  EXPECT_GT(cc::stampColour(1).b, 0.2f);  // orange: red well above luma
  const F4 green = cc::stampColour(3), beyond = cc::stampColour(12);
  EXPECT_EQ(std::memcmp(&green, &beyond, sizeof green), 0);
  const F4 white = cc::stampColour(0), below = cc::stampColour(-4);
  EXPECT_EQ(std::memcmp(&white, &below, sizeof white), 0);
}

TEST(CamcordViewfinder, IconTextsAndRecBlink) {
  Scene s(1920, 1080, 48, 24, false);
  s.render(params({{"osd", 2}, {"battMin", 42}, {"counter", 3072}, {"format", 1}}));
  const auto view = s.backend.find("k_fview");
  ASSERT_NE(view, nullptr);
  const float gs = 3.6f * 0.01f * 1080 * 1.35f;  // 52.488
  const float x0 = 240 + 0.07f * 1440, ty = 0.075f * 1080;
  const auto icon = view->as<lume::FviewArgs>();
  EXPECT_NEAR(icon.iconX, x0, 1e-3f);
  EXPECT_NEAR(icon.iconY, ty + 0.3f * gs, 1e-3f);
  EXPECT_NEAR(icon.iconWidth, 0.95f * gs, 1e-3f);
  EXPECT_NEAR(icon.iconHeight, 0.55f * gs, 1e-3f);
  EXPECT_NEAR(icon.strokeWidth, 0.07f * gs, 1e-4f);
  EXPECT_EQ(icon.out, s.ctx.out->as<F4>());

  const auto texts = s.backend.all("k_text");
  ASSERT_EQ(texts.size(), 4u);
  struct Expect {
    const char* text;
    float anchor;  // left edge, centre or right edge in output pixels
    int align;     // 0 left, 1 centre, 2 right
    bool red;
  };
  const Expect expect[] = {{"42min", x0 + 1.2f * 0.95f * gs, 0, false},
                           {"Hi8 SP", 240 + 0.36f * 1440, 1, false},
                           {"REC", 240 + 0.56f * 1440, 1, true},
                           {"0:51:14", 240 + 0.93f * 1440, 2, false}};  // 2 s of clip after 3072 s
  for (size_t i = 0; i < 4; ++i) {
    const auto a = texts[i]->as<lume::TextArgs>();
    SCOPED_TRACE(expect[i].text);
    EXPECT_EQ(glyphsOf(a), lume::asciiToGlyphs(expect[i].text, false).glyphs);
    const float at = a.x + 0.5f * (float)expect[i].align * a.penX[a.count];
    EXPECT_NEAR(at, expect[i].anchor, 1e-2f);
    EXPECT_NEAR(a.y, ty, 1e-4f);
    EXPECT_NEAR(a.size, gs, 1e-4f);
    EXPECT_FLOAT_EQ(a.widthScale, 0.9f);
    EXPECT_FLOAT_EQ(a.glow, 0.0f);
    EXPECT_NEAR(a.outline, 0.05f * gs, 1e-5f);
    EXPECT_FLOAT_EQ(a.outlineColour.a, 0.6f);
    EXPECT_FLOAT_EQ(a.colour.r, expect[i].red ? 0.95f : 0.97f);
    EXPECT_FLOAT_EQ(a.colour.g, expect[i].red ? 0.12f : 0.97f);
  }
  // REC blinks: hidden from 0.65 of every second on (16.25 frames at 25 fps).
  for (const auto& [t, shown] : {std::pair{16, true}, std::pair{17, false}, std::pair{26, true}}) {
    Scene b(64, 36, t, 25, false);
    b.render(params({{"osd", 1}, {"recBlink", 1}}));
    const auto all = b.backend.all("k_text");
    ASSERT_EQ(all.size(), shown ? 4u : 3u) << t;
    EXPECT_EQ(glyphsOf(all[1]->as<lume::TextArgs>()), lume::asciiToGlyphs("SP", false).glyphs);
  }
}
