#pragma once

// Work run in a child process whose address space may grow by no more than a
// given number of bytes beyond what it holds at the fork: a reader that
// needs more for its input fails there (an allocation refused), without
// taking the memory of the machine or of the test process.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "common/child_exit.h"
#include "common/patience.h"

namespace memorylimit {

// The process's address space in bytes now; 0 when it cannot be read.
inline rlim_t AddressSpaceNow() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
  std::fclose(f);
  return static_cast<rlim_t>(kb) * 1024;
}

// True when `work` ran to its end in a child whose address space could grow
// by at most `growth` bytes; false when it ran out of memory (or ended any
// other way, or did not end in time).
inline bool RunsWithin(rlim_t growth, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlim_t now = AddressSpaceNow();
    struct rlimit limit {now + growth, now + growth};
    if (now == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      work();
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  if (pid < 0) return false;
  int status = 0;
  if (!childexit::WaitExit(pid, status, testenv::Patience())) {
    ::kill(pid, SIGKILL);
    childexit::WaitExit(pid, status, testenv::Patience());
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace memorylimit
