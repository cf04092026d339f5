// The SLURRY kernels: luminance and block motion at the analysis size, the
// melt seed and warp, stream-fault bands and the final composite.
// One source: compiled by slurry_kernels.cpp for the CPU and into the GPU module.
#pragma once

#include "kernels/lanes.h"
#include "looks/slurry/slurry_records.h"

// Per-pixel rules big enough that a compiler might not inline them into the
// CPU row loops on its own.
#if defined(__CUDACC__)
#define MELT_FN LUME_FN
#elif defined(_MSC_VER)
#define MELT_FN __forceinline
#else
#define MELT_FN inline __attribute__((always_inline))
#endif


namespace lume {


// a + (b - a) t on all four channels (on the CPU as one vector operation each).
LUME_FN F4 mix4(F4 a, F4 b, float t) {
#if !defined(__CUDACC__) && (defined(__SSE2__) || defined(_M_X64))
  const __m128 va = _mm_loadu_ps(&a.r);
  const __m128 m = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(&b.r), va), _mm_set1_ps(t)));
  F4 o;
  _mm_storeu_ps(&o.r, m);
  return o;
#else
  return f4(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
#endif
}

LUME_FN float lumaOf(F4 p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

// sum plus the luma of each of n packed pixels, added in order. On the CPU the
// lumas of four pixels are computed side by side with the same operations.
LUME_FN float addLumas(float sum, const uint32_t* px, int n) {
  int i = 0;
#if !defined(__CUDACC__) && (defined(__SSE2__) || defined(_M_X64))
  const __m128i mask = _mm_set1_epi32(1023);
  const __m128 top = _mm_set1_ps(1023.0f);
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128((const __m128i*)(px + i));
    const __m128 r = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(p, mask)), top);
    const __m128 g = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 10), mask)), top);
    const __m128 b = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 20), mask)), top);
    const __m128 l = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.2126f), r), _mm_mul_ps(_mm_set1_ps(0.7152f), g)),
                                _mm_mul_ps(_mm_set1_ps(0.0722f), b));
    float v[4];
    _mm_storeu_ps(v, l);
    sum += v[0];
    sum += v[1];
    sum += v[2];
    sum += v[3];
  }
#endif
  for (; i < n; ++i) sum += lumaOf(unpackPixel(px[i]));
  return sum;
}

// Sum of absolute differences between the block of `later` at (x0, y0) and the
// block of `earlier` displaced by (dx, dy); reads are clamped into the image.
LUME_FN float blockSad(const BmArgs& a, int x0, int y0, int dx, int dy) {
  const int W = a.lumWidth, H = a.lumHeight, B = a.block;
  float sum = 0.0f;
  if (x0 + B <= W && y0 + B <= H && x0 + dx >= 0 && y0 + dy >= 0 && x0 + dx + B <= W && y0 + dy + B <= H) {
    // Every read lies inside both images: no clamping needed.
    for (int v = 0; v < B; ++v) {
      const float* l = a.later + (int64_t)(y0 + v) * W + x0;
      const float* e = a.earlier + (int64_t)(y0 + v + dy) * W + x0 + dx;
      for (int u = 0; u < B; ++u) sum += fabsf(l[u] - e[u]);
    }
    return sum;
  }
  for (int v = 0; v < B; ++v) {
    const int ly = clampi(y0 + v, 0, H - 1), ey = clampi(y0 + v + dy, 0, H - 1);
    const float* l = a.later + (int64_t)ly * W;
    const float* e = a.earlier + (int64_t)ey * W;
    for (int u = 0; u < B; ++u) sum += fabsf(l[clampi(x0 + u, 0, W - 1)] - e[clampi(x0 + u + dx, 0, W - 1)]);
  }
  return sum;
}

// blockSad of `count` candidates (dx0 + i x stride, dy) at once, each summed in
// the same order as blockSad; every read must lie inside both images. The
// candidates are independent, so the CPU works on several side by side.
constexpr int kSadBatch = 32;
template <int Stride>
LUME_FN void blockSadRow(const BmArgs& a, int x0, int y0, int dx0, int dy, int count, float* sums) {
  const int W = a.lumWidth, B = a.block;
  for (int i = 0; i < count; ++i) sums[i] = 0.0f;
  for (int v = 0; v < B; ++v) {
    const float* l = a.later + (int64_t)(y0 + v) * W + x0;
    const float* e = a.earlier + (int64_t)(y0 + v + dy) * W + x0 + dx0;
    for (int u = 0; u < B; ++u) {
      const float lv = l[u];
      const float* eu = e + u;
      for (int i = 0; i < count; ++i) sums[i] += fabsf(lv - eu[i * Stride]);
    }
  }
}

// The push of a pixel in analysis pixels before scaling: the bilinear blend of
// four motion vectors (m00 m10 on the upper row, by wx; then the lower row, by
// wy), moved toward the own block's vector by hardness.
LUME_FN void blendMotion(const BlockMotion& m00, const BlockMotion& m10, const BlockMotion& m01,
                         const BlockMotion& m11, const BlockMotion& own, float wx, float wy, float hardness,
                         float& ox, float& oy) {
#if !defined(__CUDACC__) && (defined(__SSE2__) || defined(_M_X64))
  // The same operations on (dx, dy) side by side.
  const __m128 a = _mm_loadu_ps(&m00.dx), b = _mm_loadu_ps(&m10.dx);
  const __m128 c = _mm_loadu_ps(&m01.dx), d = _mm_loadu_ps(&m11.dx);
  const __m128 vx = _mm_set1_ps(wx);
  const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), vx));
  const __m128 bot = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), vx));
  const __m128 i = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bot, top), _mm_set1_ps(wy)));
  const __m128 o = _mm_add_ps(i, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(&own.dx), i), _mm_set1_ps(hardness)));
  ox = _mm_cvtss_f32(o);
  oy = _mm_cvtss_f32(_mm_shuffle_ps(o, o, 1));
#else
  const float ix = lerpf(lerpf(m00.dx, m10.dx, wx), lerpf(m01.dx, m11.dx, wx), wy);
  const float iy = lerpf(lerpf(m00.dy, m10.dy, wx), lerpf(m01.dy, m11.dy, wx), wy);
  ox = ix + (own.dx - ix) * hardness;
  oy = iy + (own.dy - iy) * hardness;
#endif
}

// floor() as an int, exact for every float and cheap on the CPU: NaN and values
// beyond +-1e9 go to the ends of that range like floorToInt.
LUME_FN int floorFast(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  const int t = (int)v;
  return (float)t > v ? t - 1 : t;
}

// clampi(floorToInt(v), 0, n - 1) in fewer steps: below 0 (or NaN) the first
// index, from n on the last, in between truncation is the floor.
LUME_FN int floorIndex(float v, int n) {
  if (!(v >= 0.0f)) return 0;
  return v < (float)n ? (int)v : n - 1;
}

LUME_FN float unitHash24(uint32_t v) { return (float)(lowbias32(v) & 0xFFFFFFu) / 16777215.0f; }

// What a warp pixel needs of its row: computed once per row on the CPU.
struct WarpRow {
  float fy;
  int by;                   // own block row
  float wy;                 // weight of the lower of the two block rows around the pixel
  const BlockMotion* own;   // the grid row of the own block
  const BlockMotion* upper; // the two grid rows around the pixel
  const BlockMotion* lower;
  NoiseAxis flowY;          // the self flow's noise along y (with self flow)
};

LUME_FN const BlockMotion* motionRow(const WarpArgs& a, int by) {
  return a.motion + (int64_t)clampi(by, 0, a.gridHeight - 1) * a.gridWidth;
}

MELT_FN WarpRow warpRow(const WarpArgs& a, int y) {
  WarpRow r;
  r.fy = (float)y;
  const float q = r.fy / a.blockPx;
  r.by = (int)q;
  const float v = q - 0.5f;
  const int r0 = floorFast(v);
  r.wy = v - (float)r0;
  r.own = motionRow(a, r.by);
  r.upper = motionRow(a, r0);
  r.lower = motionRow(a, r0 + 1);
  r.flowY = NoiseAxis{0, 0.0f};
  if (a.selfFlow > 0.0f) r.flowY = noiseAxis(r.fy / a.flowScale - 0.007f * a.time);
  return r;
}

// What a warp pixel needs of its column: computed once per column on the CPU.
struct WarpCol {
  int bx;      // own block column
  int own;     // its grid index, clamped
  int left;    // the two grid columns around the pixel, clamped
  int right;
  float wx;    // weight of the right one
  NoiseAxis flowX;  // the self flow's noise along x (with self flow)
  float drop;  // the run down's upward push of the column (with run down; 0 where it does not run)
};

MELT_FN WarpCol warpCol(const WarpArgs& a, int x) {
  WarpCol c;
  const int last = a.gridWidth - 1;
  const float q = (float)x / a.blockPx;
  c.bx = (int)q;
  c.own = clampi(c.bx, 0, last);
  const float u = q - 0.5f;
  const int c0 = floorFast(u);
  c.left = clampi(c0, 0, last);
  c.right = clampi(c0 + 1, 0, last);
  c.wx = u - (float)c0;
  const float fx = (float)x;
  c.flowX = NoiseAxis{0, 0.0f};
  if (a.selfFlow > 0.0f) c.flowX = noiseAxis(fx / a.flowScale + 0.013f * a.time);
  c.drop = 0.0f;
  if (a.runDown > 0.0f) {
    // A fraction of the columns of width runWidth runs downward, each at its own speed.
    const uint32_t column = (uint32_t)(int)(fx / a.runWidth);
    const float h = unitHash24((column * 73856093u) ^ 0x5DB250F6u);
    if (h > 1.0f - fminf(a.runDown, 1.0f)) c.drop = (h * 6.0f + 1.5f) * a.scale * fminf(a.runDown, 1.5f);
  }
  return c;
}

// The self flow's push along x (flowX) and y (flowY) at the noise value n.
LUME_FN void selfFlowPush(const WarpArgs& a, float n, float& flowX, float& flowY) {
  float sn, cs;
  sinCos(12.566f * n, sn, cs);
  const float k = 2.5f * a.selfFlow * a.scale;
  flowX = k * cs;
  flowY = k * sn - 2.0f * a.selfFlow * a.tilt * a.scale;
}

// The self flow's noise at a pixel, from its column's and row's axes.
LUME_FN float selfFlowNoise(const WarpRow& r, const WarpCol& c) {
  return noiseAcrossY(noiseAlongX(c.flowX, r.flowY.cell, 7u), noiseAlongX(c.flowX, nextCell(r.flowY.cell), 7u),
                      r.flowY.weight);
}

// The crack of block (bx, by): whether it cracks this frame and its push.
LUME_FN bool crackPush(const WarpArgs& a, int bx, int by, float& pushX, float& pushY) {
  const uint32_t fi = (uint32_t)a.frame;
  if (!(a.crack * 0.06f > hash01(bx, by, 3u * fi + 1u))) return false;
  pushX = (hash01(bx, by, 3u * fi + 2u) - 0.5f) * 2.0f * (float)a.range * a.step;
  pushY = (hash01(bx, by, 3u * fi + 3u) - 0.5f) * 2.0f * (float)a.range * a.step;
  return true;
}

// Whether block (bx, by) returns to the live picture this frame.
LUME_FN bool repairsBlock(const WarpArgs& a, int bx, int by) {
  return a.repair * 0.12f > hash01(bx, by, 5u * (uint32_t)a.frame + 11u);
}

// The chroma fault of block (bx, by), on cells of 2 x 2 blocks: whether it
// has one this frame and its tint.
LUME_FN bool chromaTint(const WarpArgs& a, int bx, int by, float& tr, float& tg, float& tb) {
  const uint32_t fi = (uint32_t)a.frame;
  const int cx = bx / 2, cy = by / 2;
  if (!(a.chroma * 0.03f > hash01(cx, cy, 7u * fi + 5u))) return false;
  const float h = hash01(cx, cy, 7u * fi + 6u);
  const float f = (h - truncf(h)) * 6.0f;
  const int sector = (int)f;
  const float fr = f - (float)sector;
  switch (sector) {
    case 0: tr = 1.0f; tg = 1.0f - (1.0f - fr) * 0.35f; tb = 0.65f; break;
    case 1: tr = 1.0f - fr * 0.35f; tg = 1.0f; tb = 0.65f; break;
    case 2: tr = 0.65f; tg = 1.0f; tb = 1.0f - (1.0f - fr) * 0.35f; break;
    case 3: tr = 0.65f; tg = 1.0f - fr * 0.35f; tb = 1.0f; break;
    case 4: tr = 1.0f - (1.0f - fr) * 0.35f; tg = 0.65f; tb = 1.0f; break;
    default: tr = 1.0f; tg = 0.65f; tb = 1.0f - fr * 0.35f; break;
  }
  return true;
}

// A chroma fault's tint over C; alpha unchanged.
LUME_FN void applyChroma(F4& C, float tr, float tg, float tb) {
  const float lum = 0.0722f * C.b + 0.2126f * C.r + 0.7152f * C.g + 0.4f;
  C.r += (tr * lum - C.r) * 0.7f;
  C.g += (tg * lum - C.g) * 0.7f;
  C.b += (tb * lum - C.b) * 0.7f;
}

// True when a step uses any of the effects beyond push and recovery.
LUME_FN bool warpExtras(const WarpArgs& a) {
  return a.selfFlow > 0.0f || a.runDown > 0.0f || a.crack > 0.0f || a.area != 0 || a.repair > 0.0f ||
         a.chroma > 0.0f;
}

// One melt step at output pixel (x, y) of row r. Without Extras the effects
// that warpExtras reports are known to be off (the CPU loop of a plain step
// then skips their tests).
template <bool Extras>
MELT_FN F4 warpPixel(const WarpArgs& a, const WarpRow& r, const WarpCol& c, int x, int y) {
  const float fx = (float)x, fy = r.fy;

  // Own block and the smooth field between block centres.
  const int bx = c.bx, by = r.by;
  const BlockMotion& own = r.own[c.own];
  float ox, oy;
  blendMotion(r.upper[c.left], r.upper[c.right], r.lower[c.left], r.lower[c.right], own, c.wx, r.wy, a.hardness, ox,
              oy);
  ox = ox * a.step * a.push;
  oy = oy * a.step * a.push;

  if (Extras && a.selfFlow > 0.0f) {
    float flowX, flowY;
    selfFlowPush(a, selfFlowNoise(r, c), flowX, flowY);
    ox += flowX;
    oy += flowY;
  }
  if (Extras && a.runDown > 0.0f) oy -= c.drop;
  float crackX, crackY;
  if (Extras && a.crack > 0.0f && crackPush(a, bx, by, crackX, crackY)) {
    ox += crackX;
    oy += crackY;
  }

  const int sx = floorIndex(fx + ox + 0.5f, a.width);
  const int sy = floorIndex(fy + oy + 0.5f, a.height);
  const F4 P = a.prev[(int64_t)sy * a.width + sx];
  const F4 Lv = unpackPixel(a.live[(int64_t)y * a.width + x]);

  float w = 1.0f;
  if (Extras && a.area != 0) {
    float n;
    if (a.area == 1)
      n = lumaOf(Lv);
    else if (a.area == 2)
      n = 1.0f - lumaOf(Lv);
    else if (a.area == 3)
      n = valueNoise(0.02f * a.time + fx / (1.5f * a.flowScale), fy / (1.5f * a.flowScale), 99u);
    else
      n = own.magnitude;
    w = smoothStep(a.threshold - a.softness, a.threshold + a.softness, n);
    if (a.invert) w = 1.0f - w;
  }

  F4 C = mix4(Lv, P, w);
  if (a.recovery > 0.0f) C = mix4(C, Lv, a.recovery);
  if (Extras && a.repair > 0.0f && repairsBlock(a, bx, by)) C = Lv;
  float tr, tg, tb;
  if (Extras && a.chroma > 0.0f && chromaTint(a, bx, by, tr, tg, tb)) applyChroma(C, tr, tg, tb);
  return C;
}

// The melt and live frame at (px, py) after punch-through and the composite mode.
LUME_FN F4 meltEval(const MeltFinalArgs& a, int px, int py) {
  px = clampi(px, 0, a.width - 1);
  py = clampi(py, 0, a.height - 1);
  const int64_t i = (int64_t)py * a.width + px;
  F4 m = a.melt[i];
  const F4 Lv = unpackPixel(a.live[i]);
  if (a.punch > 0.0f) {
    const int cx = clampi((int)((float)px / a.blockPx), 0, a.gridWidth - 1);
    const int cy = clampi((int)((float)py / a.blockPx), 0, a.gridHeight - 1);
    const float k = clampf(a.mask[(int64_t)cy * a.gridWidth + cx] * a.punch, 0.0f, 1.0f);
    F4 fill;
    if (a.fill == 0)
      fill = Lv;
    else if (a.fill == 1)
      fill = f4(0.0f, 0.0f, 0.0f, 1.0f);
    else
      fill = f4(1.0f - Lv.r, 1.0f - Lv.g, 1.0f - Lv.b, 1.0f);
    m = f4(m.r + (fill.r - m.r) * k, m.g + (fill.g - m.g) * k, m.b + (fill.b - m.b) * k, m.a + (fill.a - m.a) * k);
  }
  if (a.composite == 1)
    return f4(1.0f - (1.0f - Lv.r) * (1.0f - m.r), 1.0f - (1.0f - Lv.g) * (1.0f - m.g),
              1.0f - (1.0f - Lv.b) * (1.0f - m.b), Lv.a);
  if (a.composite == 2) return f4(fabsf(m.r - Lv.r), fabsf(m.g - Lv.g), fabsf(m.b - Lv.b), Lv.a);
  if (a.composite == 3) {
    const float k = clampf(3.0f * (fabsf(m.r - Lv.r) + fabsf(m.g - Lv.g) + fabsf(m.b - Lv.b)), 0.0f, 1.0f);
    return f4(Lv.r + ((1.0f - m.r) - Lv.r) * k, Lv.g + ((1.0f - m.g) - Lv.g) * k, Lv.b + ((1.0f - m.b) - Lv.b) * k,
              Lv.a);
  }
  return m;
}

}  // namespace lume

// Mean luma of the source pixels under each analysis pixel.
LUME_KERNEL(k_lums, lume::LumsArgs) {
  using namespace lume;
  int x0 = (int)(a.step * (float)x), x1 = (int)(a.step * (float)(x + 1));
  int y0 = (int)(a.step * (float)y), y1 = (int)(a.step * (float)(y + 1));
  if (x1 <= x0) x1 = x0 + 1;
  if (y1 <= y0) y1 = y0 + 1;
  float sum = 0.0f;
  const bool inside = x0 >= 0 && x1 <= a.srcWidth;
  for (int v = y0; v < y1; ++v) {
    const uint32_t* row = a.src + (int64_t)clampi(v, 0, a.srcHeight - 1) * a.srcWidth;
    if (inside)
      sum = addLumas(sum, row + x0, x1 - x0);
    else
      for (int u = x0; u < x1; ++u) sum += lumaOf(unpackPixel(row[clampi(u, 0, a.srcWidth - 1)]));
  }
  a.out[(int64_t)y * a.width + x] = sum / (float)((x1 - x0) * (y1 - y0));
}

// Block matching: the offset into the earlier image that best matches each block
// of the later one. Standing still is preferred unless a candidate is more than
// 2 % better; ranges above 6 scan every other offset and refine around the winner.
LUME_KERNEL(k_bm, lume::BmArgs) {
  using namespace lume;
  const int x0 = a.block * x, y0 = a.block * y, R = a.range;
  float best = 0.98f * blockSad(a, x0, y0, 0, 0);
  int bdx = 0, bdy = 0;
  const int step = R > 6 ? 2 : 1;
#if defined(__CUDACC__)
  for (int dy = -R; dy <= R; dy += step)
    for (int dx = -R; dx <= R; dx += step) {
      if (dx == 0 && dy == 0) continue;
      const float s = blockSad(a, x0, y0, dx, dy);
      if (s < best) {
        best = s;
        bdx = dx;
        bdy = dy;
      }
    }
#else
  // The same scan, a batch of offsets along a row at a time where every read
  // of the batch lies inside the images.
  const int n = 2 * R / step + 1;  // offsets per row: -R, -R + step, ... up to R
  const int W = a.lumWidth, H = a.lumHeight, B = a.block;
  float sums[kSadBatch];
  for (int dy = -R; dy <= R; dy += step)
    for (int first = 0; first < n; first += kSadBatch) {
      const int count = n - first < kSadBatch ? n - first : kSadBatch;
      const int dx0 = -R + first * step, dxLast = dx0 + (count - 1) * step;
      const bool inside = x0 + B <= W && y0 + B <= H && y0 + dy >= 0 && y0 + dy + B <= H && x0 + dx0 >= 0 &&
                          x0 + dxLast + B <= W;
      if (inside && step == 1)
        blockSadRow<1>(a, x0, y0, dx0, dy, count, sums);
      else if (inside)
        blockSadRow<2>(a, x0, y0, dx0, dy, count, sums);
      else
        for (int i = 0; i < count; ++i) sums[i] = blockSad(a, x0, y0, dx0 + i * step, dy);
      for (int i = 0; i < count; ++i) {
        const int dx = dx0 + i * step;
        if (dx == 0 && dy == 0) continue;
        if (sums[i] < best) {
          best = sums[i];
          bdx = dx;
          bdy = dy;
        }
      }
    }
#endif
  if (R > 6) {
    const int cx = bdx, cy = bdy;
    for (int ddy = -1; ddy <= 1; ++ddy)
      for (int ddx = -1; ddx <= 1; ++ddx) {
        // The winner itself cannot beat its own cost.
        if (ddx == 0 && ddy == 0) continue;
        const float s = blockSad(a, x0, y0, cx + ddx, cy + ddy);
        if (s < best) {
          best = s;
          bdx = cx + ddx;
          bdy = cy + ddy;
        }
      }
  }
  BlockMotion m;
  m.dx = (float)bdx;
  m.dy = (float)bdy;
  m.magnitude = hypotf(m.dx, m.dy) / (float)(R > 1 ? R : 1);
  m.reserved = 0.0f;
  a.out[(int64_t)y * a.width + x] = m;
}

// Each vector pulled toward the mean of the blocks around it (itself included).
LUME_KERNEL(k_coh, lume::CohArgs) {
  using namespace lume;
  float sx = 0.0f, sy = 0.0f;
  int n = 0;
  for (int by = y - 1; by <= y + 1; ++by) {
    if (by < 0 || by >= a.height) continue;
    for (int bx = x - 1; bx <= x + 1; ++bx) {
      if (bx < 0 || bx >= a.width) continue;
      const BlockMotion& m = a.in[(int64_t)by * a.width + bx];
      sx += m.dx;
      sy += m.dy;
      ++n;
    }
  }
  const int64_t i = (int64_t)y * a.width + x;
  BlockMotion m = a.in[i];
  m.dx += a.amount * (sx / (float)n - m.dx);
  m.dy += a.amount * (sy / (float)n - m.dy);
  a.out[i] = m;
}

// The seed frame unpacked into the first melt picture.
LUME_KERNEL(k_meltinit, lume::MeltInitArgs) {
  using namespace lume;
  const int sx = clampi(x, 0, a.width - 1), sy = clampi(y, 0, a.height - 1);
  a.out[(int64_t)y * a.width + x] = unpackPixel(a.src[(int64_t)sy * a.width + sx]);
}

// One melt step: push, flows, damage, area, recovery, repair and chroma faults.
// The pixel rule takes its row's and column's values from warpRow and warpCol:
// once per row and column on the CPU, once per pixel on the GPU.
#if defined(__CUDACC__)
extern "C" __global__ void k_warp(const lume::WarpArgs a) {
  const int x = (int)(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = (int)(blockIdx.y * blockDim.y + threadIdx.y);
  if (x >= a.width || y >= a.height) return;
  a.out[(int64_t)y * a.width + x] = lume::warpPixel<true>(a, lume::warpRow(a, y), lume::warpCol(a, x), x, y);
}
#else
namespace lume {

constexpr int kWarpStrip = 256;

// The motion of a plain step along a strip of columns: for the two grid rows
// around the current row, the blend of each column's left and right vectors
// (the `top` and `bot` of blendMotion), and each column's own vector.
struct WarpStripMotion {
  float topDx[kWarpStrip], topDy[kWarpStrip];
  float botDx[kWarpStrip], botDy[kWarpStrip];
  float ownDx[kWarpStrip], ownDy[kWarpStrip];
};

// topDx .. botDy for the grid rows `upper` and `lower`, as blendMotion blends them.
inline void warpStripBlend(WarpStripMotion& t, const WarpCol* cols, int n, const BlockMotion* upper,
                           const BlockMotion* lower) {
  for (int i = 0; i < n; ++i) {
    const WarpCol& c = cols[i];
    const float wx = c.wx;
    t.topDx[i] = upper[c.left].dx + (upper[c.right].dx - upper[c.left].dx) * wx;
    t.topDy[i] = upper[c.left].dy + (upper[c.right].dy - upper[c.left].dy) * wx;
    t.botDx[i] = lower[c.left].dx + (lower[c.right].dx - lower[c.left].dx) * wx;
    t.botDy[i] = lower[c.left].dy + (lower[c.right].dy - lower[c.left].dy) * wx;
  }
}

inline void warpStripOwn(WarpStripMotion& t, const WarpCol* cols, int n, const BlockMotion* own) {
  for (int i = 0; i < n; ++i) {
    t.ownDx[i] = own[cols[i].own].dx;
    t.ownDy[i] = own[cols[i].own].dy;
  }
}

// What a step with damage or self flow (but every area) adds along one row of
// a strip: the pushes beyond the motion, each added on its own in the rule's
// order (self flow, run down, crack), and the blocks whose pixel the rule then
// replaces (repair) or tints (chroma), which the rows patch after the pixels.
struct WarpStripDamage {
  bool flow, run, crack, patches;
  float flowX[kWarpStrip], flowY[kWarpStrip];
  float drop[kWarpStrip];
  float crackX[kWarpStrip], crackY[kWarpStrip];
  uint8_t patch[kWarpStrip];  // kPatchRepair, kPatchChroma
  float tint[kWarpStrip][3];
  // The self flow's noise along x for the lattice row `cell` and the one
  // below it, per column.
  float lower[kWarpStrip], upper[kWarpStrip];
  int32_t cell;
  bool noiseReady;
  int blockRow;  // the block row of crackX .. tint; -1 before the first
  static constexpr uint8_t kPatchRepair = 1, kPatchChroma = 2;

  void begin(const WarpArgs& a, const WarpCol* cols, int n) {
    flow = a.selfFlow > 0.0f;
    run = a.runDown > 0.0f;
    crack = a.crack > 0.0f;
    patches = a.repair > 0.0f || a.chroma > 0.0f;
    noiseReady = false;
    blockRow = -1;
    if (run)
      for (int i = 0; i < n; ++i) drop[i] = cols[i].drop;
  }

  // The block values of row r's blocks, once per block of the strip.
  void blocks(const WarpArgs& a, const WarpRow& r, const WarpCol* cols, int n) {
    if ((!crack && !patches) || r.by == blockRow) return;
    blockRow = r.by;
    int bx = 0;
    float cx = 0.0f, cy = 0.0f, tr = 0.0f, tg = 0.0f, tb = 0.0f;
    uint8_t pt = 0;
    for (int i = 0; i < n; ++i) {
      if (i == 0 || cols[i].bx != bx) {
        bx = cols[i].bx;
        cx = cy = 0.0f;  // adding zero to a push changes no sample position
        if (crack) crackPush(a, bx, r.by, cx, cy);
        pt = 0;
        if (a.repair > 0.0f && repairsBlock(a, bx, r.by)) pt |= kPatchRepair;
        if (a.chroma > 0.0f && chromaTint(a, bx, r.by, tr, tg, tb)) pt |= kPatchChroma;
      }
      crackX[i] = cx;
      crackY[i] = cy;
      patch[i] = pt;
      tint[i][0] = tr;
      tint[i][1] = tg;
      tint[i][2] = tb;
    }
  }

  // The self flow's noise blends along x for row r's lattice row.
  void flowNoise(const WarpCol* cols, int n, const WarpRow& r) {
    if (noiseReady && r.flowY.cell == cell) return;
    cell = r.flowY.cell;
    noiseReady = true;
    const int32_t below = nextCell(cell);
    NoiseAxis last{0, 0.0f};
    float h00 = 0.0f, h10 = 0.0f, h01 = 0.0f, h11 = 0.0f;
    for (int i = 0; i < n; ++i) {
      const NoiseAxis x = cols[i].flowX;
      if (i == 0 || x.cell != last.cell) {  // the lattice values of the column's cell
        const int32_t next = nextCell(x.cell);
        h00 = hash01(x.cell, cell, 7u);
        h10 = hash01(next, cell, 7u);
        h01 = hash01(x.cell, below, 7u);
        h11 = hash01(next, below, 7u);
      }
      last = x;
      lower[i] = h00 + (h10 - h00) * x.weight;  // noiseAlongX of the two lattice rows
      upper[i] = h01 + (h11 - h01) * x.weight;
    }
  }

  // The patched pixels of a row of the strip, after the row's pixels are written.
  void patchRow(const WarpArgs& a, F4* out, const uint32_t* live, int n) const {
    if (!patches) return;
    for (int i = 0; i < n; ++i) {
      if (!patch[i]) continue;
      F4 C = out[i];
      if (patch[i] & kPatchRepair) C = unpackPixel(live[i]);
      if (patch[i] & kPatchChroma) applyChroma(C, tint[i][0], tint[i][1], tint[i][2]);
      out[i] = C;
    }
  }
};

#if defined(LUME_CPU_SSE)
// floorIndex on four lanes: cvttps truncates, which is the floor from 0 on.
inline __m128i floorIndex4(__m128 v, __m128 n, __m128i last) {
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128i inside = _mm_castps_si128(_mm_cmplt_ps(v, n));
  const __m128i r = _mm_or_si128(_mm_and_si128(inside, t), _mm_andnot_si128(inside, last));
  return _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(v, _mm_setzero_ps())), r);  // below 0 or NaN: 0
}

// unpackPixel of four packed pixels, as four pixels (the same divisions the
// unpack table holds).
inline void unpack4(const uint32_t* px, __m128 out[4]) {
  const __m128i p = _mm_loadu_si128((const __m128i*)px);
  const __m128i m = _mm_set1_epi32(1023);
  const __m128 top = _mm_set1_ps(1023.0f);
  __m128 r = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(p, m)), top);
  __m128 g = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 10), m)), top);
  __m128 b = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 20), m)), top);
  __m128 a = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(p, 30)), _mm_set1_ps(3.0f));
  _MM_TRANSPOSE4_PS(r, g, b, a);
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// The self flow's pushes of row r into d, four columns at a time; returns the
// first column left undone.
inline int warpFlow4(const WarpArgs& a, const WarpRow& r, WarpStripDamage& d, int i, int n) {
  const __m128 wy = _mm_set1_ps(r.flowY.weight), turn = _mm_set1_ps(12.566f);
  const __m128 k = _mm_set1_ps(2.5f * a.selfFlow * a.scale), tilt = _mm_set1_ps(2.0f * a.selfFlow * a.tilt * a.scale);
  for (; i + 4 <= n; i += 4) {
    const __m128 lo = _mm_loadu_ps(d.lower + i);
    const __m128 noise = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(d.upper + i), lo), wy));
    __m128 sn, cs;
    Lanes4::sinCos(_mm_mul_ps(turn, noise), sn, cs);
    _mm_storeu_ps(d.flowX + i, _mm_mul_ps(k, cs));
    _mm_storeu_ps(d.flowY + i, _mm_sub_ps(_mm_mul_ps(k, sn), tilt));
  }
  return i;
}

// warpPixel for the pixels [i, n) of a strip row from column x0, four at a
// time, with the strip's motion for this row in t, for a step whose area is
// everywhere: a plain step, or one with the damage and self flow of d, whose
// patches the caller applies; returns the first pixel left undone.
inline int warpPlain4(const WarpArgs& a, const WarpRow& r, const WarpStripMotion& t, int x0, int i, int n, int y,
                      const WarpStripDamage* d = nullptr) {
  const __m128 wy = _mm_set1_ps(r.wy), hard = _mm_set1_ps(a.hardness);
  const __m128 step = _mm_set1_ps(a.step), push = _mm_set1_ps(a.push), half = _mm_set1_ps(0.5f);
  const __m128 fy = _mm_set1_ps(r.fy), wF = _mm_set1_ps((float)a.width), hF = _mm_set1_ps((float)a.height);
  const __m128i wLast = _mm_set1_epi32(a.width - 1), hLast = _mm_set1_epi32(a.height - 1);
  const __m128 recovery = _mm_set1_ps(a.recovery);
  const bool recover = a.recovery > 0.0f;
  const uint32_t* live = a.live + (int64_t)y * a.width + x0;
  F4* out = a.out + (int64_t)y * a.width + x0;
  __m128i xi = _mm_add_epi32(_mm_set1_epi32(x0 + i), _mm_set_epi32(3, 2, 1, 0));
  for (; i + 4 <= n; i += 4, xi = _mm_add_epi32(xi, _mm_set1_epi32(4))) {
    const __m128 tdx = _mm_loadu_ps(t.topDx + i), tdy = _mm_loadu_ps(t.topDy + i);
    const __m128 idx = _mm_add_ps(tdx, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(t.botDx + i), tdx), wy));
    const __m128 idy = _mm_add_ps(tdy, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(t.botDy + i), tdy), wy));
    __m128 ox = _mm_add_ps(idx, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(t.ownDx + i), idx), hard));
    __m128 oy = _mm_add_ps(idy, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(t.ownDy + i), idy), hard));
    ox = _mm_mul_ps(_mm_mul_ps(ox, step), push);
    oy = _mm_mul_ps(_mm_mul_ps(oy, step), push);
    if (d && d->flow) {
      ox = _mm_add_ps(ox, _mm_loadu_ps(d->flowX + i));
      oy = _mm_add_ps(oy, _mm_loadu_ps(d->flowY + i));
    }
    if (d && d->run) oy = _mm_sub_ps(oy, _mm_loadu_ps(d->drop + i));
    if (d && d->crack) {
      ox = _mm_add_ps(ox, _mm_loadu_ps(d->crackX + i));
      oy = _mm_add_ps(oy, _mm_loadu_ps(d->crackY + i));
    }
    const __m128i sx = floorIndex4(_mm_add_ps(_mm_add_ps(_mm_cvtepi32_ps(xi), ox), half), wF, wLast);
    const __m128i sy = floorIndex4(_mm_add_ps(_mm_add_ps(fy, oy), half), hF, hLast);
    alignas(16) int32_t col[4], row[4];
    _mm_store_si128((__m128i*)col, sx);
    _mm_store_si128((__m128i*)row, sy);
    __m128 L[4];
    unpack4(live + i, L);
    for (int j = 0; j < 4; ++j) {
      const __m128 P = _mm_loadu_ps(&a.prev[(int64_t)row[j] * a.width + col[j]].r);
      __m128 C = _mm_add_ps(L[j], _mm_sub_ps(P, L[j]));  // mix4(Lv, P, 1)
      if (recover) C = _mm_add_ps(C, _mm_mul_ps(_mm_sub_ps(L[j], C), recovery));
      _mm_storeu_ps(&out[i + j].r, C);
    }
  }
  return i;
}
#endif

#if defined(LUME_CPU_SSE) && defined(LUME_CPU_AVX2)
// Eight pixels side by side with AVX2 where the processor has it: the same
// operations on every lane as warpPlain4, so the same bits.
#define MELT_WARP_AVX2 1
#define MELT_AVX2 __attribute__((target("avx2"))) inline

MELT_AVX2 __m256i floorIndex8(__m256 v, __m256 n, __m256i last) {
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256i inside = _mm256_castps_si256(_mm256_cmp_ps(v, n, _CMP_LT_OQ));
  const __m256i r = _mm256_blendv_epi8(last, t, inside);
  return _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ)), r);
}

// unpackPixel of eight packed pixels, two pixels to a register: out[k] holds
// pixels 2k and 2k + 1.
MELT_AVX2 void unpack8(const uint32_t* px, __m256 out[4]) {
  const __m256i p = _mm256_loadu_si256((const __m256i*)px);
  const __m256i m = _mm256_set1_epi32(1023);
  const __m256 top = _mm256_set1_ps(1023.0f);
  const __m256 r = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, m)), top);
  const __m256 g = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 10), m)), top);
  const __m256 b = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 20), m)), top);
  const __m256 a = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 30)), _mm256_set1_ps(3.0f));
  const __m256 rg0 = _mm256_unpacklo_ps(r, g), ba0 = _mm256_unpacklo_ps(b, a);
  const __m256 rg1 = _mm256_unpackhi_ps(r, g), ba1 = _mm256_unpackhi_ps(b, a);
  const __m256 q0 = _mm256_shuffle_ps(rg0, ba0, 0x44), q1 = _mm256_shuffle_ps(rg0, ba0, 0xEE);  // 0|4, 1|5
  const __m256 q2 = _mm256_shuffle_ps(rg1, ba1, 0x44), q3 = _mm256_shuffle_ps(rg1, ba1, 0xEE);  // 2|6, 3|7
  out[0] = _mm256_permute2f128_ps(q0, q1, 0x20);
  out[1] = _mm256_permute2f128_ps(q2, q3, 0x20);
  out[2] = _mm256_permute2f128_ps(q0, q1, 0x31);
  out[3] = _mm256_permute2f128_ps(q2, q3, 0x31);
}

// unpack8 into eight pixels in memory.
MELT_AVX2 void unpack8Into(const uint32_t* px, F4* out) {
  __m256 v[4];
  unpack8(px, v);
  for (int k = 0; k < 4; ++k) _mm256_storeu_ps(&out[2 * k].r, v[k]);
}

// warpFlow4 eight columns at a time.
MELT_AVX2 int warpFlow8(const WarpArgs& a, const WarpRow& r, WarpStripDamage& d, int i, int n) {
  const __m256 wy = _mm256_set1_ps(r.flowY.weight), turn = _mm256_set1_ps(12.566f);
  const __m256 k = _mm256_set1_ps(2.5f * a.selfFlow * a.scale);
  const __m256 tilt = _mm256_set1_ps(2.0f * a.selfFlow * a.tilt * a.scale);
  for (; i + 8 <= n; i += 8) {
    const __m256 lo = _mm256_loadu_ps(d.lower + i);
    const __m256 noise = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(d.upper + i), lo), wy));
    __m256 sn, cs;
    Lanes8::sinCos(_mm256_mul_ps(turn, noise), sn, cs);
    _mm256_storeu_ps(d.flowX + i, _mm256_mul_ps(k, cs));
    _mm256_storeu_ps(d.flowY + i, _mm256_sub_ps(_mm256_mul_ps(k, sn), tilt));
  }
  return i;
}

// warpPlain4 eight pixels at a time.
MELT_AVX2 int warpPlain8(const WarpArgs& a, const WarpRow& r, const WarpStripMotion& t, int x0, int i, int n, int y,
                         const WarpStripDamage* d = nullptr) {
  const __m256 wy = _mm256_set1_ps(r.wy), hard = _mm256_set1_ps(a.hardness);
  const __m256 step = _mm256_set1_ps(a.step), push = _mm256_set1_ps(a.push), half = _mm256_set1_ps(0.5f);
  const __m256 fy = _mm256_set1_ps(r.fy), wF = _mm256_set1_ps((float)a.width), hF = _mm256_set1_ps((float)a.height);
  const __m256i wLast = _mm256_set1_epi32(a.width - 1), hLast = _mm256_set1_epi32(a.height - 1);
  const __m256 recovery = _mm256_set1_ps(a.recovery);
  const bool recover = a.recovery > 0.0f;
  const uint32_t* live = a.live + (int64_t)y * a.width + x0;
  F4* out = a.out + (int64_t)y * a.width + x0;
  __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x0 + i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (; i + 8 <= n; i += 8, xi = _mm256_add_epi32(xi, _mm256_set1_epi32(8))) {
    const __m256 tdx = _mm256_loadu_ps(t.topDx + i), tdy = _mm256_loadu_ps(t.topDy + i);
    const __m256 idx = _mm256_add_ps(tdx, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(t.botDx + i), tdx), wy));
    const __m256 idy = _mm256_add_ps(tdy, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(t.botDy + i), tdy), wy));
    __m256 ox = _mm256_add_ps(idx, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(t.ownDx + i), idx), hard));
    __m256 oy = _mm256_add_ps(idy, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(t.ownDy + i), idy), hard));
    ox = _mm256_mul_ps(_mm256_mul_ps(ox, step), push);
    oy = _mm256_mul_ps(_mm256_mul_ps(oy, step), push);
    if (d && d->flow) {
      ox = _mm256_add_ps(ox, _mm256_loadu_ps(d->flowX + i));
      oy = _mm256_add_ps(oy, _mm256_loadu_ps(d->flowY + i));
    }
    if (d && d->run) oy = _mm256_sub_ps(oy, _mm256_loadu_ps(d->drop + i));
    if (d && d->crack) {
      ox = _mm256_add_ps(ox, _mm256_loadu_ps(d->crackX + i));
      oy = _mm256_add_ps(oy, _mm256_loadu_ps(d->crackY + i));
    }
    const __m256i sx = floorIndex8(_mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(xi), ox), half), wF, wLast);
    const __m256i sy = floorIndex8(_mm256_add_ps(_mm256_add_ps(fy, oy), half), hF, hLast);
    alignas(32) int32_t col[8], row[8];
    _mm256_store_si256((__m256i*)col, sx);
    _mm256_store_si256((__m256i*)row, sy);
    __m256 L[4];
    unpack8(live + i, L);
    for (int k = 0; k < 4; ++k) {
      const F4* p0 = &a.prev[(int64_t)row[2 * k] * a.width + col[2 * k]];
      const F4* p1 = &a.prev[(int64_t)row[2 * k + 1] * a.width + col[2 * k + 1]];
      const __m256 P = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&p0->r)), _mm_loadu_ps(&p1->r), 1);
      __m256 C = _mm256_add_ps(L[k], _mm256_sub_ps(P, L[k]));  // mix4(Lv, P, 1)
      if (recover) C = _mm256_add_ps(C, _mm256_mul_ps(_mm256_sub_ps(L[k], C), recovery));
      _mm256_storeu_ps(&out[i + 2 * k].r, C);
    }
  }
  return i;
}
#endif

}  // namespace lume

#if defined(MELT_WARP_AVX2)
#define MELT_HAS_AVX2 cpuHasAvx2()
#else
#define MELT_HAS_AVX2 false
#endif

namespace lume {

// Rows [y0, y1) of the strip of n columns from x0, whose column values are
// cols. A step whose area is everywhere takes several pixels at a time with
// the strip's motion blended once per grid row, its self flow, run down and
// block damage worked out per row, column and block; every pixel keeps the
// rule's value. avx2 takes eight pixels at a time where the processor has it.
inline void warpStripRows(const WarpArgs& args, const WarpCol* cols, int x0, int n, int y0, int y1,
                          bool avx2 = MELT_HAS_AVX2) {
  const WarpArgs a = args;  // a local copy: the pixels' stores cannot alias it
  const bool extras = warpExtras(a);
#if defined(LUME_CPU_SSE)
  if (extras && a.area != 0) {
#else
  if (extras) {
#endif
    for (int y = y0; y < y1; ++y) {
      const WarpRow r = warpRow(a, y);
      F4* out = a.out + (int64_t)y * a.width + x0;
      for (int i = 0; i < n; ++i) out[i] = warpPixel<true>(a, r, cols[i], x0 + i, y);
    }
    return;
  }
#if defined(LUME_CPU_SSE)
  WarpStripMotion motion;
  const BlockMotion *upper = nullptr, *lower = nullptr, *own = nullptr;
  WarpStripDamage damage;
  if (extras) damage.begin(a, cols, n);
  const WarpStripDamage* d = extras ? &damage : nullptr;
  for (int y = y0; y < y1; ++y) {
    const WarpRow r = warpRow(a, y);
    F4* out = a.out + (int64_t)y * a.width + x0;
    if (r.upper != upper || r.lower != lower) {
      warpStripBlend(motion, cols, n, r.upper, r.lower);
      upper = r.upper;
      lower = r.lower;
    }
    if (r.own != own) {
      warpStripOwn(motion, cols, n, r.own);
      own = r.own;
    }
    if (extras) {
      damage.blocks(a, r, cols, n);
      if (damage.flow) {
        damage.flowNoise(cols, n, r);
        int i = 0;
#if defined(MELT_WARP_AVX2)
        if (avx2) i = warpFlow8(a, r, damage, i, n);
#endif
        i = warpFlow4(a, r, damage, i, n);
        for (; i < n; ++i)
          selfFlowPush(a, noiseAcrossY(damage.lower[i], damage.upper[i], r.flowY.weight), damage.flowX[i],
                       damage.flowY[i]);
      }
    }
    int i = 0;
#if defined(MELT_WARP_AVX2)
    if (avx2) i = warpPlain8(a, r, motion, x0, i, n, y, d);
#endif
    i = warpPlain4(a, r, motion, x0, i, n, y, d);
    if (extras) {
      damage.patchRow(a, out, a.live + (int64_t)y * a.width + x0, i);
      for (; i < n; ++i) out[i] = warpPixel<true>(a, r, cols[i], x0 + i, y);
    }
    for (; i < n; ++i) out[i] = warpPixel<false>(a, r, cols[i], x0 + i, y);
  }
#else
  for (int y = y0; y < y1; ++y) {
    const WarpRow r = warpRow(a, y);
    F4* out = a.out + (int64_t)y * a.width + x0;
    for (int i = 0; i < n; ++i) out[i] = warpPixel<false>(a, r, cols[i], x0 + i, y);
  }
#endif
  (void)avx2;
}

}  // namespace lume

// Column values for a strip of columns, then the strip's part of every row.
static void k_warp_rows(const lume::WarpArgs& a, int y0, int y1) {
  constexpr int kStrip = lume::kWarpStrip;
  lume::WarpCol cols[kStrip];
  for (int x0 = 0; x0 < a.width; x0 += kStrip) {
    const int n = a.width - x0 < kStrip ? a.width - x0 : kStrip;
    for (int i = 0; i < n; ++i) cols[i] = lume::warpCol(a, x0 + i);
    lume::warpStripRows(a, cols, x0, n, y0, y1);
  }
}
static const ::lume::KernelReg reg_k_warp = ::lume::rowKernel<lume::WarpArgs, &k_warp_rows>("k_warp");
#endif

// Stream-fault bands: strips shifted sideways and recoloured into a rainbow drift.
LUME_KERNEL(k_bits, lume::BitsArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  int j = 0;
  while (j < a.count && j < kMaxBands && !(a.top[j] <= y && y < a.top[j] + a.rows[j])) ++j;
  if (j >= a.count || j >= kMaxBands) {
    a.out[i] = a.in[i];
    return;
  }
  const int sx = clampi(x + a.shift[j], 0, a.width - 1);
  const F4 c = a.in[(int64_t)y * a.width + sx];
  const float v = lumaOf(c) * 0.9f + 0.35f;
  const float h = (float)x * 0.0004f + a.hue[j];
  const float f = (h - floorf(h)) * 6.0f;
  const int sector = (int)f;
  const float fr = f - (float)sector;
  const float q = v * (1.0f - fr), u = v * fr;
  F4 o;
  switch (sector) {
    case 0: o = f4(v, u, 0.0f, 1.0f); break;
    case 1: o = f4(q, v, 0.0f, 1.0f); break;
    case 2: o = f4(0.0f, v, u, 1.0f); break;
    case 3: o = f4(0.0f, q, v, 1.0f); break;
    case 4: o = f4(u, 0.0f, v, 1.0f); break;
    default: o = f4(v, 0.0f, q, 1.0f); break;
  }
  a.out[i] = o;
}

// The finished melt over the live frame: mirror, punch-through, composite mode,
// RGB offset and posterise.
LUME_KERNEL(k_meltfinal, lume::MeltFinalArgs) {
  using namespace lume;
  int mx = x, my = y;
  if ((a.mirror == 1 || a.mirror == 3) && x >= a.width / 2) mx = a.width - 1 - x;
  if ((a.mirror == 2 || a.mirror == 3) && y >= a.height / 2) my = a.height - 1 - y;
  F4 o = meltEval(a, mx, my);
  if (a.offsetLength > 0.01f) {
    const float fx = (float)mx, fy = (float)my;
    o.r = meltEval(a, floorToInt(fx + a.offsetX + 0.5f), floorToInt(fy + a.offsetY + 0.5f)).r;
    o.b = meltEval(a, floorToInt(fx - a.offsetX + 0.5f), floorToInt(fy - a.offsetY + 0.5f)).b;
  }
  if (a.posterise >= 2) {
    const float n = (float)(a.posterise - 1);
    o.r = floorf(clampf(o.r, 0.0f, 1.0f) * n + 0.5f) / n;
    o.g = floorf(clampf(o.g, 0.0f, 1.0f) * n + 0.5f) / n;
    o.b = floorf(clampf(o.b, 0.0f, 1.0f) * n + 0.5f) / n;
  }
  a.out[(int64_t)y * a.width + x] = o;
}
