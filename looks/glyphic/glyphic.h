// GLYPHIC: turns the picture into type. The frame is cut into character cells,
// every cell is measured and toned, given a subject weight and one glyph from
// an alphabet, a text or words, and the glyphs are drawn from the glyph atlas
// over a fill and a backdrop, with glow, a screen finish and a caption.
#pragma once

#include <cstdint>
#include <string>

#include "looks/glyphic/glyphic_kernels.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// The process-wide GLYPHIC descriptor, built on the first call.
const LookDescriptor& glyphicDescriptor();
// A new descriptor with the GLYPHIC identity, controls, presets and render.
LookDescriptor makeGlyphic();
// The row of the alphabet table whose name is exactly `name`; 0 when none is.
int32_t alphabetIndex(const char* name);
// Renders the current frame of ctx into ctx.out.
void glyphicRender(Ctx& ctx, const Params& p);

namespace glyphic {

// Control indices (descriptor order).
enum Control : int32_t {
  kIntensity, kCharSize, kCellAspect, kGlyphScale, kSeed, kShowMatte,
  kCharSet, kCustomText, kMapping, kTextFade, kBitmapGlyphs, kGlyphWeight,
  kInvert, kBlankBelow, kAutoLevels, kLocalContrast, kLocalArea, kPosterize, kGamma, kBrightness, kContrast,
  kPlace, kSubjectIs, kSubjectThr, kSubjectSoft, kGrowSubject, kSmoothSubject, kFavourCentre,
  kElsewhere, kElsewhereSat, kElsewhereBright, kBackground, kDotSpacing, kDotSize,
  kMotion, kSpeed, kDecodeLen, kRainAmount, kRainTrail, kRainAfterglow, kImageInRain,
  kEdges, kEdgeSens, kEdgeCov, kOwnEdgeColour,
  kColorMode, kC1r, kC1g, kC1b, kC2r, kC2g, kC2b, kEr, kEg, kEb, kBgr, kBgg, kBgb, kInkr, kInkg, kInkb,
  kGlow, kGlowSize, kScanlines, kScanSize, kFlicker, kGlitchRows, kGlitchShift, kGrain, kVignette,
  kCaption, kCaptionSize,
  kMix,
  kControlCount
};
static_assert(kControlCount == 73, "GLYPHIC has 73 controls");

// Fill rules of the "Fill Rule" popup.
enum FillRule : int32_t { kByBrightness = 0, kRepeatText = 1, kRandom = 2, kEnglishWords = 3 };

// The bold-style '|', '/', '-' and '\' that mark outlines, in that order.
inline constexpr int32_t kOutlineGlyphs[4] = {506, 421, 111, 470};
// The text that stands in for one that yields no glyph.
inline constexpr const char* kFallbackText = "TANDRELL ";

// A control's value; one the host did not send, or one that is not a number,
// reads as the control's default. Values are held inside +-1e30.
double value(const Params& p, int32_t control);
// The value rounded to the nearest integer, halves away from zero.
int32_t whole(const Params& p, int32_t control);
// A checkbox: on above 0.5.
bool on(const Params& p, int32_t control);
// A text control's text; its default text when the host sent none.
const std::string& text(const Params& p, int32_t control);

// Fill modes of the "Empty Area Shows" and "Backdrop" popups, and the motion
// modes of "Animation"; the index is rounded and clamped to the table first.
int32_t emptyModeTable(int32_t index);
int32_t backdropModeTable(int32_t index);
int32_t motionModeTable(int32_t index);

// The cell grid of a working frame.
struct Grid {
  float k = 1;  // size factor: divides the cell size, multiplies the speed
  float j = 1;  // jump factor: multiplies the row-jump rate
  float cw = 3, ch = 3;  // cell size in pixels
  int32_t gw = 0, gh = 0;  // cells across and down (the last may be cut off)
  bool valid() const { return gw > 0 && gh > 0; }
};
Grid cellGrid(int32_t intensity, float charSize, float cellAspect, int32_t width, int32_t height, float scale);

// What the cells are filled from: the alphabet, the fill rule and the text.
struct TextChoice {
  int32_t alphabet = 0;
  int32_t fillRule = 0;
  const std::string* text = nullptr;
};
TextChoice textChoice(const Params& p);

// The 900-word English text, built once per process; it starts "heart ".
const std::string& wordText();

}  // namespace glyphic
}  // namespace lume
