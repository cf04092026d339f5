// The KAIROS descriptor: identity, controls, groups and presets as the host sees them.
#include <algorithm>

#include "common/descriptor_checks.h"
#include "kairos_test_util.h"

namespace {

using lume::kairosDescriptor;
using lume::LookDescriptor;
using lume::ParamSpec;

using lume_test::ControlRow;

// The columns are key, label, kind, default, minimum, maximum and group. Kind 0 is a continuous
// number, 1 a whole number, 2 an on/off switch and 3 a popup. A popup's value is the position of
// the choice, so its maximum is one less than the number of choices: mode runs from 0 to 9 for ten
// modes. A group's rows need not be adjacent; scanAngle belongs to Time Shape but stands after the
// Frame Grid rows.
const ControlRow kControls[] = {
    {"mode", "Mode", 3, 0, 0, 9, "Basics"},
    {"intensity", "Intensity", 3, 1, 0, 2, "Basics"},
    {"depth", "Reach Back (frames)", 1, 30, 2, 110, "Basics"},
    {"maxFrames", "Frame Budget", 1, 24, 2, 64, "Basics"},
    {"shape", "Time Shape", 3, 0, 0, 8, "Time Shape"},
    {"reverse", "Flip Time Shape", 2, 0, 0, 1, "Time Shape"},
    {"centerX", "Ring Centre X", 0, 0.5, 0, 1, "Time Shape"},
    {"centerY", "Ring Centre Y", 0, 0.5, 0, 1, "Time Shape"},
    {"wobble", "Wobble", 0, 0, 0, 1, "Time Shape"},
    {"wobbleFreq", "Wobble Frequency", 0, 3, 0.1, 20, "Time Shape"},
    {"wobbleSpeed", "Wobble Speed", 0, 1, -10, 10, "Time Shape"},
    {"repeats", "Mirror Count", 1, 1, 1, 12, "Time Shape"},
    {"mapWhite", "Shape Ceiling", 0, 1, 0.05, 2, "Time Shape"},
    {"smooth", "Frame Smoothing", 0, 1, 0, 1, "Time Shape"},
    {"stripDir", "Strip Direction", 3, 0, 0, 3, "Strip Scan"},
    {"scanSpeed", "Scan Speed (px per frame)", 0, 12, 0.25, 96, "Strip Scan"},
    {"slitPos", "Slit Position", 0, 0.5, 0, 1, "Strip Scan"},
    {"slitWidth", "Slit Width (px)", 0, 1, 1, 96, "Strip Scan"},
    {"echoes", "Trail Count", 3, 2, 0, 4, "Trails"},
    {"echoGap", "Trail Spacing (frames)", 3, 1, 0, 3, "Trails"},
    {"decay", "Trail Fade", 0, 0.75, 0.05, 1, "Trails"},
    {"blend", "Blend", 3, 0, 0, 4, "Trails"},
    {"echoColor", "Trail Colour", 3, 0, 0, 4, "Trails"},
    {"rainSpread", "Colour Spread", 0, 0.12, 0.02, 1, "Trails"},
    {"rainOffset", "Colour Offset / Tint Hue", 0, 0, 0, 1, "Trails"},
    {"keepStill", "Static Areas Stay Clean", 2, 1, 0, 1, "Trails"},
    {"motionStyle", "Motion View Style", 3, 0, 0, 3, "Motion View"},
    {"motionGain", "Motion Boost", 0, 2, 0.1, 10, "Motion View"},
    {"motionDark", "Dim Static Areas", 0, 0.85, 0, 1, "Motion View"},
    {"repeatLen", "Beat Length (frames)", 1, 6, 1, 48, "Time Glitch"},
    {"repeatChance", "Repeat Chance", 0, 0.3, 0, 1, "Time Glitch"},
    {"reverseChance", "Reverse Chance", 0, 0.1, 0, 1, "Time Glitch"},
    {"freezeChance", "Freeze Chance", 0, 0.2, 0, 1, "Time Glitch"},
    {"blockLayout", "Block Layout", 3, 0, 0, 2, "Time Glitch"},
    {"blockSize", "Block Size (px)", 0, 120, 8, 540, "Time Glitch"},
    {"blockAspect", "Block Height / Width", 0, 1, 0.1, 4, "Time Glitch"},
    {"cols", "Grid Columns", 1, 4, 1, 8, "Frame Grid"},
    {"cellStep", "Cell Spacing (frames)", 1, 6, 1, 48, "Frame Grid"},
    {"cellGap", "Gutter (px)", 0, 12, 0, 80, "Frame Grid"},
    {"scanAngle", "Scan Angle", 0, 0, -180, 180, "Time Shape"},
    {"scanDrift", "Shape Drift (per frame)", 0, 0, -0.2, 0.2, "Time Shape"},
    {"motionDelay", "Delay (frames)", 1, 2, 1, 30, "Motion View"},
    {"motionColor", "Motion Color", 3, 0, 0, 2, "Motion View"},
    {"motionHue", "Motion Colour Hue", 0, 0.08, 0, 1, "Motion View"},
    {"holdEvery", "Hold Frames", 1, 1, 1, 8, "Time Glitch"},
    {"segLen", "Segment Length", 1, 8, 1, 48, "Time Glitch"},
    {"ghost", "Live Underlay", 0, 0, 0, 1, "Time Glitch"},
    {"flash", "Flash On Jumps", 0, 0, 0, 1, "Time Glitch"},
    {"reroll", "New Pattern Every (frames)", 1, 6, 1, 48, "Time Glitch"},
    {"stagger", "Offset New Patterns", 2, 0, 0, 1, "Time Glitch"},
    {"blockGap", "Tile Border (px)", 0, 0, 0, 30, "Time Glitch"},
    {"chronoLayout", "Layout", 3, 1, 0, 1, "Multi-Exposure"},
    {"exposures", "Exposure Count", 1, 6, 2, 32, "Multi-Exposure"},
    {"exposureGap", "Exposure Spacing (frames)", 1, 4, 1, 30, "Multi-Exposure"},
    {"strobe", "Strobe Timing", 2, 0, 0, 1, "Multi-Exposure"},
    {"fExposure", "Exposure", 0, 0, -3, 3, "Output"},
    {"fContrast", "Contrast", 0, 1, 0.3, 2.5, "Output"},
    {"fSaturation", "Saturation", 0, 1, 0, 2, "Output"},
    {"tintHue", "Tint Hue", 0, 0.08, 0, 1, "Output"},
    {"tintAmount", "Tint", 0, 0, 0, 1, "Output"},
    {"fVignette", "Vignette", 0, 0, 0, 1, "Output"},
    {"fGrain", "Grain", 0, 0, 0, 1, "Output"},
    {"mix", "Mix", 0, 1, 0, 1, "Basics"},
};

TEST(KairosDescriptor, IdentityAndCallables) {
  // The accessor function itself is passed here, not the descriptor it returns.
  lume_test::expectIdentity(kairosDescriptor,
                            {"com.tandrellfx.kairos", "TANDRELL FX KAIROS v5.2",
                             "Bends time inside the frame: slit-scan, trails, colour channels out of step, long "
                             "exposures, motion-only views, stutters, time tiles, strip and multi-exposure photography.",
                             true});
  const LookDescriptor& d = kairosDescriptor();
  // These counts are asserted rather than expected, because front() and back() below need a list
  // that is not empty. A new control or preset has to be counted here as well as added to its
  // table.
  ASSERT_EQ(d.params.size(), 63u);
  ASSERT_EQ(d.presets.size(), 28u);
  EXPECT_EQ(d.params.front().key, "mode");
  // The last control belongs to the first group, Basics, so the list order is not the group order.
  EXPECT_EQ(d.params.back().key, "mix");
}

TEST(KairosDescriptor, EveryControlAsListed) {
  const LookDescriptor& d = kairosDescriptor();
  // The table is the expected side: a changed default, range, label or group in the descriptor
  // needs the same change in its row.
  lume_test::expectControlsFollow(d, kControls);
}

TEST(KairosDescriptor, PopupChoicesAndHelpTexts) {
  const LookDescriptor& d = kairosDescriptor();
  // Looks a control up by key, so these checks do not depend on its position among the controls.
  // The list is returned by value.
  auto choices = [&](const char* key) { return d.params[(size_t)lume::paramIndex(d, key)].choices; };
  using V = std::vector<std::string>;
  // Presets and tests store the mode as a number, so the order matters as much as the wording: 5
  // is Stutter, 6 is Time Blocks and 9 is Multi-Exposure. An entry inserted in the middle would
  // silently move the later presets to another mode.
  EXPECT_EQ(choices("mode"), (V{"Slit-Scan / Displace", "Trails", "Colour Out Of Step", "Long Exposure", "Motion Only",
                                "Stutter", "Time Blocks", "Strip Scan", "Frame Grid", "Multi-Exposure"}));
  // The default of 1 selects Standard, the middle entry.
  EXPECT_EQ(choices("intensity"), (V{"Light", "Standard", "Heavy"}));
  // Nine shapes for the values 0 to 8. Tidal Line uses the last one, 8, and Whirlpool uses 7,
  // Swirl.
  EXPECT_EQ(choices("shape"),
            (V{"Rows (top to bottom)", "Columns (left to right)", "Radial (rings)", "Displace By Luminance",
               "Displace By Saturation", "Displace By Hue", "Angle", "Swirl", "Centre line (now in the middle)"}));
  // Race Camera and Panorama Strip store 3, the newest strip at the top; Silk Scroll stores 0, the
  // newest on the right.
  EXPECT_EQ(choices("stripDir"), (V{"Newest on right", "Newest on left", "Newest at bottom", "Newest at top"}));
  // The stored value is the position, not the number of trails: the default 2 means 8 trails, and
  // Phantom Steps with 1 asks for 4.
  EXPECT_EQ(choices("echoes"), (V{"2", "4", "8", "16", "31"}));
  // Positions again, not frames: a stored 2 means a spacing of 4 frames, as in Candy Echo and Late
  // Colours.
  EXPECT_EQ(choices("echoGap"), (V{"1", "2", "4", "8"}));
  // This control sits in the Trails group, but the presets also set it for other modes: Night Bulb
  // and Taillights are both Long Exposure and differ in Average against Lighten, and Study In
  // Motion uses Lighten for its layers.
  EXPECT_EQ(choices("blend"), (V{"Average", "Lighten", "Screen", "Darken", "Add"}));
  // Candy Echo stores 1 for Rainbow and Channel Shift stores 4 for RGB Split.
  EXPECT_EQ(choices("echoColor"), (V{"Original", "Rainbow", "Single Tint", "Two Colours", "RGB Split"}));
  EXPECT_EQ(choices("motionStyle"), (V{"Grey Emboss", "Glow Over Original", "Coloured Motion", "Motion On Black"}));
  // Position 1 gives blocks as wide as the picture and position 2 blocks as high as the picture,
  // so swapping the two strip entries would make the labels contradict the grid.
  EXPECT_EQ(choices("blockLayout"), (V{"Grid", "Horizontal strips", "Vertical strips"}));
  // Warm Wake stores 2 for Heat, while Movement Halo stores 0 and keeps the original colours.
  EXPECT_EQ(choices("motionColor"), (V{"Original", "Single Colour", "Heat"}));
  // The default is 1, Layered, so the grid presets Lab Plates and Negative Strip have to set 0
  // themselves.
  EXPECT_EQ(choices("chronoLayout"), (V{"Grid", "Layered"}));

  // Only the controls that carry a help text are listed, by key; the loop below visits all
  // controls, not just these.
  const std::map<std::string, std::string> help = {
      {"depth", "The oldest frame the effect may pull from."},
      {"maxFrames", "Upper limit of frames read for one output frame. Lower = less memory, faster."},
      {"smooth", "0 = visible steps between moments, 1 = melted together."},
      {"scanDrift", "Slides the time shape a little every frame, so the scan travels."},
      {"motionDelay", "Compare against an older frame to pick up slow movement."},
      {"holdEvery", "Repeats every frame this many times for a choppy, step-printed feel."},
  };
  for (const ParamSpec& s : d.params) {
    auto it = help.find(s.key);
    // A control without an entry must have an empty help text, so adding help to another control
    // fails here until the map has it too. The key is printed to tell which control failed.
    EXPECT_EQ(s.help, it == help.end() ? std::string() : it->second) << s.key;
  }
}

TEST(KairosDescriptor, GroupsInOrderOfFirstControl) {
  // A group takes its place from the first control that names it. Later members do not move it:
  // mix comes last in the list, yet Basics stays first.
  EXPECT_EQ(lume_test::groupsInOrder(kairosDescriptor()), (std::vector<std::string>{"Basics", "Time Shape", "Strip Scan", "Trails", "Motion View",
                                             "Time Glitch", "Frame Grid", "Multi-Exposure", "Output"}));
}

// One expected preset: its name and the controls it sets, given by key so that the rows stay
// readable.
struct PresetRow {
  const char* name;
  // A vector of pairs keeps the written order, which the test compares too; a map would lose it.
  std::vector<std::pair<const char*, double>> values;
};

TEST(KairosDescriptor, PresetsWithTheirOverridesInOrder) {
  // Each row lists only the controls the preset sets itself. Popup values are positions: blend 2
  // in Candy Echo is Screen. The order of the rows counts as well, because other tests pick
  // presets by number; Hiccup has to stay at position 13, counted from zero.
  const std::vector<PresetRow> rows = {
      {"Tidal Line", {{"mode", 0}, {"shape", 8}, {"depth", 60}, {"maxFrames", 32}}},
      {"Ripple Clock", {{"mode", 0}, {"shape", 2}, {"depth", 30}}},
      {"Slow Glow", {{"mode", 0}, {"shape", 3}, {"depth", 20}, {"smooth", 0.6}}},
      {"Phantom Steps", {{"mode", 1}, {"echoes", 1}, {"echoGap", 1}, {"decay", 0.7}, {"blend", 0}}},
      {"Candy Echo",
       {{"mode", 1}, {"echoes", 2}, {"echoGap", 2}, {"decay", 0.85}, {"blend", 2}, {"echoColor", 1},
        {"rainSpread", 0.85}}},
      {"Channel Shift", {{"mode", 1}, {"echoes", 0}, {"echoGap", 2}, {"decay", 1}, {"blend", 0}, {"echoColor", 4}}},
      {"Late Colours", {{"mode", 2}, {"echoGap", 2}}},
      {"Night Bulb", {{"mode", 3}, {"depth", 16}, {"blend", 0}}},
      {"Taillights", {{"mode", 3}, {"depth", 24}, {"blend", 1}}},
      {"Movement Halo",
       {{"mode", 4}, {"motionStyle", 3}, {"motionColor", 0}, {"motionGain", 6}, {"motionDelay", 2},
        {"motionDark", 1}}},
      {"Warm Wake",
       {{"mode", 4}, {"motionStyle", 3}, {"motionColor", 2}, {"motionGain", 5}, {"motionDelay", 3},
        {"motionDark", 1}}},
      {"Relief Motion", {{"mode", 4}, {"motionStyle", 0}, {"motionDelay", 1}, {"motionGain", 3}}},
      {"Choppy Reel",
       {{"mode", 5}, {"holdEvery", 3}, {"repeatChance", 0}, {"reverseChance", 0}, {"freezeChance", 0}}},
      {"Hiccup",
       {{"mode", 5}, {"holdEvery", 4}, {"segLen", 8}, {"repeatLen", 2}, {"repeatChance", 1}, {"reverseChance", 0.2},
        {"freezeChance", 0.1}, {"ghost", 1}, {"flash", 0.4}}},
      {"Polaroid Mosaic",
       {{"mode", 6}, {"blockLayout", 0}, {"blockSize", 300}, {"blockAspect", 0.78}, {"repeatChance", 0.85},
        {"reroll", 12}, {"stagger", 1}, {"blockGap", 4}, {"depth", 40}}},
      {"Cut Timeline", {{"mode", 6}, {"blockLayout", 1}, {"blockSize", 120}, {"repeatChance", 0.5}, {"reroll", 6}}},
      {"Puzzle Clock",
       {{"mode", 6}, {"blockLayout", 0}, {"blockSize", 70}, {"repeatChance", 0.3}, {"reroll", 3}, {"stagger", 1},
        {"depth", 12}}},
      {"Lab Plates",
       {{"mode", 9}, {"chronoLayout", 0}, {"exposures", 12}, {"exposureGap", 4}, {"cellGap", 6}, {"fSaturation", 0},
        {"tintHue", 0.07}, {"tintAmount", 0.55}}},
      {"Negative Strip",
       {{"mode", 9}, {"chronoLayout", 0}, {"exposures", 20}, {"exposureGap", 2}, {"cellGap", 8}, {"fSaturation", 0},
        {"fContrast", 1.2}}},
      {"Study In Motion",
       {{"mode", 9}, {"chronoLayout", 1}, {"exposures", 6}, {"exposureGap", 4}, {"blend", 1}, {"strobe", 1}}},
      {"Race Camera", {{"mode", 7}, {"stripDir", 3}, {"scanSpeed", 8}, {"slitPos", 0.5}, {"depth", 110}}},
      {"Silk Scroll", {{"mode", 7}, {"stripDir", 0}, {"scanSpeed", 2}, {"slitWidth", 2}, {"depth", 110}}},
      {"Waterfall Scan",
       {{"mode", 0}, {"shape", 0}, {"depth", 40}, {"scanDrift", 0.02}, {"wobble", 0.3}, {"maxFrames", 32}}},
      {"Panorama Strip",
       {{"mode", 7}, {"stripDir", 3}, {"scanSpeed", 12}, {"slitWidth", 6}, {"depth", 110}, {"tintHue", 0.93},
        {"tintAmount", 0.7}, {"fContrast", 1.2}}},
      {"Taffy Rows", {{"mode", 0}, {"shape", 0}, {"repeats", 5}, {"wobble", 0.4}, {"depth", 24}}},
      {"Taffy Columns", {{"mode", 0}, {"shape", 1}, {"repeats", 5}, {"wobble", 0.4}, {"depth", 24}}},
      {"Whirlpool", {{"mode", 0}, {"shape", 7}, {"depth", 40}, {"wobble", 0.2}, {"maxFrames", 32}}},
      {"Press Check", {{"mode", 8}, {"cols", 4}, {"cellStep", 6}}},
  };
  const LookDescriptor& d = kairosDescriptor();
  // The loop indexes both lists with the same n, so a difference in length has to end the test
  // first.
  ASSERT_EQ(d.presets.size(), rows.size());
  for (size_t n = 0; n < rows.size(); ++n) {
    const lume::Preset& p = d.presets[n];
    // Adds the preset's name to any failure in this pass, including those raised inside the helper
    // below.
    SCOPED_TRACE(rows[n].name);
    EXPECT_EQ(p.name, rows[n].name);
    // These presets consist of numbers only.
    EXPECT_TRUE(p.texts.empty());
    // The inner loop reads the expected row at the same k, so the lengths must match. A failed
    // assertion leaves the whole test, and the presets after it are then not compared.
    ASSERT_EQ(p.values.size(), rows[n].values.size());
    for (size_t k = 0; k < p.values.size(); ++k) {
      // A preset refers to a control by its index in the descriptor, so the key is translated
      // before comparing. Pairs are matched by position: the same overrides in another order fail.
      EXPECT_EQ(p.values[k].first, lume::paramIndex(d, rows[n].values[k].first)) << rows[n].values[k].first;
      // Compares as doubles with a tolerance of a few units in the last place, enough for
      // fractions such as 0.85 that have no exact binary form.
      EXPECT_DOUBLE_EQ(p.values[k].second, rows[n].values[k].second) << rows[n].values[k].first;
    }
    // The checks above compare the preset with this table; this one sets it against the
    // descriptor's own controls. Some values sit right at a limit, such as a depth of 110 in the
    // strip scan presets, so narrowing a control's range can affect presets.
    lume_test::expectPresetFitsControls(d, p);
  }
}

}  // namespace
