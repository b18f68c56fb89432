#pragma once

// What the archive benchmarks share: a shell command's exit code, the best
// time of a few runs, a whole tree read into memory for comparing, the
// files below a folder in the order a backup lists them, an archive
// unpacked by our unzip library, the process's peak memory, a working
// folder of the benchmark's own and a set that backs a tree up into a
// folder.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/UnzipLib.h"
#include "foundation/BackupItem.h"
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

// Medians of `runs` timings of a and of b, taken in turn (a b a b ...) so
// that a machine whose speed drifts slows both alike, and the median of the
// ratios pair by pair.
struct Paired {
  double a = 0;
  double b = 0;
  double ratio = 0;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline Paired pairedMedians(int runs, const std::function<void()>& prepareA, const std::function<void()>& a,
                            const std::function<void()>& prepareB, const std::function<void()>& b) {
  std::vector<double> as, bs, ratios;
  auto timed = [](const std::function<void()>& prepare, const std::function<void()>& fn) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int r = 0; r < runs; ++r) {
    as.push_back(timed(prepareA, a));
    bs.push_back(timed(prepareB, b));
    ratios.push_back(as.back() / bs.back());
  }
  return {median(as), median(bs), median(ratios)};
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

// The files below a folder, in name order, as the backup lists them.
inline void filesBelow(const std::string& folder, std::vector<std::string>& out) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(folder, entries);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.isFolder) filesBelow(path, out);
    else out.push_back(path);
  }
}

// Unpacks the whole archive into folder with its folder names, quietly, as
// the restore does: the unzip library's status.
inline int unpackWhole(const std::string& zip, const std::string& folder) {
  archive::UnzipOptions o;
  o.ZipFile = zip;
  o.ExtractFolder = folder;
  o.UseFolderNames = 1;
  o.Quiet = 2;
  archive::UnzipNameList none;
  archive::UnzipCallbacks cb;
  return archive::Wiz_SingleEntryUnzip(0, none, 0, none, o, cb);
}

// The peak resident memory of this process in KiB (VmHWM): that of the
// program it became at exec, unlike the rusage a parent gets, which keeps
// the parent's own peak when the child was started from its memory.
inline long ownPeak() {
  std::string status;
  platform::fileops::ReadWhole("/proc/self/status", status);
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A new folder of the benchmark's own below $TMPDIR (or /tmp); "" after
// saying why where none could be made.
inline std::string workFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = std::string(tmpdir ? tmpdir : "/tmp") + "/quillon-bench-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    return "";
  }
  return buf.data();
}

// Makes s a set named `name` that never ran and backs up every file of
// `tree` into the local folder `folder`, keeping one version; packing and
// the rest are the caller's.
inline void folderSet(SetState& s, const std::string& name, const std::string& tree, const std::string& folder) {
  BackupItem& item = s.CurrentItem;
  item.ItemName = name;
  item.Include = "*.*";
  item.UseTimeStamp = 0;
  item.RotationType = 1;
  item.DestCount = 1;
  item.Destinations[1].Type = destFolder;
  item.Destinations[1].LocalFolder = folder;
  s.CurrentDestination = 1;
  s.globalfiles = {tree};
  s.globalVersions = {"", ""};
  s.ProjectData = "<STATS>\r\nStatus=Never ran\r\nCurrentDestination=1\r\n</STATS>\r\n\r\n<FILES>\r\n" + tree +
                  "\r\n</FILES>\r\n\r\n<VERSIONS>\r\n</VERSIONS>\r\n";
}

}  // namespace benchruns
