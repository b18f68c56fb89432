// What a record a cut left, or one a running delivery holds, lets the next
// delivery to a folder do: the own version set aside gets its name back only
// when it proves to be that version, a record whose holder still runs stops
// every delivery of its version, and the own line never stands over a
// folder that holds another run's files.
#include <sys/stat.h>

#include <cstdio>

#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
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
// event leaves it; the next delivery settles the record by the one rule.
TEST_F(SettleRule, TheVersionSetAsideGetsItsNameAndLineBackOnlyByItsProof) {
  enum class Event { Whole, WholeLineDropped, UsersFolderAtAside, EditedAside, HeldIntoPlace, LineSavedUsersFile };
  struct Row {
    const char* name;
    Event event;
    storage::JournalStep step;
    bool runOK;         // the next delivery of the same name succeeds
    bool asideStays;    // what stands at the name aside is left as it is
    const char* said;   // in the run's status or log
  };
  const Row rows[] = {
      {"NameBackWhole", Event::Whole, storage::JournalStep::NameBack, true, false,
       "Gave the version set aside its name back"},
      {"AsideWholeLineDropped", Event::WholeLineDropped, storage::JournalStep::SetAside, true, false,
       "Gave the version set aside its name back"},
      {"UsersFolderAtAside", Event::UsersFolderAtAside, storage::JournalStep::NameBack, false, true,
       "is not the version set aside"},
      {"EditedAside", Event::EditedAside, storage::JournalStep::NameBack, false, true, "is not the version set aside"},
      {"HeldIntoPlace", Event::HeldIntoPlace, storage::JournalStep::IntoPlace, false, true,
       "is being written by another run of this set"},
      {"LineSavedUsersFile", Event::LineSavedUsersFile, storage::JournalStep::LineSaved, true, true,
       "holds what the version did not write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshState();
    platform::SetNow(kRunTime);
    const std::string dest = Dest(std::string("d-") + row.name);
    InstallSet(BasicSet(dest));
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string stamp = StampFolder(dest);
    const std::string version = dest + "/" + stamp;
    ASSERT_FALSE(stamp.empty());
    ASSERT_EQ(Lines().size(), 1u);
    const std::string own = Lines()[0];
    storage::VersionWrote wrote;
    ASSERT_EQ(storage::WhatVersionWrote(own, version, wrote), "");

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
      const auto folder = storage::FolderOfLine(modGeneral::ParseVersionLine(line));
      ASSERT_TRUE(folder);
      if (testenv::Exists(*folder)) {
        EXPECT_EQ(storage::FolderIsOwnVersion(Lines(), *folder), "") << line;
      }
    }
    journal.reset();
  }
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
