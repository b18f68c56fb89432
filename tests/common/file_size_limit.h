#pragma once
// A file-size limit for one scope: writes that would make a file larger
// than the limit fail with EFBIG, as on a disk that is full, without
// filling one. The limit holds for the whole process, so the scope should
// cover only the call under test.

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace testenv {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_old), 0);
    // Past the limit a write fails instead of the process being killed.
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = m_old;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit m_old {};
  sighandler_t m_oldHandler = SIG_DFL;
};

}  // namespace testenv
