// The REFRAX descriptor: identity, controls, choice tables, presets and the history count.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/descriptor_checks.h"
#include "looks/refrax/refrax.h"

namespace {

// Returns a reference, not a copy, so the tests read the one shared object and the last test can
// compare its address.
const lume::LookDescriptor& d() { return lume::refraxDescriptor(); }

}  // namespace

TEST(RefraxDescriptor, Identity) {
  lume_test::expectIdentity(lume::refraxDescriptor, {"com.tandrellfx.refrax", "TANDRELL FX REFRAX v5.2", nullptr, true});
  EXPECT_NE(d().description.find("traced through 400-700 nm light."), std::string::npos);
}

TEST(RefraxDescriptor, ControlsInOrder) {
  // Each row gives id, label, kind, default, lowest and highest value, and group. A row's place is
  // the control's index, which presets store, so moving a row changes what the stored numbers
  // refer to. For a choice control the highest value is the last index of its table: 17 for the 18
  // optics, 12 for the 13 colour spaces.
  const lume_test::ControlRow rows[] = {
      {"intensity", "Intensity", 3, 1, 0, 2, "Basics"},
      {"quality", "Light Quality", 3, 1, 0, 2, "Basics"},
      {"glass", "Optic", 3, 0, 0, 17, "Optic"},
      {"placement", "Position Mode", 3, 0, 0, 3, "Optic"},
      {"posX", "Position X", 0, 0.5, -0.5, 1.5, "Optic"},
      {"posY", "Position Y", 0, 0.5, -0.5, 1.5, "Optic"},
      {"angle", "Rotation (\xC2\xB0)", 0, 0, -360, 360, "Optic"},
      {"coverage", "Size (%)", 0, 30, 2, 100, "Optic"},
      {"strength", "Bend", 0, 1, 0, 2, "Optic"},
      {"copies", "Copy Count", 1, 3, 2, 16, "Optic"},
      {"layout", "Copy Layout", 3, 0, 0, 1, "Optic"},
      {"focal", "Focal Length (mm)", 0, 35, 12, 200, "Camera Lens"},
      {"aperture", "Aperture (f/)", 0, 2.8, 1.2, 16, "Camera Lens"},
      {"distance", "Gap To Lens (cm)", 0, 3, 0, 10, "Camera Lens"},
      {"chromAb", "Chromatic Aberration", 0, 1, 0, 2, "Light & Material"},
      {"glow", "Glow", 0, 0.5, 0, 2, "Light & Material"},
      {"haze", "Smudge", 0, 0.25, 0, 2, "Light & Material"},
      {"texSize", "Pattern Size (%)", 0, 20, 2, 60, "Optic"},
      {"material", "Material", 3, 0, 0, 4, "Light & Material"},
      {"hiRecovery", "Highlight Range (stops)", 0, 2, 0, 5, "Light & Material"},
      {"offSource", "Outside Frame Uses", 3, 0, 0, 1, "Light & Material"},
      {"earlierBy", "Frames Back", 1, 4, 1, 8, "Light & Material"},
      {"footage", "Input Colour Space", 3, 0, 0, 12, "Basics"},
      {"hand", "Holding Style", 3, 0, 0, 12, "Holding"},
      {"handAmount", "Holding Amount", 0, 1, 0, 2, "Holding"},
      {"speed", "Speed", 0, 1, 0.1, 4, "Holding"},
      {"take", "Variation", 1, 1, 1, 99, "Holding"},
      {"bpm", "Beat (BPM)", 0, 120, 40, 200, "Holding"},
      {"mix", "Mix", 0, 1, 0, 1, "Basics"},
  };
  ASSERT_NO_FATAL_FAILURE(lume_test::expectControlsFollow(d(), rows));
  // The groups stand in order of first appearance with repeats dropped: Optic returns at texSize
  // and Basics at footage and mix, yet each is listed once.
  EXPECT_EQ(lume_test::groupsInOrder(d()), (std::vector<std::string>{"Basics", "Optic", "Camera Lens", "Light & Material", "Holding"}));
  EXPECT_EQ(d().params[lume::kRxQuality].help, "Number of light colours traced; higher is smoother and slower.");
  EXPECT_EQ(d().params[lume::kRxHaze].help, "0 = perfectly clean.");
  EXPECT_TRUE(d().params[lume::kRxIntensity].help.empty());
}

TEST(RefraxDescriptor, ChoiceTables) {
  const std::vector<std::string>& optics = d().params[lume::kRxGlass].choices;
  // Must be fatal: the lines below index up to 17, which would read past the end of a shorter
  // table.
  ASSERT_EQ(optics.size(), 18u);
  EXPECT_EQ(optics[0], "Prism \xC2\xB7 Triangle");
  EXPECT_EQ(optics[13], "Mirror \xC2\xB7 Front Mirror");
  EXPECT_EQ(optics[15], "Glass Ball");
  EXPECT_EQ(optics[17], "Smear \xC2\xB7 Ring");
  const std::vector<std::string>& spaces = d().params[lume::kRxFootage].choices;
  ASSERT_EQ(spaces.size(), 13u);
  EXPECT_EQ(spaces[2], "Linear");
  EXPECT_EQ(spaces[9], "Fujifilm F-Log");
  EXPECT_EQ(spaces[12], "ACEScct");
  const std::vector<std::string>& hands = d().params[lume::kRxHand].choices;
  ASSERT_EQ(hands.size(), 13u);
  EXPECT_EQ(hands[7], "Sweep In");
  EXPECT_EQ(hands[11], "On the beat");
  EXPECT_EQ(d().params[lume::kRxQuality].choices,
            (std::vector<std::string>{"Best (final render)", "Balanced", "Fast"}));
  EXPECT_EQ(d().params[lume::kRxOffSource].choices,
            (std::vector<std::string>{"Mirrored picture", "Earlier frame"}));
  EXPECT_EQ(d().params[lume::kRxMaterial].choices,
            (std::vector<std::string>{"Crown Glass", "Flint Glass", "Dense Flint", "Acrylic", "Lead Glass"}));
}

TEST(RefraxDescriptor, PresetsInOrderWithinTheControls) {
  const std::vector<std::string> names = {
      "Rainbow Floor", "Lamp Spectrum", "Crystal Rim", "Trinity",        "Staircase",      "Peacock",     "Wing",
      "Crown",         "Insect Eye",    "Ice Crack",   "Twin",           "Origami",        "Porthole",    "Corridor",
      "Anamorphic Streak", "Shower Door", "Snow Globe", "Monsoon Window", "Drive-By Glass", "Blink Blink"};
  // Ends the test on a count mismatch, since the loop and the fixed indexes 13 and 16 below rely
  // on all twenty presets being there.
  ASSERT_EQ(d().presets.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const lume::Preset& p = d().presets[i];
    EXPECT_EQ(p.name, names[i]);
    EXPECT_TRUE(p.texts.empty());
    EXPECT_FALSE(p.values.empty());
    ASSERT_NO_FATAL_FAILURE(lume_test::expectPresetFitsControls(d(), p));
  }
  // A few overrides in their stored order.
  const lume::Preset& corridor = d().presets[13];
  // Pairs are control index and value: glass 1, placement 1, coverage 35, strength 1.4, offSource
  // 1, earlierBy 6, aperture 2.8. Index 12 comes after 21, so the stored order is not the index
  // order, and sorting the list would fail here.
  EXPECT_EQ(corridor.values, (std::vector<std::pair<int32_t, double>>{
                                 {2, 1}, {3, 1}, {7, 35}, {8, 1.4}, {20, 1}, {21, 6}, {12, 2.8}}));
  const lume::Preset& snow = d().presets[16];
  EXPECT_EQ(snow.values.front(), (std::pair<int32_t, double>{2, 15}));
  // Index 16 is haze, and 0.25 is also its default: a preset may store a value equal to the
  // default.
  EXPECT_EQ(snow.values.back(), (std::pair<int32_t, double>{16, 0.25}));
}

TEST(RefraxDescriptor, HistoryCountRoundsFramesBack) {
  struct Row {
    double offSource, earlierBy;
    int32_t frames;
  };
  // Both values are rounded. offSource must round to 1: 0.6 and 1.4 do, while 1.5 becomes 2 and
  // needs no history. earlierBy then has a floor of 1 and a ceiling of a billion, so 0.4 and -4
  // give 1, 2.5 rounds up to 3, and 1e300 still fits the int32_t.
  const Row rows[] = {{0, 8, 0}, {0, 0.4, 0}, {1, 0.4, 1}, {1, 2.5, 3}, {1, 8, 8},  {1, -4, 1},
                      {1.4, 3, 3}, {0.6, 5, 5}, {1.5, 5, 0}, {2, 4, 0},  {1, 1e300, 1000000000}};
  for (const Row& r : rows) {
    lume::Params p = lume::defaultParams(d());
    p.values[lume::kRxOffSource] = r.offSource;
    p.values[lume::kRxEarlierBy] = r.earlierBy;
    EXPECT_EQ(d().framesNeeded(p), r.frames) << r.offSource << " " << r.earlierBy;
  }
  // Missing values take the defaults: "Mirrored picture".
  EXPECT_EQ(lume::refraxHistoryFrames(lume::Params{}), 0);
}

TEST(RefraxDescriptor, OneObjectFromEveryThread) {
  std::vector<const lume::LookDescriptor*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that already has its full size, so no lock is
  // needed. i is captured by copy because the loop goes on changing it while the thread runs.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &lume::refraxDescriptor(); });
  // All threads must finish before seen is read below; destroying a std::thread that is still
  // joinable would also end the program.
  for (auto& t : threads) t.join();
  for (const lume::LookDescriptor* p : seen) EXPECT_EQ(p, &d());
}
