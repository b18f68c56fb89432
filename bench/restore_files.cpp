// Restores of many small files as a user gets them: a tree of 5,000 and
// one of 70,000 small files (100 to 2,100 bytes, text-like, 100 a folder)
// backed up by the backup run into a folder in each packing mode (one
// archive holds at most 7,000 files, so mode 1 has no 70,000-file row),
// then restored into a new folder through the restore window (offscreen):
// every file ticked, the list written as the file selection writes it, the
// window started as its OK button starts it, its status line, progress and
// event pumps all in, its quarter-second start delay left out. Each row
// gives the seconds, the files a second (goal: at least 5,000), for 70,000
// files the time a file against the 5,000-file row of the same mode (goal:
// at most 1.0), and the ratio to `cp -a` of the same tree timed in turn in
// the same run (goal for mode 0: at most 2x), with logging off and on (goal:
// on costs at most a fifth more). Medians of `--runs N` (3) pairs; every
// restored tree is checked against the tree.
//
//   bench_restore_files [--runs N] [--files N[,N...]] [--modes 0,1,2] [--logging 0,1] [--stop 1]
//
// With --stop 1 the process stops itself (SIGSTOP) just before and just
// after each restore, so that `strace -c -f -p` or `perf record -p` can be
// attached to the restore alone; `kill -CONT` lets it go on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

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
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/FormModel.h"
#include "restore/RestoreRun.h"
#include "restoreview/RestoreWindows.h"
#include "restore/VersionRows.h"
#include "restoreview/frmRestoring.h"

#include "bench_data.h"
#include "bench_runs.h"

namespace {

using benchruns::pairedMedians;
using benchruns::shell;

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

// The newest version's request, every file of the run into `into`: the
// restore list holds each path of the version's list, as the file
// selection writes the ticked ones.
std::optional<RestoreRequest> request(const std::string& name, const std::string& into) {
  const auto rows = restore::ParseVersionRows(modGeneral::ReadVersions(modGeneral::SetFilePath(name)));
  if (rows.empty()) return std::nullopt;
  RestoreRequest r = rows.front().Request;
  r.SetName = name;
  r.NewFolder = into;
  std::string list;
  if (platform::fileops::ReadWhole(modGeneral::DataFolder() + "/" + name + ".lst", list) != 0) return std::nullopt;
  std::string ticked;
  std::stringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) ticked += line + "\r\n";
  }
  platform::fileops::WriteWhole(restore::RestoreRun::RestoreListPath(name), ticked);
  return r;
}

// One restore through the window, from its start to its end; the window
// is closed again. The status it ended with, "Done!" for a whole restore.
std::string restoreThroughWindow(const RestoreRequest& r, bool stop) {
  frmRestoring& w = restore::Restoring();
  // The start tick at once: its quarter second is the window's delay, not
  // the restore's.
  w.Timer1->setInterval(0);
  if (stop) {
    std::fprintf(stderr, "restore of %s: pid %d stopped\n", r.SetName.c_str(), ::getpid());
    ::raise(SIGSTOP);
  }
  w.Start(r);
  while (w.Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (stop) ::raise(SIGSTOP);
  const std::string status = w.Run().StatusText();
  w.cmdClose_Click();
  return status;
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
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int runs = 3;
  std::vector<int> counts {5000, 70000};
  std::vector<int> modes {0, 1, 2};
  std::vector<int> logging {0, 1};
  bool stop = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--files") counts = numbers(argv[i + 1]);
    else if (a == "--modes") modes = numbers(argv[i + 1]);
    else if (a == "--logging") logging = numbers(argv[i + 1]);
    else if (a == "--stop") stop = std::atoi(argv[i + 1]) != 0;
  }
  const std::string work = benchruns::workFolder();
  if (work.empty()) return 2;
  ::setenv("QUILLON_HOME", (work + "/home").c_str(), 1);
  platform::ResetProgramFolderCache();
  modLanguages::LoadDefaultMessages();
  std::printf("load average %.2f, %ld cores\n", loadAverage(), ::sysconf(_SC_NPROCESSORS_ONLN));
  bool allEqual = true;
  std::map<std::pair<int, int>, double> perFileAt5000;  // (mode, logging) -> seconds a file
  std::printf("| files | mode | logging | restore s | files/s | per file vs 5,000 | cp -a s | ratio to cp -a |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int files : counts) {
    const std::string tree = work + "/tree" + std::to_string(files);
    ::mkdir(tree.c_str(), 0755);
    generateTree(tree, files);
    for (int mode : modes) {
      const std::string name = "Bench" + std::to_string(files) + "m" + std::to_string(mode);
      const std::string version = work + "/version-" + name;
      if (!backUp(name, tree, version, mode)) {
        // One archive holds at most 7,000 names: no such version to restore.
        std::printf("| %d | %d | - | no version: the backup run failed%s |\n", files, mode,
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
      for (int logged : logging) {
        App().LoggingEnabled = logged != 0;
        const std::string out = work + "/cp";
        bool ok = true;
        const benchruns::Paired p = pairedMedians(
            runs,
            [&] {
              platform::fileops::RemoveTree(into);
              platform::fileops::RemoveFile(platform::ProgramFolder() + "/status.log");
              shell("sync");
            },
            [&] {
              const std::string status = restoreThroughWindow(*r, stop);
              if (status != "Done!") {
                ok = false;
                std::fprintf(stderr, "%s\n", status.c_str());
              }
            },
            [&] {
              platform::fileops::RemoveTree(out);
              shell("sync");
            },
            [&] { shell("cp -a '" + tree + "' '" + out + "'"); });
        App().LoggingEnabled = false;
        platform::fileops::RemoveTree(out);
        const bool equal = ok && shell("diff -r '" + tree + "' '" + into + tree + "'") == 0;
        allEqual = allEqual && equal;
        const double perFile = p.a / files;
        if (files == 5000) perFileAt5000[{mode, logged}] = perFile;
        std::string against = "-";
        if (files != 5000 && perFileAt5000.count({mode, logged})) {
          char t[32];
          std::snprintf(t, sizeof t, "%.2f", perFile / perFileAt5000[{mode, logged}]);
          against = t;
        }
        std::printf("| %d | %d | %s | %.3f | %.0f | %s | %.3f | %.2f |%s\n", files, mode, logged ? "on" : "off", p.a,
                    files / p.a, against.c_str(), p.b, p.ratio, equal ? "" : " DIFFERS");
        std::fflush(stdout);
        platform::fileops::RemoveTree(into);
      }
      platform::fileops::RemoveTree(version);
    }
    platform::fileops::RemoveTree(tree);
  }
  restore::DestroyWindows();
  std::printf("load average %.2f; restored trees %s\n", loadAverage(), allEqual ? "equal" : "DIFFER");
  platform::fileops::RemoveTree(work);
  return allEqual ? 0 : 1;
}
