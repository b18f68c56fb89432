/*
 * Writes one unpacked entry to disk and turns failures into notes. writeEntry opens an EntryFile,
 * drains the zip stream into it through Write and, only if the drain ended well, calls Commit.
 * EntryFile creates either the leaf itself or a temporary beside it, writes sparsely while
 * tracking the logical end (m_at) against the bytes really written (m_written), and on Commit sets
 * length, mode and time before renaming. Its calls run Open, then Write any number of times, then
 * Commit or Abort. writeFailed's warning text is what writeFailureErrno parses back into an errno.
 */
#include "archive/EntryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/FileOps.h"

namespace archive {

// Ranks a status by how bad it is, from 0 for Ok up to 8 for Cancelled; any code not listed ranks
// 9, above all the known ones.
int severity(std::int32_t status) {
  switch (status) {
    case uzstatus::Ok: return 0;
    case uzstatus::Warning: return 1;
    case uzstatus::NoMatch: return 2;
    case uzstatus::Unsupported: return 3;
    case uzstatus::BadPassword: return 4;
    case uzstatus::DamagedEntry: return 5;
    case uzstatus::Inconsistent: return 6;
    case uzstatus::DiskFull: return 7;
    case uzstatus::Cancelled: return 8;
    default: return 9;
  }
}

// Running out of space and running over the quota both count as a full disk.
bool isDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// Drops any temporary left from an earlier Open first. An injected fault returns before any member
// changes.
int EntryFile::Open(const EntryTarget& e) {
  Abort();
  if (int err = platform::fileops::InjectedFault("write", e.target)) return err;
  m_folderFd = e.folderFd;
  m_target = e.target;
  m_at = m_written = 0;
  // O_EXCL with O_NOFOLLOW refuses a link planted there.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // A direct entry is created under its own name with mode 0600; Commit later applies the real
  // mode.
  if (e.direct) {
    const int fd = ::openat(m_folderFd, e.leaf.c_str(), flags, 0600);
    if (fd < 0) return errno;
    m_fd = fd;
    m_name = e.leaf;
    return 0;
  }
  return platform::fileops::OpenTemporaryAt(m_folderFd, "", e.leaf, m_fd, m_name);
}

int EntryFile::Write(const char* p, size_t size) {
  // EBADF before Open, or after Commit has closed the file.
  if (m_fd < 0) return EBADF;
  if (int err = platform::fileops::InjectedFault("write", m_target)) return err;
  return platform::fileops::WriteSparseAt(m_fd, p, size, m_at, m_written);
}

int EntryFile::Commit(const EntryTarget& e) {
  if (m_fd < 0) return EBADF;
  int err = 0;
  // Zeros skipped at the end are still the file's length.
  if (m_at > m_written && ::ftruncate(m_fd, m_at) != 0) err = errno;
  mode_t mode = e.mode;
  // Set-group-ID is kept only when the entry names a group and the created file's group equals it;
  // no gid, or a failed fstat, drops the bit.
  if (err == 0 && (mode & S_ISGID)) {
    struct stat st {};
    if (!e.gid || ::fstat(m_fd, &st) != 0 || st.st_gid != *e.gid) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  if (err == 0 && ::fchmod(m_fd, mode) != 0) err = errno;
  if (err == 0 && e.mtime) {
    const struct timespec times[2] = {{*e.mtime, 0}, {*e.mtime, 0}};
    if (::futimens(m_fd, times) != 0) err = errno;
  }
  // The descriptor is always closed, but its error counts only when nothing earlier failed.
  if (::close(m_fd) != 0 && err == 0) err = errno;
  m_fd = -1;
  // A temporary takes the leaf's name only now, after mode and time are set.
  if (!e.direct) {
    if (err == 0) err = platform::fileops::InjectedFault("rename", m_target);
    if (err == 0 && ::renameat(m_folderFd, m_name.c_str(), m_folderFd, e.leaf.c_str()) != 0) err = errno;
  }
  // On any error the created file is removed, whether it is the temporary or the direct leaf.
  if (err != 0) ::unlinkat(m_folderFd, m_name.c_str(), 0);
  m_name.clear();
  return err;
}

void EntryFile::Abort() { platform::fileops::DropTemporary(m_fd, m_folderFd, m_name); }

namespace {
constexpr std::string_view kCannotWrite = "error: cannot write ";
}  // namespace

void writeFailed(Notes& notes, int err, const std::string& target) {
  // The text starts with kCannotWrite and ends with strerror's words, the form writeFailureErrno
  // reads back.
  notes.warn(std::string(kCannotWrite) + target + ": " + std::strerror(err));
  notes.note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
}

bool writeEntry(zip_file_t* zf, const EntryTarget& e, Notes& notes, const std::function<bool()>& goOn) {
  EntryFile out;
  if (int err = out.Open(e)) {
    zip_fclose(zf);
    writeFailed(notes, err, e.target);
    return false;
  }
  int writeErr = 0;
  bool stopped = false;
  // The sink checks goOn before each piece, so a cancel stops the drain without writing that
  // piece.
  bool ok = drain(zf, e.zs, e.name, notes, [&](const char* data, size_t n) {
    if (goOn && !goOn()) {
      stopped = true;
      return false;
    }
    writeErr = out.Write(data, n);
    return writeErr == 0;
  });
  // A stop asked for by goOn gives false with no note. A write error is reported before drain's
  // own result, and Commit runs only after a whole drain.
  if (stopped) return false;
  if (writeErr != 0) {
    writeFailed(notes, writeErr, e.target);
    return false;
  }
  if (!ok) return false;
  if (int err = out.Commit(e)) {
    writeFailed(notes, err, e.target);
    return false;
  }
  return true;
}

// Gives 0 for a line not written by writeFailed. Example: "error: cannot write /a: b: No space
// left on device" splits at the last ": ", and the words match strerror(ENOSPC).
int writeFailureErrno(const std::string& line) {
  if (line.rfind(kCannotWrite, 0) != 0) return 0;
  // The system's words come last; a path may hold ": " too.
  const size_t colon = line.rfind(": ");
  // A colon inside the prefix means no system words follow the path.
  if (colon == std::string::npos || colon < kCannotWrite.size()) return 0;
  const std::string words = line.substr(colon + 2);
  // The words are matched against each message for errno values 1 to 199.
  for (int err = 1; err < 200; ++err)
    if (words == std::strerror(err)) return err;
  return 0;
}

}  // namespace archive
