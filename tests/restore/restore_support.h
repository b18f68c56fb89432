#pragma once
// Fixtures of the restore-run tests: a small source tree, stored versions
// made with Info-ZIP and the archive cipher, the restore list, a recording
// status sink and a scripted overwrite prompt.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/modHEX.h"
#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRun.h"
#include "restore/VersionRows.h"
#include "unzip_support.h"

namespace restore_test {

using testenv::Quote;
using unzip_test::Sh;

struct RecordingSink : restore::RestoreStatusSink {
  std::vector<std::string> statuses;
  std::vector<std::string> logged;
  int countdownSteps = 0;
  std::string outcome;  // the last heading, and whether it was a success
  bool outcomeOk = false;
  std::function<void(const std::string&)> onStatus;
  std::function<void(const std::string&)> onLogged;
  void ShowStatus(const std::string& t) override {
    statuses.push_back(t);
    if (onStatus) onStatus(t);
  }
  void Logged(const std::string& l) override {
    logged.push_back(l);
    if (onLogged) onLogged(l);
  }
  void ShowOutcome(bool ok, const std::string& text) override {
    outcomeOk = ok;
    outcome = text;
  }
  void FirstCountdownStep() override { ++countdownSteps; }
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;  // bytes, announced size
  void DownloadProgress(std::int64_t bytes, std::int64_t total) override { progress.emplace_back(bytes, total); }
  bool HasLine(const std::string& l) const {
    for (const auto& x : logged)
      if (x == l) return true;
    return false;
  }
};

// Answers from a script, in order; a question beyond the script fails the test.
struct ScriptedPrompt : OverwritePrompt {
  std::deque<int> answers;
  std::vector<OverwriteQuestion> asked;
  std::function<void()> onAsk;
  int pending = kReplaceNone;
  void ask(const OverwriteQuestion& q) override {
    asked.push_back(q);
    if (onAsk) onAsk();
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question for " << q.Target;
      pending = kReplaceNo;
      return;
    }
    pending = answers.front();
    answers.pop_front();
  }
  int answer() override { return pending; }
};

// The path without its leading "/".
inline std::string Rest(const std::string& path) { return platform::SplitRoot(path)->rest; }

// No restore folder left in tmp/.
inline bool NoRestoreFolderLeft() {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(platform::ProgramFolder() + "/tmp", entries);
  for (const auto& e : entries)
    if (e.name.rfind("restore-", 0) == 0) return false;
  return true;
}

// Names below a folder that look like our temporaries (and the temporaries
// written on the way to them).
inline void CollectTemporaries(const std::string& folder, std::vector<std::string>& names) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(folder, entries);
  for (const auto& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.name.rfind(".quillon-", 0) == 0 || e.name.rfind("..quillon-", 0) == 0) names.push_back(path);
    if (e.isFolder && !e.isLink) CollectTemporaries(path, names);
  }
}
inline std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> names;
  CollectTemporaries(root, names);
  return names;
}

// A source tree, a version folder and a new folder in one scratch folder.
struct Scene {
  std::string root = testenv::MakeScratchFolder("restore");
  std::string src = root + "/src";
  std::string version = root + "/version";
  std::string fresh = root + "/new";
  std::vector<std::string> files;  // absolute source paths, in list order
  std::string setName = "Docs";

  Scene() {
    Add("a.txt", "alpha\n");
    Add("sub/b.bin", std::string("\0\1\2binary\xff", 10));
    Add("sub/deeper/c d.txt", "with a blank\n");
    Add("empty.txt", "");
    platform::fileops::MakeFolder(version, 0700);
  }

  void Add(const std::string& rel, const std::string& data) {
    unzip_test::MakeFile(src + "/" + rel, data);
    files.push_back(src + "/" + rel);
  }

  // Stores the version as a backup in the given mode would.
  void Store(int compression, int encryption, const std::string& archiveName = "My_Backup.zip",
             const std::string& password = "pw") {
    if (compression == 1) {
      std::string names;
      for (const auto& f : files) names += " " + Quote(Rest(f));
      std::string out;
      ASSERT_EQ(Sh("cd / && zip -q -X " + Quote(version + "/" + archiveName) + names, &out), 0) << out;
      if (encryption == 1) Encipher(version + "/" + archiveName, password);
      return;
    }
    for (const auto& f : files) {
      const std::string stored = version + "/" + Rest(f) + (compression == 2 ? ".zip" : "");
      std::string out;
      if (compression == 2) {
        std::error_code ignored;
        std::filesystem::create_directories(stored.substr(0, stored.rfind('/')), ignored);
        ASSERT_EQ(Sh("cd / && zip -q -X " + Quote(stored) + " " + Quote(Rest(f)), &out), 0) << out;
      } else {
        unzip_test::MakeFile(stored, testenv::ReadFile(f));
      }
      if (encryption == 1) Encipher(stored, password);
    }
  }

  static void Encipher(const std::string& path, const std::string& password) {
    modHEX::EncryptFile(path, path + ".bf", password);
    platform::fileops::RemoveFile(path);
  }

  void WriteList(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    testenv::WriteFile(restore::RestoreRun::RestoreListPath(setName), text);
  }
  void WriteList() { WriteList(files); }

  RestoreRequest Request(int compression, int encryption, bool toNewFolder = true) const {
    RestoreRequest r;
    r.SetName = setName;
    r.Version.kind = "LAN";
    r.Version.folder = version;
    r.NewFolder = toNewFolder ? fresh : "";
    r.Compression = compression;
    r.Encryption = encryption;
    r.ArchivePassword = "pw";
    r.ArchiveName = "My_Backup.zip";
    return r;
  }

  std::string Restored(const std::string& source) const { return fresh + "/" + Rest(source); }
};

// Empty folders a backup must give back: at the top of the source, nested
// below folders that hold nothing else, and beside files; with modes a
// restore must not lose and times in the past.
struct EmptyFolder {
  std::string rel;
  mode_t mode;
  time_t mtime;
};
inline const std::vector<EmptyFolder> kEmptyFolders = {
    {"empty top", 0755, 1500000000},
    {"nest/deeper/deepest", 0700, 1400000000},
    {"sub/locked", 0555, 1300000000},
    {"sub/private", 0700, 946684800},
};

// Makes kEmptyFolders below root (each time set once its folder is whole).
inline void AddEmptyFolders(const std::string& root) {
  for (const EmptyFolder& f : kEmptyFolders) {
    const std::string path = root + "/" + f.rel;
    std::error_code failed;
    std::filesystem::create_directories(path, failed);
    ASSERT_FALSE(failed) << path;
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0) << path;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {f.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
}

// Each of kEmptyFolders is below root, empty, with its mode and time.
inline void ExpectEmptyFolders(const std::string& root) {
  for (const EmptyFolder& f : kEmptyFolders) {
    SCOPED_TRACE(root + "/" + f.rel);
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/" + f.rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_EQ(st.st_mtime, f.mtime);
    std::vector<platform::fileops::Entry> entries;
    EXPECT_EQ(platform::fileops::ListFolder(root + "/" + f.rel, entries), 0);
    EXPECT_TRUE(entries.empty());
  }
}

// What this process holds open at or below any of `folders` (as
// /proc/self/fd names it): only the descriptors under a test's own folders,
// never a count of the process's.
inline std::vector<std::string> HeldOpenBelow(const std::vector<std::string>& folders) {
  std::vector<std::string> held;
  std::vector<platform::fileops::Entry> fds;
  platform::fileops::ListFolder("/proc/self/fd", fds);
  char link[4096];
  for (const auto& fd : fds) {
    const ssize_t n = ::readlink(("/proc/self/fd/" + fd.name).c_str(), link, sizeof link);
    if (n <= 0) continue;
    const std::string target(link, static_cast<size_t>(n));
    for (const std::string& f : folders)
      if (!f.empty() && target.compare(0, f.size(), f) == 0 && (target.size() == f.size() || target[f.size()] == '/'))
        held.push_back(target);
  }
  return held;
}

inline void ResetRunState() {
  platform::fileops::ClearFaults();
  modGeneral::DataFolder();
}

// A restore run driven without a window: Run takes one restore to its end
// and keeps what it listed and showed.
struct WindowlessRestore {
  // `prepare` sets the run up before it starts (its FTP watchdog).
  restore::RestoreRun::End Run(const RestoreRequest& r, const std::function<void(restore::RestoreRun&)>& prepare = {}) {
    restore::RestoreRun run(sink, prompt, control);
    if (prepare) prepare(run);
    run.RestoreBackup(r);
    failures = run.Failures();
    status = run.StatusText();
    endFailure = run.EndFailure();
    workFolder = run.WorkFolder();
    noFolderLeft = NoRestoreFolderLeft();
    std::vector<std::string> folders = watched;
    folders.insert(folders.end(), {r.Version.folder, r.NewFolder});
    heldOpen = HeldOpenBelow(folders);
    return run.Ending();
  }

  // The reason listed for one source path, or "" when it came back.
  std::string FailureOf(const std::string& path) const {
    for (const auto& f : failures)
      if (f.path == path) return f.reason;
    return {};
  }

  RecordingSink sink;
  ScriptedPrompt prompt;
  // The restore's Cancel, as its window holds it.
  platform::RunControl control;
  std::vector<restore::NotRestored> failures;
  std::string status;
  platform::Failure endFailure;  // what ended it as Failed
  // Seen as the run ended, before its destruction could tidy anything up:
  // its working folder ("" once removed), and whether no restore folder is left.
  std::string workFolder;
  bool noFolderLeft = false;
  // What the process still held open under the version's folder, the new
  // folder and the `watched` ones (a restore in place writes there): nothing,
  // whether the run finished, failed or was cancelled.
  std::vector<std::string> heldOpen;
  std::vector<std::string> watched;
};

// Every case a windowless restore; Run also checks that the restore left no
// working folder behind.
class RestoreFixture : public ::testing::Test, protected WindowlessRestore {
 protected:
  void SetUp() override { ResetRunState(); }
  void TearDown() override { ResetRunState(); }

  restore::RestoreRun::End Run(const RestoreRequest& r, const std::function<void(restore::RestoreRun&)>& prepare = {}) {
    const restore::RestoreRun::End end = WindowlessRestore::Run(r, prepare);
    EXPECT_TRUE(workFolder.empty());
    EXPECT_TRUE(noFolderLeft);
    EXPECT_TRUE(heldOpen.empty()) << heldOpen.front();
    return end;
  }
};

// The request the version picker and the file selection hand over for the
// newest version of a set backed up by a run: every file of that run, into
// `newFolder`. The restore list is written as the selection writes it.
// nullopt when the set has no version.
inline std::optional<RestoreRequest> NewestVersionRequest(const std::string& setName, const std::string& newFolder) {
  const auto rows = restore::ParseVersionRows(modGeneral::ReadVersions(modGeneral::SetFilePath(setName)));
  if (rows.empty()) return std::nullopt;
  RestoreRequest r = rows.front().Request;
  r.SetName = setName;
  r.NewFolder = newFolder;
  testenv::WriteFile(restore::RestoreRun::RestoreListPath(setName),
                     testenv::ReadFile(modGeneral::DataFolder() + "/" + setName + ".lst"));
  return r;
}

}  // namespace restore_test
