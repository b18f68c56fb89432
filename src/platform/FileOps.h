#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Thin POSIX file operations that report the errno instead of throwing, with a
// fault injector for tests (CI runs as root, so permissions cannot be used to
// make a real operation fail).
namespace platform::fileops {

// Replaces path whole: writes a mkstemp file beside it, fsyncs it, gives it
// `mode` less the umask and renames it over path. On failure the old file is
// left as it was and the temporary is removed. Returns 0 or the errno.
int WriteWhole(const std::string& path, std::string_view data, mode_t mode = 0666);

// Appends data with one write() on an O_APPEND descriptor, creating the file
// with `mode` (less the umask) when missing.
int Append(const std::string& path, std::string_view data, mode_t mode = 0600);

// Appends as Append does (one write() on an O_APPEND descriptor, nothing kept
// in user space), but keeps the descriptor open from one call to the next.
// Each call looks at the path again and writes through the kept descriptor
// only while the path names the same file (device and inode); a file removed,
// renamed or replaced meanwhile is left alone and the path opened anew. Safe
// to call from several threads.
class KeptAppender {
 public:
  KeptAppender() = default;
  KeptAppender(const KeptAppender&) = delete;
  KeptAppender& operator=(const KeptAppender&) = delete;
  ~KeptAppender();
  int Append(const std::string& path, std::string_view data, mode_t mode = 0600);
  // Closes the kept descriptor; the next Append opens the path again.
  void Close();

 private:
  void closeLocked();
  std::mutex m_lock;
  int m_fd = -1;
  std::string m_path;
  dev_t m_dev {};
  ino_t m_ino {};
};

// The file's bytes, 0 or the errno; EFBIG (and nothing read) for one longer
// than `limit`.
int ReadWhole(const std::string& path, std::string& out, std::size_t limit = SIZE_MAX);
// A file only the program writes, opened only where it is a regular file:
// never through a link at the path (ELOOP), never waiting on a FIFO or a
// device (EINVAL, as for anything else that is no regular file; EISDIR for
// a folder). 0 with `fd` open for reading, or the errno with `fd` -1.
int OpenRegular(const std::string& path, int& fd);
// ReadWhole of such a file.
int ReadRegular(const std::string& path, std::string& out, std::size_t limit = SIZE_MAX);
// True for a name mkdtemp or mkstemp made from prefix + "XXXXXX": the prefix
// and six letters or digits.
bool IsTemporaryName(std::string_view name, std::string_view prefix);
int MakeFolder(const std::string& path, mode_t mode = 0777);
// Makes the folder `path` with `mode` and each missing folder above it with
// `parentMode` (`mode` when not given), top down, less the umask. The first
// `keep` bytes of the path name a folder that is never made: one missing
// there fails the first part below it. A part that exists must be a folder or
// a link to one, and one made meanwhile by someone else is taken as found.
// Returns 0 or the errno of the first part that failed (ENOTDIR for a part
// that is no folder); "mkdir" faults apply to each part it makes.
int MakeFolders(const std::string& path, mode_t mode = 0777, std::optional<mode_t> parentMode = std::nullopt,
                size_t keep = 0);
int RemoveFile(const std::string& path);
int Rename(const std::string& from, const std::string& to);
// Flushes a written file to disk (before a rename puts it in place of
// another). 0 or the errno; "fsync" faults on the path apply.
int SyncFile(const std::string& path);

// Removes a folder with everything in it, read-only entries included; links
// inside are removed, never followed. A link passed as path is removed itself.
int RemoveTree(const std::string& path);

struct Entry {
  std::string name;
  bool isFolder = false;
  bool isLink = false;
  bool isRegular = false;
};
// Lists a folder's entries without "." and "..", sorted by name.
int ListFolder(const std::string& path, std::vector<Entry>& out);

int Stat(const std::string& path, struct stat& st, bool followLinks = true);

// Gives up a temporary still being written: closes `fd` (if open) and
// removes `name` (if any) from the folder `folderFd`; both are left empty.
void DropTemporary(int& fd, int folderFd, std::string& name);

// A new file that appears under its final name only when committed: written
// to a temporary beside it ("." + name + six letters or digits, created
// exclusively and never through a link), flushed (unless SetDurable(false))
// and renamed over the target. Destroying it uncommitted removes the
// temporary. The one writer for whole files: settings and lists, the
// cipher's images, the files an archive unpacks.
class AtomicWriter {
 public:
  AtomicWriter() = default;
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  int Open(const std::string& path, mode_t mode = 0666);
  // The same inside an open folder: the temporary, the rename and the
  // removal are taken relative to folderFd (borrowed until Commit or Abort),
  // so a link swapped into the folder's path meanwhile is never followed.
  // `path` names the target for faults. It passes no checkpoint, so it may
  // run on a worker thread.
  int OpenAt(int folderFd, const std::string& name, const std::string& path, mode_t mode = 0666);
  int Write(std::string_view data);
  int Write(const void* data, size_t size);
  // Flushes the file (unless not durable), gives it its mode and times and
  // renames it over the target. 0 or the errno; on failure the target stays
  // as it was and the temporary is gone (but see SetFolderFlushCounts).
  int Commit();
  // With false, Commit skips the flushes: readers still see the whole file
  // or none, but a crash may lose it. For a working file that a later,
  // flushed copy delivers, and for the many files an archive unpacks.
  void SetDurable(bool durable) { m_durable = durable; }
  // With true, a failed flush of the folder after the rename fails Commit
  // too: the target is then replaced (Replaced() says so) but not known to
  // last, for a file whose rename must last before anything follows it.
  void SetFolderFlushCounts(bool counts) { m_folderFlushCounts = counts; }
  // Whether the last Commit renamed the file over the target.
  bool Replaced() const { return m_replaced; }
  void Abort();
  // The committed file gets exactly this mode (no umask applied) and this
  // modification time, instead of the mode given to Open and the time of
  // writing.
  void SetAttributes(mode_t exactMode, const struct timespec& mtime) {
    m_exactMode = exactMode;
    m_mtime = mtime;
    m_accessTimeToo = false;
  }
  // The committed file gets exactly this mode (no umask applied).
  void SetExactMode(mode_t exactMode) { m_exactMode = exactMode; }
  // The committed file gets this access and modification time.
  void SetTimes(const struct timespec& time) {
    m_mtime = time;
    m_accessTimeToo = true;
  }
  // What the file system says about the temporary while it is open.
  int Stat(struct stat& st) const;
  // The temporary's descriptor while it is open, -1 otherwise: a caller
  // that must hold a lock on the file from before its name leads to it
  // locks a dup of this before Commit (which closes this one).
  int Fd() const { return m_fd; }

 private:
  // The temporary goes in `folder` (a prefix of the path, or "" in folderFd)
  // and is renamed to `final` there.
  int open(int folderFd, const std::string& folder, const std::string& name, const std::string& final,
           const std::string& path, mode_t mode);

  int m_fd = -1;
  int m_folderFd = -1;  // AT_FDCWD when opened by path
  mode_t m_mode = 0666;
  bool m_durable = true;
  bool m_folderFlushCounts = false;
  bool m_replaced = false;
  bool m_checkpoint = true;
  std::optional<mode_t> m_exactMode;
  std::optional<struct timespec> m_mtime;
  bool m_accessTimeToo = false;
  std::string m_target;  // the path faults and messages name
  std::string m_final;   // the name renamed to, relative to m_folderFd
  std::string m_temp;    // the temporary, relative to m_folderFd
};

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Writes all of data to fd, retrying short writes and EINTR. 0 or the errno.
int WriteAll(int fd, const void* data, size_t size);

// Reads up to n bytes from fd into buf, retrying short reads and EINTR; fewer
// only where the file ends. `got` says how many came. 0 or the errno of a read
// that failed.
int ReadFull(int fd, unsigned char* buf, size_t n, size_t& got);

// Closes a descriptor when it goes out of scope, so an early return cannot
// leak it. -1 (a failed open) is held and never closed.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : m_fd(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Writes data at fd's offset as WriteAll does into a new file, but skips
// the zeros of each 4 KiB block of the file (counted from the file's start,
// wherever the writes begin and end) that this write gives only zeros, so
// the file keeps holes where its data has them. A file written so ends with
// EndSparse, which gives it its length where its last blocks were skipped.
int WriteSparse(int fd, const void* data, size_t size);
int EndSparse(int fd);

// Writes all of data at offset `at` (pwrite: fd's own offset stays), retrying
// short writes and EINTR. 0 or the errno; ENOSPC for a write that takes
// nothing.
int WriteAllAt(int fd, const void* data, size_t size, off_t at);

// As WriteSparse, at offset `at` without using fd's offset: `at` moves past
// the data, `dataEnd` to the end of the last bytes written. Blocks of zeros
// skipped at the end leave the file short: give it its length (ftruncate to
// `at`) once all is written.
int WriteSparseAt(int fd, const void* data, size_t size, off_t& at, off_t& dataEnd);

// Creates and opens for writing a temporary in folderFd named prefix + "." +
// name + "." + six letters or digits (a name too long for that gives its
// first bytes only, so every name that fits the file system works); O_EXCL
// with O_NOFOLLOW refuses a link planted there. 0 with `fd` and `temp` set,
// or the errno.
int OpenTemporaryAt(int folderFd, const std::string& prefix, const std::string& name, int& fd, std::string& temp);

// A folder held open, so that its entries are named from it one name a call
// (openat and friends) instead of by a whole path walked folder by folder,
// and so that a link swapped in for the folder later is never followed: what
// is named through it stays in the folder it was opened on. `Path` is the
// path it was opened at, for messages and faults. Closed when the last
// holder lets go; holders on other threads only read it.
class OpenFolder {
 public:
  OpenFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }
  // The whole path of an entry, for what a message or a fault names.
  std::string PathOf(const std::string& name) const;
  // Whether the path names an entry of this folder itself (none below it),
  // as its path was given.
  bool Holds(const std::string& path) const;

 private:
  int m_fd;
  std::string m_path;
};
using FolderRef = std::shared_ptr<const OpenFolder>;

// Opens the folder at `path` for naming its entries (O_PATH, so a folder
// that may not be read can still be written in). With followLink false a
// link in the last place of the path is refused (ENOTDIR); the folders above
// it are taken as the path names them. 0 with `out` set, or the errno.
int OpenFolderAt(const std::string& path, bool followLink, FolderRef& out);

// The last few folders opened by path, the most recently used first, at most
// `capacity` of them open at once (a list of files goes folder by folder, so
// a few cover a run). Used from one thread; the references it hands out may
// go to others, and keep their folder open while they are held.
class FolderCache {
 public:
  explicit FolderCache(size_t capacity = 32) : m_capacity(capacity) {}
  // The folder at `path`, opened as OpenFolderAt opens it where it is not
  // held already. 0 or the errno.
  int Get(const std::string& path, bool followLink, FolderRef& out);
  // The folder at `path`, opened by `open` where it is not held already
  // (OpenFolderBelow, for one); `out` and its Path() as `open` gives them.
  int Get(const std::string& path, const std::function<int(FolderRef&)>& open, FolderRef& out);
  // Lets go of every folder (each closes once no one else holds it).
  void Clear() { m_held.clear(); }

 private:
  size_t m_capacity;
  std::vector<FolderRef> m_held;
};

// The calls below name an entry of an open folder as their whole-path
// counterparts name a path, faults included: an injected fault applies to
// folder.PathOf(name) (the whole path is made only while faults are set).
int StatAt(const OpenFolder& folder, const std::string& name, struct stat& st, bool followLinks = true);
int RemoveFileAt(const OpenFolder& folder, const std::string& name);
// Renames within one open folder, or from one to another. With `replace`
// false nothing standing at the new name is replaced: EEXIST where
// something is there, EINVAL where the file system cannot tell.
int RenameAt(const OpenFolder& from, const std::string& fromName, const OpenFolder& to, const std::string& toName,
             bool replace = true);
int SyncFileAt(const OpenFolder& folder, const std::string& name);

// The process umask, read without changing it for long.
mode_t CurrentUmask();

// Fault injection. An injected fault makes operation `op` on `path` (the
// exact path, or anything below it when it names a folder; every path when
// empty) fail with `err`. Operations: "write", "append", "read", "mkdir",
// "remove", "rename", "list", "stat", "open", "fsync" (the flush of a
// replaced file, once its data is written), "fsync-folder" (the flush of
// an AtomicWriter's folder after its rename, the folder's path), "tmpfile" (an unnamed file:
// the copy falls back to a named temporary) and "thread" (the start of an
// archive worker thread, its path the worker's name).
void InjectFault(const std::string& op, const std::string& path, int err);
void ClearFaults();
// The errno injected for op on path, or 0. Other layers that do their own
// I/O call this so that tests reach them too.
int InjectedFault(std::string_view op, const std::string& path);

}  // namespace platform::fileops
