// The SENTRY descriptor: 96 controls in 11 groups and 20 presets.
#include <string>
#include <utility>

#include "looks/sentry/sentry.h"

namespace lume {

namespace {

using V = std::vector<std::pair<int32_t, double>>;
using T = std::vector<std::pair<int32_t, std::string>>;

// Sets the fields directly, where the helpers below go through a maker of the runtime. A field
// that is not assigned here keeps what ParamSpec starts with. The default goes into defaultText
// rather than a number, so a preset changes such a control through its texts list and not through
// its values.
ParamSpec textParam(const char* key, const char* label, const char* text, const char* group, const char* help) {
  ParamSpec p;
  p.key = key;
  p.label = label;
  p.kind = kParamText;
  p.group = group;
  p.help = help;
  p.defaultText = text;
  return p;
}

// Passes an empty help string. A checkbox that needs help text calls makeCheckboxParam itself, as
// Auto Level does.
ParamSpec checkbox(const char* key, const char* label, bool on, const char* group) {
  return makeCheckboxParam(key, label, on, group, "");
}

// def is a position in choices, counted from 0: Intensity passes 1 and so starts at "Standard".
// The list is taken by value and moved on, so the strings of a braced list at the call are not
// copied a second time here.
ParamSpec popup(const char* key, const char* label, int32_t def, std::vector<std::string> choices, const char* group) {
  return makePopupParam(key, label, def, std::move(choices), group, "");
}

// The default comes before the range. All three numbers are int32_t, so a wrong order still
// compiles: Frame Limit's 12, 1, 64 means 12 to start with, held between 1 and 64.
ParamSpec integer(const char* key, const char* label, int32_t def, int32_t lo, int32_t hi, const char* group) {
  return makeIntParam(key, label, def, lo, hi, group, "");
}

// The three components of one of the colour pairs and palette colours.
V colour3(int32_t first, double r, double g, double b) { return V{{first, r}, {first + 1, g}, {first + 2, b}}; }
// Gives three values at kSnDuo1R, kSnDuo1R + 1 and kSnDuo1R + 2, so the enum must keep R, G and B
// of a colour next to each other and in that order. The same holds for the two helpers below.
V duoDark(double r, double g, double b) { return colour3(kSnDuo1R, r, g, b); }
// The light end of the same pair. Red Alert passes both ends, because its Inside Frames choice 4
// is "Duotone".
V duoLight(double r, double g, double b) { return colour3(kSnDuo2R, r, g, b); }
// Covers only the first of the five palette colours. A preset that wants another one would start
// colour3 at kSnPal1R + 3 (c - 1).
V colour1(double r, double g, double b) { return colour3(kSnPal1R, r, g, b); }

}  // namespace

// Takes over the preset's own list and appends the shared lists behind it, in order, without
// looking for duplicates: an index present in two lists would stand in values twice. The lists
// given in makeTrace do not overlap. Red Alert, for example, has 7 values of its own and three
// colours of 3 values, so 16 in all. An empty shared list adds nothing.
Preset makePreset(const char* name, V own, const std::vector<V>& shared, T texts) {
  Preset p;
  p.name = name;
  p.values = std::move(own);
  for (const V& list : shared) p.values.insert(p.values.end(), list.begin(), list.end());
  p.texts = std::move(texts);
  return p;
}

// Builds a fresh descriptor on each call: first the controls, put into slots by their enum index,
// then the presets, which refer to those same indices, and last the two functions that do the
// work. Adding a control means a new enum entry, its slot here and new numbers in the header's
// static_assert.
LookDescriptor makeTrace() {
  LookDescriptor d;
  d.id = "com.tandrellfx.sentry";
  d.title = "TANDRELL FX SENTRY v5.2";
  d.description =
      "Computer-vision overlays for any clip: finds shapes, frames them with ids and coordinates, adds markers, "
      "connection lines, inside/outside treatments and base grades.";
  // A fixed flag for the look as a whole, set because one Find By choice compares frames. How many
  // other frames the current settings need is answered by sentryFramesNeeded.
  d.needsOtherFrames = true;

  // Another name for d.params, so the assignments below write straight into the descriptor.
  std::vector<ParamSpec>& c = d.params;
  // Makes all 96 slots at once, so that the assignments below can go by index and in any order. A
  // slot that is never assigned would stay a default ParamSpec without a compile error, so each
  // enum entry needs its line here or its place in the palette loop.
  c.resize(kSentryParamCount);
  c[kSnIntensity] = popup("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics");
  c[kSnSeed] = integer("seed", "Variation", 0, 0, 999, "Basics");
  // The choices stand in the order of SentryFindBy, and the position is the value that gets
  // compared: "Motion" is the fourth and must stay at 3, which is kFindMotion. A new choice
  // belongs at the end, with a new enum entry, or the presets' numbers would select something
  // else.
  c[kSnTrack] = popup("track", "Find By", 0,
                      {"Detail / edges", "Bright areas", "Dark areas", "Motion", "Colour key", "Hue key",
                       "Alpha matte", "Colourful areas", "Highlights", "Skin tones", "Local contrast"},
                      "Find");
  c[kSnFlipMask] = checkbox("flipMask", "Invert Search", false, "Find");
  // A colour is three separate controls from 0 to 1, not one colour control. The numbers run
  // default, lowest, highest, as they do in integer above.
  c[kSnKeyR] = makeFloatParam("keyR", "Key Colour R", 1, 0, 1, "Find");
  c[kSnKeyG] = makeFloatParam("keyG", "Key Colour G", 0.2, 0, 1, "Find");
  c[kSnKeyB] = makeFloatParam("keyB", "Key Colour B", 0.1, 0, 1, "Find");
  c[kSnHueTol] = makeFloatParam("hueTol", "Hue Tolerance", 0.08, 0.02, 0.3, "Find");
  c[kSnThreshold] = makeFloatParam("threshold", "Threshold", 0.45, 0.05, 0.95, "Find");
  // Calls the maker directly because the checkbox helper cannot carry help text.
  c[kSnAdaptive] = makeCheckboxParam("adaptive", "Auto Level", true, "Find",
                                     "Adjusts itself per shot so dark and bright clips find a similar number of shapes.");
  c[kSnAnalysisDetail] = integer("analysisDetail", "Search Detail", 320, 64, 640, "Find");
  c[kSnMergeNearby] = integer("mergeNearby", "Join Close Shapes", 1, 0, 8, "Find");
  // The value is a share, so it does not depend on the resolution: 0.006 of a frame 1920 pixels
  // wide is about 11.5 pixels.
  c[kSnMinBlob] = makeFloatParamHelp("minBlob", "Smallest Shape", 0.006, 0, 0.1, "Find", "As a share of the frame width.");
  c[kSnMaxBlob] = makeFloatParam("maxBlob", "Largest Shape", 0.15, 0.02, 1, "Find");
  c[kSnLargeBlobs] = popup("largeBlobs", "Oversized Shapes", 1, {"Drop", "Break into tiles", "Keep"}, "Find");
  c[kSnSelect] = popup("select", "Follow", 0, {"All", "One target"}, "Find");
  c[kSnPickX] = makeFloatParam("pickX", "Target X", 0.5, 0, 1, "Find");
  c[kSnPickY] = makeFloatParam("pickY", "Target Y", 0.5, 0, 1, "Find");
  c[kSnTrackObjects] = checkbox("trackObjects", "Keep IDs Between Frames", true, "Find");
  c[kSnTrackSmooth] = makeFloatParam("trackSmooth", "Steadiness", 0.5, 0, 1, "Find");
  c[kSnViewMask] = checkbox("viewMask", "Show Search Mask", false, "Find");
  c[kSnShowBoxes] = checkbox("showBoxes", "Show Frames", true, "Frames");
  // The lower end is 1, so this control cannot take the frames away; Show Frames does that. Marker
  // Limit, by contrast, goes down to 0.
  c[kSnMaxBoxes] = integer("maxBoxes", "Frame Limit", 12, 1, 64, "Frames");
  c[kSnBoxStyle] = popup("boxStyle", "Frame Style", 0,
                         {"Outline", "Corners", "Brackets", "Outline + fill", "Target", "Circle"}, "Frames");
  c[kSnBoxLine] = popup("boxLine", "Frame Line", 0, {"Solid", "Dashed"}, "Frames");
  c[kSnThickness] = makeFloatParam("thickness", "Thickness", 1.5, 0.5, 6, "Frames");
  c[kSnCornerRadius] = makeFloatParam("cornerRadius", "Corner Radius", 0, 0, 1, "Frames");
  // The range goes below zero, so code that uses the padding must also cope with a frame made
  // smaller than its shape.
  c[kSnPadding] = makeFloatParam("padding", "Padding", 4, -10, 40, "Frames");
  c[kSnSquareBoxes] = checkbox("squareBoxes", "Square Frames", false, "Frames");
  c[kSnFixedSize] = makeFloatParam("fixedSize", "Fixed Frame Size", 0, 0, 0.3, "Frames");
  c[kSnFillAmt] = makeFloatParam("fillAmt", "Frame Fill", 0.18, 0, 1, "Frames");
  c[kSnInside] = popup("inside", "Inside Frames", 0,
                       {"None", "Thermal", "Invert", "Sepia negative", "Duotone", "Negative duotone", "Mono", "Clean"},
                       "Inside & Outside");
  c[kSnInsideStr] = makeFloatParam("insideStr", "Inside Amount", 1, 0, 1, "Inside & Outside");
  c[kSnInsideCon] = makeFloatParam("insideCon", "Inside Punch", 1, 0.3, 3, "Inside & Outside");
  // The keys of the two-tone colours end in a small letter, as the palette keys do, while the key
  // colour's end in a capital (keyR). Keys are plain strings, so a misspelt one is not caught by
  // the compiler.
  c[kSnDuo1R] = makeFloatParam("duo1r", "Two-Tone Dark R", 0.05, 0, 1, "Inside & Outside");
  c[kSnDuo1G] = makeFloatParam("duo1g", "Two-Tone Dark G", 0.05, 0, 1, "Inside & Outside");
  c[kSnDuo1B] = makeFloatParam("duo1b", "Two-Tone Dark B", 0.25, 0, 1, "Inside & Outside");
  c[kSnDuo2R] = makeFloatParam("duo2r", "Two-Tone Light R", 1, 0, 1, "Inside & Outside");
  c[kSnDuo2G] = makeFloatParam("duo2g", "Two-Tone Light G", 0.45, 0, 1, "Inside & Outside");
  c[kSnDuo2B] = makeFloatParam("duo2b", "Two-Tone Light B", 0.3, 0, 1, "Inside & Outside");
  c[kSnInsideTex] = popup("insideTex", "Inside Pattern", 0, {"None", "Halftone", "Lines"}, "Inside & Outside");
  c[kSnTexSize] = makeFloatParam("texSize", "Pattern Size", 6, 2, 30, "Inside & Outside");
  c[kSnTexHi] = checkbox("texHi", "Keep Highlights", false, "Inside & Outside");
  c[kSnOutside] = popup("outside", "Outside Frames", 0, {"None", "Darken", "Dot matrix"}, "Inside & Outside");
  c[kSnOutsideStr] = makeFloatParam("outsideStr", "Outside Amount", 0.6, 0, 1, "Inside & Outside");
  // Presets pick a grade by its position, counted from "None" at 0: Deep Water's 9 is "Deep water"
  // and Red Room's 13 is "Red room". Putting a new grade in the middle would quietly change the
  // presets that use a later one.
  c[kSnGrade] = popup("grade", "Base Grade", 0,
                      {"None", "Mono", "Thermal", "Blueprint", "Soft negative", "Red print", "Hue loop",
                       "Night vision", "Sepia", "Deep water", "Glow paint", "Gilded", "Concrete", "Red room"},
                      "Base Grade");
  c[kSnContrast] = makeFloatParam("contrast", "Contrast", 1.1, 0.3, 3, "Base Grade");
  c[kSnGrain] = makeFloatParam("grain", "Grain", 0.1, 0, 1, "Base Grade");
  c[kSnDarken] = makeFloatParam("darken", "Dim Picture", 0.05, 0, 0.9, "Base Grade");
  c[kSnBoxLabels] = checkbox("boxLabels", "Frame Tags", true, "Text Tags");
  // The help lists the tokens for the user by hand, so it has to be kept in step with what
  // formatTag replaces.
  c[kSnBoxText] = textParam("boxText", "Frame Tag Text", "x: {x}  y: {y}", "Text Tags",
                            "Tokens: {x} {y} {w} {h} {id} {n} {num} {conf} {pct} {frame} {count} {word}");
  c[kSnPointLabels] = checkbox("pointLabels", "Marker Tags", false, "Text Tags");
  c[kSnPointText] = textParam("pointText", "Marker Tag Text", "{x},{y}", "Text Tags", "");
  // This text stands where a tag has {word}. Neither default tag text uses that token; the
  // Classifier preset does, and sets its own word along with it.
  c[kSnWord] = textParam("word", "Tag Word", "SUBJECT", "Text Tags", "");
  c[kSnLabelSize] = makeFloatParam("labelSize", "Tag Size", 22, 8, 80, "Text Tags");
  c[kSnLabelPos] = popup("labelPos", "Tag Position", 0, {"Above", "Inside", "Below", "Right"}, "Text Tags");
  c[kSnLabelBg] = makeFloatParam("labelBg", "Tag Backing", 0, 0, 1, "Text Tags");
  // The group is a name on the control and need not follow the enum: this index lies among the tag
  // controls, but the control is listed under "Animation".
  c[kSnLabelEcho] = makeFloatParamHelp("labelEcho", "Label Echo", 0, 0, 1, "Animation",
                                       "Fading copies follow each tag and the numbers keep changing.");
  c[kSnEchoPath] = integer("echoPath", "Trail (frames)", 0, 0, 24, "Animation");
  c[kSnScramble] = makeFloatParam("scramble", "Text Shuffle", 0, 0, 1, "Animation");
  c[kSnShowPoints] = checkbox("showPoints", "Show Markers", false, "Markers");
  c[kSnMaxPoints] = integer("maxPoints", "Marker Limit", 20, 0, 200, "Markers");
  c[kSnPointsOn] = popup("pointsOn", "Markers Follow", 0, {"Same as frames", "Detail / corners"}, "Markers");
  c[kSnPointsInside] = checkbox("pointsInside", "Only Inside Frames", false, "Markers");
  // Starts at 2, "Plus". Navigator's 10 is "Star".
  c[kSnPointStyle] = popup("pointStyle", "Marker Style", 2,
                           {"Dot", "Ring", "Plus", "Cross", "Square", "Filled square", "Diamond", "Triangle",
                            "Crosshair", "Brackets", "Star", "Target", "Tick", "Bar"},
                           "Markers");
  c[kSnPointSize] = makeFloatParam("pointSize", "Marker Size", 5, 1, 30, "Markers");
  c[kSnConnect] = popup("connect", "Connection Pattern", 0,
                        {"None", "Chain", "Nearest neighbours", "Hub", "Mesh", "Far pairs"}, "Connections");
  // buildLinks is declared to return at most kMaxLinks (150) links, so high settings can ask for
  // more than are drawn: 64 items with 6 links each would ask for 384.
  c[kSnNeighbours] = integer("neighbours", "Links Per Item", 2, 1, 6, "Connections");
  c[kSnConnectWhat] = popup("connectWhat", "Connection Pattern", 0, {"Frames", "Markers", "Frames + markers"},
                            "Connections");
  c[kSnLinkLine] = popup("linkLine", "Connection Line", 0, {"Solid", "Dashed"}, "Connections");
  c[kSnCurvature] = makeFloatParam("curvature", "Bend", 0, -1, 1, "Connections");
  c[kSnCurveMode] = popup("curveMode", "Bend Mode", 0, {"One way", "Both ways"}, "Connections");
  c[kSnLinkShare] = makeFloatParam("linkShare", "Link Share", 1, 0, 1, "Connections");
  c[kSnMeshDist] = makeFloatParam("meshDist", "Web Reach", 0.2, 0.02, 1, "Connections");
  c[kSnLinkThick] = makeFloatParam("linkThick", "Connection Thickness", 1.2, 0.5, 6, "Connections");
  // Chooses how elements are spread over the five palette colours, whose values are the separate
  // controls made below. The presets with 2 here use "By id".
  c[kSnPalette] = popup("palette", "Colour Cycle", 0,
                        {"Off", "By size", "By id", "Change over time", "Random per frame", "By x position"},
                        "Colour Cycle");
  // One row for each palette colour, in the order R, G, B. The loop below reads 5 x 3 values, the
  // fifteen slots the enum leaves between kSnPal1R and kSnColourBoxes.
  const double palette[5][3] = {{0.95, 0.95, 0.95}, {1, 0.3, 0.25}, {0.25, 0.85, 1}, {1, 0.8, 0.2}, {0.6, 1, 0.4}};
  const char* lower = "rgb";
  const char* upper = "RGB";
  // Runs over the components one by one, three to a colour, with colours numbered from 1 in the
  // texts and from 0 in the table. For k = 7, colour is 3 and channel is 1: key "pal3g", label
  // "Colour 3 G", default palette[2][1] = 0.85, slot kSnPal1R + 7.
  for (int32_t k = 0; k < 15; ++k) {
    const int32_t colour = k / 3 + 1, channel = k % 3;
    const std::string key = "pal" + std::to_string(colour) + lower[channel];
    const std::string label = "Colour " + std::to_string(colour) + " " + upper[channel];
    c[kSnPal1R + k] = makeFloatParam(key.c_str(), label.c_str(), palette[colour - 1][channel], 0, 1, "Palette");
  }
  c[kSnColourBoxes] = checkbox("colourBoxes", "Colour Frames", true, "Colour Cycle");
  c[kSnColourPoints] = checkbox("colourPoints", "Colour Markers", true, "Colour Cycle");
  // The last three controls belong to the group "Basics" with the first two, although their
  // indices are 93 to 95.
  c[kSnGlow] = makeFloatParam("glow", "Glow", 0, 0, 1, "Basics");
  c[kSnGlowSize] = makeFloatParam("glowSize", "Glow Size", 8, 1, 40, "Basics");
  c[kSnMix] = makeFloatParam("mix", "Mix", 1, 0, 1, "Basics");

  // Each preset names only the controls it sets, by enum index. Values are doubles whatever the
  // control's kind: a checkbox takes 0 or 1 and a popup the position of its choice, so Deep
  // Water's Connection Pattern of 5 is "Far pairs". Texts are kept apart in the last argument. An
  // empty pair of braces in third place means no shared colours.
  d.presets = {
      makePreset("Deep Water",
                 V{{kSnTrack, 0}, {kSnGrade, 9}, {kSnContrast, 1.2}, {kSnMaxBoxes, 18}, {kSnThickness, 1.2},
                   {kSnConnect, 5}, {kSnLinkLine, 1}, {kSnCurvature, 0.7}, {kSnCurveMode, 1}, {kSnLinkShare, 0.6},
                   {kSnLabelSize, 22}, {kSnDarken, 0.1}},
                 {}, T{{kSnBoxText, "x: {x}  y: {y}"}}),
      makePreset("Telemetry",
                 V{{kSnTrack, 3}, {kSnGrade, 12}, {kSnMaxBoxes, 20}, {kSnBoxStyle, 3}, {kSnFillAmt, 0.12},
                   {kSnLabelEcho, 1}, {kSnEchoPath, 8}, {kSnScramble, 0.15}, {kSnLabelSize, 18}},
                 {}, T{{kSnBoxText, "ID {id}  {w}x{h}"}}),
      makePreset("Flight Paths",
                 V{{kSnTrack, 1}, {kSnGrade, 1}, {kSnContrast, 1.3}, {kSnMaxBoxes, 14}, {kSnBoxStyle, 5},
                   {kSnSquareBoxes, 1}, {kSnConnect, 5}, {kSnLinkLine, 1}, {kSnCurvature, 1}, {kSnCurveMode, 1},
                   {kSnBoxLabels, 0}, {kSnGlow, 0.4}},
                 {}, T{}),
      makePreset("Soft Focus Lock",
                 V{{kSnTrack, 8}, {kSnGrade, 0}, {kSnDarken, 0.2}, {kSnBoxStyle, 5}, {kSnSquareBoxes, 1},
                   {kSnPadding, 10}, {kSnMaxBoxes, 16}, {kSnLabelSize, 16}, {kSnGlow, 0.6}, {kSnPalette, 2}},
                 {}, T{{kSnBoxText, "{pct}"}}),
      makePreset("Shape Hunter",
                 V{{kSnTrack, 0}, {kSnGrade, 0}, {kSnMaxBoxes, 12}, {kSnThickness, 2}, {kSnBoxStyle, 0},
                   {kSnLabelBg, 0.85}, {kSnLabelPos, 0}},
                 {colour1(1, 1, 1)}, T{{kSnBoxText, "TRK-{n}:{num}"}}),
      makePreset("Red Alert",
                 V{{kSnTrack, 0}, {kSnGrade, 1}, {kSnInside, 4}, {kSnMaxBoxes, 14}, {kSnPadding, 10},
                   {kSnThickness, 1}, {kSnBoxLabels, 0}},
                 {duoDark(0.25, 0, 0.02), duoLight(1, 0.25, 0.2), colour1(1, 0.3, 0.25)}, T{}),
      makePreset("Classifier",
                 V{{kSnTrack, 10}, {kSnGrade, 0}, {kSnMaxBoxes, 8}, {kSnThickness, 3}, {kSnBoxStyle, 0},
                   {kSnPalette, 2}, {kSnLabelBg, 1}, {kSnLabelSize, 20}, {kSnMergeNearby, 3}, {kSnMinBlob, 0.03},
                   {kSnMaxBlob, 0.6}},
                 {}, T{{kSnBoxText, "{word} {conf}"}, {kSnWord, "object"}}),
      makePreset("Control Room",
                 V{{kSnTrack, 3}, {kSnGrade, 1}, {kSnContrast, 1.25}, {kSnGrain, 0.35}, {kSnBoxStyle, 1},
                   {kSnMaxBoxes, 10}, {kSnLabelSize, 18}, {kSnTrackSmooth, 0.7}},
                 {colour1(0.5, 1, 0.55)}, T{{kSnBoxText, "ID {id}  {frame}"}}),
      makePreset("Point Map",
                 V{{kSnTrack, 0}, {kSnGrade, 0}, {kSnDarken, 0.25}, {kSnShowBoxes, 0}, {kSnShowPoints, 1},
                   {kSnMaxPoints, 120}, {kSnPointsOn, 1}, {kSnPointStyle, 2}, {kSnPointSize, 4}, {kSnConnect, 2},
                   {kSnConnectWhat, 1}, {kSnNeighbours, 2}, {kSnLinkThick, 0.8}},
                 {colour1(0.6, 1, 0.9)}, T{}),
      makePreset("Heat Seeker",
                 V{{kSnTrack, 1}, {kSnGrade, 2}, {kSnBoxStyle, 2}, {kSnMaxBoxes, 8}, {kSnLabelSize, 20}},
                 {colour1(1, 1, 1)}, T{{kSnBoxText, "{pct}"}}),
      makePreset("Hairline",
                 V{{kSnTrack, 0}, {kSnGrade, 0}, {kSnMaxBoxes, 5}, {kSnThickness, 1}, {kSnBoxLabels, 0},
                   {kSnGrain, 0}},
                 {}, T{}),
      makePreset("Sketchbook",
                 V{{kSnTrack, 0}, {kSnGrade, 3}, {kSnMaxBoxes, 16}, {kSnThickness, 1}, {kSnBoxLine, 1},
                   {kSnConnect, 4}, {kSnMeshDist, 0.25}, {kSnLinkThick, 0.8}, {kSnLabelSize, 16}},
                 {colour1(0.85, 0.92, 1)}, T{{kSnBoxText, "{w} x {h}"}}),
      makePreset("Concrete Net",
                 V{{kSnTrack, 10}, {kSnGrade, 12}, {kSnInside, 3}, {kSnInsideTex, 2}, {kSnTexSize, 5},
                   {kSnMaxBoxes, 16}, {kSnConnect, 1}, {kSnBoxLabels, 0}},
                 {colour1(0.85, 0.85, 0.85)}, T{}),
      makePreset("Navigator",
                 V{{kSnTrack, 1}, {kSnGrade, 1}, {kSnDarken, 0.55}, {kSnShowBoxes, 0}, {kSnShowPoints, 1},
                   {kSnMaxPoints, 60}, {kSnPointStyle, 10}, {kSnPointSize, 5}, {kSnConnect, 2}, {kSnConnectWhat, 1},
                   {kSnNeighbours, 1}, {kSnLinkThick, 0.7}, {kSnPointLabels, 1}, {kSnLabelSize, 13}, {kSnGlow, 0.5}},
                 {}, T{{kSnPointText, "{x}.{y}"}}),
      makePreset("Amber Lock",
                 V{{kSnTrack, 0}, {kSnGrade, 8}, {kSnBoxStyle, 2}, {kSnMaxBoxes, 10}, {kSnThickness, 2},
                   {kSnLabelSize, 20}},
                 {colour1(1, 0.8, 0.45)}, T{{kSnBoxText, "[{id}]"}}),
      makePreset("Gilded Web",
                 V{{kSnTrack, 10}, {kSnGrade, 11}, {kSnBoxStyle, 0}, {kSnLargeBlobs, 1}, {kSnMaxBlob, 0.08},
                   {kSnMaxBoxes, 40}, {kSnThickness, 1}, {kSnBoxLabels, 0}, {kSnOutside, 2}, {kSnOutsideStr, 0.8}},
                 {colour1(1, 0.85, 0.4)}, T{}),
      makePreset("Hot Spot",
                 V{{kSnTrack, 1}, {kSnGrade, 1}, {kSnDarken, 0.3}, {kSnInside, 1}, {kSnBoxStyle, 5},
                   {kSnPadding, 14}, {kSnMaxBoxes, 8}, {kSnGlow, 0.8}, {kSnLabelSize, 18}},
                 {colour1(1, 0.55, 0.15)}, T{{kSnBoxText, "{pct}"}}),
      makePreset("Red Room",
                 V{{kSnTrack, 0}, {kSnGrade, 13}, {kSnInside, 3}, {kSnMaxBoxes, 10}, {kSnThickness, 1},
                   {kSnLabelSize, 18}},
                 {colour1(1, 0.35, 0.25)}, T{{kSnBoxText, "{id}"}}),
      makePreset("Spyglass",
                 V{{kSnTrack, 0}, {kSnGrade, 1}, {kSnInside, 7}, {kSnOutside, 1}, {kSnOutsideStr, 0.9},
                   {kSnMaxBoxes, 6}, {kSnBoxStyle, 5}, {kSnSquareBoxes, 1}, {kSnBoxLabels, 0}},
                 {}, T{}),
      makePreset("Glow Paint",
                 V{{kSnTrack, 0}, {kSnGrade, 10}, {kSnInside, 2}, {kSnMaxBoxes, 12}, {kSnGlow, 0.6},
                   {kSnLabelSize, 18}},
                 {colour1(0.85, 0.6, 1)}, T{{kSnBoxText, "x{x} y{y}"}}),
  };

  // The descriptor holds the entry points next to the controls, so a caller with the descriptor
  // alone can ask for the frames needed and render.
  d.render = sentryRender;
  d.framesNeeded = sentryFramesNeeded;
  return d;
}

// The static is built at the first call, and the language makes calls from several threads at that
// moment wait for the one that builds it. Later calls return the same object, so the reference
// stays good until the program ends and nobody may change what it refers to.
const LookDescriptor& sentryDescriptor() {
  static const LookDescriptor d = makeTrace();
  return d;
}

// The value is rounded before it is compared, so a host's 2.9 or 3.1 still counts as Motion. With
// no value handed over, the default 0 ("Detail / edges") applies and the answer is 0. Telemetry
// and Control Room set Find By to 3 and so get 1.
int32_t sentryFramesNeeded(const Params& p) { return sentryRound(p, kSnTrack) == kFindMotion ? 1 : 0; }

}  // namespace lume
