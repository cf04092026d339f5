// The JOSTLE look: makes a locked-off shot move like a hand-held camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "looks/jostle/jostle_kernels.h"
#include "looks/jostle/operator_camera.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices in descriptor order (the render and the auto-zoom key rely on it).
enum JostleParam : int32_t {
  kJoIntensity = 0,
  kJoAmount,
  kJoTake,
  kJoQuality,
  kJoLens,
  kJoDigitalZoom,
  kJoClipLens,
  kJoSubjectDist,
  kJoTimeOffset,
  kJoPanPct,
  kJoTiltPct,
  kJoRollPct,
  kJoTransPct,
  kJoPushPct,
  kJoRollPivot,
  kJoDrift,
  kJoDriftSpeed,
  kJoLean,
  kJoNervousness,
  kJoCorrections,
  kJoAimError,
  kJoGlances,
  kJoGlanceEvery,
  kJoBreathing,
  kJoBpm,
  kJoBreathRise,
  kJoWalk,
  kJoSpm,
  kJoStepNod,
  kJoBumps,
  kJoBumpEvery,
  kJoBumpRing,
  kJoRecSource,
  kJoRecBlend,
  kJoRecAmount,
  kJoShutter,
  kJoRollingShutter,
  kJoDisplayRef,
  kJoEdges,
  kJoZoomLimit,
  kJoShow,
  kJoMix,
  kJostleParamCount
};

// Fills the descriptor in place: texts, controls, presets, render function.
void makeJostle(LookDescriptor& d);
// The one JOSTLE descriptor of the process, built on first use.
const LookDescriptor& jostleDescriptor();

// The descriptor's render function.
void jostleRender(Ctx& ctx, const Params& p);

// ---- what the render derives from the controls (exposed for the tests) ----

// Camera geometry, shutter and time of one frame.
struct JostleSetup {
  int32_t width = 0, height = 0;
  double f = 0;     // focal length in pixels
  double crop = 1;  // the longer-lens crop, at least 1
  double q = 0;     // pixels per centimetre at the subject
  double cz = 0;    // roll pivot height (the pivot is (W/2, cz))
  double P = 1, T = 1, R = 1, X = 1, Z = 1;  // percentage factors
  double angle = 0;     // shutter angle, degrees
  int32_t samples = 1;  // poses per band
  double rs = 0;        // rolling-shutter time, s
  int32_t bands = 1;    // row bands
  double exposure = 0;  // shutter-open time, s
  double t = 0;         // absolute time of the frame, s
  int32_t edges = 0;    // 0 auto zoom, 1 mirror, 2 black
  bool linearise = false;
  int32_t show = 0;
  double zoomLimit = 0;  // "Max Auto Zoom (%)"
  OperatorParams op;     // paths empty
};
JostleSetup jostleSetup(const Params& p, int32_t width, int32_t height, double fps, double time);

// The affine output-to-source map of a pose at total zoom Zt, in double
// precision: source = (a x + b y + tx, c x + d y + ty).
struct WarpMap {
  double a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
};
WarpMap warpMapFor(const OperatorPose& pose, const JostleSetup& s, double Zt);

// One entry of the auto-zoom cache, under "opzoom" in the state store.
struct ZoomCacheEntry {
  std::string key;
  double zoom = 1;
};
// The auto-zoom key of a working size and the control values.
std::string autoZoomKey(const Params& p, int32_t width, int32_t height);
// The zoom that keeps the frame edges out of view over a 60-second preview.
double computeAutoZoom(const JostleSetup& s);
// The cached zoom of the key, or a new one computed and stored.
double autoZoom(Ctx& ctx, const Params& p, const JostleSetup& s);

}  // namespace lume
