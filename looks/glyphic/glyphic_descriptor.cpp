// The GLYPHIC descriptor: 73 controls in ten groups and 16 presets.
#include <cstring>
#include <utility>
#include <vector>

#include "looks/glyphic/glyphic.h"
#include "resources/alphabets.h"

namespace lume {

using namespace glyphic;

namespace {

using Pairs = std::vector<std::pair<int32_t, double>>;
using Texts = std::vector<std::pair<int32_t, std::string>>;

// A preset: its own overrides, then each further list in order, and the text
// overrides. Nothing is sorted or merged.
Preset makePreset(const char* name, const Pairs& own, const std::vector<Pairs>& further, const Texts& texts) {
  Preset p;
  p.name = name;
  // The own overrides go in first and the further lists are appended, so a control named twice
  // would stay in the list twice. The presets below avoid that by leaving every colour channel to
  // the further lists.
  p.values = own;
  for (const Pairs& list : further) p.values.insert(p.values.end(), list.begin(), list.end());
  p.texts = texts;
  return p;
}

// Counterpart of the make...Param helpers for text controls. Only the text fields are set;
// whatever else ParamSpec holds keeps its initial value.
ParamSpec textParam(const char* key, const char* label, const char* defaultText, const char* group, const char* help) {
  ParamSpec s;
  s.key = key;
  s.label = label;
  s.kind = kParamText;
  s.group = group;
  s.help = help;
  s.defaultText = defaultText;
  return s;
}

// Relies on the red, green and blue indices of a colour being neighbours in Control, in that
// order: colour(kC1r, ...) sets kC1r, kC1g and kC1b. Reordering the enum would send values to the
// wrong sliders without a compile error.
Pairs colour(int32_t first, double r, double g, double b) { return Pairs{{first, r}, {first + 1, g}, {first + 2, b}}; }

}  // namespace

int32_t alphabetIndex(const char* name) {
  // strcmp must not be given a null pointer, so null takes the same answer as an unknown name.
  if (!name) return 0;
  for (int32_t i = 0; i < kAlphabetCount; ++i)
    if (std::strcmp(AlphabetTable[(size_t)i].name, name) == 0) return i;
  // An unknown name cannot be told from a match in row 0, so a misspelt name in a preset quietly
  // selects the first alphabet. The comparison is exact, including case and spaces.
  return 0;
}

LookDescriptor makeGlyphic() {
  LookDescriptor d;
  d.id = "com.tandrellfx.glyphic";
  d.title = "TANDRELL FX GLYPHIC v5.2";
  // The number of alphabets is typed into this text by hand. Nothing ties it to kAlphabetCount, so
  // a change to the table needs a change here too.
  d.description =
      "Turns the picture into type: 23 alphabets, your own words, subject-aware placement, tone controls, fills, "
      "rain, decode and shimmer motion, glow and screen finishes.";
  // The motion modes are computed from the frame time and hashes in k_gmap, not from neighbouring
  // frames.
  d.needsOtherFrames = false;

  // The popup lists the alphabets in table order, so a popup index is also a row of AlphabetTable.
  // The presets depend on this when they store the result of alphabetIndex as the value of
  // kCharSet.
  std::vector<std::string> alphabets;
  for (const AlphabetEntry& e : AlphabetTable) alphabets.emplace_back(e.name);
  // Must stay last: its index is then kAlphabetCount, the value that `custom` holds for the
  // presets below.
  alphabets.emplace_back("Custom (below)");

  std::vector<ParamSpec>& c = d.params;
  // Sized up front so that each control can be assigned by its enum index, whatever the order of
  // the statements. A control added to the enum but not assigned below would stay a blank
  // ParamSpec.
  c.resize(kControlCount);
  const char* basics = "Basics";
  c[kIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, "");
  c[kCharSize] = makeFloatParamHelp("charSize", "Character Size", 16, 4, 80, basics,
                                    "Character width on a 1080p frame; 4K scales to match.");
  c[kCellAspect] = makeFloatParamHelp("cellAspect", "Cell Aspect", 1.6, 0.8, 2.5, basics,
                                      "1.6 reads like a terminal, 1 gives square cells.");
  // k_grender reads 32 / (cell height x scale) atlas texels per pixel. In a cell 32 pixels high,
  // scale 2 gives half a texel per pixel, so only the middle 16 texels of the glyph fit; a pixel
  // draws its own cell's glyph only, so the rest is cut off.
  c[kGlyphScale] = makeFloatParam("glyphScale", "Glyph Scale", 1, 0.3, 2, basics);
  // In k_gmap the seed feeds only hashes: random fill, rain, unlock, shimmer and outline coverage.
  // A fill by brightness with no motion and no outlines looks the same for any seed.
  c[kSeed] = makeIntParam("seed", "Variation", 0, 0, 999, basics, "");
  c[kShowMatte] = makeCheckboxParam("showMatte", "Show Placement Mask", false, basics, "");

  const char* alphabet = "Alphabet";
  c[kCharSet] = makePopupParam("charSet", "Character Set", 0, alphabets, alphabet, "");
  // The text repeats from cell to cell through a modulo on its glyph count, so the closing space
  // keeps the last word apart from the first one of the next round.
  c[kCustomText] = textParam("customText", "Custom Characters", "EVERYTHING CHANGES ", alphabet,
                             "Type any phrase in any language; finish it with a space.");
  // The entries follow the order of FillRule. k_gmap handles 1 and 3 alike, as a run of text
  // glyphs, and falls back to the brightness ramp when that run is empty.
  c[kMapping] = makePopupParam("mapping", "Fill Rule", 0,
                               {"By brightness", "Repeat my text", "Random", "English words"}, alphabet, "");
  // Affects the text and random fills only. Visibility becomes min(0.15 + level, 1), so a cell at
  // level 0.5 is drawn at 0.65; a cell under "Empty Below" stays invisible either way.
  c[kTextFade] = makeCheckboxParam("textFade", "Dim Text In Shadows", true, alphabet, "");
  // The unit is atlas texels, with 32 to a glyph: at 4 the sample points snap to 2, 6, 10 and so
  // on, which leaves 8 blocks across. Coverage is then cut to 0 or 1, and 0 keeps the smooth
  // glyph.
  c[kBitmapGlyphs] =
      makeFloatParamHelp("bitmapGlyphs", "Pixel Glyphs", 0, 0, 5, alphabet, "Raise it for blocky, low-res letters.");
  // Positive weight takes the largest coverage up to 1.2 texels away on four sides; negative
  // weight raises the coverage threshold. With pixel glyphs it only moves the cut-off, from 0.5 at
  // weight 0 to 0.2 at weight 1.
  c[kGlyphWeight] = makeFloatParam("glyphWeight", "Glyph Weight", 0, -1, 1, alphabet);

  const char* levels = "Levels";
  // The tone is flipped before it is compared with "Empty Below", so with this on it is the bright
  // cells that go empty.
  c[kInvert] = makeCheckboxParam("invert", "Invert", false, levels, "");
  // The tones above the limit are stretched over the whole alphabet. With 0.05, a tone of 0.525
  // gives level 0.475 / 0.95 = 0.5, which is slot 5 of an 11-glyph ramp.
  c[kBlankBelow] =
      makeFloatParamHelp("blankBelow", "Empty Below", 0.05, 0, 0.6, levels, "Leave dark cells empty below this level.");
  // Stretches between the 2 % ends found by k_gstats, kept at least 0.05 apart so that a flat
  // picture does not divide by zero. With ends 0.2 and 0.7, a luma of 0.45 becomes 0.5 at full
  // amount.
  c[kAutoLevels] = makeFloatParam("autoLevels", "Auto Levels", 1, 0, 1, levels);
  c[kLocalContrast] = makeFloatParam("localContrast", "Local Contrast", 0.35, 0, 1, levels);
  c[kLocalArea] = makeFloatParam("localArea", "Local Size (cells)", 24, 2, 64, levels);
  // k_gtone posterises only above 1, so 1 acts like 0. With 3 the tones are 0, 0.5 and 1.
  c[kPosterize] =
      makeIntParam("posterize", "Flat Tones", 0, 0, 6, levels, "0 keeps every tone; 2 to 6 gives poster-like steps.");
  c[kGamma] = makeFloatParam("gamma", "Gamma", 1, 0.3, 3, levels);
  c[kBrightness] = makeFloatParam("brightness", "Brightness", 0, -0.5, 0.5, levels);
  c[kContrast] = makeFloatParam("contrast", "Contrast", 1, 0.3, 3, levels);

  const char* placement = "Placement";
  // "Everywhere" sets the mask to 1 in every cell, so the detection controls and the empty-area
  // fill no longer show. Cells blanked by tone show the backdrop, not the empty-area fill.
  c[kPlace] =
      makePopupParam("place", "Type Goes", 2, {"On the subject", "Around the subject", "Everywhere"}, placement, "");
  // The automatic mode scores luma gradient, distance from the mean luma and chroma, and
  // multiplies by a weight that falls from 1.25 at the centre to 0 in the corners.
  c[kSubjectIs] =
      makePopupParam("subjectIs", "Detect Subject By", 3,
                     {"Dark areas", "Bright areas", "Colourful areas", "Person / object (auto)"}, placement, "");
  c[kSubjectThr] = makeFloatParam("subjectThr", "Detection Level", 0.55, 0.05, 0.95, placement);
  c[kSubjectSoft] = makeFloatParam("subjectSoft", "Detection Softness", 0.05, 0, 0.3, placement);
  // Negative values shrink the area. The disc takes offsets with dx² + dy² up to r² + r, so a step
  // of 1 already covers the full 3 x 3 block.
  c[kGrowSubject] = makeIntParam("growSubject", "Expand Area (cells)", 0, -3, 3, placement, "");
  c[kSmoothSubject] = makeIntParam("smoothSubject", "Smooth Area (cells)", 0, 0, 4, placement, "");
  c[kFavourCentre] = makeFloatParam("favourCentre", "Centre Weight", 0, 0, 1, placement);

  const char* fill = "Fill & Backdrop";
  // The fill kernel applies the saturation and brightness below to "Image" only.
  c[kElsewhere] = makePopupParam("elsewhere", "Empty Area Shows", 0,
                                 {"Image", "Solid colour", "1-bit pixels", "Tone blocks", "Dot grid"}, fill,
                                 "What fills the parts of the frame without type.");
  c[kElsewhereSat] = makeFloatParam("elsewhereSat", "Empty Area Saturation", 1, 0, 1.5, fill);
  c[kElsewhereBright] = makeFloatParam("elsewhereBright", "Empty Area Brightness", 1, 0.2, 1.5, fill);
  // These entries are not in GlyphFill order: "Solid colour" is 0 here but kGlyphFillSolid is 1.
  // The index has to pass through backdropModeTable, which must change along with this list.
  c[kBackground] =
      makePopupParam("background", "Backdrop", 0,
                     {"Solid colour", "Dimmed image", "Transparent", "Dot grid", "Tone blocks", "1-bit pixels"}, fill,
                     "What sits behind each letter.");
  c[kDotSpacing] = makeIntParam("dotSpacing", "Dot Grid Spacing (cells)", 2, 1, 6, fill, "");
  c[kDotSize] = makeFloatParam("dotSize", "Dot Size", 0.25, 0.05, 1, fill);

  const char* animation = "Animation";
  // The order differs from GlyphMotion: "Falling rain" is 4 here and kGlyphMotionRain is 1, hence
  // motionModeTable.
  c[kMotion] = makePopupParam("motion", "Animation", 0,
                              {"None", "Scrolling lines", "Unlock", "Shimmer", "Falling rain"}, animation, "");
  // At 0, scrolling and rain stand still. Unlock does not read the speed; it runs on frame time
  // alone.
  c[kSpeed] = makeFloatParam("speed", "Speed", 1, 0, 6, animation);
  // The cycle lasts twice this time: with 36, each cell settles at its own moment within the first
  // 36 frames and the row starts over after 72. Rows are offset by up to half the time.
  c[kDecodeLen] = makeFloatParam("decodeLen", "Unlock Time (frames)", 36, 4, 240, animation);
  c[kRainAmount] = makeFloatParam("rainAmount", "Rain Density", 1, 0, 1, animation);
  // Each column draws its own length, 0.6 to 1.4 times this value and at least 2 cells: 14 gives
  // 8.4 to 19.6.
  c[kRainTrail] = makeFloatParam("rainTrail", "Rain Tail (cells)", 14, 4, 30, animation);
  c[kRainAfterglow] = makeFloatParam("rainAfterglow", "Rain Glow", 0.5, 0, 1, animation);
  c[kImageInRain] = makeFloatParam("imageInRain", "Picture In Rain", 0.5, 0, 1, animation);

  const char* outlines = "Outlines";
  // An outline glyph replaces the chosen one and is fully visible even in a cell that the tone
  // left blank, provided the mask there is above 0.5.
  c[kEdges] = makeCheckboxParam("edges", "Draw Edges  | / - \\", false, outlines, "");
  c[kEdgeSens] = makeFloatParam("edgeSens", "Outline Sensitivity", 0.12, 0.02, 0.5, outlines);
  c[kEdgeCov] = makeFloatParam("edgeCov", "Outline Coverage", 0.6, 0, 1, outlines);
  c[kOwnEdgeColour] = makeCheckboxParam("ownEdgeColour", "Separate Outline Colour", false, outlines, "");

  const char* ink = "Ink";
  // k_gmap stores the cell's mean colour for both 1 and 3; for 3 the ink is read again from the
  // source at each pixel. The gradient uses level to the power 1.5, so level 0.25 is only 0.125 of
  // the way to the highlight.
  c[kColorMode] =
      makePopupParam("colorMode", "Type Colour", 0,
                     {"Single colour", "Original colours", "Two-tone gradient", "Original per pixel"}, ink, "");
  struct Slider {
    int32_t index;
    const char* key;
    const char* label;
    double def;
  };
  const Slider inks[] = {
      {kC1r, "c1r", "Colour R", 0.92},        {kC1g, "c1g", "Colour G", 0.92},
      {kC1b, "c1b", "Colour B", 0.9},         {kC2r, "c2r", "Highlight Colour R", 1},
      {kC2g, "c2g", "Highlight Colour G", 1}, {kC2b, "c2b", "Highlight Colour B", 1},
      {kEr, "er", "Outline Colour R", 1},     {kEg, "eg", "Outline Colour G", 1},
      {kEb, "eb", "Outline Colour B", 1},     {kBgr, "bgr", "Backdrop R", 0.11},
      {kBgg, "bgg", "Backdrop G", 0.11},      {kBgb, "bgb", "Backdrop B", 0.11},
      {kInkr, "inkr", "Fill Ink R", 0.75},    {kInkg, "inkg", "Fill Ink G", 0.75},
      {kInkb, "inkb", "Fill Ink B", 0.75},
  };
  // Each row carries its own index, so the order of the table does not matter.
  for (const Slider& s : inks) c[(size_t)s.index] = makeFloatParam(s.key, s.label, s.def, 0, 1, ink);

  const char* screen = "Screen FX";
  c[kGlow] = makeFloatParam("glow", "Glow", 0, 0, 1.5, screen);
  c[kGlowSize] = makeFloatParam("glowSize", "Glow Size", 8, 1, 40, screen);
  c[kScanlines] = makeFloatParam("scanlines", "Scanlines", 0, 0, 1, screen);
  c[kScanSize] = makeFloatParam("scanSize", "Scanline Size", 2, 1, 8, screen);
  c[kFlicker] = makeFloatParam("flicker", "Flicker", 0, 0, 1, screen);
  c[kGlitchRows] = makeFloatParamHelp("glitchRows", "Row Jumps", 0, 0, 0.4, screen, "How often a row slips sideways.");
  c[kGlitchShift] = makeFloatParam("glitchShift", "Jump Size (cells)", 6, 0, 40, screen);
  c[kGrain] = makeFloatParam("grain", "Grain", 0, 0, 1, screen);
  c[kVignette] = makeFloatParam("vignette", "Vignette", 0, 0, 1, screen);

  c[kCaption] = textParam("caption", "Caption", "", "Caption", "A line of text set along the bottom edge.");
  c[kCaptionSize] = makeFloatParam("captionSize", "Caption Size", 48, 8, 200, "Caption");
  // Shown under Basics although its index is last; the group name and the index are independent.
  c[kMix] = makeFloatParam("mix", "Mix", 1, 0, 1, basics);

  const auto set = [](const char* name) { return (double)alphabetIndex(name); };
  const auto type = [](double r, double g, double b) { return colour(kC1r, r, g, b); };
  const auto highlight = [](double r, double g, double b) { return colour(kC2r, r, g, b); };
  const auto backdrop = [](double r, double g, double b) { return colour(kBgr, r, g, b); };
  const auto fillInk = [](double r, double g, double b) { return colour(kInkr, r, g, b); };
  // Equals the popup index of the entry appended after the table rows.
  const double custom = (double)kAlphabetCount;  // "Custom (below)"

  // Each preset lists only the controls it sets, with checkboxes as 0 or 1 and popups by index.
  // Reordering a popup's entries therefore changes presets without any compile error.
  d.presets = {
      makePreset("Club Night",
                 {{kCharSet, set("Quadrant Blocks")},
                  {kCharSize, 14},
                  {kCellAspect, 1.25},
                  {kPosterize, 3},
                  {kBlankBelow, 0.4},
                  {kColorMode, 2},
                  {kPlace, 2},
                  {kElsewhere, 1},
                  {kBackground, 0},
                  {kLocalContrast, 0.4},
                  {kGlyphWeight, 0.6}},
                 {type(0.1, 0.52, 0.92), highlight(0.8, 0.96, 0.15), backdrop(0.02, 0.02, 0.03)}, {}),
      makePreset("Lyric Sheet",
                 {{kCharSet, custom},
                  {kCharSize, 13},
                  {kPlace, 0},
                  {kSubjectIs, 1},
                  {kSubjectThr, 0.5},
                  {kGrowSubject, 1},
                  {kTextFade, 1},
                  {kElsewhere, 0},
                  {kElsewhereSat, 0},
                  {kElsewhereBright, 0.55},
                  {kBackground, 0}},
                 {type(0.97, 0.97, 0.95), backdrop(0.42, 0.42, 0.42)}, {{kCustomText, "NOTHING EVER STAYS THE SAME "}}),
      makePreset("Woodblock",
                 {{kCharSet, custom},
                  {kCharSize, 11},
                  {kPlace, 0},
                  {kSubjectIs, 0},
                  {kSubjectThr, 0.6},
                  {kTextFade, 0},
                  {kInvert, 1},
                  {kBlankBelow, 0},
                  {kElsewhere, 2},
                  {kBackground, 0}},
                 {type(0.95, 0.95, 0.95), backdrop(0.02, 0.02, 0.02), fillInk(0.92, 0.92, 0.92)},
                 {{kCustomText, "THE LIGHT STAYS WITH US "}}),
      makePreset("Starfield Script",
                 {{kCharSet, set("Dots")},
                  {kCharSize, 10},
                  {kCellAspect, 1},
                  {kBlankBelow, 0.55},
                  {kLocalContrast, 0.6},
                  {kEdges, 1},
                  {kEdgeSens, 0.1},
                  {kEdgeCov, 0.5},
                  {kPlace, 2},
                  {kElsewhere, 1},
                  {kBackground, 0},
                  {kGlow, 0.5},
                  {kGlowSize, 6}},
                 {type(0.95, 0.95, 1), backdrop(0, 0, 0)}, {}),
      makePreset("Banknote",
                 {{kCharSet, set("Hatch")},
                  {kCharSize, 9},
                  {kEdges, 1},
                  {kEdgeSens, 0.08},
                  {kEdgeCov, 0.8},
                  {kBlankBelow, 0.1},
                  {kLocalContrast, 0.5},
                  {kContrast, 1.3},
                  {kPlace, 2},
                  {kElsewhere, 1},
                  {kBackground, 0}},
                 {type(0.85, 0.84, 0.8), backdrop(0.01, 0.01, 0.01)}, {}),
      makePreset("Tokyo Rain",
                 {{kCharSet, set("Katakana")},
                  {kCharSize, 14},
                  {kCellAspect, 1.3},
                  {kMotion, 4},
                  {kSpeed, 1.2},
                  {kRainTrail, 18},
                  {kRainAfterglow, 0.6},
                  {kImageInRain, 0.85},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1},
                  {kGlow, 0.6},
                  {kBlankBelow, 0.02}},
                 {type(0.35, 1, 0.5), backdrop(0.01, 0.05, 0.02)}, {}),
      makePreset("Made Of Words",
                 {{kCharSet, set("Classic Ramp")},
                  {kMapping, 3},
                  {kCharSize, 8},
                  {kInvert, 1},
                  {kTextFade, 1},
                  {kBlankBelow, 0.08},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1}},
                 {type(0.08, 0.08, 0.1), backdrop(0.96, 0.96, 0.95)}, {}),
      makePreset("Unlock",
                 {{kCharSet, set("Hex")},
                  {kCharSize, 12},
                  {kMotion, 2},
                  {kDecodeLen, 48},
                  {kColorMode, 2},
                  {kPlace, 2},
                  {kBlankBelow, 0.04},
                  {kBrightness, 0.1},
                  {kBackground, 0},
                  {kElsewhere, 1}},
                 {type(0.32, 0.08, 0.38), highlight(0.98, 0.28, 0.6), backdrop(0.09, 0.05, 0.11)}, {}),
      makePreset("Calligraphy",
                 {{kCharSet, set("Kanji")},
                  {kCharSize, 13},
                  {kCellAspect, 1.2},
                  {kMapping, 2},
                  {kInvert, 1},
                  {kTextFade, 1},
                  {kBlankBelow, 0.15},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1}},
                 {type(0.12, 0.28, 0.72), backdrop(0.95, 0.96, 0.98)}, {}),
      makePreset("Old Terminal",
                 {{kCharSet, set("ASCII Detailed")},
                  {kCharSize, 9},
                  {kPlace, 2},
                  {kBlankBelow, 0.06},
                  {kBackground, 0},
                  {kElsewhere, 1},
                  {kGlow, 1},
                  {kGlowSize, 6},
                  {kScanlines, 0.25},
                  {kFlicker, 0.1},
                  {kVignette, 0.5}},
                 {type(0.45, 1, 0.55), backdrop(0.02, 0.07, 0.03)}, {}),
      makePreset("Signboard",
                 {{kCharSet, set("Bars")},
                  {kCharSize, 10},
                  {kColorMode, 2},
                  {kPlace, 2},
                  {kBlankBelow, 0},
                  {kBackground, 0},
                  {kElsewhere, 1},
                  {kGlow, 0.5}},
                 {type(0.62, 0.12, 0.48), highlight(1, 0.75, 0.95), backdrop(0.78, 0.32, 0.66)}, {}),
      makePreset("Architect",
                 {{kCharSet, set("Classic Ramp")},
                  {kCharSize, 11},
                  {kEdges, 1},
                  {kEdgeSens, 0.1},
                  {kEdgeCov, 0.7},
                  {kBlankBelow, 0.1},
                  {kOwnEdgeColour, 1},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1}},
                 {type(0.78, 0.87, 1), backdrop(0.06, 0.17, 0.44)}, {}),
      makePreset("Teletext",
                 {{kCharSet, set("Binary")},
                  {kCharSize, 9},
                  {kMapping, 2},
                  {kMotion, 3},
                  {kSpeed, 3},
                  {kInvert, 1},
                  {kTextFade, 1},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1},
                  {kGlitchRows, 0.12},
                  {kScanlines, 0.35}},
                 {type(0.78, 0.78, 0.78), backdrop(0.2, 0.2, 0.2)}, {}),
      makePreset("Fax Machine",
                 {{kCharSet, set("Bold ASCII")},
                  {kCharSize, 22},
                  {kBitmapGlyphs, 2.2},
                  {kGlyphWeight, 1},
                  {kGlyphScale, 1.15},
                  {kPlace, 0},
                  {kSubjectIs, 3},
                  {kSubjectThr, 0.45},
                  {kGrowSubject, 1},
                  {kSmoothSubject, 1},
                  {kEdges, 1},
                  {kEdgeCov, 0.3},
                  {kBlankBelow, 0.15},
                  {kBackground, 0},
                  {kElsewhere, 4},
                  {kDotSpacing, 2},
                  {kDotSize, 0.2}},
                 {type(0.97, 0.97, 0.95), backdrop(0.12, 0.12, 0.12), fillInk(0.8, 0.8, 0.8)}, {}),
      makePreset("Command Line",
                 {{kCharSet, set("ASCII Detailed")},
                  {kCharSize, 9},
                  {kGlyphWeight, 0.4},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1}},
                 {type(0.85, 0.95, 0.85), backdrop(0.02, 0.02, 0.02)}, {}),
      makePreset("Bead Mosaic",
                 {{kCharSet, set("Braille")},
                  {kCharSize, 8},
                  {kColorMode, 1},
                  {kPlace, 2},
                  {kBackground, 0},
                  {kElsewhere, 1},
                  {kGlyphWeight, 0.5}},
                 {backdrop(0.02, 0.02, 0.02)}, {}),
  };

  d.render = glyphicRender;
  return d;
}

// The language runs this initialisation once even when several threads call together, and later
// calls return the same object. Callers that need a copy to modify use makeGlyphic.
const LookDescriptor& glyphicDescriptor() {
  // Built straight into the static; a throw leaves it unbuilt for the next call.
  static const LookDescriptor d = makeGlyphic();
  return d;
}

}  // namespace lume
