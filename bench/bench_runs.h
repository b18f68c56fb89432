#pragma once

// What the archive benchmarks share: a shell command's exit code, the best
// time of a few runs, and a whole tree read into memory for comparing.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/FileOps.h"

namespace benchruns {

inline int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shortest of `runs` timings of fn, each after its own prepare.
inline double bestOf(int runs, const std::function<void()>& prepare, const std::function<void()>& fn) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Every file below root by relative path with its bytes; with `folders`,
// every folder too, as "path/" with no bytes.
inline void collect(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out,
                    bool folders) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(rel.empty() ? root : root + "/" + rel, entries);
  for (const auto& e : entries) {
    std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isFolder) {
      collect(root, r, out, folders);
      if (folders) out[r + "/"] = "";
    } else {
      std::string data;
      platform::fileops::ReadWhole(root + "/" + r, data);
      out[r] = std::move(data);
    }
  }
}

}  // namespace benchruns
