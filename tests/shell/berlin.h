#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"

// Runs a test under TZ=Europe/Berlin so that the daylight-saving changes
// (last Sunday of March and of October) can be named by their instants.
class BerlinTime {
 public:
  BerlinTime() {
    if (const char* tz = std::getenv("TZ")) m_old = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  ~BerlinTime() {
    if (m_old) ::setenv("TZ", m_old->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  BerlinTime(const BerlinTime&) = delete;
  BerlinTime& operator=(const BerlinTime&) = delete;

  // Sets the clock to a local wall-clock time.
  static void SetLocal(int y, int mo, int d, int h, int mi, int s) {
    platform::SetNow(platform::DateTime {y, mo, d, h, mi, s});
  }
  // Sets the clock to an instant given in UTC; the repeated autumn hour can
  // only be named this way.
  static void SetUtc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    platform::SetNow(platform::FromTimeT(::timegm(&tm)));
  }

 private:
  std::optional<std::string> m_old;
};

// The SCHEDULER section text of a set, with CR LF line ends as stored.
inline std::string SchedulerText(const std::string& startDate, const std::string& startTime, const std::string& repeat,
                                 const std::string& kind, const std::string& period) {
  return "\r\nStartDate=" + startDate + "\r\nStartTime=" + startTime + "\r\nRepeat=" + repeat +
         "\r\nSAccurancy=" + kind + "\r\nPeriod=" + period + "\r\nRunOnStart=0\r\nRunOnEnd=0\r\n";
}
