// Every transition module of the build, end to end through its real exports
// with the test host: registration identity, both registration entries and
// the effect dispatcher's export, global and parameter set-up with the
// "Transition" group, and transitions rendered between two clips.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "testhost/test_host.h"
#include "transition_modules.h"

namespace {

// The look word of a module path (".../TandrellFX_<LOOK>_Transition.so").
std::string lookWord(const std::string& path) {
  // 11 is the length of "TandrellFX_". Searching from the end keeps a directory with similar text
  // out of the result: a file TandrellFX_KAIROS_Transition.so gives KAIROS. The path must contain
  // both markers, since neither search result is checked.
  const size_t a = path.rfind("TandrellFX_") + 11, b = path.rfind("_Transition");
  return path.substr(a, b - a);
}

// The number is the suffix of the dispatcher export, so KAIROS is looked up as TandrellTrBase_1. A
// module whose look is not listed here fails the registration test.
const std::map<std::string, int> kLookIndex = {{"STIPPLE", 0}, {"KAIROS", 1}, {"SLURRY", 2},
                                               {"GLYPHIC", 3}, {"CAMCORD", 4}, {"SENTRY", 5},
                                               {"JOSTLE", 6},  {"ECHOLOT", 7}, {"REFRAX", 8}};

constexpr int kW = 64, kH = 36;

// Two clips that differ everywhere: a reddish outgoing ramp, a bluish incoming one.
testhost::Frame outgoingFrame(int n) {
  testhost::Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      p[0] = 0.6f + 0.3f * (float)x / kW;
      // Green steps by 0.01 per frame and repeats every ten frames, so a render that picked a
      // neighbouring frame is off by far more than the 1e-6 the tests allow.
      p[1] = 0.2f + 0.01f * (float)(n % 10);
      p[2] = 0.1f + 0.2f * (float)y / kH;
      p[3] = 1.0f;
    }
  return f;
}
testhost::Frame incomingFrame(int n) {
  testhost::Frame f(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* p = f.at(x, y);
      // Red stays below 0.2 here and starts at 0.6 in the outgoing clip, so the two differ by more
      // than 0.4 in red at every pixel, whichever frames are compared.
      p[0] = 0.1f + 0.1f * (float)y / kH;
      p[1] = 0.3f + 0.01f * (float)(n % 10);
      p[2] = 0.7f + 0.2f * (float)x / kW;
      p[3] = 1.0f;
    }
  return f;
}

double maxDiff(const testhost::Frame& a, const testhost::Frame& b) {
  // Frames of different size give a huge difference, so that checks for closeness fail and no
  // pixel is read out of range.
  if (a.width != b.width || a.height != b.height) return 1e9;
  double m = 0;
  // A NaN difference compares false inside std::max and leaves the maximum as it was; tests that
  // need finite pixels check that on their own.
  for (size_t i = 0; i < a.rgba.size(); ++i) m = std::max(m, (double)std::fabs(a.rgba[i] - b.rgba[i]));
  return m;
}

// Holds what a module passes to the registration callback, with a count so that a second
// registration is noticed.
struct Reg {
  int calls = 0;
  std::string name, match, category, entry;
};
// Where regCb stores its result, as it ignores the plug-in data pointer. It must point at a Reg
// before a registration entry is called, because the callback doesn't test it for null.
thread_local Reg* t_reg = nullptr;
// The strings are copied, so the record does not depend on how long the module keeps them.
PF_Err regCb(PF_PluginDataPtr, const A_u_char* name, const A_u_char* match, const A_u_char* category,
             const A_u_char* entry, A_long, A_long, A_long, A_long, const A_u_char*) {
  auto s = [](const A_u_char* p) { return std::string(reinterpret_cast<const char*>(p)); };
  ++t_reg->calls;
  t_reg->name = s(name);
  t_reg->match = s(match);
  t_reg->category = s(category);
  t_reg->entry = s(entry);
  return PF_Err_NONE;
}

class TransitionModuleTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    path = GetParam();
    look = lookWord(path);
  }
  // The bit depth and both clips are in place before the set-up calls. A failed assertion here
  // ends only this helper and not the test that called it.
  void fixture(testhost::TestHost& host, int frames = 24) {
    host.setBitsPerChannel(32);
    host.setClip(frames, outgoingFrame);
    host.setIncomingClip(frames, incomingFrame);
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
  }
  std::string path, look;
};

TEST_P(TransitionModuleTest, RegistersWithItsIdentity) {
  testhost::TestHost host(path);
  // This goes through the host's own registration path; the second entry is called directly
  // further down with regCb.
  const testhost::Registration r = host.registerModule();
  const std::string name = "TANDRELL " + look + " Transition";
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.name, name);
  EXPECT_EQ(r.matchName, name);
  EXPECT_EQ(r.category, "TANDRELL FX Transitions");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(r.kind, (A_long)tandrellCode4("eFKT"));

  // The second registration entry differs only in the category; the effect
  // dispatcher is exported under the look's index.
  os::Library lib = os::loadLibrary(path.c_str());
  ASSERT_TRUE(lib);
  using RegFn = PF_Err (*)(PF_PluginDataPtr, PF_PluginDataCB2, SPBasicSuite*, const char*, const char*);
  auto base = reinterpret_cast<RegFn>(os::findSymbol(lib, "TandrellTrBaseReg"));
  ASSERT_NE(base, nullptr);
  Reg reg;
  t_reg = &reg;
  // The plug-in data and the suite pointer are null: regCb needs neither, and the entry has to
  // register without them.
  EXPECT_EQ(base(nullptr, regCb, nullptr, "h", "1"), PF_Err_NONE);
  // Cleared at once, so that the pointer does not outlive the local record.
  t_reg = nullptr;
  EXPECT_EQ(reg.calls, 1);
  EXPECT_EQ(reg.name, name);
  EXPECT_EQ(reg.match, name);
  EXPECT_EQ(reg.category, "TANDRELL FX");
  EXPECT_EQ(reg.entry, "EffectMain");
  // Checked before at(), which would throw on an unknown look and hide which one it was.
  ASSERT_EQ(kLookIndex.count(look), 1u) << look;
  const std::string dispatcher = "TandrellTrBase_" + std::to_string(kLookIndex.at(look));
  using MainFn = PF_Err (*)(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
  auto effect = reinterpret_cast<MainFn>(os::findSymbol(lib, dispatcher.c_str()));
  ASSERT_NE(effect, nullptr) << dispatcher;
  PF_InData in{};
  PF_OutData out{};
  // The dispatcher is called with zeroed host data and no parameters, so global set-up must work
  // without reading anything from the host. The flags expected below are the ones the set-up test
  // sees through the host.
  EXPECT_EQ(effect(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(out.out_flags2, 0x8000008);
  EXPECT_EQ(out.out_flags, 0x2000006);

  // The plug-in resource names the transition build.
  const std::vector<uint8_t> pipl = host.pipl();
  // The resource is searched for a length byte followed by the text, so only the whole string
  // matches. The category "TANDRELL FX" of the second entry would carry 11 and could not pass for
  // the longer one. Texts here must stay within 255 characters.
  auto has = [&pipl](const std::string& text) {
    std::vector<uint8_t> p{(uint8_t)text.size()};
    p.insert(p.end(), text.begin(), text.end());
    return std::search(pipl.begin(), pipl.end(), p.begin(), p.end()) != pipl.end();
  };
  EXPECT_TRUE(has(name));
  EXPECT_TRUE(has("TANDRELL FX Transitions"));
}

TEST_P(TransitionModuleTest, GlobalAndParameterSetUp) {
  for (testhost::App app : {testhost::App::AfterEffects, testhost::App::Premiere}) {
    testhost::TestHost host(path);
    host.setApp(app);
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.outData().out_flags2, 0x8000008);
    EXPECT_EQ(host.outData().out_flags, 0x2000006);
    EXPECT_EQ(host.outData().my_version, 0x88001);
    ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
    const std::vector<PF_ParamDef>& p = host.params();
    // Twelve is the input layer at index 0, the nine entries of the transition group and the first
    // two parameters after it.
    ASSERT_GE(p.size(), 12u);
    EXPECT_EQ((size_t)host.outData().num_params, p.size());
    struct Want {
      PF_ParamType type;
      const char* name;
      A_long id;
    };
    const Want want[] = {{PF_Param_GROUP_START, "Transition", 8001}, {PF_Param_LAYER, "Incoming Clip", 8002},
                         {PF_Param_FLOAT_SLIDER, "Transition Completion", 8003},
                         {PF_Param_FLOAT_SLIDER, "Switch Point", 8004}, {PF_Param_FLOAT_SLIDER, "Dissolve Width", 8005},
                         {PF_Param_FLOAT_SLIDER, "Hold At Peak", 8006}, {PF_Param_FLOAT_SLIDER, "Peak Push", 8007},
                         {PF_Param_POPUP, "Build Curve", 8008}, {PF_Param_GROUP_END, "", 8009}};
    // The table starts at index 1 because index 0 is the input layer. The ids are compared along
    // with the order, so moving or inserting a parameter fails here.
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(p[(size_t)i + 1].param_type, want[i].type) << i + 1;
      EXPECT_STREQ(p[(size_t)i + 1].name, want[i].name) << i + 1;
      EXPECT_EQ(p[(size_t)i + 1].uu.id, want[i].id) << i + 1;
    }
    EXPECT_STREQ(p[10].name, "Look");
    EXPECT_STREQ(p[11].name, "Quality");
    // The order of the choices is that of the buildCurve values in the rules tests: Smooth 0,
    // Linear 1, Sharp peak 2. Reordering the text would change what a curve means.
    EXPECT_STREQ(p[8].u.pd.u.namesptr, "Smooth|Linear|Sharp peak");
    // Indices 4 and 5 are the switch point and the dissolve width, the two settings that also go
    // into transitionIdentity. Neither may be animated.
    EXPECT_EQ(p[4].flags & PF_ParamFlag_CANNOT_TIME_VARY, PF_ParamFlag_CANNOT_TIME_VARY);
    EXPECT_EQ(p[5].flags & PF_ParamFlag_CANNOT_TIME_VARY, PF_ParamFlag_CANNOT_TIME_VARY);
    const bool premiere = app == testhost::App::Premiere;
    // The completion slider is hidden in Premiere Pro, where the host's time drives the
    // transition, and stays visible in After Effects.
    EXPECT_EQ((p[3].ui_flags & PF_PUI_INVISIBLE) != 0, premiere);
    // Index 2 is the incoming clip; only Premiere Pro is told that it is a transition input.
    EXPECT_EQ(host.transitionInputs(), premiere ? std::vector<PF_ParamIndex>{2} : std::vector<PF_ParamIndex>{});
    EXPECT_EQ(host.openSuites(), 0);
  }
}

TEST_P(TransitionModuleTest, RendersATransitionBetweenTwoClips) {
  testhost::TestHost host(path);
  fixture(host);
  testhost::Frame out;
  // The start shows the outgoing clip, the end the incoming one.
  host.setControl("Transition Completion", 0);
  ASSERT_EQ(host.renderPlain(12, out), PF_Err_NONE);
  EXPECT_LT(maxDiff(out, outgoingFrame(12)), 1e-6) << "start";
  host.setControl("Transition Completion", 100);
  ASSERT_EQ(host.renderPlain(12, out), PF_Err_NONE);
  EXPECT_LT(maxDiff(out, incomingFrame(12)), 1e-6) << "end";
  // Inside the dissolve the picture is neither clip, and every pixel is defined.
  host.setControl("Transition Completion", 55);
  ASSERT_EQ(host.renderPlain(12, out), PF_Err_NONE);
  EXPECT_GT(maxDiff(out, outgoingFrame(12)), 0.05);
  EXPECT_GT(maxDiff(out, incomingFrame(12)), 0.05);
  // Needed on its own, since maxDiff passes over NaN and could not report it.
  for (float v : out.rgba) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(host.openParamCheckouts(), 0) << "every checked-out parameter is checked in";
  // "Peak Push" changes nothing.
  const testhost::Frame before = out;
  host.setControl("Peak Push", 3);
  ASSERT_EQ(host.renderPlain(12, out), PF_Err_NONE);
  EXPECT_EQ(maxDiff(out, before), 0.0);
}

TEST_P(TransitionModuleTest, FramesAtOtherTimesComeFromBothLayers) {
  testhost::TestHost host(path);
  fixture(host);
  // The completion follows the frame: 0 at frame 0, 100 at frame 23.
  host.setCompletionAt([](int frame) { return 100.0 * frame / 23.0; });
  testhost::Frame out;
  // Completion at frame 12 is 100 * 12 / 23, about 52, which lies inside the dissolve.
  ASSERT_EQ(host.renderPlain(12, out), PF_Err_NONE);
  // KAIROS and SLURRY read earlier frames at their defaults.
  const bool readsEarlier = look == "KAIROS" || look == "SLURRY";
  bool otherTime = false, otherIncoming = false;
  // Times run at 100 units per frame, so frame 12 is 1200, and any other value means that another
  // frame was asked for.
  for (A_long t : host.paramCheckoutTimes()) otherTime = otherTime || t != 12 * 100;
  // Only layer index 2, the incoming clip, counts here; the outgoing layer at another time would
  // not show that both are read.
  for (const auto& [index, t] : host.otherLayerCheckouts()) otherIncoming = otherIncoming || (index == 2 && t != 12 * 100);
  if (readsEarlier) {
    EXPECT_TRUE(otherTime) << look << " reads earlier frames through the transition frame source";
  }
  // Frames inside the dissolve are crossfades: both layers are checked out at that time.
  EXPECT_EQ(otherIncoming, otherTime);
  EXPECT_EQ(host.openParamCheckouts(), 0);
}

// An edit upstream of both layers changes the frames before the current one
// but not the current one: the render shows the new frames, as a new
// instance on the edited clips does.
TEST_P(TransitionModuleTest, AnUpstreamEditOfEarlierFramesReachesTheRender) {
  // Builds a clip whose edited form has inverted colours, with alpha kept, on every frame but 20,
  // the one rendered. The test is on n before the shift, so frame 20 stays the same in both
  // layers.
  const auto clip = [](bool edited, int shift) {
    return [edited, shift](int n) {
      testhost::Frame f = testhost::generatedFrame(n + shift, 160, 90);
      if (edited && n != 20)
        for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = i % 4 == 3 ? f.rgba[i] : 1.0f - f.rgba[i];
      return f;
    };
  };
  const auto showClips = [&](testhost::TestHost& host, bool edited) {
    host.setClip(60, clip(edited, 0));
    // The shift of 500 gives the incoming clip pictures from another stretch of the generator, so
    // the two layers share no frame.
    host.setIncomingClip(60, clip(edited, 500));
  };
  // The second host renders only once, after the edit, so it holds no frames of the old clips and
  // its picture serves as the reference.
  testhost::TestHost host(path), fresh(path);
  for (testhost::TestHost* h : {&host, &fresh}) {
    h->setBitsPerChannel(32);
    ASSERT_EQ(h->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(h->paramsSetup(), PF_Err_NONE);
    h->setControl("Transition Completion", 50);
  }
  showClips(host, false);
  testhost::Frame before, after, expected;
  ASSERT_EQ(host.renderPlain(20, before), PF_Err_NONE);  // the frames it reads are cached
  showClips(host, true);
  ASSERT_EQ(host.renderPlain(20, after), PF_Err_NONE);
  showClips(fresh, true);
  ASSERT_EQ(fresh.renderPlain(20, expected), PF_Err_NONE);
  // An exact match: a single earlier frame kept from before the edit would show up here.
  EXPECT_EQ(maxDiff(after, expected), 0.0);
  if (look == "KAIROS" || look == "SLURRY") {  // they read earlier frames at their defaults
    // Shows that the edit does alter the picture for these looks; otherwise the match above would
    // prove nothing.
    EXPECT_GT(maxDiff(before, expected), 0.05);
  }
}

TEST_P(TransitionModuleTest, NoIncomingClipShowsTheOutgoingOne) {
  testhost::TestHost host(path);
  host.setBitsPerChannel(32);
  host.setClip(24, outgoingFrame);
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
  testhost::Frame out;
  host.setControl("Transition Completion", 100);  // past the switch point: still the outgoing clip
  ASSERT_EQ(host.renderPlain(6, out), PF_Err_NONE);
  EXPECT_LT(maxDiff(out, outgoingFrame(6)), 1e-6);
}

TEST_P(TransitionModuleTest, PremiereFollowsTheHostsTime) {
  testhost::TestHost host(path);
  host.setApp(testhost::App::Premiere);
  // The application is chosen before this call because global set-up and parameter set-up differ
  // between the two hosts.
  fixture(host);
  testhost::Frame out;
  host.setControl("Transition Completion", 100);  // not read inside Premiere Pro
  ASSERT_EQ(host.renderPlain(0, out), PF_Err_NONE);
  EXPECT_LT(maxDiff(out, outgoingFrame(0)), 1e-6);
}

TEST_P(TransitionModuleTest, OddAndTinySizes) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 2}}) {
    testhost::TestHost host(path);
    host.setBitsPerChannel(8);
    // The names are captured as w = w because C++17 does not let a lambda capture structured
    // bindings by name alone. The inner lambda holds copies too, so the host can keep the clip.
    auto make = [w = w, h = h](float r) {
      return [w, h, r](int) {
        testhost::Frame f(w, h);
        for (size_t i = 0; i < f.rgba.size(); i += 4) {
          f.rgba[i] = r;
          f.rgba[i + 1] = 0.5f;
          f.rgba[i + 2] = 1.0f - r;
          f.rgba[i + 3] = 1.0f;
        }
        return f;
      };
    };
    host.setClip(12, make(0.9f));
    host.setIncomingClip(12, make(0.1f));
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
    for (double c : {0.0, 50.0, 100.0}) {
      host.setControl("Transition Completion", c);
      testhost::Frame out;
      ASSERT_EQ(host.renderPlain(5, out), PF_Err_NONE) << w << "x" << h << " at " << c;
      ASSERT_EQ(out.width, w);
      // Written as a range test that must be true, so a NaN fails it as well.
      for (float v : out.rgba) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
  }
}

// Each module path gets its own run of every test, named by its look. The words must therefore be
// unique and made of characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Modules, TransitionModuleTest, ::testing::ValuesIn(kTransitionModules),
                         [](const ::testing::TestParamInfo<const char*>& i) { return lookWord(i.param); });

}  // namespace
