#pragma once
// The worker thread count a test asks for, and the workers still running.

#include <chrono>
#include <cstdlib>
#include <string>

#include "archive/WorkerThreads.h"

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

// The archive engines' worker threads still running. Only these are
// counted: the process also runs threads of Qt and the system, which come and
// go on their own.
inline int WorkersRunning() { return archive::WorkersRunning(); }
// Waits (at most `limit`) until fewer than `count` of them run.
inline bool WaitUntilWorkersBelow(int count, std::chrono::milliseconds limit) {
  return archive::WaitUntilWorkersBelow(count, limit);
}

}  // namespace testthreads
