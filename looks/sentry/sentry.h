// The SENTRY look: finds shapes on a small analysis image, keeps their ids
// from frame to frame and draws computer-vision overlays over them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "looks/sentry/sentry_kernels.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// Control indices in descriptor order.
enum SentryParam : int32_t {
  kSnIntensity = 0,
  kSnSeed,
  kSnTrack,
  kSnFlipMask,
  kSnKeyR,
  kSnKeyG,
  kSnKeyB,
  kSnHueTol,
  kSnThreshold,
  kSnAdaptive,
  kSnAnalysisDetail,
  kSnMergeNearby,
  kSnMinBlob,
  kSnMaxBlob,
  kSnLargeBlobs,
  kSnSelect,
  kSnPickX,
  kSnPickY,
  kSnTrackObjects,
  kSnTrackSmooth,
  kSnViewMask,
  kSnShowBoxes,
  kSnMaxBoxes,
  kSnBoxStyle,
  kSnBoxLine,
  kSnThickness,
  kSnCornerRadius,
  kSnPadding,
  kSnSquareBoxes,
  kSnFixedSize,
  kSnFillAmt,
  kSnInside,
  kSnInsideStr,
  kSnInsideCon,
  kSnDuo1R,
  kSnDuo1G,
  kSnDuo1B,
  kSnDuo2R,
  kSnDuo2G,
  kSnDuo2B,
  kSnInsideTex,
  kSnTexSize,
  kSnTexHi,
  kSnOutside,
  kSnOutsideStr,
  kSnGrade,
  kSnContrast,
  kSnGrain,
  kSnDarken,
  kSnBoxLabels,
  kSnBoxText,
  kSnPointLabels,
  kSnPointText,
  kSnWord,
  kSnLabelSize,
  kSnLabelPos,
  kSnLabelBg,
  kSnLabelEcho,
  kSnEchoPath,
  kSnScramble,
  kSnShowPoints,
  kSnMaxPoints,
  kSnPointsOn,
  kSnPointsInside,
  kSnPointStyle,
  kSnPointSize,
  kSnConnect,
  kSnNeighbours,
  kSnConnectWhat,
  kSnLinkLine,
  kSnCurvature,
  kSnCurveMode,
  kSnLinkShare,
  kSnMeshDist,
  kSnLinkThick,
  kSnPalette,
  kSnPal1R,  // fifteen palette components: colour c, channel k at kSnPal1R + 3 (c - 1) + k
  kSnColourBoxes = kSnPal1R + 15,
  kSnColourPoints,
  kSnGlow,
  kSnGlowSize,
  kSnMix,
  kSentryParamCount
};
static_assert(kSnColourBoxes == 91 && kSentryParamCount == 96, "SENTRY control indices");

// Find By choices.
enum SentryFindBy : int32_t {
  kFindDetail = 0,
  kFindBright,
  kFindDark,
  kFindMotion,
  kFindColourKey,
  kFindHueKey,
  kFindAlpha,
  kFindColourful,
  kFindHighlights,
  kFindSkin,
  kFindLocalContrast,
};

// ---- descriptor ----

// The one SENTRY descriptor of the process, built on first use.
const LookDescriptor& sentryDescriptor();
LookDescriptor makeTrace();
// A preset whose numbers are its own list followed by each shared list in order.
Preset makePreset(const char* name, std::vector<std::pair<int32_t, double>> own,
                  const std::vector<std::vector<std::pair<int32_t, double>>>& shared,
                  std::vector<std::pair<int32_t, std::string>> texts);

void sentryRender(Ctx& ctx, const Params& p);
// 1 when Find By is "Motion", else 0.
int32_t sentryFramesNeeded(const Params& p);

// A control value; the default when the host handed fewer values or a value that is not finite.
double sentryValue(const Params& p, int32_t index);
// lround of a control value, held inside +-1e9.
int32_t sentryRound(const Params& p, int32_t index);
bool sentryOn(const Params& p, int32_t index);
// The control's text, or its default text when the host handed none.
const std::string& sentryText(const Params& p, int32_t index);
// 0.55, 1 or 1.6 for "Light", "Standard" and "Heavy".
float sentryIntensity(const Params& p);

// ---- the analysis image ----

struct AnalysisSize {
  int32_t width, height;
};
// The score image of a W x H working image: Search Detail columns (64..640)
// in the frame's shape, at least 16 rows. The rows stop at twice the columns:
// a frame taller than 1:2 keeps its shape at that height with fewer columns
// (at least 16), so that a thin strip costs no more than an ordinary frame.
constexpr int32_t kAnalysisTallest = 2;
AnalysisSize analysisSize(int32_t W, int32_t H, const Params& p);

// ---- shape detection ----

struct Box {
  float x0, y0, x1, y1;  // working-image pixels; x1 and y1 exclusive
  float weight;          // sum of the search score over the shape's own pixels
  float conf;            // its mean
  int32_t id;
};

struct MarkerPoint {
  float x, y;
  float score;
};

// The accumulator of one connected component.
struct ShapeStats {
  int32_t minX = 1073741824, minY = 1073741824, maxX = -1, maxY = -1;
  double total = 0;
  int32_t count = 0;
};

// The root of label x, halving the path on the way.
int32_t ufFind(std::vector<int32_t>& parent, int32_t x);

// Shapes of the score image (w x h F4, channel 0 the search score), strongest first, ids 0.
std::vector<Box> detect(const std::vector<F4>& scores, int32_t w, int32_t h, const Params& p, float outW, float outH);
// Local maxima of the scores in 5 x 5 windows, strongest first, at most maxCount.
std::vector<MarkerPoint> findPoints(const std::vector<F4>& scores, int32_t w, int32_t h, bool cornerMode,
                                    int32_t maxCount, float outW, float outH, const std::vector<Box>& boxes,
                                    bool insideOnly);

// ---- tracking ----

// The 32-bit hash behind every pseudo-random choice of the look.
uint32_t idHash(uint32_t id, uint32_t salt);
// (hash & 0xFFFFFF) / 16777215 in single precision.
float idUnit(uint32_t hash);
// The id a box takes from the 64 x 64 grid cell of its top-left corner: 1..400.
int32_t gridId(float x0, float y0, float Wf, float Hf);

// The look's memory across frames, in the state store under "trace".
struct TraceState {
  std::string settingsKey;
  std::map<int64_t, std::vector<Box>> history;
  int32_t nextId = 1;
};
constexpr size_t kTraceHistory = 96;

// The working size and the analysis controls (Find By through Keep IDs) as text.
std::string traceSettingsKey(int32_t W, int32_t H, const Params& p);
// One target, the frame limit, ids and the history entry of this frame: boxes
// leave with their ids, moved toward the boxes they matched.
void traceBoxes(TraceState& st, std::vector<Box>& boxes, const std::string& key, const Params& p, int64_t frame,
                float Wf, float Hf);

// ---- layout ----

struct FrameRect {
  float x0, y0, x1, y1;
};
static_assert(sizeof(FrameRect) == 16, "FrameRect layout");

// The box as drawn and graded: padding, square or fixed size.
FrameRect frameRectOf(const Box& b, const Params& p, float scale, float Wf);

// The palette index (0-4) of an element under the Colour Cycle mode.
int32_t cycleIndex(int32_t mode, int32_t position, int32_t id, float x, double t, const Params& p, float Wf);

struct LinkItem {
  float x, y;
  int32_t id;
};
struct Link {
  int32_t a, b;
};
constexpr size_t kMaxLinks = 150;
// The links of a connection pattern (1 Chain .. 5 Far pairs), at most 150.
std::vector<Link> buildLinks(const std::vector<LinkItem>& items, int32_t pattern, int32_t neighbours, float meshReach);

// One straight piece of a link with the dash phase it starts at.
struct LinkPiece {
  float x0, y0, x1, y1;
  float phase;
};
// A link from A to B bent by c: 1 piece when |c| <= 0.01, else 4-20 pieces of a quadratic curve.
std::vector<LinkPiece> linkPieces(float ax, float ay, float bx, float by, float c, float scale);

// Where a tag of size s goes beside a rectangle, by Tag Position.
void tagPosition(const FrameRect& r, int32_t labelPos, float s, float& x, float& y);
// The opacity of echo copy k of a trail of n.
float echoOpacity(int32_t k, int32_t n, float labelEcho);

// ---- tags ----

std::string formatTag(const std::string& tmpl, const Box& box, int32_t frame, int32_t count, const std::string& word,
                      float refW, float outW);
// Text Shuffle of the tag's bytes (spaces kept), then its glyphs, at most 48.
std::vector<int32_t> tagGlyphs(std::string& text, float scramble, int32_t seed, int64_t frame, int32_t salt);

}  // namespace lume
