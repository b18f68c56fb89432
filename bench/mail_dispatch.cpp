// Sends one 150 MB attachment through the backup's mail dispatch to a
// discarding scripted SMTP server on 127.0.0.1, and prints how much the
// process grew (peak resident size; goal: under 64 MB) and the longest gap
// between two ticks of a 5 ms timer on the window's thread while the mail
// went (goal: under 100 ms).
// Not a test: run it by hand or from scripts/bench.
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/AppState.h"
#include "foundation/modBranding.h"
#include "foundation/modRegistry.h"
#include "mail/MailDispatcher.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/SerialWriter.h"

#include "bench_mail.h"

namespace {

constexpr std::size_t kBytes = 150u * 1024 * 1024;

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
  benchmail::WriteRandomFile(path, kBytes);
  benchmail::Peer peer;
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

  const long before = benchmail::PeakKiB();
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
  const long growth = benchmail::PeakKiB() - before;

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
