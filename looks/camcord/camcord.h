// CAMCORD: home video and early digital cameras. Frames are held to a camera
// frame rate, sampled into a small camera raster in Y/Cb/Cr, damaged there by
// the camera, a burned-in date, chroma smear, tape wear and a block codec, then
// shown at output size through a monitor, with the night glow and the
// viewfinder graphics over it.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/device.h"
#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume {

// The process-wide CAMCORD descriptor, built on the first call.
const LookDescriptor& camcordDescriptor();
// A new descriptor with the CAMCORD identity, controls, presets and callables.
LookDescriptor makeFound();
// Renders the frame at ctx.time into ctx.out.
void camcordRender(Ctx& ctx, const Params& p);
// How many frames up to and including the current one a render with these values reads.
int32_t camcordFramesNeeded(const Params& p);

namespace camcord {

// Control indices (descriptor order).
enum Control : int32_t {
  kIntensity, kFormat, kLines, kFpsLimit, kInterlace, kSoftness, kChromAb, kVignette, kGainDb, kExposure,
  kBlackLift, kSaturation, kTemperature, kTint, kBloom, kKnee, kSharpen, kNoise, kChromaNoise, kMono,
  kTape, kDamage, kJitter, kWobble, kChromaBleed, kChromaShift, kHeadSwitch, kTracking, kDropouts, kTapeNoise,
  kGeneration, kCodec, kCompression, kDisplay, kDisplayAmt, kScanlines, kNightVision, kStamp, kStampPos,
  kStampMarginX, kStampMarginY, kStampSize, kStampBold, kStampWidth, kStampCol, kStampEdge, kStampGlow,
  kStampBlink, kYear, kMonth, kDay, kHour, kMinute, kSecond, kAdvance, kOsd, kOsdSize, kBattMin, kCounter,
  kRecBlink, kMix,
  kControlCount
};
static_assert(kControlCount == 61, "CAMCORD has 61 controls");

// Frames per second of each Frame Rate choice (0: the clip's own).
inline constexpr int32_t kFrameRateDivisors[8] = {0, 30, 25, 15, 12, 8, 5, 2};
// Codec kinds of the Codec Type popup.
enum Codec : int32_t { kCodecNone, kCodecMiniDv, kCodecMjpeg, kCodecH264, kCodec3gp };
constexpr int32_t kDateStyleCount = 8;  // "None" and seven burn-in styles

// A control's value; the control's default when the host sent none or one that is not a number.
double value(const Params& p, int32_t control);
// A control rounded to the nearest integer, halves away from zero (held inside +-1e12).
int64_t whole(const Params& p, int32_t control);
// A popup's rounded choice clamped into 0..last.
int32_t choice(const Params& p, int32_t control, int32_t last);
// 0.55 for "Light", 1.6 for "Heavy", 1 for "Standard".
float intensityFactor(const Params& p);
// max(1, fps), also for an fps that is not a number.
double cameraFps(double fps);

// ---- frame holding ----

// The frame time a render at t shows and the noise seed that stays with it:
// the chosen camera frame rate at any clip frame rate. On a clip faster than
// 30 frames per second a held picture lies further back than the frames-needed
// count; the host glue's frame cache keeps it because every render reads it.
struct Hold {
  double time = 0;
  uint32_t seed = 3;
  double framesPerPicture = 1;  // 1 without a frame-rate limit
};
Hold heldPicture(double t, double fps, const Params& p);

// ---- the camera raster ----

struct Raster {
  float barOffset = 0, barWidth = 0;  // the picture band in output pixels
  int32_t width = 8, height = 72;     // cameraWidth x cameraHeight
  float c = 0.15f;                    // cameraHeight / 480
};
Raster cameraRaster(int32_t W, int32_t H, const Params& p);

// The block codec's quantiser scale (at least 0.05) for a codec kind 1..4.
float codecQuality(const Params& p, int32_t kind);

// ---- the burn-in clock ----

struct Clock {
  int64_t year = 0;
  int32_t month = 1, day = 1;  // 1-12, 1-31
  int32_t h24 = 0, h12 = 12, minute = 0, second = 0;
  bool pm = false;
  int32_t frame = 0;    // frame within the second
  int32_t weekday = 0;  // 0 Sunday .. 6 Saturday
};
bool leapYear(int64_t y);
int32_t monthLength(int32_t month, int64_t y);
// Sakamoto's weekday, 0 Sunday .. 6 Saturday.
int32_t weekdayOf(int64_t y, int32_t month, int32_t day);
// The clock of the date and time controls at clip time t (frames).
Clock burnInClock(const Params& p, double t, double fps);

struct DateLines {
  std::string first, second;  // second is empty for one-line styles
};
// The burn-in lines of a date style (1..7; 0 and anything else give none).
DateLines dateLines(int32_t style, const Clock& c);
// The viewfinder's tape counter at clip time t, counting on from `start` seconds.
std::string counterText(double t, double fps, int64_t start);

// The working-space colour of a Colour popup choice (clamped into the table).
F4 stampColour(int32_t choice);

// Draws the burn-in date into the camera raster (Y/Cb/Cr) when the controls ask for one.
void drawBurnIn(Ctx& ctx, const Params& p, const Raster& r, F4* raster);
// Draws the battery icon and the viewfinder texts over ctx.out (W x H, RGB).
void drawViewfinder(Ctx& ctx, const Params& p, const Raster& r);

}  // namespace camcord
}  // namespace lume
