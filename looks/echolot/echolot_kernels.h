// ECHOLOT kernels: the depth grid's colour samples, the point splatting through
// the virtual camera in every render style, and the clear, glow-source and
// composite passes around it.
// One source: compiled for the CPU by echolot_kernels.cpp and into the GPU module.
#pragma once

#include "kernels/pixel.h"

namespace lume {

// The depth buffer: per pixel the bits of the nearest camera depth in the high
// word and, below them, the index of the point that deposited it, so that the
// nearest point of a pixel is one point even where depths tie (the smaller
// index wins), whatever order the points run in.
constexpr uint64_t kZbufClear = 0x7f7fffffffffffffull;

struct SdownArgs {
  // The grid size is the launch size, under the names every kernel record uses.
  union {
    int32_t gridW;
    int32_t width;
  };
  union {
    int32_t gridH;
    int32_t height;
  };
  const uint32_t* src;
  int32_t srcW, srcH;
  F4* out;
};
static_assert(sizeof(SdownArgs) == 32, "SdownArgs layout");

struct SsplatArgs {
  int32_t width, height;  // point grid columns, rows
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  const float* depth;
  int32_t gridWidth, gridHeight;
  int32_t outWidth, outHeight;
  uint64_t* accum;  // pass 2: four fixed-point sums per pixel (see kAccumOne)
  F4* surface;
  uint64_t* zbuf;
  int32_t pass;  // 0 depth, 1 surface colour, 2 accumulation
  int32_t style;
  int32_t colourMode;
  int32_t mapBy;
  int32_t mapStops;
  int32_t scanMode;
  int32_t applyTo;
  int32_t scatterMode;
  int32_t depthTest;
  F4 stops[5];
  F4 solid;
  float depthAmount, depthCurve, edgeCut, streaks;
  float pointSize, sizeSpread, sizeByDepth, opacity, saturation;
  float bandCount, bandWidth, scanPhase;
  float lightAngle, shading, rolloff, rim;
  float lift, wobble, time, contourGap;
  int32_t indexEvery;
  float cubeGap;
  int32_t extrude;
  float scatter, subjectLevel;
  float rot[9];
  float pivotX, pivotY, pivotZ;
  float camDistance, baseTan, fovTan, aspect, lineWidth;
  int32_t seed;
};

struct SclearArgs {
  int32_t width, height;
  F4* accum;
  F4* surface;      // or null
  uint64_t* zbuf;   // or null
  uint64_t* sums;   // or null: the splats' fixed-point sums, four per pixel
};
static_assert(sizeof(SclearArgs) == 40, "SclearArgs layout");

struct SglowsrcArgs {
  int32_t width, height;
  const F4* accum;
  const F4* surface;  // or null
  F4* out;
};
static_assert(sizeof(SglowsrcArgs) == 32, "SglowsrcArgs layout");

struct ScompArgs {
  int32_t width, height;
  const uint32_t* source;
  int32_t sourceWidth, sourceHeight;
  const F4* accum;
  const F4* surface;  // or null
  const F4* glow;     // or null
  const float* depth;
  int32_t gridWidth, gridHeight;
  int32_t background;  // 0 colour, 1 original clip, 2 black
  float bgR, bgG, bgB;
  float blend;
  float glowAmount;
  int32_t applyTo;
  float subjectLevel;
  int32_t depthView;
  F4* out;
  float imageUnder;
  int32_t pad;
};

// ---- shared helpers ----

LUME_FN void atomicMinU64(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
  atomicMin((unsigned long long*)p, (unsigned long long)v);
#else
  std::atomic_ref<uint64_t> r(*p);
  uint64_t cur = r.load(std::memory_order_relaxed);
  while (v < cur && !r.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
#endif
}

LUME_FN uint64_t loadU64(const uint64_t* p) {
#if defined(__CUDA_ARCH__)
  return *(const volatile unsigned long long*)p;
#else
  return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(p)).load(std::memory_order_relaxed);
#endif
}

// Pass 2 sums its deposits in fixed point (kAccumOne per unit), 64-bit two's
// complement per channel: integer sums do not depend on the order in which
// threads add, so the picture is the same on every run and any thread count,
// and no pile of deposits comes near their range. k_sfix turns them into the
// float accumulation image before anything else reads it.
constexpr float kAccumOne = 65536.0f;

LUME_FN void atomicAddFixed(uint64_t* p, float v) {
  const float s = v * kAccumOne;
  if (!(s > 0.5f || s < -0.5f)) return;
  // One deposit is held to 2^40 (a colour of 16 million units): with sums of
  // 2^63, 2^23 such deposits on one pixel still add exactly.
  const float held = s < -1.0995116e12f ? -1.0995116e12f : (s > 1.0995116e12f ? 1.0995116e12f : s);
  const uint64_t q = (uint64_t)(int64_t)(held + (held > 0.0f ? 0.5f : -0.5f));
#if defined(__CUDA_ARCH__)
  atomicAdd((unsigned long long*)p, (unsigned long long)q);
#else
  std::atomic_ref<uint64_t>(*p).fetch_add(q, std::memory_order_relaxed);
#endif
}

struct SfixArgs {
  int32_t width, height;
  const uint64_t* sums;  // four fixed-point sums per pixel
  F4* image;             // the accumulation image they become
};
static_assert(sizeof(SfixArgs) == 24, "SfixArgs layout");

// Bilinear sample of a depth grid at normalised (u, v), cells clamped into the grid.
LUME_FN float sampleGrid(const float* grid, int32_t gw, int32_t gh, float u, float v) {
  if (!grid || gw <= 0 || gh <= 0) return 0.0f;
  const float x = u * (float)gw - 0.5f, y = v * (float)gh - 0.5f;
  const int x0 = floorToInt(x), y0 = floorToInt(y);
  const float fx = x - (float)x0, fy = y - (float)y0;
  const int c0 = clampi(x0, 0, gw - 1), c1 = clampi(x0 + 1, 0, gw - 1);
  const int r0 = clampi(y0, 0, gh - 1), r1 = clampi(y0 + 1, 0, gh - 1);
  const float c00 = grid[(int64_t)r0 * gw + c0], c10 = grid[(int64_t)r0 * gw + c1];
  const float c01 = grid[(int64_t)r1 * gw + c0], c11 = grid[(int64_t)r1 * gw + c1];
  return lerpf(lerpf(c00, c10, fx), lerpf(c01, c11, fx), fy);
}

LUME_FN float echolotSmooth(float t) { return t * t * (3.0f - 2.0f * t); }

struct ProjectedPoint {
  float x, y, camZ, depth, size, r, g, b;
  bool visible;
};

// One point of the picture at (u, v) seen through the record's camera.
LUME_FN ProjectedPoint projectPoint(const SsplatArgs& a, float u, float v, float override_, bool useOverride) {
  ProjectedPoint P;
  P.visible = false;
  P.x = P.y = P.size = P.r = P.g = P.b = 0.0f;
  const float d = useOverride ? override_ : sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v);
  P.depth = d;
  const float p = powf(clampf(d, 0.0f, 1.0f), a.depthCurve);
  float z = 1.0f + 0.6f * a.depthAmount * (1.0f - p);
  const F4 c = samplePacked(a.source, a.sourceWidth, a.sourceHeight, u * (float)a.sourceWidth - 0.5f,
                            v * (float)a.sourceHeight - 0.5f);
  const float luma = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  float y = (v - 0.5f) * 2.0f * a.baseTan * z - a.lift * luma * 0.08f * z;
  if (a.wobble > 0.0f) y += a.wobble * 0.01f * sinf(3.0f * a.time + 40.0f * u) * z;
  float x = (u - 0.5f) * 2.0f * a.baseTan * a.aspect * z;
  if (a.scatter > 0.0f) {
    const int32_t hx = (int32_t)(4096.0f * u), hy = (int32_t)(4096.0f * v);
    const float S = hash01(hx, hy, (uint32_t)a.seed) * 0.8f;
    const float H = (hash01(hx, hy, (uint32_t)a.seed + 9u) - 0.5f) * 1.2f;
    const float e = fmaxf(1.25f * a.scatter - S, 0.0f);
    const float E = e * e;
    switch (a.scatterMode) {
      case 0:
        y -= (0.4f * H + 0.35f) * E;
        x += (0.6f * H + 1.2f) * E;
        z += 0.3f * E * H;
        break;
      case 1: {
        const float r = sqrtf(x * x + y * y) + 0.05f;
        const float an = 2.5f * E, k = 1.0f + 0.4f * E;
        z += 0.2f * E / r;
        const float ca = cosf(an), sa = sinf(an);
        const float nx = (x * ca - y * sa) * k, ny = (y * ca + x * sa) * k;
        x = nx;
        y = ny;
        break;
      }
      case 2:
        y += 1.6f * E;
        x += 0.3f * E * H;
        break;
      case 3: {
        const float i0 = fmaxf((1.0f - a.scatter) * 1.25f - S, 0.0f);
        const float I = i0 * i0;
        y -= (H + 0.8f) * I;
        x += 2.0f * H * I;
        z += 1.5f * I;
        break;
      }
      default: break;
    }
  }
  const float dx = x - a.pivotX, dy = y - a.pivotY, dz = z - a.pivotZ;
  const float camZ = a.rot[6] * dx + a.rot[7] * dy + a.rot[8] * dz + a.pivotZ + a.camDistance;
  P.camZ = camZ;
  if (!(camZ >= 0.05f)) return P;
  P.x = ((a.rot[0] * dx + a.rot[1] * dy + a.rot[2] * dz + a.pivotX) / (a.aspect * a.fovTan * camZ) * 0.5f + 0.5f) *
        (float)a.outWidth;
  P.y = ((a.rot[3] * dx + a.rot[4] * dy + a.rot[5] * dz + a.pivotY) / (a.fovTan * camZ) * 0.5f + 0.5f) *
        (float)a.outHeight;
  float r = c.r, g = c.g, b = c.b;
  if (a.colourMode == 0) {
    r = a.solid.r;
    g = a.solid.g;
    b = a.solid.b;
  } else if (a.colourMode == 1) {
    r = luma + (r - luma) * a.saturation;
    g = luma + (g - luma) * a.saturation;
    b = luma + (b - luma) * a.saturation;
  } else {
    float t;
    if (a.mapBy == 0)
      t = clampf(luma, 0.0f, 1.0f);
    else if (a.mapBy == 1)
      t = clampf(p, 0.0f, 1.0f);
    else
      t = clampf(0.6f * p + 0.6f * luma - 0.1f, 0.0f, 1.0f);
    const int stops = clampi(a.mapStops, 2, 5);
    const float w = (float)(stops - 1) * t;
    int i = (int)floorf(w);
    if (i > stops - 2) i = stops - 2;
    if (i < 0) i = 0;
    const float f = w - (float)i;
    r = lerpf(a.stops[i].r, a.stops[i + 1].r, f);
    g = lerpf(a.stops[i].g, a.stops[i + 1].g, f);
    b = lerpf(a.stops[i].b, a.stops[i + 1].b, f);
  }
  if (a.shading > 0.0f || a.rim > 0.0f) {
    const float o = 1.5f / (float)a.gridWidth;
    const float gx = (sampleGrid(a.depth, a.gridWidth, a.gridHeight, u + o, v) -
                      sampleGrid(a.depth, a.gridWidth, a.gridHeight, u - o, v)) *
                     12.0f * a.depthAmount;
    const float gy = (sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v + o) -
                      sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v - o)) *
                     12.0f * a.depthAmount;
    const float n = 1.0f / sqrtf(fmaxf(gx * gx + gy * gy + 1.0f, 1e-12f));
    const float th = a.lightAngle * 0.0174533f;
    const float lb = fmaxf((gx * cosf(th) + gy * sinf(th) + 1.0f) * 0.7f * n, 0.0f);
    const float bb = powf(lb, a.rolloff + 1.0f);
    const float f = (0.35f + 0.9f * bb - 1.0f) * a.shading + 1.0f;
    const float rimAdd = a.rim * (1.0f - n) * (1.0f - n) * 2.0f;
    r = r * f + rimAdd;
    g = g * f + rimAdd;
    b = b * f + rimAdd;
  }
  if (a.scanMode > 0) {
    float s = (a.scanMode == 1 ? v : 1.0f - p) * a.bandCount * 0.1f - a.scanPhase;
    s = s - floorf(s);
    const float h = a.bandWidth;
    const float rt = (s - (1.0f - h * 0.5f)) / fmaxf(h * 0.5f, 1e-6f);
    const float rise = rt < 0.0f ? 0.0f : echolotSmooth(fminf(rt, 1.0f));
    const float fall = 1.0f - echolotSmooth(clampf(s / fmaxf(0.15f * h + 0.001f, 1e-6f), 0.0f, 1.0f));
    const float m = (rise + fall) * 1.8f + 0.35f;
    r *= m;
    g *= m;
    b *= m;
  }
  P.r = r;
  P.g = g;
  P.b = b;
  const float hs = hash01((int32_t)(9973.0f * u), (int32_t)(9973.0f * v), (uint32_t)a.seed + 3u);
  P.size = ((hs - 0.5f) * a.sizeSpread + 1.0f) * a.pointSize * ((1.6f / camZ - 1.0f) * a.sizeByDepth + 1.0f);
  P.visible = P.x == P.x && P.y == P.y;
  return P;
}

// One deposit of weight c x alpha at pixel (px, py) by the pass rule.
LUME_FN void splatDeposit(const SsplatArgs& a, int px, int py, float c, float alpha, float z, float r, float g, float b,
                          uint32_t id) {
  if (px < 0 || py < 0 || px >= a.outWidth || py >= a.outHeight) return;
  float w = c * alpha;
  if (!(w > 0.003f)) return;
  const int64_t i = (int64_t)py * a.outWidth + px;
  const uint64_t key = ((uint64_t)bitsFromFloat(z) << 32) | id;
  if (a.pass == 0) {
    if (w > 0.45f && a.zbuf) atomicMinU64(a.zbuf + i, key);
  } else if (a.pass == 1) {
    if (w > 0.45f && a.zbuf && a.surface && loadU64(a.zbuf + i) == key) a.surface[i] = f4(r, g, b, 1.0f);
  } else {
    if (a.depthTest && a.zbuf) {
      const float zb = floatFromBits((uint32_t)(loadU64(a.zbuf + i) >> 32));
      if (z > 1.012f * zb + 0.002f) return;
    }
    if (!a.accum) return;
    w *= a.opacity;
    uint64_t* o = a.accum + 4 * i;
    atomicAddFixed(o + 0, r * w);
    atomicAddFixed(o + 1, g * w);
    atomicAddFixed(o + 2, b * w);
    atomicAddFixed(o + 3, w);
  }
}

// True when a box around (x, y) of the given reach can touch the target.
LUME_FN bool splatNear(const SsplatArgs& a, float x, float y, float reach) {
  return x == x && y == y && x > -reach - 2.0f && y > -reach - 2.0f && x < (float)a.outWidth + reach + 2.0f &&
         y < (float)a.outHeight + reach + 2.0f;
}

LUME_FN void splatPoint(const SsplatArgs& a, float x, float y, float z, float radius, bool soft, float r, float g,
                        float b, float alpha, uint32_t id) {
  const float R = clampf(radius == radius ? radius : 0.5f, 0.5f, 14.0f);
  if (!splatNear(a, x, y, R + 1.0f)) return;
  // No pixel's weight (its coverage, at most 1, times alpha) can pass 0.003.
  if (!(alpha > 0.003f)) return;
  const int x0 = (int)floorf(x - R - 1.0f), x1 = (int)ceilf(x + R + 1.0f);
  const int y0 = (int)floorf(y - R - 1.0f), y1 = (int)ceilf(y + R + 1.0f);
  const float k = fmaxf(0.45f * R * R, 0.3f);
  // The squared distance beyond which a pixel's weight cannot pass 0.003:
  // where e^(-d^2 / k) x alpha = 0.003 (with 1 % to spare) for a soft disc,
  // the rim for a hard one. Pixels beyond it and outside the target deposit
  // nothing and are passed over; every other pixel follows the rule.
  const float reach2 = soft ? k * (logf(alpha / 0.003f) + 0.01f) : (R + 0.51f) * (R + 0.51f);
  const int ya = y0 > 0 ? y0 : 0, yb = y1 < a.outHeight - 1 ? y1 : a.outHeight - 1;
  for (int py = ya; py <= yb; ++py) {
    const float ey = (float)py + 0.5f - y;
    const float rest = reach2 - ey * ey;
    if (!(rest >= 0.0f)) continue;
    const float span = sqrtf(rest) + 1.0f;
    int xa = (int)floorf(x - 0.5f - span), xb = (int)ceilf(x - 0.5f + span);
    xa = xa > x0 ? xa : x0;
    xa = xa > 0 ? xa : 0;
    xb = xb < x1 ? xb : x1;
    xb = xb < a.outWidth - 1 ? xb : a.outWidth - 1;
    for (int px = xa; px <= xb; ++px) {
      const float ex = (float)px + 0.5f - x;
      const float d2 = ex * ex + ey * ey;
      if (d2 > reach2) continue;
      const float c = soft ? expf(-d2 / k) : clampf(R + 0.5f - sqrtf(d2), 0.0f, 1.0f);
      splatDeposit(a, px, py, c, alpha, z, r, g, b, id);
    }
  }
}

LUME_FN void splatSquare(const SsplatArgs& a, float x, float y, float z, float half, float r, float g, float b,
                         float alpha, uint32_t id) {
  const float h = clampf(half == half ? half : 0.5f, 0.5f, 24.0f);
  if (!splatNear(a, x, y, h)) return;
  int x0 = (int)floorf(x - h), x1 = (int)ceilf(x + h);
  int y0 = (int)floorf(y - h), y1 = (int)ceilf(y + h);
  // Only the box's pixels inside the target can take a deposit.
  x0 = x0 > 0 ? x0 : 0;
  y0 = y0 > 0 ? y0 : 0;
  x1 = x1 < a.outWidth - 1 ? x1 : a.outWidth - 1;
  y1 = y1 < a.outHeight - 1 ? y1 : a.outHeight - 1;
  for (int py = y0; py <= y1; ++py) {
    const float cy = clampf(h + 0.5f - fabsf((float)py + 0.5f - y), 0.0f, 1.0f);
    for (int px = x0; px <= x1; ++px) {
      const float cx = clampf(h + 0.5f - fabsf((float)px + 0.5f - x), 0.0f, 1.0f);
      splatDeposit(a, px, py, cx * cy, alpha, z, r, g, b, id);
    }
  }
}

// A segment sampled once per pixel of its length; thin draws the 3 x 3 form.
LUME_FN void splatSegmentForm(const SsplatArgs& a, float x0, float y0, float z0, float x1, float y1, float z1,
                              float width, bool thin, float r, float g, float b, float alpha, uint32_t id) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float L = sqrtf(dx * dx + dy * dy);
  if (!(L <= 300.0f)) return;
  if (!splatNear(a, x0, y0, 310.0f)) return;
  const int n = (int)ceilf(L);
  const float hw = fmaxf(width * 0.5f, 0.5f);
  const int e = thin ? 1 : (int)ceilf(hw);
  const float norm = 1.0f / fmaxf((float)(2 * e + 1) * 0.5f, 1.0f);
  for (int i = 0; i <= n + 1; ++i) {
    const float t = (float)i / (float)(n + 1);
    const float sx = x0 + dx * t, sy = y0 + dy * t, sz = z0 + (z1 - z0) * t;
    const int fx = (int)floorf(sx), fy = (int)floorf(sy);
    // The sample's pixels inside the target.
    const int ba = -e > -fy ? -e : -fy, bb1 = e < a.outHeight - 1 - fy ? e : a.outHeight - 1 - fy;
    const int aa0 = -e > -fx ? -e : -fx, aa1 = e < a.outWidth - 1 - fx ? e : a.outWidth - 1 - fx;
    for (int bb = ba; bb <= bb1; ++bb)
      for (int aa = aa0; aa <= aa1; ++aa) {
        const float ex = (float)(fx + aa) + 0.5f - sx, ey = (float)(fy + bb) + 0.5f - sy;
        const float d = sqrtf(ex * ex + ey * ey);
        const float c = thin ? clampf(1.0f - d, 0.0f, 1.0f) * 0.6666667f : clampf(hw + 0.5f - d, 0.0f, 1.0f) * norm;
        splatDeposit(a, fx + aa, fy + bb, c, alpha, sz, r, g, b, id);
      }
  }
}

LUME_FN void splatSegment(const SsplatArgs& a, float x0, float y0, float z0, float x1, float y1, float z1, float width,
                          float r, float g, float b, float alpha, uint32_t id) {
  splatSegmentForm(a, x0, y0, z0, x1, y1, z1, width, false, r, g, b, alpha, id);
}
LUME_FN void splatThinSegment(const SsplatArgs& a, float x0, float y0, float z0, float x1, float y1, float z1, float r,
                              float g, float b, float alpha, uint32_t id) {
  splatSegmentForm(a, x0, y0, z0, x1, y1, z1, 1.0f, true, r, g, b, alpha, id);
}

LUME_FN bool splatSurfaceStyle(int32_t style) {
  return style == 0 || style == 2 || style == 7 || style == 9 || style == 10;
}

LUME_FN int contourBand(float q, float curve, float U) { return (int)floorf(powf(q, curve) / U); }

// One point of the point grid at (column, row).
LUME_FN void ssplatPixel(const SsplatArgs& a, int column, int row) {
  const float u = ((float)column + 0.5f) / (float)a.width, v = ((float)row + 0.5f) / (float)a.height;
  const float du = 1.0f / (float)a.width, dv = 1.0f / (float)a.height;
  const float D = sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v);
  const float Dr = sampleGrid(a.depth, a.gridWidth, a.gridHeight, u + du, v);
  const float Db = sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v + dv);
  if (a.applyTo == 1 && D < a.subjectLevel) return;
  if (a.applyTo == 2 && D >= a.subjectLevel) return;
  const ProjectedPoint P = projectPoint(a, u, v, 0.0f, false);
  if (!P.visible) return;
  const uint32_t id = (uint32_t)row * (uint32_t)a.width + (uint32_t)column;
  const float K = P.size;
  float r = P.r, g = P.g, b = P.b;
  const bool surface = splatSurfaceStyle(a.style);
  const float jump = fmaxf(fabsf(D - Db), fabsf(D - Dr));
  if (jump > 0.7f - 0.67f * a.edgeCut) {
    if (a.pass == 2 && a.streaks > 0.0f) {
      const float lo = fminf(D, fminf(Dr, Db)), hi = fmaxf(D, fmaxf(Dr, Db));
      for (int i = 1; i <= 6; ++i) {
        const ProjectedPoint Q = projectPoint(a, u, v, hi - (hi - lo) * (float)i / 7.0f, true);
        if (!Q.visible) continue;
        splatPoint(a, Q.x, Q.y, Q.camZ, fminf(fmaxf(0.3f * Q.size, 0.6f), 14.0f), true, Q.r, Q.g, Q.b,
                   0.35f * a.streaks * (1.0f - (float)i / 7.0f), id);
      }
    }
    if (!(a.style == 6 && a.pass == 2)) return;
  } else if (surface ? a.pass == 2 : a.pass != 2) {
    return;
  }
  const float x = P.x, y = P.y, z = P.camZ;
  switch (a.style) {
    case 0: splatPoint(a, x, y, z, K * 0.5f, false, r, g, b, 1.0f, id); break;
    case 1: splatPoint(a, x, y, z, K * 0.5f, true, r, g, b, 1.0f, id); break;
    case 2: splatSquare(a, x, y, z, K * 0.5f, r, g, b, 1.0f, id); break;
    case 3:
      splatSegment(a, x - 1.5f * K, y, z, x + 1.5f * K, y, z, fmaxf(0.25f * K, 0.8f), r, g, b, 0.8f, id);
      break;
    case 4: {
      splatPoint(a, x, y, z, 0.35f * K, true, r, g, b, 1.0f, id);
      const ProjectedPoint Rt = projectPoint(a, u + du, v, 0.0f, false);
      if (Rt.visible) splatSegment(a, x, y, z, Rt.x, Rt.y, Rt.camZ, 0.8f, r, g, b, 0.3f, id);
      const ProjectedPoint Bl = projectPoint(a, u, v + dv, 0.0f, false);
      if (Bl.visible) splatSegment(a, x, y, z, Bl.x, Bl.y, Bl.camZ, 0.8f, r, g, b, 0.35f, id);
      break;
    }
    case 5: {
      const ProjectedPoint Rt = projectPoint(a, u + du, v, 0.0f, false);
      if (Rt.visible) splatSegment(a, x, y, z, Rt.x, Rt.y, Rt.camZ, fmaxf(a.lineWidth, 0.8f), r, g, b, 1.0f, id);
      break;
    }
    case 6: {
      const float U = fmaxf(a.contourGap, 0.003f);
      const int i0 = contourBand(D, a.depthCurve, U);
      const int i1 = contourBand(clampf(Dr, 0.0f, 1.0f), a.depthCurve, U);
      const int i2 = contourBand(clampf(Db, 0.0f, 1.0f), a.depthCurve, U);
      if (i0 == i1 && i1 == i2) break;
      const int top = i0 > i1 ? (i0 > i2 ? i0 : i2) : (i1 > i2 ? i1 : i2);
      const bool bold = a.indexEvery >= 1 && top % a.indexEvery == 0;
      if (bold) {
        r *= 1.8f;
        g *= 1.8f;
        b *= 1.8f;
      }
      const ProjectedPoint Rt = projectPoint(a, u + du, v, 0.0f, false);
      if (Rt.visible)
        splatSegment(a, x, y, z, Rt.x, Rt.y, Rt.camZ, bold ? 1.6f : 1.0f, r, g, b, 1.0f, id);
      else
        splatPoint(a, x, y, z, 1.0f, true, r, g, b, 1.0f, id);
      break;
    }
    case 10: {
      const float o = 1.5f / (float)a.gridWidth;
      const float gx = (sampleGrid(a.depth, a.gridWidth, a.gridHeight, u + o, v) -
                        sampleGrid(a.depth, a.gridWidth, a.gridHeight, u - o, v)) *
                       14.0f * a.depthAmount;
      const float gy = (sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v + o) -
                        sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v - o)) *
                       14.0f * a.depthAmount;
      const float m = sqrtf(gx * gx + 1.0f + gy * gy);
      const float ripple = sinf(a.time * 0.5f + gx / m * 6.0f);
      const float h = 1.0f - fabsf(gy / m * 0.5f + gx / m * 0.7f + 0.2f);
      const float spec = 1.6f * powf(fmaxf(h, 0.0f), 18.0f);
      const float e = (gy / m * -0.8f + ripple * 0.4f) * 0.5f + 0.5f;
      const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      r = 0.9f * e + spec + 0.15f * l;
      g = 0.92f * e + spec + 0.15f * l;
      b = e + spec + 0.18f * l;
      splatPoint(a, x, y, z, fmaxf(a.pointSize, K) * 0.75f, false, r, g, b, 1.0f, id);
      break;
    }
    case 7: splatPoint(a, x, y, z, fmaxf(a.pointSize, K) * 0.75f, false, r, g, b, 1.0f, id); break;
    case 8: {
      const ProjectedPoint Rt = projectPoint(a, u + du, v, 0.0f, false);
      if (Rt.visible) splatSegment(a, x, y, z, Rt.x, Rt.y, Rt.camZ, 1.0f, r, g, b, 0.8f, id);
      const ProjectedPoint Bl = projectPoint(a, u, v + dv, 0.0f, false);
      if (Bl.visible) splatSegment(a, x, y, z, Bl.x, Bl.y, Bl.camZ, 1.0f, r, g, b, 0.8f, id);
      break;
    }
    case 9: {
      const float Kp = (float)a.outWidth / (float)a.width * 1.6f / z * 0.5f * (1.0f - a.cubeGap);
      const float shade = powf(clampf(P.depth, 0.0f, 1.0f), 0.7f) * 0.45f + 0.55f;
      r *= shade;
      g *= shade;
      b *= shade;
      if (a.extrude)
        splatSquare(a, x + 0.35f * Kp, y + 0.35f * Kp, z + 0.0005f, Kp, r * 0.45f, g * 0.45f, b * 0.45f, 1.0f, id);
      splatSquare(a, x, y, z, Kp, r, g, b, 1.0f, id);
      break;
    }
    case 11:
      splatThinSegment(a, x - 0.7f * K, y, z, x + 0.7f * K, y, z, r, g, b, 0.8f, id);
      splatThinSegment(a, x, y - 0.7f * K, z, x, y + 0.7f * K, z, r, g, b, 0.8f, id);
      break;
    case 12: {
      const float s = hash01(column, row, (uint32_t)((int32_t)floorf(6.0f * a.time) + a.seed)) * 0.6f + 0.4f;
      splatPoint(a, x, y, z, 0.4f * K, true, r, g, b, s, id);
      const float L = 1.6f * K * s;
      splatThinSegment(a, x - L, y, z, x + L, y, z, r, g, b, 0.25f * s, id);
      splatThinSegment(a, x, y - L, z, x, y + L, z, r, g, b, 0.25f * s, id);
      break;
    }
    default: break;
  }
}

// One bilinear sample of the packed source's red, green and blue at (u, v).
LUME_FN F4 sdownSample(const SdownArgs& a, float u, float v) {
  const int x0 = floorToInt(u), y0 = floorToInt(v);
  const float fx = u - (float)x0, fy = v - (float)y0;
  const int c0 = clampi(x0, 0, a.srcW - 1), c1 = clampi(x0 + 1, 0, a.srcW - 1);
  const int r0 = clampi(y0, 0, a.srcH - 1), r1 = clampi(y0 + 1, 0, a.srcH - 1);
  const F4 p00 = unpackPixel(a.src[(int64_t)r0 * a.srcW + c0]);
  const F4 p10 = unpackPixel(a.src[(int64_t)r0 * a.srcW + c1]);
  const F4 p01 = unpackPixel(a.src[(int64_t)r1 * a.srcW + c0]);
  const F4 p11 = unpackPixel(a.src[(int64_t)r1 * a.srcW + c1]);
  return f4(lerpf(lerpf(p00.r, p10.r, fx), lerpf(p01.r, p11.r, fx), fy),
            lerpf(lerpf(p00.g, p10.g, fx), lerpf(p01.g, p11.g, fx), fy),
            lerpf(lerpf(p00.b, p10.b, fx), lerpf(p01.b, p11.b, fx), fy), 1.0f);
}

}  // namespace lume

// The colour of one depth-grid cell: the mean of four bilinear samples.
LUME_KERNEL(k_sdown, lume::SdownArgs) {
  using namespace lume;
  if (!a.src || !a.out || a.srcW <= 0 || a.srcH <= 0) return;
  const float ax = (float)a.srcW / (float)a.gridW, ay = (float)a.srcH / (float)a.gridH;
  float r = 0.0f, g = 0.0f, b = 0.0f;
  for (int bb = 0; bb < 2; ++bb)
    for (int aa = 0; aa < 2; ++aa) {
      const float u = ax * ((float)x + 0.25f + 0.5f * (float)aa) - 0.5f;
      const float v = ay * ((float)y + 0.25f + 0.5f * (float)bb) - 0.5f;
      const F4 s = sdownSample(a, u, v);
      r += s.r;
      g += s.g;
      b += s.b;
    }
  a.out[(int64_t)y * a.gridW + x] = f4(0.25f * r, 0.25f * g, 0.25f * b, 1.0f);
}

// One point of the cloud, drawn by its style and the record's pass.
LUME_KERNEL_ROWS(k_ssplat, lume::SsplatArgs, ssplatRows) { lume::ssplatPixel(a, x, y); }

#if !defined(__CUDACC__)
// The CPU rows: every column of each row, taken in blocks of 8 rows by 32
// columns, so that the targets' pixels a block draws on stay in the core's
// cache while its points land on them. Every deposit is an order-free sum,
// minimum or unique store, so the targets get the same bits in any order.
static void ssplatRows(const lume::SsplatArgs& args, int y0, int y1) {
  const lume::SsplatArgs a = args;  // a local copy, which the targets' stores cannot alias
  constexpr int kRows = 8, kColumns = 32;
  for (int by = y0; by < y1; by += kRows) {
    const int ey = by + kRows < y1 ? by + kRows : y1;
    for (int bx = 0; bx < a.width; bx += kColumns) {
      const int ex = bx + kColumns < a.width ? bx + kColumns : a.width;
      for (int y = by; y < ey; ++y)
        for (int x = bx; x < ex; ++x) k_ssplat_px(a, x, y);
    }
  }
}
#endif

// The splats' fixed-point sums as the float accumulation image.
LUME_KERNEL(k_sfix, lume::SfixArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const uint64_t* q = a.sums + 4 * i;
  const float inv = 1.0f / kAccumOne;
  a.image[i] = f4((float)(int64_t)q[0] * inv, (float)(int64_t)q[1] * inv, (float)(int64_t)q[2] * inv,
                  (float)(int64_t)q[3] * inv);
}

LUME_KERNEL(k_sclear, lume::SclearArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  a.accum[i] = f4(0, 0, 0, 0);
  if (a.surface) a.surface[i] = f4(0, 0, 0, 0);
  if (a.zbuf) a.zbuf[i] = kZbufClear;
  if (a.sums) a.sums[4 * i] = a.sums[4 * i + 1] = a.sums[4 * i + 2] = a.sums[4 * i + 3] = 0;
}

// The additive splats and the bright parts of the surface, to be blurred into the glow.
LUME_KERNEL(k_sglowsrc, lume::SglowsrcArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const F4 c = a.accum[i];
  if (!a.surface) {
    a.out[i] = f4(c.r, c.g, c.b, 1.0f);
    return;
  }
  const F4 s = a.surface[i];
  const float l = 0.2126f * s.r + 0.7152f * s.g + 0.0722f * s.b;
  float k = (l - 0.6f) / 0.39999998f;
  k = k < 0.0f ? 0.0f : echolotSmooth(fminf(k, 1.0f));
  a.out[i] = f4(c.r + k * s.r, c.g + k * s.g, c.b + k * s.b, 1.0f);
}

// The look's picture: background, surface, splats and glow, faded in from the source.
LUME_KERNEL(k_scomp, lume::ScompArgs) {
  using namespace lume;
  const int64_t i = (int64_t)y * a.width + x;
  const float u = ((float)x + 0.5f) / (float)a.width, v = ((float)y + 0.5f) / (float)a.height;
  F4 c = f4(0, 0, 0, 1);
  if (a.source && a.sourceWidth > 0 && a.sourceHeight > 0) {
    const int sx = x < a.sourceWidth - 1 ? x : a.sourceWidth - 1, sy = y < a.sourceHeight - 1 ? y : a.sourceHeight - 1;
    c = unpackPixel(a.source[(int64_t)sy * a.sourceWidth + sx]);
  }
  if (a.depthView) {
    const float d = sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v);
    a.out[i] = f4(d, d, d, 1.0f);
    return;
  }
  float br, bg, bb;
  if (a.background == 0) {
    br = a.bgR;
    bg = a.bgG;
    bb = a.bgB;
  } else if (a.background == 1) {
    br = c.r;
    bg = c.g;
    bb = c.b;
  } else {
    br = bg = bb = 0.0f;
  }
  if (a.background != 1 && a.imageUnder > 0.0f) {
    br += a.imageUnder * (0.6f * c.r - br);
    bg += a.imageUnder * (0.6f * c.g - bg);
    bb += a.imageUnder * (0.6f * c.b - bb);
  }
  if (a.applyTo != 0) {
    const float d = sampleGrid(a.depth, a.gridWidth, a.gridHeight, u, v);
    if ((a.applyTo == 1 && d < a.subjectLevel) || (a.applyTo == 2 && d >= a.subjectLevel)) {
      br = c.r;
      bg = c.g;
      bb = c.b;
    }
  }
  if (a.surface) {
    const F4 s = a.surface[i];
    if (s.a > 0.0f) {
      br = s.r;
      bg = s.g;
      bb = s.b;
    }
  }
  const F4 ac = a.accum[i];
  float r = br + ac.r, g = bg + ac.g, b = bb + ac.b;
  if (a.glow && a.glowAmount > 0.0f) {
    const F4 gl = a.glow[i];
    r += a.glowAmount * gl.r;
    g += a.glowAmount * gl.g;
    b += a.glowAmount * gl.b;
  }
  const float k = clampf(a.blend, 0.0f, 1.0f);
  a.out[i] = f4(c.r + (r - c.r) * k, c.g + (g - c.g) * k, c.b + (b - c.b) * k, 1.0f);
}
