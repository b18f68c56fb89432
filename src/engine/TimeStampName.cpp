#include "engine/TimeStampName.h"

#include <QLocale>
#include <QString>

#include <cstdio>

#include "platform/TextUtil.h"

namespace engine {
namespace {

MonthNameSource& monthSource() {
  static MonthNameSource source;
  return source;
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string fourDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

bool startsWith(std::string_view text, size_t at, std::string_view code) {
  return text.compare(at, code.size(), code) == 0;
}

std::string formatPart(std::string_view pattern, const platform::DateTime& when, bool timePart) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    if (startsWith(pattern, i, "yyyy")) {
      out += fourDigits(when.year);
      i += 4;
    } else if (startsWith(pattern, i, "mmmm")) {
      out += MonthName(when.month);
      i += 4;
    } else if (startsWith(pattern, i, "mm")) {
      out += twoDigits(timePart ? when.minute : when.month);
      i += 2;
    } else if (startsWith(pattern, i, "dd")) {
      out += twoDigits(when.day);
      i += 2;
    } else if (startsWith(pattern, i, "hh")) {
      out += twoDigits(when.hour);
      i += 2;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

const std::vector<std::string>& TimeStampPattern(int accuracy) {
  static const std::vector<std::string> patterns[4] = {
      {"-yyyy_mm-", "yyyy mmmm", "mmmm yyyy"},
      {"-yyyy_mm_dd-", "yyyy mmmm dd", "dd mmmm yyyy", "mmmm dd, yyyy"},
      {"-yyyy_mm_dd-#-hh-"},
      {"-yyyy_mm_dd-#-hh_mm-", "yyyy mmmm dd# (hh.mm)", "dd mmmm yyyy# (hh.mm)", "mmmm dd, yyyy# (hh.mm)"},
  };
  static const std::vector<std::string> none;
  if (accuracy < 0 || accuracy > 3) return none;
  return patterns[accuracy];
}

std::string MonthName(int month) {
  if (month < 1 || month > 12) return {};
  if (monthSource()) return monthSource()(month);
  return QLocale::system().standaloneMonthName(month, QLocale::LongFormat).toStdString();
}

void SetMonthNameSource(MonthNameSource source) { monthSource() = std::move(source); }

std::string FormatDatePart(std::string_view pattern, const platform::DateTime& when) {
  return formatPart(pattern, when, false);
}

std::string FormatTimePart(std::string_view pattern, const platform::DateTime& when) {
  return formatPart(pattern, when, true);
}

std::string FormatTimeStamp(std::string_view pattern, const platform::DateTime& date, const platform::DateTime& time,
                            bool splitAtHash) {
  size_t hash = splitAtHash ? pattern.find('#') : std::string_view::npos;
  if (hash == std::string_view::npos) return FormatDatePart(pattern, date);
  return FormatDatePart(pattern.substr(0, hash), date) + FormatTimePart(pattern.substr(hash + 1), time);
}

std::string TimeStampFolderName(std::string_view pattern, int accuracy, const std::string& setName,
                                const platform::DateTime& when) {
  // An accuracy that is none of the four names no folder.
  if (TimeStampPattern(accuracy).empty()) return {};
  bool split = accuracy == kAccuracyHour || accuracy == kAccuracyMinute;
  return FormatTimeStamp(pattern, when, when, split) + " " + setName;
}

bool IsOneName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || platform::IsControlByte(static_cast<char>(c))) return false;
  return true;
}

}  // namespace engine
