#include "platform/RegStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/TextUtil.h"
#include "platform/Checkpoint.h"

namespace platform {

namespace fo = fileops;

namespace {

struct NamedValue {
  std::string name;
  RegValue value;
};

// A hive is read again on every call, so reading one must cost no more than
// its size: keys and values are found through maps, and a line longer than
// these bounds marks the file as damaged. The depth bound also bounds what
// the key lines above a deep key add when the hive is written back.
constexpr size_t kMaxKeyDepth = 32;
constexpr size_t kMaxKeyLine = 4096;
constexpr size_t kMaxLine = size_t {1} << 20;

struct Key {
  std::string path;   // as first written
  std::string lower;  // for lookups
  std::vector<NamedValue> values;
  std::unordered_map<std::string, size_t> byName;  // lower-case name -> index in values

  NamedValue* value(std::string_view name) {
    auto it = byName.find(platform::LowerAscii(name));
    return it == byName.end() ? nullptr : &values[it->second];
  }
  // Sets the value, adding it when its name is new; true when anything changed.
  bool put(const std::string& name, const RegValue& v) {
    auto [it, added] = byName.try_emplace(platform::LowerAscii(name), values.size());
    if (added) {
      values.push_back(NamedValue {name, v});
      return true;
    }
    RegValue& old = values[it->second].value;
    const bool changed = old.type != v.type || old.data != v.data || old.number != v.number;
    old = v;
    return changed;
  }
  bool remove(std::string_view name) {
    auto it = byName.find(platform::LowerAscii(name));
    if (it == byName.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    byName.clear();
    for (size_t i = 0; i < values.size(); ++i) byName.emplace(platform::LowerAscii(values[i].name), i);
    return true;
  }
};

std::string lowerAscii(std::string_view s) { return platform::LowerAscii(s); }

// A key path is one or more non-empty components without control bytes; the
// hive's key lines are written raw, so these are the only names they can hold.
// A path beyond the bounds of a key line is refused, so no call writes a
// hive that a later read would take as damaged.
std::optional<std::vector<std::string>> splitKeyPath(std::string_view path) {
  if (path.size() + 2 > kMaxKeyLine) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t sep = path.find('\\', start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty()) return std::nullopt;
    if (HoldsControlByte(part) || parts.size() == kMaxKeyDepth) return std::nullopt;
    parts.emplace_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (IsControlByte(ch)) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Reads a quoted, escaped string starting at line[pos] == '"'; pos ends after
// the closing quote.
bool readQuoted(std::string_view line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return false;
    char e = line[pos++];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x' && pos + 1 < line.size() && HexDigitValue(line[pos]) >= 0 &&
               HexDigitValue(line[pos + 1]) >= 0) {
      out += static_cast<char>(HexDigitValue(line[pos]) * 16 + HexDigitValue(line[pos + 1]));
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool startsWith(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() >= pos + prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

bool parseValueLine(std::string_view line, NamedValue& out) {
  size_t pos = 0;
  if (!readQuoted(line, pos, out.name)) return false;
  if (!startsWith(line, pos, "=")) return false;
  ++pos;
  if (startsWith(line, pos, "sz:")) {
    pos += 3;
    out.value.type = REG_SZ;
    if (!readQuoted(line, pos, out.value.data)) return false;
    return pos == line.size();
  }
  if (startsWith(line, pos, "dword:")) {
    pos += 6;
    if (line.size() - pos != 8) return false;
    std::uint32_t n = 0;
    for (; pos < line.size(); ++pos) {
      int d = HexDigitValue(line[pos]);
      if (d < 0) return false;
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    out.value.type = REG_DWORD;
    out.value.number = n;
    return true;
  }
  return false;
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string h = (home && *home) ? home : "";
  if (h.empty()) {
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return h + "/.config";
}

RegStore::ProblemHandler& problemHandler() {
  static RegStore::ProblemHandler handler;
  return handler;
}

// flock on "<hive>.lock" for the life of the object.
class HiveLock {
 public:
  explicit HiveLock(const std::string& lockPath) {
    if ((m_err = fo::InjectedFault("open", lockPath))) return;
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      m_err = errno;
      return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      m_err = errno;
      break;
    }
  }
  ~HiveLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  int error() const { return m_err; }

 private:
  int m_fd = -1;
  int m_err = 0;
};

}  // namespace

struct RegStore::Hive {
  std::vector<Key> keys;
  std::unordered_map<std::string, size_t> index;  // lower-case path -> index in keys

  Key* find(std::string_view canonical) {
    auto it = index.find(lowerAscii(canonical));
    return it == index.end() ? nullptr : &keys[it->second];
  }

  void clear() {
    keys.clear();
    index.clear();
  }

  void reindex() {
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i].lower, i);
  }

  // Adds the key and every missing level above it; returns its index.
  size_t ensure(const std::vector<std::string>& parts) {
    std::string path, lower;
    size_t at = 0;
    for (size_t n = 0; n < parts.size(); ++n) {
      if (n) {
        path += '\\';
        lower += '\\';
      }
      path += parts[n];
      lower += lowerAscii(parts[n]);
      auto [it, added] = index.try_emplace(lower, keys.size());
      if (added) keys.push_back(Key {path, lower, {}, {}});
      at = it->second;
    }
    return at;
  }

  // False with the number of the first line that is neither a key line, a
  // value line below a key nor blank, or that is longer than a line may be.
  bool parse(std::string_view text, size_t& badLine, std::string& what) {
    clear();
    std::optional<size_t> current;
    size_t lineNo = 0;
    // Raw CR never occurs inside a line (it is escaped), so one at the end
    // is a CR LF line end from an editor.
    for (std::string_view line : TextLines(text)) {
      ++lineNo;
      if (line.empty()) continue;
      bool ok = false;
      what = "is not a key or value line";
      if (line.size() > kMaxLine) {
        what = "is longer than " + std::to_string(kMaxLine) + " bytes";
      } else if (line.front() == '[' && line.size() >= 2 && line.back() == ']') {
        if (std::count(line.begin(), line.end(), '\\') >= static_cast<std::ptrdiff_t>(kMaxKeyDepth)) {
          what = "is a key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
        } else if (line.size() > kMaxKeyLine) {
          what = "is a key line longer than " + std::to_string(kMaxKeyLine) + " bytes";
        } else if (auto parts = splitKeyPath(line.substr(1, line.size() - 2))) {
          current = ensure(*parts);
          ok = true;
        }
      } else if (line.front() == '"' && current) {
        NamedValue v;
        if (parseValueLine(line, v)) {
          keys[*current].put(v.name, v.value);
          ok = true;
        }
      }
      if (!ok) {
        badLine = lineNo;
        clear();
        return false;
      }
    }
    return true;
  }

  std::string serialize() const {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out += '\n';
      out += '[' + keys[i].path + "]\n";
      for (const auto& v : keys[i].values) {
        out += '"' + escape(v.name) + "\"=";
        if (v.value.type == REG_DWORD) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.value.number));
          out += buf;
        } else {
          out += "sz:\"" + escape(v.value.data) + '"';
        }
        out += '\n';
      }
    }
    return out;
  }
};

RegStore::RegStore(std::string hivePath) : m_path(std::move(hivePath)) {}

std::string RegStore::MachineHivePath() { return ProgramFolder() + "/settings/machine.reg"; }
std::string RegStore::UserHivePath() { return configHome() + "/quillon/user.reg"; }
std::string RegStore::UserSettingsHivePath() { return configHome() + "/quillon/usersettings.reg"; }

void RegStore::SetProblemHandler(ProblemHandler handler) { problemHandler() = std::move(handler); }

int RegStore::fail(int code, int err) { return fail(code, std::string(std::strerror(err))); }

int RegStore::fail(int code, const std::string& reason) {
  m_lastError = reason;
  return code;
}

// What a change met, for the caller to report.
struct RegStore::Change {
  int code = kRegOk;
  std::string reason;   // the system's reason when code is not kRegOk
  std::string problem;  // a hive set aside, for the problem handler
};

namespace {

void tellProblem(const std::string& hive, const std::string& problem) {
  if (problem.empty()) return;
  if (auto& handler = problemHandler()) handler(hive, problem);
}

}  // namespace

// Moves a hive that does not parse out of the way, so that its content stays
// for a person to look at while the program goes on with an empty hive.
// What is to be told about it is left in `problem`.
int RegStore::setBad(const std::string& path, const std::string& reason, bool locked, std::string& problem) {
  std::optional<HiveLock> lock;
  if (!locked) {
    lock.emplace(path + ".lock");
    if (lock->error()) return lock->error();
    // Another process may have replaced the file since it was read.
    std::string text;
    int e = fo::ReadWhole(path, text);
    if (e == ENOENT) return 0;
    if (e) return e;
    Hive probe;
    size_t badLine = 0;
    std::string what;
    if (probe.parse(text, badLine, what)) return 0;
  }
  std::string bad = path + ".bad";
  if (int e = fo::Rename(path, bad)) return e;
  problem = reason + "; moved to " + bad + " and read as empty";
  return 0;
}

int RegStore::read(Hive& hive) {
  m_lastError.clear();
  std::string text;
  int e = fo::ReadWhole(m_path, text);
  // No hive file, or a folder of its path that cannot exist: nothing stored.
  if (e == ENOENT || e == ENOTDIR) {
    hive.clear();
    return kRegOk;
  }
  if (e) return fail(kRegAccessDenied, e);
  size_t badLine = 0;
  std::string what;
  if (hive.parse(text, badLine, what)) return kRegOk;
  std::string reason = "line " + std::to_string(badLine) + " " + what;
  std::string problem;
  const int err = setBad(m_path, reason, false, problem);
  tellProblem(m_path, problem);
  if (err) return fail(kRegAccessDenied, err);
  // setBad found a good hive written meanwhile, or moved the bad one away.
  e = fo::ReadWhole(m_path, text);
  if (e == ENOENT) {
    hive.clear();
    return kRegOk;
  }
  if (e) return fail(kRegAccessDenied, e);
  if (!hive.parse(text, badLine, what)) return fail(kRegAccessDenied, reason);
  return kRegOk;
}

int RegStore::loadLocked(const std::string& path, Hive& hive, std::string& problem) {
  std::string text;
  int e = fo::ReadWhole(path, text);
  if (e == ENOENT) {
    hive.clear();
    return 0;
  }
  // An unreadable hive is never overwritten with only the new value.
  if (e) return e;
  size_t badLine = 0;
  std::string what;
  if (hive.parse(text, badLine, what)) return 0;
  return setBad(path, "line " + std::to_string(badLine) + " " + what, true, problem);
}

void RegStore::changeLocked(const std::string& path, const std::function<int(Hive&, bool&)>& edit, Change& out) {
  auto failed = [&out](int code, std::string reason) {
    out.code = code;
    out.reason = std::move(reason);
  };
  if (int e = fo::MakeFolders(fo::FolderOf(path), 0700)) return failed(kRegAccessDenied, std::strerror(e));
  HiveLock lock(path + ".lock");
  if (lock.error()) return failed(kRegAccessDenied, std::strerror(lock.error()));
  Hive hive;
  if (int e = loadLocked(path, hive, out.problem)) return failed(kRegAccessDenied, std::strerror(e));
  bool changed = false;
  int rc = edit(hive, changed);
  if (rc != kRegOk) return failed(rc, rc == kRegNotFound ? "not found" : "invalid key path");
  if (!changed) return;
  HoldPoint("settings-write");
  if (int e = fo::WriteWhole(path, hive.serialize(), 0600)) return failed(kRegAccessDenied, std::strerror(e));
}

// A hive is small: it is changed at once on the caller's thread, as one plain
// atomic write. A wait for another thread would run the event loop, in which
// the window's next keys change the same value again and an older change
// lands after a newer one.
int RegStore::change(std::function<int(Hive&, bool&)> edit) {
  m_lastError.clear();
  Change out;
  changeLocked(m_path, edit, out);
  tellProblem(m_path, out.problem);
  if (out.code != kRegOk) return fail(out.code, out.reason);
  return kRegOk;
}

int RegStore::OpenKey(const std::string& keyPath) {
  if (!splitKeyPath(keyPath)) return fail(kRegInvalidParameter, "invalid key path");
  Hive hive;
  if (int rc = read(hive)) return rc;
  return hive.find(keyPath) ? kRegOk : fail(kRegNotFound, "not found");
}

int RegStore::CreateKey(const std::string& keyPath) {
  auto parts = splitKeyPath(keyPath);
  if (!parts) return fail(kRegInvalidParameter, "invalid key path");
  return change([parts = *parts](Hive& hive, bool& changed) {
    size_t before = hive.keys.size();
    hive.ensure(parts);
    changed = hive.keys.size() != before;
    return kRegOk;
  });
}

int RegStore::QueryValue(const std::string& keyPath, const std::string& name, RegValue& out) {
  out = RegValue {};
  if (!splitKeyPath(keyPath)) return fail(kRegInvalidParameter, "invalid key path");
  Hive hive;
  if (int rc = read(hive)) return rc;
  if (Key* key = hive.find(keyPath))
    if (const NamedValue* v = key->value(name)) {
      out = v->value;
      return kRegOk;
    }
  return fail(kRegNotFound, "not found");
}

namespace {

// What a value line of this name and data takes at most: every byte escaped.
bool fitsALine(const std::string& name, std::string_view data) {
  return (name.size() + data.size()) * 4 + 32 <= kMaxLine;
}

}  // namespace

int RegStore::SetString(const std::string& keyPath, const std::string& name, std::string_view data) {
  auto parts = splitKeyPath(keyPath);
  if (!parts) return fail(kRegInvalidParameter, "invalid key path");
  if (!fitsALine(name, data)) return fail(kRegInvalidParameter, "value too long");
  RegValue value;
  value.type = REG_SZ;
  value.data = std::string(data);
  return change([parts = *parts, name, value](Hive& hive, bool& changed) {
    changed = hive.keys[hive.ensure(parts)].put(name, value);
    return kRegOk;
  });
}

int RegStore::SetDword(const std::string& keyPath, const std::string& name, std::uint32_t number) {
  auto parts = splitKeyPath(keyPath);
  if (!parts) return fail(kRegInvalidParameter, "invalid key path");
  if (!fitsALine(name, {})) return fail(kRegInvalidParameter, "value too long");
  RegValue value;
  value.type = REG_DWORD;
  value.number = number;
  return change([parts = *parts, name, value](Hive& hive, bool& changed) {
    changed = hive.keys[hive.ensure(parts)].put(name, value);
    return kRegOk;
  });
}

int RegStore::DeleteValue(const std::string& keyPath, const std::string& name) {
  if (!splitKeyPath(keyPath)) return fail(kRegInvalidParameter, "invalid key path");
  return change([keyPath, name](Hive& hive, bool& changed) {
    Key* key = hive.find(keyPath);
    if (!key || !key->remove(name)) return static_cast<int>(kRegNotFound);
    changed = true;
    return static_cast<int>(kRegOk);
  });
}

int RegStore::DeleteKey(const std::string& keyPath) {
  if (!splitKeyPath(keyPath)) return fail(kRegInvalidParameter, "invalid key path");
  std::string l = lowerAscii(keyPath);
  std::string below = l + '\\';
  return change([l, below](Hive& hive, bool& changed) {
    size_t before = hive.keys.size();
    std::erase_if(hive.keys, [&](const Key& k) { return k.lower == l || k.lower.starts_with(below); });
    hive.reindex();
    changed = hive.keys.size() != before;
    return static_cast<int>(changed ? kRegOk : kRegNotFound);
  });
}

}  // namespace platform
