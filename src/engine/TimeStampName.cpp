#include "engine/TimeStampName.h"

#include <QLocale>
#include <QString>

#include <algorithm>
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

// One code of a pattern as the check reads it: digits of a width, a month
// name, or a character that stands for itself.
struct Code {
  enum Kind { Digits, Month, Character } kind;
  size_t width = 0;  // Digits
  char c = 0;        // Character
};

// The codes of a part, read as formatPart reads them. A part ends where the
// next begins, so "mm" before the cut and "mm" after it stay two codes of
// two digits, as the writer gives them, never one month name.
void appendCodes(std::string_view pattern, std::vector<Code>& codes) {
  size_t i = 0;
  while (i < pattern.size()) {
    if (startsWith(pattern, i, "yyyy")) {
      codes.push_back({Code::Digits, 4, 0});
      i += 4;
    } else if (startsWith(pattern, i, "mmmm")) {
      codes.push_back({Code::Month, 0, 0});
      i += 4;
    } else if (startsWith(pattern, i, "mm") || startsWith(pattern, i, "dd") || startsWith(pattern, i, "hh")) {
      codes.push_back({Code::Digits, 2, 0});
      i += 2;
    } else {
      codes.push_back({Code::Character, 0, pattern[i]});
      ++i;
    }
  }
}

// Whether the text is what the codes give at some moment. A month name may
// be the start of another ("červen", "červenec"), so after a month code the
// text may go on at several places: all of them are carried along at once,
// a code at a time, each place of the text at most once per code. So the
// work is at most (codes) × (text length + 1) places, each a fixed number of
// comparisons, whatever the text; `steps` counts the places tried.
bool matchesCodes(const std::vector<Code>& codes, std::string_view text, size_t* steps) {
  std::vector<std::string> months;
  if (std::any_of(codes.begin(), codes.end(), [](const Code& c) { return c.kind == Code::Month; }))
    for (int month = 1; month <= 12; ++month)
      if (std::string name = MonthName(month); !name.empty()) months.push_back(std::move(name));
  std::vector<char> here(text.size() + 1, 0), next(text.size() + 1, 0);
  here[0] = 1;
  for (const Code& code : codes) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t at = 0; at < here.size(); ++at) {
      if (!here[at]) continue;
      if (steps) ++*steps;
      auto reach = [&](size_t to) {
        next[to] = 1;
        any = true;
      };
      switch (code.kind) {
        case Code::Digits:
          if (digitsAt(text, at, code.width)) reach(at + code.width);
          break;
        case Code::Month:
          for (const std::string& name : months)
            if (startsWith(text, at, name)) reach(at + name.size());
          break;
        case Code::Character:
          if (at < text.size() && text[at] == code.c) reach(at + 1);
          break;
      }
    }
    if (!any) return false;
    here.swap(next);
  }
  return here[text.size()] != 0;
}

}  // namespace

bool IsTimeStampFolderName(std::string_view pattern, int accuracy, const std::string& setName, std::string_view name,
                           size_t* steps) {
  if (TimeStampPattern(accuracy).empty() || setName.empty()) return false;
  const std::string tail = " " + setName;
  if (name.size() < tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
  const std::string_view stamp = name.substr(0, name.size() - tail.size());
  // Cut at "#" as TimeStampFolderName cuts: the mark itself is then no part
  // of the name, and the codes of each side are read on their own.
  std::vector<Code> codes;
  const size_t hash = accuracy == kAccuracyHour || accuracy == kAccuracyMinute ? pattern.find('#')
                                                                                : std::string_view::npos;
  appendCodes(pattern.substr(0, hash), codes);
  if (hash != std::string_view::npos) appendCodes(pattern.substr(hash + 1), codes);
  return matchesCodes(codes, stamp, steps);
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
