/*
 * Checks the platform clock: converting DateTime to and from the VB date number, text forms that
 * ignore the locale, number formatting without exponents, and a fixed clock that SetNow sets and
 * AdvanceNow moves until UseRealClock hands Now back to system time.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "platform/Clock.h"

using platform::DateTime;

TEST(Clock, VbDateRoundTrip) {
  struct Case {
    DateTime t;
    double vb;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},     {{1900, 1, 1, 0, 0, 0}, 2.0},       {{1899, 12, 29, 6, 0, 0}, -1.25},
      {{1601, 1, 1, 0, 0, 0}, -109205.0}, {{2026, 12, 9, 12, 0, 0}, 46365.5},
  };
  // Each case must hold both ways; 1899-12-29 06:00 is -1.25, so below zero the fraction still
  // counts hours forward from day -1.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(platform::ToVbDate(c.t), c.vb) << platform::FormatGeneralDate(c.t);
    EXPECT_EQ(platform::FromVbDate(c.vb), c.t) << c.vb;
  }
}

TEST(Clock, StoredFormsIgnoreTheLocale) {
  DateTime t {2026, 3, 7, 9, 5, 4};
  EXPECT_EQ(platform::FormatDate(t), "2026-03-07");
  EXPECT_EQ(platform::FormatTime(t), "09:05:04");
  EXPECT_EQ(platform::FormatGeneralDate(t), "2026-03-07 09:05:04");
  // At midnight the general form drops the time part.
  EXPECT_EQ(platform::FormatGeneralDate({2026, 3, 7, 0, 0, 0}), "2026-03-07");
  // The log stamp puts the day before the month.
  EXPECT_EQ(platform::FormatLogStamp({2026, 12, 9, 1, 25, 14}), "09/12/2026 01:25:14");
  EXPECT_EQ(platform::ParseGeneralDate("2026-03-07 09:05:04"), t);
  EXPECT_FALSE(platform::ParseDate("2026-02-30"));
  EXPECT_FALSE(platform::ParseGeneralDate("07/03/2026"));
}

TEST(Clock, NumbersHaveNoExponentAndDotSeparator) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"},
               {3, "3"},
               {2.5, "2.5"},
               {-0.125, "-0.125"},
               {1e20, "100000000000000000000"},
               {0.1 + 0.2, "0.3"},
               {123456789.123, "123456789.123"},
               {1e-7, "0.0000001"}};
  for (const auto& c : cases) EXPECT_EQ(platform::FormatNumber(c.v), c.text);
}

TEST(Clock, FixedClockAdvances) {
  platform::SetNow({2026, 12, 31, 23, 59, 30});
  platform::AdvanceNow(45);
  // 23:59:30 plus 45 seconds rolls over into the next year.
  EXPECT_EQ(platform::Now(), (DateTime {2027, 1, 1, 0, 0, 15}));
  EXPECT_EQ(platform::Weekday({2026, 12, 12, 0, 0, 0}), 7);  // a Saturday
  // Back on the real clock, Now follows the system's time again.
  platform::UseRealClock();
  const std::time_t before = std::time(nullptr);
  // Now is bracketed by two system readings taken around it.
  const std::time_t now = platform::ToTimeT(platform::Now());
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}
