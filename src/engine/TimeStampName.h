#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

// The name of the folder each run's copies go into, built from the set's
// time-stamp pattern. Codes: "yyyy" year, "mm" month in the date part and
// minute in the time part, "mmmm" the full month name, "dd" day, "hh" hour
// 00-23; every other character stands for itself. Digits are always ASCII;
// only the month name follows the system's language.
namespace engine {

// Accuracy of a time-stamp folder: how often a new folder begins.
enum TimeStampAccuracy : int { kAccuracyMonth = 0, kAccuracyDay = 1, kAccuracyHour = 2, kAccuracyMinute = 3 };

// The patterns the set editor offers for an accuracy (0 to 3); empty for any
// other value.
const std::vector<std::string>& TimeStampPattern(int accuracy);

// The full name of month 1-12 in the language of the month-name locale.
std::string MonthName(int month);

// Where month names come from: QLocale::system() unless a test installs its
// own source. An empty function restores the system locale.
using MonthNameSource = std::function<std::string(int month)>;
void SetMonthNameSource(MonthNameSource source);

// One part of a pattern formatted with the moment. In a time part "mm" is
// the minute; in a date part it is the month.
std::string FormatDatePart(std::string_view pattern, const platform::DateTime& when);
std::string FormatTimePart(std::string_view pattern, const platform::DateTime& when);

// The pattern as an example or folder name: the part before the first "#"
// with the date and the part after it with the time, when splitAtHash is set
// and the pattern holds a "#"; otherwise the whole pattern as a date part.
std::string FormatTimeStamp(std::string_view pattern, const platform::DateTime& date, const platform::DateTime& time,
                            bool splitAtHash = true);

// The run's folder name: the formatted pattern, a blank and the set name.
// Only accuracies 2 and 3 cut the pattern at "#"; the moment is read once by
// the caller, so date and time can never straddle midnight. "" for an
// accuracy outside 0 to 3.
std::string TimeStampFolderName(std::string_view pattern, int accuracy, const std::string& setName,
                                const platform::DateTime& when);

// True when `name` is a folder name TimeStampFolderName gives for the
// pattern, accuracy and set at some moment: each code stands for digits of
// its width (a month name for "mmmm"), every other character for itself.
// The check takes time and memory linear in the name's length for any
// pattern and any month names; `steps`, where given, is raised by the number
// of (code, place in the name) pairs it tried, never more than the codes of
// the pattern times the name's length plus one.
bool IsTimeStampFolderName(std::string_view pattern, int accuracy, const std::string& setName, std::string_view name,
                           size_t* steps = nullptr);

// True when the text can be one entry name in a folder: not empty, not "."
// or "..", no "/" and no control character.
bool IsOneName(std::string_view name);

}  // namespace engine
