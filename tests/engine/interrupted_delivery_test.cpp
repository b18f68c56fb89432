// Deliveries to a folder that stop half-way: a new version folder takes its
// name only when its copies are made, what a killed delivery left goes with
// the next run to the destination, and a folder written again keeps the
// earlier version, files and line, until the new one is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/infozip.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "platform/TextUtil.h"
#include "storage/FolderRemoval.h"
#include "storage/Journal.h"
#include "run_support.h"

using namespace runtest;

namespace {

class Deliveries : public RunFixture {
 protected:
  const std::string kStamp = "-2026_12_08- Docs";

  static std::vector<std::string> Working(const std::string& dest) {
    std::vector<std::string> out;
    for (const auto& n : Names(dest))
      if (n.rfind(".quillon-", 0) == 0) out.push_back(n);
    return out;
  }

  // Every file below the destination with its bytes.
  static std::map<std::string, std::string> Stored(const std::string& dest) {
    std::map<std::string, std::string> out;
    for (const auto& f : FilesBelow(dest)) out[f] = testenv::ReadFile(dest + "/" + f);
    return out;
  }

  // The paths a version's kept file list names.
  static std::vector<std::string> Listed(const std::string& line) {
    std::string text;
    platform::fileops::ReadWhole(modGeneral::VersionListPath(line), text);
    std::vector<std::string> out;
    for (const auto& f : modGeneral::ParseVersionList(text)) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The report as the version in `folder` stores it, unpacked.
  std::string StoredReport(const std::string& folder, int compression) const {
    const std::string entry = m_src.substr(1) + "/report.doc";
    switch (compression) {
      case 1: return infozip::Unpacked(folder + "/My_Backup.zip", entry);
      case 2: return infozip::Unpacked(folder + m_src + "/report.doc.zip", entry);
      default: return testenv::ReadFile(folder + m_src + "/report.doc");
    }
  }
};

TEST_F(Deliveries, AVersionFolderTakesItsNameOnlyWhenItsCopiesAreMade) {
  for (int compression : {0, 1, 2}) {
    SCOPED_TRACE(compression);
    FreshState();
    const std::string dest = m_base + "/fresh-" + std::to_string(compression);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.compression = compression;
    InstallSet(s);
    int seen = 0;
    sink = RecordingSink {};
    sink.onLog = [&](const std::string& l) {
      if (l.rfind("Backing Up: ", 0) != 0) return;
      ++seen;
      EXPECT_FALSE(testenv::Exists(dest + "/" + kStamp)) << l;
      EXPECT_EQ(Working(dest).size(), 1u) << l;
    };
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    EXPECT_GT(seen, 0);
    EXPECT_EQ(Names(dest), std::vector<std::string> {kStamp});
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], "LAN|" + dest + "/" + kStamp + "|")) << lines[0];
  }
}

// A working folder goes only by a record of this program folder whose
// holder is gone, never by its name or age: one a running delivery holds
// (the service's, a copy of the program folder's) stays, and so does every
// marked folder no record names. The run logs what it removed.
TEST_F(Deliveries, AWorkingFolderGoesOnlyByARecordWhoseHolderIsGone) {
  const std::string dest = Dest("dest");
  const std::string mark = modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix);
  ASSERT_EQ(mark.size(), modGeneral::kDeliveryPrefix.size() + 9);
  auto fill = [&](const std::string& name) {
    const std::string path = dest + "/" + name;
    ::mkdir(path.c_str(), 0700);
    ::mkdir((path + "/sub").c_str(), 0700);
    testenv::WriteFile(path + "/sub/half.bin", "half a copy");
    struct timespec t[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  storage::JournalRecord r;
  r.place.folder = dest;
  r.set = "Docs";
  r.version = kStamp;
  // A record whose holder ended without a word (a kill).
  r.work = mark + "G0ne00";
  const pid_t pid = ::fork();
  if (pid == 0) {
    r.holder = storage::JournalHolder::ThisProcess();
    platform::Failure why;
    auto j = storage::Journal::Begin(r, why);
    // What its delivery wrote, kept beside the record before the folder.
    storage::WorkingNames wrote;
    wrote.AddFile("sub/half.bin");
    const bool kept = j && !j->KeepNames(wrote.Text()).failed();
    if (j) j->Leave();
    ::_exit(kept ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A record held by a delivery still running (this process), of another
  // version: one of this run's would stop it.
  r.work = mark + "Runs00";
  r.version = "-2026_12_07- Docs";
  r.holder = storage::JournalHolder::ThisProcess();
  platform::Failure why;
  auto running = storage::Journal::Begin(r, why);
  ASSERT_TRUE(running) << why.what;
  const std::vector<std::pair<std::string, bool>> entries = {
      {mark + "G0ne00", true},
      {mark + "Runs00", false},
      {mark + "q1w2e3", false},  // named by no record, however old
      {".quillon-partial-0badc0de-Ab3xY9", false},
  };
  for (const auto& [name, goes] : entries) fill(name);
  InstallSet(BasicSet(dest));
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  for (const auto& [name, goes] : entries) {
    EXPECT_EQ(testenv::Exists(dest + "/" + name), !goes) << name;
    EXPECT_EQ(Contains(ReadLog(), "Removed the working folder of an interrupted delivery: " + dest + "/" + name), goes)
        << name;
  }
  running->End();
  EXPECT_TRUE(testenv::Exists(dest + "/" + kStamp + m_src + "/report.doc"));
}

// Without time stamps (and when a stamp names the same folder again) the
// copies replace those of the folder an earlier version's line describes.
// They are made under the working name first; the earlier line and files
// stay through every copy and through a delivery cut short or not put in
// place, and give way to the new run's only when it is whole.
TEST_F(Deliveries, AFolderWrittenAgainKeepsItsVersionUntilTheNewOneIsWhole) {
  struct Case {
    const char* what;
    int useTimeStamp;
    int compression;
    enum { Cancel, RenameFault, Success } second;
    size_t linesAfter;
  } cases[] = {
      {"no stamps, files, cancelled mid-copy", 0, 0, Case::Cancel, 1},
      {"no stamps, zipped files, cancelled mid-copy", 0, 2, Case::Cancel, 1},
      {"same stamp, files, cancelled mid-copy", -1, 0, Case::Cancel, 1},
      {"no stamps, archive not replaced", 0, 1, Case::RenameFault, 1},
      {"no stamps, archive cancelled", 0, 1, Case::Cancel, 1},
      // The new folder refused its name: the own version gets its name back.
      {"same stamp, zipped files, not put in place", -1, 2, Case::RenameFault, 1},
      {"no stamps, files, whole", 0, 0, Case::Success, 1},
      {"same stamp, archive, whole", -1, 1, Case::Success, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshState();
    const std::string dest = m_base + "/again";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = c.useTimeStamp;
    s.compression = c.compression;
    InstallSet(s);
    sink = RecordingSink {};
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string first = VersionLines(modGeneral::ReadSetText("Docs")).at(0);
    const std::string folder = c.useTimeStamp ? dest + "/" + kStamp : dest;
    const std::string archive = folder + "/My_Backup.zip";
    const std::string report = c.compression == 1   ? archive
                               : c.compression == 2 ? folder + m_src + "/report.doc.zip"
                                                    : folder + m_src + "/report.doc";
    const std::string firstReport = testenv::ReadFile(report);

    testenv::WriteFile(m_src + "/report.doc", "a newer report");
    int copies = 0;
    sink = RecordingSink {};
    sink.onLog = [&](const std::string& l) {
      if (l.rfind("Backing Up: ", 0) != 0) return;
      EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")), std::vector<std::string> {first}) << l;
      EXPECT_EQ(testenv::ReadFile(report), firstReport) << l;
      if (c.second == Case::Cancel && ++copies == 2 - (c.compression == 1)) CancelRun();
    };
    if (c.second == Case::RenameFault && c.useTimeStamp == 0) platform::fileops::InjectFault("rename", report, EIO);
    if (c.second == Case::RenameFault && c.useTimeStamp != 0) RefuseTheNewVersionsName(folder);
    Run();
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();
    EXPECT_EQ(lastRunOK, c.second == Case::Success);
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), c.linesAfter);
    if (c.second == Case::Success) {
      EXPECT_NE(lines[0], first);
      EXPECT_NE(testenv::ReadFile(report), firstReport);
    } else if (c.linesAfter == 1) {
      EXPECT_EQ(lines[0], first);
      EXPECT_EQ(testenv::ReadFile(report), firstReport);
    }
    EXPECT_TRUE(Working(dest).empty());
    if (c.linesAfter == 0) {
      // Half replaced, the folder is no version, and nothing proves what
      // in it the program made: the next run, a day later, neither records
      // nor removes it.
      platform::fileops::ClearFaults();
      platform::SetNow({2026, 12, 9, 21, 5, 0});
      sink = RecordingSink {};
      Run();
      platform::SetNow(kRunTime);
      EXPECT_TRUE(lastRunOK) << lastStatusText;
      EXPECT_TRUE(testenv::Exists(folder)) << ReadLog();
      EXPECT_TRUE(Contains(ReadLog(), "Left as it is, not a version this program folder made: " + folder)) << ReadLog();
      EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u) << modGeneral::ReadSetText("Docs");
    }
    testenv::WriteFile(m_src + "/report.doc", m_snapshot.at("report.doc"));
  }
}

// A second run that meets a source file vanishing or a full destination, in
// every packing, into a new time-stamp folder or into the folder of the
// version before: that version keeps its files and its line, no folder named
// as a version holds part of a delivery, and a vanished file is the run's
// failure by name while the rest is delivered and gets its version line.
TEST_F(Deliveries, TheVersionBeforeOutlivesAVanishedFileAndAFullDestination) {
  enum Fault { Vanished, DiskFull };
  for (int compression : {0, 1, 2}) {
    for (int useTimeStamp : {-1, 0}) {
      for (Fault fault : {Vanished, DiskFull}) {
        SCOPED_TRACE("packing " + std::to_string(compression) + (useTimeStamp ? ", stamps" : ", no stamps") +
                     (fault == Vanished ? ", a file vanishes" : ", the disk is full"));
        FreshState();
        const std::string dest = m_base + "/table";
        platform::fileops::RemoveTree(dest);
        ::mkdir(dest.c_str(), 0700);
        const std::string gone = m_src + "/a.txt";
        testenv::WriteFile(gone, "lower case name");
        testenv::WriteFile(m_src + "/report.doc", m_snapshot.at("report.doc"));
        SetPlan s = BasicSet(dest);
        s.compression = compression;
        s.useTimeStamp = useTimeStamp;
        InstallSet(s);
        platform::SetNow(kRunTime);
        sink = RecordingSink {};
        Run();
        ASSERT_TRUE(lastRunOK) << lastStatusText;
        const auto before = VersionLines(modGeneral::ReadSetText("Docs"));
        ASSERT_EQ(before.size(), 1u);
        const auto earlier = Stored(dest);

        platform::SetNow({2026, 12, 9, 21, 5, 0});
        testenv::WriteFile(m_src + "/report.doc", "a newer report");
        sink = RecordingSink {};
        // Gone before it is packed into the one archive, or before the
        // copies start.
        const std::string vanishAt = compression == 1 ? "Compressing Single Zip" : "Performing Local/LAN Backup";
        if (fault == DiskFull) {
          platform::fileops::InjectFault("write", dest, ENOSPC);
        } else {
          sink.onLog = [&](const std::string& l) {
            if (l == vanishAt) ::unlink(gone.c_str());
          };
        }
        Run();
        platform::fileops::ClearFaults();
        EXPECT_FALSE(lastRunOK);
        const auto after = VersionLines(modGeneral::ReadSetText("Docs"));
        EXPECT_TRUE(Working(dest).empty());
        if (fault == DiskFull) {
          EXPECT_EQ(StoredStatus("Docs").rfind(
                        "FAILURE 5 of 5 files could not be copied to " + dest + ": No space left on device", 0),
                    0u)
              << StoredStatus("Docs");
          EXPECT_EQ(after, before);
          EXPECT_EQ(Stored(dest), earlier) << "nothing of the failed run, under any name";
          continue;
        }
        EXPECT_EQ(StoredStatus("Docs"),
                  "FAILURE 1 folders or files could not be read (first: " + gone + ": No such file or directory)");
        EXPECT_TRUE(Contains(lastStatusText, gone)) << lastStatusText;
        ASSERT_EQ(after.size(), useTimeStamp ? 2u : 1u);
        EXPECT_NE(after[0], before[0]);
        const std::string folder = useTimeStamp ? dest + "/-2026_12_09- Docs" : dest;
        EXPECT_TRUE(Contains(after[0], "LAN|" + folder + "|")) << after[0];
        EXPECT_EQ(Listed(after[0]), (std::vector<std::string> {m_src + "/A.txt", m_src + "/report.doc",
                                                               m_src + "/report.doc.zip", m_src + "/sub/deep.bin"}));
        EXPECT_EQ(StoredReport(folder, compression), "a newer report");
        if (useTimeStamp) {
          EXPECT_EQ(after[1], before[0]);
          for (const auto& [path, data] : earlier) EXPECT_EQ(testenv::ReadFile(dest + "/" + path), data) << path;
          EXPECT_EQ(StoredReport(dest + "/-2026_12_08- Docs", compression), m_snapshot.at("report.doc"));
        }
      }
    }
  }
}

// A source file that vanishes while an FTP server or a mail is delivered
// to, in every packing, plain and enciphered: that file is the run's
// failure by name, in the outcome and the log, and everything else goes:
// the FTP version gets its line and list, the mail its attachments.
TEST_F(Deliveries, AVanishedFileFailsAloneAtAServerAndInAMail) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  FtpWatchdog(3, std::chrono::milliseconds(50));
  const std::string gone = m_src + "/a.txt";
  const std::vector<std::string> others {m_src + "/A.txt", m_src + "/report.doc", m_src + "/report.doc.zip",
                                         m_src + "/sub/deep.bin"};
  for (int type : {destFtp, destEmail}) {
    for (int compression : {0, 1, 2}) {
      for (int protect : {0, 1}) {
        SCOPED_TRACE(std::string(type == destFtp ? "FTP" : "mail") + ", packing " + std::to_string(compression) +
                     (protect ? ", enciphered" : ""));
        FreshState();
        testenv::WriteFile(gone, "lower case name");
        testfs::Sh("rm -rf " + Quote(server.root() + "/bk"));
        ::mkdir((server.root() + "/bk").c_str(), 0700);
        SetPlan s = SetTo({{type, ""}});
        s.compression = compression;
        s.protect = protect;
        InstallSet(s);
        if (type == destFtp) UseLocalFtp(1, server.port(), server.password());
        ScriptedMail mail;
        sink = RecordingSink {};
        // Gone before it is packed into the one archive, or before the
        // files are prepared one by one.
        const std::string vanishAt = compression == 1  ? "Compressing Single Zip"
                                     : type == destFtp ? "Performing FTP Backup"
                                                       : "Performing Email Backup";
        sink.onLog = [&](const std::string& l) {
          if (l == vanishAt) ::unlink(gone.c_str());
        };
        Run(&mail);
        EXPECT_FALSE(lastRunOK);
        EXPECT_EQ(StoredStatus("Docs"),
                  "FAILURE 1 folders or files could not be read (first: " + gone + ": No such file or directory)");
        EXPECT_TRUE(Contains(ReadLog(), "Could not read: " + gone + ": No such file or directory"));
        EXPECT_TRUE(lastCopyErrors.empty()) << lastCopyErrors;
        EXPECT_TRUE(TmpEntries().empty());
        const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
        if (type == destEmail) {
          EXPECT_TRUE(lines.empty());
          EXPECT_EQ(mail.started, 1);
          EXPECT_EQ(mail.attachments.size(), compression == 1 ? 1u : others.size());
          for (bool existed : mail.attachmentsExisted) EXPECT_TRUE(existed);
          continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Listed(lines[0]), others);
        const std::string stored = server.root() + "/bk/" + kStamp;
        const std::string suffix = std::string(compression == 2 ? ".zip" : "") + (protect ? ".bf" : "");
        if (compression == 1) {
          EXPECT_TRUE(testenv::Exists(stored + "/My_Backup.zip" + (protect ? ".bf" : "")));
          continue;
        }
        EXPECT_FALSE(testenv::Exists(stored + gone + suffix));
        for (const std::string& f : others) EXPECT_TRUE(testenv::Exists(stored + f + suffix)) << f;
      }
    }
  }
}

// A version folder whose line is gone and that no record names is no
// version this program folder can prove it made: its file list alone
// proves nothing (it was kept before the line), so it is neither recorded
// nor removed, and a run of another day writes beside it.
TEST_F(Deliveries, AVersionFolderWithoutItsLineOrRecordIsLeftAsItIs) {
  const std::string dest = Dest("settle");
  InstallSet(BasicSet(dest));
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string kept = VersionLines(modGeneral::ReadSetText("Docs")).at(0);
  std::string text = modGeneral::ReadSetText("Docs");
  modGeneral::SaveProject("Docs", text = modGeneral::DeleteVersion(text, kept));
  ASSERT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  FakeShell::reload("Docs");
  const std::string whole = dest + "/" + kStamp;
  const auto before = Stored(dest);

  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Contains(lines[0], "LAN|" + dest + "/-2026_12_09- Docs|")) << lines[0];
  for (const auto& [path, bytes] : before) EXPECT_EQ(testenv::ReadFile(dest + "/" + path), bytes) << path;
  EXPECT_FALSE(Contains(ReadLog(), "Recorded the version whose line was lost")) << ReadLog();
}

// A hand-made record names a folder of the user's as the version put in
// place: its files have the names and lengths of the record's list, but
// the folder is no name of the set's time stamps. The next delivery gives
// it no line, touches nothing there and names the record as not believed.
TEST_F(Deliveries, AHandMadeRecordPuttingAUsersFolderInPlaceIsNotBelieved) {
  const std::string dest = Dest("photos");
  InstallSet(BasicSet(dest));
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string own = VersionLines(modGeneral::ReadSetText("Docs")).at(0);
  const std::string photos = dest + "/Photos";
  ASSERT_TRUE(testfs::CopyTree(dest + "/" + kStamp, photos));
  std::string listText;
  ASSERT_EQ(platform::fileops::ReadWhole(modGeneral::VersionListPath(own), listText), 0);

  storage::JournalRecord r;
  r.step = storage::JournalStep::IntoPlace;
  r.place.folder = dest;
  r.set = "Docs";
  r.version = "Photos";
  r.work = storage::FreshOwnName(modGeneral::kDeliveryPrefix);
  r.line = platform::ReplaceAll(own, dest + "/" + kStamp, photos);
  ASSERT_NE(r.line, own);
  r.holder = storage::JournalHolder::ThisProcess();
  platform::Failure why;
  auto journal = storage::Journal::Begin(r, why);
  ASSERT_TRUE(journal) << why.what;
  ASSERT_FALSE(journal->KeepList(listText).failed());
  const std::string record = journal->Path();
  journal->Leave();
  journal.reset();

  // Every file there with its bytes and when it was last changed.
  auto photosNow = [&] {
    std::map<std::string, std::string> out;
    for (const auto& f : FilesBelow(photos)) {
      struct stat st {};
      ::lstat((photos + "/" + f).c_str(), &st);
      out[f] = testenv::ReadFile(photos + "/" + f) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
  };
  const auto before = photosNow();
  ASSERT_FALSE(before.empty());

  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Run();
  const std::string said = lastStatusText + "\n" + ReadLog();
  EXPECT_TRUE(Contains(said, "cannot be believed")) << said;
  EXPECT_TRUE(Contains(said, record)) << said;
  EXPECT_TRUE(Contains(said, "its version Photos is no name of the set's time stamps")) << said;
  for (const std::string& line : VersionLines(modGeneral::ReadSetText("Docs")))
    EXPECT_FALSE(Contains(line, photos)) << line;
  EXPECT_TRUE(photosNow() == before) << "the user's folder was touched";
  EXPECT_TRUE(testenv::Exists(record));
  EXPECT_TRUE(testenv::Exists(record + ".list"));
}

}  // namespace
