// The CPU backend's own walk of the REFRAX kernels (refraxRender): the same
// trace, blur and finish rows as the launches, each pixel the rule's value,
// run so that most of a frame's working images stay in the caches between
// the kernels. Rows are traced a few at a time, and each glow row is blurred
// along itself while it is still in the cache, over the red, green and blue
// the finish reads (alone, packed), into its own place; then every output
// row sums its glow window along columns a stretch of columns at a time and
// is finished from those sums at once. The glow source thus reaches memory
// once, blurred along rows, and the glow blurred along columns never does.
// Rows whose glow is zero (no glass) skip their blur along rows, and output
// rows whose whole window is zero finish against zeros: the rule's sums of
// zeros are zero.
//
// Where the lanes trace the record, its rows are traced into a few rows of
// the thread's own, which reach the frame's working images only for rows
// with glass, past the caches (they are read again only once the whole
// frame is traced). A row without glass is the picture passed through with
// a glow source of zeros: its output row finishes from the picture's own
// words, and its glow is a row of zeros.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "kernels/shared_kernels.h"
#include "looks/refrax/refrax.h"
#include "looks/refrax/refrax_rows.h"
#include "runtime/registry.h"

#if defined(LUME_CPU_SSE)
#include <emmintrin.h>
#endif

namespace lume {
namespace {

// Copies n pixels into dst past the caches where it can.
void streamPixels(F4* dst, const F4* src, int n) {
#if defined(LUME_CPU_SSE)
  if (((uintptr_t)dst & 15) == 0) {
    for (int x = 0; x < n; ++x) _mm_stream_ps(&dst[x].r, _mm_loadu_ps(&src[x].r));
    return;
  }
#endif
  std::memcpy(dst, src, (size_t)n * sizeof(F4));
}

// Orders the streamed stores of this thread before what follows.
void streamed() {
#if defined(LUME_CPU_SSE)
  _mm_sfence();
#endif
}

// The traced pixels x0 .. x0 + n - 1 of row y of a row without glass: the
// picture passed through, as the trace writes it.
void passedThrough(const ShardArgs& a, int y, int x0, int n, F4* out) {
  const uint32_t* frame = shardFrame(a);
#if defined(LUME_CPU_SSE)
  const float* decoded = shardDecodedCodes(a.colourSpace);
#else
  const float* decoded = nullptr;  // the rule's read
#endif
  if (decoded && frame && y < a.srcH && x0 + n <= a.srcW) {  // the pixels' own words
    const uint32_t* words = frame + (int64_t)y * a.srcW + x0;
    for (int x = 0; x < n; ++x) {
      const uint32_t p = words[x];
      out[x] = f4(decoded[p & 1023u], decoded[(p >> 10) & 1023u], decoded[(p >> 20) & 1023u], 1.0f);
    }
    return;
  }
  for (int x = 0; x < n; ++x) {
    const F4 d = shardDirect(frame, a.srcW, a.srcH, a.colourSpace, x0 + x, y, decoded);
    out[x] = f4(d.r, d.g, d.b, 1.0f);
  }
}

// The finished pixels of rows without glass whose glow is zero, by their
// words: the finish of each 10-bit code's decode, worked out once a frame by
// the finish itself (with a glow of zeros where it adds one). A channel's
// output is that of its code alone: the gammas' tables hold every code's
// decode (0 aside, which they take too), so no register of them goes to the
// general power, and the other curves work lane by lane.
class PassedFinish {
 public:
  PassedFinish(const ShardArgs& a, const ShardfinArgs& finish) : a_(a) {
#if defined(LUME_CPU_SSE)
    frame_ = shardFrame(a);
    if (!frame_) return;
    const float* decoded = shardDecodedCodes(a.colourSpace);
    std::vector<F4> codes(1024), zeros(1024, f4(0.0f, 0.0f, 0.0f, 0.0f)), out(1024);
    for (int n = 0; n < 1024; ++n) codes[(size_t)n] = f4(decoded[n], decoded[n], decoded[n], 1.0f);
    ShardfinArgs part = finish;
    part.width = 1024;
    part.height = 1;
    part.traced = codes.data();
    part.glow = finish.glow ? zeros.data() : nullptr;
    part.out = out.data();
    shardFinishRows(part, 0, 1);
    for (int n = 0; n < 1024; ++n) value_[(size_t)n] = out[(size_t)n].r;
#else
    (void)finish;
#endif
  }

  // Output pixels x0 .. x0 + n - 1 of row y, which holds no glass and whose
  // glow is zero; false where its words are not all inside the frame.
  bool row(int y, int x0, int n, F4* out) const {
    if (!frame_ || y >= a_.srcH || x0 + n > a_.srcW) return false;
    const uint32_t* words = frame_ + (int64_t)y * a_.srcW + x0;
    for (int x = 0; x < n; ++x) {
      const uint32_t p = words[x];
      out[x] = f4(value_[p & 1023u], value_[(p >> 10) & 1023u], value_[(p >> 20) & 1023u], 1.0f);
    }
    return true;
  }

 private:
  const ShardArgs& a_;
  const uint32_t* frame_ = nullptr;
  std::array<float, 1024> value_{};
};

// True when the red, green and blue of every pixel of the row are zero (of
// either sign); alpha is not read by the finish.
bool colourless(const F4* row, int w) {
  for (int x = 0; x < w; ++x) {
    uint32_t bits[3];
    std::memcpy(bits, &row[x], sizeof bits);
    if (((bits[0] | bits[1] | bits[2]) & 0x7FFFFFFFu) != 0) return false;
  }
  return true;
}

// The n pixels of r g b r g b ...; alpha, which the finish does not read,
// holds one of the packed floats (or 0).
void unpackRgb(const float* packed, int n, F4* out) {
  int x = 0;
#if defined(LUME_CPU_SSE)
  for (; x + 4 <= n; x += 4, packed += 12) {
    const __m128 q0 = _mm_loadu_ps(packed), q1 = _mm_loadu_ps(packed + 4), q2 = _mm_loadu_ps(packed + 8);
    const __m128 r1g1 = _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(0, 0, 3, 3));  // r1 r1 g1 g1
    _mm_storeu_ps(&out[x].r, q0);
    _mm_storeu_ps(&out[x + 1].r, _mm_shuffle_ps(r1g1, q1, _MM_SHUFFLE(1, 1, 2, 0)));
    _mm_storeu_ps(&out[x + 2].r, _mm_shuffle_ps(q1, q2, _MM_SHUFFLE(0, 0, 3, 2)));
    _mm_storeu_ps(&out[x + 3].r, _mm_shuffle_ps(q2, q2, _MM_SHUFFLE(3, 3, 2, 1)));
  }
#endif
  for (; x < n; ++x, packed += 3) out[x] = f4(packed[0], packed[1], packed[2], 0.0f);
}

// Rows in blocks that the threads claim one after another: a block's
// working rows stay in the second-level cache from one kernel to the next.
template <class Block>
void inBlocks(int rows, int width, int block, const Block& each) {
  const int blocks = (rows + block - 1) / block;
  std::atomic<int> next{0};
  parallelRows(blocks, (int64_t)width * block, [&](int, int) {
    for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;)
      each(b * block, std::min(b * block + block, rows));
  });
}

}  // namespace

void walkShardCpu(const ShardArgs& trace, int32_t glowRadius, const ShardfinArgs& finish) {
  const int w = trace.width, h = trace.height;
  if (w <= 0 || h <= 0) return;
  constexpr int kTraceBlock = 4;  // rows traced together: their traced and glow rows stay in the cache
  const bool glows = finish.glow && finish.glowGain > 0.0f;
  const bool into = shardTracesInto(trace);
  // Where a block's traced and glow rows lie (row y0's first, w apart), and
  // a row of the thread's own besides.
  struct Block {
    F4* traced;
    F4* glow;
    F4* along;
  };
  // Traces rows [y0, y1), glass[i] set where row y0 + i holds glass: into
  // rows of the thread's own (kept between frames) where the lanes take the
  // record, else into the images, every row then counted as glass.
  const auto traceBlock = [&](int y0, int y1, uint8_t* glass) -> Block {
    thread_local std::vector<F4> own;
    own.resize((size_t)(2 * kTraceBlock + 1) * w);
    F4* const along = own.data() + (size_t)2 * kTraceBlock * w;
    if (!into) {
      shardTraceRows(trace, y0, y1);
      std::fill(glass, glass + (y1 - y0), uint8_t{1});
      return {trace.traced + (int64_t)y0 * w, trace.glowSrc + (int64_t)y0 * w, along};
    }
    const Block rows{own.data(), own.data() + (size_t)kTraceBlock * w, along};
    shardTraceRowsInto(trace, y0, y1, {rows.traced, rows.glow, glass});
    return rows;
  };
  const PassedFinish passedFinish(trace, finish);
  if (!glows) {
    inBlocks(h, w, kTraceBlock, [&](int y0, int y1) {
      uint8_t glass[kTraceBlock];
      const Block rows = traceBlock(y0, y1, glass);
      for (int y = y0; y < y1; ++y) {
        F4* const out = finish.out + (int64_t)y * w;
        F4* const traced = rows.traced + (size_t)(y - y0) * w;
        if (!glass[y - y0]) {
          if (passedFinish.row(y, 0, w, out)) continue;
          passedThrough(trace, y, 0, w, traced);
        }
        ShardfinArgs part = finish;
        part.height = 1;
        part.traced = traced;
        part.out = out;
        shardFinishRows(part, 0, 1);
      }
    });
    return;
  }

  // The glow source is finish.glow (the trace's glowSrc). The finish reads
  // only its red, green and blue, so each of its rows is blurred along over
  // those alone and written back packed (r g b r g b ..., zeros up to whole
  // pixels of four floats: packedWidth of them at the start of the row).
  // The pass along columns sums the packed rows as they lie, and each output
  // row's sums are unpacked into pixels for the finish.
  F4* glow = trace.glowSrc;
  const int packedWidth = (int)((3 * (int64_t)w + 3) / 4);
  std::vector<uint8_t> lit((size_t)h);     // 1 where the row has glow
  std::vector<uint8_t> glassy((size_t)h);  // 1 where the row's traced and glow rows are in the images
  inBlocks(h, w, kTraceBlock, [&](int y0, int y1) {
    thread_local std::vector<float> ext;  // the packed row, its ends repeated
    uint8_t glass[kTraceBlock];
    const Block rows = traceBlock(y0, y1, glass);
    for (int y = y0; y < y1; ++y) {
      const size_t i = (size_t)(y - y0);
      glassy[(size_t)y] = glass[i];
      if (!glass[i]) continue;
      const F4* row = rows.glow + i * w;
      lit[(size_t)y] = !colourless(row, w);
      // The row's red, green and blue blurred along it, packed; a
      // colourless row's sums are zeros.
      float* const packed = &rows.along->r;
      if (lit[(size_t)y]) {
        blurRgbRowCpu(row, w, glowRadius, ext, packed);
        std::fill(packed + 3 * (int64_t)w, packed + 4 * (int64_t)packedWidth, 0.0f);
      } else {
        std::fill(packed, packed + 4 * (int64_t)packedWidth, 0.0f);
      }
      streamPixels(glow + (int64_t)y * w, rows.along, packedWidth);
      F4* const tracedRow = trace.traced + (int64_t)y * w;
      if (rows.traced + i * w != tracedRow) streamPixels(tracedRow, rows.traced + i * w, w);
    }
    streamed();
  });
  const std::vector<F4> zeros(into ? (size_t)w : 0, f4(0.0f, 0.0f, 0.0f, 0.0f));  // the glow of a row without glass

  // litBefore[y]: the rows with glow above row y.
  std::vector<int> litBefore((size_t)h + 1, 0);
  for (int y = 0; y < h; ++y) litBefore[(size_t)y + 1] = litBefore[(size_t)y] + lit[(size_t)y];

  // Output rows in blocks, each block a stretch of columns at a time, going
  // down kBlurBlockRows rows at a time: the stretch's window rows stay in the
  // second-level cache while its rows go down.
  const int r = glowRadius;
  constexpr int kStretch = 640, kOutBlock = 3 * kBlurBlockRows;
  // A stretch of kStretch pixels is 3 kStretch / 4 pixels packed (as many
  // bytes as 480 pixels of the glow's four channels).
  static_assert(kStretch % 4 == 0, "stretches start at whole packed pixels");
  inBlocks(h, w, kOutBlock, [&](int y0, int y1) {
    const int span = std::min(w, kStretch);
    std::vector<F4> sums((size_t)span * kBlurBlockRows), glowPixels((size_t)span);
    const std::vector<F4> noGlow((size_t)span, f4(0.0f, 0.0f, 0.0f, 0.0f));
    std::vector<const F4*> window((size_t)(2 * r + kBlurBlockRows));
    std::vector<F4> passed((size_t)span);
    F4* out[kBlurBlockRows];
    for (int i = 0; i < kBlurBlockRows; ++i) out[i] = sums.data() + (size_t)i * span;
    for (int x0 = 0; x0 < w; x0 += kStretch) {
      const int n = std::min(kStretch, w - x0);
      for (int y = y0; y < y1; y += kBlurBlockRows) {
        const int rows = std::min(kBlurBlockRows, y1 - y);
        // Rows y - r .. y + rows - 1 + r, the windows of the block's rows.
        const int top = std::max(y - r, 0), bottom = std::min(y + rows - 1 + r, h - 1);
        const bool unlit = litBefore[(size_t)bottom + 1] == litBefore[(size_t)top];
        if (!unlit) {
          for (int k = 0; k < 2 * r + kBlurBlockRows; ++k) {
            const int row = std::clamp(y - r + k, 0, h - 1);
            window[(size_t)k] = glassy[(size_t)row] ? glow + (int64_t)row * w : zeros.data();
          }
          blurColumnBlockCpu(window.data(), r, x0 / 4 * 3, (3 * n + 3) / 4, out);
        }
        for (int i = 0; i < rows; ++i) {
          const int64_t at = (int64_t)(y + i) * w + x0;
          ShardfinArgs part = finish;
          part.width = n;
          part.height = 1;
          part.traced = finish.traced + at;
          if (!glassy[(size_t)(y + i)]) {
            if (unlit && passedFinish.row(y + i, x0, n, finish.out + at)) continue;
            passedThrough(trace, y + i, x0, n, passed.data());
            part.traced = passed.data();
          }
          if (unlit) {
            part.glow = noGlow.data();
          } else {
            unpackRgb(&out[i]->r, n, glowPixels.data());
            part.glow = glowPixels.data();
          }
          part.out = finish.out + at;
          shardFinishRows(part, 0, 1);
        }
      }
    }
  });
}

}  // namespace lume
