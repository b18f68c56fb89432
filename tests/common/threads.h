#pragma once
// The worker thread count a test asks for, and the threads the process runs.

#include <cstdlib>
#include <string>
#include <thread>

#include "common/fs_helpers.h"

namespace testthreads {

// Sets QUILLON_THREADS for one scope.
class Threads {
 public:
  explicit Threads(int n) {
    if (const char* v = std::getenv("QUILLON_THREADS")) m_old = v, m_had = true;
    ::setenv("QUILLON_THREADS", std::to_string(n).c_str(), 1);
  }
  ~Threads() {
    if (m_had) ::setenv("QUILLON_THREADS", m_old.c_str(), 1);
    else ::unsetenv("QUILLON_THREADS");
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  std::string m_old;
  bool m_had = false;
};

// The threads of this process. A sanitizer starts a helper thread of its own
// with the first thread made, so one is made and ended first.
inline int ThreadsRunning() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  return static_cast<int>(testfs::NamesIn("/proc/self/task").size());
}

}  // namespace testthreads
