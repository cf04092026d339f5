// The CPU rows of the REFRAX kernels against the per-pixel rule the GPU
// runs: the decode and encode curves they evaluate side by side, and every
// pixel of both kernels, for each instruction set the processor has.
//
// The rows keep the rule's bits but for the curves, which they evaluate by
// polynomials; a curve's rounding is that of its largest term, the
// exponential, power or logarithm before the constant the curve takes away
// or adds. So the curves are held to units in the last place (ulps) of the
// rule's value plus that constant: at most 4, where the GPU's approximate
// exp2 and log2 alone are off by up to 2^-22 of the term (2 ulps) before the
// power or the curve's slope scales it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <random>
#include <vector>

#include "looks/refrax/refrax_rows.h"
#include "refrax/refrax_test_util.h"

using lume::F4;
using lume::f4;
using lume::ShardArgs;
using lume::ShardfinArgs;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One instruction set's rows.
struct Rows {
  const char* name;
  void (*trace)(const ShardArgs&, int, int);
  void (*traceInto)(const ShardArgs&, int, int, const lume::ShardRowsInto&);
  void (*finish)(const ShardfinArgs&, int, int);
  void (*toLinear)(int32_t, const float*, float*, int);
  void (*fromLinear)(uint32_t, const float*, float*, int);
};

std::vector<Rows> everyRows() {
  std::vector<Rows> rows = {{"SSE2", lume::shard_base::traceRows, lume::shard_base::traceRowsInto,
                             lume::shard_base::finishRows, lume::shard_base::toLinear, lume::shard_base::fromLinear}};
#if defined(LUME_CPU_AVX2)
  if (lume::shardRowsHaveAvx2())
    rows.push_back({"AVX2", lume::shard_avx2::traceRows, lume::shard_avx2::traceRowsInto, lume::shard_avx2::finishRows,
                    lume::shard_avx2::toLinear, lume::shard_avx2::fromLinear});
#endif
  return rows;
}

// The constant a curve takes away after its exponential (decode) or adds
// after its logarithm (encode), in the units of the curve's value.
float decodeConstant(int32_t code) {
  switch (code) {
    case 3: return 0.0075f;
    case 4: return 0.052272f / 5.555556f;
    case 5: return 0.01f;
    case 6: return 1.0f / 14.98325f;
    case 7: return 0.01f + 1.0f / 155.97533f;
    case 8: case 10: case 11: return 0.00873f;
    case 9: return 0.017042387f;
    default: return 0.0f;  // the powers, linear and ACEScct
  }
}
float encodeConstant(uint32_t code) {
  switch (code) {
    case 3: return 7.0f * 0.07329248f;
    case 4: return 0.385537f;
    case 5: return 420.0f / 1023.0f;
    case 6: return 0.12783901f;
    case 8: case 10: case 11: return 0.598206f;
    case 9: return 0.790453f;
    case 0: case 1: case 2: case 7: return 0.0f;
    default: return 9.72f / 17.52f;  // ACEScct
  }
}

// How many ulps of |want| + scale got lies from want: 0 for the same value
// (NaN for NaN, the same infinity), infinite when only one is NaN or infinite.
double ulpsApart(float got, float want, float scale) {
  if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want) ? 0.0 : kInf;
  if (got == want) return 0.0;
  if (std::isinf(got) || std::isinf(want)) return kInf;
  const float m = std::max(std::fabs(want) + scale, FLT_MIN);
  return std::fabs((double)got - (double)want) / ((double)std::nextafter(m, kInf) - m);
}

// Inputs for the curves: every 10-bit code, a sweep over [-0.5, 2.5], the
// float range in both signs (subnormals, the largest values), every cut
// point of both curve sets a few ulps either side, and the edges.
std::vector<float> curveInputs() {
  std::vector<float> xs;
  for (int n = 0; n < 1024; ++n) xs.push_back(lume::kUnpackTable.unit10[n]);
  for (int i = 0; i <= 60000; ++i) xs.push_back(-0.5f + 3.0f * (float)i / 60000.0f);
  for (uint32_t bits = 1; bits < 0x7F800000u; bits += 0x1F3F1u) {
    float f;
    std::memcpy(&f, &bits, 4);
    xs.push_back(f);
    xs.push_back(-f);
  }
  const float cuts[] = {0.02740668f, 0.149658f,   0.16736099f, 0.09746547f, 0.15277891f, 0.181f,   0.10053778f,
                        0.15525115f, 0.00262409f, 0.010591f,   0.01125f,    -0.014f,     0.014f,   -0.01f,
                        0.01f,       0.00089f,    0.0078125f,  1e-10f,      1.0f,        0.0f};
  for (float cut : cuts) {
    float x = cut;
    for (int k = 0; k < 4; ++k) x = std::nextafter(x, -kInf);
    for (int k = 0; k < 9; ++k, x = std::nextafter(x, kInf)) xs.push_back(x);
  }
  for (float edge : {0.0f, -0.0f, 1.0f, -1.0f, 4.0f, 1e6f, 1e30f, FLT_MAX, -FLT_MAX, FLT_MIN, FLT_MIN / 4.0f,
                     FLT_TRUE_MIN, kInf, -kInf, kNaN})
    xs.push_back(edge);
  return xs;
}

}  // namespace

// Every colour space (and codes outside the choices, which the rule maps to
// a curve), every input above, both curves, each instruction set.
TEST(RefraxRows, CurvesKeepTheRuleValuesWithinItsRounding) {
  const std::vector<float> xs = curveInputs();
  std::vector<float> out(xs.size());
  for (const Rows& rows : everyRows())
    for (int32_t code = -1; code <= 13; ++code) {
      SCOPED_TRACE(std::string(rows.name) + " colour space " + std::to_string(code));
      rows.toLinear(code, xs.data(), out.data(), (int)xs.size());
      for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_LE(ulpsApart(out[i], lume::transferToLinear(code, xs[i]), decodeConstant(code)), 4.0)
            << "decode of " << xs[i] << " gave " << out[i];
      const uint32_t ucode = (uint32_t)code;  // the encode takes the number unsigned
      rows.fromLinear(ucode, xs.data(), out.data(), (int)xs.size());
      for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_LE(ulpsApart(out[i], lume::transferFromLinear(ucode, xs[i]), encodeConstant(ucode)), 4.0)
            << "encode of " << xs[i] << " gave " << out[i];
    }
}

namespace {

// Nearly every float in [lo, hi) (a few million of them), with values beside
// them that a table does not take (0, NaN, negatives, values below and
// above) in some registers.
std::vector<float> floatsOverTable(uint32_t lo, uint32_t hi, std::initializer_list<float> others) {
  std::vector<float> xs;
  for (uint32_t bits = lo; bits < hi; bits += 1 + bits % 53) {
    float f;
    std::memcpy(&f, &bits, 4);
    xs.push_back(f);
  }
  for (size_t i = 0; i < xs.size(); i += 997) xs[i] = others.begin()[i % others.size()];
  return xs;
}

}  // namespace

// The gamma decodes take their table for every value in [2^-15, 2) (the
// bilinear reads of all but the darkest pixels): every such float, and
// registers that mix them with values the table does not take.
TEST(RefraxRows, GammaDecodesKeepTheRuleValuesOverTheirTables) {
  const std::vector<float> xs = floatsOverTable(0x38000000u, 0x40000000u,  // 2^-15 .. 2
                                                {0.0f, kNaN, -0.25f, 1e-6f, 3.0f, 0x1p-15f});
  std::vector<float> out(xs.size());
  for (const Rows& rows : everyRows())
    for (int32_t code : {0, 1, -3}) {
      SCOPED_TRACE(std::string(rows.name) + " colour space " + std::to_string(code));
      rows.toLinear(code, xs.data(), out.data(), (int)xs.size());
      for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_LE(ulpsApart(out[i], lume::transferToLinear(code, xs[i]), 0.0f), 3.0)
            << "decode of " << xs[i] << " gave " << out[i];
    }
}

// The gamma encodes take theirs for every value in [2^-30, 4) (the linear
// light of all but the faintest pixels and the brightest glows), likewise.
TEST(RefraxRows, GammaEncodesKeepTheRuleValuesOverTheirTables) {
  const std::vector<float> xs = floatsOverTable(0x30800000u, 0x40800000u,  // 2^-30 .. 4
                                                {0.0f, kNaN, -0.25f, 1e-10f, 4.0f, 0x1p-30f, kInf, FLT_TRUE_MIN});
  std::vector<float> out(xs.size());
  for (const Rows& rows : everyRows())
    for (uint32_t code : {0u, 1u}) {
      SCOPED_TRACE(std::string(rows.name) + " colour space " + std::to_string(code));
      rows.fromLinear(code, xs.data(), out.data(), (int)xs.size());
      for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_LE(ulpsApart(out[i], lume::transferFromLinear(code, xs[i]), 0.0f), 3.0)
            << "encode of " << xs[i] << " gave " << out[i];
    }
}

namespace {

// A frame of random words: every code in every channel, so that bilinear
// reads land between any two codes.
std::vector<uint32_t> randomWords(std::mt19937& rng, int w, int h) {
  std::vector<uint32_t> v((size_t)w * h);
  for (uint32_t& p : v) p = rng();
  return v;
}

// k_shard's outputs, filled first with a value no pixel takes.
struct Traced {
  std::vector<F4> traced, glow;
};
Traced traceWith(ShardArgs a, const std::function<void(const ShardArgs&)>& body) {
  const size_t n = (size_t)a.width * a.height;
  Traced t{std::vector<F4>(n, f4(-7, -7, -7, -7)), std::vector<F4>(n, f4(-7, -7, -7, -7))};
  a.traced = t.traced.data();
  a.glowSrc = t.glow.data();
  body(a);
  return t;
}
Traced ruleTrace(const ShardArgs& a) {
  return traceWith(a, [](const ShardArgs& r) {
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) lume::shardPixel(x, y, r);
  });
}

// Records over the optics, placements, rotations (strips, bands and facet
// borders across the lanes), wavelength counts (beyond what the rows take
// too), the earlier frame, smudge, highlight boost and centres outside the
// frame (rays that leave it), at sizes that leave rows with a part of a
// register over.
struct Case {
  ShardArgs a;
  std::vector<uint32_t> src, prev;
};
std::vector<Case> traceCases() {
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
  const std::pair<int, int> sizes[] = {{48, 40}, {61, 33}, {17, 5}, {300, 7}, {3, 2}, {1, 1}, {9, 16}};
  std::vector<Case> cases;
  for (int round = 0; round < 160; ++round) {
    const auto [w, h] = sizes[round % 7];
    Case c;
    c.src = round % 3 == 0 ? randomWords(rng, w, h) : rx::packedWords(w, h, rx::testColour);
    c.prev = randomWords(rng, w, h);
    ShardArgs a = rx::traceRecord(round % 20, c.src, w, h);  // optics 18 and 19 behave as 17
    a.prev = c.prev.data();
    a.outsideMode = pick(0, 3) == 0;
    a.placement = (uint32_t)pick(0, 4);
    const float angles[] = {0.0f, 0.7f, 1.5707963f, 3.1415927f, -2.2f};
    a.angle = angles[pick(0, 4)];
    a.centreX = (unit() * 1.6f - 0.3f) * (float)w;
    a.centreY = (unit() * 1.6f - 0.3f) * (float)h;
    a.coverage = 0.02f + unit();
    a.copies = pick(1, 16);
    a.layout = pick(0, 1);
    const int lines[] = {1, 3, 5, 8, 9, 16, 17};
    a.wavelengths = lines[pick(0, 6)];
    a.strength = unit() * 2.0f;
    a.focal = 12.0f + unit() * 188.0f;
    a.aperture = 1.2f + unit() * 14.8f;
    a.gap = unit() * 10.0f;
    a.chromAb = pick(0, 4) == 0 ? 0.0f : unit() * 2.0f;
    a.smudge = pick(0, 1) ? 0.0f : unit() * 2.0f;
    a.patternSize = 2.0f + unit() * 58.0f;
    a.highlightStops = pick(0, 2) == 0 ? 0.0f : unit() * 5.0f;
    a.timeSec = unit() * 4.0f;
    a.texSeed = pick(0, 400);
    c.a = a;
    cases.push_back(std::move(c));
  }
  // Frames smaller than the working size: the pixels past them read
  // mirrored words, their own too.
  for (int round = 0; round < 6; ++round) {
    Case c;
    c.src = randomWords(rng, 43, 21);
    c.prev = c.src;
    c.a = rx::traceRecord(round * 3, c.src, 43, 21);
    c.a.width = 50;
    c.a.height = 24;
    c.a.placement = (uint32_t)(round % 4);
    c.a.wavelengths = 5;
    c.a.highlightStops = 1.0f;
    cases.push_back(std::move(c));
  }
  // A strip along the right edge, sharp and narrow: glass only in the last
  // few pixels of each row, past the last whole register.
  {
    Case c;
    c.src = randomWords(rng, 61, 12);
    c.prev = c.src;
    c.a = rx::traceRecord(0, c.src, 61, 12);
    c.a.placement = 0;
    c.a.angle = -1.5707963f;
    c.a.coverage = 0.05f;
    c.a.focal = 12.0f;
    c.a.aperture = 16.0f;
    c.a.gap = 10.0f;
    cases.push_back(std::move(c));
  }
  // Dark frames (codes 0 to 8 with a few bright ones), one for each colour
  // space the test takes in turn, through optics that move rays along rows:
  // their reads of black and near black lie below the gamma tables.
  for (int round = 0; round < 15; ++round) {
    Case c;
    c.src.resize(45 * 20);
    for (uint32_t& p : c.src) {
      const auto code = [&] { return (uint32_t)(pick(0, 40) == 0 ? 1023 : pick(0, 8)); };
      p = code() | code() << 10 | code() << 20;
    }
    c.prev = c.src;
    const int optics[] = {0, 1, 13, 16, 14};
    c.a = rx::traceRecord(optics[round % 5], c.src, 45, 20);
    c.a.wavelengths = round % 2 ? 9 : 16;
    c.a.highlightStops = 1.0f;
    cases.push_back(std::move(c));
  }
  // Rays whose scale is not a number or not finite (0 times it is not 0), for
  // optics that move along one axis only or the same way along a row.
  for (const float chromAb : {kInf, kNaN, 3e38f})
    for (const int optic : {0, 14, 16}) {
      Case c;
      c.src = randomWords(rng, 40, 24);
      c.prev = c.src;
      c.a = rx::traceRecord(optic, c.src, 40, 24);
      c.a.placement = optic == 14 ? 3u : 0u;
      c.a.coverage = 0.7f;
      c.a.wavelengths = 5;
      c.a.chromAb = chromAb;
      c.a.highlightStops = 1.0f;
      cases.push_back(std::move(c));
    }
  // The optics whose surfaces the lanes work out side by side (the facets,
  // plates and textures), each at the edges of its form: one copy and many
  // (past the facet tables, and past where the facets' remainders stay
  // exact), both layouts, centres far outside the frame, beyond the int32
  // range and not finite, huge and tiny patterns, long times, turned.
  struct Setting {
    int copies, layout;
    uint32_t placement;
    float centreX, centreY, patternSize, timeSec, angle;
  };
  const Setting settings[] = {
      {1, 0, 3, 18.0f, 5.0f, 20.0f, 0.5f, 0.0f},
      {2, 1, 2, 30.0f, -2.0f, 3.0f, 1.5f, 0.7f},
      {5, 1, 1, 10.0f, 6.0f, 60.0f, 2.0f, -2.2f},
      {16, 0, 3, -3.0e4f, 2.0e5f, 20.0f, 7.0f, 3.1415927f},
      {7, 1, 3, 1.0e9f, -1.0e9f, 45.0f, 100.0f, -2.2f},
      {3, 0, 3, -3.0e9f, 5.0e9f, 20.0f, 0.25f, 1.5707963f},
      {6, 1, 3, 3.0e38f, -3.0e38f, 20.0f, 0.5f, 0.3f},
      {62, 0, 3, 18.0f, 5.0f, 1.0e6f, 1.0e5f, 0.0f},
      {63, 1, 3, 4.0e6f, 5.0f, 0.0f, -3.0e7f, 0.7f},
      {64, 0, 3, -1.0e7f, 3.0e7f, 20.0f, 0.5f, -0.4f},
      {65, 1, 3, 18.0f, 5.0f, 20.0f, 0.5f, 1.0f},
      {1 << 22, 1, 3, 18.0f, -4.0e6f, 20.0f, 0.5f, 0.0f},
      {(1 << 22) + 1, 1, 3, 1.0e5f, 5.0f, 20.0f, 0.5f, 2.0f},
      {2147483647, 0, 3, 18.0f, 5.0f, 20.0f, 0.5f, 0.0f},
      {4, 0, 3, kInf, 5.0f, 20.0f, 0.5f, 0.0f},
      {4, 1, 3, 18.0f, -kInf, 20.0f, 0.5f, 0.7f},
      {4, 0, 3, kNaN, 5.0f, 20.0f, 0.5f, 0.0f},
      {9, 0, 3, 18.0f, 5.0f, 20.0f, kNaN, 0.0f},
      {9, 0, 3, 18.0f, 5.0f, kInf, kInf, 0.0f},
  };
  for (const int optic : {2, 3, 4, 5, 6, 7, 8, 9, 10})
    for (const Setting& t : settings) {
      Case c;
      c.src = randomWords(rng, 37, 11);
      c.prev = c.src;
      c.a = rx::traceRecord(optic, c.src, 37, 11);
      c.a.copies = t.copies;
      c.a.layout = t.layout;
      c.a.placement = t.placement;
      c.a.centreX = t.centreX;
      c.a.centreY = t.centreY;
      c.a.patternSize = t.patternSize;
      c.a.timeSec = t.timeSec;
      c.a.angle = t.angle;
      c.a.strength = 0.4f + 0.1f * (float)(t.copies % 13);
      c.a.wavelengths = 3;
      c.a.highlightStops = 1.0f;
      cases.push_back(std::move(c));
    }
  return cases;
}

}  // namespace

// In linear light the decode is the value itself, so the rows must give
// every pixel exactly the rule's bits: everything but the curves is the
// rule's own arithmetic. Each instruction set's rows run over the whole
// frame and in two calls that split it; the registered kernel too.
TEST(RefraxRows, LinearLightKeepsEveryBitOfTheRule) {
  std::vector<std::pair<std::string, std::function<void(const ShardArgs&)>>> forms = {
      {"k_shard", [](const ShardArgs& a) { lume::cpuBackend()->launch("k_shard", &a, sizeof a, a.width, a.height); }}};
  for (const Rows& rows : everyRows()) {
    forms.push_back({rows.name, [trace = rows.trace](const ShardArgs& a) { trace(a, 0, a.height); }});
    forms.push_back({std::string(rows.name) + " in two calls", [trace = rows.trace](const ShardArgs& a) {
                       trace(a, a.height / 2, a.height);
                       trace(a, 0, a.height / 2);
                     }});
    // Three rows at a time into rows of its own, copied into the images where
    // they hold glass; a row said to hold none must be the rule's picture
    // passed through, with a glow source of zeros.
    forms.push_back({std::string(rows.name) + " into other rows", [into = rows.traceInto,
                                                                    trace = rows.trace](const ShardArgs& a) {
                       if (!lume::shardTracesByLanes(a)) return trace(a, 0, a.height);  // (which it leaves)
                       constexpr int kRows = 3;
                       std::vector<F4> traced((size_t)kRows * a.width), glow((size_t)kRows * a.width);
                       uint8_t glass[kRows];
                       for (int y0 = 0; y0 < a.height; y0 += kRows) {
                         const int y1 = std::min(y0 + kRows, a.height);
                         into(a, y0, y1, {traced.data(), glow.data(), glass});
                         for (int y = y0; y < y1; ++y) {
                           const size_t row = (size_t)(y - y0) * a.width, at = (size_t)y * a.width;
                           for (int x = 0; x < a.width; ++x) {
                             const F4 d = lume::shardDirect(lume::shardFrame(a), a.srcW, a.srcH, a.colourSpace, x, y,
                                                            nullptr);
                             a.traced[at + x] = glass[y - y0] ? traced[row + x] : f4(d.r, d.g, d.b, 1.0f);
                             a.glowSrc[at + x] = glass[y - y0] ? glow[row + x] : f4(0.0f, 0.0f, 0.0f, 0.0f);
                           }
                         }
                       }
                     }});
  }
  for (Case& c : traceCases()) {
    c.a.src = c.src.data();
    c.a.prev = c.prev.data();
    c.a.colourSpace = 2;
    const Traced want = ruleTrace(c.a);
    for (const auto& [name, run] : forms) {
      const Traced got = traceWith(c.a, run);
      for (size_t i = 0; i < want.traced.size(); ++i) {
        ASSERT_EQ(std::memcmp(&got.traced[i], &want.traced[i], sizeof(F4)), 0)
            << name << " optic " << c.a.optic << " placement " << c.a.placement << " pixel " << i;
        ASSERT_EQ(std::memcmp(&got.glow[i], &want.glow[i], sizeof(F4)), 0)
            << name << " optic " << c.a.optic << " placement " << c.a.placement << " pixel " << i;
      }
    }
  }
}

// In every other colour space each channel of both outputs stays within
// 16 ulps of the scale at which the rule rounds: its sums and facet blends
// take the pixel's boosted reads, so they round at the scale of the
// brightest of them (at most the record's brightest decoded word times
// 2^stops), and the decode of each read is off by at most 4 ulps at that
// scale, which the glow's ramp may steepen by up to 2.5 times.
TEST(RefraxRows, EveryColourSpaceStaysWithinTheRuleRounding) {
  std::vector<Case> cases = traceCases();
  for (size_t k = 0; k < cases.size(); ++k) {
    Case& c = cases[k];
    c.a.src = c.src.data();
    c.a.prev = c.prev.data();
    c.a.colourSpace = (int32_t)(k % 15) - 1;  // and the codes beyond the choices, which the rule maps to a curve
    float brightest = 0.0f;
    for (uint32_t p : (c.a.outsideMode == 1 ? c.prev : c.src))
      for (int shift : {0, 10, 20})
        brightest = std::max(brightest, std::fabs(lume::transferToLinear(
                                            c.a.colourSpace, lume::kUnpackTable.unit10[(p >> shift) & 1023u])));
    const float scale =
        brightest * std::exp2(std::max(c.a.highlightStops, 0.0f)) + decodeConstant(c.a.colourSpace);
    const Traced want = ruleTrace(c.a);
    for (const Rows& rows : everyRows()) {
      const Traced got = traceWith(c.a, [&](const ShardArgs& r) { rows.trace(r, 0, r.height); });
      for (size_t i = 0; i < want.traced.size(); ++i)
        for (int ch = 0; ch < 4; ++ch) {
          ASSERT_LE(ulpsApart((&got.traced[i].r)[ch], (&want.traced[i].r)[ch], scale), 16.0)
              << rows.name << " colour space " << c.a.colourSpace << " optic " << c.a.optic << " pixel " << i;
          ASSERT_LE(ulpsApart((&got.glow[i].r)[ch], (&want.glow[i].r)[ch], scale), 16.0)
              << rows.name << " colour space " << c.a.colourSpace << " optic " << c.a.optic << " pixel " << i;
        }
    }
  }
}

// The glow is added only when there is one and its gain is above 0, then
// the sum is encoded (exactly in linear light, within 4 ulps of the value
// plus the curve's constant elsewhere), alpha 1; by the registered kernel
// and by each instruction set's rows, at widths that leave a part of a
// register and of a stretch over.
TEST(RefraxFinish, AddsTheGainedGlowAndEncodes) {
  std::vector<std::pair<const char*, std::function<void(const ShardfinArgs&)>>> forms = {
      {"k_shardfin", [](const ShardfinArgs& f) { lume::cpuBackend()->launch("k_shardfin", &f, sizeof f, f.width, f.height); }}};
  for (const Rows& rows : everyRows())
    forms.push_back({rows.name, [finish = rows.finish](const ShardfinArgs& f) { finish(f, 0, f.height); }});
  for (auto [w, h] : {std::pair{5, 3}, std::pair{101, 2}}) {
    std::vector<F4> traced((size_t)w * h), glow((size_t)w * h), out((size_t)w * h);
    for (int i = 0; i < w * h; ++i) {
      traced[i] = f4(0.01f * (float)(i % 40), 0.5f - 0.02f * (float)(i % 37), 0.2f, 0.0f);
      glow[i] = f4(0.1f, 0.2f * (float)(i % 3), 0.05f * (float)(i % 11), 7.0f);
    }
    struct Row {
      bool glow;
      float gain;
      int32_t code;
    };
    for (const Row r : {Row{false, 0.4f, 0}, Row{true, 0.0f, 4}, Row{true, -1.0f, 2}, Row{true, 0.4f, 0},
                        Row{true, 1.6f, 12}, Row{true, 0.7f, 2}, Row{true, 0.3f, 7}})
      for (const auto& [name, run] : forms) {
        std::fill(out.begin(), out.end(), f4(-7, -7, -7, -7));
        run(ShardfinArgs{w, h, traced.data(), r.glow ? glow.data() : nullptr, r.gain, r.code, out.data()});
        const bool adds = r.glow && r.gain > 0;
        const uint32_t c = (uint32_t)r.code;
        const float tolerance = c == 2 ? 0.0f : 4.0f;
        for (int i = 0; i < w * h; ++i) {
          const float g = adds ? r.gain : 0.0f;
          const float* got = &out[i].r;
          const float sums[3] = {traced[i].r + g * glow[i].r, traced[i].g + g * glow[i].g, traced[i].b + g * glow[i].b};
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_LE(ulpsApart(got[ch], lume::transferFromLinear(c, sums[ch]), encodeConstant(c)), tolerance)
                << name << " code " << r.code << " pixel " << i << " channel " << ch;
          ASSERT_EQ(out[i].a, 1.0f) << name;
        }
      }
  }
}
