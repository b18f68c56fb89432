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

bool digitsAt(std::string_view text, size_t at, size_t count) {
  if (text.size() < at + count) return false;
  for (size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Whether text from `at` on is what formatPart gives for parts[k] from `p`
// on and then for the parts after it, at some moment. A part ends where the
// next begins, so "mm" before the cut and "mm" after it stay two codes of
// two digits, as the writer gives them, never one month name. A month name
// may be followed by more letters, so each name is tried.
bool matchesParts(const std::vector<std::string_view>& parts, size_t k, size_t p, std::string_view text, size_t at) {
  while (k < parts.size() && p >= parts[k].size()) ++k, p = 0;
  if (k == parts.size()) return at == text.size();
  const std::string_view pattern = parts[k];
  if (startsWith(pattern, p, "yyyy")) return digitsAt(text, at, 4) && matchesParts(parts, k, p + 4, text, at + 4);
  if (startsWith(pattern, p, "mmmm")) {
    for (int month = 1; month <= 12; ++month) {
      const std::string name = MonthName(month);
      if (!name.empty() && startsWith(text, at, name) && matchesParts(parts, k, p + 4, text, at + name.size()))
        return true;
    }
    return false;
  }
  if (startsWith(pattern, p, "mm") || startsWith(pattern, p, "dd") || startsWith(pattern, p, "hh"))
    return digitsAt(text, at, 2) && matchesParts(parts, k, p + 2, text, at + 2);
  return at < text.size() && text[at] == pattern[p] && matchesParts(parts, k, p + 1, text, at + 1);
}

}  // namespace

bool IsTimeStampFolderName(std::string_view pattern, int accuracy, const std::string& setName, std::string_view name) {
  if (TimeStampPattern(accuracy).empty() || setName.empty()) return false;
  const std::string tail = " " + setName;
  if (name.size() < tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
  const std::string_view stamp = name.substr(0, name.size() - tail.size());
  // Cut at "#" as TimeStampFolderName cuts: the mark itself is then no part
  // of the name, and the codes of each side are read on their own.
  std::vector<std::string_view> parts {pattern};
  if (accuracy == kAccuracyHour || accuracy == kAccuracyMinute)
    if (const size_t hash = pattern.find('#'); hash != std::string_view::npos)
      parts = {pattern.substr(0, hash), pattern.substr(hash + 1)};
  return matchesParts(parts, 0, 0, stamp, 0);
}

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
