// The GLYPHIC alphabets: 23 lists of atlas glyphs laid end to end in one table.
#pragma once

#include <array>
#include <cstdint>

namespace lume {

struct AlphabetEntry {
  const char* name;
  int32_t firstGlyph;  // first slot in AlphabetGlyphTable
  int32_t glyphCount;
};

inline constexpr int kAlphabetCount = 23;
inline constexpr int kAlphabetGlyphSlots = 496;

// Row i is alphabet i (the value of the charSet control for it).
extern const std::array<AlphabetEntry, kAlphabetCount> AlphabetTable;
// Atlas glyph ids (0-413) of every slot; alphabet i occupies slots
// firstGlyph .. firstGlyph + glyphCount - 1 in the order the glyph choice reads them.
extern const std::array<int32_t, kAlphabetGlyphSlots> AlphabetGlyphTable;

}  // namespace lume
