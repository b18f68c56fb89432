#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Failure.h"

// Copying a file over another and creating the folders copies go into, shared
// by the backup's deliveries and the restore's placing. Every operation goes
// through the file layer, so a test can make it fail with InjectFault: "open"
// on a source, "write" on a copy's final path (for every block written to its
// temporary), "mkdir", "rename" and "remove" as the layer defines them.
namespace platform::fileops {

// Called between blocks, and every 20 ms while the finished copy is flushed
// to disk on a thread of its own; returns false to stop the copy (a cancel).
using CopyPump = std::function<bool()>;

// When a copy reaches the disk. `Now`: flushed before it takes the target's
// name. `Later`: linked in place as soon as it is whole, its write-back
// started but not waited for; for
// copies into a working folder that takes its final place only after one
// FileSystemFlush over all of them.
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
// file (links followed). A source that changed while it was read (its size,
// times or identity, or the bytes read; see SourceStamp) is read once more
// from the start; a second change fails the copy with ChangedWhileRead. A
// failure names the path it was met on: the source
// for one met reading, the target for one met writing. With CopyFlush::Later nothing is flushed and the
// "fsync" fault does not apply.
Failure CopyFileReplacing(const std::string& source, const std::string& target, const CopyPump& pump = {},
                          CopyFlush flush = CopyFlush::Now);

// Whether `name` is one a copy's temporary takes while it has a name.
bool IsCopyTemporaryName(std::string_view name);

// Moves a file the caller made (and owns) in place of target, by rename:
// where both are on one file system, the cheap form of a CopyFileReplacing
// with CopyFlush::Later. The move stands for the copy's writes, so a "write"
// fault made for the target stops it too. 0 or the errno (EXDEV across file
// systems); nothing is moved then, and the caller copies instead.
int MoveReplacing(const std::string& source, const std::string& target);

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
// parent is missing or not a folder, or the path is a file; the failure
// names the path.
Failure MakeOneFolder(const std::string& path);

// True when the path names a folder (links followed).
bool FolderExists(const std::string& path);
// The size of a file in bytes, or -1.
std::int64_t FileLength(const std::string& path);

// The folder below targetRoot that mirrors the source's folder: "/a/b.txt"
// gives targetRoot + "/a", a file directly under "/" gives targetRoot itself.
// Each missing level below targetRoot is created, targetRoot itself never
// (failures are left for the copy to find). nullopt for a path the path
// helper refuses (a ".." part) or one with no file name.
std::optional<std::string> MakeMirrorFolder(const std::string& source, const std::string& targetRoot);

}  // namespace platform::fileops
