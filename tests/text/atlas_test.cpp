// The built-in atlas: its size, the glyph grid, empty and fixed glyphs, the
// ASCII widths against the advance tables, and the ink order of the alphabets.
#include <gtest/gtest.h>

#include <string>

#include "resources/alphabets.h"
#include "resources/glyph_atlas.h"

namespace {

using lume::AlphabetGlyphTable;
using lume::AlphabetTable;

const uint8_t* glyph(int id) { return lume::glyphAtlas() + id * 1024; }

long ink(int id) {
  long s = 0;
  for (int i = 0; i < 1024; ++i) s += glyph(id)[i];
  return s;
}

// First and last row / column that hold any ink (-1 when empty).
struct Extent {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Extent extentOf(int id, int threshold = 0) {
  Extent e;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (glyph(id)[y * 32 + x] > threshold) {
        if (e.top < 0) e.top = y;
        e.bottom = y;
        if (e.left < 0 || x < e.left) e.left = x;
        if (x > e.right) e.right = x;
      }
  return e;
}

int regular(char c) { return lume::RegularGlyphTable[c - 32]; }

int slotOf(const char* alphabet, int k) {
  for (const lume::AlphabetEntry& a : AlphabetTable)
    if (std::string(a.name) == alphabet) return AlphabetGlyphTable[a.firstGlyph + k];
  ADD_FAILURE() << "no alphabet " << alphabet;
  return 0;
}

TEST(GlyphAtlas, SpacesAndBlanksAreEmptyAndInkedAlphabetsAreInked) {
  EXPECT_EQ(lume::kGlyphAtlasBytes, 973 * 1024);
  for (int id : {regular(' '), lume::BoldGlyphTable[0], lume::asciiGlyph(' ', false), lume::asciiGlyph(' ', true)})
    EXPECT_EQ(ink(id), 0) << id;
  // Every alphabet that starts with a blank starts with an empty glyph; the
  // bold, braille and dot-matrix blanks are glyphs of their own.
  for (const char* name : {"Classic Ramp", "Sparse", "Quadrant Blocks", "ASCII Detailed", "Blocks", "Bars", "Dots",
                           "Rings", "Squares", "Lines", "Bold ASCII", "Hatch", "Dot Matrix", "Braille",
                           "Box Drawing", "Symbols"})
    EXPECT_EQ(ink(slotOf(name, 0)), 0) << name;
  EXPECT_EQ(slotOf("Sparse", 1), regular(' '));
  EXPECT_NE(slotOf("Bold ASCII", 0), regular(' '));
  EXPECT_NE(slotOf("Braille", 0), regular(' '));
  EXPECT_NE(slotOf("Dot Matrix", 0), regular(' '));
  EXPECT_NE(slotOf("Braille", 0), slotOf("Dot Matrix", 0));
  for (const char* name : {"Binary", "Hex", "Digits", "Katakana", "Hiragana", "Kanji", "Hanzi"}) {
    for (const lume::AlphabetEntry& a : AlphabetTable) {
      if (std::string(a.name) != name) continue;
      for (int k = 0; k < a.glyphCount; ++k) EXPECT_GT(ink(AlphabetGlyphTable[a.firstGlyph + k]), 0) << name << " " << k;
    }
  }
}

TEST(GlyphAtlas, TextFollowsTheGrid) {
  // Capitals span rows 5 to 25, lower case starts at row 10, ascenders at row
  // 4, descenders reach the last rows; both styles and both copies alike.
  for (bool bold : {false, true}) {
    for (int id : {lume::asciiGlyph('H', bold), (bold ? lume::BoldGlyphTable : lume::RegularGlyphTable)['H' - 32]}) {
      const Extent h = extentOf(id, 64);
      EXPECT_EQ(h.top, 5) << id;
      EXPECT_EQ(h.bottom, 25) << id;
    }
    EXPECT_EQ(extentOf(lume::asciiGlyph('x', bold), 64).top, 10);
    EXPECT_EQ(extentOf(lume::asciiGlyph('d', bold), 64).top, 4);
    EXPECT_GE(extentOf(lume::asciiGlyph('p', bold), 64).bottom, 30);
  }
}

TEST(GlyphAtlas, AsciiGlyphsFitTheirAdvances) {
  // Each ASCII glyph is centred in its cell and its ink stays inside its
  // advance, but for the overhang fonts give some letters (J reaches 2.5
  // pixels left of its advance, K and f one pixel right).
  for (bool bold : {false, true}) {
    const std::array<float, 95>& adv = bold ? lume::AsciiAdvanceBold : lume::AsciiAdvanceRegular;
    for (int c = 33; c <= 126; ++c) {
      const Extent e = extentOf(lume::asciiGlyph(c, bold), 32);
      ASSERT_GE(e.left, 0) << char(c);
      const float half = adv[c - 32] * 16.0f;
      EXPECT_GE(e.left, 16.0f - half - 2.75f) << char(c) << (bold ? " bold" : "");
      EXPECT_LE(e.right + 1, 16.0f + half + 1.0f) << char(c) << (bold ? " bold" : "");
    }
  }
  // Wide and narrow letters differ as their advances do.
  const Extent m = extentOf(lume::asciiGlyph('M', false)), i = extentOf(lume::asciiGlyph('i', false));
  EXPECT_GT(m.right - m.left, 3 * (i.right - i.left));
}

TEST(GlyphAtlas, InkNeverFallsAlongAnOrderedAlphabet) {
  for (const lume::AlphabetEntry& a : AlphabetTable) {
    const std::string name = a.name;
    if (name == "Sparse" || name == "Squares" || name == "Binary") continue;
    for (int k = 1; k < a.glyphCount; ++k)
      EXPECT_LE(ink(AlphabetGlyphTable[a.firstGlyph + k - 1]), ink(AlphabetGlyphTable[a.firstGlyph + k]))
          << name << " slot " << k;
  }
}

TEST(GlyphAtlas, GeometricGlyphsHaveTheirShapes) {
  // The full block is solid; each eighth bar adds four rows; dot k of the dot
  // matrix has a diameter of 32k/9 pixels.
  const int full = slotOf("Blocks", 4);
  EXPECT_EQ(ink(full), 1024L * 255);
  EXPECT_EQ(slotOf("Quadrant Blocks", 15), full);
  EXPECT_EQ(slotOf("Box Drawing", 5), full);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(ink(slotOf("Bars", k)), 128L * k * 255) << k;
  for (int k = 1; k <= 9; ++k) {
    const double r = 16.0 * k / 9.0;
    EXPECT_NEAR(ink(slotOf("Dot Matrix", k)) / 255.0, 3.14159265 * r * r, 0.02 * 3.14159265 * r * r + 2) << k;
  }
  EXPECT_EQ(extentOf(slotOf("Dot Matrix", 9)).left, 0);
  EXPECT_EQ(extentOf(slotOf("Dot Matrix", 9)).right, 31);
  // Braille: every dot carries the same ink, so the pattern's ink counts its dots.
  const long dot = ink(slotOf("Braille", 1));
  EXPECT_GT(dot, 0);
  EXPECT_EQ(ink(slotOf("Braille", 15)), 8 * dot);
  EXPECT_EQ(ink(slotOf("Braille", 5)), 4 * dot);  // U+2847: dots 1, 2, 3 and 7
}

}  // namespace
