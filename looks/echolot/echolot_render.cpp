// The ECHOLOT render: depth grid, virtual camera, point grid per style, one or
// two splat passes, the ground grid, glow and composite.
#include <algorithm>
#include <cmath>

#include "kernels/shared_kernels.h"
#include "looks/echolot/echolot.h"
#include "looks/sentry/sentry_line.h"

namespace lume {

namespace {

// Draws one frame as a cloud of points, lines or surface cells displaced by a depth grid and seen
// through a virtual camera. Frame time and parameters set the camera and the point grid. The
// kernels then run in a fixed order: clear, splat, resolve the sums, ground lines, glow,
// composite. The stages share pooled buffers: A collects the picture, Bs and Z serve surface
// styles and hidden lines, and one scratch block is first the splat sums and later the glow
// images. That reuse makes the order binding, because the glow would overwrite sums that had not
// yet been resolved into A.
constexpr double kBaseTan = 0.36397023381449695;

// Smooth one-dimensional value noise in [-1, 1].
double moveNoise(double x, uint64_t key) {
  const double fl = std::floor(x);
  // The clamp keeps the cast to int64_t defined when x is huge, since the type ends near 9.22e18.
  const int64_t n = (int64_t)std::clamp(fl, -9.0e18, 9.0e18);
  // s is the smoothstep of f, with zero slope at both ends of a cell, so the noise has no kinks at
  // whole numbers.
  const double f = x - fl, s = f * f * (3.0 - 2.0 * f);
  auto v = [key](uint64_t k) {
    uint64_t h = k ^ key;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 29;
    // The shift leaves 53 bits, as many as a double holds exactly; dividing by 2^53 gives [0, 1),
    // then the result is stretched to [-1, 1).
    return (double)(h >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0;
  };
  // Unsigned wrap-around makes (n + 1) * constant equal to k + constant, so the right end of one
  // cell hashes like the left end of the next and the curve stays continuous.
  const uint64_t k = (uint64_t)n * 0x9e3779b97f4a7c15ull;
  return v(k) * (1.0 - s) + v(k + 0x9e3779b97f4a7c15ull) * s;
}

int32_t clampInt(int64_t v, int32_t lo, int32_t hi) { return (int32_t)std::clamp<int64_t>(v, lo, hi); }
// Clamps before the cast, because converting an out-of-range double to int32_t is undefined. The
// fraction is dropped: 7.9 gives 7.
int32_t truncInt(double v) { return (int32_t)std::clamp(v, -1.0e9, 1.0e9); }

}  // namespace

void echolotRender(Ctx& ctx, const Params& p) {
  const int32_t W = ctx.width, H = ctx.height;
  Backend& be = *ctx.backend;
  const DBufPtr source = fetchFrameNearest(ctx, ctx.time);
  const size_t pixels = (size_t)std::max(W, 0) * (size_t)std::max(H, 0);
  // With no pixels, or an output too small for one F4 a pixel, nothing may be written, so the
  // output is left as it was.
  if (pixels == 0 || !ctx.out || ctx.out->bytes < pixels * sizeof(F4)) {
    be.sync();
    return;
  }
  if (!source || !source->ptr || source->bytes < pixels * 4) {
    // Nothing to draw from: a transparent black frame, never the pool's contents.
    SclearArgs c{};
    c.width = W;
    c.height = H;
    c.accum = ctx.out->as<F4>();
    be.launch("k_sclear", &c, sizeof c, W, H);
    be.sync();
    return;
  }

  auto val = [&](int32_t i) { return echolotValue(p, i); };
  auto rnd = [&](int32_t i) { return echolotRound(p, i); };
  auto on = [&](int32_t i) { return echolotValue(p, i) > 0.5; };

  const int32_t intensityIdx = rnd(kEcIntensity);
  // Index 0 weakens the camera moves to 0.55, index 2 strengthens them to 1.6, and other values
  // leave them at 1.
  const double intensity = intensityIdx == 0 ? 0.55 : (intensityIdx == 2 ? 1.6 : 1.0);
  // ctx.time counts frames; the floor of 1 on fps prevents a division by zero.
  const double seconds = ctx.time / std::max(ctx.fps, 1.0);
  const double reveal = (float)val(kEcReveal);
  // Breathing swings the depth on a five-second sine by up to 35 % at a setting of 1: at 1.25 s
  // the sine is 1 and the depth is multiplied by 1.35. A reveal of 0 flattens it entirely.
  const float depthAmount =
      (float)((val(kEcBreathe) * 0.35 * std::sin(seconds * 6.2831853 / 5.0) + 1.0) * val(kEcDepth) * reveal);
  const float aspect = (float)W / (float)H;
  const int32_t q = rnd(kEcQuality);
  const bool fast = q == 2;
  const double densityScale = fast ? 0.6 : 1.0;
  // Sizes follow the frame's height, as for every look; a frame taller than
  // 1:4 takes them from four times its width instead, so that its points and
  // lines are never wider than on a 1:4 frame as wide (a sliver of a frame
  // would otherwise draw each point across thousands of times its own width).
  const float heightScale = ctx.scale > 0 ? ctx.scale : (float)H / 1080.0f;
  // On a frame 100 wide and 1000 high the factor is 400 / 1000, so sizes are those of a
  // 400-pixel-high frame when the scale comes from the height.
  const float scale = H > 4 * W ? heightScale * (4.0f * (float)W / (float)H) : heightScale;

  // Depth.
  int32_t gridW = 0, gridH = 0;
  echolotGridSize(W, H, q, gridW, gridH);
  const std::vector<float> depth = acquireDepth(ctx, p, source, gridW, gridH);
  // Both the splat and the composite kernels read D, so this handle has to live until the end of
  // the function.
  const DBufPtr D = poolAllocUpload(ctx, depth);

  // Camera.
  const double ac = val(kEcMoveAmount) * intensity * reveal;
  // The period is held to at least half a second, which also rules out division by zero.
  const double phase = seconds / std::max(val(kEcMoveTime), 0.5);
  const double s1 = std::sin(6.2831853 * phase), c1 = std::cos(6.2831853 * phase);
  double yaw = val(kEcYaw), pitch = val(kEcPitch), roll = val(kEcRoll) + val(kEcRollSpeed) * seconds;
  double dist = val(kEcDistance) * 0.5;
  const int32_t move = rnd(kEcCameraMove);
  // The moves add to the set angles and distance, and reveal scales the result again below. As ac
  // already contains reveal, the added motion fades with its square: at 0.5 a quarter is left.
  switch (move) {
    case 1:
      yaw += 35.0 * ac * s1;
      // Pitch runs at half the yaw's rate, so the combined path repeats after two periods, not
      // one.
      pitch += 6.0 * ac * std::sin(3.14159265 * phase);
      break;
    // 0.5 - 0.5 * c1 runs 0, 1, 0 over a period, so the move starts and ends at the set distance
    // with no jump.
    case 2: dist -= 0.55 * ac * (0.5 - 0.5 * c1); break;
    case 3:
      // Separate keys and rates keep the three drifts from moving in step.
      yaw += 10.0 * ac * moveNoise(0.08 * seconds, 0x3e08d64756aeb12bull);
      pitch += 5.0 * ac * moveNoise(0.07 * seconds, 0xbcb9652190787c9dull);
      dist += 0.15 * ac * moveNoise(0.05 * seconds, 0x3b69f3fbca42480full);
      break;
    // Only the distance changes here; the matching field of view follows once reveal and the pivot
    // are known.
    case 4: dist += 0.9 * ac * (0.5 - 0.5 * c1); break;
    case 5:
      yaw += 6.0 * ac * moveNoise(0.1 * seconds, 0xba1a82d6040c1381ull);
      // The fraction of phase is a sawtooth: the camera moves in steadily and returns to its start
      // at each whole period.
      dist -= 1.1 * ac * (phase - std::floor(phase));
      break;
    default: break;
  }
  yaw *= reveal;
  pitch *= reveal;
  roll *= reveal;
  dist *= reveal;
  // A setting of 0 means 40 degrees, whose half-angle tangent is kBaseTan. The angle is held
  // between 2 and 80 degrees; the constant for the upper end is the tangent of 40 degrees.
  double f = val(kEcFov) + 40.0;
  if (f <= 2.0) f = 2.0;
  double fovTan = f >= 80.0 ? 0.8390996298178747 : std::tan(f * 0.5 * 3.14159265 / 180.0);
  const double pivotZ = val(kEcOrbitDepth) * (0.6 * depthAmount) * 0.5 + 1.0;
  // Keeps fovTan * (dist + pivotZ) equal to pivotZ * kBaseTan, so things at the pivot depth keep
  // their size while the perspective around them changes. With pivotZ 1 and dist 0.5, fovTan
  // becomes kBaseTan / 1.5. The floor of 0.2 stops a near-zero divisor. dist must already carry
  // reveal here.
  if (move == 4) fovTan = pivotZ * kBaseTan / std::max(dist + pivotZ, 0.2);
  // Blends towards the base lens, so at reveal 0 the camera has no rotation, no offset and the
  // plain 40-degree view.
  if (reveal < 1.0) fovTan = (fovTan - kBaseTan) * reveal + kBaseTan;
  const double ry = yaw * 0.0174533, rx = pitch * 0.0174533, rz = roll * 0.0174533;
  const double Ry[3][3] = {{std::cos(ry), 0, std::sin(ry)}, {0, 1, 0}, {-std::sin(ry), 0, std::cos(ry)}};
  const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(rx), -std::sin(rx)}, {0, std::sin(rx), std::cos(rx)}};
  const double Rz[3][3] = {{std::cos(rz), -std::sin(rz), 0}, {std::sin(rz), std::cos(rz), 0}, {0, 0, 1}};
  double RxRy[3][3], R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      RxRy[i][j] = 0;
      for (int k = 0; k < 3; ++k) RxRy[i][j] += Rx[i][k] * Ry[k][j];
    }
  // R is Rz * Rx * Ry, so a point is turned by yaw first, then pitch, then roll; another order
  // would give a different view.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = 0;
      for (int k = 0; k < 3; ++k) R[i][j] += Rz[i][k] * RxRy[k][j];
    }
  // Maps 0..1 to the width of the base view at the pivot depth: 0.5 is the axis and 1 is the edge.
  const double pivotX = (val(kEcOrbitX) - 0.5) * 2.0 * kBaseTan * aspect * pivotZ;
  const double pivotY = (val(kEcOrbitY) - 0.5) * 2.0 * kBaseTan * pivotZ;

  // Point grid. Its rows follow the frame's aspect, held at 1:4: a frame
  // taller than that has the points of a 1:4 frame, not thousands of rows for
  // each column.
  const float gridAspect = std::max(aspect, 0.25f);
  const int32_t style = rnd(kEcStyle);
  int32_t cols = 8, rows = 4;
  float pointSize = std::max((float)val(kEcPointSize) * scale, 0.5f);
  // Each case sets the grid; rows mostly follow from the columns and the aspect, and the upper
  // limits bound the work.
  switch (style) {
    case kEsRows:
      cols = fast ? 380 : 633;
      rows = clampInt(rnd(kEcLines), 10, 600);
      break;
    case kEsContour:
      cols = fast ? 460 : 768;
      rows = clampInt(truncInt(cols / gridAspect), 4, 1400);
      break;
    case kEsWireframe: {
      // A detail of 10 gives 1920 / 30 = 64 columns, and 32 rows on a 2:1 frame.
      const double c = 1920.0 / (std::max(val(kEcMeshDetail), 1.0) * 3.0);
      cols = c > 7 ? truncInt(c) : 8;
      rows = clampInt(truncInt(c / gridAspect), 4, 1400);
      break;
    }
    case kEsVoxel:
      cols = clampInt(rnd(kEcVoxels), 8, 400);
      rows = clampInt(truncInt(cols / gridAspect), 4, 1400);
      break;
    case kEsMesh:
    case kEsChrome: {
      const double m = std::max(val(kEcMeshDetail), 1.0);
      const int32_t c = truncInt(1920.0 / m * 0.5 * densityScale);
      cols = c > 7 ? c : 8;
      rows = clampInt(truncInt(c / gridAspect), 4, 1400);
      // Point size grows as the columns thin out. With m = 8 and scale 1, 120 columns get 16
      // pixels; the fast quality has 72 columns and about 26.7 pixels, so both span 1920.
      pointSize = (float)(m * 2.0 * scale / densityScale);
      break;
    }
    default: {
      const int32_t n = truncInt(val(kEcDensity) * 1920.0 * densityScale);
      cols = clampInt(n, 8, 1400);
      // Rows come from n before the column limit, so a clamped column count does not change them.
      rows = clampInt(truncInt(n / gridAspect), 4, 1400);
      break;
    }
  }

  // Targets.
  const bool surfaceStyle = splatSurfaceStyle(style);
  const bool hidden = style == kEsRows && on(kEcHideHidden);
  const bool showDepth = on(kEcShowDepth);
  const double glow = val(kEcGlow);
  const bool glowing = glow > 0 && !showDepth;
  const DBufPtr A = poolAlloc(ctx.pool, pixels * sizeof(F4));
  const DBufPtr Bs = surfaceStyle ? poolAlloc(ctx.pool, pixels * sizeof(F4)) : nullptr;
  // Needed for surfaces and for hidden-line removal only; the other kernels' arguments get null
  // otherwise.
  const DBufPtr Z = surfaceStyle || hidden ? poolAlloc(ctx.pool, pixels * sizeof(uint64_t)) : nullptr;
  // One scratch block of 32 bytes a pixel: first the additive splats' four
  // fixed-point sums per pixel, then (once they are in A) the glow image and
  // the blur's temporary image.
  const bool summing = !surfaceStyle && !showDepth;
  const DBufPtr scratch = summing || glowing ? poolAlloc(ctx.pool, pixels * 4 * sizeof(uint64_t)) : nullptr;
  uint64_t* const sums = summing ? scratch->as<uint64_t>() : nullptr;
  {
    // Pooled memory can hold old contents, so each target in use is cleared before the first
    // splat. In the depth view this clear is the only write to A.
    SclearArgs c{};
    c.width = W;
    c.height = H;
    c.accum = A->as<F4>();
    c.surface = Bs ? Bs->as<F4>() : nullptr;
    c.zbuf = Z ? Z->as<uint64_t>() : nullptr;
    c.sums = sums;
    be.launch("k_sclear", &c, sizeof c, W, H);
  }

  SsplatArgs s{};
  s.width = cols;
  s.height = rows;
  s.source = source->as<uint32_t>();
  s.sourceWidth = W;
  s.sourceHeight = H;
  s.depth = D->as<float>();
  s.gridWidth = gridW;
  s.gridHeight = gridH;
  s.outWidth = W;
  s.outHeight = H;
  s.accum = sums;
  s.surface = Bs ? Bs->as<F4>() : nullptr;
  s.zbuf = Z ? Z->as<uint64_t>() : nullptr;
  s.style = style;
  s.colourMode = rnd(kEcColour);
  s.mapBy = rnd(kEcMapBy);
  // Held to 2..5 because it indexes the five-entry stops array just below.
  s.mapStops = clampInt(rnd(kEcMapStops), 2, 5);
  s.scanMode = rnd(kEcScanBands);
  s.applyTo = rnd(kEcApplyTo);
  s.scatterMode = rnd(kEcScatterMode);
  // Relies on the parameter numbers running r, g, b, stop after stop, from kEcMap1R.
  for (int k = 0; k < 5; ++k)
    s.stops[k] = f4((float)val(kEcMap1R + 3 * k), (float)val(kEcMap1R + 3 * k + 1), (float)val(kEcMap1R + 3 * k + 2), 1);
  s.solid = s.stops[s.mapStops - 1];
  s.depthAmount = depthAmount;
  s.depthCurve = (float)val(kEcDepthCurve);
  s.edgeCut = (float)val(kEcEdgeCut);
  s.streaks = (float)val(kEcFlyingPixels);
  s.pointSize = pointSize;
  s.sizeSpread = (float)val(kEcSizeVar);
  s.sizeByDepth = (float)val(kEcSizeByDepth);
  s.opacity = (float)val(kEcOpacity);
  s.saturation = (float)val(kEcSaturation);
  s.bandCount = (float)val(kEcBandCount);
  s.bandWidth = (float)val(kEcBandWidth);
  s.scanPhase = (float)(val(kEcScanSpeed) * seconds);
  s.lightAngle = (float)val(kEcLightAngle);
  s.shading = (float)val(kEcSurfaceLight);
  s.rolloff = (float)val(kEcRolloff);
  s.rim = (float)val(kEcRim);
  s.lift = (float)(val(kEcLumaHeight) * reveal);
  s.wobble = (float)val(kEcWobble);
  s.time = (float)seconds;
  s.contourGap = (float)val(kEcContourSpacing);
  s.indexEvery = rnd(kEcIndexEvery);
  s.cubeGap = (float)val(kEcVoxelGap);
  s.extrude = on(kEcExtrude) ? 1 : 0;
  s.scatter = (float)val(kEcBlowAway);
  s.subjectLevel = (float)val(kEcSubjectThr);
  // Stored row by row: R[1][2] goes to rot[5].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.rot[3 * i + j] = (float)R[i][j];
  s.pivotX = (float)pivotX;
  s.pivotY = (float)pivotY;
  s.pivotZ = (float)pivotZ;
  s.camDistance = (float)dist;
  s.baseTan = (float)kBaseTan;
  s.fovTan = (float)fovTan;
  s.aspect = aspect;
  s.lineWidth = std::max((float)val(kEcLineWidth) * scale, 0.6f);
  s.seed = rnd(kEcSeed) + 11;

  if (!showDepth) {
    // Splat passes.
    if (cols >= 1 && rows >= 1) {
      if (surfaceStyle) {
        // Both passes use the same grid and settings and differ only in s.pass, so a change made
        // between them would make them disagree.
        s.pass = 0;
        be.launch("k_ssplat", &s, sizeof s, cols, rows);
        s.pass = 1;
        be.launch("k_ssplat", &s, sizeof s, cols, rows);
      } else {
        if (hidden) {
          // A copy, so the coarse 480-column mesh's settings do not leak into the visible rows. It
          // runs before s turns on depthTest, which needs the depths already in Z.
          SsplatArgs pre = s;
          pre.width = 480;
          pre.height = std::min(truncInt(480.0 / gridAspect), 1400);
          pre.pass = 0;
          pre.style = kEsMesh;
          pre.pointSize = 5.0f * scale;
          if (pre.height > 0) be.launch("k_ssplat", &pre, sizeof pre, pre.width, pre.height);
          s.depthTest = 1;
        }
        s.pass = 2;
        be.launch("k_ssplat", &s, sizeof s, cols, rows);
        // Resolves the sums into A. This has to precede the ground lines, which draw straight into
        // A, and the glow, which reuses the sums' memory.
        SfixArgs fx{};
        fx.width = W;
        fx.height = H;
        fx.sums = sums;
        fx.image = A->as<F4>();
        be.launch("k_sfix", &fx, sizeof fx, W, H);
      }
    }

    // Ground grid.
    const double floorGrid = val(kEcFloorGrid);
    if (floorGrid > 0) {
      // Places the floor 2 % beyond the edge of the base view at depth 1 + 0.6 * depthAmount.
      const double floorY = (float)((1.0 + 0.6 * depthAmount) * kBaseTan * 1.02);
      // The two branches meet: at depthAmount 0.5 the first would also give 1.6.
      const double zNear = 0.6, zFar = depthAmount > 0.5 ? 1.0 + 1.2 * depthAmount : 1.6;
      const double halfWidth = 2.2 * aspect;
      // Turns a point about the pivot, moves it back by the camera distance, then divides by depth
      // to get pixels. It returns false nearer than 0.08; the negated test also rejects NaN.
      auto project = [&](double x, double y, double z, double& sx, double& sy) {
        const double d[3] = {x - pivotX, y - pivotY, z - pivotZ};
        const double camZ = R[2][0] * d[0] + R[2][1] * d[1] + R[2][2] * d[2] + pivotZ + dist;
        if (!(camZ >= 0.08)) return false;
        sx = ((R[0][0] * d[0] + R[0][1] * d[1] + R[0][2] * d[2] + pivotX) / (aspect * camZ * fovTan) * 0.5 + 0.5) * W;
        sy = ((R[1][0] * d[0] + R[1][1] * d[1] + R[1][2] * d[2] + pivotY) / (camZ * fovTan) * 0.5 + 0.5) * H;
        return std::isfinite(sx) && std::isfinite(sy);
      };
      auto line = [&](double x0, double y0, double z0, double x1, double y1, double z1) {
        double ax, ay, bx, by;
        // A line is dropped whole if either end cannot be projected; there is no clipping at the
        // near limit.
        if (!project(x0, y0, z0, ax, ay) || !project(x1, y1, z1, bx, by)) return;
        // The box around the line, padded by 3 pixels, is clamped to the frame while still in
        // doubles, so far-off coordinates never reach the integer casts. The kernel then runs over
        // that box only.
        const double lx = std::max(0.0, std::floor(std::min(ax, bx) - 3.0));
        const double hx = std::min((double)W, std::ceil(std::max(ax, bx) + 3.0));
        const double ly = std::max(0.0, std::floor(std::min(ay, by) - 3.0));
        const double hy = std::min((double)H, std::ceil(std::max(ay, by) + 3.0));
        if (!(hx > lx) || !(hy > ly)) return;
        TlineArgs t{};
        t.originX = (int32_t)lx;
        t.originY = (int32_t)ly;
        t.width = (int32_t)hx - t.originX;
        t.height = (int32_t)hy - t.originY;
        t.overlay = A->as<F4>();
        t.overlayWidth = W;
        t.overlayHeight = H;
        t.x0 = (float)ax;
        t.y0 = (float)ay;
        t.x1 = (float)bx;
        t.y1 = (float)by;
        t.thickness = std::max(scale, 0.8f);
        t.r = (float)(s.solid.r * floorGrid * 0.6);
        t.g = (float)(s.solid.g * floorGrid * 0.6);
        t.b = (float)(s.solid.b * floorGrid * 0.6);
        t.opacity = 1.0f;
        be.launch("k_tline", &t, sizeof t, t.width, t.height);
      };
      // Seventeen lines run away from the viewer, from -halfWidth to +halfWidth, and eleven cross
      // them from zNear to zFar.
      for (int i = 0; i <= 16; ++i) {
        const double x = -halfWidth + i * 2.0 * halfWidth * 0.0625;
        line(x, floorY, zNear, x, floorY, zFar);
      }
      for (int k = 0; k <= 10; ++k) {
        const double z = zNear + k * (zFar - zNear) / 10.0;
        line(-halfWidth, floorY, z, halfWidth, floorY, z);
      }
    }
  }

  // Glow.
  F4* const G = glowing ? scratch->as<F4>() : nullptr;
  if (glowing) {
    // The second half of the scratch block: two F4 images of 16 bytes a pixel fill its 32 bytes a
    // pixel exactly.
    F4* const T = G + pixels;
    SglowsrcArgs g{};
    g.width = W;
    g.height = H;
    g.accum = A->as<F4>();
    g.surface = Bs ? Bs->as<F4>() : nullptr;
    g.out = G;
    be.launch("k_sglowsrc", &g, sizeof g, W, H);
    // The limit comes before the rounding so that the result fits an int32_t, and the radius is at
    // least 1.
    const int32_t radius = std::max(1, (int32_t)std::lroundf(std::min((float)val(kEcGlowSize) * scale, 1.0e6f)));
    launchBoxBlur(be, W, H, G, T, G, radius);
  }

  // Composite.
  ScompArgs c{};
  c.width = W;
  c.height = H;
  c.source = source->as<uint32_t>();
  c.sourceWidth = W;
  c.sourceHeight = H;
  c.accum = A->as<F4>();
  c.surface = Bs ? Bs->as<F4>() : nullptr;
  c.glow = G;
  c.depth = D->as<float>();
  c.gridWidth = gridW;
  c.gridHeight = gridH;
  c.background = rnd(kEcBackground);
  c.bgR = (float)val(kEcBgR);
  c.bgG = (float)val(kEcBgG);
  c.bgB = (float)val(kEcBgB);
  // Reaches full strength at a third of the reveal: 0.2 gives 0.6, and from 1/3 on it is 1.
  c.blend = (float)std::min(3.0 * reveal, 1.0);
  c.glowAmount = (float)glow;
  c.applyTo = rnd(kEcApplyTo);
  c.subjectLevel = (float)val(kEcSubjectThr);
  c.depthView = showDepth ? 1 : 0;
  c.out = ctx.out->as<F4>();
  c.imageUnder = (float)val(kEcImageUnder);
  be.launch("k_scomp", &c, sizeof c, W, H);
  // Comes last, while the local handles still hold the pooled buffers that the launched kernels
  // use.
  be.sync();
}

}  // namespace lume
