// The built-in glyph atlas and the tables of the text font.
#pragma once

#include <array>
#include <cstdint>

namespace lume {

// 973 glyphs of 32 x 32 coverage bytes (0 empty, 255 full), row 0 at the top;
// glyph g at byte g x 1024. Unpacked from the built-in data on first use.
inline constexpr int kGlyphAtlasBytes = 996352;
const uint8_t* glyphAtlas();

// The 233 code points of the text font, ascending; '?' is entry 31.
extern const std::array<int32_t, 233> CodePointTable;
// Entry i: the atlas glyph of code point i in the regular or the bold style
// (entries 233-239 are 0 and never looked up).
extern const std::array<int32_t, 240> RegularGlyphTable;
extern const std::array<int32_t, 240> BoldGlyphTable;
// Advance of each printable ASCII character (32-126) in glyph sizes.
extern const std::array<float, 95> AsciiAdvanceRegular;
extern const std::array<float, 95> AsciiAdvanceBold;

// The ASCII glyphs: character c (32-126) at 783 + 2 (c - 32), bold one after.
constexpr int32_t asciiGlyph(int c, bool bold) { return 783 + 2 * (c - 32) + (bold ? 1 : 0); }

}  // namespace lume
