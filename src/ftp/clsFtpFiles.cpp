#include "ftp/clsFtpFiles.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/TextUtil.h"

namespace ftp {

namespace {

struct Unreadable : std::runtime_error {
  Unreadable() : std::runtime_error("unreadable listing line") {}
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s, size_t longest) {
  if (s.empty() || s.size() > longest) return false;
  for (char c : s)
    if (!Digit(c)) return false;
  return true;
}

std::int64_t Number(std::string_view s) {
  if (!AllDigits(s, 18)) throw Unreadable();
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

int Month(std::string_view name) {
  static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = platform::LowerAscii(name);
  for (int i = 0; i < 12; ++i)
    if (lower == names[i]) return i + 1;
  return 0;
}

// One blank-separated column of a line: where it starts and ends.
struct Column {
  size_t begin, end;
};

std::vector<Column> Columns(const std::string& line) {
  std::vector<Column> columns;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const size_t begin = at;
    while (at < line.size() && line[at] != ' ') ++at;
    columns.push_back({begin, at});
  }
  return columns;
}

std::string_view ColumnText(const std::string& line, Column c) {
  return std::string_view(line).substr(c.begin, c.end - c.begin);
}

// "drwxr-xr-x", optionally followed by an ACL or context mark.
bool IsPermissions(std::string_view s) {
  if (s.size() != 10 && s.size() != 11) return false;
  if (std::string_view("-dlbcpsD").find(s[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTlL-").find(s[i]) == std::string_view::npos) return false;
  return s.size() == 10 || std::string_view("+.@").find(s[10]) != std::string_view::npos;
}

// "hh:mm" (24 hours) into hour and minute; false when it is not one.
bool HourMinute(std::string_view s, int& hour, int& minute) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || !AllDigits(s.substr(0, colon), 2) || !AllDigits(s.substr(colon + 1), 2) ||
      s.size() - colon - 1 != 2)
    return false;
  hour = static_cast<int>(Number(s.substr(0, colon)));
  minute = static_cast<int>(Number(s.substr(colon + 1)));
  return hour <= 23 && minute <= 59;
}

// Month name, day, and a time of day or a four-digit year. Servers show a
// time of day instead of the year for dates of about the last six months,
// so a time of day stands for the current year unless that puts the date
// more than six months ahead (a file from late last year, listed early in
// this one): then for the year before. A day that year does not have (Feb
// 29) stands for the latest earlier year that has it.
bool UnixDate(std::string_view month, std::string_view day, std::string_view tail, platform::DateTime& t) {
  t = platform::DateTime {};
  t.month = Month(month);
  if (t.month == 0 || !AllDigits(day, 2)) return false;
  t.day = static_cast<int>(Number(day));
  t.second = 0;
  if (AllDigits(tail, 4)) {
    t.year = static_cast<int>(Number(tail));
    t.hour = t.minute = 0;
    return platform::IsValidDate(t.year, t.month, t.day);
  }
  if (!HourMinute(tail, t.hour, t.minute)) return false;
  const platform::DateTime now = platform::Now();
  platform::DateTime ahead = now;  // six months on; the day may not exist, which ordering ignores
  ahead.month += 6;
  if (ahead.month > 12) {
    ahead.month -= 12;
    ++ahead.year;
  }
  int year = now.year;
  if (platform::DateTime {year, t.month, t.day, t.hour, t.minute, 0} > ahead) --year;
  for (t.year = year; t.year > year - 8; --t.year)
    if (platform::IsValidDate(t.year, t.month, t.day)) return true;
  return false;
}

// permissions, links, owner, [group,] size, month, day, time or year, name.
// The date is looked for only where the columns put it, so the owner, the
// group or the name may be anything, month names included.
clsFtpFile UnixLine(const std::string& line, const std::vector<Column>& columns) {
  auto text = [&](size_t i) { return ColumnText(line, columns[i]); };
  if (columns.size() < 8 || !AllDigits(text(1), 9)) throw Unreadable();
  clsFtpFile f;
  for (size_t month : {size_t {5}, size_t {4}}) {
    if (columns.size() < month + 4 || !AllDigits(text(month - 1), 18) ||
        !UnixDate(text(month), text(month + 1), text(month + 2), f.LastWriteTime))
      continue;
    f.FileSize = Number(text(month - 1));
    f.Permissions = std::string(text(0));
    f.Owner = std::string(text(2));
    if (month == 5) f.Group = std::string(text(3));
    f.IsDirectory = line[0] == 'd';
    // The name starts after the one blank that follows the date.
    f.Filename = line.substr(columns[month + 2].end + 1);
    const size_t arrow = line[0] == 'l' ? f.Filename.find(" -> ") : std::string::npos;
    if (arrow != std::string::npos) {
      f.FilePath = f.Filename.substr(arrow + 4);
      f.Filename.erase(arrow);
    }
    if (f.Filename.empty()) throw Unreadable();
    return f;
  }
  throw Unreadable();
}

// "01-15-04  10:30AM  <DIR>  name" or "01-15-2004  10:30PM  1234 name"; a
// two-digit year below 70 is 20xx; the time may also be 24-hour.
bool DosDate(std::string_view date, std::string_view time, platform::DateTime& t) {
  t = platform::DateTime {};
  if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-') return false;
  if (!AllDigits(date.substr(0, 2), 2) || !AllDigits(date.substr(3, 2), 2) || !AllDigits(date.substr(6), 4))
    return false;
  t.month = static_cast<int>(Number(date.substr(0, 2)));
  t.day = static_cast<int>(Number(date.substr(3, 2)));
  const int year = static_cast<int>(Number(date.substr(6)));
  t.year = date.size() == 10 ? year : year < 70 ? 2000 + year : 1900 + year;
  t.second = 0;
  std::string half;
  if (time.size() > 2 && !Digit(time.back())) {
    half = platform::LowerAscii(time.substr(time.size() - 2));
    time.remove_suffix(2);
  }
  if (!HourMinute(time, t.hour, t.minute)) return false;
  if (!half.empty()) {
    if ((half != "am" && half != "pm") || t.hour < 1 || t.hour > 12) return false;
    if (half == "am" && t.hour == 12) t.hour = 0;
    if (half == "pm" && t.hour != 12) t.hour += 12;
  }
  return platform::IsValidDate(t.year, t.month, t.day);
}

clsFtpFile DosLine(const std::string& line, const std::vector<Column>& columns) {
  auto text = [&](size_t i) { return ColumnText(line, columns[i]); };
  if (columns.size() < 4) throw Unreadable();
  clsFtpFile f;
  if (!DosDate(text(0), text(1), f.LastWriteTime)) throw Unreadable();
  // The name starts after the one blank that ends the size column, so a
  // name may begin with blanks. "<DIR>" stands left in that column, padded
  // with nine blanks before the one that ends it.
  if (text(2) == "<DIR>") {
    f.IsDirectory = true;
    const size_t padded = columns[2].end + 10;
    const bool padding = line.size() > padded && line.compare(columns[2].end, 10, std::string(10, ' ')) == 0;
    f.Filename = line.substr(padding ? padded : columns[2].end + 1);
  } else {
    f.FileSize = Number(text(2));
    f.Filename = line.substr(columns[2].end + 1);
  }
  if (f.Filename.empty()) throw Unreadable();
  return f;
}

// True when `text` holds `part` (lower case) in either case.
bool HoldsNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (platform::EqualsNoCaseAscii(text.substr(i, part.size()), part)) return true;
  return false;
}

// The fact names of one MLSD line, each to be there once whatever its case,
// checked as they come: work and memory linear in the line, however many
// facts it holds. A line of a few facts compares them with each other; a
// longer one keeps where each name starts in an open-addressed table of
// 32-bit places, at most half full, doubled as it fills. A table that takes
// more probes than a few per name can only come from names made to
// collide, so such a line is refused as it is met.
class FactNames {
 public:
  // Begins a line's facts ("fact=value;...;"): false when they are too long
  // for a 32-bit place.
  bool Start(std::string_view facts) {
    m_facts = facts;
    m_count = 0;
    m_table.clear();
    return facts.size() < kEmpty;
  }

  // The name of `length` bytes at `at`: false when the line had it before.
  bool Add(size_t at, size_t length) {
    const std::string_view name = m_facts.substr(at, length);
    const auto place = static_cast<std::uint32_t>(at);
    if (m_count < kFew) {
      for (size_t i = 0; i < m_count; ++i)
        if (platform::EqualsNoCaseAscii(nameAt(m_few[i]), name)) return false;
      m_few[m_count++] = place;
      return true;
    }
    if (2 * (m_count + 1) > m_table.size() && !grow()) return false;
    if (!insert(place, name)) return false;
    ++m_count;
    return true;
  }

 private:
  static constexpr size_t kFew = 16;
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  std::string_view nameAt(std::uint32_t at) const {
    const size_t eq = m_facts.find('=', at);
    return m_facts.substr(at, eq - at);
  }

  // Twice the places (64 at first), every name seen so far placed again.
  bool grow() {
    std::vector<std::uint32_t> old;
    old.swap(m_table);
    m_table.assign(old.empty() ? 64 : 2 * old.size(), kEmpty);
    m_probes = 0;
    m_placed = 0;
    for (std::uint32_t at : old.empty() ? std::vector<std::uint32_t>(m_few, m_few + m_count) : old)
      if (at != kEmpty && !insert(at, nameAt(at))) return false;
    return true;
  }

  bool insert(std::uint32_t at, std::string_view name) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : name) {
      h ^= static_cast<unsigned char>(platform::LowerAsciiChar(c));
      h *= 1099511628211ULL;
    }
    const size_t mask = m_table.size() - 1;
    for (size_t slot = (h ^ (h >> 32)) & mask;; slot = (slot + 1) & mask) {
      if (++m_probes > 4 * m_placed + 64) return false;
      if (m_table[slot] == kEmpty) {
        m_table[slot] = at;
        ++m_placed;
        return true;
      }
      if (platform::EqualsNoCaseAscii(nameAt(m_table[slot]), name)) return false;
    }
  }

  std::string_view m_facts;
  size_t m_count = 0;   // names seen on the line
  size_t m_placed = 0;  // names in the table, and the probes that placed them
  size_t m_probes = 0;
  std::uint32_t m_few[kFew] = {};
  std::vector<std::uint32_t> m_table;
};

clsFtpFile ParseLine(const std::string& line) {
  const std::vector<Column> columns = Columns(line);
  if (columns.empty()) throw Unreadable();
  if (columns[0].begin == 0 && IsPermissions(ColumnText(line, columns[0]))) return UnixLine(line, columns);
  return DosLine(line, columns);
}

}  // namespace

std::optional<clsFtpFiles> ParseDirectoryListing(std::string_view text, bool brief) {
  if (platform::LowerAscii(text.substr(0, 5)) == "total") {
    const size_t lf = text.find('\n');
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  clsFtpFiles files;
  try {
    size_t at = 0;
    std::string clean;
    while (at < text.size()) {
      const size_t lf = text.find('\n', at);
      const std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
      at = lf == std::string_view::npos ? text.size() : lf + 1;
      clean.clear();
      for (char ch : line)
        if (ch != '\r') clean += ch;
      // Some servers put blank lines between groups of entries; the entries
      // after them belong to the same folder.
      if (clean.find_first_not_of(' ') == std::string::npos) continue;
      clsFtpFile& f = files.Add(ParseLine(clean));
      if (brief) {
        f.Permissions.erase(std::min<size_t>(f.Permissions.size(), 1));
        std::string().swap(f.Owner);
        std::string().swap(f.Group);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return files;
}

bool IsModifyStamp(std::string_view text) {
  return text.size() >= 14 && text.size() <= 32 && text.find_first_not_of("0123456789.") == std::string_view::npos &&
         text.find('.') == text.rfind('.') && text.back() != '.' && text[0] != '.' &&
         (text.size() == 14 || text[14] == '.');
}

std::optional<clsFtpFiles> ParseMlsdListing(std::string_view text) {
  clsFtpFiles files;
  FactNames seen;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return std::nullopt;  // a line cut off
    std::string_view line = text.substr(at, lf - at);
    at = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "fact=value;...; name": the facts end at the first blank, each fact
    // closed by ";"; the name is all that follows the one blank.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view facts = line.substr(0, blank);
    const std::string_view name = line.substr(blank + 1);
    if (facts.empty() || facts.back() != ';' || platform::HoldsControlByte(name)) return std::nullopt;
    std::string_view type, size, modify;
    bool sized = false, linkFact = false;
    if (!seen.Start(facts)) return std::nullopt;
    for (size_t from = 0; from < facts.size();) {
      const size_t semi = facts.find(';', from);
      const std::string_view fact = facts.substr(from, semi - from);
      const size_t eq = fact.find('=');
      if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
      const std::string_view key = fact.substr(0, eq);
      for (char c : key) {
        const char l = platform::LowerAsciiChar(c);
        if (!(Digit(l) || (l >= 'a' && l <= 'z') || l == '.' || l == '-' || l == '_')) return std::nullopt;
      }
      if (!seen.Add(from, key.size())) return std::nullopt;  // a fact twice
      from = semi + 1;
      const std::string_view value = fact.substr(eq + 1);
      if (platform::EqualsNoCaseAscii(key, "type")) {
        type = value;
      } else if (platform::EqualsNoCaseAscii(key, "size")) {
        sized = true;
        size = value;
      } else if (platform::EqualsNoCaseAscii(key, "modify")) {
        modify = value;
      }
      // Any fact that speaks of a link marks the entry as one.
      if (HoldsNoCase(key, "link")) linkFact = true;
    }
    // The type's value may name a link's target, which is a name as well.
    if (type.empty() || platform::HoldsControlByte(type)) return std::nullopt;
    const std::int64_t bytes = sized ? platform::DecimalCount(size) : -1;
    if (sized && bytes < 0) return std::nullopt;
    if (name.empty()) return std::nullopt;
    const std::string kind = platform::LowerAscii(type);
    // The folder listed and its parent, whatever name they are given.
    if (kind == "cdir" || kind == "pdir") continue;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    clsFtpFile f;
    f.Filename = std::string(name);
    f.FileSize = bytes;
    if (IsModifyStamp(modify)) f.Modified = std::string(modify);
    if (linkFact || kind.find("link") != std::string::npos) {
      f.Permissions = "l";
      const size_t colon = type.find(':');
      f.FilePath = colon == std::string_view::npos || colon + 1 == type.size() ? std::string("?")
                                                                                : std::string(type.substr(colon + 1));
    } else if (kind == "file") {
      f.Permissions = "-";
    } else if (kind == "dir") {
      f.Permissions = "d";
      f.IsDirectory = true;
    } else {
      f.Permissions = "?";  // neither a plain file nor a folder
    }
    files.Add(std::move(f));
  }
  return files;
}

}  // namespace ftp
