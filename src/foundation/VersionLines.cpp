#include "foundation/VersionLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/SetFile.h"
#include "platform/Clock.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/TextUtil.h"

namespace modGeneral {
namespace fo = platform::fileops;
namespace {

constexpr const char* kMarker = "%";
constexpr const char* kSizedListMark = "#\tbytes";
constexpr const char* kCrLf = "\r\n";

bool needsEscape(const std::string& value) { return value.find_first_of("|%") != std::string::npos; }

std::string escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += "%25";
    else if (c == '|') out += "%7C";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && value.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (value[i] == '%' && (value.compare(i, 3, "%7C") == 0 || value.compare(i, 3, "%7c") == 0)) {
      out += '|';
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The most fields a line of any kind holds, its kind included.
constexpr size_t kMostFields = 12;

size_t fieldCountOf(const std::string& kind) {
  if (kind == "LAN") return 8;
  if (kind == "FTP") return 12;
  return 0;
}

// The named fields in the order a line of the kind holds them after its
// kind; none for another kind.
std::vector<std::string*> fieldsOf(VersionLine& v) {
  if (v.IsFolder())
    return {&v.folder, &v.archive, &v.created, &v.sizeKb, &v.compression, &v.cipher, &v.archivePassword};
  if (v.IsFtp())
    return {&v.user,    &v.password, &v.host,        &v.port,   &v.folder,
            &v.archive, &v.created,  &v.sizeKb,      &v.compression, &v.cipher, &v.archivePassword};
  return {};
}

std::vector<std::string> valuesOf(const VersionLine& line) {
  VersionLine copy = line;
  std::vector<std::string> out {copy.kind};
  for (std::string* f : fieldsOf(copy)) out.push_back(*f);
  return out;
}

// The first `most` fields of `text` cut at every `sep`, and in `count` how
// many it holds: a line of any length and any number of separators costs no
// more than its own size, never a string per field it holds.
std::vector<std::string> firstFields(std::string_view text, char sep, size_t most, size_t& count) {
  count = static_cast<size_t>(std::count(text.begin(), text.end(), sep)) + 1;
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < most) {
    const size_t at = text.find(sep, start);
    fields.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return fields;
}

// An empty folder's second field: "folder", its mode, its time.
constexpr const char* kFolderMark = "folder";

bool stamped(const ListedFile& f) { return f.mode >= 0 && f.mode <= 07777; }
bool folderStamped(const ListedFile& f) { return f.IsFolder() && stamped(f); }

// A count as the writer writes it: decimal digits, no sign, no leading
// zero but in "0" itself, within range; -1 for any other text.
long long writtenCount(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return -1;
  return platform::DecimalCount(text);
}

// What a row's second field records: -1 where it records nothing.
struct Stamp {
  std::int64_t size = -1;
  int mode = -1;
  std::int64_t mtime = -1;
  std::string_view written;
};

// The mark before what tells when the destination wrote a file.
constexpr char kWrittenMark = '@';
constexpr size_t kMostWritten = 64;

bool writtenForm(std::string_view text) {
  if (text.empty() || text.size() > kMostWritten) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
      return false;
  return true;
}

// The first four blank-separated parts of `text`; how many it holds.
size_t blankParts(std::string_view text, std::string_view (&parts)[4]) {
  size_t count = 0;
  for (size_t start = 0;; ++count) {
    const size_t at = text.find(' ', start);
    if (count < 4) parts[count] = text.substr(start, at == std::string_view::npos ? text.npos : at - start);
    if (at == std::string_view::npos) return count + 1;
    start = at + 1;
  }
}

// Octal permission bits as the writer writes them (at most four digits, no
// leading zero but in "0"), and seconds that may be negative: false for any
// other text.
bool readModeAndTime(std::string_view modeText, std::string_view timeText, Stamp& f) {
  if (modeText.empty() || modeText.size() > 4 || (modeText.size() > 1 && modeText[0] == '0')) return false;
  int mode = 0;
  for (char c : modeText) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + (c - '0');
  }
  const bool negative = !timeText.empty() && timeText[0] == '-';
  const long long seconds = writtenCount(timeText.substr(negative ? 1 : 0));
  if (seconds < 0 || (negative && seconds == 0)) return false;
  f.mode = mode;
  f.mtime = negative ? -seconds : seconds;
  return true;
}

// A folder's second field: nothing, its stored length alone (a folder whose
// mode was not known), or "folder", its mode and time and, where it was
// packed alone, its length. False for any other text.
bool readFolderStamp(std::string_view text, Stamp& f) {
  if (text.empty()) return true;
  std::string_view parts[4];
  const size_t count = blankParts(text, parts);
  if (count == 1) {
    f.size = writtenCount(parts[0]);
    return f.size >= 0;
  }
  if (count < 3 || count > 4 || parts[0] != kFolderMark) return false;
  if (!readModeAndTime(parts[1], parts[2], f)) return false;
  if (count == 4) f.size = writtenCount(parts[3]);
  return count == 3 || f.size >= 0;
}

// A file's second field: nothing, or its length, then its mode and time
// where known. False for any other text.
bool readFileStamp(std::string_view text, Stamp& f) {
  if (text.empty()) return true;
  std::string_view written;
  if (const size_t blank = text.rfind(' ');
      blank != std::string_view::npos && blank + 1 < text.size() && text[blank + 1] == kWrittenMark) {
    written = text.substr(blank + 2);
    if (!writtenForm(written)) return false;
    text = text.substr(0, blank);
  }
  std::string_view parts[4];
  const size_t count = blankParts(text, parts);
  if (count != 1 && count != 3) return false;
  const long long size = writtenCount(parts[0]);
  if (size < 0) return false;
  Stamp stamp;
  if (count == 3 && !readModeAndTime(parts[1], parts[2], stamp)) return false;
  f = stamp;
  f.size = size;
  f.written = written;
  return true;
}

// Why a listed path cannot be one of a run's (an absolute path of plain
// names, so that it mirrors to a place inside the version's folder); "" for
// one that can.
std::string pathRefusal(std::string_view path) {
  if (path.empty() || path[0] != '/') return "is no absolute path";
  if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (path.find('\r') != std::string_view::npos) return "holds a CR";
  std::string_view rest = path.substr(1);
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return "names no file or folder";
  for (size_t start = 0;;) {
    const size_t slash = rest.find('/', start);
    const std::string_view name = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    if (name.empty()) return "has an empty part";
    if (name == "." || name == "..") return "has a \".\" or \"..\" part";
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

// A row as a reason names it: cut short where it is long.
std::string shownRow(std::string_view row) {
  constexpr size_t kShown = 160;
  return "\"" + std::string(row.substr(0, kShown)) + (row.size() > kShown ? "...\"" : "\"");
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A path the plain form would not give back: the mark line itself, or one
// a reader takes a byte-order mark off.
bool plainFormMisreads(std::string_view firstPath) {
  return firstPath == kSizedListMark || firstPath.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

bool isListedPath(std::string_view path) { return !path.empty() && path != " "; }

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

bool VersionLine::Whole() const {
  const size_t count = fieldCountOf(kind);
  return count != 0 && fieldsStored >= count;
}

VersionLine ParseVersionLine(const std::string& text) {
  size_t stored = 0;
  std::vector<std::string> f = firstFields(text, '|', kMostFields + 1, stored);
  const size_t count = fieldCountOf(f[0]);
  if (count != 0 && stored == count + 1 && f.back() == kMarker) {
    f.pop_back();
    for (std::string& v : f) v = unescape(v);
  }
  VersionLine line;
  line.kind = f[0];
  line.fieldsStored = stored;
  line.stored = text;
  size_t i = 1;
  for (std::string* field : fieldsOf(line)) {
    if (i < f.size()) *field = f[i];
    ++i;
  }
  return line;
}

std::string FormatVersionLine(const VersionLine& line) {
  const std::vector<std::string> fields = valuesOf(line);
  if (!line.stored.empty() && valuesOf(ParseVersionLine(line.stored)) == fields) return line.stored;
  bool escaped = false;
  for (const std::string& v : fields) escaped = escaped || needsEscape(v);
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '|';
    text += escaped ? escape(fields[i]) : fields[i];
  }
  if (escaped) text += std::string("|") + kMarker;
  return text;
}

std::string SizeKbText(std::int64_t bytes) {
  if (bytes < 0) return platform::FormatNumber(static_cast<double>(bytes) / 1024.0);
  std::string text = std::to_string(bytes >> 10);
  if (const std::int64_t rest = bytes & 1023; rest != 0) {
    // 1/1024 = 0.0009765625: the rest in ten digits, exactly.
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%010lld", static_cast<long long>(rest * 9765625));
    text += digits;
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

std::int64_t SizeKbBytes(std::string_view text) {
  // Its shape first: digits without a leading zero (but "0" itself), and a
  // fraction of at most ten digits that does not end in "0".
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (whole.empty() || whole.size() > 16 || !digits(whole) || (whole.size() > 1 && whole[0] == '0')) return -1;
  if (point != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 10 || !digits(fraction) || fraction.back() == '0'))
    return -1;
  // The nearest length, then the text that length is written as; the
  // earlier form rounded, so a length beside it may be the one it gives.
  std::uint64_t kb = 0, part = 0, scale = 1;
  for (char c : whole) kb = kb * 10 + static_cast<std::uint64_t>(c - '0');
  for (char c : fraction) {
    part = part * 10 + static_cast<std::uint64_t>(c - '0');
    scale *= 10;
  }
  const std::uint64_t nearest = kb * 1024 + (part * 1024 + scale / 2) / scale;
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  for (bool earlier : {false, true})
    for (std::uint64_t n : {nearest, nearest - 1, nearest + 1}) {
      if (n > static_cast<std::uint64_t>(most)) continue;
      const auto bytes = static_cast<std::int64_t>(n);
      const std::string written =
          earlier ? platform::FormatNumber(static_cast<double>(bytes) / 1024.0) : SizeKbText(bytes);
      if (written == text) return bytes;
    }
  return -1;
}

bool VersionExists(std::initializer_list<bool> delivered) {
  if (delivered.size() == 0) return false;
  for (bool ok : delivered)
    if (!ok) return false;
  return true;
}

std::string VersionListPath(const VersionLine& line) {
  std::string identity;
  // NUL cannot occur in a value, so no two identities join to one text.
  if (line.IsFolder()) identity = "LAN" + std::string(1, '\0') + line.folder + '\0' + line.archive;
  else if (line.IsFtp())
    identity = "FTP" + std::string(1, '\0') + line.host + '\0' + line.folder + '\0' + line.archive;
  else return {};
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(identity)));
  return DataFolder() + "/versions/" + name + ".lst";
}

std::string VersionListPath(const std::string& line) { return VersionListPath(ParseVersionLine(line)); }

bool IsWrittenStamp(std::string_view text) { return writtenForm(text); }

std::string VersionListText(const std::vector<ListedFile>& files) {
  bool sized = false;
  bool first = true;
  for (const ListedFile& f : files) {
    if (!isListedPath(f.path)) continue;
    sized = sized || f.size >= 0 || folderStamped(f) || (first && plainFormMisreads(f.path));
    first = false;
  }
  std::string text = sized ? std::string(kSizedListMark) + kCrLf : std::string();
  for (const ListedFile& f : files) {
    if (!isListedPath(f.path)) continue;
    text += f.path;
    if (sized) {
      text += "\t";
      if (folderStamped(f)) {
        char stamp[96];
        std::snprintf(stamp, sizeof stamp, "%s %o %lld", kFolderMark, static_cast<unsigned>(f.mode),
                      static_cast<long long>(f.mtime));
        text += stamp;
        if (f.size >= 0) text += " " + std::to_string(f.size);
      } else if (f.size >= 0 && stamped(f)) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%lld %o %lld", static_cast<long long>(f.size),
                      static_cast<unsigned>(f.mode), static_cast<long long>(f.mtime));
        text += stamp;
      } else if (f.size >= 0) {
        text += std::to_string(f.size);
      }
      if (!f.IsFolder() && f.size >= 0 && writtenForm(f.written)) text += std::string(" ") + kWrittenMark + f.written;
    }
    text += kCrLf;
  }
  return text;
}

namespace {

void putCount(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

std::uint64_t takeCount(const std::string& in, size_t& at) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return n;
  }
}

// After a row's path and its NUL: which of size, mode and time follow.
enum : unsigned char { kHasSize = 1, kHasMode = 2, kHasTime = 4, kHasWritten = 8 };

// A list's text, fed in pieces of any length, read row by row into
// `rows`: what is held is the rows packed and the one row not yet ended.
class ListReader {
 public:
  // `bytes`: the list's length where known (0 otherwise), beyond which the
  // row not yet ended is never given room.
  ListReader(ListedRows& rows, size_t bytes) : m_rows(rows), m_bytes(bytes) {}

  // False once a row is refused (Why says why); the rows are then cleared.
  bool Feed(std::string_view piece) {
    for (size_t at = 0;;) {
      const size_t lf = piece.find('\n', at);
      if (lf == std::string_view::npos) {
        keep(piece.substr(at));
        return true;
      }
      bool read;
      if (m_row.empty()) {
        read = row(piece.substr(at, lf - at));
      } else {
        keep(piece.substr(at, lf - at));
        read = row(m_row);
        m_row.clear();
      }
      if (!read) return false;
      at = lf + 1;
    }
  }

  // The text has ended: a last row without a line end is a row.
  bool Finish() {
    const bool read = m_row.empty() || row(m_row);
    std::string().swap(m_row);
    return read;
  }

  const std::string& Why() const { return m_why; }

 private:
  void keep(std::string_view part) {
    if (part.empty()) return;
    const size_t needed = m_row.size() + part.size();
    if (needed > m_row.capacity()) m_row.reserve(std::max(needed, std::min(2 * m_row.capacity(), m_bytes)));
    m_row.append(part);
  }

  bool refuse(std::string_view row, const std::string& why) {
    m_why = "the row " + shownRow(row) + " " + why;
    m_rows.clear();
    return false;
  }

  bool row(std::string_view line) {
    if (m_beginning) {
      m_beginning = false;
      if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (m_first) {
      if (!isListedPath(line)) return true;
      m_first = false;
      m_sized = line == kSizedListMark;
      if (m_sized) return true;
    }
    std::string_view path = line;
    Stamp stamp;
    if (m_sized) {
      const size_t tab = line.rfind('\t');
      if (tab == std::string_view::npos) return isListedPath(line) ? refuse(line, "has no length field") : true;
      path = line.substr(0, tab);
      if (!isListedPath(path)) return true;
      const std::string_view second = line.substr(tab + 1);
      const bool read = path.size() > 1 && path.back() == '/' ? readFolderStamp(second, stamp)
                                                              : readFileStamp(second, stamp);
      if (!read) return refuse(line, "records a length, mode or time in no form the program writes");
    }
    if (!isListedPath(path)) return true;
    if (const std::string why = pathRefusal(path); !why.empty()) return refuse(line, why);
    m_rows.Add(path, stamp.size, stamp.mode, stamp.mtime, stamp.written);
    return true;
  }

  ListedRows& m_rows;
  size_t m_bytes;
  std::string m_row;  // the row not yet ended
  std::string m_why;
  bool m_beginning = true;
  bool m_first = true;
  bool m_sized = false;
};

}  // namespace

void ListedRows::Add(std::string_view path, std::int64_t size, int mode, std::int64_t mtime,
                     std::string_view written) {
  m_block.append(path);
  m_block += '\0';
  m_block += static_cast<char>((size >= 0 ? kHasSize : 0) | (mode >= 0 ? kHasMode : 0) | (mtime != -1 ? kHasTime : 0) |
                               (written.empty() ? 0 : kHasWritten));
  if (size >= 0) putCount(m_block, static_cast<std::uint64_t>(size));
  if (mode >= 0) putCount(m_block, static_cast<std::uint64_t>(mode));
  // A time may be negative: its sign in the lowest bit.
  if (mtime != -1)
    putCount(m_block, (static_cast<std::uint64_t>(mtime) << 1) ^ static_cast<std::uint64_t>(mtime >> 63));
  if (!written.empty()) {
    putCount(m_block, written.size());
    m_block.append(written);
  }
  ++m_count;
}

ListedFile ListedRows::const_iterator::operator*() const {
  const std::string& b = *m_block;
  const size_t nul = b.find('\0', m_at);
  ListedFile f;
  f.path.assign(b, m_at, nul - m_at);
  size_t at = nul + 1;
  const auto has = static_cast<unsigned char>(b[at++]);
  if (has & kHasSize) f.size = static_cast<std::int64_t>(takeCount(b, at));
  if (has & kHasMode) f.mode = static_cast<int>(takeCount(b, at));
  if (has & kHasTime) {
    const std::uint64_t z = takeCount(b, at);
    f.mtime = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  if (has & kHasWritten) {
    const auto n = static_cast<size_t>(takeCount(b, at));
    f.written.assign(b, at, n);
  }
  return f;
}

ListedRows::const_iterator& ListedRows::const_iterator::operator++() {
  const std::string& b = *m_block;
  size_t at = b.find('\0', m_at) + 1;
  const auto has = static_cast<unsigned char>(b[at++]);
  for (unsigned char bit : {kHasSize, kHasMode, kHasTime})
    if (has & bit) takeCount(b, at);
  if (has & kHasWritten) at += static_cast<size_t>(takeCount(b, at));
  m_at = at;
  return *this;
}

std::vector<ListedFile> ParseVersionList(const std::string& text, std::string* refused) {
  if (refused) refused->clear();
  ListedRows rows;
  ListReader reader(rows, text.size());
  if (!reader.Feed(text) || !reader.Finish()) {
    if (refused) *refused = reader.Why();
    return {};
  }
  return std::vector<ListedFile>(rows.begin(), rows.end());
}

namespace {

// On the writer: the list's folder, then the list; a failed write leaves no
// list, since one left from an earlier archive of the same name would be
// wrong.
int writeList(const std::string& path, const std::string& text) {
  int e = fo::MakeFolder(fo::FolderOf(path), 0700);
  platform::PassWriterGate(path);
  if (e == 0 || e == EEXIST) e = fo::WriteWhole(path, text, 0600);
  if (e != 0) fo::RemoveFile(path);
  return e;
}

// `writeList` as a job of the set writer, after any queued for the same
// file, waited for: its failure, or the file still queued at the limit.
platform::Failure writeListAwaited(const std::string& path, const std::string& text) {
  if (path.empty()) return fo::TargetError(EINVAL, path);
  auto result = std::make_shared<int>(0);
  if (!platform::RunAwaited(path, [path, text, result] { *result = writeList(path, text); }))
    return {fo::kErrPathFileAccess, platform::kWriteStillQueued, path, 0, true};
  return fo::TargetError(*result, path);
}

}  // namespace

platform::Failure WriteVersionList(const std::string& line, const std::string& text) {
  return writeListAwaited(VersionListPath(line), text);
}

void QueueVersionList(const std::string& line, const std::string& text) {
  const std::string path = VersionListPath(line);
  if (!path.empty()) platform::QueueWrite(path, [path, text] { writeList(path, text); });
}

namespace {

bool isMark(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The mark kept at path, as the program writes it or as written by hand,
// with a line end or blanks after it; "" for anything else. Only a mark's
// length is ever read, whatever lies at the path.
std::string readMark(const std::string& path) {
  if (fo::InjectedFault("read", path)) return {};
  fo::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  unsigned char buf[64];
  size_t got = 0;
  if (fo::ReadFull(fd.get(), buf, sizeof buf, got) != 0 || got == sizeof buf) return {};
  std::string text(reinterpret_cast<const char*>(buf), got);
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) text.pop_back();
  return isMark(text) ? text : std::string();
}

// The tail of a name after `prefix`: a mark, "-" and mkdtemp's six.
bool markedTail(std::string_view name, std::string_view prefix, std::string_view mark) {
  if (name.size() != prefix.size() + 15 || name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view tail = name.substr(prefix.size());
  if (!isMark(tail.substr(0, 8)) || tail[8] != '-') return false;
  if (!mark.empty() && tail.substr(0, 8) != mark) return false;
  return fo::IsTemporaryName(tail.substr(8), "-");
}

}  // namespace

bool IsDeliveryFolderName(std::string_view name) {
  return fo::IsTemporaryName(name, kDeliveryPrefix) || markedTail(name, kDeliveryPrefix, {});
}

// Made once, by a link from a whole file, so two programs sharing the folder
// (the service and the desktop) never see two marks or half of one.
std::string ProgramMark() {
  const std::string path = DataFolder() + "/program-mark";
  if (std::string mark = readMark(path); !mark.empty()) return mark;
  const int made = fo::MakeFolder(DataFolder(), 0700);
  if (made != 0 && made != EEXIST) return {};
  std::random_device random;
  char mark[9];
  std::snprintf(mark, sizeof mark, "%08x", static_cast<unsigned>(random()));
  std::string templ = path + ".XXXXXX";
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return {};
  const bool written = ::write(fd, mark, 8) == 8 && ::fsync(fd) == 0;
  ::close(fd);
  if (written && ::link(templ.c_str(), path.c_str()) == 0) fo::FlushFolder(DataFolder());
  ::unlink(templ.c_str());
  return readMark(path);
}

std::string OwnWorkingPrefix(std::string_view prefix) {
  const std::string mark = ProgramMark();
  return std::string(prefix) + (mark.empty() ? std::string() : mark + "-");
}

bool IsOwnWorkingName(std::string_view name, std::string_view prefix) {
  // The name's form first: the mark is read only for a name that has one.
  if (!markedTail(name, prefix, {})) return false;
  const std::string mark = ProgramMark();
  return !mark.empty() && markedTail(name, prefix, mark);
}

namespace {

std::string removalRecordPath(const std::string& line) {
  std::string path = VersionListPath(line);
  if (path.size() > 4) path.replace(path.size() - 4, 4, ".removing");
  return path;
}

}  // namespace

platform::Failure WriteRemovalRecord(const std::string& line, const std::string& where) {
  return writeListAwaited(removalRecordPath(line), where);
}

std::string ReadRemovalRecord(const std::string& line) {
  const std::string path = removalRecordPath(line);
  std::string text;
  if (path.empty() || ReadVersionList(path, text) != 0) return {};
  return text;
}

void RemoveRemovalRecord(const std::string& line) {
  const std::string path = removalRecordPath(line);
  if (!path.empty()) platform::QueueWrite(path, [path] { fo::RemoveFile(path); });
}

void RemoveVersionList(const std::string& line) {
  const std::string path = VersionListPath(line);
  if (!path.empty()) platform::QueueWrite(path, [path] { fo::RemoveFile(path); });
}

void SettleVersionList(const std::string& path) { platform::AwaitPath(path, platform::kWriteWaitLimit); }

int ReadVersionList(const std::string& path, std::string& text) {
  SettleVersionList(path);
  return fo::ReadRegular(path, text, kMaxVersionListBytes);
}

std::string SetAsideListPath(const std::string& path) { return path + ".refused"; }

namespace {

// The list at `path` read into `rows` a piece at a time, after the writes
// queued for it: 0, EFBIG past kMaxVersionListBytes, or the errno. A row
// refused leaves `why` saying so and `rows` empty.
int readRows(const std::string& path, ListedRows& rows, std::string& why) {
  SettleVersionList(path);
  // Only the program writes a list: a link or a FIFO there is none.
  int opened = -1;
  if (int e = fo::OpenRegular(path, opened)) return e;
  fo::OwnedFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  const size_t known = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (known > kMaxVersionListBytes) return EFBIG;
  rows.ReserveFor(known);
  ListReader reader(rows, known ? known : kMaxVersionListBytes);
  std::vector<char> buf(std::size_t {1} << 16);
  for (size_t total = 0;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      rows.clear();
      return e;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kMaxVersionListBytes) {
      rows.clear();
      return EFBIG;
    }
    if (!reader.Feed(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      why = reader.Why();
      return 0;
    }
  }
  if (!reader.Finish()) why = reader.Why();
  return 0;
}

}  // namespace

CheckedList ReadCheckedList(const std::string& path) {
  CheckedList list;
  std::string why;
  list.err = readRows(path, list.files, why);
  if (list.err == EFBIG) why = "it is longer than " + std::to_string(kMaxVersionListBytes >> 20) + " MB";
  else if (list.err != 0) return list;
  if (why.empty()) return list;
  list.files.clear();
  list.err = EBADMSG;
  // On the writer, behind what is queued for the list: a write queued
  // meanwhile is not set aside with it.
  const std::string aside = SetAsideListPath(path);
  auto moved = std::make_shared<int>(0);
  if (!platform::RunAwaited(path, [path, aside, moved] { *moved = fo::Rename(path, aside); }) || *moved != 0)
    list.refused = "the file list " + path + " was refused (" + why + ") and could not be set aside";
  else
    list.refused = "the file list was refused (" + why + ") and set aside as " + aside;
  return list;
}

namespace {

constexpr std::string_view kDeliverySuffix = ".delivering";
constexpr std::string_view kStepSuffix = ".step";

bool isRecordName(std::string_view name, std::string_view suffix) {
  if (name.size() != 4 + 16 + suffix.size() || name.substr(0, 4) != "ftp-" || name.substr(20) != suffix)
    return false;
  for (char c : name.substr(4, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}


std::vector<std::string> recordPaths(std::string_view suffix) {
  std::vector<std::string> out;
  std::vector<fo::Entry> entries;
  const std::string folder = DataFolder() + "/versions";
  if (fo::ListFolder(folder, entries) != 0) return out;
  for (const fo::Entry& e : entries)
    if (!e.isFolder && !e.isLink && isRecordName(e.name, suffix)) out.push_back(folder + "/" + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::string> StepRecordPaths() { return recordPaths(kStepSuffix); }

std::vector<std::string> DeliveryRecordPaths() { return recordPaths(kDeliverySuffix); }

int LockDeliveryRecord(const std::string& path) {
  const int made = fo::MakeFolder(fo::FolderOf(path), 0700);
  if (made != 0 && made != EEXIST) return -1;
  const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // A lock on a file its holder removed before letting go guards nothing:
  // the lock counts only while the name still leads to the locked file.
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
      ::lstat((path + ".lock").c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void UnlockDeliveryRecord(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace modGeneral
