#pragma once

// Work run in a child process that may use no more than a given CPU time:
// a reader whose work grows faster than its input is stopped there (by
// SIGXCPU) however loaded the machine, where a limit on the seconds that
// pass would depend on the load.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "common/child_exit.h"
#include "common/patience.h"

namespace cpulimit {

// The CPU time a child is given for work of well under a second: a tenth
// of the patience (three seconds, more under the sanitizers).
inline std::chrono::seconds Generous() {
  return std::chrono::duration_cast<std::chrono::seconds>(testenv::Patience()) / 10;
}

// True when `work` ran to its end in a child that could use at most
// `limit` of CPU time; false when it was stopped for its CPU time (or ended
// any other way, or did not end in time).
inline bool RunsWithin(std::chrono::seconds limit, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto seconds = static_cast<rlim_t>(limit.count() > 0 ? limit.count() : 1);
    struct rlimit cpu {seconds, seconds + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(3);
    work();
    ::_exit(0);
  }
  if (pid < 0) return false;
  int status = 0;
  if (!childexit::WaitExit(pid, status, testenv::Patience(2))) {
    ::kill(pid, SIGKILL);
    childexit::WaitExit(pid, status, testenv::Patience());
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cpulimit
