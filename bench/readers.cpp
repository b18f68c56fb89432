// Time and memory of two readers of outside text at 1x, 10x and 100x their
// input: the MLSD listing parser (one line of distinct facts, one line of a
// fact repeated, and many ordinary lines) and the version list reader (a
// list of short rows, the dearest per byte). Each measure runs in a child
// process, so that one that does not end within the limit (`--limit S`,
// 60 s of CPU time) is shown as such, and so that the list reader's peak
// is its own: the growth of the child's resident size while it reads,
// beside the list's size. Goals: time linear in the input (each step of
// ten about ten times the one before), the list reader's peak under four
// times the list.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/VersionLines.h"
#include "ftp/clsFtpFiles.h"
#include "platform/FileOps.h"

namespace {

long statusKb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      kb = std::atol(line + n + 1);
      break;
    }
  std::fclose(f);
  return kb;
}

struct Measure {
  double seconds = -1;  // -1: did not end within the limit
  double peakMiB = 0;
  long result = 0;
};

// `work` in a child with a CPU-time limit; its seconds, the growth of its
// resident size and what it returned.
Measure inChild(int limitSeconds, const std::function<long()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rlimit cpu {static_cast<rlim_t>(limitSeconds), static_cast<rlim_t>(limitSeconds) + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const long before = statusKb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    Measure m;
    m.result = work();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakMiB = static_cast<double>(statusKb("VmHWM") - before) / 1024.0;
    if (::write(fds[1], &m, sizeof m) != sizeof m) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measure m;
  if (::read(fds[0], &m, sizeof m) != sizeof m) m = {};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return m;
}

std::string distinctFacts(size_t bytes) {
  std::string line = "type=file;size=1;";
  for (size_t i = 0; line.size() < bytes; ++i) line += "x." + std::to_string(i) + "=1;";
  return line + " name\r\n";
}

std::string repeatedFact(size_t bytes) {
  std::string line = "type=file;size=1;";
  while (line.size() < bytes) line += "x.same=1;";
  return line + " name\r\n";
}

std::string ordinaryLines(size_t bytes) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i)
    text += "type=file;size=" + std::to_string(i * 37) + ";modify=20261212124700;perm=adfrw;unix.mode=0644; file " +
            std::to_string(i) + ".txt\r\n";
  return text;
}

void printRow(const char* what, size_t bytes, const Measure& m, int limit, bool memory) {
  std::printf("%-28s %10.2f MB  ", what, static_cast<double>(bytes) / 1e6);
  if (m.seconds < 0) std::printf("   over %d s of CPU", limit);
  else std::printf("%10.4f s", m.seconds);
  if (memory && m.seconds >= 0)
    std::printf("  peak %8.1f MiB (%.2fx the list)", m.peakMiB,
                m.peakMiB * 1024 * 1024 / static_cast<double>(bytes));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int limit = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--limit") == 0) limit = std::atoi(argv[i + 1]);

  struct Kind {
    const char* name;
    std::string (*make)(size_t);
    size_t base;
  } kinds[] = {{"MLSD distinct facts", distinctFacts, 10'000},
               {"MLSD one fact repeated", repeatedFact, 10'000},
               {"MLSD ordinary lines", ordinaryLines, 100'000}};
  for (const Kind& k : kinds)
    for (size_t scale : {1, 10, 100}) {
      const std::string text = k.make(k.base * scale);
      const Measure m = inChild(limit, [&] {
        const auto files = ftp::ParseMlsdListing(text);
        return files ? static_cast<long>(files->Count()) : -1L;
      });
      printRow(k.name, text.size(), m, limit, false);
    }

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-bench-readers-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  for (size_t scale : {1, 10, 100}) {
    // Rows of a two-letter name and a length: "/ab\t7\r\n".
    const size_t bytes = (size_t {64} << 20) / 100 * scale;
    const std::string path = dir + "/list.lst";
    size_t written = 0;
    {
      std::ofstream out(path, std::ios::binary);
      out << "#\tbytes\r\n";
      std::string chunk;
      for (size_t i = 0; written < bytes; ++i) {
        chunk += '/';
        chunk += static_cast<char>('a' + i % 26);
        chunk += static_cast<char>('a' + i / 26 % 26);
        chunk += "\t7\r\n";
        if (chunk.size() >= 1 << 16) {
          out << chunk;
          written += chunk.size();
          chunk.clear();
        }
      }
    }
    const Measure m = inChild(limit, [&] {
      const modGeneral::CheckedList list = modGeneral::ReadCheckedList(path);
      long rows = 0;
      for (const auto& f : list.files) rows += f.size == 7;
      return list.err == 0 ? rows : -1L;
    });
    printRow("version list, short rows", written, m, limit, true);
    platform::fileops::RemoveFile(path);
  }
  platform::fileops::RemoveTree(dir);
  return 0;
}
