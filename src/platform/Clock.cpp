/*
 * Converts between calendar dates, second counts and the day-number-with-fraction values of the
 * stored records, and formats and parses the fixed text forms. daysFromEpoch and civilFromDays
 * count days from 1970-01-01, and kVbEpoch shifts those counts onto the 30 December 1899 base. Now
 * reads an optional fixed time that tests set, and falls back to the system clock.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::optional<DateTime>& fixedNow() {
  static std::optional<DateTime> t;
  return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromEpoch(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last: for 1970-01-01, y becomes 1969, era 4, yoe
  // 369, doy 306 and doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Floor division keeps negative day counts in the right 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Evaluates to -25569, the day number of 30 December 1899 counted from 1970-01-01.
const std::int64_t kVbEpoch = daysFromEpoch(1899, 12, 30);

std::int64_t secondsOf(const DateTime& t) {
  return (daysFromEpoch(t.year, t.month, t.day) * 86400) + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime fromSeconds(std::int64_t s) {
  // Rounds toward minus infinity: s = -1 gives day -1 and rem 86399, that is 23:59:59 on
  // 1969-12-31.
  std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  std::int64_t rem = s - days * 86400;
  DateTime t;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>((rem % 3600) / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

bool allDigits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int num(const std::string& s, size_t from, size_t n) { return std::atoi(s.substr(from, n).c_str()); }

}  // namespace

DateTime Now() {
  if (fixedNow()) return *fixedNow();
  return FromTimeT(std::time(nullptr));
}

void SetNow(const DateTime& t) { fixedNow() = t; }

// When the clock is real, this freezes it at the current time plus seconds.
void AdvanceNow(std::int64_t seconds) { fixedNow() = AddSeconds(Now(), seconds); }

void UseRealClock() { fixedNow().reset(); }
bool ClockIsFixed() { return fixedNow().has_value(); }

VbDate ToVbDate(const DateTime& t) {
  const double days = static_cast<double>(daysFromEpoch(t.year, t.month, t.day) - kVbEpoch);
  const double frac = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight.
  return days >= 0 ? days + frac : days - frac;
}

DateTime FromVbDate(VbDate d) {
  const double whole = std::trunc(d);
  double frac = std::fabs(d - whole);
  auto secs = static_cast<std::int64_t>(std::llround(frac * 86400.0));
  std::int64_t days = static_cast<std::int64_t>(whole);
  // Rounding can reach a whole day, as when a fraction of 0.999999 rounds to 86400 seconds; the
  // carry moves one day away from zero, following the sign of d.
  if (secs >= 86400) {
    secs -= 86400;
    days += d >= 0 ? 1 : -1;
  }
  // Only the date part of fromSeconds is used; the time fields are overwritten from secs.
  DateTime t = fromSeconds((days + kVbEpoch) * 86400);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>((secs % 3600) / 60);
  t.second = static_cast<int>(secs % 60);
  return t;
}

VbDate VbNow() { return ToVbDate(Now()); }

DateTime FromTimeT(std::time_t t) {
  std::tm tm {};
  localtime_r(&t, &tm);
  return DateTime {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::time_t ToTimeT(const DateTime& t) {
  std::tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counts days from 30 December 1899, not between two given dates: 1970-01-01 gives 25569.
  return daysFromEpoch(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kVbEpoch;
}

DateTime AddSeconds(const DateTime& t, std::int64_t seconds) { return fromSeconds(secondsOf(t) + seconds); }
DateTime AddDays(const DateTime& t, std::int64_t days) { return fromSeconds(secondsOf(t) + days * 86400); }

int Weekday(const DateTime& t) {
  // 1970-01-01 was a Thursday (5 when Sunday is 1).
  std::int64_t days = daysFromEpoch(t.year, t.month, t.day);
  // C++ keeps the sign of %, so +7 makes it non-negative: 1969-12-31 gives days -1 and w 3, so the
  // result is 4 (Wednesday).
  std::int64_t w = ((days % 7) + 7 + 4) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

bool IsValidDate(int year, int month, int day) {
  // Months outside 1..12 are rejected first, so month - 1 always indexes inside the table.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int limit = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) limit = 29;
  return day <= limit;
}

std::string FormatDate(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string FormatTime(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string FormatGeneralDate(const DateTime& t) {
  if (t.hour == 0 && t.minute == 0 && t.second == 0) return FormatDate(t);
  return FormatDate(t) + " " + FormatTime(t);
}

std::string FormatLogStamp(const DateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  return buf;
}

std::optional<DateTime> ParseDate(const std::string& s) {
  if (s.size() != 10 || !allDigits(s, 0, 4) || s[4] != '-' || !allDigits(s, 5, 2) || s[7] != '-' || !allDigits(s, 8, 2))
    return std::nullopt;
  DateTime t {num(s, 0, 4), num(s, 5, 2), num(s, 8, 2), 0, 0, 0};
  if (!IsValidDate(t.year, t.month, t.day)) return std::nullopt;
  return t;
}

std::optional<DateTime> ParseTime(const std::string& s) {
  if ((s.size() != 5 && s.size() != 8) || !allDigits(s, 0, 2) || s[2] != ':' || !allDigits(s, 3, 2))
    return std::nullopt;
  // A bare time sits on day zero, 1899-12-30, so its VB value is just the fraction.
  DateTime t {1899, 12, 30, num(s, 0, 2), num(s, 3, 2), 0};
  if (s.size() == 8) {
    if (s[5] != ':' || !allDigits(s, 6, 2)) return std::nullopt;
    t.second = num(s, 6, 2);
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::optional<DateTime> ParseGeneralDate(const std::string& s) {
  if (s.size() == 10) return ParseDate(s);
  // At least one character must follow the space, and ParseTime then takes hh:mm or hh:mm:ss; the
  // date alone at 10 characters matches what FormatGeneralDate writes at midnight.
  if (s.size() < 12 || s[10] != ' ') return std::nullopt;
  auto d = ParseDate(s.substr(0, 10));
  auto t = ParseTime(s.substr(11));
  if (!d || !t) return std::nullopt;
  d->hour = t->hour;
  d->minute = t->minute;
  d->second = t->second;
  return d;
}

std::string FormatNumber(double value) {
  if (std::isnan(value) || std::isinf(value)) return "0";
  if (value == 0) return "0";
  // Round to 15 significant digits, then print in fixed notation.
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // 15 significant digits: 2.5 has exponent 0, so 14 decimals print 2.50000000000000 and trimming
  // leaves 2.5; 1e20 gets 0 decimals.
  int decimals = 14 - exponent;
  if (decimals < 0) decimals = 0;
  // The cap bounds tiny values, since 1e-30 would want 44 decimals.
  if (decimals > 40) decimals = 40;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -1e-50 prints as -0.000... and trims to -0.
  if (s == "-0") s = "0";
  return s;
}

}  // namespace platform
