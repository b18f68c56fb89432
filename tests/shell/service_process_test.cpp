// The program as a real process: installed as a service, started with "/s"
// and stopped by signals, the way systemd runs it.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/patience.h"
#include "common/testenv.h"
#include "foundation/modRegistry.h"
#include "platform/ProgramFolder.h"
#include "shell/ServiceControl.h"

namespace {

// Strips the test binary's own name at the last '/' and names the program binary in the same
// folder.
std::string Executable() {
  const std::string self = platform::ExecutablePath();
  return self.substr(0, self.rfind('/')) + "/quillon";
}

// A program folder and a configuration folder of the child's own, with
// logging on and a language chosen (so no first-run window is asked for).
class ServiceProcess : public testing::Test {
 protected:
  // The settings are written inside the child's folders, so the spawned program reads them as its
  // own configuration.
  void SetUp() override {
    m_home = testenv::MakeScratchFolder("svc-home");
    m_config = testenv::MakeScratchFolder("svc-config");
    Within([] {
      modRegistry::SaveRegistrySetting("Quillon", "Settings", "chkLog", "1");
      modRegistry::SaveUserSetting("Quillon", "Settings", "Language", "English");
      modRegistry::SaveUserSetting("Quillon", "Settings", "showHelp", "0");
    });
  }
  // m_pid stays positive only while a child has not been reaped. A test that failed early still
  // has its child killed and reaped here, so the process does not outlive the test.
  void TearDown() override {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  // Runs f with this process pointed at the child's folders.
  template <class F>
  void Within(F f) {
    // Both variables are saved and restored around f. The program-folder cache is reset after each
    // change, so lookups follow the variables currently set.
    const std::string home = std::getenv("QUILLON_HOME"), config = std::getenv("XDG_CONFIG_HOME");
    ::setenv("QUILLON_HOME", m_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    platform::ResetProgramFolderCache();
    f();
    ::setenv("QUILLON_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    platform::ResetProgramFolderCache();
  }
  // The child sets its folders and the offscreen Qt platform, so no display is needed, then execs
  // with at most one argument. If exec fails, _exit(127) ends the child without running the
  // parent's exit handlers.
  pid_t Spawn(const char* arg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUILLON_HOME", m_home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (arg) ::execl(Executable().c_str(), Executable().c_str(), arg, static_cast<char*>(nullptr));
      else ::execl(Executable().c_str(), Executable().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  std::string Log() const {
    const std::string path = m_home + "/status.log";
    return testenv::Exists(path) ? testenv::ReadFile(path) : std::string();
  }
  // Polls the log for the start line for up to PatienceMs. It returns false if the line never
  // appears.
  bool Started() {
    return QTest::qWaitFor([&] { return Log().find("QuillonStarted successfull") != std::string::npos; },
                           testenv::PatienceMs());
  }
  // WNOHANG makes waitpid return 0 while the child is still running. Once the child has ended, the
  // call reaps it and returns a nonzero value.
  bool Alive() { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
  // Whether a signal sent to the child waits to be taken by its handler.
  bool SignalPending() const {
    // The ShdPnd line of /proc/<pid>/status holds the process's pending-signal mask in hex. Any
    // digit other than '0' after the 7-character "ShdPnd:" prefix means a signal is still waiting.
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("ShdPnd:", 0) == 0) return line.find_first_not_of("0\t ", 7) != std::string::npos;
    return false;
  }
  // Returns the exit code, or 128 plus the signal number for a killed child (SIGKILL gives 137),
  // or -1 on timeout. Clearing m_pid stops TearDown from signalling a process that has already
  // been reaped.
  int WaitExit() {
    int status = -1;
    const bool ended =
        QTest::qWaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, testenv::PatienceMs());
    if (!ended) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Trailing line ends are dropped first. If no '\n' is left, rfind gives npos, and npos + 1 wraps
  // to 0, so the whole log is returned.
  std::string LastLine() const {
    std::string log = Log();
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }
  // A missing lock file counts as free. Otherwise a non-blocking exclusive flock succeeds only
  // when no other process holds the lock, and closing the descriptor releases it again.
  bool LockFree() const {
    const int fd = ::open((m_home + "/quillon.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  std::string m_home, m_config;
  pid_t m_pid = -1;
};

TEST_F(ServiceProcess, InstalledServiceStopsCleanlyOnTerm) {
  std::string out;
  const int rc =
      testenv::Run("env QUILLON_HOME=" + testenv::Quote(m_home) + " XDG_CONFIG_HOME=" + testenv::Quote(m_config) + " " +
                       testenv::Quote(Executable()) + " --install-service",
                   &out);
  // The install output goes into the failure message, so a failing install shows why.
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("systemctl --user enable --now Quillon-lite.service"), std::string::npos);
  const std::string unit = m_config + "/systemd/user/Quillon-lite.service";
  ASSERT_TRUE(testenv::Exists(unit));
  // The unit must start the program with the "/s" argument, the same way Spawn starts it below.
  EXPECT_NE(testenv::ReadFile(unit).find(" /s\n"), std::string::npos);

  m_pid = Spawn("/s");
  ASSERT_TRUE(Started()) << Log();
  // Each signal is taken before the next is sent; the program handles them
  // in the order taken, so once the last one's line is written all three
  // have been handled.
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP}) {
    ::kill(m_pid, s);
    // The next signal is sent only after this one has left the pending mask.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SignalPending(); }, testenv::PatienceMs())) << s;
  }
  // Waiting for either the log line or the child's end keeps a crash from holding the test for the
  // full patience.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Log().find("Session end ignored in service mode") != std::string::npos || !Alive(); },
      testenv::PatienceMs()));
  EXPECT_TRUE(Alive());
  EXPECT_NE(Log().find("Session end ignored in service mode"), std::string::npos);
  ::kill(m_pid, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  // The first 20 characters are the log line's date and time stamp.
  EXPECT_EQ(LastLine().substr(20), "Quillon closed");
  EXPECT_TRUE(LockFree());
}

TEST_F(ServiceProcess, InterruptStopsTheService) {
  // Within points the service switch at the child's folders.
  Within([] {
    std::string reason;
    ASSERT_TRUE(shell::SetServiceActive(true, reason)) << reason;
  });
  m_pid = Spawn("/s");
  ASSERT_TRUE(Started()) << Log();
  ::kill(m_pid, SIGINT);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(LastLine().substr(20), "Quillon closed");
  EXPECT_TRUE(LockFree());
}

// With no argument the program starts as a desktop copy, not in service mode.
TEST_F(ServiceProcess, ADesktopCopyEndsOnTerm) {
  m_pid = Spawn(nullptr);
  ASSERT_TRUE(Started()) << Log();
  ::kill(m_pid, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(LastLine().substr(20), "Quillon closed");
}

}  // namespace
