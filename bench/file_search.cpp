// Times the file search against GNU find on one tree of 100,000 files:
//   findfiles(D, "*.*")   versus   find D -xtype f
// Each side gets a warm-up run, then the best of three is taken. Prints both
// times, their ratio (the goal is at most 1.2) and both counts, which must
// agree; exits non-zero when they do not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/clsdirsearch.h"
#include "platform/FileOps.h"

namespace {

constexpr int kTop = 10;
constexpr int kMid = 10;
constexpr int kFilesPerFolder = 1000;  // 10 * 10 * 1000 = 100,000 files

void buildTree(const std::string& root) {
  for (int a = 0; a < kTop; ++a) {
    for (int b = 0; b < kMid; ++b) {
      const std::string folder = root + "/top" + std::to_string(a) + "/mid" + std::to_string(b);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string path = folder + "/file" + std::to_string(f) + (f % 3 ? ".txt" : ".DAT");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          std::perror(path.c_str());
          std::exit(2);
        }
        ::close(fd);
      }
    }
  }
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class Fn>
double bestOfThree(Fn&& run) {
  run();  // warm-up: both sides then read from a warm cache
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

std::size_t runFind(const std::string& root) {
  const std::string command = "find '" + root + "' -xtype f";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  std::size_t lines = 0;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) lines += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
  ::pclose(p);
  return lines;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-bench-XXXXXX";
  if (!::mkdtemp(root.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  std::printf("building %d files under %s\n", kTop * kMid * kFilesPerFolder, root.c_str());
  buildTree(root);

  clsdirsearch search;
  std::size_t ourCount = 0;
  const double ours = bestOfThree([&] {
    search.findfiles(root, "*.*");
    ourCount = search.filesfound().Count();
    benchmark::DoNotOptimize(ourCount);
  });
  std::size_t findCount = 0;
  const double theirs = bestOfThree([&] { findCount = runFind(root); });

  std::printf("findfiles *.*       %8.3f s  %zu files\n", ours, ourCount);
  std::printf("find D -xtype f     %8.3f s  %zu files\n", theirs, findCount);
  std::printf("ratio               %8.2f  (goal <= 1.2)\n", theirs > 0 ? ours / theirs : 0.0);
  std::printf("counts              %s\n", ourCount == findCount ? "agree" : "DIFFER");

  platform::fileops::RemoveTree(root);
  return ourCount == findCount ? 0 : 1;
}
