#include "platform/FileCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/FileOps.h"
#include "platform/PathParts.h"

namespace platform::fileops {
namespace fo = platform::fileops;
namespace {

constexpr size_t kBlock = 1 << 20;

// Closes both descriptors and removes the temporary on every path out.
struct CopyState {
  int in = -1;
  int out = -1;
  std::string temp;
  ~CopyState() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (!temp.empty()) ::unlink(temp.c_str());
  }
};

}  // namespace

FileError SourceError(int err) {
  switch (err) {
    case 0: return {};
    case ENOENT:
    case ENOTDIR: return {kErrFileNotFound, "File not found", err};
    case EACCES:
    case EPERM: return {kErrPermission, "Permission denied", err};
    default: return {kErrPathFileAccess, "Path/File access error", err};
  }
}

FileError TargetError(int err) {
  switch (err) {
    case 0: return {};
    case ENOSPC:
    case EDQUOT: return {kErrDiskFull, "Disk full", err, true};
    case EACCES:
    case EPERM:
    case EROFS: return {kErrPermission, "Permission denied", err, true};
    case ENOENT:
    case ENOTDIR: return {kErrPathNotFound, "Path not found", err, true};
    default: return {kErrPathFileAccess, "Path/File access error", err, true};
  }
}

FileError CopyFileReplacing(const std::string& source, const std::string& target, const CopyPump& pump) {
  CopyState s;
  if (int e = fo::InjectedFault("open", source)) return SourceError(e);
  // Non-blocking open: a FIFO named in a set must not hang the run.
  s.in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (s.in < 0) return SourceError(errno);
  struct stat st {};
  if (::fstat(s.in, &st) != 0) return SourceError(errno);
  if (!S_ISREG(st.st_mode)) return {kErrPathFileAccess, "Path/File access error"};
  ::fcntl(s.in, F_SETFL, ::fcntl(s.in, F_GETFL) & ~O_NONBLOCK);

  std::string templ = platform::fileops::FolderOf(target) + "/.quillon-copy-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  s.out = ::mkostemp(buf.data(), O_CLOEXEC);
  if (s.out < 0) return TargetError(errno);
  s.temp = buf.data();

  std::vector<char> block(kBlock);
  for (;;) {
    ssize_t n = ::read(s.in, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SourceError(errno == ENOENT ? EIO : errno);
    }
    if (n == 0) break;
    if (int e = fo::InjectedFault("write", target)) return TargetError(e);
    if (int e = platform::fileops::WriteAll(s.out, block.data(), static_cast<size_t>(n))) return TargetError(e);
    if (pump && !pump()) return {kErrInterrupted, "User interrupt occurred"};
  }
  ::fchmod(s.out, st.st_mode & 0777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(s.out, times);
  int closeErr = ::close(s.out) == 0 ? 0 : errno;
  s.out = -1;
  if (closeErr) return TargetError(closeErr);
  if (int e = fo::Rename(s.temp, target)) return TargetError(e);
  s.temp.clear();
  return {};
}

FileError MakeOneFolder(const std::string& path) {
  if (FolderExists(path)) return {};
  if (int e = fo::MakeFolder(path, 0777)) return TargetError(e == EEXIST ? ENOTDIR : e);
  return {};
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return fo::Stat(path, st, true) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileLength(const std::string& path) {
  struct stat st {};
  if (fo::Stat(path, st, true) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::string> MakeMirrorFolder(const std::string& source, const std::string& targetRoot) {
  auto parts = platform::SplitRoot(source);
  auto root = platform::SplitRoot(targetRoot);
  if (!parts || !root || parts->rest.empty() || parts->trailingSlash) return std::nullopt;
  std::string folder = root->root + root->rest;
  if (folder.empty()) folder.push_back('.');
  size_t start = 0;
  for (;;) {
    size_t slash = parts->rest.find('/', start);
    if (slash == std::string::npos) break;
    if (folder != "/") folder += '/';
    folder.append(parts->rest, start, slash - start);
    MakeOneFolder(folder);
    start = slash + 1;
  }
  return folder;
}

}  // namespace platform::fileops
