// Draws the built-in glyph atlas and writes it as resources/glyph_atlas_data.cpp.
//
//   atlas_gen <output.cpp> [--report]
//
// Latin, Vietnamese and the other text glyphs come from DejaVu Sans and DejaVu
// Sans Bold, kana and CJK from Droid Sans Fallback, all rendered by FreeType
// from unhinted outlines; blocks, shades, box drawing, braille, dots, rings,
// squares and the geometric text symbols are drawn from their geometry with
// 16 x 16 samples per pixel. Glyphs that alphabets order by ink get their
// stroke weight adjusted (outline emboldening or thinning) so that the ink
// never falls along any ordered alphabet. The output is the same on every run.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "resources/glyph_layout.h"

using namespace lume::glyphs;

namespace {

using Bitmap = std::vector<uint8_t>;  // 32 x 32, row 0 at the top

long inkOf(const Bitmap& b) {
  long s = 0;
  for (uint8_t v : b) s += v;
  return s;
}

// ---- geometric glyphs ----

// Coverage of a shape given by an inside test in cell coordinates (x right,
// y down, the cell spans 0..32), 16 x 16 samples per pixel.
Bitmap drawShape(const std::function<bool(double, double)>& inside) {
  Bitmap b(kGlyphBytes, 0);
  for (int py = 0; py < 32; ++py)
    for (int px = 0; px < 32; ++px) {
      int n = 0;
      for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
          if (inside(px + (i + 0.5) / 16.0, py + (j + 0.5) / 16.0)) ++n;
      b[py * 32 + px] = (uint8_t)((n * 255 + 128) / 256);
    }
  return b;
}

bool inCircle(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
}
bool inRing(double x, double y, double r, double t) {
  return inCircle(x, y, 16, 16, r) && !inCircle(x, y, 16, 16, r - t);
}
bool inBox(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}
bool inSquare(double x, double y, double half) { return inBox(x, y, 16 - half, 16 - half, 16 + half, 16 + half); }

// A pixel mask drawn whole pixels at a time.
Bitmap drawPixels(const std::function<bool(int, int)>& lit) {
  Bitmap b(kGlyphBytes, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) b[y * 32 + x] = lit(x, y) ? 255 : 0;
  return b;
}

// Quadrant mask bits: 1 upper left, 2 upper right, 4 lower left, 8 lower right.
Bitmap drawQuadrants(int mask) {
  return drawPixels([mask](int x, int y) { return (mask >> ((y >= 16) * 2 + (x >= 16))) & 1; });
}

bool inTriangle(double x, double y, const double (&p)[6]) {
  auto side = [&](int a, int b) {
    return (p[2 * b] - p[2 * a]) * (y - p[2 * a + 1]) - (p[2 * b + 1] - p[2 * a + 1]) * (x - p[2 * a]);
  };
  const double d0 = side(0, 1), d1 = side(1, 2), d2 = side(2, 0);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

// The geometric glyph of a key, or an empty optional-like flag when the key is a font glyph.
bool drawGeometric(uint32_t key, Bitmap& out) {
  const Style st = keyStyle(key);
  const uint32_t c = keyCode(key);
  const double grow = st == kBold ? 1.0 : 0.0;  // bold symbols are one pixel larger all round
  if (st == kDot) {
    const double r = 32.0 * c / 9.0 / 2.0;
    out = drawShape([r](double x, double y) { return inCircle(x, y, 16, 16, r); });
    return true;
  }
  if (c == 0x2588) { out = drawQuadrants(15); return true; }
  static const std::map<uint32_t, int> quads = {
      {0x2597, 8}, {0x2596, 4}, {0x259D, 2}, {0x2598, 1}, {0x2584, 12}, {0x259A, 9}, {0x259E, 6}, {0x2580, 3},
      {0x2590, 10}, {0x258C, 5}, {0x259F, 14}, {0x2599, 13}, {0x259C, 11}, {0x259B, 7}};
  if (auto q = quads.find(c); q != quads.end()) { out = drawQuadrants(q->second); return true; }
  if (c >= 0x2581 && c <= 0x2587) {  // lower one-eighth .. seven-eighths
    const int rows = 4 * (int)(c - 0x2580);
    out = drawPixels([rows](int, int y) { return y >= 32 - rows; });
    return true;
  }
  if (c == 0x2591) { out = drawPixels([](int x, int y) { return (x + 2 * y) % 4 == 0; }); return true; }
  if (c == 0x2592) { out = drawPixels([](int x, int y) { return (x + y) % 2 == 0; }); return true; }
  if (c == 0x2593) { out = drawPixels([](int x, int y) { return (x + 2 * y + 2) % 4 != 0; }); return true; }
  // Box drawing: light lines two pixels wide through the centre, double lines
  // two pixels wide with a four-pixel gap.
  auto band = [](int v, int a) { return v == a || v == a + 1; };
  if (c == 0x2500) { out = drawPixels([&](int, int y) { return band(y, 15); }); return true; }
  if (c == 0x2502) { out = drawPixels([&](int x, int) { return band(x, 15); }); return true; }
  if (c == 0x253C) { out = drawPixels([&](int x, int y) { return band(x, 15) || band(y, 15); }); return true; }
  if (c == 0x256C) {
    out = drawPixels([&](int x, int y) {
      const bool row = band(y, 12) || band(y, 18), col = band(x, 12) || band(x, 18);
      const bool inX = x >= 12 && x < 20, inY = y >= 12 && y < 20;
      if (inX && inY) return row && col;  // the four corners
      return (row && !inX) || (col && !inY);
    });
    return true;
  }
  if (c >= 0x2800 && c <= 0x28FF) {  // braille: dots 1-3 and 7 down the left, 4-6 and 8 down the right
    static const int dotCol[8] = {0, 0, 0, 1, 1, 1, 0, 1}, dotRow[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    const int bits = (int)(c - 0x2800);
    out = drawShape([bits](double x, double y) {
      for (int d = 0; d < 8; ++d)
        if ((bits >> d) & 1 && inCircle(x, y, 11 + 10 * dotCol[d], 5 + 7 * dotRow[d], 3.0)) return true;
      return false;
    });
    return true;
  }
  switch (c) {
    case 0x00B7: out = drawShape([](double x, double y) { return inCircle(x, y, 16, 16, 3); }); return true;
    case 0x2022: out = drawShape([](double x, double y) { return inCircle(x, y, 16, 16, 6); }); return true;
    case 0x25CF:
      out = drawShape([grow](double x, double y) { return inCircle(x, y, 16, 16, 11 + grow); });
      return true;
    case 0x25E6: out = drawShape([](double x, double y) { return inRing(x, y, 6, 1.75); }); return true;
    case 0x25CB: out = drawShape([](double x, double y) { return inRing(x, y, 11, 2); }); return true;
    case 0x25CE:
      out = drawShape([](double x, double y) { return inRing(x, y, 11, 2) || inRing(x, y, 6, 2); });
      return true;
    case 0x25C9:
      out = drawShape([](double x, double y) { return inRing(x, y, 11, 2) || inCircle(x, y, 16, 16, 6); });
      return true;
    case 0x25AB:
      out = drawShape([](double x, double y) { return inSquare(x, y, 6) && !inSquare(x, y, 4); });
      return true;
    case 0x25AA: out = drawShape([](double x, double y) { return inSquare(x, y, 6); }); return true;
    case 0x25A1:
      out = drawShape([](double x, double y) { return inSquare(x, y, 11) && !inSquare(x, y, 9); });
      return true;
    case 0x25A3:
      out = drawShape([](double x, double y) { return (inSquare(x, y, 11) && !inSquare(x, y, 9)) || inSquare(x, y, 5); });
      return true;
    case 0x25A0:
      out = drawShape([grow](double x, double y) { return inSquare(x, y, 11 + grow); });
      return true;
    case 0x25B6: {  // black right-pointing triangle
      const double p[6] = {7 - grow, 5 - grow, 7 - grow, 27 + grow, 27 + grow, 16};
      out = drawShape([&p](double x, double y) { return inTriangle(x, y, p); });
      return true;
    }
    case 0x25BA: {  // black right-pointing pointer: lower and longer
      const double p[6] = {5 - grow, 10 - grow, 5 - grow, 22 + grow, 27 + grow, 16};
      out = drawShape([&p](double x, double y) { return inTriangle(x, y, p); });
      return true;
    }
    default: return false;
  }
}

// ---- font glyphs ----

const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* kFontCjk = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// The text grid: capitals from row 5 to row 25, so the baseline lies under row 25.
constexpr double kBaselineRow = 26.0;
constexpr double kCapRows = 21.0;
// Kana and CJK: an em of 30 pixels centred in the cell.
constexpr double kCjkEm = 30.0;

// Half-width katakana drawn at full size: their full-width forms.
uint32_t fullWidthKana(uint32_t c) {
  static const uint16_t map[56] = {
      0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6,
      0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
      0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE,
      0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3};
  return c >= 0xFF66 && c <= 0xFF9D ? map[c - 0xFF66] : c;
}

// The ASCII letter a Vietnamese or Latin-1 letter is built on (0 for none).
uint32_t baseLetter(uint32_t c) {
  struct R { uint32_t first, last; char base; };
  static const R latin1[] = {{0xC0, 0xC3, 'A'}, {0xC8, 0xCA, 'E'}, {0xCC, 0xCD, 'I'}, {0xD2, 0xD5, 'O'},
                             {0xD9, 0xDA, 'U'}, {0xDD, 0xDD, 'Y'}};
  for (const R& r : latin1) {
    if (c >= r.first && c <= r.last) return (uint32_t)r.base;
    if (c >= r.first + 0x20 && c <= r.last + 0x20) return (uint32_t)r.base + 0x20;
  }
  static const std::map<uint32_t, char> pairs = {{0x102, 'A'}, {0x110, 'D'}, {0x128, 'I'}, {0x168, 'U'},
                                                 {0x1A0, 'O'}, {0x1AF, 'U'}};
  if (auto p = pairs.find(c & ~1u); p != pairs.end()) return (uint32_t)p->second + (c & 1) * 0x20;
  static const R viet[] = {{0x1EA0, 0x1EB7, 'A'}, {0x1EB8, 0x1EC7, 'E'}, {0x1EC8, 0x1ECB, 'I'},
                           {0x1ECC, 0x1EE3, 'O'}, {0x1EE4, 0x1EF1, 'U'}, {0x1EF2, 0x1EF9, 'Y'}};
  for (const R& r : viet)
    if (c >= r.first && c <= r.last) return (uint32_t)r.base + ((c - r.first) & 1) * 0x20;
  return 0;
}

struct Font {
  FT_Face face = nullptr;
  double em = 0;  // pixels per em
};

FT_Library g_ft;
Font g_regular, g_bold, g_cjk;
double g_cjkBaseline = 0;  // pixels from the cell top

Font openFont(const char* path, double em) {
  Font f;
  if (FT_New_Face(g_ft, path, 0, &f.face)) {
    std::fprintf(stderr, "atlas_gen: cannot open %s\n", path);
    std::exit(1);
  }
  f.em = em;
  FT_Set_Char_Size(f.face, 0, (FT_F26Dot6)std::lround(em * 64), 72, 72);
  return f;
}

double capEm(const char* path) {
  FT_Face f;
  if (FT_New_Face(g_ft, path, 0, &f)) {
    std::fprintf(stderr, "atlas_gen: cannot open %s\n", path);
    std::exit(1);
  }
  const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(f, FT_SFNT_OS2);
  const double cap = os2 && os2->sCapHeight > 0 ? os2->sCapHeight : 0.73 * f->units_per_EM;
  const double em = kCapRows * f->units_per_EM / cap;
  FT_Done_Face(f);
  return em;
}

// Loads the outline of a code point at the font's size; false when the font lacks it.
bool loadOutline(const Font& f, uint32_t c, FT_Outline*& outline, double& advance) {
  const FT_UInt gi = FT_Get_Char_Index(f.face, c);
  if (gi == 0 || FT_Load_Glyph(f.face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return false;
  if (f.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  outline = &f.face->glyph->outline;
  advance = f.face->glyph->advance.x / 64.0;
  return true;
}

void bbox(const FT_Outline* o, double& x0, double& y0, double& x1, double& y1) {
  FT_BBox b;
  FT_Outline_Get_CBox(o, &b);
  x0 = b.xMin / 64.0, y0 = b.yMin / 64.0, x1 = b.xMax / 64.0, y1 = b.yMax / 64.0;
}

// Renders the glyph slot's outline (already placed in cell pixels, y up from
// the cell bottom) into a 32 x 32 coverage bitmap.
Bitmap rasterise(FT_Outline* o) {
  Bitmap b(kGlyphBytes, 0);
  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.rows = 32;
  target.width = 32;
  target.pitch = 32;  // rows run down from the top
  target.buffer = b.data();
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  target.num_grays = 256;
  FT_Outline_Get_Bitmap(g_ft, o, &target);
  return b;
}

// The natural advance of an ASCII character in a Latin font, in pixels.
double naturalAdvance(const Font& f, uint32_t c) {
  FT_Outline* o;
  double adv = 0;
  return loadOutline(f, c, o, adv) ? adv : 0;
}

// Draws a font glyph with its stroke weight changed by `weight` pixels (the
// outline moves by half of it on each side; negative thins).
Bitmap drawFontGlyph(uint32_t key, double weight) {
  const Style st = keyStyle(key);
  const uint32_t c = keyCode(key);
  const bool cjk = c >= 0x3000;
  const Font& f = cjk ? g_cjk : (st == kBold ? g_bold : g_regular);
  const uint32_t drawn = fullWidthKana(c);
  // ASCII letters are fitted to the advance tables; the letters built on them
  // take the same horizontal scale.
  double sx = 1.0, sy = 1.0;
  const uint32_t base = cjk ? 0 : (c >= 32 && c <= 126 ? c : baseLetter(c));
  if (base) sx = 32.0 * (st == kBold ? kAsciiAdvanceBold : kAsciiAdvanceRegular)[base - 32] / naturalAdvance(f, base);
  FT_Outline* o;
  double adv = 0;
  if (!loadOutline(f, drawn, o, adv)) {
    std::fprintf(stderr, "atlas_gen: %s lacks U+%04X\n", cjk ? "the CJK font" : "the Latin font", drawn);
    std::exit(1);
  }
  if (o->n_points == 0) return Bitmap(kGlyphBytes, 0);
  if (weight != 0) FT_Outline_EmboldenXY(o, (FT_Pos)std::lround(weight * 64), (FT_Pos)std::lround(weight * 64));
  const double width = adv * sx;
  const double baseline = cjk ? g_cjkBaseline : kBaselineRow;
  if (!cjk) {
    // Stacked marks that would leave the cell squeeze the glyph toward the baseline.
    double x0, y0, x1, y1;
    bbox(o, x0, y0, x1, y1);
    const double up = kBaselineRow - 0.25, down = 32.0 - kBaselineRow - 0.25;
    if (y1 > up) sy = std::min(sy, up / y1);
    if (y0 < -down) sy = std::min(sy, down / -y0);
  }
  FT_Matrix m;
  m.xx = (FT_Fixed)std::lround(sx * 65536.0);
  m.xy = 0;
  m.yx = 0;
  m.yy = (FT_Fixed)std::lround(sy * 65536.0);
  FT_Outline_Transform(o, &m);
  // Centre the advance box in the cell; the baseline at `baseline` rows from the top.
  FT_Outline_Translate(o, (FT_Pos)std::lround((16.0 - width / 2.0) * 64), (FT_Pos)std::lround((32.0 - baseline) * 64));
  return rasterise(o);
}

Bitmap drawKey(uint32_t key, double weight) {
  Bitmap b;
  if (keyStyle(key) != kDot && keyCode(key) == ' ') return Bitmap(kGlyphBytes, 0);
  if (drawGeometric(key, b)) return b;
  return drawFontGlyph(key, weight);
}

bool isFontGlyph(uint32_t key) {
  Bitmap b;
  return keyCode(key) != ' ' && !drawGeometric(key, b);
}

// ---- ink order ----

// Stroke-weight limits for the ink adjustment, in pixels.
void weightLimits(uint32_t key, double& lo, double& hi) {
  if (keyCode(key) >= 0x3000) {
    lo = -0.8, hi = 1.0;
  } else if (keyStyle(key) == kBold) {
    lo = -1.2, hi = 1.2;
  } else {
    lo = -1.4, hi = 2.0;
  }
}

struct Edge {
  int a, b;  // glyph ids: ink(a) <= ink(b)
};

std::vector<Edge> orderEdges() {
  std::vector<Edge> e;
  for (int al = 0; al < kAlphabetCount; ++al) {
    if (!coverageOrdered(al)) continue;
    const AlphabetSource& a = kAlphabetSources[al];
    for (int s = a.firstGlyph + 1; s < a.firstGlyph + a.glyphCount; ++s)
      e.push_back({kLayout.alphabet[s - 1], kLayout.alphabet[s]});
  }
  return e;
}

// Chooses a stroke weight for every adjustable alphabet glyph so that the ink
// rises (or stays) along every ordered alphabet, moving glyphs as little as it can.
std::map<int, double> solveWeights(const std::vector<Bitmap>& natural) {
  const std::vector<Edge> edges = orderEdges();
  std::map<int, double> weight;
  std::map<int, double> lo, hi;        // weight limits
  std::map<int, double> inkLo, inkHi;  // ink at the limits
  std::vector<double> target(kGlyphCount);
  std::vector<bool> movable(kGlyphCount, false);
  for (int id = 0; id < kAlphabetGlyphIds; ++id) {
    target[id] = (double)inkOf(natural[id]);
    if (!isFontGlyph(kLayout.keys[id])) continue;
    movable[id] = true;
    weightLimits(kLayout.keys[id], lo[id], hi[id]);
    inkLo[id] = (double)inkOf(drawKey(kLayout.keys[id], lo[id]));
    inkHi[id] = (double)inkOf(drawKey(kLayout.keys[id], hi[id]));
  }
  auto clampInk = [&](int id, double v) { return movable[id] ? std::clamp(v, inkLo[id], inkHi[id]) : target[id]; };
  // Project onto the violated constraints until none is left (or no progress).
  for (int iter = 0; iter < 20000; ++iter) {
    bool changed = false;
    for (const Edge& e : edges) {
      if (target[e.a] <= target[e.b]) continue;
      const double m = 0.5 * (target[e.a] + target[e.b]);
      double na = movable[e.b] ? clampInk(e.a, m) : clampInk(e.a, target[e.b]);
      double nb = movable[e.a] ? clampInk(e.b, m) : clampInk(e.b, target[e.a]);
      if (na > nb) {  // one side is at its limit: the other takes the rest
        if (movable[e.b]) nb = clampInk(e.b, na);
        if (na > nb && movable[e.a]) na = clampInk(e.a, nb);
      }
      if (na != target[e.a] || nb != target[e.b]) changed = true;
      target[e.a] = na;
      target[e.b] = nb;
    }
    if (!changed) break;
  }
  // Realise each target ink with the weight that reaches it, then mend the
  // last differences left by whole coverage steps, walking up the edges.
  std::vector<long> ink(kGlyphCount);
  for (int id = 0; id < kGlyphCount; ++id) ink[id] = inkOf(natural[id]);
  for (int id = 0; id < kAlphabetGlyphIds; ++id) {
    if (!movable[id]) continue;
    // Weights are whole 1/32 pixels (the outline moves by half of it, in its own
    // 1/64 units): the lightest step that reaches the target, and no change
    // where the target is the glyph's own ink.
    weight[id] = 0.0;
    if (target[id] != (double)ink[id]) {
      long a = std::lround(lo[id] * 32), b = std::lround(hi[id] * 32);
      while (a < b) {
        const long mid = a + (b - a) / 2;
        if ((double)inkOf(drawKey(kLayout.keys[id], mid / 32.0)) < target[id])
          a = mid + 1;
        else
          b = mid;
      }
      weight[id] = a / 32.0;
    }
    ink[id] = inkOf(drawKey(kLayout.keys[id], weight[id]));
  }
  // Raise the heavier side's successor first; where it is at its limit, thin the predecessor.
  auto step = [&](int id, double dir, long goal) {
    double w = weight[id];
    while ((dir > 0 ? w < hi[id] && ink[id] < goal : w > lo[id] && ink[id] > goal)) {
      w = dir > 0 ? std::min(hi[id], w + 1.0 / 32.0) : std::max(lo[id], w - 1.0 / 32.0);
      ink[id] = inkOf(drawKey(kLayout.keys[id], w));
    }
    weight[id] = w;
  };
  for (int pass = 0; pass < 50; ++pass) {
    bool changed = false;
    for (const Edge& e : edges) {
      if (ink[e.a] <= ink[e.b]) continue;
      if (movable[e.b]) step(e.b, +1, ink[e.a]);
      if (ink[e.a] > ink[e.b] && movable[e.a]) step(e.a, -1, ink[e.b]);
      changed = true;
    }
    if (!changed) break;
  }
  return weight;
}

void report(const std::vector<Bitmap>& natural, const std::vector<Bitmap>& atlas, const std::map<int, double>& weight) {
  std::printf("%-16s %6s %10s %6s %10s\n", "alphabet", "falls", "worst", "falls", "worst");
  std::printf("%-16s %17s %17s\n", "", "(fonts as drawn)", "(adjusted)");
  for (int al = 0; al < kAlphabetCount; ++al) {
    const AlphabetSource& a = kAlphabetSources[al];
    int fallsN = 0, fallsA = 0;
    double worstN = 0, worstA = 0;
    for (int s = a.firstGlyph + 1; s < a.firstGlyph + a.glyphCount; ++s) {
      const int p = kLayout.alphabet[s - 1], q = kLayout.alphabet[s];
      const double dn = (double)(inkOf(natural[p]) - inkOf(natural[q])) / std::max(1L, inkOf(natural[p]));
      const double da = (double)(inkOf(atlas[p]) - inkOf(atlas[q])) / std::max(1L, inkOf(atlas[p]));
      if (dn > 0) fallsN++, worstN = std::max(worstN, dn);
      if (da > 0) {
        fallsA++, worstA = std::max(worstA, da);
        if (coverageOrdered(al))
          std::printf("  %s: slot %d (U+%04X, ink %ld) to slot %d (U+%04X, ink %ld)\n", a.name, s - 1 - a.firstGlyph,
                      keyCode(kLayout.keys[p]), inkOf(atlas[p]), s - a.firstGlyph, keyCode(kLayout.keys[q]),
                      inkOf(atlas[q]));
      }
    }
    std::printf("%-16s %6d %9.1f%% %6d %9.1f%%%s\n", a.name, fallsN, 100 * worstN, fallsA, 100 * worstA,
                coverageOrdered(al) ? "" : "  (not ordered by ink)");
  }
  double maxUp = 0, maxDown = 0;
  int moved = 0;
  for (const auto& [id, w] : weight) {
    if (w != 0) ++moved;
    maxUp = std::max(maxUp, w);
    maxDown = std::min(maxDown, w);
  }
  std::printf("stroke weight changed on %d glyphs, from %.2f to +%.2f pixels; by more than 1 pixel:", moved, maxDown,
              maxUp);
  for (const auto& [id, w] : weight)
    if (std::fabs(w) > 1.0) std::printf(" U+%04X %+.2f", keyCode(kLayout.keys[id]), w);
  std::printf("\n");
}

// Zero runs become a 0 byte and the run length (1-255); other bytes stay.
std::vector<uint8_t> pack(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] != 0) {
      out.push_back(bytes[i++]);
      continue;
    }
    size_t n = 0;
    while (i < bytes.size() && bytes[i] == 0 && n < 255) ++i, ++n;
    out.push_back(0);
    out.push_back((uint8_t)n);
  }
  return out;
}

void writeSource(const char* path, const std::vector<uint8_t>& packed) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "atlas_gen: cannot write %s\n", path);
    std::exit(1);
  }
  std::fprintf(f,
               "// The glyph atlas, packed. Written by tools/atlas_gen; do not edit.\n"
               "// A byte 0 followed by n stands for n zero bytes; any other byte for itself.\n"
               "#include <cstdint>\n\n"
               "namespace lume::glyphs {\n\n"
               "extern const uint8_t kPackedAtlas[];\n"
               "extern const uint32_t kPackedAtlasSize;\n"
               "const uint32_t kPackedAtlasSize = %zu;\n"
               "const uint8_t kPackedAtlas[%zu] = {\n",
               packed.size(), packed.size());
  for (size_t i = 0; i < packed.size(); i += 24) {
    std::fputs("   ", f);
    for (size_t k = i; k < std::min(packed.size(), i + 24); ++k) std::fprintf(f, " %u,", packed[k]);
    std::fputs("\n", f);
  }
  std::fputs("};\n\n}  // namespace lume::glyphs\n", f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: atlas_gen <output.cpp> [--report]\n");
    return 2;
  }
  const bool wantReport = argc > 2 && std::strcmp(argv[2], "--report") == 0;
  if (FT_Init_FreeType(&g_ft)) return 1;
  g_regular = openFont(kFontRegular, capEm(kFontRegular));
  g_bold = openFont(kFontBold, capEm(kFontBold));
  g_cjk = openFont(kFontCjk, kCjkEm);
  {
    // The ideographs are centred in the cell by the ink box of a full square one.
    FT_Outline* o;
    double adv, x0, y0, x1, y1;
    if (!loadOutline(g_cjk, 0x56FD, o, adv)) return 1;  // 国
    bbox(o, x0, y0, x1, y1);
    g_cjkBaseline = 16.0 + 0.5 * (y0 + y1);
  }

  std::vector<Bitmap> natural(kGlyphCount);
  for (int id = 0; id < kGlyphCount; ++id) natural[id] = drawKey(kLayout.keys[id], 0.0);
  const std::map<int, double> weight = solveWeights(natural);
  std::vector<Bitmap> atlas = natural;
  for (const auto& [id, w] : weight)
    if (w != 0) atlas[id] = drawKey(kLayout.keys[id], w);

  std::vector<uint8_t> bytes;
  bytes.reserve(kAtlasBytes);
  for (const Bitmap& b : atlas) bytes.insert(bytes.end(), b.begin(), b.end());
  writeSource(argv[1], pack(bytes));
  if (wantReport) report(natural, atlas, weight);
  FT_Done_FreeType(g_ft);
  return 0;
}
