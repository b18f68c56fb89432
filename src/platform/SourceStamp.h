#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/Failure.h"

// What a source file looked like when a run opened it. Whatever reads a file
// into a version (a copy, a packer, an upload, a mail attachment) takes a
// stamp at open and asks `Unchanged` after its last read: a file whose size,
// modification time, status-change time or identity moved, that was removed,
// or of which fewer or more bytes were read than its size, was changing under
// the reader, and what was read is no state the file ever had.
namespace platform {

struct SourceStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  static SourceStamp Of(const struct stat& st);
  // fstat of an open file; false (errno set) when the call fails.
  static bool OfDescriptor(int fd, SourceStamp& out);

  // True when `now` is the same file with the same size and times and
  // exactly `bytesRead` bytes, its size, were read.
  bool Unchanged(const struct stat& now, std::uint64_t bytesRead) const;
  // fstat of the open file, then `Unchanged`; a failed fstat is a change.
  bool UnchangedAt(int fd, std::uint64_t bytesRead) const;
};

namespace fileops {
// The failure of a source file that changed while it was read (twice, where
// the reader tried again): "changed while it was read", with its path.
Failure ChangedWhileRead(std::string path);
// Whether a failure is that one: the file's own, never its reader's or the
// destination's.
bool IsChangedWhileRead(const Failure& f);
}  // namespace fileops

}  // namespace platform
