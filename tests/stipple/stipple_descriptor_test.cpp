/*
 * Pins the descriptor of the stipple look: its identity strings, control table, choice lists,
 * group order and presets. One table of expected rows drives the control check, and the other
 * tests compare literal lists against the same descriptor. Presets are checked both as stored
 * override lists and as the full set of values they give. Choices and presets are addressed by
 * position, so a reordering in the descriptor shows up here even when no text changes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/descriptor_checks.h"
#include "looks/stipple/stipple.h"
#include "stipple_test_util.h"

using lume::stippleDescriptor;

namespace {

// The control table, in descriptor order.
const lume_test::ControlRow kRows[] = {
    {"intensity", "Intensity", 3, 1, 0, 2, "Basics"},
    {"palette", "Palette", 3, 0, 0, 12, "Colour Set"},
    {"foundCount", "Colours Taken From Clip", 1, 6, 2, 16, "Colour Set"},
    {"method", "Pattern", 3, 2, 0, 9, "Pattern"},
    {"pixelSize", "Pixel Size", 0, 4, 1, 32, "Basics"},
    {"pixelAspect", "Pixel Aspect", 0, 1, 0.5, 2, "Basics"},
    {"ditherStrength", "Pattern Strength", 0, 1, 0, 2, "Pattern"},
    {"levels", "Tone Steps", 1, 4, 2, 16, "Colour Set"},
    {"exposure", "Exposure", 0, 0, -2, 2, "Basics"},
    {"contrast", "Contrast", 0, 1, 0.5, 2.5, "Basics"},
    {"duoDarkR", "Two-Tone Dark R", 0, 0.1, 0, 1, "Colour Set"},
    {"duoDarkG", "Two-Tone Dark G", 0, 0.08, 0, 1, "Colour Set"},
    {"duoDarkB", "Two-Tone Dark B", 0, 0.3, 0, 1, "Colour Set"},
    {"duoLightR", "Two-Tone Light R", 0, 1, 0, 1, "Colour Set"},
    {"duoLightG", "Two-Tone Light G", 0, 0.45, 0, 1, "Colour Set"},
    {"duoLightB", "Two-Tone Light B", 0, 0.55, 0, 1, "Colour Set"},
    {"clash", "Two Colours Per Cell", 2, 0, 0, 1, "Colour Set"},
    {"clashCell", "Cell Size (px)", 1, 8, 2, 16, "Colour Set"},
    {"edges", "Line Art", 2, 0, 0, 1, "Line Art"},
    {"edgeThreshold", "Line Sensitivity", 0, 0.25, 0.02, 1, "Line Art"},
    {"edgeColour", "Line Colour", 3, 0, 0, 1, "Line Art"},
    {"display", "Screen", 3, 0, 0, 3, "Screen & Paper"},
    {"displayAmount", "Grid & Scanlines", 0, 0.5, 0, 1, "Screen & Paper"},
    {"crtMask", "Phosphor Pattern", 0, 0.3, 0, 1, "Screen & Paper"},
    {"crtCurve", "Tube Bulge", 0, 0, 0, 0.5, "Screen & Paper"},
    {"misreg", "Ink Offset", 0, 2.5, 0, 12, "Screen & Paper"},
    {"paper", "Paper Grain", 0, 0.5, 0, 1, "Screen & Paper"},
    {"vignette", "Vignette", 0, 0, 0, 1, "Screen & Paper"},
    {"tiles", "Tiles Across", 1, 1, 1, 4, "Tiles"},
    {"mix", "Mix", 0, 1, 0, 1, "Basics"},
};

}  // namespace

TEST(StippleDescriptor, IdentityAndRender) {
  // The function itself is passed here, not its result. The adjacent literals of the description
  // join into one string, so the space that ends a piece is part of the expected text.
  lume_test::expectIdentity(stippleDescriptor,
                            {"com.tandrellfx.stipple", "TANDRELL FX STIPPLE v5.2",
                             "Squeezes the picture into a handful of colours like old screens and cheap print: "
                             "ordered or diffused dots, two colours per cell, line art, LCD / CRT / two-drum print "
                             "finish.",
                             false});
}

TEST(StippleDescriptor, ControlsFollowTheTable) {
  const lume::LookDescriptor& d = stippleDescriptor();
  // A fatal failure inside a helper only returns from that helper; the wrapper makes it end this
  // test too, before the lookups by index below.
  ASSERT_NO_FATAL_FAILURE(lume_test::expectControlsFollow(d, kRows));
  EXPECT_EQ(d.params.back().key, "mix");
  EXPECT_EQ(d.params[lume::kStPixelSize].help, "How big each block is, measured on a 1080p frame.");
  EXPECT_EQ(d.params[lume::kStClash].help,
            "Every small cell gets just two colours, so colours bump into each other at the cell edges.");
  EXPECT_EQ(d.params[lume::kStTiles].help, "Splits the frame into a grid; every tile gets its own pattern.");
  // Each non-empty help text adds one. With the three texts above already matched, a total of 3
  // means that no other control carries help, so adding help to a control means updating this
  // count.
  int withHelp = 0;
  for (const lume::ParamSpec& s : d.params) withHelp += !s.help.empty();
  EXPECT_EQ(withHelp, 3);
}

TEST(StippleDescriptor, ChoiceTexts) {
  const lume::LookDescriptor& d = stippleDescriptor();
  EXPECT_EQ(d.params[lume::kStIntensity].choices, (std::vector<std::string>{"Light", "Standard", "Heavy"}));
  // A choice is stored as its zero-based position, so the order matters as much as the wording.
  // The 13 names cover the table's range 0 to 12; value 5 is "ZX Spectrum" and 11 is "RGB Levels",
  // both used by presets below.
  EXPECT_EQ(d.params[lume::kStPalette].choices,
            (std::vector<std::string>{"Pocket LCD", "Mac 1-bit", "CGA 4", "EGA 16", "C64", "ZX Spectrum", "PICO-8",
                                      "Green Phosphor", "Amber Phosphor", "Two-Tone (custom)", "From The Clip",
                                      "RGB Levels", "Newsprint"}));
  // Ten names for the range 0 to 9; the default of 2 selects "Bayer 4x4".
  EXPECT_EQ(d.params[lume::kStMethod].choices,
            (std::vector<std::string>{"None", "Bayer 2x2", "Bayer 4x4", "Bayer 8x8", "Lines", "Crosshatch",
                                      "Blue Noise", "White Noise", "Floyd-Steinberg", "Atkinson"}));
  EXPECT_EQ(d.params[lume::kStEdgeColour].choices,
            (std::vector<std::string>{"Darkest colour", "Lightest colour"}));
  EXPECT_EQ(d.params[lume::kStDisplay].choices,
            (std::vector<std::string>{"None", "LCD", "CRT monitor", "Two-drum print"}));
}

TEST(StippleDescriptor, GroupsInOrderOfFirstControl) {
  // A group takes its place from its first control, and later returns to it add nothing: "mix" is
  // the last row but belongs to "Basics", which "intensity" already opened.
  EXPECT_EQ(lume_test::groupsInOrder(stippleDescriptor()), (std::vector<std::string>{"Basics", "Colour Set", "Pattern", "Line Art", "Screen & Paper",
                                             "Tiles"}));
}

TEST(StippleDescriptor, PresetNamesAndOverrides) {
  const lume::LookDescriptor& d = stippleDescriptor();
  const char* names[] = {"Lime Cartridge",  "Single Bit",     "Pointillist",      "Cyan Magenta Four",
                         "Sixteen Crayons", "Cassette Computer", "Colour Cells",  "Fantasy Console",
                         "Two-Drum Print",  "Sunday Edition", "Engraver",         "Clip Palette",
                         "Mainframe",       "Honey Terminal", "Saturday Cartoons", "Insert Coin",
                         "Photocopy Flyer"};
  // The count has to match before the loop, which runs to the descriptor's size and would read
  // past the end of the names if there were more presets. It also covers the fixed index 14
  // further down.
  ASSERT_EQ(d.presets.size(), std::size(names));
  for (size_t i = 0; i < d.presets.size(); ++i) {
    const lume::Preset& p = d.presets[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(p.name, names[i]);
    EXPECT_TRUE(p.texts.empty());
    ASSERT_NO_FATAL_FAILURE(lume_test::expectPresetFitsControls(d, p));
  }
  // "Colour Cells" changes exactly four controls.
  const lume::Params base = stipple_test::defaults(), cells = stipple_test::withPreset(6);
  // Holds the indices whose resulting value differs from the default, so an override that repeats
  // a default leaves no trace here.
  std::set<int> changed;
  for (size_t i = 0; i < base.values.size(); ++i)
    if (base.values[i] != cells.values[i]) changed.insert((int)i);
  // method 2 and pixel size 4 are the defaults already.
  EXPECT_EQ(changed, (std::set<int>{lume::kStPalette, lume::kStClash}));
  EXPECT_EQ(cells.values[lume::kStPalette], 5);
  // The difference above cannot show these two, so their values are checked directly.
  EXPECT_EQ(cells.values[lume::kStMethod], 2);
  EXPECT_EQ(cells.values[lume::kStPixelSize], 4);
  EXPECT_EQ(cells.values[lume::kStClash], 1);
  // Stored order of one preset with many overrides.
  const std::vector<std::pair<int32_t, double>> cartoons = {
      {lume::kStPalette, 11}, {lume::kStLevels, 6},   {lume::kStMethod, 2},    {lume::kStPixelSize, 3},
      {lume::kStDisplay, 2},  {lume::kStCrtMask, 0.6}, {lume::kStCrtCurve, 0.12}, {lume::kStVignette, 0.4}};
  // Vector equality compares the pairs in sequence, so swapping two overrides fails even if the
  // resulting values stay the same.
  EXPECT_EQ(d.presets[14].values, cartoons);
  // The two newsprint prints have no ink offset.
  EXPECT_EQ(stipple_test::withPreset(2).values[lume::kStMisreg], 0);
  // The control table's default is 2.5, so zero has to come from the preset's own override.
  EXPECT_EQ(stipple_test::withPreset(9).values[lume::kStMisreg], 0);
  EXPECT_EQ(stipple_test::withPreset(9).values[lume::kStPaper], 0.8);
  // The default is 1, a single undivided frame.
  EXPECT_EQ(stipple_test::withPreset(16).values[lume::kStTiles], 3);
}
