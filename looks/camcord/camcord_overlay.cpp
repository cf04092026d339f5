// The CAMCORD text overlays: the burned-in date (drawn into the camera raster
// in Y/Cb/Cr, before the tape and the codec damage it) and the viewfinder
// graphics (drawn over the finished output in RGB).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "looks/camcord/camcord.h"
#include "looks/camcord/camcord_kernels.h"
#include "runtime/text.h"

namespace lume {
namespace camcord {

namespace {

// Turns a clip time and the look's controls into two sets of overlay text. For the burn-in,
// drawBurnIn takes a calendar moment from burnInClock, formats it with dateLines, and draws it in
// a stampColour value at raster size. For the viewfinder, drawViewfinder launches an icon kernel
// and then places its texts on the output, so the output must already hold the finished picture.
// Clip times count in frames and become seconds through cameraFps; floor division keeps dates and
// counters continuous across time zero.
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kWeekdayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
// Month shifts for the weekday formula, valid only while January and February count with the
// previous year, as weekdayOf does; a result of 0 is Sunday.
constexpr int32_t kWeekdayOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
constexpr float kStampColours[4][3] = {{0.97f, 0.97f, 0.95f}, {1.0f, 0.6f, 0.18f}, {1.0f, 0.88f, 0.3f}, {0.45f, 1.0f, 0.5f}};

// Whole seconds or frames a clip time gives: floor, held inside +-1e12, NaN as 0.
int64_t floorWhole(double v) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (!(v == v)) return 0;
  return (int64_t)std::floor(std::clamp(v, -1.0e12, 1.0e12));
}
// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 60 gives -1 instead of 0. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// With a positive divisor the result lies in 0..b-1: for -1 and 60 it is -1 + 60 = 59.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }
// A year as printf's %d takes it.
int yearArg(int64_t y) { return (int)std::clamp<int64_t>(y, -999999999, 999999999); }

}  // namespace

bool leapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int32_t monthLength(int32_t month, int64_t y) {
  const int32_t m = std::clamp(month, 1, 12);
  return kMonthDays[m - 1] + (m == 2 && leapYear(y) ? 1 : 0);
}

int32_t weekdayOf(int64_t y, int32_t month, int32_t day) {
  const int32_t m = std::clamp(month, 1, 12);
  // Counting January and February with the year before makes a leap day affect only the months
  // after it. For 29 February 2024, yy is 2023 and n is 29 + 2023 + 505 - 20 + 5 + 3 = 2545, whose
  // remainder 4 is Thursday.
  const int64_t yy = m < 3 ? y - 1 : y;
  // Floor divisions and a floor remainder keep the index inside the table for every year.
  const int64_t n = day + yy + floorDiv(yy, 4) - floorDiv(yy, 100) + floorDiv(yy, 400) + kWeekdayOffsets[m - 1];
  return (int32_t)floorMod(n, 7);
}

Clock burnInClock(const Params& p, double t, double fps) {
  const double f = cameraFps(fps);
  // Hours past 23 need no clamp: 25 hours make 90000 seconds, which carry below as one day and
  // 01:00.
  int64_t secs = whole(p, kHour) * 3600 + whole(p, kMinute) * 60 + whole(p, kSecond);
  // With the advance off the time of day stays at its set value, though the frame number below
  // still follows t.
  if (value(p, kAdvance) > 0.5) secs += floorWhole(t / f);

  Clock c;
  c.year = whole(p, kYear);
  c.month = (int32_t)std::clamp<int64_t>(whole(p, kMonth), 1, 12);
  const int64_t day = whole(p, kDay);
  const int32_t dim = monthLength(c.month, c.year);
  // The day is fitted to its month before elapsed days are added, so day 31 in a 30-day month
  // starts from the 30th.
  int64_t d = day <= 0 ? 1 : std::min<int64_t>(day, dim);

  // Seconds of the day in 0..86399; the days carry into the date. Whole
  // 400-year cycles (146097 days) are taken at once, so the month steps stay few.
  const int64_t days = floorDiv(secs, 86400);
  // One second before midnight shows the borrow: secs = -1 gives days = -1 and leaves 86399, which
  // is 23:59:59 of the previous day.
  secs -= days * 86400;
  d += days;
  // The calendar repeats exactly after this many days, so month lengths are unaffected. It leaves
  // d in 0..146096, also for a negative d.
  const int64_t cycles = floorDiv(d, 146097);
  c.year += 400 * cycles;
  d -= 146097 * cycles;
  // Forward through the months; a time before the clip's start steps back.
  while (d > monthLength(c.month, c.year)) {
    // The length belongs to the month being left, so it comes off before the month moves on.
    d -= monthLength(c.month, c.year);
    if (++c.month > 12) c.month = 1, ++c.year;
  }
  // After the cycle step only d = 0 gets here, so one pass is enough: day 0 of March becomes the
  // last day of February.
  while (d < 1) {
    if (--c.month < 1) c.month = 12, --c.year;
    d += monthLength(c.month, c.year);
  }
  c.day = (int32_t)d;

  c.h24 = (int32_t)(secs / 3600);
  c.minute = (int32_t)(secs / 60 % 60);
  c.second = (int32_t)(secs % 60);
  // Hours 0 and 12 both show as 12, and 13 shows as 1; the half of the day is told apart by pm.
  c.h12 = c.h24 % 12 == 0 ? 12 : c.h24 % 12;
  c.pm = secs >= 43200;
  // The modulus is the rate rounded to a whole number, at least 1: a rate of 29.97 gives 30, so
  // frames run 0..29.
  c.frame = (int32_t)floorMod(floorWhole(t), std::max<int64_t>(1, std::llround(f)));
  c.weekday = weekdayOf(c.year, c.month, c.day);
  return c;
}

DateLines dateLines(int32_t style, const Clock& c) {
  // Text left empty is meaningful: drawBurnIn lays out a single line when the second is empty, and
  // styles outside 1..7 leave both empty.
  char a[64] = "", b[64] = "";
  const char* month = kMonthNames[std::clamp(c.month, 1, 12) - 1];
  const char* marker = c.pm ? "PM" : "AM";
  const int y = yearArg(c.year);
  const int yy = (int)floorMod(c.year, 100);
  switch (style) {
    case 1:
      std::snprintf(a, sizeof a, "%d:%02d %s", c.h12, c.minute, marker);
      std::snprintf(b, sizeof b, "%d/%d/%02d", c.month, c.day, yy);
      break;
    case 2:
      std::snprintf(a, sizeof a, "%s.%d %d", month, c.day, y);
      break;
    case 3:
      std::snprintf(a, sizeof a, "%d:%02d:%02d%s", c.h12, c.minute, c.second, marker);
      std::snprintf(b, sizeof b, "%s  %d %d", month, c.day, y);
      break;
    case 4:
      std::snprintf(a, sizeof a, "%s  %d %d", month, c.day, y);
      std::snprintf(b, sizeof b, "%d:%02d:%02d%s", c.h12, c.minute, c.second, marker);
      break;
    case 5:
      std::snprintf(a, sizeof a, "%d. %d. %02d", c.day, c.month, yy);
      break;
    case 6:
      std::snprintf(a, sizeof a, "%d/%d/%02d %s", c.month, c.day, yy, kWeekdayNames[std::clamp(c.weekday, 0, 6)]);
      std::snprintf(b, sizeof b, "%02d:%02d:%02d:%02d", c.h24, c.minute, c.second, c.frame);
      break;
    case 7:
      std::snprintf(a, sizeof a, "%04d/%02d/%02d %02d:%02d", y, c.month, c.day, c.h24, c.minute);
      break;
    default:
      break;
  }
  return DateLines{a, b};
}

std::string counterText(double t, double fps, int64_t start) {
  // Floor divisions, as the burn-in clock counts: before the clip's start the
  // counter runs back through whole hours and minutes.
  const int64_t n = floorWhole(t / cameraFps(fps)) + start;
  char text[32];
  // (The remainders lie in 0..59 already; "% 60u" lets the compiler see that two digits fit.)
  const unsigned minutes = (unsigned)floorMod(floorDiv(n, 60), 60) % 60u, seconds = (unsigned)floorMod(n, 60) % 60u;
  // Only the hours carry the sign: n = 3725 reads 1:02:05, and n = -1 reads -1:59:59.
  std::snprintf(text, sizeof text, "%lld:%02u:%02u", (long long)floorDiv(n, 3600), minutes, seconds);
  return text;
}

F4 stampColour(int32_t choice) {
  const float* c = kStampColours[std::clamp(choice, 0, 3)];
  const float Y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  // Matches the raster's Y/Cb/Cr, with colour differences centred on zero. Choice 1 has Y = 0.672,
  // so Cb is about -0.278 and Cr about 0.234.
  return f4(Y, 0.565f * (c[2] - Y), 0.713f * (c[0] - Y), 1.0f);
}

void drawBurnIn(Ctx& ctx, const Params& p, const Raster& r, F4* raster) {
  const int32_t style = choice(p, kStamp, kDateStyleCount - 1);
  if (style == 0) return;
  const double t = ctx.time, f = cameraFps(ctx.fps);
  // The date shows for the first 60 percent of each second: at 30 fps, frames 0..17 are lit and
  // 18..29 dark.
  if (value(p, kStampBlink) > 0.5 && std::fmod(t, f) >= 0.6 * f) return;

  const DateLines lines = dateLines(style, burnInClock(p, t, ctx.fps));
  const bool bold = value(p, kStampBold) > 0.5;
  const GlyphRun run1 = asciiToGlyphs(lines.first, bold), run2 = asciiToGlyphs(lines.second, bold);
  const float cw = (float)r.width, ch = (float)r.height;
  const float s = std::max(5.0f, (float)value(p, kStampSize) * 0.01f * ch * 1.35f);
  const float widthScale = (float)value(p, kStampWidth);
  const float w1 = textWidth(run1, s, widthScale), w2 = textWidth(run2, s, widthScale);
  const int32_t pos = choice(p, kStampPos, 3);
  // Positions 0 and 1 are bottom right and bottom left, 2 and 3 top right and top left.
  const bool top = pos >= 2, right = pos == 0 || pos == 2;
  const float mx = (float)value(p, kStampMarginX) * cw, my = (float)value(p, kStampMarginY) * ch;
  const bool twoLines = !lines.second.empty();
  // At the bottom, a two-line stamp starts 0.95 of the text size higher, so its last line lands
  // where a single line would.
  const float y1 = top ? my - 0.2f * s : ch - my - s - (twoLines ? 0.95f * s : 0.0f);
  const float x1 = right ? cw - mx - w1 : mx;

  const F4 colour = stampColour(choice(p, kStampCol, 3));
  const float glow = (float)value(p, kStampGlow), shadow = 0.05f * (float)value(p, kStampEdge) * s;
  const F4 shadowColour = f4(0.0f, 0.0f, 0.0f, 0.75f);
  drawText(ctx, raster, r.width, r.height, run1, x1, y1, s, colour, glow, shadow, shadowColour, widthScale, 1.0f);
  if (twoLines) {
    // Each line is right-aligned by its own width, so both end at the same margin.
    const float x2 = right ? cw - mx - w2 : mx;
    drawText(ctx, raster, r.width, r.height, run2, x2, y1 + 0.95f * s, s, colour, glow, shadow, shadowColour,
             widthScale, 1.0f);
  }
}

void drawViewfinder(Ctx& ctx, const Params& p, const Raster& r) {
  const int32_t osd = choice(p, kOsd, 2);
  const int32_t W = ctx.width, H = ctx.height;
  if (osd == 0 || W <= 0 || H <= 0 || !ctx.out) return;
  F4* out = ctx.out->as<F4>();
  const double t = ctx.time, f = cameraFps(ctx.fps);
  const float gs = std::max(6.0f, (float)value(p, kOsdSize) * 0.01f * (float)H * 1.35f);
  // Positions are measured from the picture area, not the full output: a 1440-wide picture at
  // offset 240 puts x0 at 340.8, clear of the side bar.
  const float x0 = r.barOffset + 0.07f * r.barWidth, ty = 0.075f * (float)H;

  FviewArgs icon{};
  icon.width = W;
  icon.height = H;
  icon.out = out;
  icon.iconX = x0;
  icon.iconY = ty + 0.3f * gs;
  icon.iconWidth = 0.95f * gs;
  icon.iconHeight = 0.55f * gs;
  icon.strokeWidth = std::max(1.0f, 0.07f * gs);
  ctx.backend->launch("k_fview", &icon, sizeof icon, W, H);

  const F4 white = f4(0.97f, 0.97f, 0.97f, 1.0f), red = f4(0.95f, 0.12f, 0.1f, 1.0f);
  const F4 shadowColour = f4(0.0f, 0.0f, 0.0f, 0.6f);
  const auto text = [&](const std::string& s, float x, const F4& colour) {
    drawText(ctx, out, W, H, asciiToGlyphs(s, false), x, ty, gs, colour, 0.0f, 0.05f * gs, shadowColour, 0.9f, 1.0f);
  };
  // Must use the same weight, size and 0.9 width scale as the text lambda, or centring and right
  // alignment drift.
  const auto width = [&](const std::string& s) { return textWidth(asciiToGlyphs(s, false), gs, 0.9f); };

  char battery[16];
  // The clamp leaves at most nine characters for the number, so with "min" and the terminator it
  // fits the 16 bytes.
  std::snprintf(battery, sizeof battery, "%dmin", (int)std::clamp<int64_t>(whole(p, kBattMin), -99999999, 99999999));
  text(battery, x0 + 1.2f * icon.iconWidth, white);
  const std::string speed = osd == 1 ? "SP" : "Hi8 SP";
  text(speed, r.barOffset + 0.36f * r.barWidth - 0.5f * width(speed), white);
  if (!(value(p, kRecBlink) > 0.5 && std::fmod(t, f) >= 0.65 * f))
    text("REC", r.barOffset + 0.56f * r.barWidth - 0.5f * width("REC"), red);
  const std::string counter = counterText(t, ctx.fps, whole(p, kCounter));
  // Anchored at its right end, 7 percent in from the picture's edge, so a longer counter grows
  // leftward.
  text(counter, r.barOffset + 0.93f * r.barWidth - width(counter), white);
}

}  // namespace camcord
}  // namespace lume
