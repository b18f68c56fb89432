#pragma once

// Real peers on 127.0.0.1 for network tests: a listener that never answers,
// a free port, and a /usr/bin/python3 server stopped by its pid.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"

extern char** environ;

namespace peers {

// A listening socket on 127.0.0.1 that accepts nothing and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(m_fd); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return m_port; }
  int fd() const { return m_fd; }
  // Whether a client has connected: its connection waits in the queue, since
  // nothing takes it.
  bool Reached() const {
    pollfd p {m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on (for the moment).
inline int FreePort() {
  SilentServer probe;
  return probe.port();
}

inline bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Reads the pipe `fd` into `text` until it holds `needle`, the writer closes
// it, or `limit` has passed; waits on the pipe itself. True when the needle
// came.
inline bool ReadUntil(int fd, std::string& text, const std::string& needle, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(needle) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c[4096];
    const ssize_t n = ::read(fd, c, sizeof c);
    if (n <= 0) return text.find(needle) != std::string::npos;
    text.append(c, static_cast<size_t>(n));
  }
  return true;
}

// /usr/bin/python3 serving a folder (or running a small server script) on
// 127.0.0.1; stopped when the object goes. An argument "PORT" becomes 0: the
// server binds a port the system chooses and names it on its first line of
// output ("PORT n", "n", or http.server's "Serving HTTP on ... port n"), so
// no other process on the machine can take the port between a choice and
// the bind. With `stderrPath` its error output goes to that file instead of
// /dev/null. port() is 0 when the server named no port in time.
class PythonServer {
 public:
  explicit PythonServer(std::vector<std::string> args, const std::string& stderrPath = "") {
    for (auto& a : args)
      if (a == "PORT") a = "0";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/usr/bin/python3"));
    argv.push_back(const_cast<char*>("-u"));  // the port line must not wait in a buffer
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = ::posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
    if (rc != 0) {
      ::close(m_out);
      throw std::runtime_error("cannot start python3");
    }
    m_port = readPort();
  }
  ~PythonServer() {
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
    ::close(m_out);  // kept open till now: a server writing more never meets a closed pipe
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  int port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  // The port named on the first line of output, waiting up to 30 s (a
  // loaded machine starts Python slowly); 0 when none comes.
  int readPort() const {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + testenv::Patience();
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return 0;
      pollfd p {m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c[256];
      const ssize_t n = ::read(m_out, c, sizeof c);
      if (n <= 0) return 0;  // ended without naming a port
      line.append(c, static_cast<size_t>(n));
    }
    line.resize(line.find('\n'));
    size_t at = line.rfind("port ");
    if (at == std::string::npos) at = line.rfind("PORT ");
    at = at == std::string::npos ? 0 : at + 5;
    return std::atoi(line.c_str() + at);
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = 0;
};

}  // namespace peers
