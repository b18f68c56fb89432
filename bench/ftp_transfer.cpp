// FTP transfer speed, side by side in one run: a 200 MB random file uploaded
// passively by the client as the backup run drives it (8 KiB chunks) beside
// `curl -s -T`, and downloaded beside `curl -s -o`, against one pyftpdlib on
// 127.0.0.1. Best of 3 each; MB/s, ratios and a byte comparison. The goal is
// at least 0.9x curl both ways. Not a test: it only prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "ftp/clsFtpClient.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kBytes = 200LL << 20;
const char* const kPassword = "bench-pw-7c2";

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  Server(const std::string& root, const std::string& log) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w",
                                     "-d", root, "-u", "quillon", "-P", kPassword};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::string mark = ">>> starting FTP server on 127.0.0.1:";
    for (int i = 0; i < 200 && port == 0; ++i) {
      const std::string text = ReadText(log);
      const size_t at = text.find(mark);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) port = std::atoi(text.c_str() + at + mark.size());
      else std::this_thread::sleep_for(50ms);
    }
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

double Seconds(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(const std::function<bool()>& work) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = Seconds(work);
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

bool ClientTransfer(int port, bool upload, const std::string& local, const std::string& remote) {
  auto c = clsFtpClient::create();
  int result = -1;
  auto set = [&result](int r) { result = r; };
  QObject::connect(c.get(), &clsFtpClient::OnConnect, c.get(), set);
  QObject::connect(c.get(), &clsFtpClient::OnUploadFile, c.get(), set);
  QObject::connect(c.get(), &clsFtpClient::OnDownloadFile, c.get(), set);
  c->SetFtpServer("127.0.0.1");
  c->SetRemotePort(port);
  c->SetUsername("quillon");
  c->SetPassword(kPassword);
  c->SetPassiveMode(true);
  c->SetSendBufferLenght(8192);
  auto run = [&](auto call) {
    result = -1;
    call();
    return platform::pumpUntil([&] { return result >= 0 && !c->Busy(); }, 600s) && result == 0;
  };
  if (!run([&] { c->Connect(); })) return false;
  if (upload) return run([&] { c->UploadFile(local, remote, 0); });
  return run([&] { c->DownloadFile(remote, local, true); });
}

bool Curl(const std::string& args) { return std::system(("curl -s " + args).c_str()) == 0; }

bool SameFiles(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char templ[] = "/tmp/quillon-ftpxfer-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  const std::string work = templ;
  const std::string root = work + "/root";
  ::mkdir(root.c_str(), 0700);
  {
    std::mt19937_64 rng(42);
    std::ofstream f(work + "/source.bin", std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::int64_t done = 0; done < kBytes; done += static_cast<std::int64_t>(block.size() * 8)) {
      for (auto& w : block) w = rng();
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  Server server(root, work + "/server.log");
  if (server.port == 0) {
    std::printf("ftp_transfer: pyftpdlib did not start\n");
    return 0;
  }
  const std::string url = "ftp://quillon:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(server.port);
  const double ourUp = Best([&] { return ClientTransfer(server.port, true, work + "/source.bin", "/ours.bin"); });
  const double curlUp = Best([&] { return Curl("-T '" + work + "/source.bin' '" + url + "/curl.bin'"); });
  const double ourDown = Best([&] { return ClientTransfer(server.port, false, work + "/ours.down", "/ours.bin"); });
  const double curlDown = Best([&] { return Curl("-o '" + work + "/curl.down' '" + url + "/curl.bin'"); });
  const double mb = static_cast<double>(kBytes) / 1e6;
  auto rate = [mb](double s) { return s > 0 ? mb / s : 0.0; };
  std::printf("%-28s %10s %10s\n", "200 MB, best of 3", "MB/s", "seconds");
  std::printf("%-28s %10.1f %10.3f\n", "clsFtpClient upload", rate(ourUp), ourUp);
  std::printf("%-28s %10.1f %10.3f\n", "curl -T", rate(curlUp), curlUp);
  std::printf("%-28s %10.1f %10.3f\n", "clsFtpClient download", rate(ourDown), ourDown);
  std::printf("%-28s %10.1f %10.3f\n", "curl -o", rate(curlDown), curlDown);
  if (ourUp > 0 && curlUp > 0)
    std::printf("upload ratio clsFtpClient/curl: %.2fx of curl's speed (goal >= 0.9x) %s\n", curlUp / ourUp,
                curlUp / ourUp >= 0.9 ? "met" : "NOT MET");
  if (ourDown > 0 && curlDown > 0)
    std::printf("download ratio clsFtpClient/curl: %.2fx of curl's speed (goal >= 0.9x) %s\n", curlDown / ourDown,
                curlDown / ourDown >= 0.9 ? "met" : "NOT MET");
  std::printf("cmp upload: %s; cmp download: %s\n",
              SameFiles(work + "/source.bin", root + "/ours.bin") ? "equal" : "DIFFERENT",
              SameFiles(work + "/source.bin", work + "/ours.down") ? "equal" : "DIFFERENT");
  platform::fileops::RemoveTree(work);
  return 0;
}
