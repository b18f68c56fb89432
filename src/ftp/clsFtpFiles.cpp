#include "ftp/clsFtpFiles.h"

#include <stdexcept>

#include "platform/TextUtil.h"

namespace ftp {

namespace {

struct Unreadable : std::runtime_error {
  Unreadable() : std::runtime_error("unreadable listing line") {}
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t Number(const std::string& s) {
  if (s.empty() || s.size() > 18) throw Unreadable();
  std::int64_t n = 0;
  for (char c : s) {
    if (!Digit(c)) throw Unreadable();
    n = n * 10 + (c - '0');
  }
  return n;
}

int Month(const std::string& name) {
  static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i)
    if (name == names[i]) return i + 1;
  return 0;
}

std::string CollapseBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

std::string Trim(const std::string& s) { return platform::TrimBlanks(s); }

// The 0-based position of the month column of a UNIX line, or npos: a
// blank-framed month name after a digit (the size) and with a digit at the
// second character of the time or year.
size_t DateStart(const std::string& line) {
  const std::string lower = platform::LowerAscii(line);
  static const char* const months[] = {" jan ", " feb ", " mar ", " apr ", " may ", " jun ",
                                       " jul ", " aug ", " sep ", " oct ", " nov ", " dec "};
  for (const char* m : months) {
    const size_t p = lower.find(m);
    if (p == std::string::npos || p == 0) continue;
    if (Digit(lower[p - 1]) && p + 9 < lower.size() && Digit(lower[p + 9])) return p + 1;
  }
  return std::string::npos;
}

platform::DateTime UnixDate(std::string s) {
  for (size_t at; (at = s.find("  ")) != std::string::npos;) s.erase(at, 1);
  if (s.size() < 5) throw Unreadable();
  const int month = Month(platform::LowerAscii(s.substr(0, 3)));
  const std::string day = Trim(s.substr(4, 2));
  const std::string tail = Trim(s.substr(s.size() - 5));
  platform::DateTime t;
  t.month = month;
  t.day = static_cast<int>(Number(day));
  const size_t colon = tail.find(':');
  if (colon != std::string::npos) {
    t.year = platform::Now().year;
    t.hour = static_cast<int>(Number(tail.substr(0, colon)));
    t.minute = static_cast<int>(Number(tail.substr(colon + 1)));
  } else {
    t.year = static_cast<int>(Number(tail));
    t.hour = t.minute = 0;
  }
  t.second = 0;
  if (month == 0 || !platform::IsValidDate(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59)
    throw Unreadable();
  return t;
}

// "01-15-04  10:30AM": month-day-year (two digits: 00-29 are 20xx), then
// hours:minutes with AM or PM.
platform::DateTime DosDate(std::string s) {
  for (size_t at; (at = s.find("  ")) != std::string::npos;) s.erase(at, 1);
  s = Trim(s);
  if (s.size() < 15 || s[2] != '-' || s[5] != '-' || s[8] != ' ' || s[11] != ':') throw Unreadable();
  platform::DateTime t;
  t.month = static_cast<int>(Number(s.substr(0, 2)));
  t.day = static_cast<int>(Number(s.substr(3, 2)));
  const int yy = static_cast<int>(Number(s.substr(6, 2)));
  t.year = yy < 30 ? 2000 + yy : 1900 + yy;
  int hour = static_cast<int>(Number(s.substr(9, 2)));
  t.minute = static_cast<int>(Number(s.substr(12, 2)));
  const std::string half = platform::LowerAscii(s.substr(14));
  if (hour < 1 || hour > 12 || (half != "am" && half != "pm")) throw Unreadable();
  if (half == "am" && hour == 12) hour = 0;
  if (half == "pm" && hour != 12) hour += 12;
  t.hour = hour;
  t.second = 0;
  if (!platform::IsValidDate(t.year, t.month, t.day) || t.minute > 59) throw Unreadable();
  return t;
}

clsFtpFile UnixLine(const std::string& line, size_t c) {
  clsFtpFile f;
  const size_t d = c + 13;  // the first character of the name
  if (line.size() <= d) throw Unreadable();
  f.IsDirectory = line[0] == 'd';
  f.LastWriteTime = UnixDate(line.substr(c, 12));
  const size_t arrow = line[0] == 'l' ? line.find(" -> ", d) : std::string::npos;
  if (arrow != std::string::npos) {
    f.Filename = line.substr(d, arrow - d);
    f.FilePath = line.substr(arrow + 4);
  } else {
    f.Filename = line.substr(d);
  }
  if (c < 2) throw Unreadable();
  const size_t lastBlank = line.rfind(' ', c - 2);
  if (lastBlank == std::string::npos) throw Unreadable();
  f.FileSize = Number(line.substr(lastBlank + 1, c - lastBlank - 2));
  std::vector<std::string> parts;
  const std::string head = CollapseBlanks(line.substr(0, lastBlank + 1));
  size_t at = 0;
  for (size_t blank; (blank = head.find(' ', at)) != std::string::npos; at = blank + 1)
    parts.push_back(head.substr(at, blank - at));
  parts.push_back(head.substr(at));
  f.Permissions = parts.at(0);
  if (parts.size() > 2) f.Owner = parts[2];
  if (parts.size() == 5) f.Group = parts[3];
  return f;
}

clsFtpFile DosLine(const std::string& line) {
  clsFtpFile f;
  if (line.size() < 40) throw Unreadable();
  f.Filename = line.substr(39);
  const std::string head = line.substr(0, 38);
  f.LastWriteTime = DosDate(head.substr(0, 17));
  if (head.find("<DIR>") == std::string::npos) f.FileSize = Number(Trim(head.substr(17)));
  else f.IsDirectory = true;
  return f;
}

}  // namespace

std::optional<clsFtpFiles> ParseDirectoryListing(const std::string& text) {
  std::string rest = text;
  if (platform::LowerAscii(rest.substr(0, 5)) == "total") {
    const size_t lf = rest.find('\n');
    rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
  }
  clsFtpFiles files;
  try {
    size_t at = 0;
    while (at < rest.size()) {
      size_t lf = rest.find('\n', at);
      std::string line = rest.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      at = lf == std::string::npos ? rest.size() : lf + 1;
      if (line.empty()) break;  // an empty line ends the listing
      std::string clean;
      for (char ch : line)
        if (ch != '\r') clean += ch;
      if (clean.empty()) break;
      const size_t c = DateStart(clean);
      files.Add(c != std::string::npos && c > 9 ? UnixLine(clean, c) : DosLine(clean));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return files;
}

}  // namespace ftp
