#include "platform/FileCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/RandomSource.h"
#include "platform/SourceStamp.h"

namespace platform::fileops {
namespace fo = platform::fileops;
namespace {

constexpr size_t kBlock = 1 << 20;

// The name a copy's temporary has whenever it has a name: recognisable as
// the program's, never a user's file.
constexpr const char* kCopyPrefix = ".quillon-copy-";

// Closes both descriptors and removes a named temporary on every path out.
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

// An unnamed file in the folder (O_TMPFILE): a crash before it is linked
// leaves nothing behind. -1 with errno when the file system cannot make one.
int openUnnamed(const std::string& folder, const std::string& target) {
  if (int e = fo::InjectedFault("tmpfile", target)) {
    errno = e;
    return -1;
  }
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // It is linked through /proc; without it the named temporary serves.
  if (fd >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the unnamed file the name; 0 or the errno (EEXIST when taken).
int linkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

std::string randomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Copies are made on several threads at once; the generator is one.
  static std::mutex generator;
  std::lock_guard<std::mutex> lock(generator);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kLetters[platform::RandomBetween(0, sizeof kLetters - 2)];
  return out;
}

// Links the written unnamed file in place of the target. Where no target
// exists it takes the target's name at once; otherwise it takes a temporary
// name for the moment it takes to rename it over the old copy.
int placeUnnamed(CopyState& s, const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    if (int e = fo::InjectedFault("rename", target)) return e;
    int e = linkUnnamed(s.out, target);
    if (e != EEXIST) return e;
  }
  const std::string folder = fo::FolderOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + "/" + kCopyPrefix + randomSuffix();
    int e = linkUnnamed(s.out, name);
    if (e == EEXIST) continue;
    if (e != 0) return e;
    s.temp = name;
    // Straight after the link: only a crash in this instant leaves the name.
    if (int r = fo::InjectedFault("rename", target)) return r;
    if (::rename(s.temp.c_str(), target.c_str()) != 0) return errno;
    s.temp.clear();
    return 0;
  }
  return EEXIST;
}

// Flushes the copy to disk. With a pump (a copy made on the window's
// thread) the flush runs on a thread of its own while the pump keeps the
// window answering: a flush can take a good part of a second on a busy disk.
// The pump cannot stop a flush under way; a stop asked for meanwhile is
// reported once it has ended. 0 or the errno; `stopped` tells of a stop.
int flushOffThread(const std::function<int()>& flush, const CopyPump& pump, bool& stopped) {
  stopped = false;
  if (!pump) return flush();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = 0;
  std::thread flusher;
  try {
    flusher = std::thread([&] {
      const int e = flush();
      std::lock_guard<std::mutex> lock(m);
      result = e;
      done = true;
      cv.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the flush is made here, as without a pump.
    return flush();
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m);
      if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    if (!stopped && !pump()) stopped = true;
  }
  flusher.join();
  return result;
}

// Streams the open source into the copy's temporary; `read` counts the
// bytes read.
Failure copyBlocks(CopyState& s, const struct stat& st, const std::string& source, const std::string& target,
                   const CopyPump& pump, std::uint64_t& read) {
  // Sized to the file (one read and the one that finds its end), never
  // zero-filled: most files of a set are small, and a block of the full
  // size for each was mapped, zeroed and unmapped again per file.
  const size_t size = std::min(kBlock, (static_cast<size_t>(std::max<off_t>(st.st_size, 0)) | 4095) + 1);
  const std::unique_ptr<char[]> block(new char[size]);
  for (;;) {
    ssize_t n = ::read(s.in, block.get(), size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SourceError(errno == ENOENT ? EIO : errno, source);
    }
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    // Past its size at open it is growing: a file written as fast as it
    // is read would never end.
    if (read > static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))) break;
    if (int e = fo::InjectedFault("write", target)) return TargetError(e, target);
    if (int e = platform::fileops::WriteSparse(s.out, block.get(), static_cast<size_t>(n)))
      return TargetError(e, target);
    platform::Checkpoint("copy-block");
    if (pump && !pump()) return {kErrInterrupted, "User interrupt occurred", target};
  }
  if (int e = fo::EndSparse(s.out)) return TargetError(e, target);
  return {};
}

// Empties the copy's temporary and opens the source afresh, for a source
// that changed while it was read: whatever now has its name.
Failure startAgain(CopyState& s, struct stat& st, const std::string& source, const std::string& target) {
  if (::ftruncate(s.out, 0) != 0 || ::lseek(s.out, 0, SEEK_SET) != 0) return TargetError(errno, target);
  ::close(s.in);
  s.in = -1;
  if (int e = fo::InjectedFault("open", source)) return SourceError(e, source);
  s.in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (s.in < 0) return SourceError(errno, source);
  if (::fstat(s.in, &st) != 0) return SourceError(errno, source);
  if (!S_ISREG(st.st_mode)) return {kErrPathFileAccess, "Path/File access error", source};
  ::fcntl(s.in, F_SETFL, ::fcntl(s.in, F_GETFL) & ~O_NONBLOCK);
  return {};
}

}  // namespace

Failure CopyFileReplacing(const std::string& source, const std::string& target, const CopyPump& pump,
                          CopyFlush flush) {
  CopyState s;
  if (int e = fo::InjectedFault("open", source)) return SourceError(e, source);
  // Non-blocking open: a FIFO named in a set must not hang the run.
  s.in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (s.in < 0) return SourceError(errno, source);
  struct stat st {};
  if (::fstat(s.in, &st) != 0) return SourceError(errno, source);
  if (!S_ISREG(st.st_mode)) return {kErrPathFileAccess, "Path/File access error", source};
  ::fcntl(s.in, F_SETFL, ::fcntl(s.in, F_GETFL) & ~O_NONBLOCK);

  const std::string folder = fo::FolderOf(target);
  s.out = openUnnamed(folder, target);
  const bool unnamed = s.out >= 0;
  if (!unnamed) {
    if (!unnamedUnsupported(errno)) return TargetError(errno, target);
    std::string templ = folder + "/" + kCopyPrefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    s.out = ::mkostemp(buf.data(), O_CLOEXEC);
    if (s.out < 0) return TargetError(errno, target);
    s.temp = buf.data();
  }

  // A source that changes while it is read would leave a copy of no state
  // it ever had: it is read once more from the start, and a second change
  // fails the copy, the old target kept.
  for (int reading = 1;; ++reading) {
    const SourceStamp stamp = SourceStamp::Of(st);
    std::uint64_t read = 0;
    if (Failure f = copyBlocks(s, st, source, target, pump, read); f.failed()) return f;
    if (stamp.UnchangedAt(s.in, read)) break;
    if (reading == 2) return ChangedWhileRead(source);
    if (Failure f = startAgain(s, st, source, target); f.failed()) return f;
  }
  ::fchmod(s.out, st.st_mode & 0777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(s.out, times);
  // On disk before it replaces anything: a power cut must not leave an
  // empty file under the old name. A copy flushed later is flushed with the
  // others before its folder takes a name anyone relies on.
  if (flush == CopyFlush::Later) {
    // The disk starts on it now, while other files are copied: the one flush
    // later then mostly waits for writes already under way.
    ::sync_file_range(s.out, 0, 0, SYNC_FILE_RANGE_WRITE);
  } else {
    if (int e = fo::InjectedFault("fsync", target)) return TargetError(e, target);
    bool stopped = false;
    const int out = s.out;
    if (int e = flushOffThread([out] { return ::fsync(out) == 0 ? 0 : errno; }, pump, stopped)) return TargetError(e, target);
    if (stopped) return {kErrInterrupted, "User interrupt occurred", target};
  }
  if (unnamed) {
    if (int e = placeUnnamed(s, target)) return TargetError(e, target);
    return {};
  }
  int closeErr = ::close(s.out) == 0 ? 0 : errno;
  s.out = -1;
  if (closeErr) return TargetError(closeErr, target);
  platform::Checkpoint("copy-written");
  if (int e = fo::Rename(s.temp, target)) return TargetError(e, target);
  s.temp.clear();
  return {};
}

FileSystemFlush::FileSystemFlush(const std::string& folder) : m_folder(folder) {
  m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) m_openErr = errno;
}

FileSystemFlush::~FileSystemFlush() {
  if (m_fd >= 0) ::close(m_fd);
}

int FileSystemFlush::Flush(const CopyPump& pump, bool& stopped) {
  stopped = false;
  if (int e = fo::InjectedFault("fsync", m_folder)) return e;
  if (m_fd < 0) return m_openErr ? m_openErr : EBADF;
  const int fd = m_fd;
  return flushOffThread([fd] { return ::syncfs(fd) == 0 ? 0 : errno; }, pump, stopped);
}

int FlushFolder(const std::string& folder) {
  if (int e = fo::InjectedFault("fsync", folder)) return e;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

Failure MakeOneFolder(const std::string& path) {
  if (FolderExists(path)) return {};
  if (int e = fo::MakeFolder(path, 0777)) return TargetError(e == EEXIST ? ENOTDIR : e, path);
  return {};
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return fo::Stat(path, st, true) == 0 && S_ISDIR(st.st_mode);
}

bool IsCopyTemporaryName(std::string_view name) { return fo::IsTemporaryName(name, kCopyPrefix); }

int MoveReplacing(const std::string& source, const std::string& target) {
  if (int e = fo::InjectedFault("write", target)) return e;
  return fo::Rename(source, target);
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
  const size_t kept = folder.size();
  const size_t last = parts->rest.rfind('/');
  if (last == std::string::npos) return folder;
  if (folder != "/") folder += '/';
  folder.append(parts->rest, 0, last);
  // The target root is the destination's; a missing one is never made here.
  fo::MakeFolders(folder, 0777, std::nullopt, kept);
  return folder;
}

}  // namespace platform::fileops
