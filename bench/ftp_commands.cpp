// FTP command round trips, side by side in one run: 2,000 MKD/RMD pairs on
// one pyftpdlib server by our client and by Python's ftplib (goal: our time
// at most 1.2x ftplib's), and the CPU share of a client that waits 10 s on a
// server that never answers (goal: under 1 %). Not a test: it only prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "ftp/client_seam.h"
#include "ftp/clsFtpClient.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"

// environ is passed to posix_spawn so each child inherits this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
// Each pair is one MKD and one RMD, so 4,000 command round trips per client.
constexpr int kPairs = 2000;
const char* const kPassword = "bench-pw-5e1";

// A file that does not exist yet reads as an empty string, so PortFrom just keeps polling.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A background program whose stderr goes to a file; ended by its pid.
struct Child {
  // -1 means the spawn failed, and then the destructor signals nothing.
  pid_t pid = -1;
  Child(std::vector<std::string> argv, const std::string& errPath) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on errPath and descriptor 2 is copied from it, so stdout and stderr
    // both land in the file that PortFrom reads.
    posix_spawn_file_actions_addopen(&actions, 1, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn does not search PATH, so args[0] must be a full path.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Waits for "<mark><port>" in a file the child writes.
int PortFrom(const std::string& path, const std::string& mark) {
  // 200 polls of 50 ms give up after about 10 s and return 0, which callers treat as "did not
  // start".
  for (int i = 0; i < 200; ++i) {
    const std::string text = ReadText(path);
    const size_t at = text.find(mark);
    // The newline must follow the mark so that a port number still being written is not read
    // half-done.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      return std::atoi(text.c_str() + at + mark.size());
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// Runs one method and waits for the client to go idle; false on failure.
template <class Call>
bool Run(clsFtpClient& c, int& result, Call call) {
  // result is reset first so a code left by the previous call cannot end the wait early.
  result = -1;
  call();
  // The wait needs both a reply code and an idle client; it fails on a 30 s timeout or on any code
  // other than 0.
  return platform::pumpUntil([&] { return result >= 0 && !c.Busy(); }, 30s) && result == 0;
}

double OurPairs(int port) {
  auto c = ftp::ClientSeam::Make();
  int result = -1;
  auto set = [&result](int r) { result = r; };
  // Each connection has c.get() as its context, so the connection goes away with the client. The
  // same setter serves all three signals.
  QObject::connect(c.get(), &clsFtpClient::OnConnect, c.get(), set);
  QObject::connect(c.get(), &clsFtpClient::OnCreateDirectory, c.get(), set);
  QObject::connect(c.get(), &clsFtpClient::OnRemoveDirectory, c.get(), set);
  c->SetFtpServer("127.0.0.1");
  c->SetRemotePort(port);
  c->SetUsername("quillon");
  c->SetPassword(kPassword);
  if (!Run(*c, result, [&] { c->Connect(); })) return -1;
  // Connecting and logging in are left out of the timed span, as in the ftplib script.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    if (!Run(*c, result, [&] { c->CreateDirectory("d"); })) return -1;
    if (!Run(*c, result, [&] { c->RemoveDirectory("d"); })) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double FtplibPairs(int port) {
  // The Python side also times only the loop, with its own monotonic clock, so interpreter start
  // and login are not counted.
  const std::string command =
      "/usr/bin/python3 -c \"import ftplib, sys, time\n"
      "f = ftplib.FTP(); f.connect('127.0.0.1', " +
      std::to_string(port) + "); f.login('quillon', '" + kPassword +
      "')\n"
      "t = time.monotonic()\n"
      "for i in range(" +
      std::to_string(kPairs) +
      "):\n    f.mkd('d'); f.rmd('d')\n"
      "print(time.monotonic() - t); f.quit()\"";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  // -1 when Python printed nothing on stdout.
  return got ? std::strtod(line, nullptr) : -1;
}

double WaitingCpuShare(const std::string& work) {
  const std::string scenario = work + "/silent.json";
  // The steps as written send a greeting, answer USER with 230 and PWD with 257, and then
  // "silence".
  std::ofstream(scenario) << R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],)"
                             R"(["expect","PWD"],["send","257 \"/\"\r\n"],["silence"]]])";
  Child script(
      {"/usr/bin/python3", QUILLON_SOURCE_DIR "/tests/peers/ftp_script.py", "0", scenario, work + "/silent.log"},
      work + "/script.out");
  // The script's port is read from its output after the mark "PORT ".
  const int port = PortFrom(work + "/script.out", "PORT ");
  if (port == 0) return -1;
  auto c = ftp::ClientSeam::Make();
  int result = -1;
  QObject::connect(c.get(), &clsFtpClient::OnConnect, c.get(), [&](int r) { result = r; });
  c->SetFtpServer("127.0.0.1");
  c->SetRemotePort(port);
  c->SetUsername("u");
  if (!Run(*c, result, [&] { c->Connect(); })) return -1;
  // The server never answers this request, so the client stays busy for the whole wait.
  c->SetCurrentDirectory("/never-answered");
  // std::clock counts the CPU time of this whole process, all threads included.
  const std::clock_t cpu0 = std::clock();
  const auto wall0 = std::chrono::steady_clock::now();
  platform::pumpUntil([&] { return !c->Busy(); }, 10s);
  const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // For example, 0.05 s of CPU over 10 s of wall time gives 0.5 %.
  return 100.0 * cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char templ[] = "/tmp/quillon-ftpbench-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  const std::string work = templ;
  ::mkdir((work + "/root").c_str(), 0700);
  double ours = -1, theirs = -1;
  {
    Child server({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w", "-d", work + "/root", "-u",
                  "quillon", "-P", kPassword},
                 work + "/pyftpd.out");
    // With -p 0 the port is read from pyftpdlib's start line.
    const int port = PortFrom(work + "/pyftpd.out", ">>> starting FTP server on 127.0.0.1:");
    if (port == 0) {
      std::printf("ftp_commands: pyftpdlib did not start\n");
    } else {
      ours = OurPairs(port);
      theirs = FtplibPairs(port);
    }
  }
  // A printed -1 means that side failed or the server did not start.
  std::printf("%-32s %10s\n", "2,000 MKD/RMD pairs", "seconds");
  std::printf("%-32s %10.3f\n", "clsFtpClient", ours);
  std::printf("%-32s %10.3f\n", "ftplib (/usr/bin/python3)", theirs);
  if (ours > 0 && theirs > 0)
    std::printf("ratio clsFtpClient/ftplib: %.2fx (goal <= 1.2x) %s\n", ours / theirs,
                ours / theirs <= 1.2 ? "met" : "NOT MET");
  const double share = WaitingCpuShare(work);
  std::printf("CPU share of a client waiting 10 s on a silent server: %.2f %% (goal < 1 %%) %s\n", share,
              share >= 0 && share < 1.0 ? "met" : "NOT MET");
  platform::fileops::RemoveTree(work);
  return 0;
}
