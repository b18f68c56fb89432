/*
 * Finds where the program keeps its state and its shipped files, using environment variables, the
 * executable's folder read from /proc/self/exe, or the XDG data folder, and holds the
 * single-instance flock. ProgramFolder works out the folder once and creates it, keeping it in a
 * function-local static until ResetProgramFolderCache; ProgramFolderPath uses that cache but
 * creates nothing. TryInstanceLock takes the lock file's path from ProgramFolder and keeps the
 * open descriptor in another static. Later calls therefore answer Acquired without opening the
 * file again, and ReleaseInstanceLock unlocks and closes it.
 */
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOps.h"

namespace platform {
namespace {

std::optional<std::string>& cachedFolder() {
  static std::optional<std::string> folder;
  return folder;
}

int& lockFd() {
  static int fd = -1;
  return fd;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string stripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string executableFolder() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  // An empty path, as when readlink fails, has no slash and gives "."; "/opt/q/bin/quillon" gives
  // "/opt/q/bin".
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the folder holds a set file (data/*.sbd).
bool holdsSets(const std::string& folder) {
  const std::string data = folder + "/data";
  DIR* dir = ::opendir(data.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The size test above 4 rules out a bare ".sbd"; isFile then skips folders, and links that do
    // not lead to a regular file.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sbd") == 0 && isFile(data + "/" + name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string ProgramFolderBeside(const std::string& exeDir) {
  if (const char* home = std::getenv("QUILLON_HOME"); home && *home) return stripTrailingSlash(home);
  // The build tree (CMake's cache lies beside the program), or a folder the
  // program already keeps its state in: the sets stay where they are.
  const bool ours = isFile(exeDir + "/CMakeCache.txt") || isFile(exeDir + "/quillon.lock") || holdsSets(exeDir);
  if (!exeDir.empty() && ours && ::access(exeDir.c_str(), W_OK) == 0) return exeDir;
  // With neither XDG_DATA_HOME nor HOME set, this gives "/tmp/.local/share/quillon".
  std::string data = envOr("XDG_DATA_HOME", envOr("HOME", "/tmp") + "/.local/share");
  return stripTrailingSlash(data) + "/quillon";
}

std::string ProgramFolder() {
  auto& folder = cachedFolder();
  if (!folder) {
    folder = ProgramFolderBeside(executableFolder());
    // The program folder is the user's own; the levels above it may be shared.
    fileops::MakeFolders(*folder, 0700, 0755);
  }
  return *folder;
}

std::string ProgramFolderPath() {
  if (const auto& folder = cachedFolder()) return *folder;
  return ProgramFolderBeside(executableFolder());
}

void ResetProgramFolderCache() { cachedFolder().reset(); }

std::string ShippedFolder() {
  if (const char* dir = std::getenv("QUILLON_SHARE_DIR"); dir && *dir) return stripTrailingSlash(dir);
  const std::string beside = executableFolder() + "/share/quillon";
  struct stat st {};
  if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
  return executableFolder() + "/../share/quillon";
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableName() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  auto dot = name.rfind('.');
  // The dot > 0 test keeps a name that begins with a dot whole; "quillon.bin" becomes "quillon".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool AcquireInstanceLock() {
  std::string reason;
  return TryInstanceLock(reason) == InstanceLock::Acquired;
}

InstanceLock TryInstanceLock(std::string& reason) {
  // A lock this process already holds counts as acquired, with no second open.
  if (lockFd() >= 0) return InstanceLock::Acquired;
  std::string path = ProgramFolder() + "/quillon.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = std::strerror(errno);
    return InstanceLock::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close, which may change it.
    const int e = errno;
    ::close(fd);
    // With LOCK_NB, EWOULDBLOCK means another open file description holds the lock; any other
    // error is reported through reason.
    if (e == EWOULDBLOCK) return InstanceLock::HeldElsewhere;
    reason = std::strerror(e);
    return InstanceLock::Failed;
  }
  // The descriptor stays open, because closing it would let the flock go.
  lockFd() = fd;
  return InstanceLock::Acquired;
}

void ReleaseInstanceLock() {
  if (lockFd() >= 0) {
    ::flock(lockFd(), LOCK_UN);
    ::close(lockFd());
    lockFd() = -1;
  }
}

}  // namespace platform
