// The STIPPLE render: a grid of tiles, each averaged into cells and quantised
// at its own settings, then one screen-finish pass over the frame.
#include <algorithm>
#include <cmath>

#include "looks/stipple/stipple.h"

namespace lume {

namespace {

// Palettes a tile other than the first may pick instead of the user's.
constexpr int32_t kTilePalettes[8] = {kPalPocketLcd, kPalMac1Bit, kPalCga4,     kPalPico8,
                                      kPalTwoTone,   kPalNewsprint, kPalEga16, kPalGreenPhosphor};

// Cells across or down: ceil(extent / cell), at least one.
int32_t cellCount(int32_t extent, float cell) {
  // A part cell at the far edge counts as a whole one: 1920 / 7 = 274.3 gives 275. The cap keeps
  // the cast inside int32_t, and a NaN fails the test below and gives 1.
  const float n = std::ceil((float)extent / cell);
  return n >= 1.0f ? (int32_t)std::min(n, 1.0e8f) : 1;
}

}  // namespace

// A value that is absent or not finite falls back to the descriptor's default. The index must be
// valid for the descriptor, as that lookup has no range check.
double stippleValue(const Params& p, int32_t index) {
  if ((size_t)index < p.values.size() && std::isfinite(p.values[(size_t)index])) return p.values[(size_t)index];
  return stippleDescriptor().params[(size_t)index].defaultValue;
}

int32_t stippleRound(const Params& p, int32_t index) {
  // Clamping first keeps the result inside int32_t. Halves round away from zero, so 2.5 becomes 3.
  return (int32_t)std::lround(std::clamp(stippleValue(p, index), -1.0e9, 1.0e9));
}

// tiles is the number of columns, up to 4, and the rows follow from the frame's shape to keep
// tiles near square: 4 columns at 1920 x 1080 give 2.25, so 2 rows. Otherwise the grid keeps
// StippleGrid's defaults.
StippleGrid stippleTileGrid(int32_t tiles, int32_t width, int32_t height) {
  StippleGrid g;
  if (tiles >= 2 && width > 0 && height > 0) {
    g.cols = std::min(tiles, 4);
    g.rows = std::clamp((int32_t)std::lroundf((float)height * (float)g.cols / (float)width), 1, 4);
  }
  return g;
}

float tileRandom(int32_t i, uint32_t salt) {
  // 24 bits fit a float exactly, and the result runs from 0 to 1 with both ends possible. It
  // depends on i and salt alone, so a tile keeps its choices from frame to frame.
  return (float)(lowbias32(((uint32_t)i * 73856093u) ^ salt) & 0xFFFFFFu) / 16777215.0f;
}

StippleTileSettings stippleTileSettings(int32_t i, int32_t baseMethod, float basePixel, int32_t basePalette) {
  StippleTileSettings s{baseMethod, basePixel, basePalette, 0};
  if (i == 0) return s;
  // The random part adds 0 to 8 on top of baseMethod + 1, so a base within 0 to 9 isn't repeated
  // unless the random value is exactly 1. Base 3 with 0.5 gives (4 + 3 + 1) % 10 = 8.
  s.method = ((int32_t)(tileRandom(i, 0xA715B186u) * 9.0f) + baseMethod + 1) % 10;
  s.pixelSize = (tileRandom(i, 0xDDC6CB39u) * 1.5f + 0.5f) * basePixel;
  // The mask wraps the index 8, which a random value of exactly 1 gives, back to 0.
  if (tileRandom(i, 0x3FD9ABDBu) > 0.5f) s.palette = kTilePalettes[(int32_t)(tileRandom(i, 0x3E5CCE5Fu) * 8.0f) & 7];
  // The quantiser adds the seed to the column, which shifts the pattern from tile to tile.
  s.seed = 13 * i;
  return s;
}

// Cells cover the whole frame, not just the tile's rectangle; the display pass picks the part it
// shows. The averaged cells feed both the quantiser and the edge pass, so they come first.
StippleTile renderStippleTile(Ctx& ctx, const DBufPtr& source, const Params& p, const StippleTileSettings& s) {
  Backend& be = *ctx.backend;
  StippleTile tile;
  tile.cellW = std::fmax(s.pixelSize * ctx.scale, 1.0f);
  // The aspect applies to the width after its one-pixel floor, and the height then gets the same
  // floor.
  tile.cellH = std::fmax((float)stippleValue(p, kStPixelAspect) * tile.cellW, 1.0f);
  tile.gridW = cellCount(ctx.width, tile.cellW);
  tile.gridH = cellCount(ctx.height, tile.cellH);
  const int32_t gw = tile.gridW, gh = tile.gridH;
  const size_t bytes = (size_t)gw * gh * sizeof(F4);

  tile.cells = poolAlloc(ctx.pool, bytes);
  // The fields are filled by position, so this list must follow the order in CellsArgs. Exposure
  // is in stops: 1 doubles the gain, -1 halves it.
  CellsArgs ca{gw,
               gh,
               source->as<uint32_t>(),
               ctx.width,
               ctx.height,
               tile.cellW,
               tile.cellH,
               std::pow(2.0f, (float)stippleValue(p, kStExposure)),
               (float)stippleValue(p, kStContrast),
               tile.cells->as<F4>()};
  be.launch("k_cells", &ca, sizeof ca, gw, gh);

  const StipplePalette pal = buildStipplePalette(ctx, source, p, s.palette);
  const int32_t intensity = stippleRound(p, kStIntensity);
  // Any intensity other than 0 or 2 counts as the middle setting. A strength above 1 also changes
  // how diffuseWith carries its error.
  const float k = intensity == 0 ? 0.55f : (intensity == 2 ? 1.5f : 1.0f);
  const float strength = k * (float)stippleValue(p, kStDitherStrength);

  tile.image = poolAlloc(ctx.pool, bytes);
  const bool diffusion = s.method == kMethodFloydSteinberg || s.method == kMethodAtkinson;
  // Two colours per block wins over the chosen method, and twoColourCells swaps a diffusion method
  // for a Bayer pattern. Mode 2 is left out because it has no list of entries to choose from.
  if (stippleValue(p, kStClash) > 0.5 && pal.mode != 2) {
    quantiseOnHost(ctx, *tile.cells, *tile.image, gw, gh, pal, s.method, strength, true,
                   std::max(stippleRound(p, kStClashCell), 2));
  } else if (!diffusion) {
    QuantArgs qa{};
    qa.width = gw;
    qa.height = gh;
    qa.cells = tile.cells->as<F4>();
    qa.out = tile.image->as<F4>();
    qa.palette = pal;
    qa.method = s.method;
    qa.seed = s.seed;
    qa.strength = strength;
    be.launch("k_quant", &qa, sizeof qa, gw, gh);
  } else {
    quantiseOnHost(ctx, *tile.cells, *tile.image, gw, gh, pal, s.method, strength, false, 0);
  }

  if (stippleValue(p, kStEdges) > 0.5) {
    F4 darkest, lightest;
    paletteExtremes(pal, darkest, lightest);
    const F4 line = stippleRound(p, kStEdgeColour) == 0 ? darkest : lightest;
    // The edge pass takes the quantised image as an input, so it writes to a buffer of its own,
    // which then becomes the tile's image.
    DBufPtr lines = poolAlloc(ctx.pool, bytes);
    EdgeArgs ea{gw,
                gh,
                tile.cells->as<F4>(),
                tile.image->as<F4>(),
                lines->as<F4>(),
                (float)stippleValue(p, kStEdgeThreshold),
                line.r,
                line.g,
                line.b,
                1.0f,
                0};
    be.launch("k_edge", &ea, sizeof ea, gw, gh);
    tile.image = std::move(lines);
  }
  return tile;
}

void stippleRender(Ctx& ctx, const Params& p) {
  const DBufPtr source = fetchFrameNearest(ctx, ctx.time);
  if (!source) return;
  Backend& be = *ctx.backend;
  if (ctx.width <= 0 || ctx.height <= 0 || !ctx.out) {
    be.sync();
    return;
  }

  const StippleGrid grid = stippleTileGrid(stippleRound(p, kStTiles), ctx.width, ctx.height);
  const int32_t baseMethod = stippleRound(p, kStMethod);
  const int32_t basePalette = stippleRound(p, kStPalette);
  const float basePixel = (float)stippleValue(p, kStPixelSize);

  DisplayArgs da{};
  da.width = ctx.width;
  da.height = ctx.height;
  da.cols = grid.cols;
  da.rows = grid.rows;
  // da holds bare pointers into these tiles' buffers, so the vector has to outlive the display
  // launch and the sync after it.
  std::vector<StippleTile> tiles;
  tiles.reserve(kStippleMaxTiles);
  // Tiles count along a row first, i = row * cols + column, the same order tileSampleLanes uses to
  // find a pixel's tile.
  for (int32_t i = 0; i < grid.cols * grid.rows; ++i) {
    tiles.push_back(renderStippleTile(ctx, source, p, stippleTileSettings(i, baseMethod, basePixel, basePalette)));
    const StippleTile& t = tiles.back();
    da.image[i] = t.image->as<F4>();
    da.gridW[i] = t.gridW;
    da.gridH[i] = t.gridH;
    da.cellW[i] = t.cellW;
    da.cellH[i] = t.cellH;
  }

  da.mode = stippleRound(p, kStDisplay);
  da.amount = (float)stippleValue(p, kStDisplayAmount);
  da.mask = (float)stippleValue(p, kStCrtMask);
  da.curve = (float)stippleValue(p, kStCrtCurve);
  // A distance in pixels, so it follows the render scale as the cell size does.
  da.misreg = (float)stippleValue(p, kStMisreg) * ctx.scale;
  da.paper = (float)stippleValue(p, kStPaper);
  da.vignette = (float)stippleValue(p, kStVignette);
  da.scale = ctx.scale;
  da.out = ctx.out->as<F4>();
  be.launch("k_display", &da, sizeof da, ctx.width, ctx.height);
  // Waits for the queued work before the tiles and the source go out of scope.
  be.sync();
}

}  // namespace lume
