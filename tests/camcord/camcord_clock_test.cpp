// The burn-in clock and the viewfinder counter as pure functions: the live
// clock, month and year roll-over with leap years, AM/PM, the frame field,
// the weekday and the eight date styles.
#include <gtest/gtest.h>

#include <string>

#include "camcord_test_util.h"

using lume::camcord::burnInClock;
using lume::camcord::Clock;
using lume::camcord::dateLines;

namespace {

lume::Params date(int year, int month, int day, int hour, int minute, int second, bool live = true) {
  return ct::params({{"year", year},
                     {"month", month},
                     {"day", day},
                     {"hour", hour},
                     {"minute", minute},
                     {"second", second},
                     {"advance", live ? 1 : 0}});
}

std::string show(const Clock& c) {
  char s[96];
  std::snprintf(s, sizeof s, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)c.year, c.month, c.day, c.h24, c.minute,
                c.second);
  return s;
}

}  // namespace

TEST(CamcordClock, LiveClockRollsOverDaysMonthsAndYears) {
  struct Case {
    lume::Params p;
    double t, fps;
    const char* expected;
  };
  const Case cases[] = {
      {date(1999, 12, 31, 23, 59, 59), 29, 30, "1999-12-31 23:59:59"},
      {date(1999, 12, 31, 23, 59, 59), 30, 30, "2000-01-01 00:00:00"},
      {date(1996, 2, 28, 23, 59, 59), 24, 24, "1996-02-29 00:00:00"},  // leap year
      {date(1997, 2, 28, 23, 59, 59), 24, 24, "1997-03-01 00:00:00"},
      {date(1900, 2, 28, 23, 59, 59), 1, 1, "1900-03-01 00:00:00"},    // no leap day in 1900
      {date(2000, 2, 28, 23, 59, 59), 1, 1, "2000-02-29 00:00:00"},    // but one in 2000
      {date(1995, 1, 31, 12, 0, 0), 86400.0 * 29 * 25, 25, "1995-03-01 12:00:00"},  // 29 days on
      {date(1993, 6, 12, 15, 42, 7), 1.0e6, 25, "1993-06-13 02:48:47"},           // 40000 seconds on
      {date(1999, 12, 31, 23, 59, 59), 1.0e6, 30, "2000-01-01 09:15:32"},
      {date(1995, 1, 1, 0, 0, 0), 59.9, 30, "1995-01-01 00:00:01"},  // whole seconds of clip time
      {date(1995, 1, 1, 0, 0, 0), 300, 0.25, "1995-01-01 00:05:00"}, // fps below 1 counts as 1
  };
  for (const Case& c : cases) EXPECT_EQ(show(burnInClock(c.p, c.t, c.fps)), c.expected) << c.t << " at " << c.fps;
  // Without the live clock the time stands still.
  EXPECT_EQ(show(burnInClock(date(1999, 12, 31, 23, 59, 59, false), 1.0e6, 30)), "1999-12-31 23:59:59");
  // Four hundred years in one go: the calendar repeats exactly.
  EXPECT_EQ(show(burnInClock(date(2000, 3, 1, 0, 0, 0), 146097.0 * 86400.0, 1)), "2400-03-01 00:00:00");
}

TEST(CamcordClock, TheDayIsClampedToItsMonth) {
  struct Case {
    int year, month, day, expectedDay, expectedMonth;
  };
  const Case cases[] = {{1993, 2, 31, 28, 2}, {1996, 2, 31, 29, 2}, {2000, 2, 30, 29, 2}, {1993, 4, 31, 30, 4},
                        {1993, 1, 0, 1, 1},   {1993, 13, 40, 31, 12}, {1993, -2, 5, 5, 1}};
  for (const Case& c : cases) {
    const Clock k = burnInClock(date(c.year, c.month, c.day, 10, 0, 0, false), 0, 30);
    EXPECT_EQ(k.day, c.expectedDay) << c.year << "/" << c.month << "/" << c.day;
    EXPECT_EQ(k.month, c.expectedMonth) << c.year << "/" << c.month << "/" << c.day;
  }
}

TEST(CamcordClock, TwelveHourClockAndMarker) {
  struct Case {
    int hour, minute, h12;
    bool pm;
  };
  const Case cases[] = {{0, 0, 12, false}, {0, 59, 12, false}, {1, 0, 1, false},  {11, 59, 11, false},
                        {12, 0, 12, true}, {13, 5, 1, true},   {23, 59, 11, true}};
  for (const Case& c : cases) {
    const Clock k = burnInClock(date(1995, 1, 1, c.hour, c.minute, 0, false), 0, 30);
    EXPECT_EQ(k.h24, c.hour);
    EXPECT_EQ(k.h12, c.h12) << c.hour;
    EXPECT_EQ(k.pm, c.pm) << c.hour;
  }
}

TEST(CamcordClock, WeekdayAndFrameField) {
  struct Day {
    int year, month, day, weekday;  // 0 Sunday
  };
  const Day days[] = {{1997, 3, 27, 4}, {2000, 1, 1, 6}, {2003, 5, 14, 3}, {1989, 12, 23, 6},
                      {1993, 2, 20, 6}, {2000, 2, 29, 2}, {1975, 1, 1, 3}, {2030, 12, 31, 2}};
  for (const Day& d : days) {
    EXPECT_EQ(lume::camcord::weekdayOf(d.year, d.month, d.day), d.weekday) << d.year << "/" << d.month << "/" << d.day;
    EXPECT_EQ(burnInClock(date(d.year, d.month, d.day, 9, 0, 0), 0, 30).weekday, d.weekday);
  }
  // The frame within the second: floor(t) mod rnd(fps).
  EXPECT_EQ(burnInClock(date(1997, 3, 27, 17, 2, 43), 47, 24).frame, 23);
  EXPECT_EQ(burnInClock(date(1997, 3, 27, 17, 2, 43), 47, 29.97).frame, 17);
  EXPECT_EQ(burnInClock(date(1997, 3, 27, 17, 2, 43), 47.9, 25).frame, 22);
}

TEST(CamcordClock, ATimeBeforeTheClipStartsStepsBack) {
  // The live clock at a negative clip time counts back into the previous year,
  // with a weekday from the table.
  const Clock k = burnInClock(date(1995, 1, 1, 0, 0, 0), -30, 30);
  EXPECT_EQ(show(k), "1994-12-31 23:59:59");
  EXPECT_EQ(k.weekday, 6);
  EXPECT_EQ(k.frame, 0);
  EXPECT_EQ(burnInClock(date(1995, 1, 1, 0, 0, 0), -31, 30).frame, 29);
  for (double t : {-1.0e6, -1.0e12, -1.0e300, (double)NAN}) {
    const Clock c = burnInClock(date(1995, 1, 1, 0, 0, 0), t, 30);
    EXPECT_GE(c.weekday, 0);
    EXPECT_LE(c.weekday, 6);
    EXPECT_GE(c.day, 1);
    EXPECT_LE(c.day, lume::camcord::monthLength(c.month, c.year));
    EXPECT_GE(c.h24, 0);
    EXPECT_LT(c.h24, 24);
  }
}

TEST(CamcordClock, EveryStyleWritesItsLabel) {
  // Each style, at the date and time of its own label, writes the label's text
  // (without its "CCTV" and "Digicam" names, and with two spaces after a month).
  struct Case {
    int style;
    lume::Params p;
    double t, fps;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {1, date(1989, 12, 23, 17, 4, 0), 0, 30, "5:04 PM", "12/23/89"},
      {2, date(1993, 2, 20, 18, 30, 0), 0, 30, "FEB.20 1993", ""},
      {3, date(1995, 1, 1, 0, 0, 3), 0, 30, "12:00:03AM", "JAN  1 1995"},
      {4, date(1998, 10, 4, 15, 31, 40), 0, 30, "OCT  4 1998", "3:31:40PM"},
      {5, date(2002, 12, 14, 19, 5, 0), 0, 30, "14. 12. 02", ""},
      {6, date(1997, 3, 27, 17, 2, 43), 24, 25, "3/27/97 THU", "17:02:43:24"},
      {7, date(2003, 5, 14, 15, 42, 0), 0, 30, "2003/05/14 15:42", ""},
      {0, date(2003, 5, 14, 15, 42, 0), 0, 30, "", ""},
      {8, date(2003, 5, 14, 15, 42, 0), 0, 30, "", ""},
      {-1, date(2003, 5, 14, 15, 42, 0), 0, 30, "", ""},
  };
  for (const Case& c : cases) {
    const lume::camcord::DateLines l = dateLines(c.style, burnInClock(c.p, c.t, c.fps));
    EXPECT_EQ(l.first, c.first) << "style " << c.style;
    EXPECT_EQ(l.second, c.second) << "style " << c.style;
  }
  // "Midnight Default" with the live clock: 12:00:00AM on 1 January 1995, counting on with the clip.
  const lume::Params midnight = ct::presetParams("Midnight Default");
  EXPECT_EQ(dateLines(3, burnInClock(midnight, 0, 30)).first, "12:00:00AM");
  EXPECT_EQ(dateLines(3, burnInClock(midnight, 0, 30)).second, "JAN  1 1995");
  EXPECT_EQ(dateLines(3, burnInClock(midnight, 3725 * 30, 30)).first, "1:02:05AM");
  // The style 3 line at the millennium.
  const lume::camcord::DateLines y2k = dateLines(3, burnInClock(date(1999, 12, 31, 23, 59, 59), 30, 30));
  EXPECT_EQ(y2k.first, "12:00:00AM");
  EXPECT_EQ(y2k.second, "JAN  1 2000");
}

TEST(CamcordClock, CounterCountsSecondsWithoutWrappingHours) {
  struct Case {
    double t, fps;
    int64_t start;
    const char* text;
  };
  const Case cases[] = {{0, 30, 35999, "9:59:59"}, {30, 30, 35999, "10:00:00"}, {29, 30, 35999, "9:59:59"},
                        {0, 25, 3072, "0:51:12"},  {25.0 * 86400, 25, 0, "24:00:00"}, {119, 60, 0, "0:00:01"},
                        // Before the clip's start the counter steps back by floor division, like the clock.
                        {-60, 30, 0, "-1:59:58"},  {-1, 30, 0, "-1:59:59"},  {-0.5, 30, 0, "-1:59:59"},
                        {-60, 30, 3072, "0:51:10"}, {-30.0 * 3601, 30, 0, "-2:59:59"}};
  for (const Case& c : cases) EXPECT_EQ(lume::camcord::counterText(c.t, c.fps, c.start), c.text) << c.t;
}
