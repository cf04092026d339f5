// The REFRAX render: fetches the frame (and, when asked, an earlier one),
// works out where the hand holding the glass has moved it, traces the picture
// through the optic, blurs the glow and finishes into the output image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/shared_kernels.h"
#include "looks/refrax/refrax.h"

namespace lume {

namespace {

constexpr GlassMaterial kMaterials[5] = {
    {1.5168f, 64.17f},  // Crown Glass
    {1.62f, 36.37f},    // Flint Glass
    {1.7174f, 29.51f},  // Dense Flint
    {1.4917f, 57.44f},  // Acrylic
    {1.8052f, 25.36f},  // Lead Glass
};

constexpr uint64_t kK = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kM = 0x94D049BB133111EBull;
constexpr uint64_t kC = 0xBF58476D1CE4E5B9ull;

double smooth(double v) { return v * v * (3.0 - 2.0 * v); }

// floor(v) as a 64-bit lattice index, held inside a range any time reaches.
int64_t latticeFloor(double v) {
  if (!(v > -4.0e18)) return v != v ? 0 : (int64_t)-4.0e18;
  if (v > 4.0e18) return (int64_t)4.0e18;
  return (int64_t)std::floor(v);
}

// The key of stream j of a seed: (seed + j) in 32-bit signed arithmetic, widened.
uint64_t streamKey(int32_t seed, int32_t j) {
  const int32_t sum = (int32_t)((uint32_t)seed + (uint32_t)j);
  return (uint64_t)(int64_t)sum * kC;
}

double latticeHash(int64_t i, uint64_t key) {
  uint64_t z = ((uint64_t)i * kK) ^ key;
  z ^= z >> 31;
  z *= kM;
  z ^= z >> 29;
  return (double)(z >> 11) * 0x1.0p-53;
}

// Value noise in [-1, 1].
double valueNoise1(double v, uint64_t key) {
  const int64_t i = latticeFloor(v);
  const double fl = std::floor(v);
  const double s = smooth(v - fl);
  return 2.0 * ((1.0 - s) * latticeHash(i, key) + s * latticeHash((int64_t)((uint64_t)i + 1u), key)) - 1.0;
}

double fractal(double t, double frequency, double speed, double m, int32_t seed, int32_t base) {
  const double v = t * frequency * speed * m;
  return (valueNoise1(v, streamKey(seed, base)) + 0.5 * valueNoise1(2.03 * v, streamKey(seed, base + 1)) +
          0.25 * valueNoise1(4.1 * v, streamKey(seed, base + 2))) /
         1.75;
}

// A working image block of the context's size.
DBufPtr imageBlock(const Ctx& ctx) { return poolAlloc(ctx.pool, (size_t)ctx.width * (size_t)ctx.height * sizeof(F4)); }

bool holdsFrame(const DBufPtr& f, size_t pixels) {
  return f && f->ptr && f->bytes >= pixels * sizeof(uint32_t);
}

}  // namespace

GlassMaterial refraxMaterial(int64_t index) { return kMaterials[std::clamp<int64_t>(index, 0, 4)]; }

double refraxHash(int64_t i, int32_t seed, int32_t k) { return latticeHash(i, streamKey(seed, k)); }

void refraxShakeNoise(RefraxMotion& motion, double t, double speed, int32_t seed, double frequency,
                      double positionAmplitude, double rollAmplitude) {
  motion.x += fractal(t, frequency, speed, 1.0, seed, 7) * positionAmplitude;
  motion.y += fractal(t, frequency, speed, 1.1, seed, 10) * positionAmplitude;
  motion.roll += fractal(t, frequency, speed, 0.9, seed, 12) * rollAmplitude;
}

RefraxMotion refraxHoldingPose(int64_t style, double t, double speed, int32_t seed, float bpm) {
  RefraxMotion m;
  auto noise = [&](double f, double pa, double ra) { refraxShakeNoise(m, t, speed, seed, f, pa, ra); };
  // Sweeps take max(6 / speed, 0.5) seconds.
  auto sweep = [&] {
    const double d = std::max(6.0 / speed, 0.5);
    const double v = t / d;
    return v <= 0 ? 0.0 : (v >= 1 ? 1.0 : smooth(v));
  };
  switch (style) {
    case kHoldClamped: noise(6.0, 0.0008, 0.05); break;
    case kHoldBreathing: {
      const double theta = 6.2831853 * 0.25 * speed * t;
      m.y = 0.01 * std::sin(theta);
      m.roll = 0.6 * std::sin(theta + 0.8);
      noise(0.3, 0.004, 0.4);
      break;
    }
    case kHoldFloating: noise(0.12, 0.04, 6.0); break;
    case kHoldHandheld:
      noise(0.45, 0.018, 3.0);
      noise(3.0, 0.002, 0.3);
      break;
    case kHoldNervous:
      noise(0.9, 0.025, 5.0);
      noise(6.0, 0.004, 0.6);
      break;
    case kHoldFrenzy: {
      // A new random pose over the first quarter of every segment, held for the rest.
      const double u = speed * t * 2.5;
      const int64_t i = latticeFloor(u);
      const double f = u - std::floor(u);
      const double s = f < 0.25 ? smooth(4.0 * f) : 1.0;
      auto pose = [&](int32_t k, double factor) {
        return ((1.0 - s) * (refraxHash(i - 1, seed, k) - 0.5) + s * (refraxHash(i, seed, k) - 0.5)) * factor;
      };
      m.x = pose(18, 0.25);
      m.y = pose(19, 0.15);
      m.roll = pose(20, 40.0);
      noise(4.0, 0.004, 1.0);
      break;
    }
    case kHoldSweepIn:
      m.x = 0.9 - 0.9 * sweep();
      noise(0.5, 0.008, 1.5);
      break;
    case kHoldSweepAcross:
      m.x = 0.9 - 1.8 * sweep();
      noise(0.5, 0.008, 1.5);
      break;
    case kHoldSweepOut:
      m.x = 0.9 * sweep();
      noise(0.5, 0.008, 1.5);
      break;
    case kHoldTwist:
      m.roll = 25.0 * speed * t;
      noise(0.4, 0.006, 0.0);
      break;
    case kHoldOnTheBeat: {
      // A new offset and tilt on every beat, in the first 12 % of the beat.
      const double period = bpm > 30.0f ? 60.0 / (double)bpm : 60.0 / 30.0;
      const double bt = std::floor(t / period);
      const int64_t b = latticeFloor(t / period);
      const double v = std::min((t - bt * period) / period / 0.12, 1.0);
      const double s = smooth(v);
      m.x = ((1.0 - s) * refraxHash(b - 1, seed, 28) + s * refraxHash(b, seed, 28) - 0.5) * 0.2;
      m.roll = ((1.0 - s) * refraxHash(b - 1, seed, 29) + s * refraxHash(b, seed, 29) - 0.5) * 30.0;
      break;
    }
    case kHoldPushPull:
      m.zoom = 0.35 * std::sin(6.2831853 * 0.6 * speed * t);
      noise(0.4, 0.005, 0.8);
      break;
    default: break;  // "Locked", and any value outside the choices
  }
  return m;
}

int32_t refraxWavelengths(int64_t quality, int64_t optic, float chromAb) {
  if (chromAb <= 0.001f) return 1;
  const bool textured = optic >= 0 && optic <= 12 && ((0x15C0 >> optic) & 1) != 0;
  if (quality == 0) return textured ? 8 : 16;
  if (quality == 1) return textured ? 4 : 9;
  return textured ? 3 : 5;
}

void refraxRender(Ctx& ctx, const Params& p) {
  const int32_t w = ctx.width, h = ctx.height;
  const size_t pixels = (size_t)std::max(w, 0) * (size_t)std::max(h, 0);
  const bool drawable = w >= 1 && h >= 1 && ctx.out && ctx.out->ptr && ctx.out->bytes >= pixels * sizeof(F4);

  // Frames: the current one, and the earlier one when Outside Frame Uses asks for it.
  const DBufPtr current = fetchFrameNearest(ctx, ctx.time);
  if (!holdsFrame(current, pixels)) {
    // Nothing to trace: the output is black rather than whatever the block held.
    if (drawable) {
      const std::vector<F4> black(pixels, f4(0.0f, 0.0f, 0.0f, 1.0f));
      ctx.backend->upload(ctx.out->ptr, black.data(), pixels * sizeof(F4));
      ctx.backend->sync();
    }
    return;
  }
  DBufPtr earlier;
  if (refraxRound(p, kRxOffSource) == 1) {
    const int64_t n = std::max<int64_t>(refraxRound(p, kRxEarlierBy), 1);
    earlier = fetchFrameNearest(ctx, ctx.time - (double)n);
  }
  if (!drawable) return;
  Backend& be = *ctx.backend;
  // The search for the earlier frame walks toward the current time and may end on the current frame.
  const bool usePrev = holdsFrame(earlier, pixels) && earlier.get() != current.get() && earlier->ptr != current->ptr;

  // Time and seed.
  const double fps = std::isfinite(ctx.fps) ? std::max(ctx.fps, 1.0) : 1.0;
  const double t = std::isfinite(ctx.time) ? ctx.time / fps : 0.0;
  const int64_t take = refraxRound(p, kRxTake);
  const int32_t seed = (int32_t)((uint32_t)(int32_t)take * 131u + 4000u);
  const double hold = (double)(float)refraxValue(p, kRxHandAmount);
  const double speed = std::max((double)(float)refraxValue(p, kRxSpeed), 0.01);
  const int64_t style = refraxRound(p, kRxHand);

  RefraxMotion m = refraxHoldingPose(style, t, speed, seed, (float)refraxValue(p, kRxBpm));
  const double shakeX = m.x * hold, shakeY = m.y * hold, shakeRoll = m.roll * hold, shakeZoom = m.zoom * hold;

  const int64_t intensityChoice = refraxRound(p, kRxIntensity);
  const float intensity = intensityChoice == 0 ? 0.55f : (intensityChoice == 2 ? 1.6f : 1.0f);
  const GlassMaterial glass = refraxMaterial(refraxRound(p, kRxMaterial));
  const int64_t optic = refraxRound(p, kRxGlass);
  const float chromAb = (float)refraxValue(p, kRxChromAb);

  DBufPtr traced = imageBlock(ctx), glowSrc = imageBlock(ctx);
  ShardArgs a{};
  a.width = w;
  a.height = h;
  a.src = current->as<const uint32_t>();
  a.prev = usePrev ? earlier->as<const uint32_t>() : nullptr;
  a.srcW = w;
  a.srcH = h;
  a.optic = (uint32_t)optic;
  a.placement = (uint32_t)refraxRound(p, kRxPlacement);
  a.copies = (int32_t)refraxRound(p, kRxCopies);
  a.layout = (int32_t)refraxRound(p, kRxLayout);
  a.outsideMode = (int32_t)refraxRound(p, kRxOffSource);
  a.colourSpace = (int32_t)refraxRound(p, kRxFootage);
  a.wavelengths = refraxWavelengths(refraxRound(p, kRxQuality), optic, chromAb);
  a.centreX = (float)(((double)(float)refraxValue(p, kRxPosX) + shakeX * h / w) * w);
  a.centreY = (float)(h * (1.0 - (double)(float)refraxValue(p, kRxPosY) + shakeY));
  a.angle = (float)(((double)(float)refraxValue(p, kRxAngle) + shakeRoll) * 3.14159265 / 180);
  a.coverage = (float)((float)refraxValue(p, kRxCoverage) * 0.01);
  a.strength = (float)((double)((float)refraxValue(p, kRxStrength) * intensity) * (1 + shakeZoom));
  a.focal = (float)refraxValue(p, kRxFocal);
  a.aperture = (float)refraxValue(p, kRxAperture);
  a.gap = (float)refraxValue(p, kRxDistance);
  a.chromAb = chromAb;
  a.smudge = (float)refraxValue(p, kRxHaze);
  a.patternSize = (float)refraxValue(p, kRxTexSize);
  a.n_d = glass.n_d;
  a.abbe = glass.abbe;
  a.highlightStops = (float)refraxValue(p, kRxHiRecovery);
  a.timeSec = (float)t;
  a.texSeed = (int32_t)(3u * (uint32_t)(int32_t)take + 77u);
  a.traced = traced->as<F4>();
  a.glowSrc = glowSrc->as<F4>();
  const float glow = (float)refraxValue(p, kRxGlow);
  const bool glows = glow > 0.0f;
  const int32_t radius = (int32_t)std::max(2L, std::lroundf(18.0f * ctx.scale));
  ShardfinArgs f{};
  f.width = w;
  f.height = h;
  f.traced = traced->as<const F4>();
  f.glow = glows ? glowSrc->as<const F4>() : nullptr;
  f.glowGain = glow * 0.8f;
  f.colourSpace = a.colourSpace;
  f.out = ctx.out->as<F4>();

  // The CPU backend walks the three kernels itself, keeping the working rows
  // in the caches between them (walkShardCpu); any other backend gets the
  // launches.
  if (&be == cpuBackend() && radius <= 32768) {
    walkShardCpu(a, radius, f);
    be.sync();
    return;
  }
  be.launch("k_shard", &a, sizeof a, w, h);
  DBufPtr scratch;  // kept until the work queued on it is done
  if (glows) {
    scratch = imageBlock(ctx);
    launchBoxBlur(be, w, h, glowSrc->as<const F4>(), scratch->as<F4>(), glowSrc->as<F4>(), radius);
  }
  be.launch("k_shardfin", &f, sizeof f, w, h);
  be.sync();
}

}  // namespace lume
