// End-to-end tests of an effect module (the probe look's) driven through its
// exports by the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/ae/premiere_gpu.h"
#include "platform/os/os.h"
#include "runtime/log.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"
#include "tests/host/probe_look.h"

using testhost::App;
using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 64, kH = 36;

// Frame n of a clip whose red channel tells the frame: n / 64.
Frame timeFrame(int n, int w = kW, int h = kH, float green = 0.5f) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = f.at(x, y);
      p[0] = (float)n / 64.0f;
      p[1] = green;
      p[2] = (float)x / (float)w;
      p[3] = 1.0f;
    }
  return f;
}

std::string freshTemp(const std::string& name) { return testhost::freshLogFolder("host_" + name); }
using testhost::logLines;

bool hasLine(const std::string& prefix) { return testhost::countLines(prefix) > 0; }

class ProbeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    freshTemp(::testing::UnitTest::GetInstance()->current_test_info()->name());
    host = std::make_unique<TestHost>(TANDRELL_PROBE_MODULE);
    host->useDescriptor(lume::probeDescriptor());
    host->setClip(40, [](int n) { return timeFrame(n); });
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  void probeMode() { host->setControl("mode", 1); }

  std::unique_ptr<TestHost> host;
};

constexpr float kTol = 0.006f;  // 8-bit host values through 10-bit packing

}  // namespace

TEST(ModuleLoading, ABadPathOrANonModuleIsAClearError) {
  EXPECT_THROW(TestHost("/no/such/module.so"), std::runtime_error);
  try {
    TestHost h("/no/such/module.so");
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/no/such/module.so"), std::string::npos);
  }
}

TEST(ModuleLoading, ExportsTheThreeEntriesAndHidesEverythingElse) {
  os::Library lib = os::loadLibrary(TANDRELL_PROBE_MODULE);
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(os::findSymbol(lib, "EffectMain"), nullptr);
  EXPECT_NE(os::findSymbol(lib, "PluginDataEntryFunction2"), nullptr);
  using FilterEntry = prSuiteError (*)(csSDK_uint32, csSDK_int32*, prBool, piSuitesPtr, PrGPUFilter*, PrGPUFilterInfo*);
  auto filter = reinterpret_cast<FilterEntry>(os::findSymbol(lib, "xGPUFilterEntry"));
  ASSERT_NE(filter, nullptr);
  csSDK_int32 index = 0;
  EXPECT_EQ((uint32_t)filter(1, &index, 1, nullptr, nullptr, nullptr), 0x80000001u);  // no records to fill
  EXPECT_EQ((uint32_t)filter(1, nullptr, 1, nullptr, nullptr, nullptr), 0x80000001u);
  PrGPUFilter gpuFilter{};
  PrGPUFilterInfo info{};
  EXPECT_EQ((uint32_t)filter(1, &index, 1, nullptr, &gpuFilter, &info), 0u);
  EXPECT_NE(gpuFilter.Render, nullptr);
  EXPECT_EQ(info.outInterfaceVersion, 2u);
  EXPECT_EQ(os::findSymbol(lib, "_ZN4lume10cpuBackendEv"), nullptr);  // lume::cpuBackend()
  EXPECT_EQ(os::findSymbol(lib, "_ZN4lume15probeDescriptorEv"), nullptr);
}

TEST_F(ProbeModule, RegistersOnceWithTheBuildIdentity) {
  const testhost::Registration r = host->registerModule();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.inPtr, reinterpret_cast<void*>(1));  // the host's own pointer handed back
  EXPECT_EQ(r.name, "TANDRELL PROBE");
  EXPECT_EQ(r.matchName, "TANDRELL PROBE");
  EXPECT_EQ(r.category, "TANDRELL FX");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(r.kind, 0x65464B54);  // 'eFKT'
  EXPECT_EQ(r.apiMajor, 13);
  EXPECT_EQ(r.apiMinor, 29);
  EXPECT_EQ(r.reserved, 8);
  EXPECT_EQ(r.url, "https://www.tandrellfx.com");
}

TEST_F(ProbeModule, ThePluginResourceListsThirteenPropertiesInOrder) {
  std::vector<uint8_t> expect;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) expect.push_back((uint8_t)(v >> (8 * i)));
  };
  auto code = [&](const char* c) { le32((uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | (uint32_t)c[3]); };
  auto prop = [&](const char* key, std::vector<uint8_t> v) {
    code("8BIM");
    code(key);
    le32(0);
    while (v.size() % 4) v.push_back(0);
    le32((uint32_t)v.size());
    expect.insert(expect.end(), v.begin(), v.end());
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> v(s.size() + 1, (uint8_t)s.size());
    std::memcpy(v.data() + 1, s.data(), s.size());
    return v;
  };
  auto i32 = [](uint32_t x) { return std::vector<uint8_t>{(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)}; };
  expect = {1, 0, 0, 0, 0, 0, 13, 0, 0, 0};
  auto codeValue = [](const char* c) {
    const uint32_t v = (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | (uint32_t)c[3];
    return std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  };
  prop("kind", codeValue("eFKT"));  // a code like the keys: the bytes T K F e
  prop("name", text("TANDRELL PROBE"));
  prop("catg", text("TANDRELL FX"));
  prop("8664", {'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 0});
  prop("ePVR", {2, 0, 0, 0});
  prop("eSVR", {13, 0, 29, 0});
  prop("eVER", i32(0x88001));
  prop("eINF", {0, 0});
  prop("eGLO", i32(0x2000006));
  prop("eGL2", i32(0xA001408));
  prop("eMNA", text("TANDRELL PROBE"));
  prop("aeFL", i32(0));
  prop("eURL", text("https://www.tandrellfx.com"));
  EXPECT_EQ(host->pipl(), expect);
  // The resource and GLOBAL_SETUP declare the same numbers.
  EXPECT_EQ(host->outData().my_version, 0x88001u);
  EXPECT_EQ(host->outData().out_flags, 0x2000006);
  EXPECT_EQ(host->outData().out_flags2, 0xA001408);
}

TEST_F(ProbeModule, GlobalSetupInsidePremiereDropsGpuAndDeclaresBgraFormats) {
  host->setApp(App::Premiere);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->outData().out_flags2, 0x8001408);
  EXPECT_EQ(host->declaredPixelFormats(),
            (std::vector<PrPixelFormat>{PrPixelFormat_BGRA_4444_32f, PrPixelFormat_BGRA_4444_8u}));
  EXPECT_TRUE(host->wantsMatchingFrameFormats());
  EXPECT_EQ(host->openSuites(), 0);
  host->faults().missingSuites = true;  // no suites: the set-up still succeeds
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_TRUE(host->declaredPixelFormats().empty());
}

TEST_F(ProbeModule, AboutAndUnlistedCommands) {
  std::string text;
  ASSERT_EQ(host->about(&text), PF_Err_NONE);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(text, "TANDRELL FX PROBE v1.0\rReads earlier frames of the clip: echoes, or which frames a render received.");
  EXPECT_EQ(host->command(PF_Cmd_SEQUENCE_SETUP, nullptr), PF_Err_NONE);
  EXPECT_EQ(host->command(PF_Cmd_GPU_DEVICE_SETDOWN, nullptr), PF_Err_NONE);
  ASSERT_EQ(host->gpuDeviceSetup(PF_GPU_Framework_OPENCL), PF_Err_NONE);
  EXPECT_EQ(host->outData().out_flags2, 0xA001408);  // left alone
  EXPECT_TRUE(hasLine("TANDRELL FX PROBE v1.0: AE GPU device not used (framework 1) "));
  ASSERT_EQ(host->gpuDeviceSetup(PF_GPU_Framework_CUDA), PF_Err_NONE);  // no driver here
  EXPECT_TRUE(hasLine("TANDRELL FX PROBE v1.0: AE GPU device not used (framework 3) "));
}

TEST_F(ProbeModule, ParamsSetupDefinesThePopupsGroupsAndControls) {
  const std::vector<PF_ParamDef>& p = host->params();
  ASSERT_EQ(p.size(), 17u);
  EXPECT_EQ(host->outData().num_params, 17);
  struct Def {
    int index;
    PF_ParamType type;
    const char* name;
    A_long id, flags;
  };
  const Def defs[] = {{1, PF_Param_POPUP, "Look", 1, 0x42},
                      {2, PF_Param_POPUP, "Quality", 2, 2},
                      {3, PF_Param_GROUP_START, "Main", 3, 0},
                      {4, PF_Param_POPUP, "Mode", 4, 0},
                      {5, PF_Param_SLIDER, "Reach Back (frames)", 5, 0},
                      {6, PF_Param_FLOAT_SLIDER, "Mix", 6, 0},
                      {7, PF_Param_GROUP_END, "", 7, 0},
                      {8, PF_Param_GROUP_START, "Extras", 8, PF_ParamFlag_START_COLLAPSED},
                      {9, PF_Param_CHECKBOX, "Size Reach", 9, 0},
                      {10, PF_Param_FLOAT_SLIDER, "Steady | Value", 10, PF_ParamFlag_CANNOT_TIME_VARY},
                      {12, PF_Param_GROUP_START, "Basics", 12, 0},
                      {13, PF_Param_FLOAT_SLIDER, "Gain", 13, 0},
                      {15, PF_Param_GROUP_START, "Notes", 15, PF_ParamFlag_START_COLLAPSED},
                      {16, PF_Param_GROUP_END, "", 16, 0}};
  for (const Def& d : defs) {
    EXPECT_EQ(p[(size_t)d.index].param_type, d.type) << d.index;
    EXPECT_STREQ(p[(size_t)d.index].name, d.name) << d.index;
    EXPECT_EQ(p[(size_t)d.index].uu.id, d.id) << d.index;
    EXPECT_EQ(p[(size_t)d.index].flags, d.flags) << d.index;
  }
  EXPECT_STREQ(p[1].u.pd.u.namesptr, "Custom|Echo|Probe|Wild");
  EXPECT_EQ(p[1].u.pd.num_choices, 4);
  EXPECT_EQ(p[1].u.pd.dephault, 1);
  EXPECT_STREQ(p[2].u.pd.u.namesptr, "Auto|Best (full res)|Balanced (1/2)|Fast (1/4)|Draft (1/8)");
  EXPECT_EQ(p[2].u.pd.num_choices, 5);
  EXPECT_STREQ(p[4].u.pd.u.namesptr, "Trail|Time probe");
  EXPECT_EQ(p[4].u.pd.value, 1);
  EXPECT_EQ(p[5].u.sd.valid_min, 1);
  EXPECT_EQ(p[5].u.sd.slider_max, 8);
  EXPECT_EQ(p[5].u.sd.dephault, 3);
  EXPECT_STREQ(p[9].u.bd.u.nameptr, "");
  EXPECT_EQ(p[9].u.bd.value, 0);
  const PF_FloatSliderDef& steady = p[10].u.fs_d;
  EXPECT_EQ(steady.valid_min, -2.7f);
  EXPECT_EQ(steady.slider_max, 3.0f);
  EXPECT_EQ(steady.dephault, 0.1f);
  EXPECT_EQ(steady.value, (double)0.1f);
  EXPECT_EQ(steady.precision, 3);
  // A second instance's set-up (and one that the host fails) keeps the texts valid.
  TestHost second(TANDRELL_PROBE_MODULE);
  second.faults().failAddParamAt = 3;
  EXPECT_EQ(second.paramsSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_STREQ(p[4].u.pd.u.namesptr, "Trail|Time probe");
}

TEST_F(ProbeModule, APresetResetsEveryControlThenApplies) {
  EXPECT_EQ(host->presetNames(), (std::vector<std::string>{"Echo", "Probe", "Wild"}));
  host->setControl("gain", 0.3);
  host->setControl("steady", 2.0);
  ASSERT_EQ(host->choosePreset("Echo"), PF_Err_NONE);
  EXPECT_EQ(host->control("reach"), 5);
  EXPECT_DOUBLE_EQ(host->control("gain"), 1.5);
  EXPECT_DOUBLE_EQ(host->control("steady"), 0.1);
  EXPECT_TRUE(host->outData().out_flags & PF_OutFlag_FORCE_RERENDER);
  ASSERT_EQ(host->choosePreset("Wild"), PF_Err_NONE);
  EXPECT_EQ(host->control("mode"), 1);  // 7 clamped to the last choice
  EXPECT_EQ(host->control("reach"), 2);
  EXPECT_THROW(host->choosePreset("Nope"), std::invalid_argument);
  EXPECT_THROW(host->setControl("nope", 1), std::invalid_argument);
  host->setControl("Reach Back (frames)", 7);  // host parameter names work too
  EXPECT_EQ(host->control("reach"), 7);
}

TEST_F(ProbeModule, SmartRenderUsesTheThreeFramesBeforeAtEveryDepth) {
  probeMode();
  for (int bits : {8, 16, 32}) {
    host->setBitsPerChannel(bits);
    Frame out;
    ASSERT_EQ(host->renderSmart(10, out), PF_Err_NONE) << bits;
    ASSERT_EQ(out.width, kW);
    ASSERT_EQ(out.height, kH);
    const float* px = out.at(7, 20);
    EXPECT_NEAR(px[0], 9.0f / 64.0f, kTol) << bits;
    EXPECT_NEAR(px[1], 8.0f / 64.0f, kTol) << bits;
    EXPECT_NEAR(px[2], 7.0f / 64.0f, kTol) << bits;
    EXPECT_NEAR(px[3], 1.0f, kTol) << bits;
    // Checkout 0 is the input; ids 1, 2, 3 the frames 9, 8, 7 at host times.
    const auto& c = host->layerCheckouts();
    ASSERT_EQ(c.size(), 4u) << bits;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c[(size_t)i].id, i);
      EXPECT_EQ(c[(size_t)i].time, (10 - i) * 100);
      EXPECT_EQ(c[(size_t)i].rect.right, kW);
    }
    EXPECT_EQ(host->preRenderFlags(), PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);  // no GPU offered here
  }
  // The next frame still checks every frame out, cached or not: the render
  // must not depend on the cache surviving until then.
  Frame out;
  ASSERT_EQ(host->renderSmart(11, out), PF_Err_NONE);
  EXPECT_EQ(host->layerCheckouts().size(), 4u);
  EXPECT_EQ(host->pixelCheckouts(), (std::vector<A_long>{0, 1, 2, 3}));
  EXPECT_NEAR(out.at(0, 0)[2], 8.0f / 64.0f, kTol);
  EXPECT_TRUE(hasLine("AE SR enter #"));
  EXPECT_TRUE(hasLine("AE SR leave #"));
  EXPECT_TRUE(hasLine("AE PR t=11 dry="));
  EXPECT_TRUE(hasLine("AE PERF TANDRELL FX PROBE v1.0 t=11 64x36 q=1"));
}

// A run of frames reads each frame's world once: frame t's world is made when t
// is rendered and lent again to the three renders after it. Between renders
// the host keeps the worlds that one of the last four renders used and frees
// the others, and the pictures equal those of a host that makes every world anew.
TEST_F(ProbeModule, EachFramesWorldIsMadeOnceAndOnlyRecentOnesAreKept) {
  probeMode();
  struct Case {
    App app;
    int bits;
    bool plain;
  };
  const Case cases[] = {{App::AfterEffects, 8, false}, {App::AfterEffects, 16, false}, {App::AfterEffects, 32, false},
                        {App::Premiere, 8, false},     {App::AfterEffects, 8, true},   {App::Premiere, 32, true}};
  struct Step {
    int t;
    int made;     // worlds made by the render: new frames and the output
    size_t kept;  // worlds held after it
  };
  const Step steps[] = {
      {10, 5, 4},   // 7 .. 10
      {11, 2, 5},   // 7 .. 11
      {12, 2, 6},   // 7 .. 12
      {13, 2, 7},   // 7 .. 13
      {14, 2, 7},   // 8 .. 14: 7 was last used four renders ago
      {30, 5, 10},  // 9 .. 14 and 27 .. 30
      {31, 2, 10},  // 10 .. 14 and 27 .. 31
      {32, 2, 10},  // 11 .. 14 and 27 .. 32
      {33, 2, 7},   // 27 .. 33
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.app == App::Premiere ? "Premiere " : "AE ") << c.bits
                                    << (c.plain ? " plain" : " smart"));
    host = std::make_unique<TestHost>(TANDRELL_PROBE_MODULE);
    host->useDescriptor(lume::probeDescriptor());
    host->setClip(40, [](int n) { return timeFrame(n); });
    host->setApp(c.app);
    host->setBitsPerChannel(c.bits);
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    probeMode();
    auto render = [&c](TestHost& h, int t, Frame& out) { return c.plain ? h.renderPlain(t, out) : h.renderSmart(t, out); };
    for (const Step& s : steps) {
      const int64_t before = host->worldsMade();
      Frame out;
      ASSERT_EQ(render(*host, s.t, out), PF_Err_NONE) << s.t;
      EXPECT_EQ(host->worldsMade() - before, s.made) << s.t;
      EXPECT_EQ(host->keptWorlds(), s.kept) << s.t;

      TestHost once(TANDRELL_PROBE_MODULE);
      once.useDescriptor(lume::probeDescriptor());
      once.setClip(40, [](int n) { return timeFrame(n); });
      once.setApp(c.app);
      once.setBitsPerChannel(c.bits);
      ASSERT_EQ(once.globalSetup(), PF_Err_NONE);
      ASSERT_EQ(once.paramsSetup(), PF_Err_NONE);
      once.setControl("mode", 1);
      Frame alone;
      ASSERT_EQ(render(once, s.t, alone), PF_Err_NONE) << s.t;
      EXPECT_EQ(out.rgba, alone.rgba) << s.t;
    }
    EXPECT_EQ(host->openParamCheckouts(), 0);
  }
}

TEST_F(ProbeModule, WorldsMadeFromFreedOnesStartBlankAndMadeFramesGoBack) {
  int made = 0, released = 0;
  host->setClip(
      40,
      [&made](int n) {
        ++made;
        return timeFrame(n);
      },
      [&released](Frame&& f) { released += f.width == kW; });
  for (int bits : {8, 32}) {
    host->setBitsPerChannel(bits);
    Frame out;
    for (int t = 10; t < 20; ++t) ASSERT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    ASSERT_GT(out.at(0, 0)[3], 0.0f);
    // The output world reuses the pixels of a freed one; the module writes
    // nothing into it when its input is missing, so it shows what the host gave.
    host->faults().nullInputWorld = true;
    out = Frame();
    ASSERT_NE(host->renderSmart(20, out), PF_Err_NONE);
    ASSERT_EQ(out.width, kW);
    for (float v : out.rgba) ASSERT_EQ(v, 0.0f);
    host->faults() = {};
  }
  // The host keeps the last eight frames it made and hands back the others.
  EXPECT_GT(released, 0);
  EXPECT_EQ(made - released, 8);
}

// The same frame in ARGB order.
Frame argbOf(Frame f) {
  for (size_t i = 0; i < f.rgba.size(); i += 4) std::rotate(&f.rgba[i], &f.rgba[i + 3], &f.rgba[i + 4]);
  f.order = testhost::Order::Argb;
  return f;
}

// Frames in ARGB render as their RGBA selves in every world layout; with
// 32-bit After Effects worlds the frames' own storage becomes the worlds and
// comes back (through the clip's release, and into the output frame).
TEST_F(ProbeModule, ArgbFramesRenderAsRgbaOnesAndLendTheirStorage) {
  struct Case {
    App app;
    int bits;
    bool plain;
  };
  const Case cases[] = {{App::AfterEffects, 32, false}, {App::AfterEffects, 32, true}, {App::AfterEffects, 8, false},
                        {App::Premiere, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.app == App::Premiere ? "Premiere " : "AE ") << c.bits
                                    << (c.plain ? " plain" : " smart"));
    const bool lends = c.app == App::AfterEffects && c.bits == 32;
    std::vector<const float*> madePixels;
    int wrongReleases = 0, releases = 0;
    TestHost argb(TANDRELL_PROBE_MODULE), rgba(TANDRELL_PROBE_MODULE);
    argb.setClip(
        40,
        [&madePixels](int n) {
          Frame f = argbOf(timeFrame(n));
          madePixels.push_back(f.rgba.data());
          return f;
        },
        [&](Frame&& f) {
          ++releases;
          const bool made = std::find(madePixels.begin(), madePixels.end(), f.rgba.data()) != madePixels.end();
          wrongReleases += !made || f.order != testhost::Order::Argb || f.rgba.size() != (size_t)kW * kH * 4;
        });
    rgba.setClip(40, [](int n) { return timeFrame(n); });
    for (TestHost* h : {&argb, &rgba}) {
      h->useDescriptor(lume::probeDescriptor());
      h->setApp(c.app);
      h->setBitsPerChannel(c.bits);
      ASSERT_EQ(h->globalSetup(), PF_Err_NONE);
      ASSERT_EQ(h->paramsSetup(), PF_Err_NONE);
      h->setControl("mode", 1);
    }
    auto render = [&c](TestHost& h, int t, Frame& out) { return c.plain ? h.renderPlain(t, out) : h.renderSmart(t, out); };
    Frame out;
    out.order = testhost::Order::Argb;
    for (int t = 10; t < 30; ++t) {
      const float* lent = out.rgba.data();
      ASSERT_EQ(render(argb, t, out), PF_Err_NONE) << t;
      Frame want;
      ASSERT_EQ(render(rgba, t, want), PF_Err_NONE) << t;
      ASSERT_EQ(out.order, testhost::Order::Argb);
      EXPECT_EQ(out.rgba, argbOf(want).rgba) << t;
      if (lends && lent) {
        EXPECT_EQ(out.rgba.data(), lent) << t;  // the same storage came back
      }
    }
    if (lends) {
      EXPECT_GT(releases, 0);
      EXPECT_EQ(wrongReleases, 0);
    }
    if (lends && !c.plain) {
      // An output world on lent storage starts with the frame's pixels: the
      // module writes nothing when its input is missing.
      std::fill(out.rgba.begin(), out.rgba.end(), 0.25f);
      argb.faults().nullInputWorld = true;
      ASSERT_NE(render(argb, 30, out), PF_Err_NONE);
      for (float v : out.rgba) ASSERT_EQ(v, 0.25f);
    }
  }
}

TEST_F(ProbeModule, FramesBeforeTheClipAreMissingNotFailures) {
  probeMode();
  Frame out;
  ASSERT_EQ(host->renderSmart(1, out), PF_Err_NONE);
  EXPECT_NEAR(out.at(3, 3)[0], 0.0f / 64.0f, kTol);  // frame 0
  EXPECT_NEAR(out.at(3, 3)[1], 1.0f, kTol);           // frame -1: none
  EXPECT_NEAR(out.at(3, 3)[2], 1.0f, kTol);
}

TEST_F(ProbeModule, ARegionOfInterestIsTheWindowOfTheFullResult) {
  host->setBitsPerChannel(32);
  Frame full, part;
  ASSERT_EQ(host->renderSmart(12, full), PF_Err_NONE);
  const PF_LRect roi{10, 5, 40, 25};
  ASSERT_EQ(host->renderSmart(12, part, &roi), PF_Err_NONE);
  ASSERT_EQ(part.width, 30);
  ASSERT_EQ(part.height, 20);
  for (int y = 0; y < part.height; y += 3)
    for (int x = 0; x < part.width; x += 3)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(part.at(x, y)[c], full.at(x + 10, y + 5)[c]) << x << "," << y;
  // A request left of the input clamps to offset 0.
  const PF_LRect left{-5, 0, 20, 10};
  ASSERT_EQ(host->renderSmart(12, part, &left), PF_Err_NONE);
  ASSERT_EQ(part.width, 25);
  EXPECT_EQ(part.at(0, 0)[0], full.at(0, 0)[0]);
}

TEST_F(ProbeModule, PlainRenderChecksOutFramesAtOtherTimes) {
  probeMode();
  for (auto [app, bits] : {std::pair{App::AfterEffects, 8}, std::pair{App::Premiere, 8}, std::pair{App::Premiere, 32},
                           std::pair{App::AfterEffects, 16}}) {
    host->setApp(app);
    host->setBitsPerChannel(bits);
    Frame out;
    ASSERT_EQ(host->renderPlain(20, out), PF_Err_NONE);
    EXPECT_EQ(host->paramCheckoutTimes(), (std::vector<A_long>{1900, 1800, 1700}));
    EXPECT_EQ(host->openParamCheckouts(), 0);  // every checkout checked back in ...
    EXPECT_EQ(host->mostOpenParamCheckouts(), 1);  // ... each before the next is asked for
    EXPECT_NEAR(out.at(5, 5)[0], 19.0f / 64.0f, kTol);
    EXPECT_NEAR(out.at(5, 5)[1], 18.0f / 64.0f, kTol);
    EXPECT_NEAR(out.at(5, 5)[2], 17.0f / 64.0f, kTol);
  }
  // An output of another size is a plain copy of the input.
  host->setApp(App::AfterEffects);
  Frame copy;
  ASSERT_EQ(host->renderPlain(20, copy, 32, 18), PF_Err_NONE);
  EXPECT_NEAR(copy.at(1, 1)[0], 20.0f / 64.0f, kTol);
}

TEST_F(ProbeModule, APlainRenderSurvivesTheHostRenderingAnotherInstanceMeanwhile) {
  probeMode();
  TestHost other(TANDRELL_PROBE_MODULE);
  other.setClip(40, [](int n) { return timeFrame(n); });
  ASSERT_EQ(other.paramsSetup(), PF_Err_NONE);
  int nested = 0;
  host->faults().duringLayerCheckout = [&] {
    Frame o;
    if (other.renderPlain(5, o) == PF_Err_NONE) ++nested;
  };
  Frame out;
  ASSERT_EQ(host->renderPlain(20, out), PF_Err_NONE);
  EXPECT_EQ(nested, 3);
  EXPECT_NEAR(out.at(5, 5)[0], 19.0f / 64.0f, kTol);
}

TEST_F(ProbeModule, AFrameBeforeTheClipRendersWithNoEarlierFrames) {
  probeMode();
  // Frame -1 lies before the clip: nothing of it or before it exists, so every
  // probe channel reads "missing", on both render commands.
  for (bool smart : {true, false}) {
    Frame out;
    ASSERT_EQ(smart ? host->renderSmart(-1, out) : host->renderPlain(-1, out), PF_Err_NONE) << smart;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(1, 1)[c], 1.0f, kTol) << smart << " channel " << c;
  }
}

TEST_F(ProbeModule, InjectedFailuresGiveErrorsOrPassThroughNeverACrash) {
  probeMode();
  Frame out;
  host->faults().failPixelCheckoutId = 0;  // the input
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
  host->faults() = {};
  host->faults().failOutputCheckout = true;
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_OUT_OF_MEMORY);
  host->faults() = {};
  host->faults().nullInputWorld = true;
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_BAD_CALLBACK_PARAM);  // nothing to render from: an error
  EXPECT_EQ(out.at(0, 0)[0], 0.0f);
  host->faults() = {};
  host->faults().failParamCheckout = true;  // the settings cannot be read: no render with defaults
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_BAD_CALLBACK_PARAM);
  host->faults() = {};
  host->faults().nullOutputWorld = true;
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_NONE);
  host->faults() = {};
  host->faults().shortRowBytes = 4;  // rows shorter than their pixels
  EXPECT_EQ(host->renderSmart(10, out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->renderPlain(10, out), PF_Err_BAD_CALLBACK_PARAM);
  host->faults() = {};

  // An extra frame whose checkout fails is missing; the next one takes its id.
  host->faults().failLayerCheckoutFrame = 8;
  ASSERT_EQ(host->renderSmart(10, out), PF_Err_NONE);
  const auto& c = host->layerCheckouts();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[2].id, 2);  // t - 2 failed with id 2 ...
  EXPECT_EQ(c[3].id, 2);  // ... and t - 3 was checked out with id 2
  EXPECT_NEAR(out.at(1, 1)[1], 1.0f, kTol);  // t - 2 missing
  EXPECT_NEAR(out.at(1, 1)[2], 7.0f / 64.0f, kTol);
  host->faults() = {};
  host->faults().failPixelCheckoutId = 1;  // t - 1's pixels (not cached: far from the last render)
  ASSERT_EQ(host->renderSmart(30, out), PF_Err_NONE);
  EXPECT_NEAR(out.at(1, 1)[0], 1.0f, kTol);
  EXPECT_NEAR(out.at(1, 1)[1], 28.0f / 64.0f, kTol);
  host->faults() = {};

  // Without suites the world's format comes from its deep flag.
  for (int bits : {8, 16}) {
    host->setBitsPerChannel(bits);
    host->faults().missingSuites = true;
    ASSERT_EQ(host->renderSmart(10, out), PF_Err_NONE) << bits;
    EXPECT_NEAR(out.at(1, 1)[0], 9.0f / 64.0f, kTol) << bits;
    host->faults().missingSuites = false;
    host->faults().noBasicSuite = true;
    ASSERT_EQ(host->renderSmart(10, out), PF_Err_NONE) << bits;
    host->faults() = {};
  }
  // A 32-bit world cannot be told from an 8-bit one without the suites: an error, not garbage.
  host->setBitsPerChannel(32);
  for (bool noBasic : {false, true}) {
    host->faults().missingSuites = !noBasic;
    host->faults().noBasicSuite = noBasic;
    EXPECT_EQ(host->renderSmart(10, out), PF_Err_BAD_CALLBACK_PARAM) << noBasic;
    EXPECT_EQ(host->renderPlain(10, out), PF_Err_BAD_CALLBACK_PARAM) << noBasic;
    host->faults() = {};
  }
  host->setBitsPerChannel(8);
  // Frames at other times that cannot be checked out are missing.
  host->faults().failParamCheckout = true;
  ASSERT_EQ(host->renderPlain(10, out), PF_Err_NONE);
  EXPECT_NEAR(out.at(1, 1)[0], 1.0f, kTol);
  host->faults() = {};
  // No pre-render data, or a GPU command from a host without CUDA.
  EXPECT_EQ(host->smartRender(10, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
  ASSERT_EQ(host->preRender(10), PF_Err_NONE);
  EXPECT_EQ(host->smartRender(10, out, true, PF_GPU_Framework_OPENCL), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  // A failing parameter set-up stops at the failure.
  host->faults().failAddParamAt = 5;
  EXPECT_EQ(host->paramsSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->params().size(), 6u);
}

TEST_F(ProbeModule, TheDryRunPlansAtTheWorkingSize) {
  host->setClip(40, [](int n) { return timeFrame(n, 400, 72); });
  probeMode();
  host->setControl("sizeReach", 1);  // reads width / 200 more frames back
  Frame out;
  ASSERT_EQ(host->renderSmart(20, out), PF_Err_NONE);
  EXPECT_EQ(host->layerCheckouts().size(), 1u + 5u);  // reach 3 + 400 / 200
  EXPECT_NEAR(out.at(9, 9)[2], 15.0f / 64.0f, kTol);  // t - 5, planned and received
  host->setQuality(4);  // Draft on 400 x 72 falls back to 1/2 (36 rows): 200 working pixels, one frame more
  ASSERT_EQ(host->renderSmart(20, out), PF_Err_NONE);
  EXPECT_EQ(host->layerCheckouts().size(), 1u + 4u);
}

TEST_F(ProbeModule, TwoInstancesNeverShareHistory) {
  probeMode();
  // Instance B shows the same current frame as A but other earlier frames.
  TestHost b(TANDRELL_PROBE_MODULE);
  b.useDescriptor(lume::probeDescriptor());
  ASSERT_EQ(b.paramsSetup(), PF_Err_NONE);
  b.setControl("mode", 1);
  b.setClip(40, [](int n) { return n == 10 ? timeFrame(10) : timeFrame(40 - n); });
  Frame outA, outB;
  ASSERT_EQ(host->renderSmart(10, outA), PF_Err_NONE);
  ASSERT_EQ(b.renderSmart(10, outB), PF_Err_NONE);
  EXPECT_NEAR(outA.at(2, 2)[0], 9.0f / 64.0f, kTol);
  EXPECT_NEAR(outB.at(2, 2)[0], 31.0f / 64.0f, kTol);  // B's own frame 9
  EXPECT_NEAR(outB.at(2, 2)[2], 33.0f / 64.0f, kTol);
  ASSERT_EQ(host->renderSmart(10, outA), PF_Err_NONE);
  EXPECT_NEAR(outA.at(2, 2)[1], 8.0f / 64.0f, kTol);
}

// An edit upstream changes the frames before the current one but not the
// current one: both roads show the new frames, not the cached ones.
TEST_F(ProbeModule, AnUpstreamEditOfEarlierFramesReachesTheRender) {
  probeMode();
  for (bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart render" : "plain render");
    host->setClip(40, [](int n) { return timeFrame(n); });
    Frame out;
    ASSERT_EQ(smart ? host->renderSmart(10, out) : host->renderPlain(10, out), PF_Err_NONE);
    EXPECT_NEAR(out.at(4, 4)[0], 9.0f / 64.0f, kTol);
    host->setClip(40, [](int n) { return n == 10 ? timeFrame(10) : timeFrame(n + 20); });
    for (int t : {10, 11}) {
      ASSERT_EQ(smart ? host->renderSmart(t, out) : host->renderPlain(t, out), PF_Err_NONE);
      EXPECT_NEAR(out.at(4, 4)[0], (t == 11 ? 10.0f : 29.0f) / 64.0f, kTol) << t;
      EXPECT_NEAR(out.at(4, 4)[1], (t + 18.0f) / 64.0f, kTol) << t;
      EXPECT_NEAR(out.at(4, 4)[2], (t + 17.0f) / 64.0f, kTol) << t;
    }
  }
}

TEST(DryRunSelfTest, ComparesFourHundredFramesOnce) {
  freshTemp("drycheck");
  os::setEnv("TANDRELL_DRYCHECK", "1");
  TestHost host(TANDRELL_PROBE_MODULE);
  host.setClip(40, [](int n) { return timeFrame(n); });
  ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
  Frame out;
  ASSERT_EQ(host.renderSmart(10, out), PF_Err_NONE);
  ASSERT_EQ(host.renderSmart(11, out), PF_Err_NONE);
  os::setEnv("TANDRELL_DRYCHECK", nullptr);
  int n = 0;
  for (const std::string& l : logLines())
    if (l.rfind("AE DRYCHECK ", 0) == 0) {
      ++n;
      // Three asks a frame, less the six times before the clip at frames 0, 1 and 2.
      EXPECT_EQ(l, "AE DRYCHECK TANDRELL FX PROBE v1.0 frames=400 asks=1194 mismatched=0");
    }
  EXPECT_EQ(n, 1);
}
