// Scaffolding of the end-to-end tests that drive a look's effect module
// through its exports with the test host: a fixture that loads the module with
// its log in a folder of the test's own, and checks of the frames it renders.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/look.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

namespace lume_test {

// The first pixel that is not finite or not opaque, or whose colour lies below
// lo or above hi; empty when there is none.
inline std::string badPixel(const testhost::Frame& f, float lo = 0.0f,
                            float hi = std::numeric_limits<float>::infinity()) {
  for (size_t i = 0; i < f.rgba.size(); i += 4)
    for (int c = 0; c < 4; ++c) {
      const float v = f.rgba[i + (size_t)c];
      if (!std::isfinite(v) || (c < 3 && (v < lo || v > hi)) || (c == 3 && v != 1.0f))
        return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(c) + ": " + std::to_string(v);
    }
  return "";
}

// The same size and the same bits in every channel.
inline bool sameFrame(const testhost::Frame& a, const testhost::Frame& b) {
  return a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size() &&
         std::memcmp(a.rgba.data(), b.rgba.data(), a.rgba.size() * sizeof(float)) == 0;
}

// The host offers the look's presets in order, at the end of its list (after
// "Custom" when it lists that), and finds every control by its key.
inline void expectOffersEveryPresetAndControl(const testhost::TestHost& host, const lume::LookDescriptor& d) {
  const std::vector<std::string> names = host.presetNames();
  ASSERT_GE(names.size(), d.presets.size());
  const size_t first = names.size() - d.presets.size();
  for (size_t i = 0; i < d.presets.size(); ++i) EXPECT_EQ(names[first + i], d.presets[i].name);
  for (const lume::ParamSpec& s : d.params) EXPECT_GE(host.findParam(s.key), 0) << s.key;
}

// How many colour and alpha values of two frames of one size differ by more than `by`.
inline size_t valuesChanged(const testhost::Frame& a, const testhost::Frame& b, float by = 0.02f) {
  size_t changed = 0;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) changed += std::fabs(a.rgba[i] - b.rgba[i]) > by;
  return changed;
}

// Chooses the preset in the host, which must then hold every value the preset lists.
inline void choosePreset(testhost::TestHost& host, const lume::LookDescriptor& d, const lume::Preset& p) {
  ASSERT_EQ(host.choosePreset(p.name), PF_Err_NONE);
  for (const auto& [index, value] : p.values) EXPECT_EQ(host.control(d.params[(size_t)index].key), value);
}

// A test host on a look's module. The log and temporary files go to a fresh
// folder of the given name under the test temp folder.
class LookModuleTest : public ::testing::Test {
 protected:
  LookModuleTest(std::string modulePath, const lume::LookDescriptor& look)
      : modulePath_(std::move(modulePath)), look_(look) {}

  // The folder name followed by the running test's name.
  static std::string perTest(const std::string& prefix) {
    return prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void openModule(const std::string& folder) {
    testhost::freshLogFolder(folder);
    reopen();
  }
  // A fresh host on the module, as a new session would load it.
  void reopen() {
    host = std::make_unique<testhost::TestHost>(modulePath_);
    host->useDescriptor(look_);
  }
  // Sets up the effect at that depth over a clip of `frames` frames.
  void start(int bits, std::function<testhost::Frame(int)> clip, int frames) {
    host->setBitsPerChannel(bits);
    host->setClip(frames, std::move(clip));
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  testhost::Frame render(int t) {
    testhost::Frame out;
    EXPECT_EQ(host->renderSmart(t, out), PF_Err_NONE);
    return out;
  }
  // A render that must come out w x h.
  testhost::Frame render(int t, int w, int h) {
    testhost::Frame out = render(t);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    return out;
  }
  // The clip frames the last pre-render checked out, in checkout order.
  std::vector<int> planned() const {
    std::vector<int> frames;
    for (const testhost::LayerCheckoutRecord& c : host->layerCheckouts())
      if (c.timeStep > 0) frames.push_back(c.time / c.timeStep);
    return frames;
  }

  std::unique_ptr<testhost::TestHost> host;

 private:
  std::string modulePath_;
  const lume::LookDescriptor& look_;
};

}  // namespace lume_test
