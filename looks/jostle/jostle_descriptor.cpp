// The JOSTLE descriptor: 42 controls in 9 groups and 9 presets.
#include <utility>

#include "looks/jostle/jostle.h"

namespace lume {

namespace {

// Describes the look as data: makeJostle fills a descriptor with controls, presets and the render
// function, and jostleDescriptor keeps one finished copy for the process. Controls are stored by
// their JostleParam index, so the enum sets their order, not the order of the assignments. Presets
// name controls by the same indices and store popup choices as zero-based positions. The list
// returned here serves both motion popups, so a position means the same motion in each, and
// reordering it would change what the presets select.
std::vector<std::string> motionPresets() {
  return {"None", "Phone Vlog", "Walk & Talk", "Running", "Gimbal", "Car", "Shoulder Rig"};
}

}  // namespace

void makeJostle(LookDescriptor& d) {
  d.id = "com.tandrellfx.jostle";
  d.title = "TANDRELL FX JOSTLE v5.2";
  d.description =
      "Makes a locked-off shot feel hand-held: an operator who breathes, walks, drifts and reframes, looks away, gets "
      "knocked, with real lens, shutter and motion blur.";
  // The warp takes a single source frame and makes its blur by averaging several camera poses over
  // it, so neighbouring frames are not needed.
  d.needsOtherFrames = false;

  std::vector<ParamSpec>& c = d.params;
  // The slots must exist before they are assigned by index. A control added to the enum without a
  // line below would keep a default-built spec.
  c.resize(kJostleParamCount);
  const char* basics = "Basics";
  const char* lens = "Lens & Framing";
  const char* hands = "Operator Hands";
  const char* body = "Body Motion";
  const char* knocks = "Knocks";
  const char* presets = "Motion Presets";
  const char* shutter = "Shutter";
  const char* edges = "Frame Edges";
  const char* diag = "Diagnostics";

  // The number after the label is the zero-based default choice, here Standard; for number
  // controls it is followed by the minimum and maximum.
  c[kJoIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, basics, "");
  c[kJoAmount] = makeFloatParamHelp("amount", "Overall Motion", 1, 0, 2, basics,
                                    "Turns every movement up or down. Keyframe it from 0 to bring the camera in gently.");
  c[kJoTake] = makeIntParam("take", "Variation", 1, 1, 99, basics, "Same settings, different performance.");
  c[kJoQuality] = makePopupParam("quality", "Motion Blur Quality", 1,
                                 {"Best (final render)", "Balanced", "Fast (smooth playback)"}, basics, "");
  c[kJoLens] = makeFloatParamHelp("lens", "Focal Length (mm)", 35, 12, 200, lens,
                                  "Full-frame equivalent. Longer lenses magnify every wobble.");
  c[kJoDigitalZoom] = makeCheckboxParam("digitalZoom", "Crop For Longer Lens", false, lens,
                                        "Crops in when you pick a longer lens. Turn off to keep your framing.");
  // Off by default. Both focal lengths also start at 35, so switching this on changes nothing to
  // crop for until a longer lens is chosen.
  c[kJoClipLens] = makeFloatParamHelp("clipLens", "Clip Shot On (mm)", 35, 8, 200, lens,
                                      "Focal length the clip was actually filmed at; Crop For Longer Lens starts from this.");
  // JostleSetup::q holds pixels per centimetre at the subject, so this distance matters to the
  // movements given in centimetres, such as Sway. The minimum keeps it above zero.
  c[kJoSubjectDist] = makeFloatParam("subjectDist", "Distance To Subject (m)", 2, 0.3, 30, lens);
  // The one control whose range goes below zero, so the performance can be shifted either way in
  // time.
  c[kJoTimeOffset] = makeFloatParam("timeOffset", "Start Offset (s)", 0, -60, 60, lens);
  // The five percentages from here to Forward / Back are neutral at 100, remove their movement at
  // 0 and double it at 200.
  c[kJoPanPct] = makeFloatParam("panPct", "Pan (%)", 100, 0, 200, lens);
  c[kJoTiltPct] = makeFloatParam("tiltPct", "Tilt (%)", 100, 0, 200, lens);
  c[kJoRollPct] = makeFloatParam("rollPct", "Roll (%)", 100, 0, 200, lens);
  c[kJoTransPct] = makeFloatParam("transPct", "Sideways Move (%)", 100, 0, 200, lens);
  c[kJoPushPct] = makeFloatParam("pushPct", "Forward / Back (%)", 100, 0, 200, lens);
  c[kJoRollPivot] = makeFloatParam("rollPivot", "Roll Pivot Depth (cm)", 10, 0, 60, lens);
  c[kJoDrift] = makeFloatParam("drift", "Wander (degrees)", 0.6, 0, 4, hands);
  c[kJoDriftSpeed] = makeFloatParam("driftSpeed", "Wander Speed (Hz)", 0.3, 0.02, 3, hands);
  c[kJoLean] = makeFloatParam("lean", "Sway (cm)", 0.5, 0, 6, hands);
  c[kJoNervousness] = makeFloatParam("nervousness", "Jitter", 0.15, 0, 2, hands);
  c[kJoCorrections] = makeFloatParamHelp("corrections", "Reframing (%)", 70, 0, 100, hands,
                                         "How firmly the operator holds the shot. 0 lets it wander off.");
  c[kJoAimError] = makeFloatParam("aimError", "Aim Miss (degrees)", 0.08, 0, 1, hands);
  // Starts at 0 degrees, so look-aways come in through a preset or by hand: Field Doc uses 2,
  // Chase 3.5 and Earthquake 5.
  c[kJoGlances] = makeFloatParam("glances", "Look-Aways (degrees)", 0, 0, 10, hands);
  c[kJoGlanceEvery] = makeFloatParam("glanceEvery", "Look-Away Every (s)", 3, 0.5, 20, hands);
  c[kJoBreathing] = makeFloatParam("breathing", "Breath Sway (degrees)", 0.12, 0, 1, body);
  // The default of 15 means one breath every 4 seconds. Rates and intervals in these groups have
  // minimums above zero, so a period can be derived from them.
  c[kJoBpm] = makeFloatParam("bpm", "Breaths per Minute", 15, 4, 60, body);
  c[kJoBreathRise] = makeFloatParam("breathRise", "Breath Rise (cm)", 0.3, 0, 3, body);
  c[kJoWalk] = makeFloatParamHelp("walk", "Walking", 0, 0, 2, body, "0 = standing still.");
  c[kJoSpm] = makeFloatParam("spm", "Steps per Minute", 105, 40, 200, body);
  c[kJoStepNod] = makeFloatParam("stepNod", "Step Dip (degrees)", 0.15, 0, 1.5, body);
  c[kJoBumps] = makeFloatParam("bumps", "Knocks (degrees)", 0, 0, 4, knocks);
  c[kJoBumpEvery] = makeFloatParam("bumpEvery", "Knock Every (s)", 2, 0.2, 20, knocks);
  c[kJoBumpRing] = makeFloatParam("bumpRing", "Knock Wobble (Hz)", 5, 1, 20, knocks);
  // Position 0 is None, so no preset motion is chosen at first. Observer stores 6, which is
  // Shoulder Rig, and Float stores 4, which is Gimbal.
  c[kJoRecSource] = makePopupParam("recSource", "Motion Preset", 0, motionPresets(), presets, "");
  c[kJoRecBlend] = makePopupParam("recBlend", "Mix In Preset", 0, motionPresets(), presets, "");
  c[kJoRecAmount] = makeFloatParam("recAmount", "Preset Amount (%)", 100, 0, 300, presets);
  // The choices are not sorted by angle: position 2 is 360 degrees and position 3 is 90. Chase and
  // Earthquake store 2 for heavy blur, Arm's Length stores 3 for crisp frames.
  c[kJoShutter] = makePopupParam("shutter", "Shutter", 1, {"Off", "180 degrees", "360 degrees", "Fast (90 degrees)"},
                                 shutter, "Wider shutter angle = more motion blur.");
  // Given in milliseconds, while JostleSetup::rs is in seconds: 12 here is 0.012 there.
  c[kJoRollingShutter] =
      makeFloatParamHelp("rollingShutter", "Rolling Shutter (ms)", 12, 0, 40, shutter,
                         "0 = no skew. Phones skew around 5-15 ms, mirrorless cameras 10-30 ms.");
  c[kJoDisplayRef] = makeCheckboxParam("displayRef", "Footage Is Gamma 2.2", true, shutter, "");
  // The order is shared with JostleSetup::edges, and 1 and 2 are also the warp kernel's mirror and
  // black modes, so choices cannot be reordered here alone.
  c[kJoEdges] = makePopupParam("edges", "Frame Edges", 0, {"Auto zoom to hide", "Mirror", "Black"}, edges, "");
  c[kJoZoomLimit] =
      makeFloatParamHelp("zoomLimit", "Max Auto Zoom (%)", 10, 0, 100, edges, "Upper limit for the automatic zoom.");
  c[kJoShow] = makePopupParam("show", "View", 0, {"Image", "Image + motion graph", "Image + graph + path"}, diag, "");
  // Last in the enum but tagged with the first group: the group comes from the tag, not from the
  // position.
  c[kJoMix] = makeFloatParam("mix", "Mix", 1, 0, 1, basics);

  using V = std::vector<std::pair<int32_t, double>>;
  // Takes the list by value and moves it into the preset, which avoids a second copy.
  auto preset = [](const char* name, V values) {
    Preset p;
    p.name = name;
    p.values = std::move(values);
    return p;
  };
  // Each preset lists only the controls it sets. None of them sets Intensity, Overall Motion,
  // Variation, Motion Blur Quality, Frame Edges or Mix. The values are not checked here against
  // the ranges above, so a new or changed one has to be kept inside them by hand; Wander Speed
  // 0.07 in Float, for example, is above its minimum of 0.02.
  d.presets = {
      preset("Observer", V{{kJoLens, 35},
                           {kJoDrift, 0.3},
                           {kJoDriftSpeed, 0.15},
                           {kJoCorrections, 85},
                           {kJoNervousness, 0.05},
                           {kJoBreathing, 0.06},
                           {kJoBpm, 12},
                           {kJoBreathRise, 0.15},
                           {kJoRecSource, 6},
                           {kJoRecAmount, 35},
                           {kJoRollingShutter, 10}}),
      preset("Intimate", V{{kJoLens, 50},
                           {kJoSubjectDist, 1},
                           {kJoDrift, 0.25},
                           {kJoCorrections, 75},
                           {kJoBreathing, 0.25},
                           {kJoBpm, 16},
                           {kJoBreathRise, 0.4},
                           {kJoLean, 1},
                           {kJoNervousness, 0.08},
                           {kJoRecSource, 1},
                           {kJoRecAmount, 25}}),
      preset("Field Doc", V{{kJoLens, 35},
                            {kJoDrift, 0.6},
                            {kJoDriftSpeed, 0.3},
                            {kJoCorrections, 70},
                            {kJoNervousness, 0.15},
                            {kJoGlances, 2},
                            {kJoGlanceEvery, 5},
                            {kJoBreathing, 0.08},
                            {kJoRecSource, 6},
                            {kJoRecAmount, 100},
                            {kJoBumps, 0.25},
                            {kJoBumpEvery, 4}}),
      preset("Arm's Length", V{{kJoLens, 26},
                               {kJoSubjectDist, 1.5},
                               {kJoDrift, 0.5},
                               {kJoDriftSpeed, 0.45},
                               {kJoCorrections, 60},
                               {kJoNervousness, 0.35},
                               {kJoLean, 1.2},
                               {kJoBreathing, 0.15},
                               {kJoRecSource, 1},
                               {kJoRecAmount, 100},
                               {kJoRollingShutter, 12},
                               {kJoShutter, 3}}),
      preset("Tag Along", V{{kJoLens, 28},
                            {kJoWalk, 1},
                            {kJoSpm, 105},
                            {kJoStepNod, 0.15},
                            {kJoDrift, 0.45},
                            {kJoCorrections, 65},
                            {kJoRecSource, 2},
                            {kJoRecAmount, 40},
                            {kJoRollingShutter, 12}}),
      preset("Chase", V{{kJoLens, 24},
                        {kJoWalk, 0.4},
                        {kJoSpm, 165},
                        {kJoDrift, 1},
                        {kJoDriftSpeed, 0.7},
                        {kJoCorrections, 50},
                        {kJoNervousness, 0.5},
                        {kJoGlances, 3.5},
                        {kJoGlanceEvery, 2.5},
                        {kJoBumps, 0.8},
                        {kJoBumpEvery, 1.6},
                        {kJoRecSource, 3},
                        {kJoRecAmount, 110},
                        {kJoShutter, 2},
                        {kJoRollingShutter, 16}}),
      preset("Earthquake", V{{kJoLens, 28},
                             {kJoDrift, 1.3},
                             {kJoDriftSpeed, 0.8},
                             {kJoCorrections, 30},
                             {kJoNervousness, 1},
                             {kJoGlances, 5},
                             {kJoGlanceEvery, 2.4},
                             {kJoBumps, 1},
                             {kJoBumpEvery, 1.8},
                             {kJoBreathing, 0.3},
                             {kJoBpm, 28},
                             {kJoRecSource, 1},
                             {kJoRecBlend, 3},
                             {kJoRecAmount, 100},
                             {kJoRollingShutter, 18},
                             {kJoShutter, 2}}),
      preset("Float", V{{kJoLens, 24},
                        {kJoDrift, 0.2},
                        {kJoDriftSpeed, 0.07},
                        {kJoCorrections, 90},
                        {kJoNervousness, 0},
                        {kJoBreathing, 0},
                        {kJoBreathRise, 0},
                        {kJoRecSource, 4},
                        {kJoRecAmount, 110},
                        {kJoRollingShutter, 8}}),
      preset("Back Seat", V{{kJoLens, 24},
                            {kJoDrift, 0.25},
                            {kJoCorrections, 70},
                            {kJoNervousness, 0.05},
                            {kJoBreathing, 0.04},
                            {kJoRecSource, 5},
                            {kJoRecAmount, 130},
                            {kJoRollingShutter, 14}}),
  };

  d.render = jostleRender;
}

// The lambda lets makeJostle fill an ordinary object before it becomes the const static. Threads
// that arrive during the first call wait for it to finish, and the returned reference stays valid
// afterwards. makeJostle must not call this function, since a static may not be entered again
// while it is being initialised.
const LookDescriptor& jostleDescriptor() {
  static const LookDescriptor d = [] {
    LookDescriptor built;
    makeJostle(built);
    return built;
  }();
  return d;
}

}  // namespace lume
