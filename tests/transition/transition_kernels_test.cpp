// The transition kernels' CPU bodies, the transition GPU module's entries, and
// the loader of that module on the test double of the CUDA driver.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cuda_fake/fake_control.h"
#include "gpu/gpu_images.h"
#include "host/premiere/transition_kernels.h"
#include "runtime/backend.h"
#include "tests/transition/transition_test.h"

namespace tandrell {
namespace {

// Red sits in bits 0 to 9, green in 10 to 19, blue in 20 to 29 and alpha in 30 and 31. Nothing is
// masked, so the caller must keep colours at 1023 or less and alpha at 3 or less; a red of 1024
// would turn up as green 1.
uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 10) | (b << 20) | (a << 30); }

// Runs k_trblend over the whole image and returns what it wrote. The width must divide the pixel
// count, because the height is a whole-number quotient and a remainder would never be rendered.
// The weight goes in unclamped so that tests can extrapolate.
std::vector<uint32_t> blend(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to, float w, int width) {
  // The fill is a marker: a pixel the kernel skips keeps it and fails the comparison with the
  // expected code.
  std::vector<uint32_t> dst(from.size(), 0xDEADBEEFu);
  const int height = (int)from.size() / width;
  lume::TrBlendArgs a{width, height, from.data(), to.data(), w, 0, dst.data()};
  lume::cpuBackend()->launch("k_trblend", &a, sizeof a, width, height);
  return dst;
}

TEST(TransitionBlend, WeightsAndClamping) {
  struct Case {
    uint32_t from, to;
    float w;
    uint32_t want;
  };
  // The first case lands on the rounding step: 0.5 * 1023 + 0.5 = 512 for the colours and 0.5 * 3
  // + 0.5 = 2 for alpha. In the last one both ends are equal, so the difference is zero and even
  // weight 5 changes nothing.
  const Case cases[] = {
      {pack(0, 0, 0, 0), pack(1023, 1023, 1023, 3), 0.5f, pack(512, 512, 512, 2)},
      {pack(100, 200, 300, 1), pack(900, 800, 700, 2), 0.0f, pack(100, 200, 300, 1)},
      {pack(100, 200, 300, 1), pack(900, 800, 700, 2), 1.0f, pack(900, 800, 700, 2)},
      // Extrapolation packs clamped: above 1 as 1023 (alpha 3), below 0 as 0.
      {pack(0, 1023, 512, 0), pack(1023, 0, 512, 3), 2.0f, pack(1023, 0, 512, 3)},
      {pack(0, 1023, 512, 0), pack(1023, 0, 512, 3), -1.0f, pack(0, 1023, 512, 0)},
      {pack(1023, 1023, 1023, 3), pack(1023, 1023, 1023, 3), 5.0f, pack(1023, 1023, 1023, 3)},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> out = blend({c.from, c.from}, {c.to, c.to}, c.w, 2);
    EXPECT_EQ(out[0], c.want) << std::hex << c.from << " " << c.to << " at " << c.w;
    EXPECT_EQ(out[1], c.want);
  }
}

TEST(TransitionBlend, EveryPixelOfAnOddImage) {
  // Fifty-one pixels in rows of odd length. The red codes of each image differ from pixel to pixel
  // (i * 19 reaches only 950), so a dropped row end or a pixel written in the wrong place shows
  // up.
  const int w = 17, h = 3;
  std::vector<uint32_t> from(w * h), to(w * h);
  for (int i = 0; i < w * h; ++i) {
    from[i] = pack((uint32_t)(i * 19) % 1024, (uint32_t)(i * 7) % 1024, 5, (uint32_t)i % 4);
    to[i] = pack(1023 - (uint32_t)(i * 3) % 1024, 40, (uint32_t)(i * 11) % 1024, 3 - (uint32_t)i % 4);
  }
  // Both ends must come back bit for bit: unpacking a code to float and packing it again may not
  // shift it by a step.
  EXPECT_EQ(blend(from, to, 0.0f, w), from);
  EXPECT_EQ(blend(from, to, 1.0f, w), to);
}

// The rule written out with its divisions, as the GPU form computes it (less its fused multiply-add).
uint32_t referenceBlend(uint32_t p, uint32_t q, float w) {
  auto ch = [w](float a, float b, float n) {
    // The form matters as well as the value, since the results are compared exactly: a + (b - a) *
    // w can round differently from a * (1 - w) + b * w.
    const float c = a + (b - a) * w;
    // The negated test sends NaN to 0 along with the negative values, before a conversion to
    // unsigned that would be undefined for them. Above that, the value is capped at 1 and rounded
    // to nearest by adding 0.5 and truncating.
    return !(c >= 0.0f) ? 0u : (uint32_t)(std::min(c, 1.0f) * n + 0.5f);
  };
  // Reads one ten-bit channel as 0..1. Alpha does not go through here: it has two bits and is
  // divided by 3 instead.
  auto u = [](uint32_t v, int s) { return (float)((v >> s) & 1023u) / 1023.0f; };
  return ch(u(p, 0), u(q, 0), 1023.0f) | (ch(u(p, 10), u(q, 10), 1023.0f) << 10) |
         (ch(u(p, 20), u(q, 20), 1023.0f) << 20) | (ch((float)(p >> 30) / 3.0f, (float)(q >> 30) / 3.0f, 3.0f) << 30);
}

TEST(TransitionBlend, CpuRowsKeepTheRuleForEveryCode) {
  // Every red code against a spread of others, each alpha, at weights inside and outside 0..1.
  std::vector<uint32_t> from, to;
  // 1024 red codes times 16 partners make 16384 pixels, which blend() below lays out as 128 rows
  // of 128.
  for (uint32_t r = 0; r < 1024; ++r)
    for (uint32_t k = 0; k < 16; ++k) {
      // k % 4 here and (k / 4) % 4 in the other image together run through all 16 pairs of alpha
      // codes.
      from.push_back(pack(r, (r * 37 + k) % 1024, 1023 - r, k % 4));
      to.push_back(pack((r * 613 + k * 71) % 1024, r, (k * 64) % 1024, (k / 4) % 4));
    }
  // The first five weights are values crossfadeWeight yields in the rules tests, among them the
  // float just below one half; the last two push channels past both ends to exercise the clamps.
  for (float w : {0.0f, 0.15625f, 0.49999994f, 0.84375f, 1.0f, -0.3f, 1.7f}) {
    const std::vector<uint32_t> out = blend(from, to, w, 128);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], referenceBlend(from[i], to[i], w)) << "pixel " << i << " weight " << w;
  }
}

// The mix is base + (image - base) * weight per colour channel, written back into the image. For
// the third case, blue is 1 + (0.5 - 1) * 0.5 = 0.75. Weight 1 keeps the image and weight 0 leaves
// only the base.
TEST(TransitionMix, PullsTheImageTowardTheBase) {
  struct Case {
    float weight;
    lume::F4 image;
    uint32_t base;
    lume::F4 want;
  };
  const Case cases[] = {
      {1.0f, {0.2f, 0.4f, 0.6f, 0.3f}, pack(1023, 0, 1023, 0), {0.2f, 0.4f, 0.6f, 1.0f}},
      {0.0f, {0.2f, 0.4f, 0.6f, 0.3f}, pack(1023, 0, 1023, 0), {1.0f, 0.0f, 1.0f, 1.0f}},
      {0.5f, {0.0f, 1.0f, 0.5f, 0.0f}, pack(1023, 0, 1023, 3), {0.5f, 0.5f, 0.75f, 1.0f}},
      // Values outside 0..1 are written as computed.
      {2.0f, {1.0f, -0.5f, 0.5f, 0.0f}, pack(0, 0, 0, 0), {2.0f, -1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    std::vector<lume::F4> image(3, c.image);
    // The unpacked value must equal the plain division exactly, so this check uses no tolerance,
    // unlike the mixed colours below.
    const float baseRed = (float)(c.base & 1023u) / 1023.0f;
    EXPECT_EQ(lume::trUnpack10(c.base, 0), baseRed);
    std::vector<uint32_t> base(3, c.base);
    // The image is both input and output, so it is built anew for each case; a second launch on it
    // would mix twice.
    lume::TrMixArgs a{3, 1, image.data(), base.data(), c.weight, 0};
    lume::cpuBackend()->launch("k_trmix", &a, sizeof a, 3, 1);
    for (const lume::F4& p : image) {
      EXPECT_FLOAT_EQ(p.r, c.want.r) << "weight " << c.weight;
      EXPECT_FLOAT_EQ(p.g, c.want.g);
      EXPECT_FLOAT_EQ(p.b, c.want.b);
      // Alpha comes out as 1 whatever the image or the base carried in it.
      EXPECT_EQ(p.a, 1.0f);
    }
  }
}

// ---------------------------------------------------------------- the transition GPU module

std::string transitionPtxText() {
  const lume::gpu::Image img = lume::gpu::transitionPtx();
  if (!img.data) return {};
  // strnlen stops at the terminator but never reads past img.size, so the text is bounded even if
  // no NUL is present.
  return std::string(reinterpret_cast<const char*>(img.data), strnlen(reinterpret_cast<const char*>(img.data), img.size));
}

TEST(TransitionModule, TwoEntriesTakingTheirWholeRecord) {
  const lume::gpu::Image img = lume::gpu::transitionPtx();
  if (!img.data) GTEST_SKIP() << "this build carries no GPU modules";
  ASSERT_GT(img.size, 0u);
  EXPECT_EQ(img.data[img.size - 1], 0) << "the PTX text is NUL-terminated";
  const std::string ptx = transitionPtxText();
  // The leading newline ties each directive to the start of a line. The target has no trailing
  // newline in its pattern, so options may follow it.
  EXPECT_NE(ptx.find("\n.version 7.0\n"), std::string::npos);
  EXPECT_NE(ptx.find("\n.target sm_75"), std::string::npos);
  EXPECT_NE(ptx.find("\n.address_size 64"), std::string::npos);
  struct Entry {
    const char* name;
    int bytes;
  };
  // The sizes are those of the argument records: for k_trblend two ints (8), two pointers (16),
  // the weight and the next field (8) and the target pointer (8) make 40; k_trmix has no target
  // pointer and takes 32. A field added to a record must change its number here.
  for (const Entry& e : {Entry{"k_trblend", 40}, Entry{"k_trmix", 32}}) {
    // The opening parenthesis makes the name match whole, so a longer entry name with the same
    // beginning is not taken for it.
    const std::string head = std::string(".entry ") + e.name + "(";
    const size_t at = ptx.find(head);
    ASSERT_NE(at, std::string::npos) << e.name;
    const size_t close = ptx.find(')', at);
    const std::string params = ptx.substr(at, close - at);
    EXPECT_NE(params.find(std::string(".param .align 8 .b8 ") + e.name + "_param_0[" + std::to_string(e.bytes) + "]"),
              std::string::npos)
        << params;
    EXPECT_EQ(params.find("_param_1"), std::string::npos) << e.name << " takes one parameter";
  }
  // Counting every entry catches a third kernel, which the lookups by name above would miss.
  size_t entries = 0;
  for (size_t at = ptx.find(".entry "); at != std::string::npos; at = ptx.find(".entry ", at + 1)) ++entries;
  EXPECT_EQ(entries, 2u);
}

// A driver table over the fake driver's entry points.
const bool kFake = (fakecu::useFakeDriver(FAKECU_PATH), true);

// Each test gets a new fixture and so an empty module table in drv, while the fake driver is
// shared by the process and has to be reset. The driver entry points are resolved by name from the
// fake library, as the loader under test calls them through this table.
class TransitionDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFake);
    lib = cuapi::openDriver();
    ASSERT_TRUE(lib);
    cuapi::resolve(lib, drv.ctxGetCurrent, "cuCtxGetCurrent");
    cuapi::resolve(lib, drv.moduleLoadDataEx, "cuModuleLoadDataEx");
    cuapi::resolve(lib, drv.moduleGetFunction, "cuModuleGetFunction");
    cuapi::resolve(lib, drv.launchKernel, "cuLaunchKernel");
    cuapi::CuInit init = nullptr;
    cuapi::resolve(lib, init, "cuInit");
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(0), cuapi::kSuccess);
    // The tests compare exact call counts, so the fake starts over here, after the calls of the
    // set-up.
    fake().reset();
  }
  // A context left current would leak into the next test, and NoContextOrNoDriver needs to start
  // with none.
  void TearDown() override {
    while (fake().contextDepth() > 0) fake().popContext();
  }
  static const fakecu::Control& fake() { return fakecu::control(); }
  // Makes a new context current and returns its handle, which is the key of its entry in
  // drv.modules.
  CUcontext fresh() {
    CUcontext c = fake().newContext(8, 9, 64u << 20);
    fake().push(c);
    return c;
  }
  // Refills the buffers on every call, so a result can't be left over from an earlier launch. The
  // blend goes halfway from all zeros to full codes and gives 512 with alpha 2; the mix pulls the
  // image halfway toward the full codes.
  bool launch(std::string* error, bool blendKernel = true, int w = 33, int h = 17) {
    from.assign((size_t)w * h, pack(0, 0, 0, 0));
    to.assign((size_t)w * h, pack(1023, 1023, 1023, 3));
    dst.assign((size_t)w * h, 0);
    image.assign((size_t)w * h, lume::F4{0.25f, 0.5f, 0.75f, 0.0f});
    // The records take the buffers' addresses, so they are rebuilt after the assigns, which may
    // reallocate.
    bargs = lume::TrBlendArgs{w, h, from.data(), to.data(), 0.5f, 0, dst.data()};
    margs = lume::TrMixArgs{w, h, image.data(), to.data(), 0.5f, 0};
    return launchTransitionKernel(drv, stream, blendKernel, blendKernel ? (const void*)&bargs : (const void*)&margs, w,
                                  h, error);
  }
  static bool haveModule() { return lume::gpu::transitionPtx().data != nullptr; }

  os::Library lib{};
  TransitionDriver drv;
  std::vector<uint32_t> from, to, dst;
  std::vector<lume::F4> image;
  lume::TrBlendArgs bargs{};
  lume::TrMixArgs margs{};
  // A made-up handle, kept only to be compared with the stream that the fake reports for the last
  // launch.
  const CUstream stream = reinterpret_cast<CUstream>(0x7172);
};

TEST_F(TransitionDriverTest, NoContextOrNoDriver) {
  std::string error = "before";
  EXPECT_FALSE(launch(&error));
  EXPECT_EQ(error, "no CUDA context for the transition kernels");
  TransitionDriver none;  // nvcuda.dll missing: every entry point null
  // With a context now current, the next failure can come only from the empty driver table.
  fresh();
  error.clear();
  EXPECT_FALSE(launchTransitionKernel(none, stream, true, &bargs, 1, 1, &error));
  EXPECT_EQ(error, "no CUDA context for the transition kernels");
  // The context and the table are both good here; the forced error of the query alone must give
  // the same message.
  fake().failNext("cuCtxGetCurrent", 201);
  EXPECT_FALSE(launch(&error));
  EXPECT_EQ(error, "no CUDA context for the transition kernels");
  EXPECT_TRUE(drv.modules.empty());
}

TEST_F(TransitionDriverTest, RefusedLoadIsTriedAgainByTheNextLaunch) {
  const CUcontext c = fresh();
  fake().failNext("cuModuleLoadDataEx", 218);
  std::string error;
  EXPECT_FALSE(launch(&error));
  // A build without the module reports it as the driver reports an invalid image.
  EXPECT_EQ(error, haveModule() ? "transition kernels: load error 218" : "transition kernels: load error 200");
  // A refused load still leaves an entry for the context, with a null module; the next launch
  // takes that as a reason to load again.
  ASSERT_EQ(drv.modules.count(c), 1u);
  EXPECT_EQ(drv.modules[c].module, nullptr);
  if (!haveModule()) GTEST_SKIP() << "this build carries no GPU modules";
  EXPECT_TRUE(launch(&error)) << error;
  EXPECT_NE(drv.modules[c].module, nullptr);
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 2);
}

TEST_F(TransitionDriverTest, LoadedOncePerContextAndRunsEveryPixel) {
  if (!haveModule()) GTEST_SKIP() << "this build carries no GPU modules";
  const CUcontext a = fresh();
  std::string error;
  ASSERT_TRUE(launch(&error)) << error;
  for (uint32_t v : dst) ASSERT_EQ(v, pack(512, 512, 512, 2));
  char name[64];
  unsigned grid[3], block[3];
  CUstream s = nullptr;
  fake().lastLaunch(name, sizeof name, grid, block, &s);
  EXPECT_STREQ(name, "k_trblend");
  EXPECT_EQ(grid[0], 3u);  // (33 + 15) / 16
  EXPECT_EQ(grid[1], 2u);  // (17 + 15) / 16
  EXPECT_EQ(grid[2], 1u);
  EXPECT_EQ(block[0], 16u);
  EXPECT_EQ(block[1], 16u);
  EXPECT_EQ(block[2], 1u);
  EXPECT_EQ(s, stream);
  ASSERT_TRUE(launch(&error, false)) << error;
  // Base red is 1 and image red 0.25, so the mix gives 1 + (0.25 - 1) * 0.5 = 0.625.
  for (const lume::F4& p : image) ASSERT_FLOAT_EQ(p.r, 0.625f);
  // Blend and mix share one module, so the second kernel costs no second load.
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 1);
  // The first context is popped but its entry stays in the table, which is why two entries are
  // expected below.
  fake().popContext();
  const CUcontext b = fresh();
  ASSERT_TRUE(launch(&error)) << error;
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 2);
  EXPECT_EQ(drv.modules.size(), 2u);
  EXPECT_NE(drv.modules[a].module, drv.modules[b].module);
}

TEST_F(TransitionDriverTest, MissingKernelAndFailedLaunch) {
  if (!haveModule()) GTEST_SKIP() << "this build carries no GPU modules";
  fresh();
  fake().hideKernel("k_trmix");
  std::string error;
  EXPECT_FALSE(launch(&error, false));
  EXPECT_EQ(error, "transition kernels missing");
  // Hiding one kernel fails only the launches that ask for it; the other runs from the module
  // already loaded.
  EXPECT_TRUE(launch(&error, true)) << error;
  fake().failNext("cuLaunchKernel", 719);
  EXPECT_FALSE(launch(&error, true));
  EXPECT_EQ(error, "transition kernel error 719");
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 1) << "a failed launch keeps the module";
}

TEST_F(TransitionDriverTest, StaleModuleOfAReusedContextHandleIsLoadedAgainOnce) {
  if (!haveModule()) GTEST_SKIP() << "this build carries no GPU modules";
  fresh();
  std::string error;
  ASSERT_TRUE(launch(&error)) << error;
  // The context died and a new one got its handle: the kept module is not its own.
  fake().failNext("cuLaunchKernel", cuapi::kErrorInvalidHandle);
  // The forced error hits the first launch only. The loader replaces the module and launches again
  // within the same call, so the caller sees success.
  EXPECT_TRUE(launch(&error)) << error;
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 2);
  EXPECT_TRUE(launch(&error)) << error;
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 2) << "loaded again once, then kept";
  // A module that still fails after the new load reports the launch error.
  fake().failNext("cuLaunchKernel", cuapi::kErrorInvalidHandle, 2);
  // Two forced errors cover the first launch and its one repeat. The repeat must not start another
  // round, hence three loads in all and not four.
  EXPECT_FALSE(launch(&error));
  EXPECT_EQ(error, "transition kernel error 400");
  EXPECT_EQ(fake().calls("cuModuleLoadDataEx"), 3);
}

}  // namespace
}  // namespace tandrell
