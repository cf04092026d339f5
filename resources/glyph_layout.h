// What every glyph of the built-in atlas is, and the tables that point into it.
//
// The atlas holds 973 glyphs of 32 x 32 coverage bytes in three id ranges:
//   0-413    the symbols of the GLYPHIC alphabets, each drawn once and shared
//            by every alphabet (and every text style) that uses it;
//   414-782  the rest of the text font: the code points of kCodePoints in the
//            regular and the bold style that no alphabet already holds, in
//            code-point order, regular before bold;
//   783-972  the 95 printable ASCII characters in pairs, regular then bold.
// Every glyph is named by a key (style, code point). The layout below is built
// at compile time from the alphabet lists and the code-point table; the atlas
// generator (tools/atlas_gen) draws the key of every id, and the runtime tables
// (weight tables, alphabet glyph table) are read off the same layout.
#pragma once

#include <array>
#include <cstdint>

namespace lume::glyphs {

inline constexpr int kGlyphCount = 973;
inline constexpr int kGlyphBytes = 1024;
inline constexpr int kAtlasBytes = kGlyphCount * kGlyphBytes;  // 996,352
inline constexpr int kAlphabetGlyphIds = 414;                  // ids 0-413
inline constexpr int kFirstTextGlyph = 414;
inline constexpr int kFirstAsciiGlyph = 783;
inline constexpr int kCodePointCount = 233;
inline constexpr int kWeightTableSize = 240;
inline constexpr int kAlphabetCount = 23;
inline constexpr int kAlphabetSlots = 496;
inline constexpr int kQuestionEntry = 31;  // '?' in kCodePoints

// ---- glyph keys ----

enum Style : uint32_t {
  kRegular = 0,
  kBold = 1,
  kDot = 2,  // a filled dot of the dot-matrix alphabet; the code is its size step 0-9
};
constexpr uint32_t glyphKey(Style s, uint32_t code) { return (uint32_t)s << 24 | code; }
constexpr Style keyStyle(uint32_t key) { return (Style)(key >> 24); }
constexpr uint32_t keyCode(uint32_t key) { return key & 0xFFFFFFu; }

// ---- the text font's code points, ascending ----

struct CodeRange {
  uint32_t first, last;
};
inline constexpr CodeRange kCodeRanges[] = {
    {0x0020, 0x007E}, {0x00C0, 0x00C3}, {0x00C8, 0x00CA}, {0x00CC, 0x00CD}, {0x00D2, 0x00D5},
    {0x00D9, 0x00DA}, {0x00DD, 0x00DD}, {0x00E0, 0x00E3}, {0x00E8, 0x00EA}, {0x00EC, 0x00ED},
    {0x00F2, 0x00F5}, {0x00F9, 0x00FA}, {0x00FD, 0x00FD}, {0x0102, 0x0103}, {0x0110, 0x0111},
    {0x0128, 0x0129}, {0x0168, 0x0169}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x1EA0, 0x1EF9},
    {0x25A0, 0x25A0}, {0x25B6, 0x25B6}, {0x25BA, 0x25BA}, {0x25CF, 0x25CF},
};

constexpr std::array<int32_t, kCodePointCount> buildCodePoints() {
  std::array<int32_t, kCodePointCount> t{};
  int n = 0;
  for (const CodeRange& r : kCodeRanges)
    for (uint32_t c = r.first; c <= r.last; ++c) t[n++] = (int32_t)c;
  return t;
}

// Advance of each printable ASCII character (32-126) as a fraction of the glyph
// size, in the regular and the bold style.
inline constexpr std::array<float, 95> kAsciiAdvanceRegular = {
    0.25f, 0.25f, 0.3438f, 0.5312f, 0.5312f, 0.8438f, 0.625f, 0.1875f,
    0.3125f, 0.3125f, 0.375f, 0.5625f, 0.25f, 0.3125f, 0.25f, 0.25f,
    0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f,
    0.5312f, 0.5312f, 0.25f, 0.25f, 0.5625f, 0.5625f, 0.5625f, 0.5312f,
    0.9375f, 0.625f, 0.625f, 0.6875f, 0.6875f, 0.625f, 0.5625f, 0.7188f,
    0.6875f, 0.25f, 0.4688f, 0.625f, 0.5312f, 0.7812f, 0.6875f, 0.7188f,
    0.625f, 0.7188f, 0.6875f, 0.625f, 0.5625f, 0.6875f, 0.625f, 0.875f,
    0.625f, 0.625f, 0.5625f, 0.25f, 0.25f, 0.25f, 0.4375f, 0.5312f,
    0.3125f, 0.5312f, 0.5312f, 0.4688f, 0.5312f, 0.5312f, 0.25f, 0.5312f,
    0.5312f, 0.2188f, 0.2188f, 0.4688f, 0.2188f, 0.7812f, 0.5312f, 0.5312f,
    0.5312f, 0.5312f, 0.3125f, 0.4688f, 0.25f, 0.5312f, 0.4688f, 0.6875f,
    0.4688f, 0.4688f, 0.4688f, 0.3125f, 0.25f, 0.3125f, 0.5625f,
};
inline constexpr std::array<float, 95> kAsciiAdvanceBold = {
    0.25f, 0.3125f, 0.4375f, 0.5312f, 0.5312f, 0.8438f, 0.6875f, 0.2188f,
    0.3125f, 0.3125f, 0.375f, 0.5625f, 0.25f, 0.3125f, 0.25f, 0.25f,
    0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f, 0.5312f,
    0.5312f, 0.5312f, 0.3125f, 0.3125f, 0.5625f, 0.5625f, 0.5625f, 0.5625f,
    0.9062f, 0.6875f, 0.6875f, 0.6875f, 0.6875f, 0.625f, 0.5625f, 0.7188f,
    0.6875f, 0.25f, 0.5312f, 0.6875f, 0.5625f, 0.7812f, 0.6875f, 0.7188f,
    0.625f, 0.7188f, 0.6875f, 0.625f, 0.5625f, 0.6875f, 0.625f, 0.875f,
    0.625f, 0.625f, 0.5625f, 0.3125f, 0.25f, 0.3125f, 0.5625f, 0.5312f,
    0.3125f, 0.5312f, 0.5625f, 0.5312f, 0.5625f, 0.5312f, 0.3125f, 0.5625f,
    0.5625f, 0.25f, 0.25f, 0.5312f, 0.25f, 0.8438f, 0.5625f, 0.5625f,
    0.5625f, 0.5625f, 0.375f, 0.5312f, 0.3125f, 0.5625f, 0.5312f, 0.7188f,
    0.5312f, 0.5312f, 0.4688f, 0.375f, 0.25f, 0.375f, 0.5625f,
};

// ---- the alphabets ----

// One alphabet as its name, first slot and count, and its glyphs in slot order
// as UTF-8 text in one style (the dot-matrix alphabet lists its ten dot sizes).
struct AlphabetSource {
  const char* name;
  int32_t firstGlyph;
  int32_t glyphCount;
  Style style;
  const char* text;
};

// ASCII Detailed, from emptiest to fullest.
#define LUME_ASCII_DETAILED                                                                  \
  " `.-_',:~;\"^!*r+/\\()|?c><livL][tzjxf1J}YC{nuIohawkZ%Xdbpmq" \
  "U$&O08Q#WBM@"

inline constexpr AlphabetSource kAlphabetSources[kAlphabetCount] = {
    {"Classic Ramp", 0, 10, kRegular, " .-:*+=%#@"},
    {"Sparse", 10, 7, kRegular, "  .:'`-"},
    {"Quadrant Blocks", 17, 16, kRegular, " ▗▖▝▘▄▚▞▀▐▌▟▙▜▛█"},
    {"ASCII Detailed", 33, 70, kRegular, LUME_ASCII_DETAILED},
    {"Blocks", 103, 5, kRegular, " ░▒▓█"},
    {"Bars", 108, 9, kRegular, " ▁▂▃▄▅▆▇█"},
    {"Dots", 117, 4, kRegular, " ·•●"},
    {"Rings", 121, 6, kRegular, " ◦○◎◉●"},
    {"Squares", 127, 6, kRegular, " ▫▪□▣■"},
    {"Lines", 133, 4, kRegular, " -=≡"},
    {"Bold ASCII", 137, 13, kBold, " .-:*+=%&#WM@"},
    {"Hatch", 150, 9, kRegular, " .,:;/xX#"},
    {"Dot Matrix", 159, 10, kDot, "0123456789"},
    {"Binary", 169, 2, kRegular, "01"},
    {"Hex", 171, 16, kRegular, "71CF3254EA960D8B"},
    {"Digits", 187, 10, kRegular, "7132549608"},
    {"Braille", 197, 16, kRegular, "⠀⠁⠃⠇⠏⡇⠟⢏⠿⢷⣾⡿⣟⣯⣷⣿"},
    {"Box Drawing", 213, 6, kRegular, " ─│┼╬█"},
    {"Symbols", 219, 8, kRegular, " .*+x&#@"},
    {"Katakana", 227, 56, kRegular,
     "ｰｨﾉｯﾆﾝｧｭｪﾍﾐｬｩｼｿｲﾄﾚｫﾌｮﾂﾃﾘﾒﾊｱﾅﾗﾋﾏｹｸｺﾕｴﾜｦｽﾁｷｳﾑﾔﾇﾓﾈﾙｻﾖｵﾎｾﾀｶﾛ"},
    {"Hiragana", 283, 46, kRegular, "くへこしいつてうとふりんにらさよそえたろすけちやひもむかせるきわなれをみまのおゆはねめほあぬ"},
    {"Kanji", 329, 67, kRegular,
     "人上下小火土心川今力大山口分木中竹手文水左北字日光生天月年本右糸米花学言足空目気金見耳前草影思時"
     "田海後車雨南楽西星道東愛風夢雪語電雷龍"},
    {"Hanzi", 396, 100, kRegular,
     "一十个了人上下小二心么于子大公不头以方之只又从行为主中已手文长开们可过日对作生天年无本也出见去当"
     "在多学时你还会好没动这所有自后的发说老来如同地前然到他经用成和家而得两是我道起她里想事就能那看着面"
     "国都要"},
};
#undef LUME_ASCII_DETAILED

// Alphabets whose lists do not run from emptiest to fullest by design.
constexpr bool coverageOrdered(int alphabet) {
  return alphabet != 1 && alphabet != 8 && alphabet != 13;  // Sparse, Squares, Binary
}

// Decodes one code point of well-formed UTF-8 at s[i] and advances i.
constexpr uint32_t decodeUtf8(const char* s, int& i) {
  const auto b = [&](int k) { return (uint32_t)(unsigned char)s[i + k]; };
  uint32_t c = b(0);
  int n = 1;
  if (c >= 0xF0) {
    c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    n = 4;
  } else if (c >= 0xE0) {
    c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    n = 3;
  } else if (c >= 0xC0) {
    c = (c & 0x1F) << 6 | (b(1) & 0x3F);
    n = 2;
  }
  i += n;
  return c;
}

// The keys of the 496 alphabet slots, in slot order.
constexpr std::array<uint32_t, kAlphabetSlots> buildAlphabetKeys() {
  std::array<uint32_t, kAlphabetSlots> keys{};
  int slot = 0;
  for (const AlphabetSource& a : kAlphabetSources) {
    for (int i = 0; a.text[i];) {
      const uint32_t c = decodeUtf8(a.text, i);
      keys[slot++] = a.style == kDot ? glyphKey(kDot, c - '0') : glyphKey(a.style, c);
    }
  }
  return keys;
}

// ---- the layout ----

// Ids fixed by the looks that name glyphs directly: the outline glyphs of
// GLYPHIC are the bold '|', '/', '-' and '\'.
inline constexpr int kBoldBarGlyph = 506;
inline constexpr int kBoldSlashGlyph = 421;
inline constexpr int kBoldDashGlyph = 111;
inline constexpr int kBoldBackslashGlyph = 470;

struct Layout {
  std::array<uint32_t, kGlyphCount> keys{};           // the key drawn at every id
  std::array<int32_t, kAlphabetSlots> alphabet{};     // slot -> id
  std::array<int32_t, kWeightTableSize> regular{};    // code-point entry -> id
  std::array<int32_t, kWeightTableSize> bold{};
  int alphabetIds = 0;  // ids used by the alphabets
  int textIds = 0;      // first id after the text font
};

constexpr int findKey(const std::array<uint32_t, kGlyphCount>& keys, int used, uint32_t key) {
  for (int i = 0; i < used; ++i)
    if (keys[i] == key) return i;
  return -1;
}

// Alphabet glyphs take ids in order of first use, except the pinned bold '-'
// (the one alphabet glyph a look names by id); text glyphs follow in
// code-point order; the ASCII pairs close the atlas.
constexpr Layout buildLayout() {
  Layout L;
  const std::array<uint32_t, kAlphabetSlots> slots = buildAlphabetKeys();
  const uint32_t pinned = glyphKey(kBold, '-');
  L.keys[kBoldDashGlyph] = pinned;
  int next = 0, used = 0;
  for (int s = 0; s < kAlphabetSlots; ++s) {
    int id = findKey(L.keys, next > kBoldDashGlyph ? next : kBoldDashGlyph + 1, slots[s]);
    if (id < 0) {
      while (next == kBoldDashGlyph) ++next;
      if (next >= kAlphabetGlyphIds) return Layout{};  // does not fit: caught below
      id = next++;
      L.keys[id] = slots[s];
    }
    if (id >= used) used = id + 1;
    L.alphabet[s] = id;
  }
  L.alphabetIds = used;

  const std::array<int32_t, kCodePointCount> cps = buildCodePoints();
  int id = kFirstTextGlyph;
  for (int e = 0; e < kCodePointCount; ++e) {
    for (Style st : {kRegular, kBold}) {
      const uint32_t key = glyphKey(st, (uint32_t)cps[e]);
      int g = findKey(L.keys, kAlphabetGlyphIds, key);
      if (g < 0) {
        g = id++;
        if (g >= kFirstAsciiGlyph) return Layout{};
        L.keys[g] = key;
      }
      (st == kRegular ? L.regular : L.bold)[e] = g;
    }
  }
  L.textIds = id;
  for (uint32_t c = 32; c <= 126; ++c) {
    L.keys[kFirstAsciiGlyph + 2 * (c - 32)] = glyphKey(kRegular, c);
    L.keys[kFirstAsciiGlyph + 2 * (c - 32) + 1] = glyphKey(kBold, c);
  }
  return L;
}

inline constexpr Layout kLayout = buildLayout();

// Every alphabet's text holds its count of glyphs, and the alphabets follow
// each other without gaps.
constexpr bool alphabetsConsistent() {
  int slot = 0;
  for (const AlphabetSource& a : kAlphabetSources) {
    int n = 0;
    for (int i = 0; a.text[i]; ++n) decodeUtf8(a.text, i);
    if (a.firstGlyph != slot || n != a.glyphCount) return false;
    slot += n;
  }
  return slot == kAlphabetSlots;
}
static_assert(alphabetsConsistent(), "alphabet slots");

static_assert(kLayout.alphabetIds == kAlphabetGlyphIds, "the alphabets fill ids 0-413 exactly");
static_assert(kLayout.textIds == kFirstAsciiGlyph, "the text font fills ids 414-782 exactly");
static_assert(buildCodePoints()[kQuestionEntry] == '?', "'?' is entry 31");
static_assert(kLayout.bold['|' - 32] == kBoldBarGlyph && kLayout.bold['/' - 32] == kBoldSlashGlyph &&
                  kLayout.bold['-' - 32] == kBoldDashGlyph && kLayout.bold['\\' - 32] == kBoldBackslashGlyph,
              "the fixed bold ids");

}  // namespace lume::glyphs
