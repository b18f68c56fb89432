// The headless restore run: versions in a folder, restored into a new folder
// or in place, and every way a file can fail to come back.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include "common/random_bytes.h"
#include "common/threads.h"
#include "foundation/VersionLines.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/ProgramFolder.h"
#include "restore_support.h"

namespace {

using namespace restore_test;
using restore::RestoreRun;
using testthreads::Threads;
using testthreads::WorkersRunning;

using RestoreRunTest = RestoreFixture;

// Every way a version is stored: packing 1, 2 and 0, each plain and enciphered.
struct PackingMode {
  int compression;
  int encryption;
};
constexpr PackingMode kEveryPackingMode[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}};

TEST_F(RestoreRunTest, EachPackingModeRestoresTheTreeIntoANewFolder) {
  for (const PackingMode& c : kEveryPackingMode) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + " cipher " + std::to_string(c.encryption));
    Scene s;
    s.Store(c.compression, c.encryption);
    s.WriteList();
    EXPECT_EQ(Run(s.Request(c.compression, c.encryption)), RestoreRun::End::Finished);
    EXPECT_EQ(status, "Done!");
    EXPECT_TRUE(failures.empty()) << failures.front().path << ": " << failures.front().reason;
    EXPECT_EQ(Sh("diff -r " + Quote(s.src) + " " + Quote(s.fresh + "/" + Rest(s.src))), 0);
    EXPECT_EQ(sink.countdownSteps, 1);
    sink = {};
  }
}

// An empty folder listed with a final "/" is made with the mode and time its
// version keeps, where the version's list records none: from the archive's
// folder entry, or the plain copy's folder. An archive and a list of the
// older kind, with no folder entries, restore as they always did. A file in
// a folder's place fails that folder alone.
TEST_F(RestoreRunTest, EmptyFoldersComeFromTheVersionItself) {
  struct Case {
    const char* what;
    int compression;
    bool folderEntries;  // the version holds the empty folder
  } cases[] = {
      {"an archive with folder entries", 1, true},
      {"a plain copy", 0, true},
      {"an older archive and list", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const std::string hollow = s.src + "/sub/hollow";
    ASSERT_EQ(Sh("mkdir -p " + Quote(hollow) + " && chmod 0750 " + Quote(hollow) + " && touch -d @1400000000 " +
                 Quote(hollow)),
              0);
    s.Store(c.compression, 0);
    std::vector<std::string> lines = s.files;
    if (c.folderEntries) {
      const std::string add =
          c.compression == 1 ? "cd / && zip -q " + Quote(s.version + "/My_Backup.zip") + " " + Quote(Rest(hollow) + "/")
                             : "cp -a " + Quote(hollow) + " " + Quote(s.version + hollow);
      std::string out;
      ASSERT_EQ(Sh(add, &out), 0) << out;
      lines.push_back(hollow + "/");
    }
    // The list of a version made before sizes and folders were kept.
    std::string old;
    for (const auto& f : s.files) old += f + "\r\n";
    testenv::WriteFile(s.root + "/old.lst", old);
    s.WriteList(lines);
    RestoreRequest r = s.Request(c.compression, 0);
    r.FileList = s.root + "/old.lst";
    EXPECT_EQ(Run(r), RestoreRun::End::Finished);
    EXPECT_EQ(status, "Done!");
    EXPECT_EQ(Sh("diff -r " + Quote(s.src) + " " + Quote(s.fresh + s.src)), c.folderEntries ? 0 : 1);
    struct stat st {};
    if (c.folderEntries) {
      ASSERT_EQ(::lstat((s.fresh + hollow).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u);
      EXPECT_EQ(st.st_mtime, 1400000000);
      // Restored again in place of a file of that name: that folder fails.
      ASSERT_EQ(Sh("rm -rf " + Quote(s.fresh + hollow) + " && touch " + Quote(s.fresh + hollow)), 0);
      prompt.answers = {kReplaceYesToAll};
      Run(r);
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(FailureOf(hollow + "/"), "could not be written (something other than a folder is in the way)");
    } else {
      EXPECT_NE(::lstat((s.fresh + hollow).c_str(), &st), 0);
    }
    sink = {};
  }
}

TEST_F(RestoreRunTest, OnlyTheListedFilesAreRestored) {
  Scene s;
  s.Store(1, 0);
  s.WriteList({s.files[1], " ", ""});
  EXPECT_EQ(Run(s.Request(1, 0)), RestoreRun::End::Finished);
  EXPECT_EQ(status, "Done!");
  EXPECT_TRUE(testenv::Exists(s.Restored(s.files[1])));
  EXPECT_FALSE(testenv::Exists(s.Restored(s.files[0])));
}

// A stored copy that is not there fails its file alone: it is listed under
// the heading of files not found, a file that failed for another reason
// under a heading of its own, and the others are restored. One row a
// packing mode of copies fetched one by one.
TEST_F(RestoreRunTest, MissingStoredFilesAndOtherFailuresHaveHeadingsOfTheirOwn) {
  const std::string notFound = "The following files could not be restored (file not found error):";
  const std::string others = "The following files could not be restored:";
  for (const int compression : {0, 2}) {
    SCOPED_TRACE("mode " + std::to_string(compression));
    Scene s;
    s.Store(compression, 0);
    platform::fileops::RemoveFile(s.version + "/" + Rest(s.files[0]) + (compression == 2 ? ".zip" : ""));
    // The folder of the third file is a file in the new place.
    const std::string blocked = s.Restored(s.files[2]).substr(0, s.Restored(s.files[2]).rfind('/'));
    unzip_test::MakeFile(blocked, "in the way");
    s.WriteList();
    EXPECT_EQ(Run(s.Request(compression, 0)), RestoreRun::End::Finished);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].notFound);
    EXPECT_FALSE(failures[1].notFound);
    std::vector<std::string> lines;
    for (size_t at = 0, next = 0; next != std::string::npos; at = next + 2) {
      next = status.find("\r\n", at);
      lines.push_back(status.substr(at, next == std::string::npos ? next : next - at));
    }
    ASSERT_EQ(lines.size(), 5u) << status;
    EXPECT_EQ(lines[0], "Restore incomplete.");
    EXPECT_EQ(lines[1], notFound);
    EXPECT_EQ(lines[2].rfind(s.files[0] + ": not found in the version (", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], others);
    EXPECT_EQ(lines[4].rfind(s.files[2] + ": could not ", 0), 0u) << lines[4];
    for (const std::string& line : {notFound, others}) EXPECT_TRUE(sink.HasLine(line)) << line;
    EXPECT_FALSE(testenv::Exists(s.Restored(s.files[0])));
    EXPECT_EQ(testenv::ReadFile(s.Restored(s.files[1])), std::string("\0\1\2binary\xff", 10));
    sink = {};
  }
}

// A stored copy that is missing, is a folder, or is not the length the
// version's list records fails alone with the same reason whether the files
// are copied one by one or many side by side, and nothing is placed for it.
TEST_F(RestoreRunTest, AStoredCopyMissingOrChangedFailsAloneHoweverManyFilesAreCopied) {
  for (int extra : {0, 24}) {
    SCOPED_TRACE(std::to_string(extra) + " more files");
    Scene s;
    for (int i = 0; i < extra; ++i) s.Add("more/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    s.Store(0, 0);
    std::string list = "#\tbytes\r\n";
    for (const auto& f : s.files) list += f + "\t" + std::to_string(testenv::ReadFile(f).size()) + "\r\n";
    testenv::WriteFile(s.root + "/sized.lst", list);
    const std::string missing = s.version + "/" + Rest(s.files[0]);
    const std::string folder = s.version + "/" + Rest(s.files[1]);
    const std::string changed = s.version + "/" + Rest(s.files[2]);
    platform::fileops::RemoveFile(missing);
    platform::fileops::RemoveFile(folder);
    platform::fileops::MakeFolder(folder, 0700);
    testenv::WriteFile(changed, "longer than the backup stored it\n");
    s.WriteList();
    RestoreRequest r = s.Request(0, 0);
    r.FileList = s.root + "/sized.lst";
    sink = {};
    EXPECT_EQ(Run(r), RestoreRun::End::Finished);
    EXPECT_EQ(FailureOf(s.files[0]), "not found in the version (" + missing + ")");
    EXPECT_EQ(FailureOf(s.files[1]), "not found in the version (" + folder + ")");
    const std::string differs = "is not as the backup stored it (fetched 33 bytes; the version's list records 13)";
    EXPECT_EQ(FailureOf(s.files[2]), differs);
    EXPECT_TRUE(sink.HasLine("Fetched File Differs: " + changed + " " + differs));
    EXPECT_EQ(failures.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(testenv::Exists(s.Restored(s.files[i]))) << s.files[i];
    for (size_t i = 3; i < s.files.size(); ++i)
      EXPECT_EQ(testenv::ReadFile(s.Restored(s.files[i])), testenv::ReadFile(s.files[i])) << s.files[i];
  }
}

// Each entry that does not come back says why, never with another entry's
// reason.
TEST_F(RestoreRunTest, EachFailedEntryGivesItsOwnReason) {
  Scene s;
  s.Store(1, 0);
  const std::string zip = s.version + "/My_Backup.zip";
  std::string out;
  ASSERT_EQ(Sh("zip -q -d " + Quote(zip) + " " + Quote(Rest(s.files[1])), &out), 0) << out;
  unzip_test::Fixture("flip " + Quote(zip) + " 0");  // a.txt, damaged
  s.WriteList();
  EXPECT_EQ(Run(s.Request(1, 0)), RestoreRun::End::Finished);
  EXPECT_NE(FailureOf(s.files[0]).find(Rest(s.files[0]) + ": CRC error"), std::string::npos) << FailureOf(s.files[0]);
  EXPECT_EQ(FailureOf(s.files[1]), "not in the archive");
  EXPECT_EQ(failures.size(), 2u);
  EXPECT_EQ(testenv::ReadFile(s.Restored(s.files[2])), "with a blank\n");
}

// A restore places every path its target allows: its working folder does not
// lengthen the paths it fetches and unpacks to.
TEST_F(RestoreRunTest, PathsAsLongAsTheirTargetAllowsAreRestored) {
  for (const PackingMode& c : kEveryPackingMode) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + " cipher " + std::to_string(c.encryption));
    Scene s;
    // A version folder shorter than the working folder, and a file whose
    // stored path (".zip.bf" at most, and its writer's temporary) just fits
    // below it.
    std::string templ = testenv::Root() + "/vXXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    s.version = templ;
    const size_t rest = PATH_MAX - 1 - (s.version.size() + 1) - 7 - 8;
    std::string path = s.src;
    while (rest - path.size() > 255) path += "/" + std::string(200, 'd');
    path += "/" + std::string(rest - path.size(), 'f');
    ASSERT_EQ(path.size(), rest + 1);
    const std::string oldWorkingPrefix = platform::ProgramFolder() + "/tmp/restore-XXXXXX/files/";
    ASSERT_GE(oldWorkingPrefix.size() + rest, static_cast<size_t>(PATH_MAX)) << "the fixture shows nothing";
    s.files = {path};
    unzip_test::MakeFile(path, "deep\n");
    s.Store(c.compression, c.encryption);
    s.WriteList();
    platform::fileops::RemoveFile(path);
    EXPECT_EQ(Run(s.Request(c.compression, c.encryption, false)), RestoreRun::End::Finished);
    EXPECT_EQ(status, "Done!");
    EXPECT_TRUE(failures.empty()) << failures.front().reason;
    EXPECT_EQ(testenv::ReadFile(path), "deep\n");
  }
}

// A file the user writes at a target after the restore first looked there
// is asked about like any other, never replaced unasked: here one appears at
// every target still free each time a file is about to be renamed into place.
TEST_F(RestoreRunTest, AFileThatAppearsAtATargetJustBeforeItsRenameIsAskedAbout) {
  for (const PackingMode& c : kEveryPackingMode) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + " cipher " + std::to_string(c.encryption));
    Scene s;
    s.Store(c.compression, c.encryption);
    s.WriteList();
    std::vector<std::string> written;
    platform::SetCheckpointHook([&](const char* step) {
      if (std::string(step) != "renaming") return;
      for (const auto& f : s.files) {
        const std::string target = s.Restored(f);
        if (testenv::Exists(target) || !testenv::Exists(target.substr(0, target.rfind('/')))) continue;
        testenv::WriteFile(target, "the user's own");
        written.push_back(target);
      }
    });
    prompt = {};
    prompt.answers = {kReplaceNoToAll};
    const RestoreRun::End end = Run(s.Request(c.compression, c.encryption));
    platform::SetCheckpointHook({});
    EXPECT_EQ(end, RestoreRun::End::Finished);
    ASSERT_FALSE(written.empty());
    for (const auto& target : written) EXPECT_EQ(testenv::ReadFile(target), "the user's own") << target;
    EXPECT_EQ(prompt.asked.size(), 1u);
    sink = {};
  }
}

// Each restore works in its own folder: an older run's leftovers cannot stand
// in for the version asked for.
TEST_F(RestoreRunTest, ASecondVersionReplacesTheFirst) {
  Scene s;
  s.Store(1, 0);
  s.WriteList({s.files[0]});
  Run(s.Request(1, 0));
  testenv::WriteFile(s.files[0], "second version\n");
  Sh("rm -rf " + Quote(s.version) + " && mkdir " + Quote(s.version));
  s.Store(1, 0);
  prompt.answers = {kReplaceYes};
  EXPECT_EQ(Run(s.Request(1, 0)), RestoreRun::End::Finished);
  EXPECT_EQ(testenv::ReadFile(s.Restored(s.files[0])), "second version\n");
}

// A restore removes the working names a killed restore of this program
// folder left beside its targets, and no other: not another program
// folder's, nor one from before names carried a mark.
TEST_F(RestoreRunTest, OnlyThisProgramFoldersLeftoversGoBeforeARestoreWrites) {
  for (const PackingMode& c : kEveryPackingMode) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + " cipher " + std::to_string(c.encryption));
    Scene s;
    s.Store(c.compression, c.encryption);
    s.WriteList();
    const std::string target = s.Restored(s.files[0]);
    const std::string folder = target.substr(0, target.rfind('/'));
    ASSERT_EQ(Sh("mkdir -p " + Quote(folder)), 0);
    const std::string mark = modGeneral::ProgramMark();
    ASSERT_EQ(mark.size(), 8u);
    const std::string other = mark == "0badc0de" ? "0badc0df" : "0badc0de";
    const std::string ours = folder + "/.quillon-restore-" + mark + "-abcdefgh123-1";
    const std::vector<std::string> kept = {folder + "/.quillon-restore-" + other + "-abcdefgh123-1",
                                           folder + "/.quillon-restore-abcdefgh123-1"};
    for (const std::string& f : kept) testenv::WriteFile(f, "not this program folder's");
    testenv::WriteFile(ours, "left by a killed restore");
    EXPECT_EQ(Run(s.Request(c.compression, c.encryption)), RestoreRun::End::Finished);
    EXPECT_EQ(status, "Done!");
    EXPECT_FALSE(testenv::Exists(ours));
    for (const std::string& f : kept) EXPECT_EQ(testenv::ReadFile(f), "not this program folder's") << f;
    sink = {};
  }
}

// A version folder without time stamps also holds the working folder of a
// delivery in progress, or of one a kill cut short: its files are no part
// of the version. Only the program's working names are passed by.
TEST_F(RestoreRunTest, AVersionWithoutAListOffersNoDeliveryInProgress) {
  for (int compression : {0, 2}) {
    SCOPED_TRACE(compression);
    Scene s;
    s.Store(compression, 0);
    const std::string suffix = compression == 2 ? ".zip" : "";
    unzip_test::MakeFile(s.version + "/.quillon-partial-Ab3xY9/" + Rest(s.files[0]) + suffix, "half a copy");
    unzip_test::MakeFile(s.version + "/.quillon-partial-mine/kept.txt" + suffix, "the user's own");
    std::vector<std::string> names;
    platform::RunControl control;
    RestoreRun run(sink, prompt, control);
    EXPECT_EQ(run.VersionFiles(s.Request(compression, 0), names), "");
    std::vector<std::string> expected = s.files;
    expected.push_back("/.quillon-partial-mine/kept.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// A version whose reading fails by an error of the program's is offered as
// unreadable, and the status log keeps that error's number and words.
TEST_F(RestoreRunTest, AVersionThatFailsToBeReadKeepsItsErrorInTheLog) {
  Scene s;
  s.Store(1, 0);
  App().LoggingEnabled = true;
  platform::SetCheckpointHook([](const char* step) {
    if (std::string(step) == "version-listed") throw AppError(75, "Path/File access error", "quillon", EIO);
  });
  std::vector<std::string> names;
  RestoreRun run(sink, prompt, control);
  const std::string why = run.VersionFiles(s.Request(1, 0), names);
  platform::SetCheckpointHook({});
  App().LoggingEnabled = false;
  EXPECT_EQ(why, "the version could not be read");
  EXPECT_TRUE(names.empty());
  const std::string log = platform::ProgramFolder() + "/status.log";
  ASSERT_TRUE(testenv::Exists(log));
  EXPECT_NE(testenv::ReadFile(log).find("RestoreRun.VersionFiles: Error 75 Path/File access error"), std::string::npos)
      << testenv::ReadFile(log);
}

// A version folder that cannot be listed is offered as unreadable with its
// reason, and the failure behind that reason keeps its path and errno.
TEST_F(RestoreRunTest, AVersionFolderThatCannotBeListedKeepsItsPathAndErrno) {
  struct Case {
    const char* name;
    std::string (*folder)(const Scene&);  // the version folder asked for
    int err;
  };
  const Case cases[] = {
      {"missing", [](const Scene& s) { return s.version + "/gone"; }, ENOENT},
      {"a file", [](const Scene& s) { return s.files[0]; }, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    RestoreRequest r = s.Request(0, 0);
    r.Version.folder = c.folder(s);
    std::vector<std::string> names;
    RestoreRun run(sink, prompt, control);
    EXPECT_EQ(run.VersionFiles(r, names), "the version folder " + r.Version.folder + " is missing");
    EXPECT_EQ(run.VersionFailure().path, r.Version.folder);
    EXPECT_EQ(run.VersionFailure().err, c.err);
    EXPECT_NE(run.VersionFailure().code, 0);
  }
}

TEST_F(RestoreRunTest, HostileEntriesAndArchiveNamesStayOut) {
  Scene s;
  const std::string good = s.src + "/good.txt";
  unzip_test::Fixture("craft " + Quote(s.version + "/My_Backup.zip") + " ../x=evil /x=evil " +
                      Quote(Rest(s.src) + "/link@/etc") + " " + Quote(Rest(good) + "=good"));
  s.WriteList({"rel/a", s.src + "/../b", s.src + "/link", good, "/x"});
  EXPECT_EQ(Run(s.Request(1, 0)), RestoreRun::End::Finished);
  EXPECT_EQ(testenv::ReadFile(s.Restored(good)), "good");
  EXPECT_NE(FailureOf("rel/a").find("absolute"), std::string::npos);
  EXPECT_NE(FailureOf(s.src + "/../b").find(".."), std::string::npos);
  EXPECT_FALSE(FailureOf(s.src + "/link").empty());
  EXPECT_FALSE(FailureOf("/x").empty());
  EXPECT_FALSE(testenv::Exists(s.fresh + "/" + Rest(s.src) + "/link"));
  EXPECT_FALSE(testenv::Exists(s.fresh + "/x"));
  EXPECT_FALSE(testenv::Exists(s.root + "/x"));
  EXPECT_FALSE(testenv::Exists(platform::ProgramFolder() + "/tmp/x"));
  EXPECT_NE(status, "Done!");
}

// A damaged version, or one asked for with the wrong password, fails its
// files visibly: nothing of them is placed and no temporary stays. The
// failure behind the reason the user reads stays whole: the cipher's own
// value, or the unzip's status with its words and the archive it read.
TEST_F(RestoreRunTest, ADamagedVersionFailsVisiblyAndKeepsTheFailureBehindItsReason) {
  struct Case {
    const char* name;
    int compression;
    int encryption;
    std::function<void(Scene&)> spoil;
    const char* password;  // the one asked with; nullptr: the right one
    const char* reason;    // in the first file's reason
    bool unzipStatus;      // the failure's code is the unzip's status, met on the version
  };
  const auto cutBf = [](Scene& s) {
    const std::string bf = s.version + "/My_Backup.zip.bf";
    ::truncate(bf.c_str(), static_cast<off_t>(platform::fileops::FileLength(bf) - 8));
  };
  const Case cases[] = {
      {"truncated archive", 1, 0, [](Scene& s) { ::truncate((s.version + "/My_Backup.zip").c_str(), 40); }, nullptr,
       "could not be unpacked", true},
      {"flipped byte", 1, 0, [](Scene& s) { unzip_test::Fixture("flip " + Quote(s.version + "/My_Backup.zip") + " 0"); },
       nullptr, "CRC error", false},
      {"zip -P", 1, 0,
       [](Scene& s) {
         platform::fileops::RemoveFile(s.version + "/My_Backup.zip");
         std::string names;
         for (const auto& f : s.files) names += " " + Quote(Rest(f));
         Sh("cd / && zip -q -P secret " + Quote(s.version + "/My_Backup.zip") + names);
       },
       nullptr, "incorrect or no password", false},
      {"archive .bf cut by 8", 1, 1, cutBf, nullptr, "could not be deciphered", false},
      {"wrong .bf password", 0, 1, [](Scene&) {}, "not the password", "could not be deciphered", false},
      {"mode-2 archive .bf, wrong password", 2, 1, [](Scene&) {}, "not the password", "could not be deciphered",
       false},
      {"two-entry mode-2 archive", 2, 0,
       [](Scene& s) {
         const std::string zip = s.version + "/" + Rest(s.files[0]) + ".zip";
         Sh("cd / && zip -q " + Quote(zip) + " " + Quote(Rest(s.files[1])));
       },
       nullptr, "exactly", true},
      {"truncated mode-2 archive", 2, 0,
       [](Scene& s) { ::truncate((s.version + "/" + Rest(s.files[0]) + ".zip").c_str(), 40); }, nullptr,
       "could not be unpacked", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.Store(c.compression, c.encryption);
    c.spoil(s);
    s.WriteList();
    RestoreRequest r = s.Request(c.compression, c.encryption);
    if (c.password) r.ArchivePassword = c.password;
    EXPECT_EQ(Run(r), RestoreRun::End::Finished);
    EXPECT_NE(status, "Done!");
    EXPECT_TRUE(Temporaries(s.root).empty());
    EXPECT_FALSE(testenv::Exists(s.Restored(s.files[0])));
    const auto f = std::find_if(failures.begin(), failures.end(),
                                [&s](const restore::NotRestored& n) { return n.path == s.files[0]; });
    ASSERT_NE(f, failures.end());
    EXPECT_FALSE(f->reason.empty());
    EXPECT_NE(f->reason.find(c.reason), std::string::npos) << f->reason;
    EXPECT_TRUE(f->failure.failed()) << "a failure stands behind the reason: " << f->reason;
    if (!f->failure.what.empty()) {
      EXPECT_NE(f->reason.find("(" + f->failure.what + ")"), std::string::npos) << f->reason;
    }
    if (c.unzipStatus) {
      EXPECT_NE(f->failure.code, 0) << f->reason;
      EXPECT_EQ(f->failure.path.rfind(s.version + "/", 0), 0u) << f->failure.path;
    }
  }
}

TEST_F(RestoreRunTest, UnwritableTargetsFailAndKeepTheOldFile) {
  Scene s;
  s.Store(0, 0);
  // The new folder's place is taken by a regular file.
  testenv::WriteFile(s.fresh, "in the way");
  s.WriteList({s.files[0]});
  Run(s.Request(0, 0));
  EXPECT_NE(FailureOf(s.files[0]).find("could not create the folder"), std::string::npos);
  EXPECT_EQ(testenv::ReadFile(s.fresh), "in the way");

  // In place, a rename that fails leaves the old target byte-identical.
  testenv::WriteFile(s.files[0], "edited\n");
  platform::fileops::InjectFault("rename", s.files[0], EIO);
  prompt.answers = {kReplaceYes};
  Run(s.Request(0, 0, false));
  EXPECT_NE(FailureOf(s.files[0]).find("could not be written"), std::string::npos);
  EXPECT_EQ(testenv::ReadFile(s.files[0]), "edited\n");
  EXPECT_TRUE(Temporaries(s.root).empty());
  // The failure behind the reason stays whole: the target, its errno, its side.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].failure.path, s.files[0]);
  EXPECT_EQ(failures[0].failure.err, EIO);
  EXPECT_TRUE(failures[0].failure.target);

  // The unpacked copy is flushed before it replaces the file: when the
  // flush fails, nothing replaces it.
  platform::fileops::ClearFaults();
  // It lies beside the target.
  prompt.onAsk = [&s] { platform::fileops::InjectFault("fsync", s.src, EIO); };
  prompt.answers = {kReplaceYes};
  Run(s.Request(0, 0, false));
  EXPECT_NE(FailureOf(s.files[0]).find("could not be written"), std::string::npos);
  EXPECT_EQ(testenv::ReadFile(s.files[0]), "edited\n");

  // A file that replaces nothing needs no flush: the same failure does not
  // stop it (an enciphered archive is read in place, not copied).
  prompt.onAsk = {};
  Scene t;
  t.Store(1, 1);
  t.WriteList();
  platform::fileops::InjectFault("fsync", t.fresh, EIO);
  Run(t.Request(1, 1));
  EXPECT_TRUE(failures.empty()) << FailureOf(t.files[0]);
  for (const auto& f : t.files) EXPECT_EQ(testenv::ReadFile(t.Restored(f)), testenv::ReadFile(f)) << f;
}

// A target that takes no data (full, or refused) fails alike in every
// packing mode: "could not be written" with the system's word, about the
// target, and no working name in what the user reads or in the failure
// behind it.
TEST_F(RestoreRunTest, ATargetThatCannotBeWrittenFailsAlikeInEveryMode) {
  struct Case {
    int compression;
    int encryption;
    int err;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, ENOSPC, "could not be written (Disk full)"},
      {1, 0, ENOSPC, "could not be written (Disk full)"},
      {2, 0, ENOSPC, "could not be written (Disk full)"},
      {0, 0, EACCES, "could not be written (Permission denied)"},
      {1, 0, EACCES, "could not be written (Permission denied)"},
      {2, 0, EACCES, "could not be written (Permission denied)"},
      {0, 1, ENOSPC, "could not be written (Disk full)"},
      {1, 1, ENOSPC, "could not be written (Disk full)"},
      {2, 1, ENOSPC, "could not be written (Disk full)"},
      {0, 1, EACCES, "could not be written (Permission denied)"},
      {1, 1, EACCES, "could not be written (Permission denied)"},
      {2, 1, EACCES, "could not be written (Permission denied)"},
      {0, 1, EROFS, "could not be written (Permission denied)"},
      {1, 1, EROFS, "could not be written (Permission denied)"},
      {2, 1, EROFS, "could not be written (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + (c.encryption ? " enciphered" : "") + ", " +
                 std::strerror(c.err));
    Scene s;
    s.Store(c.compression, c.encryption);
    s.WriteList();
    platform::fileops::InjectFault("write", s.fresh, c.err);
    EXPECT_EQ(Run(s.Request(c.compression, c.encryption)), RestoreRun::End::Finished);
    platform::fileops::ClearFaults();
    EXPECT_NE(status, "Done!");
    ASSERT_EQ(failures.size(), s.files.size()) << status;
    for (const auto& f : failures) {
      SCOPED_TRACE(f.path);
      const std::string target = s.Restored(f.path);
      EXPECT_EQ(f.reason, c.reason);
      EXPECT_EQ(f.failure.path, target);
      EXPECT_EQ(f.failure.err, c.err);
      EXPECT_TRUE(f.failure.target);
      EXPECT_FALSE(testenv::Exists(target));
    }
    EXPECT_EQ(status.find(".quillon-restore"), std::string::npos) << status;
    EXPECT_TRUE(Temporaries(s.root).empty());
  }
}

// A folder the restore made, swapped for a link to another folder between
// two of its files, leads no file there: the files after the swap go into
// the folder that was made, held open since, and no working name is left
// anywhere. Copies written side by side and one by one, and one-file
// archives unpacked beside their targets.
TEST_F(RestoreRunTest, AFolderSwappedForALinkBetweenItsFilesLeadsNoFileElsewhere) {
  struct Case {
    const char* name;
    int compression;
    int threads;
  };
  const Case cases[] = {{"copies side by side", 0, 4}, {"copies one by one", 0, 1}, {"an archive a file", 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Threads threads(c.threads);
    Scene s;
    for (int i = 0; i < 12; ++i) s.Add("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    s.Store(c.compression, 0);
    s.WriteList();
    const std::string folder = s.Restored(s.src + "/many");
    const std::string moved = s.root + "/moved";
    const std::string elsewhere = s.root + "/elsewhere";
    ASSERT_EQ(platform::fileops::MakeFolder(elsewhere), 0);
    bool swapped = false;
    std::vector<std::string> heldMeanwhile;
    sink = {};
    sink.onStatus = [&](const std::string& t) {
      if (swapped || t.find(s.src + "/many/f2.txt") == std::string::npos) return;
      swapped = true;
      heldMeanwhile = HeldOpenBelow({s.fresh});
      ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    };
    EXPECT_EQ(Run(s.Request(c.compression, 0)), RestoreRun::End::Finished);
    ASSERT_TRUE(swapped);
    // The run held the folder open when it was swapped.
    EXPECT_FALSE(heldMeanwhile.empty());
    std::vector<platform::fileops::Entry> there;
    platform::fileops::ListFolder(elsewhere, there);
    EXPECT_TRUE(there.empty()) << there.front().name;
    for (const std::string& f : s.files) {
      if (f.find("/many/") == std::string::npos) continue;
      EXPECT_EQ(FailureOf(f), "");
      EXPECT_EQ(testenv::ReadFile(moved + f.substr(f.rfind('/'))), testenv::ReadFile(f)) << f;
    }
    EXPECT_TRUE(Temporaries(s.root).empty());
  }
}

// The failure behind a folder that could not be made, the working folder
// and an unreadable list stays whole behind the reason the user reads: the
// path it was met on, its errno and its side.
TEST_F(RestoreRunTest, TheFailureBehindAFolderOrListReasonKeepsItsPathAndErrno) {
  struct Case {
    const char* name;
    int compression;
    std::function<void(Scene&)> spoil;
    std::function<std::string(const Scene&)> listed;  // the entry that fails
    std::function<std::string(const Scene&)> reason;
    std::function<std::string(const Scene&)> path;    // where the failure was met
    int err;
    bool target;
  };
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  const std::string hollow = "/sub/hollow";
  const Case cases[] = {
      {"a file in the new folder's place, copies", 0, [](Scene& s) { testenv::WriteFile(s.fresh, "in the way"); },
       [](const Scene& s) { return s.files[0]; },
       [](const Scene& s) { return "could not create the folder " + s.fresh + " (Path not found)"; },
       [](const Scene& s) { return s.fresh; }, ENOTDIR, true},
      {"a file in the new folder's place, one archive", 1, [](Scene& s) { testenv::WriteFile(s.fresh, "in the way"); },
       [](const Scene& s) { return s.files[0]; },
       [](const Scene& s) { return "could not create the folder " + s.fresh + " (Path not found)"; },
       [](const Scene& s) { return s.fresh; }, ENOTDIR, true},
      {"an empty folder refused", 0,
       [&](Scene& s) { platform::fileops::InjectFault("mkdir", s.fresh + s.src + hollow, EACCES); },
       [&](const Scene& s) { return s.src + hollow + "/"; },
       [&](const Scene& s) { return "could not create the folder " + s.fresh + s.src + hollow + " (Permission denied)"; },
       [&](const Scene& s) { return s.fresh + s.src + hollow; }, EACCES, true},
      {"no room for the working folder", 0,
       [&](Scene&) { platform::fileops::InjectFault("mkdir", tmp + "/restore", ENOSPC); },
       [&](const Scene&) { return tmp; },
       [](const Scene&) { return std::string("the working folder could not be created (No space left on device)"); },
       [&](const Scene&) { return tmp + "/restore-XXXXXX"; }, ENOSPC, true},
      {"no restore list", 0,
       [](Scene& s) { platform::fileops::RemoveFile(RestoreRun::RestoreListPath(s.setName)); },
       [](const Scene& s) { return RestoreRun::RestoreListPath(s.setName); },
       [](const Scene&) { return std::string("the restore list could not be read"); },
       [](const Scene& s) { return RestoreRun::RestoreListPath(s.setName); }, ENOENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    ASSERT_EQ(Sh("mkdir -p " + Quote(s.src + hollow)), 0);
    s.Store(c.compression, 0);
    std::vector<std::string> lines = s.files;
    lines.push_back(s.src + hollow + "/");
    s.WriteList(lines);
    c.spoil(s);
    EXPECT_EQ(Run(s.Request(c.compression, 0)), RestoreRun::End::Finished);
    platform::fileops::ClearFaults();
    const auto f = std::find_if(failures.begin(), failures.end(),
                                [&](const restore::NotRestored& n) { return n.path == c.listed(s); });
    ASSERT_NE(f, failures.end());
    EXPECT_EQ(f->reason, c.reason(s));
    EXPECT_EQ(f->failure.path, c.path(s));
    EXPECT_EQ(f->failure.err, c.err);
    EXPECT_EQ(f->failure.target, c.target);
    EXPECT_NE(f->failure.code, 0);
  }
}

// An enciphered one-archive version is deciphered as it is read and each
// file unpacked beside its target: a program folder that takes no more
// data does not stop it, and nothing of it is written there.
TEST_F(RestoreRunTest, AnEncipheredArchiveRestoresWhenTheProgramFolderIsFull) {
  Scene s;
  s.Store(1, 1);
  s.WriteList();
  platform::fileops::InjectFault("write", platform::ProgramFolder(), ENOSPC);
  EXPECT_EQ(Run(s.Request(1, 1)), RestoreRun::End::Finished);
  platform::fileops::ClearFaults();
  EXPECT_TRUE(failures.empty()) << status;
  for (const auto& f : s.files) EXPECT_EQ(testenv::ReadFile(s.Restored(f)), testenv::ReadFile(f)) << f;
  EXPECT_TRUE(Temporaries(s.fresh).empty());
}

TEST_F(RestoreRunTest, BadRequestsAndAnUnreadableListFailTheRun) {
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  RestoreRequest relative = s.Request(0, 0);
  relative.NewFolder = "restored";
  Run(relative);
  EXPECT_EQ(FailureOf("restored"), "the new folder is not an absolute path");

  platform::fileops::RemoveFile(RestoreRun::RestoreListPath(s.setName));
  Run(s.Request(0, 0));
  EXPECT_EQ(FailureOf(RestoreRun::RestoreListPath(s.setName)), "the restore list could not be read");
  EXPECT_NE(status, "Done!");

  s.WriteList();
  RestoreRequest ftp = s.Request(1, 0);
  ftp.Version.kind = "FTP";  // with no server named
  Run(ftp);
  EXPECT_EQ(failures.size(), s.files.size());
  EXPECT_EQ(FailureOf(s.files[0]), "not a valid FTP server");

  // A mail box keeps no versions: nothing is fetched, and each file says why.
  RestoreRequest mail = s.Request(0, 0);
  mail.Version.kind = "EMAIL";
  Run(mail);
  EXPECT_EQ(failures.size(), s.files.size());
  EXPECT_EQ(FailureOf(s.files[0]), "the version's destination keeps no versions");
  EXPECT_FALSE(testenv::Exists(s.fresh));
}

// Every line counts, however long the list: the status gains a dot every 500
// lines and no line is dropped.
TEST_F(RestoreRunTest, ALongListIsReadWholeWithDots) {
  Scene s;
  std::vector<std::string> lines;
  for (int i = 0; i < 1200; ++i) lines.push_back(s.src + "/missing/" + std::to_string(i));
  s.WriteList(lines);
  Run(s.Request(0, 0));
  EXPECT_EQ(failures.size(), 1200u);
  auto shown = [&](const std::string& t) {
    return std::find(sink.statuses.begin(), sink.statuses.end(), t) != sink.statuses.end();
  };
  EXPECT_TRUE(shown("[Building Restore List]."));
  EXPECT_TRUE(shown("[Building Restore List].."));
  EXPECT_FALSE(shown("[Building Restore List]..."));
}

TEST_F(RestoreRunTest, ACancelBeforeOrDuringTheRunTakesTheCancelExit) {
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  control.Cancel();
  EXPECT_EQ(Run(s.Request(0, 0)), RestoreRun::End::Cancelled);
  EXPECT_TRUE(sink.logged.empty());
  EXPECT_FALSE(testenv::Exists(s.fresh));
  EXPECT_EQ(status, "Cancelled");
  EXPECT_EQ(sink.outcome, "Cancelled");
  EXPECT_FALSE(sink.outcomeOk);
}

// A failure nobody foresaw while the archive unpacks (here the status line
// itself fails) ends the restore as failed with its text: never as a
// cancel, and nothing is left behind or placed. The outcome keeps the
// failure whole: its number and errno where it had them. The same between
// plain copies leaves no working name and no folder held open.
TEST_F(RestoreRunTest, AnUnexpectedErrorWhileUnpackingFailsTheRestoreWithItsText) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string ending;
    std::int32_t code = 0;
    int err = 0;
    int compression = 1;
    std::string at = "Status: Unzipping Files...";  // the status it is raised at
  } cases[] = {
      {"an error with a text", [] { throw std::runtime_error("the disk controller went away"); },
       "Failed: the disk controller went away"},
      {"a value that is no error", [] { throw 42; }, "Failed: an unexpected error stopped the restore"},
      {"a numbered error", [] { throw AppError(75, "Path/File access error", "quillon", EACCES); },
       "Failed: Path/File access error", 75, EACCES},
      {"a system error", [] { throw std::system_error(EIO, std::generic_category(), "no thread"); },
       "Failed: no thread: " + std::generic_category().message(EIO), 0, EIO},
      // Copies under way, a file placed in a folder the run holds open.
      {"an error with a text between copies", [] { throw std::runtime_error("the disk controller went away"); },
       "Failed: the disk controller went away", 0, 0, 0, "[Restoring Files]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.Store(c.compression, 0);
    s.WriteList();
    sink = {};
    sink.onStatus = [&](const std::string& t) {
      if (t == c.at + (c.compression == 1 ? "" : s.files[1])) c.raise();
    };
    EXPECT_EQ(Run(s.Request(c.compression, 0)), RestoreRun::End::Failed);
    EXPECT_EQ(status, c.ending);
    EXPECT_EQ("Failed: " + endFailure.what, c.ending);
    EXPECT_EQ(endFailure.code, c.code);
    EXPECT_EQ(endFailure.err, c.err);
    EXPECT_EQ(sink.outcome, c.ending);
    EXPECT_FALSE(sink.outcomeOk);
    EXPECT_TRUE(sink.HasLine(c.ending));
    // Unpacked files are placed only once the whole archive is unpacked.
    if (c.compression == 1) {
      EXPECT_FALSE(testenv::Exists(s.fresh));
    }
  }
}

// A Cancel while the archive unpacks stops the unpacking itself, not only
// the placing after it, and no file reaches its target: with several
// unpacking threads as with one. An entry whose name is longer than the
// unzip's messages carry is asked about like any other, and so is an entry
// while it is being written: a Cancel stops the unpacking there, not after
// it. One thread for those, so the entry is written where the Cancel is
// watched for.
TEST_F(RestoreRunTest, ACancelWhileUnpackingStopsTheUnpackingAtAnEntrysStartOrWhileItIsWritten) {
  struct Case {
    const char* name;
    int threads;
    bool longName;
    size_t size;  // more than one block of the unzip's is asked about while it is written
    bool whileWriting;
  } cases[] = {
      {"the scene's files, four threads", 4, false, 0, false},
      {"a long name, before it starts", 1, true, 100, false},
      {"a long name, while it is written", 1, true, (1 << 20) + 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Threads threads(c.threads);
    Scene s;
    if (c.longName) {
      std::string rel;
      for (int i = 0; i < 5; ++i) rel += std::string(230, static_cast<char>('a' + i)) + "/";
      s.files.clear();
      s.Add(rel + "file", testdata::RandomBytes(c.size, 11));
      ASSERT_GT(Rest(s.files[0]).size(), 1023u);
    }
    s.Store(1, 0);
    s.WriteList();
    sink = {};
    if (c.whileWriting) {
      // Delivered at the first pump inside the unpacking, after the entry
      // was let go.
      sink.onLogged = [this](const std::string& l) {
        if (l == "Unzipping Files")
          QMetaObject::invokeMethod(
              qApp, [this] { control.Cancel(); }, Qt::QueuedConnection);
      };
    } else {
      sink.onStatus = [this](const std::string& t) {
        if (t == "Status: Unzipping Files...") control.Cancel();
      };
    }
    EXPECT_EQ(Run(s.Request(1, 0)), RestoreRun::End::Cancelled);
    bool stopped = false;
    for (const auto& l : sink.logged) stopped |= l.rfind("Unzip status 80", 0) == 0;
    EXPECT_TRUE(stopped);
    EXPECT_EQ(status, "Cancelled");
    EXPECT_FALSE(testenv::Exists(s.fresh));
    control.Clear();
  }
}

// A worker thread the system will not give fails the restore with that
// reason for every file, and nothing comes back half done. The cipher
// starts its threads only for a file of more than one piece: the files are
// made that large.
TEST_F(RestoreRunTest, AWorkerThreadThatCannotStartFailsTheRestoreWithItsReason) {
  Threads four(4);
  struct Case {
    const char* name;
    int compression;
    int encryption;
    const char* worker;  // "" for every one
    const char* step;
    std::size_t fileSize;  // 0: the scene's own
  } cases[] = {
      {"the second unpacking thread", 1, 0, "inflate/1", "could not be unpacked", 0},
      {"the cipher's threads", 0, 1, "", "could not be deciphered", 5 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    if (c.fileSize > 0)
      for (const auto& f : s.files) testenv::WriteFile(f, std::string(c.fileSize, 'x') + f);
    s.Store(c.compression, c.encryption);
    s.WriteList();
    platform::fileops::InjectFault("thread", c.worker, EAGAIN);
    EXPECT_EQ(Run(s.Request(c.compression, c.encryption)), RestoreRun::End::Finished);
    platform::fileops::ClearFaults();
    EXPECT_EQ(WorkersRunning(), 0);
    ASSERT_EQ(failures.size(), s.files.size());
    for (const auto& f : failures) {
      EXPECT_EQ(f.reason.rfind(c.step, 0), 0u) << f.reason;
      EXPECT_NE(f.reason.find("a worker thread could not be started"), std::string::npos) << f.reason;
    }
    EXPECT_EQ(status.rfind("Restore incomplete.", 0), 0u) << status;
    EXPECT_FALSE(testenv::Exists(s.fresh));
  }
}

// ------------------------------------------------------------ overwriting

class OverwriteTest : public RestoreRunTest {
 protected:
  // Five files backed up, then edited: restoring in place meets five
  // existing targets.
  void SetUp() override {
    RestoreRunTest::SetUp();
    watched = {s.root};
    s.Add("d.txt", "delta\n");
    s.Store(0, 0);
    s.WriteList();
    for (const auto& f : s.files) testenv::WriteFile(f, "edited " + f);
  }
  std::vector<bool> Replaced() const {
    std::vector<bool> out;
    for (const auto& f : s.files) out.push_back(testenv::ReadFile(f) != "edited " + f);
    return out;
  }
  Scene s;
};

TEST_F(OverwriteTest, AnswersDecideEachFile) {
  // Files kept at the user's word are counted in the ending, never a bare
  // "Done!". Cancel leaves the file asked about and every later one as they
  // were, and says so with the list of them.
  std::string cancelled = "Restore cancelled.\r\nThe following files could not be restored:";
  for (size_t i = 1; i < s.files.size(); ++i)
    cancelled += "\r\n" + s.files[i] + ": not restored (the restore was cancelled)";
  struct Case {
    const char* name;
    std::deque<int> answers;
    std::vector<bool> replaced;
    size_t questions;
    std::string status;
  } cases[] = {
      {"yes no yes no yes",
       {6, 7, 6, 7, 6},
       {true, false, true, false, true},
       5,
       "Done: 3 files restored, 2 kept as they were"},
      {"yes to all", {8}, {true, true, true, true, true}, 1, "Done!"},
      {"yes then no to all",
       {6, 9},
       {true, false, false, false, false},
       2,
       "Done: 1 file restored, 4 kept as they were"},
      {"no to all", {9}, {false, false, false, false, false}, 1, "Done: 0 files restored, 5 kept as they were"},
      {"no then yes to all", {7, 8}, {false, true, true, true, true}, 2, "Done: 4 files restored, 1 kept as it was"},
      {"yes then cancel", {6, 2}, {true, false, false, false, false}, 2, cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : s.files) testenv::WriteFile(f, "edited " + f);
    prompt = {};
    sink = {};
    prompt.answers = c.answers;
    EXPECT_EQ(Run(s.Request(0, 0, false)), RestoreRun::End::Finished);
    EXPECT_EQ(Replaced(), c.replaced);
    EXPECT_EQ(prompt.asked.size(), c.questions);
    EXPECT_EQ(status, c.status);
    // The heading says the same where files were kept.
    if (c.status.rfind("Done: ", 0) == 0) {
      EXPECT_EQ(sink.outcome, c.status);
      EXPECT_TRUE(sink.HasLine(c.status));
    }
  }
}

TEST_F(OverwriteTest, TheQuestionAndTheLogLinesNameTheFiles) {
  prompt.answers = {6, 7, 6, 9};
  Run(s.Request(0, 0, false));
  ASSERT_EQ(prompt.asked.size(), 4u);
  const OverwriteQuestion& q = prompt.asked[0];
  EXPECT_EQ(q.Target, s.files[0]);
  EXPECT_EQ(q.TargetSize, std::to_string(("edited " + s.files[0]).size()));
  EXPECT_EQ(q.SourceSize, "6");
  EXPECT_FALSE(q.TargetDate.empty());
  EXPECT_TRUE(sink.HasLine("Skipping File (User): " + s.files[1]));
  EXPECT_TRUE(sink.HasLine("Skipping File (NoToAll): " + s.files[3]));
  int copies = 0;
  for (const auto& l : sink.logged) copies += l.rfind("Copying File: ", 0) == 0;
  EXPECT_EQ(copies, 2);

  prompt = {};
  sink = {};
  prompt.answers = {6, 2};
  Run(s.Request(0, 0, false));
  EXPECT_TRUE(sink.HasLine("========Replace File Cancel Button Pressed by User=========="));
  EXPECT_TRUE(sink.HasLine("================Restore Complete=============="));
}

TEST_F(OverwriteTest, ACancelDuringTheQuestionTakesTheCancelExit) {
  prompt.answers = {6};
  prompt.onAsk = [this] { control.Cancel(); };
  EXPECT_EQ(Run(s.Request(0, 0, false)), RestoreRun::End::Cancelled);
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_FALSE(Replaced()[0]);
  EXPECT_FALSE(sink.HasLine("================Restore Complete=============="));
}

}  // namespace
