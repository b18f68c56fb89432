// Next-run computation, read under the Berlin time zone so that the
// daylight-saving changes are part of the table.
#include <gtest/gtest.h>

#include "berlin.h"
#include "shell/Schedule.h"

namespace {

// One row of the table. Each text field goes unchanged to SchedulerText, and expected is the exact
// text CalculateDate must return. Empty text means no next run, as for repeat "0" or "yes" once
// the start has passed, while "-1" and "True" both repeat. In the weekly rows, 2026-12-09 is a
// Wednesday, so "mon,fri" from 13:00 that day gives Friday the 11th, the nearer of the two days.
struct NextRunCase {
  const char* name;
  const char* now;  // local "yyyy-mm-dd hh:mm:ss"
  const char* startDate;
  const char* startTime;
  const char* repeat;
  const char* kind;
  const char* period;
  const char* expected;
  // Example: "once in the minute" at 10:00:59 is still due at 10:00:00, but the queued variant of
  // the same row returns empty text, and the queued daily row moves on to 10:00 the next day.
  bool taken = false;  // the scan queued the set in this minute already
};

// Start dates lie in the past unless the case says otherwise; 12:00:00 has
// passed on every "now" at 13:00. A start in the current minute is due until
// the scan has queued the set.
const NextRunCase kCases[] = {
    {"daily before the time", "2026-12-09 09:59:30", "2026-01-01", "10:00:00", "-1", "0", "", "2026-12-09 10:00:00"},
    {"daily in the minute", "2026-12-09 10:00:10", "2026-01-01", "10:00:00", "-1", "0", "", "2026-12-09 10:00:00"},
    {"daily in the minute, queued", "2026-12-09 10:00:10", "2026-01-01", "10:00:00", "-1", "0", "",
     "2026-12-10 10:00:00", true},
    {"once in the minute", "2026-12-09 10:00:59", "2026-12-09", "10:00:00", "0", "0", "", "2026-12-09 10:00:00"},
    {"once in the minute, queued", "2026-12-09 10:00:59", "2026-12-09", "10:00:00", "0", "0", "", "", true},
    {"weekly wed in the minute", "2026-12-09 12:00:30", "2026-01-01", "12:00:00", "-1", "1", "wed",
     "2026-12-09 12:00:00"},
    {"monthly 10 in the minute, queued", "2026-12-10 12:00:30", "2026-01-01", "12:00:00", "-1", "2", "10",
     "2027-01-10 12:00:00", true},
    {"future start", "2026-12-09 13:00:00", "2026-12-10", "12:00:00", "0", "0", "", "2026-12-10 12:00:00"},
    {"start later today", "2026-12-09 09:00:00", "2026-12-09", "12:00:00", "0", "0", "", "2026-12-09 12:00:00"},
    {"no repeat", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "0", "0", "", ""},
    {"repeat unreadable", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "yes", "0", "", ""},
    {"repeat True text", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "True", "0", "", "2026-12-10 12:00:00"},
    {"weekly mon,fri", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "mon,fri", "2026-12-11 12:00:00"},
    {"weekly mon", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "mon", "2026-12-14 12:00:00"},
    {"weekly wed passed", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "wed", "2026-12-16 12:00:00"},
    {"weekly sun", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "sun", "2026-12-13 12:00:00"},
    {"weekly wed ahead", "2026-12-09 11:00:00", "2026-01-01", "12:00:00", "-1", "1", "wed", "2026-12-09 12:00:00"},
    {"weekly odd entry", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "x,fri", "2026-12-11 12:00:00"},
    {"weekly empty period", "2026-12-09 13:00:00", "2026-01-01", "12:00:00", "-1", "1", "", ""},
    {"monthly 5,20", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "5,20", "2026-12-20 12:00:00"},
    {"monthly 15,20", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "15,20", "2026-12-15 12:00:00"},
    {"monthly 5", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "5", "2027-01-05 12:00:00"},
    {"monthly 10 passed", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "10", "2027-01-10 12:00:00"},
    {"monthly 10 ahead", "2026-12-10 11:00:00", "2026-01-01", "12:00:00", "-1", "2", "10", "2026-12-10 12:00:00"},
    {"monthly 5 from the 31st", "2027-01-31 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "5", "2027-02-05 12:00:00"},
    {"monthly 31 in February", "2027-02-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "31", "2027-02-28 12:00:00"},
    {"monthly 28,31 on the 28th", "2027-02-28 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "28,31",
     "2027-03-28 12:00:00"},
    {"monthly empty period", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "2", "", ""},
    {"unknown kind", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "3", "", ""},
    {"kind unreadable is daily", "2026-12-10 13:00:00", "2026-01-01", "12:00:00", "-1", "", "", "2026-12-11 12:00:00"},
    {"empty start time", "2026-12-10 13:00:00", "2026-01-01", "", "-1", "0", "", ""},
    {"over the spring change", "2027-03-27 10:00:10", "2026-01-01", "10:00:00", "-1", "0", "", "2027-03-28 10:00:00",
     true},
    {"time without seconds", "2026-12-09 09:00:00", "2026-01-01", "10:00", "-1", "0", "", "2026-12-09 10:00"},
};

// gtest calls this overload to print a parameter, so failure messages and listings show the case's
// name rather than the raw bytes of the struct.
void PrintTo(const NextRunCase& c, std::ostream* os) { *os << c.name; }

// The BerlinTime member lives as long as each test, so every case is computed under the same zone.
class NextRun : public testing::TestWithParam<NextRunCase> {
 protected:
  BerlinTime m_tz;
};

// The clock is pinned to the case's "now" before computing. The ASSERT stops a case whose "now"
// does not parse before the empty optional is dereferenced.
TEST_P(NextRun, Table) {
  const auto& c = GetParam();
  auto now = platform::ParseGeneralDate(c.now);
  ASSERT_TRUE(now);
  platform::SetNow(*now);
  EXPECT_EQ(shell::CalculateDate(SchedulerText(c.startDate, c.startTime, c.repeat, c.kind, c.period), c.taken),
            c.expected);
}

// gtest accepts only letters, digits and underscores in test names, so every other character
// becomes '_', e.g. "daily in the minute, queued" becomes "daily_in_the_minute__queued".
INSTANTIATE_TEST_SUITE_P(Cases, NextRun, testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  // The cast keeps std::isalnum away from negative char values, which it does not accept.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// A minute number ignores seconds: 10:00:00 and 10:00:59 fall in the same minute, and "10:01",
// written without seconds, is exactly one more. Text that lacks the time, uses another date order
// or has hour 25 gives an empty result.
TEST(NextRunMinute, NamesTheWallClockMinute) {
  auto a = shell::NextRunMinute("2026-12-09 10:00:00");
  auto b = shell::NextRunMinute("2026-12-09 10:00:59");
  auto c = shell::NextRunMinute("2026-12-09 10:01");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*c, *a + 1);
  EXPECT_EQ(*a, shell::MinuteOf(platform::DateTime {2026, 12, 9, 10, 0, 30}));
  for (const char* bad : {"", "2026-12-09", "09/12/2026 10:00:00", "2026-12-09 25:00:00"})
    EXPECT_FALSE(shell::NextRunMinute(bad)) << bad;
}

}  // namespace
