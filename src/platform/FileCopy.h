#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Copying a file over another and creating the folders copies go into, shared
// by the backup's deliveries and the restore's placing. Every operation goes
// through the file layer, so a test can make it fail with InjectFault: "open"
// on a source, "write" on a copy's final path (for every block written to its
// temporary), "mkdir", "rename" and "remove" as the layer defines them.
namespace platform::fileops {

// A failed file operation in the run's error numbering.
struct FileError {
  std::int32_t number = 0;
  std::string description;
  int err = 0;          // the errno behind it, 0 when there is none
  bool target = false;  // met on the side of the copy, not of its source

  bool failed() const { return number != 0; }
};

// The numbered errors a copy reports.
constexpr std::int32_t kErrFileNotFound = 53;    // "File not found"
constexpr std::int32_t kErrDiskFull = 61;        // "Disk full"
constexpr std::int32_t kErrPermission = 70;      // "Permission denied"
constexpr std::int32_t kErrPathFileAccess = 75;  // "Path/File access error"
constexpr std::int32_t kErrPathNotFound = 76;    // "Path not found"
constexpr std::int32_t kErrBadFileName = 52;     // "Bad file name or number"
constexpr std::int32_t kErrInterrupted = 18;     // "User interrupt occurred"

// The program's one table from an errno to its numbered error, by the side it
// was met on. ENOENT or ENOTDIR is 53 "File not found" for the file being
// read (a copy's source: what the copy failures show) and 76 "Path not found"
// for a path being written or a folder (the target's folder); EACCES, EPERM
// (and EROFS on the target) 70, ENOSPC and EDQUOT on the target 61, any
// other 75 "Path/File access error".
FileError SourceError(int err);
FileError TargetError(int err);

// Called between blocks, and every 20 ms while the finished copy is flushed
// to disk on a thread of its own; returns false to stop the copy (a cancel).
using CopyPump = std::function<bool()>;

// When a copy reaches the disk. `Now`: flushed before it takes the target's
// name. `Later`: linked in place as soon as it is whole, its write-back
// started but not waited for; for
// copies into a working folder that takes its final place only after one
// FlushFileSystem over all of them.
enum class CopyFlush { Now, Later };

// Copies source over target: streamed in blocks to an unnamed file in the
// target's folder (O_TMPFILE; a crash leaves nothing beside the target),
// given the source's permission bits and modification time, flushed to disk,
// then linked in place of the target: under its name when there is none, or
// under a ".quillon-copy-" name renamed over the old copy at once (a crash
// between those two calls is the only one that leaves a name). Where the
// file system makes no unnamed files, the temporary is a mkstemp file of that
// name from the start ("tmpfile" faults force this). Nothing is deleted
// first: on any failure, or when the pump stops it (error 18), the old target
// stays as it was and the temporary is gone. The source must be a regular
// file (links followed). With CopyFlush::Later nothing is flushed and the
// "fsync" fault does not apply.
FileError CopyFileReplacing(const std::string& source, const std::string& target, const CopyPump& pump = {},
                            CopyFlush flush = CopyFlush::Now);

// One flush of everything written to the file system that holds a folder
// (syncfs), for many copies made with CopyFlush::Later at once. Opened on the
// folder before those copies are written: a write-back failure on that file
// system since then is reported by Flush.
class FileSystemFlush {
 public:
  explicit FileSystemFlush(const std::string& folder);
  ~FileSystemFlush();
  FileSystemFlush(const FileSystemFlush&) = delete;
  FileSystemFlush& operator=(const FileSystemFlush&) = delete;

  // 0 or the errno; an "fsync" fault on the folder applies. With a pump the
  // flush runs on a thread of its own while the pump is called every 20 ms;
  // a stop asked for meanwhile is told through `stopped` once it has ended.
  int Flush(const CopyPump& pump, bool& stopped);

 private:
  std::string m_folder;
  int m_fd = -1;
  int m_openErr = 0;
};

// Flushes a folder's entries (names made, renamed or removed in it) to disk.
// 0 or the errno; "fsync" faults on the path apply.
int FlushFolder(const std::string& folder);

// Creates one folder level; an existing folder is fine. Fails when the
// parent is missing or not a folder, or the path is a file.
FileError MakeOneFolder(const std::string& path);

// True when the path names a folder (links followed).
bool FolderExists(const std::string& path);
// The size of a file in bytes, or -1.
std::int64_t FileLength(const std::string& path);

// The folder below targetRoot that mirrors the source's folder: "/a/b.txt"
// gives targetRoot + "/a", a file directly under "/" gives targetRoot itself.
// Each missing level is created one at a time (failures are left for the
// copy to find). nullopt for a path the path helper refuses (a ".." part) or
// one with no file name.
std::optional<std::string> MakeMirrorFolder(const std::string& source, const std::string& targetRoot);

}  // namespace platform::fileops
