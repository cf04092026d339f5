#include "resources/glyph_atlas.h"

#include "resources/glyph_layout.h"

namespace lume {

namespace glyphs {
// The packed atlas (glyph_atlas_data.cpp, written by tools/atlas_gen): a byte
// 0 followed by n stands for n zero bytes; every other byte stands for itself.
extern const uint8_t kPackedAtlas[];
extern const uint32_t kPackedAtlasSize;
}  // namespace glyphs

static_assert(kGlyphAtlasBytes == glyphs::kAtlasBytes);

namespace {
struct UnpackedAtlas {
  std::array<uint8_t, kGlyphAtlasBytes> bytes{};
  UnpackedAtlas() {
    uint32_t out = 0;
    for (uint32_t i = 0; i < glyphs::kPackedAtlasSize && out < bytes.size(); ++i) {
      const uint8_t b = glyphs::kPackedAtlas[i];
      if (b != 0)
        bytes[out++] = b;
      else if (i + 1 < glyphs::kPackedAtlasSize)
        out += glyphs::kPackedAtlas[++i];
    }
  }
};
}  // namespace

const uint8_t* glyphAtlas() {
  static const UnpackedAtlas atlas;
  return atlas.bytes.data();
}

const std::array<int32_t, 233> CodePointTable = glyphs::buildCodePoints();
const std::array<int32_t, 240> RegularGlyphTable = glyphs::kLayout.regular;
const std::array<int32_t, 240> BoldGlyphTable = glyphs::kLayout.bold;
const std::array<float, 95> AsciiAdvanceRegular = glyphs::kAsciiAdvanceRegular;
const std::array<float, 95> AsciiAdvanceBold = glyphs::kAsciiAdvanceBold;

}  // namespace lume
