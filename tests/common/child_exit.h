#pragma once

// Waiting for a child process to end, on the process itself (a pidfd that
// turns readable at its exit) and within a bound, never by polling.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace childexit {

// Waits up to `limit` for the child to end and reaps it into `status`.
// False when it is still running at the deadline (it is left as it is).
inline bool WaitExit(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p {fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
      if (ready > 0 || left <= 0) break;
    }
    ::close(fd);
  }
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace childexit
