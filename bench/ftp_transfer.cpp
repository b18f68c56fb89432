// FTP transfer speed, side by side in one run: a 200 MB random file uploaded
// passively through the session the backup run uses (progress told per
// 8 KiB chunk, the bytes sent in large writes) beside `curl -s -T`, and
// downloaded beside `curl -s -o`, against vsftpd and pyftpdlib on
// 127.0.0.1. Both sides log in, transfer and leave the same way, curl as a
// process of its own. Ours and curl's run in turn, 7 pairs each; the
// medians and the median of the pair-by-pair ratios are printed, with a
// byte comparison and the machine's load. The goals: uploads at least 1.2x
// curl's speed on both servers, downloads ahead of curl's. Not a test: it
// only prints.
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "bench_runs.h"
#include "common/peers.h"
#include "ftp/FtpSession.h"
#include "ftp/clsFtpClient.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kBytes = 200LL << 20;
// QUILLON_BENCH_PAIRS sets the number of pairs (7 unless set).
const int kPairs = std::getenv("QUILLON_BENCH_PAIRS") ? std::max(1, std::atoi(std::getenv("QUILLON_BENCH_PAIRS"))) : 7;
const char* const kPassword = "bench-pw-7c2";

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

pid_t Spawn(std::vector<std::string> argv, const std::string& err) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One server on 127.0.0.1 serving `root`, stopped by its pid.
struct Server {
  std::string name;
  std::string root;
  std::string user;  // empty: anonymous
  std::string password;
  pid_t pid = -1;
  int port = 0;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string Url() const {
    const std::string login = user.empty() ? std::string() : user + ":" + password + "@";
    return "ftp://" + login + "127.0.0.1:" + std::to_string(port);
  }
};

void StartPyftpdlib(Server& s, const std::string& work) {
  s.name = "pyftpdlib";
  s.user = "quillon";
  s.password = kPassword;
  const std::string log = work + "/pyftpd.log";
  s.pid = Spawn({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w", "-d", s.root, "-u", s.user,
                 "-P", s.password},
                log);
  const std::string mark = ">>> starting FTP server on 127.0.0.1:";
  for (int i = 0; i < 200 && s.port == 0 && s.pid > 0; ++i) {
    const std::string text = ReadText(log);
    const size_t at = text.find(mark);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      s.port = std::atoi(text.c_str() + at + mark.size());
    else std::this_thread::sleep_for(50ms);
  }
}

// vsftpd run by this user, anonymous log-in with uploads, as the tests run it.
void StartVsftpd(Server& s, const std::string& work) {
  s.name = "vsftpd";
  if (::access("/usr/sbin/vsftpd", X_OK) != 0) return;
  ::chmod(s.root.c_str(), 0755);
  const int port = peers::FreePort();
  const std::string conf = work + "/vsftpd.conf";
  WriteText(conf, "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                      "\nrun_as_launching_user=YES\nno_anon_password=YES\nanon_root=" + s.root +
                      "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                      "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nanon_umask=022\n"
                      "vsftpd_log_file=" +
                      work + "/vsftpd.log\n");
  ::chmod(conf.c_str(), 0600);
  s.pid = Spawn({"/usr/sbin/vsftpd", conf}, work + "/vsftpd.err");
  for (int i = 0; i < 100 && s.port == 0; ++i) {
    if (peers::Accepts(port)) s.port = port;
    else std::this_thread::sleep_for(50ms);
  }
}

bool ClientTransfer(const Server& s, bool upload, const std::string& local, const std::string& remote) {
  ftp::FtpSession session({.host = "127.0.0.1", .port = s.port, .user = s.user, .password = s.password});
  // As the backup run reports it: every progress event is taken.
  std::int64_t progress = 0;
  session.SetProgress([&progress](std::int64_t n) { progress = n; });
  session.Renew();
  const ftp::WaitRules rules {};
  auto run = [&](const std::function<void(clsFtpClient&)>& call) {
    return session.Run(call, rules) == ftp::WaitEnd::Answered && session.Result() == 0;
  };
  if (!run([](clsFtpClient& c) { c.Connect(); })) return false;
  const bool ok = upload ? run([&](clsFtpClient& c) { c.UploadFile(local, remote, 0); })
                         : run([&](clsFtpClient& c) { c.DownloadFile(remote, local, true); });
  session.Quit(std::chrono::seconds(5));
  return ok && progress == kBytes;
}

bool Curl(const std::string& args) { return benchruns::shell("curl -s " + args) == 0; }

std::string LoadAverage() {
  std::string text = ReadText("/proc/loadavg");
  const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return third == std::string::npos ? text : text.substr(0, third);
}

bool SameFiles(const std::string& a, const std::string& b) {
  return benchruns::shell("cmp -s '" + a + "' '" + b + "'") == 0;
}

void Measure(const Server& s, const std::string& work) {
  if (s.port == 0) {
    std::printf("ftp_transfer: %s did not start\n", s.name.c_str());
    return;
  }
  bool failed = false;
  auto check = [&failed](bool ok) {
    if (!ok) failed = true;
  };
  const std::string source = work + "/source.bin";
  // Remote names are relative to the log-in folder: vsftpd run by a user
  // does not confine the session to its folder.
  const std::string url = s.Url();
  auto none = [] {};
  const benchruns::Paired up = benchruns::pairedMedians(
      kPairs, none, [&] { check(ClientTransfer(s, true, source, "ours.bin")); }, none,
      [&] { check(Curl("-T '" + source + "' '" + url + "/curl.bin'")); });
  const benchruns::Paired down = benchruns::pairedMedians(
      kPairs, none, [&] { check(ClientTransfer(s, false, work + "/ours.down", "ours.bin")); }, none,
      [&] { check(Curl("-o '" + work + "/curl.down' '" + url + "/curl.bin'")); });
  const double mb = static_cast<double>(kBytes) / 1e6;
  auto rate = [mb](double seconds) { return seconds > 0 ? mb / seconds : 0.0; };
  std::printf("%s, 200 MB, medians of %d pairs (load %s, %u cores) %12s %10s\n", s.name.c_str(), kPairs,
              LoadAverage().c_str(), std::thread::hardware_concurrency(), "MB/s", "seconds");
  std::printf("  %-36s %10.1f %10.3f\n", "FtpSession upload", rate(up.a), up.a);
  std::printf("  %-36s %10.1f %10.3f\n", "curl -T", rate(up.b), up.b);
  std::printf("  %-36s %10.1f %10.3f\n", "FtpSession download", rate(down.a), down.a);
  std::printf("  %-36s %10.1f %10.3f\n", "curl -o", rate(down.b), down.b);
  // A pair's ratio is curl's time over ours: its speed ratio.
  const double upRatio = 1 / up.ratio;
  const double downRatio = 1 / down.ratio;
  std::printf("  upload: %.2fx of curl's speed (goal >= 1.2x) %s\n", upRatio, upRatio >= 1.2 ? "met" : "NOT MET");
  std::printf("  download: %.2fx of curl's speed (goal > 1.0x) %s\n", downRatio, downRatio > 1.0 ? "met" : "NOT MET");
  std::printf("  cmp upload: %s; cmp download: %s%s\n", SameFiles(source, s.root + "/ours.bin") ? "equal" : "DIFFERENT",
              SameFiles(source, work + "/ours.down") ? "equal" : "DIFFERENT", failed ? "; A TRANSFER FAILED" : "");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char templ[] = "/tmp/quillon-ftpxfer-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  const std::string work = templ;
  {
    std::mt19937_64 rng(42);
    std::ofstream f(work + "/source.bin", std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::int64_t done = 0; done < kBytes; done += static_cast<std::int64_t>(block.size() * 8)) {
      for (auto& w : block) w = rng();
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  for (const char* which : {"vsftpd", "pyftpdlib"}) {
    const std::string folder = work + "/" + which;
    ::mkdir(folder.c_str(), 0700);
    Server s;
    s.root = folder + "/root";
    ::mkdir(s.root.c_str(), 0700);
    if (std::string(which) == "vsftpd") StartVsftpd(s, folder);
    else StartPyftpdlib(s, folder);
    Measure(s, work);
  }
  platform::fileops::RemoveTree(work);
  return 0;
}
