// The JOSTLE descriptor: the control order the render and the auto-zoom key
// rely on, the groups as the host shows them, and presets that fit the controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/descriptor_checks.h"
#include "looks/jostle/jostle.h"

namespace {

const lume::LookDescriptor& d() { return lume::jostleDescriptor(); }

// The value a control ends up with under a preset: its default, unless the preset lists the index.
// If an index is listed twice, the last entry wins. The index must be a valid position in params,
// as it is not checked here.
double presetValue(const lume::Preset& p, int32_t index) {
  double v = d().params[(size_t)index].defaultValue;
  for (const auto& [i, value] : p.values)
    if (i == index) v = value;
  return v;
}

}  // namespace

// Ties three things together for each control: its index constant, its place in the descriptor and
// its key. A control added or moved in the look needs the same change in this table, at the same
// row.
TEST(JostleDescriptor, ControlsInTheOrderTheRenderReads) {
  // Each index the render reads names the control it means.
  const struct {
    int32_t index;
    const char* key;
    int32_t kind;
  } controls[] = {
      {lume::kJoIntensity, "intensity", lume::kParamPopup},        {lume::kJoAmount, "amount", lume::kParamFloat},
      {lume::kJoTake, "take", lume::kParamInt},                    {lume::kJoQuality, "quality", lume::kParamPopup},
      {lume::kJoLens, "lens", lume::kParamFloat},                  {lume::kJoDigitalZoom, "digitalZoom", lume::kParamCheckbox},
      {lume::kJoClipLens, "clipLens", lume::kParamFloat},          {lume::kJoSubjectDist, "subjectDist", lume::kParamFloat},
      {lume::kJoTimeOffset, "timeOffset", lume::kParamFloat},      {lume::kJoPanPct, "panPct", lume::kParamFloat},
      {lume::kJoTiltPct, "tiltPct", lume::kParamFloat},            {lume::kJoRollPct, "rollPct", lume::kParamFloat},
      {lume::kJoTransPct, "transPct", lume::kParamFloat},          {lume::kJoPushPct, "pushPct", lume::kParamFloat},
      {lume::kJoRollPivot, "rollPivot", lume::kParamFloat},        {lume::kJoDrift, "drift", lume::kParamFloat},
      {lume::kJoDriftSpeed, "driftSpeed", lume::kParamFloat},      {lume::kJoLean, "lean", lume::kParamFloat},
      {lume::kJoNervousness, "nervousness", lume::kParamFloat},    {lume::kJoCorrections, "corrections", lume::kParamFloat},
      {lume::kJoAimError, "aimError", lume::kParamFloat},          {lume::kJoGlances, "glances", lume::kParamFloat},
      {lume::kJoGlanceEvery, "glanceEvery", lume::kParamFloat},    {lume::kJoBreathing, "breathing", lume::kParamFloat},
      {lume::kJoBpm, "bpm", lume::kParamFloat},                    {lume::kJoBreathRise, "breathRise", lume::kParamFloat},
      {lume::kJoWalk, "walk", lume::kParamFloat},                  {lume::kJoSpm, "spm", lume::kParamFloat},
      {lume::kJoStepNod, "stepNod", lume::kParamFloat},            {lume::kJoBumps, "bumps", lume::kParamFloat},
      {lume::kJoBumpEvery, "bumpEvery", lume::kParamFloat},        {lume::kJoBumpRing, "bumpRing", lume::kParamFloat},
      {lume::kJoRecSource, "recSource", lume::kParamPopup},        {lume::kJoRecBlend, "recBlend", lume::kParamPopup},
      {lume::kJoRecAmount, "recAmount", lume::kParamFloat},        {lume::kJoShutter, "shutter", lume::kParamPopup},
      {lume::kJoRollingShutter, "rollingShutter", lume::kParamFloat}, {lume::kJoDisplayRef, "displayRef", lume::kParamCheckbox},
      {lume::kJoEdges, "edges", lume::kParamPopup},                {lume::kJoZoomLimit, "zoomLimit", lume::kParamFloat},
      {lume::kJoShow, "show", lume::kParamPopup},                  {lume::kJoMix, "mix", lume::kParamFloat},
  };
  // This has to stop the test on a mismatch, because the loop below uses the row number to index
  // params and would run past the end of a shorter list.
  ASSERT_EQ(d().params.size(), std::size(controls));
  for (size_t i = 0; i < std::size(controls); ++i) {
    SCOPED_TRACE(controls[i].key);
    // The row number stands in for the position, so a constant that has slipped by one fails here
    // even if the keys are still in order.
    EXPECT_EQ(controls[i].index, (int32_t)i);
    EXPECT_EQ(d().params[i].key, controls[i].key);
    EXPECT_EQ(d().params[i].kind, controls[i].kind);
    EXPECT_EQ(d().params[i].flags, 0);  // every control is a host control that may vary
  }
}

TEST(JostleDescriptor, EveryControlIsUsable) {
  std::set<std::string> keys, labels;
  for (const lume::ParamSpec& s : d().params) {
    SCOPED_TRACE(s.key);
    // insert reports false in second when the value is already in the set, so a repeated key or
    // label fails at its second use.
    EXPECT_TRUE(keys.insert(s.key).second);
    EXPECT_TRUE(labels.insert(s.label).second);
    EXPECT_LE(s.minValue, s.defaultValue);
    EXPECT_LE(s.defaultValue, s.maxValue);
    if (s.kind == lume::kParamPopup) {
      ASSERT_FALSE(s.choices.empty());
      // A popup's value is the zero-based position of a choice, so seven choices give a maximum of
      // 6. The cast applies to the size before 1 is taken off, which keeps the subtraction in
      // floating point.
      EXPECT_EQ(s.maxValue, (double)s.choices.size() - 1);
    } else {
      EXPECT_TRUE(s.choices.empty());
    }
  }
  // The two motion-preset popups offer the same seven choices.
  EXPECT_EQ(d().params[lume::kJoRecSource].choices, d().params[lume::kJoRecBlend].choices);
  EXPECT_EQ(d().params[lume::kJoRecSource].choices.size(), 7u);
}

TEST(JostleDescriptor, GroupsInTheOrderOfTheirFirstControl) {
  const std::vector<std::string> want = {"Basics",         "Lens & Framing", "Operator Hands",
                                         "Body Motion",    "Knocks",         "Motion Presets",
                                         "Shutter",        "Frame Edges",    "Diagnostics"};
  EXPECT_EQ(lume_test::groupsInOrder(d()), want);
  // The mix is the last control in the list yet belongs to the first group, so it must not open a
  // new group at the end.
  EXPECT_EQ(d().params[lume::kJoMix].group, "Basics");
}

TEST(JostleDescriptor, PresetsFitTheControls) {
  const std::vector<std::string> names = {"Observer", "Intimate",   "Field Doc", "Arm's Length", "Tag Along",
                                          "Chase",    "Earthquake", "Float",     "Back Seat"};
  // The loop indexes presets by the position in names, and the check on "Float" after it reads
  // presets[7], so a different count has to end the test here.
  ASSERT_EQ(d().presets.size(), names.size());
  for (size_t n = 0; n < names.size(); ++n) {
    const lume::Preset& p = d().presets[n];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, names[n]);
    EXPECT_TRUE(p.texts.empty());
    // A fatal failure inside a helper only returns from that helper. The wrapper ends this test as
    // well, before the loop below uses the preset's indices.
    ASSERT_NO_FATAL_FAILURE(lume_test::expectPresetFitsControls(d(), p));
    for (const auto& [i, v] : p.values) {
      // The index is used on params in the next line, so one that is too large must stop the test
      // rather than just be reported.
      ASSERT_LT(i, lume::kJostleParamCount);
      const lume::ParamSpec& s = d().params[(size_t)i];
      // Popups, checkboxes and whole-number controls store their values as doubles too, so a
      // preset could hold 2.5 for a popup. Rounding must leave the value unchanged: 3.0 passes,
      // 2.5 does not.
      if (s.kind != lume::kParamFloat) {
        EXPECT_EQ(v, std::round(v)) << s.key;
      }
      // A preset leaves the time, the view and the mix alone.
      EXPECT_NE(i, lume::kJoTimeOffset);
      EXPECT_NE(i, lume::kJoShow);
      EXPECT_NE(i, lume::kJoMix);
      // The edge control is off limits as well. Listing any of these four fails, even with the
      // control's default as the value.
      EXPECT_NE(i, lume::kJoEdges);
    }
    // Read through presetValue, so a preset that leaves this control out is judged by the
    // control's default.
    EXPECT_NE(presetValue(p, lume::kJoRecSource), 0.0);  // every preset carries a motion preset
    // Only "Earthquake" mixes in a second motion preset: "Running".
    EXPECT_EQ(presetValue(p, lume::kJoRecBlend), p.name == "Earthquake" ? 3.0 : 0.0);
  }
  // "Float" has no nervous hands and no breathing.
  const lume::Preset& f = d().presets[7];
  // A zero may come from the preset or from the control's default; both count.
  for (int32_t i : {lume::kJoNervousness, lume::kJoBreathing, lume::kJoBreathRise}) EXPECT_EQ(presetValue(f, i), 0.0);
  EXPECT_EQ(presetValue(f, lume::kJoRecSource), 4.0);  // "Gimbal"
}

// The getter itself is handed over, not its result, so the helper can make the calls.
TEST(JostleDescriptor, IdentityAndRender) {
  // The getter builds once.
  lume_test::expectIdentity(lume::jostleDescriptor, {"com.tandrellfx.jostle", "TANDRELL FX JOSTLE v5.2", nullptr, false});
  // Building into a used descriptor replaces what it held.
  lume::LookDescriptor again = d();
  // The changes go to a copy, so the shared descriptor that the other tests read stays as it was.
  // The added control and preset make each count one too high, and only a rebuild that clears the
  // lists gets back to 42 controls and 9 presets; one that appended would end with 19 presets.
  again.params.push_back(lume::ParamSpec{});
  again.presets.push_back(lume::Preset{});
  lume::makeJostle(again);
  EXPECT_EQ(again.params.size(), d().params.size());
  EXPECT_EQ(again.presets.size(), d().presets.size());
}
