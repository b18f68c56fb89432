// What a record a cut left, or one a running delivery holds, lets the next
// delivery to a folder do: the own version set aside gets its name back only
// when it proves to be that version, a record whose holder still runs stops
// every delivery of its version, and the own line never stands over a
// folder that holds another run's files.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "engine/VersionRotation.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "platform/Checkpoint.h"
#include "storage/FolderRemoval.h"
#include "storage/Journal.h"
#include "storage/VersionProof.h"
#include "run_support.h"

using namespace runtest;

namespace {

class SettleRule : public RunFixture {
 protected:
  // The one folder with the set's time-stamp name in `dest`.
  static std::string StampFolder(const std::string& dest) {
    for (const auto& n : Names(dest))
      if (n.rfind(".quillon-", 0) != 0) return n;
    return {};
  }
  static std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }
  static bool Listed(const std::string& line) {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Every file below `folder` with its bytes.
  using Files = std::map<std::string, std::string>;
  static Files Stored(const std::string& folder) {
    Files out;
    if (!testenv::Exists(folder)) return out;
    for (const auto& f : FilesBelow(folder)) out[f] = testenv::ReadFile(folder + "/" + f);
    return out;
  }
  // The installed set run in a child process killed at the first reach of
  // checkpoint `step`, as a power cut would stop it.
  void RunKilledAt(const std::string& step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      platform::SetCheckpointHook([&](const char* at) {
        if (step == at) ::raise(SIGKILL);
      });
      Run();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before " << step;
  }
  // The records of this program folder at `step` for the folder `folder`
  // (on a server, as the server names it).
  static std::size_t RecordsAt(storage::JournalStep step, const std::string& folder) {
    std::size_t n = 0;
    for (const auto& found : storage::Journal::All())
      n += found.unread.empty() && found.record.step == step && found.record.place.folder == folder;
    return n;
  }
  // Whether the folder an FTP line names below the server's `root`, where
  // it stands, holds just what its list says at those lengths, none of
  // them another run's copy (OtherRunsCopy's bytes).
  static bool ServerFolderIsItsVersion(const std::string& root, const std::string& line) {
    const std::string folder = modGeneral::ParseVersionLine(line).folder;
    if (!testenv::Exists(root + folder)) return true;
    storage::VersionWrote wrote;
    if (!storage::WhatVersionWrote(line, folder, wrote).empty()) return false;
    const Files held = Stored(root + folder);
    if (held.size() != wrote.files.Paths().size()) return false;
    for (auto it = wrote.files.begin(); it != wrote.files.end(); ++it) {
      const auto at = held.find(it->first);
      if (at == held.end() || static_cast<long long>(at->second.size()) != static_cast<long long>(it->second)) return false;
      if (!at->second.empty() && at->second.find_first_not_of('Z') == std::string::npos) return false;
    }
    return true;
  }
  // The same names at the same lengths, other bytes: another run's files.
  static void OtherRunsCopy(const std::string& from, const std::string& to) {
    ::mkdir(to.c_str(), 0700);
    for (const auto& [rel, bytes] : Stored(from)) {
      const std::string path = to + "/" + rel;
      for (size_t at = path.find('/', to.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
      testenv::WriteFile(path, std::string(bytes.size(), 'Z'));
    }
  }
};

// The own version set aside, or what stands at its name aside, as each
// event leaves it, in a folder or on a server; the next delivery settles
// the record by the one rule.
TEST_F(SettleRule, TheVersionSetAsideGetsItsNameAndLineBackOnlyByItsProof) {
  enum class Event { Whole, WholeLineDropped, UsersFolderAtAside, EditedAside, HeldIntoPlace, LineSavedUsersFile };
  struct Row {
    const char* name;
    bool ftp;  // on a server (pyftpdlib), else in a folder
    Event event;
    storage::JournalStep step;
    bool runOK;         // the next delivery of the same name succeeds
    bool asideStays;    // what stands at the name aside is left as it is
    const char* said;   // in the run's status or log
  };
  const Row rows[] = {
      {"NameBackWhole", false, Event::Whole, storage::JournalStep::NameBack, true, false,
       "Gave the version set aside its name back"},
      {"AsideWholeLineDropped", false, Event::WholeLineDropped, storage::JournalStep::SetAside, true, false,
       "Gave the version set aside its name back"},
      {"UsersFolderAtAside", false, Event::UsersFolderAtAside, storage::JournalStep::NameBack, false, true,
       "is not the version set aside"},
      {"EditedAside", false, Event::EditedAside, storage::JournalStep::NameBack, false, true,
       "is not the version set aside"},
      {"HeldIntoPlace", false, Event::HeldIntoPlace, storage::JournalStep::IntoPlace, false, true,
       "is being written by another run of this set"},
      {"LineSavedUsersFile", false, Event::LineSavedUsersFile, storage::JournalStep::LineSaved, true, true,
       "holds what the version did not write"},
      {"FtpNameBackWhole", true, Event::Whole, storage::JournalStep::NameBack, true, false,
       "Gave the version set aside its name back"},
      {"FtpUsersFolderAtAside", true, Event::UsersFolderAtAside, storage::JournalStep::NameBack, false, true,
       "is not the version set aside"},
      {"FtpEditedAside", true, Event::EditedAside, storage::JournalStep::NameBack, false, true,
       "is not the version set aside"},
      {"FtpHeldIntoPlace", true, Event::HeldIntoPlace, storage::JournalStep::IntoPlace, false, true,
       "is being written by another run of this set"},
      {"FtpLineSavedUsersFile", true, Event::LineSavedUsersFile, storage::JournalStep::LineSaved, true, true,
       "holds what the version did not write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshState();
    platform::SetNow(kRunTime);
    std::unique_ptr<ftptest::PyFtpd> server;
    std::string dest;
    if (row.ftp) {
      server = std::make_unique<ftptest::PyFtpd>();
      ASSERT_TRUE(server->ok()) << server->reason();
      dest = server->root() + "/bk";
      ::mkdir(dest.c_str(), 0700);
      InstallSet(FtpSet());
      UseLocalFtp(1, server->port(), server->password());
    } else {
      dest = Dest(std::string("d-") + row.name);
      InstallSet(BasicSet(dest));
    }
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string stamp = StampFolder(dest);
    const std::string version = dest + "/" + stamp;
    ASSERT_FALSE(stamp.empty());
    ASSERT_EQ(Lines().size(), 1u);
    const std::string own = Lines()[0];
    storage::VersionWrote wrote;
    ASSERT_EQ(storage::WhatVersionWrote(own, row.ftp ? "/bk/" + stamp : version, wrote), "");

    storage::JournalRecord r;
    r.step = row.step;
    if (row.ftp)
      r.place = {storage::JournalPlace::Kind::Ftp, "/bk", "127.0.0.1", std::to_string(server->port()), "quillon"};
    else
      r.place.folder = dest;
    r.set = "Docs";
    r.version = stamp;
    r.work = storage::FreshOwnName(modGeneral::kDeliveryPrefix);
    r.aside = storage::FreshOwnName(storage::kRemovalPrefix);
    r.own = own;
    r.ownWrote = wrote;
    const std::string aside = dest + "/" + r.aside;
    ASSERT_EQ(std::rename(version.c_str(), aside.c_str()), 0);
    switch (row.event) {
      case Event::Whole: break;
      case Event::WholeLineDropped: {
        // Cut between the own line's leaving and the rename aside.
        SetState s;
        s.ProjectData = modGeneral::ReadSetText("Docs");
        s.globalVersions = Lines();
        modGeneral::DeleteVersionOf(s, own);
        testenv::WriteFile(modGeneral::SetFilePath("Docs"), s.ProjectData);
        ASSERT_FALSE(Listed(own));
        break;
      }
      case Event::UsersFolderAtAside:
        platform::fileops::RemoveTree(aside);
        ::mkdir(aside.c_str(), 0700);
        testenv::WriteFile(aside + "/mine.txt", "the user's own");
        break;
      case Event::EditedAside: testenv::WriteFile(aside + "/added.txt", "put in by hand"); break;
      case Event::HeldIntoPlace: {
        // Copy A of the program folder: its new version in place, of the
        // own version's names and lengths, its line not yet saved; the own
        // line left the set before the rename into place.
        OtherRunsCopy(aside, version);
        r.line = own;
        SetState s;
        s.ProjectData = modGeneral::ReadSetText("Docs");
        s.globalVersions = Lines();
        modGeneral::DeleteVersionOf(s, own);
        testenv::WriteFile(modGeneral::SetFilePath("Docs"), s.ProjectData);
        break;
      }
      case Event::LineSavedUsersFile:
        // The line saved is the new version's: the copies stand for it,
        // proved by their lengths.
        OtherRunsCopy(aside, version);
        ForgetWhenWritten(platform::ProgramFolder());
        testenv::WriteFile(aside + "/mine.txt", "the user's own");
        break;
    }
    const auto asideBefore = Stored(aside);
    const Files versionBefore = Stored(version);
    platform::Failure why;
    r.holder = storage::JournalHolder::ThisProcess();
    auto journal = storage::Journal::Begin(r, why);
    ASSERT_TRUE(journal) << why.what;
    const std::string recordPath = journal->Path();
    // A cut leaves the record to the next run; a held one is still written.
    if (row.event != Event::HeldIntoPlace) journal->Leave();

    testenv::WriteFile(m_src + "/a.txt", "second round");
    Run();
    EXPECT_EQ(lastRunOK, row.runOK) << lastStatusText;
    EXPECT_TRUE(Contains(lastStatusText + ReadLog(), row.said)) << lastStatusText;
    if (row.asideStays) {
      EXPECT_EQ(Stored(aside), asideBefore);
      EXPECT_TRUE(testenv::Exists(recordPath) || row.event == Event::LineSavedUsersFile);
    } else {
      EXPECT_FALSE(testenv::Exists(aside));
    }
    if (row.event == Event::HeldIntoPlace || row.event == Event::UsersFolderAtAside ||
        row.event == Event::EditedAside) {
      // Nothing the program did not make was moved, removed or written.
      EXPECT_EQ(Stored(version), versionBefore);
    }
    // No line stands over a folder that is not its version.
    for (const std::string& line : Lines()) {
      if (row.ftp) {
        EXPECT_TRUE(ServerFolderIsItsVersion(server->root(), line)) << line;
        continue;
      }
      const auto folder = storage::FolderOfLine(modGeneral::ParseVersionLine(line));
      ASSERT_TRUE(folder);
      if (testenv::Exists(*folder)) {
        EXPECT_EQ(storage::FolderIsOwnVersion(Lines(), *folder), "") << line;
      }
    }
    journal.reset();
  }
}

// A run killed while it fills its working folder, in a folder or on a
// server: the next run takes away only what that delivery wrote. A file
// the user put into the working folder (at its top, or beside a copy)
// keeps it and its record, named in the status; the delivery's own copies
// and temporaries go all the same, and the next version is delivered.
TEST_F(SettleRule, AWorkingFolderGoesOnlyWithWhatItsDeliveryWrote) {
  struct Row {
    const char* name;
    bool ftp;
    bool usersFiles;
  };
  const Row rows[] = {
      {"FolderFilled", false, false},
      {"FolderWithUsersFiles", false, true},
      {"FtpFilling", true, false},
      {"FtpWithUsersFiles", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshState();
    platform::SetNow(kRunTime);
    std::unique_ptr<ftptest::PyFtpd> server;
    std::string dest;
    if (row.ftp) {
      server = std::make_unique<ftptest::PyFtpd>();
      ASSERT_TRUE(server->ok()) << server->reason();
      dest = server->root() + "/bk";
      ::mkdir(dest.c_str(), 0700);
      InstallSet(FtpSet());
      UseLocalFtp(1, server->port(), server->password());
    } else {
      dest = Dest(std::string("d-") + row.name);
      InstallSet(BasicSet(dest));
    }
    // The folder: every copy made; the server: the first one stored.
    RunKilledAt(row.ftp ? "ftp-stored" : "delivered");
    std::vector<std::string> working;
    for (const auto& n : Names(dest))
      if (n.rfind(".quillon-partial-", 0) == 0) working.push_back(n);
    ASSERT_EQ(working.size(), 1u);
    const std::string work = dest + "/" + working[0];
    const Files delivered = Stored(work);
    ASSERT_FALSE(delivered.empty());
    // A temporary a copy or an upload left when the kill cut it.
    const std::string temporary = row.ftp ? ".quillon-" + modGeneral::ProgramMark() + "0123abcd.tmp"
                                          : std::string(".quillon-copy-a1B2c3");
    testenv::Run("mkdir -p '" + work + m_src + "'");
    testenv::WriteFile(work + m_src + "/" + temporary, "half a copy");
    Files users;
    if (row.usersFiles) {
      users["mine.txt"] = "the user's own";
      users[m_src.substr(1) + "/mine-too.txt"] = "put beside the copies";
      for (const auto& [rel, bytes] : users) testenv::WriteFile(work + "/" + rel, bytes);
    }
    const std::string placed = row.ftp ? std::string("/bk") : dest;
    ASSERT_EQ(RecordsAt(storage::JournalStep::Fill, placed), 1u);

    Run();
    const std::string status = StoredStatus("Docs");
    ASSERT_TRUE(lastRunOK) << lastStatusText << "\n" << ReadLog();
    if (row.usersFiles) {
      // What the user put there stays byte for byte, and only that.
      EXPECT_EQ(Stored(work), users) << ReadLog();
      EXPECT_TRUE(Contains(status, "holds what its delivery did not write")) << status;
      EXPECT_TRUE(Contains(status, "mine.txt")) << status;
      EXPECT_EQ(RecordsAt(storage::JournalStep::Fill, placed), 1u);
    } else {
      EXPECT_FALSE(testenv::Exists(work)) << ReadLog();
      EXPECT_EQ(RecordsAt(storage::JournalStep::Fill, placed), 0u);
    }
    // The new version is whole under its name.
    ASSERT_EQ(Lines().size(), 1u);
    const std::string version = dest + "/" + StampFolder(dest);
    EXPECT_EQ(Stored(version + m_src), Stored(m_src)) << ReadLog();
  }
}

// A removal's record naming a server the set no longer uses (its port
// changed since, or a record made by hand): the rotation keeps the record,
// names it, and never logs in there; nothing on that server is touched.
TEST_F(SettleRule, ARemovalRecordOfAPlaceTheSetNoLongerUsesIsKeptAndNothingThereIsTouched) {
  ftptest::PyFtpd used, left;
  ASSERT_TRUE(used.ok()) << used.reason();
  ASSERT_TRUE(left.ok()) << left.reason();
  ::mkdir((used.root() + "/bk").c_str(), 0700);
  InstallSet(FtpSet());
  UseLocalFtp(1, used.port(), used.password());
  SaveLocalFtp();
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_EQ(Lines().size(), 1u);
  const std::string usedLine = Lines()[0];
  const std::string stamp = StampFolder(used.root() + "/bk");
  ASSERT_FALSE(stamp.empty());
  // The same version as it was on the other server, set aside there.
  const std::string from = "|" + std::to_string(used.port()) + "|", to = "|" + std::to_string(left.port()) + "|";
  std::string leftLine = usedLine;
  ASSERT_NE(leftLine.find(from), std::string::npos);
  leftLine.replace(leftLine.find(from), from.size(), to);
  storage::JournalRecord r;
  r.step = storage::JournalStep::Remove;
  r.place = {storage::JournalPlace::Kind::Ftp, "/bk", "127.0.0.1", std::to_string(left.port()), "quillon"};
  r.set = "Docs";
  r.version = stamp;
  r.aside = storage::FreshOwnName(storage::kRemovalPrefix);
  r.own = leftLine;
  r.holder = storage::JournalHolder::ThisProcess();
  const std::string aside = left.root() + "/bk/" + r.aside;
  testenv::Run("mkdir -p '" + aside + "'");
  testenv::WriteFile(aside + "/a.txt", "on the server the set left");
  platform::Failure why;
  auto journal = storage::Journal::Begin(r, why);
  ASSERT_TRUE(journal) << why.what;
  const std::string recordPath = journal->Path();
  journal->Leave();
  journal.reset();

  const Files before = Stored(left.root());
  std::vector<std::string> lines = Lines();
  int quantity = static_cast<int>(lines.size());
  std::string data = modGeneral::ReadSetText("Docs");
  std::vector<engine::VersionLeft> kept;
  engine::SyncVersions(TestSet(), lines, 1, quantity, data, std::chrono::seconds(5), &kept);
  EXPECT_TRUE(left.Commands().empty()) << "logged in where the set does not go";
  EXPECT_EQ(Stored(left.root()), before);
  EXPECT_TRUE(testenv::Exists(recordPath));
  EXPECT_TRUE(Contains(ReadLog(), "which no FTP destination of the set uses now")) << ReadLog();
  EXPECT_EQ(quantity, 1);
}

// A second run in the same minute replaces the set's own version: from the
// rename into place until the new line is saved, the set lists no line for
// that folder, so no cut leaves the old line over the new files.
TEST_F(SettleRule, TheOwnLineLeavesTheSetBeforeTheNewVersionTakesItsName) {
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string own = Lines().at(0);
  testenv::WriteFile(m_src + "/a.txt", "second round");
  std::vector<std::string> atRename;
  bool renamed = false;
  platform::SetCheckpointHook([&](const char* step) {
    if (std::string(step) != "renamed") return;
    renamed = true;
    atRename = Lines();
  });
  Run();
  platform::SetCheckpointHook({});
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_TRUE(renamed);
  EXPECT_EQ(std::find(atRename.begin(), atRename.end(), own), atRename.end());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0], own);
}

// The version set aside, its files rewritten there by someone else under
// the same names at the same lengths: the record's proof knows when the
// destination wrote them, so the aside is neither named back nor removed;
// it stays as it is and the record is kept and named.
TEST_F(SettleRule, AVersionSetAsideRewrittenElsewhereIsNeitherNamedBackNorRemoved) {
  const struct {
    const char* name;
    storage::JournalStep step;
    const char* said;
  } rows[] = {
      {"NameBack", storage::JournalStep::NameBack, "is not the version set aside"},
      {"LineSaved", storage::JournalStep::LineSaved, "was not removed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FreshState();
    platform::SetNow(kRunTime);
    const std::string dest = Dest(std::string("w-") + row.name);
    InstallSet(BasicSet(dest));
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string stamp = StampFolder(dest);
    const std::string version = dest + "/" + stamp;
    const std::string own = Lines().at(0);
    storage::VersionWrote wrote;
    ASSERT_EQ(storage::WhatVersionWrote(own, version, wrote), "");
    ASSERT_FALSE(wrote.files.empty());
    for (auto it = wrote.files.begin(); it != wrote.files.end(); ++it)
      ASSERT_FALSE(wrote.files.Written(it).empty()) << it->first;

    storage::JournalRecord r;
    r.step = row.step;
    r.place.folder = dest;
    r.set = "Docs";
    r.version = stamp;
    r.work = storage::FreshOwnName(modGeneral::kDeliveryPrefix);
    r.aside = storage::FreshOwnName(storage::kRemovalPrefix);
    r.own = own;
    r.ownWrote = wrote;
    const std::string aside = dest + "/" + r.aside;
    ASSERT_EQ(std::rename(version.c_str(), aside.c_str()), 0);
    if (row.step == storage::JournalStep::LineSaved) {
      // The line saved stands for copies of the same names and lengths.
      OtherRunsCopy(aside, version);
      ForgetWhenWritten(platform::ProgramFolder());
    }
    // Rewritten in place until the file system tells another change time
    // (its clock may tick coarser than a quick rewrite).
    for (auto it = wrote.files.begin(); it != wrote.files.end(); ++it) {
      const std::string path = aside + "/" + it->first;
      const std::string_view recorded = wrote.files.Written(it);
      ASSERT_TRUE(testenv::PollUntil(
          [&] {
            testenv::WriteFile(path, std::string(static_cast<size_t>(it->second), 'Y'));
            struct stat st {};
            return ::lstat(path.c_str(), &st) == 0 && !storage::WrittenAsRecorded(recorded, st);
          },
          testenv::Patience(), std::chrono::milliseconds(1)));
    }
    const Files asideBefore = Stored(aside);
    platform::Failure why;
    auto journal = storage::Journal::Begin(r, why);
    ASSERT_TRUE(journal) << why.what;
    const std::string recordPath = journal->Path();
    journal->Leave();
    journal.reset();

    testenv::WriteFile(m_src + "/a.txt", "second round");
    Run();
    const std::string said = lastStatusText + ReadLog();
    EXPECT_TRUE(Contains(said, row.said)) << said;
    EXPECT_TRUE(Contains(said, aside)) << said;
    EXPECT_TRUE(Contains(said, std::string(storage::kWrittenAtAnotherTime))) << said;
    EXPECT_TRUE(Contains(said, recordPath)) << said;
    EXPECT_TRUE(Stored(aside) == asideBefore) << "what stands aside was changed";
    EXPECT_TRUE(testenv::Exists(recordPath));
    for (const std::string& line : Lines()) {
      const auto folder = storage::FolderOfLine(modGeneral::ParseVersionLine(line));
      ASSERT_TRUE(folder);
      if (testenv::Exists(*folder)) {
        EXPECT_EQ(storage::FolderIsOwnVersion(Lines(), *folder), "") << line;
      }
    }
  }
}

}  // namespace
