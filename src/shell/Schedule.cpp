#include "shell/Schedule.h"

#include <QDate>
#include <algorithm>
#include <set>
#include <vector>

#include "foundation/BackupItem.h"
#include "foundation/SetValues.h"
#include "foundation/modRegistry.h"
#include "platform/AppError.h"
#include "platform/versioninfo.h"
#include "shell/SetStore.h"

namespace shell {
namespace {

using modGeneral::ReadTruth;
using modGeneral::ToNumber;
using modGeneral::ToStrictNumber;

using platform::DateTime;

QDate toQDate(const DateTime& t) { return QDate(t.year, t.month, t.day); }

std::string dayText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")).toStdString(); }

int minuteOfDay(const DateTime& t) { return t.hour * 60 + t.minute; }

// The whole-number entries of a comma-separated Period list that lie in
// [lo, hi]; entries that are no number are passed over.
std::vector<int> periodEntries(std::string period, int lo, int hi) {
  std::vector<int> out;
  size_t from = 0;
  for (;;) {
    size_t comma = period.find(',', from);
    std::string item = period.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (auto v = [&]() -> std::optional<int> {
          try {
            return ToStrictNumber(item);
          } catch (const AppError&) {
            // Not a number, or out of range: the item is passed over.
            return std::nullopt;
          }
        }();
        v && *v >= lo && *v <= hi)
      out.push_back(*v);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string replaceDayKeys(std::string period) {
  static const char* kKeys[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (int i = 0; i < 7; ++i) {
    const std::string key = kKeys[i];
    const std::string number = std::to_string(i + 1);
    for (size_t at = period.find(key); at != std::string::npos; at = period.find(key, at + number.size()))
      period.replace(at, key.size(), number);
  }
  return period;
}

// Weekly: today when listed and still ahead, else the next listed weekday.
std::optional<QDate> nextWeekly(const QDate& today, bool laterToday, const std::string& period) {
  const auto days = periodEntries(replaceDayKeys(period), 1, 7);
  if (days.empty()) return std::nullopt;
  const int w = today.dayOfWeek();  // Monday 1 ... Sunday 7
  int lowest = 7;
  int next = 0;
  for (int d : days) {
    if (d == w && laterToday) return today;
    lowest = std::min(lowest, d);
    if (d > w && (next == 0 || d < next)) next = d;
  }
  return next ? today.addDays(next - w) : today.addDays(7 - w + lowest);
}

// Monthly: the earliest day from today whose day of the month is listed; a
// listed day that a month lacks stands for that month's last day.
std::optional<QDate> nextMonthly(const QDate& today, bool laterToday, const std::string& period) {
  const auto listed = periodEntries(period, 1, 31);
  if (listed.empty()) return std::nullopt;
  const std::set<int> days(listed.begin(), listed.end());
  const int maxListed = *days.rbegin();
  QDate d = laterToday ? today : today.addDays(1);
  for (int i = 0; i < 70; ++i, d = d.addDays(1)) {
    const int dim = d.daysInMonth();
    if (days.count(d.day()) || (d.day() == dim && maxListed > dim)) return d;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t MinuteOf(const DateTime& t) {
  return platform::DaysFromCivil(t.year, t.month, t.day) * 1440 + minuteOfDay(t);
}

std::optional<std::int64_t> NextRunMinute(const std::string& text) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  auto day = platform::ParseDate(text.substr(0, blank));
  auto time = platform::ParseTime(text.substr(blank + 1));
  if (!day || !time) return std::nullopt;
  day->hour = time->hour;
  day->minute = time->minute;
  return MinuteOf(*day);
}

namespace {
constexpr const char* kQueuedSection = "Schedule";
constexpr const char* kQueuedKey = "Queued";
}  // namespace

QueuedMinute ReadQueuedMinute() {
  QueuedMinute mark;
  std::string text;
  try {
    text = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, kQueuedSection, kQueuedKey, "");
  } catch (const AppError&) {
    // An unreadable mark is no mark: the scan goes by what it sees itself.
    return mark;
  }
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t tab = text.find('\t', from);
    fields.push_back(text.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  mark.minute = NextRunMinute(fields[0]);
  if (!mark.minute) return {};
  for (size_t i = 1; i < fields.size(); ++i)
    if (!fields[i].empty()) mark.names.push_back(fields[i]);
  return mark;
}

platform::Failure SaveQueuedMinute(const DateTime& minute, const std::vector<std::string>& names) {
  std::string text = platform::FormatDate(minute) + " " + platform::FormatTime(minute).substr(0, 5);
  for (const std::string& name : names) text += "\t" + name;
  return modRegistry::SaveRegistrySetting(QUILLON_PRODUCT_NAME, kQueuedSection, kQueuedKey, text);
}

std::string CalculateDate(const std::string& txtTemp, bool thisMinuteTaken) {
  const std::string startDate = shell::ExtractItem(txtTemp, "StartDate");
  const std::string startTime = shell::ExtractItem(txtTemp, "StartTime");
  // A set without a readable start time could never fall due.
  const auto time = platform::ParseTime(startTime);
  if (!time) return {};

  const DateTime now = platform::Now();
  const QDate today = toQDate(now);
  // The scan queues a set within its minute: a start in the current minute
  // is still due, until the scan has taken it.
  const bool laterToday =
      minuteOfDay(*time) > minuteOfDay(now) || (minuteOfDay(*time) == minuteOfDay(now) && !thisMinuteTaken);

  if (auto start = platform::ParseDate(startDate)) {
    const qint64 ahead = today.daysTo(toQDate(*start));
    if (ahead > 0 || (ahead == 0 && laterToday)) return startDate + " " + startTime;
  }

  if (!ReadTruth(shell::ExtractItem(txtTemp, "Repeat")).value_or(false)) return {};

  const std::int16_t kind = ToNumber(shell::ExtractItem(txtTemp, "SAccurancy"));

  std::optional<QDate> day;
  switch (kind) {
    case repeatDaily: day = laterToday ? today : today.addDays(1); break;
    case repeatWeekly: day = nextWeekly(today, laterToday, shell::ExtractItem(txtTemp, "Period")); break;
    case repeatMonthly: day = nextMonthly(today, laterToday, shell::ExtractItem(txtTemp, "Period")); break;
    default: break;
  }
  if (!day) return {};
  return dayText(*day) + " " + startTime;
}

}  // namespace shell
