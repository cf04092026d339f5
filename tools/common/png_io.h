// PNG reading and writing for the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tools {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

// An 8-bit RGBA picture; false with a reason on failure. The files are RGBA,
// every row with the Sub filter, compressed by libdeflate; or, fast (for
// frames that are written as they render), every row with the Paeth filter,
// compressed by QuickDeflate (tools/common/quick_deflate.h): several times
// quicker than libdeflate's quickest level on rendered frames, and mostly
// smaller.
bool writePng(const std::string& path, const Picture& pic, std::string* error, bool fast = false);

// Float RGBA (0..1, rows top to bottom; ARGB with alphaFirst) as the bytes
// of an RGBA PNG of 8 or 16 bits per channel, the values scaled to the depth
// and rounded (NaN becomes 0), with no colour-space chunk: the values keep
// their own transfer. Buffers are kept for the calling thread's next picture.
// The rows are compressed as writePng's. rowsRead (when given) is told of
// each band of rows [y0, y1) once its values are read, in order, while they
// are likely still in cache: from then on the caller may use the rows as its
// own (read them for something else, or write over them).
using RowsRead = std::function<void(int y0, int y1)>;
bool encodePng(const float* rgba, int width, int height, int bitDepth, bool fast, std::vector<uint8_t>& png,
               std::string* error, bool alphaFirst = false, const RowsRead& rowsRead = {});

// A fast PNG file (as encodePng's) of float rows given in order, a band at a
// time as they become final: each band is filtered and compressed when it is
// added, so that little is left to do once the last is there.
class RowEncoder {
 public:
  RowEncoder(int width, int height, int bitDepth, bool alphaFirst = false);
  ~RowEncoder();
  RowEncoder(const RowEncoder&) = delete;
  RowEncoder& operator=(const RowEncoder&) = delete;
  // Rows [rowsAdded(), y1) of the picture whose first row rgba points at.
  void add(const float* rgba, int y1);
  int rowsAdded() const;
  // The file: the rows not yet added, then the end of the stream; false with
  // a reason. The encoder is then done.
  bool finish(const float* rgba, std::vector<uint8_t>& png, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The Paeth filter of those fast rows (for its tests and benchmark): row
// (n bytes) into out, each byte less the Paeth prediction from the byte bpp
// before it, the byte above it (in up, the row above) and the one before
// that. row and up must have bpp readable bytes before them: zeros, the
// first pixel's left neighbours (and up a row of zeros above the first row).
void paethFiltered(const uint8_t* row, const uint8_t* up, size_t n, size_t bpp, uint8_t* out);

// Writes the bytes as the whole file; false with a reason on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// A PNG file of any kind (grey, palette, RGB, with or without alpha, 8 or 16
// bits) as RGBA floats 0..1, rows top to bottom: the stored values scaled by
// their depth, with their own transfer (nothing is linearised or re-encoded).
struct FloatPicture {
  int width = 0, height = 0;
  int bitDepth = 0;  // of the file
  bool alphaFirst = false;  // set by the caller: the pixels in ARGB order instead
  std::vector<float> rgba;
};
// A picture of the same size keeps its storage (nothing is cleared first).
bool readPngFloat(const std::string& path, FloatPicture& pic, std::string* error);
// The size and bit depth (1 to 16) of a PNG file from its header alone.
bool pngHeader(const std::string& path, int& width, int& height, int& bitDepth, std::string* error);

// Float RGBA (0..1, rows top to bottom) to 8-bit; NaN becomes 0.
Picture fromFloatRgba(const float* rgba, int width, int height);

}  // namespace tools
