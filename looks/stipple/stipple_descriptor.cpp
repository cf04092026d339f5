// The STIPPLE descriptor: 30 controls and 17 presets.
#include <utility>

#include "looks/stipple/stipple.h"

namespace lume {

// Builds the fixed table that tells the host what STIPPLE offers: its controls, its presets and
// the function that renders it. makeStipple sizes the control list from the StippleParam enum and
// fills it slot by slot, so the enum value is the one link between a control, the presets that set
// it and the code that reads it back. The presets are index and value pairs over those same slots.
// stippleDescriptor keeps one built copy for the whole process, while the small slider helper
// fixes the minimum at 0 and leaves the help text empty.
ParamSpec makeZeroMinParam(const char* key, const char* label, double def, double maxValue, const char* group) {
  return makeFloatParamHelp(key, label, def, 0, maxValue, group, "");
}

LookDescriptor makeStipple() {
  LookDescriptor d;
  d.id = "com.tandrellfx.stipple";
  d.title = "TANDRELL FX STIPPLE v5.2";
  d.description =
      "Squeezes the picture into a handful of colours like old screens and cheap print: ordered or diffused dots, "
      "two colours per cell, line art, LCD / CRT / two-drum print finish.";
  d.needsOtherFrames = false;

  std::vector<ParamSpec>& c = d.params;
  // Sized up front so that each control can be stored at its enum index. An enumerator added
  // without an assignment below would leave a default-constructed entry in the list.
  c.resize(kStippleParamCount);
  c[kStIntensity] = makePopupParam("intensity", "Intensity", 1, {"Light", "Standard", "Heavy"}, "Basics", "");
  // The option order must match StipplePaletteId, because the choice is stored as its position: 10
  // is "From The Clip", kPalFromClip. An option inserted in the middle would also shift the
  // palettes that the presets pick by number.
  c[kStPalette] = makePopupParam("palette", "Palette", 0,
                                 {"Pocket LCD", "Mac 1-bit", "CGA 4", "EGA 16", "C64", "ZX Spectrum", "PICO-8",
                                  "Green Phosphor", "Amber Phosphor", "Two-Tone (custom)", "From The Clip",
                                  "RGB Levels", "Newsprint"},
                                 "Colour Set", "");
  // The upper end equals kStippleMaxColours, the size of the colour table in StipplePalette;
  // paletteCount clamps to the same limit.
  c[kStFoundCount] = makeIntParam("foundCount", "Colours Taken From Clip", 6, 2, 16, "Colour Set", "");
  // Positions are StippleMethod values. patternThreshold switches on 1 to 7, while 8 and 9 select
  // error diffusion on the host, so reordering the names would change which algorithm runs.
  c[kStMethod] = makePopupParam("method", "Pattern", 2,
                                {"None", "Bayer 2x2", "Bayer 4x4", "Bayer 8x8", "Lines", "Crosshatch", "Blue Noise",
                                 "White Noise", "Floyd-Steinberg", "Atkinson"},
                                "Pattern", "");
  c[kStPixelSize] = makeFloatParamHelp("pixelSize", "Pixel Size", 4, 1, 32, "Basics",
                                       "How big each block is, measured on a 1080p frame.");
  c[kStPixelAspect] = makeFloatParamHelp("pixelAspect", "Pixel Aspect", 1, 0.5, 2, "Basics", "");
  // The kernel multiplies a pattern offset of -0.5 to 0.5 by the strength. At 1 the offset spans
  // one tone step, at 2 it spans two, and at 0 colours are simply rounded to the nearest entry.
  c[kStDitherStrength] = makeZeroMinParam("ditherStrength", "Pattern Strength", 1, 2, "Pattern");
  // At least 2, since levelChannel divides by levels - 1. With 4 steps a channel can become 0,
  // 1/3, 2/3 or 1.
  c[kStLevels] = makeIntParam("levels", "Tone Steps", 4, 2, 16, "Colour Set", "");
  // Counted in stops: the gain is 2 ^ exposure, so the range runs from a quarter to four times the
  // brightness.
  c[kStExposure] = makeFloatParamHelp("exposure", "Exposure", 0, -2, 2, "Basics", "");
  // Contrast pivots on 0.45, which stays put at any setting. At 2, a value of 0.6 becomes 2 * 0.15
  // + 0.45 = 0.75.
  c[kStContrast] = makeFloatParamHelp("contrast", "Contrast", 1, 0.5, 2.5, "Basics", "");
  c[kStDuoDarkR] = makeZeroMinParam("duoDarkR", "Two-Tone Dark R", 0.1, 1, "Colour Set");
  c[kStDuoDarkG] = makeZeroMinParam("duoDarkG", "Two-Tone Dark G", 0.08, 1, "Colour Set");
  c[kStDuoDarkB] = makeZeroMinParam("duoDarkB", "Two-Tone Dark B", 0.3, 1, "Colour Set");
  c[kStDuoLightR] = makeZeroMinParam("duoLightR", "Two-Tone Light R", 1, 1, "Colour Set");
  c[kStDuoLightG] = makeZeroMinParam("duoLightG", "Two-Tone Light G", 0.45, 1, "Colour Set");
  c[kStDuoLightB] = makeZeroMinParam("duoLightB", "Two-Tone Light B", 0.55, 1, "Colour Set");
  c[kStClash] = makeCheckboxParam(
      "clash", "Two Colours Per Cell", false, "Colour Set",
      "Every small cell gets just two colours, so colours bump into each other at the cell edges.");
  c[kStClashCell] = makeIntParam("clashCell", "Cell Size (px)", 8, 2, 16, "Colour Set", "");
  c[kStEdges] = makeCheckboxParam("edges", "Line Art", false, "Line Art", "");
  // k_edge compares this with the sum of the luma steps to the right and below, so a lower value
  // draws more lines. Steps of 0.2 and 0.1 add up to 0.3 and pass a threshold of 0.25.
  c[kStEdgeThreshold] = makeFloatParamHelp("edgeThreshold", "Line Sensitivity", 0.25, 0.02, 1, "Line Art", "");
  c[kStEdgeColour] =
      makePopupParam("edgeColour", "Line Colour", 0, {"Darkest colour", "Lightest colour"}, "Line Art", "");
  // The position is the mode number that k_display branches on, so the order here must follow it.
  c[kStDisplay] = makePopupParam("display", "Screen", 0, {"None", "LCD", "CRT monitor", "Two-drum print"},
                                 "Screen & Paper", "");
  c[kStDisplayAmount] = makeZeroMinParam("displayAmount", "Grid & Scanlines", 0.5, 1, "Screen & Paper");
  c[kStCrtMask] = makeZeroMinParam("crtMask", "Phosphor Pattern", 0.3, 1, "Screen & Paper");
  // Unlike the phosphor pattern, the bulge acts in every screen mode. 0 skips it; above 0, pixels
  // whose bent position falls outside the frame turn black.
  c[kStCrtCurve] = makeZeroMinParam("crtCurve", "Tube Bulge", 0, 0.5, "Screen & Paper");
  // Shifts the red channel alone, and only in print mode: 2.5 across goes with 0.6 * 2.5 = 1.5
  // down.
  c[kStMisreg] = makeZeroMinParam("misreg", "Ink Offset", 2.5, 12, "Screen & Paper");
  c[kStPaper] = makeZeroMinParam("paper", "Paper Grain", 0.5, 1, "Screen & Paper");
  c[kStVignette] = makeZeroMinParam("vignette", "Vignette", 0, 1, "Screen & Paper");
  // Four across is the limit because DisplayArgs has room for 16 tiles and the kernel clamps
  // columns and rows to 4 each.
  c[kStTiles] = makeIntParam("tiles", "Tiles Across", 1, 1, 4, "Tiles",
                             "Splits the frame into a grid; every tile gets its own pattern.");
  c[kStMix] = makeZeroMinParam("mix", "Mix", 1, 1, "Basics");

  using V = std::vector<std::pair<int32_t, double>>;
  // Values are stored as doubles whatever the control's type, so a ticked checkbox is 1 and a
  // popup choice is its position. Nothing here checks them against the control's range.
  auto preset = [](const char* name, V values) {
    Preset p;
    p.name = name;
    p.values = std::move(values);
    return p;
  };
  d.presets = {
      preset("Lime Cartridge",
             V{{kStPalette, 0}, {kStMethod, 2}, {kStPixelSize, 4}, {kStDisplay, 1}, {kStDisplayAmount, 0.4}}),
      preset("Single Bit", V{{kStPalette, 1}, {kStMethod, 9}, {kStPixelSize, 2}}),
      preset("Pointillist",
             V{{kStPalette, 12}, {kStMethod, 6}, {kStPixelSize, 2}, {kStDisplay, 3}, {kStMisreg, 0}}),
      preset("Cyan Magenta Four", V{{kStPalette, 2}, {kStMethod, 2}, {kStPixelSize, 4}}),
      preset("Sixteen Crayons", V{{kStPalette, 3}, {kStMethod, 3}, {kStPixelSize, 3}}),
      preset("Cassette Computer", V{{kStPalette, 4}, {kStMethod, 2}, {kStPixelSize, 4}, {kStPixelAspect, 0.5}}),
      preset("Colour Cells", V{{kStPalette, 5}, {kStMethod, 2}, {kStPixelSize, 4}, {kStClash, 1}}),
      preset("Fantasy Console", V{{kStPalette, 6}, {kStMethod, 2}, {kStPixelSize, 5}}),
      preset("Two-Drum Print", V{{kStPalette, 9},
                                 {kStLevels, 3},
                                 {kStMethod, 3},
                                 {kStPixelSize, 3},
                                 {kStDisplay, 3},
                                 {kStMisreg, 4}}),
      preset("Sunday Edition", V{{kStPalette, 12},
                                 {kStMethod, 4},
                                 {kStPixelSize, 2},
                                 {kStDisplay, 3},
                                 {kStMisreg, 0},
                                 {kStPaper, 0.8}}),
      preset("Engraver",
             V{{kStPalette, 12}, {kStMethod, 5}, {kStPixelSize, 2}, {kStEdges, 1}, {kStEdgeThreshold, 0.3}}),
      preset("Clip Palette", V{{kStPalette, 10}, {kStFoundCount, 6}, {kStMethod, 8}, {kStPixelSize, 3}}),
      preset("Mainframe",
             V{{kStPalette, 7}, {kStLevels, 6}, {kStMethod, 2}, {kStPixelSize, 3}, {kStDisplay, 2}}),
      preset("Honey Terminal", V{{kStPalette, 8},
                                 {kStLevels, 4},
                                 {kStMethod, 2},
                                 {kStPixelSize, 3},
                                 {kStDisplay, 2},
                                 {kStCrtCurve, 0.08}}),
      preset("Saturday Cartoons", V{{kStPalette, 11},
                                    {kStLevels, 6},
                                    {kStMethod, 2},
                                    {kStPixelSize, 3},
                                    {kStDisplay, 2},
                                    {kStCrtMask, 0.6},
                                    {kStCrtCurve, 0.12},
                                    {kStVignette, 0.4}}),
      preset("Insert Coin", V{{kStPalette, 6},
                              {kStMethod, 1},
                              {kStPixelSize, 4},
                              {kStDisplay, 2},
                              {kStCrtMask, 0.5},
                              {kStCrtCurve, 0.1},
                              {kStDisplayAmount, 0.7}}),
      preset("Photocopy Flyer", V{{kStPalette, 9}, {kStMethod, 2}, {kStPixelSize, 4}, {kStTiles, 3}}),
  };

  d.render = stippleRender;
  return d;
}

// Initialisation of the static is thread safe: callers arriving during the first build wait for
// it, and all of them get a reference to the same object.
const LookDescriptor& stippleDescriptor() {
  // makeStipple builds straight into the static (guaranteed copy elision); a
  // throw leaves it unbuilt and the next call tries again.
  static const LookDescriptor d = makeStipple();
  return d;
}

}  // namespace lume
