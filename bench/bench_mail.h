#pragma once

// What the mail benchmarks share: the process's peak memory, a file of bytes
// that do not pack, and the scripted SMTP server that takes a mail and drops
// it. Built where QUILLON_SOURCE_DIR names the source tree (the server's
// script lives in it).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace benchmail {

// The peak resident size of this process in KiB.
inline long PeakKiB() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes `bytes` random bytes (the same ones each time) to path.
inline void WriteRandomFile(const std::string& path, std::size_t bytes) {
  std::mt19937_64 gen(7);
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& v : block) v = gen();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// The scripted SMTP server on 127.0.0.1, started for the benchmark's length;
// `port` is 0 or less where it did not say where it listens.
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
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
};

}  // namespace benchmail
