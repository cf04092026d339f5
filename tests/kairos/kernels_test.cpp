// The KAIROS kernels on tiny frames, run through the CPU backend by name.
#include <cstring>
#include <functional>

#include "kairos_test_util.h"
#include "looks/kairos/kairos_kernels.h"
#include "common/lane_sets.h"

namespace {

using lume::F4;
using lume::f4;

// The tolerance is about a hundredth of one code step (1/1023 is about 0.00098), so a result that
// lands on a neighbouring code still fails.
constexpr float kEps = 1e-5f;

// A packed frame of w x h pixels from a colour rule.
struct Frame {
  // The rule is called once per pixel, row by row, and its result is packed at once. A colour that
  // is not a multiple of 1/1023 is therefore rounded here, which is why the tests mostly build
  // their colours with q().
  Frame(int w, int h, const std::function<F4(int, int)>& fn) : words((size_t)w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words[(size_t)y * w + x] = lume::packPixel(fn(x, y));
  }
  Frame(int w, int h, F4 c) : Frame(w, h, [c](int, int) { return c; }) {}
  // The kernel records keep this raw pointer, so the Frame must outlive the launch that reads it.
  const uint32_t* data() const { return words.data(); }
  std::vector<uint32_t> words;
};

// Equal channels make the luminance equal the value itself, which keeps the expected numbers
// simple; alpha is full.
F4 grey(float v) { return f4(v, v, v, 1.0f); }
// A channel value that packs exactly: n / 1023.
float q(int n) { return (float)n / 1023.0f; }

// Compares values, not bits: -0 equals 0, and a pixel holding NaN equals nothing, so an output
// pixel left unwritten fails. The sameBits lambdas further down are stricter.
bool same(F4 a, F4 b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// A repeatable pattern: one hash per pixel is cut into three 10-bit colour codes and a 2-bit alpha
// (bits 30 and 31, over 3), so packing loses nothing. A different k gives a different picture, so
// reading the wrong frame shows up.
Frame noise(int w, int h, int k) {
  return Frame(w, h, [k](int x, int y) {
    const uint32_t v = lume::lowbias32((uint32_t)(x * 31 + y * 977 + k * 7919));
    return f4(q((int)(v & 1023u)), q((int)((v >> 10) & 1023u)), q((int)((v >> 20) & 1023u)), (float)(v >> 30) / 3.0f);
  });
}

// Kernel output that starts as NaN. A pixel the kernel does not write fails both EXPECT_NEAR and
// EXPECT_EQ, so a gap in coverage cannot pass as black.
struct Image {
  Image(int w, int h) : w(w), px((size_t)w * h, f4(NAN, NAN, NAN, NAN)) {}
  F4 at(int x, int y) const { return px[(size_t)y * w + x]; }
  F4* data() { return px.data(); }
  int w;
  std::vector<F4> px;
};

// Launches a kernel by name over the grid given by the record's own width and height, so R needs
// both fields. The ASSERT leaves only this function: after a failed launch the calling test goes
// on, and its own checks then read whatever the output image held before.
template <class R>
void run(const char* name, const R& rec) {
  lume::cpuBackend()->launch(name, &rec, sizeof rec, rec.width, rec.height);
  ASSERT_EQ(lume::cpuBackend()->lastError(), "");
}

// Checks the three colour channels only. Alpha is left out on purpose of the callers' expected
// values, so tests that care about alpha check it separately.
void expectColour(F4 got, F4 want, const char* what, float eps = kEps) {
  EXPECT_NEAR(got.r, want.r, eps) << what;
  EXPECT_NEAR(got.g, want.g, eps) << what;
  EXPECT_NEAR(got.b, want.b, eps) << what;
}

// ---- k_slit ----

struct SlitRig {
  // Gives frame k the uniform grey code 100 + 10k, so a pixel's value names its source frame.
  // Pointers are taken only after all frames exist. The centre is the middle of the picture and
  // the radius reaches its corner. wobbleFreq and wobbleSpeed are set here, but the wobble amount
  // is left to the tests that need it.
  SlitRig(int w, int h, int count) : out(w, h) {
    for (int k = 0; k < count; ++k) frames.emplace_back(w, h, grey(q(100 + 10 * k)));
    a.width = w;
    a.height = h;
    a.frameCount = count;
    for (int k = 0; k < count; ++k) a.frame[k] = frames[(size_t)k].data();
    a.current = a.frame[0];
    a.mirror = 1;
    a.centreX = w * 0.5f;
    a.centreY = h * 0.5f;
    a.radius = std::hypot(a.centreX, a.centreY);
    a.wobbleFreq = 3;
    a.wobbleSpeed = 1;
    a.ceiling = 1;
    a.smoothWidth = 1;
    a.out = out.data();
  }
  // The frame index a pixel of a hard (unsmoothed) render came from.
  int frameAt(int x, int y) const { return (int)std::lround((out.at(x, y).r * 1023.0f - 100.0f) / 10.0f); }
  std::vector<Frame> frames;
  // Value-initialised, so controls the constructor does not set still have defined values and a
  // test needs to set only what it examines. The record points into frames and out, so the rig has
  // to stay where it was built.
  lume::SlitArgs a{};
  Image out;
};

// With two frames the time value is rounded to the nearer one: row 4 gives 4/9 = 0.44 and stays on
// frame 0, row 5 gives 5/9 = 0.56 and takes frame 1. Ten rows mean that no row falls exactly on
// 0.5.
TEST(KairosSlit, RowsSplitBetweenNowAndTheOlderFrame) {
  SlitRig r(3, 10, 2);
  run("k_slit", r.a);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(r.frameAt(1, y), y <= 4 ? 0 : 1) << "row " << y;  // d = y / 9
}

TEST(KairosSlit, SmoothingWidthShapesTheCrossOver) {
  // Two frames, black and white: the output is the blend weight itself.
  for (float width : {1.0f, 0.2f}) {
    // Eleven rows make the time value y / 10, so rows 4 and 6 fall on the two ends of the narrow
    // cross-over.
    SlitRig r(2, 11, 2);
    Frame black(2, 11, grey(0)), white(2, 11, grey(1));
    // Slot 0 and current are replaced together, because the rig set both to the same frame and
    // they stand for the same moment.
    r.a.frame[0] = r.a.current = black.data();
    r.a.frame[1] = white.data();
    r.a.smooth = 1;
    r.a.smoothWidth = width;
    run("k_slit", r.a);
    for (int y = 0; y < 10; ++y) {
      const float fr = (float)y / 10.0f;
      float want;
      if (width == 1.0f) {
        want = fr * fr * (3 - 2 * fr);
      } else {
        // The cross-over is centred on 0.5 and is as wide as smoothWidth, here 0.4 to 0.6. Row 5
        // gives w = 0.5 and a weight of 0.25 * 2 = 0.5. With width 1 the same formula reduces to w
        // = fr, the other branch.
        const float w = lume::clampf((fr - 0.4f) / 0.2f, 0, 1);
        want = w * w * (3 - 2 * w);
      }
      EXPECT_NEAR(r.out.at(0, y).r, want, 1e-5f) << "width " << width << " row " << y;
    }
    // The ends of the narrow band are pinned down separately: at the lower end the weight must be
    // exactly zero, so no trace of the older frame leaks in.
    if (width == 0.2f) {
      EXPECT_EQ(r.out.at(0, 4).r, 0.0f);  // fr 0.4: still the current frame
      EXPECT_NEAR(r.out.at(0, 6).r, 1.0f, 1e-5f);  // fr 0.6: crossed over
    }
  }
}

// The time value y / 8 is folded into a rise and a fall: row 1 gives 0.125, doubled to 0.25, which
// is frame 2 of 0..8; row 4 reaches the oldest frame; row 8 is back at now. Nine rows and nine
// frames land on whole indices, so rounding plays no part.
TEST(KairosSlit, MirrorCountTwoRisesAndFalls) {
  SlitRig r(1, 9, 9);
  r.a.mirror = 2;
  run("k_slit", r.a);
  const int want[9] = {0, 2, 4, 6, 8, 6, 4, 2, 0};
  for (int y = 0; y < 9; ++y) EXPECT_EQ(r.frameAt(0, y), want[y]) << "row " << y;
}

// Flip replaces a time value d by 1 - d, so the first row, normally now, shows the older frame and
// the last row shows now.
TEST(KairosSlit, FlipTurnsTimeAround) {
  SlitRig r(3, 10, 2);
  r.a.flip = 1;
  run("k_slit", r.a);
  EXPECT_EQ(r.frameAt(0, 0), 1);
  EXPECT_EQ(r.frameAt(0, 9), 0);
}

// Row 4 lies next to the centre at 4.5 and rounds to now. Checking a row on each side shows that
// the distance counts without its sign.
TEST(KairosSlit, CentreLineShowsNowInTheMiddle) {
  SlitRig r(2, 9, 2);
  r.a.shape = 8;
  r.a.centreY = 4.5f;
  run("k_slit", r.a);
  EXPECT_EQ(r.frameAt(0, 4), 0);
  EXPECT_EQ(r.frameAt(0, 0), 1);
  EXPECT_EQ(r.frameAt(0, 8), 1);
}

TEST(KairosSlit, HueOfGreyIsNow) {
  SlitRig r(4, 4, 2);
  // The older frame is one flat grey, so any pixel with code 900 must have come from it. In the
  // blue, red equals green and blue is the largest, which puts the hue at exactly 240 of 360
  // degrees.
  Frame mixed(4, 4, [](int x, int) { return x < 2 ? grey(0.5f) : f4(0.2f, 0.2f, 1.0f, 1.0f); });  // blue: hue 2/3
  Frame older(4, 4, grey(q(900)));
  r.a.frame[0] = r.a.current = mixed.data();
  r.a.frame[1] = older.data();
  r.a.shape = 5;
  run("k_slit", r.a);
  // 0.5 * 1023 = 511.5 is packed as code 512, hence the expected value is q(512) and not 0.5.
  EXPECT_NEAR(r.out.at(0, 0).r, q(512), kEps);  // grey: hue 0, the current frame
  EXPECT_NEAR(r.out.at(3, 0).r, q(900), kEps);  // hue 2/3 leans to the older frame
}

TEST(KairosSlit, LuminanceOverTheCeiling) {
  SlitRig r(2, 1, 11);
  Frame now(2, 1, [](int x, int) { return grey(x == 0 ? q(205) : q(1023)); });
  // The luminance that picks the time is read from the current picture, while the colour comes
  // from the chosen slot. That is why a pixel of this frame can end up with a code belonging to
  // frame 4.
  r.a.frame[0] = r.a.current = now.data();
  r.a.shape = 3;
  r.a.ceiling = 0.5f;
  run("k_slit", r.a);
  // 205/1023 over a ceiling of 0.5 is 0.4: frame 4 of 0..10; white clamps to the oldest.
  EXPECT_NEAR(r.out.at(0, 0).r, q(140), kEps);
  // 1 / 0.5 = 2 is held at 1, which selects frame 10 with code 100 + 10 * 10 = 200.
  EXPECT_NEAR(r.out.at(1, 0).r, q(200), kEps);
}

// Drift is a rate: 0.02 * 10 = 0.2 of the range, or two frames out of 0..10. Rows from 8 on would
// reach 1.0 or more, so the loop stops at 7 and says nothing about the behaviour at the end of the
// range.
TEST(KairosSlit, DriftShiftsEveryTimeValue) {
  SlitRig r(1, 11, 11);
  r.a.drift = 0.02f;
  r.a.time = 10.0f;
  run("k_slit", r.a);
  for (int y = 0; y <= 7; ++y) EXPECT_EQ(r.frameAt(0, y), y + 2) << "row " << y;  // y / 10 + 0.2
}

TEST(KairosSlit, WobbleBendsTheShape) {
  SlitRig r(8, 1, 2);
  r.a.shape = 1;  // columns: d = x / 7, g = y / H = 0
  r.a.wobble = 1.0f;
  r.a.wobbleSpeed = 6.0f;
  r.a.time = 1.0f;  // sin(0.25 turn) = 1: every value moves up by 0.25
  run("k_slit", r.a);
  EXPECT_EQ(r.frameAt(0, 0), 0);  // 0.25
  // Without the wobble 2/7 = 0.29 would round to frame 0, so this check passes only when the shift
  // is applied. At column 0 the shift alone, 0.25, is too small to change the frame.
  EXPECT_EQ(r.frameAt(2, 0), 1);  // 2/7 + 0.25 = 0.54
}

// ---- k_echo ----

struct EchoRig {
  // Builds a one-pixel stack in which colour k is frame k and frame 0 is the current one. All
  // weights start at 1. The pointers are taken in a second loop, after the frame vector has
  // stopped growing.
  explicit EchoRig(std::vector<F4> colours) : out(1, 1) {
    for (const F4& c : colours) frames.emplace_back(1, 1, c);
    a.width = a.height = 1;
    a.frameCount = (int)frames.size();
    for (size_t k = 0; k < frames.size(); ++k) {
      a.frame[k] = frames[k].data();
      a.weight[k] = 1;
    }
    a.out = out.data();
  }
  // Can be called again after changing the record. If a launch fails, the returned pixel is NaN on
  // a first call and the earlier result on a later one; run() has reported the failure by then.
  F4 render() {
    run("k_echo", a);
    return out.at(0, 0);
  }
  std::vector<Frame> frames;
  lume::EchoArgs a{};
  Image out;
};

// Blend numbers as these cases show them: 0 averages, 1 lightens, 2 screens, 3 darkens, 4 adds.
// Each block has its own rig, so no weight carries over from one rule to the next.
TEST(KairosEcho, BlendRules) {
  const float p0 = q(400), p1 = q(800);
  {
    EchoRig r({grey(p0), grey(p1)});
    r.a.weight[1] = 0.5f;
    // The sum is divided by the total weight, not by the number of frames: (400 + 0.5 * 800) / 1.5
    // is about code 533.
    expectColour(r.render(), grey((p0 + 0.5f * p1) / 1.5f), "average");
  }
  {
    EchoRig r({grey(q(900)), grey(q(1000))});
    r.a.blend = 1;
    r.a.weight[0] = 0.5f;
    // The older pixel scales to 1000 * 0.8 = 800 and loses to 900. The current frame's own weight
    // of 0.5 must not count: 450 would lose to 800 and the result would drop.
    r.a.weight[1] = 0.8f;
    expectColour(r.render(), grey(q(900)), "lighten keeps a bright current pixel");
  }
  {
    EchoRig r({grey(p0), grey(q(100))});
    r.a.blend = 3;
    // Weight 0 has to mean that the frame takes no part. Scaling the older pixel by its weight, as
    // Lighten does, would give 0 here and turn the picture black.
    r.a.weight[1] = 0.0f;
    expectColour(r.render(), grey(p0), "darken with weight 0");
    r.a.weight[1] = 1.0f;
    expectColour(r.render(), grey(q(100)), "darken with weight 1");
  }
  {
    EchoRig r({grey(p1)});
    r.a.blend = 2;
    expectColour(r.render(), grey(p1), "screen of one frame");
  }
  {
    EchoRig r({grey(p0), grey(p1)});
    r.a.blend = 2;
    r.a.weight[1] = 0.5f;
    // Both terms come to 400/1023 = 0.391, so the result is 1 - 0.609 * 0.609, about 0.629. The
    // weight scales the older pixel before it is screened.
    expectColour(r.render(), grey(1 - (1 - p0) * (1 - 0.5f * p1)), "screen of two");
  }
  {
    EchoRig r({grey(q(818)), grey(q(818))});
    r.a.blend = 4;
    const F4 o = r.render();
    // Add takes the older frame at half strength even with weight 1: 0.8 + 0.4 is about 1.2.
    // Values above 1 must survive, as the image is in floats.
    EXPECT_NEAR(o.r, 1.5f * q(818), kEps) << "add is not clamped";
    EXPECT_GT(o.r, 1.0f);
  }
}

// Red comes from frame 0 alone; the older frame's red is 0, so any mixing would lower it. Green
// and blue stay weighted averages: (200 + 300) / 1.5 is about code 333 and (300 + 450) / 1.5 =
// 500.
TEST(KairosEcho, RgbSplitKeepsTheCurrentRed) {
  EchoRig r({f4(q(1000), q(200), q(300), 1), f4(q(0), q(600), q(900), 1)});
  r.a.colourMode = 4;
  r.a.weight[1] = 0.5f;
  const F4 o = r.render();
  EXPECT_NEAR(o.r, q(1000), kEps);
  EXPECT_NEAR(o.g, (q(200) + 0.5f * q(600)) / 1.5f, kEps);
  EXPECT_NEAR(o.b, (q(300) + 0.5f * q(900)) / 1.5f, kEps);
}

TEST(KairosEcho, TintsAndStaticAreas) {
  const float L = q(600);
  for (int keep : {0, 1}) {
    // The older frame is the same grey as the current one: a static pixel.
    EchoRig r({grey(L), grey(L)});
    r.a.colourMode = 2;
    // With keepStill set, an older pixel equal to the current one keeps its own colour; otherwise
    // it is tinted even though nothing moved.
    r.a.keepStill = keep;
    r.a.blend = 4;
    r.a.weight[1] = 1.0f;
    r.a.tint[1][0] = 1.0f;
    r.a.tint[1][1] = 0.5f;
    r.a.tint[1][2] = 0.0f;
    const F4 o = r.render();
    // A tinted pixel is tint * luminance * 1.35. For red that is 0.5865 * 1.35 = 0.792, and Add
    // takes half of it: 0.5865 + 0.396 = 0.982. The current frame enters as plain L although
    // tint[0] was never set, so only older frames are tinted.
    const F4 tinted = keep ? grey(L) : f4(1.0f * L * 1.35f, 0.5f * L * 1.35f, 0.0f, 1);
    expectColour(o, f4(L + 0.5f * tinted.r, L + 0.5f * tinted.g, L + 0.5f * tinted.b, 1), keep ? "kept" : "tinted");
  }
}

// The two frames differ in alpha (1/3 against 1), so a blended alpha would show. With all weights
// at 0 the average has nothing to divide by; the result has to be black and not the NaN of 0 / 0.
TEST(KairosEcho, AlphaIsTheCurrentFramesAndNoWeightGivesBlack) {
  EchoRig r({f4(q(500), q(500), q(500), 1.0f / 3.0f), grey(q(100))});
  EXPECT_NEAR(r.render().a, 1.0f / 3.0f, kEps);
  r.a.weight[0] = r.a.weight[1] = 0.0f;
  const F4 o = r.render();
  EXPECT_EQ(o.r, 0.0f);
  EXPECT_FALSE(std::isnan(o.g));
}

// ---- k_split ----

TEST(KairosSplit, EachChannelFromItsOwnFrame) {
  // The first frame has three different codes, so its green and blue would be recognised if they
  // leaked through. Its alpha of 2/3 differs from the others' 1, which shows that alpha follows
  // the red source.
  Frame red(2, 2, f4(q(100), q(200), q(300), 2.0f / 3.0f)), green(2, 2, grey(q(700))), blue(2, 2, grey(q(900)));
  Image out(2, 2);
  lume::SplitArgs a{2, 2, red.data(), green.data(), blue.data(), out.data()};
  run("k_split", a);
  const F4 o = out.at(1, 1);
  expectColour(o, f4(q(100), q(700), q(900), 1), "split");
  EXPECT_NEAR(o.a, 2.0f / 3.0f, kEps);
  // A static shot gives the unchanged picture.
  lume::SplitArgs same{2, 2, red.data(), red.data(), red.data(), out.data()};
  run("k_split", same);
  expectColour(out.at(0, 0), f4(q(100), q(200), q(300), 1), "static");
}

// ---- k_motion ----

F4 motion(int style, int colourMode, float gain, float dim, F4 now, F4 old) {
  // Runs k_motion on a single pixel pair and returns the result. The fixed red, green and blue are
  // the tint for the single-colour mode (colourMode 1).
  Frame c(1, 1, now), o(1, 1, old);
  Image out(1, 1);
  lume::MotionArgs a{};
  a.width = a.height = 1;
  a.current = c.data();
  a.older = o.data();
  a.style = style;
  a.gain = gain;
  a.dim = dim;
  a.out = out.data();
  a.colourMode = colourMode;
  a.red = 0.2f;
  a.green = 0.4f;
  a.blue = 0.8f;
  run("k_motion", a);
  return out.at(0, 0);
}

// Style numbers as used in these two tests: 0 emboss, 1 glow over the picture, 2 coloured motion,
// 3 motion on black. Passing the same pixel twice means no motion; passing black as the older one
// makes the difference equal to the pixel itself.
TEST(KairosMotion, StylesOnStaticAndMovingPixels) {
  const F4 p = f4(q(300), q(600), q(900), 1);
  expectColour(motion(0, 0, 1, 0.85f, p, p), grey(0.5f), "emboss of a static picture");
  // With dim 1 nothing of the original picture is left, so a pixel without motion has to be black.
  expectColour(motion(1, 0, 2, 1, p, p), grey(0), "glow, dim 1, static");
  expectColour(motion(2, 0, 2, 0, p, grey(0)), p, "coloured motion, dim 0");
  // The factor 2.5 is 2 from the gain on the motion plus 0.5 of the picture left by the dimming.
  // The result is not clamped: blue comes to about 2.2.
  expectColour(motion(1, 0, 2, 0.5f, p, grey(0)), f4(2.5f * p.r, 2.5f * p.g, 2.5f * p.b, 1), "glow over original");
}

TEST(KairosMotion, MotionOnBlackHeatAndThreshold) {
  const F4 black = grey(0), white = grey(1);
  // The heat position is the difference times the gain: 1 * 0.5 here, 1 * 2 held at 1 in the next
  // case, and 1 * 0.125 in the third, which has to be interpolated.
  expectColour(motion(3, 2, 0.5f, 1, white, black), f4(0.95f, 0.1f, 0.1f, 1), "heat at 0.5");
  expectColour(motion(3, 2, 2.0f, 1, white, black), f4(1, 1, 0.85f, 1), "heat capped at 1");
  expectColour(motion(3, 2, 0.125f, 1, white, black), f4(0.175f, 0, 0.275f, 1), "heat between the first stops");
  expectColour(motion(3, 1, 0.5f, 1, white, black), f4(0.1f, 0.2f, 0.4f, 1), "single colour");
  // A largest channel difference of 30/1023 (below 0.03) leaves only the dim term.
  const F4 a = grey(q(500)), b = grey(q(530));
  // 30/1023 = 0.0293. The gain of 6 would lift this to 0.18, so the threshold has to be tested on
  // the raw difference, before the gain.
  expectColour(motion(3, 0, 6, 1, b, a), grey(0), "below the threshold");
  expectColour(motion(3, 0, 6, 0.5f, b, a), grey(0.25f * q(530)), "below the threshold, dim 0.5");
  // Unlike the heat position, the gained colour is not capped: 1 * 2 stays 2.
  expectColour(motion(3, 0, 2, 1, white, black), grey(2), "original colour mode");
}

// ---- k_stut ----

TEST(KairosStutter, UnderlayAndFlash) {
  Frame chosen(2, 1, [](int x, int) { return grey(x == 0 ? q(200) : q(800)); });
  Frame live(2, 1, grey(q(500)));
  Image out(2, 1);
  lume::StutArgs a{2, 1, chosen.data(), live.data(), out.data(), 0, 0};
  run("k_stut", a);
  expectColour(out.at(0, 0), grey(q(200)), "copy");
  a.underlay = 1;
  run("k_stut", a);
  // Adds 0.35 of the difference: 200 + 0.35 * 300 = code 305.
  expectColour(out.at(0, 0), grey(q(200) + 0.35f * (q(500) - q(200))), "brighter live frame shows");
  // Here the difference is 500 - 800, below zero. It must be dropped, as otherwise the underlay
  // would darken the chosen frame.
  expectColour(out.at(1, 0), grey(q(800)), "darker live frame does not");
  a.underlay = 0;
  a.flash = 0.5f;
  run("k_stut", a);
  // Flash moves the pixel towards white by its amount: 0.1955 + 0.5 * 0.8045 is about 0.598.
  expectColour(out.at(0, 0), grey(q(200) + 0.5f * (1 - q(200))), "flash");
}

// ---- k_finish ----

struct FinishRig {
  // Fills the image and points the record at it. k_finish has no separate output, so each run
  // grades the pixels in place and a second run would grade the graded result. Gain, contrast and
  // saturation are neutral at 1, the other steps at 0.
  FinishRig(int w, int h, F4 c) : img(w, h) {
    for (F4& p : img.px) p = c;
    a.width = w;
    a.height = h;
    a.image = img.data();
    a.gain = a.contrast = a.saturation = 1;
  }
  lume::FinishArgs a{};
  Image img;
};

// Colours are compared with a tolerance, since subtracting and re-adding the contrast pivot may
// round. Alpha must come through exactly.
TEST(KairosFinish, NeutralSettingsChangeNothing) {
  FinishRig r(3, 2, f4(0.3f, 0.6f, 0.9f, 0.5f));
  run("k_finish", r.a);
  for (const F4& p : r.img.px) {
    expectColour(p, f4(0.3f, 0.6f, 0.9f, 1), "neutral");
    EXPECT_EQ(p.a, 0.5f);
  }
}

// The steps do not commute, so this fixes their order: gain, contrast, saturation, then tint.
TEST(KairosFinish, GradeSteps) {
  FinishRig r(1, 1, f4(0.3f, 0.6f, 0.9f, 1));
  r.a.gain = 2;
  r.a.contrast = 1.5f;
  r.a.saturation = 0;
  r.a.tintAmount = 0.5f;
  r.a.tintRed = 1;
  r.a.tintGreen = 0.5f;
  r.a.tintBlue = 0.25f;
  run("k_finish", r.a);
  // Gain first, then contrast about the pivot 0.45. For 0.3 this gives (0.6 - 0.45) * 1.5 + 0.45 =
  // 0.675; 0.6 gives 1.575 and 0.9 gives 2.475, none of them clamped.
  auto qc = [](float v) { return (v * 2 - 0.45f) * 1.5f + 0.45f; };
  const float L = 0.2126f * qc(0.3f) + 0.7152f * qc(0.6f) + 0.0722f * qc(0.9f);
  // Saturation 0 leaves the luminance L, about 1.449, in all channels. The tint target is tint * L
  // * 1.6 and half of the way is taken, so red ends at 1.3 L, green at 0.9 L and blue at 0.7 L.
  expectColour(r.img.at(0, 0), f4(L + (1 * L * 1.6f - L) * 0.5f, L + (0.5f * L * 1.6f - L) * 0.5f,
                                  L + (0.25f * L * 1.6f - L) * 0.5f, 1),
               "contrast, saturation, tint", 1e-5f);
}

TEST(KairosFinish, VignetteIsNotClampedAndGrainFollowsTheSeed) {
  // 0.45 is the contrast pivot, so only the vignette or the grain can move the value.
  FinishRig v(4, 4, grey(0.45f));
  v.a.vignette = 1;
  run("k_finish", v.a);
  // The squared offsets add up to 2, so the factor is 1 - 1.2 = -0.2 and the pixel becomes -0.09.
  // The result has to stay negative.
  EXPECT_NEAR(v.img.at(0, 0).r, 0.45f * (1 - 0.6f * 2), kEps);  // nx = ny = -1
  EXPECT_LT(v.img.at(0, 0).r, 0.0f);
  EXPECT_NEAR(v.img.at(2, 2).r, 0.45f, kEps);  // the centre

  // Returns a copy of the pixels, because the rig that owns them ends with the call.
  auto grain = [](int seed) {
    FinishRig g(5, 5, grey(0.45f));
    g.a.grain = 1;
    g.a.seed = seed;
    run("k_finish", g.a);
    return g.img.px;
  };
  // Seed 7 is rendered twice to show that the grain repeats exactly, seed 8 once to show that the
  // seed matters.
  const std::vector<F4> a = grain(7), b = grain(7), c = grain(8);
  bool differs = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].r, b[i].r);
    const int x = (int)i % 5, y = (int)i / 5;
    EXPECT_NEAR(a[i].r, 0.45f + (lume::hash01(x, y, 7) - 0.5f) * 0.25f, kEps);
    // One differing pixel is enough; asking for a difference everywhere would fail if two seeds
    // happened to agree at a pixel.
    differs = differs || a[i].r != c[i].r;
  }
  EXPECT_TRUE(differs);
}

// ---- k_blocks ----

TEST(KairosBlocks, TilesBordersAndCutOffColumns) {
  // 10 x 6 pixels, 4 x 3 blocks: 3 columns (the last cut to 2 pixels) and 2 rows.
  Frame f0(10, 6, grey(q(100))), f1(10, 6, grey(q(200))), f2(10, 6, grey(q(300)));
  // One frame slot per block, row by row, so it needs cols * rows entries. The two rows are
  // mirrored, which would expose a mix-up of rows and columns.
  const int32_t table[6] = {0, 1, 2, 2, 1, 0};
  Image out(10, 6);
  lume::BlocksArgs a{};
  a.width = 10;
  a.height = 6;
  a.frame[0] = f0.data();
  a.frame[1] = f1.data();
  a.frame[2] = f2.data();
  a.table = table;
  a.cols = 3;
  a.rows = 2;
  a.blockWidth = 4;
  a.blockHeight = 3;
  a.out = out.data();
  run("k_blocks", a);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      // Pixel (9, 5) is in block row 1, column 2: entry 5, slot 0, code 100.
      const int slot = table[(y / 3) * 3 + x / 4];
      EXPECT_NEAR(out.at(x, y).r, q(100 * (slot + 1)), kEps) << x << "," << y;
    }
  a.border = 1;
  run("k_blocks", a);
  // Borders are drawn on the left and top pixels of a tile only. Pixel (3, 2) below is the last
  // column and row of its tile and still shows the picture.
  const F4 edge = f4(0.93f, 0.93f, 0.9f, 1);
  expectColour(out.at(0, 1), edge, "left edge of the first tile");
  expectColour(out.at(5, 3), edge, "top edge of a lower tile");
  expectColour(out.at(8, 1), edge, "left edge of the cut-off tile");
  expectColour(out.at(9, 5), grey(q(100)), "the picture's right and bottom edges have none");
  expectColour(out.at(3, 2), grey(q(100)), "inside a tile");
  EXPECT_EQ(out.at(0, 1).a, 1.0f);
}

// ---- k_strip ----

TEST(KairosStrip, StripsStepBackOneFrameEach) {
  // At speed 12 frame k fills the columns 12k to 12k + 11 away from the newest edge, so frames 0
  // to 29 take 360 columns. Everything further away stays on the oldest frame, 30. Each frame is
  // uniform, so the position of the slit has no influence here.
  const int W = 1920, H = 2;
  std::vector<Frame> frames;
  for (int k = 0; k < 31; ++k) frames.emplace_back(W, H, grey(q(10 * k)));
  Image out(W, H);
  lume::StripArgs a{};
  a.width = W;
  a.height = H;
  for (int k = 0; k < 31; ++k) a.frame[k] = frames[(size_t)k].data();
  a.frameCount = 31;
  a.speed = 12;
  a.slitPos = 959.5f;
  a.slitWidth = 1;
  a.out = out.data();
  run("k_strip", a);
  for (int x = W - 12; x < W; ++x) EXPECT_NEAR(out.at(x, 1).r, 0.0f, kEps) << x;
  EXPECT_NEAR(out.at(W - 13, 0).r, q(10), kEps);
  // Distance 360 / 12 = 30 is the first column of the oldest frame and 359 / 12 = 29.9 still
  // belongs to frame 29, so the two checks after this loop fix the boundary to the pixel. The step
  // of 97 merely samples the long flat part.
  for (int x = 0; x <= W - 1 - 360; x += 97) EXPECT_NEAR(out.at(x, 0).r, q(300), kEps) << x;
  EXPECT_NEAR(out.at(W - 1 - 360, 1).r, q(300), kEps);
  EXPECT_NEAR(out.at(W - 1 - 359, 1).r, q(290), kEps);

  a.direction = 1;  // newest on the left
  run("k_strip", a);
  EXPECT_NEAR(out.at(0, 0).r, 0.0f, kEps);
  EXPECT_NEAR(out.at(12, 0).r, q(10), kEps);
  EXPECT_NEAR(out.at(W - 1, 0).r, q(300), kEps);
}

TEST(KairosStrip, SlitAsWideAsTheSpeedIsUndistorted) {
  const int W = 48, H = 3;
  // The code of a pixel is its source column, so the output tells where each sample was taken,
  // fractions included.
  Frame ramp(W, H, [](int x, int) { return grey(q(x)); });
  Image out(W, H);
  lume::StripArgs a{};
  a.width = W;
  a.height = H;
  a.frame[0] = a.frame[1] = ramp.data();
  a.frameCount = 2;
  a.speed = 8;
  a.slitPos = 20;
  a.slitWidth = 8;
  a.out = out.data();
  run("k_strip", a);
  // The newest strip (columns 40..47) shows source columns 17..24 in order.
  for (int x = 40; x < 48; ++x) EXPECT_NEAR(out.at(x, 0).r, q(x - 23), kEps) << x;
  a.slitWidth = 1;  // a one-pixel slit stretched over the strip
  run("k_strip", a);
  // The slit spans 19.5 to 20.5. Column 47 reads its far end and each column further left reads
  // 1/8 less, so neighbours differ by only 0.00012; hence the tighter tolerance.
  for (int x = 40; x < 48; ++x) EXPECT_NEAR(out.at(x, 0).r, (20.5f - (float)(47 - x) / 8.0f) / 1023.0f, 1e-6f) << x;

  a.direction = 3;  // newest at the top: the slit is a row of the source
  Frame rows(W, H, [](int, int y) { return grey(q(100 * y)); });
  a.frame[0] = a.frame[1] = rows.data();
  a.speed = 3;
  a.slitPos = 1;
  a.slitWidth = 3;
  run("k_strip", a);
  // Row y samples source row y - 0.5 (slit position 1, width 3, fraction y / 3).
  EXPECT_NEAR(out.at(5, 0).r, q(0), kEps);
  // Source row 0.5 lies half way between codes 0 and 100. Row 0 above asks for row -0.5, which is
  // held at the first row.
  EXPECT_NEAR(out.at(5, 1).r, q(50), kEps);
  EXPECT_NEAR(out.at(5, 2).r, q(150), kEps);
}

// ---- k_contact ----

TEST(KairosContact, CellsGuttersAndTheWholeFrameInEachCell) {
  // 4 x 4 cells of 20 x 10 pixels with a gutter of 4 on a 100 x 60 image.
  const int W = 100, H = 60;
  std::vector<Frame> frames;
  // Red names the frame and therefore the cell; green is the source column, which shows where
  // inside the frame a cell pixel was read.
  for (int k = 0; k < 16; ++k) frames.emplace_back(W, H, [k](int x, int) { return f4(q(10 * k), q(x), 0, 1); });
  Image out(W, H);
  lume::ContactArgs a{};
  a.width = W;
  a.height = H;
  for (int k = 0; k < 16; ++k) a.frame[k] = frames[(size_t)k].data();
  a.cols = a.rows = 4;
  a.gutter = 4;
  a.cellWidth = 20;
  a.cellHeight = 10;
  a.out = out.data();
  run("k_contact", a);
  const F4 bg = f4(0.03f, 0.03f, 0.03f, 1);
  // Cells repeat every 24 columns and 14 rows. Cell 0 covers columns 4 to 23 and rows 4 to 13, so
  // column 24 and row 14 are the first gutter pixels after it.
  expectColour(out.at(2, 2), bg, "outer gutter");
  expectColour(out.at(24, 5), bg, "gutter between columns");
  expectColour(out.at(5, 14), bg, "gutter between rows");
  expectColour(out.at(99, 59), bg, "past the last cell");
  EXPECT_NEAR(out.at(4, 4).r, 0.0f, kEps);
  EXPECT_NEAR(out.at(28, 4).r, q(10), kEps);       // cell 1
  EXPECT_NEAR(out.at(4 + 3 * 24, 4 + 3 * 14).r, q(150), kEps);  // cell 15, bottom right
  // Inside a cell the frame is shrunk: local x 10 of 20 samples source x 50.
  EXPECT_NEAR(out.at(14, 6).g, q(50), kEps);
  // Cells too small to hold a pixel leave only the background.
  a.cellWidth = -3;
  run("k_contact", a);
  expectColour(out.at(10, 6), bg, "negative cell width");
}


// The kernels' own floor and sampler give the shared helpers' values exactly.
TEST(KairosHelpers, SameValuesAsTheSharedHelpers) {
  using namespace lume::kairos;
  // The values sit where a shortcut through integers would go wrong: just below a whole number,
  // both zeros, a denormal, infinity, and around 2^23 = 8388608, beyond which a float has no
  // fraction left.
  for (float v : {-1e30f, -8388609.0f, -3.5f, -3.0f, -2.9999998f, -0.5f, -0.0f, 0.0f, 1e-40f, 0.49999997f, 1.0f,
                  2.5f, 8388607.5f, 8388608.0f, 3e9f, INFINITY, -INFINITY})
    EXPECT_EQ(floorFast(v), std::floor(v)) << v;
  // Tested apart because NaN does not compare equal to itself.
  EXPECT_TRUE(std::isnan(floorFast(NAN)));
  Frame f(7, 5, [](int x, int y) { return f4(q(100 * x + 3 * y), q(37 * y), q(1000 - 90 * x), (x + y) % 4 / 3.0f); });
  // The positions begin before the first row and column and run past the last ones (7 x 5 pixels,
  // x almost to 10), so the treatment of edges is compared as well as the interpolation.
  for (float y = -2.25f; y < 7.0f; y += 0.37f)
    for (float x = -3.1f; x < 10.0f; x += 0.53f) {
      const F4 a = sample(f.data(), 7, 5, x, y), b = lume::samplePacked(f.data(), 7, 5, x, y);
      ASSERT_TRUE(same(a, b)) << x << "," << y;
    }
  // An empty frame slot must read as black and must not be dereferenced.
  EXPECT_EQ(sample(nullptr, 7, 5, 1, 1).r, 0.0f);
}


// The CPU rows of k_slit (eight or four pixels at a time, the rest of a row by
// the rule) give every pixel the rule's bits: with each instruction set, every
// time shape, with drift, wobble, mirrors and flip, hard and smooth steps, on
// rows around the lane counts, with centres inside and outside the picture and
// frame times far from the start.
TEST(KairosSlit, RowsMatchThePixelRule) {
  const std::vector<bool> wide = lane_sets::all();
  // Compares bytes, so -0 differs from 0 and a NaN matches only the same NaN. Any change in the
  // order of float operations between the two paths can show up here.
  const auto sameBits = [](F4 a, F4 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  struct Controls {
    float wobble, drift, time, angle;
    int mirror, flip, smooth;
    float smoothWidth, cx, cy;
  };
  // The fields follow Controls; the last two are the centre as fractions of the size, so 1.3 and
  // -0.4 lie outside the picture. The set includes negative time and drift, a time of a million,
  // and a smooth step with a width of 0.
  const Controls controls[] = {
      {0, 0, 12, 0, 1, 0, 1, 1, 0.5f, 0.5f},        {0.4f, 0, 30, 0, 5, 0, 1, 1, 0.5f, 0.5f},
      {0.3f, 0.02f, 4000, 0.3f, 1, 1, 0, 0.6f, 0.2f, 0.9f}, {0.2f, -0.13f, -7.5f, -2.0f, 2, 0, 1, 0.2f, 1.3f, -0.4f},
      {1.0f, 0.2f, 1e6f, 3.1f, 12, 1, 1, 0, 0.5f, 0.25f},
  };
  // The widths leave different remainders: 1 is below both lane counts, 8 fills them exactly, 13
  // is 8 + 5, and 37 is 4 * 8 + 5 or 9 * 4 + 1.
  for (int W : {1, 5, 8, 13, 37})
    for (int frames : {2, 7, 64}) {
      const int H = 6;
      std::vector<Frame> store;
      for (int k = 0; k < frames; ++k) store.push_back(noise(W, H, k));
      for (int shape = 0; shape <= 9; ++shape)
        for (const Controls& c : controls) {
          lume::SlitArgs a{};
          a.width = W;
          a.height = H;
          a.frameCount = frames;
          for (int k = 0; k < frames; ++k) a.frame[k] = store[(size_t)k].data();
          a.current = a.frame[0];
          a.shape = shape;
          a.flip = c.flip;
          a.mirror = c.mirror;
          a.smooth = c.smooth;
          a.centreX = c.cx * (float)W;
          a.centreY = c.cy * (float)H;
          a.radius = std::hypot((float)W, (float)H) * 0.7f;
          a.wobble = c.wobble;
          a.wobbleFreq = 3.3f;
          a.wobbleSpeed = 1.7f;
          a.time = c.time;
          a.ceiling = shape == 3 ? 0.6f : 1.0f;
          a.smoothWidth = c.smoothWidth;
          a.scanAngle = c.angle;
          a.drift = c.drift;
          Image want(W, H);
          a.out = want.data();
          // The reference is worked pixel by pixel into want. The same record is then pointed at a
          // fresh image for each instruction set, so the controls are identical and want stays
          // untouched.
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) k_slit_px(a, x, y);
          for (bool avx2 : wide) {
            Image got(W, H);
            a.out = got.data();
            k_slit_rows_on(a, 0, H, avx2);
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x)
                ASSERT_TRUE(sameBits(got.at(x, y), want.at(x, y)))
                    << (avx2 ? "eight" : "four") << " lanes, width " << W << " frames " << frames << " shape " << shape
                    << " wobble " << c.wobble << " drift " << c.drift << " mirror " << c.mirror << " at " << x << ","
                    << y;
          }
        }
    }
}

// The CPU rows of k_finish (eight or four pixels at a time, the rest of a row
// by the rule) give every pixel the rule's bits, in place: every step alone
// and together, on rows around the lane counts, over pixels that are not
// numbers, infinite or far out of range.
TEST(KairosFinish, RowsMatchThePixelRule) {
  const std::vector<bool> wide = lane_sets::all();
  struct Grade {
    float gain, contrast, saturation, tint, vignette, grain;
    int seed;
  };
  // In order: neutral; gain, contrast, no saturation and tint; vignette with low contrast; grain
  // alone with a negative seed; and all steps together.
  const Grade grades[] = {{1, 1, 1, 0, 0, 0, 0},        {2.0f, 1.2f, 0, 0.55f, 0, 0, 3},
                          {0.7f, 0.3f, 2.0f, 0, 1.0f, 0, 0}, {1.0f, 1.0f, 1.0f, 0, 0, 1.0f, -40},
                          {4.0f, 2.5f, 0.5f, 0.7f, 0.4f, 0.3f, 123456}};
  const auto sameBits = [](F4 a, F4 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int W : {1, 5, 8, 13, 37})
    for (const Grade& g : grades) {
      const int H = 7;
      std::vector<F4> image((size_t)W * H);
      for (size_t i = 0; i < image.size(); ++i) {
        const uint32_t v = lume::lowbias32((uint32_t)i * 977u + 5u);
        image[i] = f4((float)(v & 255u) / 200.0f, (float)((v >> 8) & 255u) / 90.0f - 0.5f, (float)(v >> 16 & 255u) / 255.0f,
                      1.0f);
        // Index 3 gets the NaN and index 5 the infinity, so even the image one pixel wide (7
        // pixels) holds both. In the widest image the last pixel, 258, has both at once.
        if (i % 17 == 3) image[i].g = NAN;
        if (i % 23 == 5) image[i].b = INFINITY;
      }
      lume::FinishArgs a{};
      a.width = W;
      a.height = H;
      a.gain = g.gain;
      a.contrast = g.contrast;
      a.saturation = g.saturation;
      a.tintAmount = g.tint;
      a.tintRed = 1.0f;
      a.tintGreen = 0.62f;
      a.tintBlue = 0.4f;
      a.vignette = g.vignette;
      a.grain = g.grain;
      a.seed = g.seed;
      // The kernel overwrites its input, so the reference and each instruction set start from
      // their own copy of the image.
      std::vector<F4> want = image;
      a.image = want.data();
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) k_finish_px(a, x, y);
      for (bool avx2 : wide) {
        std::vector<F4> got = image;
        a.image = got.data();
        k_finish_rows_on(a, 0, H, avx2);
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_TRUE(sameBits(got[i], want[i])) << (avx2 ? "eight" : "four") << " lanes, width " << W << " gain "
                                                 << g.gain << " grain " << g.grain << " at " << i;
      }
    }
}

// The CPU rows of k_echo (eight or four pixels at a time, the rest of a row by
// the rule) give every pixel the bits of the per-pixel rule that the GPU runs:
// with each instruction set, on rows around the lane counts, for every blend
// rule and colour mode, with weights of 1 (Lighten then compares codes),
// everyday weights and weights that are not numbers, infinite or negative.
TEST(KairosEcho, RowTilesMatchThePixelRule) {
  const int H = 5;
  const std::vector<bool> wide = lane_sets::all();
  const auto sameBits = [](F4 a, F4 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int W : {1, 3, 8, 13, 300})
    for (int weights = 0; weights < 3; ++weights) {
      std::vector<Frame> frames;
      for (int k = 0; k < 12; ++k) frames.push_back(noise(W, H, k));
      // 7 is outside the rules 0 to 4 tested above: both paths must also agree on a blend number
      // they do not know.
      for (int blend : {0, 1, 2, 3, 4, 7})
        for (int colour : {0, 1, 3, 4})
          for (int keep : {0, 1}) {
            Image out(W, H);
            lume::EchoArgs a{};
            a.width = W;
            a.height = H;
            a.frameCount = 12;
            for (int k = 0; k < 12; ++k) {
              a.frame[k] = frames[(size_t)k].data();
              // Set 0 is all ones. The other sets fall off with age, for example 1 / 1.37 = 0.73
              // for k = 1, with a zero at k = 5.
              a.weight[k] = weights == 0 ? 1.0f : k == 5 ? 0.0f : 1.0f / (1.0f + 0.37f * (float)k);
              // Set 2 replaces three of those weights: k = 1 becomes NaN, k = 5 minus infinity and
              // k = 9 a weight of 3.5, well above 1.
              if (weights == 2 && k % 4 == 1) a.weight[k] = k == 1 ? NAN : k == 5 ? -INFINITY : 3.5f;
              a.tint[k][0] = 0.9f;
              a.tint[k][1] = 0.3f + 0.05f * (float)k;
              a.tint[k][2] = 0.1f;
            }
            a.colourMode = colour;
            a.keepStill = keep;
            a.blend = blend;
            a.out = out.data();
            for (bool avx2 : wide) {
              lume::kairos::echoRowsAny(a, 0, H, avx2);
              for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                  // The rule takes a flat pixel index, row by row, and is evaluated afresh for
                  // each pixel, independent of how the rows were split into lanes.
                  const F4 want = lume::kairos::echoPixelAny(a, (int64_t)y * W + x);
                  ASSERT_TRUE(sameBits(out.at(x, y), want))
                      << (avx2 ? "eight" : "four") << " lanes, width " << W << " weights " << weights << " blend "
                      << blend << " colour " << colour << " keep " << keep << " at " << x << "," << y;
                }
            }
          }
    }
}

// The CPU rows of k_strip and k_contact (column halves worked once per tile)
// give each pixel the shared bilinear sample of the rule, value for value.
TEST(KairosStrip, RowTilesMatchTheSharedSampler) {
  const int W = 301, H = 37;
  std::vector<Frame> frames;
  for (int k = 0; k < 9; ++k) frames.push_back(noise(W, H, k));
  // At speed 0.25 each pixel steps back four frames, so the oldest is reached after two pixels.
  // 3.7 gives strips of uneven width, and 40 is more than the whole height, so vertical scans stay
  // within one strip.
  for (int dir = 0; dir < 4; ++dir)
    for (float speed : {0.25f, 3.7f, 40.0f}) {
      Image out(W, H);
      lume::StripArgs a{};
      a.width = W;
      a.height = H;
      for (int k = 0; k < 9; ++k) a.frame[k] = frames[(size_t)k].data();
      a.frameCount = 9;
      a.direction = dir;
      a.speed = speed;
      const float L = (float)(dir <= 1 ? W : H);
      a.slitPos = (L - 1) * 0.4f;
      a.slitWidth = std::min(speed, 2.5f);
      a.out = out.data();
      run("k_strip", a);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const float c = (float)(dir <= 1 ? x : y);
          const bool fromEnd = dir == 0 || dir == 2;
          // Distance from the newest edge, measured in strips: 5 pixels at speed 3.7 give 1.35,
          // which is frame 1 at fraction 0.35.
          const float s = (fromEnd ? L - 1 - c : c) / speed;
          // Only the frame index is capped. The fraction below still comes from the uncapped s, so
          // past the oldest frame the same slit repeats strip after strip.
          const int k = std::min((int)std::floor(s), 8);
          const float fr = s - std::floor(s);
          // When the newest strip is at the far end, the distance runs against the coordinate. 1 -
          // fr turns the slit back round, so the source is not mirrored inside a strip.
          const float src = a.slitPos - 0.5f * a.slitWidth + (fromEnd ? 1 - fr : fr) * a.slitWidth;
          const F4 want = dir <= 1 ? lume::samplePacked(a.frame[k], W, H, src, (float)y)
                                   : lume::samplePacked(a.frame[k], W, H, (float)x, src);
          ASSERT_TRUE(same(out.at(x, y), want)) << "direction " << dir << " speed " << speed << " at " << x << "," << y;
        }
    }
}

// The CPU rows of k_strip and k_contact, with each instruction set, give every
// pixel the bits of the per-pixel rule the GPU runs: rows around the lane
// counts and the column tile, every direction, gutters from none to wide, and
// empty frame slots.
TEST(KairosStrip, RowsOfEachInstructionSetMatchThePixelRule) {
  namespace k = lume::kairos;
  const std::vector<bool> wide = lane_sets::all();
  const auto sameBits = [](F4 a, F4 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int W : {1, 6, 13, 261})
    for (bool avx2 : wide) {
      const int H = 11;
      std::vector<Frame> frames;
      for (int f = 0; f < 12; ++f) frames.push_back(noise(W, H, f));
      for (int dir = 0; dir < 4; ++dir) {
        Image out(W, H);
        lume::StripArgs a{};
        a.width = W;
        a.height = H;
        // Slots 8 and 9 stay null from the value-initialisation. At speed 0.7 a pixel 6 away from
        // the newest edge is at 6 / 0.7 = 8.6 and already reads an empty slot.
        for (int f = 0; f < 8; ++f) a.frame[f] = frames[(size_t)f].data();
        a.frameCount = 10;  // the last two slots are empty
        a.direction = dir;
        a.speed = 0.7f;
        a.slitPos = (float)(dir <= 1 ? W : H) * 0.37f;
        a.slitWidth = 0.6f;
        a.out = out.data();
        k::stripRows(a, 0, H, avx2);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            // Frame and slit position depend only on the coordinate along the scan. The other axis
            // gets a plain tap at its own whole coordinate, and stripPixel takes the x tap before
            // the y tap.
            const k::StripAt c = k::stripAt(a, dir <= 1 ? x : y);
            const F4 want = dir <= 1 ? k::stripPixel(a, c.frame, c.slit, k::tapAt((float)y, H))
                                     : k::stripPixel(a, c.frame, k::tapAt((float)x, W), c.slit);
            ASSERT_TRUE(sameBits(out.at(x, y), want)) << (avx2 ? "eight" : "four") << " lanes, width " << W
                                                      << " direction " << dir << " at " << x << "," << y;
          }
      }
      for (float g : {0.0f, 1.3f, 4.0f}) {
        Image out(W, H);
        lume::ContactArgs a{};
        a.width = W;
        a.height = H;
        for (int f = 0; f < 12; ++f) a.frame[f] = f == 4 ? nullptr : frames[(size_t)f].data();
        a.cols = 3;
        a.rows = 4;
        a.gutter = g;
        // May turn negative: width 13 with a gutter of 4 gives (13 - 16) / 3 = -1. Both paths then
        // have to agree on a picture made of background only.
        a.cellWidth = ((float)W - 4 * g) / 3;
        a.cellHeight = ((float)H - 5 * g) / 4;
        a.out = out.data();
        k::contactRows(a, 0, H, avx2);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            // Column and row are looked up independently, each with its own cell size, count and
            // picture length, and only then combined into a pixel.
            const F4 want = k::contactPixel(a, k::cellAt(x, g, a.cellWidth, 3, W), k::cellAt(y, g, a.cellHeight, 4, H));
            ASSERT_TRUE(sameBits(out.at(x, y), want))
                << (avx2 ? "eight" : "four") << " lanes, width " << W << " gutter " << g << " at " << x << "," << y;
          }
      }
    }
}

TEST(KairosContact, RowTilesMatchTheSharedSampler) {
  const int W = 290, H = 61;
  std::vector<Frame> frames;
  for (int k = 0; k < 12; ++k) frames.push_back(noise(W, H, k));
  // With a gutter of 7 the cells are 63.75 x 11 pixels, so cell edges fall between pixels
  // horizontally; with 0 the cells touch.
  for (float g : {0.0f, 1.3f, 7.0f}) {
    const int cols = 4, rows = 3;
    Image out(W, H);
    lume::ContactArgs a{};
    a.width = W;
    a.height = H;
    for (int k = 0; k < 12; ++k) a.frame[k] = frames[(size_t)k].data();
    a.cols = cols;
    a.rows = rows;
    a.gutter = g;
    a.cellWidth = ((float)W - (cols + 1) * g) / cols;
    a.cellHeight = ((float)H - (rows + 1) * g) / rows;
    a.out = out.data();
    run("k_contact", a);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Starts as background and is replaced only when the pixel passes all the tests below, so
        // gutters and the area past the last cell need no case of their own.
        F4 want = f4(0.03f, 0.03f, 0.03f, 1);
        const float px = (float)x - g, py = (float)y - g, cw = a.cellWidth, ch = a.cellHeight;
        if (px >= 0 && py >= 0) {
          const float qc = px / (g + cw), qr = py / (g + ch);
          if (qc < cols && qr < rows) {
            const int col = (int)qc, row = (int)qr;
            // Position inside the cell's pitch, which includes the gutter after it. With gutter 7,
            // column 75 gives px = 68 and a pitch of 70.75: still column 0, but 68 is past the
            // cell width of 63.75, so it is gutter.
            const float lx = px - (float)col * (g + cw), ly = py - (float)row * (g + ch);
            if (lx >= 0 && lx < cw && ly >= 0 && ly < ch)
              want = lume::samplePacked(a.frame[row * cols + col], W, H, lx / cw * (float)W, ly / ch * (float)H);
          }
        }
        ASSERT_TRUE(same(out.at(x, y), want)) << "gutter " << g << " at " << x << "," << y;
      }
  }
}

}  // namespace
