// SLURRY's descriptor: identity, controls and presets.
#include "looks/slurry/slurry.h"

namespace lume {

// Writes the whole descriptor into d. Each control is stored at its enum index, so the order of
// the lines below does not matter, but the enum, this list and the code reading the values must
// agree on what each index means.
void makeMelt(LookDescriptor& d) {
  d.id = "com.tandrellfx.slurry";
  d.title = "TANDRELL FX SLURRY v5.2";
  d.description =
      "Datamosh without exports: motion found in your clip pushes the previous picture around, as if the video "
      "stream lost its keyframe.";
  // Goes together with framesNeeded at the end: the look reads frames besides the current one, and
  // that function reports how many for the given controls.
  d.needsOtherFrames = true;

  std::vector<ParamSpec>& c = d.params;
  // Sized before the assignments, since they write by index and do not append. A control added to
  // the enum without a line here would leave an unfilled slot.
  c.resize(kSlurryControls);
  // A popup's default is an entry's position counted from 0, so 1 selects "Standard".
  c[kSlIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", "");
  // In this helper the two numbers are the default and the maximum, with the minimum fixed at
  // zero: Push starts at 1 and reaches 3.
  c[kSlMotionStrength] = makeFloatParamFromZero("motionStrength", "Push", 1, 3, "Flow",
                                                "Multiplies the motion found in the clip. Above 1 pushes further "
                                                "than the shot moved.");
  // The stored value is the entry's position and not a pixel count. The default 2 means 16 px, and
  // presets that set 3 or 4 ask for 32 or 64 px.
  c[kSlBlockSize] =
      makePopupParam("blockSize", "Block Size", 2, {"4 px", "8 px", "16 px", "32 px", "64 px"}, "Compression", "");
  // This helper takes default, minimum and maximum, for controls whose range does not begin at
  // zero: 24 within 2 to 96.
  c[kSlSearchRange] = makeFloatParamHelp("searchRange", "Motion Search (px)", 24, 2, 96, "Compression", "");
  c[kSlCoherence] = makeFloatParamFromZero("coherence", "Flow Unity", 0.4, 1, "Compression", "");
  c[kSlBlocky] = makeFloatParamFromZero("blocky", "Block Hardness", 0.7, 1, "Compression",
                                        "0 = soft painterly smear, 1 = crisp square blocks.");
  c[kSlDrift] = makeFloatParamFromZero("drift", "Self Flow", 0, 2, "Flow",
                                       "Adds its own slow circular motion, useful on shots that hardly move.");
  c[kSlDriftSize] = makeFloatParamHelp("driftSize", "Flow Scale (px)", 240, 20, 1000, "Flow", "");
  c[kSlDriftLean] = makeFloatParamHelp("driftLean", "Flow Tilt (down/up)", 0, -1, 1, "Flow", "");
  // A whole number of frames from 1 to 60. Presets go as far as 30, and raising it adds render
  // time as the help text warns.
  c[kSlMemory] = makeIntParam("memory", "Hold Old Image (frames)", 12, 1, 60, "Timing",
                         "Frames the old image is kept around. Higher costs render time.");
  c[kSlReturns] = makeFloatParamFromZero("returns", "Recovery", 0.03, 0.5, "Timing", "");
  c[kSlHeal] = makeFloatParamFromZero("heal", "Patch Repair", 0, 1, "Timing",
                                      "Lets the live picture return piece by piece.");
  // The amounts for Crack, Run Down and Punch-Through start at 0, so a fresh instance has none of
  // that damage. Width, spread and fill carry working defaults ready for when an amount is raised.
  c[kSlShards] = makeFloatParamFromZero("shards", "Crack", 0, 1, "Damage", "");
  c[kSlDrip] = makeFloatParamFromZero("drip", "Run Down", 0, 1, "Damage", "");
  c[kSlDripWidth] = makeFloatParamHelp("dripWidth", "Run Width (px)", 8, 1, 96, "Damage", "");
  c[kSlHoles] = makeFloatParamFromZero("holes", "Punch-Through", 0, 1, "Damage", "");
  c[kSlHoleGrowth] = makeFloatParamFromZero("holeGrowth", "Punch Spread", 0.3, 1, "Damage", "");
  c[kSlHoleFill] = makePopupParam("holeFill", "Punch Shows", 0, {"Live picture", "Black", "Inverted"}, "Damage", "");
  c[kSlBitErrors] = makeFloatParamFromZero("bitErrors", "Stream Faults", 0, 1, "Compression", "");
  c[kSlColErrors] = makeFloatParamFromZero("colErrors", "Chroma Faults", 0, 1, "Compression", "");
  // Entry positions are the values that code and saved settings compare against, so new entries
  // belong at the end; inserting one in the middle would shift the meaning of those after it.
  c[kSlWhere] = makePopupParam("where", "Affect", 0,
                               {"Everywhere", "Bright areas", "Dark areas", "Wandering patches", "Moving areas"},
                               "Area", "");
  c[kSlZoneThreshold] = makeFloatParamFromZero("zoneThreshold", "Area Threshold", 0.5, 1, "Area", "");
  c[kSlZoneSoftness] = makeFloatParamFromZero("zoneSoftness", "Area Softness", 0.15, 0.5, "Area", "");
  c[kSlZoneInvert] = makeCheckboxParam("zoneInvert", "Invert Area", false, "Area", "");
  c[kSlBlend] =
      makePopupParam("blend", "Composite Mode", 0, {"Normal", "Screen", "Difference", "Negative"}, "Composite", "");
  c[kSlMirror] = makePopupParam("mirror", "Mirror", 0, {"Off", "Left-Right", "Top-Bottom", "Quad"}, "Output", "");
  c[kSlColourSplit] = makeFloatParamFromZero("colourSplit", "RGB Offset (px)", 0, 60, "Output", "");
  c[kSlSplitDir] = makeFloatParamHelp("splitDir", "RGB Offset Angle", 0, -180, 180, "Output", "");
  c[kSlPosterize] = makeIntParam("posterize", "Posterise (0 = off)", 0, 0, 32, "Output", "");
  c[kSlMix] = makeFloatParamFromZero("mix", "Mix", 1, 1, "Output", "");

  // Presets name controls by enum index, and popup values in them are entry positions: "X-Ray
  // Wake" sets the composite mode to 3, Negative, and "Seep" sets the punch fill to 2, Inverted.
  // Reordering a popup's entries would silently change these looks, while reordering the enum
  // would not.
  d.presets = {
      {"Oil Slick", {{kSlBlocky, 0.1}, {kSlCoherence, 0.8}, {kSlMemory, 16}, {kSlMotionStrength, 1.2}}, {}},
      {"Watercolour Run",
       {{kSlBlocky, 0},
        {kSlCoherence, 0.9},
        {kSlDrift, 0.6},
        {kSlMemory, 20},
        {kSlReturns, 0.02},
        {kSlMirror, 1}},
       {}},
      {"Tile Trade", {{kSlBlocky, 1}, {kSlBlockSize, 3}, {kSlCoherence, 0.1}, {kSlMemory, 10}}, {}},
      {"Afterimage", {{kSlBlocky, 0.8}, {kSlMemory, 30}, {kSlReturns, 0}, {kSlMotionStrength, 1}}, {}},
      {"Sherbet", {{kSlColErrors, 0.9}, {kSlMemory, 14}, {kSlBlocky, 0.8}, {kSlPosterize, 10}}, {}},
      {"Crumble", {{kSlShards, 0.9}, {kSlBlockSize, 4}, {kSlMemory, 14}, {kSlBlocky, 1}}, {}},
      {"Candle Wax", {{kSlDrip, 0.6}, {kSlDripWidth, 6}, {kSlMemory, 20}, {kSlBlocky, 0.4}}, {}},
      {"Buffering", {{kSlBlockSize, 3}, {kSlBlocky, 1}, {kSlPosterize, 12}, {kSlMemory, 8}, {kSlHeal, 0.3}}, {}},
      {"Static Monsoon", {{kSlBitErrors, 0.8}, {kSlColErrors, 0.4}, {kSlMemory, 12}}, {}},
      {"X-Ray Wake", {{kSlBlend, 3}, {kSlMemory, 16}, {kSlBlocky, 0.5}}, {}},
      {"Seep", {{kSlHoles, 0.8}, {kSlHoleGrowth, 0.6}, {kSlHoleFill, 2}, {kSlMemory, 14}}, {}},
      {"Ice Slide", {{kSlDrift, 1}, {kSlDriftLean, 0.5}, {kSlMemory, 24}, {kSlBlocky, 0.3}}, {}},
  };

  // Both are stored as functions that take the controls on each call, so the descriptor holds no
  // render state and one instance can be shared.
  d.render = slurryRender;
  d.framesNeeded = slurryFramesNeeded;
}

const LookDescriptor& slurryDescriptor() {
  // A local static is built once, on the first call, and C++ makes that first call safe across
  // threads. The lambda lets makeMelt fill a changeable copy before it becomes const, and the
  // returned reference stays good until the program ends.
  static const LookDescriptor d = [] {
    LookDescriptor r;
    makeMelt(r);
    return r;
  }();
  return d;
}

}  // namespace lume
