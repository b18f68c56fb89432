// Restores of many small files: a tree of 5,000 and one of 70,000 small
// files (100 to 2,100 bytes, text-like, 100 a folder) backed up by the
// backup run into a folder in each packing mode (one archive holds at most
// 7,000 files, so mode 1 has no 70,000-file row), then restored by the
// restore run into a new folder. Each row prints the seconds, the files a
// second (goal: at least 2,000 on 8 cores) and, for 70,000 files, the time
// a file against the 5,000-file row of the same mode (goal: at most 1.0).
// The no-packing rows are set beside `cp -a` of the same tree (goal: at
// most 2x). Best of `--runs N` (2) restores each; every restored tree is
// checked against the tree.
//
//   bench_restore_files [--runs N] [--files N[,N...]] [--modes 0,1,2] [--stop 1]
//
// With --stop 1 the process stops itself (SIGSTOP) just before and just
// after each restore, so that `strace -c -f -p` or `perf record -p` can be
// attached to the restore alone; `kill -CONT` lets it go on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/BackupRun.h"
#include "engine/RunStatusSink.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRun.h"
#include "restore/VersionRows.h"

#include "bench_data.h"
#include "bench_runs.h"

namespace {

using benchruns::bestOf;
using benchruns::shell;

struct NoPrompt : OverwritePrompt {
  int ask(const OverwriteQuestion&) override { return kReplaceNo; }
};

void generateTree(const std::string& root, int files) {
  benchdata::Rng rng {0x2545F4914F6CDD1Dull + static_cast<unsigned>(files)};
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
    const size_t size = 100 + rng.next() % 2000;
    std::ofstream(folder + "/f" + std::to_string(i) + ".txt", std::ios::binary) << benchdata::textLike(rng, size);
  }
}

// One backup run of `tree` into `folder` in the given mode; the set is
// named `name`.
bool backUp(const std::string& name, const std::string& tree, const std::string& folder, int mode) {
  ::mkdir(folder.c_str(), 0755);
  SetState s;
  benchruns::folderSet(s, name, tree, folder);
  BackupItem& item = s.CurrentItem;
  item.Compression = static_cast<CompressionMode>(mode);
  item.ZIPName = "bench.zip";
  std::string stored = s.ProjectData;
  if (modGeneral::SaveProject(item.ItemName, stored).failed()) return false;
  engine::RunStatusSink sink;
  engine::BackupRun run(sink);
  run.RunBackup(s);
  return run.RunOK();
}

// The newest version's request, every file of the run into `into`.
std::optional<RestoreRequest> request(const std::string& name, const std::string& into) {
  const auto rows = restore::ParseVersionRows(modGeneral::ReadVersions(modGeneral::SetFilePath(name)));
  if (rows.empty()) return std::nullopt;
  RestoreRequest r = rows.front().Request;
  r.SetName = name;
  r.NewFolder = into;
  std::string list;
  if (platform::fileops::ReadWhole(modGeneral::DataFolder() + "/" + name + ".lst", list) != 0) return std::nullopt;
  platform::fileops::WriteWhole(restore::RestoreRun::RestoreListPath(name), list);
  return r;
}

std::vector<int> numbers(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::atoi(part.c_str()));
  return out;
}

double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 2;
  std::vector<int> counts {5000, 70000};
  std::vector<int> modes {0, 1, 2};
  bool stop = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--files") counts = numbers(argv[i + 1]);
    else if (a == "--modes") modes = numbers(argv[i + 1]);
    else if (a == "--stop") stop = std::atoi(argv[i + 1]) != 0;
  }
  const std::string work = benchruns::workFolder();
  if (work.empty()) return 2;
  ::setenv("QUILLON_HOME", (work + "/home").c_str(), 1);
  platform::ResetProgramFolderCache();
  std::printf("load average %.2f, %ld cores\n", loadAverage(), ::sysconf(_SC_NPROCESSORS_ONLN));
  bool allEqual = true;
  std::map<int, double> perFileAt5000;  // mode -> seconds a file
  std::printf("| files | mode | restore s | files/s | per file vs 5,000 | cp -a s | ratio to cp -a |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int files : counts) {
    const std::string tree = work + "/tree" + std::to_string(files);
    ::mkdir(tree.c_str(), 0755);
    generateTree(tree, files);
    double cp = 0;
    for (int mode : modes) {
      const std::string name = "Bench" + std::to_string(files) + "m" + std::to_string(mode);
      const std::string version = work + "/version-" + name;
      if (!backUp(name, tree, version, mode)) {
        // One archive holds at most 7,000 names: no such version to restore.
        std::printf("| %d | %d | no version: the backup run failed%s |\n", files, mode,
                    mode == 1 && files > 7000 ? " (one archive holds at most 7,000 files)" : "");
        platform::fileops::RemoveTree(version);
        continue;
      }
      const std::string into = work + "/restored";
      const auto r = request(name, into);
      if (!r) {
        std::fprintf(stderr, "no version of %s\n", name.c_str());
        return 1;
      }
      restore::RestoreStatusSink sink;
      NoPrompt prompt;
      bool ok = true;
      const double seconds = bestOf(
          runs,
          [&] {
            platform::fileops::RemoveTree(into);
            shell("sync");
          },
          [&] {
            platform::RunControl control;
            restore::RestoreRun run(sink, prompt, control);
            if (stop) {
              std::fprintf(stderr, "restore of %d files in mode %d: pid %d stopped\n", files, mode, ::getpid());
              ::raise(SIGSTOP);
            }
            run.RestoreBackup(*r);
            if (stop) ::raise(SIGSTOP);
            ok = ok && run.StatusText() == "Done!";
            if (!ok) std::fprintf(stderr, "%s\n", run.StatusText().c_str());
          });
      const bool equal = ok && shell("diff -r '" + tree + "' '" + into + tree + "'") == 0;
      allEqual = allEqual && equal;
      const double perFile = seconds / files;
      if (files == 5000) perFileAt5000[mode] = perFile;
      std::string against = "-";
      if (files != 5000 && perFileAt5000.count(mode)) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", perFile / perFileAt5000[mode]);
        against = t;
      }
      std::string cpText = "-", ratio = "-";
      if (mode == 0) {
        const std::string out = work + "/cp";
        cp = bestOf(
            runs,
            [&] {
              platform::fileops::RemoveTree(out);
              shell("sync");
            },
            [&] { shell("cp -a '" + tree + "' '" + out + "'"); });
        platform::fileops::RemoveTree(out);
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", cp);
        cpText = t;
        std::snprintf(t, sizeof t, "%.2f", seconds / cp);
        ratio = t;
      }
      std::printf("| %d | %d | %.3f | %.0f | %s | %s | %s |%s\n", files, mode, seconds, files / seconds,
                  against.c_str(), cpText.c_str(), ratio.c_str(), equal ? "" : " DIFFERS");
      std::fflush(stdout);
      platform::fileops::RemoveTree(into);
      platform::fileops::RemoveTree(version);
    }
    platform::fileops::RemoveTree(tree);
  }
  std::printf("load average %.2f; restored trees %s\n", loadAverage(), allEqual ? "equal" : "DIFFER");
  platform::fileops::RemoveTree(work);
  return allEqual ? 0 : 1;
}
