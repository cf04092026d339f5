/*
 * Copies the compile-time glyph layout into two run-time tables, leaving each alphabet's text and
 * style behind.
 */
#include "resources/alphabets.h"

#include "resources/glyph_layout.h"

namespace lume {

// The header repeats both counts as literals, so a mismatch must stop the build.
static_assert(kAlphabetCount == glyphs::kAlphabetCount && kAlphabetGlyphSlots == glyphs::kAlphabetSlots);

static constexpr std::array<AlphabetEntry, kAlphabetCount> buildAlphabetTable() {
  std::array<AlphabetEntry, kAlphabetCount> t{};
  for (int i = 0; i < kAlphabetCount; ++i) {
    const glyphs::AlphabetSource& a = glyphs::kAlphabetSources[i];
    t[i] = AlphabetEntry{a.name, a.firstGlyph, a.glyphCount};
  }
  return t;
}

const std::array<AlphabetEntry, kAlphabetCount> AlphabetTable = buildAlphabetTable();
// Alphabets share glyphs, so ids repeat: slots 0 and 17, both blanks, hold id 0.
const std::array<int32_t, kAlphabetGlyphSlots> AlphabetGlyphTable = glyphs::kLayout.alphabet;

}  // namespace lume
