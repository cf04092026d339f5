// The KAIROS descriptor: identity, 63 controls and 28 presets.
#include "looks/kairos/kairos.h"

namespace lume {

using namespace kairos;

// Builds the shared description through which the rest of the program can reach the KAIROS time
// effects. makeChrono sizes the control list, puts each control at its index constant, adds
// presets that refer to the same constants, and finally hooks in the functions that do the work.
// kairosDescriptor runs it once, on the first call, and hands out that same constant object from
// then on. No pixels are touched here, but the order of the choice lists matters, because presets
// store list positions and the kernels branch on matching numbers.
void makeChrono(LookDescriptor& d) {
  d.id = "com.tandrellfx.kairos";
  d.title = "TANDRELL FX KAIROS v5.2";
  d.description =
      "Bends time inside the frame: slit-scan, trails, colour channels out of step, long exposures, motion-only views, "
      "stutters, time tiles, strip and multi-exposure photography.";
  d.needsOtherFrames = true;

  std::vector<ParamSpec>& c = d.params;
  // The slots must exist before the assignments below, because indexing a vector neither grows it
  // nor checks the index. The order of the assignments is free, but a constant that gets none
  // would leave a default entry in the list.
  c.resize(kControlCount);
  // Presets refer to a choice by its position, counted from 0, so {kMode, 7} means Strip Scan.
  // Inserting an entry anywhere but at the end would re-aim the presets that follow it.
  c[kMode] = makeChoiceParam("mode", "Mode",
                             {"Slit-Scan / Displace", "Trails", "Colour Out Of Step", "Long Exposure", "Motion Only",
                              "Stutter", "Time Blocks", "Strip Scan", "Frame Grid", "Multi-Exposure"},
                             "Basics");
  c[kIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", "");
  c[kDepth] = makeIntParam("depth", "Reach Back (frames)", 30, 2, 110, "Basics",
                           "The oldest frame the effect may pull from.");
  // The maximum of 64 equals the size of the frame arrays in SlitArgs and BlocksArgs. Going higher
  // needs larger arrays, new layout asserts and new clamps in k_slit and k_blocks.
  c[kMaxFrames] = makeIntParam("maxFrames", "Frame Budget", 24, 2, 64, "Basics",
                               "Upper limit of frames read for one output frame. Lower = less memory, faster.");
  // The entries follow the switch in slitTime: 0 is rows, 7 is swirl, and the centre line is its
  // default branch. Reordering them here would part the labels from their formulas.
  c[kShape] = makeChoiceParam("shape", "Time Shape",
                              {"Rows (top to bottom)", "Columns (left to right)", "Radial (rings)",
                               "Displace By Luminance", "Displace By Saturation", "Displace By Hue", "Angle", "Swirl",
                               "Centre line (now in the middle)"},
                              "Time Shape");
  c[kReverse] = makeCheckboxParam("reverse", "Flip Time Shape", false, "Time Shape", "");
  c[kCenterX] = makeFloatParam("centerX", "Ring Centre X", 0.5, 0, 1, "Time Shape");
  c[kCenterY] = makeFloatParam("centerY", "Ring Centre Y", 0.5, 0, 1, "Time Shape");
  // slitTime scales the sine by a quarter of this, so a full wobble moves the time value by at
  // most 0.25 either way. At 0 the sine is skipped.
  c[kWobble] = makeFloatParam("wobble", "Wobble", 0, 0, 1, "Time Shape");
  c[kWobbleFreq] = makeFloatParam("wobbleFreq", "Wobble Frequency", 3, 0.1, 20, "Time Shape");
  c[kWobbleSpeed] = makeFloatParam("wobbleSpeed", "Wobble Speed", 1, -10, 10, "Time Shape");
  // k_slit folds the time value back and forth this many times. With 5 mirrors a value of 0.3
  // becomes 1.5; the whole part 1 is odd, so the fraction runs backwards and gives 1 - 0.5 = 0.5.
  // A count of 1 skips the fold.
  c[kRepeats] = makeIntParam("repeats", "Mirror Count", 1, 1, 12, "Time Shape", "");
  // slitTime divides luminance and saturation by the ceiling, which is why the range stops short
  // of 0. A luminance of 0.4 gives 0.8 at ceiling 0.5, but 0.2 at ceiling 2. The other shapes
  // ignore it.
  c[kMapWhite] = makeFloatParam("mapWhite", "Shape Ceiling", 1, 0.05, 2, "Time Shape");
  // The value is the width of the blend zone around the midpoint between two loaded frames. In
  // k_slit a width of 0.6 blends from fraction 0.2 to 0.8 and shows a single frame outside that; 0
  // gives a hard switch at 0.5.
  c[kSmooth] = makeFloatParamHelp("smooth", "Frame Smoothing", 1, 0, 1, "Time Shape",
                                  "0 = visible steps between moments, 1 = melted together.");
  c[kStripDir] = makeChoiceParam("stripDir", "Strip Direction",
                                 {"Newest on right", "Newest on left", "Newest at bottom", "Newest at top"},
                                 "Strip Scan");
  // stripAt divides by the speed, so it must stay above 0. At 12, the pixel 30 steps from the
  // newest edge gives 30 / 12 = 2.5: frame 2, halfway across the slit. Positions beyond the last
  // loaded frame keep showing that frame.
  c[kScanSpeed] = makeFloatParam("scanSpeed", "Scan Speed (px per frame)", 12, 0.25, 96, "Strip Scan");
  c[kSlitPos] = makeFloatParam("slitPos", "Slit Position", 0.5, 0, 1, "Strip Scan");
  c[kSlitWidth] = makeFloatParam("slitWidth", "Slit Width (px)", 1, 1, 96, "Strip Scan");
  // The odd-looking 31 leaves room for the current frame: together they fill the 32 slots of
  // EchoArgs. The default 2 is a list position, not a count.
  c[kEchoes] = makePopupParam("echoes", "Trail Count", 2, {"2", "4", "8", "16", "31"}, "Trails", "");
  c[kEchoGap] = makePopupParam("echoGap", "Trail Spacing (frames)", 1, {"1", "2", "4", "8"}, "Trails", "");
  c[kDecay] = makeFloatParam("decay", "Trail Fade", 0.75, 0.05, 1, "Trails");
  // Average divides by the sum of the weights: values 0.2 and 0.8 with weights 1 and 0.5 give 0.6
  // / 1.5 = 0.4. Lighten, Darken and Add start from the current pixel instead, and echoRule treats
  // any number outside 0 to 3 as Add.
  c[kBlend] = makeChoiceParam("blend", "Blend", {"Average", "Lighten", "Screen", "Darken", "Add"}, "Trails");
  c[kEchoColor] = makeChoiceParam("echoColor", "Trail Colour",
                                  {"Original", "Rainbow", "Single Tint", "Two Colours", "RGB Split"}, "Trails");
  c[kRainSpread] = makeFloatParam("rainSpread", "Colour Spread", 0.12, 0.02, 1, "Trails");
  c[kRainOffset] = makeFloatParam("rainOffset", "Colour Offset / Tint Hue", 0, 0, 1, "Trails");
  // echoTint compares the brightness of the older and the current pixel. A difference up to 0.02
  // keeps the pixel's own colour, 0.06 gives half the tint, and 0.1 or more the full tint.
  c[kKeepStill] = makeCheckboxParam("keepStill", "Static Areas Stay Clean", true, "Trails", "");
  c[kMotionStyle] = makeChoiceParam("motionStyle", "Motion View Style",
                                    {"Grey Emboss", "Glow Over Original", "Coloured Motion", "Motion On Black"},
                                    "Motion View");
  c[kMotionGain] = makeFloatParam("motionGain", "Motion Boost", 2, 0.1, 10, "Motion View");
  // Grey Emboss ignores this value. Motion On Black adds back half of what is left of the picture,
  // so 0.85 still shows 7.5 percent of it; the presets in that style use 1 for pure black.
  c[kMotionDark] = makeFloatParam("motionDark", "Dim Static Areas", 0.85, 0, 1, "Motion View");
  c[kRepeatLen] = makeIntParam("repeatLen", "Beat Length (frames)", 6, 1, 48, "Time Glitch", "");
  c[kRepeatChance] = makeFloatParam("repeatChance", "Repeat Chance", 0.3, 0, 1, "Time Glitch");
  c[kReverseChance] = makeFloatParam("reverseChance", "Reverse Chance", 0.1, 0, 1, "Time Glitch");
  c[kFreezeChance] = makeFloatParam("freezeChance", "Freeze Chance", 0.2, 0, 1, "Time Glitch");
  c[kBlockLayout] = makeChoiceParam("blockLayout", "Block Layout", {"Grid", "Horizontal strips", "Vertical strips"},
                                    "Time Glitch");
  c[kBlockSize] = makeFloatParam("blockSize", "Block Size (px)", 120, 8, 540, "Time Glitch");
  c[kBlockAspect] = makeFloatParam("blockAspect", "Block Height / Width", 1, 0.1, 4, "Time Glitch");
  c[kCols] = makeIntParam("cols", "Grid Columns", 4, 1, 8, "Frame Grid", "");
  c[kCellStep] = makeIntParam("cellStep", "Cell Spacing (frames)", 6, 1, 48, "Frame Grid", "");
  c[kCellGap] = makeFloatParam("cellGap", "Gutter (px)", 12, 0, 80, "Frame Grid");
  c[kScanAngle] = makeFloatParam("scanAngle", "Scan Angle", 0, -180, 180, "Time Shape");
  // slitTime adds drift times frame time and keeps the fraction, so 0.02 runs through the whole
  // shape in 50 frames. At 0 the wrap is skipped too, and a time value of 1 stays the oldest
  // moment instead of jumping to now.
  c[kScanDrift] = makeFloatParamHelp("scanDrift", "Shape Drift (per frame)", 0, -0.2, 0.2, "Time Shape",
                                     "Slides the time shape a little every frame, so the scan travels.");
  c[kMotionDelay] = makeIntParam("motionDelay", "Delay (frames)", 2, 1, 30, "Motion View",
                                 "Compare against an older frame to pick up slow movement.");
  c[kMotionColor] = makeChoiceParam("motionColor", "Motion Color", {"Original", "Single Colour", "Heat"},
                                    "Motion View");
  c[kMotionHue] = makeFloatParam("motionHue", "Motion Colour Hue", 0.08, 0, 1, "Motion View");
  c[kHoldEvery] = makeIntParam("holdEvery", "Hold Frames", 1, 1, 8, "Time Glitch",
                               "Repeats every frame this many times for a choppy, step-printed feel.");
  c[kSegLen] = makeIntParam("segLen", "Segment Length", 8, 1, 48, "Time Glitch", "");
  // k_stut moves a channel at most 35 percent towards the live frame, and only upwards: chosen 0.2
  // under live 0.8 becomes 0.41 at full strength, while a darker live pixel changes nothing.
  c[kGhost] = makeFloatParam("ghost", "Live Underlay", 0, 0, 1, "Time Glitch");
  c[kFlash] = makeFloatParam("flash", "Flash On Jumps", 0, 0, 1, "Time Glitch");
  c[kReroll] = makeIntParam("reroll", "New Pattern Every (frames)", 6, 1, 48, "Time Glitch", "");
  c[kStagger] = makeCheckboxParam("stagger", "Offset New Patterns", false, "Time Glitch", "");
  c[kBlockGap] = makeFloatParam("blockGap", "Tile Border (px)", 0, 0, 30, "Time Glitch");
  c[kChronoLayout] = makePopupParam("chronoLayout", "Layout", 1, {"Grid", "Layered"}, "Multi-Exposure", "");
  // The limit of 32 fits both the 32 frame slots of EchoArgs and the 64 cells of ContactArgs.
  c[kExposures] = makeIntParam("exposures", "Exposure Count", 6, 2, 32, "Multi-Exposure", "");
  c[kExposureGap] = makeIntParam("exposureGap", "Exposure Spacing (frames)", 4, 1, 30, "Multi-Exposure", "");
  c[kStrobe] = makeCheckboxParam("strobe", "Strobe Timing", false, "Multi-Exposure", "");
  c[kFExposure] = makeFloatParam("fExposure", "Exposure", 0, -3, 3, "Output");
  c[kFContrast] = makeFloatParam("fContrast", "Contrast", 1, 0.3, 2.5, "Output");
  c[kFSaturation] = makeFloatParam("fSaturation", "Saturation", 1, 0, 2, "Output");
  c[kTintHue] = makeFloatParam("tintHue", "Tint Hue", 0.08, 0, 1, "Output");
  // k_finish builds the tint from brightness taken after contrast, not from the desaturated
  // colour. That is why Lab Plates can set saturation to 0 and still come out toned.
  c[kTintAmount] = makeFloatParam("tintAmount", "Tint", 0, 0, 1, "Output");
  c[kFVignette] = makeFloatParam("fVignette", "Vignette", 0, 0, 1, "Output");
  c[kFGrain] = makeFloatParam("fGrain", "Grain", 0, 0, 1, "Output");
  c[kMix] = makeFloatParam("mix", "Mix", 1, 0, 1, "Basics");

  // Values are plain numbers whatever the control: list positions for choices and popups, 1 for a
  // ticked box. They must therefore be checked whenever a list above changes.
  d.presets = {
      {"Tidal Line", {{kMode, 0}, {kShape, 8}, {kDepth, 60}, {kMaxFrames, 32}}, {}},
      {"Ripple Clock", {{kMode, 0}, {kShape, 2}, {kDepth, 30}}, {}},
      {"Slow Glow", {{kMode, 0}, {kShape, 3}, {kDepth, 20}, {kSmooth, 0.6}}, {}},
      {"Phantom Steps", {{kMode, 1}, {kEchoes, 1}, {kEchoGap, 1}, {kDecay, 0.7}, {kBlend, 0}}, {}},
      {"Candy Echo",
       {{kMode, 1}, {kEchoes, 2}, {kEchoGap, 2}, {kDecay, 0.85}, {kBlend, 2}, {kEchoColor, 1}, {kRainSpread, 0.85}},
       {}},
      {"Channel Shift", {{kMode, 1}, {kEchoes, 0}, {kEchoGap, 2}, {kDecay, 1}, {kBlend, 0}, {kEchoColor, 4}}, {}},
      {"Late Colours", {{kMode, 2}, {kEchoGap, 2}}, {}},
      {"Night Bulb", {{kMode, 3}, {kDepth, 16}, {kBlend, 0}}, {}},
      {"Taillights", {{kMode, 3}, {kDepth, 24}, {kBlend, 1}}, {}},
      {"Movement Halo",
       {{kMode, 4}, {kMotionStyle, 3}, {kMotionColor, 0}, {kMotionGain, 6}, {kMotionDelay, 2}, {kMotionDark, 1}},
       {}},
      {"Warm Wake",
       {{kMode, 4}, {kMotionStyle, 3}, {kMotionColor, 2}, {kMotionGain, 5}, {kMotionDelay, 3}, {kMotionDark, 1}},
       {}},
      {"Relief Motion", {{kMode, 4}, {kMotionStyle, 0}, {kMotionDelay, 1}, {kMotionGain, 3}}, {}},
      {"Choppy Reel", {{kMode, 5}, {kHoldEvery, 3}, {kRepeatChance, 0}, {kReverseChance, 0}, {kFreezeChance, 0}}, {}},
      {"Hiccup",
       {{kMode, 5},
        {kHoldEvery, 4},
        {kSegLen, 8},
        {kRepeatLen, 2},
        {kRepeatChance, 1},
        {kReverseChance, 0.2},
        {kFreezeChance, 0.1},
        {kGhost, 1},
        {kFlash, 0.4}},
       {}},
      {"Polaroid Mosaic",
       {{kMode, 6},
        {kBlockLayout, 0},
        {kBlockSize, 300},
        {kBlockAspect, 0.78},
        {kRepeatChance, 0.85},
        {kReroll, 12},
        {kStagger, 1},
        {kBlockGap, 4},
        {kDepth, 40}},
       {}},
      {"Cut Timeline", {{kMode, 6}, {kBlockLayout, 1}, {kBlockSize, 120}, {kRepeatChance, 0.5}, {kReroll, 6}}, {}},
      {"Puzzle Clock",
       {{kMode, 6}, {kBlockLayout, 0}, {kBlockSize, 70}, {kRepeatChance, 0.3}, {kReroll, 3}, {kStagger, 1}, {kDepth, 12}},
       {}},
      {"Lab Plates",
       {{kMode, 9},
        {kChronoLayout, 0},
        {kExposures, 12},
        {kExposureGap, 4},
        {kCellGap, 6},
        {kFSaturation, 0},
        {kTintHue, 0.07},
        {kTintAmount, 0.55}},
       {}},
      {"Negative Strip",
       {{kMode, 9}, {kChronoLayout, 0}, {kExposures, 20}, {kExposureGap, 2}, {kCellGap, 8}, {kFSaturation, 0},
        {kFContrast, 1.2}},
       {}},
      {"Study In Motion",
       {{kMode, 9}, {kChronoLayout, 1}, {kExposures, 6}, {kExposureGap, 4}, {kBlend, 1}, {kStrobe, 1}},
       {}},
      {"Race Camera", {{kMode, 7}, {kStripDir, 3}, {kScanSpeed, 8}, {kSlitPos, 0.5}, {kDepth, 110}}, {}},
      {"Silk Scroll", {{kMode, 7}, {kStripDir, 0}, {kScanSpeed, 2}, {kSlitWidth, 2}, {kDepth, 110}}, {}},
      {"Waterfall Scan",
       {{kMode, 0}, {kShape, 0}, {kDepth, 40}, {kScanDrift, 0.02}, {kWobble, 0.3}, {kMaxFrames, 32}},
       {}},
      {"Panorama Strip",
       {{kMode, 7},
        {kStripDir, 3},
        {kScanSpeed, 12},
        {kSlitWidth, 6},
        {kDepth, 110},
        {kTintHue, 0.93},
        {kTintAmount, 0.7},
        {kFContrast, 1.2}},
       {}},
      {"Taffy Rows", {{kMode, 0}, {kShape, 0}, {kRepeats, 5}, {kWobble, 0.4}, {kDepth, 24}}, {}},
      {"Taffy Columns", {{kMode, 0}, {kShape, 1}, {kRepeats, 5}, {kWobble, 0.4}, {kDepth, 24}}, {}},
      {"Whirlpool", {{kMode, 0}, {kShape, 7}, {kDepth, 40}, {kWobble, 0.2}, {kMaxFrames, 32}}, {}},
      {"Press Check", {{kMode, 8}, {kCols, 4}, {kCellStep, 6}}, {}},
  };

  d.render = &kairosRender;
  d.framesNeeded = &kairosFramesNeeded;
  d.currentByRows = &kairosCurrentByRows;
}

// The returned reference stays valid until the program shuts down, and callers share one object.
// C++ guarantees that the static is initialised once even if several threads make the first call
// together.
const LookDescriptor& kairosDescriptor() {
  // Building inside a lambda lets makeChrono fill an ordinary object while the shared one is const
  // from the start.
  static const LookDescriptor d = [] {
    LookDescriptor built;
    makeChrono(built);
    return built;
  }();
  return d;
}

}  // namespace lume
