// The ECHOLOT look: the clip rebuilt as a depth-sensor scan from a depth grid.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "looks/echolot/echolot_kernels.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices in descriptor order.
enum EcholotParam : int32_t {
  kEcIntensity = 0,
  kEcQuality,
  kEcReveal,
  kEcBreathe,
  kEcApplyTo,
  kEcSubjectThr,
  kEcBackground,
  kEcBgR,
  kEcBgG,
  kEcBgB,
  kEcSeed,
  kEcGlow,
  kEcGlowSize,
  kEcShowDepth,
  kEcDepthFrom,
  kEcDepth,
  kEcDepthCurve,
  kEcDepthSmooth,
  kEcEdgeCut,
  kEcInvertDepth,
  kEcCameraMove,
  kEcMoveAmount,
  kEcMoveTime,
  kEcYaw,
  kEcPitch,
  kEcRoll,
  kEcRollSpeed,
  kEcDistance,
  kEcFov,
  kEcOrbitX,
  kEcOrbitY,
  kEcOrbitDepth,
  kEcStyle,
  kEcDensity,
  kEcPointSize,
  kEcSizeVar,
  kEcSizeByDepth,
  kEcOpacity,
  kEcFlyingPixels,
  kEcScanBands,
  kEcBandCount,
  kEcBandWidth,
  kEcScanSpeed,
  kEcLightAngle,
  kEcLines,
  kEcLineWidth,
  kEcLumaHeight,
  kEcWobble,
  kEcHideHidden,
  kEcContourSpacing,
  kEcIndexEvery,
  kEcImageUnder,
  kEcMeshDetail,
  kEcVoxels,
  kEcVoxelGap,
  kEcExtrude,
  kEcSurfaceLight,
  kEcRolloff,
  kEcRim,
  kEcColour,
  kEcMapBy,
  kEcMapStops,
  kEcMap1R,  // 15 gradient colours: stop n channel c at kEcMap1R + 3 (n - 1) + c
  kEcSaturation = kEcMap1R + 15,
  kEcBlowAway,
  kEcScatterMode,
  kEcFloorGrid,
  kEcMix,
  kEcholotParamCount
};
static_assert(kEcholotParamCount == 82, "ECHOLOT has 82 controls");

// Render styles.
enum EcholotStyle : int32_t {
  kEsHardDot = 0,
  kEsSoftDot,
  kEsSquare,
  kEsStreak,
  kEsDotChains,
  kEsRows,
  kEsContour,
  kEsMesh,
  kEsWireframe,
  kEsVoxel,
  kEsChrome,
  kEsCrosses,
  kEsSparkle,
  kEcholotStyleCount
};

// The one ECHOLOT descriptor of the process, built on first use.
const LookDescriptor& echolotDescriptor();
LookDescriptor makeEcholot();
// A float slider of the "Render Style" group.
ParamSpec makeStyleParam(const char* key, const char* label, double def, double minValue, double maxValue,
                         const char* help);
// A preset of the own pairs followed by every further list in order.
Preset makePreset(const char* name, std::vector<std::pair<int32_t, double>> own,
                  const std::vector<std::vector<std::pair<int32_t, double>>>& further);

// The descriptor's render function.
void echolotRender(Ctx& ctx, const Params& p);

// A control value; the control's default when the host handed fewer values or
// a value that is not finite.
double echolotValue(const Params& p, int32_t index);
// lround of a control value, held inside +-1e9.
int32_t echolotRound(const Params& p, int32_t index);

// ---- depth provider ----

// The depth grid size for a working size and the look's quality index: the
// quality's base side across the frame's short side, the long side by the
// aspect, both multiples of 14; a frame thinner than 4:1 keeps its aspect on
// at most the cells of a 4:1 grid.
void echolotGridSize(int32_t width, int32_t height, int32_t quality, int32_t& gridW, int32_t& gridH);

// The frame's depth grid (gridW x gridH, 1 = near), from the caches, the depth
// model or luma, smoothed and inverted by the controls. Never fails because of
// the model; throws only std::bad_alloc.
std::vector<float> acquireDepth(Ctx& ctx, const Params& p, const DBufPtr& source, int gridW, int gridH);

// The content key of a sampled grid (rgb interleaved, gridW x gridH cells) for
// a depth source; the model's identity enters the key of AI depth.
uint64_t depthContentKey(const std::vector<float>& rgb, int gridW, int gridH, int32_t source,
                         uint64_t modelIdentity);
// The luma depth of a sampled grid: bright (source 1) or dark (source 2) near,
// box-filtered with radius 2.
std::vector<float> lumaDepth(const std::vector<float>& rgb, int gridW, int gridH, int32_t source);
// Model values normalised by their 2 % and 98 % ranks into 0..1 (NaN first becomes 0).
void normaliseDepth(std::vector<float>& raw);
// The separable box filter of radius r (clamped edges); r <= 0 leaves the grid.
void boxFilterDepth(std::vector<float>& grid, int gridW, int gridH, int r);
// The 16-bit sample of a depth.
uint16_t depthSample(float d);

// The cache folder in use ("" when depth is kept in memory only), with a trailing separator.
std::string depthCacheDir();
// The D16 file name of a key.
std::string depthFileName(uint64_t key);
// Most bytes of D16 files the cache folder keeps.
constexpr uint64_t kDepthFolderBudget = 2ull << 30;
// A D16 file holds the n samples and, right after them, their digest: 8 bytes,
// little-endian, of the key and the samples. Readers that take only the
// samples read it as a plain D16 file.
constexpr size_t kDepthDigestBytes = 8;
uint64_t depthFileDigest(uint64_t key, const std::vector<uint16_t>& samples);
enum class DepthFileState {
  kMissing,     // no file
  kShort,       // fewer than n samples
  kUnverified,  // no digest after the samples, or one that does not match them
  kGood,
};
// Reads the n samples of a D16 file and checks the digest after them (what
// follows the digest is not read); only kGood fills `samples`.
DepthFileState readDepthFile(const std::string& path, uint64_t key, size_t n, std::vector<uint16_t>& samples);
// Writes the D16 file of a key, samples and digest, through a temporary file in
// the same folder, renamed into place.
bool writeDepthFile(const std::string& folder, uint64_t key, const std::vector<uint16_t>& samples);
// Drops the least recently written D16 files until the folder holds at most budget bytes.
void trimDepthFolder(const std::string& folder, uint64_t budget);
// Empties the memory cache and forgets the folder (the next use looks it up
// again); for tests that point the cache elsewhere.
void resetDepthCache();

}  // namespace lume
