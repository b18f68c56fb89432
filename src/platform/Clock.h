#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// A local calendar date and time, whole seconds.
struct DateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Dates as the stored records count them: days from 30 December 1899, the
// time of day as the fraction (local wall-clock time).
using VbDate = double;

// The current local time. Tests fix it with SetNow and move it with
// AdvanceNow; UseRealClock goes back to the system clock.
DateTime Now();
void SetNow(const DateTime& t);
void AdvanceNow(std::int64_t seconds);
void UseRealClock();
bool ClockIsFixed();

VbDate ToVbDate(const DateTime& t);
DateTime FromVbDate(VbDate d);
VbDate VbNow();

// Seconds since the epoch <-> local date and time, by the local rules of
// that date (daylight saving included).
DateTime FromTimeT(std::time_t t);
std::time_t ToTimeT(const DateTime& t);

// Days between two dates (b - a), ignoring the time of day.
std::int64_t DaysFromCivil(int year, int month, int day);
DateTime AddSeconds(const DateTime& t, std::int64_t seconds);
DateTime AddDays(const DateTime& t, std::int64_t days);
int Weekday(const DateTime& t);  // 1 = Sunday ... 7 = Saturday
bool IsValidDate(int year, int month, int day);

// The one text form of everything stored on disk, never the locale:
// "yyyy-mm-dd", "hh:mm:ss", and the general date "yyyy-mm-dd hh:mm:ss"
// (the date alone when the time is exactly midnight).
std::string FormatDate(const DateTime& t);
std::string FormatTime(const DateTime& t);
std::string FormatGeneralDate(const DateTime& t);
// The status log's own stamp: "dd/mm/yyyy hh:mm:ss".
std::string FormatLogStamp(const DateTime& t);

// Readers of the stored forms; nullopt when the text is not one of them.
std::optional<DateTime> ParseDate(const std::string& text);         // yyyy-mm-dd
std::optional<DateTime> ParseTime(const std::string& text);         // hh:mm[:ss]
std::optional<DateTime> ParseGeneralDate(const std::string& text);  // either form

// A number with up to 15 significant digits, "." as separator, no exponent,
// no trailing zeros ("3", "2.5", "-0.125").
std::string FormatNumber(double value);

}  // namespace platform
