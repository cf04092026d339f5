// The GLYPHIC descriptor: identity, the control table, choices, help texts,
// presets and the alphabet lookup by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/descriptor_checks.h"
#include "looks/glyphic/glyphic.h"
#include "resources/alphabets.h"

using lume::glyphicDescriptor;

namespace {

// The control table, in descriptor order.
const lume_test::ControlRow kRows[] = {
    {"intensity", "Intensity", 3, 1, 0, 2, "Basics"},
    {"charSize", "Character Size", 0, 16, 4, 80, "Basics"},
    {"cellAspect", "Cell Aspect", 0, 1.6, 0.8, 2.5, "Basics"},
    {"glyphScale", "Glyph Scale", 0, 1, 0.3, 2, "Basics"},
    {"seed", "Variation", 1, 0, 0, 999, "Basics"},
    {"showMatte", "Show Placement Mask", 2, 0, 0, 1, "Basics"},
    {"charSet", "Character Set", 3, 0, 0, 23, "Alphabet"},
    {"customText", "Custom Characters", 4, 0, 0, 0, "Alphabet"},
    {"mapping", "Fill Rule", 3, 0, 0, 3, "Alphabet"},
    {"textFade", "Dim Text In Shadows", 2, 1, 0, 1, "Alphabet"},
    {"bitmapGlyphs", "Pixel Glyphs", 0, 0, 0, 5, "Alphabet"},
    {"glyphWeight", "Glyph Weight", 0, 0, -1, 1, "Alphabet"},
    {"invert", "Invert", 2, 0, 0, 1, "Levels"},
    {"blankBelow", "Empty Below", 0, 0.05, 0, 0.6, "Levels"},
    {"autoLevels", "Auto Levels", 0, 1, 0, 1, "Levels"},
    {"localContrast", "Local Contrast", 0, 0.35, 0, 1, "Levels"},
    {"localArea", "Local Size (cells)", 0, 24, 2, 64, "Levels"},
    {"posterize", "Flat Tones", 1, 0, 0, 6, "Levels"},
    {"gamma", "Gamma", 0, 1, 0.3, 3, "Levels"},
    {"brightness", "Brightness", 0, 0, -0.5, 0.5, "Levels"},
    {"contrast", "Contrast", 0, 1, 0.3, 3, "Levels"},
    {"place", "Type Goes", 3, 2, 0, 2, "Placement"},
    {"subjectIs", "Detect Subject By", 3, 3, 0, 3, "Placement"},
    {"subjectThr", "Detection Level", 0, 0.55, 0.05, 0.95, "Placement"},
    {"subjectSoft", "Detection Softness", 0, 0.05, 0, 0.3, "Placement"},
    {"growSubject", "Expand Area (cells)", 1, 0, -3, 3, "Placement"},
    {"smoothSubject", "Smooth Area (cells)", 1, 0, 0, 4, "Placement"},
    {"favourCentre", "Centre Weight", 0, 0, 0, 1, "Placement"},
    {"elsewhere", "Empty Area Shows", 3, 0, 0, 4, "Fill & Backdrop"},
    {"elsewhereSat", "Empty Area Saturation", 0, 1, 0, 1.5, "Fill & Backdrop"},
    {"elsewhereBright", "Empty Area Brightness", 0, 1, 0.2, 1.5, "Fill & Backdrop"},
    {"background", "Backdrop", 3, 0, 0, 5, "Fill & Backdrop"},
    {"dotSpacing", "Dot Grid Spacing (cells)", 1, 2, 1, 6, "Fill & Backdrop"},
    {"dotSize", "Dot Size", 0, 0.25, 0.05, 1, "Fill & Backdrop"},
    {"motion", "Animation", 3, 0, 0, 4, "Animation"},
    {"speed", "Speed", 0, 1, 0, 6, "Animation"},
    {"decodeLen", "Unlock Time (frames)", 0, 36, 4, 240, "Animation"},
    {"rainAmount", "Rain Density", 0, 1, 0, 1, "Animation"},
    {"rainTrail", "Rain Tail (cells)", 0, 14, 4, 30, "Animation"},
    {"rainAfterglow", "Rain Glow", 0, 0.5, 0, 1, "Animation"},
    {"imageInRain", "Picture In Rain", 0, 0.5, 0, 1, "Animation"},
    {"edges", "Draw Edges  | / - \\", 2, 0, 0, 1, "Outlines"},
    {"edgeSens", "Outline Sensitivity", 0, 0.12, 0.02, 0.5, "Outlines"},
    {"edgeCov", "Outline Coverage", 0, 0.6, 0, 1, "Outlines"},
    {"ownEdgeColour", "Separate Outline Colour", 2, 0, 0, 1, "Outlines"},
    {"colorMode", "Type Colour", 3, 0, 0, 3, "Ink"},
    {"c1r", "Colour R", 0, 0.92, 0, 1, "Ink"},
    {"c1g", "Colour G", 0, 0.92, 0, 1, "Ink"},
    {"c1b", "Colour B", 0, 0.9, 0, 1, "Ink"},
    {"c2r", "Highlight Colour R", 0, 1, 0, 1, "Ink"},
    {"c2g", "Highlight Colour G", 0, 1, 0, 1, "Ink"},
    {"c2b", "Highlight Colour B", 0, 1, 0, 1, "Ink"},
    {"er", "Outline Colour R", 0, 1, 0, 1, "Ink"},
    {"eg", "Outline Colour G", 0, 1, 0, 1, "Ink"},
    {"eb", "Outline Colour B", 0, 1, 0, 1, "Ink"},
    {"bgr", "Backdrop R", 0, 0.11, 0, 1, "Ink"},
    {"bgg", "Backdrop G", 0, 0.11, 0, 1, "Ink"},
    {"bgb", "Backdrop B", 0, 0.11, 0, 1, "Ink"},
    {"inkr", "Fill Ink R", 0, 0.75, 0, 1, "Ink"},
    {"inkg", "Fill Ink G", 0, 0.75, 0, 1, "Ink"},
    {"inkb", "Fill Ink B", 0, 0.75, 0, 1, "Ink"},
    {"glow", "Glow", 0, 0, 0, 1.5, "Screen FX"},
    {"glowSize", "Glow Size", 0, 8, 1, 40, "Screen FX"},
    {"scanlines", "Scanlines", 0, 0, 0, 1, "Screen FX"},
    {"scanSize", "Scanline Size", 0, 2, 1, 8, "Screen FX"},
    {"flicker", "Flicker", 0, 0, 0, 1, "Screen FX"},
    {"glitchRows", "Row Jumps", 0, 0, 0, 0.4, "Screen FX"},
    {"glitchShift", "Jump Size (cells)", 0, 6, 0, 40, "Screen FX"},
    {"grain", "Grain", 0, 0, 0, 1, "Screen FX"},
    {"vignette", "Vignette", 0, 0, 0, 1, "Screen FX"},
    {"caption", "Caption", 4, 0, 0, 0, "Caption"},
    {"captionSize", "Caption Size", 0, 48, 8, 200, "Caption"},
    {"mix", "Mix", 0, 1, 0, 1, "Basics"},
};

using Choices = std::vector<std::string>;

// The controls that carry a help text, with its exact wording. The list is used in both
// directions: each key here must show its text, and a control whose key is missing here must have
// an empty help. Giving another control a help text therefore means adding a pair, or the second
// check fails.
const std::vector<std::pair<const char*, const char*>> kHelp = {
    {"charSize", "Character width on a 1080p frame; 4K scales to match."},
    {"cellAspect", "1.6 reads like a terminal, 1 gives square cells."},
    {"customText", "Type any phrase in any language; finish it with a space."},
    {"bitmapGlyphs", "Raise it for blocky, low-res letters."},
    {"blankBelow", "Leave dark cells empty below this level."},
    {"posterize", "0 keeps every tone; 2 to 6 gives poster-like steps."},
    {"elsewhere", "What fills the parts of the frame without type."},
    {"background", "What sits behind each letter."},
    {"glitchRows", "How often a row slips sideways."},
    {"caption", "A line of text set along the bottom edge."},
};

// Finds a control by key and returns a reference into the descriptor's own list, not a copy. An
// unknown key gives a negative index; that is recorded as a failure and the first control is
// returned instead, so the caller still has something valid to read. Its own comparison then
// probably fails as well, and the first message names the real cause. EXPECT is needed here
// because the ASSERT macros return without a value and do not compile in a function that returns
// one. The descriptor must hold at least one control.
const lume::ParamSpec& control(const char* key) {
  const lume::LookDescriptor& d = glyphicDescriptor();
  const int32_t i = lume::paramIndex(d, key);
  EXPECT_GE(i, 0) << key;
  return d.params[(size_t)(i < 0 ? 0 : i)];
}

// One preset as the table gives it: overrides by key in list order (colour
// triples after the own overrides), then the text overrides.
struct PresetRow {
  const char* name;
  // Choices, switches and whole numbers are kept as double too, next to the continuous values. For
  // a choice the number is the position in its list: place 2 means "Everywhere", and charSet 16
  // means row 16 of the alphabet table.
  std::vector<std::pair<const char*, double>> values;
  // Empty for a preset that leaves both text controls alone. The rows that fill it also set
  // charSet to 23, the custom entry after the last alphabet, so that their phrase is the one in
  // use. The blank that ends each phrase is part of the compared text.
  std::vector<std::pair<const char*, const char*>> texts;
};

// The rows stand in the order the descriptor lists its presets, since they are compared by
// position and not looked up by name. The table is built on the first call and lives until the
// program ends, so the returned reference stays valid. A row holds just what the preset overrides.
// Keep charSet as the first override of a row: the alphabet test reads the front value of the
// descriptor's preset as a table row, and the comparison with these rows fixes that order.
const std::vector<PresetRow>& presetRows() {
  static const std::vector<PresetRow> rows = {
      {"Club Night",
       {{"charSet", 2},       {"charSize", 14}, {"cellAspect", 1.25}, {"posterize", 3},  {"blankBelow", 0.4},
        {"colorMode", 2},     {"place", 2},     {"elsewhere", 1},     {"background", 0}, {"localContrast", 0.4},
        {"glyphWeight", 0.6}, {"c1r", 0.1},     {"c1g", 0.52},        {"c1b", 0.92},     {"c2r", 0.8},
        {"c2g", 0.96},        {"c2b", 0.15},    {"bgr", 0.02},        {"bgg", 0.02},     {"bgb", 0.03}},
       {}},
      {"Lyric Sheet",
       {{"charSet", 23},
        {"charSize", 13},
        {"place", 0},
        {"subjectIs", 1},
        {"subjectThr", 0.5},
        {"growSubject", 1},
        {"textFade", 1},
        {"elsewhere", 0},
        {"elsewhereSat", 0},
        {"elsewhereBright", 0.55},
        {"background", 0},
        {"c1r", 0.97},
        {"c1g", 0.97},
        {"c1b", 0.95},
        {"bgr", 0.42},
        {"bgg", 0.42},
        {"bgb", 0.42}},
       {{"customText", "NOTHING EVER STAYS THE SAME "}}},
      {"Woodblock",
       {{"charSet", 23},
        {"charSize", 11},
        {"place", 0},
        {"subjectIs", 0},
        {"subjectThr", 0.6},
        {"textFade", 0},
        {"invert", 1},
        {"blankBelow", 0},
        {"elsewhere", 2},
        {"background", 0},
        {"c1r", 0.95},
        {"c1g", 0.95},
        {"c1b", 0.95},
        {"bgr", 0.02},
        {"bgg", 0.02},
        {"bgb", 0.02},
        {"inkr", 0.92},
        {"inkg", 0.92},
        {"inkb", 0.92}},
       {{"customText", "THE LIGHT STAYS WITH US "}}},
      {"Starfield Script",
       {{"charSet", 6},
        {"charSize", 10},
        {"cellAspect", 1},
        {"blankBelow", 0.55},
        {"localContrast", 0.6},
        {"edges", 1},
        {"edgeSens", 0.1},
        {"edgeCov", 0.5},
        {"place", 2},
        {"elsewhere", 1},
        {"background", 0},
        {"glow", 0.5},
        {"glowSize", 6},
        {"c1r", 0.95},
        {"c1g", 0.95},
        {"c1b", 1},
        {"bgr", 0},
        {"bgg", 0},
        {"bgb", 0}},
       {}},
      {"Banknote",
       {{"charSet", 11},
        {"charSize", 9},
        {"edges", 1},
        {"edgeSens", 0.08},
        {"edgeCov", 0.8},
        {"blankBelow", 0.1},
        {"localContrast", 0.5},
        {"contrast", 1.3},
        {"place", 2},
        {"elsewhere", 1},
        {"background", 0},
        {"c1r", 0.85},
        {"c1g", 0.84},
        {"c1b", 0.8},
        {"bgr", 0.01},
        {"bgg", 0.01},
        {"bgb", 0.01}},
       {}},
      {"Tokyo Rain",
       {{"charSet", 19},
        {"charSize", 14},
        {"cellAspect", 1.3},
        {"motion", 4},
        {"speed", 1.2},
        {"rainTrail", 18},
        {"rainAfterglow", 0.6},
        {"imageInRain", 0.85},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"glow", 0.6},
        {"blankBelow", 0.02},
        {"c1r", 0.35},
        {"c1g", 1},
        {"c1b", 0.5},
        {"bgr", 0.01},
        {"bgg", 0.05},
        {"bgb", 0.02}},
       {}},
      {"Made Of Words",
       {{"charSet", 0},
        {"mapping", 3},
        {"charSize", 8},
        {"invert", 1},
        {"textFade", 1},
        {"blankBelow", 0.08},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"c1r", 0.08},
        {"c1g", 0.08},
        {"c1b", 0.1},
        {"bgr", 0.96},
        {"bgg", 0.96},
        {"bgb", 0.95}},
       {}},
      {"Unlock",
       {{"charSet", 14},
        {"charSize", 12},
        {"motion", 2},
        {"decodeLen", 48},
        {"colorMode", 2},
        {"place", 2},
        {"blankBelow", 0.04},
        {"brightness", 0.1},
        {"background", 0},
        {"elsewhere", 1},
        {"c1r", 0.32},
        {"c1g", 0.08},
        {"c1b", 0.38},
        {"c2r", 0.98},
        {"c2g", 0.28},
        {"c2b", 0.6},
        {"bgr", 0.09},
        {"bgg", 0.05},
        {"bgb", 0.11}},
       {}},
      {"Calligraphy",
       {{"charSet", 21},
        {"charSize", 13},
        {"cellAspect", 1.2},
        {"mapping", 2},
        {"invert", 1},
        {"textFade", 1},
        {"blankBelow", 0.15},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"c1r", 0.12},
        {"c1g", 0.28},
        {"c1b", 0.72},
        {"bgr", 0.95},
        {"bgg", 0.96},
        {"bgb", 0.98}},
       {}},
      {"Old Terminal",
       {{"charSet", 3},
        {"charSize", 9},
        {"place", 2},
        {"blankBelow", 0.06},
        {"background", 0},
        {"elsewhere", 1},
        {"glow", 1},
        {"glowSize", 6},
        {"scanlines", 0.25},
        {"flicker", 0.1},
        {"vignette", 0.5},
        {"c1r", 0.45},
        {"c1g", 1},
        {"c1b", 0.55},
        {"bgr", 0.02},
        {"bgg", 0.07},
        {"bgb", 0.03}},
       {}},
      {"Signboard",
       {{"charSet", 5},
        {"charSize", 10},
        {"colorMode", 2},
        {"place", 2},
        {"blankBelow", 0},
        {"background", 0},
        {"elsewhere", 1},
        {"glow", 0.5},
        {"c1r", 0.62},
        {"c1g", 0.12},
        {"c1b", 0.48},
        {"c2r", 1},
        {"c2g", 0.75},
        {"c2b", 0.95},
        {"bgr", 0.78},
        {"bgg", 0.32},
        {"bgb", 0.66}},
       {}},
      {"Architect",
       {{"charSet", 0},
        {"charSize", 11},
        {"edges", 1},
        {"edgeSens", 0.1},
        {"edgeCov", 0.7},
        {"blankBelow", 0.1},
        {"ownEdgeColour", 1},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"c1r", 0.78},
        {"c1g", 0.87},
        {"c1b", 1},
        {"bgr", 0.06},
        {"bgg", 0.17},
        {"bgb", 0.44}},
       {}},
      {"Teletext",
       {{"charSet", 13},
        {"charSize", 9},
        {"mapping", 2},
        {"motion", 3},
        {"speed", 3},
        {"invert", 1},
        {"textFade", 1},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"glitchRows", 0.12},
        {"scanlines", 0.35},
        {"c1r", 0.78},
        {"c1g", 0.78},
        {"c1b", 0.78},
        {"bgr", 0.2},
        {"bgg", 0.2},
        {"bgb", 0.2}},
       {}},
      {"Fax Machine",
       {{"charSet", 10},   {"charSize", 22}, {"bitmapGlyphs", 2.2}, {"glyphWeight", 1}, {"glyphScale", 1.15},
        {"place", 0},      {"subjectIs", 3}, {"subjectThr", 0.45},  {"growSubject", 1}, {"smoothSubject", 1},
        {"edges", 1},      {"edgeCov", 0.3}, {"blankBelow", 0.15},  {"background", 0},  {"elsewhere", 4},
        {"dotSpacing", 2}, {"dotSize", 0.2}, {"c1r", 0.97},         {"c1g", 0.97},      {"c1b", 0.95},
        {"bgr", 0.12},     {"bgg", 0.12},    {"bgb", 0.12},         {"inkr", 0.8},      {"inkg", 0.8},
        {"inkb", 0.8}},
       {}},
      {"Command Line",
       {{"charSet", 3},
        {"charSize", 9},
        {"glyphWeight", 0.4},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"c1r", 0.85},
        {"c1g", 0.95},
        {"c1b", 0.85},
        {"bgr", 0.02},
        {"bgg", 0.02},
        {"bgb", 0.02}},
       {}},
      {"Bead Mosaic",
       {{"charSet", 16},
        {"charSize", 8},
        {"colorMode", 1},
        {"place", 2},
        {"background", 0},
        {"elsewhere", 1},
        {"glyphWeight", 0.5},
        {"bgr", 0.02},
        {"bgg", 0.02},
        {"bgb", 0.02}},
       {}},
  };
  return rows;
}

}  // namespace

// Hands over the function itself instead of its result. The description names 23 alphabets, which
// is the number of rows in the alphabet table (0 to 22). Adding an alphabet therefore touches this
// text, the charSet maximum and the 23 that presets use for custom text.
TEST(GlyphicDescriptor, IdentityAndCallables) {
  lume_test::expectIdentity(glyphicDescriptor,
                            {"com.tandrellfx.glyphic", "TANDRELL FX GLYPHIC v5.2",
                             "Turns the picture into type: 23 alphabets, your own words, subject-aware placement, "
                             "tone controls, fills, rain, decode and shimmer motion, glow and screen finishes.",
                             false});
}

TEST(GlyphicDescriptor, ControlsFollowTheTable) {
  const lume::LookDescriptor& d = glyphicDescriptor();
  // A fatal failure inside a helper ends the helper alone, not the test that called it. This
  // wrapper stops the test as well, so the checks below do not run on a control list already known
  // to be wrong.
  ASSERT_NO_FATAL_FAILURE(lume_test::expectControlsFollow(d, kRows));
  // Counts the controls that hold a number: the table has 73 rows, and customText and caption are
  // the two of text kind, which leaves 71. The figure is written out, so adding a row to the table
  // means updating it too.
  EXPECT_EQ(std::count_if(d.params.begin(), d.params.end(),
                          [](const lume::ParamSpec& s) { return s.kind != lume::kParamText; }),
            71);
  // The table's numeric columns are just 0 for a text control, so the default texts are checked
  // here. The trailing blank counts.
  EXPECT_EQ(control("customText").defaultText, "EVERYTHING CHANGES ");
  EXPECT_EQ(control("caption").defaultText, "");
  // Two blanks after "Edges" and the backslash at the very end.
  EXPECT_EQ(control("edges").label, std::string("Draw Edges") + "  " + "| / - " + '\\');
}

TEST(GlyphicDescriptor, HelpTextsOnTenControls) {
  const lume::LookDescriptor& d = glyphicDescriptor();
  for (const auto& [key, help] : kHelp) EXPECT_EQ(control(key).help, help) << key;
  // The reverse check: it walks all the controls and expects an empty help wherever the key is not
  // in the list. Without it, a stray help text on another control would go unnoticed by the loop
  // above.
  for (const lume::ParamSpec& s : d.params) {
    const bool listed = std::any_of(kHelp.begin(), kHelp.end(), [&](const auto& h) { return s.key == h.first; });
    if (!listed) {
      EXPECT_EQ(s.help, "") << s.key;
    }
  }
}

// The order of the choices matters as much as their wording, because presets and defaults store a
// position. Tokyo Rain's motion 4 is "Falling rain" because that text stands fifth. Inserting a
// choice in the middle would give existing numbers another meaning, and the control's maximum must
// stay one below the number of choices.
TEST(GlyphicDescriptor, ChoiceTexts) {
  Choices sets;
  // The expected names are read from the alphabet table, so the control has to follow the table
  // row for row. The two checks after the loop fix its ends by name, since a list taken from the
  // table could not reveal a change there.
  for (const lume::AlphabetEntry& e : lume::AlphabetTable) sets.push_back(e.name);
  EXPECT_EQ(sets.front(), "Classic Ramp");
  EXPECT_EQ(sets.back(), "Hanzi");
  // The custom entry is no row of the table. It comes after row 22 and so takes position 23, the
  // value that Lyric Sheet and Woodblock store.
  sets.push_back("Custom (below)");
  EXPECT_EQ(control("charSet").choices, sets);
  EXPECT_EQ(control("intensity").choices, (Choices{"Light", "Standard", "Heavy"}));
  EXPECT_EQ(control("mapping").choices, (Choices{"By brightness", "Repeat my text", "Random", "English words"}));
  EXPECT_EQ(control("place").choices, (Choices{"On the subject", "Around the subject", "Everywhere"}));
  EXPECT_EQ(control("subjectIs").choices,
            (Choices{"Dark areas", "Bright areas", "Colourful areas", "Person / object (auto)"}));
  // This list and the backdrop's share several texts at different positions: "1-bit pixels" is 2
  // here and 5 there, "Solid colour" is 1 here and 0 there. A number cannot be carried from one
  // control to the other. Fax Machine, with elsewhere 4 and background 0, gets a dot grid around a
  // solid colour.
  EXPECT_EQ(control("elsewhere").choices,
            (Choices{"Image", "Solid colour", "1-bit pixels", "Tone blocks", "Dot grid"}));
  EXPECT_EQ(control("background").choices,
            (Choices{"Solid colour", "Dimmed image", "Transparent", "Dot grid", "Tone blocks", "1-bit pixels"}));
  EXPECT_EQ(control("motion").choices, (Choices{"None", "Scrolling lines", "Unlock", "Shimmer", "Falling rain"}));
  EXPECT_EQ(control("colorMode").choices,
            (Choices{"Single colour", "Original colours", "Two-tone gradient", "Original per pixel"}));
}

// A group takes its place from its first control and appears once. The mix control shows why this
// matters: it is the last control of the descriptor but belongs to "Basics", which must still come
// first and must not turn up again after "Caption".
TEST(GlyphicDescriptor, GroupsInOrderOfFirstControl) {
  EXPECT_EQ(lume_test::groupsInOrder(glyphicDescriptor()), (std::vector<std::string>{"Basics", "Alphabet", "Levels", "Placement", "Fill & Backdrop",
                                             "Animation", "Outlines", "Ink", "Screen FX", "Caption"}));
  EXPECT_EQ(glyphicDescriptor().params.back().key, "mix");
  EXPECT_EQ(glyphicDescriptor().params.back().group, "Basics");
}

// Compares each preset with its row in full: name, numeric overrides, text overrides. The rows
// name controls by key while the descriptor stores indices, so the keys are translated first.
// Adding, removing or moving a preset needs the same change in the row table.
TEST(GlyphicDescriptor, PresetsInOrderWithTheirOverrides) {
  const lume::LookDescriptor& d = glyphicDescriptor();
  const std::vector<PresetRow>& rows = presetRows();
  // Fatal on purpose: the loop uses one index for both lists and would read past the end of the
  // shorter one.
  ASSERT_EQ(d.presets.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const lume::Preset& p = d.presets[i];
    const PresetRow& r = rows[i];
    // Adds the preset's name to failures reported during this pass, since the comparisons below
    // would otherwise show bare index and value pairs.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(p.name, r.name);
    std::vector<std::pair<int32_t, double>> want;
    // Turns keys into control indices. Club Night begins with charSet 2, charSize 14 and
    // cellAspect 1.25; these controls stand at 6, 1 and 2 in the control table, so the list begins
    // (6, 2), (1, 14), (2, 1.25). A misspelt key becomes a negative index, which shows up as a
    // mismatch.
    for (const auto& [key, v] : r.values) want.emplace_back(lume::paramIndex(d, key), v);
    // Compares order as well as content, and the doubles without tolerance. That holds as long as
    // both sides come from the same decimal literal: 0.1 equals 0.1, but a value that had passed
    // through float would differ.
    EXPECT_EQ(p.values, want);
    std::vector<std::pair<int32_t, std::string>> texts;
    for (const auto& [key, t] : r.texts) texts.emplace_back(lume::paramIndex(d, key), t);
    EXPECT_EQ(p.texts, texts);
    // No preset names a control twice, and every value lies in its control's range.
    lume_test::expectPresetFitsControls(d, p);
  }
}

// Ties the bare charSet numbers to alphabet names, so inserting or moving a table row fails here
// even though the presets' numbers still match their rows. Lyric Sheet and Woodblock are left out
// because their value 23 is the custom entry, and the table has no row for it.
TEST(GlyphicDescriptor, PresetAlphabetsAreTheNamedRows) {
  // The alphabet each preset names, by table row.
  const std::vector<std::pair<const char*, const char*>> named = {{"Club Night", "Quadrant Blocks"},
                                                                  {"Starfield Script", "Dots"},
                                                                  {"Banknote", "Hatch"},
                                                                  {"Tokyo Rain", "Katakana"},
                                                                  {"Made Of Words", "Classic Ramp"},
                                                                  {"Unlock", "Hex"},
                                                                  {"Calligraphy", "Kanji"},
                                                                  {"Old Terminal", "ASCII Detailed"},
                                                                  {"Signboard", "Bars"},
                                                                  {"Architect", "Classic Ramp"},
                                                                  {"Teletext", "Binary"},
                                                                  {"Fax Machine", "Bold ASCII"},
                                                                  {"Command Line", "ASCII Detailed"},
                                                                  {"Bead Mosaic", "Braille"}};
  const lume::LookDescriptor& d = glyphicDescriptor();
  const int32_t charSet = lume::paramIndex(d, "charSet");
  for (const auto& [preset, alphabet] : named) {
    const auto it =
        std::find_if(d.presets.begin(), d.presets.end(), [&](const lume::Preset& p) { return p.name == preset; });
    // Both checks are fatal because the lines after them use the iterator and its first value. A
    // failure ends the whole test, so later pairs are not looked at.
    ASSERT_NE(it, d.presets.end()) << preset;
    ASSERT_FALSE(it->values.empty());
    // The next line uses the first override as a table row, which makes sense just for charSet, so
    // its position at the front is part of what a preset must keep.
    EXPECT_EQ(it->values.front().first, charSet);
    // The stored double becomes a row number: Bead Mosaic's 16 leads to "Braille". The names are
    // compared by their characters, not by pointer.
    EXPECT_STREQ(lume::AlphabetTable[(size_t)it->values.front().second].name, alphabet) << preset;
  }
}

// A name that matches no row gives 0, the same answer as the real first row "Classic Ramp", so a
// caller cannot tell a miss from that alphabet by the result. The cases cover different case, a
// blank before or after, a mere beginning such as "He", the empty name, and "Custom (below)",
// which is a choice of the control but not a row and so gives 0, not 23.
TEST(GlyphicDescriptor, AlphabetIndexMatchesExactNamesOnly) {
  const struct {
    const char* name;
    int32_t index;
  } cases[] = {
      {"Classic Ramp", 0},   {"Hex", 14},        {"Braille", 16}, {"Hanzi", 22},
      {"Katakana", 19},      {"Bold ASCII", 10}, {"hex", 0},      {"braille", 0},
      {"Hex ", 0},           {" Hex", 0},        {"", 0},         {"He", 0},
      {"Custom (below)", 0}, {"HEX", 0},
  };
  // The quotes in the message make a leading or trailing blank visible, which is the whole
  // difference between "Hex" and "Hex ".
  for (const auto& c : cases) EXPECT_EQ(lume::alphabetIndex(c.name), c.index) << '"' << c.name << '"';
  // A null name counts as a miss too and must not be read.
  EXPECT_EQ(lume::alphabetIndex(nullptr), 0);
  // Takes each row's name back to its own index. This also requires the names to be unique: if two
  // rows shared one, the lookup could return a single index for both, and one of the two would
  // fail.
  for (int32_t i = 0; i < lume::kAlphabetCount; ++i)
    EXPECT_EQ(lume::alphabetIndex(lume::AlphabetTable[(size_t)i].name), i);
}
