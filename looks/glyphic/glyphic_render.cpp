// The GLYPHIC render: measures and tones the cells of the grid, chooses a glyph
// per cell and draws the glyphs, then the glow, the screen finish and the
// caption. Every pixel is computed by the kernels; this file fills records.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/shared_kernels.h"
#include "kernels/text_kernels.h"
#include "looks/glyphic/glyphic.h"
#include "resources/alphabets.h"
#include "runtime/text.h"

namespace lume {

namespace glyphic {

namespace {

// Turns one source frame into a picture made of glyphs. glyphicRender reads the controls through
// value, whole, on and text, sizes the cells with cellGrid and picks alphabet and text with
// textChoice. It then launches kernels that share one cell buffer in a fixed order: measure,
// statistics, tone, subject growth, glyph choice. The draw kernel turns the cells into ctx.out,
// which the screen finish and the caption then work on. The tables here map popup positions to
// kernel modes, so a table and its popup must keep the same order.
constexpr int32_t kEmptyModes[5] = {kGlyphFillImage, kGlyphFillSolid, kGlyphFillOneBit, kGlyphFillToneBlocks,
                                    kGlyphFillDotGrid};
constexpr int32_t kBackdropModes[6] = {kGlyphFillSolid,   kGlyphFillDimmedImage, kGlyphFillImage,
                                       kGlyphFillDotGrid, kGlyphFillToneBlocks,  kGlyphFillOneBit};
constexpr int32_t kMotionModes[5] = {kGlyphMotionNone, kGlyphMotionScroll, kGlyphMotionUnlock, kGlyphMotionShimmer,
                                     kGlyphMotionRain};

// The 90 words of the word text.
constexpr const char* kWordList[90] = {
    "light", "time",   "river",   "city",    "night", "morning", "street", "rain",     "summer", "window",
    "home",  "road",   "memory",  "silence", "music", "dream",   "film",   "frame",    "colour", "shadow",
    "water", "sky",    "voice",   "hand",    "story", "moment",  "heart",  "dust",     "glass",  "paper",
    "smoke", "sound",  "motion",  "sea",     "wind",  "fire",    "stone",  "bridge",   "garden", "letter",
    "echo",  "signal", "wave",    "orbit",   "neon",  "cloud",   "salt",   "honey",    "late",   "slow",
    "soft",  "still",  "warm",    "blue",    "gold",  "quiet",   "always", "never",    "again",  "here",
    "there", "with",   "without", "between", "after", "before",  "inside", "outside",  "the",    "and",
    "of",    "we",     "you",     "they",    "stay",  "leave",   "return", "remember", "forget", "begin",
    "end",   "watch",  "listen",  "breathe", "run",   "fall",    "rise",   "turn",     "hold",   "open",
};

// The fixed start state gives the same 900 words on every run; unsigned wrap-around serves as the
// generator's modulus. The low bits of such a generator repeat quickly, hence the shift before the
// remainder, and the 90 must match the length of kWordList. The last word gets a space too, so
// text read in a loop keeps its gap.
std::string buildWordText() {
  std::string text;
  uint32_t state = 0x811C9DC5u;
  for (int i = 0; i < 900; ++i) {
    state = state * 1664525u + 1013904223u;
    text += kWordList[(state >> 8) % 90u];
    text += ' ';
  }
  return text;
}

// Positions outside the table take the nearest end: with 5 entries, -1 reads entry 0 and 9 reads
// entry 4.
int32_t fromTable(const int32_t* table, int32_t count, int32_t index) { return table[std::clamp(index, 0, count - 1)]; }

}  // namespace

// A control missing from p.values becomes NaN, and NaN or infinity is replaced by the descriptor's
// default. The clamp keeps later casts to float finite. The fallback indexes the specs unchecked,
// so control must be a valid descriptor index.
double value(const Params& p, int32_t control) {
  const std::vector<ParamSpec>& specs = glyphicDescriptor().params;
  double v = (size_t)control < p.values.size() ? p.values[(size_t)control] : NAN;
  if (!std::isfinite(v)) v = specs[(size_t)control].defaultValue;
  return std::clamp(v, -1.0e30, 1.0e30);
}

// Halves round away from zero: 1.5 gives 2 and -2.5 gives -3. The clamp comes first so that the
// result fits an int32_t.
int32_t whole(const Params& p, int32_t control) {
  return (int32_t)std::lround(std::clamp(value(p, control), -1.0e9, 1.0e9));
}

bool on(const Params& p, int32_t control) { return value(p, control) > 0.5; }

// Returns a reference, so p must outlive its use. An empty text held in p is returned as it is;
// the default serves only when p has no entry.
const std::string& text(const Params& p, int32_t control) {
  if ((size_t)control < p.texts.size()) return p.texts[(size_t)control];
  return glyphicDescriptor().params[(size_t)control].defaultText;
}

int32_t emptyModeTable(int32_t index) { return fromTable(kEmptyModes, 5, index); }
int32_t backdropModeTable(int32_t index) { return fromTable(kBackdropModes, 6, index); }
int32_t motionModeTable(int32_t index) { return fromTable(kMotionModes, 5, index); }

// Dividing the width by k, with the height derived from it, changes the cell count by about k
// squared, which equals j for intensities 0 and 2. With character size 12, scale 1 and intensity 2
// the width is 12 / 1.2649 = 9.49, so 1920 pixels need 203 columns where undivided cells need 160.
// Neither side falls below 3 pixels.
Grid cellGrid(int32_t intensity, float charSize, float cellAspect, int32_t width, int32_t height, float scale) {
  Grid g;
  if (intensity == 0) {
    g.k = 0.7416199f;
    g.j = 0.55f;
  } else if (intensity == 2) {
    g.k = 1.2649111f;
    g.j = 1.6f;
  }
  const float base = charSize * scale;
  g.cw = std::fmax(g.k == 1.0f ? base : base / g.k, 3.0f);
  g.ch = std::fmax(cellAspect * g.cw, 3.0f);
  // A frame of at least one pixel has at least one cell, whatever the cell size.
  const auto cells = [](int32_t extent, float cell) {
    if (extent <= 0) return 0;
    // Rounding up covers the partial cell at the far edge. The minimum of 1 counts when the cell
    // size has overflowed to infinity and the quotient is 0.
    return std::max((int32_t)std::ceil((float)extent / cell), 1);
  };
  g.gw = cells(width, g.cw);
  g.gh = cells(height, g.ch);
  return g;
}

// A set at or past kAlphabetCount means custom text: alphabet 0 with the text repeated, whatever
// the mapping control says. Otherwise the set is the alphabet's index. The text pointer is
// borrowed, so p must outlive the choice.
TextChoice textChoice(const Params& p) {
  TextChoice c;
  const int32_t set = std::max(whole(p, kCharSet), 0);
  if (set >= kAlphabetCount) {
    c.alphabet = 0;
    c.fillRule = kRepeatText;
    c.text = &text(p, kCustomText);
  } else {
    c.alphabet = set;
    c.fillRule = whole(p, kMapping);
    c.text = c.fillRule == kEnglishWords ? &wordText() : &text(p, kCustomText);
  }
  return c;
}

// A local static is built once even when threads race for the first call, and its address stays
// valid for textChoice to hand out.
const std::string& wordText() {
  static const std::string words = buildWordText();
  return words;
}

}  // namespace glyphic

using namespace glyphic;

namespace {

// A pool block with the glyph ids uploaded: at least 4 bytes, the ids copied when there are any.
DBufPtr uploadGlyphs(Ctx& ctx, const std::vector<int32_t>& ids) {
  const size_t bytes = std::max<size_t>(4, ids.size() * sizeof(int32_t));
  DBufPtr b = poolAlloc(ctx.pool, bytes);
  if (!ids.empty()) ctx.backend->upload(b->ptr, ids.data(), ids.size() * sizeof(int32_t));
  return b;
}

// Reads three controls in a row, so the red, green and blue of a colour must stay adjacent in the
// descriptor.
F4 colourOf(const Params& p, int32_t first) {
  return f4((float)value(p, first), (float)value(p, first + 1), (float)value(p, first + 2), 1.0f);
}

}  // namespace

// The early returns come before the first launch and leave ctx.out untouched. Kernels receive raw
// pointers that do not keep a buffer alive, so the buffers are held in locals here.
void glyphicRender(Ctx& ctx, const Params& p) {
  // 1. Source (fetched first, so that frame planning always learns the time).
  const DBufPtr source = fetchFrameNearest(ctx, ctx.time);
  if (!source) return;
  const int32_t W = ctx.width, H = ctx.height;
  // An empty frame has nothing to draw and must not ask the pool for empty blocks.
  if (W <= 0 || H <= 0 || !ctx.out) return;
  Backend& be = *ctx.backend;

  // 2.-3. Atlas and cell size.
  const AtlasBufs* atlas = getAtlas(ctx);
  if (!atlas) return;
  const float s = ctx.scale;
  const Grid g = cellGrid(whole(p, kIntensity), (float)value(p, kCharSize), (float)value(p, kCellAspect), W, H, s);
  if (!g.valid()) return;
  const int32_t gw = g.gw, gh = g.gh;

  // 4.-5. Text choice and its glyphs.
  const TextChoice choice = textChoice(p);
  std::vector<int32_t> ids = utf8ToGlyphs(*choice.text, false);
  if (ids.empty()) ids = utf8ToGlyphs(kFallbackText, false);
  const DBufPtr textBuf = uploadGlyphs(ctx, ids);
  const int32_t seed = whole(p, kSeed);
  const float time = (float)ctx.time;

  // 6. Grid buffers.
  const DBufPtr cells = poolAlloc(ctx.pool, (size_t)gw * (size_t)gh * sizeof(GlyphCell));
  const DBufPtr stats = poolAlloc(ctx.pool, sizeof(ToneStats));
  GlyphCell* cellPtr = cells->as<GlyphCell>();

  // 7. Measure.
  GcellArgs ca{gw, gh, source->as<const uint32_t>(), W, H, g.cw, g.ch, cellPtr};
  be.launch("k_gcell", &ca, sizeof ca, gw, gh);

  // 8. Statistics.
  GstatsArgs sa{1, 1, cellPtr, (int32_t)std::min<int64_t>((int64_t)gw * gh, INT32_MAX), stats->as<ToneStats>()};
  be.launch("k_gstats", &sa, sizeof sa, 1, 1);

  // 9. Tone and subject.
  GtoneArgs ta{};
  ta.width = gw;
  ta.height = gh;
  ta.cells = cellPtr;
  ta.stats = stats->as<const ToneStats>();
  ta.autoLevels = (float)value(p, kAutoLevels);
  ta.localContrast = (float)value(p, kLocalContrast);
  ta.gamma = (float)value(p, kGamma);
  ta.brightness = (float)value(p, kBrightness);
  ta.contrast = (float)value(p, kContrast);
  // The area is meant for character size 12 and scaled from there: 4 stays 4 at size 12 and
  // becomes 2 at size 24. Sizes below 4 count as 4, which also keeps the divisor off zero.
  const float area = (float)value(p, kLocalArea) * 12.0f / std::fmax((float)value(p, kCharSize), 4.0f);
  const long window = std::lroundf(std::clamp(area, -1.0e6f, 1.0e6f));
  ta.window = window > 0 ? (int32_t)window : 1;
  ta.invert = on(p, kInvert) ? 1 : 0;
  ta.posterize = whole(p, kPosterize);
  ta.subjectMode = whole(p, kSubjectIs);
  ta.subjectLevel = (float)value(p, kSubjectThr);
  ta.subjectSoftness = std::fmax((float)value(p, kSubjectSoft), 0.005f);
  ta.centreWeight = (float)value(p, kFavourCentre);
  be.launch("k_gtone", &ta, sizeof ta, gw, gh);

  // 10. Grow or shrink the subject.
  GgrowArgs ga{gw, gh, cellPtr, std::clamp(whole(p, kGrowSubject), -3, 3)};
  be.launch("k_ggrow", &ga, sizeof ga, gw, gh);

  // 11. Glyph choice.
  const AlphabetEntry& alphabet = AlphabetTable[(size_t)choice.alphabet];
  GmapArgs ma{};
  ma.width = gw;
  ma.height = gh;
  ma.cells = cellPtr;
  ma.glyphTable = atlas->table->as<const int32_t>();
  ma.firstGlyph = alphabet.firstGlyph;
  ma.glyphCount = alphabet.glyphCount;
  for (int i = 0; i < 4; ++i) ma.outlineGlyphs[i] = kOutlineGlyphs[i];
  ma.text = textBuf->as<const int32_t>();
  ma.textCount = (int32_t)ids.size();
  ma.mapping = choice.fillRule;
  ma.motion = motionModeTable(whole(p, kMotion));
  ma.place = whole(p, kPlace);
  ma.outlines = on(p, kEdges) ? 1 : 0;
  ma.colourMode = whole(p, kColorMode);
  ma.ownOutlineColour = on(p, kOwnEdgeColour) ? 1 : 0;
  ma.seed = seed;
  ma.smooth = std::clamp(whole(p, kSmoothSubject), 0, 4);
  ma.textFade = on(p, kTextFade) ? 1 : 0;
  ma.blankBelow = (float)value(p, kBlankBelow);
  // cellGrid divided the cell width by k; multiplying here keeps speed times cell width equal at
  // each intensity, unless the 3-pixel floor applies.
  ma.speed = (float)value(p, kSpeed) * g.k;
  ma.time = time;
  ma.outlineSens = (float)value(p, kEdgeSens);
  ma.outlineCover = (float)value(p, kEdgeCov);
  ma.unlockTime = (float)value(p, kDecodeLen);
  ma.rainTail = (float)value(p, kRainTrail);
  ma.rainGlow = (float)value(p, kRainAfterglow);
  ma.pictureInRain = (float)value(p, kImageInRain);
  ma.rainDensity = (float)value(p, kRainAmount);
  ma.colour1 = colourOf(p, kC1r);
  ma.colour2 = colourOf(p, kC2r);
  ma.outlineColour = colourOf(p, kEr);
  be.launch("k_gmap", &ma, sizeof ma, gw, gh);

  // 12. Glow source, none in the mask view (which shows no glow).
  const bool showMatte = on(p, kShowMatte);
  const bool glowOn = value(p, kGlow) > 0 && !showMatte;
  DBufPtr glow;
  if (glowOn) glow = poolAlloc(ctx.pool, (size_t)W * (size_t)H * sizeof(F4));

  // 13. Draw.
  GrenderArgs ra{};
  ra.width = W;
  ra.height = H;
  ra.cells = cellPtr;
  ra.gridWidth = gw;
  ra.gridHeight = gh;
  ra.cellWidth = g.cw;
  ra.cellHeight = g.ch;
  ra.glyphScale = (float)value(p, kGlyphScale);
  ra.atlas = atlas->atlas->as<const uint8_t>();
  ra.src = source->as<const uint32_t>();
  ra.srcWidth = W;
  ra.srcHeight = H;
  ra.emptyMode = emptyModeTable(whole(p, kElsewhere));
  ra.backdropMode = backdropModeTable(whole(p, kBackground));
  ra.colourMode = whole(p, kColorMode);
  ra.showMask = showMatte ? 1 : 0;
  ra.backdrop = colourOf(p, kBgr);
  ra.fillInk = colourOf(p, kInkr);
  ra.jumpRate = (float)value(p, kGlitchRows) * g.j;
  ra.jumpSize = (float)value(p, kGlitchShift) * g.cw;
  ra.time = time;
  ra.bandHeight = std::max((int32_t)std::lroundf(std::fmin(g.ch, 1.0e9f)), 1);
  ra.out = ctx.out->as<F4>();
  ra.glow = glow ? glow->as<F4>() : nullptr;
  ra.emptySaturation = (float)value(p, kElsewhereSat);
  ra.emptyBrightness = (float)value(p, kElsewhereBright);
  ra.pixelGlyphs = (float)value(p, kBitmapGlyphs);
  ra.weight = (float)value(p, kGlyphWeight);
  ra.dotSize = (float)value(p, kDotSize);
  ra.dotSpacing = std::clamp(whole(p, kDotSpacing), 1, 6);
  be.launch("k_grender", &ra, sizeof ra, W, H);

  // 14. Glow: rows then columns, twice.
  if (glowOn) {
    const float r = (float)value(p, kGlowSize) * s;
    const int32_t radius = std::max((int32_t)std::lroundf(std::clamp(r, -1.0e6f, 1.0e6f)), 1);
    DBufPtr scratch = poolAlloc(ctx.pool, (size_t)W * (size_t)H * sizeof(F4));
    // Each pass blurs glow back into itself by way of scratch, so the second smooths the result of
    // the first.
    for (int pass = 0; pass < 2; ++pass)
      launchBoxBlur(be, W, H, glow->as<const F4>(), scratch->as<F4>(), glow->as<F4>(), radius);
    scratch.reset();
  }

  // 15. The mask view ends here: no screen finish, no caption.
  if (showMatte) {
    // This exit needs its own wait, since returning releases the buffers held in locals.
    be.sync();
    return;
  }

  // 16. Screen finish.
  GfxArgs fa{};
  fa.width = W;
  fa.height = H;
  fa.out = ctx.out->as<F4>();
  fa.glow = glow ? glow->as<const F4>() : nullptr;
  fa.glowGain = (float)value(p, kGlow) * 1.5f;
  fa.scanlines = (float)value(p, kScanlines);
  fa.flicker = (float)value(p, kFlicker);
  fa.vignette = (float)value(p, kVignette);
  fa.grain = (float)value(p, kGrain);
  fa.time = time;
  // A period under 2 rows could not alternate, so small sizes stop there: size 1 at scale 0.5
  // would give 0.75.
  fa.scanPeriod = std::fmax((float)value(p, kScanSize) * 1.5f * s, 2.0f);
  be.launch("k_gfx", &fa, sizeof fa, W, H);

  // 17. Caption, measured by the glyphs that are drawn.
  const std::string& caption = text(p, kCaption);
  // Drawn after k_gfx, so scanlines, vignette and grain do not touch the caption.
  if (!caption.empty()) {
    const std::vector<int32_t> glyphs = utf8ToGlyphs(caption, true);
    const float z = std::fmax((float)value(p, kCaptionSize) * s, 6.0f);
    // Counting glyphs past the limit would push the caption off centre. Ten glyphs at z = 20
    // measure 120, so in a 1920-pixel frame the text starts at 900.
    const size_t drawn = std::min(glyphs.size(), (size_t)kTextMaxGlyphs);
    const float width = (float)drawn * z * 0.6f;
    const int32_t mode = whole(p, kColorMode);
    const F4 colour = mode == 0 || mode == 2 ? colourOf(p, kC1r) : f4(1, 1, 1, 1);
    drawCaption(ctx, ctx.out->as<F4>(), glyphs, ((float)W - width) * 0.5f, (float)H - 2.2f * z, z, colour,
                value(p, kGlow) > 0 ? 0.6f : 0.0f);
  }

  // 18. Wait, then every block of the render goes back to the pool.
  be.sync();
}

}  // namespace lume
