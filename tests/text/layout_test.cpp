// The text font's tables, the alphabet tables and the layout functions.
#include <gtest/gtest.h>

#include <string>

#include "resources/alphabets.h"
#include "resources/glyph_atlas.h"
#include "runtime/text.h"

namespace {

using lume::asciiToGlyphs;
using lume::utf8ToGlyphs;

int entryOf(int32_t cp) {
  for (int i = 0; i < 233; ++i)
    if (lume::CodePointTable[i] == cp) return i;
  return -1;
}

TEST(TextTables, CodePointsAndWeightTables) {
  EXPECT_EQ(lume::CodePointTable[0], 0x20);
  EXPECT_EQ(lume::CodePointTable[31], '?');
  EXPECT_EQ(lume::CodePointTable[94], 0x7E);
  EXPECT_EQ(lume::CodePointTable[232], 0x25CF);
  for (int i = 1; i < 233; ++i) EXPECT_LT(lume::CodePointTable[i - 1], lume::CodePointTable[i]);
  EXPECT_EQ(entryOf(0xE0), 95 + 4 + 3 + 2 + 4 + 2 + 1);  // à follows the 16 capitals
  EXPECT_EQ(entryOf(0x1ED9) >= 0, true);                 // ộ
  for (const auto* t : {&lume::RegularGlyphTable, &lume::BoldGlyphTable}) {
    for (int i = 0; i < 233; ++i) {
      EXPECT_GE((*t)[i], 0);
      EXPECT_LE((*t)[i], 782);
    }
    for (int i = 233; i < 240; ++i) EXPECT_EQ((*t)[i], 0);
  }
  // Every code point has a glyph of its own per style (the two spaces are blanks).
  for (int i = 1; i < 233; ++i) EXPECT_NE(lume::RegularGlyphTable[i], lume::BoldGlyphTable[i]) << i;
  // The outline glyphs GLYPHIC names by id are the bold | / - and \.
  EXPECT_EQ(lume::BoldGlyphTable['|' - 32], 506);
  EXPECT_EQ(lume::BoldGlyphTable['/' - 32], 421);
  EXPECT_EQ(lume::BoldGlyphTable['-' - 32], 111);
  EXPECT_EQ(lume::BoldGlyphTable['\\' - 32], 470);
}

TEST(TextTables, AlphabetsLieEndToEnd) {
  int slot = 0;
  for (const lume::AlphabetEntry& a : lume::AlphabetTable) {
    EXPECT_EQ(a.firstGlyph, slot) << a.name;
    slot += a.glyphCount;
  }
  EXPECT_EQ(slot, 496);
  EXPECT_STREQ(lume::AlphabetTable[13].name, "Binary");
  EXPECT_EQ(lume::AlphabetTable[13].glyphCount, 2);
  EXPECT_STREQ(lume::AlphabetTable[22].name, "Hanzi");
  EXPECT_EQ(lume::AlphabetTable[22].firstGlyph + lume::AlphabetTable[22].glyphCount - 1, 495);
  for (int32_t id : lume::AlphabetGlyphTable) {
    EXPECT_GE(id, 0);
    EXPECT_LE(id, 413);
  }
}

TEST(TextTables, AlphabetsUseTheTextFontsGlyphs) {
  const auto& T = lume::AlphabetGlyphTable;
  // Classic Ramp's ASCII are the regular text glyphs, Bold ASCII's the bold ones.
  const std::string ramp = " .-:*+=%#@", bold = " .-:*+=%&#WM@";
  for (size_t k = 0; k < ramp.size(); ++k) EXPECT_EQ(T[0 + k], utf8ToGlyphs(ramp.substr(k, 1), false)[0]);
  for (size_t k = 0; k < bold.size(); ++k) EXPECT_EQ(T[137 + k], utf8ToGlyphs(bold.substr(k, 1), true)[0]);
  // Kanji and Hanzi share their common characters: 人 is slot 0 of Kanji, slot 4 of Hanzi.
  EXPECT_EQ(T[329 + 0], T[396 + 4]);
  EXPECT_EQ(T[329 + 10], T[396 + 13]);  // 大
  EXPECT_NE(T[329 + 4], T[396 + 3]);    // 火 and 了 are glyphs of their own
  // The full block is one glyph in every alphabet that has it, and the black
  // circle and square are also the text font's.
  EXPECT_EQ(T[17 + 15], T[103 + 4]);
  EXPECT_EQ(T[108 + 8], T[213 + 5]);
  EXPECT_EQ(T[117 + 3], T[121 + 5]);
  EXPECT_EQ(T[117 + 3], utf8ToGlyphs("\u25CF", false)[0]);
  EXPECT_EQ(T[127 + 5], utf8ToGlyphs("\u25A0", false)[0]);
}

TEST(TextLayout, Utf8Decoding) {
  const int32_t question = lume::RegularGlyphTable[31];
  const std::vector<int32_t> hanoi = utf8ToGlyphs("H\xC3\xA0 N\xE1\xBB\x99i", false);  // Hà Nội
  ASSERT_EQ(hanoi.size(), 6u);
  const int32_t cps[6] = {'H', 0xE0, ' ', 'N', 0x1ED9, 'i'};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(hanoi[i], lume::RegularGlyphTable[entryOf(cps[i])]) << i;
    EXPECT_NE(hanoi[i], question) << i;
  }
  EXPECT_EQ(utf8ToGlyphs("H\xC3\xA0", true)[1], lume::BoldGlyphTable[entryOf(0xE0)]);

  EXPECT_EQ(utf8ToGlyphs("\xC3\x9F", false), std::vector<int32_t>{question});             // ß is not in the font
  EXPECT_EQ(utf8ToGlyphs("\x80", false), std::vector<int32_t>{});                         // lone continuation
  EXPECT_EQ(utf8ToGlyphs("A\xC3", false), std::vector<int32_t>{lume::RegularGlyphTable[33]});  // cut off
  EXPECT_EQ(utf8ToGlyphs("\xF8" "A", false), std::vector<int32_t>{lume::RegularGlyphTable[33]});
  EXPECT_EQ(utf8ToGlyphs(std::string("\0\t", 2), false), (std::vector<int32_t>{question, question}));
  EXPECT_EQ(utf8ToGlyphs("\xF0\x9F\x98\x80", false), std::vector<int32_t>{question});  // an emoji
  EXPECT_EQ(utf8ToGlyphs("\xE2\x96\xB6", true), std::vector<int32_t>{lume::BoldGlyphTable[230]});  // ▶
}

TEST(TextLayout, AsciiRunsAndWidths) {
  const lume::GlyphRun hi = asciiToGlyphs("HI", false);
  EXPECT_EQ(hi.glyphs, (std::vector<int32_t>{863, 865}));
  EXPECT_EQ(hi.advances, (std::vector<float>{0.6875f, 0.25f}));
  EXPECT_EQ(asciiToGlyphs("HI", true).glyphs, (std::vector<int32_t>{864, 866}));
  EXPECT_FLOAT_EQ(lume::textWidth(hi, 32.0f, 1.0f), 30.0f);
  EXPECT_FLOAT_EQ(lume::textWidth(hi, 32.0f, 0.5f), 15.0f);
  EXPECT_EQ(lume::textWidth(lume::GlyphRun{}, 32.0f, 1.0f), 0.0f);

  const lume::GlyphRun e = asciiToGlyphs("\xC3\xA9", false);  // é: two bytes, two '?'
  EXPECT_EQ(e.glyphs, (std::vector<int32_t>{845, 845}));
  EXPECT_EQ(e.advances, (std::vector<float>{0.5312f, 0.5312f}));
  EXPECT_EQ(asciiToGlyphs(std::string("\x7F\x1F", 2), true).glyphs, (std::vector<int32_t>{846, 846}));

  // Only the first 96 glyphs count.
  const lume::GlyphRun longRun = asciiToGlyphs(std::string(120, 'M'), false);
  EXPECT_FLOAT_EQ(lume::textWidth(longRun, 10.0f, 1.0f), lume::textWidth(asciiToGlyphs(std::string(96, 'M'), false), 10.0f, 1.0f));
}

}  // namespace
