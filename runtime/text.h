// Text drawn from the built-in glyph atlas: layout of strings into glyph runs
// and their drawing into working images with k_text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/device.h"
#include "runtime/ctx.h"

namespace lume {

// The atlas uploaded to one backend; kept in the state store under "atlas".
struct AtlasBufs {
  std::shared_ptr<DBuf> atlas;  // the 996,352 atlas bytes
  std::shared_ptr<DBuf> table;  // the 496 alphabet glyph ids (1,984 bytes)
};

// A laid-out text: atlas glyph ids and one advance per glyph in glyph sizes
// (the pixel advance is advance x size x widthScale).
struct GlyphRun {
  std::vector<int32_t> glyphs;
  std::vector<float> advances;
};

// The atlas of the context's backend, uploaded on first use and again when the
// stored one belongs to another backend. Null only without a state store.
// Throws std::bad_alloc when the pool cannot supply the blocks.
AtlasBufs* getAtlas(Ctx& ctx);

// Glyph ids of a UTF-8 text in the text font; characters the font lacks
// become '?', bytes that start no sequence are skipped, and a sequence cut off
// by the end of the text ends it.
std::vector<int32_t> utf8ToGlyphs(const std::string& text, bool bold);
// One ASCII glyph and advance per byte; bytes outside 32-126 become '?'.
GlyphRun asciiToGlyphs(const std::string& text, bool bold);
// Width in pixels of the first 96 glyphs of a run.
float textWidth(const GlyphRun& run, float size, float widthScale);

// Draws the first 96 glyphs of the run into the working image dst (width x
// height) with one k_text launch: x is the run's left edge, y the top of its
// glyph cells, size the cell height in pixels. Nothing is drawn for an empty
// run, a target or size of 0 or less; ids outside the atlas draw as blanks.
void drawText(Ctx& ctx, F4* dst, int32_t width, int32_t height, const GlyphRun& run, float x, float y, float size,
              const F4& colour, float glow, float outline, const F4& outlineColour, float widthScale, float opacity);
// Glyph ids drawn at a fixed advance of 0.6 glyph sizes over the context's working size.
void drawCaption(Ctx& ctx, F4* dst, const std::vector<int32_t>& glyphs, float x, float y, float size,
                 const F4& colour, float glow);

}  // namespace lume
