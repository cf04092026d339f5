// The SENTRY descriptor: controls, groups, presets and the frames-needed rule.
#include <gtest/gtest.h>

#include <set>

#include "common/descriptor_checks.h"
#include "sentry_test_util.h"

using namespace lume;
using sentry_test::defaults;
using sentry_test::withPreset;

namespace {

// Returns the descriptor by reference, so references taken into its lists do not point into a
// temporary copy.
const LookDescriptor& D() { return sentryDescriptor(); }

// Finds a preset by exact name and returns a reference into the descriptor's own list. An unknown
// name throws, so a renamed preset fails the test with its name instead of comparing something
// else.
const Preset& preset(const std::string& name) {
  for (const Preset& p : D().presets)
    if (p.name == name) return p;
  throw std::runtime_error("no preset " + name);
}

}  // namespace

TEST(SentryDescriptor, IdentityAndCounts) {
  lume_test::expectIdentity(sentryDescriptor, {"com.tandrellfx.sentry", "TANDRELL FX SENTRY v5.2", nullptr, true});
  // Asserted because other checks here use fixed positions up to 95, the last of 96 controls.
  ASSERT_EQ(D().params.size(), 96u);
  EXPECT_EQ(D().presets.size(), 20u);
}

// Presets refer to controls by position, so an inserted or moved control would shift their
// meaning. The rows sample positions across the list; each gives key, label, kind, default,
// minimum, maximum and group.
TEST(SentryDescriptor, ControlsByIndex) {
  struct Row {
    int index;
    lume_test::ControlRow control;
  };
  const Row rows[] = {
      {0, {"intensity", "Intensity", kParamPopup, 1, 0, 2, "Basics"}},
      {2, {"track", "Find By", kParamPopup, 0, 0, 10, "Find"}},
      {10, {"analysisDetail", "Search Detail", kParamInt, 320, 64, 640, "Find"}},
      {22, {"maxBoxes", "Frame Limit", kParamInt, 12, 1, 64, "Frames"}},
      {27, {"padding", "Padding", kParamFloat, 4, -10, 40, "Frames"}},
      {45, {"grade", "Base Grade", kParamPopup, 0, 0, 13, "Base Grade"}},
      {49, {"boxLabels", "Frame Tags", kParamCheckbox, 1, 0, 1, "Text Tags"}},
      {50, {"boxText", "Frame Tag Text", kParamText, 0, 0, 0, "Text Tags"}},
      {57, {"labelEcho", "Label Echo", kParamFloat, 0, 0, 1, "Animation"}},
      {64, {"pointStyle", "Marker Style", kParamPopup, 2, 0, 13, "Markers"}},
      {66, {"connect", "Connection Pattern", kParamPopup, 0, 0, 5, "Connections"}},
      {68, {"connectWhat", "Connection Pattern", kParamPopup, 0, 0, 2, "Connections"}},
      {75, {"palette", "Colour Cycle", kParamPopup, 0, 0, 5, "Colour Cycle"}},
      {76, {"pal1r", "Colour 1 R", kParamFloat, 0.95, 0, 1, "Palette"}},
      {80, {"pal2g", "Colour 2 G", kParamFloat, 0.3, 0, 1, "Palette"}},
      {84, {"pal3b", "Colour 3 B", kParamFloat, 1, 0, 1, "Palette"}},
      {90, {"pal5b", "Colour 5 B", kParamFloat, 0.4, 0, 1, "Palette"}},
      {91, {"colourBoxes", "Colour Frames", kParamCheckbox, 1, 0, 1, "Colour Cycle"}},
      {93, {"glow", "Glow", kParamFloat, 0, 0, 1, "Basics"}},
      {95, {"mix", "Mix", kParamFloat, 1, 0, 1, "Basics"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control.key);
    lume_test::expectControl(D().params[(size_t)r.index], r.control);
  }
  // Text controls keep their default in defaultText; the numeric fields of the frame tag text row
  // above are all 0.
  EXPECT_EQ(D().params[kSnBoxText].defaultText, "x: {x}  y: {y}");
  EXPECT_EQ(D().params[kSnPointText].defaultText, "{x},{y}");
  EXPECT_EQ(D().params[kSnWord].defaultText, "SUBJECT");
  // Eleven choices match the maximum of 10 in the row for index 2, as choices count from 0.
  EXPECT_EQ(D().params[kSnTrack].choices.size(), 11u);
  EXPECT_EQ(D().params[kSnPointStyle].choices[10], "Star");
}

TEST(SentryDescriptor, GroupsAndHelpTexts) {
  std::vector<std::string> order;
  std::set<std::string> keys;
  int helped = 0;
  for (const ParamSpec& s : D().params) {
    // Records a group only when first met. Basics returns at index 93 without adding a second
    // entry, so the list gives the order of first appearance.
    if (std::find(order.begin(), order.end(), s.group) == order.end()) order.push_back(s.group);
    EXPECT_TRUE(keys.insert(s.key).second) << s.key;
    helped += !s.help.empty();
    if (s.kind == kParamPopup) {
      // A popup's value is an index into its choices, so its maximum is one less than their
      // number. The cast comes before the subtraction, which keeps an empty list from wrapping
      // around to a huge value.
      EXPECT_EQ(s.maxValue, (double)s.choices.size() - 1) << s.key;
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Basics", "Find", "Frames", "Inside & Outside", "Base Grade", "Text Tags",
                                             "Animation", "Markers", "Connections", "Colour Cycle", "Palette"}));
  EXPECT_EQ(helped, 4);
  EXPECT_EQ(D().params[kSnMinBlob].help, "As a share of the frame width.");
  for (int i : {0, 1, 93, 94, 95}) EXPECT_EQ(D().params[(size_t)i].group, "Basics") << i;
  // Five colours of three channels each take 15 positions, 76 to 90.
  for (int i = 76; i <= 90; ++i) EXPECT_EQ(D().params[(size_t)i].group, "Palette") << i;
}

TEST(SentryDescriptor, PresetsListEachControlOnceAndWithinRange) {
  for (const Preset& p : D().presets) {
    lume_test::expectPresetFitsControls(D(), p);
  }
}

TEST(SentryDescriptor, PresetEffects) {
  // Params from withPreset hold a value for every control, so these checks can read the outcome
  // directly and not the preset's own list.
  const Params pm = withPreset("Point Map");
  EXPECT_EQ(pm.values[kSnShowBoxes], 0);
  EXPECT_EQ(pm.values[kSnShowPoints], 1);
  EXPECT_EQ(pm.values[kSnMaxPoints], 120);
  EXPECT_EQ(pm.values[kSnPointsOn], 1);

  const Preset& nav = preset("Navigator");
  // Asserted before the first text is read below.
  ASSERT_EQ(nav.texts.size(), 1u);
  EXPECT_EQ(nav.texts[0].first, kSnPointText);
  EXPECT_EQ(nav.texts[0].second, "{x}.{y}");

  // Red Alert: all six two-tone colours and palette colour 1, in list order after its own entries.
  const Preset& red = preset("Red Alert");
  // Takes the last nine entries: six for the two-tone colours and three for the palette colour.
  // The preset must list at least nine values for this range to be valid.
  const std::vector<std::pair<int32_t, double>> tail(red.values.end() - 9, red.values.end());
  EXPECT_EQ(tail, (std::vector<std::pair<int32_t, double>>{{kSnDuo1R, 0.25}, {kSnDuo1G, 0}, {kSnDuo1B, 0.02},
                                                           {kSnDuo2R, 1}, {kSnDuo2G, 0.25}, {kSnDuo2B, 0.2},
                                                           {kSnPal1R, 1}, {kSnPal1R + 1, 0.3}, {kSnPal1R + 2, 0.25}}));

  // Hairline touches no colour, so every colour stays at its default.
  const Params hair = withPreset("Hairline");
  const Params def = defaults();
  // Relies on the two-tone channels lying next to each other from kSnDuo1R to kSnDuo2B.
  for (int i = kSnDuo1R; i <= kSnDuo2B; ++i) EXPECT_EQ(hair.values[(size_t)i], def.values[(size_t)i]);
  for (int i = kSnPal1R; i < kSnPal1R + 15; ++i) EXPECT_EQ(hair.values[(size_t)i], def.values[(size_t)i]);

  // A listed value equal to the default leaves the control at its default.
  EXPECT_EQ(withPreset("Deep Water").values[kSnLabelSize], def.values[kSnLabelSize]);
}

TEST(SentryDescriptor, MakePresetAppendsSharedListsInOrder) {
  // The second argument is a list of lists. Its entries follow the preset's own values in the
  // order given, so {2, 1} comes first, then 34 from the first list, then 76 and 77 from the
  // second.
  const Preset p = makePreset("P", {{2, 1}}, {{{34, 0.1}}, {{76, 0.2}, {77, 0.3}}}, {{50, "t"}});
  EXPECT_EQ(p.values, (std::vector<std::pair<int32_t, double>>{{2, 1}, {34, 0.1}, {76, 0.2}, {77, 0.3}}));
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_EQ(p.texts[0].second, "t");
}

TEST(SentryDescriptor, FramesNeededOnlyForMotion) {
  // One set of values serves all eleven choices; only the Find By control changes between rounds,
  // so any difference in the answer comes from it.
  Params p = defaults();
  for (int choice = 0; choice <= 10; ++choice) {
    p.values[kSnTrack] = choice;
    EXPECT_EQ(D().framesNeeded(p), choice == kFindMotion ? 1 : 0) << choice;
  }
}
