// Deleting, measuring and dating folders, file dates, and the process's own
// temporary folder.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"

namespace fo = platform::fileops;

namespace {

// The path as SplitRoot normalises it ("/" and the rest), or "" when it
// cannot be split.
std::string Normalised(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  if (!parts) return {};
  return parts->root + parts->rest;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

// True when `folder` is `kept` itself or lies above it.
bool CoversFolder(const std::string& folder, const std::string& kept) {
  if (folder.empty() || kept.empty()) return false;
  return folder == kept || platform::IsStrictlyBelow(kept, folder);
}

// Why the folder must not be deleted, or "" when it may be.
std::string RefusalReason(const std::string& path) {
  if (path.empty()) return "empty path";
  if (path.front() != '/') return "not an absolute path";
  auto parts = platform::SplitRoot(path);
  if (!parts) return "a \"..\" component";
  std::string::size_type i = 0;
  const std::string& rest = parts->rest;
  while (i <= rest.size()) {
    auto j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (rest.compare(i, j - i, ".") == 0) return "a \".\" component";
    i = j + 1;
  }
  if (rest.empty()) return "the root folder";

  // Without any trailing "/", which would make lstat follow a link.
  const std::string literal = parts->root + rest;
  struct stat st {};
  if (::lstat(literal.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "a symbolic link";

  const char* home = std::getenv("HOME");
  const std::string program = platform::ProgramFolder();
  const struct {
    std::string folder;
    const char* reason;
  } kept[] = {
      {home ? std::string(home) : std::string(), "the home folder or a folder above it"},
      {program, "the program folder or a folder above it"},
      {program + "/data", "the data folder or a folder above it"},
  };
  // Compare both as written and as resolved, so a link higher up the path
  // cannot lead to a kept folder under another name.
  const std::string resolved = RealPath(literal);
  for (const auto& k : kept) {
    if (k.folder.empty()) continue;
    const std::string keptLiteral = Normalised(k.folder);
    const std::string keptResolved = RealPath(k.folder);
    if (CoversFolder(literal, keptLiteral) || CoversFolder(resolved, keptResolved) ||
        CoversFolder(resolved, keptLiteral) || CoversFolder(literal, keptResolved))
      return k.reason;
  }
  return {};
}

// The log line of a folder routine's failure. The routines are asked by a
// run's records, so they never show a box.
void LogFolderFailure(const char* routine, const std::string& path, int err) {
  modGeneral::LogEvent(std::string(routine) + " failed for \"" + path + "\" (" + std::strerror(err) + ")");
}

// Adds up the regular files below top (which ends with "/"). Returns 0, or
// the errno when top itself cannot be read. Below it, what cannot be read is
// logged and left out of the sum; entries that vanish meanwhile are skipped.
int SumRegularFiles(const std::string& top, double& total) {
  auto skip = [](const std::string& path, int err) {
    modGeneral::LogEvent("GetFolderSize skipped \"" + path + "\" (" + std::strerror(err) + ")");
  };
  std::vector<std::string> pending {top};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    const bool isTop = folder == top;
    int fd = -1;
    int err = fo::InjectedFault("list", folder);
    if (err == 0) {
      // The folder asked for may be reached through a link (its trailing "/"
      // follows one); the ones below are opened without "/" and never followed.
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isTop ? 0 : O_NOFOLLOW));
      if (fd < 0) err = errno;
    }
    if (fd < 0) {
      if (isTop) return err;
      if (err != ENOENT && err != ELOOP && err != ENOTDIR) skip(folder, err);
      continue;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int e = errno;
      ::close(fd);
      if (isTop) return e;
      skip(folder, e);
      continue;
    }
    if (folder.back() != '/') folder += '/';
    for (;;) {
      errno = 0;
      dirent* d = ::readdir(dir);
      if (!d) {
        // What was read before a failing read still counts.
        if (errno != 0) skip(folder, errno);
        break;
      }
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const unsigned char type = d->d_type;
      if (type == DT_DIR) {
        pending.push_back(folder + name);
        continue;
      }
      if (type != DT_REG && type != DT_UNKNOWN) continue;  // links, devices, sockets
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) skip(folder + name, errno);
        continue;
      }
      if (S_ISREG(st.st_mode)) total += static_cast<double>(st.st_size);
      else if (S_ISDIR(st.st_mode)) pending.push_back(folder + name);
    }
    ::closedir(dir);
  }
  return 0;
}

bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// The process's temporary folder and the process that made it; kept on the
// heap so the exit handler can still read it after static destructors.
struct TmpState {
  pid_t owner = 0;
  std::string folder;
  bool cleanupRegistered = false;
};

TmpState& Tmp() {
  static TmpState* state = new TmpState;
  return *state;
}

void RemoveTmpAtExit() {
  TmpState& s = Tmp();
  // A forked child inherits the handler but not the folder.
  if (s.owner == ::getpid() && !s.folder.empty()) fo::RemoveTree(s.folder);
}

bool IsOwnFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

namespace modGeneral {

bool DeleteFolderTree(const std::string& path) {
  try {
    const std::string reason = RefusalReason(path);
    if (!reason.empty()) {
      LogEvent("DeleteFolderTree refused \"" + path + "\" (" + reason + ")");
      return false;
    }
    // Trailing "/" dropped: every later step must see a link as a link.
    const std::string folder = Normalised(path);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const int err = fo::RemoveTree(folder);
    const bool gone = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
    return err == 0 && gone;
  } catch (const std::exception&) {
    // A path the path helpers refuse: the folder stays, and the caller
    // tells the user it could not be removed.
    return false;
  }
}

double GetFolderSize(const std::string& path) {
  try {
    // An empty path names no folder (it would otherwise become "/").
    if (path.empty()) return -1;
    std::string top = path;
    if (top.back() != '/') top += '/';
    double total = 0;
    const int err = SumRegularFiles(top, total);
    if (err == 0) return total;
    if (!IsMissing(err)) LogFolderFailure("GetFolderSize", path, err);
  } catch (const std::exception&) {
    // Out of memory on a huge tree: the size shows as unknown (-1).
  }
  return -1;
}

platform::VbDate GetFolderDate(const std::string& path) {
  const platform::VbDate kMissing = platform::ToVbDate(platform::DateTime {1901, 1, 1, 0, 0, 0});
  try {
    if (path.empty()) return kMissing;
    std::string folder = path;
    if (folder.back() != '/') folder += '/';
    struct stat st {};
    const int err = fo::Stat(folder, st, true);
    if (err == 0) return platform::ToVbDate(platform::FromTimeT(st.st_mtime));
    if (!IsMissing(err)) LogFolderFailure("GetFolderDate", path, err);
  } catch (const std::exception&) {
    // The date shows as unknown (the 1901 date every caller reads so).
  }
  return kMissing;
}

std::string GetFileDate(const std::string& path) {
  struct stat st {};
  if (int err = fo::Stat(path, st, true)) RaiseFileError(err);
  return platform::FormatGeneralDate(platform::FromTimeT(st.st_mtime));
}

}  // namespace modGeneral

namespace modFTPBackup {

std::string CurrentTmpDir() {
  const TmpState& s = Tmp();
  return s.owner == ::getpid() && !s.folder.empty() ? s.folder + "/" : std::string();
}

std::string WinTmpDir() {
  std::string result;
  guarded("modFTPBackup.WinTmpDir", NoArgs, [&] {
    TmpState& s = Tmp();
    if (s.owner == ::getpid() && IsOwnFolder(s.folder)) {
      result = s.folder + "/";
      return;
    }
    const std::string base = platform::ProgramFolder() + "/tmp";
    if (int e = fo::MakeFolder(base, 0700); e != 0 && e != EEXIST) RaiseFileError(e);
    // Only a real folder of ours: a planted link must not redirect the files.
    if (!IsOwnFolder(base)) RaiseFileError(ENOTDIR);
    std::string templ = base + "/proc-XXXXXX";
    if (int e = fo::InjectedFault("mkdir", templ)) RaiseFileError(e);
    if (!::mkdtemp(templ.data())) RaiseFileError(errno);
    s.owner = ::getpid();
    s.folder = templ;
    if (!s.cleanupRegistered) {
      std::atexit(RemoveTmpAtExit);
      s.cleanupRegistered = true;
    }
    result = s.folder + "/";
  });
  return result;
}

}  // namespace modFTPBackup
