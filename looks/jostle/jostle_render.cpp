// The JOSTLE render: the operator's pose at every sub-frame time the shutter
// and the rolling shutter need, turned into affine maps and averaged by the
// warp kernel; the auto zoom that hides the frame edges, cached in the state
// store; the diagnostics overlay.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "looks/jostle/jostle.h"
#include "runtime/log.h"

namespace lume {

namespace {

// pi as the pose-to-map conversions use it.
constexpr double kMapPi = 3.14159265;
// Both the store slot for the cached zoom and the prefix of the settings key kept inside that
// entry.
constexpr const char* kZoomStateKey = "opzoom";
// Zoom lines the log takes from one process (keyframed controls recompute the
// zoom on every frame and would fill the log).
constexpr int kZoomLogLines = 200;

// A control value; the control's default when the host handed fewer values or
// a value that is not a number.
double value(const Params& p, int32_t i) {
  if ((size_t)i < p.values.size() && std::isfinite(p.values[(size_t)i])) return p.values[(size_t)i];
  return jostleDescriptor().params[(size_t)i].defaultValue;
}
// Sliders are used in single precision.
double slider(const Params& p, int32_t i) { return (double)(float)value(p, i); }
// Popups and integer controls: nearest whole number, halves away from zero.
int32_t whole(const Params& p, int32_t i) { return (int32_t)std::lround(std::clamp(value(p, i), -1.0e9, 1.0e9)); }
bool on(const Params& p, int32_t i) { return value(p, i) > 0.5; }

// The field order is row by row, a, b, tx, then c, d, ty, and differs from the order in which
// warpMapFor fills the map. All map maths stays in double; only the finished numbers are narrowed.
WarpPose toWarpPose(const WarpMap& m) {
  return WarpPose{(float)m.a, (float)m.b, (float)m.tx, (float)m.c, (float)m.d, (float)m.ty};
}

// Where the source centre lands in the output through map m.
void centreOnOutput(const WarpMap& m, const JostleSetup& s, float& x, float& y) {
  // Maps run from output to source, so this solves the inverse. It relies on c = -b and d = a,
  // which warpMapFor guarantees: D is then the determinant, and no general 2x2 inverse is needed.
  const double u = s.width / 2.0 - m.tx, v = s.height / 2.0 - m.ty;
  const double D = m.a * m.a + m.b * m.b;
  x = (float)((m.a * u - m.b * v) / D);
  y = (float)((m.b * u + m.a * v) / D);
}

// Negative sizes count as zero pixels, so they fail here instead of turning into huge unsigned
// counts.
bool canDraw(const Ctx& ctx) {
  const size_t pixels = (size_t)std::max(ctx.width, 0) * (size_t)std::max(ctx.height, 0);
  return pixels > 0 && ctx.out && ctx.out->ptr && ctx.out->bytes >= pixels * sizeof(F4);
}

// Opaque black over the whole output: a warp without samples reads nothing.
void drawBlack(Ctx& ctx) {
  OpwarpArgs a{};
  a.width = ctx.width;
  a.height = ctx.height;
  a.srcWidth = ctx.width;
  a.srcHeight = ctx.height;
  a.bands = 1;
  a.samples = 0;
  a.edgeMode = 2;
  a.out = ctx.out->as<F4>();
  ctx.backend->launch("k_opwarp", &a, sizeof a, ctx.width, ctx.height);
}

}  // namespace

JostleSetup jostleSetup(const Params& p, int32_t width, int32_t height, double fps, double time) {
  JostleSetup s;
  s.width = width;
  s.height = height;
  const double W = (double)width, H = (double)height;

  const int32_t intensity = whole(p, kJoIntensity);
  // Any popup value other than 0 and 2 gives the factor 1. The product k scales the sizes of the
  // movements below, while speeds, intervals and rates stay as set.
  const float factor = intensity == 0 ? 0.55f : (intensity == 2 ? 1.6f : 1.0f);
  const float kf = (float)slider(p, kJoAmount) * factor;
  const double k = (double)kf;

  const double lens = slider(p, kJoLens);
  // Focal length in pixels: a lens of 36 on a 1920 wide frame gives f = 1920.
  s.f = W * lens / 36.0;
  // The crop never drops below 1, so a lens wider than the clip's does not shrink the picture. A
  // lens of 50 on a clip lens of 25 gives 2; the floor of 8 keeps the divisor above zero.
  s.crop = on(p, kJoDigitalZoom) ? std::max(1.0, lens / std::max(slider(p, kJoClipLens), 8.0)) : 1.0;
  // Pixels per unit of pose offset: f = 1920 at distance 2 gives 9.6. The floor of 0.2 bounds the
  // result for a subject distance near zero.
  s.q = 0.01 * s.f / std::max(slider(p, kJoSubjectDist), 0.2);
  s.cz = H / 2.0 + slider(p, kJoRollPivot) * s.q;
  s.P = slider(p, kJoPanPct) * 0.01;
  s.T = slider(p, kJoTiltPct) * 0.01;
  s.R = slider(p, kJoRollPct) * 0.01;
  s.X = slider(p, kJoTransPct) * 0.01;
  s.Z = slider(p, kJoPushPct) * 0.01;

  constexpr double kAngles[4] = {0, 180, 360, 90};
  s.angle = kAngles[std::clamp(whole(p, kJoShutter), 0, 3)];
  const int32_t quality = whole(p, kJoQuality);
  // With the shutter angle at 0 there is no exposure to average over, so one sample is enough and
  // the quality setting has no effect.
  s.samples = s.angle == 0 ? 1 : (quality == 0 ? 12 : (quality == 1 ? 6 : 3));
  s.rs = slider(p, kJoRollingShutter) * 0.001;
  s.bands = s.rs > 0 ? 17 : 1;
  const double rate = fps >= 1.0 ? fps : 1.0;  // a rate that is no number counts as 1
  // Seconds, like rs and t: 180 degrees at 24 fps is 1/48 s.
  s.exposure = s.angle / 360.0 / rate;
  // The incoming time counts frames: frame 48 at 24 fps is 2 s, before the offset is added.
  s.t = time / rate + slider(p, kJoTimeOffset);

  s.edges = whole(p, kJoEdges);
  s.linearise = s.samples != 1 && on(p, kJoDisplayRef);
  s.show = whole(p, kJoShow);
  s.zoomLimit = slider(p, kJoZoomLimit);

  OperatorParams& o = s.op;
  o.drift = slider(p, kJoDrift) * k;
  o.driftSpeed = slider(p, kJoDriftSpeed);
  o.lean = slider(p, kJoLean) * k;
  o.nervousness = slider(p, kJoNervousness) * k;
  o.corrections = slider(p, kJoCorrections) * 0.01;
  o.aimError = slider(p, kJoAimError) * k;
  o.glances = slider(p, kJoGlances) * k;
  o.glanceEvery = slider(p, kJoGlanceEvery);
  o.breathing = slider(p, kJoBreathing) * k;
  o.bpm = slider(p, kJoBpm);
  o.breathRise = slider(p, kJoBreathRise) * k;
  o.walk = slider(p, kJoWalk) * k;
  o.spm = slider(p, kJoSpm);
  o.stepNod = slider(p, kJoStepNod);
  o.bumps = slider(p, kJoBumps) * k;
  o.bumpEvery = slider(p, kJoBumpEvery);
  o.bumpRing = slider(p, kJoBumpRing);
  o.recAmount = slider(p, kJoRecAmount) * 0.01 * k;
  o.recSource = (uint32_t)whole(p, kJoRecSource);
  o.recBlend = (uint32_t)whole(p, kJoRecBlend);
  // Unsigned arithmetic lets a large take number wrap around, where a signed product would
  // overflow with undefined behaviour. Take 1 gives 8919.
  o.seed = (int32_t)((uint32_t)whole(p, kJoTake) * 7919u + 1000u);
  o.gridStep = 1.0 / 240.0;
  return s;
}

// Builds the output-to-source map for one pose. The output point (W/2, cz) is the pivot: it lands
// on itself plus (hx/S, hy/S), whatever the roll.
WarpMap warpMapFor(const OperatorPose& pose, const JostleSetup& s, double Zt) {
  const double W = (double)s.width;
  // S divides the matrix, so a larger S magnifies: at S = 2, 100 output pixels read 50 source
  // pixels.
  const double S = (1.0 + 0.01 * pose.z * s.Z) * Zt;
  const double r = pose.roll * kMapPi / 180.0 * s.R;
  WarpMap m;
  m.a = std::cos(r) / S;
  m.b = std::sin(r) / S;
  m.c = -m.b;
  m.d = m.a;
  // Translation moves by q pixels per unit, while rotation goes through the focal length: a pan of
  // 1 degree at f = 1920 and full pan share shifts about 33.5 pixels.
  const double hx = pose.x * s.q * s.X + std::tan(pose.pan * kMapPi / 180.0) * s.f * s.P;
  const double hy = pose.y * s.q * s.X + std::tan(pose.tilt * kMapPi / 180.0) * s.f * s.T;
  m.tx = hx / S + W / 2.0 - (W / 2.0) * m.a - s.cz * m.b;
  m.ty = hy / S + s.cz + (W / 2.0) * m.b - s.cz * m.a;
  return m;
}

std::string autoZoomKey(const Params& p, int32_t width, int32_t height) {
  std::string key = std::string(kZoomStateKey) + ":" + std::to_string(width) + "x" + std::to_string(height);
  // Large enough for any finite double printed with %f, which can run to over 300 digits.
  char text[400];
  for (int32_t i = 0; i < kJostleParamCount; ++i) {
    // These controls do not enter computeAutoZoom, so changing them keeps the cached zoom. A
    // control that starts to influence the zoom must not be listed here, or a stale zoom would be
    // returned.
    if (i == kJoQuality || i == kJoTimeOffset || i == kJoShow || i == kJoMix) continue;
    std::snprintf(text, sizeof text, ",%f", value(p, i));
    key += text;
  }
  return key;
}

double computeAutoZoom(const JostleSetup& s) {
  // A copy, because the simulation here covers a fixed minute from time 0, independent of the
  // frame being rendered. That is why one result serves the whole clip.
  OperatorParams o = s.op;
  simulateReframing(o, 0.0, 60.0);
  const double W = (double)s.width, H = (double)s.height;
  const double hw = W / 2.0, hh = H / 2.0;
  std::vector<double> e(480);
  for (int i = 0; i < 480; ++i) {
    // Zoom 1 measures the bare movement. The 480 instants, 0.125 s apart, end at 59.875 s, inside
    // the simulated minute.
    const WarpMap m = warpMapFor(operatorPoseAt(o, i * 0.125), s, 1.0);
    double worst = 1.0;
    const double corners[4][2] = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    for (const auto& c : corners) {
      const double sx = m.a * c[0] + m.b * c[1] + m.tx;
      const double sy = m.c * c[0] + m.d * c[1] + m.ty;
      // Distance from the centre in half frames: 1 is exactly on the source edge, 1.1 is 10% of a
      // half frame outside it.
      const double ex = std::fabs(sx - hw) / hw, ey = std::fabs(sy - hh) / hh;
      // A figure that is no number (a frame without size) never wins.
      worst = worst < ex ? ex : worst;
      worst = worst < ey ? ey : worst;
    }
    e[(size_t)i] = worst;
  }
  std::sort(e.begin(), e.end());
  // Entry 432 of the sorted 480 is about the 90th percentile, so the worst tenth of instants may
  // still pass the edge. A value of 1.05 gives 1.0605 with the 1% margin; a limit of 5 caps that
  // at 1.05.
  return std::min(1.0 + s.zoomLimit * 0.01, 1.01 * e[432]);
}

double autoZoom(Ctx& ctx, const Params& p, const JostleSetup& s) {
  const std::string key = autoZoomKey(p, s.width, s.height);
  if (ctx.store) {
    auto it = ctx.store->find(kZoomStateKey);
    if (it != ctx.store->end() && it->second) {
      // The cast is unchecked, so nothing but a ZoomCacheEntry may be stored under this slot. It
      // holds one entry, which new settings overwrite.
      const ZoomCacheEntry& entry = *static_cast<const ZoomCacheEntry*>(it->second.get());
      if (entry.key == key) return entry.zoom;
    }
  }
  const double zoom = computeAutoZoom(s);
  if (ctx.store) {
    auto entry = std::make_shared<ZoomCacheEntry>();
    entry->key = key;
    entry->zoom = zoom;
    (*ctx.store)[kZoomStateKey] = std::move(entry);
  }
  static std::atomic<int> lines{0};
  if (lines.fetch_add(1, std::memory_order_relaxed) < kZoomLogLines) {
    char line[96];
    std::snprintf(line, sizeof line, "JOSTLE: auto zoom %.4f computed for %dx%d", zoom, s.width, s.height);
    logLine(line);
  }
  return zoom;
}

void jostleRender(Ctx& ctx, const Params& p) {
  Backend& be = *ctx.backend;
  const int32_t W = ctx.width, H = ctx.height;
  const bool draw = canDraw(ctx);

  DBufPtr src = fetchSourceFrame(ctx, ctx.time);
  const size_t srcBytes = (size_t)std::max(W, 0) * (size_t)std::max(H, 0) * sizeof(uint32_t);
  if (src && (!src->ptr || src->bytes < srcBytes)) src = nullptr;  // a block the warp cannot read
  JostleSetup s = jostleSetup(p, W, H, ctx.fps, ctx.time);
  if (!src || !std::isfinite(s.t)) {
    // Nothing to show: the output is black, never what the pool block held.
    if (draw) drawBlack(ctx);
    be.sync();
    return;
  }

  // Must run before poses are read from s.op. The window has to contain every sample time below,
  // which reaches at most half the exposure plus half of rs from s.t.
  simulateReframing(s.op, s.t - s.exposure - s.rs - 4.0, s.t + s.exposure + s.rs + 0.05);

  double Zt = s.crop;
  if (s.edges == 0) Zt = s.crop * autoZoom(ctx, p, s);

  std::vector<WarpPose> poses((size_t)s.bands * (size_t)s.samples);
  for (int32_t i = 0; i < s.bands; ++i)
    for (int32_t j = 0; j < s.samples; ++j) {
      double t = s.t;
      // Bands 0 to 16 spread evenly from -0.5 to +0.5 of rs around the frame time. A single band
      // skips this, as it would otherwise sit half of rs early.
      if (s.bands > 1) t += (i * 0.0625 - 0.5) * s.rs;
      // Samples are centred on the band's time and include both ends of the exposure. The test
      // also prevents a division by zero for a single sample.
      if (s.samples > 1) t += ((double)j / (double)(s.samples - 1) - 0.5) * s.exposure;
      poses[(size_t)i * (size_t)s.samples + (size_t)j] = toWarpPose(warpMapFor(operatorPoseAt(s.op, t), s, Zt));
    }
  const size_t poseBytes = poses.size() * sizeof(WarpPose);
  DBufPtr poseBlock = poolAlloc(ctx.pool, poseBytes);
  be.upload(poseBlock->ptr, poses.data(), poseBytes);

  if (draw) {
    OpwarpArgs a{};
    a.width = W;
    a.height = H;
    a.src = src->as<uint32_t>();
    a.srcWidth = W;
    a.srcHeight = H;
    a.poses = poseBlock->as<WarpPose>();
    a.bands = s.bands;
    a.samples = s.samples;
    a.edgeMode = s.edges == 0 ? 1 : s.edges;  // whatever edge the auto zoom leaves is mirrored
    a.linearize = s.linearise ? 1 : 0;
    a.out = ctx.out->as<F4>();
    be.launch("k_opwarp", &a, sizeof a, W, H);
  }

  if (s.show > 0) {
    // The graph spans 2 s either side of the frame, more than the render's window covers ahead, so
    // a copy is simulated again over a wider range.
    OperatorParams o = s.op;
    simulateReframing(o, s.t - 2.2, s.t + 2.2);
    std::vector<float> graph(363);
    float largest = 0.0f;
    for (int i = 0; i <= 120; ++i) {
      const OperatorPose q = operatorPoseAt(o, s.t - 2.0 + i * 4.0 / 120.0);
      // Scaled by the pan, tilt and roll shares, so the curves show the movement applied to the
      // picture. Point 60 of 0 to 120 is the current frame.
      graph[(size_t)i * 3 + 0] = (float)(q.pan * s.P);
      graph[(size_t)i * 3 + 1] = (float)(q.tilt * s.T);
      graph[(size_t)i * 3 + 2] = (float)(q.roll * s.R);
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(graph[(size_t)i * 3 + (size_t)c]));
    }
    // Leaves 15% headroom above the largest peak; the floor stops a nearly still camera from being
    // blown up to full height.
    const float scale = std::max(0.2f, 1.15f * largest);
    DBufPtr graphBlock = poolAlloc(ctx.pool, graph.size() * sizeof(float));
    be.upload(graphBlock->ptr, graph.data(), graph.size() * sizeof(float));

    DBufPtr pathBlock;
    int32_t pathCount = 0;
    if (s.show == 2) {
      std::vector<float> path(122);
      for (int j = 0; j <= 60; ++j) {
        // Uses the render's own zoom Zt so the points match the picture drawn. The path covers the
        // last 2 s and ends at the current frame.
        const WarpMap m = warpMapFor(operatorPoseAt(o, s.t - 2.0 + j * 2.0 / 60.0), s, Zt);
        centreOnOutput(m, s, path[(size_t)j * 2], path[(size_t)j * 2 + 1]);
      }
      pathBlock = poolAllocUpload(ctx, path);
      pathCount = 61;
    }

    if (draw) {
      OpdebugArgs d{};
      d.width = W;
      d.height = H;
      d.image = ctx.out->as<F4>();
      d.graph = graphBlock->as<float>();
      d.count = 121;
      d.boxX = 0.05f * (float)W;
      // On a height of 1000 the box is 180 tall and starts at 770, leaving 50 below it.
      d.boxY = (float)H - 0.18f * (float)H - 0.05f * (float)H;
      d.boxW = 0.9f * (float)W;
      d.boxH = 0.18f * (float)H;
      d.scale = scale;
      d.path = pathBlock ? pathBlock->as<float>() : nullptr;
      d.pathCount = pathCount;
      d.uiScale = ctx.scale;
      be.launch("k_opdebug", &d, sizeof d, W, H);
    }
  }
  be.sync();
}

}  // namespace lume
