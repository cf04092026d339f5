// The CAMCORD render: held frames, the camera raster and its stages, the
// monitor at output size, the night glow and the viewfinder graphics.
//
// Every frame a render reads is fetched before any kernel work, and which
// frames those are depends only on the time, the frame rate and the controls:
// pre-render planning learns them from a dry run on a backend that launches nothing.
#include <algorithm>
#include <cmath>

#include "kernels/shared_kernels.h"
#include "looks/camcord/camcord.h"
#include "looks/camcord/camcord_kernels.h"

namespace lume {

using namespace camcord;

namespace {

constexpr float kCodecQualityFactors[3] = {2.0f, 1.5f, 4.0f};  // MJPEG, H.264, 3GP
constexpr float kMiniDvQuality = 0.7f;
// Smear and sharpening radii beyond any control's reach are held here.
constexpr double kMaxRadius = 4096.0;

int64_t roundUp8(int64_t v) { return (v + 7) / 8 * 8; }

int32_t radius(double v) { return (int32_t)std::llround(std::clamp(v, 0.0, kMaxRadius)); }

// The frame's block, or null when it is missing or smaller than a frame of the working size.
DBufPtr usable(DBufPtr frame, size_t bytes) { return frame && frame->ptr && frame->bytes >= bytes ? frame : nullptr; }

// A picture of the output: every pixel opaque black (the monitor stage with an empty band).
void fillBlack(Ctx& ctx) {
  FdisplayArgs a{};
  a.width = ctx.width;
  a.height = ctx.height;
  a.out = ctx.out->as<F4>();
  ctx.backend->launch("k_fdisplay", &a, sizeof a, ctx.width, ctx.height);
}

}  // namespace

namespace camcord {

Hold heldPicture(double t, double fps, const Params& p) {
  Hold h;
  h.time = t;
  const int64_t k = std::min<int64_t>(whole(p, kFpsLimit), 7);
  if (k > 0 && std::isfinite(t)) {
    h.framesPerPicture = std::max(1.0, cameraFps(fps) / kFrameRateDivisors[k]);
    h.time = std::floor(t / h.framesPerPicture) * h.framesPerPicture;
  }
  const double n = std::isfinite(h.time) ? std::floor(std::clamp(h.time, -1.0e15, 1.0e15)) : 0.0;
  h.seed = (uint32_t)(int64_t)n * 7u + 3u;
  return h;
}

Raster cameraRaster(int32_t W, int32_t H, const Params& p) {
  Raster r;
  r.barWidth = (float)W;
  r.barOffset = 0.0f;
  if (whole(p, kFormat) == 1 && 3 * (int64_t)W > 4 * (int64_t)H) {
    r.barWidth = 4.0f * (float)H / 3.0f;
    r.barOffset = 0.5f * ((float)W - r.barWidth);
  }
  const int64_t L = whole(p, kLines);
  int64_t height = L > 71 ? std::min<int64_t>(L, std::max<int32_t>(H, 72)) : 72;
  // A source without height has no aspect to keep: the narrowest raster.
  int64_t width = 8;
  if (H > 0) width = std::max<int64_t>(8, std::llround((double)r.barWidth * (double)height / (double)H));
  if (choice(p, kCodec, kCodec3gp) != kCodecNone) {
    width = roundUp8(width);
    height = roundUp8(height);
  }
  r.width = (int32_t)width;
  r.height = (int32_t)height;
  r.c = (float)r.height / 480.0f;
  return r;
}

float codecQuality(const Params& p, int32_t kind) {
  const float f = kind == kCodecMiniDv ? kMiniDvQuality : kCodecQualityFactors[std::clamp(kind - 2, 0, 2)];
  return std::max(0.05f, std::sqrt(intensityFactor(p)) * (float)value(p, kCompression) * f);
}

}  // namespace camcord

void camcordRender(Ctx& ctx, const Params& p) {
  const int32_t W = ctx.width, H = ctx.height;
  Backend& be = *ctx.backend;
  const size_t pixels = (size_t)std::max(W, 0) * (size_t)std::max(H, 0);
  const bool drawable = pixels > 0 && ctx.out && ctx.out->ptr && ctx.out->bytes >= pixels * sizeof(F4);

  // 1. The held picture and, interlaced, the field before it.
  const Hold hold = heldPicture(ctx.time, ctx.fps, p);
  const DBufPtr frame = usable(fetchFrameNearest(ctx, hold.time), pixels * 4);
  if (!frame) {
    // Nothing to show: the output is black rather than whatever its block held.
    if (drawable) fillBlack(ctx);
    be.sync();
    return;
  }
  const bool interlace = value(p, kInterlace) > 0.5;
  DBufPtr prev;
  if (interlace) prev = usable(fetchFrameNearest(ctx, hold.time - 1.0), pixels * 4);
  if (!drawable) {
    be.sync();  // an empty source: nothing on the camera raster could be sampled
    return;
  }

  // 2. The camera raster.
  const Raster r = cameraRaster(W, H, p);
  const int32_t cw = r.width, ch = r.height;
  const size_t rasterBytes = (size_t)cw * (size_t)ch * sizeof(F4);
  DBufPtr current = poolAlloc(ctx.pool, rasterBytes);  // image A
  DBufPtr spare = poolAlloc(ctx.pool, rasterBytes);    // image B
  const float f = intensityFactor(p);
  const auto v = [&p](int32_t control) { return (float)value(p, control); };

  // 3. Camera stage.
  FsenseArgs s{};
  s.width = cw;
  s.height = ch;
  s.frame = frame->as<const uint32_t>();
  s.prevFrame = interlace && prev ? prev->as<const uint32_t>() : nullptr;
  s.srcWidth = W;
  s.srcHeight = H;
  s.interlace = interlace ? 1 : 0;
  s.seed = hold.seed;
  s.lensBlur = 2.0f * v(kSoftness);
  s.chromAb = v(kChromAb);
  s.vignette = v(kVignette);
  s.noiseGain = 1.0f + v(kGainDb) / 10.0f;
  s.gainR = 1.0f + 0.18f * v(kTemperature) + 0.06f * v(kTint);
  s.gainB = 1.0f - 0.18f * v(kTemperature) + 0.06f * v(kTint);
  s.saturation = v(kSaturation);
  s.bloom = v(kBloom);
  s.noise = v(kNoise) * f;
  s.chromaNoise = v(kChromaNoise) * f;
  s.knee = v(kKnee);
  s.mono = v(kMono);
  s.out = current->as<F4>();
  s.barOffset = r.barOffset;
  s.barWidth = r.barWidth;
  s.blackLift = v(kBlackLift);
  s.exposureGain = (1.0f + v(kGainDb) / 60.0f) * std::pow(2.0f, v(kExposure));
  be.launch("k_fsense", &s, sizeof s, cw, ch);

  // 4. The date, burned in before the tape and the codec damage it.
  drawBurnIn(ctx, p, r, current->as<F4>());

  // 5. Chroma smear.
  const int64_t tape = whole(p, kTape);
  const int32_t codec = choice(p, kCodec, kCodec3gp);
  const double c = r.c, g = value(p, kGeneration);
  FchromaArgs cr{};
  cr.width = cw;
  cr.height = ch;
  cr.in = current->as<const F4>();
  cr.out = spare->as<F4>();
  cr.chromaRadius = radius(value(p, kChromaBleed) * (tape != 0 ? 3.0 : 1.0) * c * (1.0 + g));
  cr.lumaRadius = tape != 0 ? radius((0.5 + g) * c) : 0;
  cr.rowShare = tape != 0 || codec >= kCodecMjpeg ? 1 : 0;
  cr.chromaShift = (float)(value(p, kChromaShift) * c * (1.0 + g));
  cr.sharpen = (float)(value(p, kSharpen) * (1.0 + 0.4 * g));
  be.launch("k_fchroma", &cr, sizeof cr, cw, ch);
  std::swap(current, spare);

  // 6. Tape wear.
  if (tape != 0) {
    const float w = v(kDamage) * f * (1.0f + 0.6f * v(kGeneration)), cf = r.c;
    FwearArgs t{};
    t.width = cw;
    t.height = ch;
    t.in = current->as<const F4>();
    t.out = spare->as<F4>();
    t.seed = hold.seed;
    t.jitter = v(kJitter) * cf * (0.4f + w);
    t.wobble = v(kWobble) * cf * (0.4f + 0.5f * w);
    t.time = (float)ctx.time;
    t.tearHeight = v(kHeadSwitch) * 8.0f * cf;
    t.tearShift = 14.0f * cf * (0.5f + w);
    t.tracking = v(kTracking) * w;
    t.trackSpeed = 1.0f;
    t.dropouts = v(kDropouts) * w;
    t.streaks = v(kTapeNoise) * w;
    t.wear = w;
    be.launch("k_ftape", &t, sizeof t, cw, ch);
    std::swap(current, spare);
  }

  // 7. Block codec.
  if (codec != kCodecNone) {
    DBufPtr coeffs = poolAlloc(ctx.pool, rasterBytes);
    FdctArgs fd{};
    fd.width = cw;
    fd.height = ch;
    fd.in = current->as<const F4>();
    fd.coeffs = coeffs->as<F4>();
    fd.imageWidth = cw;
    fd.imageHeight = ch;
    fd.qScale = codecQuality(p, codec);
    be.launch("k_fdct", &fd, sizeof fd, cw, ch);
    FidctArgs id{};
    id.width = cw;
    id.height = ch;
    id.coeffs = coeffs->as<const F4>();
    id.out = spare->as<F4>();
    id.imageWidth = cw;
    id.imageHeight = ch;
    be.launch("k_fidct", &id, sizeof id, cw, ch);
    if (codec == kCodecH264) {
      launchBoxBlur(be, cw, ch, spare->as<const F4>(), current->as<F4>(), spare->as<F4>(), 1);
    }
    std::swap(current, spare);
    coeffs.reset();  // later launches on the backend's queue may take the block again
  }

  // 8. Monitor, at output size.
  FdisplayArgs d{};
  d.width = W;
  d.height = H;
  d.in = current->as<const F4>();
  d.srcWidth = cw;
  d.srcHeight = ch;
  d.nearest = codec == kCodecMjpeg || codec == kCodec3gp ? 1 : 0;
  d.monitor = (int32_t)std::clamp<int64_t>(whole(p, kDisplay), -1, 4);
  d.amount = v(kDisplayAmt);
  d.scanlines = v(kScanlines);
  d.night = v(kNightVision);
  d.out = ctx.out->as<F4>();
  d.barOffset = r.barOffset;
  d.barWidth = r.barWidth;
  be.launch("k_fdisplay", &d, sizeof d, W, H);

  // 9. Night glow.
  if (v(kNightVision) > 0.0f && v(kBloom) > 0.0f) {
    const size_t outBytes = pixels * sizeof(F4);
    DBufPtr glow1 = poolAlloc(ctx.pool, outBytes), glow2 = poolAlloc(ctx.pool, outBytes);
    const int32_t R = std::max<int32_t>(2, (int32_t)std::lround((double)H / 70.0));
    launchBoxBlur(be, W, H, ctx.out->as<const F4>(), glow1->as<F4>(), glow2->as<F4>(), R);
    FglowArgs gl{};
    gl.width = W;
    gl.height = H;
    gl.image = ctx.out->as<F4>();
    gl.blurred = glow2->as<const F4>();
    gl.amount = v(kNightVision) * v(kBloom) * 0.9f;
    gl.glowThreshold = 0.35f;
    gl.barOffset = r.barOffset;
    gl.barWidth = r.barWidth;
    be.launch("k_fglow", &gl, sizeof gl, W, H);
  }

  // 10. Viewfinder graphics.
  drawViewfinder(ctx, p, r);

  // 11. Everything launched is done before the buffers go back to the pool.
  be.sync();
}

}  // namespace lume
