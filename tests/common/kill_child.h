#pragma once

// Kill tables: work run in a child process that kills itself at its n-th
// named checkpoint, so a test can look at what a crash at that step leaves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/Checkpoint.h"

namespace killtest {

// Runs work in a child killed by SIGKILL at its n-th checkpoint. Returns the
// step's name, or "" when the work ended first (an end other than a clean
// exit then fails the test).
inline std::string RunKilledWhen(const std::function<bool(const char* step)>& kills, const std::function<void()>& work);

inline std::string RunKilledAt(int n, const std::function<void()>& work) {
  // Steps may be met on several threads at once (copies made side by side).
  auto count = std::make_shared<std::atomic<int>>(0);
  return RunKilledWhen([count, n](const char*) { return ++*count >= n; }, work);
}

// The same, killed at the first step `kills` answers true for.
inline std::string RunKilledWhen(const std::function<bool(const char* step)>& kills,
                                 const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    platform::SetCheckpointHook([&](const char* step) {
      if (!kills(step)) return;
      (void)!::write(fds[1], step, std::strlen(step));
      ::raise(SIGKILL);
    });
    work();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string step;
  char buf[64];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) step.append(buf, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return step.empty() ? "(unnamed)" : step;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unkilled work ended badly";
  return "";
}

}  // namespace killtest
