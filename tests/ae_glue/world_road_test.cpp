// The CPU road reads its input world and writes its output world in place.
// Every output byte must be the one of the road through float copies of the
// worlds: toFloat, the render core on float images, then fromFloat.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "kernels/device.h"
#include "tests/ae_glue/glue_test.h"

using namespace tandrell;
using gluetest::TestWorld;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Values at the edges of every conversion: NaN, infinities, signed zeros,
// the ends of the range, codes' half-way points and a denormal.
const float kSpecials[] = {kNan, kInf, -kInf, -0.0f, 0.0f, 1.0f, -0.5f, 1.5f, 0.5f / 255.0f, 254.5f / 255.0f,
                           0.5f / 1023.0f, 1022.5f / 1023.0f, 1.0e-40f, 0.5f / 32768.0f, 2.0f};

struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  float value() {
    const uint32_t r = next();
    return r % 5 == 0 ? kSpecials[(r >> 8) % std::size(kSpecials)] : (float)(r >> 8) / 16777216.0f * 1.4f - 0.2f;
  }
};

// Fills a world's rows (and its row padding) with pixels of its format that
// reach every branch of the conversions.
void fillWorld(TestWorld& w, PF_PixelFormat tag, uint32_t seed) {
  Lcg g{seed};
  for (uint8_t& b : w.bytes) b = (uint8_t)(g.next() >> 24);
  const int bpp = bytesPerPixel(tag);
  for (int y = 0; y < w.def.height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(w.def.data) + (ptrdiff_t)y * w.def.rowbytes;
    for (int x = 0; x < w.def.width; ++x) {
      uint8_t* p = row + (ptrdiff_t)x * bpp;
      if (bpp == 16) {
        const float v[4] = {g.value(), g.value(), g.value(), g.value()};
        std::memcpy(p, v, sizeof v);
      } else if (bpp == 8) {
        for (int c = 0; c < 4; ++c) {
          const uint32_t r = g.next();
          const uint16_t edges[] = {0, 1, 16383, 16384, 32767, 32768, 32769, 65535};
          const uint16_t v = r % 3 == 0 ? edges[(r >> 8) % 8] : (uint16_t)(r >> 16);
          std::memcpy(p + 2 * c, &v, 2);
        }
      }
    }
  }
}

struct TrickyArgs {
  int32_t width, height;
  const uint32_t* packed;
  lume::F4* out;
};

// A look whose image is a function of the imported frame with every kind of
// value a look may leave: out of range, NaN and infinite (k_test_tricky).
TrickyArgs trickyArgs(lume::Ctx& ctx, const lume::DBufPtr& cur) {
  return TrickyArgs{ctx.width, ctx.height, cur ? cur->as<uint32_t>() : nullptr, ctx.out->as<lume::F4>()};
}

void trickyLook(lume::Ctx& ctx, const lume::Params&) {
  const lume::DBufPtr cur = lume::fetchSourceFrame(ctx, ctx.time);
  const TrickyArgs a = trickyArgs(ctx, cur);
  ctx.backend->launch("k_test_tricky", &a, sizeof a, ctx.width, ctx.height);
  ctx.backend->sync();
}

}  // namespace

// The tricky look's pixels.
LUME_KERNEL(k_test_tricky, TrickyArgs) {
  const int64_t i = (int64_t)y * a.width + x;
  const lume::F4 c = a.packed ? lume::unpackPixel(a.packed[i]) : lume::F4{0, 0, 0, 0};
  a.out[i] = lume::F4{c.r * 1.3f - 0.1f, c.g, c.b * 2.0f - 0.5f, c.a};
  if (i % 5 == 1) a.out[i].r = kSpecials[(size_t)(i / 5) % std::size(kSpecials)];
  if (i % 7 == 2) a.out[i].g = kSpecials[(size_t)(i / 7) % std::size(kSpecials)];
  if (i % 11 == 3) a.out[i].b = kSpecials[(size_t)(i / 11) % std::size(kSpecials)];
}

namespace {

// trickyLook through its last launches, which hand the finished rows of the
// image to the road that takes them.
void bandedTrickyLook(lume::Ctx& ctx, const lume::Params&) {
  const lume::DBufPtr cur = lume::fetchSourceFrame(ctx, ctx.time);
  const TrickyArgs a = trickyArgs(ctx, cur);
  const lume::KernelLaunch last{"k_test_tricky", &a, sizeof a};
  lume::launchLast(ctx, &last, 1);
}

struct RoadCase {
  const char* what;
  int w, h;
  int pad;       // bytes after each row
  bool flipped;  // rows bottom-up in memory (negative row bytes)
  int outW, outH, ox, oy;
  int quality;
  float mix;
  bool lookThrows;
  bool inPlace;  // the output lies in the input's own memory, two rows and a column past its window
};

// A world of w x h pixels of bpp bytes, rows top-down or (flipped) bottom-up.
void shape(TestWorld& t, bool flipped) {
  if (!flipped) return;
  t.def.data = t.bytes.data() + (size_t)(t.def.height - 1) * t.def.rowbytes;
  t.def.rowbytes = -t.def.rowbytes;
}

class WorldRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    gluetest::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    testLook() = lume::probeDescriptor();
    testLook().needsOtherFrames = false;
    clearCaches();
    lastBackend() = nullptr;
    lastCacheIdentity().clear();
    lastInstance() = nullptr;
  }
  void TearDown() override {
    testLook() = lume::probeDescriptor();
    clearCaches();
  }
};

}  // namespace

TEST_F(WorldRoad, EveryOutputByteIsTheOneOfTheRoadThroughFloatCopies) {
  const RoadCase cases[] = {
      {"1 x 1", 1, 1, 0, false, 1, 1, 0, 0, 0, 1.0f, false, false},
      {"odd width, padded rows", 13, 7, 5, false, 13, 7, 0, 0, 0, 1.0f, false, false},
      {"rows bottom-up", 6, 5, 3, true, 6, 5, 0, 0, 0, 1.0f, false, false},
      {"window inside the input", 11, 9, 2, false, 6, 4, 3, 2, 0, 1.0f, false, false},
      {"mixed with the source", 9, 4, 1, false, 7, 3, 1, 1, 0, 0.25f, false, false},
      {"half size working image, odd sizes", 131, 75, 3, false, 129, 74, 1, 1, 2, 1.0f, false, false},
      {"half size, a window within the working image's width", 131, 75, 2, false, 40, 20, 3, 4, 2, 1.0f, false, false},
      {"quarter size, mixed", 259, 147, 0, true, 259, 147, 0, 0, 3, 0.6f, false, false},
      {"look fails: the input passes through", 10, 6, 2, false, 7, 5, 2, 1, 0, 1.0f, true, false},
      {"output in the input's memory", 12, 8, 0, false, 8, 5, 1, 0, 0, 1.0f, false, true},
      {"rows wider than a band, a window", 4100, 13, 4, false, 4090, 9, 3, 2, 0, 1.0f, false, false},
      {"rows wider than a band, bottom-up, mixed", 3000, 11, 0, true, 3000, 11, 0, 0, 0, 0.5f, false, false},
  };
  uint32_t seed = 7;
  // The look launches whole, or through its last launches, which may read
  // the current frame row by row (so that the road imports it band by band).
  enum Launches { kWhole, kBanded, kCurrentByRows };
  for (const Launches launches : {kWhole, kBanded, kCurrentByRows}) {
    const bool banded = launches != kWhole;
    testLook().currentByRows = nullptr;
    if (launches == kCurrentByRows) testLook().currentByRows = [](const lume::Params&) { return true; };
    for (const PF_PixelFormat tag : {kTagArgb, kTagBgra, kTagAe16, kTagAe32, kTagBGra}) {
      const int bpp = bytesPerPixel(tag);
      for (const RoadCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " format " + std::to_string(tag) + (banded ? ", rows handed over" : "") +
                     (launches == kCurrentByRows ? ", current frame by rows" : ""));
        testLook().render = [&c, banded](lume::Ctx& ctx, const lume::Params& p) {
          if (c.lookThrows) throw std::runtime_error("look failed");
          if (banded)
            bandedTrickyLook(ctx, p);
          else
            trickyLook(ctx, p);
        };
        lume::Params params = defaultParams();
        params.values[7] = c.mix;
        TestWorld input(c.w, c.h, bpp, c.pad);
        shape(input, c.flipped);
        fillWorld(input, tag, ++seed);
        TestWorld expected(c.outW, c.outH, bpp, c.pad);
        shape(expected, c.flipped);
        fillWorld(expected, tag, ++seed);  // bytes the render must leave alone

        // The road through float copies.
        std::vector<float> in, out;
        int W = 0, H = 0;
        ASSERT_TRUE(toFloat(nullptr, &input.def, in, W, H, tag));
        out.resize(in.size());
        clearCaches();
        const bool ok = runCore(nullptr, lume::cpuBackend(), W, H, params, c.quality, floatImg(in, W, H),
                                floatImg(out, W, H), FrameSource(), "floats", 0.0, std::chrono::steady_clock::now());
        ASSERT_EQ(ok, !c.lookThrows);
        if (!ok) out = in;
        ASSERT_TRUE(fromFloat(nullptr, &expected.def, out, &in, c.ox, c.oy, W, H, tag));

        // The road in place (the float road has read the input already).
        TestWorld got(c.outW, c.outH, bpp, c.pad);
        shape(got, c.flipped);
        fillWorld(got, tag, seed);
        PF_LayerDef outDef = got.def;
        if (c.inPlace) {
          // Output rows overwrite input rows that later output rows read.
          outDef.data = static_cast<uint8_t*>(input.def.data) + (ptrdiff_t)(c.oy + 2) * input.def.rowbytes +
                        (ptrdiff_t)(c.ox + 1) * bpp;
          outDef.rowbytes = input.def.rowbytes;
        }
        PreData pre;
        pre.params = params;
        pre.quality = c.quality;
        clearCaches();
        // The working image and the current frame the render gets start out
        // unlike the float road's, so that a row handed over before it is
        // final, or read before it is imported, shows.
        lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
        lume::poolTrim(pool, 0);
        for (const size_t bytes : {sizeof(lume::F4), sizeof(uint32_t)}) {
          const lume::DBufPtr stale = lume::poolAlloc(pool, bytes * (size_t)c.w * (size_t)c.h);
          std::memset(stale->ptr, 0xFF, stale->bytes);
        }
        const auto noFrames = [](double) -> PF_LayerDef* { return nullptr; };
        ASSERT_EQ(renderOnCpu(nullptr, &pre, &input.def, &outDef, c.ox, c.oy, noFrames, tag, "worlds",
                              std::chrono::steady_clock::now()),
                  PF_Err_NONE);
        for (int y = 0; y < c.outH; ++y) {
          const uint8_t* e = static_cast<const uint8_t*>(expected.def.data) + (ptrdiff_t)y * expected.def.rowbytes;
          const uint8_t* g = static_cast<const uint8_t*>(outDef.data) + (ptrdiff_t)y * outDef.rowbytes;
          for (int x = 0; x < c.outW * bpp; ++x)
            ASSERT_EQ(g[x], e[x]) << "row " << y << " pixel " << x / bpp << " byte " << x % bpp;
        }
        // Row padding and the bytes around the rows stay as they were.
        if (!c.inPlace) {
          EXPECT_EQ(got.bytes, expected.bytes);
        }
      }
    }
  }
}

// A current frame imported band by band ahead of the look's last launches is
// cached whole, with the signature of the frame imported at once, however the
// render goes: through its last launches, ending before them (the road
// imports the rest), or failing (nothing part-imported is kept).
TEST_F(WorldRoad, CurrentFrameImportedByRowsIsCachedWhole) {
  testLook().needsOtherFrames = true;
  testLook().currentByRows = [](const lume::Params&) { return true; };
  enum Render { kLastLaunches, kNoLaunch, kThrows };
  uint32_t seed = 40;
  for (const Render render : {kLastLaunches, kNoLaunch, kThrows}) {
    testLook().render = [render](lume::Ctx& ctx, const lume::Params& p) {
      if (render == kThrows) throw std::runtime_error("look failed");
      if (render == kLastLaunches) bandedTrickyLook(ctx, p);
    };
    for (const PF_PixelFormat tag : {kTagArgb, kTagBgra, kTagAe16, kTagAe32, kTagBGra}) {
      for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{2100, 9}}) {
        SCOPED_TRACE("render " + std::to_string(render) + " format " + std::to_string(tag) + " at " +
                     std::to_string(w) + "x" + std::to_string(h));
        const int bpp = bytesPerPixel(tag);
        TestWorld input(w, h, bpp, 3), output(w, h, bpp, 3);
        fillWorld(input, tag, ++seed);
        PF_InData in{};
        in.current_time = 10;
        in.time_step = 1;
        in.time_scale = 24;
        PreData pre;
        pre.params = defaultParams();
        clearCaches();
        lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
        lume::poolTrim(pool, 0);
        {
          const lume::DBufPtr stale = lume::poolAlloc(pool, (size_t)w * h * 4);
          std::memset(stale->ptr, 0xFF, stale->bytes);
        }
        const auto noFrames = [](double) -> PF_LayerDef* { return nullptr; };
        ASSERT_EQ(renderOnCpu(&in, &pre, &input.def, &output.def, 0, 0, noFrames, tag, "worlds",
                              std::chrono::steady_clock::now()),
                  PF_Err_NONE);
        const auto cached = frameCache().find(lume::frameKey(10));
        if (render == kThrows) {
          EXPECT_EQ(cached, frameCache().end());
          continue;
        }
        ASSERT_NE(cached, frameCache().end());

        // The frame imported at once.
        lume::Ctx ctx;
        ctx.backend = lume::cpuBackend();
        ctx.pool = pool;
        ctx.width = w;
        ctx.height = h;
        const ImportState imp{ctx.backend, pool, &ctx, w, h, w, h, 1};
        HostWorlds worlds;
        worlds.input = &input.def;
        worlds.inFormat = tag;
        const lume::DBufPtr whole = importWorld(imp, worlds);
        ASSERT_EQ(cached->second.frame->bytes, whole->bytes);
        EXPECT_EQ(std::memcmp(cached->second.frame->ptr, whole->ptr, whole->bytes), 0);
        EXPECT_EQ(cached->second.signature, frameSignature(ctx, whole));
        // Its signature as the render took it, before the rows were imported.
        EXPECT_EQ(frameSignature(ctx, importWorldSamples(imp, worlds)), frameSignature(ctx, whole));
      }
    }
  }
}

// Other frames of the clip are imported straight from the worlds the host
// hands over, to the same bytes as through a float copy of each.
TEST_F(WorldRoad, OtherFramesAreImportedInPlace) {
  testLook() = lume::probeDescriptor();  // reads three frames back
  for (const PF_PixelFormat tag : {kTagArgb, kTagAe16, kTagAe32}) {
    SCOPED_TRACE("format " + std::to_string(tag));
    const int bpp = bytesPerPixel(tag), w = 21, h = 9;
    std::map<int, std::unique_ptr<TestWorld>> clip;
    for (int t = 7; t <= 10; ++t) {
      clip[t] = std::make_unique<TestWorld>(w, h, bpp, 3);
      fillWorld(*clip[t], tag, 100u + (uint32_t)t);
    }
    PF_InData in{};
    in.current_time = 10;
    in.time_step = 1;
    in.time_scale = 24;

    // Through float copies.
    std::vector<float> src, dst, other;
    int W = 0, H = 0;
    ASSERT_TRUE(toFloat(nullptr, &clip[10]->def, src, W, H, tag));
    dst.resize(src.size());
    const FrameSource floats = [&](double t, HostImg& img) {
      int fw = 0, fh = 0;
      if (!clip.count((int)t) || !toFloat(nullptr, &clip[(int)t]->def, other, fw, fh, tag)) return false;
      img = floatImg(other, fw, fh);
      return true;
    };
    clearCaches();
    ASSERT_TRUE(runCore(&in, lume::cpuBackend(), W, H, defaultParams(), 0, floatImg(src, W, H), floatImg(dst, W, H),
                        floats, "floats", 0.0, std::chrono::steady_clock::now()));
    TestWorld expected(w, h, bpp);
    ASSERT_TRUE(fromFloat(nullptr, &expected.def, dst, &src, 0, 0, W, H, tag));

    // In place.
    gluetest::releaseScratch(kScratchFrame);
    TestWorld got(w, h, bpp);
    PreData pre;
    pre.params = defaultParams();
    clearCaches();
    const auto frameAt = [&clip](double t) -> PF_LayerDef* {
      return clip.count((int)t) ? &clip[(int)t]->def : nullptr;
    };
    ASSERT_EQ(renderOnCpu(&in, &pre, &clip[10]->def, &got.def, 0, 0, frameAt, tag, "worlds",
                          std::chrono::steady_clock::now()),
              PF_Err_NONE);
    EXPECT_EQ(got.bytes, expected.bytes);
    EXPECT_EQ(scratch(kScratchFrame).capacity(), 0u) << "no float copy of another frame";
  }
}

// The plain render reads the input and writes the output in place, imports
// the other frames straight from their layers, and holds a frame it has
// cached from the same pixels once, not as a second import.
TEST_F(WorldRoad, PlainRenderHoldsEachFrameOnceAndNoFloatCopy) {
  constexpr int w = 96, h = 54;
  gluetest::CheckoutHost host(w, h, [](int, int frame) { return (float)frame / 100.0f; });
  for (ScratchId id : {kScratchIn, kScratchOut, kScratchFrame}) gluetest::releaseScratch(id);
  lume::BufferPool* pool = lume::poolFor(lume::cpuBackend());
  const size_t base = pool->liveBytes.load();
  size_t liveInLook = 0;
  const lume::RenderFn probe = lume::probeDescriptor().render;
  testLook() = lume::probeDescriptor();  // reads three frames back
  testLook().render = [&](lume::Ctx& ctx, const lume::Params& p) {
    liveInLook = pool->liveBytes.load();
    probe(ctx, p);
  };
  std::vector<PF_ParamDef*> params((size_t)effectParamCount(), nullptr);
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  params[0] = &input;
  TestWorld output(w, h, 4);
  for (int t : {20, 21}) {
    host.in.current_time = t;
    input.u.ld = host.world(0, t).def;
    ASSERT_EQ(Render(&host.in, nullptr, params.data(), &output.def), PF_Err_NONE) << t;
  }
  // Frame 21 reads 20, 19 and 18, cached by the render of frame 20 with 17:
  // five frames and the look's image, none twice.
  EXPECT_LE(liveInLook, base + 5 * (size_t)w * h * 4 + (size_t)w * h * 16);
  for (ScratchId id : {kScratchIn, kScratchOut, kScratchFrame}) EXPECT_EQ(scratch(id).capacity(), 0u) << id;
}
