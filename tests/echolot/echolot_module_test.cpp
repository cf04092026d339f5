// The ECHOLOT effect module driven through its exports by the test host: every
// preset with luma depth and with AI depth from the real runtime and the test
// model, the depth caches seen from outside, odd and tiny sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstring>
#include <string>

#include "common/module_fixture.h"
#include "looks/echolot/echolot.h"
#include "platform/os/os.h"
#include "testhost/test_host.h"

// The runtime keeps a few blocks of its own until the process ends; the leak
// check of the sanitizer build is not about them.
extern "C" const char* __lsan_default_suppressions() { return "leak:TandrellFX_onnxruntime\n"; }

using lume_test::badPixel;
using testhost::Frame;
using testhost::TestHost;

namespace {

// everyPreset compares the output width with kW, so a clip used with it must keep picture's
// default size.
constexpr int kW = 160, kH = 90;

// Frame n is the same pattern moved n pixels to the left, so neighbouring frames differ and a test
// can rebuild the source of frame n by calling picture(n) again. In picture(2) the disc centre, u
// = 0.5, falls on column 78, since (78 + 2) / 160 = 0.5. The disc is round in u and v and
// therefore an ellipse in pixels.
Frame picture(int n, int w = kW, int h = kH) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = f.at(x, y);
      const float u = (float)(x + n) / w, v = (float)y / h;
      const bool disc = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) < 0.06f;
      p[0] = disc ? 0.9f : 0.2f + 0.3f * u;
      p[1] = disc ? 0.8f : 0.3f + 0.2f * std::sin(6.0f * v);
      p[2] = disc ? 0.3f : v;
      p[3] = 1.0f;
    }
  return f;
}

// A file that can't be opened gives an empty string and no error, so callers that need the content
// have to check it.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The bytes go straight from one stream buffer to the other, so a complete copy doesn't set
// end-of-file on the input and good() stays true. A missing source fails on the input, and an
// empty one fails on the output, because inserting no characters sets its fail bit.
bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// Gives a test its own folder, environment and loaded module. SetUp sets the environment before it
// creates the host. A test then calls start() once per host, before it sets controls or renders;
// one that replaces the host has to call useDescriptor and start() again.
class EcholotModule : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
    os::makeFolder(base);
    // The folder is named after the running test, so two tests never share a log or a cache. The
    // name is the same in the next run, which is why leftovers are removed below.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = base + "/echolot_module_" + name;
    os::makeFolder(dir);
    // The log, the depth cache and the machine-wide model folder of this test alone.
    os::setEnv("TEMP", dir.c_str());
    cache = dir + "/cache";
    os::makeFolder(cache);
    os::setEnv("XDG_CACHE_HOME", cache.c_str());
    // Depth maps of an earlier run would upset the exact file counts and could be read in place of
    // maps this run should compute.
    for (const os::FileEntry& e : os::listFiles(cache + "/TandrellFX/depth"))
      os::removeFile(cache + "/TandrellFX/depth/" + e.name);
    std::remove((dir + "/TandrellFX_log.txt").c_str());
    const std::string programData = dir + "/programdata";
    os::makeFolder(programData);
    os::makeFolder(programData + "/TandrellFX");
    os::makeFolder(programData + "/TandrellFX/models");
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with its model
    // only half prepared.
    ASSERT_TRUE(copyFile(DEPTH_TEST_MODEL, programData + "/TandrellFX/models/" + "depth_anything_v2_small.onnx"));
    os::setEnv("ProgramData", programData.c_str());
    host = std::make_unique<TestHost>(TANDRELL_ECHOLOT_MODULE);
    host->useDescriptor(lume::echolotDescriptor());
  }
  void start(std::function<Frame(int)> clip) {
    host->setBitsPerChannel(32);
    host->setClip(8, std::move(clip));
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  // ASSERT macros need a function that returns void, so a failed render is recorded here and the
  // frame is returned as it stands.
  Frame render(int t) {
    Frame out;
    EXPECT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    return out;
  }
  // Luma maps and AI maps lie in the same folder and are counted together.
  size_t depthFiles() const { return os::listFiles(cache + "/TandrellFX/depth").size(); }
  std::string log() const { return readText(dir + "/TandrellFX_log.txt"); }

  std::string dir, cache;
  std::unique_ptr<TestHost> host;
};

// The share of values that differ from the source by more than 0.02.
double changedShare(const Frame& a, const Frame& source) {
  size_t changed = 0;
  // The count is of channel values, not pixels. A 160 x 90 frame has 57600 of them, so a share of
  // 0.05 means more than 2880 changed values. Alpha counts as well: where it stays at 1, the share
  // can't pass 0.75. The source must hold at least as many values as the frame.
  for (size_t i = 0; i < a.rgba.size(); ++i) changed += std::fabs(a.rgba[i] - source.rgba[i]) > 0.02f;
  return (double)changed / (double)a.rgba.size();
}

// Needs a started host whose clip is picture at its default size, since frame 2 is compared with
// picture(2). In these tests depthFrom 0 asks for AI depth and 1 for luma depth.
void everyPreset(TestHost& host, int depthFrom, const std::function<Frame(int)>& render) {
  const lume::LookDescriptor& d = lume::echolotDescriptor();
  const Frame source = picture(2);
  for (const lume::Preset& p : d.presets) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(host.choosePreset(p.name), PF_Err_NONE);
    // A preset stores pairs of parameter index and value; the index leads to the key under which
    // the host knows the control. This has to be read before depthFrom is overridden on the next
    // line.
    for (const auto& [index, value] : p.values) EXPECT_EQ(host.control(d.params[(size_t)index].key), value);
    host.setControl("depthFrom", depthFrom);
    const Frame a = render(2), b = render(2);
    EXPECT_EQ(a.width, kW);
    EXPECT_EQ(badPixel(a), "");
    // Equality is exact, so a depth map that comes from a cache in the second render must give the
    // same bits as the one computed in the first.
    EXPECT_EQ(a.rgba, b.rgba);
    EXPECT_GT(changedShare(a, source), 0.05);
  }
}

}  // namespace

TEST_F(EcholotModule, OffersEveryControlAndPreset) {
  start([](int n) { return picture(n); });
  const std::vector<std::string> names = host->presetNames();
  const lume::LookDescriptor& d = lume::echolotDescriptor();
  ASSERT_GE(names.size(), d.presets.size());
  // The host may list other names ahead of the descriptor's presets, so only the tail is compared:
  // with 12 names and 10 presets it starts at index 2. The assertion above keeps this unsigned
  // subtraction from wrapping.
  const size_t first = names.size() - d.presets.size();
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) EXPECT_GE(host->findParam(s.key), 0) << s.key;
}

TEST_F(EcholotModule, EveryPresetRendersWithLumaDepth) {
  start([](int n) { return picture(n); });
  everyPreset(*host, 1, [this](int t) { return render(t); });
  EXPECT_GT(depthFiles(), 0u);  // luma maps are kept in the test's own cache folder
}

TEST_F(EcholotModule, EveryStyleRendersThroughTheModule) {
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 2);
  const Frame source = picture(1);
  for (int style = 0; style < lume::kEcholotStyleCount; ++style) {
    SCOPED_TRACE(style);
    host->setControl("style", style);
    const Frame out = render(1);
    EXPECT_EQ(badPixel(out), "");
    EXPECT_GT(changedShare(out, source), 0.05);
  }
}

TEST_F(EcholotModule, RevealZeroGivesTheSource) {
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 1);
  host->setControl("reveal", 0);
  const Frame out = render(3), source = picture(3);
  ASSERT_EQ(out.rgba.size(), source.rgba.size());
  // The tolerance is one step of a 10-bit channel, about 0.001, which leaves room for rounding but
  // not for a visible trace of the effect.
  for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], source.rgba[i], 1.0f / 1023.0f) << i;
}

TEST_F(EcholotModule, FramesAtOtherTimesArePlannedAndTinySizesRender) {
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 1);
  ASSERT_EQ(host->preRender(5), PF_Err_NONE);
  // An empty list would let the loop below pass without checking anything, and front() needs an
  // element.
  ASSERT_FALSE(host->layerCheckouts().empty());
  // Only the current frame is asked for.
  for (const auto& c : host->layerCheckouts()) EXPECT_EQ(c.time, host->layerCheckouts().front().time);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{3, 40}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The captures are spelled out because C++17 doesn't let a lambda capture structured bindings
    // by their plain names.
    host->setClip(2, [w = w, h = h](int n) { return picture(n, w, h); });
    for (int style : {0, 5, 9}) {
      host->setControl("style", style);
      Frame out;
      ASSERT_EQ(host->renderSmart(1, out), PF_Err_NONE);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(badPixel(out), "");
    }
  }
}

#if TANDRELL_ECHOLOT_AI
TEST_F(EcholotModule, EveryPresetRendersWithAiDepth) {
  start([](int n) { return picture(n); });
  everyPreset(*host, 0, [this](int t) { return render(t); });
  const std::string text = log();
  // One line for the whole series of presets, with two renders apiece, shows that the runtime and
  // the model are set up once and then reused. The count of zero below matters because a fall back
  // to luma depth would still pass the render checks.
  EXPECT_EQ(countOf(text, "ECHOLOT: AI depth ready"), 1u) << text;
  EXPECT_EQ(countOf(text, "AI depth unavailable"), 0u) << text;
}

TEST_F(EcholotModule, AiDepthIsKeptInMemoryAndOnDiskForAnotherProcess) {
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 0);
  const Frame first = render(4);
  ASSERT_EQ(depthFiles(), 1u);
  // A second render of the frame is a memory hit: the file is gone and not written again.
  for (const os::FileEntry& e : os::listFiles(cache + "/TandrellFX/depth"))
    ASSERT_TRUE(os::removeFile(cache + "/TandrellFX/depth/" + e.name));
  EXPECT_EQ(render(4).rgba, first.rgba);
  EXPECT_EQ(depthFiles(), 0u);
  // Once more with the file back, then a fresh copy of the module (its own
  // process-wide state, and no runtime beside it) finds the map on disk.
  host->setControl("depthFrom", 1);
  // The luma render comes first and leaves its own map, so the AI render of the same frame has to
  // add a second file. The two sources must not share a cache entry.
  render(5);
  host->setControl("depthFrom", 0);
  const Frame other = render(5);
  ASSERT_EQ(depthFiles(), 2u);  // the luma map and the AI map of frame 5
  // The first module goes before its copy is loaded. The frame in other is a value of the test and
  // outlives the host.
  host.reset();
  const std::string copyDir = dir + "/copy";
  os::makeFolder(copyDir);
  // strrchr returns the path from its last dot on, so the copy keeps the platform's library
  // extension. The path must contain a dot.
  const std::string copy = copyDir + "/TandrellFX_ECHOLOT_copy" + std::string(strrchr(TANDRELL_ECHOLOT_MODULE, '.'));
  ASSERT_TRUE(copyFile(TANDRELL_ECHOLOT_MODULE, copy));
  host = std::make_unique<TestHost>(copy);
  host->useDescriptor(lume::echolotDescriptor());
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 0);
  EXPECT_EQ(render(5).rgba, other.rgba);
  const std::string text = log();
  // The copy can't run the model without a runtime, so an attempt to do so would show up here. The
  // map on disk has to be found before the runtime is needed.
  EXPECT_EQ(countOf(text, "AI depth unavailable"), 0u) << text;
}
#endif

#if TANDRELL_ECHOLOT_AI
// A runtime library cut short beside a copy of the module: the host process
// lives on, AI depth falls back to luma depth, and the log says why.
TEST_F(EcholotModule, TruncatedRuntimeFallsBackToLumaDepth) {
  host.reset();
  const std::string plugin = dir + "/damaged";
  os::makeFolder(plugin);
  const std::string suffix = strrchr(TANDRELL_ECHOLOT_MODULE, '.');
  const std::string module = plugin + "/TandrellFX_ECHOLOT" + suffix;
  ASSERT_TRUE(copyFile(TANDRELL_ECHOLOT_MODULE, module));
  const std::string runtimeName = std::string("TandrellFX_onnxruntime") + suffix;
  const std::string runtime = readText(os::folderOf(TANDRELL_ECHOLOT_MODULE) + "/" + runtimeName);
  // A missing runtime would read as an empty string, and cutting that in half would test something
  // else.
  ASSERT_GT(runtime.size(), 1000000u);
  {
    // The inner scope closes the stream, so the shortened file is completely written before the
    // module is loaded.
    std::ofstream cut(plugin + "/" + runtimeName, std::ios::binary);
    cut << runtime.substr(0, runtime.size() / 2);
  }
  host = std::make_unique<TestHost>(module);
  host->useDescriptor(lume::echolotDescriptor());
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 0);
  const Frame ai = render(2);
  host->setControl("depthFrom", 1);
  EXPECT_EQ(ai.rgba, render(2).rgba);
  const std::string text = log();
  // The integer division matches the one used for the cut: 1000001 bytes would leave 500000 in
  // both places. The expected text ends at " of ", so the full size that follows isn't compared.
  EXPECT_EQ(countOf(text, "ECHOLOT: AI depth unavailable (" + runtimeName + " is truncated (" +
                              std::to_string(runtime.size() / 2) + " of "),
            1u)
      << text;
}
#endif

TEST_F(EcholotModule, WithoutTheModelAiDepthFallsBackToLumaOnceLoggedAndUncached) {
  // This replaces the folder SetUp filled with the model, and has to happen before AI depth is
  // first asked for.
  os::setEnv("ProgramData", (dir + "/nowhere").c_str());
  start([](int n) { return picture(n); });
  host->setControl("depthFrom", 0);
  const Frame ai = render(2);
  render(3);
  EXPECT_EQ(depthFiles(), 0u);
  host->setControl("depthFrom", 1);
  const Frame luma = render(2);
  EXPECT_EQ(ai.rgba, luma.rgba);
  const std::string text = log();
  EXPECT_EQ(countOf(text, "ECHOLOT: AI depth unavailable (depth model not installed), using luma depth"), 1u) << text;
}
