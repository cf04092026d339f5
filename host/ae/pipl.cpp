/*
 * Builds the bytes of a plug-in property list in memory. effectPipl and transitionPipl fill the
 * same record and differ in the name suffix, the category and the second flag word. piplBytes then
 * feeds that record through one Writer, which only appends, so the order of the calls is the order
 * of the bytes. Strings, numbers and version pairs become small byte vectors first, and the Writer
 * adds the key, the length and the padding.
 */
#include "host/ae/pipl.h"

#include <cstddef>

#include "host/ae/identity.h"

namespace tandrell {

namespace {

struct Writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void i16(int16_t v) {
    u8((uint8_t)(v & 0xFF));
    u8((uint8_t)((v >> 8) & 0xFF));
  }
  void i32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8((uint8_t)((v >> (8 * i)) & 0xFF));
  }
  // A four-character code as the int32 of its multi-character value.
  void code(const char* c) {
    // The first character lands in the highest byte and i32 writes the lowest byte first, so
    // "8BIM" is stored as the bytes M, I, B, 8.
    i32(((uint32_t)(uint8_t)c[0] << 24) | ((uint32_t)(uint8_t)c[1] << 16) | ((uint32_t)(uint8_t)c[2] << 8) |
        (uint32_t)(uint8_t)c[3]);
  }
  void codeProperty(const char* key, const char* value) {
    code("8BIM");
    code(key);
    i32(0);
    i32(4);
    code(value);
  }
  void property(const char* key, const std::vector<uint8_t>& value) {
    code("8BIM");
    code(key);
    i32(0);
    // Rounds up to a multiple of four: 5 bytes become 8, and 4 stay 4. The length field holds this
    // padded size, not the value's own.
    const size_t padded = (value.size() + 3) & ~(size_t)3;
    i32((uint32_t)padded);
    b.insert(b.end(), value.begin(), value.end());
    b.resize(b.size() + (padded - value.size()), 0);
  }
};

// One length byte, then the text without a terminator. Text past 255 bytes is cut, since the
// length must fit its byte.
std::vector<uint8_t> pascal(const std::string& s) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  std::vector<uint8_t> v(n + 1);
  v[0] = (uint8_t)n;
  for (size_t i = 0; i < n; ++i) v[i + 1] = (uint8_t)s[i];
  return v;
}
std::vector<uint8_t> le32(uint32_t x) {
  return {(uint8_t)(x & 0xFF), (uint8_t)((x >> 8) & 0xFF), (uint8_t)((x >> 16) & 0xFF), (uint8_t)(x >> 24)};
}
std::vector<uint8_t> twoShorts(int16_t a, int16_t b) {
  return {(uint8_t)(a & 0xFF), (uint8_t)((a >> 8) & 0xFF), (uint8_t)(b & 0xFF), (uint8_t)((b >> 8) & 0xFF)};
}

}  // namespace

PiplInfo effectPipl(const std::string& lookWord, uint32_t globalOutFlags) {
  return PiplInfo{"TANDRELL " + lookWord, kCategory, globalOutFlags, (uint32_t)kOutFlags2Effect, kMakerUrl};
}

PiplInfo transitionPipl(const std::string& lookWord, uint32_t globalOutFlags) {
  return PiplInfo{"TANDRELL " + lookWord + " Transition", kTransitionCategory, globalOutFlags,
                  (uint32_t)kOutFlags2Transition, kMakerUrl};
}

std::vector<uint8_t> piplBytes(const PiplInfo& info) {
  Writer w;
  w.i16(1);
  w.i32(0);
  // Must equal the number of property writes below, so adding or removing one means changing it
  // too.
  w.i32(13);
  w.codeProperty("kind", "eFKT");
  w.property("name", pascal(info.name));
  w.property("catg", pascal(info.category));
  const std::string entry = kEntryPointName;
  std::vector<uint8_t> z(entry.begin(), entry.end());
  // Unlike the length-prefixed strings, the entry point name ends with a zero byte, which counts
  // towards its length before padding.
  z.push_back(0);
  w.property("8664", z);
  w.property("ePVR", twoShorts(2, 0));
  w.property("eSVR", twoShorts(13, 29));
  w.property("eVER", le32(0x88001));
  w.property("eINF", {0, 0});
  w.property("eGLO", le32(info.globalOutFlags));
  w.property("eGL2", le32(info.outFlags2));
  w.property("eMNA", pascal(info.name));
  w.property("aeFL", le32(0));
  w.property("eURL", pascal(info.url));
  return w.b;
}

}  // namespace tandrell
