// The STIPPLE look: squeezes the picture into a handful of colours.
#pragma once

#include <cstdint>
#include <vector>

#include "looks/stipple/stipple_kernels.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices in descriptor order.
enum StippleParam : int32_t {
  kStIntensity = 0,
  kStPalette,
  kStFoundCount,
  kStMethod,
  kStPixelSize,
  kStPixelAspect,
  kStDitherStrength,
  kStLevels,
  kStExposure,
  kStContrast,
  kStDuoDarkR,
  kStDuoDarkG,
  kStDuoDarkB,
  kStDuoLightR,
  kStDuoLightG,
  kStDuoLightB,
  kStClash,
  kStClashCell,
  kStEdges,
  kStEdgeThreshold,
  kStEdgeColour,
  kStDisplay,
  kStDisplayAmount,
  kStCrtMask,
  kStCrtCurve,
  kStMisreg,
  kStPaper,
  kStVignette,
  kStTiles,
  kStMix,
  kStippleParamCount
};

// Palette choices.
enum StipplePaletteId : int32_t {
  kPalPocketLcd = 0,
  kPalMac1Bit,
  kPalCga4,
  kPalEga16,
  kPalC64,
  kPalZxSpectrum,
  kPalPico8,
  kPalGreenPhosphor,
  kPalAmberPhosphor,
  kPalTwoTone,
  kPalFromClip,
  kPalRgbLevels,
  kPalNewsprint,
};

// Pattern choices: 0-7 thresholds on the device, 8 and 9 error diffusion on the host.
enum StippleMethod : int32_t {
  kMethodNone = 0,
  kMethodBayer2,
  kMethodBayer4,
  kMethodBayer8,
  kMethodLines,
  kMethodCrosshatch,
  kMethodBlueNoise,
  kMethodWhiteNoise,
  kMethodFloydSteinberg,
  kMethodAtkinson,
};

// The one STIPPLE descriptor of the process, built on first use.
const LookDescriptor& stippleDescriptor();
// Builds the descriptor (constructed in the caller's storage).
LookDescriptor makeStipple();
// A float slider from 0 to maximum without help text.
ParamSpec makeZeroMinParam(const char* key, const char* label, double def, double maxValue, const char* group);

// The descriptor's render function.
void stippleRender(Ctx& ctx, const Params& p);

// A control value; the control's default when the host handed fewer values or
// a value that is not finite.
double stippleValue(const Params& p, int32_t index);
// lround of a control value, held inside +-1e9.
int32_t stippleRound(const Params& p, int32_t index);

// ---- tile grid ----

struct StippleGrid {
  int32_t cols = 1, rows = 1;
};
StippleGrid stippleTileGrid(int32_t tiles, int32_t width, int32_t height);

// A float in [0, 1] from the tile index and a salt.
float tileRandom(int32_t i, uint32_t salt);

struct StippleTileSettings {
  int32_t method = 0;
  float pixelSize = 4;
  int32_t palette = 0;
  int32_t seed = 0;
};
// Tile 0 keeps the user's settings; the others vary them by hash.
StippleTileSettings stippleTileSettings(int32_t i, int32_t baseMethod, float basePixel, int32_t basePalette);

// One tile's cell images, held while the frame renders.
struct StippleTile {
  DBufPtr image;  // final cell image (line art included)
  DBufPtr cells;  // averaged cells
  int32_t gridW = 0, gridH = 0;
  float cellW = 1, cellH = 1;
};
StippleTile renderStippleTile(Ctx& ctx, const DBufPtr& source, const Params& p, const StippleTileSettings& s);

// ---- palettes ----

// The tile's palette; "From The Clip" (and any index outside the table) runs
// the clip palette over the source frame.
StipplePalette buildStipplePalette(Ctx& ctx, const DBufPtr& source, const Params& p, int32_t palette);
// The size of the small copy the clip palette is taken from.
int32_t clipSampleRows(int32_t width, int32_t height);
// k-means over samples of four floats: K centres seeded along the luma order.
// The samples are sorted by luma in place.
StipplePalette clipPaletteFromSamples(std::vector<F4>& samples, int32_t k);
// Darkest and lightest palette colour (black and white in per-channel-levels mode).
void paletteExtremes(const StipplePalette& pal, F4& darkest, F4& lightest);

// ---- host quantisation (cells as row-major F4, gridW x gridH) ----

// Error diffusion (method 8 Floyd-Steinberg, 9 Atkinson), serpentine rows.
void diffuseCells(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal,
                  int32_t method, float strength);
// Two palette colours per block of block x block cells; the pattern picks one per cell.
void twoColourCells(const F4* cells, F4* out, int32_t gridW, int32_t gridH, const StipplePalette& pal,
                    int32_t method, float strength, int32_t block);
// Downloads the cells, quantises them on the host and uploads the result into image.
void quantiseOnHost(Ctx& ctx, const DBuf& cells, DBuf& image, int32_t gridW, int32_t gridH,
                    const StipplePalette& pal, int32_t method, float strength, bool twoColours, int32_t block);

}  // namespace lume
