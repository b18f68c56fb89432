/*
 * Opens an unnamed read-write scratch file in a folder, trying O_TMPFILE first and falling back to
 * a mkostemp file unlinked at once; the object owns the descriptor and closes it.
 */
#include "platform/ScratchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileOps.h"

namespace platform::fileops {

ScratchFile::~ScratchFile() { Close(); }

void ScratchFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::int64_t ScratchFile::Length() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int ScratchFile::Open(const std::string& folder) {
  // Any earlier descriptor is closed first, so reopening never leaks one.
  Close();
  if (int e = InjectedFault("scratch", folder)) return e;
  int e = InjectedFault("tmpfile", folder);
  if (e == 0) {
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) return 0;
    e = errno;
  }
  // Only a file system that makes no unnamed files takes the named way.
  if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return e;
  std::string templ = folder + "/.scratch-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  m_fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (m_fd < 0) return errno;
  // If the unlink fails, the file still has a name, so it is closed and the error is returned
  // rather than kept.
  if (::unlink(buf.data()) != 0) {
    const int err = errno;
    Close();
    return err;
  }
  return 0;
}

}  // namespace platform::fileops
