/*
 * The file layer every higher operation goes through: whole and partial writes, sparse writing,
 * replacing a file through a temporary beside it, appends, bounded reads, folder creation, removal
 * and listing, and calls relative to open folder descriptors. Each operation first asks
 * InjectedFault whether a test has made it fail, and that process-wide fault list is shared by all
 * threads under one lock. AtomicWriter is used as Open or OpenAt, then any number of Write calls,
 * then Commit. Abort, which its destructor also calls, drops a temporary that was never committed.
 */
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>

#include "platform/Checkpoint.h"

namespace platform::fileops {
namespace {

// One fault set by a test; an empty path matches every path.
struct Fault {
  std::string op;
  std::string path;
  int err;
};

std::vector<Fault>& faults() {
  static std::vector<Fault> list;
  return list;
}

// Faults may be set on the program's thread while workers copy and pack:
// the list is read and changed under this lock, and not read at all while
// it is empty.
std::mutex& faultLock() {
  static std::mutex lock;
  return lock;
}
// Lets InjectedFault return without taking the lock while no fault is set.
std::atomic<bool> g_anyFault {false};

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// "a/b" gives "a", "/a" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Short writes are continued and EINTR is retried; the result is 0 or the errno.
int WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Stops short of n only at end of file, so a return of 0 with got < n means the file ended.
int ReadFull(int fd, unsigned char* buf, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return 0;
}

OwnedFd::~OwnedFd() {
  if (m_fd >= 0) ::close(m_fd);
}

namespace {

constexpr size_t kHoleBlock = 4096;

// Each byte equals the next and the first is zero, so all are zero; an empty range is never "all
// zero".
bool allZero(const char* p, size_t n) { return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0; }

}  // namespace

int WriteAllAt(int fd, const void* data, size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::pwrite(fd, p, size, at);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as ENOSPC, so the loop cannot spin forever.
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    p += w;
    size -= static_cast<size_t>(w);
    at += w;
  }
  return 0;
}

// The file is cut in blocks by its own offsets, not by the buffer's: a piece
// of a block that holds only zeros is never written, whole or partial, so a
// buffer that starts or ends inside a block of zeros leaves that block a
// hole (the file is new, so what is not written reads as zeros). The data
// up to the next piece of zeros goes in one write.
int WriteSparseAt(int fd, const void* data, size_t size, off_t& at, off_t& dataEnd) {
  const char* p = static_cast<const char*>(data);
  // The length from `from` to the next 4096-byte boundary of the file's own offset, capped by what
  // remains: with `at` 4000, the first piece is 96 bytes.
  const auto piece = [&](size_t from) {
    const off_t where = at + static_cast<off_t>(from);
    return std::min(size - from, kHoleBlock - static_cast<size_t>(where % static_cast<off_t>(kHoleBlock)));
  };
  size_t done = 0;
  while (done < size) {
    size_t n = piece(done);
    if (allZero(p + done, n)) {
      done += n;
      continue;
    }
    // Following pieces that hold data join this one, so the data up to the next all-zero piece
    // goes out in a single write.
    while (done + n < size) {
      const size_t next = piece(done + n);
      if (allZero(p + done + n, next)) break;
      n += next;
    }
    if (int e = WriteAllAt(fd, p + done, n, at + static_cast<off_t>(done))) {
      // After a failure `at` has moved only past the bytes handled before the failed write.
      at += static_cast<off_t>(done);
      return e;
    }
    done += n;
    // The end of the last data actually written; anything after it is a hole still to be given a
    // size.
    dataEnd = at + static_cast<off_t>(done);
  }
  at += static_cast<off_t>(size);
  return 0;
}

// Writes at the descriptor's current offset; a descriptor that cannot seek gets a plain write with
// no holes.
int WriteSparse(int fd, const void* data, size_t size) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return WriteAll(fd, data, size);
  off_t dataEnd = at;
  const int e = WriteSparseAt(fd, data, size, at, dataEnd);
  // The offset moves past what was taken, holes included, as a write would.
  if (e == 0 && ::lseek(fd, at, SEEK_SET) < 0) return errno;
  return e;
}

// The temporary is prefix + "." + name + "." + six letters or digits. Open passes the folder with
// a "/" as the prefix, so "d/f" gets "d/.f.Xy3k9Q" beside it. O_EXCL and O_NOFOLLOW never open an
// existing file or link, and a name already taken is retried up to 100 times before EEXIST.
int OpenTemporaryAt(int folderFd, const std::string& prefix, const std::string& name, int& fd, std::string& temp) {
  std::string base = name;
  constexpr size_t kNameMax = 255;
  // Names over 247 characters are cut to 247 before the dots and the suffix are added.
  if (base.size() + 8 > kNameMax) base.resize(kNameMax - 8);
  base = prefix + "." + base + ".";
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so no lock is needed for it.
  static thread_local std::mt19937_64 rng {std::random_device {}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base;
    for (int k = 0; k < 6; ++k) candidate += kChars[rng() % (sizeof kChars - 1)];
    const int opened =
        ::openat(folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened >= 0) {
      fd = opened;
      temp = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// A file whose last blocks were holes is shorter than its offset; truncating up to the offset
// gives it its full size. With 4096 bytes of data followed by 4096 zeros skipped, the offset is
// 8192 and the size 4096, so the size becomes 8192.
int EndSparse(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (at < 0 || ::fstat(fd, &st) != 0 || st.st_size >= at) return 0;
  return ::ftruncate(fd, at) == 0 ? 0 : errno;
}

namespace {

// lstat makes a link count as a file, so a link is removed and never followed. The first error is
// kept while the rest of the tree is still removed.
int removeTreeAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  // A read-only folder cannot have its entries removed until it is writable.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), st.st_mode | S_IRWXU);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno;
  int result = 0;
  std::vector<std::string> names;
  // The names are gathered and the listing is closed before anything is removed, so the folder is
  // not read while its entries vanish, and only one folder is open at a time during the descent.
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const auto& n : names) {
    int r = removeTreeAt(path + "/" + n);
    if (r != 0 && result == 0) result = r;
  }
  if (::rmdir(path.c_str()) != 0 && result == 0) result = errno;
  return result;
}

}  // namespace

// Read from the process status, which leaves the mask as it is: setting it
// to learn it would, for that moment, give every file and folder another
// thread creates full rights.
mode_t CurrentUmask() {
  // The kernel's status file has a "Umask:" line in octal.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  // The fallback sets the mask and restores it, serialised so that two callers of this function
  // cannot read each other's 0.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

// Faults are kept in the order set, and the first one that matches decides the result.
void InjectFault(const std::string& op, const std::string& path, int err) {
  std::lock_guard<std::mutex> hold(faultLock());
  faults().push_back({op, path, err});
  g_anyFault = true;
}

void ClearFaults() {
  std::lock_guard<std::mutex> hold(faultLock());
  faults().clear();
  g_anyFault = false;
}

// A fault matches its exact path, any path when its own is empty, or anything below it at a "/"
// boundary: a fault on "/a" matches "/a/b" but not "/ab".
int InjectedFault(std::string_view op, const std::string& path) {
  if (!g_anyFault) return 0;
  std::lock_guard<std::mutex> hold(faultLock());
  for (const auto& f : faults()) {
    if (f.op != op) continue;
    if (f.path.empty() || f.path == path) return f.err;
    if (path.size() > f.path.size() && path.compare(0, f.path.size(), f.path) == 0 &&
        (f.path.back() == '/' || path[f.path.size()] == '/'))
      return f.err;
  }
  return 0;
}

// A writer destroyed before Commit removes its temporary and leaves the target untouched.
AtomicWriter::~AtomicWriter() { Abort(); }

int AtomicWriter::Open(const std::string& path, mode_t mode) {
  // Path-based form: the temporary is made beside the target, and the rename goes to the full
  // path.
  return open(AT_FDCWD, FolderOf(path) + "/", nameOf(path), path, path, mode);
}

// Names are resolved relative to folderFd; `path` is used only to match faults.
int AtomicWriter::OpenAt(int folderFd, const std::string& name, const std::string& path, mode_t mode) {
  return open(folderFd, "", name, name, path, mode);
}

int AtomicWriter::open(int folderFd, const std::string& folder, const std::string& name, const std::string& final,
                       const std::string& path, mode_t mode) {
  // Opening again first drops any earlier temporary, and every per-file option is reset for the
  // new file.
  Abort();
  if (int e = InjectedFault("write", path)) return e;
  m_folderFd = folderFd;
  // The "committing" checkpoint is passed only for path-based writers.
  m_checkpoint = folderFd == AT_FDCWD;
  m_target = path;
  m_final = final;
  m_mode = mode;
  m_exactMode.reset();
  m_mtime.reset();
  m_accessTimeToo = false;
  return OpenTemporaryAt(folderFd, folder, name, m_fd, m_temp);
}

int AtomicWriter::Write(std::string_view data) { return Write(data.data(), data.size()); }

int AtomicWriter::Write(const void* data, size_t size) {
  if (m_fd < 0) return EBADF;
  if (int e = InjectedFault("write", m_target)) return e;
  return WriteSparse(m_fd, static_cast<const char*>(data), size);
}

int AtomicWriter::Stat(struct stat& st) const {
  if (m_fd < 0) return EBADF;
  return ::fstat(m_fd, &st) == 0 ? 0 : errno;
}

int AtomicWriter::Commit() {
  m_replaced = false;
  if (m_fd < 0) return EBADF;
  int e = EndSparse(m_fd);
  // fchmod does not apply the umask itself, so it is removed here unless an exact mode was asked
  // for: mode 0666 with umask 022 gives 0644.
  if (e == 0 && ::fchmod(m_fd, m_exactMode ? *m_exactMode : (m_mode & ~CurrentUmask())) != 0) e = errno;
  if (e == 0 && m_mtime) {
    // The access time is left as it is unless it was asked for too.
    const struct timespec times[2] = {m_accessTimeToo ? *m_mtime : timespec {0, UTIME_OMIT}, *m_mtime};
    if (::futimens(m_fd, times) != 0) e = errno;
  }
  if (e == 0 && m_durable) e = InjectedFault("fsync", m_target);
  if (e == 0 && m_durable && ::fsync(m_fd) != 0) e = errno;
  // A failing close fails the commit even when every earlier step succeeded.
  if (::close(m_fd) != 0 && e == 0) e = errno;
  m_fd = -1;
  if (e == 0) e = InjectedFault("rename", m_target);
  if (e == 0 && m_checkpoint) Checkpoint("committing");
  if (e == 0 && ::renameat(m_folderFd, m_temp.c_str(), m_folderFd, m_final.c_str()) != 0) e = errno;
  // On any failure the temporary is removed, and the target keeps its old contents.
  if (e != 0) {
    ::unlinkat(m_folderFd, m_temp.c_str(), 0);
  } else {
    // Set once the rename has happened, even if the folder flush after it fails.
    m_replaced = true;
    // Make the rename itself durable.
    auto flushFolder = [this] {
      if (int e = InjectedFault("fsync-folder", FolderOf(m_target))) return e;
      if (m_folderFd != AT_FDCWD) return ::fsync(m_folderFd) == 0 ? 0 : errno;
      const int dfd = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) return errno;
      const int e = ::fsync(dfd) == 0 ? 0 : errno;
      ::close(dfd);
      return e;
    };
    if (m_durable) {
      const int flushed = flushFolder();
      // A failed folder flush changes the result only when m_folderFlushCounts is set.
      if (m_folderFlushCounts) e = flushed;
    }
  }
  m_temp.clear();
  return e;
}

// Safe to call repeatedly: it clears what it releases.
void DropTemporary(int& fd, int folderFd, std::string& name) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (!name.empty()) {
    ::unlinkat(folderFd, name.c_str(), 0);
    name.clear();
  }
}

void AtomicWriter::Abort() { DropTemporary(m_fd, m_folderFd, m_temp); }

int WriteWhole(const std::string& path, std::string_view data, mode_t mode) {
  AtomicWriter w;
  if (int e = w.Open(path, mode)) return e;
  if (int e = w.Write(data)) return e;
  return w.Commit();
}

// A single write: a short one is reported as ENOSPC rather than continued. The file is created
// with `mode` (less the umask) if it is missing.
int Append(const std::string& path, std::string_view data, mode_t mode) {
  if (int e = InjectedFault("append", path)) return e;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int e = 0;
  ssize_t w = ::write(fd, data.data(), data.size());
  if (w < 0) e = errno;
  else if (static_cast<size_t>(w) != data.size()) e = ENOSPC;
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

KeptAppender::~KeptAppender() { closeLocked(); }

void KeptAppender::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  closeLocked();
}

void KeptAppender::closeLocked() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

// Keeps one descriptor open across calls to the same path, and checks each call that the path
// still names the same device and inode.
int KeptAppender::Append(const std::string& path, std::string_view data, mode_t mode) {
  if (int e = InjectedFault("append", path)) return e;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fd >= 0) {
    // The kept file may have been removed, renamed or replaced since the last
    // call: its descriptor is good only while the path still names it.
    struct stat st {};
    if (path != m_path || ::stat(path.c_str(), &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino)
      closeLocked();
  }
  if (m_fd < 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return e;
    }
    m_fd = fd;
    m_path = path;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
  }
  // O_APPEND puts each write at the current end, even one another writer has just made.
  ssize_t w = ::write(m_fd, data.data(), data.size());
  int e = 0;
  if (w < 0) e = errno;
  else if (static_cast<size_t>(w) != data.size()) e = ENOSPC;
  // After a failure the next call starts again from the path.
  if (e != 0) closeLocked();
  return e;
}

namespace {

// The open file's bytes into `out` (`fd` closed), within `limit`.
int readOpen(int fd, std::string& out, std::size_t limit) {
  // The descriptor is closed on every path out.
  OwnedFd open(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // Room for what the file holds now, so that a large file is not copied
  // again each time the text grows; one that grows meanwhile still reads
  // whole.
  if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return EFBIG;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      out.clear();
      return e;
    }
    if (n == 0) break;
    // out.size() never exceeds limit here, so the subtraction cannot wrap. With a limit of 100, 90
    // bytes held and 20 read, the read fails with EFBIG and out is emptied.
    if (static_cast<size_t>(n) > limit - out.size()) {
      out.clear();
      return EFBIG;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

// Follows links and accepts anything open can open; the size check applies only to regular files.
int ReadWhole(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  if (int e = InjectedFault("read", path)) return e;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  return readOpen(fd, out, limit);
}

int OpenRegular(const std::string& path, int& fd) {
  fd = -1;
  if (int e = InjectedFault("read", path)) return e;
  // O_NOFOLLOW makes a link fail instead of being followed, O_NONBLOCK keeps the open of a FIFO
  // from waiting, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (opened < 0) return errno;
  struct stat st {};
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder gives EISDIR; any other non-regular file, or a failed fstat (st left zeroed), gives
    // EINVAL.
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(opened);
    return e;
  }
  fd = opened;
  return 0;
}

int ReadRegular(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  int fd = -1;
  if (int e = OpenRegular(path, fd)) return e;
  return readOpen(fd, out, limit);
}

int MakeFolder(const std::string& path, mode_t mode) {
  if (int e = InjectedFault("mkdir", path)) return e;
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

// Creates every missing level, giving `mode` to the last and parentMode (or `mode`) to the ones
// above it. The first `keep` characters are never checked or made. With "/t/a/b" and keep 2, "/t"
// is skipped and "/t/a" and "/t/a/b" are made.
int MakeFolders(const std::string& path, mode_t mode, std::optional<mode_t> parentMode, size_t keep) {
  struct stat st {};
  if (Stat(path, st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // A trailing "/" must not hand the folder itself its parents' mode.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    if (i <= keep) continue;
    const std::string part = folder.substr(0, i);
    int e = Stat(part, st);
    if (e == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (e != ENOENT) return e;
    e = MakeFolder(part, i == folder.size() ? mode : parentMode.value_or(mode));
    // A level made by someone else meanwhile is accepted if it is now a folder.
    if (e == EEXIST && Stat(part, st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (e) return e;
  }
  // Only an empty path reaches the loop with nothing to make.
  return folder.empty() ? ENOENT : 0;
}

int RemoveFile(const std::string& path) {
  if (int e = InjectedFault("remove", path)) return e;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int Rename(const std::string& from, const std::string& to) {
  // The fault is matched on the destination, the name that changes.
  if (int e = InjectedFault("rename", to)) return e;
  Checkpoint("renaming");
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SyncFile(const std::string& path) {
  if (int e = InjectedFault("fsync", path)) return e;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

int RemoveTree(const std::string& path) {
  if (int e = InjectedFault("remove", path)) return e;
  return removeTreeAt(path);
}

// Entries come back sorted by byte order of name. A link is marked isLink and takes its target's
// kind; a broken link is neither folder nor regular.
int ListFolder(const std::string& path, std::vector<Entry>& out) {
  out.clear();
  if (int e = InjectedFault("list", path)) return e;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno;
  const int folder = ::dirfd(dir);
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Entry e;
    e.name = d->d_name;
    // The folder's own record of each entry's type spares a look at most of
    // them; a file system that keeps none is asked entry by entry.
    unsigned char type = d->d_type;
    // Some file systems report no type in the listing, so the entry is looked at without following
    // links.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(folder, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
    }
    if (type == DT_LNK) {
      e.isLink = true;
      struct stat target {};
      if (::fstatat(folder, d->d_name, &target, 0) == 0) {
        e.isFolder = S_ISDIR(target.st_mode);
        e.isRegular = S_ISREG(target.st_mode);
      }
    } else {
      e.isFolder = type == DT_DIR;
      e.isRegular = type == DT_REG;
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return 0;
}

int Stat(const std::string& path, struct stat& st, bool followLinks) {
  if (int e = InjectedFault("stat", path)) return e;
  int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return r == 0 ? 0 : errno;
}

OpenFolder::~OpenFolder() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string OpenFolder::PathOf(const std::string& name) const {
  // Adds a "/" only when the folder path lacks one.
  return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
}

// True only for direct children: with "/a", "/a/b" is held, but "/a/b/c" and "/ab" are not.
bool OpenFolder::Holds(const std::string& path) const {
  if (m_path.empty()) return false;
  const size_t start = m_path.back() == '/' ? m_path.size() : m_path.size() + 1;
  return path.size() > start && path.compare(0, m_path.size(), m_path) == 0 && path[start - 1] == '/' &&
         path.find('/', start) == std::string::npos;
}

int OpenFolderAt(const std::string& path, bool followLink, FolderRef& out) {
  out.reset();
  // O_PATH gives a descriptor only for the *at calls, which needs no read permission on the
  // folder.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  out = std::make_shared<const OpenFolder>(fd, path);
  return 0;
}

int FolderCache::Get(const std::string& path, bool followLink, FolderRef& out) {
  return Get(path, [&](FolderRef& opened) { return OpenFolderAt(path, followLink, opened); }, out);
}

// Most recently used first. A hit moves to the front; a miss is opened and put in front, and at
// capacity the least recently used entry is dropped. A failed open caches nothing.
int FolderCache::Get(const std::string& path, const std::function<int(FolderRef&)>& open, FolderRef& out) {
  const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const FolderRef& f) { return f->Path() == path; });
  if (held != m_held.end()) {
    std::rotate(m_held.begin(), held, held + 1);
    out = m_held.front();
    return 0;
  }
  if (int e = open(out)) return e;
  if (m_held.size() >= m_capacity) m_held.pop_back();
  m_held.insert(m_held.begin(), out);
  return 0;
}

namespace {

int faultAt(std::string_view op, const OpenFolder& folder, const std::string& name) {
  // The name's full path is built only while some fault is set.
  return g_anyFault ? InjectedFault(op, folder.PathOf(name)) : 0;
}

}  // namespace

int StatAt(const OpenFolder& folder, const std::string& name, struct stat& st, bool followLinks) {
  if (int e = faultAt("stat", folder, name)) return e;
  return ::fstatat(folder.Fd(), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int RemoveFileAt(const OpenFolder& folder, const std::string& name) {
  if (int e = faultAt("remove", folder, name)) return e;
  return ::unlinkat(folder.Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

int RenameAt(const OpenFolder& from, const std::string& fromName, const OpenFolder& to, const std::string& toName,
             bool replace) {
  if (int e = faultAt("rename", to, toName)) return e;
  Checkpoint("renaming");
  // Without `replace` an existing target fails the rename with EEXIST instead of being
  // overwritten.
  return ::renameat2(from.Fd(), fromName.c_str(), to.Fd(), toName.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0
             ? 0
             : errno;
}

int SyncFileAt(const OpenFolder& folder, const std::string& name) {
  if (int e = faultAt("fsync", folder, name)) return e;
  const int fd = ::openat(folder.Fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// The prefix followed by exactly six ASCII letters or digits: with prefix "x-", "x-ab12Cd" matches
// while "x-ab12C" and "x-ab12C." do not.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace platform::fileops
