#pragma once
// What the mail sender tests share: the resolver file seam, dnsmasq and the
// crafted DNS responder as MX peers, and a sender wired to recorders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "common/testenv.h"
#include "mail/clsMailSender.h"
#include "mail/modMXQuery.h"
#include "mail_support.h"
#include "platform/ResolvConf.h"

extern char** environ;

namespace sendertest {

// A peer script under /usr/bin/python3 on 127.0.0.1 whose first stdout line
// is its port (TCP or UDP); ended by its pid when the object goes.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/usr/bin/python3"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = ::posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start /usr/bin/python3");
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + testenv::Patience();
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p {fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) {
      stop();
      throw std::runtime_error("the peer gave no port");
    }
  }
  ~Peer() { stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int port() const { return m_port; }

 private:
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  pid_t m_pid = -1;
  int m_port = 0;
};

// Writes a resolver file in a scratch folder; the options a look-up is
// made with to read it, with the DNS port and reply limit given.
inline platform::ResolverOptions UseResolvConf(const std::string& text, int port = 53,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const std::string path = testenv::MakeScratchFolder("resolv") + "/resolv.conf";
  testenv::WriteFile(path, text);
  return {.path = path, .port = port, .replyLimit = limit};
}

// dnsmasq on 127.0.0.1 with the two MX records of example.test; stopped by
// its pid.
class Dnsmasq {
 public:
  Dnsmasq() {
    m_port = peers::FreePort();
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--pid-file=",
                                     "--log-facility=-",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=" + std::to_string(m_port),
                                     "--mx-host=example.test,mx20.example.test,20",
                                     "--mx-host=example.test,mx10.example.test,10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its log goes to a pipe: "started" is written once it listens.
    int log[2];
    if (::pipe2(log, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log[1], 2);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(log[1]);
    m_log = log[0];
    if (rc != 0) {
      ::close(m_log);
      throw std::runtime_error("cannot start dnsmasq");
    }
  }
  ~Dnsmasq() {
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
    ::close(m_log);  // kept open till now: a server logging more never meets a closed pipe
  }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;
  int port() const { return m_port; }
  const platform::ResolverOptions& options() const { return m_options; }

  // Once it listens, makes the options of a look-up at this server
  // (options()), and checks that it answers.
  bool UseAndWait(const std::string& resolv = "nameserver 127.0.0.1\nsearch example.test\n") {
    std::string log;
    if (!peers::ReadUntil(m_log, log, "started", testenv::Patience())) return false;
    m_options = UseResolvConf(resolv, m_port);
    try {
      return !modMXQuery::Resolver(m_options).MXQueryDomain("example.test").empty();
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  pid_t m_pid = -1;
  int m_log = -1;
  int m_port = 0;
  platform::ResolverOptions m_options;
};

// The crafted responder in one mode.
class DnsResponder {
 public:
  explicit DnsResponder(const std::string& mode) : m_peer({mailtest::PeerScript("dns_responder.py"), mode}) {}
  int port() const { return m_peer.port(); }

 private:
  Peer m_peer;
};

// A sender whose events are recorded.
struct Recorder {
  explicit Recorder(clsMailSender& s) {
    QObject::connect(&s, &clsMailSender::Status, [this](const std::string& t) { statuses.push_back(t); });
    QObject::connect(&s, &clsMailSender::SendFailed, [this](const std::string& t) { failures.push_back(t); });
    QObject::connect(&s, &clsMailSender::SendSuccesful, [this] { ++successes; });
    QObject::connect(&s, &clsMailSender::Progress, [this](std::int32_t p) { progress.push_back(p); });
  }
  bool Saw(const std::string& status) const {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
  }
  std::string All() const {
    std::string out;
    for (const auto& s : statuses) out += s + "\n";
    for (const auto& f : failures) out += f + "\n";
    return out;
  }
  std::vector<std::string> statuses;
  std::vector<std::string> failures;
  std::vector<std::int32_t> progress;
  int successes = 0;
};

}  // namespace sendertest
