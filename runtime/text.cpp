/*
 * Turns strings into runs of atlas glyph ids and pen advances, and draws such a run with one
 * k_text launch. utf8ToGlyphs yields bare ids, which suit drawCaption and its fixed advance;
 * asciiToGlyphs yields ids and advances together, the form that textWidth and drawText take. Both
 * drawing calls end in drawText, which gets the atlas through getAtlas, so the first drawing on a
 * backend pays for the upload and later ones reuse the blocks held in the context's store.
 */
#include "runtime/text.h"

#include <algorithm>
#include <cstring>

#include "kernels/text_kernels.h"
#include "resources/alphabets.h"
#include "resources/glyph_atlas.h"

namespace lume {

namespace {

constexpr int kQuestionEntry = 31;  // '?' in the code-point table

// The entry of a code point in the code-point table, or '?' when it has none.
int codePointEntry(uint32_t cp) {
  // A binary search, so CodePointTable must stay in ascending order. The index found also selects
  // the glyph in the regular and bold tables, which therefore have to keep the same order.
  int low = 0, high = (int)CodePointTable.size() - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const uint32_t v = (uint32_t)CodePointTable[mid];
    if (v == cp) return mid;
    if (v < cp)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return kQuestionEntry;
}

}  // namespace

AtlasBufs* getAtlas(Ctx& ctx) {
  if (!ctx.store) return nullptr;
  // A reference into the store: the entry is created empty on first use and assigned after both
  // uploads, so a poolAlloc that throws leaves it as it was.
  std::shared_ptr<void>& slot = (*ctx.store)["atlas"];
  if (slot) {
    AtlasBufs* held = static_cast<AtlasBufs*>(slot.get());
    // Blocks of another backend (the store outlived a backend switch) are not
    // reachable from this one: upload again.
    if (held->atlas && held->table && held->atlas->pool && held->atlas->pool->owner == ctx.backend) return held;
  }
  BufferPool* pool = ctx.pool ? ctx.pool : poolFor(ctx.backend);
  auto bufs = std::make_shared<AtlasBufs>();
  bufs->atlas = poolAlloc(pool, kGlyphAtlasBytes);
  ctx.backend->upload(bufs->atlas->ptr, glyphAtlas(), kGlyphAtlasBytes);
  bufs->table = poolAlloc(pool, sizeof(int32_t) * AlphabetGlyphTable.size());
  ctx.backend->upload(bufs->table->ptr, AlphabetGlyphTable.data(), sizeof(int32_t) * AlphabetGlyphTable.size());
  slot = bufs;
  return bufs.get();
}

std::vector<int32_t> utf8ToGlyphs(const std::string& text, bool bold) {
  const std::array<int32_t, 240>& weight = bold ? BoldGlyphTable : RegularGlyphTable;
  std::vector<int32_t> out;
  // A byte starts at most one glyph, so the vector never has to grow.
  out.reserve(text.size());
  const size_t n = text.size();
  const auto byte = [&](size_t i) { return (uint32_t)(unsigned char)text[i]; };
  for (size_t i = 0; i < n;) {
    const uint32_t b = byte(i);
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      ++i;  // a continuation byte or 11111xxx starts nothing
      continue;
    }
    if (i + len > n) break;  // cut off by the end of the text
    // Each further byte adds six low bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (byte(i + k) & 0x3F);
    out.push_back(weight[codePointEntry(cp)]);
    i += len;
  }
  return out;
}

GlyphRun asciiToGlyphs(const std::string& text, bool bold) {
  const std::array<float, 95>& advance = bold ? AsciiAdvanceBold : AsciiAdvanceRegular;
  GlyphRun run;
  run.glyphs.reserve(text.size());
  run.advances.reserve(text.size());
  for (char c : text) {
    // The subtraction wraps in eight bits, so one test catches both ends: 'A' (65) gives 33, while
    // a tab (9) gives 233 and becomes '?'.
    uint8_t d = (uint8_t)((unsigned char)c - 32u);
    if (d > 94) d = '?' - 32;
    run.glyphs.push_back(asciiGlyph(32 + d, bold));
    run.advances.push_back(advance[d]);
  }
  return run;
}

float textWidth(const GlyphRun& run, float size, float widthScale) {
  // The same cap as in drawText, so the width measured is that of the glyphs drawn.
  const size_t n = std::min(run.advances.size(), (size_t)kTextMaxGlyphs);
  float w = 0.0f;
  for (size_t i = 0; i < n; ++i) w += run.advances[i] * size * widthScale;
  return w;
}

void drawText(Ctx& ctx, F4* dst, int32_t width, int32_t height, const GlyphRun& run, float x, float y, float size,
              const F4& colour, float glow, float outline, const F4& outlineColour, float widthScale, float opacity) {
  if (run.glyphs.empty()) return;
  const AtlasBufs* atlas = getAtlas(ctx);
  if (!atlas) return;
  TextArgs a;
  // Clears padding and unused glyph slots too, so no indeterminate byte reaches the launch.
  std::memset(&a, 0, sizeof a);
  a.width = width;
  a.height = height;
  a.dst = dst;
  a.atlas = atlas->atlas->as<const uint8_t>();
  a.count = (int32_t)std::min(run.glyphs.size(), (size_t)kTextMaxGlyphs);
  float pen = 0.0f;
  for (int i = 0; i < a.count; ++i) {
    const int32_t id = run.glyphs[i];
    // Ids from callers that lie outside the atlas draw nothing but keep their advance.
    a.glyphs[i] = id >= 0 && id < kAtlasGlyphs ? id : -1;
    a.penX[i] = pen;
    pen += (i < (int)run.advances.size() ? run.advances[i] : 0.0f) * size * widthScale;
  }
  // One entry more than there are glyphs: penX[i + 1] - penX[i] is the advance of glyph i, the
  // last one included.
  a.penX[a.count] = pen;
  a.x = x;
  a.y = y;
  a.size = size;
  a.widthScale = widthScale;
  a.colour = colour;
  a.glow = glow;
  a.opacity = opacity;
  a.outline = outline;
  a.outlineColour = outlineColour;
  // A size of 0 or less would make the glyph scale infinite: nothing to draw.
  if (width > 0 && height > 0 && dst && size > 0.0f) ctx.backend->launch("k_text", &a, sizeof a, width, height);
}

void drawCaption(Ctx& ctx, F4* dst, const std::vector<int32_t>& glyphs, float x, float y, float size,
                 const F4& colour, float glow) {
  GlyphRun run;
  run.glyphs = glyphs;
  run.advances.assign(glyphs.size(), 0.6f);
  drawText(ctx, dst, ctx.width, ctx.height, run, x, y, size, colour, glow, 0.0f, f4(0, 0, 0, 0), 1.0f, 1.0f);
}

}  // namespace lume
