// The ECHOLOT descriptor: 82 controls in seven groups and 16 presets.
#include <cmath>
#include <string>
#include <utility>

#include "looks/echolot/echolot.h"

namespace lume {

namespace {

using Pairs = std::vector<std::pair<int32_t, double>>;

// The state is kept as 0 or 1 in the same double that other controls use; acquireDepth, for one,
// reads Invert Depth as on above 0.5.
ParamSpec checkbox(const char* key, const char* label, bool on, const char* group, const char* help) {
  ParamSpec s;
  s.key = key;
  s.label = label;
  s.kind = kParamCheckbox;
  s.defaultValue = on ? 1 : 0;
  s.minValue = 0;
  s.maxValue = 1;
  s.group = group;
  s.help = help;
  return s;
}

// Takes no help text, so s.help keeps the value a new ParamSpec has.
ParamSpec integer(const char* key, const char* label, int32_t def, int32_t lo, int32_t hi, const char* group) {
  ParamSpec s;
  s.key = key;
  s.label = label;
  s.kind = kParamInt;
  s.defaultValue = def;
  s.minValue = lo;
  s.maxValue = hi;
  s.group = group;
  return s;
}

// Stop n (1..5) colour channel c (0..2).
int32_t mapIndex(int n, int c) { return kEcMap1R + 3 * (n - 1) + c; }
// Yields three pairs for makePreset. kEcMap1R is 62, so stop 2 fills the controls 65, 66 and 67.
// The caller must keep n within 1..5, as a larger n would run into kEcSaturation and the controls
// after it.
Pairs stop(int n, double r, double g, double b) {
  return Pairs{{mapIndex(n, 0), r}, {mapIndex(n, 1), g}, {mapIndex(n, 2), b}};
}
// Sets only the three colour channels. Which background is drawn remains with kEcBackground, whose
// default entry 0 is "Colour", so a preset can pass a colour without naming that control.
Pairs bg(double r, double g, double b) { return Pairs{{kEcBgR, r}, {kEcBgG, g}, {kEcBgB, b}}; }

}  // namespace

// The group text must stay equal to RS in makeEcholot. Popups, checkboxes and integers of the same
// group pass RS themselves, and a different spelling here would split the group in two.
ParamSpec makeStyleParam(const char* key, const char* label, double def, double minValue, double maxValue,
                         const char* help) {
  return makeFloatParamHelp(key, label, def, minValue, maxValue, "Render Style", help);
}

// Appends without looking for duplicates: an index given in own and again in a further list
// appears twice, own first. "Topography" joins 8 own pairs, 3 of a stop and 3 of a background into
// 14.
Preset makePreset(const char* name, std::vector<std::pair<int32_t, double>> own,
                  const std::vector<std::vector<std::pair<int32_t, double>>>& further) {
  Preset p;
  p.name = name;
  p.values = std::move(own);
  for (const auto& list : further) p.values.insert(p.values.end(), list.begin(), list.end());
  return p;
}

// Builds a complete descriptor on each call; echolotDescriptor keeps one for the process. Controls
// are written to their enum index instead of being appended, so the order of the statements is
// free, while the enum order fixes where a host value is read by echolotValue.
LookDescriptor makeEcholot() {
  LookDescriptor d;
  d.id = "com.tandrellfx.echolot";
  d.title = "TANDRELL FX ECHOLOT v5.2";
  d.description =
      "Depth-sensor looks from any clip: AI depth per pixel, rebuilt as points, lines, contours, meshes, voxels or "
      "chrome, with virtual camera moves, scan bands and dispersal.";
  d.needsOtherFrames = false;
  d.render = echolotRender;

  std::vector<ParamSpec>& c = d.params;
  // All slots must exist before the assignments by index below. An enum entry without an
  // assignment would compile and leave a default ParamSpec in its slot, so a new control needs a
  // line here as well as a new count in the static_assert.
  c.resize(kEcholotParamCount);
  const char* B = "Basics";
  // A popup's value is the position of its entry, counted from 0, so the default 1 means
  // "Standard". Inserting an entry anywhere but at the end shifts the meaning of the numbers used
  // in presets.
  c[kEcIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, B, "");
  // The order is tied to echolotGridSize, where 0, 1 and 2 select base sides of 518, 364 and 252.
  c[kEcQuality] = makePopupParam("quality", "Quality", 1, {"Best (final render)", "Balanced", "Fast"}, B,
                                 "More detail and more points. Depth is computed once per frame and reused.");
  c[kEcReveal] = makeFloatParamHelp("reveal", "Blend To 3D", 1, 0, 1, B, "");
  c[kEcBreathe] = makeFloatParamHelp("breathe", "Depth Pulse", 0, 0, 1, B, "Depth gently rises and falls.");
  c[kEcApplyTo] = makePopupParam("applyTo", "Affect", 0, {"All", "Subject", "Background"}, B, "");
  c[kEcSubjectThr] = makeFloatParamHelp("subjectThr", "Subject Level", 0.55, 0.05, 0.95, B, "");
  c[kEcBackground] = makePopupParam("background", "Background", 0, {"Colour", "Original clip", "Black"}, B, "");
  c[kEcBgR] = makeFloatParamHelp("bgr", "Background R", 0, 0, 1, B, "");
  c[kEcBgG] = makeFloatParamHelp("bgg", "Background G", 0, 0, 1, B, "");
  c[kEcBgB] = makeFloatParamHelp("bgb", "Background B", 0, 0, 1, B, "");
  c[kEcSeed] = integer("seed", "Variation", 0, 0, 999, B);
  c[kEcGlow] = makeFloatParamHelp("glow", "Glow", 0.3, 0, 2, B, "");
  c[kEcGlowSize] = makeFloatParamHelp("glowSize", "Glow Size", 10, 1, 40, B, "");
  c[kEcShowDepth] = checkbox("showDepth", "View Depth", false, B, "Bright = close, dark = far away.");

  const char* DM = "Depth Map";
  // The order is a contract with acquireDepth: 0 runs the model, 1 takes bright as near, 2 takes
  // dark as near. The number also enters the content key, so each source has its own cached maps.
  c[kEcDepthFrom] = makePopupParam("depthFrom", "Depth Source", 0,
                                   {"AI depth", "Luma (bright = near)", "Luma (dark = near)"}, DM, "");
  c[kEcDepth] = makeFloatParamHelp("depth", "Depth Amount", 1.5, 0, 4, DM, "0 flattens everything onto one plane.");
  c[kEcDepthCurve] = makeFloatParamHelp("depthCurve", "Depth Curve", 1, 0.3, 3, DM, "");
  // acquireDepth turns this into a filter radius of four grid cells per unit, so the slider spans
  // 0 to 8 cells. Values below 0.125 round to radius 0 and leave the map unfiltered.
  c[kEcDepthSmooth] = makeFloatParamHelp("depthSmooth", "Depth Smoothing", 0.4, 0, 2, DM, "");
  c[kEcEdgeCut] = makeFloatParamHelp("edgeCut", "Depth Edge Cut", 0.6, 0, 1, DM,
                                     "Drops points that would stretch across a sudden depth change.");
  // Applied after the caches and after smoothing, so switching it reuses the stored map.
  c[kEcInvertDepth] = checkbox("invertDepth", "Invert Depth", false, DM, "");

  const char* VC = "Virtual Camera";
  // Presets refer to these entries by number: 0 is "Static", 1 "Orbit", 2 "Push" and 3, the
  // default, "Drift".
  c[kEcCameraMove] = makePopupParam("cameraMove", "Move", 3,
                                    {"Static", "Orbit", "Push", "Drift", "Dolly Zoom", "Fly-through"}, VC, "");
  c[kEcMoveAmount] = makeFloatParamHelp("moveAmount", "Move Size", 1, -2, 2, VC, "");
  c[kEcMoveTime] = makeFloatParamHelp("moveTime", "Move Time (s)", 12, 1, 60, VC, "");
  // The bytes C2 B0 are the degree sign in UTF-8, written as escapes so that the label does not
  // depend on the source file's encoding. A hex escape takes in all hex digits that follow, so a
  // label must not continue with 0-9 or a-f directly after it.
  c[kEcYaw] = makeFloatParamHelp("yaw", "Yaw (\xC2\xB0)", 0, -90, 90, VC, "");
  c[kEcPitch] = makeFloatParamHelp("pitch", "Pitch (\xC2\xB0)", 0, -60, 60, VC, "");
  c[kEcRoll] = makeFloatParamHelp("roll", "Roll (\xC2\xB0)", 0, -180, 180, VC, "");
  c[kEcRollSpeed] = makeFloatParamHelp("rollSpeed", "Roll Speed (\xC2\xB0/s)", 0, -90, 90, VC, "");
  c[kEcDistance] = makeFloatParamHelp("distance", "Camera Distance", 0.3, -0.6, 3, VC, "");
  // Two characters of two bytes each: C2 B1 is the plus-minus sign, C2 B0 the degree sign.
  c[kEcFov] = makeFloatParamHelp("fov", "Field of View (\xC2\xB1\xC2\xB0)", 0, -30, 50, VC,
                                 "Wide angles stretch depth, narrow angles compress it.");
  c[kEcOrbitX] = makeFloatParamHelp("orbitX", "Pivot X", 0.5, 0, 1, VC, "");
  c[kEcOrbitY] = makeFloatParamHelp("orbitY", "Pivot Y", 0.5, 0, 1, VC, "");
  c[kEcOrbitDepth] = makeFloatParamHelp("orbitDepth", "Pivot Depth", 1, 0, 2, VC, "");

  const char* RS = "Render Style";
  // The 13 entries follow EcholotStyle one for one, so a new style needs its name at the same
  // position here. The default 1 is kEsSoftDot.
  c[kEcStyle] = makePopupParam("style", "Render As", 1,
                               {"Hard Dot", "Soft Dot", "Square", "Streak", "Dot chains", "Rows", "Contour", "Mesh",
                                "Wireframe", "Voxel", "Chrome", "Crosses", "Sparkle"},
                               RS, "");
  c[kEcDensity] = makeStyleParam("density", "Density", 0.2, 0.02, 0.5, "");
  c[kEcPointSize] = makeStyleParam("pointSize", "Point Size (px)", 3, 0.5, 12, "");
  c[kEcSizeVar] = makeStyleParam("sizeVar", "Size Spread", 0, 0, 1, "");
  c[kEcSizeByDepth] = makeStyleParam("sizeByDepth", "Size With Distance", 0.6, 0, 1, "");
  c[kEcOpacity] = makeStyleParam("opacity", "Opacity", 0.75, 0, 2, "");
  c[kEcFlyingPixels] = makeStyleParam("flyingPixels", "Edge Streaks", 0.3, 0, 1,
                                      "Thin streaks trailing from close objects into the background.");
  c[kEcScanBands] = makePopupParam("scanBands", "Scan Lines", 0, {"Off", "Rows", "Depth"}, RS, "");
  c[kEcBandCount] = makeStyleParam("bandCount", "Line Count", 40, 2, 300, "");
  c[kEcBandWidth] = makeStyleParam("bandWidth", "Line Thickness", 0.3, 0.02, 1, "");
  c[kEcScanSpeed] = makeStyleParam("scanSpeed", "Scan Speed", 0.4, -4, 4, "");
  c[kEcLightAngle] = makeStyleParam("lightAngle", "Light Direction (\xC2\xB0)", -135, -180, 180, "");
  c[kEcLines] = integer("lines", "Row Count", 160, 10, 500, RS);
  c[kEcLineWidth] = makeStyleParam("lineWidth", "Line Width (px)", 1, 0.5, 6, "");
  c[kEcLumaHeight] = makeStyleParam("lumaHeight", "Brightness Lift", 0, 0, 2, "Bright areas push the lines upward.");
  c[kEcWobble] = makeStyleParam("wobble", "Signal Wobble", 0, 0, 2, "");
  // On by default, though the two row presets still list it, so they state the value they rely on.
  c[kEcHideHidden] = checkbox("hideHidden", "Hide Back Lines", true, RS, "");
  c[kEcContourSpacing] = makeStyleParam("contourSpacing", "Contour Gap", 0.04, 0.005, 0.2, "");
  c[kEcIndexEvery] = makeIntParam("indexEvery", "Bold Line Every", 5, 0, 20, RS, "");
  c[kEcImageUnder] = makeStyleParam("imageUnder", "Picture Under Lines", 0, 0, 1, "");
  c[kEcMeshDetail] = makeStyleParam("meshDetail", "Mesh Detail (px)", 4, 1, 12, "");
  c[kEcVoxels] = makeIntParam("voxels", "Cubes Across", 96, 8, 400, RS, "");
  c[kEcVoxelGap] = makeStyleParam("voxelGap", "Cube Gap", 0.12, 0, 0.8, "");
  c[kEcExtrude] = checkbox("extrude", "Extrude Cubes", true, RS, "");
  c[kEcSurfaceLight] = makeStyleParam("surfaceLight", "Shape Shading", 0.6, 0, 1,
                                      "Shades the result by its 3D shape, like a sculpted surface.");
  c[kEcRolloff] = makeStyleParam("rolloff", "Highlight Softness", 0.6, 0, 2, "");
  c[kEcRim] = makeStyleParam("rim", "Rim Light", 0.3, 0, 2, "");

  const char* CG = "Colouring";
  c[kEcColour] = makePopupParam("colour", "Colour", 1, {"Solid", "Source", "Gradient Map"}, CG, "");
  c[kEcMapBy] = makePopupParam("mapBy", "Colour By", 0, {"Luma", "Distance", "Heat"}, CG, "");
  // Limits the stops to 2..5, matching the five colours that exist below. The default of 3 leaves
  // stops 4 and 5 defined but outside the chosen count.
  c[kEcMapStops] = makeIntParam("mapStops", "Gradient Steps", 3, 2, 5, CG, "");

  // The gradient colours, keys and labels built once per process.
  static std::vector<std::string> mapKeys, mapLabels;
  // The strings live in static vectors because the specs below are given c_str() pointers: they
  // stay valid after this function returns, whether or not a ParamSpec copies the text. A later
  // call finds the vectors filled and does not append to them again.
  if (mapKeys.empty()) {
    const char* ch = "rgb";
    const char* CH = "RGB";
    for (int n = 1; n <= 5; ++n)
      for (int k = 0; k < 3; ++k) {
        // For n = 2 and k = 0 this gives the key "map2r" and, below, the label "Map Colour 2 R".
        // Adding n to '0' works for single digits only.
        mapKeys.push_back(std::string("map") + (char)('0' + n) + ch[k]);
        mapLabels.push_back(std::string("Map Colour ") + (char)('0' + n) + " " + CH[k]);
      }
  }
  // Three values per stop in the order of mapIndex: the entries 3 to 5, which are 0.3, 0.55 and
  // 0.9, belong to stop 2.
  static const double mapDefaults[15] = {0.02, 0.02, 0.04, 0.3, 0.55, 0.9, 0.95, 0.95,
                                         0.95, 1,    0.6,  0.2, 1,   1,    0.8};
  // One flat index runs through keys, labels, defaults and controls, so all four must keep the
  // order stop first, then channel. These sliders form a group of their own, "Colour", apart from
  // the "Colouring" group held in CG.
  for (int i = 0; i < 15; ++i)
    c[kEcMap1R + i] = makeFloatParamHelp(mapKeys[(size_t)i].c_str(), mapLabels[(size_t)i].c_str(), mapDefaults[i], 0,
                                         1, "Colour", "");
  c[kEcSaturation] = makeFloatParamHelp("saturation", "Saturation", 1, 0, 2, CG, "");

  const char* DS = "Disperse";
  c[kEcBlowAway] = makeFloatParamHelp("blowAway", "Scatter", 0, 0, 1, DS,
                                      "Animate 0 to 1 to blow the picture apart, 1 to 0 to pull it together.");
  c[kEcScatterMode] = makePopupParam("scatterMode", "Scatter Force", 0, {"Wind", "Swirl", "Gravity", "Assemble"}, DS, "");
  c[kEcFloorGrid] = makeFloatParamHelp("floorGrid", "Ground Grid", 0, 0, 1, DS, "");
  // Last in the enum but shown under "Basics": the group text is independent of the control's
  // index.
  c[kEcMix] = makeFloatParamHelp("mix", "Mix", 1, 0, 1, B, "");

  // Popups are given by entry number, so {kEcStyle, 5} is "Rows" and {kEcColour, 2} "Gradient
  // Map". Presets with colour 0, "Solid", set two gradient steps and only the colour of stop 2.
  // Those with colour 2 supply as many stops as their kEcMapStops says, for example five in
  // "Thermal Cloud". A preset lists only the controls it names; nothing here fills in the others.
  d.presets = {
      makePreset("Range Finder",
                 {{kEcStyle, 0}, {kEcDensity, 0.3}, {kEcPointSize, 2.2}, {kEcColour, 0}, {kEcMapStops, 2},
                  {kEcSurfaceLight, 1}, {kEcRim, 0.4}, {kEcCameraMove, 3}, {kEcFlyingPixels, 0.5}, {kEcGlow, 0.2},
                  {kEcFloorGrid, 0.35}},
                 {stop(2, 0.92, 0.92, 0.9)}),
      makePreset("Infrared Dots",
                 {{kEcStyle, 1}, {kEcDensity, 0.28}, {kEcPointSize, 2.5}, {kEcColour, 0}, {kEcMapStops, 2},
                  {kEcScanBands, 1}, {kEcBandCount, 120}, {kEcBandWidth, 0.25}, {kEcCameraMove, 1}, {kEcGlow, 0.4}},
                 {stop(2, 0.55, 0.85, 1)}),
      makePreset("Prototype",
                 {{kEcStyle, 1}, {kEcDensity, 0.22}, {kEcColour, 0}, {kEcMapStops, 2}, {kEcScanBands, 2},
                  {kEcBandCount, 20}, {kEcBandWidth, 0.15}, {kEcScanSpeed, 0.6}, {kEcOpacity, 0.5}, {kEcGlow, 0.8},
                  {kEcCameraMove, 0}},
                 {stop(2, 0.4, 1, 0.75)}),
      makePreset("Thermal Cloud",
                 {{kEcStyle, 1}, {kEcDensity, 0.26}, {kEcPointSize, 3}, {kEcColour, 2}, {kEcMapBy, 2},
                  {kEcMapStops, 5}, {kEcCameraMove, 3}, {kEcGlow, 0.5}},
                 {stop(1, 0.02, 0, 0.12), stop(2, 0.35, 0, 0.6), stop(3, 0.9, 0.1, 0.35), stop(4, 1, 0.6, 0.05),
                  stop(5, 1, 1, 0.75)}),
      makePreset("Vector Monitor",
                 {{kEcStyle, 5}, {kEcLines, 160}, {kEcLumaHeight, 1}, {kEcHideHidden, 1}, {kEcColour, 0},
                  {kEcMapStops, 2}, {kEcCameraMove, 1}, {kEcMoveAmount, 0.6}, {kEcGlow, 0.5}, {kEcOpacity, 1}},
                 {stop(2, 0.95, 0.95, 0.95)}),
      makePreset("Pulse Lines",
                 {{kEcStyle, 5}, {kEcLines, 70}, {kEcLumaHeight, 1.6}, {kEcHideHidden, 1}, {kEcColour, 0},
                  {kEcMapStops, 2}, {kEcPitch, 18}, {kEcCameraMove, 0}, {kEcWobble, 0.4}, {kEcLineWidth, 1.6}},
                 {stop(2, 1, 1, 1)}),
      makePreset("Rave Scan",
                 {{kEcStyle, 1}, {kEcDensity, 0.25}, {kEcColour, 2}, {kEcMapBy, 1}, {kEcMapStops, 3},
                  {kEcScanBands, 1}, {kEcBandCount, 60}, {kEcBandWidth, 0.4}, {kEcScanSpeed, 1.2}, {kEcCameraMove, 1},
                  {kEcGlow, 0.6}},
                 {stop(1, 0.05, 0, 0.2), stop(2, 0, 0.9, 0.6), stop(3, 0.85, 1, 0.1)}),
      makePreset("Topography",
                 {{kEcStyle, 6}, {kEcContourSpacing, 0.06}, {kEcIndexEvery, 5}, {kEcColour, 0}, {kEcMapStops, 2},
                  {kEcImageUnder, 0.15}, {kEcCameraMove, 3}, {kEcMoveAmount, 0.5}},
                 {stop(2, 0.95, 0.85, 0.6), bg(0.05, 0.06, 0.05)}),
      makePreset("Cardboard Diorama",
                 {{kEcStyle, 7}, {kEcMeshDetail, 3}, {kEcColour, 0}, {kEcMapStops, 2}, {kEcSurfaceLight, 1},
                  {kEcRim, 0.2}, {kEcBackground, 0}, {kEcCameraMove, 1}, {kEcMoveAmount, 0.5}, {kEcGlow, 0}},
                 {stop(2, 0.93, 0.91, 0.86), bg(0.85, 0.83, 0.79)}),
      makePreset("Black Light Slice",
                 {{kEcStyle, 1}, {kEcDensity, 0.25}, {kEcColour, 2}, {kEcMapBy, 1}, {kEcMapStops, 3},
                  {kEcScanBands, 2}, {kEcBandCount, 30}, {kEcBandWidth, 0.1}, {kEcCameraMove, 2}, {kEcGlow, 0.7}},
                 {stop(1, 0.05, 0, 0.15), stop(2, 0.45, 0.1, 0.9), stop(3, 0.9, 0.7, 1)}),
      makePreset("Sound Field",
                 {{kEcStyle, 4}, {kEcDensity, 0.12}, {kEcColour, 1}, {kEcSaturation, 0.5}, {kEcWobble, 0.8},
                  {kEcCameraMove, 1}, {kEcGlow, 0.4}},
                 {}),
      makePreset("Sonar Mist",
                 {{kEcStyle, 3}, {kEcDensity, 0.2}, {kEcColour, 1}, {kEcCameraMove, 3}, {kEcFlyingPixels, 0.8},
                  {kEcGlow, 0.5}, {kEcOpacity, 0.6}},
                 {}),
      makePreset("Dandelion",
                 {{kEcStyle, 1}, {kEcDensity, 0.28}, {kEcColour, 1}, {kEcBlowAway, 0.45}, {kEcScatterMode, 0},
                  {kEcCameraMove, 0}, {kEcBackground, 0}},
                 {}),
      makePreset("Three-Colour Print",
                 {{kEcStyle, 2}, {kEcDensity, 0.22}, {kEcPointSize, 2.5}, {kEcColour, 2}, {kEcMapBy, 0},
                  {kEcMapStops, 3}, {kEcBackground, 0}, {kEcCameraMove, 3}, {kEcSurfaceLight, 0}},
                 {stop(1, 0.1, 0.12, 0.35), stop(2, 0.9, 0.25, 0.3), stop(3, 0.98, 0.92, 0.82),
                  bg(0.98, 0.95, 0.88)}),
      makePreset("Mercury", {{kEcStyle, 10}, {kEcMeshDetail, 3}, {kEcCameraMove, 1}, {kEcMoveAmount, 0.6}, {kEcGlow, 0.4}},
                 {}),
      makePreset("Hologrid",
                 {{kEcStyle, 9}, {kEcVoxels, 110}, {kEcColour, 1}, {kEcExtrude, 1}, {kEcCameraMove, 1},
                  {kEcFloorGrid, 0.5}, {kEcGlow, 0.3}},
                 {}),
  };
  return d;
}

const LookDescriptor& echolotDescriptor() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // reference stays valid until the process ends. Lookups through echolotValue therefore do not
  // rebuild the 82 specs.
  static const LookDescriptor d = makeEcholot();
  return d;
}

double echolotValue(const Params& p, int32_t index) {
  const LookDescriptor& d = echolotDescriptor();
  // An index outside the descriptor has no default and yields 0.
  const double def = index >= 0 && (size_t)index < d.params.size() ? d.params[(size_t)index].defaultValue : 0.0;
  // With 80 values from the host, kEcMix at index 81 falls back to its default of 1.
  if (index < 0 || (size_t)index >= p.values.size()) return def;
  const double v = p.values[(size_t)index];
  // Catches NaN and both infinities, but does not hold the value to the control's minimum and
  // maximum; a caller that needs a range clamps for itself, as acquireDepth does for the
  // smoothing.
  return std::isfinite(v) ? v : def;
}

int32_t echolotRound(const Params& p, int32_t index) {
  const double v = echolotValue(p, index);
  // The limits keep the result inside int32_t and inside a 32-bit long, which lround returns on
  // some platforms. Halves round away from zero, so 1.5 gives 2 and -1.5 gives -2. NaN cannot
  // arrive, since echolotValue has replaced it. A popup number beyond the last entry passes
  // through: a depth source of 7 reaches lumaDepth and is treated there as bright is near.
  return (int32_t)std::lround(v < -1e9 ? -1e9 : (v > 1e9 ? 1e9 : v));
}

}  // namespace lume
