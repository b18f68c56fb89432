// FTP transfer speed, side by side in one run: a 200 MB random file uploaded
// passively through the session the backup run uses (progress told per
// 8 KiB chunk, the bytes sent in large writes) beside `curl -s -T`, and
// downloaded beside `curl -s -o`, against vsftpd and pyftpdlib on
// 127.0.0.1. Both sides log in, transfer and leave the same way, curl as a
// process of its own. Ours and curl's run in turn, 7 pairs each; the
// medians and the median of the pair-by-pair ratios are printed, with a
// byte comparison and the machine's load. The goals: uploads at least 1.2x
// curl's speed on both servers, downloads ahead of curl's. A third pair
// sets beside curl the least any client can do: a bare upload (log in,
// the file read and sent in 1 MiB writes, no progress, no checks; faster
// here than one `sendfile` of the whole file) timed from inside. Where it
// is no faster than curl, the server sets the pace and no client reaches
// the goal against it. Not a test: it only prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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
  if (session.Open(rules).failed()) return false;
  const bool ok = !(upload ? session.Stor(local, remote, rules) : session.Retr(remote, local, rules)).failed();
  session.Quit(std::chrono::seconds(5));
  return ok && progress == kBytes;
}

// The least an upload can be: a control connection read line by line, one
// passive data connection and the file sent in 1 MiB writes. Every
// read waits at most 10 seconds and a reply is at most 64 KiB.
class BareUpload {
 public:
  explicit BareUpload(int port) : m_port(port) {}
  ~BareUpload() {
    if (m_control >= 0) ::close(m_control);
  }

  bool Run(const Server& s, const std::string& local, const std::string& remote) {
    m_control = Connect(m_port);
    if (m_control < 0 || Reply() != 220) return false;
    int code = Command("USER " + (s.user.empty() ? std::string("anonymous") : s.user));
    if (code == 331) code = Command("PASS " + (s.user.empty() ? std::string("bench@") : s.password));
    if (code != 230 || Command("TYPE I") != 200) return false;
    if (Command("PASV") != 227) return false;
    const size_t open = m_line.find('(');
    int h1, h2, h3, h4, p1, p2;
    if (open == std::string::npos ||
        std::sscanf(m_line.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
      return false;
    const int data = Connect(p1 * 256 + p2);
    if (data < 0) return false;
    code = Command("STOR " + remote);
    bool sent = code == 150 || code == 125;
    const int file = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    sent = sent && file >= 0;
    std::vector<char> chunk(1 << 20);
    for (ssize_t got; sent && (got = ::read(file, chunk.data(), chunk.size())) != 0;)
      sent = got > 0 && ::send(data, chunk.data(), static_cast<size_t>(got), MSG_NOSIGNAL) == got;
    if (file >= 0) ::close(file);
    ::close(data);
    if (!sent || Reply() != 226) return false;
    Command("QUIT");
    return true;
  }

 private:
  static int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval wait {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int Command(const std::string& line) {
    const std::string out = line + "\r\n";
    if (::send(m_control, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return -1;
    return Reply();
  }

  // The code of the next whole reply (its last line kept), -1 on a failure.
  int Reply() {
    for (;;) {
      const size_t end = m_buffer.find("\r\n");
      if (end != std::string::npos) {
        m_line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        if (m_line.size() >= 4 && m_line[3] == ' ') return std::atoi(m_line.c_str());
        continue;
      }
      if (m_buffer.size() > (64 << 10)) return -1;
      char chunk[4096];
      const ssize_t n = ::recv(m_control, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  int m_port;
  int m_control = -1;
  std::string m_buffer;
  std::string m_line;
};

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
  // Each upload starts with no copy of its own on the server and nothing
  // left to write back of the last one: a server that first empties an
  // earlier copy, or writes while the kernel writes back the one before,
  // paces the side that comes second in a pair.
  auto settle = [&](const std::string& name) {
    return [&s, name] {
      ::unlink((s.root + "/" + name).c_str());
      ::sync();
    };
  };
  const benchruns::Paired up = benchruns::pairedMedians(
      kPairs, settle("ours.bin"), [&] { check(ClientTransfer(s, true, source, "ours.bin")); }, settle("curl.bin"),
      [&] { check(Curl("-T '" + source + "' '" + url + "/curl.bin'")); });
  const benchruns::Paired down = benchruns::pairedMedians(
      kPairs, none, [&] { check(ClientTransfer(s, false, work + "/ours.down", "ours.bin")); }, none,
      [&] { check(Curl("-o '" + work + "/curl.down' '" + url + "/curl.bin'")); });
  const benchruns::Paired bare = benchruns::pairedMedians(
      kPairs, settle("bare.bin"), [&] { check(BareUpload(s.port).Run(s, source, "bare.bin")); }, settle("curl.bin"),
      [&] { check(Curl("-T '" + source + "' '" + url + "/curl.bin'")); });
  const double mb = static_cast<double>(kBytes) / 1e6;
  auto rate = [mb](double seconds) { return seconds > 0 ? mb / seconds : 0.0; };
  std::printf("%s, 200 MB, medians of %d pairs (load %s, %u cores) %12s %10s\n", s.name.c_str(), kPairs,
              LoadAverage().c_str(), std::thread::hardware_concurrency(), "MB/s", "seconds");
  std::printf("  %-36s %10.1f %10.3f\n", "FtpSession upload", rate(up.a), up.a);
  std::printf("  %-36s %10.1f %10.3f\n", "curl -T", rate(up.b), up.b);
  std::printf("  %-36s %10.1f %10.3f\n", "bare upload, from inside", rate(bare.a), bare.a);
  std::printf("  %-36s %10.1f %10.3f\n", "curl -T, beside it", rate(bare.b), bare.b);
  std::printf("  %-36s %10.1f %10.3f\n", "FtpSession download", rate(down.a), down.a);
  std::printf("  %-36s %10.1f %10.3f\n", "curl -o", rate(down.b), down.b);
  // A pair's ratio is curl's time over ours: its speed ratio.
  const double upRatio = 1 / up.ratio;
  const double downRatio = 1 / down.ratio;
  std::printf("  upload: %.2fx of curl's speed (goal >= 1.2x) %s\n", upRatio, upRatio >= 1.2 ? "met" : "NOT MET");
  std::printf("  bare upload: %.2fx of curl's speed (the most a client can gain on this server)\n", 1 / bare.ratio);
  std::printf("  download: %.2fx of curl's speed (goal > 1.0x) %s\n", downRatio, downRatio > 1.0 ? "met" : "NOT MET");
  std::printf(
      "  cmp upload: %s; cmp download: %s%s\n",
      SameFiles(source, s.root + "/ours.bin") && SameFiles(source, s.root + "/bare.bin") ? "equal" : "DIFFERENT",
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
