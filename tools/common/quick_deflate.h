// A quick zlib stream for filtered image rows. Repeats of 8 bytes or more are
// looked for only where they are likely: the same byte again, the same pixel
// again, and the last place whose 8 bytes hashed alike (one probe, at the
// places the scan stops at, within 32 KiB). Each block codes its bytes and
// repeats by Huffman codes built from the block's own counts (at most 15
// bits), or is stored when that is smaller. A few ns a byte: several times
// quicker than a full match search (libdeflate's level 1), and on rendered
// frames' Paeth rows mostly smaller (on 16-bit ones, whose low bytes are
// mostly noise, about as small).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

class QuickDeflate {
 public:
  // Starts a zlib stream at the front of out, which grows as needed and is
  // never shrunk (its size is not the stream's: finish() tells that).
  // pixelBytes: the distance of a pixel repeated.
  QuickDeflate(std::vector<uint8_t>& out, size_t pixelBytes);

  // Compresses data[from, to) as one more block; data[0, from) must be the
  // stream's bytes before it (repeats may reach back into them).
  void add(const uint8_t* data, size_t from, size_t to);

  // Ends the stream (a last empty block, then the Adler-32 of every byte
  // added); the stream's size in bytes.
  size_t finish();

 private:
  struct Repeat {
    size_t at;
    unsigned length, distance;  // 8 to 258, 1 to 32768
  };
  struct Bits;
  void store(const uint8_t* data, size_t n, Bits& bits);

  std::vector<uint8_t>& out_;
  size_t pixelBytes_;
  size_t size_ = 0;      // whole bytes written
  uint64_t pending_ = 0; // bits not yet written, below `pendingBits_`
  unsigned pendingBits_ = 0;
  uint32_t adler_ = 1;
  std::vector<Repeat> repeats_;
  std::vector<uint32_t> seen_;  // by hash of 8 bytes: where they were last (the low 32 bits)
};

}  // namespace tools
