// Sends one 150 MB attachment through the backup's mail dispatch to a
// discarding scripted SMTP server on 127.0.0.1, and prints how much the
// process grew (peak resident size; goal: under 64 MB) and the longest gap
// between two ticks of a 5 ms timer on the window's thread while the mail
// went (goal: under 100 ms).
// Not a test: run it by hand or from scripts/bench.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/AppState.h"
#include "foundation/modBranding.h"
#include "foundation/modRegistry.h"
#include "mail/MailDispatcher.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/SerialWriter.h"

extern char** environ;

namespace {

constexpr std::size_t kBytes = 150u * 1024 * 1024;

long PeakKiB() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Peer {
  pid_t pid = -1;
  int port = 0;
  Peer() {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    std::string script = std::string(QUILLON_SOURCE_DIR) + "/tests/peers/mailsender_script.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "-", "normal"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    port = std::atoi(line.c_str());
  }
  ~Peer() {
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
  }
};

void Save(const char* key, const std::string& value) {
  modRegistry::SaveRegistrySetting("Quillon", "Settings", key, value);
}

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/quillon-maildispatch-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  ::setenv("QUILLON_HOME", home, 1);
  platform::ResetProgramFolderCache();
  QCoreApplication app(argc, argv);
  modBranding::InitBranding();
  const std::string path = std::string(home) + "/payload.bin";
  {
    std::mt19937_64 gen(7);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < kBytes; done += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  Peer peer;
  if (peer.port <= 0) return 2;
  Save("txtEmailFrom", "bench@example.com");
  Save("txtServer", "127.0.0.1");
  Save("txtPort", std::to_string(peer.port));
  Save("chkAuth", "0");

  QTimer watchdog;
  watchdog.setInterval(1000);
  MailDispatcher dispatcher;
  dispatcher.Attach(&watchdog, nullptr);

  using Clock = std::chrono::steady_clock;
  double longestGap = 0;
  Clock::time_point last = Clock::now();
  QTimer window;
  QObject::connect(&window, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
    last = now;
  });

  const long before = PeakKiB();
  const Clock::time_point start = Clock::now();
  window.start(5);
  last = Clock::now();
  dispatcher.MailAttachments = {path};
  dispatcher.MailSent = false;
  dispatcher.MailDone = false;
  dispatcher.PrepareBackupMail("sink@example.com", "bench", {});
  dispatcher.SendMail();
  const Clock::time_point deadline = start + std::chrono::minutes(5);
  while (!dispatcher.MailDone && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  window.stop();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long growth = PeakKiB() - before;

  std::printf(
      "mail dispatch, 150 MB attachment: %.2f s (%s); peak RSS growth %ld MB (goal < 64 MB); window thread's "
      "longest gap %.1f ms (goal < 100 ms)\n",
      seconds, dispatcher.MailSent ? "sent" : ("FAILED: " + dispatcher.LastFailure.what).c_str(), growth / 1024,
      longestGap * 1000);
  dispatcher.Detach();
  platform::DrainWriter();
  platform::fileops::RemoveTree(home);
  return dispatcher.MailSent ? 0 : 1;
}
