// The CAMCORD descriptor: 61 controls in nine groups and 16 presets.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "looks/camcord/camcord.h"

namespace lume {

using namespace camcord;

namespace {

using Pair = std::pair<int32_t, double>;

// A preset whose overrides are the static pairs followed by the further ones, in order.
Preset makePreset(const char* name, const Pair* pairs, size_t count, std::vector<Pair> further) {
  // The pairs are copied, so the preset owns its values and does not refer to the static array
  // afterwards. pairs must point to at least count entries; preset() below guarantees that by
  // taking the count from the array type.
  Preset p;
  p.name = name;
  p.values.assign(pairs, pairs + count);
  p.values.insert(p.values.end(), further.begin(), further.end());
  return p;
}

// The twelve date controls of a preset with a burn-in, in the order they are applied.
std::vector<Pair> dateOf(int stamp, int pos, double mx, double my, double size, int bold, int year, int month,
                         int day, int hour, int minute, int second) {
  // Each control is named beside its value, so the order of the arguments matters only at the
  // call. The hour is on the 24-hour clock and the month counts from 1: 17, 4 is 5:04 PM and month
  // 12 is December.
  return {{kStamp, stamp}, {kStampPos, pos}, {kStampMarginX, mx}, {kStampMarginY, my},
          {kStampSize, size}, {kStampBold, bold}, {kYear, year}, {kMonth, month},
          {kDay, day}, {kHour, hour}, {kMinute, minute}, {kSecond, second}};
}

// A control filled field by field.
ParamSpec field(const char* key, const char* label, int32_t kind, double def, double lo, double hi,
                const char* group, std::vector<std::string> choices = {}) {
  // Fields of ParamSpec that have no parameter here, such as a help text, are left as its own
  // construction makes them. Choices stay empty unless the caller passes some, as the checkboxes
  // do not.
  ParamSpec s;
  s.key = key;
  s.label = label;
  s.kind = kind;
  s.defaultValue = def;
  s.minValue = lo;
  s.maxValue = hi;
  s.group = group;
  s.choices = std::move(choices);
  return s;
}

// A preset lists just the controls it overrides. Popup values are zero-based choice indices, not
// the quantity shown: kTape 1 is VHS, while kLines 240 is a real line count. Inserting a choice in
// the middle of a popup therefore changes the meaning of these tables.
constexpr Pair kLivingRoom[] = {{kLines, 240}, {kTape, 1},      {kDamage, 0.35},     {kSaturation, 0.8},
                                {kBlackLift, 0.05}, {kTemperature, 0.06}, {kInterlace, 1}, {kSoftness, 0.7}};
constexpr Pair kCake[] = {{kLines, 240},      {kTape, 1},          {kDamage, 0.3}, {kSaturation, 0.85},
                          {kBlackLift, 0.04}, {kTemperature, 0.12}, {kBloom, 0.5}};
constexpr Pair kMidnight[] = {{kLines, 240},      {kTape, 1},        {kDamage, 0.35},
                              {kSaturation, 0.8}, {kBlackLift, 0.05}, {kStampBlink, 0}};
constexpr Pair kRoadTrip[] = {{kLines, 400},       {kTape, 2},          {kDamage, 0.2},      {kJitter, 0.3},
                              {kChromaBleed, 0.6}, {kSaturation, 0.95}, {kStampWidth, 1.08}, {kStampEdge, 1.6}};
// Tape 0 switches the tape format to None and codec 1 picks MiniDV, so this look gets its damage
// from the codec side. Interlaced makes camcordFramesNeeded return 2 here.
constexpr Pair kFrontRow[] = {{kFormat, 1},    {kLines, 480}, {kTape, 0},   {kCodec, 1},       {kCompression, 1},
                              {kInterlace, 1}, {kGainDb, 12}, {kNoise, 0.6}, {kSaturation, 0.9}};
constexpr Pair kRental[] = {{kFormat, 1},      {kLines, 240},     {kTape, 1},        {kGeneration, 1.4},
                            {kDamage, 0.35},   {kTapeNoise, 0.2}, {kDropouts, 0.15}, {kSaturation, 0.5},
                            {kBlackLift, 0.08}, {kSoftness, 0.9},  {kSharpen, 0.7}};
constexpr Pair kOnTheScene[] = {{kFormat, 1},        {kLines, 480},       {kTape, 3},      {kDamage, 0.08},
                                {kJitter, 0.15},     {kChromaBleed, 0.4}, {kSaturation, 0.95},
                                {kSharpen, 0.7},     {kInterlace, 1},     {kBlackLift, 0.02}};
constexpr Pair kSkate[] = {{kFormat, 1},    {kLines, 480},       {kTape, 0},     {kCodec, 1},      {kCompression, 0.9},
                           {kInterlace, 1}, {kSaturation, 0.95}, {kChromAb, 0.4}, {kBlackLift, 0.02}};
// Repeats the values of kSkate except for its chromatic aberration, and adds the MiniDV viewfinder
// with 60 minutes of battery and a counter that starts at 0. The two tables are independent, so a
// change to the shared values has to be made in both.
constexpr Pair kSideScreen[] = {{kFormat, 1},       {kLines, 480},      {kTape, 0}, {kCodec, 1},
                                {kCompression, 0.9}, {kInterlace, 1},    {kSaturation, 0.95},
                                {kBlackLift, 0.02},  {kOsd, 1},          {kBattMin, 60}, {kCounter, 0}};
// kFpsLimit 3 is the fourth entry of the popup, 15 frames per second, not a rate of 3. It makes
// camcordFramesNeeded return 1 + 30 / 15 + 1 = 4.
constexpr Pair kPocketDigital[] = {{kFormat, 1},       {kLines, 240},      {kTape, 0},         {kCodec, 2},
                                   {kCompression, 1},  {kFpsLimit, 3},     {kSoftness, 0.9},   {kNoise, 0.7},
                                   {kChromaNoise, 0.6}, {kSaturation, 0.9}, {kTemperature, 0.08},
                                   {kBlackLift, 0.03}};
constexpr Pair kChatroom[] = {{kLines, 240},     {kTape, 0},          {kCodec, 2},         {kCompression, 1.6},
                              {kFpsLimit, 3},    {kGainDb, 15},       {kNoise, 1},         {kChromaNoise, 0.8},
                              {kSaturation, 0.7}, {kBlackLift, 0.06}, {kSoftness, 1},      {kExposure, 0.2},
                              {kTemperature, -0.1}};
constexpr Pair kPocketHd[] = {{kLines, 720},    {kTape, 0},        {kCodec, 3},     {kCompression, 1.4},
                              {kSharpen, 0.9},  {kSaturation, 1},  {kNoise, 0.5},   {kChromAb, 0.5},
                              {kBlackLift, 0.01}};
constexpr Pair kFlipPhone[] = {{kLines, 144},   {kTape, 0},   {kCodec, 4},         {kCompression, 1},
                               {kFpsLimit, 4},  {kNoise, 0.9}, {kSaturation, 0.85}, {kSoftness, 0.8}};
// kFpsLimit 6 selects 5 frames per second, so camcordFramesNeeded returns 1 + 30 / 5 + 1 = 8. The
// date controls are added by dateOf in makeFound; kStampEdge stands here because dateOf does not
// cover it.
constexpr Pair kLobby[] = {{kFormat, 1},  {kLines, 360},   {kStampEdge, 0.5}, {kSharpen, 0.2},   {kTape, 1},
                           {kDamage, 0.3}, {kMono, 1},     {kFpsLimit, 6},    {kGainDb, 9},      {kNoise, 0.8},
                           {kBlackLift, 0.05}, {kDisplay, 3}, {kScanlines, 0.15}};
constexpr Pair kNightMode[] = {{kLines, 400},     {kTape, 2},     {kDamage, 0.15},  {kNightVision, 1},
                               {kGainDb, 6},      {kNoise, 0.45}, {kChromaNoise, 0}, {kBloom, 1},
                               {kVignette, 0.45}, {kExposure, 0.25}, {kSoftness, 0.8}, {kSharpen, 0.3},
                               {kBlackLift, 0}};
// The values of kNightMode with the vignette at 0.35 instead of 0.45, followed by the Hi8
// viewfinder. The counter starts at 3072 seconds, which is 51 minutes and 12 seconds. Nothing is
// inherited from kNightMode, so shared values must be kept in step by hand.
constexpr Pair kNightLcd[] = {{kLines, 400},     {kTape, 2},        {kDamage, 0.15},   {kNightVision, 1},
                              {kGainDb, 6},      {kNoise, 0.45},    {kChromaNoise, 0}, {kBloom, 1},
                              {kVignette, 0.35}, {kExposure, 0.25}, {kSoftness, 0.8},  {kSharpen, 0.3},
                              {kBlackLift, 0},   {kOsd, 2},         {kBattMin, 42},    {kCounter, 3072}};

// N is deduced from the array, so the count handed to makePreset cannot disagree with the table
// when entries are added or removed.
template <size_t N>
Preset preset(const char* name, const Pair (&pairs)[N], std::vector<Pair> further = {}) {
  return makePreset(name, pairs, N, std::move(further));
}

}  // namespace

namespace camcord {

// control must lie in 0..kControlCount - 1: the size test covers a short value list, but the
// fallback indexes the descriptor's controls unchecked. Infinities also fall back to the default.
// A finite value is returned as sent, without being held to the control's minimum and maximum, so
// callers clamp where they need a range. makeFound must not call this, since the fallback would
// re-enter the descriptor's static while it is being built.
double value(const Params& p, int32_t control) {
  const size_t i = (size_t)control;
  if (i < p.values.size() && std::isfinite(p.values[i])) return p.values[i];
  return camcordDescriptor().params[i].defaultValue;
}

// The clamp comes before the rounding because llround has no defined result for a value that does
// not fit its return type. NaN cannot reach the clamp, as value() has already replaced it. The
// result stays 64-bit because 1e12 does not fit in 32 bits.
int64_t whole(const Params& p, int32_t control) { return std::llround(std::clamp(value(p, control), -1.0e12, 1.0e12)); }

// Clamping happens in 64 bits and the narrowing comes last, so a huge value ends at last instead
// of wrapping. With last = 7, 7.6 rounds to 8 and gives 7, and -0.6 rounds to -1 and gives 0. last
// must not be negative, since clamp needs its lower bound to be no greater than its upper.
int32_t choice(const Params& p, int32_t control, int32_t last) {
  return (int32_t)std::clamp<int64_t>(whole(p, control), 0, last);
}

// An index outside the popup is not clamped to the nearest end: 3 or -1 gives the Standard factor
// 1, not 1.6 or 0.55.
float intensityFactor(const Params& p) {
  const int64_t i = whole(p, kIntensity);
  return i == 0 ? 0.55f : (i == 2 ? 1.6f : 1.0f);
}

// The comparison is false for NaN, which sends it to 1 along with zero and negative rates. The
// upper bound keeps the result finite: an infinite rate becomes 1e6.
double cameraFps(double fps) { return fps > 1.0 ? std::min(fps, 1.0e6) : 1.0; }

}  // namespace camcord

// The count depends on the controls alone, not on the clip's frame rate, and takes 30 frames per
// second as the reference. Without interlacing or a frame-rate limit it is 1, the current frame.
int32_t camcordFramesNeeded(const Params& p) {
  // Only the upper end is clamped here. A negative choice is caught by the k > 0 test below and
  // counts as no limit, so the table is indexed with 1..7 and its zero entry is never a divisor.
  const int64_t k = std::min<int64_t>(whole(p, kFpsLimit), 7);
  int32_t n = 1;
  if (value(p, kInterlace) > 0.5) ++n;
  // The division truncates and the added 1 makes up for the lost remainder. At 12 frames per
  // second 30 / 12 gives 2, so 3 frames are added and the total is 4; at 2 frames per second it is
  // 1 + 15 + 1 = 17, or 18 when interlaced.
  if (k > 0) n += 30 / kFrameRateDivisors[k] + 1;
  return n;
}

// Fills the controls by enum index, then attaches the presets and the two callables. Each call
// builds a separate object; camcordDescriptor() keeps the shared one that value() reads defaults
// from.
LookDescriptor makeFound() {
  LookDescriptor d;
  d.id = "com.tandrellfx.camcord";
  d.title = "TANDRELL FX CAMCORD v5.2";
  d.description =
      "Home video and early digital, rebuilt: camera body, optics, signal chain, tape wear, digital codecs, monitors, "
      "date burn-in and viewfinder graphics.";
  // This flag covers the look as a whole; camcordFramesNeeded gives the number for particular
  // settings, which can be as low as 1.
  d.needsOtherFrames = true;

  std::vector<ParamSpec>& c = d.params;
  // The resize must come before the assignments below, which write by index and do not append. A
  // control's position is its enum value, whatever the order of the statements, and value() uses
  // the same index into the host's values. A new enum entry needs an assignment here, or its slot
  // stays an unfilled ParamSpec.
  c.resize(kControlCount);
  const char* basics = "Basics";
  const char* body = "Camera Body";
  const char* optics = "Optics";
  const char* signal = "Signal Chain";
  const char* tape = "Tape Wear";
  const char* codec = "Digital Codec";
  const char* monitor = "Monitor";
  const char* date = "Date Burn-In";
  const char* view = "Viewfinder Graphics";

  // Built with field() because its default is the second choice, Standard; the makeChoiceParam
  // calls here pass no default. Tape Format does the same to start at VHS.
  c[kIntensity] = field("intensity", "Intensity", kParamPopup, 1, 0, 2, basics, {"Light", "Standard", "Heavy"});
  c[kFormat] = makeChoiceParam("format", "Frame Shape", {"Native", "4:3 with side bars"}, body);
  c[kLines] = makeIntParam("lines", "Vertical Lines", 480, 72, 1080, body,
                           "Lines of picture the old camera could record: about 240 for VHS, 480 for DV, 144 for an "
                           "early phone.");
  // The choices must stay in step with kFrameRateDivisors, which is indexed by the same number:
  // choice 3 is labelled 15 and its entry is 15. The table has eight entries, and
  // camcordFramesNeeded clamps to index 7.
  c[kFpsLimit] = makeChoiceParam("fpsLimit", "Frame Rate",
                                 {"Original", "30", "25", "15", "12", "8", "5", "2 (timelapse)"}, body);
  c[kInterlace] = field("interlace", "Interlaced", kParamCheckbox, 0, 0, 1, body);
  c[kSoftness] = makeFloatParamFromZero("softness", "Soft Lens", 0.5, 2, optics, "");
  c[kChromAb] = makeFloatParamFromZero("chromAb", "Chromatic Aberration", 0.25, 3, optics, "");
  c[kVignette] = makeFloatParamFromZero("vignette", "Lens Vignette", 0.2, 1, optics, "");
  c[kGainDb] = makeFloatParamFromZero("gainDb", "Low-Light Gain (dB)", 3, 24, optics,
                                      "The camera turning itself up in the dark: brighter but noisier.");
  // makeFloatParamHelp takes an explicit lower bound and is used for ranges that do not start at
  // 0, here -2 to 2 around a default of 0.
  c[kExposure] = makeFloatParamHelp("exposure", "Exposure", 0, -2, 2, optics, "");
  c[kBlackLift] = makeFloatParamFromZero("blackLift", "Lifted Blacks", 0.03, 0.2, signal,
                                         "Greyish blacks typical of analogue video.");
  c[kSaturation] = makeFloatParamFromZero("saturation", "Saturation", 0.85, 2, signal, "");
  c[kTemperature] = makeFloatParamHelp("temperature", "White Balance", 0, -1, 1, signal, "");
  c[kTint] = makeFloatParamHelp("tint", "Tint", 0, -1, 1, signal, "");
  c[kBloom] = makeFloatParamFromZero("bloom", "Hot Highlights", 0.25, 2, signal, "");
  c[kKnee] = makeFloatParamHelp("knee", "Highlight Clip", 0.85, 0.5, 1, signal, "");
  c[kSharpen] = makeFloatParamFromZero("sharpen", "Sharpening Halo", 0.4, 3, signal, "");
  c[kNoise] = makeFloatParamFromZero("noise", "Noise", 0.4, 3, signal, "");
  c[kChromaNoise] = makeFloatParamFromZero("chromaNoise", "Chroma Noise", 0.4, 3, signal, "");
  c[kMono] = makeFloatParamFromZero("mono", "Monochrome", 0, 1, signal, "");
  c[kTape] = field("tape", "Tape Format", kParamPopup, 1, 0, 3, tape, {"None", "VHS", "Hi8", "Betacam"});
  c[kDamage] = makeFloatParamFromZero("damage", "Wear", 0.3, 2, tape, "One dial for every kind of tape wear.");
  c[kJitter] = makeFloatParamFromZero("jitter", "Row Jitter", 0.5, 4, tape, "");
  c[kWobble] = makeFloatParamFromZero("wobble", "Wobble", 0.4, 4, tape, "");
  c[kChromaBleed] = makeFloatParamFromZero("chromaBleed", "Colour Smear", 1, 4, tape, "");
  c[kChromaShift] = makeFloatParamFromZero("chromaShift", "Colour Offset (px)", 1.5, 12, tape, "");
  c[kHeadSwitch] = makeFloatParamFromZero("headSwitch", "Bottom Tear", 1, 3, tape, "");
  c[kTracking] = makeFloatParamFromZero("tracking", "Tracking Drift", 0, 2, tape, "");
  c[kDropouts] = makeFloatParamFromZero("dropouts", "Tape Dropouts", 0.3, 4, tape, "");
  c[kTapeNoise] = makeFloatParamFromZero("tapeNoise", "Streak Noise", 0.3, 4, tape, "");
  c[kGeneration] = makeFloatParamFromZero("generation", "Dub Count", 0, 3, tape,
                                          "Each dub loses sharpness and colour and gains noise.");
  // The order must match the Codec enum, from kCodecNone at 0 to kCodec3gp at 4, and presets store
  // these numbers too.
  c[kCodec] = makeChoiceParam("codec", "Codec Type",
                              {"None", "MiniDV (DCT)", "Digicam MJPEG", "Pocket HD H.264", "Phone 3GP"}, codec);
  c[kCompression] = makeFloatParamHelp("compression", "Codec Damage", 1, 0.1, 6, codec, "");
  c[kDisplay] = makeChoiceParam("display", "Monitor Type", {"None", "CRT TV", "LCD Viewfinder", "B&W Monitor"},
                                monitor);
  c[kDisplayAmt] = makeFloatParamFromZero("displayAmt", "Monitor Amount", 0.6, 1, monitor, "");
  c[kScanlines] = makeFloatParamFromZero("scanlines", "Scanlines", 0.3, 1, monitor, "");
  c[kNightVision] = makeFloatParamFromZero("nightVision", "Night Mode", 0, 1, monitor, "");
  // The choice index is the date style that dateLines takes, 0 meaning no burn-in. The eight
  // entries must agree with kDateStyleCount.
  c[kStamp] = makeChoiceParam("stamp", "Date Overlay",
                              {"None", "5:04 PM / 12/23/89", "FEB.20 1993", "12:00:03AM / JAN 1 1995",
                               "OCT 4 1998 / 3:31:40PM", "14. 12. 02", "CCTV 3/27/97 THU / 17:02:43:24",
                               "Digicam 2003/05/14 15:42"},
                              date);
  c[kStampPos] = makeChoiceParam("stampPos", "Position", {"Bottom right", "Bottom left", "Top right", "Top left"},
                                 date);
  c[kStampMarginX] = makeFloatParamFromZero("stampMarginX", "Margin X", 0.08, 0.45, date, "");
  c[kStampMarginY] = makeFloatParamFromZero("stampMarginY", "Margin Y", 0.09, 0.45, date, "");
  c[kStampSize] = makeFloatParamHelp("stampSize", "Text Size (% of height)", 5, 1.5, 15, date, "");
  c[kStampBold] = field("stampBold", "Bold", kParamCheckbox, 0, 0, 1, date);
  c[kStampWidth] = makeFloatParamHelp("stampWidth", "Width", 1, 0.6, 1.6, date, "");
  c[kStampCol] = makeChoiceParam("stampCol", "Colour", {"White", "Orange LCD", "Yellow", "Green"}, date);
  c[kStampEdge] = makeFloatParamFromZero("stampEdge", "Text Shadow", 1, 3, date, "");
  c[kStampGlow] = makeFloatParamFromZero("stampGlow", "Glow", 0.2, 1.5, date, "");
  c[kStampBlink] = field("stampBlink", "Blink", kParamCheckbox, 0, 0, 1, date);
  c[kYear] = makeIntParam("year", "Year", 1993, 1975, 2030, date, "");
  c[kMonth] = makeIntParam("month", "Month", 6, 1, 12, date, "");
  // The range is the same whatever the month, so the date controls can together name a day that
  // does not exist, such as 31 February.
  c[kDay] = makeIntParam("day", "Day", 12, 1, 31, date, "");
  c[kHour] = makeIntParam("hour", "Hour", 15, 0, 23, date, "");
  c[kMinute] = makeIntParam("minute", "Minute", 42, 0, 59, date, "");
  c[kSecond] = makeIntParam("second", "Second", 7, 0, 59, date, "");
  c[kAdvance] = makeCheckboxParam("advance", "Live Clock", true, date, "");
  c[kOsd] = makeChoiceParam("osd", "Viewfinder Graphics", {"None", "MiniDV", "Hi8"}, view);
  c[kOsdSize] = makeFloatParamHelp("osdSize", "Graphics Size (% of height)", 3.6, 1.5, 10, view, "");
  c[kBattMin] = makeIntParam("battMin", "Battery Left (min)", 60, 0, 999, view, "");
  // The largest start, 35999 seconds, is 9 hours, 59 minutes and 59 seconds.
  c[kCounter] = makeIntParam("counter", "Counter Start (s)", 0, 0, 35999, view, "");
  c[kRecBlink] = makeCheckboxParam("recBlink", "Blinking REC", false, view, "");
  // Shown in the Basics group beside Intensity although its index is the last one; the group and
  // the position in the list are independent.
  c[kMix] = makeFloatParamFromZero("mix", "Mix", 1, 1, basics, "");

  // Presets without a dateOf part carry no date controls at all. In the first one, dateOf gives
  // style 1 at the bottom right with 17:04 on 23 December 1989, which matches the sample text in
  // that style's label, 5:04 PM / 12/23/89.
  d.presets = {
      preset("Living Room '88", kLivingRoom, dateOf(1, 0, 0.08, 0.1, 3.6, 0, 1989, 12, 23, 17, 4, 0)),
      preset("Cake & Candles '92", kCake, dateOf(2, 1, 0.16, 0.12, 5, 1, 1993, 2, 20, 18, 30, 0)),
      preset("Midnight Default", kMidnight, dateOf(3, 1, 0.09, 0.12, 5.2, 0, 1995, 1, 1, 0, 0, 0)),
      preset("Road Trip '97", kRoadTrip, dateOf(4, 0, 0.08, 0.1, 6.4, 1, 1998, 10, 4, 15, 31, 40)),
      preset("Front Row '01", kFrontRow, dateOf(5, 1, 0.13, 0.1, 4.6, 0, 2002, 12, 14, 19, 5, 0)),
      preset("Rental Copy", kRental),
      preset("On The Scene '90", kOnTheScene),
      preset("Skate Tape '04", kSkate),
      preset("Side Screen", kSideScreen),
      preset("Pocket Digital '02", kPocketDigital),
      preset("Chatroom '05", kChatroom),
      preset("Pocket HD '10", kPocketHd),
      preset("Flip Phone", kFlipPhone),
      preset("Lobby Camera '96", kLobby, dateOf(6, 2, 0.05, 0.07, 3.8, 0, 1997, 3, 27, 17, 2, 43)),
      preset("Night Mode '00", kNightMode),
      preset("Night Mode LCD", kNightLcd),
  };

  d.render = camcordRender;
  d.framesNeeded = camcordFramesNeeded;
  return d;
}

// The language runs the initialiser once even when several threads make the first call together;
// the others wait for it. Callers share the one const object, so the reference stays usable until
// the program's statics are destroyed.
const LookDescriptor& camcordDescriptor() {
  // A throw while building leaves the static unbuilt; the next call tries again.
  static const LookDescriptor d = makeFound();
  return d;
}

}  // namespace lume
