#include "storage/Journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "foundation/SetFile.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/SerialWriter.h"
#include "platform/TextUtil.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/Storage.h"

// Records are written through the set writer (platform/SerialWriter.h), as
// the version lists and the earlier delivery records are: each write is
// flushed twice (the file, then its folder), and a delivery runs on the
// window's thread, which must not wait on the disk; the wait pumps events
// instead. The reads are small and bounded and run where they are asked.

namespace storage {

namespace fo = platform::fileops;

namespace {

constexpr std::string_view kHead = "quillon journal 1";
constexpr std::string_view kRecordPrefix = "journal-";
constexpr std::string_view kRecordSuffix = ".step";
constexpr std::string_view kListSuffix = ".list";
constexpr std::string_view kNamesSuffix = ".names";
// The removal names a folder or an FTP version takes when set aside.
constexpr std::string_view kRemovalPrefix = ".quillon-removed-";
// A record names one change; the new version's list lies beside it. What
// the own version wrote is in it, a row a file: as long as a version's
// list may be, so a record is read row by row. One longer than this is no
// record the program wrote.
constexpr std::size_t kMaxRecordBytes = std::size_t {64} << 20;
// How long a record of another machine stays its holder's after its last
// write: that machine's processes cannot be asked.
constexpr std::int64_t kOtherMachineSeconds = 24 * 60 * 60;

struct StepWord {
  JournalStep step;
  const char* word;
};
constexpr StepWord kSteps[] = {
    {JournalStep::Fill, "fill"},
    {JournalStep::SetAside, "aside"},
    {JournalStep::IntoPlace, "into-place"},
    {JournalStep::NameBack, "name-back"},
    {JournalStep::LineSaved, "line-saved"},
    {JournalStep::Remove, "remove"},
};

bool stepOfWord(const std::string& word, JournalStep& step) {
  for (const StepWord& s : kSteps)
    if (word == s.word) {
      step = s.step;
      return true;
    }
  return false;
}

// One entry of a folder: no path, no "." or "..", nothing that breaks a row.
bool plainEntry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !platform::HoldsLineBreakOrNul(name);
}

// An absolute path in its one spelling: "/" or "/a/b", no empty, "." or
// ".." part, no trailing "/".
bool plainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/' || platform::HoldsLineBreakOrNul(path)) return false;
  const auto parts = platform::SplitRoot(path);
  if (!parts || !parts->absolute() || parts->root + parts->rest != path) return false;
  for (const std::string& part : platform::SplitFields(parts->rest, '/'))
    if (part == ".") return false;
  return true;
}

// A path below the version's folder: plain parts, no leading "/".
bool plainRelative(const std::string& path) {
  if (path.empty() || path[0] == '/' || platform::HoldsLineBreakOrNul(path)) return false;
  for (const std::string& part : platform::SplitFields(path, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Digits only, in the writer's form (no leading zero), within [1 or 0, most].
bool readCount(const std::string& text, std::int64_t least, std::int64_t most, std::int64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= least && out <= most;
}

// A small file the system keeps in /proc, read directly: no fault a test
// injects into the program's own files reaches it. 0 or the errno.
int readProc(const std::string& path, std::string& out) {
  fo::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  unsigned char buf[4096];
  size_t got = 0;
  if (int e = fo::ReadFull(fd.get(), buf, sizeof buf, got)) return e;
  out.assign(reinterpret_cast<const char*>(buf), got);
  return 0;
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The start of process `pid` as this machine tells it: this boot's id and
// the process's start tick. nullopt when there is no such process; "" when
// it cannot be told.
std::optional<std::string> processStart(long long pid) {
  const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  std::string stat, boot;
  const int e = readProc(statPath, stat);
  if (e == ENOENT || e == ESRCH) return std::nullopt;
  if (readProc("/proc/sys/kernel/random/boot_id", boot) == 0) boot.resize(std::min(boot.find('\n'), boot.size()));
  // The name in parentheses may hold blanks and ")": the fields after it
  // start at the last ")"; the start tick is the 22nd field, the 20th after
  // the name.
  const size_t close = stat.rfind(')');
  if (e != 0 || boot.empty() || close == std::string::npos) return std::string();
  const std::vector<std::string> fields = platform::SplitFields(stat.substr(close + 1), ' ');
  // fields[0] is the empty text before the first blank, fields[1] the state.
  if (fields.size() < 21 || fields[20].empty()) return std::string();
  return boot + "/" + fields[20];
}

// The records this process let go (Leave): no run of it works on them any
// more, and its next run takes them up as a later process would.
std::mutex& letGoLock() {
  static std::mutex lock;
  return lock;
}
std::set<std::string>& letGo() {
  static std::set<std::string> paths;
  return paths;
}
bool wasLetGo(const std::string& path) {
  std::lock_guard<std::mutex> hold(letGoLock());
  return letGo().count(path) > 0;
}

bool holderGone(const JournalHolder& holder, std::time_t lastWrite, const std::string& path) {
  if (holder == JournalHolder::ThisProcess() && wasLetGo(path)) return true;
  if (holder.machine != hostName())
    return platform::ToTimeT(platform::Now()) - static_cast<std::int64_t>(lastWrite) > kOtherMachineSeconds;
  const std::optional<std::string> start = processStart(holder.pid);
  if (!start) return true;
  // A process of that number whose start cannot be told may be the holder.
  return !start->empty() && *start != holder.started;
}

// Every field but the own version's proof, which a record's rows are
// checked against one at a time (RecordRows' `expect`).
bool sameFields(const JournalRecord& a, const JournalRecord& b) {
  return a.step == b.step && a.place == b.place && a.holder == b.holder && a.set == b.set && a.work == b.work &&
         a.version == b.version && a.line == b.line && a.aside == b.aside && a.own == b.own;
}

bool samePlace(const JournalPlace& a, const JournalPlace& b) {
  if (a.kind != b.kind || a.folder != b.folder) return false;
  if (a.kind == JournalPlace::Kind::Folder) return true;
  return a.host == b.host && ParsePort(a.port) == ParsePort(b.port) && a.user == b.user;
}

// Why `text` is no line of the record's kind naming exactly the folder
// `folder`/`version` at its place; "" when it is one.
std::string lineRefusal(const std::string& text, const JournalPlace& place, const std::string& version) {
  const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
  if (!line.Whole()) return "is no whole version line";
  const std::string where = platform::JoinPath(place.folder, version);
  if (place.kind == JournalPlace::Kind::Folder) {
    const auto folder = FolderOfLine(line);
    const auto expected = PlainFolder(where);
    if (!folder || !expected || *folder != *expected) return "does not name the folder " + where;
    return {};
  }
  if (!line.IsFtp()) return "is no server's line";
  if (line.host != place.host || ParsePort(line.port) != ParsePort(place.port) || line.user != place.user)
    return "names another server or account";
  if (CollapseSlashes(line.folder) != CollapseSlashes(where)) return "does not name the folder " + where;
  return {};
}

// What each step needs named beside it, checked once the fields are.
std::string stepRefusal(const JournalRecord& r, bool namesWrote) {
  const char* word = JournalStepWord(r.step);
  auto lacks = [&](const char* field) { return std::string("its step ") + word + " names no " + field; };
  const bool ftp = r.place.kind == JournalPlace::Kind::Ftp;
  switch (r.step) {
    case JournalStep::Fill:
      if (r.work.empty()) return lacks("working folder");
      break;
    case JournalStep::IntoPlace:
      if (r.work.empty()) return lacks("working folder");
      if (ftp && r.version.empty()) return lacks("version");
      if (r.line.empty()) return lacks("line");
      break;
    case JournalStep::SetAside:
    case JournalStep::NameBack:
      // Both end by removing the working folder the record names.
      if (r.work.empty()) return lacks("working folder");
      [[fallthrough]];
    case JournalStep::LineSaved:
    case JournalStep::Remove:
      if (r.version.empty()) return lacks("version");
      if (r.aside.empty()) return lacks("name aside");
      if (r.own.empty()) return lacks("own version's line");
      break;
  }
  if (!r.aside.empty() && (r.own.empty() || r.version.empty())) return "it names a name aside without its version";
  if (namesWrote && r.own.empty())
    return "it names what a version wrote without its line";
  return {};
}

// The fields of a record, as the text's rows give them: the place and the
// holder checked first, then every name, then the lines, then the step.
std::string placeRefusal(const JournalPlace& p, const std::string& kind) {
  if (kind != "folder" && kind != "ftp") return "its place is of no known kind";
  if (!plainAbsolute(p.folder)) return "its folder is no plain absolute path";
  if (p.kind == JournalPlace::Kind::Ftp) {
    if (p.host.empty()) return "its server has no host";
    if (ParsePort(p.port) == 0) return "its port is no number from 1 to 65535";
  } else if (!p.host.empty() || !p.port.empty() || !p.user.empty()) {
    return "a folder's record names a server";
  }
  return {};
}

std::string fieldRefusal(const JournalRecord& r, const std::string& kind, const std::string& pid, bool namesWrote) {
  const JournalPlace& p = r.place;
  if (std::string why = placeRefusal(p, kind); !why.empty()) return why;
  if (!r.set.empty() && !modGeneral::ValidSetName(r.set)) return "its set's name is no set's name";
  std::int64_t number = 0;
  if (r.holder.machine.empty() || r.holder.started.empty() || !readCount(pid, 1, INT_MAX, number))
    return "its holder is not named whole";
  if (!r.work.empty() && !modGeneral::IsOwnWorkingName(r.work, modGeneral::kDeliveryPrefix))
    return "its working folder is no working name of this program folder";
  if (!r.version.empty() && !plainEntry(r.version)) return "its version is no plain name";
  if (!r.aside.empty() && !modGeneral::IsOwnWorkingName(r.aside, kRemovalPrefix))
    return "its name aside is no removal name of this program folder";
  if (!r.line.empty())
    if (std::string why = lineRefusal(r.line, p, r.version); !why.empty()) return "its new line " + why;
  if (!r.own.empty())
    if (std::string why = lineRefusal(r.own, p, r.version); !why.empty()) return "its own version's line " + why;
  return stepRefusal(r, namesWrote);
}

// A record's rows, fed in pieces of any length and read one at a time,
// each in the writer's order (its keys in the order Text writes them, each
// once; the own version's files and folders each in name order, each
// once), so a record is whole in the writer's form without its text held
// whole. No value holds a NUL or a CR.
//
// With `place`, the rows stop at the first row after the place once it
// names a place in its form other than `place` (OtherPlace()): the body of
// another place's record is never read. With `expect`, the own version's
// files and folders are checked against `expect`'s, row by row, and not
// kept (Differs() once one is not the same), so a record is compared with
// one at hand without being held twice.
class RecordRows {
 public:
  explicit RecordRows(const JournalPlace* place = nullptr, const JournalRecord* expect = nullptr)
      : m_place(place), m_expect(expect) {}

  // False once a row is refused (Why says why) or the place is another.
  bool Feed(std::string_view piece, std::string& pending) {
    for (size_t at = 0;;) {
      const size_t lf = piece.find('\n', at);
      if (lf == std::string_view::npos) {
        pending.append(piece.substr(at));
        return true;
      }
      bool read;
      if (pending.empty()) {
        read = row(piece.substr(at, lf - at));
      } else {
        pending.append(piece.substr(at, lf - at));
        read = row(pending);
        pending.clear();
      }
      if (!read) return false;
      at = lf + 1;
    }
  }

  // The text has ended (`pending` holds what followed its last line end):
  // the record, when its fields are whole and allowed.
  bool Finish(const std::string& pending, JournalRecord& out) {
    if (!pending.empty() || !m_head)
      return refuse(m_head ? "it is not whole (its last row has no end)"
                           : "it does not start as a record of the journal");
    if (!stepOfWord(m_step, m_r.step)) return refuse("it names no step the program takes");
    if (m_place && !m_placeTold && otherPlace()) return false;
    m_r.place.kind = m_kind == "ftp" ? JournalPlace::Kind::Ftp : JournalPlace::Kind::Folder;
    std::int64_t number = 0;
    if (readCount(m_pid, 1, INT_MAX, number)) m_r.holder.pid = number;
    if (std::string why = fieldRefusal(m_r, m_kind, m_pid, m_files + m_folders > 0); !why.empty()) return refuse(why);
    if (m_expect && (m_files != m_expect->ownWrote.files.size() || m_folders != m_expect->ownWrote.folders.size()))
      return differ();
    out = std::move(m_r);
    return true;
  }

  const std::string& Why() const { return m_why; }
  bool OtherPlace() const { return m_other; }
  bool Differs() const { return m_differs; }

 private:
  enum Key {
    kStep,
    kKind,
    kFolder,
    kHost,
    kPort,
    kUser,
    kMachine,
    kPid,
    kStarted,
    kSet,
    kWork,
    kVersion,
    kLine,
    kAside,
    kOwn,
    kOwnFile,
    kOwnFolder,
    kNone
  };
  static constexpr const char* kKeys[] = {"step",    "kind",  "folder",  "host",    "port",     "user",
                                          "machine", "pid",   "started", "set",     "work",     "version",
                                          "line",    "aside", "own",     "ownfile", "ownfolder"};

  bool refuse(std::string why) {
    m_why = std::move(why);
    return false;
  }
  bool differ() {
    m_differs = true;
    return refuse("it is not the record it was taken for");
  }

  // Once the place's rows are read: true (the rows stop) when they name a
  // place in its form other than the one looked for. A place not in its
  // form is read on, and refused whole with the rest.
  bool otherPlace() {
    m_placeTold = true;
    JournalPlace p = m_r.place;
    p.kind = m_kind == "ftp" ? JournalPlace::Kind::Ftp : JournalPlace::Kind::Folder;
    if (!placeRefusal(p, m_kind).empty() || samePlace(p, *m_place)) return false;
    m_other = true;
    return refuse("it is a record of another place");
  }

  std::string* field(Key key) {
    switch (key) {
      case kStep: return &m_step;
      case kKind: return &m_kind;
      case kFolder: return &m_r.place.folder;
      case kHost: return &m_r.place.host;
      case kPort: return &m_r.place.port;
      case kUser: return &m_r.place.user;
      case kMachine: return &m_r.holder.machine;
      case kPid: return &m_pid;
      case kStarted: return &m_r.holder.started;
      case kSet: return &m_r.set;
      case kWork: return &m_r.work;
      case kVersion: return &m_r.version;
      case kLine: return &m_r.line;
      case kAside: return &m_r.aside;
      case kOwn: return &m_r.own;
      default: return nullptr;
    }
  }

  bool row(std::string_view line) {
    if (!m_head) {
      if (line != kHead) return refuse("it does not start as a record of the journal");
      m_head = true;
      return true;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == line.size())
      return refuse("a row is no key and value");
    const std::string_view name = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    Key key = kNone;
    for (int k = kStep; k < kNone; ++k)
      if (name == kKeys[k]) key = static_cast<Key>(k);
    if (key == kNone) return refuse("it holds a row of no known key (" + std::string(name.substr(0, 32)) + ")");
    // Every value is read whole or not at all: a NUL would cut it short
    // where it is used as a name, a CR make it another name.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
      return refuse("its " + std::string(name) + " holds a NUL or a carriage return");
    const bool many = key == kOwnFile || key == kOwnFolder;
    if (key < m_last || (key == m_last && !many))
      return refuse(key == m_last ? "its " + std::string(name) + " is named twice"
                                  : "its rows are not in the form the program writes");
    if (m_place && !m_placeTold && key > kUser && otherPlace()) return false;
    if (key != m_last) m_lastPath.clear();
    m_last = key;
    if (!many) {
      *field(key) = value;
      return true;
    }
    std::string_view path = value;
    std::string_view written;
    std::int64_t length = 0;
    if (key == kOwnFile) {
      // "<length> <path>", or "<length>@<when written> <path>": a record
      // written before the stamp was kept proves by lengths alone.
      const size_t cut = value.find(' ');
      std::string_view lengthText = value.substr(0, cut);
      if (const size_t mark = lengthText.find('@'); mark != std::string_view::npos) {
        written = lengthText.substr(mark + 1);
        lengthText = lengthText.substr(0, mark);
        if (!modGeneral::IsWrittenStamp(written))
          return refuse("a file of its own version has no time of writing the program writes");
      }
      if (cut == std::string_view::npos || !readCount(std::string(lengthText), 0, INT64_MAX, length))
        return refuse("a file of its own version has no length the program writes");
      path = value.substr(cut + 1);
    }
    const char* what = key == kOwnFile ? "a file" : "a folder";
    if (!plainRelative(std::string(path))) return refuse(std::string(what) + " of its own version is no plain path below it");
    if (!m_lastPath.empty() && path <= m_lastPath)
      return refuse(path == m_lastPath ? std::string(what) + " of its own version is named twice"
                                       : "its rows are not in the form the program writes");
    m_lastPath.assign(path);
    const std::size_t at = key == kOwnFile ? m_files++ : m_folders++;
    if (m_expect) {
      const PackedPaths& paths = key == kOwnFile ? m_expect->ownWrote.files.Paths() : m_expect->ownWrote.folders.Paths();
      if (at >= paths.size() || paths.PathAt(at) != path ||
          (key == kOwnFile && (paths.NumberAt(at) != length || paths.TextAt(at) != written)))
        return differ();
      return true;
    }
    if (key == kOwnFile) m_r.ownWrote.files.emplace(path, length, written);
    else m_r.ownWrote.folders.emplace_hint(m_r.ownWrote.folders.end(), path);
    return true;
  }

  const JournalPlace* m_place;
  const JournalRecord* m_expect;
  JournalRecord m_r;
  std::string m_step, m_kind, m_pid, m_why, m_lastPath;
  std::size_t m_files = 0, m_folders = 0;
  int m_last = -1;  // the key of the row before
  bool m_head = false;
  bool m_placeTold = false;
  bool m_other = false;
  bool m_differs = false;
};

std::string newRecordPath() {
  // Drawn afresh each time: a process forked from this one draws another.
  std::random_device device;
  for (;;) {
    const unsigned long long n = (static_cast<unsigned long long>(device()) << 32) ^ device();
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", n);
    std::string path =
        modGeneral::DataFolder() + "/versions/" + std::string(kRecordPrefix) + name + std::string(kRecordSuffix);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
}

bool isRecordName(std::string_view name) {
  const size_t whole = kRecordPrefix.size() + 16 + kRecordSuffix.size();
  if (name.size() != whole || name.substr(0, kRecordPrefix.size()) != kRecordPrefix ||
      name.substr(kRecordPrefix.size() + 16) != kRecordSuffix)
    return false;
  for (char c : name.substr(kRecordPrefix.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every record's path in data/versions/, whatever it is (a link or a
// folder there is named, never passed by), in name order.
std::vector<std::string> recordPaths() {
  std::vector<std::string> out;
  std::vector<fo::Entry> entries;
  const std::string folder = modGeneral::DataFolder() + "/versions";
  if (fo::ListFolder(folder, entries) != 0) return out;
  for (const fo::Entry& e : entries)
    if (isRecordName(e.name)) out.push_back(folder + "/" + e.name);
  return out;
}

std::string notRegular(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link, not a regular file";
  if (S_ISDIR(mode)) return "it is a folder, not a regular file";
  return "it is not a regular file";
}

// The record at `path` opened for reading: never through a link, never
// waiting on a fifo, never longer than a record. -1 with `unread` saying
// why; `st` is the open file's.
int openRecord(const std::string& path, struct stat& st, std::string& unread) {
  if (::lstat(path.c_str(), &st) != 0) {
    unread = "it cannot be looked at";
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    unread = notRegular(st.st_mode);
    return -1;
  }
  if (int e = fo::InjectedFault("read", path)) {
    unread = "it cannot be read (errno " + std::to_string(e) + ")";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    unread = fd < 0 ? "it cannot be read" : notRegular(st.st_mode);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
    unread = "it is longer than a record can be (" + std::to_string(kMaxRecordBytes >> 20) + " MB)";
    ::close(fd);
    return -1;
  }
  return fd;
}

// The open record read row by row from its start, within the bound: the
// record it holds, or false with `unread` saying why (`rows` as in
// RecordRows: its place looked for, the record compared with).
bool readRecord(int fd, JournalRecord& record, std::string& unread, RecordRows& rows) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    unread = "it cannot be read";
    return false;
  }
  std::string row;  // the row not yet ended
  std::vector<char> buf(std::size_t {1} << 16);
  for (size_t total = 0;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      unread = "it cannot be read";
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kMaxRecordBytes) {
      unread = "it is longer than a record can be (" + std::to_string(kMaxRecordBytes >> 20) + " MB)";
      return false;
    }
    if (!rows.Feed(std::string_view(buf.data(), static_cast<size_t>(n)), row)) {
      unread = rows.Why();
      return false;
    }
  }
  if (!rows.Finish(row, record)) {
    unread = rows.Why();
    return false;
  }
  return true;
}

// True while a process holds the record's lock (a delivery of this
// program folder still writing it, this one's own among them).
bool lockedElsewhere(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// What one record holds, as Pending and All see it: false to pass it by
// (of another place, told by its first rows).
bool look(const std::string& path, const JournalPlace* place, Journal::Found& found) {
  found = {};
  found.path = path;
  platform::AwaitPath(path, platform::kWriteWaitLimit);
  struct stat st {};
  const int fd = openRecord(path, st, found.unread);
  if (fd < 0) return true;
  fo::OwnedFd open(fd);
  const bool locked = lockedElsewhere(fd);
  RecordRows rows(place);
  if (!readRecord(fd, found.record, found.unread, rows)) {
    if (!rows.OtherPlace()) return true;
    found = {};
    return false;
  }
  if (place && !samePlace(found.record.place, *place)) return false;
  found.held = locked || !holderGone(found.record.holder, st.st_mtim.tv_sec, path);
  return true;
}

std::vector<Journal::Found> lookAll(const JournalPlace* place) {
  std::vector<Journal::Found> out;
  for (const std::string& path : recordPaths()) {
    Journal::Found found;
    if (look(path, place, found)) out.push_back(std::move(found));
  }
  return out;
}

// The record's text replaces the file at `path` whole: a temporary beside
// it, locked before its name leads to it (so no other process ever takes
// it up between the rename and the lock), flushed, renamed over it, the
// folder flushed. On the writer's thread. 0 with `lock` the new file's
// locked descriptor, or the errno with the file at `path` as it was.
// The record's text, a row at a time, to `put` (called with each row and
// its line end).
template <class Put>
void emitText(const JournalRecord& r, Put&& put) {
  std::string row;
  auto one = [&](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    row.assign(key).append(" ").append(value).append("\n");
    put(std::string_view(row));
  };
  row.assign(kHead).append("\n");
  put(std::string_view(row));
  one("step", JournalStepWord(r.step));
  one("kind", r.place.kind == JournalPlace::Kind::Ftp ? "ftp" : "folder");
  one("folder", r.place.folder);
  one("host", r.place.host);
  one("port", r.place.port);
  one("user", r.place.user);
  one("machine", r.holder.machine);
  one("pid", std::to_string(r.holder.pid));
  one("started", r.holder.started);
  one("set", r.set);
  one("work", r.work);
  one("version", r.version);
  one("line", r.line);
  one("aside", r.aside);
  one("own", r.own);
  const PackedPaths& files = r.ownWrote.files.Paths();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string length = std::to_string(files.NumberAt(i));
    row.assign("ownfile ").append(length);
    if (const std::string_view written = files.TextAt(i); !written.empty()) row.append("@").append(written);
    row.append(" ").append(files.PathAt(i)).append("\n");
    put(std::string_view(row));
  }
  const PackedPaths& folders = r.ownWrote.folders.Paths();
  for (std::size_t i = 0; i < folders.size(); ++i) one("ownfolder", folders.PathAt(i));
}

// Why the record's text would not read back as the very record; "" when
// it would. Read as the reader reads it, a row at a time, never whole.
std::string readsBackRefusal(const JournalRecord& r) {
  RecordRows rows(nullptr, &r);
  std::string pending;
  std::size_t total = 0;
  bool read = true;
  emitText(r, [&](std::string_view piece) {
    total += piece.size();
    if (read) read = rows.Feed(piece, pending);
  });
  if (total > kMaxRecordBytes) return "it is longer than a record can be (" + std::to_string(kMaxRecordBytes >> 20) + " MB)";
  JournalRecord back;
  if (!read || !rows.Finish(pending, back))
    return rows.Differs() ? "its text would not read back as the same record" : rows.Why();
  if (!sameFields(back, r)) return "its text would not read back as the same record";
  return {};
}

int writeLocked(const std::string& path, const JournalRecord& r, int& lock) {
  platform::PassWriterGate(path);
  fo::AtomicWriter writer;
  // The record is the step's only trace: its rename must last before the
  // step is taken.
  writer.SetFolderFlushCounts(true);
  if (int e = writer.Open(path, 0600)) return e;
  std::string block;
  int written = 0;
  emitText(r, [&](std::string_view piece) {
    block.append(piece);
    if (block.size() < (std::size_t {1} << 16) || written != 0) return;
    written = writer.Write(block);
    block.clear();
  });
  if (written == 0 && !block.empty()) written = writer.Write(block);
  if (written != 0) return written;
  const int held = ::fcntl(writer.Fd(), F_DUPFD_CLOEXEC, 0);
  if (held < 0) return errno;
  if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(held);
    return e;
  }
  if (int e = writer.Commit()) {
    // Renamed, the folder not flushed: the name leads to this file, whose
    // lock is kept with it, and the rewrite still failed.
    if (writer.Replaced()) lock = held;
    else ::close(held);
    return e;
  }
  lock = held;
  return 0;
}

// A lock the writer's job took and nobody took from it is let go with it.
struct Written {
  int err = 0;
  int lock = -1;
  ~Written() {
    if (lock >= 0) ::close(lock);
  }
};

platform::Failure refused(const std::string& path, const std::string& why) {
  return {fo::kErrPathFileAccess, "The journal's record was not written: " + why, path, EINVAL, true};
}

}  // namespace

const char* JournalStepWord(JournalStep step) {
  for (const StepWord& s : kSteps)
    if (s.step == step) return s.word;
  return "";
}

JournalHolder JournalHolder::ThisProcess() {
  JournalHolder me;
  me.machine = hostName();
  me.pid = static_cast<long long>(::getpid());
  me.started = processStart(me.pid).value_or(std::string());
  return me;
}

Journal::Journal(std::string path, JournalRecord record, int lock)
    : m_path(std::move(path)), m_record(std::move(record)), m_lock(lock) {}

Journal::~Journal() { Leave(); }

std::string Journal::Text(const JournalRecord& r) {
  std::string out;
  emitText(r, [&](std::string_view row) { out.append(row); });
  return out;
}

bool Journal::Parse(const std::string& text, JournalRecord& record, std::string& why) {
  if (text.size() > kMaxRecordBytes) {
    why = "it is longer than a record can be (" + std::to_string(kMaxRecordBytes >> 20) + " MB)";
    return false;
  }
  RecordRows rows;
  std::string pending;
  if (!rows.Feed(text, pending) || !rows.Finish(pending, record)) {
    why = rows.Why();
    return false;
  }
  why.clear();
  return true;
}

platform::Failure Journal::put(JournalRecord& next) {
  next.holder = JournalHolder::ThisProcess();
  // Nothing is written that the reader would not believe as this very
  // record.
  if (std::string why = readsBackRefusal(next); !why.empty()) return refused(m_path, why);
  // The writer's thread reads the record while it writes; it is lent there,
  // not copied, and sorted before (a look at unsorted paths sorts them).
  (void)next.ownWrote.files.size();
  (void)next.ownWrote.folders.size();
  auto lent = std::make_shared<JournalRecord>(std::move(next));
  auto written = std::make_shared<Written>();
  const std::string path = m_path;
  if (!platform::RunAwaited(path, [path, lent, written] { written->err = writeLocked(path, *lent, written->lock); })) {
    // The job may still run: it keeps what it was lent, and only reads it.
    next = *lent;
    return {fo::kErrPathFileAccess, platform::kWriteStillQueued, path, 0, true};
  }
  next = std::move(*lent);
  // The lock of the record before goes with the name that led to it.
  if (written->lock >= 0) {
    if (m_lock >= 0) ::close(m_lock);
    m_lock = std::exchange(written->lock, -1);
  }
  if (written->err != 0) return fo::TargetError(written->err, path);
  m_record = std::move(next);
  return {};
}

platform::Failure Journal::write(JournalStep step, JournalRecord next) {
  if (m_lock < 0) return refused(m_path, "this process no longer holds it");
  next.step = step;
  return put(next);
}

platform::Failure Journal::Name(JournalStep step) { return write(step, m_record); }

std::unique_ptr<Journal> Journal::Begin(JournalRecord record, platform::Failure& why) {
  why = {};
  const std::string folder = modGeneral::DataFolder() + "/versions";
  const int made = fo::MakeFolders(folder, 0700);
  if (made != 0 && made != EEXIST) {
    why = fo::TargetError(made, folder);
    return nullptr;
  }
  std::unique_ptr<Journal> journal(new Journal(newRecordPath(), {}, -1));
  why = journal->put(record);
  if (why.failed()) return nullptr;
  return journal;
}

platform::Failure Journal::KeepList(const std::string& listText) { return keepBeside(kListSuffix, listText); }

platform::Failure Journal::KeepNames(const std::string& namesText) { return keepBeside(kNamesSuffix, namesText); }

modGeneral::CheckedList Journal::ReadList() const { return readBeside(kListSuffix); }

modGeneral::CheckedList Journal::ReadNames() const { return readBeside(kNamesSuffix); }

platform::Failure Journal::keepBeside(std::string_view suffix, const std::string& listText) {
  if (m_lock < 0) return refused(m_path, "this process no longer holds it");
  const std::string path = m_path + std::string(suffix);
  auto text = std::make_shared<const std::string>(listText);
  auto err = std::make_shared<int>(0);
  if (!platform::RunAwaited(path, [path, text, err] {
        platform::PassWriterGate(path);
        *err = fo::WriteWhole(path, *text, 0600);
      }))
    return {fo::kErrPathFileAccess, platform::kWriteStillQueued, path, 0, true};
  return fo::TargetError(*err, path);
}

modGeneral::CheckedList Journal::readBeside(std::string_view suffix) const {
  const std::string path = m_path + std::string(suffix);
  platform::AwaitPath(path, platform::kWriteWaitLimit);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    modGeneral::CheckedList none;
    none.err = errno;
    return none;
  }
  if (!S_ISREG(st.st_mode)) {
    modGeneral::CheckedList none;
    none.err = EBADMSG;
    none.refused = "the file list " + path + " was not read: " + notRegular(st.st_mode);
    return none;
  }
  return modGeneral::ReadCheckedList(path);
}

void Journal::End() {
  if (m_lock < 0) return;
  const std::string path = m_path, list = m_path + std::string(kListSuffix),
                    names = m_path + std::string(kNamesSuffix);
  // The record first: a list left without it names nothing.
  platform::RunAwaited(path, [path, list, names] {
    fo::RemoveFile(path);
    fo::RemoveFile(list);
    fo::RemoveFile(names);
  });
  Leave();
}

void Journal::Leave() {
  if (m_lock >= 0) {
    std::lock_guard<std::mutex> hold(letGoLock());
    letGo().insert(m_path);
    ::close(m_lock);
  }
  m_lock = -1;
}

std::vector<Journal::Found> Journal::Pending(const JournalPlace& place) { return lookAll(&place); }

std::vector<Journal::Found> Journal::All() { return lookAll(nullptr); }

std::unique_ptr<Journal> Journal::TakeUp(const Found& found, platform::Failure& why) {
  why = {};
  auto fail = [&](const std::string& what) {
    why = {fo::kErrPathFileAccess, "The journal's record was not taken up: " + what, found.path, 0, false};
    return nullptr;
  };
  if (!found.unread.empty()) return fail(found.unread);
  if (found.held) return fail("its holder still runs");
  platform::AwaitPath(found.path, platform::kWriteWaitLimit);
  struct stat st {};
  std::string unread;
  const int fd = openRecord(found.path, st, unread);
  if (fd < 0) return fail(unread);
  std::unique_ptr<Journal> journal(new Journal(found.path, {}, fd));
  // The lock counts only while the name still leads to the locked file.
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("another process holds it");
  if (::lstat(found.path.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev)
    return fail("it was replaced meanwhile");
  // Compared with the record found row by row, so that taking a record up
  // holds it twice at most: as found, and as taken.
  RecordRows rows(nullptr, &found.record);
  JournalRecord now;
  if (!readRecord(fd, now, unread, rows) || !sameFields(now, found.record))
    return fail(rows.Differs() || unread.empty() ? "it changed since it was found" : unread);
  if (!holderGone(now.holder, st.st_mtim.tv_sec, found.path)) return fail("its holder still runs");
  JournalRecord next = found.record;
  why = journal->put(next);
  if (why.failed()) return nullptr;
  std::lock_guard<std::mutex> hold(letGoLock());
  letGo().erase(found.path);
  return journal;
}

bool Journal::NamesVersionOf(const JournalRecord& record, const std::string& line) {
  return lineRefusal(line, record.place, record.version).empty();
}

std::string Journal::VersionRefusal(const JournalRecord& record,
                                    const std::function<bool(const std::string&)>& isVersionName) {
  if (record.version.empty() || (isVersionName && isVersionName(record.version))) return {};
  return "its version " + record.version + " is no name of the set's time stamps";
}

}  // namespace storage
