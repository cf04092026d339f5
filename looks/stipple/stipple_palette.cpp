// STIPPLE palettes: the built-in sets, the ramps built from the tone steps and
// the palette taken from the clip by k-means.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "looks/stipple/stipple.h"

namespace lume {

namespace {

// Turns a palette index into a StipplePalette, the colours and mapping mode that the quantisers
// read. buildStipplePalette looks the index up in a table of 8-bit sets first; an empty table
// entry sends it on to a ramp, a two-colour set or colours clustered from the frame. The
// clustering path shrinks the source on the backend, downloads it and runs k-means on the host.
// paletteExtremes works on a finished palette and gives the edge pass its line colour.
constexpr int64_t kClipMaxRows = 1024;

struct Rgb8 {
  uint8_t r, g, b;
};

// The fixed palettes, as 8-bit triples.
constexpr Rgb8 kPocketLcd[] = {{15, 56, 15}, {48, 98, 48}, {139, 172, 15}, {155, 188, 15}};
constexpr Rgb8 kMac1Bit[] = {{0, 0, 0}, {245, 245, 235}};
constexpr Rgb8 kCga4[] = {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
constexpr Rgb8 kEga16[] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                           {170, 0, 0},     {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                           {85, 85, 85},    {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                           {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
constexpr Rgb8 kC64[] = {{0, 0, 0},      {255, 255, 255}, {104, 55, 43},  {112, 164, 178},
                         {111, 61, 134}, {88, 141, 67},   {53, 40, 121},  {184, 199, 111},
                         {111, 79, 37},  {67, 57, 0},     {154, 103, 89}, {68, 68, 68},
                         {108, 108, 108}, {154, 210, 132}, {108, 94, 181}, {149, 149, 149}};
// Fifteen entries, because the bright form of black would only repeat the first one.
constexpr Rgb8 kZxSpectrum[] = {{0, 0, 0},     {0, 0, 215},   {215, 0, 0},     {215, 0, 215}, {0, 215, 0},
                                {0, 215, 215}, {215, 215, 0}, {215, 215, 215}, {0, 0, 255},   {255, 0, 0},
                                {255, 0, 255}, {0, 255, 0},   {0, 255, 255},   {255, 255, 0}, {255, 255, 255}};
constexpr Rgb8 kPico8[] = {{0, 0, 0},       {29, 43, 83},   {126, 37, 83},  {0, 135, 81},
                           {171, 82, 54},   {95, 87, 79},   {194, 195, 199}, {255, 241, 232},
                           {255, 0, 77},    {255, 163, 0},  {255, 236, 39}, {0, 228, 54},
                           {41, 173, 255},  {131, 118, 156}, {255, 119, 168}, {255, 204, 170}};
constexpr Rgb8 kBlackWhite[] = {{0, 0, 0}, {255, 255, 255}};

// The palettes given as 8-bit colours, by palette index; count 0 elsewhere.
struct FixedPalette {
  // How a colour is matched: 0 takes the nearest entry, 1 picks an entry by luma, 2 rounds each
  // channel to a level without reading the entries. Mode 1 therefore needs its colours listed from
  // dark to light.
  int32_t mode;
  const Rgb8* colours;
  int32_t count;
};
template <size_t N>
constexpr FixedPalette fixed(int32_t mode, const Rgb8 (&c)[N]) {
  // N comes from the array itself, so a set too long for the fixed colours array of StipplePalette
  // stops the build instead of overrunning it.
  static_assert(N <= kStippleMaxColours);
  return FixedPalette{mode, c, (int32_t)N};
}
// The position is the palette index, so index 3 is kEga16. An empty {} holds the place of a
// palette made in buildStipplePalette's switch; dropping one would shift those after it.
constexpr FixedPalette kFixed[] = {
    fixed(1, kPocketLcd), fixed(1, kMac1Bit), fixed(0, kCga4), fixed(0, kEga16), fixed(0, kC64),
    fixed(0, kZxSpectrum), fixed(0, kPico8), {}, {}, {}, {}, fixed(2, kBlackWhite), {},
};
// Catches a palette added to the enum or the table alone, though not two entries swapped.
static_assert(std::size(kFixed) == kPalNewsprint + 1);

// K entries from dark to dark + span, evenly in t = i / (K - 1).
void setRamp(StipplePalette& pal, int32_t k, const float dark[3], const float span[3]) {
  pal.count = k;
  for (int32_t i = 0; i < k; ++i) {
    // k must be at least 2, or this divides by zero. With k = 4, t runs 0, 1/3, 2/3, 1, so both
    // end tones are in the ramp.
    const float t = (float)i / (float)(k - 1);
    for (int c = 0; c < 3; ++c) pal.colours[i][c] = dark[c] + span[c] * t;
  }
}

float sampleLuma(const F4& s) { return stippleLuma(s.r, s.g, s.b); }

// The clip palette of one tile: k-means over a small bilinear copy of the source.
StipplePalette clipPalette(Ctx& ctx, const DBufPtr& source, int32_t k) {
  // The 96 columns must match the 96 inside clipSampleRows, which derives the rows from it.
  const int32_t cols = 96, rows = clipSampleRows(ctx.width, ctx.height);
  std::vector<F4> samples((size_t)cols * rows, f4(0, 0, 0, 0));
  {
    // The inner block drops this reference to the device copy before the clustering starts, which
    // needs only the host samples.
    DBufPtr small = poolAlloc(ctx.pool, samples.size() * sizeof(F4));
    SmallArgs a{cols, rows, source->as<uint32_t>(), ctx.width, ctx.height, small->as<F4>()};
    ctx.backend->launch("k_small", &a, sizeof a, cols, rows);
    ctx.backend->download(samples.data(), small->ptr, samples.size() * sizeof(F4));
  }
  return clipPaletteFromSamples(samples, k);
}

}  // namespace

// Rows that keep the frame's shape at 96 columns: 1920 x 1080 gives 1080 * 96 / 1920 = 54. The
// product is taken in 64 bits so a large height can't overflow, and a width below 1 counts as 1.
int32_t clipSampleRows(int32_t width, int32_t height) {
  // Frames more than about ten times taller than wide would make the small copy
  // huge for no gain; it stops at 1024 rows.
  const int64_t rows = ((int64_t)height * 96) / std::max(width, 1);
  return (int32_t)std::clamp<int64_t>(rows, 8, kClipMaxRows);
}

// K-means with a fixed start and a fixed number of passes, so the same samples give the same
// palette. It sorts the caller's vector in place.
StipplePalette clipPaletteFromSamples(std::vector<F4>& samples, int32_t k) {
  StipplePalette pal;
  std::memset(&pal, 0, sizeof pal);
  k = std::clamp(k, 2, kStippleMaxColours);
  pal.mode = 0;
  pal.count = k;
  pal.levels = 2;
  pal.spread = 1.0f / std::sqrt((float)k);
  const size_t n = samples.size();
  // With no samples the palette still has k entries, all black from the memset.
  if (n == 0) return pal;

  // Sorting by luma lets the starting centres be read off at even steps of tone; the stable sort
  // keeps samples of equal luma in a defined order.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const F4& a, const F4& b) { return sampleLuma(a) < sampleLuma(b); });
  F4 centre[kStippleMaxColours];
  for (int32_t i = 0; i < k; ++i) {
    // The middle of each of k equal slices: n = 100 and k = 4 give 12.5, 37.5, 62.5 and 87.5, so
    // samples 12, 37, 62 and 87 are the starting centres.
    const float at = ((float)i + 0.5f) / (float)k * (float)n;
    centre[i] = samples[std::min(n - 1, (size_t)at)];
  }

  std::vector<uint8_t> owner(n);
  for (int iter = 0; iter < 10; ++iter) {
    double sum[kStippleMaxColours][3] = {};
    int64_t members[kStippleMaxColours] = {};
    for (size_t s = 0; s < n; ++s) {
      const F4& p = samples[s];
      float best = 1e9f;
      int32_t bi = 0;
      for (int32_t i = 0; i < k; ++i) {
        const float dr = p.r - centre[i].r, dg = p.g - centre[i].g, db = p.b - centre[i].b;
        const float d = dr * dr + dg * dg + db * db;
        // The strict comparison gives a tie to the lower index, so of two equal centres the later
        // one gets no members.
        if (d < best) {
          best = d;
          bi = i;
        }
      }
      sum[bi][0] += p.r;
      sum[bi][1] += p.g;
      sum[bi][2] += p.b;
      ++members[bi];
    }
    // A centre without members keeps its old colour, which avoids a division by zero and keeps the
    // count at k.
    for (int32_t i = 0; i < k; ++i)
      if (members[i] > 0)
        centre[i] = f4((float)(sum[i][0] / (double)members[i]), (float)(sum[i][1] / (double)members[i]),
                       (float)(sum[i][2] / (double)members[i]), 1.0f);
  }
  for (int32_t i = 0; i < k; ++i) {
    pal.colours[i][0] = centre[i].r;
    pal.colours[i][1] = centre[i].g;
    pal.colours[i][2] = centre[i].b;
  }
  return pal;
}

StipplePalette buildStipplePalette(Ctx& ctx, const DBufPtr& source, const Params& p, int32_t palette) {
  StipplePalette pal;
  // Unused entries must hold defined values: diffuseWith takes the luma of all kStippleMaxColours
  // entries, whatever the count.
  std::memset(&pal, 0, sizeof pal);
  pal.mode = 1;
  pal.levels = std::max(stippleRound(p, kStLevels), 2);
  // levels itself stays uncapped for mode 2, while a ramp has to fit the colours array.
  const int32_t ramp = std::min(pal.levels, (int32_t)kStippleMaxColours);
  // The range test comes before the lookup; a count of 0 leads to the switch.
  if (palette >= 0 && palette < (int32_t)std::size(kFixed) && kFixed[palette].count > 0) {
    const FixedPalette& f = kFixed[palette];
    pal.mode = f.mode;
    pal.count = f.count;
    for (int32_t i = 0; i < f.count; ++i) {
      pal.colours[i][0] = (float)f.colours[i].r / 255.0f;
      pal.colours[i][1] = (float)f.colours[i].g / 255.0f;
      pal.colours[i][2] = (float)f.colours[i].b / 255.0f;
    }
  } else {
    switch (palette) {
      case kPalGreenPhosphor: {
        const float dark[3] = {0.02f, 0.06f, 0.03f}, span[3] = {0.33f, 0.94f, 0.47f};
        setRamp(pal, ramp, dark, span);
        break;
      }
      case kPalAmberPhosphor: {
        const float dark[3] = {0.07f, 0.03f, 0.0f}, span[3] = {0.93f, 0.66f, 0.0f};
        setRamp(pal, ramp, dark, span);
        break;
      }
      case kPalTwoTone: {
        const float dark[3] = {(float)stippleValue(p, kStDuoDarkR), (float)stippleValue(p, kStDuoDarkG),
                               (float)stippleValue(p, kStDuoDarkB)};
        const float light[3] = {(float)stippleValue(p, kStDuoLightR), (float)stippleValue(p, kStDuoLightG),
                                (float)stippleValue(p, kStDuoLightB)};
        // The span is negative where the light tone is below the dark one, and setRamp still ends
        // on the light tone.
        const float span[3] = {light[0] - dark[0], light[1] - dark[1], light[2] - dark[2]};
        setRamp(pal, ramp, dark, span);
        break;
      }
      case kPalNewsprint:
        pal.count = 2;
        pal.colours[0][0] = 0.09f, pal.colours[0][1] = 0.08f, pal.colours[0][2] = 0.08f;
        pal.colours[1][0] = 0.93f, pal.colours[1][1] = 0.91f, pal.colours[1][2] = 0.86f;
        break;
      default:  // "From The Clip", and any index outside the table
        pal = clipPalette(ctx, source, std::clamp(stippleRound(p, kStFoundCount), 2, (int32_t)kStippleMaxColours));
        // clipPalette replaced the whole struct, with levels set to 2, so the user's value is put
        // back.
        pal.levels = std::max(stippleRound(p, kStLevels), 2);
        break;
    }
  }
  // Mode 0 scales its dither offset by this, so larger palettes get smaller offsets: 4 colours
  // give 0.5, 16 give 0.25. Each branch above leaves a count of at least 2.
  pal.spread = 1.0f / std::sqrt((float)pal.count);
  return pal;
}

void paletteExtremes(const StipplePalette& pal, F4& darkest, F4& lightest) {
  // Mode 2 levels each channel on its own, so black and white are its ends whatever the entries
  // say.
  if (pal.mode == 2) {
    darkest = f4(0, 0, 0, 1);
    lightest = f4(1, 1, 1, 1);
    return;
  }
  const int n = paletteCount(pal);
  int lo = 0, hi = 0;
  // The search measures luma instead of taking the first and last entries, since mode 0 sets have
  // no tone order and a two-tone ramp may run downwards. Ties keep the earlier entry.
  float lLo = stippleLuma(pal.colours[0][0], pal.colours[0][1], pal.colours[0][2]), lHi = lLo;
  for (int i = 1; i < n; ++i) {
    const float l = stippleLuma(pal.colours[i][0], pal.colours[i][1], pal.colours[i][2]);
    if (l < lLo) lLo = l, lo = i;
    if (l > lHi) lHi = l, hi = i;
  }
  darkest = f4(pal.colours[lo][0], pal.colours[lo][1], pal.colours[lo][2], 1);
  lightest = f4(pal.colours[hi][0], pal.colours[hi][1], pal.colours[hi][2], 1);
}

}  // namespace lume
