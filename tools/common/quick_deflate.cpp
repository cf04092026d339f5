#include "tools/common/quick_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tools {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit writer stores its word in little-endian order");

// The symbols of the literal and length code, of the distance code, and of
// the code that sends their lengths.
constexpr int kLiteralCodes = 286, kDistanceCodes = 30, kLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr unsigned kLongest = 258, kShortest = 8;  // repeats are found by comparing 8 bytes at once
constexpr size_t kWindow = 32768;                  // the farthest a repeat may reach back
constexpr int kSeenBits = 10;                      // the hash of 8 bytes: a table small enough to stay in cache
constexpr size_t kStoredMost = 65535;              // bytes of one stored block
constexpr size_t kBlockMost = (size_t)1 << 30;     // bytes of one coded block (its counts stay 32-bit)

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The length code of each match length 3 to 258: its symbol, extra bits and their value.
struct LengthCode {
  uint16_t symbol;
  uint8_t extraBits, extra;
};
struct LengthCodes {
  LengthCode of[kLongest + 1] = {};
  LengthCodes() {
    static const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    for (int c = 0; c < 29; ++c) {
      const unsigned extraBits = c < 8 || c == 28 ? 0 : (unsigned)c / 4 - 1;
      const unsigned last = c == 28 ? 258 : c == 27 ? 257 : base[c + 1] - 1u;  // 258 has a code of its own
      for (unsigned n = base[c]; n <= last; ++n) of[n] = {(uint16_t)(257 + c), (uint8_t)extraBits, (uint8_t)(n - base[c])};
    }
  }
};

// The distance code of each distance 1 to 32768: its symbol, extra bits and
// their value (distances above 256 by their bits above the lowest 7, which
// no code's range divides).
struct DistanceCode {
  unsigned symbol, extraBits, extra;
};
struct DistanceCodes {
  uint8_t near[256], far[256];  // the symbol of d - 1, and of (d - 1) >> 7 from 256 on
  uint16_t base[kDistanceCodes];
  DistanceCodes() {
    for (unsigned c = 0, d = 1; c < kDistanceCodes; ++c) {
      base[c] = (uint16_t)d;
      for (unsigned k = 0; k < 1u << extraBits(c); ++k, ++d) {
        if (d <= 256) near[d - 1] = (uint8_t)c;
        far[(d - 1) >> 7] = (uint8_t)c;
      }
    }
  }
  static unsigned extraBits(unsigned symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }
  DistanceCode operator()(unsigned d) const {
    const unsigned c = d <= 256 ? near[d - 1] : far[(d - 1) >> 7];
    return {c, extraBits(c), d - base[c]};
  }
};

// Lengths (at most `limit` bits) of a prefix code for the counts freq[0, n):
// the Huffman code's, with any deeper than the limit moved up as JPEG limits
// its codes (two leaves of the deepest level go, one to their parent's place,
// one beside a leaf split from a shallower level, keeping the code complete).
// Unused symbols get 0, but at least two symbols get a code, so that every
// code is complete, as zlib writes them even for one symbol in use.
void codeLengths(const uint32_t* freq, int n, int limit, uint8_t* length) {
  struct Leaf {
    uint32_t count;
    int symbol;
  };
  Leaf leaf[kLiteralCodes];
  int m = 0;
  for (int s = 0; s < n; ++s)
    if (freq[s]) leaf[m++] = {freq[s], s};
  for (int s = 0; m < 2; ++s)
    if (!freq[s]) leaf[m++] = {0, s};
  std::sort(leaf, leaf + m, [](const Leaf& a, const Leaf& b) { return a.count != b.count ? a.count < b.count : a.symbol < b.symbol; });
  // The leaves by count and the joined nodes in the order they are made (so
  // by weight too): each join takes the two lightest fronts.
  uint64_t weight[2 * kLiteralCodes];
  int parent[2 * kLiteralCodes], depth[2 * kLiteralCodes];
  for (int i = 0; i < m; ++i) weight[i] = leaf[i].count;
  int nextLeaf = 0, nextNode = m;
  for (int made = m; made < 2 * m - 1; ++made) {
    int pick[2];
    for (int& p : pick)
      p = nextLeaf < m && (nextNode == made || weight[nextLeaf] <= weight[nextNode]) ? nextLeaf++ : nextNode++;
    weight[made] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = made;
  }
  int count[kLiteralCodes] = {};  // leaves at each depth
  int deepest = 0;
  depth[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) {
    depth[i] = depth[parent[i]] + 1;
    if (i < m) {
      ++count[depth[i]];
      deepest = std::max(deepest, depth[i]);
    }
  }
  for (int d = deepest; d > limit; --d)
    while (count[d] > 0) {
      int j = d - 2;
      while (count[j] == 0) --j;
      count[d] -= 2;
      count[d - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  std::fill(length, length + n, (uint8_t)0);
  int next = m - 1;  // the most frequent leaf left takes the shortest length left
  for (int d = 1; d <= std::min(deepest, limit); ++d)
    for (int c = count[d]; c > 0; --c) length[leaf[next--].symbol] = (uint8_t)d;
}

// The canonical codes of the lengths, bit-reversed: deflate sends a code's
// first bit first, into the low bits of the stream's bytes.
void canonicalCodes(const uint8_t* length, int n, uint16_t* code) {
  unsigned count[16] = {}, next[16] = {};
  for (int s = 0; s < n; ++s) ++count[length[s]];
  count[0] = 0;
  for (unsigned b = 1, c = 0; b < 16; ++b) next[b] = c = (c + count[b - 1]) << 1;
  for (int s = 0; s < n; ++s) {
    unsigned v = next[length[s]]++, r = 0;
    for (int b = 0; b < length[s]; ++b, v >>= 1) r = r << 1 | (v & 1);
    code[s] = (uint16_t)r;
  }
}

}  // namespace

// The stream's bits, first bit lowest: `word` holds the `count` bits not yet
// written (all higher bits zero) for the bytes from `at` on. Whole words are
// stored at once, so the buffer keeps 8 bytes to spare past the stream.
struct QuickDeflate::Bits {
  uint8_t* at;
  uint64_t word;
  unsigned count;

  void put(uint32_t v, unsigned n) {  // v below 2^n, n at most 32
    word |= (uint64_t)v << count;
    count += n;
    if (count >= 32) {
      std::memcpy(at, &word, 8);
      at += 4;
      word >>= 32;
      count -= 32;
    }
  }
  void align() {  // the waiting bits out, the last byte filled with zeros
    for (; count > 0; count = count > 8 ? count - 8 : 0, word >>= 8) *at++ = (uint8_t)word;
  }
  // Bytes coded by `code` (each entry a code below 2^15 and its length << 16).
  void putBytes(const uint8_t* p, size_t n, const uint32_t* code) {
    size_t i = 0;
    uint64_t w = word;
    unsigned c = count;
    uint8_t* a = at;
    // Three codes onto at most 7 waiting bits fill at most 52 bits of the word;
    // then its whole bytes go out.
    for (; i + 3 <= n; i += 3) {
      std::memcpy(a, &w, 8);
      a += c >> 3;
      w >>= c & ~7u;
      c &= 7;
      const uint32_t e0 = code[p[i]], e1 = code[p[i + 1]], e2 = code[p[i + 2]];
      w |= (uint64_t)(e0 & 0xffff) << c;
      c += e0 >> 16;
      w |= (uint64_t)(e1 & 0xffff) << c;
      c += e1 >> 16;
      w |= (uint64_t)(e2 & 0xffff) << c;
      c += e2 >> 16;
    }
    std::memcpy(a, &w, 8);
    at = a + (c >> 3);
    word = w >> (c & ~7u);
    count = c & 7;
    for (; i < n; ++i) put(code[p[i]] & 0xffff, code[p[i]] >> 16);
  }
};

QuickDeflate::QuickDeflate(std::vector<uint8_t>& out, size_t pixelBytes)
    : out_(out), pixelBytes_(std::clamp<size_t>(pixelBytes, 1, kWindow)), seen_((size_t)1 << kSeenBits) {
  if (out_.size() < 16) out_.resize(16);
  out_[0] = 0x78;  // deflate with a 32 KiB window
  out_[1] = 0x01;  // the fastest level; the check bits of the two bytes
  size_ = 2;
}

void QuickDeflate::store(const uint8_t* data, size_t n, Bits& bits) {
  while (n > 0) {
    const size_t k = std::min(n, kStoredMost);
    bits.put(0, 3);  // not the last block; stored
    bits.align();
    const uint8_t head[4] = {(uint8_t)k, (uint8_t)(k >> 8), (uint8_t)~k, (uint8_t)(~k >> 8)};
    std::memcpy(bits.at, head, 4);
    std::memcpy(bits.at + 4, data, k);
    bits.at += 4 + k;
    data += k;
    n -= k;
  }
}

void QuickDeflate::add(const uint8_t* data, size_t from, size_t to) {
  if (from >= to) return;
  for (; to - from > kBlockMost; from += kBlockMost) add(data, from, from + kBlockMost);
  const size_t n = to - from, storedBlocks = (n + kStoredMost - 1) / kStoredMost;
  adler_ = libdeflate_adler32(adler_, data + from, n);
  // At most the stored blocks' bytes are written (a coded block is only
  // written when it is smaller), with the waiting bits and a word to spare.
  if (out_.size() < size_ + n + 5 * storedBlocks + 16) out_.resize(size_ + n + 5 * storedBlocks + 16);

  // The repeats, greedily: at each place, 8 bytes the same as those 1 or a
  // pixel before, or as the last 8 of their hash, start one, as long as it
  // goes. A place whose 8 bytes differ from both of the first two goes on
  // past the last byte that differs from both (no repeat of them starts
  // before it), and is the only kind of place whose hash is kept.
  repeats_.clear();
  const uint8_t* p = data;
  for (size_t i = std::max<size_t>(from, pixelBytes_); i + kShortest <= to;) {
    const uint64_t here = load64(p + i), byte = here ^ load64(p + i - 1), pixel = here ^ load64(p + i - pixelBytes_);
    size_t distance = !byte ? 1 : !pixel ? pixelBytes_ : 0;
    if (!distance) {
      uint32_t& seen = seen_[(size_t)((here * 0x9e3779b97f4a7c15u) >> (64 - kSeenBits))];
      const uint32_t back = (uint32_t)i - seen;  // the low 32 bits of both; the bytes are checked
      seen = (uint32_t)i;
      if (back - 1 < kWindow && back <= i && load64(p + i - back) == here) {
        distance = back;
      } else {
        i += 1 + (size_t)((63 - std::max(std::countl_zero(byte), std::countl_zero(pixel))) >> 3);
        continue;
      }
    }
    const size_t most = std::min<size_t>(kLongest, to - i);
    size_t length = kShortest;
    while (length < most) {
      if (length + 8 <= most) {
        const uint64_t differ = load64(p + i + length) ^ load64(p + i + length - distance);
        if (differ) {
          length += (size_t)std::countr_zero(differ) >> 3;
          break;
        }
        length += 8;
      } else if (p[i + length] == p[i + length - distance]) {
        ++length;
      } else {
        break;
      }
    }
    repeats_.push_back({i, (unsigned)length, (unsigned)distance});
    i += length;
  }

  // The symbols' counts: the bytes between the repeats (in four tables, so
  // that neighbouring bytes of one value do not wait on each other), the
  // repeats' lengths and distances.
  static const LengthCodes lengthCodes;
  static const DistanceCodes distances;
  uint32_t byteCounts[4][256] = {};
  auto countBytes = [&](size_t a, size_t b) {
    for (; a + 4 <= b; a += 4) {
      ++byteCounts[0][p[a]];
      ++byteCounts[1][p[a + 1]];
      ++byteCounts[2][p[a + 2]];
      ++byteCounts[3][p[a + 3]];
    }
    for (; a < b; ++a) ++byteCounts[0][p[a]];
  };
  uint32_t freq[kLiteralCodes] = {}, distFreq[kDistanceCodes] = {};
  size_t at = from;
  for (const Repeat& r : repeats_) {
    countBytes(at, r.at);
    ++freq[lengthCodes.of[r.length].symbol];
    ++distFreq[distances(r.distance).symbol];
    at = r.at + r.length;
  }
  countBytes(at, to);
  for (int v = 0; v < 256; ++v) freq[v] = byteCounts[0][v] + byteCounts[1][v] + byteCounts[2][v] + byteCounts[3][v];
  freq[kEndOfBlock] = 1;

  uint8_t length[kLiteralCodes], distLength[kDistanceCodes];
  codeLengths(freq, kLiteralCodes, 15, length);
  codeLengths(distFreq, kDistanceCodes, 15, distLength);
  int literalCodes = kLiteralCodes, distanceCodes = kDistanceCodes;
  while (literalCodes > 257 && length[literalCodes - 1] == 0) --literalCodes;
  while (distanceCodes > 1 && distLength[distanceCodes - 1] == 0) --distanceCodes;

  // Both codes' lengths in one sequence, as symbols of a third code: 0 to
  // 15 a length, 16 the last length 3 to 6 more times, 17 and 18 3 to 10
  // and 11 to 138 zeros (the count less the least in the symbol's extra bits).
  uint8_t lengths[kLiteralCodes + kDistanceCodes];
  std::memcpy(lengths, length, (size_t)literalCodes);
  std::memcpy(lengths + literalCodes, distLength, (size_t)distanceCodes);
  const int lengthCount = literalCodes + distanceCodes;
  struct LengthSymbol {
    uint8_t symbol, extra;
  } sent[kLiteralCodes + kDistanceCodes];
  int sentCount = 0;
  for (int i = 0; i < lengthCount;) {
    const uint8_t v = lengths[i];
    int run = 1;
    while (i + run < lengthCount && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138)) sent[sentCount++] = {18, (uint8_t)(std::min(run, 138) - 11)};
      if (run >= 3) {
        sent[sentCount++] = {17, (uint8_t)(run - 3)};
        run = 0;
      }
    } else {
      sent[sentCount++] = {v, 0};
      for (--run; run >= 3; run -= std::min(run, 6)) sent[sentCount++] = {16, (uint8_t)(std::min(run, 6) - 3)};
    }
    for (; run > 0; --run) sent[sentCount++] = {v, 0};
  }
  static const uint8_t kRepeatBits[3] = {2, 3, 7};  // extra bits of 16, 17, 18
  static const uint8_t kSymbolOrder[kLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint32_t symbolFreq[kLengthSymbols] = {};
  for (int i = 0; i < sentCount; ++i) ++symbolFreq[sent[i].symbol];
  uint8_t symbolLength[kLengthSymbols];
  codeLengths(symbolFreq, kLengthSymbols, 7, symbolLength);
  int symbolLengths = kLengthSymbols;  // sent in kSymbolOrder, the unused at its end left out
  while (symbolLengths > 4 && symbolLength[kSymbolOrder[symbolLengths - 1]] == 0) --symbolLengths;

  // The coded block's size in bits, against the stored blocks'.
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * (uint64_t)symbolLengths;
  for (int i = 0; i < sentCount; ++i)
    bits += symbolLength[sent[i].symbol] + (sent[i].symbol >= 16 ? kRepeatBits[sent[i].symbol - 16] : 0u);
  for (int s = 0; s < literalCodes; ++s) bits += (uint64_t)freq[s] * length[s];
  for (const Repeat& r : repeats_) {
    const DistanceCode dc = distances(r.distance);
    bits += lengthCodes.of[r.length].extraBits + distLength[dc.symbol] + dc.extraBits;
  }

  Bits out{out_.data() + size_, pending_, pendingBits_};
  if (bits >= 8 * (uint64_t)(n + 5 * storedBlocks)) {
    store(data + from, n, out);
  } else {
    uint16_t code[kLiteralCodes], distCode[kDistanceCodes], symbolCode[kLengthSymbols];
    canonicalCodes(length, kLiteralCodes, code);
    canonicalCodes(distLength, kDistanceCodes, distCode);
    canonicalCodes(symbolLength, kLengthSymbols, symbolCode);
    out.put(2 << 1, 3);  // not the last block; dynamic codes
    out.put((uint32_t)literalCodes - 257, 5);
    out.put((uint32_t)distanceCodes - 1, 5);
    out.put((uint32_t)symbolLengths - 4, 4);
    for (int i = 0; i < symbolLengths; ++i) out.put(symbolLength[kSymbolOrder[i]], 3);
    for (int i = 0; i < sentCount; ++i) {
      const unsigned s = sent[i].symbol;
      out.put(symbolCode[s], symbolLength[s]);
      if (s >= 16) out.put(sent[i].extra, kRepeatBits[s - 16]);
    }
    uint32_t byteCode[256];
    for (int v = 0; v < 256; ++v) byteCode[v] = code[v] | (uint32_t)length[v] << 16;
    at = from;
    for (const Repeat& r : repeats_) {
      out.putBytes(p + at, r.at - at, byteCode);
      const LengthCode lc = lengthCodes.of[r.length];
      const DistanceCode dc = distances(r.distance);
      out.put(code[lc.symbol] | (uint32_t)lc.extra << length[lc.symbol], length[lc.symbol] + lc.extraBits);
      out.put(distCode[dc.symbol] | dc.extra << distLength[dc.symbol], distLength[dc.symbol] + dc.extraBits);
      at = r.at + r.length;
    }
    out.putBytes(p + at, to - at, byteCode);
    out.put(code[kEndOfBlock], length[kEndOfBlock]);
  }
  size_ = (size_t)(out.at - out_.data());
  pending_ = out.word;
  pendingBits_ = out.count;
}

size_t QuickDeflate::finish() {
  if (out_.size() < size_ + 16) out_.resize(size_ + 16);
  Bits out{out_.data() + size_, pending_, pendingBits_};
  out.put(1 | 1 << 1, 3);  // the last block, of the fixed codes,
  out.put(0, 7);           // empty: its end (the fixed code of 256 is seven zero bits)
  out.align();
  const uint8_t sum[4] = {(uint8_t)(adler_ >> 24), (uint8_t)(adler_ >> 16), (uint8_t)(adler_ >> 8), (uint8_t)adler_};
  std::memcpy(out.at, sum, 4);
  size_ = (size_t)(out.at + 4 - out_.data());
  pending_ = 0;
  pendingBits_ = 0;
  return size_;
}

}  // namespace tools
