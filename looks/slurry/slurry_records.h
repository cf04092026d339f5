// Argument records of the SLURRY kernels, shared by the kernel bodies and the render.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// One block of a motion field: the offset in analysis pixels from the block in
// the later frame to its best match in the earlier frame.
struct BlockMotion {
  float dx, dy;
  float magnitude;  // hypot(dx, dy) / max(range, 1)
  float reserved;   // always 0
};
static_assert(sizeof(BlockMotion) == 16, "BlockMotion layout");

// k_lums, launched over the analysis size: mean luma of the source pixels under
// each analysis pixel.
struct LumsArgs {
  int32_t width, height;  // analysis size
  const uint32_t* src;    // packed source frame
  int32_t srcWidth, srcHeight;
  float step;  // source pixels per analysis pixel
  int32_t pad;
  float* out;
};
static_assert(sizeof(LumsArgs) == 40, "LumsArgs layout");

// k_bm, launched over the motion grid: block matching between two luminance images.
struct BmArgs {
  int32_t width, height;  // grid size in blocks
  const float* earlier;
  const float* later;
  int32_t lumWidth, lumHeight;
  int32_t block;  // block edge in analysis pixels
  int32_t range;  // search range in analysis pixels
  BlockMotion* out;
};
static_assert(sizeof(BmArgs) == 48, "BmArgs layout");

// k_coh, launched over the motion grid: pulls each vector toward its neighbourhood mean.
struct CohArgs {
  int32_t width, height;
  const BlockMotion* in;
  BlockMotion* out;
  float amount;
  int32_t pad;
};
static_assert(sizeof(CohArgs) == 32, "CohArgs layout");

// k_meltinit: the seed frame unpacked into the first melt picture.
struct MeltInitArgs {
  int32_t width, height;
  const uint32_t* src;
  F4* out;
};
static_assert(sizeof(MeltInitArgs) == 24, "MeltInitArgs layout");

// k_warp: one step of the melt.
struct WarpArgs {
  int32_t width, height;
  const F4* prev;
  const uint32_t* live;
  const BlockMotion* motion;
  F4* out;
  int32_t gridWidth, gridHeight;
  int32_t range;
  int32_t frame;   // frame index of the step
  int32_t area;    // 0 everywhere, 1 bright, 2 dark, 3 wandering patches, 4 moving areas
  int32_t invert;
  float blockPx;   // block edge in output pixels
  float step;      // output pixels per analysis pixel
  float push;
  float hardness;
  float selfFlow;
  float flowScale;
  float tilt;
  float runDown;
  float runWidth;
  float crack;
  float threshold;
  float softness;
  float recovery;
  float repair;
  float chroma;
  float scale;
  float time;
  int32_t pad;
};
static_assert(sizeof(WarpArgs) == 136, "WarpArgs layout");

constexpr int kMaxBands = 16;

// k_bits: stream-fault bands painted over a melt picture.
struct BitsArgs {
  int32_t width, height;
  const F4* in;
  F4* out;
  int32_t count;
  int32_t top[kMaxBands];
  int32_t rows[kMaxBands];
  int32_t shift[kMaxBands];  // positive reads from the right
  float hue[kMaxBands];
  int32_t pad;
};
static_assert(sizeof(BitsArgs) == 288, "BitsArgs layout");

// k_meltfinal: the finished melt composited over the live frame.
struct MeltFinalArgs {
  int32_t width, height;
  const F4* melt;
  const uint32_t* live;
  const float* mask;  // punch-through mask, one value per block
  F4* out;
  int32_t gridWidth, gridHeight;
  int32_t fill;       // 0 live picture, 1 black, otherwise inverted
  int32_t composite;  // 0 normal, 1 screen, 2 difference, 3 negative
  int32_t mirror;     // 0 off, 1 left-right, 2 top-bottom, 3 quad
  int32_t posterise;
  float blockPx;
  float punch;
  float offsetX, offsetY;
  float offsetLength;
  int32_t pad;
};
static_assert(sizeof(MeltFinalArgs) == 88, "MeltFinalArgs layout");

}  // namespace lume
