// The REFRAX look: glass in front of the lens (prisms, faceted, reeded and
// frosted plates, textured panes, mirrors, a glass ball, smears), traced with
// dispersion and moved as a hand would hold it.
#pragma once

#include <cstdint>

#include "looks/refrax/refrax_kernels.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices in descriptor order; the render reads controls by index
// (the key "quality" is the look's Light Quality, not the host's Quality popup).
enum RefraxParam : int32_t {
  kRxIntensity = 0,
  kRxQuality,
  kRxGlass,
  kRxPlacement,
  kRxPosX,
  kRxPosY,
  kRxAngle,
  kRxCoverage,
  kRxStrength,
  kRxCopies,
  kRxLayout,
  kRxFocal,
  kRxAperture,
  kRxDistance,
  kRxChromAb,
  kRxGlow,
  kRxHaze,
  kRxTexSize,
  kRxMaterial,
  kRxHiRecovery,
  kRxOffSource,
  kRxEarlierBy,
  kRxFootage,
  kRxHand,
  kRxHandAmount,
  kRxSpeed,
  kRxTake,
  kRxBpm,
  kRxMix,
  kRefraxParamCount
};

// Optic choices.
enum RefraxOptic : int32_t {
  kOpticPrismTriangle = 0,
  kOpticPrismWedge,
  kOpticFacetsLine,
  kOpticFacetsRing,
  kOpticFacetsShards,
  kOpticFacetsFan,
  kOpticPlateReeded,
  kOpticPlateFluted,
  kOpticPlateFrosted,
  kOpticTextureWater,
  kOpticTextureHammered,
  kOpticTextureRipple,
  kOpticTextureRain,
  kOpticFrontMirror,
  kOpticBookMatch,
  kOpticGlassBall,
  kOpticSmearOneSide,
  kOpticSmearRing,
  kRefraxOpticCount
};

// Holding styles.
enum RefraxHolding : int32_t {
  kHoldLocked = 0,
  kHoldClamped,
  kHoldBreathing,
  kHoldFloating,
  kHoldHandheld,
  kHoldNervous,
  kHoldFrenzy,
  kHoldSweepIn,
  kHoldSweepAcross,
  kHoldSweepOut,
  kHoldTwist,
  kHoldOnTheBeat,
  kHoldPushPull,
  kRefraxHoldingCount
};

// One row of the material table.
struct GlassMaterial {
  float n_d;   // refractive index at 587.6 nm
  float abbe;  // Abbe number V_d
};
// The material of a "Material" choice (clamped into the table).
GlassMaterial refraxMaterial(int64_t index);

// The one REFRAX descriptor of the process, built on first use.
const LookDescriptor& refraxDescriptor();
// Builds the descriptor.
LookDescriptor makeShard();

// The descriptor's render function.
void refraxRender(Ctx& ctx, const Params& p);

// The CPU backend's walk of k_shard, the glow blur of radius glowRadius
// (0 .. 32768) and k_shardfin in one go, with the outputs of the launches
// (refrax_walk.cpp). finish.glow is trace.glowSrc, or null without glow.
void walkShardCpu(const ShardArgs& trace, int32_t glowRadius, const ShardfinArgs& finish);
// How many earlier frames a parameter set reads (0 unless Outside Frame Uses
// asks for the earlier frame).
int32_t refraxHistoryFrames(const Params& p);

// Where the hand has moved the glass: offsets of the optic centre in units of
// the working height (x right, y down), roll in degrees, zoom as a relative
// change of the bend.
struct RefraxMotion {
  double x = 0, y = 0, roll = 0, zoom = 0;
};
// Adds three fractal value noises (x, y, roll) to the motion.
void refraxShakeNoise(RefraxMotion& motion, double t, double speed, int32_t seed, double frequency,
                      double positionAmplitude, double rollAmplitude);
// The motion of a holding style at time t (seconds), before Holding Amount
// scales it. bpm is the Beat (BPM) control as the render narrows it.
RefraxMotion refraxHoldingPose(int64_t style, double t, double speed, int32_t seed, float bpm);
// The lattice hash of the holding styles, in [0, 1).
double refraxHash(int64_t i, int32_t seed, int32_t k);

// The wavelengths traced per pixel for a Light Quality, an optic and a
// Chromatic Aberration value.
int32_t refraxWavelengths(int64_t quality, int64_t optic, float chromAb);

// A control value: the control's default when the host handed fewer values or
// a value that is not finite.
double refraxValue(const Params& p, int32_t index);
// lround of a control value, held inside +-1e9.
int64_t refraxRound(const Params& p, int32_t index);

}  // namespace lume
