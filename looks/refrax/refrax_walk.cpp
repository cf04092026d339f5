// The CPU backend's own walk of the REFRAX kernels (refraxRender): the same
// trace, blur and finish rows as the launches, each pixel the rule's value,
// run so that most of a frame's working images stay in the caches between
// the kernels. Rows are traced a few at a time, and each glow row is blurred
// along itself while it is still in the cache, in place; then every output
// row sums its glow window along columns a stretch of columns at a time and
// is finished from those sums at once. The glow source thus reaches memory
// once, blurred along rows, and the glow blurred along columns never does.
// Rows whose glow is zero (no glass) skip their blur along rows, and output
// rows whose whole window is zero finish against zeros: the rule's sums of
// zeros are zero.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "kernels/shared_kernels.h"
#include "looks/refrax/refrax.h"
#include "runtime/registry.h"

namespace lume {
namespace {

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
  if (!glows) {
    inBlocks(h, w, kTraceBlock, [&](int y0, int y1) {
      shardTraceRows(trace, y0, y1);
      shardFinishRows(finish, y0, y1);
    });
    return;
  }

  // The glow source is finish.glow (the trace's glowSrc): blurred along rows in place.
  F4* glow = trace.glowSrc;
  std::vector<uint8_t> lit((size_t)h);  // 1 where the row has glow
  inBlocks(h, w, kTraceBlock, [&](int y0, int y1) {
    shardTraceRows(trace, y0, y1);
    std::vector<F4> along((size_t)w);
    for (int y = y0; y < y1; ++y) {
      F4* row = glow + (int64_t)y * w;
      lit[(size_t)y] = !colourless(row, w);
      if (!lit[(size_t)y]) continue;
      blurRowCpu(row, w, glowRadius, along.data());
      std::memcpy(row, along.data(), (size_t)w * sizeof(F4));
    }
  });

  // litBefore[y]: the rows with glow above row y.
  std::vector<int> litBefore((size_t)h + 1, 0);
  for (int y = 0; y < h; ++y) litBefore[(size_t)y + 1] = litBefore[(size_t)y] + lit[(size_t)y];

  // Output rows in blocks, each block a stretch of columns at a time, going
  // down kBlurBlockRows rows at a time: the stretch's window rows stay in the
  // second-level cache while its rows go down.
  const int r = glowRadius;
  constexpr int kStretch = 480, kOutBlock = 5 * kBlurBlockRows;
  inBlocks(h, w, kOutBlock, [&](int y0, int y1) {
    const int span = std::min(w, kStretch);
    std::vector<F4> sums((size_t)span * kBlurBlockRows);
    std::vector<const F4*> window((size_t)(2 * r + kBlurBlockRows));
    F4* out[kBlurBlockRows];
    for (int i = 0; i < kBlurBlockRows; ++i) out[i] = sums.data() + (size_t)i * span;
    for (int x0 = 0; x0 < w; x0 += kStretch) {
      const int n = std::min(kStretch, w - x0);
      for (int y = y0; y < y1; y += kBlurBlockRows) {
        const int rows = std::min(kBlurBlockRows, y1 - y);
        // Rows y - r .. y + rows - 1 + r, the windows of the block's rows.
        const int top = std::max(y - r, 0), bottom = std::min(y + rows - 1 + r, h - 1);
        if (litBefore[(size_t)bottom + 1] == litBefore[(size_t)top]) {
          std::fill(sums.begin(), sums.end(), f4(0.0f, 0.0f, 0.0f, 0.0f));
        } else {
          for (int k = 0; k < 2 * r + kBlurBlockRows; ++k)
            window[(size_t)k] = glow + (int64_t)std::clamp(y - r + k, 0, h - 1) * w;
          blurColumnBlockCpu(window.data(), r, x0, n, out);
        }
        for (int i = 0; i < rows; ++i) {
          const int64_t at = (int64_t)(y + i) * w + x0;
          ShardfinArgs part = finish;
          part.width = n;
          part.height = 1;
          part.traced = finish.traced + at;
          part.glow = out[i];
          part.out = finish.out + at;
          shardFinishRows(part, 0, 1);
        }
      }
    }
  });
}

}  // namespace lume
