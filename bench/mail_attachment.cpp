// Sends one 200 MB attachment with the mail sender class to a discarding
// scripted SMTP server on 127.0.0.1, then the same file with Python's
// smtplib to the same server, and prints both times, their ratio and how
// much the class's process grew (peak resident size; goal: under 32 MB).
// Not a test: run it by hand or from scripts/bench.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/clsMailSender.h"

#include "bench_mail.h"

namespace {

constexpr std::size_t kBytes = 200u * 1024 * 1024;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char folder[] = "/tmp/quillon-mailbench-XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  const std::string path = std::string(folder) + "/payload.bin";
  benchmail::WriteRandomFile(path, kBytes);
  benchmail::Peer peer;
  if (peer.port <= 0) return 2;

  const long before = benchmail::PeakKiB();
  auto start = std::chrono::steady_clock::now();
  bool ok = false;
  {
    clsMailSender sender;
    QObject::connect(&sender, &clsMailSender::SendSuccesful, [&] { ok = true; });
    sender.setSMTPHost("127.0.0.1");
    sender.setSMTPPort(peer.port);
    sender.setFrom("bench@example.com");
    sender.setRecipient("sink@example.com");
    sender.setSubject("bench");
    sender.setMessage("200 MB attached");
    sender.setAttachment(path);
    sender.send();
  }
  const double classTime = Seconds(start);
  const long growth = benchmail::PeakKiB() - before;

  start = std::chrono::steady_clock::now();
  const std::string py =
      "import smtplib,sys\n"
      "from email.message import EmailMessage\n"
      "m=EmailMessage(); m['From']='bench@example.com'; m['To']='sink@example.com'; m['Subject']='bench'\n"
      "m.set_content('200 MB attached')\n"
      "m.add_attachment(open(sys.argv[2],'rb').read(), maintype='application', subtype='octet-stream', "
      "filename='payload.bin')\n"
      "s=smtplib.SMTP('127.0.0.1', int(sys.argv[1])); s.send_message(m); s.quit()\n";
  const std::string command = "/usr/bin/python3 -c \"$0\" " + std::to_string(peer.port) + " " + path;
  std::vector<std::string> args = {"/bin/sh", "-c", command, py};
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, cargv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  const double pythonTime = Seconds(start);

  std::printf("mail class: %.2f s (%s)\nsmtplib:    %.2f s (%s)\nratio:      %.2f\npeak RSS growth: %ld MB\n",
              classTime, ok ? "sent" : "FAILED", pythonTime, status == 0 ? "sent" : "FAILED", classTime / pythonTime,
              growth / 1024);
  ::unlink(path.c_str());
  ::rmdir(folder);
  return ok && status == 0 ? 0 : 1;
}
