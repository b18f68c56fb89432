// Path splitting, NUL cutting, folder creation, the file test, Base64, the
// platform test and file-time conversion.
#include "foundation/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "foundation/ErrorIn.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"

namespace {

// Raises error 5, which the path routines below use for a path they reject.
[[noreturn]] void RaiseInvalidArgument() { Raise(5, "Invalid procedure call or argument"); }

// The prefix up to the first NUL, or the whole text when it holds none: "ab\0cd" gives "ab".
std::string BeforeFirstNul(const std::string& s) {
  auto nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

}  // namespace

namespace modGeneral {

std::string ParentFolder(const std::string& path) {
  // A text with no "/" is rejected before it is split.
  if (path.find('/') == std::string::npos) RaiseInvalidArgument();
  auto parts = platform::SplitRoot(path);
  if (!parts) RaiseInvalidArgument();
  // A trailing "/" leaves an empty last component, so the parent is the
  // folder the path names.
  std::string rest = parts->rest;
  // Without a trailing "/", rest is cut at its last "/". A rest with no "/" leaves nothing, so the
  // parent is the root itself.
  if (!parts->trailingSlash) {
    auto slash = rest.rfind('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(0, slash);
  }
  // An emptied rest gives "/" for an absolute path and "" for a relative one.
  if (rest.empty()) return parts->absolute() ? "/" : "";
  return parts->root + rest;
}

std::string LastPathPart(std::string& path) {
  // The empty text raises 9 before any split; with a trailing "/", last stays empty.
  if (path.empty()) Raise(9, "Subscript out of range");
  auto parts = platform::SplitRoot(path);
  if (!parts) RaiseInvalidArgument();
  std::string last;
  if (!parts->trailingSlash) {
    auto slash = parts->rest.rfind('/');
    last = slash == std::string::npos ? parts->rest : parts->rest.substr(slash + 1);
  }
  // The argument is overwritten with the component as well as returned.
  path = last;
  return last;
}

// No ".." check here, unlike Basename: "a/b" gives "b", "a/" gives "".
std::string TrimPath(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Basedir(const std::string& FullName) {
  std::string result;
  guarded(
      "modGeneral.Basedir(FullName)", [&] { return Args {FullName}; },
      [&] {
        // The raise happens inside guarded, so result stays empty and a ".." path gives "".
        if (platform::HasDotDot(FullName)) RaiseInvalidArgument();
        auto slash = FullName.rfind('/');
        // "f.txt" gives "", and "/f.txt" gives "" too, since the text before its only slash is
        // empty.
        if (slash != std::string::npos) result = FullName.substr(0, slash);
      });
  return result;
}

std::string Basename(const std::string& FullName) {
  std::string result;
  guarded(
      "modGeneral.Basename(FullName)", [&] { return Args {FullName}; },
      [&] {
        if (platform::HasDotDot(FullName)) RaiseInvalidArgument();
        result = TrimPath(FullName);
      });
  return result;
}

// "/" and the folder parts before the last "/": a path that already starts
// at the root does not get a second "/".
std::string FTPParentFolder(const std::string& path) {
  // "/a/b/c": slash is 4, from is 1, and the three bytes "a/b" are appended, giving "/a/b". "//x"
  // gives "/", since its first name byte lies after the last slash.
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "/";
  const size_t from = path.find_first_not_of('/');
  std::string parent = "/";
  if (from != std::string::npos && from < slash) parent.append(path, from, slash - from);
  return parent;
}

void MakeFolder(const std::string& path) { platform::fileops::MakeFolder(path); }

void MakePath(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  // Nothing is made for an unsplittable path or one with nothing after its root.
  if (!parts || parts->rest.empty()) return;
  // The last component is a file name unless the path ends with "/".
  std::string::size_type end = parts->rest.size();
  if (!parts->trailingSlash) {
    auto slash = parts->rest.rfind('/');
    // A lone file name with no folder above it creates nothing.
    if (slash == std::string::npos) return;
    end = slash;
  }
  platform::fileops::MakeFolders(parts->root + parts->rest.substr(0, end));
}

bool FileExists(const std::string& path) {
  // An empty path, or one ending in "/", is never a file.
  if (path.empty() || TrimPath(path).empty()) return false;
  struct stat st {};
  // Any stat failure, a missing entry included, gives False; a folder gives False too.
  if (platform::fileops::Stat(path, st, true) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::string Base64Encode(const std::string& text, int lineLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve 8.
  out.reserve((text.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Each full group packs 24 bits into v and emits four 6-bit indexes: "Man" gives "TWFu".
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "=="; two give three and "=", so "Ma" gives "TWE=".
  if (n - i == 1) {
    const std::uint32_t v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  // A result that already fits, or a lineLength of 0 or less, is returned unbroken. Otherwise CR
  // LF goes between chunks, never after the last: 10 characters with lineLength 4 give lines of 4,
  // 4 and 2.
  if (lineLength <= 0 || out.size() <= static_cast<size_t>(lineLength)) return out;
  std::string broken;
  const auto step = static_cast<size_t>(lineLength);
  for (size_t at = 0; at < out.size(); at += step) {
    if (at > 0) broken += "\r\n";
    broken.append(out, at, step);
  }
  return broken;
}

}  // namespace modGeneral

namespace modTreeViewHandler {

std::string StripNulls(std::string& strItem) {
  std::string result;
  guarded(
      "modTreeViewHandler.StripNulls(strItem)", [&] { return Args {strItem}; },
      [&] {
        // strItem is cut in place before the result copies it.
        strItem = BeforeFirstNul(strItem);
        result = strItem;
      });
  return result;
}

}  // namespace modTreeViewHandler

namespace modWindowsVersion {

std::function<int()>& PlatformId() {
  // A function kept in a static so tests can swap it; the default always answers 2.
  static std::function<int()> id = [] { return 2; };
  return id;
}

bool IsNTCompatible() {
  bool result = false;
  // Whatever PlatformId holds decides; any id other than 2 gives False.
  guarded("modWindowsVersion.IsNTCompatible", NoArgs, [&] { result = PlatformId()() == 2; });
  return result;
}

}  // namespace modWindowsVersion

namespace modFTP {

platform::VbDate Win32ToVbTime(const FILETIME& ft, int* error) {
  // error is cleared first, so a success leaves 0 in it.
  if (error) *error = 0;
  platform::VbDate result = 0;
  guarded(
      "modFTP.Win32ToVbTime(ft)", [&] { return Args {ArgValue::Object("FILETIME")}; },
      [&] {
        // 100-ns units from 1601-01-01 to 1970-01-01.
        constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
        // Joins the two 32-bit halves into one 64-bit count of 100-ns ticks.
        const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        // Whole seconds since 1601, less the 11644473600 s up to 1970, give Unix seconds; a time
        // before 1970 comes out negative.
        const std::int64_t secs = static_cast<std::int64_t>(ticks / 10000000ULL) - kUnixEpochTicks / 10000000LL;
        const auto t = static_cast<std::time_t>(secs);
        std::tm tm {};
        // On a localtime_r failure result stays 0 and the errno is handed back through error.
        if (!localtime_r(&t, &tm)) {
          if (error) *error = errno;
          return;
        }
        result = platform::ToVbDate(
            platform::DateTime {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
      });
  return result;
}

}  // namespace modFTP

namespace modFTPBackup {

std::string TrimNull(const std::string& S) {
  std::string result;
  guarded(
      "modFTPBackup.TrimNull(S$)", [&] { return Args {S}; }, [&] { result = BeforeFirstNul(S); });
  return result;
}

}  // namespace modFTPBackup
