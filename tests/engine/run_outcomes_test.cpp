// What a run records when it cannot back up everything, or anything: each
// such case ends in a FAILURE that names its cause, and only what was stored
// gets a version line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_size_limit.h"
#include "common/infozip.h"
#include "foundation/VersionLines.h"
#include "foundation/Paths.h"
#include "run_support.h"

using namespace runtest;

namespace {

class Outcomes : public RunFixture {
 protected:
  std::vector<std::string> Versions() { return VersionLines(modGeneral::ReadSetText("Docs")); }
};

// Another row clicked while the run works loads another set into the shared
// record: the run still delivers, records and saves by its own copy.
TEST_F(Outcomes, ARowClickedDuringTheRunChangesNothingOfIt) {
  const std::string mine = Dest("mine");
  const std::string theirs = Dest("theirs");
  SetPlan other = BasicSet(theirs);
  other.name = "Other";
  other.files = {m_base + "/src"};
  InstallSet(other);
  const std::string otherText = testenv::ReadFile(modGeneral::SetFilePath("Other"));
  InstallSet(BasicSet(mine));
  sink.onLog = [&](const std::string& line) {
    if (line != "Getting Files") return;
    InstallSet(other);  // what a click on the row of "Other" loads
    shell.selected = "Other";
  };
  Run();
  EXPECT_TRUE(lastRunOK) << lastStatusText;
  EXPECT_FALSE(FilesBelow(mine).empty());
  EXPECT_TRUE(FilesBelow(theirs).empty());
  EXPECT_EQ(StoredStatus("Docs"), "Success");
  EXPECT_EQ(Versions().size(), 1u);
  EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("Other")), otherText);
  // The row on show is the other set's: the run leaves it alone.
  EXPECT_TRUE(shell.rows.columns.empty());
}

// With several destinations the set's status and row keep what they said
// before the run while it delivers (each delivered version is recorded at
// once); the outcome is written when every destination has been tried.
TEST_F(Outcomes, TheStatusTakesTheOutcomeOnlyOnceEveryDestinationWasTried) {
  SetPlan s = SetTo({{destFolder, Dest("one")}, {destFolder, Dest("two")}, {destFolder, Dest("three")}});
  s.rotation = 2;
  InstallSet(s);
  struct Step {
    bool firstFails;
    std::string before;    // the status before the run
    std::string after;     // the start of the status after it
    size_t versions;       // recorded by the time the second is delivered
  } steps[] = {{false, "Never ran", "Success", 1}, {true, "Success", "FAILURE (Destination1 LAN = FAILURE)", 3}};
  int day = 8;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.firstFails ? "the first fails" : "all succeed");
    // A day of its own: a version folder of its own.
    platform::SetNow({2026, 12, day++, 21, 5, 0});
    // A destination below a regular file cannot be made.
    if (step.firstFails) TestSet().CurrentItem.Destinations[1].LocalFolder = m_src + "/A.txt/below";
    shell.rows.columns.clear();
    sink.lines.clear();
    std::string statusDuringSecond = "(not seen)";
    std::string rowDuringSecond;
    size_t versionsDuringSecond = 0;
    auto count = [this](const std::string& line) { return std::count(sink.lines.begin(), sink.lines.end(), line); };
    sink.onLog = [&](const std::string& line) {
      // The second destination storing its first file.
      if (line.rfind("Backing Up: ", 0) != 0 || statusDuringSecond != "(not seen)" ||
          count("---------Destination: 2") != 1 || count("---------Destination: 3") != 0)
        return;
      statusDuringSecond = StoredStatus("Docs");
      rowDuringSecond = shell.rows.columns.count(5) ? shell.rows.columns[5] : std::string("(untouched)");
      versionsDuringSecond = Versions().size();
    };
    Run();
    sink.onLog = {};
    EXPECT_EQ(statusDuringSecond, step.before);
    EXPECT_EQ(rowDuringSecond, "(untouched)");
    EXPECT_EQ(versionsDuringSecond, step.versions);
    EXPECT_EQ(StoredStatus("Docs").rfind(step.after, 0), 0u) << StoredStatus("Docs");
    EXPECT_EQ(shell.rows.columns[5], StoredStatus("Docs"));
    EXPECT_EQ(lastRunOK, !step.firstFails);
  }
}

// A folder the run cannot read: what could be read is delivered and keeps
// its version line, and the run records a FAILURE naming the folder.
TEST_F(Outcomes, UnreadableFoldersAreReportedAndTheRestIsStored) {
  for (int compression : {0, 1, 2}) {
    SCOPED_TRACE("Compression " + std::to_string(compression));
    FreshState();
    const std::string dest = Dest("dest" + std::to_string(compression));
    SetPlan s = BasicSet(dest);
    s.compression = compression;
    s.useTimeStamp = 0;
    InstallSet(s);
    platform::fileops::InjectFault("list", m_src + "/sub", EACCES);
    Run();
    platform::fileops::ClearFaults();
    const std::string reason = "1 folders or files could not be read (first: " + m_src + "/sub: Permission denied)";
    EXPECT_FALSE(lastRunOK);
    EXPECT_EQ(StoredStatus("Docs"), "FAILURE " + reason);
    EXPECT_TRUE(Contains(ReadLog(), "Could not read: " + m_src + "/sub: Permission denied"));
    EXPECT_EQ(Versions().size(), 1u) << "what was stored can be restored";
    const auto stored = FilesBelow(dest);
    EXPECT_FALSE(stored.empty());
    for (const auto& f : stored) EXPECT_FALSE(Contains(f, "deep.bin")) << f;
    if (compression == 1) {
      EXPECT_EQ(infozip::Names(dest + "/My_Backup.zip").count(m_src.substr(1) + "/report.doc"), 1u);
    }
  }
}

// The same with the folder's own permissions: a user who may not read it.
// Root reads every folder, so there the refusal is injected instead.
TEST_F(Outcomes, AFolderTheUserMayNotReadEndsInFailureNamingIt) {
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  const std::string locked = m_src + "/sub";
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  if (::access(locked.c_str(), R_OK) == 0) platform::fileops::InjectFault("list", locked, EACCES);
  Run();
  ::chmod(locked.c_str(), 0700);
  platform::fileops::ClearFaults();
  EXPECT_EQ(StoredStatus("Docs"),
            "FAILURE 1 folders or files could not be read (first: " + locked + ": Permission denied)");
  EXPECT_EQ(Versions().size(), 1u);
  EXPECT_TRUE(Contains(ReadLog(), "Could not read: " + locked + ": Permission denied"));
}

// A source folder that cannot be read at all leaves nothing to store.
TEST_F(Outcomes, AWhollyUnreadableSourceStoresNothing) {
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  platform::fileops::InjectFault("list", m_src, EACCES);
  Run();
  platform::fileops::ClearFaults();
  EXPECT_EQ(StoredStatus("Docs"),
            "FAILURE 1 folders or files could not be read (first: " + m_src + ": Permission denied)");
  EXPECT_TRUE(FilesBelow(dest).empty());
  EXPECT_TRUE(Versions().empty());
}

// One file that cannot be opened does not sink the archive: the others are
// in it, and the file is named with its reason.
TEST_F(Outcomes, OneUnopenableFileStaysOutOfTheArchiveByName) {
  const std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.compression = 1;
  s.useTimeStamp = 0;
  InstallSet(s);
  platform::fileops::InjectFault("open", m_src + "/A.txt", EACCES);
  Run();
  platform::fileops::ClearFaults();
  EXPECT_EQ(StoredStatus("Docs"),
            "FAILURE 1 folders or files could not be read (first: " + m_src + "/A.txt: Permission denied)");
  const auto names = infozip::Names(dest + "/My_Backup.zip");
  EXPECT_EQ(names.count(m_src.substr(1) + "/A.txt"), 0u);
  for (const char* f : {"/a.txt", "/report.doc", "/report.doc.zip", "/sub/deep.bin"})
    EXPECT_EQ(names.count(m_src.substr(1) + f), 1u) << f;
  infozip::ExpectTestsClean(dest + "/My_Backup.zip");
  ASSERT_EQ(Versions().size(), 1u);
  // The version's own list names what it stored, not the file left out.
  const std::string list = testenv::ReadFile(modGeneral::VersionListPath(Versions().front()));
  EXPECT_EQ(list.find(m_src + "/A.txt\r\n"), std::string::npos) << list;
  for (const char* f : {"/a.txt", "/report.doc", "/report.doc.zip", "/sub/deep.bin"})
    EXPECT_NE(list.find(m_src + f + "\r\n"), std::string::npos) << f;
}

// A full program folder: the run names the cause, and an outcome the set
// file cannot take is still in the log.
TEST_F(Outcomes, AFullProgramFolderIsNamedAndTheOutcomeLogged) {
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  const std::string before = modGeneral::ReadSetText("Docs");
  platform::fileops::InjectFault("write", platform::ProgramFolder(), ENOSPC);
  Run();
  platform::fileops::ClearFaults();
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(lastStatusText, "(No space left on device)")) << lastStatusText;
  EXPECT_EQ(sink.outcome.rfind("The backup could not be completed successfully: Cannot write the file list: ", 0), 0u)
      << sink.outcome;
  const std::string log = ReadLog();
  EXPECT_TRUE(Contains(log, "FAILURE REASON: Cannot write the file list: ")) << log;
  EXPECT_TRUE(Contains(log,
                       "Could not record the outcome in the set file of Docs (Disk full: No space "
                       "left on device): FAILURE Cannot write the file list: "))
      << log;
  EXPECT_EQ(modGeneral::ReadSetText("Docs"), before) << "the set file stays whole";
  EXPECT_TRUE(FilesBelow(dest).empty());
  EXPECT_TRUE(TmpEntries().empty());

  // Room for the lists and the log but not for the archive: the packing
  // failure carries the system's word.
  FreshState();
  SetPlan s = BasicSet(dest);
  s.compression = 1;
  InstallSet(s);
  std::string noise(64 * 1024, '\0');
  unsigned v = 12345;
  for (char& c : noise) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);
  testenv::WriteFile(m_src + "/noise.bin", noise);
  {
    testenv::FileSizeLimit limit(32 * 1024);
    Run();
  }
  ::unlink((m_src + "/noise.bin").c_str());
  EXPECT_EQ(StoredStatus("Docs").rfind("FAILURE An error occurred while zipping the files, please try again (", 0), 0u)
      << StoredStatus("Docs");
  EXPECT_TRUE(Contains(StoredStatus("Docs"), "File too large")) << StoredStatus("Docs");
  EXPECT_TRUE(FilesBelow(dest).empty());
  EXPECT_TRUE(TmpEntries().empty());
}

// A delivery whose record cannot be put on disk (the set file's flush
// fails) is no success: the run fails, naming the set file and the cause,
// and the file stays as it was.
TEST_F(Outcomes, ARecordThatCannotBeFlushedFailsTheRunWithThePathAndReason) {
  InstallSet(BasicSet(Dest("dest")));
  const std::string path = modGeneral::SetFilePath("Docs");
  const std::string before = modGeneral::ReadSetText("Docs");
  platform::fileops::InjectFault("fsync", path, EIO);
  Run();
  platform::fileops::ClearFaults();
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(sink.outcome, "the outcome could not be recorded in " + path + " (")) << sink.outcome;
  EXPECT_TRUE(Contains(sink.outcome, "Input/output error")) << sink.outcome;
  EXPECT_TRUE(Contains(ReadLog(), "Could not record the outcome in the set file of Docs (")) << ReadLog();
  EXPECT_EQ(modGeneral::ReadSetText("Docs"), before);
}

// Sources that hold no file (an emptied folder, an unmounted mount point)
// are no version, in any packing mode.
TEST_F(Outcomes, EmptySourcesStoreNothingAndAddNoVersion) {
  const std::string empty = m_base + "/empty";
  ::mkdir(empty.c_str(), 0700);
  ::mkdir((empty + "/also-empty").c_str(), 0700);
  for (int compression : {0, 1, 2}) {
    SCOPED_TRACE("Compression " + std::to_string(compression));
    FreshState();
    const std::string dest = Dest("dest" + std::to_string(compression));
    SetPlan s = BasicSet(dest);
    s.files = {empty};
    s.compression = compression;
    InstallSet(s);
    Run();
    EXPECT_FALSE(lastRunOK);
    EXPECT_EQ(StoredStatus("Docs"), "FAILURE The set's sources hold no files");
    EXPECT_TRUE(FilesBelow(dest).empty());
    EXPECT_TRUE(Versions().empty());
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// Values no run can honour are refused before any file is gathered.
TEST_F(Outcomes, ValuesNoRunCanHonourAreRefused) {
  struct Case {
    int compression;
    bool noDestination;
    const char* status;
    int rotation = 1;
    int accuracy = 1;
  } cases[] = {
      {9, false, "FAILURE Unknown packing mode 9"},
      {-1, false, "FAILURE Unknown packing mode -1"},
      {1, true, "FAILURE The set has no destination"},
      // Neither delivers the same destination over and over nor names a
      // folder by a guess.
      {1, false, "FAILURE Unknown rotation mode 0", 0},
      {1, false, "FAILURE Unknown rotation mode 3", 3},
      {1, false, "FAILURE Unknown time-stamp accuracy 7", 1, 7},
  };
  for (const auto& c : cases) {
    FreshState();
    const std::string dest = Dest("dest");
    SetPlan s = BasicSet(dest);
    s.compression = c.compression;
    s.rotation = c.rotation;
    s.accuracy = c.accuracy;
    if (c.noDestination) s.dests.clear();
    InstallSet(s);
    Run();
    EXPECT_FALSE(lastRunOK) << c.status;
    EXPECT_EQ(StoredStatus("Docs"), c.status);
    EXPECT_EQ(modGeneral::ExtractItem(modGeneral::ReadSetText("Docs"), "Ran"), "-1") << c.status;
    EXPECT_FALSE(Contains(ReadLog(), "Getting Files")) << c.status;
    EXPECT_TRUE(FilesBelow(dest).empty()) << c.status;
    EXPECT_TRUE(Versions().empty()) << c.status;
  }
}

// A stored destination number the set does not have starts again at 1, and
// texts name the destination in use.
TEST_F(Outcomes, DestinationNumbersWrapAndTextsNameTheOneUsed) {
  for (int stored : {0, 40, -3}) {
    FreshState();
    const std::string d1 = Dest("d1-" + std::to_string(stored + 10));
    const std::string d2 = Dest("d2-" + std::to_string(stored + 10));
    SetPlan s = SetTo({{destFolder, d1}, {destFolder, d2}});
    s.currentDestination = stored;
    s.compression = 1;
    InstallSet(s);
    Run();
    EXPECT_TRUE(lastRunOK) << stored << ": " << lastStatusText;
    EXPECT_FALSE(FilesBelow(d1).empty()) << stored;
    EXPECT_TRUE(FilesBelow(d2).empty()) << stored;
    EXPECT_EQ(modGeneral::ExtractItem(modGeneral::ReadSetText("Docs"), "CurrentDestination"), "2") << stored;
  }

  FreshState();
  const std::string d1 = Dest("c1"), d2 = Dest("c2");
  SetPlan s = SetTo({{destFolder, d1}, {destFolder, d2}});
  s.currentDestination = 2;
  InstallSet(s);
  sink.onLog = [this](const std::string& line) {
    if (line == "Performing Local/LAN Backup") CancelRun();
  };
  Run();
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination2 LAN = CANCELLED)");
}

// A folder destination inside a source folder: no run packs the versions
// before it, in one archive or file by file.
TEST_F(Outcomes, ADestinationInsideASourceIsNotBackedUp) {
  for (int compression : {0, 1}) {
    SCOPED_TRACE("Compression " + std::to_string(compression));
    FreshState();
    const std::string dest = m_src + "/backups" + std::to_string(compression);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.compression = compression;
    InstallSet(s);
    for (int day = 1; day <= 2; ++day) {
      platform::SetNow({2026, 12, day, 21, 5, 0});
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText;
    }
    const std::string second = dest + "/-2026_12_02- Docs";
    if (compression == 1) {
      for (const auto& n : infozip::Names(second + "/My_Backup.zip")) EXPECT_FALSE(Contains(n, "backups")) << n;
    } else {
      for (const auto& f : FilesBelow(second)) EXPECT_FALSE(Contains(f, "backups")) << f;
    }
    const std::string skipped = "Not backed up: " + dest + " is a destination";
    const std::string log = ReadLog();
    const size_t first = log.find(skipped);
    ASSERT_NE(first, std::string::npos);
    // Once per run: the second run's line is the only other one.
    const size_t again = log.find(skipped, first + 1);
    ASSERT_NE(again, std::string::npos);
    EXPECT_EQ(log.find(skipped, again + 1), std::string::npos);
    platform::fileops::RemoveTree(dest);
  }
}

// A source that holds the program folder: the run's own working folder in
// tmp/ (its file lists, its archive) is never packed.
TEST_F(Outcomes, TheProgramsWorkingFolderIsNotBackedUp) {
  const std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.files = {platform::ProgramFolder()};
  s.useTimeStamp = 0;
  InstallSet(s);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string mirrored = dest + platform::ProgramFolder();
  EXPECT_TRUE(testenv::Exists(mirrored + "/data/Docs.sbd"));
  EXPECT_FALSE(testenv::Exists(mirrored + "/tmp"));
  EXPECT_TRUE(Contains(ReadLog(), "Not backed up: " + platform::ProgramFolder() + "/tmp is"));
}

// A run or restore killed mid-way leaves its folder in tmp/; the next start
// removes the program's working folders and nothing else: no link, no file,
// no other name, not the starting process's own folder.
TEST_F(Outcomes, LeftoverWorkingFoldersGoAtTheNextStart) {
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  const std::string own = modFTPBackup::WinTmpDir();
  ASSERT_FALSE(own.empty());
  const std::vector<std::string> leftovers = {"run-Ab3xY9", "restore-q8Zk2m", "proc-00aZ9z"};
  for (const auto& name : leftovers) {
    ::mkdir((tmp + "/" + name).c_str(), 0700);
    ::mkdir((tmp + "/" + name + "/files").c_str(), 0700);
    testenv::WriteFile(tmp + "/" + name + "/files/secret.txt", "deciphered");
  }
  const std::string outside = m_base + "/precious";
  ::mkdir(outside.c_str(), 0700);
  testenv::WriteFile(outside + "/keep", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (tmp + "/run-link01").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (tmp + "/restore-link01").c_str()), 0);
  testenv::WriteFile(tmp + "/run-file01", "not a folder");
  ::mkdir((tmp + "/run-toolong1").c_str(), 0700);
  ::mkdir((tmp + "/restore-a.b-c1").c_str(), 0700);
  ::mkdir((tmp + "/mine").c_str(), 0700);

  EXPECT_EQ(engine::RemoveLeftoverRunFolders(), 3);
  for (const auto& name : leftovers) {
    EXPECT_FALSE(testenv::Exists(tmp + "/" + name)) << name;
    EXPECT_TRUE(Contains(ReadLog(), "Removed the working folder of an interrupted run: " + tmp + "/" + name)) << name;
  }
  std::vector<std::string> kept = {"mine",
                                   "restore-a.b-c1",
                                   "restore-link01",
                                   "run-file01",
                                   "run-link01",
                                   "run-toolong1",
                                   modGeneral::Basename(own.substr(0, own.size() - 1))};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(tmp), kept);
  EXPECT_TRUE(testenv::Exists(outside + "/keep"));
}

}  // namespace
