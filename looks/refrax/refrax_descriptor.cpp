// The REFRAX descriptor: 29 controls in five groups and 20 presets.
#include <algorithm>
#include <cmath>
#include <utility>

#include "looks/refrax/refrax.h"

namespace lume {

// Declares the look's controls and presets as data and holds the accessors that read a parameter
// set back against that data. makeShard fills a descriptor, refraxDescriptor builds it once and
// shares it, and refraxValue takes defaults from it. refraxRound rests on refraxValue and
// refraxHistoryFrames on refraxRound, so rounded choices and the frame count fall back to the same
// defaults. The RefraxParam enum ties these together: it indexes the control list, the presets'
// pairs and the incoming values alike, so a change to its order changes the meaning of all three.
LookDescriptor makeShard() {
  LookDescriptor d;
  d.id = "com.tandrellfx.refrax";
  d.title = "TANDRELL FX REFRAX v5.2";
  d.description =
      "Real glass in front of the lens: prisms, faceted filters, reeded and frosted plates, textured panes, mirrors, "
      "a glass ball and smears, traced through 400-700 nm light.";
  // Set for the look as a whole, whatever the controls say; how many frames one parameter set
  // reads comes from framesNeeded below, which gives 0 at the defaults.
  d.needsOtherFrames = true;

  std::vector<ParamSpec>& c = d.params;
  // Sized before anything is assigned, because the lines below write by enum index. A control's
  // place in the list therefore comes from RefraxParam and not from the sequence of these lines,
  // and a new enum entry needs its own assignment here or it stays an empty ParamSpec.
  c.resize(kRefraxParamCount);
  c[kRxIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", "");
  c[kRxQuality] = makePopupParam("quality", "Light Quality", 1, {"Best (final render)", "Balanced", "Fast"}, "Basics",
                                 "Number of light colours traced; higher is smoother and slower.");
  // The names must stay in the order of RefraxOptic, since the choice is stored as its index
  // counted from 0: "Mirror · Front Mirror" is the fourteenth name and has the value 13, which is
  // kOpticFrontMirror. A name inserted in the middle would shift the later optics in the presets
  // too.
  c[kRxGlass] = makePopupParam("glass", "Optic", 0,
                               {"Prism · Triangle", "Prism · Wedge", "Facets · Line", "Facets · Ring",
                                "Facets · Shards", "Facets · Fan", "Plate · Reeded", "Plate · Fluted",
                                "Plate · Frosted", "Texture · Water", "Texture · Hammered", "Texture · Ripple",
                                "Texture · Rain", "Mirror · Front Mirror", "Mirror · Book Match", "Glass Ball",
                                "Smear · One Side", "Smear · Ring"},
                               "Optic", "");
  c[kRxPlacement] =
      makePopupParam("placement", "Position Mode", 0, {"Edge strip", "Band", "Clear middle", "Whole Frame"}, "Optic", "");
  c[kRxPosX] = makeFloatParamHelp("posX", "Position X", 0.5, -0.5, 1.5, "Optic", "");
  c[kRxPosY] = makeFloatParamHelp("posY", "Position Y", 0.5, -0.5, 1.5, "Optic", "");
  c[kRxAngle] = makeFloatParamHelp("angle", "Rotation (°)", 0, -360, 360, "Optic", "Rotates the optic in place.");
  c[kRxCoverage] = makeFloatParamHelp("coverage", "Size (%)", 30, 2, 100, "Optic",
                                      "Width of the strip, size of the clear middle, or ball size.");
  c[kRxStrength] =
      makeFloatParamHelp("strength", "Bend", 1, 0, 2, "Optic", "1 matches ordinary glass; higher bends light further.");
  c[kRxCopies] = makeIntParam("copies", "Copy Count", 3, 2, 16, "Optic", "");
  c[kRxLayout] = makePopupParam("layout", "Copy Layout", 0, {"Side by Side", "Stepped"}, "Optic", "");
  c[kRxFocal] = makeFloatParamHelp("focal", "Focal Length (mm)", 35, 12, 200, "Camera Lens",
                                   "Longer lenses push copies apart and blur the glass edges.");
  c[kRxAperture] =
      makeFloatParamHelp("aperture", "Aperture (f/)", 2.8, 1.2, 16, "Camera Lens",
                         "Open aperture softens the glass edge into a ribbon; closing it down sharpens it.");
  c[kRxDistance] = makeFloatParamHelp("distance", "Gap To Lens (cm)", 3, 0, 10, "Camera Lens", "");
  c[kRxChromAb] = makeFloatParamHelp("chromAb", "Chromatic Aberration", 1, 0, 2, "Light & Material", "");
  c[kRxGlow] = makeFloatParamHelp("glow", "Glow", 0.5, 0, 2, "Light & Material", "");
  c[kRxHaze] = makeFloatParamHelp("haze", "Smudge", 0.25, 0, 2, "Light & Material", "0 = perfectly clean.");
  c[kRxTexSize] = makeFloatParamHelp("texSize", "Pattern Size (%)", 20, 2, 60, "Optic", "");
  // The choice's index is what refraxMaterial takes, so these names and the rows of the material
  // table have to keep the same order.
  c[kRxMaterial] =
      makePopupParam("material", "Material", 0, {"Crown Glass", "Flint Glass", "Dense Flint", "Acrylic", "Lead Glass"},
                     "Light & Material", "Heavier glass bends light more and spreads wider rainbows.");
  c[kRxHiRecovery] = makeFloatParamHelp("hiRecovery", "Highlight Range (stops)", 2, 0, 5, "Light & Material", "");
  // Choice 1, "Earlier frame", is the value refraxHistoryFrames tests for; reordering the two
  // names would break that test.
  c[kRxOffSource] =
      makePopupParam("offSource", "Outside Frame Uses", 0, {"Mirrored picture", "Earlier frame"}, "Light & Material", "");
  c[kRxEarlierBy] = makeIntParam("earlierBy", "Frames Back", 4, 1, 8, "Light & Material", "");
  // Thirteen names, 0 to 12, in step with the kernels' transfer codes: code 1 picks the 2.2 curve
  // in shardGammaTable while code 0 gets 2.4, and shardDecodedCodes holds thirteen tables, the
  // last for ACEScct.
  c[kRxFootage] = makePopupParam("footage", "Input Colour Space", 0,
                                 {"Rec.709 (Gamma 2.4)", "sRGB (Gamma 2.2)", "Linear", "DaVinci Intermediate",
                                  "ARRI LogC3", "Sony S-Log3", "Canon C-Log3", "RED Log3G10", "Panasonic V-Log",
                                  "Fujifilm F-Log", "Apple Log (approx)", "Blackmagic Film Gen5 (approx)", "ACEScct"},
                                 "Basics", "Set this to your timeline colour space so bright lights split correctly.");
  // Same order as RefraxHolding, whose values refraxHoldingPose takes as its style: "On the beat"
  // is 11, or kHoldOnTheBeat.
  c[kRxHand] = makePopupParam("hand", "Holding Style", 0,
                              {"Locked", "Clamped", "Breathing", "Floating", "Handheld", "Nervous", "Frenzy",
                               "Sweep In", "Sweep Across", "Sweep Out", "Twist", "On the beat", "Push Pull"},
                              "Holding", "");
  c[kRxHandAmount] = makeFloatParamHelp("handAmount", "Holding Amount", 1, 0, 2, "Holding", "");
  c[kRxSpeed] = makeFloatParamHelp("speed", "Speed", 1, 0.1, 4, "Holding", "");
  c[kRxTake] = makeIntParam("take", "Variation", 1, 1, 99, "Holding", "");
  c[kRxBpm] = makeFloatParamHelp("bpm", "Beat (BPM)", 120, 40, 200, "Holding", "");
  c[kRxMix] = makeFloatParamHelp("mix", "Mix", 1, 0, 1, "Basics", "");

  using V = std::vector<std::pair<int32_t, double>>;
  // The pairs are (RefraxParam index, value), with popup choices written as plain numbers. The
  // vector is taken by value and moved on, so the list built at the call is not copied again here.
  auto preset = [](const char* name, V values) {
    Preset p;
    p.name = name;
    p.values = std::move(values);
    return p;
  };
  // A preset names just some of the controls, and its numbers follow the popup orders and ranges
  // above, so they must be revised whenever those change. For example, "Corridor" sets
  // kRxOffSource to 1 and kRxEarlierBy to 6, for which refraxHistoryFrames returns 6; it is the
  // one preset here that asks for earlier frames.
  std::vector<Preset> presets = {
      preset("Rainbow Floor", V{{kRxGlass, 0},
                                {kRxPlacement, 0},
                                {kRxCoverage, 18},
                                {kRxStrength, 0.8},
                                {kRxAperture, 1.8},
                                {kRxDistance, 1},
                                {kRxGlow, 0.6},
                                {kRxHand, 2}}),
      preset("Lamp Spectrum", V{{kRxGlass, 0},
                                {kRxPlacement, 0},
                                {kRxAngle, 180},
                                {kRxCoverage, 30},
                                {kRxChromAb, 1.6},
                                {kRxMaterial, 2},
                                {kRxGlow, 1},
                                {kRxHiRecovery, 3},
                                {kRxHand, 4}}),
      preset("Crystal Rim", V{{kRxGlass, 0},
                              {kRxPlacement, 0},
                              {kRxCoverage, 25},
                              {kRxFocal, 50},
                              {kRxAperture, 4},
                              {kRxStrength, 1.2},
                              {kRxGlow, 0.5}}),
      preset("Trinity", V{{kRxGlass, 2},
                          {kRxPlacement, 3},
                          {kRxCopies, 3},
                          {kRxFocal, 85},
                          {kRxAperture, 5.6},
                          {kRxStrength, 1},
                          {kRxHaze, 0.2}}),
      preset("Staircase",
             V{{kRxGlass, 2}, {kRxPlacement, 3}, {kRxCopies, 3}, {kRxLayout, 1}, {kRxFocal, 85}, {kRxAperture, 5.6}}),
      preset("Peacock",
             V{{kRxGlass, 5}, {kRxPlacement, 3}, {kRxCopies, 5}, {kRxFocal, 50}, {kRxAperture, 4}, {kRxStrength, 1.2}}),
      preset("Wing",
             V{{kRxGlass, 5}, {kRxPlacement, 0}, {kRxAngle, 90}, {kRxCoverage, 45}, {kRxCopies, 4}, {kRxAperture, 2.8}}),
      preset("Crown",
             V{{kRxGlass, 3}, {kRxPlacement, 2}, {kRxCoverage, 35}, {kRxCopies, 6}, {kRxAperture, 4}, {kRxGlow, 0.4}}),
      preset("Insect Eye",
             V{{kRxGlass, 10}, {kRxPlacement, 2}, {kRxCoverage, 40}, {kRxTexSize, 12}, {kRxHaze, 1.2}, {kRxGlow, 0.8}}),
      preset("Ice Crack", V{{kRxGlass, 4},
                            {kRxPlacement, 2},
                            {kRxCoverage, 60},
                            {kRxCopies, 8},
                            {kRxFocal, 35},
                            {kRxAperture, 5.6},
                            {kRxHaze, 0.6},
                            {kRxHand, 4}}),
      preset("Twin", V{{kRxGlass, 13}, {kRxPlacement, 0}, {kRxCoverage, 40}, {kRxAperture, 2}, {kRxChromAb, 0.3}}),
      preset("Origami", V{{kRxGlass, 14}, {kRxPlacement, 3}, {kRxAngle, 0}, {kRxChromAb, 0.2}, {kRxAperture, 4}}),
      preset("Porthole", V{{kRxGlass, 8}, {kRxPlacement, 2}, {kRxCoverage, 50}, {kRxHaze, 1}, {kRxAperture, 1.6}}),
      preset("Corridor", V{{kRxGlass, 1},
                           {kRxPlacement, 1},
                           {kRxCoverage, 35},
                           {kRxStrength, 1.4},
                           {kRxOffSource, 1},
                           {kRxEarlierBy, 6},
                           {kRxAperture, 2.8}}),
      preset("Anamorphic Streak", V{{kRxGlass, 16},
                                    {kRxPlacement, 0},
                                    {kRxAngle, 90},
                                    {kRxCoverage, 40},
                                    {kRxGlow, 1.4},
                                    {kRxHiRecovery, 3},
                                    {kRxChromAb, 1.4}}),
      preset("Shower Door", V{{kRxGlass, 9},
                              {kRxPlacement, 3},
                              {kRxTexSize, 50},
                              {kRxAperture, 11},
                              {kRxStrength, 1},
                              {kRxChromAb, 0.8}}),
      preset("Snow Globe", V{{kRxGlass, 15},
                             {kRxPosY, 0.5},
                             {kRxCoverage, 75},
                             {kRxFocal, 24},
                             {kRxAperture, 8},
                             {kRxDistance, 10},
                             {kRxMaterial, 4},
                             {kRxGlow, 0.6},
                             {kRxHaze, 0.25}}),
      preset("Monsoon Window", V{{kRxGlass, 6}, {kRxPlacement, 3}, {kRxTexSize, 14}, {kRxStrength, 0.9}, {kRxHand, 3}}),
      preset("Drive-By Glass", V{{kRxGlass, 0},
                                 {kRxPlacement, 1},
                                 {kRxCoverage, 30},
                                 {kRxAngle, 90},
                                 {kRxHand, 8},
                                 {kRxSpeed, 1},
                                 {kRxGlow, 0.6}}),
      preset("Blink Blink", V{{kRxGlass, 1},
                              {kRxPlacement, 0},
                              {kRxCoverage, 30},
                              {kRxHand, 11},
                              {kRxBpm, 96},
                              {kRxChromAb, 1.3},
                              {kRxGlow, 0.8}}),
  };
  d.presets = std::move(presets);

  d.render = refraxRender;
  // Only the address is stored here. Calling the function while the descriptor is being built
  // could lead through refraxValue back into refraxDescriptor, and re-entering a static's own
  // initialisation is undefined.
  d.framesNeeded = refraxHistoryFrames;
  return d;
}

// The language lets one thread run the initialiser while others arriving meanwhile wait for it, so
// callers need no lock. The reference stays valid until static objects are destroyed at exit.
const LookDescriptor& refraxDescriptor() {
  // Built straight into the static; a throw leaves it unbuilt and the next call tries again.
  static const LookDescriptor d = makeShard();
  return d;
}

// index must be a RefraxParam value below kRefraxParamCount, because the fallback indexes the
// control list without a check. A finite value is returned as it came, not clamped to the
// control's range, so callers apply the limits they need.
double refraxValue(const Params& p, int32_t index) {
  // The size test has to come first, as it guards the read inside isfinite. With 21 values handed
  // over, index 21 (kRxEarlierBy) fails it and yields the default, 4; a NaN or infinity in a slot
  // that is present ends the same way.
  if ((size_t)index < p.values.size() && std::isfinite(p.values[(size_t)index])) return p.values[(size_t)index];
  return refraxDescriptor().params[(size_t)index].defaultValue;
}

int64_t refraxRound(const Params& p, int32_t index) {
  // Clamping comes before rounding because lround has no defined result outside the range of long,
  // which is 32 bits wide on some platforms; 1e9 fits there. NaN, which clamp would let through,
  // has already been replaced by refraxValue. Halves round away from zero: 2.5 gives 3 and -0.5
  // gives -1.
  return std::lround(std::clamp(refraxValue(p, index), -1.0e9, 1.0e9));
}

int32_t refraxHistoryFrames(const Params& p) {
  // The test is on the rounded choice, so 1.4 still counts as "Earlier frame" while 1.5 becomes 2
  // and gives 0.
  if (refraxRound(p, kRxOffSource) != 1) return 0;
  const int64_t n = refraxRound(p, kRxEarlierBy);
  // Once the earlier frame is chosen the answer is at least 1: a Frames Back of 0.4 rounds to 0
  // and is raised to 1, as is a negative value. The narrowing cast keeps the number, since
  // refraxRound holds it to 1e9 at most.
  return n >= 1 ? (int32_t)n : 1;
}

}  // namespace lume
